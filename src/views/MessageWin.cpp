/*
 * Shows the newest messages of a TMessageList as rows of letter, time and text, with a date row
 * wherever the day changes. UpdateDisplay fetches the messages, BuildMessageRows turns them into
 * plain rows, and these are copied into the list's items, whose data roles the delegate reads when
 * it paints. LastCount carries the message count from one update to the next, so that only new
 * errors or warnings bring the window up. FFollowNewest, shared by the scroll bar, show, resize
 * and update code, decides whether the view stays at the last row.
 */
#include "views/MessageWin.h"

#include <QAction>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>
#include <exception>
#include <sstream>

#include "components/OVN_Colors.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CMessagesCategory = 7;
constexpr int CWidth = 685;
constexpr int CHeight = 122;
constexpr int CMinWidth = 350;
constexpr int CBottomHeight = 34;
constexpr int CButtonWidth = 98;
constexpr std::int32_t CApplicationSession = -2;

enum TRowRole : int {
    RoleIsMessage = Qt::UserRole,
    RoleColor,
    RoleClass,
    RoleCode,
};

// Class colours of the text: errors red, warnings blue ($FF0000), informations black.
QColor ClassColor(TMessageClass messageClass) {
    switch (messageClass) {
    case 0:
        return ColorToQColor(0x0000FF);
    case 1:
        return ColorToQColor(0xFF0000);
    default:
        return Qt::black;
    }
}

// Rows carry copies only: what is drawn can never have left the list.
class TMessageRowDelegate : public QStyledItemDelegate {
public:
    TMessageRowDelegate(QObject* parent, std::function<void(const std::string&)> debugError)
        : QStyledItemDelegate(parent), FDebugError(std::move(debugError)) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Qt does not support exceptions that leave its event handling, so a failed cell is logged
        // and painting goes on with the next.
        try {
            if (!index.data(RoleIsMessage).toBool()) {
                QStyleOptionViewItem plain = option;
                // A date row is no message and gets no focus frame; the rest of its look comes
                // from the standard delegate.
                plain.state &= ~QStyle::State_HasFocus;
                QStyledItemDelegate::paint(painter, plain, index);
            } else if (index.column() == 0) {
                DrawLetter(painter, option, index);
            } else {
                DrawText(painter, option, index);
            }
        } catch (const std::exception& e) {
            FDebugError(std::string(index.column() == 0 ? "].DrawItem(" : "].DrawSubItem(") +
                        std::to_string(index.row()) + ") failed: " + e.what());
        }
        // The grid lines come last, since the fills above would cover them, and outside the try
        // block, so a cell that failed to draw has its borders too.
        painter->save();
        painter->setPen(QColor(0xD8, 0xD8, 0xD8));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

private:
    static void DrawLetter(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
        const std::int32_t color = index.data(RoleColor).toInt();
        painter->save();
        // The letter cell keeps the row's own colour even when the row is selected; only the time
        // and text cells show the highlight.
        painter->fillRect(option.rect, ColorToQColor(color));
        painter->setPen(ColorToQColor(ContrastColor(color)));
        painter->setFont(option.font);
        painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    static void DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        painter->save();
        painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        // The class colour is kept on a selected row as well, so an error stays red on the
        // highlight.
        painter->setPen(ClassColor(static_cast<TMessageClass>(index.data(RoleClass).toInt())));
        QFont font = option.font;
        font.setBold(index.data(RoleCode).toInt() == TMessageChild::CCodeBold);
        painter->setFont(font);
        painter->drawText(option.rect.adjusted(3, -1, 0, -1), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    std::function<void(const std::string&)> FDebugError;
};

// Runs of blanks count as one and none gives an empty part: "20 70 " yields 20 and 70, an empty
// text yields no parts.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (in >> part)
        parts.push_back(part);
    return parts;
}

// The whole part must be a number of 0 or more: 70px and -5 are refused. On failure width keeps
// its value.
bool ParseWidth(const std::string& text, int& width) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
    width = value;
    return true;
}

QDate DateOf(TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    return QDate(st.Year, st.Month, st.Day);
}

QTime TimeOf(TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    return QTime(st.Hour, st.Minute, st.Second, st.Millisecond);
}

} // namespace

