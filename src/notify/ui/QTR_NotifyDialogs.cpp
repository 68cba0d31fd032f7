/*
 * Shows notices in a popup that stays on top without taking the keyboard, and offers a list in
 * which the user switches such popups on and off. A notice becomes text, then wrapped lines, then
 * a window sized to them; a later resize by the user changes the font instead. While modal dialogs
 * are open the popup moves to where they cover it least, and it goes back to its home place
 * afterwards. Both windows write the user's choice to a shared notification list they do not own,
 * and both use a flag to tell their own changes from the user's.
 */
#include "notify/ui/QTR_NotifyDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "components/OVN_Colors.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CMainCategory = 5;
// The comparison is strictly greater, so a notice with exactly this code keeps its text as it
// came.
constexpr std::int32_t CDeviceStatusCodes = 0x7000;
// Text of up to 80 bytes stays one line and 81 bytes or more are wrapped at CWrapWidth, so this
// must stay one above that width.
constexpr std::size_t COneLineLimit = 81;
constexpr int CWrapWidth = 80;
// The memo's smallest size fits the popup's first size of 324 x 103: 324 less two margins of 20
// gives 284, and 103 less the bottom panel of 30 and two margins of 20 gives 33. A change to one
// of these numbers needs the others changed too.
constexpr int CMemoMinWidth = 284;
constexpr int CMemoMinHeight = 33;
constexpr int CPanelBottomHeight = 30;
constexpr int CBottomPanelHeight = 35;
constexpr int CCheckColumnWidth = 20;

// The numbers are the same classes that AddRow turns into letters: 0 is "E" in red, 1 is "W" in
// blue, and 2, "I", falls under the default and is black, as is a class not known here.
QColor ClassColor(TMessageClass messageClass) {
    switch (messageClass) {
    case 0:
        return Qt::red;
    case 1:
        return Qt::blue;
    default:
        return Qt::black;
    }
}

// Measures with the family and weight of the given font but at the size asked for, so FitFontSize
// can try sizes without touching the memo. It keeps its own copy of the font.
class TFontMeasurer : public TTextMeasurer {
public:
    explicit TFontMeasurer(const QFont& font) : FFont(font) {}
    int TextWidth(const std::string& text, int size) const override {
        return QFontMetrics(At(size)).horizontalAdvance(QString::fromStdString(text));
    }
    int LineHeight(int size) const override { return QFontMetrics(At(size)).lineSpacing(); }

private:
    QFont At(int size) const {
        QFont font = FFont;
        // Qt does not accept a pixel size of zero or less, hence the lower bound of 1.
        font.setPixelSize(std::max(1, size));
        return font;
    }
    QFont FFont;
};

QLabel* HiddenCaptionPanel(QWidget* parent) {
    auto* panel = new QLabel(parent);
    panel->setObjectName("CaptionPanel");
    panel->setStyleSheet("background: blue; color: white; font-weight: bold;");
    panel->hide();
    return panel;
}

std::string SourceCell(std::int32_t source) {
    return source == -1 ? std::string("All") : std::string(1, SessionLetter(source));
}

} // namespace

// Builds "letter: text" for the popup. The text of a device status message repeats its code in
// front, and that prefix is cut off first; other notices keep their whole text.
std::string PopupText(const TPopupNotice& notice) {
    std::string text = notice.Text;
    if (notice.Code > CDeviceStatusCodes) {
        // "7FF8: text", or "7F51;3;text" with a sub-code field after the code.
        const std::size_t colon = text.find(':');
        // In "7FF8: text" the colon is at 4, so six characters go and "text" is left.
        // "7F51;3;text" has no colon there, so four go and ";3;text" is left for the next step.
        // The minimum keeps a text shorter than its prefix from being cut past its end.
        text.erase(0, std::min<std::size_t>(colon == 4 ? 6 : 4, text.size()));
        if (!text.empty() && text.front() == ';') {
            const std::size_t next = text.find(';', 1);
            // For ";3;text" the second semicolon is at 2, so three characters go and "text"
            // remains. Without a second semicolon at most two characters are dropped, the
            // semicolon and the one after it.
            text.erase(0, next == std::string::npos ? std::min<std::size_t>(2, text.size()) : next + 1);
        }
    }
    return std::string(1, SessionLetter(notice.Source)) + ": " + text;
}

