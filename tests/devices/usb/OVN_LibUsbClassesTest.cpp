/*
 * Exercises the libusb device classes from id recognition through opening, reading, writing and
 * closing, with a scripted fake backend in place of the bus. A typical test adds a device to the
 * backend, scripts packets or failures on it, constructs the CDC or HID class, which finds and
 * opens the device in its constructor, and then compares return values, error codes and log text
 * with what the fake recorded. Failures have to be armed before the call they are meant to hit.
 * The backend is declared before the device object in each test, so it outlives the handle the
 * object closes in its destructor. Only the last test runs on the real library.
 */
#include "devices/usb/OVN_LibUsbClasses.h"

#include "fakes/FakeUsbBackend.h"
#include "fakes/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace usb_test;

namespace {

// The default of 64 is the packet size the HID endpoint is scripted with, so two calls make up the
// data of one full report.
std::string Packet(char fill, std::size_t n = 64) {
    return std::string(n, fill);
}

} // namespace

// ---------------------------------------------------------------- recognisers

TEST(OVN_LibUsbClasses, RecognisersFollowTheIdTable) {
    struct TCase {
        std::uint16_t vid, pid;
        bool hid, coldfire, esp;
    };
    // The last rows are near misses. 0xC1CA with 0x0610 and 0x303A with 0x0612 join a vendor id
    // from one accepted row to a product id from another, so a recogniser that tested the two ids
    // separately would fail here.
    const TCase cases[] = {
        {0xC1CA, 0x0003, true, false, false},  {0xC1CA, 0x0004, true, false, false},
        {0x16D0, 0x0611, true, false, false},  {0x16D0, 0x0610, false, true, false},
        {0x16D0, 0x0612, false, false, true},  {0x303A, 0x4001, false, false, true},
        {0x16D0, 0x0613, false, false, false}, {0xC1CA, 0x0610, false, false, false},
        {0x303A, 0x0612, false, false, false}, {0x0000, 0x0000, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vid << ":" << c.pid);
        EXPECT_EQ(OVN_IsHIDDevice(c.vid, c.pid), c.hid);
        EXPECT_EQ(OVN_IsColdfireCDCDevice(c.vid, c.pid), c.coldfire);
        EXPECT_EQ(OVN_IsESPDevice(c.vid, c.pid), c.esp);
        // The supported set has to be exactly the union of the three groups. An id added to one
        // recogniser but not to OVN_IsSupportedUsbDevice shows up on this line.
        EXPECT_EQ(OVN_IsSupportedUsbDevice(c.vid, c.pid), c.hid || c.coldfire || c.esp);
    }
}

// ---------------------------------------------------------------- base

TEST(TOVN_LibUsbBase, SetErrorKeepsNameOfNegativeCodesOnly) {
    TLogCapture log;
    TOVN_LibUsbBase base(log.Id());
    // Two forms of the code are kept: FLastError holds the library's negative value, -7, while
    // GetLastError answers it with the sign turned, 7.
    base.SetError(UsbErrTimeout, "Prefix: ");
    EXPECT_EQ(base.FLastError, -7);
    EXPECT_EQ(base.GetLastError(), 7);
    EXPECT_EQ(base.ErrorText, "LIBUSB_ERROR_TIMEOUT");
    EXPECT_THAT(log.Text(), testing::HasSubstr("Prefix: LIBUSB_ERROR_TIMEOUT"));

    // A positive value is no library error. It wipes the name left by the time-out before it,
    // makes GetLastError answer 0 and writes no log line, so a byte count passed in by a caller
    // does no harm.
    base.SetError(5, "Other: ");
    EXPECT_EQ(base.GetLastError(), 0);
    EXPECT_EQ(base.ErrorText, "");
    EXPECT_THAT(log.Text(), testing::Not(testing::HasSubstr("Other: ")));
}

TEST(TOVN_LibUsbBase, TimeoutsFollowMultiplierAndConstant) {
    TOVN_LibUsbBase base(-1);
    // With the defaults a read gets 1 ms whatever its size, while a write gets 20 ms per byte,
    // hence 5 * 20 = 100.
    EXPECT_EQ(base.GetReadTimeout(64), 1u);
    EXPECT_EQ(base.GetWriteTimeout(5), 100u);
    base.ReadTimeoutMultiplier = 2;
    base.ReadTimeoutConstant = 200;
    base.WriteTimeoutConstant = 7;
    // Time-out is count times multiplier plus constant: 10 * 2 + 200 = 220. For the write of 0
    // bytes the multiplier drops out and the constant 7 alone remains.
    EXPECT_EQ(base.GetReadTimeout(10), 220u);
    EXPECT_EQ(base.GetWriteTimeout(0), 7u);
}

