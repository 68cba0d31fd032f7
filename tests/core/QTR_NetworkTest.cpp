/*
 * Checks the network helpers, which run command line tools and read their output, and the worker
 * thread that runs one callback. Most tests hand the helpers a TFakeNet with canned results and
 * then look at both the answer and the recorded commands. Others run the installed tools through
 * SystemNet and skip where a needed tool is missing. The thread tests can only follow a worker
 * through its log, so they wait for a certain line in a file before they check the rest.
 */
#include "core/QTR_Network.h"

#include "core/LogUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Canned command outputs by program name; a program without an entry cannot be started.
class TFakeNet : public TNetSystem {
public:
    TCommandResult Run(const std::string& Program, const std::vector<std::string>& Args) override {
        // The call is recorded before the throw, so a test can see the attempt even when it fails.
        Calls.push_back({Program, Args});
        // The line break inside the text lets a test check that error texts end up on one line.
        if (ThrowOnRun) throw std::runtime_error("tool\r\nbroke");
        const auto it = Results.find(Program);
        return it == Results.end() ? TCommandResult{} : it->second;
    }
    std::string LocalHostName() override { return HostName; }
    std::vector<std::string> ResolveIPv4(const std::string& name) override {
        // The same addresses are returned for any name; the list of names shows what the helper
        // asked for.
        Resolved.push_back(name);
        return Addresses;
    }

    std::map<std::string, TCommandResult> Results;
    std::vector<std::pair<std::string, std::vector<std::string>>> Calls;
    std::string HostName = "box";
    std::vector<std::string> Addresses;
    std::vector<std::string> Resolved;
    bool ThrowOnRun = false;
};

TCommandResult Ran(int exitStatus, const std::string& output) {
    // The leading true marks the program as started, which a default TCommandResult does not.
    return {true, exitStatus, output};
}

// The two samples differ in their second line: an answer line here, an empty line when the host
// stays silent.
const std::string PingAnswer = "PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n"
                               "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.3 ms\n\n"
                               "--- 10.0.0.1 ping statistics ---\n";
const std::string PingNoAnswer = "PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n\n"
                                 "--- 10.0.0.9 ping statistics ---\n"
                                 "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n";

TEST(QTR_Network, PingRoundsTheTimeoutAndNeedsAnAnswerLine) {
    // The timeout is rounded to whole seconds, halves going to the even number: 1500 ms gives 2,
    // 2500 also gives 2, and 3500 gives 4. 499 ms would round to 0 and is raised to 1. Exit status
    // 0 is not enough for an answer: the second line of the output must exist and must not be
    // empty.
    const struct {
        std::int32_t timeoutMs;
        TCommandResult result;
        const char* wait;
        bool answered;
    } cases[] = {
        {1500, Ran(0, PingAnswer), "-W 2", true},
        {499, Ran(0, PingAnswer), "-W 1", true},
        {2500, Ran(0, PingAnswer), "-W 2", true},
        {3500, Ran(0, PingAnswer), "-W 4", true},
        {1500, Ran(1, PingNoAnswer), "-W 2", false},
        {1500, Ran(0, "PING only one line"), "-W 2", false},
        {1500, Ran(0, "PING x\n\nsecond line empty\n"), "-W 2", false},
        {1500, TCommandResult{}, "-W 2", false},
    };
    for (const auto& c : cases) {
        TFakeNet net;
        net.Results["ping"] = c.result;
        std::string text = "stale";
        EXPECT_EQ(PingHost("10.0.0.1", c.timeoutMs, text, net), c.answered) << c.timeoutMs;
        // The old text must be cleared in every case, even when ping could not be started.
        EXPECT_EQ(text, "");
        ASSERT_EQ(net.Calls.size(), 1u);
        EXPECT_EQ(net.Calls[0].first, "ping");
        // "-c 1" is a single argument with a blank inside, not two. The "--" ends the options, so
        // whatever follows is taken as the host.
        EXPECT_THAT(net.Calls[0].second, ElementsAre("-c 1", c.wait, "--", "10.0.0.1"));
    }
}

TEST(QTR_Network, HostNamesThatCouldBecomeOptionsOrCodeAreRefused) {
    // A leading dash would be read as an option, and blanks, line breaks, slashes and shell
    // characters have no place in a host name. Both helpers must refuse such a name before any
    // command is run.
    for (const std::string bad :
         {"", "-oProxyCommand=x", "--help", "a b", "host;reboot", "$(id)", "`id`", "host\n", "a/b", "x|y"}) {
        TFakeNet net;
        std::string text, error;
        EXPECT_FALSE(PingHost(bad, 1500, text, net)) << bad;
        EXPECT_EQ(text, "Error: invalid host name");
        // A null result means that the lookup could not be done; a lookup that finds nothing
        // returns an empty list instead.
        EXPECT_EQ(Nslookup(bad, error, net), nullptr);
        EXPECT_EQ(error, "Error: invalid host name");
        EXPECT_THAT(net.Calls, IsEmpty()) << bad;
    }
    for (const std::string good : {"192.168.1.10", "my-host.example.com", "ESP32-1", "localhost"})
        EXPECT_TRUE(IsValidHostName(good)) << good;
}

