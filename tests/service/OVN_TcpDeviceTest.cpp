/*
 * Drives the TCP receiving device from outside, against a data server in the same process, a
 * scripted server whose answers the test chooses, and a server in a process of its own that can be
 * frozen or killed. Most loops call CheckDeviceClosed, where silence is judged and the answer of a
 * probe is taken up, and empty the ring with Drain. Live lines arrive framed and are compared
 * after Frames has unpacked them; archive data pass unframed and are compared as raw bytes. What
 * the server was asked is read back from the captured log or from the scripted server's list of
 * requests.
 */
#include "service/OVN_TcpDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "fakes/LogCapture.h"
#include "fakes/SimulStepPacer.h"
#include "fakes/TempFolder.h"
#include "service/DataServiceKit.h"
#include "service/OVN_DataService.h"
#include "service/OVN_TcpServer.h"
#include "sessions/OVN_Source.h"
#include "sessions/SourceRig.h"

namespace {

// The live frames of the ring as lines; a broken frame ends the list with "<bad>".
std::vector<std::string> Frames(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A frame is \x01, the length in decimal digits, \x02 and then that many bytes: "4000;1"
        // travels as \x01, "6", \x02, "4000;1". The length decides where the next frame begins, so
        // a line may itself hold \x01 or \x02.
        const std::size_t sep = bytes.find('\x02', at);
        if (bytes[at] != '\x01' || sep == std::string::npos) {
            lines.push_back("<bad>");
            break;
        }
        const std::size_t length = std::stoul(bytes.substr(at + 1, sep - at - 1));
        // substr stops at the end of the bytes, so a last frame that is still arriving gives a
        // shorter line instead of "<bad>"; at then lies past the end and the loop stops.
        lines.push_back(bytes.substr(sep + 1, length));
        at = sep + 1 + length;
    }
    return lines;
}

