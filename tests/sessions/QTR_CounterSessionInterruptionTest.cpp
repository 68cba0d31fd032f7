// A counter session whose device keeps its connection but stops delivering:
// the network module and the USB transport each report the interruption in
// their own words, and the windows must show the last values as stale until
// the next data come. The reports come from the real devices, their report
// devices and the source layer; only the far ends are stand-ins (the scripted
// module on loopback, the CDC thread behind the USB device).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "devices/network/NetworkRig.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "devices/usb/OVN_UsbThread.h"
#include "devices/usb/UsbThreadRig.h"
#include "fakes/FakeCdcThread.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/UsbFrameBuilder.h"
#include "sessions/NetworkSourceRig.h"
#include "sessions/QTR_CounterSessionTestRig.h"

using netdev_test::TFakeModule;
using netdev_test::WaitUntil;
using testing::HasSubstr;
using testing::Not;

namespace {

// What the session told the user so far, in order.
class TToldMessages {
public:
    TSessionMessageHandler Sink() {
        return [this](std::int32_t, std::int32_t code, std::int32_t sub, const std::string& text,
                      std::int32_t kind, bool) {
            std::lock_guard<std::mutex> g(FLock);
            FMessages.push_back({code, sub, text, kind});
        };
    }
    std::vector<TMessage> Take() {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<TMessage> taken;
        taken.swap(FMessages);
        return taken;
    }

private:
    std::mutex FLock;
    std::vector<TMessage> FMessages;
};

std::string Texts(const std::vector<TMessage>& messages) {
    std::string all;
    for (const TMessage& m : messages)
        all += m.Text + "\n";
    return all;
}

// ---------------------------------------------------------------- network module

// A counter's 100 ms time stamp, framed as a ColdFire module passes it on.
const std::string CModuleFrame = UsbFrame(usbthread_test::Bytes({0x70, 0x16, 0x00, 0x00, 0x00, 0x21}));

class NetworkModuleInterruption : public TNetworkSourceRig {
protected:
    void SetUp() override {
        TNetworkSourceRig::SetUp();
        CreateSyncList();
        SetMultiSampler(&Sampler);
        Session = std::make_unique<TProbeSession>(Logs.Id(), 0, nullptr, Told.Sink());
        Twin = TOVNSessionItem::CopyIVCPart(*Session);
    }
    void TearDown() override {
        Session->CloseDevice(true);
        Twin.reset();
        Session.reset();
        SetMultiSampler(nullptr);
        FreeSyncList();
        TNetworkSourceRig::TearDown();
    }

    TOVN_NetworkDevice& Device() {
        return dynamic_cast<TOVN_NetworkDevice&>(*Multi_GetSource(Session->MultiID)->GetDevice());
    }
    // The module delivers one block; the session reads from it until it is used up.
    void Deliver() {
        usbthread_test::TCdcHeader h;
        h.ReadPtr = FNextRead;
        FNextRead += static_cast<std::uint32_t>(CModuleFrame.size());
        ASSERT_TRUE(Module.SendData(usbthread_test::CdcBlock(h, CModuleFrame)));
        TOVN_NetworkDevice& d = Device();
        ASSERT_TRUE(WaitUntil([&] { return d.ReceiveBuffer->GetAmount() >= CModuleFrame.size(); }));
        for (int i = 0; i < 10 && d.ReceiveBuffer->GetAmount() > 0; ++i)
            Session->GetReport();
        ASSERT_EQ(d.ReceiveBuffer->GetAmount(), 0u);
    }
    // Ten seconds and more without data, then the report thread's next read;
    // waits for the module test that read started.
    void SilentRound() {
        Now += 10001;
        Session->GetReport();
        TOVN_NetworkDevice& d = Device();
        if (d.TryState == 1) {
            ASSERT_TRUE(WaitUntil([&] { return d.TryState == 2; }));
        }
    }

