/*
 * Edits the format text, time zone and time source of the log time column. The getters and setters
 * work directly on the controls, so no second copy of the values has to be kept in step. Setters
 * take a format as it is; the check for a date or time letter comes with Ok, which keeps the
 * dialog open when it fails.
 */
#include "logging/ui/QTR_LogTimeFormat.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cctype>
#include <string_view>

#include "core/QTR_Messages.h"

namespace {

// Needs a group from AddGroup, because it adds the button to the group's layout without a null
// check.
QRadioButton* AddRadio(QGroupBox& group, const char* name, const char* caption) {
    auto* button = new QRadioButton(caption, &group);
    button->setObjectName(name);
    group.layout()->addWidget(button);
    return button;
}

// The layout installs itself on the group, which then owns it. Each pair of radio buttons gets its
// own group, so choosing a zone does not uncheck the time source.
QGroupBox* AddGroup(QWidget& parent, QBoxLayout& layout, const char* caption) {
    auto* group = new QGroupBox(caption, &parent);
    new QHBoxLayout(group);
    layout.addWidget(group);
    return group;
}

// An auto-exclusive button refuses to be unchecked while it is the checked one,
// so unchecking leaves its partner unchecked too.
void SetChecked(QRadioButton& button, bool on) {
    if (on) {
        button.setChecked(true);
        return;
    }
    // Exclusivity is lifted just for the uncheck. It must come back on, or both buttons of the
    // pair could later be checked together.
    button.setAutoExclusive(false);
    button.setChecked(false);
    button.setAutoExclusive(true);
}

} // namespace

// Looks for one letter that would print something. "HH:NN" passes at the first H, "--:--" fails,
// and 'YY' in quotes fails because quoted text is copied, not filled in. A quote left open hides
// the rest of the text.
bool LogTimeFormatShowsTime(const std::string& format) {
    if (format.empty()) return true;
    char quote = 0;
    for (const char c : format) {
        if (quote != 0) {
            // A quoted part ends with the same kind of quote that opened it, so the apostrophe in
            // "it's" does not end it.
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which bytes of UTF-8 text can have.
        if (std::string_view("YMDHNSZC")
                .find(static_cast<char>(std::toupper(static_cast<unsigned char>(c)))) !=
            std::string_view::npos)
            return true;
    }
    return false;
}

void TFormLogTimeFormat::btnOkClick() {
    const std::string format = GetFormat();
    if (!LogTimeFormatShowsTime(format)) {
        ShowErrorBox("Format string: \"" + format +
                         "\" shows no date or time; use YY or YYYY, MM, DD, HH, NN, SS and ZZZ (other "
                         "characters are copied)",
                     windowTitle().toStdString());
        // Returns the cursor to the text to be corrected; without accept() the dialog stays open
        // with the entries kept.
        FormatInput->setFocus();
        return;
    }
    accept();
}

TFormLogTimeFormat::TFormLogTimeFormat(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogTimeFormat");
    setWindowTitle("Log Files: Time Format");
    auto* layout = new QVBoxLayout(this);
    CaptionPanel = new QFrame(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->hide();
    layout->addWidget(CaptionPanel);

    QGroupBox* format = AddGroup(*this, *layout, "Format string");
    FormatInput = new QLineEdit("YYMMDD HHNNSS,ZZZ", format);
    FormatInput->setObjectName("FormatInput");
    FormatInput->setToolTip("NN=minutes, ZZZ=milliseconds");
    FormatInput->setMinimumWidth(220);
    format->layout()->addWidget(FormatInput);

    QGroupBox* zone = AddGroup(*this, *layout, "Time zone");
    RbZoneLocal = AddRadio(*zone, "RbZoneLocal", "Local");
    RbZoneUTC = AddRadio(*zone, "RbZoneUTC", "UTC+0");
    RbZoneLocal->setChecked(true);

    QGroupBox* source = AddGroup(*this, *layout, "Time source");
    RbPCTime = AddRadio(*source, "RbPCTime", "PC Time");
    RbPHMTime = AddRadio(*source, "RbPHMTime", "PHM Time");
    RbPCTime->setChecked(true);

    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Goes through btnOkClick instead of straight to accept, so a click and the Enter key both
    // meet the check.
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TFormLogTimeFormat::GetFormat() const {
    return FormatInput->text().toStdString();
}

// Not checked here: a preset text without a time letter is shown as it is and refused when the
// user presses Ok.
void TFormLogTimeFormat::SetFormat(const std::string& format) {
    FormatInput->setText(QString::fromStdString(format));
}

bool TFormLogTimeFormat::GetPHMTime() const {
    return RbPHMTime->isChecked();
}

// Switching on and then off leaves neither button of the pair checked, and GetPHMTime then reads
// false.
void TFormLogTimeFormat::SetPHMTime(bool on) {
    SetChecked(*RbPHMTime, on);
}

bool TFormLogTimeFormat::GetUTC() const {
    return RbZoneUTC->isChecked();
}

void TFormLogTimeFormat::SetUTC(bool on) {
    SetChecked(*RbZoneUTC, on);
}