// No device is opened here: the port is closed, and the lines are handed straight to
// ReceiverCallBack, so framing, numbering and overflow are checked without a network.
TEST(TcpDevice, FramesSerialNumbersCommandsAndOverflow) {
    TLogCapture logs;
    const std::uint16_t port = ClosedPort();
    TOVN_TcpDevice first(logs.Id(), 0, nullptr, false, "127.0.0.1", port);
    TOVN_TcpDevice second(logs.Id(), 1, nullptr, false, "127.0.0.1", port);
    const auto archive = TOVN_TcpDevice::CreateArchive(logs.Id(), 2, nullptr, false, 1, 0, "127.0.0.1", port);
    EXPECT_EQ(second.GetSerialNumberValue(), first.GetSerialNumberValue() + 1);
    // An archive takes no serial number and does not raise the count of live devices, which stays
    // at the number of the second device although three exist.
    EXPECT_EQ(archive->GetSerialNumberValue(), -1);
    EXPECT_EQ(TOVN_TcpDevice::LiveDeviceCount(), second.GetSerialNumberValue());
    EXPECT_EQ(first.DeviceType, OVN_TCP_Device);
    EXPECT_EQ(archive->DeviceType, OVN_TCP_Archive);
    EXPECT_EQ(first.ToString(),
              "OVN_TCP_Device: Receiver=OVN_TcpReceiver: Peer=127.0.0.1:" + std::to_string(port));

    // Lengths of two, one and three digits: the header has no fixed width, so nine bytes give
    // "\x01", "9", "\x02" and 300 bytes give "\x01", "300", "\x02".
    for (const std::size_t length : {std::size_t{30}, std::size_t{9}, std::size_t{300}}) {
        const std::string line(length, 'L');
        first.ReceiverCallBack(line);
        EXPECT_EQ(Drain(first), "\x01" + std::to_string(length) + "\x02" + line);
    }
    // The literal is split because "\x02ab" would be read as one long hex escape. Archive bytes
    // must come out exactly as they went in, with no frame around them.
    archive->ReceiverCallBack(std::string("\x02"
                                          "ab",
                                          3));
    EXPECT_EQ(Drain(*archive), std::string("\x02"
                                           "ab",
                                           3));

    // The command is refused and its bytes are logged in hex: 0x20 and 0x01 appear as 2001.
    EXPECT_FALSE(first.DeviceWrite(std::string("\x20\x01", 2)));
    EXPECT_NE(logs.Text().find("TcpDevice do not send cmd to TCP server: 2001"), std::string::npos);

    // A receiver without error clears the device's error and logs nothing.
    first.SetError(OVN_Err_DataTransferInterrupted, "old");
    const std::string before = logs.Text();
    first.ReceiverCallBack("");
    EXPECT_EQ(first.GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(logs.Text(), before);

    // A full ring loses what it holds and takes the new frame.
    const std::uint32_t room = first.ReceiveBuffer->GetFreeSpace();
    ASSERT_TRUE(first.ReceiveBuffer->WriteString(std::string(room - 10, 'x')));
    first.ReceiverCallBack(std::string(30, 'n'));
    EXPECT_EQ(first.GetErrorCode(), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(first.GetErrorText(), "TcpDevice: Receive buffer overflow, buffer cleared");
    EXPECT_TRUE(first.TakeBufferCleared());
    // One x left over from the old contents would show up here as "<bad>", so this also proves
    // that the ring was emptied before the new frame went in.
    EXPECT_EQ(Frames(Drain(first)), std::vector<std::string>{std::string(30, 'n')});
}

// A device against a running data server. Logs is declared before Server and so outlives it, which
// lets the server write to the log until its end.
class ServedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        Server = std::make_unique<TOVN_TcpServer>(Logs.Id(), TDataServerOptions());
        // Port 0 lets the system pick a free port, which the devices then learn from GetPort, so
        // tests running side by side do not collide.
        ASSERT_TRUE(Server->StartServer(0));
    }
    std::unique_ptr<TOVN_TcpDevice> Open(TReceiverTiming timing = {}) {
        auto d = std::make_unique<TOVN_TcpDevice>(Logs.Id(), 0, nullptr, false, "127.0.0.1",
                                                  Server->GetPort(), timing);
        std::string error;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value and would not
        // compile in a function that returns the device.
        EXPECT_TRUE(d->OpenPort(error)) << error;
        return d;
    }
    int Count(const std::string& text) const {
        // Works on one copy of the log, since other threads may add to it while the search runs.
        const std::string log = Logs.Text();
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    TLogCapture Logs;
    std::unique_ptr<TOVN_TcpServer> Server;
};

TEST_F(ServedDevice, OpensOnceLinesArriveAsFramesAndCloseLetsGo) {
    auto d = Open();
    ASSERT_TRUE(WaitFor([&] { return Server->ClientCount() == 1; }));
    std::string error;
    // Opening a device that is already open succeeds without asking the server again, hence the
    // single CONNECT in the log.
    EXPECT_TRUE(d->OpenPort(error));
    EXPECT_EQ(Count("TCP-Server.ServerExecute: request=CONNECT"), 1);
    EXPECT_EQ(d->UserID.load(), 255);

    Server->TakeDllData("4000;1");
    Server->TakeDllData("7001;V1");
    // Drain empties the ring at each poll, so the pieces are gathered in bytes; otherwise a first
    // line taken in one poll would be lost to the next.
    std::string bytes;
    ASSERT_TRUE(WaitFor([&] { return Frames(bytes += Drain(*d)).size() >= 2; }));
    EXPECT_EQ(Frames(bytes), (std::vector<std::string>{"4000;1", "7001;V1"}));

    const std::uint16_t dataPort = d->Receiver().GetDataPort();
    d->ClosePort();
    // Read without waiting: by the time ClosePort returns, the server must already have dropped
    // the client, and the data port must no longer accept connections.
    EXPECT_EQ(Server->ClientCount(), 0u);
    TSocketResult r;
    EXPECT_FALSE(TTcpConnection::Connect("127.0.0.1", dataPort, CWaitMs, r));
    // Opened again on the same data port.
    EXPECT_TRUE(d->OpenPort(error)) << error;
    EXPECT_EQ(d->Receiver().GetDataPort(), dataPort);
}

TEST_F(ServedDevice, AStoppedServerIsReportedAtOnce) {
    auto d = Open();
    // A line through proves the data connection.
    Server->TakeDllData("4000;1");
    ASSERT_TRUE(WaitFor([&] { return !Drain(*d).empty(); }));
    Server->StopServer();
    // The wait only reads the error code and never calls CheckDeviceClosed, so the loss must be
    // noticed by the receiver itself and not by the check for silence.
    ASSERT_TRUE(WaitFor([&] { return d->GetErrorCode() == OVN_Err_ServerDown; }));
    EXPECT_EQ(d->GetErrorText(), "TCP-Server has closed");
}

TEST_F(ServedDevice, SilenceStartsOneProbeAndItsOKKeepsTheConnection) {
    auto d = std::make_unique<TOVN_TcpDevice>(Logs.Id(), 0, nullptr, false, "127.0.0.1", Server->GetPort());
    // Silence is measured on this counter instead of the real clock, so the test can pass over the
    // limit in one step and hold time still in between. It is set before the open so that the
    // whole connection runs on it.
    std::atomic<std::int64_t> tick{1000};
    d->Receiver().SetTickSource([&] { return tick.load(); });
    std::string error;
    ASSERT_TRUE(d->OpenPort(error));
    d->CheckDeviceClosed();
    EXPECT_EQ(Count("request=TRYBABY"), 0);

    // The check that follows reports the interruption, so this jump is beyond the silence limit of
    // the default timing. The same check starts the probe.
    tick += 10001;
    d->CheckDeviceClosed();
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(d->GetErrorText(), "TcpReceiver data transfer interrupted. Please wait...");
    // The probe runs beside the test and needs real time, although the counter stands still. The
    // state is 1 while it waits for its answer, 2 once an OK is in, and 0 again after a check has
    // taken that answer up.
    ASSERT_TRUE(WaitFor([&] { return d->Receiver().GetTryState() == 2; }));
    // Past the limit once more, yet the check must first take up the waiting OK, which clears the
    // error, rather than report a second interruption.
    tick += 10001;
    d->CheckDeviceClosed();
    EXPECT_EQ(d->Receiver().GetTryState(), 0);
    EXPECT_EQ(d->GetErrorCode(), OVN_No_Err);
    EXPECT_TRUE(d->PortOpened);
    // The counter no longer moves, so these ten checks see no new silence; a second TRYBABY in the
    // log would mean that the answer had not restarted the measuring.
    for (int i = 0; i < 10; ++i)
        d->CheckDeviceClosed();
    EXPECT_EQ(Count("request=TRYBABY"), 1);
    Server->TakeDllData("4000;still here");
    std::string bytes;
    ASSERT_TRUE(WaitFor([&] { return !(bytes += Drain(*d)).empty(); }));
    EXPECT_EQ(Frames(bytes), std::vector<std::string>{"4000;still here"});
}

TEST(TcpDeviceScripted, AServerThatForgotTheClientIsOpenedAnew) {
    TLogCapture logs;
    std::mutex lock;
    // Holds every data connection open to the end of the test. The second CONNECT can then only
    // come from the "Unknown client" answer, not from a connection that was lost.
    std::vector<std::unique_ptr<TTcpConnection>> kept;
    int connects = 0;
    TScriptedServer server([&](const std::string& request) -> std::string {
        const std::string address = TScriptedServer::DataAddress(request);
        if (request.rfind("TRYBABY", 0) == 0) return "Unknown client: " + address;
        if (request.rfind("CONNECT", 0) != 0) return "OK";
        std::lock_guard<std::mutex> g(lock);
        auto c = TScriptedServer::ConnectBack(address);
        // Each connection sends its own number as the line's text, so "0000;1" followed by
        // "0000;2" shows that the device was opened twice and that lines of both connections
        // reached the ring.
        c->WriteAll(std::string(CTcpAuthLine) + "\r\n0000;" + std::to_string(++connects) + "\r\n");
        kept.push_back(std::move(c));
        return "OK";
    });
    TReceiverTiming timing;
    timing.SilenceMs = 200;
    TOVN_TcpDevice d(logs.Id(), 0, nullptr, false, "127.0.0.1", server.Port(), timing);
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    std::string bytes;
    ASSERT_TRUE(WaitFor([&] {
        d.CheckDeviceClosed();
        bytes += Drain(d);
        return Frames(bytes).size() >= 2;
    }));
    EXPECT_EQ(Frames(bytes), (std::vector<std::string>{"0000;1", "0000;2"}));
    EXPECT_TRUE(d.PortOpened);
    const std::vector<std::string> requests = server.Requests();
    // At least three, not exactly: this server sends nothing after its first line, so a further
    // silence may already have started another probe.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, 7), "CONNECT");
    EXPECT_EQ(requests[1].substr(0, 7), "TRYBABY");
    EXPECT_EQ(requests[2].substr(0, 7), "CONNECT");
    EXPECT_EQ(d.Receiver().GetInterruptCount(), 0);
}

TEST(TcpDeviceProcess, AStoppedServerIsReportedRoundByRoundAndResumesWhenContinued) {
    TLogCapture logs;
    TServerProcess helper({"--every-ms", "20"});
    ASSERT_NE(helper.Port(), 0);
    TReceiverTiming timing;
    timing.SilenceMs = 300;
    timing.RequestTimeoutMs = 300;
    TOVN_TcpDevice d(logs.Id(), 0, nullptr, false, "127.0.0.1", helper.Port(), timing);
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return Frames(Drain(d)).size() > 0; }));

    // SIGSTOP freezes the process but leaves its sockets open in the kernel. The device therefore
    // sees silence and unanswered requests, not a closed connection.
    helper.Process().Signal(SIGSTOP);
    // Every text seen is collected, because the message of round 1 has long been replaced by the
    // time round 4 ends the wait.
    std::set<std::string> texts;
    const std::string fourth = "TcpReceiver data transfer interrupted (4). Please check device and network.";
    EXPECT_TRUE(WaitFor(
        [&] {
            d.CheckDeviceClosed();
            Drain(d);
            std::string text;
            if (d.GetErrorCode() != OVN_No_Err) texts.insert(d.GetErrorText());
            return texts.count(fourth) > 0;
        },
        30000));
    EXPECT_TRUE(texts.count("TcpReceiver data transfer interrupted (1). Please wait...") > 0);
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_RequestTimeout);
    // Even after four rounds without an answer the device stays open, which is what lets it resume
    // below without a new OpenPort.
    EXPECT_TRUE(d.PortOpened);

    helper.Process().Signal(SIGCONT);
    std::string bytes;
    EXPECT_TRUE(WaitFor([&] {
        d.CheckDeviceClosed();
        bytes += Drain(d);
        // More lines than one short burst would bring: 21 of them at 20 ms apart take about 400
        // ms, longer than the silence limit of 300 ms.
        return Frames(bytes).size() > 20;
    }));
    EXPECT_TRUE(d.PortOpened);
}

