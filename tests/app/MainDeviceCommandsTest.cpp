/*
 * Triggers menu actions of the main window, by name or through the session menus, and checks what
 * arrives in the counter sessions: the raw command bytes, the caption and the debug log line. Each
 * test first adds its sessions and then their menus, because the actions belong to a session;
 * those of session 1 carry the suffix _1. Later tests follow actions that open windows or switch
 * info panels, and calls that select the transmitted channels. The last test leaves the recorded
 * commands behind and sends an interval command through the source layer to the simulator and
 * back.
 */
#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "app/SessionMenuRig.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/CircularBuffer.h"
#include "core/QTR_Sync.h"
#include "fakes/Deadline.h"
#include "sessions/MultiSource.h"
#include "sessions/ui/QTR_SessionBitmap.h"
#include "views/ChildWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

// Takes numbers instead of a string literal so that a zero byte would count as data, and so that
// values above 0x7F need no cast in the tables below.
std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (unsigned v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

class DeviceCommandsTest : public TSessionMenuRig {
protected:
    // Two counter sessions with their menus, so that session 1 has copies.
    void TwoCounters() {
        AddCounter();
        AddCounter();
        AddSessionMenus(0);
        AddSessionMenus(1);
    }
    // An unknown name is reported with its text. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and so cannot be used in a function that returns a pointer.
    TMainAction* Action(const char* name) {
        TMainAction* action = Form->ActionByName(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // Compares just the newest command. A test that must also know how many commands were sent, or
    // that none was, compares the size of Commands itself. The ASSERT keeps back() from being
    // called on an empty list; it leaves this helper, not the calling test.
    void ExpectLast(std::int32_t session, const std::string& bytes, const std::string& caption) {
        const auto& commands = Counter(session)->Commands;
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().Bytes, bytes);
        EXPECT_EQ(commands.back().Caption, caption);
    }
    bool InLog(const std::string& text) const { return App.DebugText().find(text) != std::string::npos; }
};

} // namespace

TEST_F(DeviceCommandsTest, OneByteCommandsReachTheirOwnSession) {
    TwoCounters();
    // Each row names an action, the session it belongs to and the single byte expected there. Rows
    // for session 0 use the plain name, rows for session 1 the _1 copy.
    const struct {
        const char* Action;
        std::int32_t Session;
        unsigned Byte;
        const char* Caption;
    } cases[] = {
        {"ActionClearTransmit", 0, 0x80, "Clear Buffer"},
        {"ActionGetVersion_1", 1, 0x01, "Version"},
        {"Rate1s", 0, 0x29, "Interval 1s"},
        {"Rate1ms_1", 1, 0x20, "Interval 1ms"},
        {"Rate20s_1", 1, 0x2D, "Interval 20s"},
        {"ScramblerAuto_1", 1, 0x5E, "Scrambler Auto"},
        {"ScramblerOff", 0, 0x50, "Scrambler Off"},
        {"ScramblerTrim", 0, 0x5F, "Scrambler Trim"},
        {"ModePhase", 0, 0x40, "Mode Phase"},
        {"ModePhaseDiffAvg_1", 1, 0x45, "Mode Phase Avg Difference"},
        {"ModeRawDataAvg", 0, 0x47, "Mode Raw Data Average"},
    };
    for (const auto& c : cases) {
        // Both counts are taken before the trigger, so that a command that went to the wrong
        // session, or to both, is noticed.
        const std::size_t before0 = Counter(0)->Commands.size();
        const std::size_t before1 = Counter(1)->Commands.size();
        Action(c.Action)->trigger();
        EXPECT_EQ(Counter(c.Session)->Commands.size(), (c.Session == 0 ? before0 : before1) + 1) << c.Action;
        // 1 - c.Session is the other session, which works because the table uses just the indexes
        // 0 and 1. Its count must not have moved.
        EXPECT_EQ(Counter(1 - c.Session)->Commands.size(), c.Session == 0 ? before1 : before0) << c.Action;
        ExpectLast(c.Session, Bytes({c.Byte}), c.Caption);
    }
    // The numbers belong together: 270 is 256 + 14, the log shows Id=14, and the byte sent for
    // this action was 0x5E = 0x50 + 14.
    EXPECT_EQ(Action("ScramblerAuto_1")->Tag, 270);
    EXPECT_TRUE(InLog("TMainForm.DeviceScramblerExecute[1]: Id=14"));
    EXPECT_TRUE(InLog("TMainForm.ActionGetVersionExecute[1]"));
}

TEST_F(DeviceCommandsTest, SyncEnableIsCheckedBeforeItIsSent) {
    TwoCounters();
    TMainAction* sync = Action("ActionSyncEnable_1");
    sync->setChecked(false);
    bool checkedWhenSent = false;
    // Reads the check mark at the moment the command is sent. A look after trigger() returns could
    // not tell whether the mark was set before or after the sending.
    Counter(1)->OnCommand = [&] { checkedWhenSent = sync->isChecked(); };
    sync->trigger();
    EXPECT_TRUE(checkedWhenSent);
    // Running it again keeps it checked.
    sync->trigger();
    EXPECT_TRUE(checkedWhenSent);
    ExpectLast(1, Bytes({0x0F}), "Sync Enable");
    EXPECT_EQ(Form->FindAction(1, 3, THandlerId::ActionSyncEnableExecute), sync);
}

TEST_F(DeviceCommandsTest, DiffResetOnlyForCounters) {
    // The sensor takes index 0 and the counter index 1, so the two halves of the test address
    // different kinds of session through the same action.
    AddSensor(stSensor, 6);
    AddCounter();
    AddSessionMenus(0);
    AddSessionMenus(1);
    // The sensor has no Action entries of its own; its copy would do nothing.
    Form->SessionMenus().GetSessionAction("ActionReCenter", 0)->trigger();
    EXPECT_FALSE(InLog("TMainForm.ActionReCenterExecute[0]"));

    // Makes sure the flag is still clear, so that finding it set below is the work of the action.
    ASSERT_FALSE(Counter(1)->FReCenterPending);
    Action("ActionReCenter_1")->trigger();
    ExpectLast(1, Bytes({0x0A}), "Diff Reset");
    EXPECT_TRUE(Counter(1)->FReCenterPending);
}

TEST_F(DeviceCommandsTest, PPICommandBytes) {
    AddCounter();
    AddSessionMenus(0);
    Counter(0)->Interval = 1000;
    std::int16_t offset = -250;
    bool hasWindow = true;
    // Stands in for the info window that supplies the offset. The variables are captured by
    // reference, so each later step changes the answer by assigning offset or hasWindow; returning
    // false means that there is no window.
    Form->InfoPPIoffset = [&](std::int32_t session, std::int16_t& value) {
        EXPECT_EQ(session, 0);
        value = offset;
        return hasWindow;
    };
    TMainAction* ppi = Action("PPIactive");
    ppi->setChecked(false);
    ppi->trigger(); // on
    // Interval and offset follow 0x60 as two bytes each, low byte first: 1000 = 0x03E8 gives E8
    // 03. The negative offset does not go out in two's complement: -250 is sent as 20000 - 250 =
    // 19750 = 0x4D26, so 26 4D.
    ExpectLast(0, Bytes({0x60, 0xE8, 0x03, 0x26, 0x4D}), "Active Offset -250");
    EXPECT_TRUE(InLog("TMainForm.DevicePPIexecute[0]: Interval=1000=0x03E8 Offset=-250=0x4D26"));
    EXPECT_TRUE(Form->MessagesCopy().empty());

    // An offset equal to the interval, 1000 against 1000, already brings message 17. The command
    // is sent nevertheless, with the offset unchanged as E8 03.
    offset = 1000;
    // The first trigger left the action checked. Clearing the mark makes the next trigger switch
    // on again instead of off.
    ppi->setChecked(false);
    ppi->trigger();
    ExpectLast(0, Bytes({0x60, 0xE8, 0x03, 0xE8, 0x03}), "Active Offset 1000");
    const auto messages = Form->MessagesCopy();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Code, 17);
    EXPECT_NE(messages[0].Text.find("PPI offset larger than interval"), std::string::npos);

    // The mark is still set from the step before, so this trigger clears it. Switching off sends
    // FF in the place of both values, whatever the interval and offset are.
    ppi->trigger(); // off
    ExpectLast(0, Bytes({0x60, 0xFF, 0xFF, 0xFF, 0xFF}), "Active default");

    hasWindow = false;
    const std::size_t sent = Counter(0)->Commands.size();
    ppi->trigger(); // on, but no info window
    EXPECT_EQ(Counter(0)->Commands.size(), sent);
    EXPECT_TRUE(InLog("TMainForm.DevicePPIexecute[0]: InfoWin not found"));
}

