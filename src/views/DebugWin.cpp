/*
 * Shows the heartbeat text of a session's phase data manager as a table, one row for each text
 * taken. UpdateDisplay fetches the text, AddRow splits it at semicolons into cells, and TrimRows
 * drops the oldest rows above the limit. Cells are read as hexadecimal words; a flag per column
 * chooses decimal display, which AddRow applies to new rows and a header click to the rows already
 * there. Flags, column widths, limit and scroll choice go through the settings under the prefix
 * passed in.
 */
#include "views/DebugWin.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

#include "core/App_CommonTypes.h"
#include "core/QTR_DebugConf.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CChildWinCategory = 2;

struct TColumnDef {
    const char* Caption;
    int Width;
};
// An entry's position is the column number, which also picks the field of a received line, the
// decimal flag and the saved width. Reordering entries would put captions over the wrong data and
// misread saved settings.
constexpr std::array<TColumnDef, TDebugChild::CColumnCount> CColumns = {{{"DeviceMs", 85},
                                                                         {"# Heartb.", 85},
                                                                         {"# FPGA I.", 85},
                                                                         {"# FPGA B.", 85},
                                                                         {"# FPGA P.", 85},
                                                                         {"WritePtr", 85},
                                                                         {"ReadPtr", 85},
                                                                         {"4 low", 65},
                                                                         {"4 high", 65},
                                                                         {"5 low", 65},
                                                                         {"5 high", 65},
                                                                         {"6 low", 65},
                                                                         {"6 high", 65}}};

constexpr auto CRightAligned = Qt::AlignRight | Qt::AlignVCenter;

// Digits of one base only, at most as many as a 32-bit word has.
bool ParseWord(const std::string& text, int base, std::uint32_t& value) {
    const std::size_t maxDigits = base == 16 ? 8 : 10;
    if (text.empty() || text.size() > maxDigits) return false;
    // Summed in 64 bits because ten decimal digits can reach 9999999999, which would wrap in 32
    // bits before the range check. So 4294967295 passes and 4294967296 is refused.
    std::uint64_t v = 0;
    for (const char ch : text) {
        int digit = -1;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        if (digit < 0) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    if (v > 0xFFFFFFFFu) return false;
    // Written on success only; after a refusal the caller's variable keeps its old value.
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Keeps empty fields, so positions stay aligned with columns: "a;;b" gives "a", "" and "b". Empty
// text gives one empty field, never an empty list.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

} // namespace

// Text that is not a hexadecimal word of one to eight digits comes back unchanged, so odd cells
// stay readable. "0000001F" gives "31".
std::string HexWordToDecimal(const std::string& text) {
    std::uint32_t value = 0;
    return ParseWord(text, 16, value) ? std::to_string(value) : text;
}

// The way back pads to eight digits: "31" gives "0000001F", and a cell received as "1F" also
// returns in the padded form.
std::string DecimalWordToHex(const std::string& text) {
    std::uint32_t value = 0;
    return ParseWord(text, 10, value) ? FormatNumberText('.', "%08X", value) : text;
}

TDebugChild::TDebugChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    // Set before the first DebugLine call, which puts this name in front of its text.
    LogName = "TDebugChild[" + std::to_string(index) + "]";
    ViewText = "Heartbeat";
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    // The cascade of new windows moves them up, away from the screen's bottom.
    AnchoredBottom = true;
    resize(CDesignWidth, CDesignHeight);
    BuildForm();
    ColorStrips[1] = ColorPanel;
    // Must come last: it runs the first session update, so the widgets and the colour strip have
    // to be in place. The object is already a TDebugChild here, so virtual calls reach the
    // overrides below.
    FormCreate();
}

void TDebugChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CChildWinCategory, LogName + text);
}