// The result has at least one line, even for an empty text, because callers size the window by the
// line count. The length is counted in bytes, so letters outside ASCII reach the limit sooner.
std::vector<std::string> PopupLines(const std::string& text) {
    if (text.size() < COneLineLimit) return {text};
    std::vector<std::string> lines;
    WrapTextToList(text, CWrapWidth, lines);
    if (lines.empty()) lines.push_back(text);
    return lines;
}

// Finds a top left corner for the popup that hides as little as possible of the boxes. If the
// popup covers nothing where it is, it stays there, even when it reaches beyond the area.
// Otherwise each candidate x is tried with each candidate y, which for n boxes makes (2n + 1)
// squared places.
QPoint PopupClearOf(const QRect& popup, const std::vector<QRect>& boxes, const QRect& area) {
    const QSize size = popup.size();
    const QPoint at = popup.topLeft();
    // Sums the covered area over the boxes; where two boxes overlap, the shared part counts twice.
    // The sum is kept in long long so that large windows cannot overflow it.
    auto covered = [&](QPoint p) {
        long long sum = 0;
        for (const QRect& box : boxes) {
            const QRect c = QRect(p, size).intersected(box);
            if (!c.isEmpty()) sum += 1LL * c.width() * c.height();
        }
        return sum;
    };
    if (covered(at) == 0) return at;
    constexpr int CGap = 4;
    // Beside, below or above each box, and the corners between: a place clear
    // of a box may lie on the dialog beneath it.
    std::vector<int> xs{at.x()};
    // QRect::right() is left + width - 1, hence the + 1 below. A box from x = 100 with width 200
    // has right() = 299, so a popup to its right starts at 304, and one of width 324 to its left
    // starts at 100 - 4 - 324 = -228, which the clamping then moves into the area.
    std::vector<int> ys{at.y()};
    for (const QRect& box : boxes) {
        xs.push_back(box.right() + 1 + CGap);
        xs.push_back(box.left() - CGap - size.width());
        ys.push_back(box.bottom() + 1 + CGap);
        ys.push_back(box.top() - CGap - size.height());
    }
    // Clamping can push a candidate back over a box; that is no harm, as the covered area is
    // measured afterwards. The inner maximum keeps the upper bound from falling below the lower
    // one when the popup is larger than the area, since std::clamp is undefined then; such a popup
    // is aligned to the left or top edge.
    for (int& x : xs)
        x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    for (int& y : ys)
        y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    QPoint best = at;
    long long bestCovered = -1;
    int bestDistance = 0;
    for (const int x : xs)
        for (const int y : ys) {
            const QPoint p(x, y);
            const long long c = covered(p);
            const int distance = (p - at).manhattanLength();
            // Less covered area wins first, and among equals the shorter way from the starting
            // place. The -1 in bestCovered lets the first candidate in without a comparison.
            if (bestCovered < 0 || c < bestCovered || (c == bestCovered && distance < bestDistance)) {
                best = p;
                bestCovered = c;
                bestDistance = distance;
            }
        }
    return best;
}

// Longest by bytes, not by pixels, and the first one among equals. An empty list gives an empty
// string.
std::string LongestLine(const std::vector<std::string>& lines) {
    std::string longest;
    for (const std::string& line : lines)
        if (line.size() > longest.size()) longest = line;
    return longest;
}

// Looks for the largest size at which the lines fit into wMax x hMax, starting from the present
// size. If even the smallest size does not fit, that smallest size is returned and the text is cut
// off.
int FitFontSize(const TTextMeasurer& measurer, const std::vector<std::string>& lines, int size, int wMax,
                int hMax) {
    const std::string longest = LongestLine(lines);
    const int count = std::max<int>(1, static_cast<int>(lines.size()));
    int s = std::clamp(size, CPopupMinFontSize, CPopupMaxFontSize);
    auto w = [&] { return measurer.TextWidth(longest, s); };
    auto h = [&] { return measurer.LineHeight(s) * count; };
    // Growing tests the size before the step, so it may go one too far, and the second loop takes
    // that back. With two lines, hMax = 51 and line heights of 24, 25 and 26 at successive sizes,
    // the heights are 48, 50 and 52: it grows up to 52 and then shrinks to 50.
    while (s < CPopupMaxFontSize && w() < wMax && h() < hMax)
        ++s;
    while (s > CPopupMinFontSize && (w() > wMax || h() > hMax))
        --s;
    return s;
}

