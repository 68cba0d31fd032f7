/*
 * Checks the device that makes a network counter look like other report sources. Opening pings the
 * address, connects through the library and starts the job, in that order, and a failed step stops
 * the later ones and leaves the device closed. A scripted network and a fake library answer these
 * steps and record the calls. Library results become device error codes, with texts and numbers
 * fetched from the library, and the report device on top turns values and errors into records.
 */
#include "devices/netcounter/OVN_NTD_Device.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/OVN_ReportStruct.h"
#include "core/QTR_Network.h"
#include "devices/OVN_Report.h"
#include "fakes/LogCapture.h"
#include "fakes/ntdlib/FakeNtdLibrary.h"

namespace {

// Answers the ping that opening sends; nothing else is asked of it.
class TPingNet : public TNetSystem {
public:
    // The ping is recorded before the outcome is chosen, so a ping that throws is counted too. The
    // address is taken from the last argument. Throws is checked first and therefore wins over
    // Answers.
    TCommandResult Run(const std::string& program, const std::vector<std::string>& args) override {
        Pings.push_back(program + " " + args.back());
        if (Throws) throw std::runtime_error("spawn failed");
        // No answer means exit code 1 and output without a "bytes from" line, in the form the ping
        // tool prints.
        if (!Answers) return {true, 1, "PING " + args.back() + "\n\n--- statistics ---\n"};
        return {true, 0, "PING " + args.back() + "\n64 bytes from " + args.back() + ": icmp_seq=1\n"};
    }
    std::string LocalHostName() override { return "box"; }
    std::vector<std::string> ResolveIPv4(const std::string&) override { return {}; }

    bool Answers = true;
    bool Throws = false;
    std::vector<std::string> Pings;
};

class OVN_NTD_Device : public ::testing::Test {
protected:
    TFakeNtdLibrary Fake;
    TLogCapture Log;
    TPingNet Net;
    // Declared last, so the log and the network it is given exist before it and are destroyed
    // after it.
    TOVN_NTDDevice Device{Log.Id(), 0, nullptr, false, "10.1.2.3", Net};