TMessageTimeTexts LocaleTimeTexts() {
    TMessageTimeTexts texts;
    texts.Date = [](TDateTime dt) {
        return QLocale().toString(DateOf(dt), QLocale::ShortFormat).toStdString();
    };
    texts.Time = [](TDateTime dt) {
        // A row's time is the PC's local time: the zone says nothing there.
        QString format = QLocale().timeFormat(QLocale::LongFormat);
        // Removes the zone letters together with the blanks before them: "HH:mm:ss t" becomes
        // "HH:mm:ss". The word boundaries keep a t inside another word.
        format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
        return QLocale().toString(TimeOf(dt), format.trimmed()).toStdString();
    };
    return texts;
}

// Works in two passes: backwards from the newest message to find where the rows must start, then
// forwards to build them oldest first. Both passes compare the date texts, so a day changes where
// its text does. A limit of 0 takes all messages.
std::vector<TMessageRow> BuildMessageRows(const std::vector<TMessageItem>& messages, std::int32_t limit,
                                          const TMessageTimeTexts& texts) {
    std::vector<std::string> dates(messages.size());
    std::size_t first = messages.size();
    std::int32_t rowCount = 0;
    // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty
    // list skips the loop.
    for (std::size_t i = messages.size(); i-- > 0;) {
        // Older messages beyond the break keep an empty text here; the second pass starts at first
        // and never reads them.
        dates[i] = texts.Date(messages[i].Time);
        ++rowCount;
        // A message costs one row, and one more for the date if the next newer message has
        // another. With limit 4 and the days A, A, B, B the count runs 2, 3, 5 and stops at the
        // second A: a date row can carry the result one past the limit.
        if (i + 1 == messages.size() || dates[i] != dates[i + 1]) ++rowCount;
        first = i;
        if (limit > 0 && rowCount >= limit) break;
    }
    std::vector<TMessageRow> rows;
    rows.reserve(static_cast<std::size_t>(rowCount));
    std::string previousDate;
    std::string previousTime;
    for (std::size_t i = first; i < messages.size(); ++i) {
        const TMessageItem& message = messages[i];
        // previousDate starts empty, so the oldest shown message gets a date row above it as well.
        if (dates[i] != previousDate) {
            TMessageRow dateRow;
            dateRow.Text = dates[i];
            rows.push_back(std::move(dateRow));
            previousDate = dates[i];
        }
        TMessageRow row;
        row.IsMessage = true;
        // A negative id belongs to no lettered session and gets a blank instead of a letter.
        row.Letter =
            message.SessionId < 0 ? std::string(" ") : std::string(1, SessionLetter(message.SessionId));
        row.Color = message.Color;
        const std::string time = texts.Time(message.Time);
        // A time is written only where its text differs from that of the message before; a burst
        // within one second shows it once if the format ends at seconds.
        if (time != previousTime) row.Time = time;
        previousTime = time;
        row.Text = message.Text;
        // A repeated message is one row with its number behind the text: a Count of 3 adds " (3)".
        if (message.Count > 1) row.Text += " (" + std::to_string(message.Count) + ")";
        row.MessageClass = message.MessageClass;
        row.Code = message.Code;
        rows.push_back(std::move(row));
    }
    return rows;
}