void TDebugChild::BuildForm() {
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    QFont listFont("Consolas");
    listFont.setStyleHint(QFont::Monospace);
    listFont.setPixelSize(11);
    ListView->setFont(listFont);
    ListView->setRootIsDecorated(false);
    ListView->setUniformRowHeights(true);
    ListView->setSelectionMode(QAbstractItemView::NoSelection);
    ListView->setFocusPolicy(Qt::NoFocus);
    // Makes the scroll bar count rows instead of pixels; TrimRows relies on this when it subtracts
    // a number of rows from the bar's value.
    ListView->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    ListView->setColumnCount(CColumnCount);
    QStringList captions;
    for (const TColumnDef& c : CColumns)
        captions << c.Caption;
    ListView->setHeaderLabels(captions);
    QHeaderView* header = ListView->header();
    // A stretched last column would take its width from the window, and SaveSettings would then
    // store that width instead of the chosen one.
    header->setStretchLastSection(false);
    // The header emits sectionClicked only while its sections are clickable.
    header->setSectionsClickable(true);
    // Lets very narrow columns be set and restored; a larger minimum would widen them.
    header->setMinimumSectionSize(1);
    for (int c = 0; c < CColumnCount; ++c) {
        ListView->headerItem()->setTextAlignment(c, CRightAligned);
        header->resizeSection(c, CColumns[static_cast<std::size_t>(c)].Width);
    }
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { ListViewColumnClick(column); });
    FormLayout->addWidget(ListView, 1);

    auto* bottom = new QFrame(this);
    bottom->setObjectName("BottomPanel");
    bottom->setFixedHeight(41);
    auto* layout = new QHBoxLayout(bottom);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    LabelLimit = new QLabel("Limit", bottom);
    LabelLimit->setObjectName("LabelLimit");
    LimitInput = new QLineEdit(QString::number(CDefaultLimit), bottom);
    LimitInput->setObjectName("LimitInput");
    LimitInput->setFixedWidth(58);
    // Routes the field's key presses through eventFilter, which decides what may be typed.
    LimitInput->installEventFilter(this);
    CbScrollDown = new QCheckBox("ScrollDown", bottom);
    CbScrollDown->setObjectName("CbScrollDown");
    CbScrollDown->setChecked(true);
    ClearBtn = new QPushButton("Clear", bottom);
    ClearBtn->setObjectName("ClearBtn");
    ClearBtn->setFixedWidth(75);
    connect(ClearBtn, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
    layout->addWidget(LabelLimit);
    layout->addWidget(LimitInput);
    layout->addSpacing(16);
    layout->addWidget(CbScrollDown);
    layout->addStretch(1);
    layout->addWidget(ClearBtn);
    FormLayout->addWidget(bottom);
    BottomPanel = bottom;
}

// Adds at most one row per call. Nothing is taken while base 1 is marked changed, and the cast
// yields null both for a missing manager and for one of another type.
void TDebugChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed) return;
    auto* phm = dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
    if (!phm) return;
    const std::string text = phm->TakeDebugText();
    if (text.empty()) return;
    AddRow(text);
}

// Fields beyond the last column are dropped; a short line leaves its remaining cells empty.
void TDebugChild::AddRow(const std::string& text) {
    const std::vector<std::string> fields = SplitFields(text);
    auto* item = new QTreeWidgetItem();
    const std::size_t count = std::min<std::size_t>(fields.size(), CColumnCount);
    for (std::size_t c = 0; c < count; ++c) {
        // Column 0 holds the device time and is never converted, whatever its flag says.
        const std::string value = c > 0 && DecimalColumns[c] ? HexWordToDecimal(fields[c]) : fields[c];
        item->setText(static_cast<int>(c), QString::fromStdString(value));
    }
    for (int c = 0; c < CColumnCount; ++c)
        item->setTextAlignment(c, CRightAligned);
    ListView->addTopLevelItem(item);
    // Trimming before scrolling is sound because TrimRows keeps at least one row, the newest, so
    // item still exists on the next line.
    TrimRows();
    if (CbScrollDown->isChecked()) ListView->scrollToItem(item);
}

void TDebugChild::TrimRows() {
    // A limit of 0 still keeps one row; AddRow uses its new item after this call.
    const int keep = std::max(Limit, 1);
    const int excess = ListView->topLevelItemCount() - keep;
    if (excess <= 0) return;
    // The rows in view stay in view when rows above them leave.
    QScrollBar* bar = ListView->verticalScrollBar();
    // Read before rows leave, since removal can move the bar. With 505 rows, a limit of 500 and
    // position 40, five rows go and the position becomes 35.
    const int position = bar->value();
    // Taking an item out of the tree hands its ownership to the caller, hence the delete.
    for (int i = 0; i < excess; ++i)
        delete ListView->takeTopLevelItem(0);
    if (!CbScrollDown->isChecked()) bar->setValue(std::max(0, position - excess));
}

void TDebugChild::UpdateSession(std::int32_t baseNo) {
    // The range test comes first because baseNo indexes the array. The change marks are cleared
    // before the base class does its update.
    if ((baseNo == 1 || baseNo == 2) && Base[baseNo].SessionChanged) Base[baseNo].ClearChanged();
    TMDIChild::UpdateSession(baseNo);
}

void TDebugChild::ClearBtnClick() {
    ListView->clear();
}