    // Drops the error text, for cases that need only success or failure.
    bool Open() {
        std::string errorText;
        return Device.OpenPort(errorText);
    }
    bool Logged(const std::string& line) const { return Log.Text().find(line) != std::string::npos; }
};

TEST_F(OVN_NTD_Device, IdentifiesItselfAsANetworkCounter) {
    EXPECT_EQ(Device.ToString(), "OVN_NTDDevice: IP=10.1.2.3, PeerType=NTD");
    EXPECT_EQ(Device.DeviceType, OVN_NetworkCounter);
    EXPECT_EQ(Device.PeerType, ptNetworkCounter);
    EXPECT_TRUE(Logged("TOVN_NTDDevice.Created: OVN_NTDDevice: IP=10.1.2.3, PeerType=NTD"));
    // Commands are accepted and dropped; the counter takes none.
    EXPECT_TRUE(Device.DeviceWrite(std::string("\x85\x50", 2)));
    EXPECT_TRUE(Device.DeviceWrite(""));
}

TEST_F(OVN_NTD_Device, OpensByPingConnectAndStart) {
    // A successful open must clear the caller's old text, or it could be taken for an error.
    std::string errorText = "old";
    ASSERT_TRUE(Device.OpenPort(errorText));
    EXPECT_EQ(errorText, "");
    EXPECT_TRUE(Device.PortOpened);
    EXPECT_EQ(Device.PHMReportHeader, 0x3900);
    EXPECT_EQ(Net.Pings, std::vector<std::string>{"ping 10.1.2.3"});
    EXPECT_EQ(std::string(Fake->LastAddress), "10.1.2.3");
    EXPECT_EQ(Fake->OpenCalls, 1);
    EXPECT_EQ(Fake->StartCalls, 1);
    EXPECT_TRUE(Logged("TOVN_NTDDevice.OpenPort: OpenConnectionIpV4=EcNoError"));

    // Open already: nothing is asked again.
    EXPECT_TRUE(Open());
    EXPECT_EQ(Net.Pings.size(), 1u);
    EXPECT_EQ(Fake->OpenCalls, 1);

    // A failing close is logged, but the device still counts as closed. The second ClosePort below
    // then finds nothing open and leaves the library alone.
    Fake->CloseResult = EcNotConnected;
    Device.ClosePort();
    EXPECT_FALSE(Device.PortOpened);
    EXPECT_EQ(Fake->CloseCalls, 1);
    EXPECT_TRUE(Logged("TOVN_NTDDevice.Close: CloseConnection=EcNotConnected"));
    Device.ClosePort();
    EXPECT_EQ(Fake->CloseCalls, 1);

    // A reopen pings and connects again.
    EXPECT_TRUE(Open());
    EXPECT_EQ(Net.Pings.size(), 2u);
    EXPECT_EQ(Fake->OpenCalls, 2);
    EXPECT_EQ(Fake->StartCalls, 2);
}

TEST_F(OVN_NTD_Device, AnUnreachableCounterFailsBeforeTheLibraryIsAsked) {
    // The "-f" row would get an answer, yet no ping is expected: the address is refused before the
    // tool runs. In the last row the text of the exception becomes part of the error.
    const struct {
        const char* name;
        std::string address;
        bool answers;
        bool throws;
        std::string text;
        std::string logLine;
    } cases[] = {
        {"no answer", "10.9.9.9", false, false, "No connection to network device 10.9.9.9",
         "ERROR: TOVN_NTDDevice.CheckIP(10.9.9.9): Ping failed () after ticks="},
        // The host check keeps an option-like address away from the ping tool.
        {"refused host name", "-f", true, false,
         "No connection to network device -f: ", "ERROR: TOVN_NTDDevice.CheckIP(-f): Ping failed ("},
        {"ping cannot run", "10.9.9.8", true, true, "No connection to network device 10.9.9.8: spawn failed",
         "TOVN_NTDDevice.CheckIP failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeNtdLibrary fake;
        TLogCapture log;
        TPingNet net;
        net.Answers = c.answers;
        net.Throws = c.throws;
        TOVN_NTDDevice device(log.Id(), 1, nullptr, false, c.address, net);
        std::string errorText;
        EXPECT_FALSE(device.OpenPort(errorText));
        // Only the beginning is compared, because the refused host name row continues with a
        // reason that is not spelled out here.
        EXPECT_EQ(errorText.substr(0, c.text.size()), c.text);
        EXPECT_EQ(device.GetErrorText(), errorText);
        EXPECT_EQ(device.GetErrorCode(), OVN_Err_ConnectFailed);
        EXPECT_FALSE(device.PortOpened);
        // The library must not be asked to connect when the ping step has failed.
        EXPECT_EQ(fake->OpenCalls, 0);
        EXPECT_EQ(net.Pings.size(), c.address == "-f" ? 0u : 1u);
        EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("ERROR: TOVN_NTDDevice.OpenPort failed " + c.address), std::string::npos);
    }
}

TEST_F(OVN_NTD_Device, AFailedConnectOrStartLeavesItClosed) {
    // The columns starts and closes show how far opening got. A refused connect gives 0 and 0,
    // while a start that times out gives 1 and 1, because the connection made before it has to be
    // undone.
    const struct {
        const char* name;
        std::uint8_t openResult;
        std::uint8_t startResult;
        OVN_Result code;
        int starts;
        int closes;
        const char* logLine;
    } cases[] = {
        {"connect refused", EcConnectionRefused, EcNoError, OVN_Err_ConnectFailed, 0, 0,
         "ERROR: TOVN_NTDDevice.OpenPort failed: OVN_Err_ConnectFailed=library says no"},
        {"already connected", EcAlreadyConnected, EcNoError, static_cast<OVN_Result>(48), 0, 0,
         "ERROR: TOVN_NTDDevice.OpenPort failed: kein OVN_Result=library says no"},
        // The job never ran: the connection must not stay open behind a closed device.
        {"start timed out", EcNoError, EcTimedOut, OVN_Err_RequestTimeout, 1, 1,
         "ERROR: TOVN_NTDDevice.OpenPort failed: OVN_Err_RequestTimeout=library says no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeNtdLibrary fake;
        TLogCapture log;
        TPingNet net;
        TOVN_NTDDevice device(log.Id(), 1, nullptr, false, "10.1.2.3", net);
        // The device is already built at this point. Its constructor does not connect, so setting
        // the results now is early enough for OpenPort.
        fake->OpenResult = c.openResult;
        fake->StartResult = c.startResult;
        fake.SetErrorText("library says no");
        std::string errorText;
        EXPECT_FALSE(device.OpenPort(errorText));
        EXPECT_EQ(errorText, "library says no");
        // The code 48 of the "already connected" row has no name among the OVN results, which is
        // why its log line says "kein OVN_Result".
        EXPECT_EQ(device.GetErrorCode(), c.code);
        EXPECT_FALSE(device.PortOpened);
        EXPECT_EQ(fake->StartCalls, c.starts);
        EXPECT_EQ(fake->CloseCalls, c.closes);
        EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
        // Closing a device that never opened asks nothing of the library.
        device.ClosePort();
        EXPECT_EQ(fake->CloseCalls, c.closes);
    }
}

TEST(OVN_NTD_MapLibError, MapsEveryLibraryResult) {
    // The index is the library result and the entry the device code. Index 10, EcTimedOut, gives
    // 36, and index 11, EcConnectionRefused, gives 35. Results 6 to 9 share 48, which is also the
    // answer for values outside the list.
    const std::vector<int> expected{0, 45, 4, 46, 47, 3, 48, 48, 48, 48, 36, 35};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(MapLibError(static_cast<std::uint8_t>(i)), expected[i]) << i;
    EXPECT_EQ(MapLibError(12), 48);
    EXPECT_EQ(MapLibError(255), 48);
}

TEST_F(OVN_NTD_Device, SetErrorTakesTheLibrarysTextAndItsErrorNumbers) {
    Fake->LastOSError = 111;
    Fake->LastError = 4242;
    Fake.SetErrorText("socket gone");

    Device.SetError(EcSystemError);
    EXPECT_EQ(Device.GetErrorCode(), OVN_System_Err);
    EXPECT_EQ(Device.GetOSError(), 111);
    EXPECT_EQ(Device.GetErrorText(), "socket gone");
    // The fake already holds 4242, but that number is fetched only for EcLastError. EcSystemError
    // takes the operating system's number instead.
    EXPECT_EQ(Device.LastLibError, 0);
    EXPECT_TRUE(Logged("TOVN_NTDDevice.SetError(EcSystemError) Text=socket gone"));

    Device.SetError(EcLastError);
    EXPECT_EQ(Device.GetErrorCode(), 47);
    EXPECT_EQ(Device.LastLibError, 4242);

    // Even if the text cannot be fetched cleanly, the error code must be set. The failed fetch
    // goes to the log.
    Fake->ErrorTextResult = EcBufferTooSmall;
    Device.SetError(EcLibIdNotFound);
    EXPECT_EQ(Device.GetErrorCode(), 46);
    EXPECT_TRUE(Logged("ERROR: TOVN_NTDDevice.SetError: GetErrorText failed EcBufferTooSmall"));

    // Setting no error clears the code, the system number and the text, although the fake still
    // holds 111 and "socket gone".
    Device.SetError(EcNoError);
    EXPECT_EQ(Device.GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(Device.GetOSError(), 0);
    EXPECT_EQ(Device.GetErrorText(), "");
}

TEST_F(OVN_NTD_Device, GetDataGivesTheQueuedValuesThenTheLoss) {
    ASSERT_TRUE(Open());
    // The overflow result belongs behind the values: 10.5 and 11.5 arrive without an error, then
    // the third call gives NaN with code 45 and the library's text.
    Fake.AddBlock(EcBufferTooSmall, {10.5, 11.5});
    Fake.SetErrorText("values dropped");
    double value = 0.0;
    EXPECT_EQ(Device.GetData(value), OVN_No_Err);
    EXPECT_EQ(value, 10.5);
    EXPECT_EQ(Device.GetData(value), OVN_No_Err);
    EXPECT_EQ(value, 11.5);
    EXPECT_EQ(Device.GetData(value), 45);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(Device.GetErrorText(), "values dropped");
    // Nothing available is no error.
    EXPECT_EQ(Device.GetData(value), OVN_No_Err);
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(Device.GetErrorText(), "");
}

TEST_F(OVN_NTD_Device, TheReportDeviceMakesRecordsOfItsValues) {
    ASSERT_TRUE(Open());
    Fake.AddBlock(EcNoError, {1.25, 2.25});
    Fake.AddBlock(EcBufferTooSmall, {3.25});
    // A timeout without values must give no record, while the timeout of the next block, which
    // comes with 4.25, must give an error record.
    Fake.AddBlock(EcTimedOut, {}, 0);
    Fake.AddBlock(EcTimedOut, {4.25});
    Fake.SetErrorText("too slow");
    TOVN_ReportDevice rd(&Device);
    TOVN_ReportStruct rec;
    TChannelValues values{};

    // The loop runs across two blocks. 3.25 comes from the block that reported the overflow, and
    // it still arrives as a normal record before the loss is told.
    for (double expected : {1.25, 2.25, 3.25}) {
        rd.GetReportStruct(rec);
        ASSERT_EQ(rec.GetKind(), rkDouble);
        EXPECT_EQ(rec.GetHeader(), 0x3900);
        EXPECT_EQ(rec.GetValueCount(), 1);
        rec.GetDoubles(values);
        EXPECT_EQ(values[0], expected);
    }
    // The library's buffer overflowed: values were lost as in a ring overflow.
    rd.GetReportStruct(rec);
    ASSERT_EQ(rec.GetKind(), rkError);
    // The report device translates code 45 into the same error as an overflow of its own ring, so
    // readers of records handle one kind of loss.
    EXPECT_EQ(rec.GetErrorCode(), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(rec.GetErrorText(), "too slow");
    // Once the error has become a record, the device's code is cleared, which keeps the next call
    // from reporting it again.
    EXPECT_EQ(Device.GetErrorCode(), OVN_No_Err);
    // No value now gives no record, whatever the library answered.
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetKind(), rkNone);
    // A failure that came with a value is told as the failure.
    rd.GetReportStruct(rec);
    ASSERT_EQ(rec.GetKind(), rkError);
    // The value 4.25 gives no double record here: the error that came with it takes its place.
    EXPECT_EQ(rec.GetErrorCode(), OVN_Err_RequestTimeout);
    EXPECT_EQ(Device.GetErrorCode(), OVN_No_Err);
}

} // namespace