TMessageChild::TMessageChild(std::int32_t index, TChildEvent onEvent)
    : TMDIChild(nullptr, index, nullptr, std::move(onEvent)) {
    LogName = "TMessageChild[" + std::to_string(index) + "]";
    TimeTexts = LocaleTimeTexts();
    FreeOnClose = false;
    setWindowTitle(CCaption);
    // A unique caption: the message window is never numbered.
    CaptionText = CCaption;
    resize(CWidth, CHeight);
    setMinimumWidth(CMinWidth);

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setColumnCount(3);
    ListView->setHeaderLabels({QString(), "Time", "Text"});
    // The letter column is narrower than the style's smallest section.
    ListView->header()->setMinimumSectionSize(8);
    ListView->setColumnWidth(0, 20);
    ListView->setColumnWidth(1, 70);
    // The text column takes the rest of the width (603 at the design size).
    ListView->header()->setStretchLastSection(true);
    ListView->setRootIsDecorated(false);
    ListView->setIndentation(0);
    ListView->setUniformRowHeights(true);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSortingEnabled(false);
    ListView->header()->setSectionsClickable(false);
    ListView->header()->setSectionsMovable(false);
    ListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = ListView->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    ListView->setPalette(palette);
    // The delegate knows nothing of the window and reports through this callback. It is a child of
    // the list, which is in turn a child of the window that the callback uses.
    ListView->setItemDelegate(new TMessageRowDelegate(ListView, [this](const std::string& text) {
        TDebugConf::DebugLogError(CMessagesCategory, LogName + text);
    }));
    FormLayout->addWidget(ListView, 1);
    QScrollBar* bar = ListView->verticalScrollBar();
    // Scrolling up stops the following and scrolling back to the end resumes it. Changes while
    // hidden are ignored, because they come from layout and not from the user, and would switch
    // the following off.
    QObject::connect(bar, &QScrollBar::valueChanged, ListView, [this, bar] {
        if (isVisible()) FFollowNewest = bar->value() >= bar->maximum();
    });

    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    bottom->setFixedHeight(CBottomHeight);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(4, 4, 4, 4);
    buttons->addStretch(1);
    BtnClear = new QPushButton("Clear Messages", bottom);
    BtnClear->setObjectName("BtnClear");
    BtnClear->setFixedWidth(CButtonWidth);
    BtnSave = new QPushButton("Save Messages", bottom);
    BtnSave->setObjectName("BtnSave");
    BtnSave->setFixedWidth(CButtonWidth);
    buttons->addWidget(BtnClear);
    buttons->addWidget(BtnSave);
    FormLayout->addWidget(bottom);
    BottomPanel = bottom;

    WindowDebugLine(".FormCreate Bounds=" + std::to_string(x()) + "," + std::to_string(y()) + "," +
                    std::to_string(width()) + "," + std::to_string(height()));
    FLimit = 100;
    ShownClasses = CAllMessageClasses;
    FormCreate();
}

TMessageChild::~TMessageChild() {
    WindowDebugLine(".FormDestroy");
}

void TMessageChild::WindowDebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CMessagesCategory, LogName + text);
}

// Ties each button to its action in both directions: text and enabled state come from the action,
// a click triggers it. A null action leaves its button unbound. Call it once per action: nothing
// is disconnected, so a second call would make one click trigger twice.
void TMessageChild::SetMessageActions(QAction* clear, QAction* save) {
    const std::pair<QPushButton*, QAction*> bindings[] = {{BtnClear, clear}, {BtnSave, save}};
    for (const auto& [button, action] : bindings) {
        if (!action) continue;
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
        // The button is the context object, so the connection ends with either side and the lambda
        // never runs on a deleted one.
        QObject::connect(action, &QAction::changed, button, [button, action] {
            button->setText(action->text());
            button->setEnabled(action->isEnabled());
        });
        QObject::connect(button, &QPushButton::clicked, action, [action] { action->trigger(); });
    }
}

