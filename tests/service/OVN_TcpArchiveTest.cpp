// Archives between a data server and an archive device over loopback: an hour
// at 1 ms with 24 channels, requests that fail, a link that stalls, and what a
// failed hour tells the peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/CircularBuffer.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "service/DataServiceKit.h"
#include "service/OVN_TcpDevice.h"
#include "service/OVN_TcpProtocol.h"
#include "service/OVN_TcpServer.h"

namespace {

// One stored item as a 24-channel counter at 1 ms leaves it: a length byte and
// 150 bytes, the first eight of them a running number.
constexpr std::size_t CItemBytes = 151;

void PutItem(std::string& data, std::uint64_t n) {
    data += static_cast<char>(CItemBytes - 1);
    for (int i = 0; i < 8; ++i)
        data += static_cast<char>(n >> (8 * i));
    data.append(CItemBytes - 9, static_cast<char>(n));
}

// Items that arrive in pieces of any size: each must be the next running number.
class TItemCheck {
public:
    explicit TItemCheck(std::uint64_t first = 0) : FNext(first) {}
    void Feed(const std::string& bytes) {
        FHeld += bytes;
        std::size_t at = 0;
        for (; FHeld.size() - at >= CItemBytes; at += CItemBytes) {
            std::uint64_t n = 0;
            for (int i = 0; i < 8; ++i)
                n |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(FHeld[at + 1 + i])) << (8 * i);
            if (static_cast<std::uint8_t>(FHeld[at]) != CItemBytes - 1 || n != FNext) {
                if (FBad.empty()) FBad = "item " + std::to_string(FNext) + " came as " + std::to_string(n);
            }
            FNext = n + 1;
        }
        FHeld.erase(0, at);
    }
    std::uint64_t Next() const { return FNext; }
    const std::string& Bad() const { return FBad; }
    std::size_t Held() const { return FHeld.size(); }

private:
    std::uint64_t FNext;
    std::string FHeld;
    std::string FBad;
};

// The archive file of 31 January 2024, 10:00, in a server's store.
std::string ArchiveFile(const TOVN_TcpServer& server, int hour = 10) {
    const std::string folder = server.GetStorePath() + "MeasuringData_Archive/";
    std::filesystem::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "20240131_%02d0000.dat", hour);
    return folder + name;
}

// Minutes of items written as records of an archive file, items numbered on.
void WriteMinutes(const std::string& file, int minutes, std::size_t itemsPerMinute) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    TStoreDataRecord record;
    record.Data.reserve(itemsPerMinute * CItemBytes);
    std::uint64_t n = 0;
    for (int minute = 0; minute < minutes; ++minute) {
        record.StartTime = At(31, 10, minute, 0);
        record.EndTime = At(31, 10, minute, 59);
        record.Data.clear();
        for (std::size_t i = 0; i < itemsPerMinute; ++i)
            PutItem(record.Data, n++);
        out << EncodeArchiveBlockHead(record) << record.Data;
    }
}

// A data server with a store, whose archive files the tests write themselves.
class ArchiveTransfer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Server.StartServer(0)); }

    TLogCapture Logs;
    TTempFolder Folder{"archivetransfer"};
    TOVN_TcpServer Server{Logs.Id(), Options()};

private:
    TDataServerOptions Options() {
        TDataServerOptions o;
        o.DataPath = Folder.Dir();
        return o;
    }
};

