/*
 * Runs a data server in the test process, asks it for things over request connections and reads
 * what it sends on data connections that the server opens back to the test's own listening ports.
 * The tests feed report and log lines straight into the server object, then compare the answers,
 * the received lines or archive bytes, the client count and the captured log. A shared fixture
 * owns the log, the temporary folder, the store clock and the server; a derived one fills an hour
 * of store data first. The last tests check the settings and a server in a process of its own.
 */
#include "service/OVN_TcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "service/DataServiceKit.h"
#include "service/OVN_DataService.h"

namespace {

// Fixture for the server tests. A test calls Start, or puts a server into Server itself, before it
// uses Port, Ask or Connect; until then Server is null and Port is 0.
class DataServerTest : public ::testing::Test {
protected:
    TDataServerOptions Options() {
        TDataServerOptions o;
        o.DataPath = Folder.Dir();
        // The lambda reads Now at each call, so a test moves the store's time by assigning Now. It
        // captures the fixture, which must therefore outlive the server.
        o.StoreClock = [this] { return Now; };
        return o;
    }
    // Must stay a void function, because ASSERT_TRUE returns from it on failure. That return ends
    // this helper and not the calling test.
    void Start(TDataServerOptions options) {
        Server = std::make_unique<TOVN_TcpServer>(Logs.Id(), std::move(options));
        // Port 0 lets the system pick a free port, so parallel runs don't collide; the port that
        // was really bound is read back on the next line.
        ASSERT_TRUE(Server->StartServer(0)) << Server->GetStatusText();
        Port = Server->GetPort();
    }
    void Start() { Start(Options()); }

    // A registered live client: CONNECT answered "OK" and the authentication line read.
    std::unique_ptr<TTcpConnection> Connect(TDataPort& data, const std::string& options = std::string()) {
        const std::string response =
            Ask(Port, "CONNECT " + data.Address() + (options.empty() ? "" : " " + options));
        // The checks here are EXPECT and not ASSERT because a function that returns a value can't
        // use ASSERT. A failed accept comes back as null, and the caller has to test for it.
        EXPECT_EQ(response, "OK");
        auto c = data.Accept();
        EXPECT_TRUE(c);
        if (!c) return c;
        std::string auth;
        // The authentication line is taken off the connection here, so the caller's first read
        // begins with report data.
        EXPECT_TRUE(c->ReadLine(auth, CWaitMs).Ok());
        EXPECT_EQ(auth, CTcpAuthLine);
        return c;
    }
    bool LogHas(const std::string& text) const { return Logs.Text().find(text) != std::string::npos; }

    // The order of these members matters: they are destroyed from the bottom up, so the server
    // goes first, while the log, the folder and the clock value it uses still exist.
    TLogCapture Logs;
    TTempFolder Folder{"dataserver"};
    TDateTime Now = At(31, 10, 0, 0);
    std::unique_ptr<TOVN_TcpServer> Server;
    std::uint16_t Port = 0;
};

TEST_F(DataServerTest, ConnectBringsTheAuthenticationLineAndReportLines) {
    Start();
    TDataPort data;
    auto c = Connect(data);
    ASSERT_TRUE(c);
    EXPECT_EQ(Server->ClientCount(), 1u);
    Server->TakeDllData("4000;1;2");
    // An empty report line puts nothing on the wire: three calls, but the client reads two lines.
    Server->TakeDllData("");
    Server->TakeDllData("4000;3");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(*c, "4000;3", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"4000;1;2", "4000;3"}));
    // A request line ended by LF alone is answered as well.
    TRequestLine request(Port);
    EXPECT_EQ(request.Ask("TRYBABY " + data.Address(), "\n"), "OK");
}

