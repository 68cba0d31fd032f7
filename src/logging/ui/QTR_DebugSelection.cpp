/*
 * Builds the debug file dialog in code with fixed pixel geometry and copies a hidden template
 * group once per session. The constructor creates the controls, ReadDebugConf presets the
 * application part from the settings, and SetSources replaces the session groups and presets them
 * from the session fields. Template, copy and getter are tied together by object names: a copy is
 * named letter, underscore, template name, and the getters search for that text. Ok writes the
 * root folder and the application mode to the settings; the session choices stay in the controls,
 * where the getters read them.
 */
#include "logging/ui/QTR_DebugSelection.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>

#include <array>

#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "sessions/ui/QTR_SessionBitmap.h"

namespace {

constexpr TDebugCategory CUserInput = 12;

// Form geometry in pixels (client area).
constexpr int CFormWidth = 341;
constexpr int CCaptionHeight = 20;
// Counted with the caption strip in place; with the strip hidden the session groups start at 142 -
// 20 = 122.
constexpr int CTemplateTop = 142;
// Has to hold the three template boxes: the last one starts at 156 and is 46 high, so it ends at
// 202.
constexpr int CTemplateHeight = 204;
constexpr int CButtonPanelHeight = 41;
// The three mode buttons of a row.
constexpr std::array<int, 3> CModeLeft = {10, 64, 214};
// The last column ends at 214 + 110 = 324, inside a box that is 341 - 8 = 333 wide.
constexpr std::array<int, 3> CModeWidth = {50, 146, 110};
constexpr int CRowHeight = 20;

// The column is also the mode the button stands for: 0 off, 1 delete error-free files, 2 keep all
// files. It indexes the arrays unchecked, so pass 0 to 2. Radio buttons with the same parent
// exclude each other, which is why each row needs its own box.
QRadioButton* ModeButton(QWidget& parent, const char* name, const char* caption, std::size_t column,
                         int top) {
    auto* button = new QRadioButton(caption, &parent);
    button->setObjectName(name);
    button->setGeometry(CModeLeft[column], top, CModeWidth[column], CRowHeight);
    return button;
}

// The object name matters beyond display: CopyName builds the name of each session's copy from it.
QCheckBox* CheckBox(QWidget& parent, const char* name, const char* caption, int left, int top, int width) {
    auto* box = new QCheckBox(caption, &parent);
    box->setObjectName(name);
    box->setGeometry(left, top, width, CRowHeight);
    return box;
}

QGroupBox* GroupBox(QWidget& parent, const char* name, const char* caption, const QRect& geometry) {
    auto* group = new QGroupBox(caption, &parent);
    group->setObjectName(name);
    group->setGeometry(geometry);
    return group;
}

// Letter B and "cbLowLevel" give "B_cbLowLevel". SourceControl puts the same pattern together by
// itself, so change both or the getters find nothing.
QString CopyName(char letter, const QObject& original) {
    return QString(QChar(letter)) + '_' + original.objectName();
}

// A copy of a template box with the copies of its buttons (same captions,
// positions and sizes); labels stay behind.
QGroupBox* CopyBox(const QGroupBox& original, QWidget& parent, char letter, int width) {
    auto* copy = new QGroupBox(original.title(), &parent);
    copy->setObjectName(CopyName(letter, original));
    // Keeps the left margin on the right side too: x = 4 and width 341 give 341 - 8 = 333, the
    // width of the template box.
    copy->setGeometry(original.x(), original.y(), width - 2 * original.x(), original.height());
    // A QLabel is no QAbstractButton, so this search passes over the "include" label.
    for (const QAbstractButton* button :
         original.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        QAbstractButton* made = nullptr;
        // A button that is no radio button becomes a check box, so a new kind of button in the
        // template needs its own branch here.
        if (qobject_cast<const QRadioButton*>(button))
            made = new QRadioButton(button->text(), copy);
        else
            made = new QCheckBox(button->text(), copy);
        made->setObjectName(CopyName(letter, *button));
        made->setGeometry(button->geometry());
    }
    // The checked state is not copied; a new mode row has no button checked until CheckMode is
    // called.
    return copy;
}

// Takes the template's buttons in mode order and uses them just for their names. Mode 2 with
// letter B checks "B_rbSourceDbgAll"; mode 7 falls back to column 0. SourceMode is the reverse
// way.
void CheckMode(QGroupBox& box, char letter, std::int32_t mode, const std::array<QRadioButton*, 3>& buttons) {
    // Modes outside 0..2 show "off", as the getters would read them back.
    const std::size_t column = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    if (auto* button = box.findChild<QRadioButton*>(CopyName(letter, *buttons[column])))
        button->setChecked(true);
}

void SetCheck(QGroupBox& box, char letter, const QCheckBox& original, bool on) {
    if (auto* copy = box.findChild<QCheckBox*>(CopyName(letter, original))) copy->setChecked(on);
}

} // namespace