// An hour of a 24-channel counter at 1 ms is about 0.5 GB: the server hands it
// over record by record with its heap hardly growing, and every item comes, in
// order.
TEST_F(ArchiveTransfer, AnHourAtOneMillisecondStreamsInBoundedMemory) {
    constexpr int CMinutes = 60;
    constexpr std::size_t CPerMinute = 60000;
    WriteMinutes(ArchiveFile(Server), CMinutes, CPerMinute);

    TReceiverTiming timing;
    timing.SilenceMs = 2000;
    auto d = TOVN_TcpDevice::CreateArchive(Logs.Id(), 0, nullptr, false, At(31, 10, 0, 0), 0, "127.0.0.1",
                                           Server.GetPort(), timing);
    TItemCheck check;
    // Measured until the last item is in: a sanitizer loses count for a moment
    // when a thread that freed much ends, as the server's writer does at the close.
    THeapPeak heap;
    std::size_t growth = 0;
    std::string error;
    ASSERT_TRUE(d->OpenPort(error)) << error;
    const std::int64_t start = NowMs();
    while (d->PortOpened && NowMs() - start < 600000) {
        d->CheckDeviceClosed();
        const std::string bytes = Drain(*d, 256 * 1024);
        if (bytes.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            check.Feed(bytes);
        if (check.Next() == CMinutes * CPerMinute && growth == 0) growth = heap.Stop();
    }
    check.Feed(Drain(*d));
    if (growth == 0) growth = heap.Stop();
    EXPECT_FALSE(d->PortOpened);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_EndOfFile) << d->GetErrorText();
    EXPECT_EQ(check.Bad(), "");
    EXPECT_EQ(check.Next(), CMinutes * CPerMinute);
    EXPECT_EQ(check.Held(), 0u);
    EXPECT_LT(growth, 64u << 20) << growth / (1 << 20) << " MiB";
    std::printf("[ figures  ] %d records of %zu bytes in %lld ms, heap growth at most %zu MiB\n", CMinutes,
                CPerMinute * CItemBytes, static_cast<long long>(NowMs() - start), growth >> 20);
}

// The data server played by the test for an archive: ARCHIVE is answered "OK"
// after the authentication line went out on a data connection the test keeps.
class ScriptedArchive : public ::testing::Test {
protected:
    std::string Script(const std::string& request) {
        std::lock_guard<std::mutex> g(Lock);
        if (request.rfind("ARCHIVE", 0) == 0) {
            Data = TScriptedServer::ConnectBack(TScriptedServer::DataAddress(request));
            if (Data) Data->WriteAll(std::string(CTcpAuthLine) + "\r\n");
            return "OK";
        }
        return GetData ? GetData(request) : std::string("OK");
    }
    std::unique_ptr<TOVN_TcpDevice> Open(TDateTime start, TDateTime end, TReceiverTiming timing = {}) {
        auto d = TOVN_TcpDevice::CreateArchive(Logs.Id(), 0, nullptr, false, start, end, "127.0.0.1",
                                               Server.Port(), timing);
        std::string error;
        EXPECT_TRUE(d->OpenPort(error)) << error;
        return d;
    }
    TLogCapture Logs;
    std::mutex Lock;
    std::function<std::string(const std::string&)> GetData;
    std::unique_ptr<TTcpConnection> Data;
    TScriptedServer Server{[this](const std::string& r) { return Script(r); }};
};

TEST_F(ScriptedArchive, AGetDataThatCannotConnectEndsTheArchiveAfterItsRetries) {
    auto d = Open(At(31, 10, 30, 0), At(31, 12, 0, 0));
    // The server goes away; its data connection stays.
    Server.CloseListener();
    const std::int64_t start = NowMs();
    RunToTheEnd(*d, 4 * CWaitMs);
    const std::int64_t took = NowMs() - start;
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_ConnectFailed);
    EXPECT_EQ(d->GetErrorText(), "TcpReceiver.SocketError(111): Connection refused");
    // Three more tries, a second apart.
    const TReceiverTiming timing;
    EXPECT_GE(took, timing.ArchiveRetries * timing.ArchiveRetryMs);
    EXPECT_LT(took, (timing.ArchiveRetries + 2) * timing.ArchiveRetryMs);
    EXPECT_EQ(Occurrences(Logs.Text(), "TcpReceiver.GetArchiveData: try again in 1000 ms"),
              timing.ArchiveRetries);
    EXPECT_EQ(Server.Requests().size(), 1u);
}