// ---------------------------------------------------------------- finding

struct TFindCase {
    const char* name;
    // An entry of nullopt stands for a device that has no serial string, which is a different
    // thing from one whose string is merely unequal.
    std::vector<std::optional<std::string>> attached; // serial strings of attached ColdFire devices
    std::string wanted;
    int expectedIndex; // -1 none found, -2 more than one
};

// Keeps the test names readable in CTest's list.
void PrintTo(const TFindCase& c, std::ostream* os) { *os << c.name; }

namespace find_fixture {

// The namespace lets the fixture carry the name of the class under test without clashing with it.
// The suite is registered with the prefix Cases/, so it also stays apart from the plain tests of
// the same name further down.
class TOVN_LibUsbDevice : public testing::TestWithParam<TFindCase> {};

TEST_P(TOVN_LibUsbDevice, MatchesTheFullSerialStringExactly) {
    const TFindCase& c = GetParam();
    TFakeUsbBackend backend;
    std::vector<TFakeUsbDevice*> devices;
    // It is added first, so a search that ignored the product id would find it before the proper
    // candidates.
    backend.AddDevice(CVidOvn, CPidEsp, c.wanted); // same serial, other product id: never taken
    for (const auto& serial : c.attached)
        devices.push_back(&backend.AddDevice(CVidOvn, CPidColdfire, serial));
    TLogCapture log;
    if (c.expectedIndex >= 0) {
        // The constructor does the whole search and open, so a plain declaration is enough to test
        // it. The device has to stay in scope while the handles are counted.
        TOVN_LibUsbDeviceCDC dev(log.Id(), CVidOvn, CPidColdfire, c.wanted, backend);
        // One handle on the expected device and none on the others: a candidate that was opened to
        // compare its serial string must have been closed again by the time the constructor
        // returns.
        for (std::size_t i = 0; i < devices.size(); ++i)
            EXPECT_EQ(devices[i]->OpenHandles(), static_cast<int>(i) == c.expectedIndex ? 1 : 0) << i;
        EXPECT_EQ(dev.SerialNumber, c.wanted);
        return;
    }
    try {
        TOVN_LibUsbDeviceCDC dev(log.Id(), CVidOvn, CPidColdfire, c.wanted, backend);
        // FAIL records the failure and returns from the test, it does not throw, so the handler
        // below runs only for a real ELibUsb.
        FAIL() << "opened";
    } catch (const ELibUsb& e) {
        // No match and several matches differ for the caller: the first carries the code
        // UsbErrNoDevice, the second has a text of its own and logs how many were found.
        if (c.expectedIndex == -1) {
            EXPECT_STREQ(e.what(), "LibUsb: OVN_USB device not found.: LIBUSB_ERROR_NO_DEVICE");
            EXPECT_EQ(e.Code(), UsbErrNoDevice);
            EXPECT_THAT(log.Text(), testing::HasSubstr("TOVN_LibUsbDevice.Create (16D0, 0610, " + c.wanted +
                                                       ") device not found"));
        } else {
            EXPECT_STREQ(e.what(), "LibUsb: More than one OVN_USB device found.");
            EXPECT_THAT(log.Text(), testing::HasSubstr("more than one device found: 2"));
        }
    }
    for (auto* d : devices)
        EXPECT_EQ(d->OpenHandles(), 0); // candidates are closed again
}

// The rows pin down that the comparison covers the full string, is case sensitive and refuses
// ambiguity: "123" does not match "123_Lab", and two devices with serial "123" give -2 instead of
// the first one. A missing serial string counts as empty, so it matches a wanted "" but not "5".
INSTANTIATE_TEST_SUITE_P(
    Cases, TOVN_LibUsbDevice,
    testing::Values(TFindCase{"Exact", {"123_Lab", "124_Lab"}, "124_Lab", 1},
                    TFindCase{"SameFriendlyNameDifferentSerial", {"123_Lab", "456_Lab"}, "123_Lab", 0},
                    TFindCase{"CaseDiffers", {"abc_Lab"}, "ABC_Lab", -1},
                    TFindCase{"PrefixOnly", {"123_Lab"}, "123", -1}, TFindCase{"NoneAttached", {}, "123", -1},
                    TFindCase{"TwoWithSameSerial", {"123", "123"}, "123", -2},
                    TFindCase{"NoSerialMatchesEmpty", {std::nullopt, "5"}, "", 0},
                    TFindCase{"NoSerialDoesNotMatchText", {std::nullopt}, "5", -1}),
    [](const testing::TestParamInfo<TFindCase>& info) { return info.param.name; });

} // namespace find_fixture