void TMessageChild::UpdateDisplay(TMessageList* messages) {
    if (!messages) return;
    const TMessageList::TNewest newest =
        messages->Newest(static_cast<std::size_t>(FLimit), ShownClasses, static_cast<std::size_t>(LastCount));
    // Compared before LastCount is overwritten. A lower count than last time is not new, but
    // LastCount follows it down, so the messages after that are noticed again.
    const bool somethingNew = static_cast<std::int64_t>(newest.Count) > LastCount;
    LastCount = static_cast<std::int32_t>(newest.Count);
    // FLimit bounds messages in the call above and rows here, where date rows count too: with a
    // limit of 100 and a single day, one date row and 99 messages are shown.
    const std::vector<TMessageRow> rows = BuildMessageRows(newest.Messages, FLimit, TimeTexts);

    // Keeps the list from repainting after each changed item; it must be switched on again below,
    // or the list would stay frozen.
    ListView->setUpdatesEnabled(false);
    const int wanted = static_cast<int>(rows.size());
    // Existing items are reused: their number is matched at the end of the list, then each one is
    // overwritten. A selection therefore stays with the row's position, not with its message.
    while (ListView->topLevelItemCount() < wanted)
        ListView->addTopLevelItem(new QTreeWidgetItem(ListView));
    // Taking an item out hands its ownership to the caller, hence the delete.
    while (ListView->topLevelItemCount() > wanted)
        delete ListView->takeTopLevelItem(ListView->topLevelItemCount() - 1);
    for (int i = 0; i < wanted; ++i) {
        const TMessageRow& row = rows[static_cast<std::size_t>(i)];
        QTreeWidgetItem* item = ListView->topLevelItem(i);
        item->setText(0, row.IsMessage ? QString::fromStdString(row.Letter) : QString());
        item->setText(1, QString::fromStdString(row.Time));
        item->setText(2, QString::fromStdString(row.Text));
        // The delegate asks the index of the cell it paints, so each column needs its own copy of
        // the roles. Date rows get them too, or a reused item would still pass as a message.
        for (int column = 0; column < 3; ++column) {
            item->setData(column, RoleIsMessage, row.IsMessage);
            item->setData(column, RoleColor, row.Color);
            item->setData(column, RoleClass, static_cast<int>(row.MessageClass));
            item->setData(column, RoleCode, row.Code);
        }
    }
    ListView->setUpdatesEnabled(true);

    // A new error or warning opens the window even if the user had hidden it, and resumes the
    // following so that the message is in view.
    if (somethingNew && newest.NewErrorOrWarning) {
        show();
        FFollowNewest = true;
    }
    // If the user has scrolled up, the position is left alone.
    if (FFollowNewest) ListView->scrollToBottom();
}

void TMessageChild::showEvent(QShowEvent* event) {
    TMDIChild::showEvent(event);
    // Rows added while hidden were laid out for another height.
    if (FFollowNewest) ListView->scrollToBottom();
}

void TMessageChild::resizeEvent(QResizeEvent* event) {
    TMDIChild::resizeEvent(event);
    // A lower list shows fewer rows, and the newest would slip below the edge.
    if (FFollowNewest) ListView->scrollToBottom();
}

void TMessageChild::SetInactiveChild() {
    WindowDebugLine(".SetInactiveChild");
}

// A negative value is ignored and 0 lifts the limit. A lower limit cuts the shown rows at once; a
// higher one shows more only with the next UpdateDisplay.
void TMessageChild::SetLimit(std::int32_t value) {
    if (value < 0) return;
    WindowDebugLine(".SetLimit=" + std::to_string(value));
    FLimit = value;
    if (value == 0 || value >= ListView->topLevelItemCount()) return;
    ListView->setUpdatesEnabled(false);
    // The oldest rows are at the top and go first. Date rows count like the others, and the next
    // UpdateDisplay builds the rows afresh.
    while (ListView->topLevelItemCount() > value)
        delete ListView->takeTopLevelItem(0);
    ListView->setUpdatesEnabled(true);
}

void TMessageChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    const bool visible = settings.ReadBool(prefix + "Visible", true);
    WindowDebugLine(std::string(".ReadSettings Visible=") + (visible ? "True" : "False"));
    setVisible(visible);
    SaveFileName = settings.ReadString(prefix + "SaveFileName", "");
    settings.ReadBool(prefix + "AutoSave", false);
    const std::vector<std::string> parts = SplitAtBlanks(settings.ReadString(prefix + "Columns", ""));
    // Both widths must be there, or the columns keep the 20 and 70 of the constructor. The text
    // column is not stored because it stretches.
    if (parts.size() < 2) return;
    for (int column = 0; column < 2; ++column) {
        // Each width is judged on its own: with "x 90" the letter column keeps its width and the
        // time column becomes 90.
        int width = 0;
        if (ParseWidth(parts[static_cast<std::size_t>(column)], width))
            ListView->setColumnWidth(column, width);
    }
}

void TMessageChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    // isHidden tells whether this window itself was hidden. isVisible would also be false while
    // only its parent is hidden, and the window would then stay closed after the next start.
    settings.WriteBool(prefix + "Visible", !isHidden());
    settings.WriteString(prefix + "SaveFileName", SaveFileName);
    settings.WriteBool(prefix + "AutoSave", false);
    // The closing blank does no harm, since SplitAtBlanks drops it on reading.
    settings.WriteString(prefix + "Columns", std::to_string(ListView->columnWidth(0)) + " " +
                                                 std::to_string(ListView->columnWidth(1)) + " ");
}
