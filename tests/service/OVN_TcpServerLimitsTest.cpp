// What a peer can cost a data server: stops that meet, a flood of idle
// connections, more clients than allowed, clients that vanish, request
// connections that never end and lines that never end.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>
#include <filesystem>
#include <latch>
#include <mutex>

#include "core/App_Settings.h"
#include "core/LogUnit.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "service/DataServiceKit.h"
#include "service/OVN_TcpReceiver.h"
#include "service/OVN_TcpServer.h"

namespace {

TDataServerOptions OptionsIn(const TTempFolder& folder) {
    TDataServerOptions o;
    o.DataPath = folder.Dir();
    return o;
}

// Each round on a fresh server: two DISCONN for one client at once, or a DISCONN
// meeting the server's stop.
TEST(DataServerStops, TwoStopsOfOneClientAtOnceStopItOnce) {
    TLogCapture logs;
    TTempFolder folder("stoprace");
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const bool againstStop = round % 2 == 1;
        TOVN_TcpServer server(logs.Id(), OptionsIn(folder));
        ASSERT_TRUE(server.StartServer(0));
        const std::uint16_t port = server.GetPort();
        TDataPort data;
        ASSERT_EQ(Ask(port, "CONNECT " + data.Address()), "OK");
        auto c = data.Accept();
        ASSERT_TRUE(c);
        TRequestLine first(port);
        TRequestLine second(port);
        ASSERT_TRUE(first.Connected() && second.Connected());

        std::latch go(2);
        std::string answerA;
        std::string answerB;
        std::thread other([&] {
            go.arrive_and_wait();
            answerA = first.Ask("DISCONN " + data.Address());
        });
        go.arrive_and_wait();
        bool stopped = false;
        bool threw = false;
        if (againstStop) {
            try {
                stopped = server.StopServer();
            } catch (...) {
                threw = true;
            }
        } else {
            answerB = second.Ask("DISCONN " + data.Address());
        }
        other.join();

        EXPECT_FALSE(threw);
        EXPECT_EQ(server.ClientCount(), 0u);
        // The authentication line, then the end of the data connection.
        std::string line;
        TSocketResult read;
        do
            read = c->ReadLine(line, CWaitMs);
        while (read.Ok());
        EXPECT_EQ(read.Status, TSocketStatus::Closed);
        if (againstStop) {
            EXPECT_TRUE(stopped);
            EXPECT_FALSE(server.IsListening());
            TSocketResult r;
            EXPECT_FALSE(TTcpConnection::Connect("127.0.0.1", port, CWaitMs, r)) << "listener still up";
        } else {
            // The one that found the client stopped it; the other found it stopped or gone.
            EXPECT_TRUE(answerA == "OK" || answerB == "OK") << answerA << "|" << answerB;
            EXPECT_TRUE(answerA == "OK" || answerA.empty()) << answerA;
            EXPECT_TRUE(answerB == "OK" || answerB.empty()) << answerB;
        }
        if (HasFailure()) break;
    }
    EXPECT_EQ(logs.Text().find(".Exception("), std::string::npos);
}

// The process's descriptor limit for one test, put back afterwards.
class TDescriptorLimit {
public:
    explicit TDescriptorLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &FOld);
        rlimit wanted = FOld;
        wanted.rlim_cur = std::min(soft, FOld.rlim_max);
        setrlimit(RLIMIT_NOFILE, &wanted);
    }
    ~TDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &FOld); }
    static std::size_t OpenNow() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }

private:
    rlimit FOld{};
};