    TLogCapture Logs;
    TSamplerRecorder Sampler;
    TToldMessages Told;
    std::unique_ptr<TProbeSession> Session;
    std::unique_ptr<TOVNSessionItem> Twin;

private:
    std::uint32_t FNextRead = 0x100;
};

} // namespace

TEST_F(NetworkModuleInterruption, ValuesAreStaleWhileTheModuleSendsNothingAndLiveWithItsNextData) {
    TProbeSession& s = *Session;
    s.SetOpenParams("127.0.0.1", ctNetwork, 0, "");
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    // The module has streamed before (its time stamps counted) and falls silent.
    Device().ReceivedSec = 1;
    EXPECT_FALSE(s.ShowsStale());
    Told.Take();

    // It answers no test request: still reachable, but silent.
    Device().LineAnswerMs = 50;
    Module.Script({TFakeModule::Silence, TFakeModule::Silence, TFakeModule::Silence});
    SilentRound();
    EXPECT_THAT(Texts(Told.Take()), HasSubstr("Network device: Data transfer interrupted. Please wait..."));
    EXPECT_TRUE(s.ShowsStale());
    EXPECT_TRUE(Twin->ShowsStale());
    EXPECT_TRUE(s.Connected);

    SilentRound();
    EXPECT_THAT(Texts(Told.Take()), HasSubstr("Network device: Data transfer interrupted (1). Please wait..."));
    EXPECT_TRUE(s.ShowsStale());
    EXPECT_TRUE(Twin->ShowsStale());

    // Its next data are live again, for the interval-counter view too.
    Deliver();
    EXPECT_FALSE(s.ShowsStale());
    EXPECT_FALSE(Twin->ShowsStale());
    EXPECT_TRUE(s.Connected);
}

namespace {

struct TCutCase {
    const char* Name;
    bool Esp;
    // What the session is told of the cut block once the stream goes on, besides the interruption.
    const char* Loss;
};

// A module that sends part of a block and then nothing, the connection kept:
// a ColdFire module's CDC block with a counter's time stamp frame, or an ESP
// module's time stamp report.
class NetworkModuleCutBlock : public NetworkModuleInterruption, public testing::WithParamInterface<TCutCase> {
protected:
    std::string Block(std::uint8_t stamp) {
        if (GetParam().Esp) return FTx.Next(0x72, 0, 1, std::string(32, '\0'), stamp);
        usbthread_test::TCdcHeader h;
        h.ReadPtr = FRead;
        const std::string frame = UsbFrame(usbthread_test::Bytes({0x70, 0x16, 0x00, 0x00, 0x00, stamp}));
        FRead += static_cast<std::uint32_t>(frame.size());
        return usbthread_test::CdcBlock(h, frame);
    }
    void Send(const std::string& bytes) {
        FSent += static_cast<std::int64_t>(bytes.size());
        ASSERT_TRUE(Module.SendData(bytes));
        ASSERT_TRUE(netdev_test::WaitDecoded(Device(), FSent));
    }
    // The session reads until the device holds nothing more.
    void ReadAll() {
        for (int i = 0; i < 10 && Device().ReceiveBuffer->GetAmount() > 0; ++i)
            Session->GetReport();
        ASSERT_EQ(Device().ReceiveBuffer->GetAmount(), 0u);
    }

private:
    usbthread_test::TTxStream FTx;
    std::uint32_t FRead = 0x100;
    std::int64_t FSent = 0;
};

} // namespace