// The server sends its "OK" once the hour is queued; the link then stalls 3 s
// between two blocks.
TEST_F(ScriptedArchive, AStallBetweenBlocksStillGivesTheWholeArchive) {
    std::string items[2];
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 100; ++i)
            PutItem(items[b], static_cast<std::uint64_t>(b * 100 + i));
    std::thread sender;
    GetData = [&](const std::string& request) {
        if (request.rfind("GETDATA", 0) != 0) return std::string("OK");
        // Called under the script's lock; the data connection lives as long as the test.
        sender = std::thread([connection = Data.get(), &items] {
            const TStoreDataRecord first{At(31, 10, 0, 0), At(31, 10, 0, 59), items[0]};
            const TStoreDataRecord second{At(31, 10, 1, 0), At(31, 10, 1, 59), items[1]};
            connection->WriteAll(EncodeArchiveBlock(first));
            std::this_thread::sleep_for(std::chrono::seconds(3));
            connection->WriteAll(EncodeArchiveBlock(second));
        });
        return std::string("OK");
    };
    auto d = Open(At(31, 10, 0, 0), 0);
    const std::string bytes = RunToTheEnd(*d, 30000);
    sender.join();
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_EndOfFile);
    EXPECT_EQ(bytes.size(), items[0].size() + items[1].size());
    EXPECT_TRUE(bytes == items[0] + items[1]);
}

// Every hour answered, then the data connection closes before the quiet: a
// lost server, never a complete archive.
TEST_F(ScriptedArchive, ADataConnectionLostAfterTheAnswerIsNoEnd) {
    std::string items;
    for (int i = 0; i < 100; ++i)
        PutItem(items, static_cast<std::uint64_t>(i));
    GetData = [&](const std::string& request) {
        if (request.rfind("GETDATA", 0) != 0) return std::string("OK");
        Data->WriteAll(EncodeArchiveBlock({At(31, 10, 0, 0), At(31, 10, 0, 59), items}));
        Data->Shutdown();
        return std::string("OK");
    };
    TReceiverTiming timing;
    timing.SilenceMs = 1000;
    auto d = Open(At(31, 10, 0, 0), 0, timing);
    const std::string bytes = RunToTheEnd(*d, 4 * CWaitMs);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_ServerDown);
    EXPECT_EQ(d->GetErrorText(), "TCP-Server has closed");
    EXPECT_TRUE(bytes == items);
}

TEST_F(ArchiveTransfer, ARequestConnectionClosedByTheServerEndsTheArchive) {
    WriteMinutes(ArchiveFile(Server), 1, 10);
    auto d = TOVN_TcpDevice::CreateArchive(Logs.Id(), 0, nullptr, false, At(31, 10, 0, 0), At(31, 12, 0, 0),
                                           "127.0.0.1", Server.GetPort());
    std::string error;
    ASSERT_TRUE(d->OpenPort(error)) << error;
    // Idle connections from the receiver's own address take every place the
    // server gives one address: the next request connection is closed unread.
    // The server may still count the receiver's own ARCHIVE connection when
    // they come (on a busy machine its thread ends late): one it closed at once
    // is made again, until its own idle connections alone fill the places.
    std::vector<std::unique_ptr<TTcpConnection>> idle;
    const TDataServerOptions defaults;
    std::string piece;
    const auto closed = [&](const std::unique_ptr<TTcpConnection>& c) {
        return c->ReadAvailable(piece, 0).Status == TSocketStatus::Closed;
    };
    ASSERT_TRUE(WaitFor([&] {
        std::erase_if(idle, closed);
        TSocketResult r;
        if (idle.size() < defaults.MaxConnectionsPerPeer) {
            if (auto c = TTcpConnection::Connect("127.0.0.1", Server.GetPort(), CWaitMs, r))
                idle.push_back(std::move(c));
            return false;
        }
        auto probe = TTcpConnection::Connect("127.0.0.1", Server.GetPort(), CWaitMs, r);
        return probe && probe->ReadAvailable(piece, 500).Status == TSocketStatus::Closed &&
               std::none_of(idle.begin(), idle.end(), closed);
    }));
    const std::int64_t start = NowMs();
    EXPECT_TRUE(WaitFor([&] {
        d->CheckDeviceClosed();
        Drain(*d);
        return !d->PortOpened;
    }));
    EXPECT_LT(NowMs() - start, 2000);
    EXPECT_EQ(d->GetErrorCode(), OVN_Err_RequestFailed);
    EXPECT_EQ(d->GetErrorText(), "GetArchiveData failed: TCP-Server closed connection");
}

