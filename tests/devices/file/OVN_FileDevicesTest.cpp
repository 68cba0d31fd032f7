/*
 * Drives a device that replays a recorded file as if it were connected hardware, both through its
 * own read calls and through the report device layered on top. The fixture writes a recording into
 * a private folder, builds the device on that path and replaces its clock and sleep function, so
 * waits are exact and cost no real time. Loop and blocking flags are set before OpenPort, and data
 * is read after a successful open. Reaching the end is a change of state: it closes the port and
 * the file and yields OVN_Err_EndOfFile, which many read loops here rely on to stop.
 */
#include "devices/file/OVN_FileDevices.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "core/CircularBuffer.h"
#include "devices/OVN_Report.h"
#include "devices/simulator/OVN_SimulState.h"
#include "fakes/ByteString.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "fakes/UsbFrameBuilder.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A recorded file in a private folder, played with a clock the test moves.
class OVN_FileDevices : public ::testing::Test {
protected:
    // The simulator state is reached through a global accessor and outlives a single test. Without
    // the reset, the serial numbers checked below would depend on which tests ran before.
    void SetUp() override { SimulState().Reset(1); }

    // Builds the device without opening it, for cases that expect OpenPort to fail or want to look
    // at the device before it is opened.
    std::unique_ptr<TOVN_FileDeviceItem> Make(const std::string& name, const std::string& content, bool loop = false,
                                              bool blocking = false)
    {
        // The file has to exist before the device is built, because the constructor itself throws
        // for a missing path.
        Folder.Write(name, content);
        auto dev = std::make_unique<TOVN_FileDeviceItem>(Logs.Id(), 0, nullptr, false, Folder.File(name));
        // Both callbacks capture the fixture, so a device must not outlive it. The tests keep
        // their devices in local variables, which are gone before the fixture is.
        dev->SetTickSource([this] { return Now; });
        // Sleeping moves the clock by the requested time. A blocking read that sleeps 170 ms
        // therefore finds its wait used up afterwards, as it would with a real clock.
        dev->SetSleeper([this](std::uint32_t ms) {
            Slept.push_back(ms);
            Now += ms;
        });
        dev->LoopForEver = loop;
        dev->SetBlockingIO(blocking);
        return dev;
    }
    // A failed open is recorded with its error text but does not stop the test, so the returned
    // device may be closed.
    std::unique_ptr<TOVN_FileDeviceItem> Open(const std::string& name, const std::string& content,
                                              bool loop = false, bool blocking = false)
    {
        auto dev = Make(name, content, loop, blocking);
        std::string error;
        EXPECT_TRUE(dev->OpenPort(error)) << error;
        return dev;
    }
    // Text files are read by line, so the size of 0 does not limit the result. The line comes back
    // without its line ending.
    static std::string Line(TOVN_FileDeviceItem& dev)
    {
        std::string line;
        dev.DeviceRead(line, 0);
        return line;
    }

    TTempFolder Folder{"filedev"};
    TLogCapture Logs;
    std::uint64_t Now = 1000;
    std::vector<std::uint32_t> Slept;
};

// The last line has no line ending on purpose of the check: a reader that waits for CR LF would
// lose "7100; FFFFFFFE" at the end of the file.
const std::string CText = "7016;10\r\n0900; 10000000.00000000000\r\n7100; FFFFFFFE";

}  // namespace

TEST_F(OVN_FileDevices, KindComesFromTheNameAndSerialNumbersCountOn)
{
    struct TCase {
        const char* Name;
        TOVN_DeviceType Kind;
    };
    // The rows fix the precedence: the report marker wins wherever it stands in the name, even
    // against a raw marker. Matching is case-sensitive, and a name without a known marker falls
    // back to the binary kind.
    const TCase cases[] = {
        {"20240101_120000_A_OVN_ReportData.txt", OVN_TxtFile},
        {"x_OVN_RawData.bin_OVN_ReportData.txt", OVN_TxtFile},
        {"x_OVN_ReportData.txt_OVN_RawData.bin", OVN_TxtFile},
        {"x_OVN_RawData.bin", OVN_RawFile},
        {"x_OVN_BinaryData.bin", OVN_BinFile},
        {"measurement.txt", OVN_BinFile},
        {"x_ovn_reportdata.txt", OVN_BinFile},
    };
    // The counter is raised before each comparison, so the first device gets FirstFileSerial + 1.
    // Seven rows end at 0x11000007, which also pins the start value to 0x11000000.
    std::int32_t serial = TOVN_SimulState::FirstFileSerial;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto dev = Make(c.Name, "x");
        EXPECT_EQ(dev->DeviceType, c.Kind);
        EXPECT_EQ(dev->GetSerialNumberValue(), ++serial);
        EXPECT_EQ(dev->ToString(), "OVN_File: Filename=" + Folder.File(c.Name));
    }
    EXPECT_EQ(serial, 0x11000007);
    EXPECT_TRUE(Contains(Logs.Text(), "TOVN_FileDeviceItem.Create SerialNumberValue=11000001"));
}