// Flips the column's format and rewrites the rows present from their own text, as the received
// text is not kept. "0000001F" becomes "31" and the next click restores it.
void TDebugChild::ListViewColumnClick(int column) {
    if (column < 0 || column >= CColumnCount) return;
    const auto c = static_cast<std::size_t>(column);
    DecimalColumns[c] = !DecimalColumns[c];
    // The device time is shown as received in either format.
    if (column == 0) return;
    for (int row = 0; row < ListView->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = ListView->topLevelItem(row);
        const std::string text = item->text(column).toStdString();
        if (text.empty()) continue;
        item->setText(column, QString::fromStdString(DecimalColumns[c] ? HexWordToDecimal(text)
                                                                       : DecimalWordToHex(text)));
    }
}

// Returns true when the key may go on to the edit field. Digits and Backspace pass; Enter applies
// the limit, Escape restores the shown one, and these and other keys stop here.
bool TDebugChild::LimitInputKeyPress(const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Backspace || (key >= Qt::Key_0 && key <= Qt::Key_9 && event.text().size() == 1))
        return true;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        std::int64_t value = 0;
        const std::string text = LimitInput->text().toStdString();
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                         [](char ch) { return ch >= '0' && ch <= '9'; });
        // Checked again although typing is filtered, since text can also be pasted with the mouse.
        // The largest limit accepted is 2147483647; a refused entry leaves Limit as it was.
        if (digits && text.size() <= 10 && TryStrToInt64(text, value) && value <= INT32_MAX) {
            Limit = static_cast<std::int32_t>(value);
            TrimRows();
        }
    }
    // After Enter or Escape the field shows the limit in force, so a refused entry disappears and
    // "007" becomes "7".
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
        LimitInput->setText(QString::number(Limit));
    return false;
}

bool TDebugChild::eventFilter(QObject* watched, QEvent* event) {
    // The result is inverted because a Qt event filter returns true to stop an event, while
    // LimitInputKeyPress returns true to let it through.
    if (watched == LimitInput && event->type() == QEvent::KeyPress)
        return !LimitInputKeyPress(static_cast<const QKeyEvent&>(*event));
    return TMDIChild::eventFilter(watched, event);
}

void TDebugChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    DebugLine(".ReadSettings " + prefix);
    // One character per column, '1' for decimal. A missing or short string leaves the remaining
    // columns as received.
    const std::string format = settings.ReadString(prefix + "ColumnFormat", "");
    for (std::size_t c = 0; c < DecimalColumns.size(); ++c)
        DecimalColumns[c] = c < format.size() && format[c] == '1';

    const std::string widths = settings.ReadString(prefix + "ColumnWidth", "");
    if (!widths.empty()) {
        const std::vector<std::string> parts = SplitFields(widths);
        for (std::size_t c = 0; c < parts.size() && c < CColumns.size(); ++c) {
            std::int64_t width = 0;
            // A part that is no number or out of range leaves that column's width alone, and the
            // following parts still apply.
            if (TryStrToInt64(parts[c], width) && width >= 0 && width <= 10000)
                ListView->header()->resizeSection(static_cast<int>(c), static_cast<int>(width));
        }
    }

    Limit = settings.ReadIntegerOr(prefix + "Limit", CDefaultLimit, 0);
    LimitInput->setText(QString::number(Limit));
    // Applies the limit just read to rows already in the list.
    TrimRows();
    CbScrollDown->setChecked(settings.ReadBool(prefix + "ScrollDown", true));
}

void TDebugChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    DebugLine(".SaveSettings " + prefix);
    std::string format;
    std::string widths;
    for (int c = 0; c < CColumnCount; ++c) {
        format += DecimalColumns[static_cast<std::size_t>(c)] ? '1' : '0';
        // Separators go only between widths, so SplitFields gets back one part per column with no
        // empty one at the end.
        if (c > 0) widths += ';';
        widths += std::to_string(ListView->header()->sectionSize(c));
    }
    settings.WriteString(prefix + "ColumnFormat", format);
    settings.WriteString(prefix + "ColumnWidth", widths);
    settings.WriteInteger(prefix + "Limit", Limit);
    settings.WriteBool(prefix + "ScrollDown", CbScrollDown->isChecked());
}

void RegisterDebugView(TChildRegistry& registry) {
    registry.SetViewFactory(vtDebug, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TDebugChild(nullptr, index, session, std::move(onEvent));
    });
}

// Matches on the session of base 1 only. A null session closes nothing, even windows that have no
// session themselves.
int CloseHeartbeatWindows(const TChildRegistry& registry, const TSessionItem* session) {
    int closed = 0;
    for (const TChildItem& item : registry.Items()) {
        auto* child = dynamic_cast<TDebugChild*>(item.Child);
        if (!child || !session || child->GetSession() != session) continue;
        child->close();
        // Counts the windows asked to close; the result of close() is not looked at.
        ++closed;
    }
    return closed;
}
