/*
 * Steps a simulated counter through its cycles and checks the byte stream it leaves in the receive
 * ring. The fixture resets the global simulation state and opens a device whose thread waits for
 * the test's pacer; after some steps TakeFrames empties the ring and cuts the bytes into frames.
 * Commands enter through DeviceWrite and take effect at the end of a data cycle, so the
 * expectations depend on counting cycles since the open. Several tests put a report device on the
 * same ring, which then consumes the bytes that TakeFrames would have taken.
 */
#include "devices/simulator/OVN_Simulator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_Report.h"
#include "devices/simulator/OVN_SimulState.h"
#include "fakes/ByteString.h"
#include "fakes/LogCapture.h"
#include "fakes/SimulStepPacer.h"
#include "protocol/OVN_StreamFraming.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One record from the ring. Bytes is the whole record, Payload the same without its head of
// DemoRecordHeadSize bytes. Values also tells how the length byte counts: in a value frame 0x04
// stands for four doubles, so 32 payload bytes, while in the other frames 0x04 means four bytes.
struct TFrame {
    bool Values = false;
    std::uint16_t Code = 0;
    std::string Payload;
    std::string Bytes;
};

// Everything the ring holds, cut into frames.
std::vector<TFrame> TakeFrames(TOVN_BaseDevice& dev)
{
    std::string all;
    // The amount is asked for again after each read until it is zero, so the result does not
    // depend on one call covering the whole content. The pieces are joined before scanning because
    // a frame may be split between two of them.
    for (std::uint32_t n = dev.GetReceiveAmount(); n > 0; n = dev.GetReceiveAmount()) {
        std::string piece;
        dev.ReceiveBuffer->ReadAnsiString(piece, static_cast<std::int32_t>(n));
        all += piece;
    }
    std::vector<TFrame> frames;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::string_view rest(all.data() + pos, all.size() - pos);
        const TFrameScan scan = ScanDemoRecord(rest);
        EXPECT_EQ(scan.Status, TFrameStatus::Frame) << "at " << pos;
        // EXPECT_EQ records the failure without leaving the function, so the loop has to end here:
        // without a complete frame there is no size that would move pos to the next one. The
        // frames cut so far are still returned.
        if (scan.Status != TFrameStatus::Frame)
            break;
        const TDemoRecordHead head = ParseDemoRecordHead(rest);
        TFrame f;
        f.Values = head.Kind == TDemoRecordKind::Values;
        f.Code = head.Header;
        f.Bytes = all.substr(pos, scan.Size);
        f.Payload = f.Bytes.substr(DemoRecordHeadSize);
        frames.push_back(f);
        pos += scan.Size;
    }
    return frames;
}

// Read byte by byte, least significant first, so that the test does not
// depend on the machine's order either.
double ValueAt(const TFrame& f, std::size_t index)
{
    // The index counts doubles: index 1 reads payload bytes 15 down to 8, and byte 15 ends in the
    // top eight bits. Nothing checks the range, so the payload must hold at least 8 * (index + 1)
    // bytes.
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | static_cast<std::uint8_t>(f.Payload[8 * index + static_cast<std::size_t>(i)]);
    return std::bit_cast<double>(bits);
}

std::vector<std::uint16_t> Codes(const std::vector<TFrame>& frames)
{
    std::vector<std::uint16_t> codes;
    for (const TFrame& f : frames)
        codes.push_back(f.Code);
    return codes;
}

class OVN_Simulator : public ::testing::Test {
protected:
    // The state outlives a single device, so without the reset the stamp numbers and settings of
    // an earlier test would carry over, and expectations such as stamp 1 in the first cycle would
    // fail.
    void SetUp() override { SimulState().Reset(4711); }

