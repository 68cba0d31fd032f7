/*
 * Tests the popup for notification messages and the list that switches single popups on and off.
 * The first tests feed plain functions with tables of input: the shown text, its wrapping, the
 * font size and the place beside other windows. The fixture tests run real widgets: a message goes
 * into a TNotificationList, which passes it to the popup window, and a click in the window must
 * find its way back to the item in the list by its Id. That Id goes stale when a newer message
 * replaces the item, so several tests replace it between showing and clicking. Two tests call the
 * window from a worker thread and then run the event loop, because the widgets change on the GUI
 * thread.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTimeUtils.h"
#include "notify/AlarmFormTestKit.h"
#include "notify/ui/QTR_NotifyDialogs.h"

namespace {

// Time keeps the default of TMessageItem; a test that checks the window title has to set it before
// the message is handed to the list.
TMessageItem Popup(std::int32_t session, std::int32_t code, TMessageClass messageClass,
                   const std::string& text) {
    TMessageItem message;
    message.SessionId = session;
    message.Code = code;
    message.MessageClass = messageClass;
    message.Text = text;
    return message;
}

// Returns copies of the nmBig items in the order of the snapshot. A caller must ask again after
// each click, since an older result does not show a changed Enabled.
std::vector<TNotification> PopupItems(const TNotificationList& list) {
    std::vector<TNotification> items;
    for (const TNotification& item : list.Snapshot())
        if (item.Mode == nmBig) items.push_back(item);
    return items;
}

// Bounded: the queued call arrives within the first rounds of the event loop.
bool WaitVisible(QWidget& widget) {
    QElapsedTimer timer;
    timer.start();
    while (!widget.isVisible() && timer.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asks the widget again rather than reporting how the loop ended, so a wait that ran out gives
    // false.
    return widget.isVisible();
}

} // namespace

// QtGui's entry for a mouse event as the window system delivers it (the test
// library clicks through it too): a window that a modal dialog blocks never
// sees such a click.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

// Sends press and release through the native window, so modal blocking applies as it does to a
// real mouse; QPushButton::click() would get past it. A widget whose window has no native handle
// yet gets no click, and the caller sees that because its popup stays open.
void ClickAsTheUser(QWidget& widget) {
    QWidget* top = widget.window();
    QWindow* window = top->windowHandle();
    if (!window) return;
    const QPointF local = widget.mapTo(top, widget.rect().center());
    const QPointF global = top->mapToGlobal(local);
    // Kept across calls so that time runs forward for the whole process: the first click is
    // stamped 100 and 110, the second 210 and 220.
    static int stamp = 0;
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, stamp += 100);
    // The state holds the buttons still down after the event, so the release passes NoButton there
    // and names the left button as the one that changed.
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, stamp += 10);
    QApplication::processEvents();
}

// Width: one unit per character and size; height: the size per line.
class TGridMeasurer : public TTextMeasurer {
public:
    // Makes the expected sizes easy to work out by hand: 10 characters at size 30 are 300 wide, on
    // any machine and with any font installed.
    int TextWidth(const std::string& text, int size) const override {
        return static_cast<int>(text.size()) * size;
    }
    int LineHeight(int size) const override { return size; }
};

// Source 0 is shown as A, 1 as B and -2 as a question mark. A prefix is cut for codes above
// 0x7000, so the text for 0x7FF8 loses "7FF8: " while the one for 0x7000 keeps its "7000: ".
TEST(PopupText, DeviceCodesLoseTheirPrefixAndTheSourceLetterGoesFirst) {
    struct TCase {
        std::int32_t Source;
        std::int32_t Code;
        std::string Text;
        std::string Shown;
    };
    const std::vector<TCase> cases = {
        {0, 0x7FF8, "7FF8: 10MHz Reference Clock Ok", "A: 10MHz Reference Clock Ok"},
        {0, 0x7F51, "7F51;3;x", "A: x"},
        {1, 0x7F51, "7F51;12;two digits", "B: two digits"},
        {1, 0x7F51, "7F51;x", "B: "},               // no sub-code end: the two characters go
        {0, 0x7001, "7F", "A: "},                   // shorter than the code: nothing is left
        {0, 0x7000, "7000: kept", "A: 7000: kept"}, // not above the device codes
        {-2, 41, "Logfile closed", "?: Logfile closed"},
    };
    for (const TCase& c : cases) {
        TPopupNotice notice;
        notice.Source = c.Source;
        notice.Code = c.Code;
        notice.Text = c.Text;
        // The input text differs in each row, so it is enough to tell which case failed.
        EXPECT_EQ(PopupText(notice), c.Shown) << c.Text;
    }
}

TEST(PopupText, EightyCharactersStayOnOneLineEightyOneAreWrappedAtEighty) {
    std::string eighty;
    while (eighty.size() < 80)
        eighty += "word ";
    // Sixteen rounds of five characters already make exactly 80, so this changes nothing for "word
    // "; it holds the length if another word is used. The text ends in a space, and the single
    // line is expected to keep it.
    eighty.resize(80, 'x');
    EXPECT_EQ(PopupLines(eighty), std::vector<std::string>{eighty});

    // One character past the limit, the shortest text that has to be wrapped.
    const std::string longer = eighty + "y";
    const std::vector<std::string> lines = PopupLines(longer);
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 80u) << line;
    // "abc" and "xyz" are equally long: the first of them wins.
    EXPECT_EQ(LongestLine({"ab", "abc", "xyz", "a"}), "abc");
}

TEST(PopupText, FontFitGrowsToTheBoxShrinksToItAndNeverGoesBelowTen) {
    const TGridMeasurer measurer;
    const std::vector<std::string> one = {"0123456789"};                   // 10 characters
    // Size 30 makes the text exactly 300 wide, so a text that just touches the edge counts as
    // fitting; 31 would need 310.
    EXPECT_EQ(FitFontSize(measurer, one, 16, 300, 100), 30);               // grows until the width stops it
    EXPECT_EQ(FitFontSize(measurer, one, 40, 300, 100), 30);               // shrinks to it
    // Three lines at size 20 are exactly 60 high, while the width of one character would allow far
    // more.
    EXPECT_EQ(FitFontSize(measurer, {"a", "b", "c"}, 16, 300, 60), 20);    // three lines: the height stops it
    // Only size 5 would fit 10 characters into 50, so the text overflows the box rather than
    // become unreadable.
    EXPECT_EQ(FitFontSize(measurer, one, 16, 50, 100), CPopupMinFontSize); // too small: stays at 10
    // A starting size below the minimum is raised to it, even though nothing larger than 5 fits.
    EXPECT_EQ(FitFontSize(measurer, one, 4, 50, 100), CPopupMinFontSize);
}

TEST(PopupPlace, OutOfAModalBoxsWayTheNearestPlaceOnTheScreen) {
    const QRect area(0, 0, 1600, 1000);
    const QSize popup(330, 110);
    struct TCase {
        const char* Name;
        QPoint Popup;
        QRect Box;
        QPoint Expected;
    };
    // A popup that has to move keeps a gap of 4: right of the box is 500 + 300 + 4 = 804, left of
    // it 1250 - 330 - 4 = 916, below it 100 + 150 + 4 = 254, above it 750 - 110 - 4 = 636. One
    // that is already clear stays put without any gap, as 170 + 330 = 500 shows. In the last case
    // the top and the bottom edge both leave 60 rows covered, and the top is nearer: 400 away
    // against 490.
    const std::vector<TCase> cases = {
        {"clear already", {100, 100}, {500, 100, 300, 150}, {100, 100}},
        {"touching is clear", {170, 100}, {500, 100, 300, 150}, {170, 100}},
        {"beside, on the nearer side", {600, 120}, {500, 100, 300, 600}, {804, 120}},
        {"at the right edge: to the left", {1300, 120}, {1250, 100, 350, 600}, {916, 120}},
        {"box as wide as the screen: below", {600, 120}, {0, 100, 1600, 150}, {600, 254}},
        {"and at the bottom: above", {600, 800}, {0, 750, 1600, 250}, {600, 636}},
        {"nowhere clear: least covered", {600, 400}, {0, 50, 1600, 900}, {600, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QPoint to = PopupClearOf(QRect(c.Popup, popup), c.Box, area);
        EXPECT_EQ(to, c.Expected);
        // Holds for the last case too: covering part of the box is accepted, leaving the screen is
        // not.
        EXPECT_TRUE(area.contains(QRect(to, popup)));
    }
}

// A dialog and a box it opened wait for the user together: a place clear of
// the box alone may lie on the dialog.
TEST(PopupPlace, OutOfTheWayOfADialogAndItsBoxTogether) {
    // The dialog spans 440 to 1160 across and 273 to 712 down, so a popup 620 wide fits on neither
    // side of it on this screen. From y 428 the place below, 712 + 4 = 716, is 288 away and the
    // one above, 273 - 130 - 4 = 139, is 289 away: below wins by one.
    const QRect area(0, 0, 1600, 1000);
    const QSize popup(620, 130);
    const QRect dialog(440, 273, 720, 439);
    const QRect box(662, 418, 274, 105);
    struct TCase {
        const char* Name;
        QPoint Popup;
        std::vector<QRect> Boxes;
        QPoint Expected;
    };
    // In the last case the popup must start at 900 + 4 = 904 to clear the dialog, but then reaches
    // 1524 and meets the box at 1300. So it must also leave the box's rows: 550 + 4 = 554 is 154
    // away, 350 - 130 - 4 = 216 is 184 away.
    const std::vector<TCase> cases = {
        {"over the box: below the dialog, not onto it", {490, 428}, {dialog, box}, {490, 716}},
        {"either order of the windows", {490, 428}, {box, dialog}, {490, 716}},
        {"on the dialog beside the box: off the dialog", {490, 530}, {dialog, box}, {490, 716}},
        {"clear of both: where it stands", {100, 100}, {dialog, box}, {100, 100}},
        // Neither beside nor below or above alone is clear: the nearest corner.
        {"a dialog as tall as the screen, a box beside it",
         {700, 400},
         {QRect(0, 0, 900, 1000), QRect(1300, 350, 300, 200)},
         {904, 554}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QPoint to = PopupClearOf(QRect(c.Popup, popup), c.Boxes, area);
        EXPECT_EQ(to, c.Expected) << to.x() << "," << to.y();
        EXPECT_TRUE(area.contains(QRect(to, popup)));
        // Checks each window by itself, which is possible because each case here has a clear
        // place; with none, the popup would have to cover something.
        for (const QRect& b : c.Boxes)
            EXPECT_FALSE(QRect(to, popup).intersects(b));
    }
}

// Joins a list and a popup window in both directions: the window needs the list to switch items
// off, the list needs the window to show messages.
class PopupWindowTest : public ::testing::Test {
protected:
    PopupWindowTest() {
        Form.SetNotifications(&List);
        List.SetPopupWindow(&Form);
    }
    // Runs before the members are destroyed. Form goes first, being declared last, and the list
    // must not keep a pointer to it.
    ~PopupWindowTest() override { List.SetPopupWindow(nullptr); }

    QColor TextColor() const { return Form.Memo1->palette().color(QPalette::Text); }

    // The order of these members matters: Form is destroyed before the List it points to, and Kit
    // outlives both.
    TAlarmFormTestKit Kit;
    TNotificationList List;
    TFormBigMessage Form;
};

TEST_F(PopupWindowTest, ShowsTheMessageInItsClassColourAndTheWindowFitsIt) {
    struct TCase {
        TMessageClass Class;
        std::int32_t Code;
        QColor Colour;
        const char* Png;
    };
    // 41 and 23 pop up as a warning and an info by default.
    const std::vector<TCase> cases = {{0, 17, Qt::red, "PopupError.png"},
                                      {1, 41, Qt::blue, "PopupWarning.png"},
                                      {2, 23, Qt::black, "PopupInfo.png"}};
    for (const TCase& c : cases) {
        TMessageItem message = Popup(0, c.Code, c.Class, "Reference input lost on channel 3");
        // A different time in each round gives a different title, so the check below proves that
        // the window was refilled and does not still show the round before.
        message.Time = 46000.5 + c.Class;
        ASSERT_TRUE(List.NotifyBigMessage(message)) << c.Png;
        ASSERT_TRUE(Form.isVisible()) << c.Png;
        EXPECT_EQ(Form.windowTitle().toStdString(), DateTimeToStr(message.Time, DefaultFormatSettings()));
        EXPECT_EQ(Form.Memo1->toPlainText().toStdString(), "A: Reference input lost on channel 3");
        EXPECT_EQ(TextColor(), c.Colour) << c.Png;
        EXPECT_FALSE(Form.CbDisable->isChecked());
        const QRect memo = Form.Memo1->geometry();
        EXPECT_EQ(memo.topLeft(), QPoint(20, 20));
        // QRect::right() and bottom() give the last pixel inside, one less than position plus
        // size: a memo at 20 that is 100 wide has right 119.
        EXPECT_LE(memo.right(), Form.width() - 20);
        EXPECT_LE(memo.bottom(), Form.PanelBottom->y() - 20 + 1);
        TAlarmFormTestKit::SavePng(Form, c.Png);
    }

    // A long text becomes lines of at most 80 characters, the window as wide as the longest.
    std::string text;
    // Ten rounds of 15 characters give 150, well past the 80 of one line.
    while (text.size() < 150)
        text += "frequency step ";
    TMessageItem message = Popup(2, 17, 0, text);
    List.NotifyBigMessage(message);
    // Blocks are paragraphs of the document, not lines the widget wraps by itself, so two of them
    // prove that the text was split before it was set.
    EXPECT_GE(Form.Memo1->document()->blockCount(), 2);
    EXPECT_GE(Form.Memo1->width(),
              QFontMetrics(Form.Memo1->font()).horizontalAdvance(QString::fromStdString(Form.LongestLine())));
    TAlarmFormTestKit::SavePng(Form, "PopupWrapped.png");
}

TEST_F(PopupWindowTest, ResizingFitsTheFontButNeverBelowTen) {
    TMessageItem message = Popup(0, 17, 0, "Counter not reachable");
    List.NotifyBigMessage(message);
    const int shown = Form.FontSize();
    // A visible widget gets its resize event inside resize(), so the new font size can be read
    // without running the event loop.
    Form.resize(Form.width() * 2, Form.height() * 2);
    const int enlarged = Form.FontSize();
    EXPECT_GT(enlarged, shown);
    TAlarmFormTestKit::SavePng(Form, "PopupEnlarged.png");
    // Three quarters of the doubled size is still one and a half times the first one, so the font
    // is compared with the enlarged size and not with the first.
    Form.resize(Form.width() * 3 / 4, Form.height() * 3 / 4);
    EXPECT_LT(Form.FontSize(), enlarged);
    EXPECT_GE(Form.FontSize(), CPopupMinFontSize);
    Form.resize(Form.minimumSize());
    EXPECT_GE(Form.FontSize(), CPopupMinFontSize);

    // The next popup keeps the size the last fit left.
    const int kept = Form.FontSize();
    TMessageItem next = Popup(1, 17, 0, "Another");
    List.NotifyBigMessage(next);
    EXPECT_EQ(Form.FontSize(), kept);
}

TEST_F(PopupWindowTest, DontShowAgainSwitchesThePopupOffAgainstAWorkerThatRaisesItEvery100ms) {
    // The display cycle: every 100 ms it shows what the worker raised, as the main window does.
    std::atomic<bool> stop{false};
    // Written by the worker and read here, both to number the messages and to count how many came
    // after the click.
    std::atomic<int> raised{0};
    std::thread worker([&] {
        while (!stop.load()) {
            TMessageItem message =
                Popup(1, 42, 1, "Sensor warning on channel 3: " + std::to_string(raised.load()));
            message.ViaThread = true;
            List.NotifyMessage(message);
            ++raised;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // An empty list gives a default item, so tick can run before the worker has raised anything.
    auto newest = [this] {
        const std::vector<TNotification> items = PopupItems(List);
        return items.empty() ? TNotification() : items.back();
    };
    // One round of the display cycle on the GUI thread; returns whether the list let the popup
    // show. The short sleep keeps the loops below from spinning.
    auto tick = [&] {
        const TNotification item = newest();
        const bool shown = List.ShowThreadPopup(item.Id, 46000.5);
        QApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return shown;
    };
    QElapsedTimer timer;
    timer.start();
    // A shown Id of 0 means that no popup has come yet. The timer is started once, so the bounds
    // of all three loops count from the same moment.
    while (Form.ShownId() == 0 && timer.elapsed() < 10000)
        tick();
    ASSERT_NE(Form.ShownId(), 0u);
    // The worker has replaced the item shown before the user gets to the box.
    while (newest().Id == Form.ShownId() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(newest().Id, Form.ShownId());
    // The window still holds the Id of the replaced item, while the tick has to reach the item
    // that took its place.
    Form.CbDisable->click();
    Form.BtnOk->click();
    // Read after the clicks, so that the five messages awaited below were counted after the popup
    // was switched off.
    const int before = raised.load();
    int shownAfter = 0;
    while (raised.load() < before + 5 && timer.elapsed() < 20000)
        shownAfter += tick() ? 1 : 0;
    stop = true;
    // From here on nothing else writes to the list, so the checks below see its final state.
    worker.join();
    EXPECT_GE(raised.load(), before + 5);
    EXPECT_EQ(shownAfter, 0);
    EXPECT_FALSE(Form.isVisible());
    const std::vector<TNotification> items = PopupItems(List);
    // One item for all the messages: each new one replaced the one before, and the switched-off
    // state was carried over.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items.front().Enabled);
}

TEST_F(PopupWindowTest, OkClosesThePopupWhateverModalDialogIsOpen) {
    // The popup comes while the dialog is open, or was there before it opened;
    // a message box of the dialog may stand on top of both.
    for (const bool popupFirst : {false, true}) {
        SCOPED_TRACE(popupFirst ? "popup first" : "dialog first");
        QDialog dialog;
        dialog.setWindowTitle("Nominal Frequencies");
        dialog.resize(300, 200);
        // Application modality blocks input to the other windows of the program; the popup has to
        // stay clickable all the same.
        dialog.setWindowModality(Qt::ApplicationModal);
        TMessageItem message = Popup(0, 41, 1, "Frequency warning on channel 2");
        if (popupFirst) List.NotifyBigMessage(message);
        dialog.show();
        QApplication::processEvents();
        if (!popupFirst) List.NotifyBigMessage(message);
        QApplication::processEvents();
        ASSERT_TRUE(Form.isVisible());
        // Makes sure that the dialog really is the blocking window, otherwise the click below
        // would prove nothing.
        ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        TAlarmFormTestKit::SavePng(Form, "PopupOverModalDialog.png");
        ClickAsTheUser(*Form.BtnOk);
        EXPECT_FALSE(Form.isVisible());

        // Declared after its parent, so it is destroyed first and the dialog does not delete it a
        // second time.
        QDialog box(&dialog);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        TMessageItem again = Popup(0, 41, 1, "Frequency warning on channel 3");
        // Now two modal windows are stacked, and the popup closed a moment ago has to come up and
        // take a click above both.
        List.NotifyBigMessage(again);
        QApplication::processEvents();
        ASSERT_TRUE(Form.isVisible());
        ClickAsTheUser(*Form.BtnOk);
        EXPECT_FALSE(Form.isVisible());
        box.hide();
        dialog.hide();
        QApplication::processEvents();
    }
    // With no dialog open the click of course closes it too.
    TMessageItem last = Popup(0, 41, 1, "Frequency warning on channel 4");
    List.NotifyBigMessage(last);
    ClickAsTheUser(*Form.BtnOk);
    EXPECT_FALSE(Form.isVisible());
}

// A modal box (an open's time-out, a question) comes while the popup is up,
// or the popup comes while the box is up, or the user drags the box under the
// popup: the popup, which stays above the box, moves out of its way.
TEST_F(PopupWindowTest, AModalBoxIsNeverHiddenByThePopup) {
    for (const bool popupFirst : {true, false}) {
        SCOPED_TRACE(popupFirst ? "popup first" : "box first");
        QMessageBox box(QMessageBox::Critical, "QTR_App_64", "CONNECT-Request timed out", QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        TMessageItem message =
            Popup(0, 21, 0, "Network device: Data transfer interrupted (1). Please wait...");
        // Puts the popup where the box will overlap it, in the second round again, since the first
        // round moved it away.
        Form.move(600, 400);
        if (popupFirst) List.NotifyBigMessage(message);
        box.move(560, 380);
        box.show();
        QApplication::processEvents();
        if (!popupFirst) List.NotifyBigMessage(message);
        QApplication::processEvents();
        ASSERT_TRUE(Form.isVisible());
        ASSERT_EQ(QApplication::activeModalWidget(), &box);
        // Frames are compared rather than contents, because a title bar or border can cover the
        // box as well.
        EXPECT_FALSE(Form.frameGeometry().intersects(box.frameGeometry()))
            << "popup at " << Form.x() << "," << Form.y() << ", box at " << box.x() << "," << box.y();

        // The user drags the box onto the popup; a new message refills it.
        box.move(Form.pos() + QPoint(20, 10));
        // Lets the popup react to the move of the box, which was put 20 right and 10 down from the
        // popup's corner so that the two overlap wherever the popup had gone.
        QApplication::processEvents();
        EXPECT_FALSE(Form.frameGeometry().intersects(box.frameGeometry()));
        TMessageItem again = Popup(0, 21, 0, "Network device: Data transfer interrupted (2). Please wait...");
        // Refilling may change the size of the window, so its place is checked again with the new
        // text.
        List.NotifyBigMessage(again);
        QApplication::processEvents();
        EXPECT_FALSE(Form.frameGeometry().intersects(box.frameGeometry()));
        // Its "Ok" still closes it.
        ClickAsTheUser(*Form.BtnOk);
        EXPECT_FALSE(Form.isVisible());
        box.hide();
        QApplication::processEvents();
    }
}

TEST_F(PopupWindowTest, DontShowAgainSwitchesTheLiveItemAndNeverAReplacedOne) {
    TMessageItem message = Popup(0, 17, 0, "Counter not reachable");
    List.NotifyBigMessage(message);
    const std::uint64_t id = Form.ShownId();
    ASSERT_NE(id, 0u);

    Form.CbDisable->click();
    EXPECT_FALSE(PopupItems(List).front().Enabled);
    Form.CbDisable->click(); // unticked before closing: on again
    EXPECT_TRUE(PopupItems(List).front().Enabled);
    Form.CbDisable->click();
    Form.BtnOk->click();
    EXPECT_FALSE(Form.isVisible());
    TMessageItem again = Popup(0, 17, 0, "Counter not reachable");
    // False tells that the message was not shown: an item switched off by the tick stays off for
    // later messages of the same source and code.
    EXPECT_FALSE(List.NotifyBigMessage(again));

    // Shown, then the list is replaced: the tick reaches nothing.
    TMessageItem other = Popup(1, 17, 0, "Other counter");
    // Another source makes an item of its own, which is still switched on and therefore shown.
    List.NotifyBigMessage(other);
    // Empties the list while the window still holds the Id of its item. The click must neither
    // fail nor bring the item back.
    List.ReplaceAll({});
    Form.CbDisable->click();
    EXPECT_EQ(List.Count(), 0u);
}

TEST_F(PopupWindowTest, APopupLeavesTheWindowTheUserWorksInActive) {
    // Warnings can come every second: each popup must not take the keyboard
    // from the dialog the user types in, nor close an open menu.
    TMessageItem first = Popup(1, 42, 1, "Sensor warning on channel 3: 21.5");
    // Comes before the other window is activated, so that the popups in the loop refill a window
    // that is already open.
    List.NotifyBigMessage(first);
    QWidget work;
    work.show();
    work.activateWindow();
    QApplication::processEvents();
    // Without activation the checks below could not tell a popup that takes the focus from one
    // that leaves it alone.
    if (QApplication::activeWindow() != &work) GTEST_SKIP() << "no window activation on this platform";
    const std::vector<std::string> texts = {"Sensor warning on channel 3: 21.75", "Sensor warning on channel 3: 22"};
    for (const std::string& text : texts) {
        TMessageItem message = Popup(1, 42, 1, text);
        List.NotifyBigMessage(message);
        QApplication::processEvents();
        ASSERT_TRUE(Form.isVisible());
        EXPECT_EQ(Form.Memo1->toPlainText().toStdString(), "B: " + text);
        EXPECT_EQ(QApplication::activeWindow(), &work) << text;
    }
    // Once closed, the next one comes up again.
    Form.BtnOk->click();
    TMessageItem again = Popup(1, 42, 1, "Sensor warning on channel 3: 22.5");
    List.NotifyBigMessage(again);
    EXPECT_TRUE(Form.isVisible());
}

TEST_F(PopupWindowTest, AWorkerThreadsPopupIsShownOnTheGuiThread) {
    TPopupNotice notice;
    notice.Source = 0;
    notice.Code = 41;
    notice.MessageClass = 1;
    notice.Text = "Warning from the worker";
    std::thread worker([&] { Form.ShowNotification(notice, "15.12.2026 10:00:00"); });
    // Joined before the window is looked at: the call has returned on the worker, yet the window
    // is still hidden, as the work waits in the event queue of this thread.
    worker.join();
    EXPECT_FALSE(Form.isVisible()); // nothing touched on the worker
    ASSERT_TRUE(WaitVisible(Form));
    EXPECT_EQ(Form.windowTitle().toStdString(), "15.12.2026 10:00:00");
    EXPECT_EQ(Form.Memo1->toPlainText().toStdString(), "A: Warning from the worker");
}

TEST_F(PopupWindowTest, PopupsOfAWorkerReachTheRunningGuiThreadInTheirOrder) {
    constexpr int CNotices = 200;
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        for (int i = 1; i <= CNotices; ++i) {
            TPopupNotice notice;
            notice.Source = 0;
            notice.Code = 41;
            notice.MessageClass = 1;
            // Ids start at 1 because the loop below takes 0 as nothing shown yet.
            notice.Id = static_cast<std::uint64_t>(i);
            notice.Text = "Warning " + std::to_string(i);
            Form.ShowNotification(notice, "Time " + std::to_string(i));
        }
        posted = true;
    });
    // The GUI thread shows them while the worker still posts: each one it sees
    // is later than the one before, and the last one stays.
    std::vector<std::uint64_t> seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        // Read before the events are processed: if it is true, all 200 calls were in the queue
        // before this round began.
        const bool allPosted = posted;
        QApplication::processEvents();
        // Notes an Id only when it changes. One round may deliver several popups, so Ids can be
        // skipped, as in 3, 17, 200, but must not go back.
        if (Form.ShownId() != 0 && (seen.empty() || seen.back() != Form.ShownId()))
            seen.push_back(Form.ShownId());
        if (allPosted && Form.ShownId() == CNotices) break;
    }
    worker.join();
    ASSERT_FALSE(seen.empty());
    // Neighbours in seen differ, so sorted here means strictly rising.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), static_cast<std::uint64_t>(CNotices));
    EXPECT_EQ(Form.windowTitle().toStdString(), "Time 200");
    EXPECT_EQ(Form.Memo1->toPlainText().toStdString(), "A: Warning 200");
    EXPECT_TRUE(Form.isVisible());
}

class PopupListTest : public ::testing::Test {
protected:
    // No popup window is registered with this list, so a raised message just becomes an item for
    // the form to show.
    void Raise(std::int32_t session, std::int32_t code, TMessageClass messageClass, const std::string& text) {
        TMessageItem message = Popup(session, code, messageClass, text);
        List.NotifyBigMessage(message);
    }
    // The row must exist, since topLevelItem() gives null for one that does not; the test asserts
    // the number of rows before it reads cells.
    std::string Cell(int row, int column) const {
        return Form.ListView->topLevelItem(row)->text(column).toStdString();
    }

    TAlarmFormTestKit Kit;
    TNotificationList List;
    TFormBigNotify Form;
};

TEST_F(PopupListTest, RowsShowSourceTypeAndTextAndTheWindowGrowsButNeverShrinks) {
    Raise(0, 17, 0, "Counter not reachable");
    Raise(-2, 41, 1, "Warning of the application");
    Raise(1, 23, 2, "Logfile closed");
    // Built by hand to get an item for all sources: Source -1 is shown as "All", while -2 above
    // gives a question mark.
    TNotification all;
    all.Mode = nmBig;
    all.Source = -1;
    all.MessageClass = 0;
    all.Codes = {5};
    all.Lines = {"For every source"};
    List.Add(TNotification::CreateCopy(all));

    Form.SetNotifications(&List);
    ASSERT_EQ(Form.ListView->topLevelItemCount(), 4);
    const std::vector<std::vector<std::string>> expected = {{"A", "E", "Counter not reachable"},
                                                            {"?", "W", "Warning of the application"},
                                                            {"B", "I", "Logfile closed"},
                                                            {"All", "E", "For every source"}};
    // Column 0 holds the check box, so the expected texts start at column 1.
    for (int row = 0; row < 4; ++row)
        for (int column = 1; column <= 3; ++column)
            EXPECT_EQ(Cell(row, column), expected[row][column - 1]) << row << "," << column;
    EXPECT_EQ(Form.ListView->topLevelItem(0)->foreground(3).color(), QColor(Qt::red));
    EXPECT_EQ(Form.ListView->topLevelItem(1)->foreground(2).color(), QColor(Qt::blue));
    // No session lists: the letter stays on white.
    EXPECT_EQ(Form.ListView->topLevelItem(0)->background(1).color(), QColor(Qt::white));
    EXPECT_EQ(Form.size(), QSize(425, 219)); // four rows fit the designed size
    TAlarmFormTestKit::SavePng(Form, "PopupList.png");

    // Each message has a source of its own, 4 to 15, so none replaces another and twelve rows are
    // added.
    for (int i = 0; i < 12; ++i)
        Raise(4 + i, 17, 0, "Counter " + std::to_string(i) + " not reachable");
    std::string wide = "A long message that needs more room than the designed width of the popup list offers";
    Raise(3, 18, 0, wide);
    // Handing over the same list again rebuilds the rows from its present items.
    Form.SetNotifications(&List);
    const int rows = Form.ListView->topLevelItemCount();
    EXPECT_EQ(rows, 17);
    // With 17 rows this is 28 + 289 + 35 = 352, more than the designed 219. Four rows would need
    // only 28 + 68 + 35 = 131, which is why the height did not change before.
    EXPECT_EQ(Form.height(), 28 + 17 * rows + 35);
    EXPECT_GE(Form.width(),
              QFontMetrics(Form.ListView->font()).horizontalAdvance(QString::fromStdString(wide)) + 78);
    TAlarmFormTestKit::SavePng(Form, "PopupListGrown.png");

    const QSize grown = Form.size();
    // An empty list needs the least room, so it shows best that the window keeps the size it has
    // grown to.
    List.ReplaceAll({});
    Form.SetNotifications(&List);
    EXPECT_EQ(Form.size(), grown);
}

TEST_F(PopupListTest, ACheckBoxSwitchesTheLiveItemAndAReplacedRowDoesNothing) {
    Raise(0, 17, 0, "Counter not reachable");
    Raise(1, 17, 0, "Other counter");
    Form.SetNotifications(&List);
    QTreeWidgetItem* first = Form.ListView->topLevelItem(0);
    ASSERT_EQ(first->checkState(0), Qt::Checked);
    // QTreeWidget reports the change within this call, so the list can be checked right after it.
    first->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(PopupItems(List).at(0).Enabled);
    EXPECT_TRUE(PopupItems(List).at(1).Enabled);
    first->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(PopupItems(List).at(0).Enabled);

    // The first item is replaced by a worker's new message of the same kind.
    Raise(0, 17, 0, "Counter not reachable");
    // The form was not given the list again, so this row still stands for the item that has just
    // been replaced.
    QTreeWidgetItem* stale = Form.ListView->topLevelItem(0);
    stale->setCheckState(0, Qt::Unchecked);
    // The form puts the tick back, so that the row does not claim a change that reached no item.
    EXPECT_EQ(stale->checkState(0), Qt::Checked); // nothing changed
    EXPECT_EQ(stale->foreground(3).color(), QColor(Qt::black));
    // Neither the new item, which has the same source and code as the stale row, nor the other one
    // may have been switched off.
    for (const TNotification& item : PopupItems(List))
        EXPECT_TRUE(item.Enabled);
}

} // namespace
