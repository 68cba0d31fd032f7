/*
 * Checks the statistics window by feeding it records and reading its labels back by object name.
 * The fixture installs a reader function that hands out its Record and logs which session was
 * asked; Show stores a record and runs one update, so each call is one display cycle. The window
 * keeps a copy of the last record and rewrites its labels only when a shown value differs or a
 * peak is newly marked. Several tests therefore depend on the order of their Show calls. One test
 * swaps the reader for the real source layer with a simulator.
 */
#include "views/tables/StatisticWin.h"

#include <QLabel>
#include <QRegularExpression>
#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/OVN_Colors.h"
#include "core/DateTimeUtils.h"
#include "sessions/MultiSource.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

namespace {

// A failed encoding is reported as a test failure and leaves the result at 0. EXPECT is used
// because ASSERT cannot return from a function with a result.
TDateTime At(int day, int hour, int minute, int second) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(2026, 3, day, hour, minute, second, 0, dt));
    return dt;
}

// Expected dates are built with the default settings at run time, so the tests contain no fixed
// date format.
std::string DateText(TDateTime dt) {
    return DateTimeToStr(dt, DefaultFormatSettings());
}

class StatisticWinTest : public ::testing::Test {
protected:
    // The reader is installed before the window is built. It is global and captures this fixture,
    // so the destructor has to take it out before the members it uses are gone.
    StatisticWinTest() : Session(0) {
        SetCounterStatisticsFunc([this](TSessionItem* session, TOVN_Statistics& statistics) {
            Asked.push_back(session);
            statistics = Record;
        });
        Session.SetParams("USB:1", "", 0x00FF00);
        Child = std::make_unique<TStatisticChild>(nullptr, 1, &Session, nullptr);
    }
    ~StatisticWinTest() override { SetCounterStatisticsFunc(nullptr); }

    // A missing label fails the test by name and yields an empty text, so the remaining checks
    // still run instead of using a null pointer.
    std::string Text(const char* name) const {
        const auto* label = Child->findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label ? label->text().toStdString() : std::string();
    }
    QColor TextColor(const char* name) const {
        const auto* label = Child->findChild<QLabel*>(name);
        EXPECT_NE(label, nullptr) << name;
        return label ? label->palette().color(QPalette::WindowText) : QColor();
    }
    void Show(const TOVN_Statistics& record) {
        Record = record;
        Child->UpdateDisplay(nullptr);
    }

    // Members are destroyed in reverse order, so the window goes first, while the session it
    // points to still exists.
    TCounterPartsScope Parts;
    TTestCounterSession Session;
    TOVN_Statistics Record;
    std::vector<TSessionItem*> Asked;
    std::unique_ptr<TStatisticChild> Child;
};

TEST_F(StatisticWinTest, CaptionControlsAndFixedSize) {
    EXPECT_EQ(Child->windowTitle().toStdString(), "[A] Statistics");
    for (const char* name : {"ColorPanel", "GbRunningSince", "PanelContent", "GbReceiveBuffer",
                             "GbTransmitBuffer", "GbTCP_Server"})
        EXPECT_NE(Child->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(Child->ColorStrips[1], Child->ColorPanel);
    // The hidden caption panel's height is taken off the design height.
    EXPECT_EQ(Child->size(), QSize(829, 214));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(Child->minimumSize(), Child->maximumSize());
    EXPECT_EQ(Text("LabelRBufferOverflowDateTime"), "-");
}

// The values sit at the edges of the grouping and the number types: 999 gets no dot and 1000 the
// first one, 4000000000 does not fit a signed 32-bit number, and 9876543210 does not fit 32 bits
// at all.
TEST_F(StatisticWinTest, FiguresAreGroupedWithDots) {
    TOVN_Statistics r;
    r.ReceiveBuffer.Amount = 1234567;
    r.ReceiveBuffer.High = 4000000000u;
    r.TransmitBuffer.Amount = 999;
    r.TransmitBuffer.High = 1000;
    r.TotalBytes = 0;
    r.DeviceMs = 86400123;
    r.RunningSince = At(14, 9, 30, 5);
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "1.234.567");
    EXPECT_EQ(Text("LabelRBufferHigh"), "4.000.000.000");
    EXPECT_EQ(Text("LabelTBufferAmount"), "999");
    EXPECT_EQ(Text("LabelTBufferHigh"), "1.000");
    EXPECT_EQ(Text("LabelTotalReceived"), "0");
    EXPECT_EQ(Text("LabelRunningSinceMs"), "86.400.123");
    EXPECT_EQ(Text("LabelRunningSince"), DateText(At(14, 9, 30, 5)));

    r.TotalBytes = 9876543210;
    Show(r);
    EXPECT_EQ(Text("LabelTotalReceived"), "9.876.543.210");
    // One entry per Show: each update asks the reader exactly once, for the window's own session.
    EXPECT_EQ(Asked, (std::vector<TSessionItem*>{&Session, &Session}));
}

