/*
 * Feeds raw USB frames into the ring buffer of a fake device and checks the reports, errors and
 * log lines that GetReport makes of them. The rig ties one log, one fake device and one report
 * device together, and each poll runs GetReport once, taking at most one report or error out of
 * the ring. State carried from one poll to the next is the main subject: an end byte still due,
 * resynchronisation after a bad checksum, and the grace for the first format error after creation
 * or lost data. Most cases therefore depend on the exact order of feeding and polling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "devices/OVN_Report.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"
#include "fakes/UsbFrameBuilder.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Report holds the payload when Result is OVN_No_Err and the error text otherwise. No error
// together with an empty Report means that there is nothing to deliver yet.
struct TRead {
    OVN_Result Result;
    std::string Report;
};

TRead Poll(RD& rd)
{
    // The preset text shows whether GetReport clears its output when it has nothing to deliver.
    TRead r{OVN_No_Err, "stale"};
    r.Result = rd.GetReport(r.Report);
    return r;
}

// A ColdFire counter on USB HID with its report device.
struct TUsbRig {
    // The order counts: the device takes the log's id and the report device takes the device's
    // address, so each member needs the one above it.
    TLogCapture Log;
    TFakeDevice Dev{OVN_HID, ptColdfire, Log.Id()};
    RD Rd{&Dev};

    void Feed(const std::string& bytes) { ASSERT_TRUE(Dev.Feed(bytes)); }
    // Polls until a call neither delivers nor consumes anything; keeps every
    // report and every error text in order.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> out;
        // An empty answer alone does not end the loop, since GetReport may just have swallowed a
        // broken frame. Only an empty answer with an unchanged ring does. The limit keeps a reader
        // that makes no progress from hanging the test.
        for (int i = 0; i < 1000; ++i) {
            const std::uint32_t before = Dev.GetReceiveAmount();
            const TRead r = Poll(Rd);
            if (r.Result != OVN_No_Err)
                out.push_back("error " + std::to_string(r.Result) + ": " + r.Report);
            else if (!r.Report.empty())
                out.push_back(r.Report);
            else if (Dev.GetReceiveAmount() == before)
                break;
        }
        return out;
    }
};

// Length 0x0004, payload 79 01, checksum 82, end byte BF. The length is the payload size plus 2,
// and the checksum brings the byte sum to zero: 00 + 04 + 79 + 01 = 7E, and 7E + 82 = 100, whose
// low byte is 0.
const std::string CAck = Bytes({0x00, 0x04, 0x79, 0x01, 0x82, 0xBF});
// Ends in 0xBE, a byte that may not stand bare in a frame, so reading this report back also tests
// the escaping. The value is 190 and becomes 190 * 100 = 19000 in FDeviceMs.
const std::string CStamp = Bytes({0x70, 0x16, 0x00, 0x00, 0x00, 0xBE});
const std::string CVersion = Bytes({0x70, 0x01}) + "VERSION PHM: 41 U CF 2020-01-01 User2 / 210315.1A / x / 0001ABCD";

}  // namespace

TEST(TOVN_ReportDevice, UsbAcknowledgeFrameCancelsTheCommandDelay)
{
    TUsbRig rig;
    std::uint64_t now = 100;
    // The clock stands still, so the delay of 5000 ms cannot run out by itself. If it is 0
    // afterwards, the acknowledge frame has cancelled it.
    rig.Dev.SetTickSource([&] { return now; });
    rig.Dev.SetDelayNextCmdMs(5000);
    rig.Rd.FReportLog = true;
    rig.Feed(CAck);
    const TRead r = Poll(rig.Rd);
    EXPECT_EQ(r.Result, OVN_No_Err);
    EXPECT_EQ(r.Report, Bytes({0x79, 0x01}));
    EXPECT_EQ(rig.Dev.GetReceiveAmount(), 0u);
    EXPECT_FALSE(rig.Rd.FIgnoreNextBF);
    EXPECT_EQ(rig.Dev.GetDelayNextCmdMs(), 0);
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport 7901 -> reset cmd delay"));
    EXPECT_TRUE(Contains(rig.Log.Text(), std::string(15, ' ') + "0004 7901 82BF"));
}

TEST(TOVN_ReportDevice, UsbStreamGivesTheSameReportsHoweverItIsCut)
{
    // 256 bytes push the length above 255, so both bytes of the length field are in use.
    const std::string big(256, '\x11');
    const std::string stream = Bytes({0x00, 0x05, 0x11, 0xBF})  // garbage: a broken frame, swallowed
                               + CAck + UsbFrame(CStamp) + UsbFrame(big, 0xBD) +
                               UsbFrame(Bytes({0x8E, 0x01, 0x05}), 0xBF, 0x80) +
                               UsbFrame(Bytes({0x00, 0xBC, 0xBF})).substr(0, 6);  // truncated tail
    const std::vector<std::string> expected = {Bytes({0x79, 0x01}), CStamp, big, Bytes({0x8E, 0x01, 0x05})};

    // The same stream goes in whole, byte by byte and cut in two at each possible place, so a cut
    // falls once inside each length, escape, checksum and end byte. The reports may not depend on
    // it.
    std::vector<std::vector<std::string>> cuts;
    cuts.push_back({stream});
    std::vector<std::string> single;
    for (char c : stream)
        single.emplace_back(1, c);
    cuts.push_back(single);
    // Starts at 1 and stops before the end, so neither piece is empty.
    for (std::size_t at = 1; at < stream.size(); ++at)
        cuts.push_back({stream.substr(0, at), stream.substr(at)});

    for (const auto& pieces : cuts) {
        SCOPED_TRACE(pieces.size() == 2 ? "cut at " + std::to_string(pieces[0].size())
                                        : std::to_string(pieces.size()) + " pieces");
        // A new rig for each cut, because the broken frame at the start is swallowed only while
        // the grace of a new report device lasts.
        TUsbRig rig;
        std::vector<std::string> got;
        for (const std::string& piece : pieces) {
            rig.Feed(piece);
            for (const std::string& r : rig.Drain())
                got.push_back(r);
        }
        ASSERT_EQ(got, expected);
        // The tail waits in the ring for the rest of its frame.
        EXPECT_EQ(rig.Dev.GetReceiveAmount(), 6u);
        EXPECT_EQ(rig.Rd.FDeviceMs, 0xBE * 100);
    }
}

TEST(TOVN_ReportDevice, UsbEndByteArrivingLaterIsTakenFirst)
{
    TUsbRig rig;
    // Everything but the end byte. The report is complete and is delivered at once, and
    // FIgnoreNextBF remembers that an end byte is still to be taken.
    rig.Feed(CAck.substr(0, 5));
    EXPECT_EQ(Poll(rig.Rd).Report, Bytes({0x79, 0x01}));
    EXPECT_TRUE(rig.Rd.FIgnoreNextBF);
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport.ignoreNextBF"));

    EXPECT_EQ(Poll(rig.Rd).Report, "");
    // 0xBD is accepted as the late end byte as well as 0xBF. It is removed first, and the frame
    // behind it is read in the same poll.
    rig.Feed(Bytes({0xBD}) + UsbFrame(CStamp));
    EXPECT_EQ(Poll(rig.Rd).Report, CStamp);
    EXPECT_EQ(rig.Dev.GetReceiveAmount(), 0u);

    // A frame where the end byte should be: reported, and read as a frame.
    rig.Feed(CAck.substr(0, 5) + CAck);
    EXPECT_EQ(Poll(rig.Rd).Report, Bytes({0x79, 0x01}));
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport nächstes Zeichen kein BF: 00"));
    // The 00 found in place of the end byte was left in the ring. It begins the second
    // acknowledge, which would be lost if the byte had been skipped.
    EXPECT_EQ(Poll(rig.Rd).Report, Bytes({0x79, 0x01}));
    EXPECT_EQ(rig.Dev.GetReceiveAmount(), 0u);
}

TEST(TOVN_ReportDevice, UsbBrokenFramesAreReportedAndSkipped)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Text;
        const char* LogPart;
    };
    // In the first row length 6 promises four payload bytes, but the end byte comes after two. In
    // the second a bare 0xBE stands in the body. In the third the checksum is one too high: 7E +
    // 83 = 101, which leaves the 01 logged as ChkFound.
    const std::vector<TCase> cases = {
        {"end byte in the body", Bytes({0x00, 0x06, 0x70, 0x16, 0xBF}), "GetReport: unexpected end character received",
         ".USBGetReport.bisher verarbeitet($BF/$BD): 00067016"},
        {"illegal $BE", Bytes({0x00, 0x06, 0x70, 0xBE, 0x01, 0x02, 0x03, 0x04, 0xBF}),
         "GetReport: received illegal $BE", ".USBGetReport.unerlaubtes $BE empfangen ! ####"},
        {"checksum", UsbFrame(Bytes({0x79, 0x01}), 0xBF, 1), "GetReport: CheckSum error",
         ".USBGetReport.CHK error: Len=4 ChkFound=01 ChkClaimed=83"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUsbRig rig;
        // Turns off the grace of a new report device, which would otherwise swallow the very error
        // expected here.
        rig.Rd.FIgnoreNextFormatError = false;
        rig.Feed(c.Bytes + CAck);
        const TRead r = Poll(rig.Rd);
        EXPECT_EQ(r.Result, OVN_Err_BadFormat);
        EXPECT_EQ(r.Report, c.Text);
        EXPECT_TRUE(Contains(rig.Log.Text(), c.LogPart)) << rig.Log.Text();
        // The good frame behind the broken one must come out, and nothing else. Skipping too much
        // would lose it, skipping too little would add a second error.
        EXPECT_EQ(rig.Drain(), std::vector<std::string>{Bytes({0x79, 0x01})});
    }
}

TEST(TOVN_ReportDevice, UsbResynchronisesOnTheNextEndByteAfterABadChecksum)
{
    TUsbRig rig;
    rig.Rd.FIgnoreNextFormatError = false;
    const std::string bad = UsbFrame(CStamp, 0xBF, 3);
    // The end byte of the bad frame is replaced by two stray bytes and a later BF. After the
    // checksum error the reader no longer knows where the frame ends, so the next poll drops 11 22
    // BF, three bytes, and then reads the acknowledge.
    rig.Feed(bad.substr(0, bad.size() - 1) + Bytes({0x11, 0x22, 0xBF}) + CAck);
    EXPECT_EQ(Poll(rig.Rd).Result, OVN_Err_BadFormat);
    EXPECT_TRUE(rig.Rd.FMissingBF);
    const TRead r = Poll(rig.Rd);
    EXPECT_EQ(r.Report, Bytes({0x79, 0x01}));
    EXPECT_FALSE(rig.Rd.FMissingBF);
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport.missingBF überlesen (3): 1122BF"));
}

TEST(TOVN_ReportDevice, UsbFirstFormatErrorAfterCreationOrLostDataIsSwallowed)
{
    TUsbRig rig;
    const std::string bad = UsbFrame(Bytes({0x79, 0x01}), 0xBF, 1);
    rig.Feed(bad);
    TRead r = Poll(rig.Rd);
    EXPECT_EQ(r.Result, OVN_No_Err);
    EXPECT_EQ(r.Report, "");
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport.IgnoreNextFormatError"));

    rig.Feed(bad);
    // The grace covers one error only, so the same frame that was swallowed above is reported now.
    EXPECT_EQ(Poll(rig.Rd).Result, OVN_Err_BadFormat);

    // An overflow means that bytes were lost, so the next frame may well start in the middle.
    // Reporting it renews the grace, and the bad frame after it is swallowed again.
    rig.Dev.SetError(OVN_Err_ReceiveBufferOverflow, "buffer overflow");
    r = Poll(rig.Rd);
    EXPECT_EQ(r.Result, OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(r.Report, "buffer overflow");
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport.DeviceError(OVN_Err_ReceiveBufferOverflow)=buffer overflow"));
    rig.Feed(bad);
    r = Poll(rig.Rd);
    EXPECT_EQ(r.Result, OVN_No_Err);
    EXPECT_EQ(r.Report, "");

    // A good frame ends the grace.
    rig.Dev.SetError(OVN_Err_Reconnected, "again");
    EXPECT_EQ(Poll(rig.Rd).Result, OVN_Err_Reconnected);
    // The reconnection has renewed the grace, but the good frame proves that the stream is in
    // step, so the bad one behind it is reported.
    rig.Feed(CAck + bad);
    EXPECT_EQ(Poll(rig.Rd).Report, Bytes({0x79, 0x01}));
    EXPECT_EQ(Poll(rig.Rd).Result, OVN_Err_BadFormat);

    // An illegal $BE is never swallowed.
    TUsbRig fresh;
    fresh.Feed(Bytes({0x00, 0x06, 0x70, 0xBE, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Poll(fresh.Rd).Result, OVN_Err_BadFormat);
}

TEST(TOVN_ReportDevice, UsbDeviceErrorWithoutDataIsPassedOn)
{
    TUsbRig rig;
    rig.Dev.SetError(OVN_Err_DataTransferInterrupted, "link lost");
    const TRead r = Poll(rig.Rd);
    EXPECT_EQ(r.Result, OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(r.Report, "link lost");
    // The error is handed over once. The next poll finds neither data nor an error.
    EXPECT_EQ(Poll(rig.Rd).Result, OVN_No_Err);
}

TEST(TOVN_ReportDevice, UsbVersionReportReachesTheDeviceOncePerVersionCommand)
{
    TUsbRig rig;
    // Two identical version reports. The second is consumed but not delivered, because
    // FVersionReceived is still set by the first.
    rig.Feed(UsbFrame(CVersion) + UsbFrame(CVersion));
    EXPECT_EQ(Poll(rig.Rd).Report, CVersion);
    EXPECT_EQ(rig.Dev.FirmwareVersion, 41);
    EXPECT_EQ(rig.Dev.FPGAVersion, "210315.1A");
    EXPECT_EQ(rig.Dev.SerialNumberValue, 0x0001ABCD);
    EXPECT_EQ(rig.Dev.HardFeature, 0x0003);
    EXPECT_EQ(rig.Dev.GetCFUserID(), 2);
    EXPECT_TRUE(rig.Rd.FVersionReceived);
    EXPECT_TRUE(Contains(rig.Log.Text(),
                         ".USBGetReport FirmwareVersion=41, Feature=0003, Date=2020-01-01, FPGAVersion=210315.1A"));

    const TRead second = Poll(rig.Rd);
    EXPECT_EQ(second.Result, OVN_No_Err);
    EXPECT_EQ(second.Report, "");
    EXPECT_TRUE(Contains(rig.Log.Text(), ".USBGetReport Ignore multiple version string: "));

    std::string cmd = Bytes({0x81});
    // Sending a version command clears the flag, so the answer to it counts as new again.
    EXPECT_EQ(rig.Rd.SendCommand(cmd), OVN_No_Err);
    EXPECT_FALSE(rig.Rd.FVersionReceived);
    rig.Feed(UsbFrame(CVersion));
    EXPECT_EQ(Poll(rig.Rd).Report, CVersion);
    // The queued version command goes out in the turn after that read.
    EXPECT_EQ(Poll(rig.Rd).Report, "");
    EXPECT_EQ(rig.Dev.Written, std::vector<std::string>{Bytes({0x81})});
}

namespace {

// A transport that loses and refills its ring between the two peeks of a frame.
// The network module's frames go peek by peek; USB takes a frame it holds
// whole in one hold of the ring.
class TClearingDevice : public TFakeDevice {
public:
    using TFakeDevice::TFakeDevice;
    void PeekData(std::string& data, std::int32_t count) override
    {
        // The peek of the two length bytes passes. The first longer one, for the body of the
        // frame, finds the ring emptied and filled with other data.
        if (count > 2 && !Refill.empty()) {
            ReceiveBuffer->Clear();
            TakeBufferCleared();
            Feed(Refill);
            // Makes the exchange happen once only, so the poll after it sees a steady ring.
            Refill.clear();
        }
        TFakeDevice::PeekData(data, count);
    }
    // An empty string switches the exchange off. It is set after the first frame has been fed.
    std::string Refill;
};

}  // namespace

TEST(TOVN_ReportDevice, UsbRingClearedBetweenPeeksEndsTheCallWithoutConsuming)
{
    TLogCapture log;
    TClearingDevice dev(OVN_Remote, ptColdfire, log.Id());
    RD rd(&dev);
    ASSERT_TRUE(dev.Feed(CAck));
    dev.Refill = UsbFrame(CStamp);
    // The length 0004 was read from the acknowledge, but the ring now begins with the stamp frame.
    // The call notices the mismatch and gives up without an error and without taking a byte, so
    // the next poll reads the new frame from its start.
    const TRead r = Poll(rd);
    EXPECT_EQ(r.Result, OVN_No_Err);
    EXPECT_EQ(r.Report, "");
    EXPECT_TRUE(Contains(log.Text(), ".USBGetReport.escLenStr(0004) stimmt nicht mehr. Wurde Puffer gelöscht? s="));
    EXPECT_EQ(dev.GetReceiveAmount(), UsbFrame(CStamp).size());
    EXPECT_EQ(Poll(rd).Report, CStamp);
}
