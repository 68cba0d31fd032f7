// The source-management layer over a real network module device, its report
// device and its source item, against the scripted module on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/CircularBuffer.h"
#include "devices/network/BlackHole.h"
#include "devices/usb/UsbThreadRig.h"
#include "sessions/NetworkSourceRig.h"

using netdev_test::TBlackHole;
using netdev_test::TFakeModule;
using netdev_test::WaitUntil;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// A classic frame: a 100 ms time stamp.
const std::string CFrame =
    usbthread_test::Bytes({0x02, 0x05, 0x70, 0x16, 0x00, 0x00, 0x00, 0x01, 0x11, 0xBF});

class NetworkSourceTest : public TNetworkSourceRig {
protected:
    std::int32_t OpenModule() {
        const std::int32_t id = Multi_CreateSource();
        std::string connection = "127.0.0.1";
        EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
        return id;
    }
    TOVN_NetworkDevice& Device(std::int32_t id) {
        return dynamic_cast<TOVN_NetworkDevice&>(*Multi_GetSource(id)->GetDevice());
    }
    // A ColdFire module delivers one block with a frame for slot 1.
    void SendBlock(std::int32_t id) {
        usbthread_test::TCdcHeader h;
        h.ReadPtr = NextRead;
        NextRead += static_cast<std::uint32_t>(CFrame.size());
        ASSERT_TRUE(Module.SendData(usbthread_test::CdcBlock(h, CFrame)));
        TOVN_NetworkDevice& d = Device(id);
        ASSERT_TRUE(WaitUntil([&] { return d.ReceiveBuffer->GetAmount() >= CFrame.size(); }));
        ASSERT_EQ(d.PeerType, ptColdfire);
    }

    std::uint32_t NextRead = 0x100;
};

} // namespace

TEST_F(NetworkSourceTest, ACommandIsSentAtOnceAndARefusalIsItsAnswer) {
    const std::int32_t id = OpenModule();
    Module.Script({"no\r\n"});
    std::string command = "\x41";
    EXPECT_EQ(Multi_SetCommand(id, command), msrFailed);
    EXPECT_THAT(command, HasSubstr("CMD.... "));
    EXPECT_THAT(command, HasSubstr("failed: no"));
    EXPECT_EQ(Multi_GetPendingCmdCount(id), 0);

    // Answered: on the module before any report was read.
    command = "\x42";
    EXPECT_EQ(Multi_SetCommand(id, command), msrOk);
    ASSERT_THAT(Module.Kinds(), ElementsAre("CONNECT", "CMD....", "CMD...."));
    EXPECT_EQ(Module.Requests()[2].back(), '\x42');
}