// ---------------------------------------------------------------------------

TFormBigMessage::TFormBigMessage(QWidget* parent) : QDialog(parent) {
    setObjectName("FormBigMessage");
    setWindowTitle("QTR Message");
    // A tool window, not a dialog: a dialog window that appears makes the window
    // manager close the menu the user has open (the click meant for it then
    // lands on the window beneath); a tool window leaves it open.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    // Shown on top but never activated: a warning every second must not take
    // the keyboard from a dialog or close a menu the user has open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Installed on the application, the filter sees the events of the other windows too, which is
    // how the popup learns that a dialog has opened, moved or closed.
    if (qApp) qApp->installEventFilter(this);
    QFont big("Sans");
    big.setPixelSize(16);
    big.setBold(true);
    setFont(big);
    setMinimumSize(324, 100);
    resize(324, 103);

    CaptionPanel = HiddenCaptionPanel(this);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFrameStyle(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without the document margin the memo needs just the size of its text, which is what Show
    // computes from the font metrics plus 4 spare pixels.
    Memo1->document()->setDocumentMargin(0);
    Memo1->setFont(big);
    Memo1->setMinimumSize(CMemoMinWidth, CMemoMinHeight);
    Memo1->setGeometry(20, 20, CMemoMinWidth, CMemoMinHeight);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo1->setPalette(memoPalette);

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName("PanelBottom");
    QFont small("Sans");
    small.setPixelSize(11);
    PanelBottom->setFont(small);
    auto* bottom = new QHBoxLayout(PanelBottom);
    bottom->setContentsMargins(20, 2, 8, 3);
    CbDisable = new QCheckBox("Don't Show This Message Again", PanelBottom);
    CbDisable->setObjectName("CbDisable");
    BtnOk = new QPushButton("Ok", PanelBottom);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setFixedSize(75, 25);
    bottom->addWidget(CbDisable);
    bottom->addStretch(1);
    bottom->addWidget(BtnOk);
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    // The signal is clicked, not toggled: Show clears the box for each new notice, and that must
    // not reach the list as a choice of the user.
    connect(CbDisable, &QCheckBox::clicked, this, [this] { CbDisableClick(); });
    // Qt holds back the resize event while a window is hidden, so the panel is placed by hand
    // here.
    PlaceBottom();

    DebugLine("FormCreate Bounds=" + std::to_string(x()) + "," + std::to_string(y()) + "," +
              std::to_string(width()) + "," + std::to_string(height()) +
              ", ClientWidth=" + std::to_string(width()) + ", ClientHeight=" + std::to_string(height()) +
              ", TextHeight(XXX)=" + std::to_string(QFontMetrics(Memo1->font()).height()));
}

void TFormBigMessage::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CMainCategory, "TFormBigMessage." + text);
}

void TFormBigMessage::PlaceBottom() {
    PanelBottom->setGeometry(0, height() - CPanelBottomHeight, width(), CPanelBottomHeight);
}

// May be called from a worker thread. Widgets belong to the GUI thread, so a call from elsewhere
// is posted through FGuiCalls, with copies of the notice and caption because the caller's objects
// may be gone when it runs.
void TFormBigMessage::ShowNotification(const TPopupNotice& notice, const std::string& caption) {
    if (QThread::currentThread() != thread()) {
        FGuiCalls.Post([this, notice, caption] { Show(notice, caption); });
        return;
    }
    Show(notice, caption);
}