    // The pacer has to be set before the port is opened, so that no cycle runs on real time. A
    // failed ASSERT leaves this helper but not the calling test. Tests that open in a loop reset
    // Dev themselves first, because make_unique builds the new device before the assignment
    // destroys the old one.
    void Open()
    {
        Dev = std::make_unique<TOVN_SimulDevice>(Logs.Id(), 0, nullptr, false);
        Dev->SetPacer(Pacer);
        std::string error;
        ASSERT_TRUE(Dev->OpenPort(error));
        EXPECT_TRUE(error.empty());
    }
    // The frames of the next n cycles, cycle by cycle.
    std::vector<std::vector<TFrame>> Cycles(int n)
    {
        // Emptying the ring after each single step is what ties a frame to its cycle. Index 0 is
        // the next cycle, not the first since the open: after Run(3), index 1 is cycle 5.
        std::vector<std::vector<TFrame>> cycles;
        for (int i = 0; i < n; ++i) {
            Pacer->Step();
            cycles.push_back(TakeFrames(*Dev));
        }
        return cycles;
    }
    // Takes the frames of n cycles as one flat list, for tests where the order matters but not the
    // cycle a frame came in.
    std::vector<TFrame> Run(int n)
    {
        Pacer->Step(n);
        return TakeFrames(*Dev);
    }
    bool Write(const std::string& cmd) { return Dev->DeviceWrite(cmd); }

    // Members are destroyed in reverse order, so the device goes first, while the pacer and the
    // log it was given still exist.
    TLogCapture Logs{2};
    std::shared_ptr<TStepPacer> Pacer = std::make_shared<TStepPacer>();
    std::unique_ptr<TOVN_SimulDevice> Dev;
};

// Codes from 0x7000 up mark frames other than measured data. In a data code the high byte holds
// the mode in its upper digit and the interval in its lower one: 0x2600 is mode 2 at interval 6. A
// header frame carries that same code as its two payload bytes.
const std::uint16_t CStamp = 0x7016;
const std::uint16_t CIvc = 0x7900;
const std::uint16_t CDgx = 0x7100;
const std::uint16_t CHeader = 0x7020;

}  // namespace

// At 1000 ms a cycle lasts 100 ms, so ten cycles make one data frame. Cycles 5 and 15 add the
// interval-counter values, cycles 10 and 20 the text frame and the data.
TEST_F(OVN_Simulator, DefaultIntervalGivesTenStampsPerDataFrame)
{
    Open();
    const auto cycles = Cycles(20);

    ASSERT_EQ(cycles[0].size(), 1u);
    // Four marker bytes, the code 0x7016, the length 4 and the count 1 with its high byte first. A
    // value frame differs in the fourth marker byte, FB in place of FC.
    EXPECT_EQ(cycles[0][0].Bytes, Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x16, 0x04, 0x00, 0x00, 0x00, 0x01}));
    for (int c = 0; c < 20; ++c) {
        SCOPED_TRACE("cycle " + std::to_string(c + 1));
        ASSERT_FALSE(cycles[c].empty());
        EXPECT_EQ(cycles[c][0].Code, CStamp);
        EXPECT_EQ(cycles[c][0].Payload, LongToBytesBE(static_cast<std::uint32_t>(c + 1)));
        const std::vector<std::uint16_t> codes = Codes(cycles[c]);
        // The stamp is always the first frame of a cycle here, so it is checked above and left out
        // of this comparison.
        const std::vector<std::uint16_t> rest(codes.begin() + 1, codes.end());
        if ((c + 1) % 10 == 5)
            EXPECT_EQ(rest, std::vector<std::uint16_t>{CIvc});
        else if ((c + 1) % 10 == 0)
            EXPECT_EQ(rest, (std::vector<std::uint16_t>{CDgx, 0x0900}));
        else
            EXPECT_TRUE(rest.empty());
    }
    EXPECT_EQ(Pacer->LastWait(), 100u);

    const TFrame& ivc = cycles[4][1];
    EXPECT_TRUE(ivc.Values);
    ASSERT_EQ(ivc.Payload.size(), 32u);
    for (std::size_t d = 0; d < 4; ++d)
        EXPECT_NEAR(ValueAt(ivc, d), 3300000.0, 10000.15 * 6);

    EXPECT_EQ(cycles[9][1].Payload, " FFFFFFFE");
    EXPECT_EQ(cycles[19][1].Payload, " FFFFFFFB");

    const TFrame& first = cycles[9][2];
    const TFrame& second = cycles[19][2];
    EXPECT_EQ(first.Bytes.substr(0, 7), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x00, 0x04}));
    ASSERT_EQ(first.Bytes.size(), 7u + 32u);
    for (std::size_t d = 0; d < 4; ++d) {
        EXPECT_NEAR(ValueAt(first, d), 10000000.0, 0.01);
        // The phase accumulates from frame to frame: one second of 10 MHz adds ten million
        // periods, so the difference equals the first value.
        EXPECT_NEAR(ValueAt(second, d) - ValueAt(first, d), 10000000.0, 0.01);
    }
}