// The count decides about both labels of a buffer, and each buffer is judged alone: the transmit
// labels turn red while the receive labels keep the colour taken from the window's palette.
TEST_F(StatisticWinTest, OverflowsShowInRedWithTheirTimeAndNoneInTheNormalColour) {
    const QColor normal = Child->palette().color(QPalette::WindowText);
    TOVN_Statistics r;
    r.TransmitBuffer.Overflows = 1;
    r.TransmitBuffer.OverflowDate = At(14, 10, 0, 1);
    Show(r);
    EXPECT_EQ(Text("LabelTBufferOverflowCount"), "1");
    EXPECT_EQ(Text("LabelTBufferOverflowDateTime"), DateText(At(14, 10, 0, 1)));
    EXPECT_EQ(TextColor("LabelTBufferOverflowCount"), ColorToQColor(clRed));
    EXPECT_EQ(TextColor("LabelTBufferOverflowDateTime"), QColor(255, 0, 0));
    EXPECT_EQ(Text("LabelRBufferOverflowCount"), "0");
    EXPECT_EQ(Text("LabelRBufferOverflowDateTime"), "-");
    EXPECT_EQ(TextColor("LabelRBufferOverflowCount"), normal);
    EXPECT_EQ(TextColor("LabelRBufferOverflowDateTime"), normal);

    // A cleared transmit statistic (the device's buffer was cleared) turns it back.
    r.TransmitBuffer.Clear();
    Show(r);
    EXPECT_EQ(Text("LabelTBufferOverflowCount"), "0");
    EXPECT_EQ(Text("LabelTBufferOverflowDateTime"), "-");
    EXPECT_EQ(TextColor("LabelTBufferOverflowCount"), normal);
}

// A device time of -1 means unknown, and a resync date counts only with a count above 0, so the
// date set here must stay hidden. Amount is assigned directly and not through SetAmount, so no
// peak is marked and the peak labels keep their dash as well.
TEST_F(StatisticWinTest, ConditionalLabelsKeepTheirDashUntilThereIsSomethingToShow) {
    TOVN_Statistics r;
    r.DeviceMs = -1;
    r.ReSyncs = 0;
    r.LastReSync = At(1, 1, 1, 1);
    r.ReceiveBuffer.Amount = 5;
    Show(r);
    EXPECT_EQ(Text("LabelRunningSinceMs"), "-");
    EXPECT_EQ(Text("LabelReSyncCount"), "0");
    EXPECT_EQ(Text("LabelReSyncDateTime"), "-");
    EXPECT_EQ(Text("LabelRBufferAllTimeHigh"), "-");
    EXPECT_EQ(Text("LabelRBufferHighDateTime"), "-");

    r.ReSyncs = 2;
    r.LastReSync = At(14, 12, 0, 0);
    r.DeviceMs = 1500;
    Show(r);
    EXPECT_EQ(Text("LabelReSyncCount"), "2");
    EXPECT_EQ(Text("LabelReSyncDateTime"), DateText(At(14, 12, 0, 0)));
    EXPECT_EQ(Text("LabelRunningSinceMs"), "1.500");
    // An unknown device time later keeps the last one shown.
    r.DeviceMs = -1;
    Show(r);
    EXPECT_EQ(Text("LabelRunningSinceMs"), "1.500");
}