void TFormBigMessage::Show(const TPopupNotice& notice, const std::string& caption) {
    // A popup already on screen is refilled where it stands: hiding and
    // showing it again would take the focus from the user's window with
    // every new message and close any menu that is open.
    const bool onScreen = isVisible();
    if (!caption.empty()) setWindowTitle(QString::fromStdString(caption));
    FNotice = notice;
    CbDisable->setChecked(false);
    // While this is set, resizeEvent leaves the font alone. Here the window is fitted to the text;
    // without the flag the resize would in turn fit the text to the window.
    InternalCall = true;
    Memo1->hide();

    // Must be set before the sizes are computed, since LongestLine() and the line count read
    // FLines.
    FLines = PopupLines(PopupText(notice));
    Memo1->clear();
    QStringList text;
    for (const std::string& line : FLines)
        text << QString::fromStdString(line);
    Memo1->setPlainText(text.join('\n'));

    // The memo's present font, not the one from the constructor: a size reached when the user
    // resized the window stays in use for later notices.
    const QFontMetrics metrics(Memo1->font());
    const int w =
        std::max(CMemoMinWidth, metrics.horizontalAdvance(QString::fromStdString(LongestLine())) + 4);
    const int h = std::max(CMemoMinHeight, metrics.lineSpacing() * static_cast<int>(FLines.size()) + 4);
    Memo1->setGeometry(Memo1->x(), Memo1->y(), w, h);
    resize(2 * Memo1->x() + w, 2 * Margin + h + CPanelBottomHeight);
    PlaceBottom();

    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Text, ClassColor(notice.MessageClass));
    Memo1->setPalette(memoPalette);
    // Back to the start of the text, so that the view shows the beginning of the first line.
    QTextCursor cursor = Memo1->textCursor();
    cursor.setPosition(0);
    Memo1->setTextCursor(cursor);
    Memo1->show();

    // A hidden window gets its resize event only when shown: still ours.
    if (!onScreen) show();
    InternalCall = false;
    // The new size may reach over a dialog that the old one left clear, and a popup just shown has
    // not been checked against open dialogs yet.
    KeepClearOfModals();
}

void TFormBigMessage::BtnOkClick() {
    hide();
}

void TFormBigMessage::CbDisableClick() {
    // Messages of the same kind replace the item shown, maybe every 100 ms from a
    // worker: the switch goes to the item that now stands for them, through the list.
    if (FList && FNotice.Id != 0)
        FList->SetPopupEnabled(FNotice.MessageClass, FNotice.Source, FNotice.Code, !CbDisable->isChecked());
}

namespace {

// The windows that wait for the user's answer, the latest last.
std::vector<QWindow*> ShownModalWindows(const QWindow* own) {
    std::vector<QWindow*> modals;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window != own && window->isVisible() && window->modality() != Qt::NonModal)
            modals.push_back(window);
    // The top level windows come in no useful order, so the active modal window is rotated to the
    // end: A, B, C with A active becomes B, C, A. KeepClearOfModals takes its screen from the last
    // one.
    if (QWindow* latest = QGuiApplication::modalWindow()) {
        const auto it = std::find(modals.begin(), modals.end(), latest);
        if (it != modals.end()) std::rotate(it, it + 1, modals.end());
    }
    return modals;
}

// The frame of the window manager's windows: a window not framed yet is taken
// as framed as thickly as the first one framed.
QMargins FrameGuess(const QWindow* own, const std::vector<QWindow*>& modals) {
    QMargins margins = own ? own->frameMargins() : QMargins();
    for (const QWindow* modal : modals)
        if (margins.isNull()) margins = modal->frameMargins();
    return margins;
}

QRect FrameOf(const QRect& geometry, const QMargins& margins, const QMargins& guess) {
    return geometry.marginsAdded(margins.isNull() ? guess : margins);
}

} // namespace

bool TFormBigMessage::event(QEvent* event) {
    // A modal dialog blocks every window that is not its own: the popup becomes
    // the dialog's, so that its "Ok" still closes it.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowBlocked) FollowModalWindow();
    // Placed or framed anew (the window manager frames it only once shown).
    if (event->type() == QEvent::Move) {
        // Put there by the window manager or the user, unless it is a move of
        // its own: the window manager tells of each of those once more when it
        // has carried it out, after two moves in a row of the first one while
        // the popup already stands at the second place.
        const QPoint at = geometry().topLeft();
        const bool own =
            FPlacing || std::find(FPlacedAt.begin(), FPlacedAt.end(), at) != FPlacedAt.end();
        if (!own) {
            // A move from outside sets a new home. The remembered places go with it, so that a
            // later move by the user to one of them is not mistaken for an echo of an old one.
            FHome = at;
            FHomeKnown = true;
            FPlacedAt.clear();
        }
        KeepClearOfModals();
    }
    return handled;
}

