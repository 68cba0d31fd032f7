/*
 * Runs the data server of a network device against real loopback sockets, with the test playing
 * the module that connects back. A test starts the server, connects through ConnectBack or the
 * rig's module, writes stream bytes and then looks at the receive ring, the error code and the
 * log. Receiving goes on beside the test, so outcomes are polled with WaitUntil before they are
 * compared. The cases cover the choice of port, split blocks, recognition of the peer type,
 * replaced and refused connections, and expected against unexpected loss.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/CircularBuffer.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/network/NetworkRig.h"
#include "devices/usb/UsbThreadRig.h"

using namespace netdev_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const std::string CFrames =
    usbthread_test::Bytes({0x02, 0x05, 0x70, 0x16, 0x00, 0x00, 0x00, 0x01, 0x11, 0xBF});

// The module's side of the data connection.
std::unique_ptr<TTcpConnection> ConnectBack(const TOVN_NetworkDevice& d,
                                            const std::string& from = "127.0.0.1") {
    TSocketResult r;
    auto c = TTcpConnection::Connect("127.0.0.1", d.GetServerPort(), 5000, r, from);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. After a failed connect the caller runs on with whatever Connect returned.
    EXPECT_TRUE(r.Ok()) << r.ErrorText;
    return c;
}

// Peeking leaves the bytes in the ring, so a later call sees them again together with those
// received since.
std::string Ring(TOVN_NetworkDevice& d) {
    d.TakeBufferCleared();
    std::string s;
    d.ReceiveBuffer->PeekAnsiString(s, static_cast<std::int32_t>(d.ReceiveBuffer->GetAmount()));
    return s;
}

} // namespace

TEST(TOVN_NetworkServer, APortChosenBySystemIsShownAndThenKept) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    EXPECT_EQ(d.GetServerAddress(), "0.0.0.0:0");
    ASSERT_TRUE(d.StartServer());
    EXPECT_TRUE(d.IsServerActive());
    const std::uint16_t port = d.GetServerPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(d.GetServerAddress(), "0.0.0.0:" + std::to_string(port));
    EXPECT_THAT(d.ToString(), HasSubstr(", Server=0.0.0.0:" + std::to_string(port) + ", active=True"));
    d.SetServerIP("127.0.0.1");
    EXPECT_EQ(d.GetServerAddress(), "127.0.0.1:" + std::to_string(port));

    // Setting the port already in use is accepted silently. The check for no failure text has to
    // come before the next call, because the log keeps growing.
    d.SetServerPort(port);
    EXPECT_THAT(rig.Logs.Text(), Not(HasSubstr("SetServerPort failed")));
    // If the system gave 65535, the cast wraps this to 0, which still differs from the running
    // port.
    d.SetServerPort(static_cast<std::uint16_t>(port + 1));
    EXPECT_EQ(d.GetServerPort(), port);
    EXPECT_THAT(rig.Logs.Text(), HasSubstr("TOVN_NetworkDevice.SetServerPort failed, already running"));

    EXPECT_TRUE(d.StopServer());
    EXPECT_FALSE(d.IsServerActive());
    // A restart takes the same port again.
    ASSERT_TRUE(d.StartServer());
    EXPECT_EQ(d.GetServerPort(), port);
}

// The listener stays open for the whole test, so the device really collides with a port in use.
TEST(TOVN_NetworkServer, AServerOnATakenPortFailsToStart) {
    TTcpListener taken;
    ASSERT_TRUE(taken.Listen(0).Ok());
    TNetRig rig;
    rig.Device->SetServerPort(taken.Port());
    EXPECT_FALSE(rig.Device->StartServer());
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_StartServerFailed);
    EXPECT_FALSE(rig.Device->IsServerActive());
}

TEST(TOVN_NetworkServer, ABlockSplitOverTwoReceivesIsDecodedOnce) {
    usbthread_test::TCdcHeader h;
    const std::string block = usbthread_test::CdcBlock(h, CFrames);
    // Behind the header, inside it (the module's processor still unknown) and inside its magic.
    for (std::size_t cut : {40u, 20u, 2u}) {
        SCOPED_TRACE(cut);
        // A new rig for each cut, because the peer type and leftover bytes stay with a device once
        // it has received something.
        TNetRig rig;
        TOVN_NetworkDevice& d = *rig.Device;
        ASSERT_TRUE(d.StartServer());
        auto module = ConnectBack(d);
        ASSERT_TRUE(WaitUntil([&] { return d.HasDataConnection(); }));
        // Bytes ahead of the first block are dropped until a header is recognised.
        const std::string first = "junk" + block.substr(0, cut);
        ASSERT_TRUE(module->WriteAll(first).Ok());
        // The count includes the dropped junk: a cut of 20 makes 24 bytes. Waiting for it before
        // writing the rest matters, as TCP could otherwise deliver both writes in one receive and
        // nothing would be split.
        ASSERT_TRUE(WaitUntil(
            [&] { return d.GetStatistics().TotalBytes == static_cast<std::int64_t>(first.size()); }));
        EXPECT_EQ(d.ReceiveBuffer->GetAmount(), 0u);
        ASSERT_TRUE(module->WriteAll(block.substr(cut)).Ok());
        ASSERT_TRUE(WaitUntil([&] { return d.ReceiveBuffer->GetAmount() == CFrames.size(); }));
        EXPECT_EQ(Ring(d), CFrames);
        EXPECT_EQ(d.PeerType, ptColdfire);
        EXPECT_EQ(d.GetCFUserID(), 1);
    }
}

TEST(TOVN_NetworkServer, AnEspModuleIsRecognisedByItsFirstReport) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    ASSERT_TRUE(d.StartServer());
    auto module = ConnectBack(d);
    usbthread_test::TTxStream tx;
    const std::string report = tx.Measurement(3);
    ASSERT_TRUE(module->WriteAll(report).Ok());
    ASSERT_TRUE(WaitUntil([&] { return d.ReceiveBuffer->GetAmount() == report.size(); }));
    EXPECT_EQ(d.PeerType, ptESP);
    EXPECT_TRUE(d.IgnoreFirstVersionCmd);
    EXPECT_TRUE(d.Stream.HardFeaturePending);
    EXPECT_EQ(d.GetCFUserID(), 3);
}

TEST(TOVN_NetworkServer, ANewerConnectionReplacesTheOlderOne) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    ASSERT_TRUE(d.StartServer());
    std::string bytes, text;
    auto older = ConnectBack(d);
    ASSERT_TRUE(WaitUntil([&] { return d.HasDataConnection(); }));
    auto newer = ConnectBack(d);
    // HasDataConnection is already true through the older connection, so only the log tells when
    // the newer one has taken over.
    ASSERT_TRUE(
        WaitUntil([&] { return rig.Logs.Text().find("another DeviceDataConnection") != std::string::npos; }));
    // What the replaced connection still sends does not reach the stream.
    usbthread_test::TCdcHeader stale;
    stale.ReadPtr = 0x500;
    ASSERT_TRUE(older->WriteAll(usbthread_test::CdcBlock(stale, "stale")).Ok());
    ASSERT_TRUE(WaitUntil([&] {
        return rig.Logs.Text().find("not DeviceDataConnection, dropped 96 bytes") != std::string::npos;
    }));
    EXPECT_EQ(d.ReceiveBuffer->GetAmount(), 0u);
    // Closing the replaced connection must not be handled as a loss of the current one: no error,
    // no stop of the server and no missing-disconnect entry.
    older.reset();
    ASSERT_TRUE(WaitUntil([&] {
        return rig.Logs.Text().find(".ServerDisconnect: not DeviceDataConnection!") != std::string::npos;
    }));
    EXPECT_TRUE(d.HasDataConnection());
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_TRUE(d.IsServerActive());
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(), IsEmpty());

    // The data still flows on the newer one.
    usbthread_test::TCdcHeader h;
    ASSERT_TRUE(newer->WriteAll(usbthread_test::CdcBlock(h, CFrames)).Ok());
    ASSERT_TRUE(WaitUntil([&] { return d.ReceiveBuffer->GetAmount() == CFrames.size(); }));
    EXPECT_EQ(Ring(d), CFrames);
}

TEST(TOVN_NetworkServer, AnUnexpectedLossClosesThePortAndRecordsTheMissingDisconnect) {
    TNetRig rig;
    FollowModule(rig);
    TOVN_NetworkDevice& d = *rig.Device;
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    // The user ID and the port go into the entry looked for below; with port 50000 it reads
    // UserID=2Port=C350.
    d.SetCFUserID(2);
    const std::uint16_t port = d.GetServerPort();
    rig.Module.DropData();
    ASSERT_TRUE(WaitUntil([&] { return d.GetErrorCode() == OVN_Err_Disconnected; }));
    ASSERT_TRUE(WaitUntil([&] { return !TOVN_NetworkDevice::GetMissingDisconnects().empty(); }));
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(),
                ElementsAre("UserID=2Port=" + IntToHexText(port, 4)));
    EXPECT_FALSE(d.PortOpened);
    EXPECT_FALSE(d.IsServerActive());
    EXPECT_FALSE(d.HasDataConnection());
    EXPECT_THAT(rig.Logs.Text(), HasSubstr(".ServerDisconnect: unexpected -> StopServer"));
    // The port can be opened again.
    ASSERT_TRUE(d.OpenPort(error)) << error;
    EXPECT_TRUE(d.IsServerActive());
}

TEST(TOVN_NetworkServer, AnExpectedCloseIsNoError) {
    TNetRig rig;
    FollowModule(rig);
    TOVN_NetworkDevice& d = *rig.Device;
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    // Has to be set before the connection drops, since the disconnect handling looks at it. It
    // counts for one close only: the device resets it, which the second wait below checks.
    d.DataCloseExpected = true;
    rig.Module.DropData();
    ASSERT_TRUE(WaitUntil([&] { return !d.HasDataConnection(); }));
    ASSERT_TRUE(WaitUntil([&] { return !d.DataCloseExpected; }));
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_TRUE(d.PortOpened);
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(), IsEmpty());

    // Our own close drops a live connection without an error either.
    ASSERT_TRUE(rig.Module.ConnectData(d.GetServerPort()));
    ASSERT_TRUE(WaitUntil([&] { return d.HasDataConnection(); }));
    d.ClosePort();
    EXPECT_FALSE(d.IsServerActive());
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(), IsEmpty());
}

TEST(TOVN_NetworkServer, OnlyTheModulesOwnAddressMayDeliverData) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    ASSERT_TRUE(d.StartServer());
    auto stranger = ConnectBack(d, "127.0.0.2");
    usbthread_test::TCdcHeader h;
    // The result is ignored because the server may close the connection before or during the
    // write.
    stranger->WriteAll(usbthread_test::CdcBlock(h, CFrames));
    std::string data;
    TSocketResult r;
    // Reading on until a call fails or brings nothing shows that the server hung up, and gives the
    // checks below a fixed point after which they need no polling.
    do
        r = stranger->ReadAvailable(data, 5000);
    while (r.Ok() && !data.empty());
    EXPECT_EQ(r.Status, TSocketStatus::Closed);
    EXPECT_FALSE(d.HasDataConnection());
    EXPECT_EQ(d.ReceiveBuffer->GetAmount(), 0u);
    EXPECT_THAT(rig.Logs.Text(), HasSubstr("refused peer 127.0.0.2"));
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_TRUE(d.IsServerActive());
}
