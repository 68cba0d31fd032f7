/*
 * Drives a counter session from its open string down to a scripted client library and checks what
 * comes out. The fixture swaps the counter entry of the shared device factory, so opening a
 * session builds the real counter device over a fake ping and the fake library. Results are read
 * back from the message handler, the state callback, the sync list, the sampler sink and the
 * captured log. The source list, sync list, sampler and factory are shared by the whole process,
 * so setup and teardown must bracket a test in a fixed order. The last tests cover a library that
 * fails to load and a report thread whose timed wait is a gate held by the test.
 */
#include "sessions/NTD_Sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "devices/netcounter/OVN_NTD_Device.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "fakes/ntdlib/FakeNtdLibrary.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Answers the ping that opening a network counter sends.
class TPingNet : public TNetSystem {
public:
    // The host is taken from the last argument, so options before it do not show in Pings; args
    // must not be empty, since back() needs an element. An unanswered ping returns 1 and only the
    // header line, without a reply line.
    TCommandResult Run(const std::string& program, const std::vector<std::string>& args) override {
        std::lock_guard<std::mutex> lock(FLock);
        Pings.push_back(program + " " + args.back());
        if (!Answers) return {true, 1, "PING " + args.back() + "\n\n"};
        return {true, 0, "PING " + args.back() + "\n64 bytes from " + args.back() + ": icmp_seq=1\n"};
    }
    std::string LocalHostName() override { return "box"; }
    std::vector<std::string> ResolveIPv4(const std::string&) override { return {}; }

    // Tests write this without the lock, so set it before the open that pings.
    bool Answers = true;
    std::vector<std::string> Pings;

private:
    std::mutex FLock;
};

// Keeps session updates only and discards the other sampler calls, so a test sees just the events
// that sessions raise.
class TRecordingSampler : public TMultiSamplerSink {
public:
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t index, bool isCopy, std::int32_t eventType, const std::string&) override {
        std::lock_guard<std::mutex> lock(FLock);
        // Index 2 with event type 4 becomes "2:4", and a copy would give "2c:4". The event's text
        // is dropped.
        Events.push_back(std::to_string(index) + (isCopy ? "c" : "") + ":" + std::to_string(eventType));
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard<std::mutex> lock(FLock);
        // Returns a copy made under the lock, so the caller can compare it while further events
        // arrive.
        return Events;
    }

private:
    std::mutex FLock;
    std::vector<std::string> Events;
};

// One call of the message handler, with the fields in the order of its arguments, so expected
// lists can be written as plain braces. The defaulted comparison covers all six fields, which
// makes a wrong kind or flag fail a test as well.
struct TMessage {
    std::int32_t Index;
    std::int32_t Code;
    std::int32_t SubCode;
    std::string Text;
    std::int32_t Kind;
    // Holds the flag as the session passes it. The tests expect true even for messages raised by
    // their own calls, so it does not tell which thread called.
    bool ViaThread;
    bool operator==(const TMessage&) const = default;
};

// Lets a failed comparison print readable fields instead of raw bytes. It must stay in the
// namespace of TMessage, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const TMessage& m) {
    return os << "{" << m.Index << ", " << m.Code << "/" << m.SubCode << ", \"" << m.Text << "\", kind "
              << m.Kind << (m.ViaThread ? ", via thread}" : "}");
}

// A device whose command write fails with an exception.
class TThrowingDevice : public TFakeDevice {
public:
    using TFakeDevice::TFakeDevice;
    // Only the write is replaced; the rest is inherited from the fake, so a session can connect
    // first and fail on its first command.
    bool DeviceWrite(const std::string&) override { throw std::runtime_error("link broke"); }
};

