/*
 * Feeds invented heartbeat reports to a counter session and checks what the debug window makes of
 * them. A report waits in the session's PHM until UpdateDisplay turns it into a row of the tree
 * widget, so each test queues first, updates next and then reads the cells back as text. The
 * fixture holds one session and one window bound to it. Further tests cover the decimal or
 * hexadecimal form of each column, the row limit, stored settings, scrolling, a replaced session
 * and closing through the registry.
 */
#include "views/DebugWin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTreeWidget>
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"
#include "views/tables/StatisticWin.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Members are destroyed in reverse order, so Child goes before the Session it holds a pointer to.
// Keep Session declared above Child.
class DebugWinTest : public ::testing::Test {
protected:
    // The session gets its name before the window is built, because the caption test reads "[A:
    // Lab] Heartbeat" without any update in between.
    DebugWinTest() : Session(0) {
        Session.SetParams("USB:1", "Lab", 0x00FF00);
        Child = std::make_unique<TDebugChild>(nullptr, 1, &Session, nullptr);
    }

    // A heartbeat report of the device: words after the header, device time in ms.
    void Heartbeat(TTestCounterSession& session, const std::string& words, std::int64_t ms) {
        // The words bring their own leading semicolon: ";0000000A" becomes "7FF0;0000000A". This
        // only queues the report; no row appears until UpdateDisplay runs.
        session.PHM->AddDebugReport("7FF0" + words, ms);
    }
    void Cycle(const std::string& words, std::int64_t ms) {
        Heartbeat(Session, words, ms);
        Child->UpdateDisplay(nullptr);
    }
    // A row that does not exist comes back as a "?" in every column, so a test fails on a readable
    // mismatch instead of a null pointer. Cells are trimmed because column 0 is padded with
    // blanks.
    std::vector<std::string> Row(int row) const {
        std::vector<std::string> texts;
        const QTreeWidgetItem* item = Child->ListView->topLevelItem(row);
        for (int c = 0; c < TDebugChild::CColumnCount; ++c)
            texts.push_back(item ? item->text(c).trimmed().toStdString() : "?");
        return texts;
    }
    int Rows() const { return Child->ListView->topLevelItemCount(); }
    // The event goes straight to the limit box and is handled before sendEvent returns. Printable
    // keys need their text as well, since a line edit inserts the text and not the key code.
    void Key(int key, const QString& text = QString()) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(Child->LimitInput, &event);
    }

    TCounterPartsScope Parts;
    TTestCounterSession Session;
    std::unique_ptr<TDebugChild> Child;
};

TEST_F(DebugWinTest, ControlsCaptionAndColumns) {
    EXPECT_EQ(Child->windowTitle().toStdString(), "[A: Lab] Heartbeat");
    EXPECT_EQ(Child->size(), QSize(994, 152));
    EXPECT_TRUE(Child->AnchoredBottom);
    EXPECT_EQ(Child->BottomPanel, Child->findChild<QWidget*>("BottomPanel"));
    for (const char* name :
         {"ColorPanel", "ListView", "LabelLimit", "LimitInput", "CbScrollDown", "ClearBtn"})
        EXPECT_NE(Child->findChild<QWidget*>(name), nullptr) << name;
    const QTreeWidgetItem* header = Child->ListView->headerItem();
    std::vector<std::string> captions;
    std::vector<int> widths;
    for (int c = 0; c < TDebugChild::CColumnCount; ++c) {
        captions.push_back(header->text(c).toStdString());
        widths.push_back(Child->ListView->header()->sectionSize(c));
    }
    EXPECT_THAT(captions,
                ElementsAre("DeviceMs", "# Heartb.", "# FPGA I.", "# FPGA B.", "# FPGA P.", "WritePtr",
                            "ReadPtr", "4 low", "4 high", "5 low", "5 high", "6 low", "6 high"));
    // Seven columns of 85 and six of 65 add up to 985, which fits the window width of 994.
    EXPECT_THAT(widths, ElementsAre(85, 85, 85, 85, 85, 85, 85, 65, 65, 65, 65, 65, 65));
    EXPECT_EQ(Child->LimitInput->text(), "100");
    EXPECT_TRUE(Child->CbScrollDown->isChecked());
}