TEST_F(OVN_FileDevices, CreateFailsWhenTheFileCannotBeHad)
{
    Folder.Write("taken_OVN_BinaryData.bin", "x");
    // Has to stay alive through the loop below. The third row gets EWOULDBLOCK because this device
    // still holds the file.
    const auto holder =
        std::make_unique<TOVN_FileDeviceItem>(-1, 0, nullptr, false, Folder.File("taken_OVN_BinaryData.bin"));
    std::filesystem::create_directory(Folder.File("folder"));
    struct TCase {
        std::string Path;
        int Errno;
    };
    const TCase cases[] = {
        {Folder.File("missing_OVN_BinaryData.bin"), ENOENT},
        {Folder.File("folder"), EISDIR},
        // One player at a time.
        {Folder.File("taken_OVN_BinaryData.bin"), EWOULDBLOCK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        try {
            // The failure is reported by the constructor, not by OpenPort, so a caller gets no
            // half-built device. The same text must also reach the log.
            TOVN_FileDeviceItem dev(Logs.Id(), 0, nullptr, false, c.Path);
            ADD_FAILURE() << "created";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.Errno);
            EXPECT_TRUE(Contains(Logs.Text(), "ERROR: FileDeviceItem: " + std::string(e.what())));
        }
    }
}

TEST_F(OVN_FileDevices, TextFileGivesItsLinesThenEndsOnce)
{
    const auto dev = Open("t_OVN_ReportData.txt", CText);
    EXPECT_TRUE(dev->PortOpened);
    RD rd(dev.get());
    std::vector<std::string> reports;
    std::string report;
    OVN_Result result;
    // An empty report ends the loop as well as an error does. The check of result afterwards tells
    // a real end of file from a read that merely found nothing.
    while ((result = rd.GetReport(report)) == OVN_No_Err && !report.empty())
        reports.push_back(report);
    EXPECT_EQ(reports, (std::vector<std::string>{"7016;10", "0900; 10000000.00000000000", "7100; FFFFFFFE"}));
    EXPECT_EQ(result, OVN_Err_EndOfFile);
    // At the end the report string carries the message instead of data, so callers must look at
    // the result before they parse the report.
    EXPECT_EQ(report, "File " + Folder.File("t_OVN_ReportData.txt") + " EOF reached");
    EXPECT_FALSE(dev->PortOpened);
    EXPECT_FALSE(dev->IsFileOpen());
    EXPECT_TRUE(dev->GetTimestampReceived());
    // The test clock was not moved, so the report time is still its start value of 1000.
    EXPECT_EQ(rd.FDeviceMs, 1000);

    // Closed for good: nothing more, and no second end report.
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_TRUE(report.empty());
    EXPECT_TRUE(Contains(Logs.Text(), "### Close FileDevice " + Folder.File("t_OVN_ReportData.txt") + " ###"));
}

// An empty file would end at once, so opening it already reports the end. A looping device has no
// end to report and stays open, giving empty reports.
TEST_F(OVN_FileDevices, EmptyFileFailsToOpenUnlessItLoops)
{
    for (const char* name : {"e_OVN_ReportData.txt", "e_OVN_BinaryData.bin"}) {
        SCOPED_TRACE(name);
        auto dev = Make(name, "");
        std::string error;
        EXPECT_FALSE(dev->OpenPort(error));
        EXPECT_EQ(error, "File " + Folder.File(name) + " EOF reached");
        EXPECT_EQ(dev->GetErrorCode(), OVN_Err_EndOfFile);
        EXPECT_FALSE(dev->IsFileOpen());
        EXPECT_FALSE(dev->OpenPort(error));
        // Make builds the new device before an assignment would destroy the old one. Releasing
        // first keeps two devices from existing on the same path.
        dev.reset();

        dev = Make(name, "", true);
        ASSERT_TRUE(dev->OpenPort(error));
        RD rd(dev.get());
        for (int i = 0; i < 3; ++i) {
            std::string report;
            EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
            EXPECT_TRUE(report.empty());
        }
        EXPECT_TRUE(dev->PortOpened);
    }
}