TEST_F(DeviceCommandsTest, ChannelTransmitSelection) {
    AddCounter();
    // Up to 11 channels the count is part of the byte, 0x30 + 11 = 0x3B. From 12 on, 0x3F is
    // followed by the count as a second byte, so 23 channels give 3F 17.
    const struct {
        std::int32_t Channels;
        std::string Bytes;
        const char* Caption;
    } cases[] = {
        {0, Bytes({0x30}), "Transmit all channels"},
        {1, Bytes({0x31}), "Transmit channel 1"},
        {3, Bytes({0x33}), "Transmit channels 1..3"},
        {11, Bytes({0x3B}), "Transmit channels 1..11"},
        {12, Bytes({0x3F, 0x0C}), "Transmit channels 1..12"},
        {16, Bytes({0x3F, 0x10}), "Transmit channels 1..16"},
        {23, Bytes({0x3F, 0x17}), "Transmit channels 1..23"},
    };
    for (const auto& c : cases) {
        Form->DoChannelTransmit(0, c.Channels);
        ExpectLast(0, c.Bytes, c.Caption);
    }
    // Outside the table nothing is sent, and a missing session is no crash.
    const std::size_t sent = Counter(0)->Commands.size();
    // 24 and -1 lie just outside the accepted counts 0 to 23, and session 5 was never added.
    Form->DoChannelTransmit(0, 24);
    Form->DoChannelTransmit(0, -1);
    Form->DoChannelTransmit(5, 3);
    EXPECT_EQ(Counter(0)->Commands.size(), sent);
    // A source that receives another program's data takes no device command:
    // the selection after its open or change is not sent (it would fail).
    for (const char* served :
         {"TCP:127.0.0.1:4000", "tcp:127.0.0.1:4000", "ARCHIVE:127.0.0.1:4000 20260101_100000"}) {
        // The open parameters alone decide here, as the source is not opened. The lower case
        // spelling must be recognised like the upper case one, and the count 0 must be held back
        // just as 4 is.
        Counter(0)->SetOpenParams(served, ctTCPServer, 0x00FFFF, "");
        Form->DoChannelTransmit(0, 4);
        Form->DoChannelTransmit(0, 0);
        EXPECT_EQ(Counter(0)->Commands.size(), sent) << served;
    }
}

