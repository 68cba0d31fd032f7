/*
 * Drives the SNMP device with a scripted client instead of a network, so each test sets the
 * module's answers and then checks the queries sent, the record read and the error kept. TRig
 * gives the fake client to the device and keeps a pointer to it; a test fills Script, runs a poll
 * with GenerateData and reads the outcome through GetReport. Until the module's temperature unit
 * is known, a poll asks for it before the six values, so the first script step answers the unit
 * query. Expected temperatures also depend on the global Settings, which TempUnitScope installs.
 */
#include "sensors/SNMP_Device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Settings.h"

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pointwise;

namespace {

// Expected as the sole object of the first query. The answer is the module's unit code: "0" for
// degC, "1" for degF.
const std::string CUnitOid = "1.3.6.1.4.1.38783.3.15.0";

// One scripted answer of the module.
struct TSnmpStep {
    // Decides which other fields count: Values for Reply, ErrorStatus for Status, Message for
    // Throw.
    enum { Reply, Status, Timeout, Throw } What = Reply;
    std::vector<std::string> Values;
    std::int32_t ErrorStatus = 0;
    std::string Message;
};

// These helpers initialise by position, so they depend on the field order of TSnmpStep.
TSnmpStep Answer(std::vector<std::string> values) {
    return {TSnmpStep::Reply, std::move(values), 0, {}};
}
// The query fails but the reply carries the status, which the device reports differently from a
// timeout.
TSnmpStep Status(std::int32_t status) {
    return {TSnmpStep::Status, {}, status, {}};
}
TSnmpStep Silence() {
    return {TSnmpStep::Timeout, {}, 0, {}};
}
TSnmpStep Failure(std::string message) {
    return {TSnmpStep::Throw, {}, 0, std::move(message)};
}

// Answers queries from a script and keeps them; an exhausted script is silence.
class TFakeSnmpClient : public TSnmpClient {
public:
    // The query is stored before the script is looked at, so timed-out and throwing queries count
    // in Queries as well.
    bool SendQuery(const TSnmpQuery& query, TSnmpReply& reply) override {
        // The caller may pass in a reply that still holds old values; a failed query must not
        // leave them there.
        reply.Clear();
        Queries.push_back(query);
        // Refilled one step at a time and only when empty, so scripted steps always come before
        // Forever.
        if (Script.empty() && !Forever.empty()) Script.push_back(Answer(Forever));
        if (Script.empty()) return false;
        // A copy, because pop_front destroys the element.
        const TSnmpStep step = Script.front();
        Script.pop_front();
        switch (step.What) {
        case TSnmpStep::Reply:
            reply.RequestId = query.RequestId;
            reply.Values = step.Values;
            return true;
        case TSnmpStep::Status:
            reply.RequestId = query.RequestId;
            reply.ErrorStatus = step.ErrorStatus;
            return false;
        case TSnmpStep::Timeout:
            return false;
        case TSnmpStep::Throw:
            throw ESnmpError(step.Message);
        }
        return false;
    }

    // One step is used per query, not per poll: a poll that also asks the unit takes two or more.
    std::deque<TSnmpStep> Script;
    // Answered once the script is used up; empty: silence.
    std::vector<std::string> Forever;
    std::vector<TSnmpQuery> Queries;
};

// The device owns the fake client, so Client is valid only while Device lives.
struct TRig {
    TRig() {
        auto client = std::make_unique<TFakeSnmpClient>();
        // Taken before the move, which leaves the local pointer empty.
        Client = client.get();
        Device = std::make_unique<TSNMP_Device>(std::move(client));
    }
    // One poll on the test thread, then what the report side sees.
    OVN_Result Poll(std::vector<double>& values) {
        Device->GenerateData();
        return Device->GetReport(values);
    }

    TFakeSnmpClient* Client = nullptr;
    std::unique_ptr<TSNMP_Device> Device;
};

// Tenths, in the order the device asks for the objects: 12.3, 24.0, 77.0, 45.5, -40.0 and 50.0.
const std::vector<std::string> CSix = {"123", "240", "770", "455", "-400", "500"};

// The application's temperature unit for one test.
class TempUnitScope {
public:
    explicit TempUnitScope(std::int32_t unit) {
        Settings = std::make_unique<TQTRSettings>("");
        Settings->TempUnit = unit;
    }
    // Leaves the global Settings null rather than restoring an earlier object, so scopes cannot be
    // nested.
    ~TempUnitScope() { Settings.reset(); }
};

} // namespace