TEST_F(StatisticWinTest, PeaksAreShownWhenMarkedAndTheMarkIsTakenFromTheStoredCopy) {
    TOVN_Statistics r;
    // SetAmount raises the peak and marks it. The date is assigned afterwards so that the expected
    // text is known.
    r.ReceiveBuffer.SetAmount(5000);
    r.ReceiveBuffer.AllTimeHighDate = At(14, 8, 0, 0);
    ASSERT_TRUE(r.ReceiveBuffer.AllChanged);
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAllTimeHigh"), "5.000");
    EXPECT_EQ(Text("LabelRBufferHighDateTime"), DateText(At(14, 8, 0, 0)));
    // The window clears the mark in its own copy once the peak is on screen; the record of the
    // source is not touched.
    EXPECT_FALSE(Child->Statistics.ReceiveBuffer.AllChanged);
    EXPECT_EQ(Text("LabelTBufferAllTimeHigh"), "-");

    // Without the mark a changed record leaves the peak as it was.
    r.ReceiveBuffer.AllChanged = false;
    r.ReceiveBuffer.AllTimeHigh = 7000;
    r.ReceiveBuffer.Amount = 1;
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "1");
    EXPECT_EQ(Text("LabelRBufferAllTimeHigh"), "5.000");
}

// Every label is overwritten with "x" after the first update, so any label the window writes again
// gives itself away.
TEST_F(StatisticWinTest, AnUnchangedRecordRewritesNoLabel) {
    TOVN_Statistics r;
    r.ReceiveBuffer.SetAmount(300);
    r.TransmitBuffer.AddOverflow();
    r.ServerRunning = true;
    r.DeviceMs = 10;
    Show(r);
    const QList<QLabel*> labels = Child->findChildren<QLabel*>(QRegularExpression("^Label"));
    // Also guards the loops below, which would pass without checking anything if the list were
    // empty.
    ASSERT_EQ(labels.size(), 20);
    for (QLabel* label : labels)
        label->setText("x");
    // The source keeps its peak marks set; the window cleared only its own copy's.
    ASSERT_TRUE(r.ReceiveBuffer.AllChanged);
    Show(r);
    for (QLabel* label : labels)
        EXPECT_EQ(label->text(), "x") << label->objectName().toStdString();

    // 301 beats the peak of 300, so both the amount and the peak change. The server line returns
    // too, though its value did not change: one difference rewrites more than the label concerned.
    r.ReceiveBuffer.SetAmount(301);
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "301");
    EXPECT_EQ(Text("LabelRBufferAllTimeHigh"), "301");
    EXPECT_EQ(Text("LabelServerRunning"), "Server running");
}