TEST_F(DebugWinTest, HeartbeatRowsInHexadecimalOrDecimalPerColumn) {
    // Emitting the header's signal stands for a mouse click on the caption. It happens before a
    // row exists, so the next row must already arrive in decimal: FFFFFFFF as 4294967295. Words
    // the report does not carry leave their cells empty.
    Child->ListView->header()->sectionClicked(1);
    Child->ListView->header()->sectionClicked(2);
    Cycle(";0000000A;FFFFFFFF", 1234);
    ASSERT_EQ(Rows(), 1);
    EXPECT_THAT(Row(0), ElementsAre("1.234", "10", "4294967295", "", "", "", "", "", "", "", "", "", ""));
    // Field 0 stays as the data manager wrote it.
    EXPECT_EQ(Child->ListView->topLevelItem(0)->text(0).toStdString(), "    1.234");

    // Nothing pending: no row.
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Rows(), 1);

    // Switching a column also rewrites the rows already shown: "10" turns back into "0000000A",
    // while column 2 keeps its decimal form.
    Child->ListViewColumnClick(1);
    EXPECT_EQ(Row(0)[1], "0000000A");
    EXPECT_EQ(Row(0)[2], "4294967295");
    // Column 0 holds the device time. Its flag flips like the others, but the text stays "1.234".
    Child->ListViewColumnClick(0);
    EXPECT_EQ(Row(0)[0], "1.234");
    EXPECT_TRUE(Child->DecimalColumns[0]);

    std::string all;
    // Each column gets a value of its own, from 00011111 for word 1 to 000CCCCC for word 12, so a
    // swapped column would show. Column 2 is still decimal, hence 0x22222 appears as 139810.
    for (int w = 1; w <= 12; ++w)
        all += ";" + FormatNumberText('.', "%08X", static_cast<unsigned>(w * 0x11111));
    Cycle(all, 2000);
    EXPECT_THAT(Row(1),
                ElementsAre("2.000", "00011111", "139810", "00033333", "00044444", "00055555", "00066666",
                            "00077777", "00088888", "00099999", "000AAAAA", "000BBBBB", "000CCCCC"));
}

TEST_F(DebugWinTest, WordConversionsLeaveWhatIsNoWordAlone) {
    struct TCase {
        std::string Text;
        std::string Decimal;
        std::string Hex;
    };
    // Every text goes through both conversions. Eight hexadecimal digits become decimal, while
    // nine or ten characters stay as they are. The way back takes digits only, up to 4294967295;
    // one more no longer fits 32 bits and is left alone. Text already in the target form keeps its
    // letter case, as "ffffffff" shows.
    const std::vector<TCase> cases = {
        {"0000000A", "10", "0000000A"},
        {"ffffffff", "4294967295", "ffffffff"},
        {"4294967295", "4294967295", "FFFFFFFF"},
        {"4294967296", "4294967296", "4294967296"},
        {"123456789", "123456789", "075BCD15"},
        {"1FFFFFFFF", "1FFFFFFFF", "1FFFFFFFF"},
        {"", "", ""},
        {"-1", "-1", "-1"},
        {"00 1", "00 1", "00 1"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HexWordToDecimal(c.Text), c.Decimal) << c.Text;
        EXPECT_EQ(DecimalWordToHex(c.Text), c.Hex) << c.Text;
    }
}