// The total has to include the frame heads as well as the payloads, which is why the complete
// Bytes are summed. Nothing else reads the ring, so no byte can be missing from the sum.
TEST_F(OVN_Simulator, StatisticsRunFromTheOpenAndCountEveryFrameByte)
{
    Open();
    EXPECT_GT(Dev->GetStatistics().RunningSince, 0.0);
    std::int64_t bytes = 0;
    for (const TFrame& frame : Run(25))
        bytes += static_cast<std::int64_t>(frame.Bytes.size());
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(Dev->GetStatistics().TotalBytes, bytes);
}

TEST_F(OVN_Simulator, ModesGiveTheirValuesAfterTheNextHeader)
{
    struct TCase {
        std::uint8_t Command;
        std::uint8_t HeaderByte;
        double Channel1;
        double Others;
        double Tolerance;
    };
    // Phase in periods (first increment after the reset), frequency in kHz,
    // phase difference to channel 1.
    const TCase cases[] = {
        {0x41, 0x19, 10000000.0, 10000000.0, 0.01},
        {0x42, 0x29, 10000.0, 10000.0, 0.00001},
        {0x44, 0x49, 0.0, 0.0, 0.01},
    };
    // The simulation state is reset in each round while no device is open: the previous one was
    // destroyed at the end of the loop body, so its thread cannot change the state any more.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Command));
        SimulState().Reset(99);
        Open();
        // Three cycles before the command and seven after it end exactly on cycle 10, the first
        // data cycle. Its last two frames are therefore the old mode's data and the new header.
        Run(3);
        ASSERT_TRUE(Write(std::string(1, static_cast<char>(c.Command))));
        // The old mode's data frame still comes; the header follows it.
        const auto frames = Run(7);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[frames.size() - 2].Code, 0x0900);
        EXPECT_EQ(frames.back().Bytes, Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x20, 0x02, c.HeaderByte, 0x00}));

        const auto next = Run(10);
        const TFrame& data = next.back();
        // The header byte becomes the high byte of the data code: 0x19 gives 0x1900. The low byte
        // stays zero with the default four channels.
        EXPECT_EQ(data.Code, c.HeaderByte << 8);
        EXPECT_NEAR(ValueAt(data, 0), c.Channel1, c.Tolerance);
        for (std::size_t d = 1; d < 4; ++d)
            EXPECT_NEAR(ValueAt(data, d), c.Others, c.Tolerance);
        // Channel 1 is the reference of the phase difference, so its own value must be exactly
        // zero and not just within the tolerance.
        if (c.Command == 0x44) {
            EXPECT_EQ(ValueAt(data, 0), 0.0);
        }
        Dev.reset();
    }
}

// The command arrives after cycle 3, but the stream keeps its old pace until the data frame of
// cycle 10 is out. The header then closes that cycle, and the new interval applies from cycle 11.
TEST_F(OVN_Simulator, IntervalChangeWaitsForTheNextDataFrame)
{
    Open();
    Run(3);
    ASSERT_TRUE(Write("\x26"));
    const auto upTo10 = Cycles(7);
    // These are cycles 4 to 9, so index 1 is cycle 5, where the interval-counter frame follows the
    // stamp.
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(upTo10[c].back().Code, c == 1 ? CIvc : CStamp);
    EXPECT_EQ(Codes(upTo10[6]), (std::vector<std::uint16_t>{CStamp, CDgx, 0x0900, CHeader}));
    EXPECT_EQ(upTo10[6].back().Bytes, Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x20, 0x02, 0x06, 0x00}));
    EXPECT_EQ(Pacer->LastWait(), 100u);

    const auto after = Cycles(5);
    for (const auto& cycle : after) {
        // Now a data frame comes in each cycle of 100 ms. Other frames may stand between stamp and
        // data, so just the first and the last are checked.
        ASSERT_GE(cycle.size(), 2u);
        EXPECT_EQ(cycle.front().Code, CStamp);
        EXPECT_EQ(cycle.back().Code, 0x0600);
    }
    // The accumulators start again: 100 ms of 10 MHz, then 100 ms more.
    EXPECT_NEAR(ValueAt(after[0].back(), 0), 1000000.0, 0.01);
    EXPECT_NEAR(ValueAt(after[1].back(), 0), 2000000.0, 0.01);
    // The stamp count is not restarted by the switch: three cycles, then seven, then five make 15.
    EXPECT_EQ(after[4].front().Payload, LongToBytesBE(15));
}