TEST_P(NetworkModuleCutBlock, SilenceAfterPartOfABlockIsToldAndStaleUntilTheNextWholeBlock) {
    TProbeSession& s = *Session;
    s.SetOpenParams("127.0.0.1", ctNetwork, 0, "");
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    Send(Block(1));
    ReadAll();
    // The source takes the block's time stamp.
    ASSERT_EQ(Device().ReceivedSec, 1u);
    Told.Take();

    const std::string cut = Block(2);
    Send(cut.substr(0, 40));
    s.GetReport();
    EXPECT_FALSE(s.ShowsStale());

    // The first read after the silence time tells it and asks the module.
    SilentRound();
    EXPECT_THAT(Texts(Told.Take()), HasSubstr("Network device: Data transfer interrupted. Please wait..."));
    EXPECT_TRUE(s.ShowsStale());
    EXPECT_TRUE(Twin->ShowsStale());
    EXPECT_TRUE(s.Connected);
    EXPECT_THAT(Module.Kinds(), testing::Contains("TRYBABY"));

    // The next whole block is live again, with its own time stamp: the lost
    // start of the cut one is not glued to it.
    Send(Block(3));
    ReadAll();
    EXPECT_FALSE(s.ShowsStale());
    EXPECT_FALSE(Twin->ShowsStale());
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(Device().ReceivedSec, 3u);
    if (*GetParam().Loss != '\0') {
        EXPECT_THAT(Texts(Told.Take()), HasSubstr(GetParam().Loss));
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, NetworkModuleCutBlock,
                         testing::Values(TCutCase{"ColdFire", false, ""},
                                         TCutCase{"ESP", true, "Read error on Network. Data lost!"}),
                         [](const testing::TestParamInfo<TCutCase>& info) { return info.param.Name; });

namespace {

// A ColdFire module's connection is renewed once a day.
class NetworkModuleCutBlockDaily : public NetworkModuleCutBlock {};

} // namespace

TEST_P(NetworkModuleCutBlockDaily, TheDailyReconnectGivesUpTheCutStartAndTheNextBlockGivesItsSample) {
    TProbeSession& s = *Session;
    s.SetOpenParams("127.0.0.1", ctNetwork, 0, "");
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    // A day of streaming later, a whole block and the start of the next one arrive.
    Now += 86400001;
    Send(Block(1));
    const std::string cut = Block(2);
    Send(cut.substr(0, 40));
    Told.Take();
    const std::size_t asked = Module.Kinds().size();

    // The read of the whole block renews the connection, before any silence.
    ReadAll();
    EXPECT_EQ(Device().ReceivedSec, 1u);
    const std::vector<std::string> kinds = Module.Kinds();
    EXPECT_THAT(std::vector<std::string>(kinds.begin() + static_cast<std::ptrdiff_t>(asked), kinds.end()),
                testing::ElementsAre("DISCONN", "CONNECT"));
    EXPECT_TRUE(s.Connected);

    // The module sends the cut block whole on the new connection: its time
    // stamp is taken, nothing is refused and nothing was lost.
    Send(cut);
    ReadAll();
    EXPECT_EQ(Device().ReceivedSec, 2u);
    EXPECT_FALSE(s.ShowsStale());
    EXPECT_TRUE(s.Connected);
    const std::string told = Texts(Told.Take());
    EXPECT_THAT(told, Not(HasSubstr("unexpected end character")));
    EXPECT_THAT(told, Not(HasSubstr("Data lost")));
}

INSTANTIATE_TEST_SUITE_P(Modules, NetworkModuleCutBlockDaily, testing::Values(TCutCase{"ColdFire", false, ""}),
                         [](const testing::TestParamInfo<TCutCase>& info) { return info.param.Name; });

// ---------------------------------------------------------------- USB

namespace {

const std::string CStamp = usbthread_test::Bytes({0x70, 0x16, 0x00, 0x00, 0x00, 0x21});
const std::string CUsbName = "PHM-USB-5";

class UsbInterruption : public MultiSourceTest {
protected:
    void SetUp() override {
        MultiSourceTest::SetUp();
        CreateSyncList();
        SetMultiSampler(&Sampler);
        UsbThreadList().SetFactory([this](TOVN_UsbDevice* owner, bool, bool suspended) {
            auto thread = std::make_unique<TFakeCdcThread>(owner, suspended, &AliveThreads, &Records.emplace_back());
            Threads.push_back(thread.get());
            owner->ClearError();
            return std::unique_ptr<TOVN_UsbThreadApi>(std::move(thread));
        });
        Backend.AddDevice(usb_test::CVidOvn, usb_test::CPidColdfire, std::string("5_Lab"));
        Factory.List(CUsbName, OVN_CDC);
        Factory.F.UsbDevice = [this](const TSourceDeviceArgs& a,
                                     const TOVN_BaseDevice&) -> TSourceDeviceFactory::TDevicePtr {
            TOVN_UsbDeviceInfo info;
            info.DeviceType = OVN_CDC;
            info.Path = CUsbName;
            info.VID = usb_test::CVidOvn;
            info.PID = usb_test::CPidColdfire;
            info.SerialNumber = "5_Lab";
            return std::make_unique<TOVN_UsbDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, info,
                                                    Backend);
        };
        InstallFactory();
        Session = std::make_unique<TProbeSession>(Logs.Id(), 0, nullptr, Told.Sink());
        Twin = TOVNSessionItem::CopyIVCPart(*Session);
    }
    void TearDown() override {
        Session->CloseDevice(true);
        Twin.reset();
        Session.reset();
        MultiSourceTest::TearDown();
        EXPECT_EQ(AliveThreads, 0) << "a CDC thread outlived its device";
        UsbThreadList().SetFactory(nullptr);
        SetMultiSampler(nullptr);
        FreeSyncList();
    }

    TOVN_UsbDevice& Device() {
        return dynamic_cast<TOVN_UsbDevice&>(*Multi_GetSource(Session->MultiID)->GetDevice());
    }
    // A block as the CDC thread takes it: the counter's buffer fill from its
    // header, a time stamp frame into the ring; the session reads it.
    void Deliver() {
        TOVN_UsbDevice& d = Device();
        d.SetDeviceBufferAmount(1);
        d.ReceiveBuffer->WriteString(UsbFrame(CStamp));
        for (int i = 0; i < 10 && d.ReceiveBuffer->GetAmount() > 0; ++i)
            Session->GetReport();
        ASSERT_EQ(d.ReceiveBuffer->GetAmount(), 0u);
    }

    TLogCapture Logs;
    TSamplerRecorder Sampler;
    TToldMessages Told;
    TFakeUsbBackend Backend;
    int AliveThreads = 0;
    std::vector<TFakeCdcThread*> Threads; // owned by the device; valid while it keeps them
    std::deque<TCdcThreadRecord> Records;
    std::unique_ptr<TProbeSession> Session;
    std::unique_ptr<TOVNSessionItem> Twin;
};

} // namespace