class NTD_Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops sources left over from before, so the test starts with a fresh list.
        Multi_Finalize();
        // Saves a copy of the whole factory, not just the counter entry, so a test may replace
        // other entries too and TearDown still restores them.
        FSavedFactory = DefaultSourceDeviceFactory();
        DefaultSourceDeviceFactory().NetworkCounter =
            [this](const TSourceDeviceArgs& a, const std::string& ip) -> TSourceDeviceFactory::TDevicePtr {
            // Net is passed on by reference and the lambda captures the fixture, so neither this
            // factory entry nor a device made by it may outlive the test.
            return std::make_unique<TOVN_NTDDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip, Net);
        };
        Multi_Initialize();
        CreateSyncList();
        SetMultiSampler(&Sampler);
    }
    void TearDown() override {
        // The session goes first: its end frees its source, which needs the source list, and
        // closing can still send messages. Leaving this to the destructor would be too late,
        // because FMessageLock is declared after Session and would be destroyed before it.
        Session.reset();
        SetMultiSampler(nullptr);
        FreeSyncList();
        Multi_Finalize();
        // Clears the pointer to the fixture's Event that the report thread test sets. This follows
        // Multi_Finalize, so the sources that borrow the event go first.
        Multi_SetReceiveEvent(nullptr, 0);
        DefaultSourceDeviceFactory() = FSavedFactory;
    }

    // Messages may come from the report thread.
    TSessionMessageHandler RecordMessages() {
        return [this](std::int32_t i, std::int32_t code, std::int32_t sub, const std::string& text,
                      std::int32_t kind, bool viaThread) {
            std::lock_guard<std::mutex> lock(FMessageLock);
            Messages.push_back({i, code, sub, text, kind, viaThread});
        };
    }
    TNTDSessionItem& Make(std::int32_t index = 0) {
        // The new session is built before the assignment destroys the old one, so both exist for a
        // moment and the old one's end can still reach the recorders. References from an earlier
        // call dangle afterwards.
        Session = std::make_unique<TNTDSessionItem>(
            Log.Id(), index, [this](TSessionItem* s) { StateChanges.push_back(s); }, RecordMessages());
        return *Session;
    }
    // A session opened on a counter, its messages so far dropped.
    TNTDSessionItem& Opened() {
        TNTDSessionItem& s = Make();
        s.SetOpenParams("NTD:/10.1.2.3", ctNetwork, 0xFFFF00, "");
        std::string errorText;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_TRUE(s.OpenDevice(errorText)) << errorText;
        Messages.clear();
        StateChanges.clear();
        return s;
    }
    std::vector<TMessage> TakeMessages() {
        std::lock_guard<std::mutex> lock(FMessageLock);
        std::vector<TMessage> taken;
        // Swapping empties the store in the same locked step, so a message is handed out once and
        // the next expectation covers only what came since.
        taken.swap(Messages);
        return taken;
    }
    bool Logged(const std::string& line) const { return Log.Text().find(line) != std::string::npos; }

    // Outlives the sources, which borrow it.
    TOVN_Event Event;
    TFakeNtdLibrary Fake;
    TPingNet Net;
    TLogCapture Log;
    TRecordingSampler Sampler;
    std::vector<TMessage> Messages;
    std::vector<TSessionItem*> StateChanges;
    std::unique_ptr<TNTDSessionItem> Session;

private:
    std::mutex FMessageLock;
    TSourceDeviceFactory FSavedFactory;
};

} // namespace

TEST_F(NTD_Sessions, CreatesItsSourceDataManagerAndChannelNames) {
    // Takes a number only to learn where the count stands; the session's own source must get the
    // next one.
    const std::int32_t before = Multi_CreateSource();
    TNTDSessionItem& s = Make(1);
    EXPECT_EQ(s.Name, "TNTDSessionItem[1/False]");
    EXPECT_EQ(s.SessionType, stNetCounter);
    EXPECT_EQ(s.MultiID, before + 1);
    EXPECT_NE(Multi_GetSource(s.MultiID), nullptr);
    ASSERT_NE(s.PHM_DM, nullptr);
    EXPECT_EQ(s.GetDataManager(), s.PHM_DM);
    EXPECT_EQ(s.PHM_DM->GetSourceId(), s.MultiID);
    // Channel numbers start at 1 and include the upper bound.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        EXPECT_EQ(s.Channels.GetName(n), "NTD_B" + std::to_string(n));
        EXPECT_EQ(s.VirtualChannels.GetName(n), "VNTD_B" + std::to_string(n));
    }
    EXPECT_FALSE(s.Connected);
    const std::string log = Log.Text();
    const std::size_t create = log.find("TNTDSessionItem[1/False].Create");
    const std::size_t dm = log.find("TNTDSessionItem[1/False].CreateDatamanager");
    const std::size_t created =
        log.find("TNTDSessionItem[1/False].Created: MultiID=" + std::to_string(before + 1));
    // Only this position needs its own check. npos is the largest value, so a missing "Created"
    // line would pass the comparison below, while a missing earlier line makes one of them fail.
    ASSERT_NE(created, std::string::npos) << log;
    EXPECT_LT(create, dm);
    EXPECT_LT(dm, created);
}