TEST_F(DeviceCommandsTest, InfoPanelFollowsTheCheckMark) {
    TwoCounters();
    std::vector<std::tuple<std::int32_t, std::int32_t, bool>> calls;
    Form->InfoShowPanel = [&](std::int32_t session, std::int32_t panel, bool visible) {
        calls.emplace_back(session, panel, visible);
    };
    TMainAction* allan = Action("InfoShowAllan_1");
    // Starts from a known mark, so that the first trigger shows the panel and the second hides it.
    allan->setChecked(false);
    allan->trigger();
    allan->trigger();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_tuple(1, 6, true));
    EXPECT_EQ(calls[1], std::make_tuple(1, 6, false));
    EXPECT_TRUE(InLog("TMainForm.InfoShowExecute: sIndex=1, Panel=6"));
}

TEST_F(DeviceCommandsTest, StatisticsWindowIsOpenedOncePerSession) {
    TwoCounters();
    // Collects the statistics windows of one session. A registry item may have no child, hence the
    // test before GetSession().
    auto statistics = [&](TSessionItem* session) {
        std::vector<TMDIChild*> found;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.ViewId == vtStatistic && item.Child && item.Child->GetSession() == session)
                found.push_back(item.Child);
        return found;
    };
    Action("ActionViewStatistics_1")->trigger();
    ASSERT_EQ(statistics(Counter(1)).size(), 1u);
    TMDIChild* window = statistics(Counter(1))[0];
    EXPECT_TRUE(window->isVisible());
    // Hiding keeps the window registered. The next trigger must show this same object again, which
    // is why the pointers are compared and not just the number of windows.
    window->hide();
    Action("ActionViewStatistics_1")->trigger();
    EXPECT_EQ(statistics(Counter(1)), std::vector<TMDIChild*>({window}));
    EXPECT_TRUE(window->isVisible());
    Action("ActionViewStatistics")->trigger();
    EXPECT_EQ(statistics(Counter(0)).size(), 1u);

    // Heartbeats only in expert mode.
    TMainAction* debug = Form->SessionMenus().GetSessionAction("ActionViewDebug", 1);
    // With Profi still off the action must leave no vtDebug window for either session; the same
    // call after Profi is set opens one for session 1.
    Form->ExecuteAction(*debug);
    for (const TChildItem& item : Form->ChildRegistry().Items())
        EXPECT_NE(item.ViewId, vtDebug);
    Form->Profi = true;
    Form->ExecuteAction(*debug);
    bool heartbeat = false;
    for (const TChildItem& item : Form->ChildRegistry().Items())
        heartbeat =
            heartbeat || (item.ViewId == vtDebug && item.Child && item.Child->GetSession() == Counter(1));
    EXPECT_TRUE(heartbeat);
}