TEST_F(OVN_FileDevices, LoopingTextFileStartsAgainWithItsFirstLine)
{
    const auto dev = Open("l_OVN_ReportData.txt", "7016;1\r\n0900;1\r\n", true);
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i)
        lines.push_back(Line(*dev));
    EXPECT_EQ(lines, (std::vector<std::string>{"7016;1", "0900;1", "7016;1", "0900;1", "7016;1"}));
    EXPECT_EQ(dev->GetErrorCode(), OVN_No_Err);
}

TEST_F(OVN_FileDevices, PacingWaitHoldsReadsWithoutConsuming)
{
    for (const char* name : {"p_OVN_ReportData.txt", "p_OVN_BinaryData.bin"}) {
        SCOPED_TRACE(name);
        const auto dev = Open(name, "7016;1\r\n0900;1\r\n");
        // Taken before the wait starts, to prove later that neither the refused read nor the peeks
        // removed bytes from the buffer.
        const std::uint32_t held = dev->GetReceiveAmount();
        dev->SetWaitMs(200);
        // 150 of the 200 ms have passed, so 50 remain and both reading and peeking must give
        // nothing.
        Now += 150;
        EXPECT_EQ(dev->GetRemainingWaitMs(), 50u);
        std::string data;
        dev->DeviceRead(data, 4);
        EXPECT_TRUE(data.empty());
        dev->PeekData(data, 4);
        EXPECT_TRUE(data.empty());
        std::uint8_t b = 0;
        EXPECT_FALSE(dev->PeekChar(b));
        EXPECT_EQ(dev->GetReceiveAmount(), held);
        EXPECT_TRUE(Contains(Logs.Text(), "FileDevice.DeviceRead remaining wait [ms] 50"));

        // The remaining time is now exactly 0, and that already permits the read. The size of 4
        // cuts the binary data to "7016", while the text kind returns its whole line "7016;1".
        Now += 50;
        dev->DeviceRead(data, 4);
        EXPECT_EQ(data, dev->DeviceType == OVN_TxtFile ? "7016;1" : "7016");
    }
}

TEST_F(OVN_FileDevices, BlockingReadSleepsOutTheWaitThenReads)
{
    const auto dev = Open("b_OVN_ReportData.txt", "7016;1\r\n0900;1\r\n", false, true);
    dev->SetWaitMs(200);
    // With 30 of 200 ms gone, the read has to sleep for the remaining 170 ms and not for the full
    // wait.
    Now += 30;
    EXPECT_EQ(Line(*dev), "7016;1");
    EXPECT_EQ(Slept, std::vector<std::uint32_t>{170});
    EXPECT_EQ(dev->GetRemainingWaitMs(), 0u);
    EXPECT_EQ(Line(*dev), "0900;1");
    // A wait is spent once: the second line is delivered without another sleep, so the list still
    // has a single entry.
    EXPECT_EQ(Slept.size(), 1u);
    EXPECT_TRUE(Contains(Logs.Text(), "FileDevice.DeviceRead BlockingIO wait [ms] 170"));
}

TEST_F(OVN_FileDevices, CommandsAreAcceptedAndChangeNothing)
{
    // Long enough for the probe of the stream's kind.
    const std::string payload = Bytes({0x79, 0x01});
    const auto dev = Open("c_OVN_BinaryData.bin", UsbFrame(payload) + UsbFrame(payload) + UsbFrame(payload));
    const std::uint32_t held = dev->GetReceiveAmount();
    EXPECT_TRUE(dev->DeviceWrite("\x26"));
    EXPECT_TRUE(dev->DeviceWrite(""));
    // A recording cannot react to commands. They must succeed, so that code written for real
    // hardware goes on, yet leave the buffered data untouched.
    EXPECT_EQ(dev->GetReceiveAmount(), held);
    EXPECT_EQ(dev->GetErrorCode(), OVN_No_Err);

    RD rd(dev.get());
    std::string cmd = "\x41";
    EXPECT_EQ(rd.SendCommand(cmd), OVN_No_Err);
    EXPECT_EQ(rd.GetPendingCommandCount(), 0);
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, payload);
}