// Only watches: it returns false on every path, so no event is withheld from its receiver. It runs
// for the events of the whole application, which is why the switch drops the unrelated kinds
// first.
bool TFormBigMessage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
        break;
    default:
        return false;
    }
    if (!isVisible() || watched == this) return false;
    if (watched->isWidgetType()) {
        // A dialog's window may go with the dialog before it tells of its hiding.
        const auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->windowModality() != Qt::NonModal) KeepClearLater();
        return false;
    }
    if (!watched->isWindowType()) return false;
    const auto* window = static_cast<QWindow*>(watched);
    if (window == windowHandle() || window->modality() == Qt::NonModal) return false;
    // The immediate call keeps the popup from covering the dialog for a moment; the queued one
    // looks again when the event has been dealt with, and also renews the transient parent.
    KeepClearOfModals();
    KeepClearLater();
    return false;
}

// Many events in a row lead to one queued call. Bound to this object, the call is dropped by Qt if
// the popup is destroyed first.
void TFormBigMessage::KeepClearLater() {
    if (FKeepClearQueued) return;
    FKeepClearQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that events caused by it can queue another round.
            FKeepClearQueued = false;
            FollowModalWindow();
        },
        Qt::QueuedConnection);
}

// Makes the popup a transient child of the active modal window, as Qt does not block the children
// of a modal window. The parent is set only when it changes, but the place is checked in either
// case.
void TFormBigMessage::FollowModalWindow() {
    QWindow* modal = QGuiApplication::modalWindow();
    QWindow* own = windowHandle();
    if (modal && own && modal != own && own->transientParent() != modal) {
        DebugLine("FollowModalWindow " + modal->objectName().toStdString());
        own->setTransientParent(modal);
    }
    KeepClearOfModals();
}

// Works out the place from the home position and the modal windows, not from where the popup
// stands now. Repeated calls therefore lead to the same place instead of wandering, and with no
// modal window left the popup returns home.
void TFormBigMessage::KeepClearOfModals() {
    QWindow* own = windowHandle();
    if (!own || !isVisible()) return;
    const std::vector<QWindow*> modals = ShownModalWindows(own);
    std::vector<QRect> boxes;
    const QMargins guess = FrameGuess(own, modals);
    for (const QWindow* modal : modals)
        boxes.push_back(FrameOf(modal->geometry(), modal->frameMargins(), guess));
    // The widget's geometry, not its window's: up to date as soon as it is moved.
    const QRect popup = FrameOf(geometry(), own->frameMargins(), guess);
    if (!FHomeKnown) {
        FHome = geometry().topLeft();
        FHomeKnown = true;
    }
    // Home is kept as the place of the window's inside, which the frame,
    // known only once the window manager framed it, does not move.
    const QRect home = popup.translated(FHome - geometry().topLeft());
    QPoint to = home.topLeft();
    if (!boxes.empty()) {
        const QWindow* latest = modals.back();
        const QScreen* screen = latest->screen() ? latest->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : boxes.back().united(popup);
        to = PopupClearOf(home, boxes, area);
    }
    // This also ends the nested call: the move below raises a Move event, whose handler calls this
    // method again, and by then the popup is in place.
    if (to == popup.topLeft()) return;
    DebugLine("KeepClearOfModals " + std::to_string(boxes.size()) + " -> " + std::to_string(to.x()) + "," +
              std::to_string(to.y()));
    // A window's position is that of its frame.
    FPlacing = true;
    // Shifts by the difference, because pos() may lack a frame that popup already includes by
    // guess. Unframed at 100,100 with a guess of 4 left and 24 above, popup starts at 96,76; for a
    // target of 300,76 the window moves to 304,100.
    move(to + (pos() - popup.topLeft()));
    FPlacing = false;
    // Keeps the latest CPlacesRemembered places, the oldest going first. event() compares against
    // them to recognise late reports of the popup's own moves.
    if (FPlacedAt.size() == CPlacesRemembered) FPlacedAt.erase(FPlacedAt.begin());
    FPlacedAt.push_back(geometry().topLeft());
}