TEST(TOVN_LibUsbDevice, FailingLibraryCallsFailConstructionWithOperationAndName) {
    struct TCase {
        TFakeUsbOp op;
        int code;
        const char* message;
    };
    // Rows follow the steps of opening a CDC device. Each message is the operation, a colon and
    // the library's name for the code, which tells from the text alone at which step the open
    // stopped.
    const TCase cases[] = {
        {TFakeUsbOp::Open, UsbErrAccess, "Open: LIBUSB_ERROR_ACCESS"},
        {TFakeUsbOp::GetString, UsbErrPipe, "GetString: LIBUSB_ERROR_PIPE"},
        {TFakeUsbOp::GetConfiguration, UsbErrIO, "GetConfiguration: LIBUSB_ERROR_IO"},
        {TFakeUsbOp::Claim, UsbErrBusy, "ClaimInterface: LIBUSB_ERROR_BUSY"},
        {TFakeUsbOp::SetAlt, UsbErrNoDevice, "SetInterfaceAltSetting: LIBUSB_ERROR_NO_DEVICE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.message);
        TFakeUsbBackend backend;
        TFakeUsbDevice& d = backend.AddDevice(CVidOvn, CPidColdfire, "1");
        // The armed failure hits the next call of that operation, which happens inside the
        // constructor below.
        d.FailNext(c.op, c.code);
        try {
            TOVN_LibUsbDeviceCDC dev(-1, CVidOvn, CPidColdfire, "1", backend);
            ADD_FAILURE() << "opened";
        } catch (const ELibUsb& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.Code(), c.code);
        }
        // When a constructor throws, the destructor of that object does not run. The handle must
        // therefore be closed on the failing path itself, also for steps after a successful open
        // such as the claim.
        EXPECT_EQ(d.OpenHandles(), 0);
    }
}

// Detaching is the second choice: the claim is tried first, and only its failure leads to a detach
// and another claim. A device without a kernel driver is claimed with a detach count of 0.
TEST(TOVN_LibUsbDevice, KernelDriverIsDetachedOnlyWhenTheClaimFails) {
    TFakeUsbBackend backend;
    TFakeUsbDevice& bound = backend.AddDevice(CVidOvn, CPidColdfire, "1");
    bound.SetKernelDriverBound(true);
    {
        TOVN_LibUsbDeviceCDC dev(-1, CVidOvn, CPidColdfire, "1", backend);
        EXPECT_EQ(bound.DetachCount(), 1);
        // CDC devices claim interface 1 and HID devices interface 0, which is why the two checks
        // in this test use different numbers.
        EXPECT_TRUE(bound.IsClaimed(1));
    }
    TFakeUsbDevice& free = backend.AddDevice(CVidHid, CPidHid, "2");
    TOVN_LibUsbDeviceHID hid(-1, CVidHid, CPidHid, "2", backend);
    EXPECT_EQ(free.DetachCount(), 0);
    EXPECT_TRUE(free.IsClaimed(0));

    // A driver that cannot be detached leaves the device unopened.
    TFakeUsbDevice& stuck = backend.AddDevice(CVidHid, CPidHid, "3");
    stuck.SetKernelDriverBound(true);
    stuck.FailNext(TFakeUsbOp::Detach, UsbErrAccess);
    EXPECT_THROW(TOVN_LibUsbDeviceHID(-1, CVidHid, CPidHid, "3", backend), ELibUsb);
}