TEST_F(NTD_Sessions, AGoneSessionClosesAndFreesItsSource) {
    TNTDSessionItem& s = Opened();
    // Copied out, because s refers to a destroyed object after the reset.
    const std::int32_t id = s.MultiID;
    ASSERT_NE(Multi_GetSource(id)->GetDevice(), nullptr);
    Session.reset();
    EXPECT_EQ(Multi_GetSource(id), nullptr);
}

TEST_F(NTD_Sessions, DataManagerEventsReachTheWindowAndTheSampler) {
    TNTDSessionItem& s = Make(2);
    s.PHM_DM->BaseSetChannelCount(5);
    // Only a store that held samples tells of its reset.
    s.PHM_DM->NextSample(hsNone);
    s.PHM_DM->Reset();
    std::vector<std::string> records;
    while (auto record = TakeSync()) {
        EXPECT_EQ(record->Sender, &s);
        records.push_back(std::to_string(record->What) + "/" + std::to_string(record->Code) + "/" +
                          std::to_string(record->aInt));
    }
    // Written as What/Code/aInt. The 5 in the first record is the channel count set above.
    EXPECT_EQ(records, (std::vector<std::string>{"3/2/5", "3/2/0", "1/3/0"}));
    // The sampler gets the index given to Make, here 2, with event type 4.
    EXPECT_EQ(Sampler.Snapshot(), std::vector<std::string>{"2:4"});
}

TEST_F(NTD_Sessions, TakesOneRecordPerCallAndShowsEachErrorTextOnce) {
    TNTDSessionItem& s = Opened();
    // The binding passes a library error on only together with data.
    Fake.AddBlock(EcNoError, {1.5, 2.5, 3.5});
    Fake.AddBlock(EcTimedOut, {0.0});
    Fake.AddBlock(EcNoError, {4.5});
    Fake.AddBlock(EcTimedOut, {0.0});
    Fake.AddBlock(EcConnectionRefused, {0.0});
    Fake.SetErrorText("link timed out");

    const auto report = [&] { return s.GetReport(); };
    // Three values from one block, then the error.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(report()) << "call " << i + 1;
    // The first fetch served three calls and the fourth needed the second, so a block is used up
    // before the library is asked again.
    EXPECT_EQ(Fake->GetDataCalls, 2);
    EXPECT_TRUE(report());
    // The same text again, after a value in between: not shown again.
    EXPECT_TRUE(report());
    // Changed between the sixth and seventh call, so the fourth and sixth meet the same text and
    // the seventh a new one.
    Fake.SetErrorText("refused by counter");
    EXPECT_TRUE(report());
    // Nothing left: no value now.
    EXPECT_FALSE(report());
    EXPECT_FALSE(report());

    // Messages carry the mapped error code as their subcode, not the library's raw one.
    const std::int32_t timedOut = MapLibError(EcTimedOut);
    const std::int32_t refused = MapLibError(EcConnectionRefused);
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 21, timedOut, "link timed out", 0, true},
                                                     {0, 21, refused, "refused by counter", 0, true}}));
    EXPECT_TRUE(
        Logged("TNTDSessionItem[0/False].AddError Code=21/" + std::to_string(timedOut) + ": link timed out"));
    // Fetched, not evaluated.
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 0);

    // A new connection shows a text again.
    s.CloseDevice(false);
    std::string errorText;
    ASSERT_TRUE(s.OpenDevice(errorText));
    TakeMessages();
    Fake.AddBlock(EcTimedOut, {0.0});
    Fake.SetErrorText("link timed out");
    EXPECT_TRUE(report());
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 21, timedOut, "link timed out", 0, true}}));
}