// A monotonic clock for measuring spans: a change of the system time during a test cannot stretch
// or shrink them.
std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A server process stopped with its port open answers nothing: the kernel
// takes the connections, nobody reads them. Neither an open that is cancelled
// nor a close waits out the request time-out for it.
TEST(TcpDeviceProcess, AStoppedServerHoldsNeitherACancelledOpenNorAClose) {
    constexpr std::int64_t CBoundMs = 1000;
    TLogCapture logs;
    TServerProcess helper({"--every-ms", "20"});
    ASSERT_NE(helper.Port(), 0);
    TReceiverTiming timing;
    timing.SilenceMs = 300;
    // Keeps the bounds meaningful: with a time-out of at least 5000 ms, an end within 1000 ms can
    // only come from the cancelling and not from the time-out running off.
    ASSERT_GE(timing.RequestTimeoutMs, 5 * CBoundMs) << "the waits cut short must be long";

    // A close while the probe waits for its answer; the device's end joins the probe.
    {
        auto d = std::make_unique<TOVN_TcpDevice>(logs.Id(), 0, nullptr, false, "127.0.0.1", helper.Port(),
                                                  timing);
        std::string error;
        ASSERT_TRUE(d->OpenPort(error)) << error;
        // A line must be through before the process is frozen, so that the probe starts on a
        // connection that was really in use.
        ASSERT_TRUE(WaitFor([&] { return Frames(Drain(*d)).size() > 0; }));
        helper.Process().Signal(SIGSTOP);
        EXPECT_TRUE(WaitFor([&] {
            d->CheckDeviceClosed();
            Drain(*d);
            return d->Receiver().GetTryState() == 1;
        }));
        const std::int64_t start = SteadyNowMs();
        d->ClosePort();
        // Destroyed within the measured time on purpose: ClosePort alone might return while the
        // probe is still waiting, and the delay would then show only here.
        d.reset();
        EXPECT_LT(SteadyNowMs() - start, CBoundMs);
        EXPECT_NE(logs.Text().find("TcpReceiver.TestDataConnected Request TRYBABY cancelled"),
                  std::string::npos);
    }
    // An open waiting for the answer to its CONNECT, cancelled from another
    // thread after a while or before it began.
    for (const int cancelAfterMs : {300, -1}) {
        SCOPED_TRACE(cancelAfterMs);
        TOVN_TcpDevice d(logs.Id(), 1, nullptr, false, "127.0.0.1", helper.Port(), timing);
        // A cancel given before OpenPort is kept for the next open, which then fails; that open
        // uses it up, as the successful one further down shows.
        if (cancelAfterMs < 0) d.CancelOpen();
        // For -1 this start value counts and the whole open is measured. For 300 the other thread
        // replaces it just before it cancels, so the 300 ms of waiting are left out.
        std::atomic<std::int64_t> cancelled{SteadyNowMs()};
        std::thread canceller([&] {
            if (cancelAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            cancelled = SteadyNowMs();
            d.CancelOpen();
        });
        std::string error;
        EXPECT_FALSE(d.OpenPort(error));
        // Taken before the join, so the end of the other thread is not counted; the join then
        // makes sure that cancelled has its final value when it is compared.
        const std::int64_t ended = SteadyNowMs();
        canceller.join();
        EXPECT_LT(ended - cancelled, CBoundMs);
        EXPECT_FALSE(d.PortOpened);
        EXPECT_FALSE(error.empty());
        // The next open is not cancelled.
        helper.Process().Signal(SIGCONT);
        EXPECT_TRUE(d.OpenPort(error)) << error;
        // Frozen again before the close, so ClosePort meets a server that does not answer and the
        // next pass finds it in the state it needs.
        helper.Process().Signal(SIGSTOP);
        d.ClosePort();
    }
    helper.Process().Signal(SIGCONT);
}

// Three archived hours (10:00 to 12:59) from a store filled on an injected clock:
// one item every five minutes.
class ArchiveDevice : public ::testing::Test {
protected:
    void SetUp() override {
        Server = StoringServer(Logs.Id(), Folder.Dir(), Now);
        int n = 0;
        // Hours 10 to 12 get twelve items each, at ten seconds past every fifth minute. Hour 13
        // gets only the one at 13:00:10, which carries the clock beyond 12:59, so hour 12 is over
        // for the store. That makes 37 items, numbered 0 to 36.
        for (int hour = 10; hour <= 13; ++hour)
            for (int minute = 0; minute < (hour == 13 ? 1 : 60); minute += 5) {
                Now = At(31, hour, minute, 10);
                Server->AddStoreData(Item(n++));
            }
    }
    static std::string Item(int n) {
        // Five bytes: the length 4, then "i", the number in two bytes with the high one first, and
        // a line feed. Item 7 ends in 0, 7 and the line feed; the zero byte is kept because single
        // characters are appended, not a C string.
        return std::string(1, '\x04') + "i" + static_cast<char>(n / 256) + static_cast<char>(n % 256) + "\n";
    }
    // Items of the hour's archive whose records ended at or after from and started at or before to.
    std::string Expected(int hour, TDateTime from, TDateTime to) {
        char name[32];
        std::snprintf(name, sizeof name, "20240131_%02d0000.dat", hour);
        const std::string file = Server->GetStorePath() + "MeasuringData_Archive/" + name;
        // Reads the server's own file instead of rebuilding it, so the tests need not know how the
        // store divides items into records. The records are counted first because the vector must
        // have its size before they are read.
        TStoreDataLoader loader(Logs.Id());
        int count = 0;
        EXPECT_TRUE(loader.CountRecords(file, count)) << file;
        std::vector<TStoreDataRecord> records(static_cast<std::size_t>(count));
        EXPECT_TRUE(loader.ReadRecords(file, records, count - 1));
        std::string items;
        // A record is taken whole or not at all: one that began before from but ended at or after
        // it counts with all its items.
        for (const TStoreDataRecord& r : records)
            if (r.EndTime >= from && r.StartTime <= to) items += r.Data;
        return items;
    }
    std::unique_ptr<TOVN_TcpDevice> Open(TDateTime start, TDateTime end) {
        TReceiverTiming timing;
        // An archive whose data run out is complete only after a quiet on the data connection, so
        // a short silence keeps these tests quick.
        timing.SilenceMs = 300;
        auto d = TOVN_TcpDevice::CreateArchive(Logs.Id(), 0, nullptr, false, start, end, "127.0.0.1",
                                               Server->GetPort(), timing);
        std::string error;
        EXPECT_TRUE(d->OpenPort(error)) << error;
        return d;
    }
    std::vector<std::string> GetDataRequests() const {
        std::vector<std::string> stamps;
        const std::string log = Logs.Text();
        const std::string key = "TCP-Server.ServerExecute: request=GETDATA ";
        for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            // The request is the word GETDATA, the data address and the time. Its address differs
            // from run to run and is skipped up to the next blank; the 15 characters after it are
            // the time, such as 20240131_103000.
            const std::size_t blank = log.find(' ', at + key.size());
            stamps.push_back(log.substr(blank + 1, 15));
        }
        return stamps;
    }

    TLogCapture Logs;
    TTempFolder Folder{"archivedevice"};
    TDateTime Now = 0;
    std::unique_ptr<TOVN_TcpServer> Server;
};