// Each function changes a single field of a fresh record, so a field forgotten in the comparison
// fails with its index. The transmit buffer is covered by two samples, the receive buffer by all
// six of its values.
TEST_F(StatisticWinTest, SameStatisticsComparesEveryShownField) {
    using TChange = void (*)(TOVN_Statistics&);
    const std::vector<TChange> changes = {
        [](TOVN_Statistics& s) { s.ReceiveBuffer.Amount = 1; },
        [](TOVN_Statistics& s) { s.ReceiveBuffer.High = 1; },
        [](TOVN_Statistics& s) { s.ReceiveBuffer.AllTimeHigh = 1; },
        [](TOVN_Statistics& s) { s.ReceiveBuffer.AllTimeHighDate = 1; },
        [](TOVN_Statistics& s) { s.ReceiveBuffer.Overflows = 1; },
        [](TOVN_Statistics& s) { s.ReceiveBuffer.OverflowDate = 1; },
        [](TOVN_Statistics& s) { s.TransmitBuffer.Amount = 1; },
        [](TOVN_Statistics& s) { s.TransmitBuffer.OverflowDate = 1; },
        [](TOVN_Statistics& s) { s.TotalBytes = 1; },
        [](TOVN_Statistics& s) { s.ReSyncs = 1; },
        [](TOVN_Statistics& s) { s.LastReSync = 1; },
        [](TOVN_Statistics& s) { s.RunningSince = 1; },
        [](TOVN_Statistics& s) { s.DeviceMs = 1; },
        [](TOVN_Statistics& s) { s.ServerRunning = true; },
        [](TOVN_Statistics& s) { s.ServerClientCount = 1; },
        [](TOVN_Statistics& s) { s.ServerDataText = "1"; },
    };
    const TOVN_Statistics base;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        TOVN_Statistics changed;
        changes[i](changed);
        EXPECT_FALSE(SameStatistics(base, changed)) << i;
    }
    // The peak mark is left out of the comparison on purpose of the copy: the window clears its
    // own mark while the source keeps its mark set, and the two must still count as equal.
    TOVN_Statistics marked;
    marked.TransmitBuffer.AllChanged = true;
    EXPECT_TRUE(SameStatistics(base, marked));
}

TEST_F(StatisticWinTest, ServerLine) {
    TOVN_Statistics r;
    r.ServerRunning = true;
    r.ServerClientCount = 3;
    r.ServerDataText = "120/118/0";
    Show(r);
    EXPECT_EQ(Text("LabelServerRunning"), "Server running");
    EXPECT_EQ(Text("LabelServerClientCount"), "3");
    EXPECT_EQ(Text("LabelServerDataPerClient"), "120/118/0");

    // The client count and data text are still filled in the record; the stopped server alone
    // turns both labels back to a dash.
    r.ServerRunning = false;
    Show(r);
    EXPECT_EQ(Text("LabelServerRunning"), "no Server running");
    EXPECT_EQ(Text("LabelServerClientCount"), "-");
    EXPECT_EQ(Text("LabelServerDataPerClient"), "-");
}

// A new window shows dashes, so the zeros prove that the first update writes the labels even for a
// record with nothing in it. Only the unknown device time stays a dash.
TEST_F(StatisticWinTest, AClearedRecordOfASourceWithoutDeviceShowsZeros) {
    Show(TOVN_Statistics{});
    for (const char* name : {"LabelRBufferAmount", "LabelRBufferHigh", "LabelRBufferOverflowCount",
                             "LabelTotalReceived", "LabelTBufferAmount", "LabelReSyncCount"})
        EXPECT_EQ(Text(name), "0") << name;
    EXPECT_EQ(Text("LabelRunningSinceMs"), "-");
    EXPECT_EQ(Text("LabelServerRunning"), "no Server running");
}

TEST_F(StatisticWinTest, NoUpdateWithoutCounterSessionOrWhileTheSessionIsReplaced) {
    TOVN_Statistics r;
    r.ReceiveBuffer.Amount = 42;

    // The second argument makes a session without a counter. The reader is shared by both windows,
    // so the empty Asked list at the end covers this window and the one being replaced.
    TTestCounterSession sensor(1, false);
    TStatisticChild other(nullptr, 2, &sensor, nullptr);
    Record = r;
    other.UpdateDisplay(nullptr);
    EXPECT_EQ(other.LabelRBufferAmount->text(), "-");

    Child->MarkBasesChanged();
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "-");
    EXPECT_TRUE(Asked.empty());
}

// The update between marking and replacement must leave no trace: the reader is asked once in
// total, and for the new session.
TEST_F(StatisticWinTest, AfterASessionReplacementTheNewSessionsRecordsAreShown) {
    TOVN_Statistics r;
    r.ReceiveBuffer.Amount = 42;
    Child->MarkBasesChanged();
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "-");

    TTestCounterSession replacement(0);
    Child->SessionChanged(&replacement);
    Child->UpdateSession(1);
    Child->UpdateSession(2);
    Show(r);
    EXPECT_EQ(Text("LabelRBufferAmount"), "42");
    EXPECT_EQ(Asked, std::vector<TSessionItem*>{&replacement});
}