TEST_F(NTD_Sessions, OpensAndClosesThroughItsSource) {
    TNTDSessionItem& s = Make();
    s.SetOpenParams("NTD:/10.1.2.3", ctNetwork, 0xFFFF00, "");
    // Starts with a stale text to prove that a successful open clears it.
    std::string errorText = "old";
    ASSERT_TRUE(s.OpenDevice(errorText));
    EXPECT_EQ(errorText, "");
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(Net.Pings, std::vector<std::string>{"ping 10.1.2.3"});
    EXPECT_EQ(std::string(Fake->LastAddress), "10.1.2.3");
    EXPECT_EQ(Fake->StartCalls, 1);
    ASSERT_NE(Multi_GetActualDevice(s.MultiID), nullptr);
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 71, 0, "Connected to: NTD:/10.1.2.3", 2, true}}));
    EXPECT_TRUE(Logged("TNTDSessionItem[0/False].OpenDevice: NTD:/10.1.2.3"));
    StateChanges.clear();

    s.CloseDevice(true);
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(Fake->CloseCalls, 1);
    EXPECT_EQ(Multi_GetActualDevice(s.MultiID), nullptr);
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 71, 0, "Disconnect", 2, true}}));
    // Closing calls the state callback with a null session, whereas a visible parameter change
    // passes the session itself.
    EXPECT_EQ(StateChanges, std::vector<TSessionItem*>{nullptr});
    // The sampler is not cleared after the open, so this also shows that opening sent it nothing.
    EXPECT_EQ(Sampler.Snapshot(), std::vector<std::string>{"0:12"});
    EXPECT_TRUE(Logged("TNTDSessionItem[0/False].CloseDevice: NTD:/10.1.2.3, stopServer=True"));

    // Not connected: nothing at all.
    s.CloseDevice(true);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(StateChanges.size(), 1u);
    EXPECT_EQ(Sampler.Snapshot().size(), 1u);
    EXPECT_EQ(Fake->CloseCalls, 1);
}

TEST_F(NTD_Sessions, FailedOpensLeaveTheSessionClosedWithTheReason) {
    struct TCase {
        const char* Name;
        bool PingAnswers;
        std::uint8_t OpenResult;
        const char* ErrorText;
        // Zero for the unreachable host, because a failed ping ends the open before the library is
        // asked for a connection.
        int LibraryOpens;
    } const cases[] = {
        {"unreachable", false, EcNoError, "No connection to network device 10.1.2.3", 0},
        {"refused", true, EcConnectionRefused, "counter refused", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::int32_t loads = Fake->InitCalls;
        // A fresh script resets the counters, so OpenCalls counts this case alone; InitCalls is
        // put back to run on across the cases.
        Fake.Script() = TFakeNtdScript{};
        Fake->InitCalls = loads;
        Net.Answers = c.PingAnswers;
        Fake->OpenResult = c.OpenResult;
        // Set in both cases, so the unreachable one also proves that its reason comes from the
        // ping and not from the library.
        Fake.SetErrorText("counter refused");
        TNTDSessionItem& s = Make();
        s.SetOpenParams("NTD:/10.1.2.3", ctNetwork, 0xFFFF00, "");
        std::string errorText;
        EXPECT_FALSE(s.OpenDevice(errorText));
        EXPECT_EQ(errorText, c.ErrorText);
        EXPECT_FALSE(s.Connected);
        EXPECT_EQ(Fake->OpenCalls, c.LibraryOpens);
        EXPECT_EQ(Multi_GetActualDevice(s.MultiID), nullptr);
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_TRUE(Logged("ERROR: TNTDSessionItem[0/False].OpenDevice: NTD:/10.1.2.3 failed: " +
                           std::string(c.ErrorText)));
        // Closing a session that never opened tells nobody.
        StateChanges.clear();
        Session.reset();
        EXPECT_TRUE(StateChanges.empty());
    }
}

TEST_F(NTD_Sessions, OnlyVisibleParametersTellTheWindow) {
    struct TCase {
        const char* Name;
        const char* OpenString;
        std::int32_t ConnectionType;
        TColor Color;
        const char* FriendlyName;
        bool Told;
    } const cases[] = {
        {"same", "NTD:/10.1.2.3", ctNetwork, 0x00FF00, "Lab", false},
        {"connection type only", "NTD:/10.1.2.3", ctUSB, 0x00FF00, "Lab", false},
        {"open string", "NTD:/10.1.2.4", ctNetwork, 0x00FF00, "Lab", true},
        {"colour", "NTD:/10.1.2.3", ctNetwork, 0x0000FF, "Lab", true},
        {"friendly name", "NTD:/10.1.2.3", ctNetwork, 0x00FF00, "Bench", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNTDSessionItem& s = Make();
        s.SetOpenParams("NTD:/10.1.2.3", ctNetwork, 0x00FF00, "Lab");
        // Drops the notice caused by the starting parameters, so only the second call is judged.
        StateChanges.clear();
        s.SetOpenParams(c.OpenString, c.ConnectionType, c.Color, c.FriendlyName);
        EXPECT_EQ(StateChanges, c.Told ? std::vector<TSessionItem*>{&s} : std::vector<TSessionItem*>{});
        // The new type is stored even in the case where the window is not told.
        EXPECT_EQ(s.ConnectionType, c.ConnectionType);
        EXPECT_EQ(s.GetOpenString(), c.OpenString);
    }
}

TEST_F(NTD_Sessions, CommandsReachTheSourceOrTellWhyNot) {
    TNTDSessionItem& s = Make();
    // Closed: the source refuses.
    EXPECT_FALSE(s.SendCommand("\x50"));
    std::vector<TMessage> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Code, 76);
    EXPECT_EQ(messages[0].Kind, 0);
    EXPECT_FALSE(messages[0].Text.empty());

    s.SetOpenParams("NTD:/10.1.2.3", ctNetwork, 0xFFFF00, "");
    std::string errorText;
    ASSERT_TRUE(s.OpenDevice(errorText));
    TakeMessages();
    // The message shows the given label, not the command byte. Code 75 with kind 2 marks a sent
    // command, 76 with kind 0 a refused one.
    s.SetCommand("\x50", "Mode Phase");
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 75, 0, "Cmd Mode Phase", 2, true}}));

    s.SetCommand("", "Nothing");
    EXPECT_EQ(TakeMessages(),
              (std::vector<TMessage>{{0, 76, 0, "Invalid command length = 0, valid: 1..127", 0, true}}));
    EXPECT_TRUE(s.Connected);
}

