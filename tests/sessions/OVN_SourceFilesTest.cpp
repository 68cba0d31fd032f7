/*
 * Checks what a source does with reports besides returning them: writing them to recording files,
 * handing them to a data server, turning them into store items and playing a recording back. Fake
 * devices are fed raw frames, and each delivery through GetReport or GetReportStruct triggers the
 * writing and handing over that the tests then inspect. A settable clock fixes the file names, and
 * a pacer stops the real simulator after a known number of cycles. Further tests cover device
 * information with and without a device, and the debug and stream logs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"
#include "devices/simulator/OVN_Simulator.h"
#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"
#include "sessions/OVN_Source.h"
#include "sessions/SourceRig.h"

namespace {

// Keeps what the source hands over in plain lists and answers from flags a test can set. It starts
// no network traffic, so the contents of the lists depend on the source alone.
class TFakeDataServer : public TOVN_LocalDataServer {
public:
    void SetLowLevelLog(bool on) override { LowLevelLog = on; }
    void SetStorageEnabled(bool on) override { Storage = on; }
    bool StartServer(std::uint16_t port) override {
        // Port 0 leaves the choice to the server: StartServer(0) yields 40123, StartServer(5200)
        // keeps 5200. The unusual number lets a test see that the chosen port travels back to the
        // caller.
        Port = port == 0 ? 40123 : port;
        return StartSucceeds;
    }
    bool StopServer() override { return StopSucceeds; }
    std::uint16_t GetPort() const override { return Port; }
    std::string GetStatusText() const override { return "serving"; }
    void TakeDllData(const std::string& line) override { Lines.push_back(line); }
    void TakeLogData(const std::string& line, std::int32_t logType, TDateTime) override {
        // Type and text are joined, so type 3 with "a log line" becomes "3:a log line" and one
        // comparison covers both. The time is left out.
        LogLines.push_back(std::to_string(logType) + ":" + line);
    }
    std::string GetAppData() override {
        // One queued text per call, oldest first; an empty string means that nothing is waiting.
        if (AppData.empty()) return {};
        std::string s = AppData.front();
        AppData.pop_front();
        return s;
    }
    void AddStoreData(const std::string& item) override { Stored.push_back(item); }
    void SetOnAppData(TAppDataHandler handler) override { Handler = std::move(handler); }

    bool LowLevelLog = false;
    // Starts as true so that a false seen after the start proves that the source switched storage
    // off.
    bool Storage = true;
    bool StartSucceeds = true;
    bool StopSucceeds = true;
    std::uint16_t Port = 0;
    std::vector<std::string> Lines;
    std::vector<std::string> LogLines;
    std::deque<std::string> AppData;
    std::vector<std::string> Stored;
    TAppDataHandler Handler;
};

TDateTime At(int hour, int minute, int second) {
    TDateTime dt = 0;
    // EXPECT_TRUE is needed here: ASSERT_TRUE leaves with a bare return, which does not compile in
    // a function that returns a value.
    EXPECT_TRUE(TryEncodeDateTime(2025, 6, 3, hour, minute, second, 0, dt));
    return dt;
}

// A source on a fake ColdFire USB counter, recording into a private folder.
struct TFileRig {
    // Declared first and so destroyed last, after the source that has files open in it.
    TTempFolder Folder{"sourcefiles"};
    TRecordingFactory Factory;
    TSourceItem Source{1, nullptr, false, Factory.F};
    TFakeDevice* Dev = nullptr;
    TDateTime Now = At(10, 15, 0);
    TFakeDataServer* Server = nullptr;

    explicit TFileRig(TOVN_DeviceType type = OVN_HID, TOVN_PeerType peer = ptColdfire) {
        // The clock reads Now at each call, so a test moves time by assigning to it. Because the
        // lambdas hold this, a rig must stay where it was built and not be copied.
        Source.FClock = [this] { return Now; };
        std::string error;
        Source.SetOutputPath(error, Folder.Dir());
        EXPECT_EQ(error, "");
        auto d = std::make_unique<TFakeDevice>(type, peer, Source.FLogId);
        d->OpenPort(error);
        Dev = d.get();
        Source.SetActualDevice(std::move(d), true);
        // Set after the source was built with Factory.F. The tests count on the source finding
        // functions that are put into the factory later, as they also do with StoreReports and
        // ServerPort.
        Factory.F.DataServer = [this](std::int32_t) {
            auto s = std::make_unique<TFakeDataServer>();
            // Ownership goes to the source; the plain pointer lets a test fill the server's queue
            // and read its lists.
            Server = s.get();
            return std::unique_ptr<TOVN_LocalDataServer>(std::move(s));
        };
    }

    // Takes one report by the text path. It demands OVN_No_Err, which holds for a closed source
    // too as long as the server has application data.
    std::string Line() {
        std::string text;
        std::int64_t ms = 0;
        EXPECT_EQ(Source.GetReport(text, ms), OVN_No_Err);
        return text;
    }
    // Takes one report by the record path. Both paths drain the same device, so a test may
    // alternate between them.
    TOVN_ReportStruct Record() {
        TGetReportItemStruct order;
        Source.GetReportStruct(order);
        return order.Report;
    }
};

// Lets the simulator run a number of cycles, then holds it until it stops.
class TCyclePacer : public TOVN_SimulPacer {
public:
    // The count is the number of pauses that return at once. With 25, the 26th call to Pause is
    // the one that blocks.
    explicit TCyclePacer(int cycles) : FLeft(cycles) {}
    void Pause(std::uint32_t, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> l(FLock);
        if (FLeft > 0) {
            --FLeft;
            return;
        }
        // Set under the lock and never reset, so AwaitHeld returns even when it is called after
        // the simulator came to rest.
        FHeld = true;
        FChanged.notify_all();
        // The condition is checked again after each wake-up, so a notification meant for AwaitHeld
        // does not release the simulator. It goes on once stop is true.
        FChanged.wait(l, [&] { return stop.load(); });
    }
    // Taking the lock for a moment closes a gap: a thread that has just seen stop as false still
    // holds the lock until it waits, so the notification cannot fall between its check and its
    // wait. The caller has to set stop before calling this.
    void Wake() override {
        { std::lock_guard<std::mutex> g(FLock); }
        FChanged.notify_all();
    }
    void AwaitHeld() {
        std::unique_lock<std::mutex> l(FLock);
        FChanged.wait(l, [&] { return FHeld; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FLeft;
    bool FHeld = false;
};

} // namespace

// The name is made of the clock's date and time, the session letter and a fixed ending. Each
// delivered line is added to the file with CR LF.
TEST(TSourceItemFiles, RecordingFilesAreNamedByTimeAndSessionAndHoldCrLfLines) {
    TFileRig rig;
    ASSERT_TRUE(rig.Source.SaveReportData("B"));
    const std::string name = rig.Folder.File("20250603_101500_B_OVN_ReportData.txt");
    EXPECT_EQ(rig.Source.GetReportDataFileName(), name);
    EXPECT_TRUE(rig.Source.SaveBinaryData("B"));
    EXPECT_TRUE(std::filesystem::exists(rig.Folder.File("20250603_101500_B_OVN_BinaryData.bin")));
    EXPECT_TRUE(rig.Source.StopSaveBinaryData());

    // After the code 70 15 come four bytes with the seconds, highest byte first, so 0, 0, 0, 5
    // reads as "7015; 5".
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 5})));
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 6})));
    EXPECT_EQ(rig.Line(), "7015; 5");
    EXPECT_EQ(rig.Line(), "7015; 6");
    // Read while the recording is still open: delivered lines must not wait in a buffer until the
    // file is closed.
    EXPECT_EQ(rig.Folder.Read("20250603_101500_B_OVN_ReportData.txt"), "7015; 5\r\n7015; 6\r\n");

    // A second recording closes the first and starts a file of its own.
    rig.Now = At(10, 15, 1);
    ASSERT_TRUE(rig.Source.SaveReportData("B"));
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 7})));
    // The fed frame reaches the file when it is delivered, so the line has to be fetched although
    // its text is not needed.
    rig.Line();
    EXPECT_EQ(rig.Folder.Read("20250603_101500_B_OVN_ReportData.txt"), "7015; 5\r\n7015; 6\r\n");
    EXPECT_EQ(rig.Folder.Read("20250603_101501_B_OVN_ReportData.txt"), "7015; 7\r\n");
    EXPECT_TRUE(rig.Source.StopSaveReportData());
    // False tells that no recording was open any more.
    EXPECT_FALSE(rig.Source.StopSaveReportData());
}

TEST(TSourceItemFiles, ExistingReportFileIsReplacedUnlessAnotherWriterHoldsIt) {
    TFileRig rig;
    rig.Folder.Write("20250603_101500_C_OVN_ReportData.txt", "old content of another day\r\n");
    ASSERT_TRUE(rig.Source.SaveReportData("C"));
    EXPECT_EQ(rig.Folder.Read("20250603_101500_C_OVN_ReportData.txt"), "");
    rig.Source.StopSaveReportData();

    // A lock taken with flock belongs to the open file description, so this second opening
    // conflicts with the source's own even within one process.
    const int other = ::open(rig.Folder.File("20250603_101500_C_OVN_ReportData.txt").c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(rig.Source.SaveReportData("C"));
    EXPECT_FALSE(rig.Source.IsReportDataOpen());
    ::close(other);

    // The lock is gone by now, so the refusal can come from the missing folder alone: the source
    // does not create it.
    rig.Source.FOutputPath = rig.Folder.File("missing") + "/";
    EXPECT_FALSE(rig.Source.SaveReportData("C"));
}

// The pieces of a line between its ";", trimmed.
static std::vector<std::string> LineFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Each round takes the piece before the next ";"; the rest after the last one is added below
    // the loop. "1900;  11.25;  11.5" gives 1900, 11.25 and 11.5, and a line without ";" gives
    // itself as the single field.
    for (std::size_t end; (end = line.find(';', from)) != std::string::npos; from = end + 1)
        fields.push_back(Trim(line.substr(from, end - from)));
    fields.push_back(Trim(line.substr(from)));
    return fields;
}

// Runs a full round trip: the simulator's reports are delivered and recorded, then the recording
// is opened as a device and its lines are compared with those delivered the first time.
TEST(TSourceItemFiles, RecordedSimulatorLinesPlayBackWithTheirValues) {
    // The simulator and the playback device of the real factory.
    auto pacer = std::make_shared<TCyclePacer>(25);
    TSourceDeviceFactory recording = DefaultSourceDeviceFactory();
    // The original maker is copied before it is replaced, since the replacement calls it and would
    // otherwise call itself.
    const auto simulator = recording.Simulator;
    ASSERT_TRUE(simulator);
    recording.Simulator = [&](const TSourceDeviceArgs& a) {
        TSourceDeviceFactory::TDevicePtr device = simulator(a);
        // A cast to a reference throws when the type is wrong, so a factory that makes another
        // device fails here instead of running without the pacer.
        dynamic_cast<TOVN_SimulDevice&>(*device).SetPacer(pacer);
        return device;
    };
    TTempFolder folder("simrecord");
    TSourceItem recorder(1, nullptr, false, recording);
    recorder.FClock = [] { return At(10, 15, 0); };
    std::string error;
    recorder.SetOutputPath(error, folder.Dir());
    ASSERT_EQ(OpenString(recorder, "DemoData"), OVN_No_Err);
    ASSERT_TRUE(recorder.SaveReportData("A"));
    // From here on the simulator adds nothing more, so an empty receive buffer in the loop below
    // really means the end.
    pacer->AwaitHeld();
    std::vector<std::string> delivered;
    bool data = false;
    // A turn for commands may come between two reports: the ring tells when all is read.
    for (int turn = 0; turn < 1000; ++turn) {
        TGetReportItemStruct order;
        recorder.GetReportStruct(order);
        if (order.Report.GetKind() == rkNone) {
            if (recorder.GetDevice()->GetReceiveAmount() == 0) break;
            continue;
        }
        ASSERT_NE(order.Report.GetKind(), rkError) << order.Report.GetErrorText();
        // Codes below 0x7000 are measurements. At least one has to occur, or the comparison of
        // values would have nothing to compare.
        data = data || order.Report.GetHeader() < 0x7000;
        delivered.push_back(order.Report.BuildReportText(recorder.FFormatSettings));
    }
    recorder.StopSaveReportData();
    recorder.CloseConnection();
    ASSERT_GE(delivered.size(), 5u);
    EXPECT_TRUE(data);

    TSourceDeviceFactory playback = DefaultSourceDeviceFactory();
    const auto file = playback.FileDevice;
    ASSERT_TRUE(file);
    // Pacing waits are over as soon as they are asked for.
    std::uint64_t tick = 0;
    playback.FileDevice = [&](const TSourceDeviceArgs& a, const std::string& name, bool loop) {
        TSourceDeviceFactory::TDevicePtr device = file(a, name, loop);
        device->SetTickSource([&] { return tick += 100000; });
        return device;
    };
    TSourceItem player(2, nullptr, false, playback);
    ASSERT_EQ(OpenString(player, recorder.GetReportDataFileName()), OVN_No_Err);
    EXPECT_TRUE(player.IsFileDevice());
    std::vector<std::string> played;
    // The five extra calls leave room for turns without text and would also bring to light lines
    // that were not in the recording.
    for (std::size_t i = 0; i < delivered.size() + 5; ++i) {
        std::string text;
        std::int64_t ms = 0;
        if (player.GetReport(text, ms) == OVN_No_Err && !text.empty()) played.push_back(text);
    }
    // Status lines come back as written; measurement lines with the same values, each in the
    // data manager's field of ";" and 26 characters.
    ASSERT_EQ(played.size(), delivered.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (delivered[i].rfind('7', 0) == 0) {
            EXPECT_EQ(played[i], delivered[i]);
            continue;
        }
        EXPECT_EQ(LineFields(played[i]), LineFields(delivered[i]));
        const std::size_t fields = LineFields(delivered[i]).size() - 1;
        // Four characters of code plus 27 for each field: a line with two values is 4 + 27 * 2 =
        // 58 characters long.
        EXPECT_EQ(played[i].size(), 4 + 27 * fields) << played[i];
    }
}

TEST(TSourceItemFiles, TapsHandDeliveredLinesAndRecordsToTheServer) {
    TFileRig rig;
    std::uint16_t port = 0;
    ASSERT_TRUE(rig.Source.StartTcpServer(port));
    EXPECT_EQ(port, 40123);
    ASSERT_NE(rig.Server, nullptr);
    // The rig leaves StoreReports alone, so the start has to switch the server's storage off.
    EXPECT_FALSE(rig.Server->Storage);

    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 5})));
    EXPECT_EQ(rig.Line(), "7015; 5");
    // Application data comes out as a report with code 7F40, without any frame from the device. It
    // is not handed back to the server, whose list below holds the device's line alone.
    rig.Server->AppData.push_back("hello");
    EXPECT_EQ(rig.Line(), "7F40; hello");
    EXPECT_EQ(rig.Server->Lines, (std::vector<std::string>{"7015; 5"}));

    rig.Server->AppData.push_back("again");
    TOVN_ReportStruct app = rig.Record();
    EXPECT_EQ(app.GetHeader(), 0x7F40);
    EXPECT_EQ(app.GetDataString(), "again");
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 6})));
    TOVN_ReportStruct stamp = rig.Record();
    EXPECT_EQ(stamp.GetHeader(), 0x7015);
    // A report fetched as a record reaches the server as text too, built with the source's own
    // format settings.
    EXPECT_EQ(rig.Server->Lines,
              (std::vector<std::string>{"7015; 5", stamp.BuildReportText(rig.Source.FFormatSettings)}));

    rig.Source.TakeLogData("a log line", 3, 0.0);
    // An empty log line is dropped, so the list below has one entry after two calls.
    rig.Source.TakeLogData("", 3, 0.0);
    EXPECT_EQ(rig.Server->LogLines, (std::vector<std::string>{"3:a log line"}));
    rig.Source.SetLowLevelLog(true);
    EXPECT_TRUE(rig.Server->LowLevelLog);
    EXPECT_EQ(rig.Source.SetOnAppData([](const std::string&, std::string& response) {
        response = "handled";
        return true;
    }),
              OVN_No_Err);
    std::string response;
    ASSERT_TRUE(rig.Server->Handler);
    EXPECT_TRUE(rig.Server->Handler("x", response));
    EXPECT_EQ(response, "handled");
    std::string status;
    rig.Source.GetTcpServerStatus(status);
    EXPECT_EQ(status, "serving");

    // The result is the reverse of the server's answer: false once StopServer returned true, true
    // when it returned false. The server object is still there after the first stop, as the next
    // line uses it.
    EXPECT_FALSE(rig.Source.StopTcpServer());
    rig.Server->StopSucceeds = false;
    EXPECT_TRUE(rig.Source.StopTcpServer());
}

// A store item is the report with one length byte in front. A 7016 stamp counts tenths of a
// second: 0x012C is 300 tenths and is stored as a 7015 stamp of 30 seconds, while 61 tenths is no
// whole second and is skipped. A report of one byte has no complete code and is skipped as well.
TEST(StoreItemOf, KeepsMeasurementsTimeStampsAndLateStatusReports) {
    struct TCase {
        std::vector<int> Report;
        TStoreItemKind Kind;
        std::vector<int> Item;
    };
    const TCase cases[] = {
        {{0x40, 0x00, 1, 2, 3}, TStoreItemKind::Item, {5, 0x40, 0x00, 1, 2, 3}},
        // A packed report is judged without its bit 15.
        {{0xC0, 0x10, 9}, TStoreItemKind::Item, {3, 0xC0, 0x10, 9}},
        {{0x70, 0x15, 0, 0, 0, 5}, TStoreItemKind::Item, {6, 0x70, 0x15, 0, 0, 0, 5}},
        {{0x70, 0x16, 0, 0, 1, 0x2C}, TStoreItemKind::Item, {6, 0x70, 0x15, 0, 0, 0, 30}},
        {{0x70, 0x16, 0, 0, 0, 61}, TStoreItemKind::Skipped, {}},
        {{0x79, 0x00, 7}, TStoreItemKind::Item, {3, 0x79, 0x00, 7}},
        {{0x79, 0x01, 7}, TStoreItemKind::Skipped, {}},
        {{0x70, 0x01, 'V'}, TStoreItemKind::Skipped, {}},
        {{0x7E, 0xFF}, TStoreItemKind::Skipped, {}},
        {{0x7F, 0x00}, TStoreItemKind::Item, {2, 0x7F, 0x00}},
        {{0xF0, 0x01}, TStoreItemKind::Item, {2, 0xF0, 0x01}},
        {{0x40}, TStoreItemKind::Skipped, {}},
    };
    for (const TCase& c : cases) {
        // Fresh for each case, because a skipped report is expected to leave it empty.
        std::string item;
        std::string report;
        for (const int b : c.Report)
            report.push_back(static_cast<char>(b));
        EXPECT_EQ(StoreItemOf(report, item), c.Kind) << BufferToHex(report);
        std::string expected;
        for (const int b : c.Item)
            expected.push_back(static_cast<char>(b));
        EXPECT_EQ(item, expected) << BufferToHex(report);
    }
    std::string item;
    // The length has to fit into one byte: 2 + 253 = 255 bytes still do and make an item of 256,
    // one byte more is too long. The explicit 2 keeps the zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(StoreItemOf(std::string("\x40\x00", 2) + std::string(253, 'x'), item), TStoreItemKind::Item);
    EXPECT_EQ(item.size(), 256u);
    // char may be signed, and 255 would then compare as -1.
    EXPECT_EQ(static_cast<std::uint8_t>(item[0]), 255);
    EXPECT_EQ(StoreItemOf(std::string("\x40\x00", 2) + std::string(254, 'x'), item), TStoreItemKind::TooLong);
}

TEST(TSourceItemFiles, BinaryReportsGoToTheStoreOnlyWhenStoringIsOn) {
    TFileRig rig;
    // Has to be set before the server starts, since the start is what passes the setting on to the
    // storage.
    rig.Factory.F.StoreReports = true;
    std::uint16_t port = 0;
    ASSERT_TRUE(rig.Source.StartTcpServer(port));
    EXPECT_TRUE(rig.Server->Storage);
    // 60 tenths become a stamp of 6 seconds. This report is fetched as a record and the next one
    // as text, so both paths are shown to feed the store.
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x16, 0, 0, 0, 60})));
    rig.Record();
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 7})));
    rig.Line();
    EXPECT_EQ(rig.Server->Stored, (std::vector<std::string>{std::string("\x06\x70\x15\x00\x00\x00\x06", 7),
                                                            std::string("\x06\x70\x15\x00\x00\x00\x07", 7)}));

    TFileRig off;
    ASSERT_TRUE(off.Source.StartTcpServer(port));
    EXPECT_FALSE(off.Server->Storage);
    off.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 7})));
    EXPECT_EQ(off.Line(), "7015; 7");
    EXPECT_TRUE(off.Server->Stored.empty());
}

// Closing the connection ends the device but not the server, so a client's text still arrives, and
// with OVN_No_Err. The port asked for, 5200, is kept as it is not 0.
TEST(TSourceItemFiles, ClosedSourceStillDeliversApplicationData) {
    TFileRig rig;
    std::uint16_t port = 5200;
    ASSERT_TRUE(rig.Source.StartTcpServer(port));
    EXPECT_EQ(port, 5200);
    rig.Source.CloseConnection();
    rig.Server->AppData.push_back("from a client");
    EXPECT_EQ(rig.Line(), "7F40; from a client");
}

// Covers two ways to be without a server: a source whose factory lacks the rig's maker, and a
// server that fails to start. In both the caller's port stays unchanged and the start returns
// false.
TEST(TSourceItemFiles, WithoutServerTheTapsDoNothing) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    std::uint16_t port = 5200;
    EXPECT_FALSE(source.StartTcpServer(port));
    EXPECT_EQ(port, 5200);
    EXPECT_FALSE(source.StopTcpServer());
    EXPECT_EQ(source.SetOnAppData(nullptr), OVN_Err_ServerDown);
    std::string status = "x";
    source.GetTcpServerStatus(status);
    EXPECT_EQ(status, "");

    TFileRig rig;
    rig.Factory.F.DataServer = [&rig](std::int32_t) {
        auto s = std::make_unique<TFakeDataServer>();
        s->StartSucceeds = false;
        rig.Server = s.get();
        return std::unique_ptr<TOVN_LocalDataServer>(std::move(s));
    };
    EXPECT_FALSE(rig.Source.StartTcpServer(port));
    EXPECT_EQ(port, 5200);
}

// Without a device each query has a fixed answer: -1 for firmware and serial number, 255 for user
// and device type, 0 or empty for the others. Texts and statistics are filled beforehand to show
// that old contents are overwritten.
TEST(TSourceItemFiles, DeviceInformationWithoutAndWithDevice) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    EXPECT_EQ(source.GetFirmwareVersion(), -1);
    EXPECT_EQ(source.GetHardFeature(), 0);
    EXPECT_EQ(source.GetSerialNumber(), -1);
    EXPECT_EQ(source.GetUserID(), 255);
    EXPECT_EQ(source.GetDeviceStartState(), 0);
    EXPECT_EQ(source.GetDeviceType(), 255);
    EXPECT_FALSE(source.IsFileDevice());
    EXPECT_EQ(source.GetServerPort(), 0);
    std::string text = "x";
    source.GetServerAddress(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(source.GetDeviceInfo(), nullptr);
    TOVN_Statistics statistics;
    statistics.TotalBytes = 7;
    source.GetStatistics(statistics);
    EXPECT_EQ(statistics.TotalBytes, 0);
    EXPECT_EQ(statistics.DeviceMs, -1);
    EXPECT_EQ(source.GetToolsData(text), OVN_DeviceNotConnected);
    EXPECT_EQ(text, "No connection");
    EXPECT_EQ(source.GetToolsBytes(4, text), OVN_DeviceNotConnected);
    EXPECT_EQ(text, "No connection");

    factory.F.ServerPort = [](TOVN_BaseDevice&) -> std::uint16_t { return 5100; };
    factory.F.ServerAddress = [](TOVN_BaseDevice&) { return std::string("10.0.0.2"); };
    ASSERT_EQ(OpenString(source, "10.0.0.9:5100"), OVN_No_Err);
    TOVN_BaseDevice* dev = source.GetDevice();
    dev->FirmwareVersion = 62;
    dev->HardFeature = 0x2001;
    dev->SetCFUserID(3);
    dev->SetSerialNumberValue(1234);
    EXPECT_EQ(source.GetFirmwareVersion(), 62);
    EXPECT_EQ(source.GetHardFeature(), 0x2001);
    EXPECT_EQ(source.GetSerialNumber(), 1234);
    EXPECT_EQ(source.GetUserID(), 3);
    EXPECT_EQ(source.GetDeviceType(), OVN_Remote);
    EXPECT_EQ(source.GetServerPort(), 5100);
    source.GetServerAddress(text);
    EXPECT_EQ(text, "10.0.0.2");
    const auto info = source.GetDeviceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SerialNumber, 1234);
    // Reading takes the bytes out of the buffer: four of the six leave "ef" for GetToolsData.
    dev->ToolsBuffer->WriteString("abcdef");
    EXPECT_EQ(source.GetToolsBytes(4, text), OVN_No_Err);
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(source.GetToolsData(text), OVN_No_Err);
    EXPECT_EQ(text, "ef");
    // A reply shorter than asked comes as it is, so that its length tells.
    dev->ToolsBuffer->WriteString("xyz");
    EXPECT_EQ(source.GetToolsBytes(4, text), OVN_No_Err);
    EXPECT_EQ(text, "xyz");
    // An empty buffer is no error; it differs from a missing device by its result code.
    EXPECT_EQ(source.GetToolsBytes(4, text), OVN_No_Err);
    EXPECT_EQ(text, "");
}

TEST(TSourceItemFiles, DebugFilesAndTheStreamHeaderOfThePeer) {
    TTempFolder folder("debugfiles");
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    std::string error;
    source.SetOutputPath(error, folder.Dir());

    source.SetDebugFile(error, true, "A", false);
    EXPECT_EQ(error, "");
    std::string name;
    source.GetDebugFileName(name);
    EXPECT_EQ(name, folder.File("OVN_DLL_LOG_A.txt"));
    source.SetDebugFile(error, false, "A", false);
    source.GetDebugFileName(name);
    EXPECT_EQ(name, "");

    source.SetDebugStream(error, true, "A", false);
    EXPECT_EQ(error, "");
    // Without a device there is no peer to name the stream's columns, so the third header line
    // stays empty.
    EXPECT_EQ(GetLogHeader(source.FStreamLogId)->at(2), "");
    const std::string first = GetLogFileName(source.FStreamLogId);
    // rfind with position 0 asks whether the name begins with this text. The rest of the name is
    // left open.
    EXPECT_EQ(first.rfind(folder.File("OVN_Stream_LOG_A"), 0), 0u) << first;
    EXPECT_FALSE(GetLogFileName(source.FStreamDbgLogId).empty());
    Log(source.FStreamLogId, "first block");
    source.SetDebugStream(error, false, "A", false);
    EXPECT_EQ(folder.Read(std::filesystem::path(first).filename().string()).find("Magic"), std::string::npos);
    EXPECT_FALSE(IsLogOpen(source.FStreamLogId));
    EXPECT_FALSE(IsLogOpen(source.FStreamDbgLogId));

    source.SetActualDevice(std::make_unique<TFakeDevice>(OVN_HID, ptColdfire), true);
    std::string header;
    source.GetStreamHeader(header);
    EXPECT_EQ(header, "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved");
    // Opened after the device was set, so this log has to carry the column line that the first one
    // lacked.
    source.SetDebugStream(error, true, "B", false);
    const std::string second = GetLogFileName(source.FStreamLogId);
    Log(source.FStreamLogId, "first block");
    source.SetDebugStream(error, false, "B", false);
    std::ifstream in(second, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find(header), std::string::npos) << content;
}