TEST_F(OVN_FileDevices, RecordedUsbStreamPlaysThroughTheReportDevice)
{
    std::string content;
    std::vector<std::string> expected;
    // The last payload byte counts from 1 to 40, so a lost, doubled or reordered frame shows up in
    // the comparison.
    for (std::uint8_t i = 1; i <= 40; ++i) {
        const std::string payload = Bytes({0x70, 0x16, 0, 0, 0, i});
        content += UsbFrame(payload);
        expected.push_back(payload);
    }
    const auto dev = Open("20240101_120000_A_OVN_BinaryData.bin", content);
    RD rd(dev.get());
    std::vector<std::string> reports;
    std::string report;
    OVN_Result result;
    // The limit of 100 leaves room for the 40 reports, some empty reads and the end, and keeps a
    // device that fails to end from hanging the test. Empty reads are skipped since they are no
    // error.
    for (int i = 0; i < 100 && (result = rd.GetReport(report)) == OVN_No_Err; ++i)
        if (!report.empty())
            reports.push_back(report);
    // GetReport is a handler that can be exchanged. A binary file starts with FileGetBinReport,
    // which probes the data, and the report device changes to the USB handler once it has
    // recognised the framing.
    EXPECT_TRUE(rd.GetReport == &RD::USBGetReport);
    EXPECT_EQ(dev->PeerType, ptColdfire);
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(result, OVN_Err_EndOfFile);
    EXPECT_FALSE(dev->PortOpened);
    EXPECT_TRUE(dev->GetTimestampReceived());
}

TEST_F(OVN_FileDevices, BinaryKindIsDecidedOnTheFirstBytesNotOnAnEmptyRead)
{
    const std::string payload = Bytes({0x79, 0x01});
    const auto dev = Open("w_OVN_BinaryData.bin", UsbFrame(payload) + UsbFrame(payload) + UsbFrame(payload));
    RD rd(dev.get());
    // The source paces before the first report: the first read finds nothing.
    dev->SetWaitMs(200);
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_TRUE(report.empty());
    // A read held back by pacing says nothing about the format, so the probing handler must still
    // be in place. Deciding here would fix the wrong framing for the rest of the file.
    EXPECT_TRUE(rd.GetReport == &RD::FileGetBinReport);

    Now += 200;
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, payload);
    EXPECT_TRUE(rd.GetReport == &RD::USBGetReport);

}

TEST_F(OVN_FileDevices, PlainTextChosenAsABinaryFileEndsLikeAnyFile) {
    // No framing finds a report in it; the end of the file must still be told.
    const auto dev = Open("notes.txt", "a plain text file,\nnot a recording\n" + std::string(3000, 'x'));
    RD rd(dev.get());
    std::string report;
    OVN_Result result = OVN_No_Err;
    // The limit turns a missing end report into a failed expectation instead of an endless loop.
    for (int i = 0; i < 100 && result == OVN_No_Err; ++i)
        result = rd.GetReport(report);
    EXPECT_EQ(result, OVN_Err_EndOfFile);
    EXPECT_FALSE(dev->PortOpened);
}

TEST_F(OVN_FileDevices, RawFilesAreRefused)
{
    // Make is used because the refusal comes from OpenPort. Building a device on a raw file still
    // succeeds.
    auto dev = Make("r_OVN_RawData.bin", UsbFrame(Bytes({0x79, 0x01})));
    std::string error;
    EXPECT_FALSE(dev->OpenPort(error));
    EXPECT_EQ(error, "Playback of raw data files is not supported: " + Folder.File("r_OVN_RawData.bin"));
    EXPECT_EQ(dev->GetErrorCode(), OVN_Err_BadFormat);
    EXPECT_FALSE(dev->PortOpened);
    EXPECT_FALSE(dev->IsFileOpen());
}