TFormDebugSelection::TFormDebugSelection(QWidget* parent, TFolderChoiceHooks hooks)
    : QDialog(parent), FHooks(std::move(hooks)) {
    // Calling an empty std::function throws, so the gaps are filled before Browse can be clicked.
    SetDefaultFolderChoiceHooks(FHooks, this);
    BuildForm();
}

void TFormDebugSelection::BuildForm() {
    setObjectName("FormDebugSelection");
    setWindowTitle("Debug Files");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setMinimumWidth(CFormWidth);

    // Laid out as if the caption strip were shown; its height is taken off below.
    CaptionPanel = new QFrame(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->setGeometry(0, 0, CFormWidth, CCaptionHeight);
    CaptionPanel->hide();

    GroupBox1 = GroupBox(*this, "GroupBox1", " Select Root Folder for Debug Files (write access needed): ",
                         QRect(4, CCaptionHeight + 4, CFormWidth - 8, 58));
    EditRootFolder = new QLineEdit(GroupBox1);
    EditRootFolder->setObjectName("EditRootFolder");
    // The field may show a shortened path, so typing into it is off and the full path is kept in
    // FRootFolder.
    EditRootFolder->setReadOnly(true);
    // Ends at 8 + 233 = 241, which leaves 8 pixels before the Browse button at 249.
    EditRootFolder->setGeometry(8, 24, CFormWidth - 8 - 100, 24);
    BrowseRootBtn = new QPushButton("Browse", GroupBox1);
    BrowseRootBtn->setObjectName("BrowseRootBtn");
    BrowseRootBtn->setGeometry(CFormWidth - 8 - 84, 23, 76, 26);

    GbAppDebug =
        GroupBox(*this, "GbAppDebug", "App Debug File", QRect(4, CCaptionHeight + 66, CFormWidth - 8, 50));
    RbAppOff = ModeButton(*GbAppDebug, "RbAppOff", "off", 0, 22);
    RbAppError = ModeButton(*GbAppDebug, "RbAppError", "delete error-free files", 1, 22);
    RbAppAll = ModeButton(*GbAppDebug, "RbAppAll", "keep all files", 2, 22);
    // Gives the row a defined state, so Ok reads mode 0 when ReadDebugConf was not called or found
    // no settings.
    RbAppOff->setChecked(true);

    TemplateSource =
        GroupBox(*this, "TemplateSource", " [A] ", QRect(0, CTemplateTop, CFormWidth, CTemplateHeight));
    // Hiding the template does not mark its children as hidden themselves, so SetSources can still
    // ask ColorPanel->isHidden() for the strip's own state.
    TemplateSource->hide();
    ColorPanel = new QFrame(TemplateSource);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setGeometry(4, 20, CFormWidth - 8, 8);
    gbSourceDebug =
        GroupBox(*TemplateSource, "gbSourceDebug", "Source Debug File", QRect(4, 32, CFormWidth - 8, 72));
    rbSourceDbgOff = ModeButton(*gbSourceDebug, "rbSourceDbgOff", "off", 0, 20);
    rbSourceDbgError = ModeButton(*gbSourceDebug, "rbSourceDbgError", "delete error-free files", 1, 20);
    rbSourceDbgAll = ModeButton(*gbSourceDebug, "rbSourceDbgAll", "keep all files", 2, 20);
    LabelInclude = new QLabel("include", gbSourceDebug);
    LabelInclude->setObjectName("LabelInclude");
    LabelInclude->setGeometry(CModeLeft[0], 44, CModeWidth[0], CRowHeight);
    cbReports = CheckBox(*gbSourceDebug, "cbReports", "HEX Reports", CModeLeft[1], 44, CModeWidth[1]);
    cbLowLevel = CheckBox(*gbSourceDebug, "cbLowLevel", "Low Level", CModeLeft[2], 44, CModeWidth[2]);
    GbSourceStream =
        GroupBox(*TemplateSource, "GbSourceStream", "Source Stream File", QRect(4, 108, CFormWidth - 8, 46));
    rbSourceStreamOff = ModeButton(*GbSourceStream, "rbSourceStreamOff", "off", 0, 20);
    rbSourceStreamError =
        ModeButton(*GbSourceStream, "rbSourceStreamError", "delete error-free files", 1, 20);
    rbSourceStreamAll = ModeButton(*GbSourceStream, "rbSourceStreamAll", "keep all files", 2, 20);
    gbSourceTest = GroupBox(*TemplateSource, "gbSourceTest", "Generate Test Data File",
                            QRect(4, 156, CFormWidth - 8, 46));
    cbTestDataBin = CheckBox(*gbSourceTest, "cbTestDataBin", "Test Data Binary", CModeLeft[0], 20, 150);
    cbTestDataReport = CheckBox(*gbSourceTest, "cbTestDataReport", "Test Data Reports", 170, 20, 150);

    ButtonPanel = new QFrame(this);
    ButtonPanel->setObjectName("ButtonPanel");
    OkBtn = new QPushButton("Ok", ButtonPanel);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    OkBtn->setGeometry(CFormWidth - 172, 8, 78, 26);
    CancelBtn = new QPushButton("Cancel", ButtonPanel);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setGeometry(CFormWidth - 86, 8, 78, 26);

    // isHidden() reports the hide() call above; isVisible() would be false for the children of a
    // form not yet shown. The boxes move from y 24 to 4 and from 86 to 66. The template keeps its
    // place, so code that uses its y has to subtract the strip itself.
    if (CaptionPanel->isHidden())
        for (QWidget* child : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GbAppDebug)})
            child->move(child->x(), child->y() - CCaptionHeight);
    // Without sessions the button panel starts at 122 and the form is 122 + 41 = 163 high.
    FitHeight(TemplateSource->y() - (CaptionPanel->isHidden() ? CCaptionHeight : 0));

    connect(BrowseRootBtn, &QPushButton::clicked, this, [this] { BrowseRootBtnClick(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
    // Escape reaches reject() through QDialog.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Puts the button panel right below the last group and fixes the form to that size. It must run
// after each change of the groups, since no layout does this work here.
void TFormDebugSelection::FitHeight(int groupsBottom) {
    ButtonPanel->setGeometry(0, groupsBottom, CFormWidth, CButtonPanelHeight);
    setFixedSize(CFormWidth, groupsBottom + CButtonPanelHeight);
}

// Keeps the full path for Ok and Browse and shows a version cut in the middle, so both ends of a
// long path stay readable. Do not read the folder back from the field.
void TFormDebugSelection::ShowRootFolder(const std::string& folder) {
    FRootFolder = folder;
    const QString full = QString::fromStdString(folder);
    // Leaves 10 pixels for the frame and margins of the field: 233 - 10 = 223 for the text.
    const int room = EditRootFolder->width() - 10;
    EditRootFolder->setText(EditRootFolder->fontMetrics().elidedText(full, Qt::ElideMiddle, room));
    EditRootFolder->setCursorPosition(0);
}

// Without settings the controls and the root folder stay as they are. A stored mode other than 1
// or 2 shows as "off", and Ok then stores 0.
void TFormDebugSelection::ReadDebugConf() {
    if (!Settings) return;
    ShowRootFolder(Settings->GetDebugRootFolder());
    switch (Settings->GetDebugLogMain()) {
    case 1:
        RbAppError->setChecked(true);
        break;
    case 2:
        RbAppAll->setChecked(true);
        break;
    default:
        RbAppOff->setChecked(true);
        break;
    }
}

// A null list just removes the groups. Choices made in the old groups are lost, so the getters
// have to be read before the next call.
void TFormDebugSelection::SetSources(TSessionRegistry* sessions) {
    // Deleted at once, because the new groups can get the same object names and a lookup must not
    // find an old one. Deleting a child also takes it out of the form's child list.
    for (auto it = FSourceGroups.rbegin(); it != FSourceGroups.rend(); ++it)
        delete *it;
    FSourceGroups.clear();

    int top = TemplateSource->y() - (CaptionPanel->isHidden() ? CCaptionHeight : 0);
    const int width = CFormWidth;
    const int count = sessions ? sessions->Count() : 0;
    for (std::int32_t n = 0; n < count; ++n) {
        TSessionItem* session = sessions->Get(n);
        if (!session) continue;
        // The session's own Index, not its place in the list, gives the letter; the getters must
        // be called with the same index.
        const std::int32_t index = session->Index;
        const char letter = SessionLetter(index);
        const std::string friendly = session->GetFriendlyName();
        // Letter B with the name "Main" gives " [B: Main] ", without a name " [B] ".
        const std::string caption =
            " [" + std::string(1, letter) + (friendly.empty() ? std::string() : ": " + friendly) + "] ";
        auto* group = new QGroupBox(QString::fromStdString(caption), this);
        group->setObjectName(QString(QChar(letter)) + "_SourceGroup");
        group->setProperty("tag", index);
        group->setGeometry(0, top, width, TemplateSource->height());
        FSourceGroups.push_back(group);

        if (!ColorPanel->isHidden()) {
            auto* strip = new QFrame(group);
            strip->setObjectName(CopyName(letter, *ColorPanel));
            strip->setGeometry(ColorPanel->x(), ColorPanel->y(), width - 2 * ColorPanel->x(),
                               ColorPanel->height());
            // Without this the palette's Window colour would not be painted on the strip.
            strip->setAutoFillBackground(true);
            QPalette palette = strip->palette();
            palette.setColor(QPalette::Window, ColorOfTColor(session->GetColor()));
            strip->setPalette(palette);
        }

        QGroupBox* debug = CopyBox(*gbSourceDebug, *group, letter, width);
        CheckMode(*debug, letter, session->DebugLevel, {rbSourceDbgOff, rbSourceDbgError, rbSourceDbgAll});
        SetCheck(*debug, letter, *cbReports, session->DebugReport);
        SetCheck(*debug, letter, *cbLowLevel, session->DebugLowLevel);

        // The stream and test data fields are members of TOVNSessionItem, so other sessions get no
        // such boxes, and the getters for them return 0 or false.
        if (const auto* counter = dynamic_cast<const TOVNSessionItem*>(session)) {
            QGroupBox* stream = CopyBox(*GbSourceStream, *group, letter, width);
            CheckMode(*stream, letter, counter->FDebugStream,
                      {rbSourceStreamOff, rbSourceStreamError, rbSourceStreamAll});
            QGroupBox* test = CopyBox(*gbSourceTest, *group, letter, width);
            SetCheck(*test, letter, *cbTestDataBin, counter->FSaveBinaryData);
            SetCheck(*test, letter, *cbTestDataReport, counter->FSaveReportData);
        } else {
            // Takes off the two boxes left out: 204 - 92 = 112, still enough for the debug box,
            // which ends at 32 + 72 = 104.
            group->resize(group->width(),
                          group->height() - GbSourceStream->height() - gbSourceTest->height());
        }
        // A child added to a form that is already visible stays hidden until it is shown. Done
        // last, so the group appears with its contents.
        group->show();
        top += group->height();
    }
    // A counter session followed by another kind gives 122 + 204 + 112 = 438 as the bottom and 479
    // as the form height.
    FitHeight(top);
}

// Negative indexes are turned away before SessionLetter sees them. The result is also null when
// SetSources made no group for the index.
QGroupBox* TFormDebugSelection::SourceGroup(std::int32_t index) const {
    if (index < 0) return nullptr;
    return findChild<QGroupBox*>(QString(QChar(SessionLetter(index))) + "_SourceGroup",
                                 Qt::FindDirectChildrenOnly);
}

// Searches the group at all depths, since the copies sit in the boxes inside it. Null means no
// group, no such copy, or a copy of another type than T.
template <class T> T* TFormDebugSelection::SourceControl(std::int32_t index, const char* templateName) const {
    QGroupBox* group = SourceGroup(index);
    if (!group) return nullptr;
    return group->findChild<T*>(QString(QChar(SessionLetter(index))) + '_' + templateName);
}

// The "off" button is not looked up: a missing control and an unchecked pair both read as 0.
std::int32_t TFormDebugSelection::SourceMode(std::int32_t index, const char* errorName,
                                             const char* allName) const {
    if (const auto* error = SourceControl<QRadioButton>(index, errorName); error && error->isChecked())
        return 1;
    if (const auto* all = SourceControl<QRadioButton>(index, allName); all && all->isChecked()) return 2;
    return 0;
}

bool TFormDebugSelection::SourceChecked(std::int32_t index, const char* name) const {
    const auto* box = SourceControl<QCheckBox>(index, name);
    return box && box->isChecked();
}

// These literals must equal the object names set in BuildForm. A typing error still compiles and
// reads as mode 0.
std::int32_t TFormDebugSelection::GetSourceDebugLevel(std::int32_t index) const {
    return SourceMode(index, "rbSourceDbgError", "rbSourceDbgAll");
}

std::int32_t TFormDebugSelection::GetSourceStreamLevel(std::int32_t index) const {
    return SourceMode(index, "rbSourceStreamError", "rbSourceStreamAll");
}

bool TFormDebugSelection::GetSourceLowLevel(std::int32_t index) const {
    return SourceChecked(index, "cbLowLevel");
}

bool TFormDebugSelection::GetSourceReports(std::int32_t index) const {
    return SourceChecked(index, "cbReports");
}

bool TFormDebugSelection::GetSourceTestDataBin(std::int32_t index) const {
    return SourceChecked(index, "cbTestDataBin");
}

bool TFormDebugSelection::GetSourceTestDataReport(std::int32_t index) const {
    return SourceChecked(index, "cbTestDataReport");
}

// A cancelled or refused choice returns empty and leaves the shown folder alone. A new folder
// reaches the settings with Ok, not here.
void TFormDebugSelection::BrowseRootBtnClick() {
    const std::string folder = ChooseWritableFolder(FHooks, "Select Root Folder for Debug Files", FRootFolder,
                                                    "TFormDebugSelection.BrowseRootBtnClick");
    if (!folder.empty()) ShowRootFolder(folder);
}

void TFormDebugSelection::OkBtnClick() {
    // The same numbers as in ReadDebugConf, so a stored mode comes back unchanged.
    const std::int32_t mode = RbAppError->isChecked() ? 1 : RbAppAll->isChecked() ? 2 : 0;
    if (Settings) {
        // Nothing read yet: an empty root would send debug files to the working folder.
        if (!FRootFolder.empty()) Settings->SetDebugRootFolder(FRootFolder);
        Settings->SetDebugLogMain(mode);
    }
    TDebugConf::DebugLog(CUserInput, "TFormDebugSelection.OkBtnClick root=" + FRootFolder +
                                         " LogMain=" + std::to_string(mode));
    accept();
}