// Stamps keep their spacing of 100 ms when the cycle shrinks to 10 ms, so one stamp covers ten
// data frames.
TEST_F(OVN_Simulator, ShortIntervalsSendAStampBeforeEveryTenthDataFrame)
{
    Open();
    Run(9);
    ASSERT_TRUE(Write("\x23"));
    EXPECT_EQ(Codes(Run(1)), (std::vector<std::uint16_t>{CStamp, CDgx, 0x0900, CHeader}));
    EXPECT_EQ(Pacer->LastWait(), 10u);

    std::vector<std::uint16_t> sequence;
    for (const TFrame& f : Run(40))
        if (f.Code != CDgx && f.Code != CIvc)
            sequence.push_back(f.Code);
    std::vector<std::uint16_t> expected;
    // The first block has no stamp of its own because stamp 10 was already sent in the cycle of
    // the switch. Forty cycles give four blocks and stamps 11, 12 and 13.
    for (int block = 0; block < 4; ++block) {
        if (block > 0)
            expected.push_back(CStamp);
        for (int i = 0; i < 10; ++i)
            expected.push_back(0x0300);
    }
    EXPECT_EQ(sequence, expected);

    // Back to 1000 ms: the switch waits for a whole second of device time and
    // comes in that stamp cycle, in place of its data frame.
    ASSERT_TRUE(Write("\x29"));
    std::vector<TFrame> cycle;
    int cycles = 0;
    // The limit of 200 keeps a header that does not come from turning into an endless loop. The
    // counter is not raised in the cycle that ends the search, so it holds the number of cycles
    // before it.
    for (; cycles < 200; ++cycles) {
        cycle = Run(1);
        if (cycle.back().Code == CHeader)
            break;
    }
    // Stamps stand before data frames 11, 21 and so on, so stamp 20 falls in cycle 101 at the
    // short interval. Forty of these cycles ran before the command and 60 more pass, which makes
    // the switch cycle the 61st.
    EXPECT_EQ(cycles, 60);
    EXPECT_EQ(Codes(cycle), (std::vector<std::uint16_t>{CStamp, CHeader}));
    EXPECT_EQ(cycle.front().Payload, LongToBytesBE(20));
    EXPECT_EQ(cycle.back().Payload, Bytes({0x09, 0x00}));
    EXPECT_EQ(Pacer->LastWait(), 100u);
}

// Two commands waiting for the same data frame are merged into one header: 0x26 sets the interval
// digit and 0x42 the mode digit, giving header byte 0x26. The second must not bring back the
// interval that was valid when it arrived.
TEST_F(OVN_Simulator, ModeCommandBehindAnIntervalCommandKeepsTheNewPace)
{
    Open();
    Run(3);
    ASSERT_TRUE(Write("\x26"));
    ASSERT_TRUE(Write("\x42"));
    const auto frames = Run(7);
    EXPECT_EQ(frames.back().Bytes, Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x20, 0x02, 0x26, 0x00}));
    for (const auto& cycle : Cycles(3))
        EXPECT_EQ(Codes(cycle), (std::vector<std::uint16_t>{CStamp, CDgx, 0x2600}));

    // A mode taken back before the switch: the last command holds, and its
    // header still comes.
    ASSERT_TRUE(Write("\x44"));
    ASSERT_TRUE(Write("\x42"));
    // At 100 ms the next cycle is already a data cycle, so one step is enough to see the header.
    const auto back = Run(1);
    EXPECT_EQ(Codes(back), (std::vector<std::uint16_t>{CStamp, CDgx, 0x2600, CHeader}));
    EXPECT_EQ(back.back().Bytes, Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x20, 0x02, 0x26, 0x00}));
    EXPECT_EQ(Run(1).back().Code, 0x2600);
}