TEST_F(ArchiveDevice, HourByHourUntilABlockStartsAfterTheEnd) {
    auto d = Open(At(31, 10, 30, 0), At(31, 12, 15, 0));
    const std::string bytes = RunToTheEnd(*d, 4 * CWaitMs);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_EndOfFile);
    EXPECT_EQ(d->GetErrorText(), "End of archive data");
    // The first request carries the exact start, the later ones the full hour. Hour 13 is not
    // asked for, since the end lies within hour 12.
    EXPECT_EQ(GetDataRequests(),
              (std::vector<std::string>{"20240131_103000", "20240131_110000", "20240131_120000"}));
    // 23:00 means no upper limit here: only the last hour is cut by the end of the archive, the
    // earlier ones run to their own last record.
    const std::string expected = Expected(10, At(31, 10, 30, 0), At(31, 23, 0, 0)) +
                                 Expected(11, At(31, 11, 0, 0), At(31, 23, 0, 0)) +
                                 Expected(12, At(31, 12, 0, 0), At(31, 12, 15, 0));
    EXPECT_EQ(bytes, expected);
    // Counted by hand, 22 items of five bytes, 110 in all. Without it, an Expected that wrongly
    // came out empty would match an archive that delivered nothing.
    EXPECT_EQ(bytes.size(), (7u + 12u + 3u) * 5u);
}