TEST_F(NTD_Sessions, LogsALoginCommandWithItsTokenMasked) {
    TNTDSessionItem& s = Make();
    // The literal is split because "\x12" followed directly by "ABCDEF" would be read as one long
    // hex escape. The length of 10 covers two leading bytes and eight letters.
    const std::string login("\x85\x12"
                            "ABCDEFGH",
                            10);
    s.SendCommand(login);
    // Two stars stand for one masked byte, so the eight letters give sixteen. The session is
    // closed here, which shows that a command that cannot be sent is logged and masked too.
    EXPECT_TRUE(Logged("TNTDSessionItem[0/False].SendCommand 8512****************")) << Log.Text();
    EXPECT_FALSE(Logged("4142434445464748"));
}

TEST_F(NTD_Sessions, ACommandTheDeviceFailsOnIsRefusedWithItsReason) {
    // Only the simulator entry is replaced; the "DemoData" open string leads to it.
    DefaultSourceDeviceFactory().Simulator =
        [&](const TSourceDeviceArgs& a) -> TSourceDeviceFactory::TDevicePtr {
        auto d = std::make_unique<TThrowingDevice>(OVN_Simul, ptUnknown, a.LogId);
        d->DirectWrite = true;
        return d;
    };
    TNTDSessionItem& s = Make();
    s.SetOpenParams("DemoData", ctDemoNone, 0xFFFF00, "");
    std::string errorText;
    ASSERT_TRUE(s.OpenDevice(errorText)) << errorText;
    TakeMessages();
    StateChanges.clear();

    // The source turns the failure into its reason; the connection stays.
    s.SetCommand("\x50", "Mode Phase");
    // The exception does not leave SetCommand; its type and text end up in the refusal message.
    EXPECT_EQ(
        TakeMessages(),
        (std::vector<TMessage>{{0, 76, 0, "Command failed: EXCEP(std::runtime_error) link broke", 0, true}}));
    EXPECT_TRUE(s.Connected);
    EXPECT_TRUE(StateChanges.empty());
}