// A refused write returns false and leaves its code and reason to be fetched with TakeError.
// Fetching them after each write keeps one case from being judged by the reason of another.
TEST_F(OVN_Simulator, CommandsItCannotFollowAreRefused)
{
    struct TCase {
        std::string Command;
        OVN_Result Code;
        const char* Text;
    };
    const TCase cases[] = {
        {"\x46", OVN_CmdIgnored, "Unsupported command mode raw data"},
        {"\x0A", OVN_CmdIgnored, "Unsupported command 0A"},
        {"\x5A", OVN_CmdIgnored, "Unsupported scrambler command 5A"},
        {"\x2E", OVN_CmdIgnored, "Unknown command 2E"},
        {std::string("\x85\x10", 2), OVN_CmdIgnored, "Unsupported command 8510"},
        {"", OVN_CmdIgnored, "command missing"},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_FALSE(Write(c.Command));
        std::string text;
        EXPECT_EQ(Dev->TakeError(text), c.Code);
        EXPECT_EQ(text, c.Text);
    }
    // Nothing of it reached the simulation: mode 0 at 1000 ms, no header.
    const auto frames = Run(10);
    EXPECT_EQ(frames.back().Code, 0x0900);
    for (const TFrame& f : frames)
        EXPECT_NE(f.Code, CHeader);
}

// A device that was never opened and one that was closed again must answer alike, so the same
// check runs before the open and after the close.
TEST_F(OVN_Simulator, WritesWhileClosedFailWithClosedDevice)
{
    TOVN_SimulDevice dev(Logs.Id(), 0, nullptr, false);
    const auto closedWrite = [&dev] {
        EXPECT_FALSE(dev.DeviceWrite("\x26"));
        std::string text;
        EXPECT_EQ(dev.TakeError(text), OVN_DeviceNotConnected);
        EXPECT_EQ(text, "SimulDevice closed");
    };
    closedWrite();
    dev.SetPacer(Pacer);
    std::string error;
    ASSERT_TRUE(dev.OpenPort(error));
    EXPECT_TRUE(dev.DeviceWrite("\x26"));
    dev.ClosePort();
    EXPECT_FALSE(dev.PortOpened);
    closedWrite();
    EXPECT_TRUE(Contains(Logs.Text(), "ERROR: TOVN_SimulDevice.DeviceWrite: no thread"));

    // A read of the closed device reports it, as a lost link would.
    TOVN_ReportDevice rd(&dev);
    // The report device holds a pointer to dev. Declared after it, it is destroyed first.
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_DeviceNotConnected);
    EXPECT_EQ(report, "SimulDevice closed");
}

// Replies wait for the data cycle and stand before its text and data frames. The written block and
// the read of block 3 both answer with code 0x7902, which is sent once per data cycle, so the
// second one has to wait for cycle 20.
TEST_F(OVN_Simulator, FlashWritesAndReadsAreAnsweredInTheNextDataCycle)
{
    Open();
    // A step of 7 gives 128 different byte values, so a shifted or shortened block would not
    // compare equal. The command announces the length 0x80 in its sixth byte.
    std::string block(128, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 1);
    ASSERT_TRUE(Write(Bytes({0x85, 0x23, 0x00, 0x07, 0xE0, 0x80}) + block));
    // A read of another block meets the written one: it is answered one cycle later.
    ASSERT_TRUE(Write(Bytes({0x03, 0x03})));
    ASSERT_TRUE(Write("\x02"));

    auto frames = Run(10);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(Codes(frames), (std::vector<std::uint16_t>{CStamp, CStamp, CStamp, CStamp, CStamp, CIvc, CStamp,
                                                         CStamp, CStamp, CStamp, CStamp, 0x7901, 0x7902, CDgx,
                                                         0x0900}));
    // Ten stamps and one interval-counter frame come first, so the replies stand at index 11 and
    // 12.
    EXPECT_EQ(frames[11].Payload, std::string(128, '\0'));
    EXPECT_EQ(frames[12].Bytes.substr(0, 7), Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x79, 0x02, 0x80}));
    EXPECT_EQ(frames[12].Payload, block);

    frames = Run(10);
    ASSERT_GE(frames.size(), 3u);
    // The reply is third from the end, before the text frame and the data frame that close the
    // cycle.
    EXPECT_EQ(frames[frames.size() - 3].Code, 0x7902);
    EXPECT_EQ(frames[frames.size() - 3].Payload, std::string(128, '\0'));  // block 3, never written

    // The image belongs to the process: another simulator reads the same bytes.
    TOVN_SimulDevice other(-1, 1, nullptr, false);
    auto otherPacer = std::make_shared<TStepPacer>();
    other.SetPacer(otherPacer);
    std::string error;
    ASSERT_TRUE(other.OpenPort(error));
    // Block 1 is asked for here and must hold what the first device wrote. The own pacer lets this
    // device run its ten cycles without stepping the other one.
    ASSERT_TRUE(other.DeviceWrite(Bytes({0x03, 0x01})));
    otherPacer->Step(10);
    const auto otherFrames = TakeFrames(other);
    ASSERT_GE(otherFrames.size(), 3u);
    EXPECT_EQ(otherFrames[otherFrames.size() - 3].Payload, block);
}

