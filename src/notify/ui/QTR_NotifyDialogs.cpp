#include "notify/ui/QTR_NotifyDialogs.h"

TFormBigMessage::TFormBigMessage(QWidget* parent) : QDialog(parent) {
    setObjectName("FormBigMessage");
}

TFormBigNotify::TFormBigNotify(QWidget* parent) : QDialog(parent) {
    setObjectName("FormBigNotify");
}

TFormEmailNotify2::TFormEmailNotify2(QWidget* parent) : QDialog(parent) {
    setObjectName("FormEmailNotify2");
}

TFormConfigEmailServer::TFormConfigEmailServer(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigEmailServer");
}

TFormClockAlarm::TFormClockAlarm(QWidget* parent) : QDialog(parent) {
    setObjectName("FormClockAlarm");
}

void TFormClockAlarm::SetSession(TSessionItem* session, const TClockAlarmDefs* definitions) {
    Session = session;
    if (definitions) definitions->AssignTo(Definitions);
}

TFormSensorRange::TFormSensorRange(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSensorRange");
}

TSensorRangeRow TFormSensorRange::GetRange(std::int32_t row) const {
    if (row < 0 || row >= GetRangeCount()) return {};
    return Rows[static_cast<std::size_t>(row)];
}