std::vector<std::string> TFormBigMessage::Lines() const {
    return FLines;
}

std::string TFormBigMessage::LongestLine() const {
    return ::LongestLine(FLines);
}

// Works because the memo's font is set in pixels throughout; for a font set in points Qt would
// return -1.
int TFormBigMessage::FontSize() const {
    return Memo1->font().pixelSize();
}

// Fits the font to the window after the user resized it. The height is measured up to the bottom
// panel, so PlaceBottom must have run for the new size before.
void TFormBigMessage::AdjustFont() {
    const int hMax = PanelBottom->y() - 2 * Memo1->y();
    const int wMax = width() - 2 * Memo1->x();
    DebugLine("AdjustFont Memo:  Font.Size=" + std::to_string(FontSize()) +
              ", lineCount=" + std::to_string(FLines.size()) + ", wMax=" + std::to_string(wMax) +
              ", hMax=" + std::to_string(hMax));
    const int size = FitFontSize(TFontMeasurer(Memo1->font()), FLines, FontSize(), wMax, hMax);
    QFont font = Memo1->font();
    font.setPixelSize(size);
    Memo1->setFont(font);
    DebugLine("AdjustFont END Memo.Font.Size=" + std::to_string(size));
}

void TFormBigMessage::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Comes before the early exits, as the panel has to follow the bottom edge also without text
    // and during resizes made by Show.
    PlaceBottom();
    DebugLine("FormResize Start Memo.Font.Size=" + std::to_string(FontSize()) +
              ", Self.Client: w=" + std::to_string(width()) + ", h=" + std::to_string(height()));
    if (FLines.empty()) {
        DebugLine("FormResize no text -> EXIT");
        return;
    }
    if (InternalCall) {
        DebugLine("FormResize internalCall -> EXIT");
        return;
    }
    for (std::size_t i = 0; i < FLines.size(); ++i)
        DebugLine("FormResize Memo.Lines[" + std::to_string(i) + "]=" + FLines[i]);
    const int w = std::max(CMemoMinWidth, width() - 2 * Memo1->x());
    const int h = std::max(CMemoMinHeight, height() - CPanelBottomHeight - 2 * Margin);
    Memo1->setGeometry(Memo1->x(), Memo1->y(), w, h);
    DebugLine("FormResize new w=" + std::to_string(w) + ", h=" + std::to_string(h));
    AdjustFont();
    DebugLine("FormResize END Memo.Font.Size=" + std::to_string(FontSize()));
}

// ---------------------------------------------------------------------------

