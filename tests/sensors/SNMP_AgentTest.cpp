// The net-snmp client against a real agent on a loopback port: an snmpd started
// by the test with its own configuration. Skipped where no snmpd is installed.

#include "sensors/SNMP_Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"
#include "sensors/SNMP_Device.h"

extern char** environ;

using ::testing::ElementsAre;

namespace {

const char* const CAgent = "/usr/sbin/snmpd";

// A free UDP port on the loopback (free when asked; the agent takes it next).
std::uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

class TAgent {
public:
    TAgent(const TTempFolder& folder, std::uint16_t port) {
        folder.Write("snmpd.conf", "agentaddress udp:127.0.0.1:" + std::to_string(port) +
                                       "\n"
                                       "rocommunity public 127.0.0.1\n"
                                       "override .1.3.6.1.4.1.38783.3.15.0 integer 1\n"
                                       "override .1.3.6.1.4.1.38783.3.7.0 integer 123\n"
                                       "override .1.3.6.1.4.1.38783.3.8.0 integer 240\n"
                                       "override .1.3.6.1.4.1.38783.3.9.0 integer 770\n"
                                       "override .1.3.6.1.4.1.38783.3.10.0 integer -400\n"
                                       "override .1.3.6.1.4.1.38783.3.11.0 integer 455\n"
                                       "override .1.3.6.1.4.1.38783.3.12.0 octet_str 500\n");
        const std::string conf = folder.File("snmpd.conf");
        const std::string persist = "SNMP_PERSISTENT_DIR=" + folder.Dir();
        // Our settings first: the first of two equal names wins.
        std::vector<char*> env = {const_cast<char*>(persist.c_str()), const_cast<char*>("MIBS=")};
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(nullptr);
        const char* argv[] = {CAgent, "-f", "-Ln", "-C", "-c", conf.c_str(), nullptr};
        if (::posix_spawn(&FPid, CAgent, nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0)
            FPid = -1;
    }
    ~TAgent() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
    }
    TAgent(const TAgent&) = delete;
    TAgent& operator=(const TAgent&) = delete;

    bool Started() const { return FPid > 0; }

private:
    pid_t FPid = -1;
};

TSnmpQuery Get(std::vector<std::string> oids, std::uint32_t id) {
    TSnmpQuery query;
    query.Host = "127.0.0.1";
    query.Community = "public";
    query.RequestId = id;
    query.Oids = std::move(oids);
    return query;
}

} // namespace

TEST(SnmpAgent, GetRequestReadsTheModuleObjects) {
    if (!std::filesystem::exists(CAgent)) GTEST_SKIP() << "no snmpd";
    TTempFolder folder("snmp_agent");
    const std::uint16_t port = FreeUdpPort();
    ASSERT_NE(port, 0);
    TAgent agent(folder, port);
    ASSERT_TRUE(agent.Started());

    TNetSnmpClient client;
    client.Port = port;
    client.ReceiveTimeoutMs = 200;
    TSnmpReply reply;
    // The agent needs a moment to come up; a silent round is a timeout, not an error.
    bool answered = false;
    for (int round = 0; round < 100 && !answered; ++round)
        answered = client.SendQuery(Get({TSNMP_Device::CTempUnitOid}, 100 + round), reply);
    ASSERT_TRUE(answered) << "snmpd did not answer";
    EXPECT_THAT(reply.Values, ElementsAre("1"));

    const std::vector<std::string> six = {"1.3.6.1.4.1.38783.3.7.0",  "1.3.6.1.4.1.38783.3.8.0",
                                          "1.3.6.1.4.1.38783.3.9.0",  "1.3.6.1.4.1.38783.3.11.0",
                                          "1.3.6.1.4.1.38783.3.10.0", "1.3.6.1.4.1.38783.3.12.0"};
    ASSERT_TRUE(client.SendQuery(Get(six, 7), reply));
    EXPECT_EQ(reply.RequestId, 7u);
    EXPECT_EQ(reply.ErrorStatus, 0);
    EXPECT_THAT(reply.Values, ElementsAre("123", "240", "770", "455", "-400", "500"));

    // An object the agent does not have comes back as a text no number reads from.
    ASSERT_TRUE(client.SendQuery(Get({"1.3.6.1.4.1.38783.3.99.0"}, 8), reply));
    EXPECT_THAT(reply.Values, ElementsAre("noSuchObject"));

    // A wrong community gets no answer at all in v2c.
    TSnmpQuery wrong = Get({TSNMP_Device::CTempUnitOid}, 9);
    wrong.Community = "private";
    EXPECT_FALSE(client.SendQuery(wrong, reply));
    EXPECT_TRUE(reply.Values.empty());
}

TEST(SnmpAgent, MalformedObjectIdentifierIsAnError) {
    TNetSnmpClient client;
    TSnmpReply reply;
    EXPECT_THROW(client.SendQuery(Get({"1.3.x"}, 1), reply), ESnmpError);
}