// Two GETDATA of one client at once: the second waits until the first hour is
// handed over, so each hour arrives whole and in order.
TEST_F(ArchiveTransfer, ASecondRequestOfOneClientWaitsForTheFirst) {
    constexpr int CMinutes = 12;
    WriteMinutes(ArchiveFile(Server), CMinutes, 14000);
    TDataPort data;
    ASSERT_EQ(Ask(Server.GetPort(), "ARCHIVE " + data.Address() + " 20240131_100000"), "OK");
    auto c = data.Accept();
    ASSERT_TRUE(c);
    std::string auth;
    ASSERT_TRUE(c->ReadLine(auth, CWaitMs).Ok());
    std::vector<std::string> answers(2);
    std::vector<std::thread> requests;
    for (std::size_t i = 0; i < 2; ++i)
        requests.emplace_back(
            [&, i] { answers[i] = Ask(Server.GetPort(), "GETDATA " + data.Address() + " 20240131_100000"); });
    TArchiveBlockStream blocks;
    std::vector<int> minutes;
    std::string piece;
    while (minutes.size() < 2 * CMinutes && c->ReadAvailable(piece, CWaitMs).Ok()) {
        blocks.Feed(piece);
        TStoreDataRecord record;
        while (blocks.Next(record))
            minutes.push_back(static_cast<int>(std::lround((record.StartTime - At(31, 10, 0, 0)) * 1440)));
    }
    for (std::thread& t : requests)
        t.join();
    EXPECT_EQ(answers, (std::vector<std::string>{"OK", "OK"}));
    std::vector<int> expected;
    for (int round = 0; round < 2; ++round)
        for (int m = 0; m < CMinutes; ++m)
            expected.push_back(m);
    EXPECT_EQ(minutes, expected);
}

// A GETDATA that fails tells the peer why in the words of the data service,
// and names the hour, never the server's folders.
TEST_F(ArchiveTransfer, AFailedHourTellsThePeerTheReasonNotThePath) {
    const std::uint16_t port = Server.GetPort();
    // More than the writer's queue and the sockets hold together.
    WriteMinutes(ArchiveFile(Server), 5, 60000);
    {
        // Its one record claims more data than the file holds.
        std::ofstream broken(ArchiveFile(Server, 11), std::ios::binary);
        TStoreDataRecord record{At(31, 11, 0, 0), At(31, 11, 0, 59), "abc"};
        const std::string block = EncodeArchiveBlock(record);
        broken << block.substr(0, 16) << std::string("\xFF\xFF\x00\x00", 4) << "abc";
    }

    TDataPort data;
    ASSERT_EQ(Ask(port, "ARCHIVE " + data.Address() + " 20240131_100000"), "OK");
    auto c = data.Accept();
    ASSERT_TRUE(c);
    std::string auth;
    ASSERT_TRUE(c->ReadLine(auth, CWaitMs).Ok());
    // The client reads nothing more: a write times out after 500 ms.
    EXPECT_EQ(Ask(port, "GETDATA " + data.Address() + " 20240131_100000"),
              "ERR sending archive data failed: No connection to data server");

    TDataPort other;
    ASSERT_EQ(Ask(port, "ARCHIVE " + other.Address() + " 20240131_110000"), "OK");
    auto reading = other.Accept();
    ASSERT_TRUE(reading);
    EXPECT_EQ(Ask(port, "GETDATA " + other.Address() + " 20240131_110000"),
              "ERR sending archive data failed: archive file not readable: 20240131_110000.dat");
    EXPECT_NE(Logs.Text().find("archive file not readable: " + ArchiveFile(Server, 11)), std::string::npos);
}

} // namespace