TEST_F(NTD_Sessions, DebugFilesFollowTheLevelInTheDebugFolder) {
    TTempFolder folder("ntdsession");
    TNTDSessionItem& s = Make(1);
    std::string errorText = "old";
    s.SetDebugPath(errorText, folder.Dir());
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(s.DebugPath.back(), '/');
    EXPECT_EQ(s.DebugPath, folder.Dir());

    const struct {
        std::int32_t Level;
        bool FileOn;
        // Level 2 writes a full file, level 1 a file with errors only, and level 0 closes it.
        // Going downwards also checks the change from one open file to another.
        bool ErrorsOnly;
    } levels[] = {{2, true, false}, {1, true, true}, {0, false, false}};
    TSourceItem* source = Multi_GetSource(s.MultiID);
    ASSERT_NE(source, nullptr);
    for (const auto& l : levels) {
        SCOPED_TRACE(l.Level);
        errorText = "old";
        s.Debug(errorText, l.Level);
        EXPECT_EQ(errorText, "");
        EXPECT_EQ(s.DebugLevel, l.Level);
        EXPECT_EQ(IsLogOpen(source->FLogId), l.FileOn);
        if (l.FileOn) {
            EXPECT_EQ(source->FDebugFileErrorsOnly, l.ErrorsOnly);
            // A new file per switch-on, its name stamped with the time.
            const std::string name = Multi_GetDebugFileName(s.MultiID);
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(name.rfind(s.DebugPath + "OVN_DLL_LOG_B_", 0), 0u) << name;
            EXPECT_EQ(name.substr(name.size() - 4), ".txt");
        }
    }
    EXPECT_TRUE(Logged("TNTDSessionItem[1/False].DebugFileName=")) << Log.Text();

    s.DebugFlags(true, false);
    EXPECT_TRUE(s.DebugReport);
    EXPECT_FALSE(s.DebugLowLevel);
    EXPECT_TRUE(source->FReportLog);
    EXPECT_FALSE(source->FLowLevelLog);

    const std::string kept = s.DebugPath;
    // New folders cannot be made under /proc, even by root, so the call has to fail, and the
    // session must keep its former path.
    s.SetDebugPath(errorText, "/proc/no-such-folder");
    EXPECT_NE(errorText, "");
    EXPECT_EQ(s.DebugPath, kept);
}

// The client library cannot be loaded: CTest runs this once per broken
// library build and names the case in QTR_NTD_LOAD_CASE; without it the
// complete fake is on the search path.
TEST(NTD_SessionsLoad, ALoadFailureReachesTheSessionAsText) {
    const char* variable = std::getenv("QTR_NTD_LOAD_CASE");
    // getenv returns null for an unset variable, which must not be passed to the string
    // constructor.
    const std::string loadCase = variable != nullptr ? variable : "";
    TSourceDeviceArgs args;
    if (loadCase.empty()) {
        const auto device = DefaultSourceDeviceFactory().NetworkCounter(args, "127.0.0.1");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->DeviceType, OVN_NetworkCounter);
        return;
    }
    // A misspelt case name stops here instead of being checked against the wrong text.
    ASSERT_TRUE(loadCase == "missing" || loadCase == "noversion") << loadCase;
    const std::string expected = loadCase == "missing"
                                     ? "Load error libovnm_cdylib.so: not found"
                                     : "Load error libovnm_cdylib.so: get_version_date: not found";

    // A bare source comes first, to show the failure below the session; the session must then
    // report the same text.
    TSourceItem source(0, nullptr, false);
    std::uint8_t userID = 0;
    std::string port;
    std::string baud;
    ASSERT_EQ(source.SplitConnectionString("NTD:/127.0.0.1", userID, port, baud), OVN_No_Err);
    EXPECT_EQ(source.OpenConnection(userID, port, baud, false, false), OVN_DLL_internalError);
    EXPECT_EQ(source.FErrorText, expected);
    EXPECT_FALSE(source.IsOpen());

    Multi_Initialize();
    std::vector<TMessage> messages;
    {
        // Lives in an inner block, so it is gone before Multi_Finalize and anything its end
        // reported would show in the message check.
        TNTDSessionItem session(-1, 0, nullptr,
                                [&](std::int32_t i, std::int32_t code, std::int32_t sub,
                                    const std::string& text, std::int32_t kind, bool via) {
                                    messages.push_back({i, code, sub, text, kind, via});
                                });
        session.SetOpenParams("NTD:/127.0.0.1", ctNetwork, 0xFFFF00, "");
        // A second open tries the library again and fails the same way.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            std::string errorText;
            EXPECT_FALSE(session.OpenDevice(errorText));
            EXPECT_EQ(errorText, expected);
            EXPECT_FALSE(session.Connected);
        }
    }
    EXPECT_TRUE(messages.empty());
    Multi_Finalize();
}