TEST_F(DataServerTest, KeptVersionAndCorrectionLinesPrecedeANewClientsFirstLineOnce) {
    Start();
    // No client is registered yet, so these two lines can reach the first client only if the
    // server keeps them.
    Server->TakeDllData("7901;a");
    Server->TakeDllData("7902;b");
    TDataPort firstPort;
    auto first = Connect(firstPort);
    ASSERT_TRUE(first);
    Server->TakeDllData("4000;x");
    Server->TakeDllData("4000;y");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(*first, "4000;y", &lines));
    // The kept lines come before 4000;x and are not repeated before 4000;y.
    EXPECT_EQ(lines, (std::vector<std::string>{"7901;a", "7902;b", "4000;x", "4000;y"}));

    // When the new line is itself a 7901 line, only the 7902 line goes before it.
    TDataPort secondPort;
    auto second = Connect(secondPort);
    ASSERT_TRUE(second);
    Server->TakeDllData("7901;c");
    Server->TakeDllData("4000;z");
    lines.clear();
    ASSERT_TRUE(ReadUntil(*second, "4000;z", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"7902;b", "7901;c", "4000;z"}));
    // The first client had its kept lines long ago, so it gets just the two new ones, without
    // 7902;b in front.
    lines.clear();
    ASSERT_TRUE(ReadUntil(*first, "4000;z", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"7901;c", "4000;z"}));
}

TEST_F(DataServerTest, LogTypesMustBeProducedBeforeAClientMayAskForThem) {
    Start();
    TDataPort data;
    // Nothing has been produced since the start, so the mode is refused and the answer repeats the
    // option. A refused CONNECT leaves no client behind, as the count below shows.
    EXPECT_EQ(Ask(Port, "CONNECT " + data.Address() + " MODE=FREQLOG"),
              "ERR mode not available: MODE=FREQLOG");
    EXPECT_EQ(Ask(Port, "CONNECT " + data.Address() + " UTC-Time=hh:nn:ss ss zzz"),
              "ERR mode not available: UTC-Time=hh:nn:ss ss zzz");
    EXPECT_EQ(Server->ClientCount(), 0u);

    // The report line comes before the log data because a report line of a new group clears log
    // types; in the other order it could take type 0 away again.
    Server->TakeDllData("1000;phase");
    Server->TakeLogData("p", 0, NAN);
    Server->TakeLogData("i", 3, NAN);
    Server->TakeLogData("ignored", 8, NAN);
    EXPECT_TRUE(LogHas("TOVN_TcpServer.TakeLogData logType(8) abgewiesen"));
    auto phase = Connect(data, "MODE=PHASELOG PHM-Time=hh:nn:ss");
    ASSERT_TRUE(phase);
    // This client asked for PHASELOG, which is type 0. The type 1 line between the two is left
    // out, and the device time handed in with the data becomes the prefix: 9:01:02 and 12.5 give
    // "09:01:02 12.5".
    Server->TakeLogData("12.5", 0, At(31, 9, 1, 2));
    Server->TakeLogData("other type", 1, At(31, 9, 1, 2));
    Server->TakeLogData("13.5", 0, At(31, 9, 1, 3));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(*phase, "09:01:03 13.5", &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"09:01:02 12.5", "09:01:03 13.5"}));

    // A report line of another group clears the phase, frequency and difference types.
    Server->TakeDllData("1000;more of the same group");
    TDataPort other;
    EXPECT_EQ(Ask(Port, "CONNECT " + other.Address() + " MODE=PHASELOG"), "OK");
    Server->TakeDllData("3000;frequency");
    EXPECT_EQ(Ask(Port, "CONNECT " + other.Address() + " MODE=PHASELOG"),
              "ERR mode not available: MODE=PHASELOG");
    // Type 3 was produced earlier and survives the change of group, so IVCLOG is granted. The same
    // data port may also send CONNECT again with another mode.
    EXPECT_EQ(Ask(Port, "CONNECT " + other.Address() + " MODE=IVCLOG"), "OK");
    // A single new line of type 0 is enough to make the mode available again.
    Server->TakeLogData("again", 0, NAN);
    EXPECT_EQ(Ask(Port, "CONNECT " + other.Address() + " MODE=PHASELOG"), "OK");
}