TEST(QTR_Network, NslookupKeepsOnlyTheIPv4AnswersNeverTheResolver) {
    struct TCase {
        const char* What;
        const char* Output;
        std::vector<std::string> Addresses;
    };
    const TCase cases[] = {
        {"resolver on this computer, one A and one AAAA record",
         "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nNon-authoritative answer:\n"
         "Name:\tdevice.example\nAddress: 192.0.2.44\nName:\tdevice.example\nAddress: 2001:db8::7\n\n",
         {"192.0.2.44"}},
        {"resolver in the network, two A records",
         "Server:\t\t192.168.1.1\nAddress:\t192.168.1.1#53\n\nNon-authoritative answer:\n"
         "Name:\tlab.example\nAddress: 192.0.2.7\nName:\tlab.example\nAddress: 192.0.2.8\n",
         {"192.0.2.7", "192.0.2.8"}},
        {"unknown name",
         "Server:\t\t192.168.1.1\nAddress:\t192.168.1.1#53\n\n** server can't find x.example: NXDOMAIN\n\n",
         {}},
        {"no answer at all", "", {}},
        {"AAAA only",
         "Server:\t\t10.0.0.1\nAddress:\t10.0.0.1#53\n\nName:\tv6.example\nAddress: 2001:db8::1\n",
         {}},
        {"CRLF lines and an answer that is no address",
         "Server:\t10.0.0.1\r\nAddress:\t10.0.0.1#53\r\n\r\nName:\tx\r\nAddress: 192.0.2.9\r\n"
         "Address: 300.1.1.1\r\nAddress: none\r\n",
         {"192.0.2.9"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeNet net;
        net.Results["nslookup"] = Ran(0, c.Output);
        std::string error = "stale";
        const auto list = Nslookup("device.example", error, net);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(*list, c.Addresses);
        // An unknown name is an ordinary result: the list is empty and the old error text is
        // cleared.
        EXPECT_EQ(error, "");
        EXPECT_THAT(net.Calls[0].second, ElementsAre("device.example"));
    }
    TFakeNet none;
    std::string error;
    EXPECT_EQ(Nslookup("device.example", error, none), nullptr);
    EXPECT_EQ(error, "Error: executable nslookup not found");
}

TEST(QTR_Network, NslookupOfTheRealToolFindsNothingForAReservedName) {
    std::string error;
    // The top level domain .invalid is reserved and never resolves, so an address in the list
    // could only be the resolver's own.
    const auto list = Nslookup("qtr-test.invalid", error);
    if (!list && error == "Error: executable nslookup not found") GTEST_SKIP() << error;
    ASSERT_NE(list, nullptr) << error;
    EXPECT_TRUE(list->empty()) << (*list)[0];
}

const std::string IpAddressOutput =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "    inet6 ::1/128 scope host\n"
    "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UP\n"
    "    inet 192.168.20.7/24 brd 192.168.20.255 scope global dynamic eth0\n"
    "    inet6 fe80::1/64 scope link\n"
    "3: wlan0: <BROADCAST> mtu 1500\n"
    "    inet 10.1.2.3/16 scope global wlan0\n";

// Two output styles of ifconfig are mixed here, "inet addr:" and plain "inet", and both must be
// understood.
const std::string IfconfigOutput = "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
                                   "          inet addr:172.16.0.9  Bcast:172.16.255.255  Mask:255.255.0.0\n"
                                   "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
                                   "        inet 127.0.0.1  netmask 255.0.0.0\n"
                                   "        inet 172.17.0.2  netmask 255.255.0.0\n";

TEST(QTR_Network, LocalAddressesComeFromTheHostNameFirst) {
    TFakeNet net;
    net.Addresses = {"127.0.1.1", "192.168.5.7", "0.0.0.0", "127.0.0.1", "10.0.0.4"};
    std::string host, error;
    const auto list = GetLocalIPv4List(host, error, net);
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(*list, ElementsAre("192.168.5.7", "10.0.0.4"));
    EXPECT_EQ(host, "box");
    EXPECT_THAT(net.Calls, IsEmpty());
}

TEST(QTR_Network, LoopbackOnlyHostNameFallsBackToTheTools) {
    // The ip tool is asked first and /sbin/ifconfig only if that gives nothing. A missing ip
    // leaves no error when ifconfig answers; when both are missing, the list is empty and the
    // error names ifconfig, the last one tried.
    const struct {
        std::map<std::string, TCommandResult> tools;
        std::vector<std::string> expected;
        const char* error;
    } cases[] = {
        {{{"ip", Ran(0, IpAddressOutput)}}, {"192.168.20.7", "10.1.2.3"}, ""},
        {{{"/sbin/ifconfig", Ran(0, IfconfigOutput)}}, {"172.16.0.9", "172.17.0.2"}, ""},
        {{}, {}, "Error: executable ifconfig not found"},
    };
    for (const auto& c : cases) {
        TFakeNet net;
        net.HostName = "";
        // The only address is loopback, so nothing is left after filtering and the tools have to
        // be asked.
        net.Addresses = {"127.0.1.1"};
        net.Results = c.tools;
        std::string host, error;
        const auto list = GetLocalIPv4List(host, error, net);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(*list, c.expected);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(host, "127.0.0.1");
        EXPECT_THAT(net.Resolved, ElementsAre("127.0.0.1"));
        EXPECT_THAT(net.Calls[0].second, ElementsAre("address"));
    }
}

TEST(QTR_Network, AFailingToolBecomesAnErrorTextOnOneLine) {
    TFakeNet net;
    net.ThrowOnRun = true;
    std::string host, error;
    const auto list = GetLocalIPv4List(host, error, net);
    // The exception must not leave the helper: the caller gets an empty list and the type and text
    // of the exception. CR and LF each become one blank, hence the two blanks in "tool  broke".
    ASSERT_NE(list, nullptr);
    EXPECT_THAT(*list, IsEmpty());
    EXPECT_EQ(error, "(std::runtime_error): tool  broke");
}

TEST(QTR_Network, FirstLocalAddress) {
    TFakeNet none;
    std::string host, address = "stale", error;
    // With neither addresses nor tools the old address is cleared, but the host name is still
    // filled in.
    EXPECT_FALSE(GetFirstLocalIPv4(host, address, error, none));
    EXPECT_EQ(address, "");
    EXPECT_EQ(host, "box");

    TFakeNet net;
    net.Results["ip"] = Ran(0, IpAddressOutput);
    EXPECT_TRUE(GetFirstLocalIPv4(host, address, error, net));
    EXPECT_EQ(address, "192.168.20.7");
}

TEST(QTR_Network, SystemRunPassesArgumentsWithoutAShell) {
    TNetSystem& sys = SystemNet();
    // A shell would split at the semicolon and expand $(id) and the star. Passed on directly, each
    // argument reaches echo unchanged, and "x y" stays one argument.
    const TCommandResult echo = sys.Run("echo", {"a;b", "$(id)", "*", "x y"});
    EXPECT_TRUE(echo.Started);
    EXPECT_EQ(echo.ExitStatus, 0);
    EXPECT_EQ(echo.Output, "a;b $(id) * x y\n");

    const TCommandResult fails = sys.Run("false", {});
    // A program that ran and failed still counts as started; only one that could not be run at all
    // does not.
    EXPECT_TRUE(fails.Started);
    EXPECT_EQ(fails.ExitStatus, 1);

    EXPECT_FALSE(sys.Run("no-such-program-for-this-test", {}).Started);

    // The output is cut at CommandOutputLimit, but the remainder must still be read: if the pipe
    // were closed early, head would fail while writing and not end with status 0.
    const TCommandResult big = sys.Run("head", {"-c", "3000000", "/dev/zero"});
    EXPECT_EQ(big.ExitStatus, 0);
    EXPECT_EQ(big.Output.size(), CommandOutputLimit);
}

TEST(QTR_Network, RealIpAddressRun) {
    TNetSystem& sys = SystemNet();
    const TCommandResult r = sys.Run("ip", {"address"});
    if (!r.Started) GTEST_SKIP() << "no ip command here";
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_NE(r.Output.find("inet "), std::string::npos);

    // Parse the real output as if the host name gave loopback only.
    struct TLoopbackHost : TFakeNet {
        TCommandResult Run(const std::string& p, const std::vector<std::string>& a) override {
            return SystemNet().Run(p, a);
        }
    } net;
    // The loopback address is filtered out, which forces the helper to run and parse the real
    // tool.
    net.Addresses = {"127.0.1.1"};
    std::string host, error;
    const auto list = GetLocalIPv4List(host, error, net);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(error, "");
    // The addresses of this computer are not known beforehand, so only their form is checked and
    // that each stands in the raw output, followed by its prefix length. An empty list is
    // accepted, as on a computer with loopback only.
    for (const auto& a : *list) {
        EXPECT_NE(a, "127.0.0.1");
        EXPECT_EQ(a.find_first_not_of("0123456789."), std::string::npos) << a;
        EXPECT_NE(r.Output.find("inet " + a + "/"), std::string::npos) << a;
    }
}

// The installed tools, run through the helpers: each must take its arguments
// as given (a tool that refuses one still prints lines the parsers would read).
TEST(QTR_Network, RealPingAndNslookupTakeTheirArguments) {
    // Keeps the raw output and whether the tool started, because the helpers' own results do not
    // show why something failed.
    struct TRecordingNet : TFakeNet {
        TCommandResult Run(const std::string& p, const std::vector<std::string>& a) override {
            const TCommandResult r = SystemNet().Run(p, a);
            Started = r.Started;
            Output += r.Output;
            return r;
        }
        bool Started = false;
        std::string Output;
    };
    {
        TRecordingNet net;
        std::string text;
        const bool answered = PingHost("127.0.0.1", 1500, text, net);
        // PingHost returns false both for a missing tool and for a silent host; only Started tells
        // them apart, so it is checked before the answer.
        if (!net.Started) GTEST_SKIP() << "no ping command here";
        EXPECT_TRUE(answered) << net.Output;
        EXPECT_EQ(text, "");
    }
    {
        TRecordingNet net;
        std::string error = "stale";
        const auto list = Nslookup("qtr-test.invalid", error, net);
        if (!net.Started) GTEST_SKIP() << "no nslookup command here";
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(error, "");
        EXPECT_EQ(net.Output.find("Invalid option"), std::string::npos) << net.Output;
        for (const auto& a : *list)
            EXPECT_EQ(a.find("127.0.0"), std::string::npos) << a;
    }
}

// The worker frees itself, so a test waits for its lines in a log file.
class TWatchedLog {
public:
    // The process id in the file name keeps test programs running at the same time from sharing a
    // log.
    explicit TWatchedLog(const std::string& tag)
        : File((fs::temp_directory_path() / (tag + std::to_string(::getpid()) + ".txt")).string()),
          Id(CreateLogger()) {
        SetLogFile(Id, File, false);
    }
    ~TWatchedLog() {
        // The log has to let go of the file before it is removed.
        SetLogFile(Id, "", false);
        fs::remove(File);
    }
    // Reads the whole file again every 10 ms, up to 1000 times, so it gives up after roughly ten
    // seconds. Text keeps what was read last, and the tests search it for further lines after a
    // successful wait.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(File, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            Text = ss.str();
            if (Text.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    const std::string File;
    const int Id;
    std::string Text;
};

TEST(TTCPThread, RunsTheCallbackOnceOnItsOwnThread) {
    TWatchedLog log("tcpthread_ok_");
    std::promise<std::thread::id> ranOn;
    auto future = ranOn.get_future();
    ASSERT_TRUE(TTCPThread::Create(
        log.Id,
        [&] {
            // Setting the promise a second time would throw, and a callback that throws gets no
            // "Execute END" line, so the wait below would also notice a second run.
            ranOn.set_value(std::this_thread::get_id());
            return true;
        },
        "Recover"));
    // Waiting with a limit first makes a callback that never runs fail the test instead of
    // blocking it in get.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    // This is the worker's last line, so all earlier ones are in Text once it has been seen.
    ASSERT_TRUE(log.WaitFor("TTCPThreadRecover.Execute END"));
    const auto created = log.Text.find("TTCPThreadRecover.Created");
    // The line end is part of the search text; without it "Execute -> ok" or "Execute END" would
    // match as well.
    const auto execute = log.Text.find("TTCPThreadRecover.Execute\r\n");
    const auto ok = log.Text.find("TTCPThreadRecover.Execute -> ok");
    // A line that is missing has the position npos, the largest value, so one of these comparisons
    // fails for it too.
    EXPECT_LT(created, execute);
    EXPECT_LT(execute, ok);
    EXPECT_LT(ok, log.Text.find("TTCPThreadRecover.Execute END"));
}

TEST(TTCPThread, FailureAndExceptionAreLogged) {
    TWatchedLog log("tcpthread_fail_");
    // A callback returning false is logged as an error but still reaches the END line, unlike one
    // that throws.
    ASSERT_TRUE(TTCPThread::Create(
        log.Id, [] { return false; }, "A"));
    ASSERT_TRUE(log.WaitFor("TTCPThreadA.Execute END"));
    EXPECT_NE(log.Text.find("ERROR: TTCPThreadA.Execute failed"), std::string::npos);
    EXPECT_EQ(log.Text.find("TTCPThreadA.Execute -> ok"), std::string::npos);

    // Both workers write to the same log, so the tag B keeps this one's lines apart from those of
    // A. No END line follows an exception, so the test waits for the exception line instead.
    ASSERT_TRUE(TTCPThread::Create(
        log.Id, []() -> bool { throw std::runtime_error("lost"); }, "B"));
    ASSERT_TRUE(log.WaitFor("EXCEP: std::runtime_error lost"));
    EXPECT_EQ(log.Text.find("TTCPThreadB.Execute END"), std::string::npos);
}

} // namespace