// The two switches decide which optional frames appear, and the interval-counter switch also
// changes the version text and one bit of HardFeature (0x4003 against 0x4001).
TEST_F(OVN_Simulator, VersionTextFollowsTheIntervalCounterSwitch)
{
    struct TCase {
        bool Dgx;
        bool Ivc;
        std::string Text;
        std::uint16_t HardFeature;
    };
    const TCase cases[] = {
        {true, true, "VERSION Simulator IVC: 5.0 240826", 0x4003},
        {false, false, "VERSION Simulator: 5.0 240826", 0x4001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        SimulState().SetDemoOptions(c.Dgx, c.Ivc);
        Open();
        ASSERT_TRUE(Write("\x01"));
        ASSERT_TRUE(Write("\x0F"));
        const auto frames = Run(10);
        // The expected list is built in stream order: ten stamps, the interval-counter frame after
        // the fifth, the two replies, the optional text frame and the data frame.
        std::vector<std::uint16_t> expected(10, CStamp);
        if (c.Ivc)
            expected.insert(expected.begin() + 5, CIvc);
        expected.insert(expected.end(), {0x7001, 0x7F51});
        if (c.Dgx)
            expected.push_back(CDgx);
        expected.push_back(0x0900);
        EXPECT_EQ(Codes(frames), expected);
        // Counted from the end: with the text frame, four frames close the cycle and the version
        // is the first of them, without it three. The reply to 0x0F is the frame after it.
        const TFrame& version = frames[expected.size() - (c.Dgx ? 4 : 3)];
        EXPECT_EQ(static_cast<std::uint8_t>(version.Bytes[6]), c.Text.size());
        EXPECT_EQ(version.Payload, c.Text);
        EXPECT_EQ(frames[expected.size() - (c.Dgx ? 3 : 2)].Payload, "Measurement re-synchronized");

        // The report device takes the interval-counter option from the text.
        Dev->ReceiveBuffer->WriteString(version.Bytes);
        {
            TOVN_ReportDevice rd(Dev.get());
            std::string report;
            EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
            EXPECT_EQ(report, Bytes({0x70, 0x01}) + c.Text);
            EXPECT_EQ(Dev->HardFeature, c.HardFeature);
        }
        Dev.reset();
    }
}

// The report device strips the marker and the length byte: a report is the two code bytes followed
// by the payload, so a data report of four channels has 34 bytes.
TEST_F(OVN_Simulator, FramesReachTheReportDeviceAsACountersWould)
{
    Open();
    TOVN_ReportDevice rd(Dev.get());
    // Reads until a report is empty or a read fails. The result code is not kept, so an error
    // looks like the end of the stream here.
    const auto drain = [&rd] {
        std::vector<std::string> reports;
        for (std::string report; rd.GetReport(report) == OVN_No_Err && !report.empty();)
            reports.push_back(report);
        return reports;
    };

    Pacer->Step();
    EXPECT_EQ(drain(), std::vector<std::string>{Bytes({0x70, 0x16, 0, 0, 0, 1})});
    Pacer->Step(9);
    auto reports = drain();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().substr(0, 2), Bytes({0x09, 0x00}));
    EXPECT_EQ(reports.back().size(), 2u + 32u);
    // Ten stamps of 100 ms each.
    EXPECT_EQ(rd.FDeviceMs, 1000);

    // A command takes the command turn of the next read and changes the stream.
    std::string cmd = "\x26";
    ASSERT_EQ(rd.SendCommand(cmd), OVN_No_Err);
    std::string report;
    // The first read need not be the one that handles the command, so the result is checked on the
    // second, when nothing may be pending any more.
    rd.GetReport(report);
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(rd.GetPendingCommandCount(), 0);
    Pacer->Step(10);
    reports = drain();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), Bytes({0x70, 0x20, 0x06, 0x00}));
    Pacer->Step();
    reports = drain();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().substr(0, 2), Bytes({0x06, 0x00}));
    // Cycles 11 to 20 still run at the old interval and end with the header; cycle 21 brings the
    // first 100 ms frame and stamp 21, hence 2100.
    EXPECT_EQ(rd.FDeviceMs, 2100);

    // Refused commands come back with their reason.
    cmd = "\x46";
    ASSERT_EQ(rd.SendCommand(cmd), OVN_No_Err);
    rd.GetReport(report);
    EXPECT_EQ(rd.GetReport(report), OVN_CmdIgnored);
    EXPECT_EQ(report, "Unsupported command mode raw data");

    // The stream log of the source shows each frame as text.
    EXPECT_TRUE(Contains(Logs.Text(1), "7016; 1"));
    EXPECT_TRUE(Contains(Logs.Text(1), "{26}"));
}