TEST_F(DataServerTest, TimePrefixesOnLiveLines) {
    Start();
    TDataPort data;
    auto c = Connect(data, "UTC-Time=yyyy-mm-dd hh:nn:ss PHM-Time=hh:nn:ss.zzz");
    ASSERT_TRUE(c);
    Server->TakeDllData("4000;1");
    std::string line;
    ASSERT_TRUE(c->ReadLine(line, CWaitMs).Ok());
    // "yyyy-mm-dd hh:nn:ss", two blanks, twelve '-' for the missing device time, a blank.
    ASSERT_EQ(line.size(), 19u + 2 + 12 + 1 + 6) << line;
    // Positions 4, 7, 10, 13 and 16 are left out because they hold the separators. The digits are
    // checked for their kind and not their value, so the result doesn't depend on when the test
    // runs.
    for (const std::size_t digit : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[digit]))) << line;
    EXPECT_EQ(line.substr(19), "  ------------ 4000;1");
}

TEST_F(DataServerTest, RequestsAnsweredByClientState) {
    Start();
    TDataPort data;
    TRequestLine request(Port);
    // An unknown client gives three different answers: an empty line for DISCONN, a plain message
    // for TRYBABY and one with "ERR: " in front for APPDATA.
    EXPECT_EQ(request.Ask("DISCONN " + data.Address()), "");
    EXPECT_EQ(request.Ask("TRYBABY " + data.Address()), "Unknown client: " + data.Address());
    EXPECT_EQ(request.Ask("APPDATA " + data.Address() + " x"), "ERR: Unknown client: " + data.Address());
    EXPECT_EQ(request.Ask("CONNEC 10.0.0.1:5000"), "ERR unknown request: CONNEC 10.0.0.1:5000");
    EXPECT_EQ(request.Ask("CONNECT 10.0.0.1:5000"), "ERR bad format (IP:Port): 10.0.0.1:5000");

    // The server tries the data connection before it answers CONNECT, so a port without a listener
    // shows up in the answer itself. Error 111 is ECONNREFUSED on Linux.
    const std::uint16_t closed = ClosedPort();
    EXPECT_EQ(request.Ask("CONNECT 127.0.0.1:" + std::to_string(closed)),
              "ERR Connect to data server failed: SocketError(111): Connection refused");
    EXPECT_EQ(Server->ClientCount(), 0u);
    EXPECT_EQ(Server->GetLastResult(), OVN_Err_ConnectFailed);

    auto c = Connect(data);
    ASSERT_TRUE(c);
    EXPECT_EQ(request.Ask("TRYBABY " + data.Address()), "OK");
    EXPECT_EQ(request.Ask("DISCONN " + data.Address()), "OK");
    std::string line;
    // DISCONN ends the data connection too, so the client reads its end. Asking once more gets the
    // empty answer of an unknown client.
    EXPECT_EQ(c->ReadLine(line, CWaitMs).Status, TSocketStatus::Closed);
    EXPECT_EQ(request.Ask("DISCONN " + data.Address()), "");
    EXPECT_EQ(Server->ClientCount(), 0u);
}

TEST_F(DataServerTest, ApplicationDataIsQueuedUpToItsLimit) {
    Start();
    TDataPort data;
    auto c = Connect(data);
    ASSERT_TRUE(c);
    TRequestLine request(Port);
    // The queue takes 101 strings, numbered 0 to 100; the next one is refused. GetAppData hands
    // out the oldest, "text 0", which makes room for exactly one more.
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(request.Ask("APPDATA " + data.Address() + " text " + std::to_string(i)), "OK") << i;
    EXPECT_EQ(request.Ask("APPDATA " + data.Address() + " one more"), "ERR: Too many strings");
    EXPECT_EQ(Server->GetAppData(), "text 0");
    EXPECT_EQ(request.Ask("APPDATA " + data.Address() + " fits again"), "OK");

    // The handler is asked before the queue. The queue is full again at this point, yet "mine"
    // gets the handler's answer, while "yours", which the handler declines by returning false,
    // goes on to the queue and is refused there.
    Server->SetOnAppData([](const std::string& text, std::string& response) {
        if (text != "mine") return false;
        response = "handled";
        return true;
    });
    EXPECT_EQ(request.Ask("APPDATA " + data.Address() + " mine"), "handled");
    EXPECT_EQ(request.Ask("APPDATA " + data.Address() + " yours"), "ERR: Too many strings");
}