TEST_F(ArchiveDevice, DataThatEndEarlyCompleteAfterTheLastAnswer) {
    // The end falls on a full hour, and the hour that begins there is not requested. Hours 13 and
    // 14 are asked for but add no bytes, and the archive still ends as complete.
    auto d = Open(At(31, 12, 30, 0), At(31, 15, 0, 0));
    const std::string bytes = RunToTheEnd(*d, 4 * CWaitMs);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_EndOfFile);
    EXPECT_EQ(GetDataRequests(),
              (std::vector<std::string>{"20240131_123000", "20240131_130000", "20240131_140000"}));
    EXPECT_EQ(bytes, Expected(12, At(31, 12, 30, 0), At(31, 23, 0, 0)));
}

TEST(ArchiveDeviceScripted, ARefusedHourEndsTheArchiveWithTheReason) {
    TLogCapture logs;
    std::mutex lock;
    std::vector<std::unique_ptr<TTcpConnection>> kept;
    std::string getData;
    TScriptedServer server([&](const std::string& request) -> std::string {
        std::lock_guard<std::mutex> g(lock);
        if (request.rfind("GETDATA", 0) == 0) {
            // The error text quotes the whole request, with a data address known only at run time,
            // so the request is kept for the comparison below.
            getData = request;
            return "ERR sending archive data failed: disk gone";
        }
        if (request.rfind("ARCHIVE", 0) == 0) {
            auto c = TScriptedServer::ConnectBack(TScriptedServer::DataAddress(request));
            c->WriteAll(std::string(CTcpAuthLine) + "\r\n");
            // The data connection stays open, so nothing but the refused GETDATA can end this
            // archive.
            kept.push_back(std::move(c));
        }
        return "OK";
    });
    auto d = TOVN_TcpDevice::CreateArchive(logs.Id(), 0, nullptr, false, At(31, 10, 30, 0), At(31, 12, 0, 0),
                                           "127.0.0.1", server.Port());
    std::string error;
    ASSERT_TRUE(d->OpenPort(error)) << error;
    EXPECT_TRUE(WaitFor([&] {
        d->CheckDeviceClosed();
        return !d->PortOpened;
    }));
    // getData is written on the scripted server's side under this lock, so the test takes the lock
    // before reading it.
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_RequestDenied);
    EXPECT_EQ(d->GetErrorText(),
              "Request " + getData + " failed: ERR sending archive data failed: disk gone");
}