// Closing ends the thread and drops the interval, while channel count, scrambler and stamp count
// survive. The write between close and open fails, and the open has to clear that error as well.
TEST_F(OVN_Simulator, ReopeningRestartsTheThreadButKeepsTheDevice)
{
    Open();
    ASSERT_TRUE(Write(std::string("\x3F\x10", 2)));
    ASSERT_TRUE(Write("\x5E"));
    ASSERT_TRUE(Write("\x26"));
    Run(10);
    Dev->ClosePort();
    EXPECT_FALSE(Write("\x42"));

    std::string error;
    ASSERT_TRUE(Dev->OpenPort(error));
    EXPECT_EQ(Dev->GetErrorCode(), OVN_No_Err);
    const auto frames = Run(10);
    ASSERT_FALSE(frames.empty());
    // Time stamps go on; the interval is 1000 ms again, with 16 channels, scrambler 1.
    EXPECT_EQ(frames.front().Payload, LongToBytesBE(11));
    const TFrame& data = frames.back();
    EXPECT_EQ(data.Bytes.substr(0, 7), Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0x09, 0x10, 16}));
    ASSERT_EQ(data.Payload.size(), 16u * 8u);
    // Index 15 is the last of the 16 channels. Ten million periods, not twenty, show that the
    // accumulators started again with the open.
    EXPECT_NEAR(ValueAt(data, 15), 10000000.0, 0.01);
    EXPECT_EQ(Dev->ChannelCount, 16);
}

// No pacer is set here, so the thread waits in real time and ClosePort has to end it without any
// step from the test.
TEST_F(OVN_Simulator, SerialNumbersCountFromTheirStartAndCloseStopsARealTimeThread)
{
    TOVN_SimulDevice first(-1, 0, nullptr, false);
    TOVN_SimulDevice second(-1, 1, nullptr, false);
    EXPECT_EQ(first.GetSerialNumberValue(), 0x10000001);
    EXPECT_EQ(second.GetSerialNumberValue(), 0x10000002);
    EXPECT_EQ(first.DeviceType, OVN_Simul);
    EXPECT_TRUE(first.DemoData);
    EXPECT_EQ(first.ChannelCount, 4);

    std::string error;
    ASSERT_TRUE(first.OpenPort(error));
    EXPECT_TRUE(first.PortOpened);
    first.ClosePort();
    EXPECT_FALSE(first.PortOpened);
}