// A store filled on an injected clock from 10:00 to 11:00: one minute file every
// five minutes, the archive of 10:00 written at 11:00:05.
class ArchiveServerTest : public DataServerTest {
protected:
    // Drives the store by hand: set Now, then add data, so that the data falls into the intended
    // minute. Start is not called, since StoringServer already delivers a running server.
    void SetUp() override {
        Server = StoringServer(Logs.Id(), Folder.Dir(), Now);
        Port = Server->GetPort();
        int n = 0;
        for (int minute = 0; minute < 60; minute += 5) {
            Now = At(31, 10, minute, 10);
            // n runs from 0 to 11, so the data contains a zero byte in the first round and an
            // extra line feed in the eleventh. That keeps the archive tests honest about binary
            // content.
            Server->AddStoreData(std::string("\x03") + "r" + static_cast<char>(n++) + "\n");
        }
        Now = At(31, 10, 59, 50);
        // The length is given because of the zero byte in the middle; without it the string would
        // end after its first byte.
        Server->AddStoreData(std::string("\x02\x00\x0D", 3));
        // The clock has to pass the full hour before the next data is added. The file is checked
        // right after that call without waiting, so it must be complete when AddStoreData returns.
        Now = At(31, 11, 0, 5);
        Server->AddStoreData(std::string("\x01z", 2));
        Archive = Server->GetStorePath() + "MeasuringData_Archive/20240131_100000.dat";
        ASSERT_TRUE(std::filesystem::exists(Archive));
    }
    // The archive file from the first record that ended at or after time.
    std::string ArchiveFrom(TDateTime time) {
        std::ifstream in(Archive, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TArchiveBlockStream stream;
        stream.Feed(bytes);
        std::size_t at = 0;
        TStoreDataRecord r;
        while (stream.Next(r)) {
            if (r.EndTime >= time) return bytes.substr(at);
            // The offset moves on after the comparison, so on a match it still points at the first
            // header byte of the matching record.
            at += CStoreRecordHeaderSize + r.Data.size();
        }
        return {};
    }
    std::string Archive;
};

TEST_F(ArchiveServerTest, GetDataSendsTheRecordsEndingAtOrAfterTheStampByteForByte) {
    TDataPort data;
    // This start lies after everything stored, which gets another answer than a stamp that can't
    // be parsed. Neither refusal prevents the valid request that follows on the same data port.
    EXPECT_EQ(Ask(Port, "ARCHIVE " + data.Address() + " 20240131_123000"), "ERR no archive data");
    EXPECT_EQ(Ask(Port, "ARCHIVE " + data.Address() + " 2024-01-31"),
              "ERR bad format (StartTime): 2024-01-31");
    EXPECT_EQ(Ask(Port, "ARCHIVE " + data.Address() + " 20240131_103000"), "OK");
    auto c = data.Accept();
    ASSERT_TRUE(c);
    std::string auth;
    ASSERT_TRUE(c->ReadLine(auth, CWaitMs).Ok());
    EXPECT_EQ(auth, CTcpAuthLine);

    const std::string expected = ArchiveFrom(At(31, 10, 30, 0));
    ASSERT_FALSE(expected.empty());
    // GETDATA needs a client that ARCHIVE or CONNECT has registered. A start without data is
    // refused but leaves the connection usable, as the next successful request shows.
    EXPECT_EQ(Ask(Port, "GETDATA " + data.Address() + " 20240131_120000"), "ERR no archive data");
    EXPECT_EQ(Ask(Port, "GETDATA 127.0.0.1:1 20240131_103000"), "ERR unknown client: 127.0.0.1:1");
    EXPECT_EQ(Ask(Port, "GETDATA " + data.Address() + " 20240131_103000"), "OK");
    std::string received;
    // Archive data has no line structure and may arrive in pieces, so it is collected by size. The
    // loop also ends on a time-out or a closed connection, and the comparison then reports what is
    // missing.
    while (received.size() < expected.size()) {
        std::string piece;
        if (!c->ReadAvailable(piece, CWaitMs).Ok()) break;
        received += piece;
    }
    EXPECT_EQ(received, expected);
    // The record that ended 10:30:10 is the first; the one ending 10:25:10 is left out.
    TArchiveBlockStream blocks;
    blocks.Feed(received);
    TStoreDataRecord first;
    ASSERT_TRUE(blocks.Next(first));
    EXPECT_DOUBLE_EQ(first.EndTime, At(31, 10, 30, 10));
    EXPECT_TRUE(LogHas("TOVN_TcpServer.SendArchive ignore record"));
}

TEST_F(ArchiveServerTest, GetDataOnALiveClientsConnection) {
    TDataPort data;
    auto c = Connect(data);
    ASSERT_TRUE(c);
    Server->TakeDllData("4000;before");
    EXPECT_EQ(Ask(Port, "GETDATA " + data.Address() + " 20240131_105900"), "OK");
    std::string line;
    ASSERT_TRUE(c->ReadLine(line, CWaitMs).Ok());
    // Archive bytes share the connection with the report lines and keep their order: the line
    // queued before the request arrives whole before the first archive byte.
    EXPECT_EQ(line, "4000;before");
    const std::string expected = ArchiveFrom(At(31, 10, 59, 0));
    std::string received;
    while (received.size() < expected.size()) {
        std::string piece;
        // The read is limited to the bytes still missing, so anything that followed the archive on
        // this live connection would not be mixed into the comparison.
        if (!c->ReadAvailable(piece, CWaitMs, expected.size() - received.size()).Ok()) break;
        received += piece;
    }
    EXPECT_EQ(received, expected);
}

TEST_F(DataServerTest, WithoutAStoreArchiveRequestsGetNoArchive) {
    // A store root below a plain file cannot be made: live data only.
    TTempFolder other("nostore");
    other.Write("file", "x");
    TDataServerOptions o = Options();
    o.DataPath = other.File("file");
    // Built here instead of through Start because storage is switched on between construction and
    // StartServer.
    Server = std::make_unique<TOVN_TcpServer>(Logs.Id(), o);
    Server->SetStorageEnabled(true);
    // A store that can't be opened doesn't stop the server from starting; it only makes both
    // archive requests answer "ERR no archive", while CONNECT still works at the end.
    ASSERT_TRUE(Server->StartServer(0));
    Port = Server->GetPort();
    TDataPort data;
    EXPECT_EQ(Ask(Port, "ARCHIVE " + data.Address() + " 20240131_103000"), "ERR no archive");
    EXPECT_EQ(Ask(Port, "GETDATA " + data.Address() + " 20240131_103000"), "ERR no archive");
    EXPECT_TRUE(LogHas("TCP-Server-Archiv failed on path"));
    auto c = Connect(data);
    EXPECT_TRUE(c);
}

// Reads report lines in a thread of its own and counts them.
class TDrainingClient {
public:
    // Takes over the connection. The thread starts in the body, when all members it touches have
    // been initialised; FThread is also declared last.
    explicit TDrainingClient(std::unique_ptr<TTcpConnection> c) : FConnection(std::move(c)) {
        FThread = std::thread([this] {
            std::string line;
            // A time-out of 100 ms without data is no end, so the loop goes on until the
            // connection is closed.
            while (FConnection->ReadLine(line, 100, 1 << 16).Status != TSocketStatus::Closed) {
                if (line.empty()) continue;
                // The line number sits behind the five characters of "4000;": "4000;00000042;x"
                // gives 42, which must equal the lines counted so far. A lost, doubled or swapped
                // line sets Gap.
                if (std::stol(line.substr(5, 8)) != Count) Gap = true;
                ++Count;
                line.clear();
            }
        });
    }
    ~TDrainingClient() {
        // Shutting the connection down makes the reading thread see its end. It has to come before
        // join, which would otherwise wait for a thread that keeps reading.
        FConnection->Shutdown();
        FThread.join();
    }
    std::atomic<long> Count{0};
    std::atomic<bool> Gap{false};

private:
    std::unique_ptr<TTcpConnection> FConnection;
    std::thread FThread;
};

TEST_F(DataServerTest, AClientThatStopsReadingIsDroppedAndTheOthersGetEveryLine) {
    Start();
    TDataPort a, b, stalled;
    TDrainingClient readerA(Connect(a));
    TDrainingClient readerB(Connect(b));
    auto stalledConnection = Connect(stalled);
    ASSERT_TRUE(stalledConnection);
    ASSERT_EQ(Server->ClientCount(), 3u);

    const std::string filler(1000, 'x');
    long sent = 0;
    char number[16];
    // Paced in batches so that the reading clients never fall behind.
    for (int batch = 0; batch < 200 && Server->ClientCount() == 3; ++batch) {
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(number, sizeof number, "%08ld", sent++);
            Server->TakeDllData(std::string("4000;") + number + ";" + filler);
        }
        // Waits up to 5 seconds, 500 times 10 ms, for both readers to catch up; otherwise they
        // could be dropped as stalled clients themselves.
        for (int wait = 0; wait < 500 && (readerA.Count < sent || readerB.Count < sent); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(readerA.Count, sent);
        ASSERT_EQ(readerB.Count, sent);
    }
    EXPECT_EQ(Server->ClientCount(), 2u);
    // The two escaped bytes are the UTF-8 form of the umlaut in the log text, written so that the
    // test doesn't depend on the encoding of the source.
    EXPECT_TRUE(
        LogHas("TcpServer.TakeDllData: l\xC3\xB6sche Client TcpDataClient: Peer=" + stalled.Address()));
    EXPECT_FALSE(readerA.Gap || readerB.Gap);
}

TEST_F(DataServerTest, StopWithAStalledClientIsPrompt) {
    Start();
    TDataPort stalled;
    auto c = Connect(stalled);
    ASSERT_TRUE(c);
    const std::string line(4000, 'y');
    // About 12 MB go to a client that reads nothing, so data is still waiting to be sent when the
    // stop begins.
    for (int i = 0; i < 3000; ++i)
        Server->TakeDllData("4000;" + line);
    // The stop runs in another thread so that its duration can be limited; called directly, a stop
    // that hangs would simply block the test here.
    auto stop = std::async(std::launch::async, [this] { return Server->StopServer(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(Server->ClientCount(), 0u);
}

TEST_F(DataServerTest, OverlongLinesBrokenRequestsAndSilenceCostOnlyTheirConnection) {
    TDataServerOptions o = Options();
    // Shortened so that the silent connection below is ended by the server well before this side's
    // own read gives up.
    o.RequestReadTimeoutMs = 300;
    Start(o);
    {
        TRequestLine longLine(Port);
        longLine.Connection().WriteAll(std::string(20000, 'A') + "\r\n");
        std::string answer;
        EXPECT_EQ(longLine.Connection().ReadLine(answer, CWaitMs).Status, TSocketStatus::Closed);
        EXPECT_TRUE(LogHas("request longer than 16384 bytes"));
    }
    {
        TRequestLine cut(Port);
        // The connection is closed at the end of this block in the middle of a request, with no
        // line end sent.
        cut.Connection().WriteAll("CONNECT 127.0");
    }
    {
        TRequestLine silent(Port);
        std::string answer;
        EXPECT_EQ(silent.Connection().ReadLine(answer, CWaitMs).Status, TSocketStatus::Closed);
        EXPECT_TRUE(LogHas("TCP-Server.ServerExecute: empty request, Timeout=True"));
    }
    // Random bytes: every non-empty line gets exactly one answer.
    std::mt19937 random(3);
    TRequestLine noise(Port);
    int lines = 0;
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        std::string line(1 + random() % 60, '\0');
        for (char& ch : line)
            ch = static_cast<char>(random() % 256);
        // A line feed inside would split one line into two and spoil the count of expected
        // answers. A trailing CR goes as well, and a line that is empty after that is not sent.
        std::erase(line, '\n');
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        bytes += line + "\r\n";
        ++lines;
    }
    noise.Connection().WriteAll(bytes);
    for (int i = 0; i < lines; ++i)
        ASSERT_NE(noise.Answer(), "<no answer>") << i;
    std::string extra;
    // Time-out means two things here: no surplus answer came, and the connection is still open.
    // The 200 ms must stay below the 300 ms after which the server ends a silent connection.
    EXPECT_EQ(noise.Connection().ReadLine(extra, 200).Status, TSocketStatus::Timeout);
    TDataPort data;
    EXPECT_EQ(Ask(Port, "TRYBABY " + data.Address()), "Unknown client: " + data.Address());
}

TEST_F(DataServerTest, MutatedRequestsGetOneAnswerEach) {
    Start();
    TDataPort data;
    auto c = Connect(data);
    ASSERT_TRUE(c);
    const std::string seeds[] = {"TRYBABY " + data.Address(), "APPDATA " + data.Address() + " text",
                                 "GETDATA " + data.Address() + " 20240131_103000", "DISCONN 127.0.0.1:1"};
    std::mt19937 random(11);
    TRequestLine request(Port);
    int asked = 0;
    for (int round = 0; round < 300; ++round) {
        std::string line = seeds[round % 4];
        const std::size_t at = random() % line.size();
        // Replaces one character. The literal has 39 characters, so index 39 picks its terminating
        // zero and a zero byte gets into some requests too. The replacement can equal the old
        // character, which leaves a valid request.
        line[at] = "0123456789:. ABCDEFGHIJKLMNOPQRSTUVWXYZ"[random() % 40];
        const std::string answer = request.Ask(line);
        ASSERT_NE(answer, "<no answer>") << line;
        ++asked;
    }
    EXPECT_EQ(asked, 300);
}

TEST_F(DataServerTest, StartsOnceAndRestartsOnAnotherPort) {
    Start();
    // Starting again on the port in use succeeds and changes nothing.
    EXPECT_TRUE(Server->StartServer(Port));
    EXPECT_EQ(Server->GetPort(), Port);
    TDataPort data;
    auto c = Connect(data);
    ASSERT_TRUE(c);
    const std::uint16_t next = ClosedPort();
    ASSERT_TRUE(Server->StartServer(next));
    EXPECT_EQ(Server->GetPort(), next);
    std::string line;
    // Moving to another port ends the data connections of the old one, and the client is unknown
    // afterwards. The store path follows the port as well, as the last check shows.
    EXPECT_EQ(c->ReadLine(line, CWaitMs).Status, TSocketStatus::Closed);
    EXPECT_EQ(Ask(next, "TRYBABY " + data.Address()), "Unknown client: " + data.Address());
    EXPECT_EQ(Server->GetStorePath(), Folder.Dir() + std::to_string(next) + "/");
}

// 127.0.0.2 is a local address of the loopback interface as well.
TEST_F(DataServerTest, ListensOnLoopbackUnlessTheSettingSaysOtherwise) {
    Start();
    TSocketResult r;
    EXPECT_FALSE(TTcpConnection::Connect("127.0.0.2", Port, CWaitMs, r));
    EXPECT_EQ(r.ErrorCode, ECONNREFUSED);

    TDataServerOptions all = Options();
    all.BindAddress = "0.0.0.0";
    TOVN_TcpServer everywhere(Logs.Id(), all);
    ASSERT_TRUE(everywhere.StartServer(0));
    // The last argument is the local address this side connects from, so the server sees a peer
    // other than the usual one.
    auto c = TTcpConnection::Connect("127.0.0.2", everywhere.GetPort(), CWaitMs, r, "127.0.0.2");
    ASSERT_TRUE(c);
    // A client on 127.0.0.2 may only ask for itself.
    TDataPort data("127.0.0.2");
    c->WriteAll("TRYBABY " + data.Address("127.0.0.2") + "\r\n");
    std::string answer;
    ASSERT_TRUE(c->ReadLine(answer, CWaitMs).Ok());
    EXPECT_EQ(answer, "Unknown client: " + data.Address("127.0.0.2"));

    TDataServerOptions unusable = Options();
    // This address comes from a range reserved for documentation, so no local interface should
    // have it and binding fails. The status text has to name it.
    unusable.BindAddress = "192.0.2.1";
    TOVN_TcpServer nowhere(Logs.Id(), unusable);
    EXPECT_FALSE(nowhere.StartServer(0));
    EXPECT_EQ(nowhere.GetLastResult(), OVN_Err_StartServerFailed);
    EXPECT_NE(nowhere.GetStatusText().find("192.0.2.1"), std::string::npos);
}

TEST(DataServiceSettings, AddressAndStorageFromTheSettings) {
    TDebugLogCapture debug;
    TAppSettings settings;
    TDataServiceSettings s = ReadDataServiceSettings(settings);
    EXPECT_EQ(s.ServerAddress, "127.0.0.1");
    EXPECT_FALSE(s.Storage);
    // Reading the settings also writes the defaults back: a missing key would return the "?" given
    // here.
    EXPECT_EQ(settings.ReadString("DataServerAddress", "?"), "127.0.0.1");
    EXPECT_EQ(settings.ReadString("DataServerStorage", "?"), "False");

    // Blanks around an address are trimmed; a number above 255 or a name falls back to the
    // loopback address.
    const std::pair<const char*, const char*> cases[] = {{"0.0.0.0", "0.0.0.0"},
                                                         {" 10.1.2.3 ", "10.1.2.3"},
                                                         {"300.1.1.1", "127.0.0.1"},
                                                         {"host", "127.0.0.1"}};
    for (const auto& [value, address] : cases) {
        settings.WriteString("DataServerAddress", value);
        EXPECT_EQ(ReadDataServiceSettings(settings).ServerAddress, address) << value;
    }
    EXPECT_TRUE(debug.Contains("DataServerAddress \"host\" is no IPv4 address, 127.0.0.1 is used"));
    settings.WriteString("DataServerStorage", "True");
    EXPECT_TRUE(ReadDataServiceSettings(settings).Storage);

    TSourceDeviceFactory factory;
    InstallDataService(factory, ReadDataServiceSettings(settings));
    ASSERT_TRUE(factory.DataServer);
    EXPECT_TRUE(factory.StoreReports);
    // The factory's result is a temporary that lives until the end of this statement, long enough
    // for the type check.
    EXPECT_TRUE(dynamic_cast<TOVN_TcpServer*>(factory.DataServer(-1).get()));
}

TEST(DataServerProcess, ServesARawClient) {
    TServerProcess helper({"--every-ms", "20"});
    ASSERT_NE(helper.Port(), 0);
    TDataPort data;
    EXPECT_EQ(Ask(helper.Port(), "CONNECT " + data.Address()), "OK");
    auto c = data.Accept();
    ASSERT_TRUE(c);
    std::string line;
    ASSERT_TRUE(c->ReadLine(line, CWaitMs).Ok());
    EXPECT_EQ(line, CTcpAuthLine);
    ASSERT_TRUE(helper.Command("L 7001;scripted"));
    std::vector<std::string> lines;
    // The helper sends lines of its own in between, so ReadUntil passes over them until the
    // scripted one arrives. The line after it is again one of the helper's own, recognised by its
    // prefix.
    ASSERT_TRUE(ReadUntil(*c, "7001;scripted", &lines));
    ASSERT_TRUE(c->ReadLine(line, CWaitMs).Ok());
    EXPECT_EQ(line.rfind("0000;", 0), 0u) << line;
}

} // namespace