TEST_F(NetworkSourceTest, AColdFireModuleIsReconnectedDailyByTheFramesItDelivers) {
    const std::int32_t id = OpenModule();
    SendBlock(id);
    Now += 86400001;
    std::string text;
    std::int64_t ms = 0;
    Multi_GetReportEx(id, text, ms);
    EXPECT_THAT(Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
    EXPECT_EQ(Device(id).OpenTick, Now);
    EXPECT_TRUE(Device(id).PortOpened);
}

TEST_F(NetworkSourceTest, QuestionsAnswerAtOnceWhileAReadReconnects) {
    const std::int32_t id = OpenModule();
    SendBlock(id);
    ASSERT_EQ(Multi_GetUserID(id), 1);
    // The serial number is left out: asked live, a ColdFire module starts reading its flash.
    const auto questions = [id] {
        TOVN_Statistics statistics;
        Multi_GetStatistics(statistics, id);
        return std::tuple{Multi_GetUserID(id), Multi_GetFirmwareVersion(id), Multi_GetHardFeature(id),
                          statistics.TotalBytes, Multi_GetIPAddress(id)};
    };
    const auto before = questions();

    // The reconnect pings the module when it closes and again when it reopens;
    // the read is held at the second, whatever the connect back's timing.
    TLatch latch;
    std::atomic<int> pings{0};
    OnPing = [&] {
        if (++pings == 2) latch.Pass();
    };
    Now += 86400001;
    auto read = std::async(std::launch::async, [id] {
        std::string text;
        std::int64_t ms = 0;
        return Multi_GetReportEx(id, text, ms);
    });
    const bool held = latch.AwaitWaiting(1);
    // The display tick's questions, while the read waits inside the reopen.
    auto ask = std::async(std::launch::async, questions);
    // The read stays held until the latch opens, so a question that waited for it
    // would never answer within any bound.
    const bool answered = held && ask.wait_for(10s) == std::future_status::ready;
    latch.Open();
    read.get();
    OnPing = nullptr;
    ASSERT_TRUE(held) << "no reconnect";
    ASSERT_TRUE(answered);
    // What the source held when the read began.
    EXPECT_EQ(ask.get(), before);
    EXPECT_EQ(std::get<4>(before), "127.0.0.1");
    EXPECT_THAT(Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
}

TEST_F(NetworkSourceTest, ClosingCutsShortARequestTheModuleNeverAnswers) {
    const std::int32_t other = OpenFake(OVN_CDC, ptColdfire, 100);
    const std::int32_t id = OpenModule();
    // An ESP module is asked for its hardware features on a worker of its own;
    // this module never answers that.
    Module.Script({TFakeModule::Silence});
    usbthread_test::TTxStream tx;
    ASSERT_TRUE(Module.SendData(tx.Measurement(1)));
    ASSERT_TRUE(WaitUntil([&] { return Module.Kinds().size() == 2; }));
    ASSERT_EQ(Module.Kinds()[1], "CMD....");

    std::atomic<bool> closing{false};
    OnPing = [&] { closing = true; };
    auto close = std::async(std::launch::async, [id] { Multi_CloseConnection(id); });
    ASSERT_TRUE(WaitUntil([&] { return closing.load(); }));
    auto ask = std::async(std::launch::async, [other] { return Multi_GetUserID(other); });
    // Well below the module's 10 s answer time, and roomy on a loaded machine.
    EXPECT_EQ(ask.wait_for(5s), std::future_status::ready) << "another source was held up";
    EXPECT_EQ(close.wait_for(5s), std::future_status::ready) << "the close waited for the module";
    close.get();
    EXPECT_EQ(Multi_GetSource(id)->GetDevice(), nullptr);
    EXPECT_EQ(Module.Kinds().back(), "DISCONN");
}

TEST_F(NetworkSourceTest, AModuleCommandAwaitingItsAnswerHoldsUpNoOtherSource) {
    const std::int32_t other = OpenTextFile({"4000;1", "4000;2"});
    const std::int32_t id = OpenModule();
    const std::uint8_t user = Multi_GetUserID(id);
    // The command waits in its ping until the test lets it go, as it would for
    // a module that answers only after seconds.
    TLatch latch;
    OnPing = [&] { latch.Pass(); };
    Device(id).PingNeeded = true;
    auto command = std::async(std::launch::async, [id] {
        std::string bytes = "\x42";
        return Multi_SetCommand(id, bytes);
    });
    const bool held = latch.AwaitWaiting(1);
    // The report thread and the display tick meanwhile.
    auto meanwhile = std::async(std::launch::async, [id, other] {
        std::int32_t moduleResult = 0;
        const std::string fromModule = Report(id, &moduleResult);
        return std::tuple{Report(other), fromModule, moduleResult, Multi_GetUserID(id)};
    });
    const bool answered = held && meanwhile.wait_for(10s) == std::future_status::ready;
    latch.Open();
    const std::int32_t sent = command.get();
    OnPing = nullptr;
    ASSERT_TRUE(held) << "the command never pinged";
    ASSERT_TRUE(answered) << "the command held the other sources up";
    const auto [otherLine, moduleLine, moduleResult, userMeanwhile] = meanwhile.get();
    EXPECT_THAT(otherLine, testing::MatchesRegex("4000; *1"));
    // The busy source is passed by, and asked about from what it held.
    EXPECT_EQ(moduleLine, "");
    EXPECT_EQ(moduleResult, msrOk);
    EXPECT_EQ(userMeanwhile, user);
    EXPECT_EQ(sent, msrOk);
    EXPECT_EQ(Module.Kinds().back(), "CMD....");
}

TEST_F(NetworkSourceTest, ClosingDoesNotWaitForAWorkerConnectingToAModuleThatIsGone) {
    const std::int32_t id = OpenModule();
    // The module is gone: its SYNs go unanswered, and so do its pings, each
    // after the ping's own time-out.
    TBlackHole hole;
    ASSERT_NE(hole.Port(), 0) << "no port whose SYNs go unanswered";
    Device(id).ManagementPort = hole.Port();
    // Its last data ask for the hardware features on a worker of its own,
    // which now waits in its connect.
    usbthread_test::TTxStream tx;
    ASSERT_TRUE(Module.SendData(tx.Measurement(1)));
    ASSERT_TRUE(WaitUntil([&] { return Device(id).PeerType == ptESP; }));
    PingAnswers = false;
    OnPing = [] { std::this_thread::sleep_for(1500ms); };

    const auto start = std::chrono::steady_clock::now();
    Multi_CloseConnection(id);
    const auto took = std::chrono::steady_clock::now() - start;
    OnPing = nullptr;
    EXPECT_EQ(Multi_GetSource(id)->GetDevice(), nullptr);
    // The close's own ping, not the worker's 5 s connect.
    EXPECT_LT(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(NetworkSourceTest, ACancelledOpenStopsWaitingForAModuleThatIsGone) {
    const std::int32_t id = Multi_CreateSource();
    EXPECT_FALSE(Multi_CancelOpen(id)) << "no open runs";
    TBlackHole hole;
    ASSERT_NE(hole.Port(), 0) << "no port whose SYNs go unanswered";
    ModulePort = hole.Port();
    std::atomic<bool> pinged{false};
    OnPing = [&] { pinged = true; };
    auto open = std::async(std::launch::async, [id] {
        std::string connection = "127.0.0.1";
        const std::int32_t result = Multi_OpenConnection(id, connection, false);
        return std::pair{result, connection};
    });
    ASSERT_TRUE(WaitUntil([&] { return pinged.load(); }));
    // Into its CONNECT request, whose connect the module never answers (5 s).
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Multi_IsOpening(id));
    EXPECT_TRUE(Multi_CancelOpen(id));
    const bool ended = open.wait_for(2500ms) == std::future_status::ready;
    OnPing = nullptr;
    ASSERT_TRUE(ended) << "the open waited for the module's connect";
    const auto [result, text] = open.get();
    EXPECT_EQ(result, msrFailed);
    EXPECT_EQ(text, "Connection closed while opening");
    EXPECT_EQ(Multi_GetSource(id)->GetDevice(), nullptr);
    EXPECT_FALSE(Multi_IsOpening(id));
    EXPECT_FALSE(Multi_CancelOpen(id));
}
