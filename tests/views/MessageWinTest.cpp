/*
 * Checks how a message list becomes rows of the message window, first through BuildMessageRows
 * alone and then through a real TMessageChild widget. The fixture owns one TMessageList and one
 * window: a test fills the list with Message and Add, then calls UpdateDisplay, since adding to
 * the list alone does not reach the view. Results are read back from the widget as row texts,
 * scroll positions, stored settings or rendered pixels. Two tests also leave a PNG picture in the
 * current directory.
 */
#include "views/MessageWin.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "fakes/DebugLogCapture.h"

namespace {

constexpr TDateTime CDay = 46000.0; // 2025-12-09
constexpr double CSecond = 1.0 / 86400.0;

// Both callbacks use explicit patterns, so 46000.5 gives "2025-12-09" and "12:00:00", the literals
// the tests compare with.
TMessageTimeTexts FixedTexts() {
    TMessageTimeTexts texts;
    texts.Date = [](TDateTime dt) { return FormatDateTime("yyyy-mm-dd", dt, DefaultFormatSettings()); };
    texts.Time = [](TDateTime dt) { return FormatDateTime("hh:nn:ss", dt, DefaultFormatSettings()); };
    return texts;
}

TMessageItem Message(std::int32_t session, TMessageClass messageClass, const std::string& text,
                     TDateTime time, std::int32_t code = 1, std::int32_t count = 1,
                     std::int32_t color = 0x00FF00) {
    TMessageItem item;
    item.SessionId = session;
    item.MessageClass = messageClass;
    item.Text = text;
    item.Time = time;
    item.Code = code;
    item.Count = count;
    // Session -2 comes out white whatever colour the caller passes; the pixel test relies on this
    // for its application rows.
    item.Color = session == -2 ? 0xFFFFFF : color;
    return item;
}

// A message row becomes "[letter|time|text]" and a date row "date text", so one string comparison
// also proves the kind of the row.
std::string RowText(const TMessageRow& row) {
    return (row.IsMessage ? "[" + row.Letter + "|" + row.Time + "|" : std::string("date ")) + row.Text +
           (row.IsMessage ? "]" : "");
}

std::vector<std::string> RowTexts(const std::vector<TMessageRow>& rows) {
    std::vector<std::string> texts;
    for (const TMessageRow& row : rows)
        texts.push_back(RowText(row));
    return texts;
}

class MessageWinTest : public ::testing::Test {
protected:
    MessageWinTest() {
        // Events packs kind and tag into one number: with tag 1, kind 0 is stored as 1 and kind 1
        // as 101.
        Window = std::make_unique<TMessageChild>(
            1, [this](std::int32_t kind, std::int32_t tag) { Events.push_back(kind * 100 + tag); });
        // Must be set before the first UpdateDisplay, or rows would be built with other time texts
        // than the tests expect.
        Window->TimeTexts = FixedTexts();
    }

    // Routes an item by its class: 0 is an error, 1 a warning, and any other value goes in as
    // information. What the list writes to lines is not looked at.
    void Add(TMessageItem item) {
        std::vector<std::string> lines;
        if (item.MessageClass == 0)
            List.AddError(std::move(item), lines);
        else if (item.MessageClass == 1)
            List.AddWarning(std::move(item));
        else
            List.AddInfo(std::move(item), lines);
    }
    // Joins the three columns with bars. A date row has only its third column filled and so reads
    // "||2025-12-09".
    std::vector<std::string> ViewTexts() const {
        std::vector<std::string> texts;
        for (int i = 0; i < Window->ListView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = Window->ListView->topLevelItem(i);
            texts.push_back(item->text(0).toStdString() + "|" + item->text(1).toStdString() + "|" +
                            item->text(2).toStdString());
        }
        return texts;
    }

    TDebugLogCapture Log;
    TMessageList List;
    std::vector<std::int32_t> Events;
    // Declared last so that it is destroyed first: its callback writes to Events, which must still
    // exist then.
    std::unique_ptr<TMessageChild> Window;
};

} // namespace

TEST(MessageRows, DateRowsBlankRepeatedTimesAndRepeatCounts) {
    const TDateTime t = CDay + 0.5;
    const std::vector<TMessageItem> messages = {
        Message(0, 0, "first", t),
        Message(-2, 1, "same time", t),
        Message(1, 2, "repeated", t + 2 * CSecond, 1, 3),
        Message(2, 0, "next day", t + 1.0),
    };
    // Limit 0 keeps everything: four messages give six rows. The second message shares 12:00:00
    // with the first, so its time is blank, and session -2 has a space where sessions 0, 1 and 2
    // have A, B and C. A count of 3 is appended as "(3)". After the new date row the time is
    // written again.
    EXPECT_EQ(
        RowTexts(BuildMessageRows(messages, 0, FixedTexts())),
        (std::vector<std::string>{"date 2025-12-09", "[A|12:00:00|first]", "[ ||same time]",
                                  "[B|12:00:02|repeated (3)]", "date 2025-12-10", "[C|12:00:00|next day]"}));
    EXPECT_TRUE(BuildMessageRows({}, 100, FixedTexts()).empty());
}