TEST_F(DebugWinTest, RowsBeyondTheLimitLeaveFromTheTop) {
    // The loop fills the window exactly to the default limit of 100. Report 101, hexadecimal 65,
    // then pushes out row 1, so the rows run from 2 to 0x65.
    for (int i = 1; i <= 100; ++i)
        Cycle(FormatNumberText('.', ";%08X", static_cast<unsigned>(i)), i);
    EXPECT_EQ(Rows(), 100);
    Cycle(";00000065", 101);
    ASSERT_EQ(Rows(), 100);
    EXPECT_EQ(Row(0)[1], "00000002");
    EXPECT_EQ(Row(99)[1], "00000065");

    // A lower limit entered takes effect at once.
    Child->LimitInput->setText("3");
    // Only Return makes the typed limit count. Of the rows up to 0x65 the newest three stay: 0x63,
    // 0x64 and 0x65.
    Key(Qt::Key_Return);
    EXPECT_EQ(Child->Limit, 3);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Row(0)[1], "00000063");

    Child->ClearBtnClick();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DebugWinTest, LimitBoxTakesDigitsAndAcceptsOnEnter) {
    Child->LimitInput->setFocus();
    Child->LimitInput->clear();
    // The letter and the minus are refused, so four keys leave "50". Limit stays at 100 until
    // Enter, and Escape puts the limit in force back into the box.
    Key(Qt::Key_5, "5");
    Key(Qt::Key_A, "a");
    Key(Qt::Key_Minus, "-");
    Key(Qt::Key_0, "0");
    EXPECT_EQ(Child->LimitInput->text(), "50");
    EXPECT_EQ(Child->Limit, 100);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Child->LimitInput->text(), "100");

    struct TCase {
        QString Text;
        std::int32_t Limit;
    };
    // The cases build on each other. Empty text keeps the 100 from before, 250 is accepted, and
    // 99999999999 overflows 32 bits and so leaves 250 standing. After each Enter the box shows the
    // limit in force.
    for (const TCase& c : {TCase{"", 100}, TCase{"250", 250}, TCase{"99999999999", 250}, TCase{"0", 0}}) {
        Child->LimitInput->setText(c.Text);
        Key(Qt::Key_Enter);
        EXPECT_EQ(Child->Limit, c.Limit) << c.Text.toStdString();
        EXPECT_EQ(Child->LimitInput->text(), QString::number(c.Limit));
    }
    // Even a limit of 0 keeps the newest heartbeat in view.
    Cycle(";00000001", 1);
    Cycle(";00000002", 2);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Row(0)[1], "00000002");
}

TEST_F(DebugWinTest, SettingsRestoreFormatsWidthsLimitAndScrolling) {
    TAppSettings settings;
    // One character per column, counted from 0: the "1" in second place makes column 1 decimal.
    settings.WriteString("View_3_ColumnFormat", "0100000000000");
    // Widths are matched by position. "x" and the empty entry keep the default of 85, and so do
    // the columns after the end of the list keep theirs.
    settings.WriteString("View_3_ColumnWidth", "90;x;70;;12");
    settings.WriteString("View_3_Limit", "7");
    settings.WriteString("View_3_ScrollDown", "False");
    Child->ReadSettings(settings, "View_3_");
    std::array<bool, 13> expected{};
    expected[1] = true;
    EXPECT_EQ(Child->DecimalColumns, expected);
    QHeaderView* header = Child->ListView->header();
    EXPECT_EQ(header->sectionSize(0), 90);
    EXPECT_EQ(header->sectionSize(1), 85);
    EXPECT_EQ(header->sectionSize(2), 70);
    EXPECT_EQ(header->sectionSize(3), 85);
    EXPECT_EQ(header->sectionSize(4), 12);
    EXPECT_EQ(Child->Limit, 7);
    EXPECT_EQ(Child->LimitInput->text(), "7");
    EXPECT_FALSE(Child->CbScrollDown->isChecked());
    Cycle(";0000000A", 5);
    EXPECT_EQ(Row(0)[1], "10");

    TAppSettings saved;
    // Saving under another prefix writes the complete state, all thirteen widths included. The
    // defaults passed to the reads differ from the expected values, so a key that was not written
    // makes the check fail.
    Child->SaveSettings(saved, "View_4_");
    EXPECT_EQ(saved.ReadString("View_4_ColumnFormat", ""), "0100000000000");
    EXPECT_EQ(saved.ReadString("View_4_ColumnWidth", ""), "90;85;70;85;12;85;85;65;65;65;65;65;65");
    EXPECT_EQ(saved.ReadInteger("View_4_Limit", 0), 7);
    EXPECT_EQ(saved.ReadString("View_4_ScrollDown", ""), "False");
    EXPECT_EQ(saved.ReadString("View_4_BottomVis", ""), "True");

    // A fresh store: the defaults are added, a short format leaves the rest hexadecimal.
    TAppSettings fresh;
    fresh.WriteString("View_5_ColumnFormat", "1");
    // A limit that is no number falls back to the default of 100, not to the 7 read before.
    // Likewise the decimal flag of column 1 from the first store must be gone.
    fresh.WriteString("View_5_Limit", "many");
    Child->ReadSettings(fresh, "View_5_");
    expected = {};
    expected[0] = true;
    EXPECT_EQ(Child->DecimalColumns, expected);
    EXPECT_EQ(Child->Limit, 100);
    EXPECT_TRUE(Child->CbScrollDown->isChecked());
    // "?" would come back if ReadSettings had not written the default into the store.
    EXPECT_EQ(fresh.ReadString("View_5_ScrollDown", "?"), "True");
}