TEST_F(DeviceCommandsTest, DevicesMenuShowsTheChosenDevice) {
    TDeviceListScope devices;
    devices.Add(1234);
    // The index in the device list also serves as the position of the entry in the menu. The
    // second device is chosen so that an action that took the first one would fail.
    const std::int32_t chosen = devices.Add(5678);
    Form->SessionMenus().MenuDevicesUpdate(Form->Devices1);
    Form->Devices1->actions()[chosen]->trigger();
    ASSERT_EQ(Shown, std::vector<std::string>({"FormDevicesInfo"}));
    ASSERT_NE(Forms->FormDevicesInfo->Device(), nullptr);
    EXPECT_EQ(Forms->FormDevicesInfo->Device()->GetSerialNumber(), 5678);
}

// The whole road of an interval command: menu action, session, source layer,
// simulator, and the simulator's next header back as the session's interval.
TEST_F(DeviceCommandsTest, IntervalCommandComesBackFromTheSimulator) {
    Multi_Finalize();
    Multi_Initialize();
    // Declared outside the inner block so that it outlives the session that is opened and closed
    // in there while the source layer holds its address.
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    {
        TOVNSessionItem* opened = OpenSimulatorSession();
        ASSERT_NE(opened, nullptr);
        TOVNSessionItem& session = *opened;

        Action("Rate200ms")->trigger();
        bool arrived = false;
        // The answer comes after an unknown number of reports, so the loop runs until the record
        // is seen or the deadline passes. The wait of 100 keeps it from spinning.
        for (const TDeadline deadline; !arrived && !deadline.Passed();) {
            event.WaitFor(100);
            // Reports are fetched until none is left, before the sync queue is looked at. Their
            // content does not matter here.
            while (session.GetReport()) {
            }
            // Empties the queue even after a hit. The interval counts only as record 6 from this
            // very session with the value 200, so a header that still has the old interval does
            // not end the loop.
            while (std::unique_ptr<TMainSyncData> sync = TakeSync())
                arrived = arrived || (sync->What == 6 && sync->Sender == &session && sync->aInt == 200);
        }
        EXPECT_TRUE(arrived);
        EXPECT_EQ(session.GetInterval(), 200);
        session.CloseDevice(true);
    }
    // The session is closed first, then deleted from the registry, and the source layer is shut
    // down last.
    GetSessionRegistry()->Delete(0);
    Multi_Finalize();
}