TEST(MessageRows, ALimitKeepsTheNewestRows) {
    std::vector<TMessageItem> messages;
    for (int i = 0; i < 150; ++i)
        messages.push_back(Message(0, 2, "m" + std::to_string(i), CDay + 0.5 + i * CSecond));
    // Date rows count towards the limit. One day needs one date row, which leaves 99 of the 100
    // rows for messages: m51 to m149.
    const std::vector<TMessageRow> rows = BuildMessageRows(messages, 100, FixedTexts());
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_FALSE(rows[0].IsMessage);
    EXPECT_EQ(rows[1].Text, "m51");
    EXPECT_EQ(rows.back().Text, "m149");

    // A day change inside the limit costs a row of its own.
    messages[149].Time += 1.0;
    // Now two date rows leave room for 98 messages: the first date at 0, m52 to m148 at 1 to 97,
    // the second date at 98 and m149 at 99.
    const std::vector<TMessageRow> twoDays = BuildMessageRows(messages, 100, FixedTexts());
    ASSERT_EQ(twoDays.size(), 100u);
    EXPECT_EQ(twoDays[1].Text, "m52");
    EXPECT_EQ(RowText(twoDays[98]), "date 2025-12-10");
}

TEST_F(MessageWinTest, DesignAndButtonsRunTheMainWindowsActions) {
    EXPECT_EQ(Window->windowTitle(), "Orvane QTR : Messages");
    EXPECT_EQ(Window->width(), 685);
    EXPECT_EQ(Window->height(), 122);
    EXPECT_EQ(Window->minimumWidth(), 350);
    // The window has not been shown, so isVisible would be false for every child. isVisibleTo
    // tells whether the panel itself is hidden.
    EXPECT_FALSE(Window->CaptionPanel->isVisibleTo(Window.get()));
    EXPECT_EQ(Window->GetLimit(), 100);
    EXPECT_EQ(Window->ListView->headerItem()->text(1), "Time");
    EXPECT_EQ(Window->ListView->headerItem()->text(2), "Text");
    EXPECT_EQ(Window->ListView->columnWidth(0), 20);
    EXPECT_EQ(Window->ListView->columnWidth(1), 70);

    QAction clear("Clear Messages");
    QAction save("Save Messages");
    int cleared = 0;
    int saved = 0;
    QObject::connect(&clear, &QAction::triggered, [&] { ++cleared; });
    QObject::connect(&save, &QAction::triggered, [&] { ++saved; });
    Window->SetMessageActions(&clear, &save);
    // One click against two gives different counts, so swapped connections would be noticed.
    Window->findChild<QPushButton*>("BtnClear")->click();
    Window->findChild<QPushButton*>("BtnSave")->click();
    Window->findChild<QPushButton*>("BtnSave")->click();
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(Window->BtnClear->text(), "Clear Messages");
    // The buttons follow their actions' state.
    save.setEnabled(false);
    EXPECT_FALSE(Window->BtnSave->isEnabled());
}

TEST_F(MessageWinTest, RowsMirrorTheListAndAClearedListEmptiesTheView) {
    // A null list is accepted and gives an empty view.
    Window->UpdateDisplay(nullptr);
    EXPECT_TRUE(ViewTexts().empty());
    Add(Message(0, 2, "info", CDay + 0.5));
    Add(Message(-2, 0, "app error", CDay + 0.5));
    Window->UpdateDisplay(&List);
    EXPECT_EQ(ViewTexts(), (std::vector<std::string>{"||2025-12-09", "A|12:00:00|info", " ||app error"}));
    // LastCount counts messages, not rows: the view has three rows here because of the date.
    EXPECT_EQ(Window->LastCount, 2);

    List.Clear();
    Window->UpdateDisplay(&List);
    EXPECT_TRUE(ViewTexts().empty());
    EXPECT_EQ(Window->LastCount, 0);
}