namespace {

// Stands in for the report thread's timed wait: counts the waits and parks
// the thread until the test lets it go on.
class TParkedWait {
public:
    TReportThreadWait Function() {
        // Records the timeout before it blocks, so AwaitWaits returns once the thread is parked or
        // about to release the lock into its wait. The callable refers to this object, which must
        // outlive the thread using it.
        return [this](TOVN_Event&, std::uint32_t ms) {
            std::unique_lock<std::mutex> lock(FLock);
            Timeouts.push_back(ms);
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return FOpen || FAllowed > 0; });
            // A step pays for one wait; once the gate is open, waits pass without using steps up.
            if (!FOpen) --FAllowed;
        };
    }
    // The bound only keeps a broken build from hanging the run.
    bool AwaitWaits(std::size_t n) {
        std::unique_lock<std::mutex> lock(FLock);
        // Counts from the start of the run: after one wait has been seen, the next needs 2, not 1.
        return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return Timeouts.size() >= n; });
    }
    void Step() {
        std::lock_guard<std::mutex> lock(FLock);
        ++FAllowed;
        FChanged.notify_all();
    }
    // Opens the gate for good, so the thread can no longer park and can be joined.
    void Open() {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    std::vector<std::uint32_t> Snapshot() {
        std::lock_guard<std::mutex> lock(FLock);
        return Timeouts;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    // One entry per wait begun, in milliseconds; its size doubles as the count of waits.
    std::vector<std::uint32_t> Timeouts;
    int FAllowed = 0;
    bool FOpen = false;
};

} // namespace

TEST_F(NTD_Sessions, ReportThreadPollsAnOpenedCounterUntilItIsClosed) {
    Fake.AddBlock(EcNoError, {1.5, 2.5, 3.5});
    Fake.AddBlock(EcTimedOut, {0.0});
    Fake.AddBlock(EcNoError, {4.5});
    Fake.SetErrorText("link timed out");

    Multi_SetReceiveEvent(&Event, 0);
    // The registry and the gate are declared before the thread and so outlive it. The registry
    // also ends with the test body, before TearDown finalizes the source list.
    TSessionRegistry sessions;
    TParkedWait wait;
    TNTDSessionItem* s = nullptr;
    {
        auto owned = std::make_unique<TNTDSessionItem>(Log.Id(), 0, nullptr, RecordMessages());
        // Taken before the move, since the registry owns the session from then on.
        s = owned.get();
        sessions.Add(std::move(owned));
    }
    s->SetOpenParams("NTD:/127.0.0.1", ctNetwork, 0xFFFF00, "");
    std::string errorText;
    ASSERT_TRUE(s->OpenDevice(errorText)) << errorText;
    EXPECT_EQ(Net.Pings, std::vector<std::string>{"ping 127.0.0.1"});
    TakeMessages();

    {
        TQTR_ReportThread thread(&Event, sessions, wait.Function());
        // Lets the thread go before it is joined, also when an assertion ends the block.
        struct TReleaseOnExit {
            TParkedWait& Wait;
            // Declared after the thread, hence destroyed before it, which opens the gate in time
            // for the join.
            ~TReleaseOnExit() { Wait.Open(); }
        } release{wait};
        // The first wait comes only after a pass in which nothing was handled.
        ASSERT_TRUE(wait.AwaitWaits(1));
        // Three fetches return the scripted blocks and the fourth finds nothing, which ends the
        // polling. The thread is parked now, so the counters stand still while they are read.
        EXPECT_EQ(Fake->GetDataCalls, 4);
        EXPECT_EQ(TakeMessages(),
                  (std::vector<TMessage>{{0, 21, MapLibError(EcTimedOut), "link timed out", 0, true}}));
        EXPECT_EQ(s->PHM_DM->GetSampleCount(-1, hsNone), 0);

        // Closed by the window while the thread rests; the next pass finds nothing.
        s->CloseDevice(true);
        EXPECT_EQ(Fake->CloseCalls, 1);
        wait.Step();
        ASSERT_TRUE(wait.AwaitWaits(2));
        // The first rest, with the counter still open, lasts 100 ms; after the close it lasts 1000
        // ms. The fetch count below stays at 4, so a closed session is not polled.
        EXPECT_EQ(wait.Snapshot(), (std::vector<std::uint32_t>{100, 1000}));
        EXPECT_EQ(Fake->GetDataCalls, 4);
    }
    EXPECT_EQ(TakeMessages(), (std::vector<TMessage>{{0, 71, 0, "Disconnect", 2, true}}));
}
