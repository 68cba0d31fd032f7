/*
 * Asks for one centre value and an offset of whole divisions in a fixed-size dialog. SetCenter
 * fills the edit and puts the slider back to 0, so SetOffset has to follow it. Ok closes the
 * dialog when the text parses as a number; after that GetCenter parses the text again and
 * GetOffset reads the slider. The two results are independent: the centre returned does not
 * include the offset.
 */
#include "views/graphic/GraphCenterSensorDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <limits>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/QTR_Messages.h"
#include "core/UserInput.h"

namespace {

constexpr int CDesignWidth = 295;

// The centre is shown with a '.', and read back so.
const TFormatSettings CCenterFormat{'.', ',', "yyyy-mm-dd", "hh:nn:ss"};
// With infinite limits the range refuses no number. Ok and GetCenter share this field and the
// format, so both judge a text by the same limits.
const TNumberField CCenterField{"Center value", -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::infinity()};
constexpr int CColorPanelHeight = 8;
// Bounds the slider and the check in SetOffset. The tick texts "-4" and "4" in the constructor are
// written out and have to change along with it.
constexpr int COffsetLimit = 4;

} // namespace

TFormGraphCenterSensor::TFormGraphCenterSensor(QWidget* parent) : QDialog(parent) {
    setObjectName("FormGraphCenterSensor");
    setWindowTitle("Set center value");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(CColorPanelHeight);
    ColorPanel->setAutoFillBackground(true);
    layout->addWidget(ColorPanel);

    auto* body = new QGridLayout();
    body->setContentsMargins(10, 0, 10, 0);
    body->setHorizontalSpacing(8);
    LabelChildCaption = new QLabel(this);
    LabelChildCaption->setObjectName("LabelChildCaption");
    body->addWidget(LabelChildCaption, 0, 0, 1, 2);
    auto* centerLabel = new QLabel("Center value: ", this);
    centerLabel->setObjectName("LabelCenterValue");
    EditCenterValue = new QLineEdit(this);
    EditCenterValue->setObjectName("EditCenterValue");
    centerLabel->setBuddy(EditCenterValue);
    body->addWidget(centerLabel, 1, 0);
    body->addWidget(EditCenterValue, 1, 1);
    auto* offsetLabel = new QLabel("move Center:", this);
    offsetLabel->setObjectName("LabelOffset");
    TrackBarOffset = new QSlider(Qt::Horizontal, this);
    TrackBarOffset->setObjectName("TrackBarOffset");
    TrackBarOffset->setRange(-COffsetLimit, COffsetLimit);
    // Page Up and Page Down move by one division, like the arrow keys.
    TrackBarOffset->setPageStep(1);
    TrackBarOffset->setSingleStep(1);
    TrackBarOffset->setTickPosition(QSlider::TicksBelow);
    TrackBarOffset->setTickInterval(1);
    TrackBarOffset->setValue(0);
    offsetLabel->setBuddy(TrackBarOffset);
    body->addWidget(offsetLabel, 2, 0);
    body->addWidget(TrackBarOffset, 2, 1);
    auto* ticks = new QHBoxLayout();
    ticks->setContentsMargins(0, 0, 0, 0);
    const char* tickTexts[] = {"-4", "down", "0", "up", "4"};
    // Five labels of equal stretch span the slider's width; the outer two are aligned outwards so
    // that they stand under its ends.
    for (int i = 0; i < 5; ++i) {
        auto* t = new QLabel(tickTexts[i], this);
        t->setAlignment(i == 0 ? Qt::AlignLeft : i == 4 ? Qt::AlignRight : Qt::AlignHCenter);
        ticks->addWidget(t, 1);
    }
    body->addLayout(ticks, 3, 1);
    layout->addLayout(body);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 4, 10, 8);
    buttons->addStretch(1);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setFixedWidth(CDesignWidth);
    // The height is taken once, after the last row has joined the layout, since sizeHint covers
    // what the layout holds by then.
    setFixedHeight(sizeHint().height());
}

void TFormGraphCenterSensor::SetCenter(double value) {
    EditCenterValue->setText(QString::fromStdString(FloatToGeneralText(value, '.')));
    OldCenter = value;
    TrackBarOffset->setValue(0);
    EditCenterValue->setFocus();
}

// Leaving the range to the slider would clamp 6 to 4; here 6 becomes 0.
void TFormGraphCenterSensor::SetOffset(int offset) {
    TrackBarOffset->setValue(offset >= -COffsetLimit && offset <= COffsetLimit ? offset : 0);
}

double TFormGraphCenterSensor::GetCenter() {
    double value = 0.0;
    if (ReadTypedNumber(EditCenterValue->text().toStdString(), CCenterField, CCenterFormat, value) ==
        TTypedNumber::Taken)
        return value;
    // The edit is set back to the value returned, so display and result agree.
    EditCenterValue->setText(QString::fromStdString(FloatToGeneralText(OldCenter, '.')));
    return OldCenter;
}

// The parsed number is dropped: this call decides whether the dialog may close, and shows the
// reason in a message box if not. GetCenter reads the number later.
void TFormGraphCenterSensor::btnOkClick() {
    double value = 0.0;
    std::string refused;
    if (!ParseTypedNumber(EditCenterValue->text().toStdString(), CCenterField, CCenterFormat, value,
                          refused)) {
        // Never a silent fall-back to the old centre: the user mends it or cancels.
        ShowErrorBox(refused, windowTitle().toStdString());
        EditCenterValue->setFocus();
        return;
    }
    accept();
}

int TFormGraphCenterSensor::GetOffset() const {
    return TrackBarOffset->value();
}