TFormBigNotify::TFormBigNotify(QWidget* parent) : QDialog(parent) {
    setObjectName("FormBigNotify");
    setWindowTitle("Enable Popup Message Notifications");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    setMinimumSize(328, 106);
    resize(425, 219);

    CaptionPanel = HiddenCaptionPanel(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setColumnCount(4);
    ListView->setHeaderLabels({"", "S", "T", "Message"});
    ListView->setRootIsDecorated(false);
    ListView->setSelectionMode(QAbstractItemView::NoSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListView->header()->setSectionsClickable(false);
    ListView->header()->setStretchLastSection(true);
    ListView->setColumnWidth(0, CCheckColumnWidth);
    ListView->setColumnWidth(1, 20);
    ListView->setColumnWidth(2, 20);
    ListView->setColumnWidth(3, 363);
    ListView->setUniformRowHeights(true);
    QPalette listPalette = ListView->palette();
    listPalette.setColor(QPalette::Base, Qt::white);
    ListView->setPalette(listPalette);
    layout->addWidget(ListView, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    BottomPanel->setFixedHeight(CBottomPanelHeight);
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(8, 4, 8, 4);
    btnOk = new QPushButton("Ok", BottomPanel);
    btnOk->setObjectName("btnOk");
    bottom->addStretch(1);
    bottom->addWidget(btnOk);
    bottom->addStretch(1);
    layout->addWidget(BottomPanel);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        // Painting and filling a row raise itemChanged as well, so clicks on the check box are
        // told apart by the column and by FFilling.
        if (column == 0 && !FFilling) ListViewItemChecked(row);
    });
}

// Rebuilds the rows from a snapshot of the list, keeping the nmBig items. The pointer is kept for
// later clicks and not owned, so the list must outlive its use here; null gives an empty dialog.
void TFormBigNotify::SetNotifications(TNotificationList* list) {
    FList = list;
    FFilling = true;
    ListView->clear();
    std::vector<TNotification> items = list ? list->Snapshot() : std::vector<TNotification>{};
    items.erase(
        std::remove_if(items.begin(), items.end(), [](const TNotification& n) { return n.Mode != nmBig; }),
        items.end());

    const int rows = static_cast<int>(items.size());
    // The window grows to show all rows but does not shrink again, so a larger size chosen by the
    // user stays.
    const int listHeight = height() - CBottomPanelHeight;
    if (listHeight < HeaderHeight + rows * RowHeight)
        resize(width(), HeaderHeight + rows * RowHeight + CBottomPanelHeight);

    const QFontMetrics metrics(ListView->font());
    int longest = 0;
    for (const TNotification& item : items) {
        const std::string first = item.Lines.empty() ? std::string() : item.Lines.front();
        longest = std::max(longest, metrics.horizontalAdvance(QString::fromStdString(first)));
        AddRow(item);
    }
    // The list's frame and the text margins of a cell come on top, so that the text is not cut.
    const int wanted = longest + CCheckColumnWidth + 20 + 20 + 18 + 2 * ListView->frameWidth() + 12;
    if (width() < wanted) resize(wanted, height());
    FFilling = false;
}

void TFormBigNotify::AddRow(const TNotification& item) {
    auto* row = new QTreeWidgetItem(ListView);
    // A click finds its item by this id rather than by the row number, because the list may change
    // while the dialog is open.
    row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(item.Id));
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    row->setCheckState(0, item.Enabled ? Qt::Checked : Qt::Unchecked);
    row->setText(1, QString::fromStdString(SourceCell(item.Source)));
    const char* type = item.MessageClass == 0   ? "E"
                       : item.MessageClass == 1 ? "W"
                       : item.MessageClass == 2 ? "I"
                                                : "";
    row->setText(2, type);
    row->setText(3, QString::fromStdString(item.Lines.empty() ? std::string() : item.Lines.front()));
    row->setSizeHint(0, QSize(CCheckColumnWidth, RowHeight));
    PaintRow(row, &item);
}

// Resets all four cells to black on white before colouring, so a null item leaves a plain row. The
// source cell takes the session's colour with a contrasting text, if GetSession finds a session.
void TFormBigNotify::PaintRow(QTreeWidgetItem* row, const TNotification* item) {
    for (int column = 0; column < 4; ++column) {
        row->setBackground(column, QBrush(Qt::white));
        row->setForeground(column, QBrush(Qt::black));
    }
    if (!item) return;
    if (TSessionItem* session = GetSession(item->Source)) {
        const TColor color = session->GetColor();
        row->setBackground(1, QBrush(ColorToQColor(color)));
        row->setForeground(1, QBrush(ColorToQColor(ContrastColor(color))));
    }
    row->setForeground(2, QBrush(ClassColor(item->MessageClass)));
    row->setForeground(3, QBrush(ClassColor(item->MessageClass)));
}

void TFormBigNotify::ListViewItemChecked(QTreeWidgetItem* row) {
    const std::uint64_t id = row->data(0, Qt::UserRole).toULongLong();
    const bool checked = row->checkState(0) == Qt::Checked;
    if (FList && FList->SetEnabled(id, checked)) return;
    // The item was replaced meanwhile: the click does nothing.
    FFilling = true;
    row->setCheckState(0, checked ? Qt::Unchecked : Qt::Checked);
    PaintRow(row, nullptr);
    FFilling = false;
}