TEST(TOVN_LibUsbDevice, MissingEndpointFailsTheOpen) {
    struct TCase {
        std::uint16_t vid, pid;
        std::uint8_t endpoint;
    };
    // Bit 7 of an endpoint address marks the direction to the host, so 0x82 and 0x81 are the
    // inputs and 0x03 and 0x02 the outputs. Taking away either direction of the ColdFire device
    // must stop the open.
    for (const TCase& c : {TCase{CVidOvn, CPidColdfire, 0x82}, TCase{CVidOvn, CPidColdfire, 0x03},
                           TCase{CVidOvn, CPidEsp, 0x02}, TCase{CVidHid, CPidHid, 0x81}}) {
        TFakeUsbBackend backend;
        backend.AddDevice(c.vid, c.pid, "1").RemoveEndpoint(c.endpoint);
        const bool hid = OVN_IsHIDDevice(c.vid, c.pid);
        try {
            // The temporaries live only to the end of the statement. What counts is whether the
            // constructor throws.
            if (hid)
                TOVN_LibUsbDeviceHID(-1, c.vid, c.pid, "1", backend);
            else
                TOVN_LibUsbDeviceCDC(-1, c.vid, c.pid, "1", backend);
            ADD_FAILURE() << "opened without endpoint " << int(c.endpoint);
        } catch (const ELibUsb& e) {
            EXPECT_EQ(e.Code(), UsbErrNotFound);
        }
    }
}

TEST(TOVN_LibUsbDevice, ResetFailureThrowsWithTheLibraryName) {
    TFakeUsbBackend backend;
    TFakeUsbDevice& d = backend.AddDevice(CVidHid, CPidHid, "1");
    TOVN_LibUsbDeviceHID hid(-1, CVidHid, CPidHid, "1", backend);
    hid.ResetDevice();
    // A count of 1 after one explicit call also shows that opening the HID class did not reset the
    // device by itself.
    EXPECT_EQ(d.ResetCount(), 1);
    // Armed only after a successful reset, so the same open object is seen both succeeding and
    // failing.
    d.FailNext(TFakeUsbOp::Reset, UsbErrNotFound);
    try {
        hid.ResetDevice();
        FAIL();
    } catch (const ELibUsb& e) {
        EXPECT_STREQ(e.what(), "ResetDevice: LIBUSB_ERROR_NOT_FOUND");
    }
}

// ---------------------------------------------------------------- CDC

TEST(TOVN_LibUsbDeviceCDC, ConfigurationIsSetOnlyWhenNotOne) {
    // 1 is the wanted configuration and is left alone. 0, the unconfigured state, and 2 each lead
    // to one call that selects 1.
    for (int config : {1, 0, 2}) {
        TFakeUsbBackend backend;
        TFakeUsbDevice& d = backend.AddDevice(CVidOvn, CPidColdfire, "1");
        d.SetConfigurationValue(config);
        TOVN_LibUsbDeviceCDC dev(-1, CVidOvn, CPidColdfire, "1", backend);
        EXPECT_EQ(d.SetConfigurationCount(), config == 1 ? 0 : 1) << config;
        EXPECT_EQ(d.Configuration(), 1);
    }
}

TEST(TOVN_LibUsbDeviceCDC, WritesGoToTheOutEndpointOfTheProcessor) {
    struct TCase {
        std::uint16_t vid, pid;
        std::uint8_t out;
    };
    // The vendor id does not decide the endpoint: 0x16D0 occurs with 0x03 and with 0x02, depending
    // on the product id.
    for (const TCase& c :
         {TCase{CVidOvn, CPidColdfire, 0x03}, TCase{CVidOvn, CPidEsp, 0x02}, TCase{0x303A, 0x4001, 0x02}}) {
        TFakeUsbBackend backend;
        TFakeUsbDevice& d = backend.AddDevice(c.vid, c.pid, "7");
        TOVN_LibUsbDeviceCDC dev(-1, c.vid, c.pid, "7", backend);
        std::uint32_t n = 0;
        ASSERT_TRUE(dev.Write(Bytes({0x02, 0x85, 0x60}), 3, n));
        EXPECT_EQ(n, 3u);
        const auto outs = d.Outs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].Endpoint, c.out);
        EXPECT_EQ(outs[0].Data, Bytes({0x02, 0x85, 0x60}));
        // The default write time-out applies: 3 bytes * 20 ms = 60 ms.
        EXPECT_EQ(outs[0].TimeoutMs, 60u); // 20 ms per byte
    }
}