TEST_F(OVN_FileDevices, LargeFileIsStreamedThroughTheRingWithoutLoss)
{
    std::mt19937 gen(5);
    // The content is 30000 bytes larger than the 1048576 bytes held after opening, so playback
    // must refill the ring and wrap around in it. The fixed seed makes a failure repeatable.
    std::string content(1048576 + 30000, '\0');
    for (char& c : content)
        c = static_cast<char>(gen());
    const auto dev = Open("big_OVN_BinaryData.bin", content);
    EXPECT_EQ(dev->GetReceiveAmount(), 1048576u);

    // A read gives the asked bytes or none: the tail is asked for in its size.
    std::string played;
    std::string piece;
    // 1078576 bytes in pieces of 255 take about 4230 reads, well below the limit.
    for (int i = 0; i < 10000 && dev->PortOpened; ++i) {
        const std::uint32_t held = dev->GetReceiveAmount();
        dev->DeviceRead(piece, static_cast<std::uint8_t>(held > 0 && held < 255 ? held : 255));
        played += piece;
    }
    EXPECT_EQ(played.size(), content.size());
    // Comparing inside EXPECT_TRUE avoids printing a megabyte of binary data when the contents
    // differ.
    EXPECT_TRUE(played == content);
    EXPECT_EQ(dev->GetErrorCode(), OVN_Err_EndOfFile);
    EXPECT_FALSE(dev->PortOpened);
    // The statistics window shows the run and every byte played.
    const TOVN_Statistics statistics = dev->GetStatistics();
    EXPECT_EQ(statistics.TotalBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_GT(statistics.RunningSince, 0.0);
}

TEST_F(OVN_FileDevices, FileCutShorterDuringPlaybackEnds)
{
    const std::string content(1048576 + 5000, 'x');
    const auto dev = Open("cut_OVN_BinaryData.bin", content);
    // The first 1048576 bytes are already buffered, but the 5000 behind them are now gone. The
    // device must notice that its refill gets nothing and end, although the file was longer when
    // it was opened.
    ASSERT_EQ(::truncate(Folder.File("cut_OVN_BinaryData.bin").c_str(), 100), 0);
    std::string piece;
    int reads = 0;
    for (; reads < 10000 && dev->PortOpened; ++reads)
        dev->DeviceRead(piece, 255);
    EXPECT_LT(reads, 10000);
    EXPECT_EQ(dev->GetErrorCode(), OVN_Err_EndOfFile);
}

TEST_F(OVN_FileDevices, ResetRewindsWithoutABufferClearedReport)
{
    const auto dev = Open("rs_OVN_BinaryData.bin", "abcdef");
    std::string data;
    dev->DeviceRead(data, 4);
    EXPECT_EQ(data, "abcd");
    // Four of six bytes are consumed at this point. After the reset the full "abcdef" must be
    // readable again, and the rewind must not show up as a cleared buffer.
    dev->ResetDevice();
    EXPECT_TRUE(dev->PortOpened);
    EXPECT_FALSE(dev->TakeBufferCleared());
    dev->DeviceRead(data, 6);
    EXPECT_EQ(data, "abcdef");
}

TEST_F(OVN_FileDevices, RandomBytesPlayWithoutHarm)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        std::string content(1 + gen() % 20000, '\0');
        for (char& c : content)
            c = static_cast<char>(gen());
        // Sprinkle the bytes that start frames of every kind.
        for (std::size_t i = 0; i < content.size(); i += 1 + gen() % 64)
            content[i] = "\xBF\xFB\xFC\x0D\x0A" "P"[gen() % 6];
        // Odd seeds give binary and even seeds text files. The number behind the extension does
        // not disturb this, since the report marker is found anywhere in the name.
        const std::string name =
            std::string(seed % 2 ? "rnd_OVN_BinaryData.bin" : "rnd_OVN_ReportData.txt") + std::to_string(seed);
        auto dev = Make(name, content);
        std::string error;
        // Random content may be refused at opening, which is a valid outcome here.
        if (!dev->OpenPort(error))
            continue;
        RD rd(dev.get());
        std::string report;
        TOVN_ReportStruct rec;
        for (int i = 0; i < 50000 && dev->PortOpened; ++i) {
            rd.GetReport(report);
            // The struct handler may be unset, hence the check. Calling it on every seventh pass
            // mixes both ways of reading on one stream.
            if (rd.GetReportStruct && i % 7 == 0)
                rd.GetReportStruct(rec);
        }
    }
}