TEST(ArchiveDeviceProcess, AServerKilledMidBlockLeavesOnlyWholeItems) {
    TLogCapture logs;
    TTempFolder data("killedarchive");
    TServerProcess helper({"--data", data.Dir()});
    ASSERT_NE(helper.Port(), 0);
    // One minute of 24 MB: more than the sockets between the two hold.
    const std::string archive = data.Dir() + std::to_string(helper.Port()) + "/MeasuringData_Archive/";
    std::filesystem::create_directories(archive);
    TStoreDataRecord record{At(31, 10, 0, 0), At(31, 10, 1, 0), {}};
    // Each item is the length byte 0x63, that is 99, and 99 bytes more, so 100 in all. The loop
    // stops at the first size not below 25165824, which is 251659 items.
    for (int n = 0; record.Data.size() < (24u << 20); ++n)
        record.Data += std::string(1, '\x63') + std::string(99, static_cast<char>(n));
    {
        std::ofstream out(archive + "20240131_100000.dat", std::ios::binary);
        out << EncodeArchiveBlock(record);
    }
    TReceiverTiming timing;
    timing.RoomWaitMs = 10;
    auto d = TOVN_TcpDevice::CreateArchive(logs.Id(), 0, nullptr, false, At(31, 10, 0, 0), 0, "127.0.0.1",
                                           helper.Port(), timing);
    std::string error;
    ASSERT_TRUE(d->OpenPort(error)) << error;
    std::string bytes;
    ASSERT_TRUE(WaitFor(
        [&] {
            d->CheckDeviceClosed();
            std::string piece;
            // Takes at most 64 KB and stops at the first bytes. The rest of the block fills the
            // ring and the sockets, which keeps the server in the middle of its sending when it is
            // killed.
            const std::uint32_t n = std::min<std::uint32_t>(d->ReceiveBuffer->GetAmount(), 64 * 1024);
            if (n > 0) d->ReceiveBuffer->ReadAnsiString(piece, static_cast<std::int32_t>(n));
            bytes += piece;
            return bytes.size() > 0;
        },
        6 * CWaitMs));
    helper.Process().Kill();
    EXPECT_TRUE(WaitFor([&] {
        d->CheckDeviceClosed();
        bytes += Drain(*d);
        return d->GetErrorCode() == OVN_Err_ServerDown;
    }));
    // The loop drains before it looks at the error, so bytes that came in between the two are
    // still in the ring.
    bytes += Drain(*d);
    EXPECT_EQ(d->GetErrorText(), "TCP-Server has closed");
    // Fewer bytes than the record holds prove that the kill struck within the block. The
    // connection may break at any byte, yet only multiples of 100, whole items, may reach the
    // ring, and they must be the beginning of the record.
    EXPECT_LT(bytes.size(), record.Data.size());
    ASSERT_EQ(bytes.size() % 100, 0u);
    EXPECT_EQ(bytes, record.Data.substr(0, bytes.size()));
}