TEST(TOVN_LibUsbDeviceCDC, ReadTimeoutIsQuietAndAnswersTrue) {
    TFakeUsbBackend backend;
    backend.AddDevice(CVidOvn, CPidColdfire, "1");
    TLogCapture log;
    TOVN_LibUsbDeviceCDC dev(log.Id(), CVidOvn, CPidColdfire, "1", backend);
    // Opening writes log lines of its own. They are kept here so that the comparison at the end
    // sees only what the read added.
    const std::string before = log.Text();
    std::array<std::uint8_t, 64> buf{};
    // Preset to a value no outcome produces, so the 0 below proves that Read wrote the count.
    std::uint32_t n = 99;
    // For a polling reader no data is the normal case: the call answers True with 0 bytes, and
    // only GetLastError, here 7, tells a time-out from anything else. ErrorText and the log stay
    // untouched.
    EXPECT_TRUE(dev.Read(buf, 64, n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dev.GetLastError(), 7);
    EXPECT_EQ(dev.ErrorText, "");
    EXPECT_EQ(log.Text(), before);
}

TEST(TOVN_LibUsbDeviceCDC, ReadNeverWritesPastTheBuffer) {
    TFakeUsbBackend backend;
    TFakeUsbDevice& d = backend.AddDevice(CVidOvn, CPidColdfire, "1");
    d.QueueIn(0x82, "ABCDEFGHIJ");
    TOVN_LibUsbDeviceCDC dev(-1, CVidOvn, CPidColdfire, "1", backend);
    // Two bytes longer than the span handed to the first read, so a write past its end would land
    // in guard[4] instead of in foreign memory.
    std::array<std::uint8_t, 6> guard{};
    std::uint32_t n = 0;
    // Count larger than the buffer: only 4 bytes may land.
    ASSERT_TRUE(dev.Read(std::span<std::uint8_t>(guard.data(), 4), 64, n));
    // The smaller of span size and Count wins, min(4, 64) = 4. The six bytes left over are not
    // lost, the next read returns them as EFGHIJ.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(guard.begin(), guard.begin() + 4), "ABCD");
    EXPECT_EQ(guard[4], 0);
    ASSERT_TRUE(dev.Read(guard, 6, n));
    EXPECT_EQ(std::string(guard.begin(), guard.end()), "EFGHIJ");
}

TEST(TOVN_LibUsbDeviceCDC, ReadAndWriteFailuresAnswerFalseWithTheError) {
    TFakeUsbBackend backend;
    TFakeUsbDevice& d = backend.AddDevice(CVidOvn, CPidColdfire, "1");
    TLogCapture log;
    TOVN_LibUsbDeviceCDC dev(log.Id(), CVidOvn, CPidColdfire, "1", backend);
    std::array<std::uint8_t, 64> buf{};
    std::uint32_t n = 0;

    // The queued status comes back through the read as LIBUSB_ERROR_IO, -1 in the library and
    // therefore 1 from GetLastError. Unlike a time-out it is answered with False and logged.
    d.QueueInStatus(0x82, TUsbTransferStatus::Error, UsbErrIO);
    EXPECT_FALSE(dev.Read(buf, 64, n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dev.GetLastError(), 1);
    EXPECT_THAT(log.Text(), testing::HasSubstr("LibUsbDeviceCDC.READ: LIBUSB_ERROR_IO"));

    d.FailNext(TFakeUsbOp::BulkOut, UsbErrPipe);
    EXPECT_FALSE(dev.Write("ab", 2, n));
    EXPECT_EQ(dev.ErrorText, "LIBUSB_ERROR_PIPE");

    // A short write is a time-out: answered True, logged, and the count tells the rest.
    d.ShortWrite(3);
    // True alone does not mean that the data went out. Callers have to compare the count, 3 of 5
    // here.
    EXPECT_TRUE(dev.Write("12345", 5, n));
    EXPECT_EQ(n, 3u);
    EXPECT_THAT(log.Text(), testing::HasSubstr("LibUsbDeviceCDC.WRITE: LIBUSB_ERROR_TIMEOUT"));

    // After the device is gone the read fails with 4, the turned sign of LIBUSB_ERROR_NO_DEVICE,
    // so callers can tell it from a passing I/O error.
    d.Disappear();
    EXPECT_FALSE(dev.Read(buf, 64, n));
    EXPECT_EQ(dev.GetLastError(), 4);
}

TEST(TOVN_LibUsbDeviceCDC, DestroyResetsTheCounterAndReleasesTheInterface) {
    TFakeUsbBackend backend;
    TFakeUsbDevice& d = backend.AddDevice(CVidOvn, CPidColdfire, "1");
    TLogCapture log;
    {
        TOVN_LibUsbDeviceCDC dev(log.Id(), CVidOvn, CPidColdfire, "1", backend);
        EXPECT_TRUE(d.IsClaimed(1));
        // Makes the reset inside the destructor fail. That failure may only be logged: an
        // exception leaving the destructor would end the program, and the release and close still
        // have to follow.
        d.FailNext(TFakeUsbOp::Reset, UsbErrNotFound);
    }
    EXPECT_FALSE(d.IsClaimed(1));
    EXPECT_EQ(d.OpenHandles(), 0);
    EXPECT_THAT(log.Text(), testing::HasSubstr("LibUsb Destroy -> reset"));
    EXPECT_THAT(log.Text(), testing::HasSubstr("TOVN_LibUsbDeviceCDC.Destroy reset failed"));
    EXPECT_THAT(log.Text(),
                testing::HasSubstr("TOVN_LibUsbDevice.Destroy: VID=16D0, PID=0610, Serialnumber=1"));
}

// ---------------------------------------------------------------- HID

namespace hid_fixture {

// Named after the class so that the suite carries its name.
class TOVN_LibUsbDeviceHID : public testing::Test {
protected:
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the log id and the backend exist before Hid opens the device and are still there
    // when its destructor resets and closes it.
    TFakeUsbBackend Backend;
    TFakeUsbDevice& Dev = Backend.AddDevice(CVidHid, CPidHid, "42");
    TLogCapture Log;
    ::TOVN_LibUsbDeviceHID Hid{Log.Id(), CVidHid, CPidHid, "42", Backend};
};

TEST_F(TOVN_LibUsbDeviceHID, OneReportIsTheIdByteAndTwoPackets) {
    Dev.QueueIn(0x81, Packet('a'));
    Dev.QueueIn(0x81, Packet('b'));
    std::string data;
    std::uint32_t n = 0;
    // A request of InputReportLength asks for one id byte and two packets, 1 + 64 + 64 = 129.
    ASSERT_TRUE(Hid.Read(data, Hid.InputReportLength, n));
    EXPECT_EQ(n, 129u);
    // The queued packets contain no report id. The class puts the zero byte in front, and callers
    // have to count it in what they ask for.
    EXPECT_EQ(data, std::string(1, '\0') + Packet('a') + Packet('b'));
    EXPECT_EQ(Hid.GetLastError(), 0);
}

TEST_F(TOVN_LibUsbDeviceHID, ReadOutcomesByWhatTheEndpointDelivers) {
    struct TCase {
        const char* name;
        std::vector<std::optional<TUsbTransferStatus>> script; // nullopt = one full packet
        bool result;
        std::uint32_t bytesRead;
        int lastError;
    };
    // A time-out answers True and other failures answer False, whichever piece they hit. What
    // arrived before is kept in both cases: after one full packet the count is 1 + 64 = 65. If
    // nothing arrived, the id byte is left out too and the count is 0, not 1.
    const TCase cases[] = {
        {"NothingInTime", {}, true, 0, 7},
        {"FirstPieceTimesOut", {TUsbTransferStatus::TimedOut}, true, 0, 7},
        {"DeviceGone", {TUsbTransferStatus::NoDevice}, false, 0, 4},
        {"Stall", {TUsbTransferStatus::Stall}, false, 0, 1},
        {"SecondPieceTimesOut", {std::nullopt, TUsbTransferStatus::TimedOut}, true, 65, 7},
        {"SecondPieceFails", {std::nullopt, TUsbTransferStatus::Error}, false, 65, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& step : c.script) {
            if (step)
                Dev.QueueInStatus(0x81, *step, 0);
            else
                Dev.QueueIn(0x81, Packet('x'));
        }
        std::string data;
        // Starts at 99 so that a count left unwritten shows up.
        std::uint32_t n = 99;
        EXPECT_EQ(Hid.Read(data, 129, n), c.result);
        EXPECT_EQ(n, c.bytesRead);
        EXPECT_EQ(data.size(), c.bytesRead);
        EXPECT_EQ(Hid.GetLastError(), c.lastError);
        // The rows share one open device. A packet left in the queue would be read by the next row
        // and spoil it.
        EXPECT_EQ(Dev.PendingIn(0x81), 0u);
    }
}

TEST_F(TOVN_LibUsbDeviceHID, OverflowKeepsTheBytesThatFit) {
    // Six bytes more than the 64 a piece has room for. They are dropped, the piece counts as full
    // and the read goes on with the second packet, so the result still has 129 bytes.
    Dev.QueueIn(0x81, Packet('o', 70));
    Dev.QueueIn(0x81, Packet('p'));
    std::string data;
    std::uint32_t n = 0;
    ASSERT_TRUE(Hid.Read(data, 129, n));
    EXPECT_EQ(data, std::string(1, '\0') + Packet('o') + Packet('p'));
    EXPECT_THAT(Log.Text(), testing::HasSubstr("read_callback TRANSFER_OVERFLOW received(64)="));
    EXPECT_THAT(Log.Text(),
                testing::HasSubstr("read_callback(LIBUSB_TRANSFER_OVERFLOW): LIBUSB_ERROR_OVERFLOW"));
}

TEST_F(TOVN_LibUsbDeviceHID, BytesBeyondTheRequestWaitForTheNextRead) {
    Dev.QueueIn(0x81, Packet('a'));
    std::string data;
    std::uint32_t n = 0;
    // The id byte takes one of the 11. The other 54 bytes of the packet stay waiting, and the next
    // request of 55, again with an id byte, fetches exactly these.
    ASSERT_TRUE(Hid.Read(data, 11, n)); // 10 data bytes of a 64-byte packet
    EXPECT_EQ(data, std::string(1, '\0') + Packet('a', 10));
    ASSERT_TRUE(Hid.Read(data, 55, n));
    EXPECT_EQ(data, std::string(1, '\0') + Packet('a', 54));
    EXPECT_EQ(Dev.PendingIn(0x81), 0u);
}

TEST_F(TOVN_LibUsbDeviceHID, InterruptedEventHandlingIsIgnored) {
    Dev.QueueIn(0x81, Packet('a'));
    Dev.QueueIn(0x81, Packet('b'));
    // The interruption comes while the transfer is under way. The read has to go on handling
    // events instead of giving up, and both packets arrive as if nothing had happened.
    Dev.FailNext(TFakeUsbOp::HandleEvents, UsbErrInterrupted);
    std::string data;
    std::uint32_t n = 0;
    EXPECT_TRUE(Hid.Read(data, 129, n));
    EXPECT_EQ(n, 129u);
    EXPECT_THAT(Log.Text(), testing::HasSubstr("libusb_handle_events: ignore error=-10"));
}

TEST_F(TOVN_LibUsbDeviceHID, FatalEventHandlingErrorEndsTheRead) {
    Dev.QueueIn(0x81, Packet('a'));
    // Unlike an interruption, -11 ends the read although a packet is waiting.
    Dev.FailNext(TFakeUsbOp::HandleEvents, UsbErrNoMem);
    std::string data;
    std::uint32_t n = 0;
    EXPECT_FALSE(Hid.Read(data, 129, n));
    EXPECT_EQ(Hid.GetLastError(), 11);
    EXPECT_THAT(Log.Text(), testing::HasSubstr("libusb_handle_events: FLastError=-11"));
    // A transfer still in flight could write into a buffer that the finished read no longer owns,
    // so the read must have brought it to an end before returning.
    EXPECT_EQ(Backend.InFlightCount(), 0);
}

TEST_F(TOVN_LibUsbDeviceHID, CancelFromAnotherThreadEndsAWaitingRead) {
    // Makes a read on the empty endpoint wait instead of timing out, so that only the cancel can
    // end it.
    Dev.SetBlockWhenEmpty(true);
    bool result = true;
    std::uint32_t n = 99;
    std::thread reader([&] {
        std::string data;
        result = Hid.Read(data, 129, n);
    });
    // Waits until the reader has really submitted its transfer. A cancel sent earlier could come
    // before there is anything to cancel, and the join below might then wait forever.
    while (Backend.InFlightCount() == 0)
        std::this_thread::yield();
    Hid.CancelTransfer();
    reader.join();
    // Read only after the join, which makes the values written by the other thread visible here
    // without a lock.
    EXPECT_FALSE(result);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Dev.CancelCount(), 1);
    EXPECT_THAT(Log.Text(), testing::HasSubstr("read_callback(LIBUSB_TRANSFER_CANCELLED)"));
}

TEST_F(TOVN_LibUsbDeviceHID, WriteSendsSetReportWithoutReportIdZero) {
    std::string report(1, '\0');
    report += Bytes({0x02, 0x85, 0x10});
    // Padded to the full report: the id byte and 128 data bytes, of which the 3-byte frame is the
    // beginning.
    report.resize(129, '\0');
    int written = 0;
    ASSERT_TRUE(Hid.Write(report, 129, written));
    // The count includes the id byte, although only 128 bytes go out on the wire. Callers can
    // compare it with the length they passed.
    EXPECT_EQ(written, 129);
    const auto outs = Dev.Outs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].Kind, TFakeUsbOut::Control);
    // 0x21 addresses a class request to an interface, in the direction of the device, and 0x09 is
    // SET_REPORT. The value holds the report type in its high byte, 2 for output, and the report
    // id in its low byte.
    EXPECT_EQ(outs[0].RequestType, 0x21);
    EXPECT_EQ(outs[0].Request, 0x09);
    EXPECT_EQ(outs[0].Value, 0x0200);
    EXPECT_EQ(outs[0].Index, 0);
    EXPECT_EQ(outs[0].TimeoutMs, 1000u);
    EXPECT_EQ(outs[0].Data, report.substr(1));
}

