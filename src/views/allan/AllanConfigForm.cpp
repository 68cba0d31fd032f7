/*
 * Builds a fixed-size dialog around one number field and guards that field in stages. The event
 * filter refuses typed characters that are not digits, the validator covers pasted text, and
 * btnOkClick checks the range before it accepts the dialog. ConfigureAllanDecay runs the whole
 * exchange: it presets the field from the data manager, runs the dialog modally and hands the
 * entered value back.
 */
#include "views/allan/AllanConfigForm.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <charconv>
#include <exception>

#include "core/App_CommonTypes.h"
#include "core/QTR_Messages.h"
#include "core/UserInput.h"
#include "data/PHM_DataManagement.h"

namespace {

constexpr int CDesignWidth = 354;
constexpr int CDesignHeight = 141;
constexpr std::int32_t CDecayLimit = 100;
// Takes 0 to 99, the range that the label names and SetDecay accepts.
const TNumberField CDecayField{"Decay", 0, CDecayLimit - 1, true};

} // namespace

TFormAllanConfig::TFormAllanConfig(QWidget* parent) : QDialog(parent) {
    setObjectName("FormAllanConfig");
    setWindowTitle("Configure Allan Calculation");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Each use of Beep tests it first, so it may also be set to an empty function.
    Beep = [] { QApplication::beep(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    CaptionPanel = new QLabel(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->setFixedHeight(32);
    CaptionPanel->setAutoFillBackground(true);
    QPalette palette = CaptionPanel->palette();
    palette.setColor(QPalette::Window, Qt::blue);
    palette.setColor(QPalette::WindowText, Qt::white);
    CaptionPanel->setPalette(palette);
    QFont bold = CaptionPanel->font();
    bold.setBold(true);
    CaptionPanel->setFont(bold);
    CaptionPanel->hide();
    layout->addWidget(CaptionPanel);

    GroupBox1 = new QGroupBox("Decay", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* group = new QHBoxLayout(GroupBox1);
    auto* texts = new QVBoxLayout();
    Label1 = new QLabel("Input value between 0 and 99", GroupBox1);
    Label1->setObjectName("Label1");
    Label2 = new QLabel("0: no decay", GroupBox1);
    Label2->setObjectName("Label2");
    texts->addWidget(Label1);
    texts->addWidget(Label2);
    group->addLayout(texts, 1);
    DecayInput = new QLineEdit("98", GroupBox1);
    DecayInput->setObjectName("DecayInput");
    DecayInput->setFixedWidth(36);
    // Pasted text obeys the same rule as typed keys.
    DecayInput->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), DecayInput));
    // The filter sees a key before the field does, so it can beep on one that the validator would
    // drop silently.
    DecayInput->installEventFilter(this);
    group->addWidget(DecayInput, 0, Qt::AlignVCenter);
    layout->addWidget(GroupBox1, 1);
    layout->setContentsMargins(8, 0, 8, 0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(0, 4, 0, 6);
    buttons->addStretch(1);
    btnOk = new QPushButton("Ok", Panel1);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", Panel1);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addWidget(Panel1);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

void TFormAllanConfig::FormCreate() {
    // The constructor hides the caption panel, so the height becomes 141 - 32 = 109. isHidden() is
    // asked because isVisible() is false for a child widget until the dialog itself is shown.
    const int height = CaptionPanel->isHidden() ? CDesignHeight - CaptionPanel->height() : CDesignHeight;
    setFixedSize(CDesignWidth, height);
}

void TFormAllanConfig::SetDecay(std::int32_t value) {
    if (value < 0 || value >= CDecayLimit) return;
    DecayInput->setText(QString::number(value));
}

std::int32_t TFormAllanConfig::GetDecay() const {
    const std::string text = DecayInput->text().toStdString();
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    // The whole text must be a number that fits: "07" gives 7, while an empty field or
    // "99999999999" throws. The range 0..99 is not tested here; btnOkClick does that before it
    // accepts.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

void TFormAllanConfig::btnOkClick() {
    double value = 0.0;
    std::string refused;
    // The parsed value serves only as a check; the caller reads the field again through GetDecay.
    if (ParseTypedNumber(DecayInput->text().toStdString(), CDecayField, DefaultFormatSettings(), value,
                         refused)) {
        accept();
        return;
    }
    // Never a beep alone: the user learns what the field takes.
    if (Beep) Beep();
    ShowErrorBox(refused, windowTitle().toStdString());
    DecayInput->setFocus();
}

bool TFormAllanConfig::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DecayInput && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys that carry no text, such as the arrows or Shift, go on to the field untouched.
        if (text.isEmpty()) return false;
        const QChar c = text.at(0);
        // Backspace and Enter must pass, or the user could neither correct the field with the one
        // nor confirm with the other.
        const bool passes = (c >= '0' && c <= '9') || c == '\b' || c == '\r' || c == '\n';
        if (!passes) {
            if (Beep) Beep();
            // Returning true consumes the key, so the field never receives it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A constant outside 0..99 is not shown: the field keeps its earlier text, "98" in a new dialog.
// Unless the dialog is accepted, the data manager is left untouched.
bool ConfigureAllanDecay(TFormAllanConfig& dialog, TPHM_DataManagement& data) {
    dialog.SetDecay(data.GetAllanDecayConst());
    if (dialog.exec() != QDialog::Accepted) return false;
    data.SetAllanDecayConst(dialog.GetDecay());
    return true;
}