TEST_F(MessageWinTest, OnlyANewErrorOrWarningBringsTheWindowUpAtTheEnd) {
    // Limit 0 drops nothing, and 60 rows are far more than the window can show, so the top and the
    // end are different scroll positions.
    Window->SetLimit(0);
    for (int i = 0; i < 60; ++i)
        Add(Message(0, 2, "info " + std::to_string(i), CDay + 0.5 + i * CSecond));
    Window->UpdateDisplay(&List);
    EXPECT_FALSE(Window->isVisible());

    const struct {
        TMessageClass Class;
        bool Shown;
    } cases[] = {{2, false}, {1, true}, {0, true}};
    for (const auto& c : cases) {
        Window->hide();
        // Starting from the top, the bar can only be at its maximum below if the update moved it
        // there.
        Window->ListView->scrollToTop();
        // 0.6 of a day is 14:24, later than the last information at 12:00:59, so the new message
        // is also the newest.
        Add(Message(0, c.Class, "new", CDay + 0.6));
        Window->UpdateDisplay(&List);
        EXPECT_EQ(Window->isVisible(), c.Shown) << int(c.Class);
        QScrollBar* bar = Window->ListView->verticalScrollBar();
        if (c.Shown) {
            EXPECT_EQ(bar->value(), bar->maximum()) << int(c.Class);
        }
        // Nothing new: a second refresh leaves a hidden window hidden.
        Window->hide();
        Window->UpdateDisplay(&List);
        EXPECT_FALSE(Window->isVisible());
    }
}

TEST_F(MessageWinTest, TheNewestMessageStaysInSightUnlessTheUserScrolledBack) {
    QTreeWidget* view = Window->ListView;
    QScrollBar* bar = view->verticalScrollBar();
    // Pending events are handled first so that layout and scrolling are finished before measuring.
    // The row must lie wholly inside the viewport; a partly cut row does not count.
    auto newestInSight = [&] {
        QApplication::processEvents();
        const QRect last = view->visualItemRect(view->topLevelItem(view->topLevelItemCount() - 1));
        return view->viewport()->rect().contains(last);
    };
    auto add = [&](int i) {
        Add(Message(0, 2, "information " + std::to_string(i), CDay + 0.5 + i * CSecond));
        Window->UpdateDisplay(&List);
    };
    // Rows that came while the window was hidden were laid out for no height.
    for (int i = 0; i < 20; ++i)
        add(i);
    Window->show();
    EXPECT_TRUE(newestInSight());
    // Informations one after the other, at the design size.
    for (int i = 20; i < 30; ++i) {
        add(i);
        EXPECT_TRUE(newestInSight()) << i;
    }
    Window->grab().save(QDir::current().filePath("MessageWinNewest.png"), "PNG");

    // Scrolled back to read: new rows leave the view where the user put it.
    bar->setValue(0);
    add(30);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(newestInSight());
    // Back at the end, the view follows again, also through a resize.
    bar->setValue(bar->maximum());
    add(31);
    EXPECT_TRUE(newestInSight());
    // Twenty pixels less height would push the last row out of sight if the bar kept its old
    // value.
    Window->resize(Window->width(), Window->height() - 20);
    EXPECT_TRUE(newestInSight());
}

TEST_F(MessageWinTest, ALowerLimitDropsTheOldestRows) {
    for (int i = 0; i < 10; ++i)
        Add(Message(0, 2, "m" + std::to_string(i), CDay + 0.5 + i * CSecond));
    Window->UpdateDisplay(&List);
    ASSERT_EQ(Window->ListView->topLevelItemCount(), 11);
    // After -1 the limit still reads 100, the value a new window starts with.
    Window->SetLimit(-1);
    EXPECT_EQ(Window->GetLimit(), 100);
    Window->SetLimit(4);
    // Of eleven rows the oldest seven go, the date row among them. Unlike the result of
    // BuildMessageRows with a limit, the remaining rows do not begin with a date.
    EXPECT_EQ(ViewTexts(),
              (std::vector<std::string>{"A|12:00:06|m6", "A|12:00:07|m7", "A|12:00:08|m8", "A|12:00:09|m9"}));
    EXPECT_TRUE(Log.Contains("TMessageChild[1].SetLimit=4"));
}

TEST_F(MessageWinTest, ColumnWidthsFromTheirStoredText) {
    // Each column falls back on its own: an unreadable or negative first number keeps 20 while the
    // second is still applied. A single number changes neither column.
    const struct {
        const char* Stored;
        int Width0;
        int Width1;
    } cases[] = {{"120 80 ", 120, 80}, {"x 80 ", 20, 80}, {"120", 20, 70}, {"", 20, 70}, {"-5 90", 20, 90}};
    for (const auto& c : cases) {
        // A new window for each case, so that widths set by the previous one cannot pass for
        // defaults.
        TMessageChild window(1, nullptr);
        TAppSettings settings;
        settings.WriteString("ViewMessage_Columns", c.Stored);
        window.ReadSettings(settings, "ViewMessage_");
        EXPECT_EQ(window.ListView->columnWidth(0), c.Width0) << c.Stored;
        EXPECT_EQ(window.ListView->columnWidth(1), c.Width1) << c.Stored;
    }
}