TEST_F(DebugWinTest, ScrollDownFollowsTheNewestRowOrLeavesTheViewWhereItIs) {
    Child->show();
    // The scroll bar gets its range from the layout, which needs a shown window and handled
    // events.
    QApplication::processEvents();
    QScrollBar* bar = Child->ListView->verticalScrollBar();
    Child->CbScrollDown->setChecked(false);
    for (int i = 1; i <= 40; ++i)
        Cycle(";00000001", i);
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    // Scrolled into the middle, the view keeps its rows while old ones leave.
    Child->Limit = 40;
    bar->setValue(10);
    // The device time names the row at the top, as each report has its own. Row 41 removes the
    // oldest one, so the scroll position must move along for the same time to stay at this point.
    const QString shown = Child->ListView->itemAt(5, 5)->text(0);
    Cycle(";00000001", 41);
    QApplication::processEvents();
    EXPECT_EQ(Child->ListView->itemAt(5, 5)->text(0), shown);

    Child->CbScrollDown->setChecked(true);
    // The checked box takes effect with the next row added.
    Cycle(";00000001", 42);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(DebugWinTest, NoRowsWhileTheSessionIsReplacedAndRowsAgainAfterwards) {
    Child->MarkBasesChanged();
    // The report reaches the old session while the bases are marked as changed, so it must not
    // produce a row.
    Cycle(";00000001", 1);
    EXPECT_EQ(Rows(), 0);

    TTestCounterSession replacement(0);
    Child->SessionChanged(&replacement);
    Child->UpdateSession(1);
    Child->UpdateSession(2);
    EXPECT_FALSE(Child->Base[1].Changed);
    // The report goes to the replacement only. A single row with 00000002 proves that the window
    // now reads the new session and that nothing of the old report came along.
    Heartbeat(replacement, ";00000002", 2);
    Child->UpdateDisplay(nullptr);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Row(0)[1], "00000002");
}

TEST_F(DebugWinTest, RegisteredAsViewTypeTenAndClosedForItsSessionOnly) {
    TTestCounterSession other(1);
    TAppSettings settings;
    TChildRegistry registry(settings);
    RegisterDebugView(registry);
    RegisterStatisticView(registry);
    // A QPointer turns null when its window is deleted, so the checks below never touch a dead
    // object.
    QPointer<TMDIChild> mine = registry.CreateChildView(vtDebug, &Session, false);
    QPointer<TMDIChild> stats = registry.CreateChildView(vtStatistic, &Session, false);
    QPointer<TMDIChild> theirs = registry.CreateChildView(vtDebug, &other, false);
    ASSERT_NE(dynamic_cast<TDebugChild*>(mine.data()), nullptr);

    // One of three windows matches: the statistic window has the wrong type and the last one
    // belongs to another session.
    EXPECT_EQ(CloseHeartbeatWindows(registry, &Session), 1);
    // The window is deleted later, by an event. No event loop runs here, so the pending deletions
    // are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(mine.isNull());
    EXPECT_FALSE(stats.isNull());
    EXPECT_FALSE(theirs.isNull());
    EXPECT_EQ(registry.ChildAt(1), nullptr);
    EXPECT_EQ(CloseHeartbeatWindows(registry, nullptr), 0);
    // The remaining windows go before the registry and the second session, which end with this
    // scope.
    delete stats.data();
    delete theirs.data();
}

TEST_F(DebugWinTest, Rendering) {
    Child->setFont(QFont("DejaVu Sans", 8));
    Child->ListViewColumnClick(1);
    // Twelve words fill every column, and the rows lie 1000 ms apart. Column 1 was switched to
    // decimal and counts from 1000 to 1004.
    for (int i = 0; i < 5; ++i)
        Cycle(FormatNumberText('.',
                               ";%08X;%08X;%08X;00000400;00000000;000003FF;000003FE;00000000;00000000;"
                               "00000000;0000FFFF;FFFF0000",
                               static_cast<unsigned>(1000 + i), static_cast<unsigned>(17 * i),
                               static_cast<unsigned>(3 * i)),
              123456789 + 1000 * i);
    SaveWindowPng(*Child, "DebugWin.png");
    EXPECT_EQ(Rows(), 5);
}

} // namespace