// A source on "TCP:" gets the lines that a simulator source serves.
TEST(TcpSource, GetsTheLinesOfASimulatorSourceServingThere) {
    TSourceDeviceFactory factory = DefaultSourceDeviceFactory();
    InstallDataService(factory, TDataServiceSettings());
    auto pacer = std::make_shared<TStepPacer>();
    // A copy of the original maker, taken before the member is replaced: the lambda calls it, and
    // by going through factory.Simulator it would call itself without end.
    const auto simulator = factory.Simulator;
    factory.Simulator = [&](const TSourceDeviceArgs& a) {
        TSourceDeviceFactory::TDevicePtr device = simulator(a);
        dynamic_cast<TOVN_SimulDevice&>(*device).SetPacer(pacer);
        return device;
    };
    TSourceItem serving(1, nullptr, false, factory);
    ASSERT_EQ(OpenString(serving, "DemoData"), OVN_No_Err);
    std::uint16_t port = 0;
    ASSERT_TRUE(serving.StartTcpServer(port));
    TSourceItem receiving(2, nullptr, false, factory);
    ASSERT_EQ(OpenString(receiving, "TCP:127.0.0.1:" + std::to_string(port)), OVN_No_Err);
    ASSERT_EQ(receiving.GetDevice()->DeviceType, OVN_TCP_Device);
    // The simulator is stepped only after the server counts its client, since lines made earlier
    // would be missing from the received list.
    ASSERT_TRUE(WaitFor([&] {
        auto* server = dynamic_cast<TOVN_TcpServer*>(serving.GetTcpServer());
        return server != nullptr && server->ClientCount() == 1;
    }));

    std::vector<std::string> served;
    for (int cycle = 0; cycle < 20; ++cycle) {
        pacer->Step();
        // One step may bring several lines, so reports are taken until an empty text says that
        // none is left.
        for (;;) {
            std::string text;
            std::int64_t ms = 0;
            serving.GetReport(text, ms);
            if (text.empty()) break;
            served.push_back(text);
        }
    }
    // Guards the comparison below, which two empty lists would pass as well.
    ASSERT_GE(served.size(), 10u);
    std::vector<std::string> received;
    ASSERT_TRUE(WaitFor([&] {
        std::string text;
        std::int64_t ms = 0;
        receiving.GetReport(text, ms);
        if (!text.empty()) received.push_back(text);
        return received.size() >= served.size();
    }));
    EXPECT_EQ(received, served);
    receiving.CloseConnection();
    serving.StopTcpServer();
    serving.CloseConnection();
}