// The application's unit is a number and the module's a text, because the latter arrives as a
// reply value.
struct SnmpPollCase {
    std::string Name;
    std::int32_t AppUnit;
    std::string ModuleUnit;
    std::vector<std::string> Reply;
    std::string ChannelCommand; // empty: all six
    std::vector<double> Record;
};

// Values are divided by ten, then converted if the units differ. With the module in degF, 770 is
// 77.0 and (77 - 32) * 5 / 9 gives 25.0; with the module in degC, 250 is 25.0 and 25 * 9 / 5 + 32
// gives 77.0. The fifth channel stays at -40.0 because both scales meet there, and zeros on the
// other channels stay 0 instead of becoming 32.
TEST(SnmpDevice, PollConvertsTenthsAndTemperatureUnit) {
    const std::vector<SnmpPollCase> cases = {
        {"same unit", 0, "0", CSix, "", {12.3, 24.0, 77.0, 45.5, -40.0, 50.0}},
        // Only the two temperature channels follow the unit.
        {"module degF, app degC", 0, "1", CSix, "", {12.3, 24.0, 25.0, 45.5, -40.0, 50.0}},
        {"module degC, app degF", 1, "0", {"0", "0", "250", "0", "-400", "0"}, "", {0, 0, 77.0, 0, -40.0, 0}},
        {"short reply", 0, "1", {"10", "20", "770"}, "", {1.0, 2.0, 25.0}},
        {"two channels", 0, "1", CSix, "\x32", {12.3, 24.0}},
        {"padded integer", 0, "0", {" 15", "+7"}, "", {1.5, 0.7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempUnitScope unit(c.AppUnit);
        TRig rig;
        // Sent before the poll, so the first record already has the reduced channel count.
        if (!c.ChannelCommand.empty()) {
            EXPECT_EQ(rig.Device->SendCommand(c.ChannelCommand), OVN_No_Err);
        }
        rig.Client->Script = {Answer({c.ModuleUnit}), Answer(c.Reply)};
        std::vector<double> values;
        EXPECT_EQ(rig.Poll(values), OVN_No_Err);
        // Pointwise also compares lengths, so the short reply must give three values, not six
        // padded ones.
        EXPECT_THAT(values, Pointwise(DoubleNear(1e-9), c.Record));
        ASSERT_EQ(rig.Client->Queries.size(), 2u);
        // All six objects are asked for, whatever the channel count.
        EXPECT_EQ(rig.Client->Queries[1].Oids.size(), 6u);
    }
}

TEST(SnmpDevice, QueriesAreV2cGetRequestsWithRisingIds) {
    TRig rig;
    std::string error;
    rig.Device->OpenConnection(error, "192.168.1.20");
    ASSERT_EQ(error, "");
    // The host set by the open must survive the close, as the queries below still carry it.
    rig.Device->CloseConnection();
    // Two polls, three answers: the unit and six values for the first, six values alone for the
    // second.
    rig.Client->Script = {Answer({"0"}), Answer(CSix), Answer(CSix)};
    rig.Device->GenerateData();
    rig.Device->GenerateData();

    const auto& q = rig.Client->Queries;
    ASSERT_EQ(q.size(), 3u);
    for (const auto& query : q) {
        EXPECT_EQ(query.Host, "192.168.1.20");
        // SNMP numbers its versions from 0 on the wire, so 1 means v2c; 0xA0 is the tag of a
        // GetRequest.
        EXPECT_EQ(query.Version, 1);
        EXPECT_EQ(query.Community, "public");
        EXPECT_EQ(query.PduType, 0xA0);
    }
    EXPECT_THAT(q[0].Oids, ElementsAre(CUnitOid));
    // Object 11 comes before object 10. Replies are matched to channels by position, so this order
    // is also the channel order.
    EXPECT_THAT(q[1].Oids, ElementsAre("1.3.6.1.4.1.38783.3.7.0", "1.3.6.1.4.1.38783.3.8.0",
                                       "1.3.6.1.4.1.38783.3.9.0", "1.3.6.1.4.1.38783.3.11.0",
                                       "1.3.6.1.4.1.38783.3.10.0", "1.3.6.1.4.1.38783.3.12.0"));
    EXPECT_EQ(q[0].RequestId, 1u);
    EXPECT_EQ(q[1].RequestId, 2u);
    EXPECT_EQ(q[2].RequestId, 3u); // the unit is asked once per open
}

// A timeout and a socket error count alike as a failed unit query, and both attempts fall within
// one GenerateData call.
TEST(SnmpDevice, SilentModuleIsDeclaredMissingAfterTwoUnitQueries) {
    TRig rig;
    std::string error;
    rig.Device->OpenConnection(error, "10.0.0.7");
    ASSERT_TRUE(rig.Device->IsOpen());
    rig.Client->Script = {Silence(), Failure("Connection refused")};
    std::vector<double> values;
    rig.Device->GenerateData();
    EXPECT_EQ(rig.Client->Queries.size(), 2u);
    EXPECT_EQ(rig.Device->GetLastErrorCode(), OVN_DeviceNotConnected);
    EXPECT_EQ(rig.Device->GetLastErrorText(),
              "No device at 10.0.0.7 Please check SNMP support in the device");
    EXPECT_LT(rig.Device->GetModuleTempUnit(), 0);

    // No further traffic; the report side stops polling and keeps the code.
    rig.Client->Script = {Answer({"0"}), Answer(CSix)};
    // The script would now answer properly, so the unchanged query count shows that the device has
    // stopped asking.
    rig.Device->GenerateData();
    EXPECT_EQ(rig.Client->Queries.size(), 2u);
    EXPECT_EQ(rig.Device->GetReport(values), OVN_DeviceNotConnected);
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(rig.Device->IsOpen());
    // Unlike the code of a failed poll, which is reported once, this one stays on repeated reads.
    EXPECT_EQ(rig.Device->GetReport(values), OVN_DeviceNotConnected);
}

// One GenerateData call uses all three steps: the failed unit query, its repeat and the values.
TEST(SnmpDevice, SecondUnitQueryRescuesTheFirstPoll) {
    TRig rig;
    rig.Client->Script = {Status(5), Answer({"1"}), Answer(CSix)};
    std::vector<double> values;
    EXPECT_EQ(rig.Poll(values), OVN_No_Err);
    EXPECT_EQ(rig.Device->GetModuleTempUnit(), 1);
    EXPECT_EQ(values.size(), 6u);
}

TEST(SnmpDevice, UnusableUnitReplyCountsAsFailedQuery) {
    // An unknown unit code would convert every temperature wrongly; an empty
    // reply has nothing to read.
    for (const std::vector<std::string>& reply :
         {std::vector<std::string>{"7"}, std::vector<std::string>{"noSuchObject"},
          std::vector<std::string>{}}) {
        TRig rig;
        // Scripted twice because the device repeats a failed unit query once.
        rig.Client->Script = {Answer(reply), Answer(reply)};
        rig.Device->GenerateData();
        EXPECT_EQ(rig.Device->GetLastErrorCode(), OVN_DeviceNotConnected);
        EXPECT_EQ(rig.Client->Queries.size(), 2u);
    }
}

struct SnmpFailureCase {
    std::string Name;
    TSnmpStep Step;
    OVN_Result Code;
    std::string Text; // substring; empty: text unchanged
};

TEST(SnmpDevice, FailedPollIsReportedOnceAndPollingGoesOn) {
    const std::vector<SnmpFailureCase> cases = {
        {"error-status", Status(2), OVN_Err_RequestFailed, "SNMP request failed 2"},
        {"timeout", Silence(), OVN_Err_RequestTimeout, ""},
        {"socket", Failure("Network is unreachable"), OVN_Err_RequestFailed,
         "SNMP request failed Network is unreachable"},
        {"not an integer", Answer({"12", "2x", "3", "4", "5", "6"}), OVN_Err_RequestFailed,
         "SNMP request failed '2x' is not a valid integer value"},
        {"no such object", Answer({"12", "noSuchInstance"}), OVN_Err_RequestFailed, "noSuchInstance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRig rig;
        rig.Device->SendCommand("\x2E"); // leaves an earlier text
        // A timeout sets a code but no text, so that case needs an earlier text to find unchanged.
        const std::string earlier = rig.Device->GetLastErrorText();
        // The last step answers the second poll. A failed value query must keep the known unit;
        // otherwise CSix would be taken for a unit reply.
        rig.Client->Script = {Answer({"0"}), c.Step, Answer(CSix)};
        std::vector<double> values;
        EXPECT_EQ(rig.Poll(values), c.Code);
        // A record is all or nothing: in the "2x" case the leading "12" is readable, yet no value
        // is delivered.
        EXPECT_TRUE(values.empty());
        if (c.Text.empty()) {
            EXPECT_EQ(rig.Device->GetLastErrorText(), earlier);
        } else {
            EXPECT_THAT(rig.Device->GetLastErrorText(), HasSubstr(c.Text));
        }
        // Reported once; the failed poll left no record behind.
        EXPECT_EQ(rig.Device->GetReport(values), OVN_No_Err);
        EXPECT_TRUE(values.empty());
        EXPECT_EQ(rig.Poll(values), OVN_No_Err);
        EXPECT_EQ(values.size(), 6u);
    }
}

TEST(SnmpDevice, PollingThreadAndReportSideShareErrorsAndRecords) {
    TRig rig;
    // The script is complete before OpenConnection, because the fake client has no lock of its
    // own.
    rig.Client->Script = {Answer({"0"})};
    for (int i = 0; i < 10; ++i) {
        rig.Client->Script.push_back(Answer(CSix));
        rig.Client->Script.push_back(Status(2));
    }
    rig.Client->Forever = CSix;
    std::atomic<std::int64_t> tick{0};
    // Waiting advances the simulated time by 1000 instead of sleeping, so many polls pass in
    // little real time.
    rig.Device->SetPollClock({[&] { return tick.load(); },
                              [&](std::uint32_t, const std::atomic<bool>&) {
                                  tick += 1000;
                                  std::this_thread::yield();
                              }});
    std::string error;
    rig.Device->OpenConnection(error, "10.0.0.2");
    ASSERT_EQ(error, "");

    int records = 0;
    int failures = 0;
    std::vector<double> values;
    // The round limit ends the test with a failed count, not a hang, should records stop coming.
    for (long round = 0; round < 50000000 && records < 40; ++round) {
        const OVN_Result code = rig.Device->GetReport(values);
        if (code == OVN_Err_RequestFailed) {
            ++failures;
            // Safe to compare after the code was read, since every scripted failure has the same
            // status.
            EXPECT_EQ(rig.Device->GetLastErrorText(), "SNMP request failed 2");
        } else {
            ASSERT_EQ(code, OVN_No_Err);
        }
        if (values.empty()) {
            std::this_thread::yield();
            continue;
        }
        ++records;
        EXPECT_THAT(values,
                    Pointwise(DoubleNear(1e-9), std::vector<double>{12.3, 24.0, 77.0, 45.5, -40.0, 50.0}));
    }
    rig.Device->CloseConnection();
    EXPECT_EQ(records, 40);
    // How many of the ten failures are seen depends on how the threads interleave, so only a lower
    // bound is checked.
    EXPECT_GE(failures, 1);
}

// MIBS is removed first, so a value found afterwards could only come from the set-up calls.
TEST(SnmpLibrary, IsSetUpOnceWithoutTouchingTheEnvironment) {
    // Run alone, as CTest does: nothing set the library up before.
    ::unsetenv("MIBS");
    InitSnmpLibrary();
    InitSnmpLibrary();
    EXPECT_EQ(std::getenv("MIBS"), nullptr);
}

TEST(SnmpDevice, OpenNeedsAnIPv4Address) {
    // An octet above 255, no text, a host name, too few octets and trailing text; the error must
    // repeat each unchanged.
    for (const std::string parameter : {"192.168.1.256", "", "host.example", "1.2.3", "1.2.3.4; ls"}) {
        SCOPED_TRACE(parameter);
        TRig rig;
        std::string error;
        rig.Device->OpenConnection(error, parameter);
        EXPECT_EQ(error, "Invalid IP address: " + parameter);
        EXPECT_FALSE(rig.Device->IsOpen());
    }
    TRig rig;
    std::string error;
    // Surrounding blanks are accepted, and the stored host no longer has them.
    rig.Device->OpenConnection(error, " 10.1.2.3 ");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(rig.Device->IsOpen());
    EXPECT_EQ(rig.Device->GetHost(), "10.1.2.3");
    // A second open leaves the running poll's address alone.
    rig.Device->OpenConnection(error, "10.9.9.9");
    EXPECT_EQ(error, "Already open");
    EXPECT_EQ(rig.Device->GetHost(), "10.1.2.3");
}

TEST(SnmpDevice, ReopenAsksTheUnitAgain) {
    TRig rig;
    std::string error;
    rig.Client->Script = {Answer({"1"}), Answer(CSix)};
    // A poll works without an open, which lets the unit become known before the address changes.
    rig.Device->GenerateData();
    EXPECT_EQ(rig.Device->GetModuleTempUnit(), 1);
    rig.Device->OpenConnection(error, "10.0.0.1");
    // -1 means not known yet. A new address may be another module, so keeping the old 1 could
    // convert its temperatures wrongly.
    EXPECT_EQ(rig.Device->GetModuleTempUnit(), -1);
}

TEST(SnmpDevice, SignalTableFollowsTheApplicationUnit) {
    // Must come before the rig: the unit is expected in the table without any call to
    // UpdateTemperatureUnit.
    TempUnitScope unit(1);
    TRig rig;
    EXPECT_EQ(rig.Device->Kind, 1);
    EXPECT_EQ(rig.Device->Name, "TSNMP_Device");
    EXPECT_EQ(rig.Device->ChannelCount.load(), 6);
    // The literal is split because F is a hex digit and would otherwise extend the \xB0 escape;
    // the same holds for C below.
    EXPECT_EQ(rig.Device->GetChannelUnit(3), "\xC2\xB0"
                                             "F");
    // GetSignalInfo takes a signal kind and GetChannelUnit a channel number, so 1 here and 3 above
    // index different lists.
    EXPECT_EQ(rig.Device->GetSignalInfo(1).DefaultCenter, 70.0);
    EXPECT_EQ(rig.Device->GetChannelKindName(1), "Voltage");
    EXPECT_EQ(rig.Device->GetChannelKindName(6), "Humidity");
    EXPECT_EQ(rig.Device->GetSignalInfo(3).DefaultCenter, 30.0);
    Settings->TempUnit = 0;
    rig.Device->UpdateTemperatureUnit();
    EXPECT_EQ(rig.Device->GetChannelUnit(5), "\xC2\xB0"
                                             "C");
    EXPECT_EQ(rig.Device->GetSignalInfo(1).DefaultCenter, 21.0);
}

TEST(SnmpOid, OnlyNumericDottedIdentifiersParse) {
    std::vector<std::uint32_t> parts;
    EXPECT_TRUE(ParseSnmpOid("1.3.6.1.4.1.38783.3.15.0", parts));
    EXPECT_THAT(parts, ElementsAre(1, 3, 6, 1, 4, 1, 38783, 3, 15, 0));
    // The largest 32-bit part is accepted; 4294967296 below is one too many.
    EXPECT_TRUE(ParseSnmpOid("1.3.4294967295", parts));
    for (const std::string bad : {"", "1", "1..3", ".1.3", "1.3.", "1.3.a", "1.3.4294967296", "1.3.-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseSnmpOid(bad, parts));
    }
    // Grows to 129 parts, one more than the 128 an SNMP identifier may have.
    std::string deep = "1";
    for (int i = 0; i < 128; ++i)
        deep += ".1";
    EXPECT_FALSE(ParseSnmpOid(deep, parts));
}