// With no reader nothing fills the record, and the labels show 0 instead of keeping their dashes.
TEST_F(StatisticWinTest, WithoutAnInstalledReaderTheRecordReadsCleared) {
    SetCounterStatisticsFunc(nullptr);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Text("LabelRBufferAmount"), "0");
}

// The reader installed here ignores the session and reads the source by its id, so the figures
// pass through the real source layer before they reach the window.
TEST_F(StatisticWinTest, ReadsASimulatorSourceThroughTheSourceLayer) {
    Multi_Initialize();
    const std::int32_t id = Multi_CreateSource();
    std::string connection = "DemoData";
    ASSERT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
    SetCounterStatisticsFunc(
        [id](TSessionItem*, TOVN_Statistics& statistics) { Multi_GetStatistics(statistics, id); });
    // The simulator's first report reaches the receive buffer on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms, because the first bytes arrive at an unknown moment, and gives up after 20
    // seconds. The steady clock keeps a change of the system time from moving the deadline.
    while (Child->Statistics.ReceiveBuffer.Amount == 0 && std::chrono::steady_clock::now() < deadline) {
        Child->UpdateDisplay(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Multi_Finalize();
    // The labels are compared with the window's own copy, which was stored in the same update that
    // wrote them. A fresh reading of the source could already have moved on.
    const std::uint32_t amount = Child->Statistics.ReceiveBuffer.Amount;
    ASSERT_GT(amount, 0u);
    EXPECT_EQ(Text("LabelRBufferAmount"), UIntToGroupedStr(amount, '.'));
    EXPECT_EQ(Text("LabelRBufferAllTimeHigh"),
              UIntToGroupedStr(Child->Statistics.ReceiveBuffer.AllTimeHigh, '.'));
    EXPECT_EQ(Text("LabelServerRunning"), "no Server running");
}

TEST_F(StatisticWinTest, RegisteredAsViewTypeEleven) {
    TAppSettings settings;
    TChildRegistry registry(settings);
    RegisterStatisticView(registry);
    TMDIChild* child = registry.CreateChildView(vtStatistic, &Session, false);
    ASSERT_NE(dynamic_cast<TStatisticChild*>(child), nullptr);
    EXPECT_EQ(child->Tag(), 2);
    // The test owns this window, as the fixture holds only the one it built itself.
    delete child;
}

TEST_F(StatisticWinTest, Rendering) {
    TOVN_Statistics r;
    r.RunningSince = At(14, 9, 30, 5);
    r.DeviceMs = 123456789;
    r.ReSyncs = 1;
    r.LastReSync = At(14, 11, 2, 3);
    r.ReceiveBuffer.SetAmount(1234567);
    r.ReceiveBuffer.AllTimeHighDate = At(14, 10, 0, 0);
    r.TotalBytes = 9876543210;
    r.TransmitBuffer.SetAmount(2048);
    r.TransmitBuffer.Overflows = 3;
    r.TransmitBuffer.OverflowDate = At(14, 10, 15, 0);
    r.ServerRunning = true;
    r.ServerClientCount = 2;
    r.ServerDataText = "1.024";
    Session.SetParams("USB:1", "Lab PHM", 0x00FF00);
    // The name was changed after the window was built, so the window has to be told before its
    // title can read "[A: Lab PHM]".
    Child->UpdateSession(1);
    Child->setFont(QFont("DejaVu Sans", 8));
    Show(r);
    const QImage image = SaveWindowPng(*Child, "StatisticWin.png");
    EXPECT_EQ(image.size(), QSize(829, 214));
    EXPECT_EQ(Child->windowTitle().toStdString(), "[A: Lab PHM] Statistics");
}

} // namespace