TEST_F(UsbInterruption, ValuesAreStaleFromTheRecoveryOnAndLiveWithTheNextData) {
    TProbeSession& s = *Session;
    s.SetOpenParams(CUsbName, ctUSB, 0, "");
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    Deliver();
    ASSERT_NE(Device().ReceivedSec, 0u) << "the time stamp was not taken";
    EXPECT_FALSE(s.ShowsStale());
    Told.Take();

    // The transfer breaks: the thread ends with an error, the recovery opens
    // the counter again and asks it to continue where it broke off.
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        const std::size_t threads = Threads.size();
        auto* thread = static_cast<TFakeCdcThread*>(Device().GetUsbThread());
        ASSERT_NE(thread, nullptr);
        thread->LastError = 6;
        thread->Terminated = true;
        for (int i = 0; i < 3; ++i)
            s.GetReport();
        ASSERT_EQ(Threads.size(), threads + 1) << "not reopened";
        EXPECT_THAT(Texts(Told.Take()), HasSubstr("UsbDevice: Data transfer interrupted. Please wait..."));
        EXPECT_TRUE(s.ShowsStale());
        EXPECT_TRUE(Twin->ShowsStale());
        EXPECT_TRUE(s.Connected);

        // Nothing yet: still stale.
        s.GetReport();
        EXPECT_TRUE(s.ShowsStale());

        Deliver();
        EXPECT_FALSE(s.ShowsStale());
        EXPECT_FALSE(Twin->ShowsStale());
    }
}