// Checks continuity over 6000 cycles: a lost frame would double the phase step or skip a stamp, a
// doubled one would give a step of zero or repeat a stamp.
TEST_F(OVN_Simulator, LongRunLosesAndDoublesNothingAcrossRingWraps)
{
    Open();
    ASSERT_TRUE(Write("\x30"));  // 24 channels
    ASSERT_TRUE(Write("\x23"));  // 10 ms
    TOVN_ReportDevice rd(Dev.get());
    // Wraps the report in a TFrame so that ValueAt can be used; the two code bytes are cut off
    // because a TFrame payload starts behind the head.
    const auto valueAt = [](const std::string& report, std::size_t index) {
        TFrame f;
        f.Payload = report.substr(2);
        return ValueAt(f, index);
    };

    std::uint32_t lastStamp = 0;
    int dataFrames = 0;
    int headers = 0;
    double lastPhase = 0.0;
    std::uint64_t bytes = 0;
    for (int round = 0; round < 60; ++round) {
        // Reading after each 100 cycles keeps the backlog at about 20 kB, while the total still
        // grows far beyond it.
        Pacer->Step(100);
        for (std::string report; rd.GetReport(report) == OVN_No_Err && !report.empty();) {
            // A report lacks the four marker bytes and the length byte of its frame, so five are
            // added to count what passed through the ring.
            bytes += report.size() + 5;
            const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(report[0]) << 8 |
                                                         static_cast<std::uint8_t>(report[1]));
            if (code == CStamp) {
                std::uint32_t stamp = 0;
                for (std::size_t i = 2; i < 6 && i < report.size(); ++i)
                    stamp = stamp << 8 | static_cast<std::uint8_t>(report[i]);
                ASSERT_EQ(stamp, lastStamp + 1);
                lastStamp = stamp;
            } else if (code == CHeader) {
                ++headers;
                // The accumulators start again at the switch, so the next phase is measured from
                // zero.
                lastPhase = 0.0;
            } else if (code < 0x7000) {
                ++dataFrames;
                ASSERT_EQ(report.size(), 2u + 24u * 8u);
                // Periods of 10 MHz within one interval: ten million in 1000 ms, a hundred
                // thousand in 10 ms.
                const double step = headers == 0 ? 10000000.0 : 100000.0;
                ASSERT_NEAR(valueAt(report, 23) - lastPhase, step, 0.01) << "frame " << dataFrames;
                lastPhase = valueAt(report, 23);
            }
        }
    }
    // The data frames alone bring 5991 * 199 = 1192209 bytes, each with 7 bytes of head and 24
    // doubles.
    EXPECT_GT(bytes, 1048576u);
    EXPECT_EQ(headers, 1);
    // One frame at 1000 ms, then one per 10 ms cycle.
    EXPECT_EQ(dataFrames, 1 + 5990);
    // Ten stamps at 1000 ms, then one per ten data frames; nine frames follow the last.
    EXPECT_EQ(lastStamp, 10u + 598u);
    // Stamp 608 stands for 60800 ms, and nine further intervals of 10 ms give 60890.
    EXPECT_EQ(rd.FDeviceMs, std::int64_t{lastStamp} * 100 + 90);
}

// Reads the first ten cycles as records instead of strings: ten stamps, one interval-counter
// frame, one text frame and one data frame make 13.
TEST_F(OVN_Simulator, RecordsComeFromTheSameFrames)
{
    Open();
    TOVN_ReportDevice rd(Dev.get());
    Pacer->Step(10);
    std::vector<TOVN_ReportStruct> records;
    for (TOVN_ReportStruct rec;;) {
        rd.GetReportStruct(rec);
        if (rec.GetKind() == rkNone)
            break;
        records.push_back(rec);
    }
    ASSERT_EQ(records.size(), 13u);
    for (int i = 0; i < 10; ++i) {
        // Record 5 is the interval-counter frame of cycle 5, so the stamps from number 6 on stand
        // one place further back.
        const TOVN_ReportStruct& stamp = records[static_cast<std::size_t>(i < 5 ? i : i + 1)];
        EXPECT_EQ(stamp.GetHeader(), CStamp);
        EXPECT_EQ(stamp.GetTimestampValue(), i + 1);
    }
    EXPECT_EQ(records[5].GetHeader(), CIvc);
    EXPECT_EQ(records[5].GetValueCount(), 4);
    EXPECT_EQ(records[11].GetHeader(), CDgx);
    EXPECT_EQ(records[11].GetDataString(), " FFFFFFFE");
    const TOVN_ReportStruct& data = records[12];
    EXPECT_EQ(data.GetKind(), rkDouble);
    EXPECT_EQ(data.GetHeader(), 0x0900);
    EXPECT_EQ(data.GetMs(), 1000);
    TChannelValues values{};
    data.GetDoubles(values);
    for (std::size_t d = 0; d < 4; ++d)
        EXPECT_NEAR(values[d], 10000000.0, 0.01);
}