// 2,000 idle connections from one address: the server keeps its share, closes
// the rest at once, its accept thread idles, and the program goes on opening
// files and serving a receiver from another address.
TEST(DataServerFlood, TwoThousandIdleConnectionsCostOnlyTheirOwnPlace) {
    constexpr std::size_t CIdle = 2000;
    TLogCapture logs;
    TTempFolder folder("flood");
    TOVN_TcpServer server(logs.Id(), OptionsIn(folder));
    ASSERT_TRUE(server.StartServer(0));
    const std::uint16_t port = server.GetPort();
    TSinkRecord early;
    TOVN_TcpReceiver first(logs.Id(), "127.0.0.1", port, [&](const std::string& t) { early.Take(t); });
    ASSERT_TRUE(first.OpenPort());
    ASSERT_TRUE(WaitFor([&] { return server.ClientCount() == 1; }));

    // This side's idle connections and a few hundred more: a server that took
    // them all would run out.
    TDescriptorLimit limit(TDescriptorLimit::OpenNow() + CIdle + 300);
    std::vector<std::unique_ptr<TTcpConnection>> idle;
    for (std::size_t i = 0; i < CIdle; ++i) {
        TSocketResult r;
        auto c = TTcpConnection::Connect("127.0.0.1", port, CWaitMs, r, "127.0.0.2");
        ASSERT_TRUE(c) << i << ": " << r.ErrorText;
        idle.push_back(std::move(c));
    }
    const auto closedCount = [&] {
        std::size_t closed = 0;
        std::string bytes;
        for (auto& c : idle)
            if (c->ReadAvailable(bytes, 0).Status == TSocketStatus::Closed) ++closed;
        return closed;
    };
    const TDataServerOptions defaults;
    EXPECT_TRUE(WaitFor([&] { return closedCount() >= CIdle - defaults.MaxConnectionsPerPeer; }))
        << closedCount();
    EXPECT_EQ(closedCount(), CIdle - defaults.MaxConnectionsPerPeer);

    // While they are held, the accept thread idles.
    const std::int64_t cpuBefore = ThreadCpuMs("DataSrvAccept");
    ASSERT_GE(cpuBefore, 0) << "no accept thread of that name";
    const std::int64_t wallBefore = NowMs();

    // Meanwhile: files open, a new receiver connects, both get their lines.
    const int fileLog = CreateLogger();
    SetLogFile(fileLog, folder.File("during.log"), false);
    EXPECT_TRUE(IsLogOpen(fileLog));
    Log(fileLog, "a line while the connections are held");
    SetLogFile(fileLog, "", false);
    EXPECT_NE(folder.Read("during.log").find("a line while the connections are held"), std::string::npos);
    {
        TAppSettings settings;
        settings.LoadFromFile(folder.File("QTR_App_64.ini"));
        settings.WriteString("HeldConnections", std::to_string(CIdle));
        settings.SaveAs(folder.File("QTR_App_64.ini"));
    }
    EXPECT_NE(folder.Read("QTR_App_64.ini").find("HeldConnections=2000"), std::string::npos);

    TSinkRecord late;
    TOVN_TcpReceiver second(logs.Id(), "127.0.0.1", port, [&](const std::string& t) { late.Take(t); });
    ASSERT_TRUE(second.OpenPort()) << second.GetErrorText();
    for (int n = 0; n < 20; ++n) {
        server.TakeDllData("0000;" + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WaitFor([&] { return early.Has("0000;19") && late.Has("0000;19"); }));
    while (NowMs() - wallBefore < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::int64_t cpu = ThreadCpuMs("DataSrvAccept") - cpuBefore;
    const std::int64_t wall = NowMs() - wallBefore;
    EXPECT_LT(cpu * 20, wall) << cpu << " ms of CPU in " << wall << " ms";
    EXPECT_EQ(Occurrences(logs.Text(), "connection limit reached"), 1);
    idle.clear();
    second.ClosePort();
    first.ClosePort();
}

// Descriptors this side holds, closed with it.
class THeldDescriptors {
public:
    THeldDescriptors() = default;
    THeldDescriptors(const THeldDescriptors&) = delete;
    THeldDescriptors& operator=(const THeldDescriptors&) = delete;
    ~THeldDescriptors() { Clear(); }
    void Add(int fd) { FFds.push_back(fd); }
    std::size_t Size() const { return FFds.size(); }
    int operator[](std::size_t i) const { return FFds[i]; }
    void Clear() {
        for (int fd : FFds)
            ::close(fd);
        FFds.clear();
    }

private:
    std::vector<int> FFds;
};

// Everything in a file read through a descriptor opened beforehand: reading
// it needs no new descriptor.
std::string ReadOpened(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// No descriptor left for a waiting connection: the accept thread pauses instead
// of spinning on the listener that stays readable, logs the episode once, and
// takes the connections once descriptors are free again.
TEST(DataServerFlood, AFailedAcceptPausesAndIsLoggedOnce) {
    constexpr std::size_t CWaiting = 10;
    TLogCapture logs;
    TTempFolder folder("noroom");
    TOVN_TcpServer server(logs.Id(), OptionsIn(folder));
    ASSERT_TRUE(server.StartServer(0));
    // The accept thread names itself when it starts.
    ASSERT_TRUE(WaitFor([] { return ThreadCpuMs("DataSrvAccept") >= 0; }));
    const std::int64_t cpuBefore = ThreadCpuMs("DataSrvAccept");
    const std::int64_t wallBefore = NowMs();
    const std::string failed = "TCP-Server: accept failed: Too many open files";

    // The log is read through a descriptor of its own, and the connections'
    // sockets exist, before this side takes every descriptor there is: from
    // then on the server finds none whichever thread runs first, and the
    // connections wait for it.
    const int logFd = ::open(logs.File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logFd, 0);
    THeldDescriptors waiting;
    for (std::size_t i = 0; i < CWaiting; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        waiting.Add(s);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string whileFull;
    {
        TDescriptorLimit limit(TDescriptorLimit::OpenNow() + 20);
        THeldDescriptors fill;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            fill.Add(fd);
        }
        ASSERT_EQ(errno, EMFILE);
        for (std::size_t i = 0; i < waiting.Size(); ++i)
            ASSERT_EQ(::connect(waiting[i], reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << i;
        WaitFor([&] { return ReadOpened(logFd).find(failed) != std::string::npos; });
        // The accept thread retries while the connections wait, without a word.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        whileFull = ReadOpened(logFd);
    }
    ::close(logFd);
    const std::int64_t cpu = ThreadCpuMs("DataSrvAccept") - cpuBefore;
    const std::int64_t wall = NowMs() - wallBefore;
    EXPECT_EQ(Occurrences(whileFull, failed), 1) << whileFull;
    EXPECT_EQ(whileFull.find("connections accepted again"), std::string::npos);
    EXPECT_LT(cpu * 20, wall) << cpu << " ms of CPU in " << wall << " ms";
    // Descriptors again: the waiting connections are served, and new ones too.
    EXPECT_TRUE(WaitFor(
        [&] { return logs.Text().find("TCP-Server: connections accepted again") != std::string::npos; }));
    waiting.Clear();
    EXPECT_TRUE(WaitFor(
        [&] { return Ask(server.GetPort(), "TRYBABY 127.0.0.1:1") == "Unknown client: 127.0.0.1:1"; }));
    EXPECT_EQ(Occurrences(logs.Text(), failed), 1);
}

class DataServerLimits : public ::testing::Test {
protected:
    void Start(TDataServerOptions o) {
        Server = std::make_unique<TOVN_TcpServer>(Logs.Id(), o);
        ASSERT_TRUE(Server->StartServer(0));
        Port = Server->GetPort();
    }
    // A registered client on a data port of its own; its data connection.
    std::unique_ptr<TTcpConnection> Register(TDataPort& data, const std::string& options = std::string()) {
        EXPECT_EQ(Ask(Port, "CONNECT " + data.Address() + options), "OK");
        auto c = data.Accept();
        std::string auth;
        if (c) {
            EXPECT_TRUE(c->ReadLine(auth, CWaitMs).Ok());
        }
        return c;
    }

    TLogCapture Logs;
    TTempFolder Folder{"serverlimits"};
    std::unique_ptr<TOVN_TcpServer> Server;
    std::uint16_t Port = 0;
};

TEST_F(DataServerLimits, ClientsAreBoundedAndThoseWhoseReceiverWentAreRemoved) {
    Start(OptionsIn(Folder));
    const TDataServerOptions defaults;
    Server->TakeLogData("1.5", 1, NAN);
    std::vector<std::unique_ptr<TDataPort>> ports;
    std::vector<std::unique_ptr<TTcpConnection>> connections;
    for (std::size_t i = 0; i < defaults.MaxClientsPerPeer; ++i) {
        ports.push_back(std::make_unique<TDataPort>());
        connections.push_back(Register(*ports.back(), i == 0 ? " MODE=FREQLOG" : ""));
        ASSERT_TRUE(connections.back());
    }
    TDataPort more;
    const std::string refused = "ERR Connect to data server failed: Too many clients (8) of 127.0.0.1";
    EXPECT_EQ(Ask(Port, "CONNECT " + more.Address()), refused);
    EXPECT_EQ(Ask(Port, "CONNECT " + more.Address()), refused);
    EXPECT_EQ(Server->ClientCount(), defaults.MaxClientsPerPeer);
    EXPECT_EQ(Occurrences(Logs.Text(), "further clients are refused"), 1);

    // The frequency-log client's receiver goes without a word, and nothing is
    // ever written to it: it is removed all the same.
    connections[0].reset();
    EXPECT_TRUE(WaitFor([&] {
        return Ask(Port, "TRYBABY " + ports[0]->Address()) == "Unknown client: " + ports[0]->Address();
    }));
    EXPECT_EQ(Server->ClientCount(), defaults.MaxClientsPerPeer - 1);
    EXPECT_TRUE(Logs.Text().find("TCP-Server: client gone, removed TcpDataClient: Peer=" +
                                 ports[0]->Address() + ", Mode=FREQLOG") != std::string::npos);
    auto again = Register(more);
    EXPECT_TRUE(again);
    EXPECT_EQ(Server->ClientCount(), defaults.MaxClientsPerPeer);
}

TEST_F(DataServerLimits, ARequestConnectionThatKeepsTalkingEndsWithItsLife) {
    TDataServerOptions o = OptionsIn(Folder);
    o.RequestLifeMs = 1000;
    Start(o);
    TDataPort data;
    TRequestLine talker(Port);
    const std::int64_t start = NowMs();
    int answered = 0;
    while (talker.Ask("TRYBABY " + data.Address()) == "Unknown client: " + data.Address() &&
           NowMs() - start < 4 * CWaitMs) {
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::int64_t life = NowMs() - start;
    EXPECT_GE(answered, 5);
    EXPECT_GE(life, 1000);
    EXPECT_LT(life, 3000);
    EXPECT_NE(Logs.Text().find("TCP-Server.ServerExecute: request connection open for 1 s"),
              std::string::npos);
}

// A request line may hold 16384 bytes before its end; a longer one, however it
// ends or if it never does, fails its connection without an answer.
TEST_F(DataServerLimits, OverlongRequestLinesFailTheirConnectionAtOnce) {
    Start(OptionsIn(Folder));
    const std::string head = "APPDATA 127.0.0.1:1 ";
    const std::string full = head + std::string(16384 - head.size(), 'x');
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Answered;
    };
    const TCase cases[] = {
        {"16384 bytes, CR LF", full + "\r\n", true},
        {"16384 bytes, LF", full + "\n", true},
        {"16384 bytes, CR, one more, LF", full + "\r" + "x\n", false},
        {"16385 bytes, LF", full + "x\n", false},
        {"16385 bytes, no end yet", full + "x", false},
        {"20000 bytes, no end yet", full + std::string(3616, 'x'), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRequestLine request(Port);
        ASSERT_TRUE(request.Connected());
        const std::int64_t start = NowMs();
        request.Connection().WriteAll(c.Bytes);
        std::string answer;
        const TSocketResult r = request.Connection().ReadLine(answer, CWaitMs, 1 << 16);
        if (c.Answered) {
            ASSERT_TRUE(r.Ok());
            EXPECT_EQ(answer, "ERR: Unknown client: 127.0.0.1:1");
        } else {
            EXPECT_EQ(r.Status, TSocketStatus::Closed) << answer.substr(0, 100);
            // At once, not after the read time-out of a line that never ends.
            EXPECT_LT(NowMs() - start, 2000);
        }
    }
    EXPECT_EQ(Occurrences(Logs.Text(), "request longer than 16384 bytes"), 4);
}

} // namespace