// Leading zeros in an open string are decimal: never the octal reading that
// would connect somewhere else.
TEST(TcpSource, AddressesWithLeadingZerosConnectToTheDecimalAddress) {
    TLogCapture logs;
    TSourceDeviceFactory factory = DefaultSourceDeviceFactory();
    InstallDataService(factory, TDataServiceSettings());
    // On the left the address as typed, on the right the one address the server listens on. The
    // octal reading of the first two would reach an address where this server does not listen. In
    // the last, both readings agree, so it checks only that padded zeros are accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.010", "127.0.0.10"},     // octal: 127.0.0.8
        {"127.000.000.011", "127.0.0.11"}, // octal: 127.0.0.9
        {"127.000.000.001", "127.0.0.1"},
    };
    for (const auto& [address, listening] : cases) {
        SCOPED_TRACE(address);
        TDataServerOptions o;
        // Bound to this one address and not to all of them; a server on every loopback address
        // would also accept the wrong reading.
        o.BindAddress = listening;
        TOVN_TcpServer server(logs.Id(), o);
        ASSERT_TRUE(server.StartServer(0));
        TSourceItem receiving(2, nullptr, false, factory);
        ASSERT_EQ(
            OpenString(receiving, "TCP:" + std::string(address) + ":" + std::to_string(server.GetPort())),
            OVN_No_Err);
        ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }));
        // A client was counted already; this line shows that data reach the source over the same
        // address too.
        server.TakeDllData("0000;" + std::string(address));
        std::string text;
        EXPECT_TRUE(WaitFor([&] {
            std::int64_t ms = 0;
            receiving.GetReport(text, ms);
            return !text.empty();
        }));
        EXPECT_EQ(text.substr(0, 4), "0000");
        receiving.CloseConnection();
    }
}

} // namespace