TEST_F(MessageWinTest, ClosingOnlyHidesAndTheNextStartRestoresItHidden) {
    TAppSettings settings;
    Window->ReadSettings(settings, "ViewMessage_");
    EXPECT_TRUE(Window->isVisible());
    // Reading from empty settings also creates the keys: "True" and an empty text come back
    // instead of the "?" fallback.
    EXPECT_EQ(settings.ReadString("ViewMessage_Visible", "?"), "True");
    EXPECT_EQ(settings.ReadString("ViewMessage_Columns", "?"), "");

    EXPECT_TRUE(Window->close());
    QApplication::processEvents();
    EXPECT_FALSE(Window->isVisible());
    // The window still exists: no destruction reached the main window.
    EXPECT_EQ(std::count(Events.begin(), Events.end(), 1), 0);

    Window->SaveSettings(settings, "ViewMessage_");
    EXPECT_EQ(settings.ReadString("ViewMessage_Visible", "?"), "False");
    EXPECT_EQ(settings.ReadString("ViewMessage_AutoSave", "?"), "False");
    EXPECT_EQ(settings.ReadString("ViewMessage_Columns", "?"), "20 70 ");

    // A second window reading the same settings plays the part of the next program start.
    TMessageChild next(1, nullptr);
    next.ReadSettings(settings, "ViewMessage_");
    EXPECT_FALSE(next.isVisible());
    EXPECT_TRUE(Log.Contains("TMessageChild[1].ReadSettings Visible=False"));
}

namespace {

// Pixels of a cell whose colour is close to this one (text is anti-aliased).
int InkPixels(const QImage& image, const QRect& cell, QColor color) {
    int count = 0;
    // The bottom and right of a QRect still belong to it, hence <= in both loops.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel must be less than 90 away. For red (255, 0, 0) a pixel (200, 60, 60)
            // counts, while (255, 120, 120) does not.
            if (std::abs(c.red() - color.red()) < 90 && std::abs(c.green() - color.green()) < 90 &&
                std::abs(c.blue() - color.blue()) < 90)
                ++count;
        }
    return count;
}

} // namespace

TEST_F(MessageWinTest, RenderedRowsInSessionAndClassColours) {
    const TDateTime t = CDay + 0.5;
    // Red is in the lowest byte of these colour numbers: 0x00FFFF is expected below as (255, 255,
    // 0) and 0x800000 as (0, 0, 128).
    Add(Message(0, 0, "Reading Report Failed", t, 21, 1, 0x00FFFF));
    Add(Message(1, 1, "Clock Supervisor Warning", t + CSecond, 41, 1, 0x800000));
    Add(Message(-2, 2, "Connected", t + 2 * CSecond, 71));
    // Same session, class and text as the row before; only time and code differ. This makes the
    // ink of the two text cells comparable.
    Add(Message(-2, 2, "Connected", t + 3 * CSecond, 151));
    Window->resize(685, 200);
    Window->show();
    Window->UpdateDisplay(&List);
    QApplication::processEvents();
    const QImage image = Window->ListView->viewport()->grab().toImage();
    Window->grab().save(QDir::current().filePath("MessageWin.png"), "PNG");

    // Cuts the row's rectangle down to one column. Row and column positions are viewport
    // coordinates, which is why the viewport is grabbed and not the whole window.
    auto cell = [&](int row, int column) {
        return Window->ListView->visualItemRect(Window->ListView->topLevelItem(row))
            .intersected(QRect(Window->ListView->header()->sectionViewportPosition(column), 0,
                               Window->ListView->columnWidth(column), image.height()))
            .intersected(image.rect());
    };
    // Rows: date, error, warning, information, bold information.
    EXPECT_GT(InkPixels(image, cell(1, 2), QColor(255, 0, 0)), 20);
    EXPECT_GT(InkPixels(image, cell(2, 2), QColor(0, 0, 255)), 20);
    EXPECT_EQ(InkPixels(image, cell(2, 2), QColor(255, 0, 0)), 0);
    EXPECT_GT(InkPixels(image, cell(3, 2), QColor(0, 0, 0)), 20);
    EXPECT_EQ(InkPixels(image, cell(3, 2), QColor(0, 0, 255)), 0);
    // Bold strokes cover more pixels: the same text must give over a fifth more black than in row
    // 3.
    EXPECT_GT(InkPixels(image, cell(4, 2), Qt::black), InkPixels(image, cell(3, 2), Qt::black) * 6 / 5);
    // The letter cell in the session's colour; the application's in white.
    EXPECT_GT(InkPixels(image, cell(1, 0), QColor(255, 255, 0)), cell(1, 0).width() * 4);
    EXPECT_GT(InkPixels(image, cell(2, 0), QColor(0, 0, 128)), cell(2, 0).width() * 4);
    EXPECT_GT(InkPixels(image, cell(3, 0), QColor(255, 255, 255)), cell(3, 0).width() * 4);
}
