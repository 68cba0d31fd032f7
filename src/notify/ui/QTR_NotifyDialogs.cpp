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