TEST_F(TOVN_LibUsbDeviceHID, WriteWithReportIdSendsEverything) {
    int written = 0;
    ASSERT_TRUE(Hid.Write(Bytes({0x05, 0x01, 0x02}), 3, written));
    EXPECT_EQ(written, 3);
    // Report id 5 moves into the low byte of the value, 0x0200 + 5 = 0x0205. A report id other
    // than 0 also stays in the data, so all 3 bytes are sent.
    EXPECT_EQ(Dev.Outs().at(0).Value, 0x0205);
    EXPECT_EQ(Dev.Outs().at(0).Data, Bytes({0x05, 0x01, 0x02}));
}

TEST_F(TOVN_LibUsbDeviceHID, WriteFailuresAnswerFalse) {
    int written = 99;
    Dev.FailNext(TFakeUsbOp::ControlOut, UsbErrPipe);
    EXPECT_FALSE(Hid.Write(std::string(129, '\0'), 129, written));
    // The preset 99 must be overwritten on failure as well, or a caller would take the old count
    // for written bytes.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Hid.GetLastError(), 9);
    EXPECT_THAT(Log.Text(), testing::HasSubstr("libusb_control_transfer: LIBUSB_ERROR_PIPE"));

    // Count beyond the data: only the data present goes out.
    ASSERT_TRUE(Hid.Write(Bytes({0x00, 0x01, 0x02}), 500, written));
    // Count is cut from 500 to the 3 bytes present. The leading zero is counted but not sent, so
    // the wire carries two.
    EXPECT_EQ(written, 3);
    EXPECT_EQ(Dev.Outs().back().Data, Bytes({0x01, 0x02}));
    // Even the id byte is missing here, so there is no report to send and the call answers False
    // whatever Count says.
    EXPECT_FALSE(Hid.Write("", 1, written));
}

} // namespace hid_fixture

// ---------------------------------------------------------------- real library

TEST(GetLibUsbBackend, InitialisesAndListsWithoutCounters) {
    // Needs a working libusb on the machine but no hardware. The loop below fails on purpose if a
    // supported device is plugged in, since the open further down expects that none is found.
    IUsbBackend& backend = GetLibUsbBackend();
    ASSERT_EQ(backend.Init(), 0);
    EXPECT_TRUE(backend.IsInitialised());
    EXPECT_GE(backend.GetVersion().Major, 1);
    std::vector<TUsbDeviceEntry> list;
    ASSERT_EQ(backend.GetDeviceList(list), 0);
    for (const auto& e : list)
        EXPECT_FALSE(OVN_IsSupportedUsbDevice(e.VID, e.PID)) << "a counter is attached";
    try {
        // Without a backend argument the class uses its default one, so this is the open path that
        // the program itself takes.
        TOVN_LibUsbDeviceCDC dev(-1, CVidOvn, CPidColdfire, "no such counter");
        FAIL() << "opened";
    } catch (const ELibUsb& e) {
        EXPECT_EQ(e.Code(), UsbErrNoDevice);
    }
}
