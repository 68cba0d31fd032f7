/*
 * Follows a connection string through a source: it is split into user, port, baud and options,
 * matched to a kind of device, and the device is made by a factory, opened and asked whether it
 * has too many users. A recording factory notes what was made, so the tests can compare kind,
 * address and number without hardware, and a pseudo-terminal stands in where a real serial reply
 * is needed. Reports that the users check reads but does not need are kept in the source and must
 * come out first later. The tests also check what a failed open leaves behind: a closed source, a
 * result code and a text in FErrorText.
 */
#include "sessions/OVN_Source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "fakes/ByteString.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/PtyPair.h"
#include "fakes/SerialFrameBuilder.h"
#include "sessions/SourceRig.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(TSourceItem, SplitConnectionStringTakesPrefixesOptionsAndUserId) {
    const struct {
        const char* Text;
        OVN_Result Result;
        // 255 means that no user id was given or that the one given was not usable. A bad id does
        // not fail the split; it is only logged.
        std::uint8_t User;
        const char* Port;
        const char* Baud;
        bool Ntd, Host, Loop, Wait;
        // nullptr means that the log is not checked for this case.
        const char* LogLine;
    } cases[] = {
        {"  HOST:/lab-phm USERID=3 ", OVN_No_Err, 3, "lab-phm", "", false, true, false, false, nullptr},
        {"/dev/ttyUSB0 userid=7", OVN_No_Err, 255, "/dev/ttyUSB0", "", false, false, false, false,
         ".SplitConnectionString: invalid UserID 7"},
        // The whole number counts: 260 is no slot, although its low byte is 4.
        {"10.0.0.5 USERID=260", OVN_No_Err, 255, "10.0.0.5", "", false, false, false, false,
         ".SplitConnectionString: invalid UserID 260"},
        {"10.0.0.5 USERID=", OVN_No_Err, 255, "10.0.0.5 ", "", false, false, false, false,
         ".SplitConnectionString extract UserID failed"},
        {"NTD:/RawPHM:/HOST:/box:5100", OVN_No_Err, 255, "box", "5100", true, true, false, false, nullptr},
        {"rec.txt loop_for_ever Wait_Interval", OVN_No_Err, 255, "rec.txt", "", false, false, true, true,
         ".SplitConnectionString: LOOP FOR EVER"},
        {"ARCHIVE:1.2.3.4:5000 20240101_120000", OVN_No_Err, 255, "ARCHIVE:1.2.3.4", "5000 20240101_120000",
         false, false, false, false, nullptr},
        {":x", OVN_Err_BadFormat, 255, "", "", false, false, false, false, nullptr},
        {"ntd:/10.0.0.1", OVN_No_Err, 255, "ntd", "/10.0.0.1", false, false, false, false, nullptr},
        // The options stand at the end; a name that holds their words keeps them.
        {"/data/old LOOP_FOR_EVER copy.txt", OVN_No_Err, 255, "/data/old LOOP_FOR_EVER copy.txt", "", false,
         false, false, false, nullptr},
        {"/data/x WAIT_INTERVAL y.txt WAIT_INTERVAL", OVN_No_Err, 255, "/data/x WAIT_INTERVAL y.txt", "",
         false, false, false, true, nullptr},
        {"/data/rec USERID=2 a.txt LOOP_FOR_EVER", OVN_No_Err, 255, "/data/rec USERID=2 a.txt", "", false,
         false, true, false, nullptr},
        {"/data/rec.txt WAIT_INTERVAL LOOP_FOR_EVER USERID=2", OVN_No_Err, 2, "/data/rec.txt", "", false,
         false, true, true, nullptr},
    };
    for (const auto& c : cases) {
        TRecordingFactory factory;
        TSourceItem source(0, nullptr, false, factory.F);
        TSourceLog log(source);
        // The outputs start with values that no case expects, so each must be written by the call,
        // even when it ends in OVN_Err_BadFormat as for ":x".
        std::uint8_t user = 0;
        std::string port = "old";
        std::string baud = "old";
        EXPECT_EQ(source.SplitConnectionString(c.Text, user, port, baud), c.Result) << c.Text;
        EXPECT_EQ(user, c.User) << c.Text;
        EXPECT_EQ(port, c.Port) << c.Text;
        EXPECT_EQ(baud, c.Baud) << c.Text;
        EXPECT_EQ(source.FNTD, c.Ntd) << c.Text;
        EXPECT_EQ(source.FHOST, c.Host) << c.Text;
        EXPECT_EQ(source.FLoopForEver, c.Loop) << c.Text;
        EXPECT_EQ(source.FWaitInterval, c.Wait) << c.Text;
        if (c.LogLine != nullptr) {
            EXPECT_TRUE(log.Has(c.LogLine)) << c.Text << "\n" << log.Text();
        }
    }
}

TEST(TSourceItem, AFileNameWithColonsIsTakenWhole) {
    TTempFolder folder("sourcecolon");
    // The file has to exist on disk: that is what keeps "run:2.txt" in one piece instead of giving
    // port "run" and baud "2.txt".
    folder.Write("run:2.txt", "7000;\r\n");
    const std::string file = folder.File("run:2.txt");
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    std::uint8_t user = 0;
    std::string port;
    std::string baud;
    // The option is taken off before the name is looked up, otherwise the text with LOOP_FOR_EVER
    // at its end would match no file and be split.
    EXPECT_EQ(source.SplitConnectionString(file + " LOOP_FOR_EVER", user, port, baud), OVN_No_Err);
    EXPECT_EQ(port, file);
    EXPECT_EQ(baud, "");
    EXPECT_TRUE(source.FLoopForEver);
    // A name that is no file is still split at its last colon.
    EXPECT_EQ(source.SplitConnectionString(folder.File("gone:2.txt"), user, port, baud), OVN_No_Err);
    EXPECT_EQ(port, folder.File("gone"));
    EXPECT_EQ(baud, "2.txt");
}

TEST(TSourceItem, OpenConnectionPicksTheDeviceOfEachForm) {
    TTempFolder folder("sourceopen");
    folder.Write("rec_OVN_ReportData.txt", "7000;\r\n");
    const std::string file = folder.File("rec_OVN_ReportData.txt");
    // Taking the option's words out of the middle would open the other file.
    folder.Write("run LOOP_FOR_EVER old_OVN_ReportData.txt", "7000;\r\n");
    folder.Write("run old_OVN_ReportData.txt", "7000;\r\n");
    const std::string named = folder.File("run LOOP_FOR_EVER old_OVN_ReportData.txt");
    // A bad number after the colon has three outcomes. Behind a plain address, "abc" makes the
    // text no network address, and it ends as an unknown device; behind a HOST:/ name it raises a
    // conversion error, returned as OVN_Err_Exception; behind a listed serial path, "x" falls back
    // to 115200 baud.
    const struct {
        std::string Text;
        OVN_Result Result;
        const char* Kind; // nullptr: no device made
        std::string Address;
        // The port or baud rate the device was made with; -1 means that it is not compared.
        std::int32_t Number;
        // FErrorText is compared with this only when no device is made. DemoData must be written
        // exactly so: "demodata" is looked up as a local device and is not found.
        std::string ErrorText;
    } cases[] = {
        {"192.168.1.20", OVN_No_Err, "network", "192.168.1.20", 0, ""},
        {"192.168.1.20:5100", OVN_No_Err, "network", "192.168.1.20", 5100, ""},
        {"192.168.1.20:abc", OVN_DeviceNotFound, nullptr, "", 0, "Device not found: 192.168.1.20:abc"},
        {"HOST:/lab-phm", OVN_No_Err, "network", "10.0.0.7", 0, ""},
        {"HOST:/twice", OVN_DeviceNotFound, nullptr, "", 0, "Host name twice not found"},
        {"HOST:/lab-phm:abc", OVN_Err_Exception, nullptr, "", 0,
         "Open connection failed: EXCEP(EConvertError) 'abc' is not a valid port number"},
        {"DemoData", OVN_No_Err, "simulator", "", -1, ""},
        {"demodata", OVN_DeviceNotFound, nullptr, "", 0, "Device not found: demodata:"},
        {"NTD:/10.0.0.9", OVN_No_Err, "ntd", "10.0.0.9", -1, ""},
        {"tcp:1.2.3.4:5000", OVN_No_Err, "tcp", "1.2.3.4", 5000, ""},
        {"TCP:1.2.3:5000", OVN_Err_BadFormat, nullptr, "", 0, "Invalid TCP-Server address: "},
        {"ARCHIVE:1.2.3.4:5000 20240101_120000", OVN_No_Err, "archive", "1.2.3.4", 5000, ""},
        {"ARCHIVE:1.2.3.4:5000", OVN_Err_BadFormat, nullptr, "", 0, "TCP-Archive StartTime missing: "},
        {"ARCHIVE:1.2.3.4:99999 20240101_120000", OVN_Err_BadFormat, nullptr, "", 0,
         "Invalid TCP-Server address: "},
        {"ARCHIVE:1.2.3.4:5000 2024-01-01", OVN_Err_BadFormat, nullptr, "", 0,
         "Invalid TCP-Archive StartTime: "},
        {"ARCHIVE:1.2.3.4:5000 20240101_120000;never", OVN_Err_BadFormat, nullptr, "", 0,
         "Invalid TCP-Archive EndTime: "},
        {"/dev/ttyFAKE:x", OVN_No_Err, "serial", "/dev/ttyFAKE", 115200, ""},
        {"/dev/ttyFAKE:9600", OVN_No_Err, "serial", "/dev/ttyFAKE", 9600, ""},
        {"usb:ABC123", OVN_No_Err, "usb", "usb:ABC123", -1, ""},
        {"CAN:TORIN1 CHANNEL1 TYPE=0x20", OVN_DeviceNotFound, nullptr, "", 0,
         "Device not found: CAN:TORIN1 CHANNEL1 TYPE=0x20"},
        {file + " LOOP_FOR_EVER", OVN_No_Err, "file", file, -1, ""},
        {named, OVN_No_Err, "file", named, -1, ""},
        {named + " WAIT_INTERVAL", OVN_No_Err, "file", named, -1, ""},
    };
    for (const auto& c : cases) {
        TRecordingFactory factory;
        factory.Net.Hosts["lab-phm"] = {"10.0.0.7"};
        // A host name with two addresses is refused rather than opened at the first of them.
        factory.Net.Hosts["twice"] = {"10.0.0.7", "10.0.0.8"};
        // The listed names are the only local devices the source can find, so the serial and USB
        // cases depend on these two lines.
        factory.List("/dev/ttyFAKE", OVN_Serial);
        factory.List("usb:ABC123", OVN_CDC);
        TSourceItem source(0, nullptr, false, factory.F);
        // The old text must be gone after a good open and replaced after a failed one; a source
        // that left it alone would fail either way.
        source.FErrorText = "previous text";
        EXPECT_EQ(OpenString(source, c.Text), c.Result) << c.Text << ": " << source.FErrorText;
        if (c.Kind == nullptr) {
            EXPECT_TRUE(factory.Made.empty()) << c.Text;
            EXPECT_FALSE(source.IsOpen()) << c.Text;
            EXPECT_EQ(source.FErrorText, c.ErrorText) << c.Text;
            continue;
        }
        // This has to stop the test, because Last() below needs a device to return.
        ASSERT_EQ(factory.Made.size(), 1u) << c.Text;
        const TMadeDevice& m = factory.Last();
        EXPECT_EQ(m.Kind, c.Kind) << c.Text;
        EXPECT_EQ(m.Address, c.Address) << c.Text;
        if (c.Number >= 0) {
            EXPECT_EQ(m.Number, c.Number) << c.Text;
        }
        EXPECT_TRUE(source.IsOpen()) << c.Text;
        EXPECT_EQ(source.GetDevice(), m.Device) << c.Text;
        // The source opens the device itself, and exactly once; the factory only makes it.
        EXPECT_EQ(m.Device->Opens, 1) << c.Text;
        EXPECT_TRUE(source.FErrorText.empty()) << c.Text;
        // Every open that made a device starts its checks afresh.
        EXPECT_EQ(source.FState.DataHeader, 0x10000) << c.Text;
        EXPECT_TRUE(source.FFirstCheckFlag) << c.Text;
    }
}

TEST(TSourceItem, OpenDetailsOfHostArchiveFileAndUserId) {
    TTempFolder folder("sourceopen2");
    folder.Write("a.txt", "");
    TRecordingFactory factory;
    factory.Net.Hosts["lab-phm"] = {"10.0.0.7"};
    // The same source goes through all the opens below, so each one also has to replace the device
    // and the options of the one before.
    TSourceItem source(2, nullptr, false, factory.F);

    EXPECT_EQ(OpenString(source, "  HOST:/lab-phm USERID=3 "), OVN_No_Err);
    EXPECT_EQ(factory.Last().HostName, "lab-phm");
    // The id from the text has to reach the device itself, not only the source.
    EXPECT_EQ(factory.Last().Device->UserID, 3);

    EXPECT_EQ(OpenString(source, "ARCHIVE:1.2.3.4:5000 20240101_120000"), OVN_No_Err);
    EXPECT_EQ(factory.Removed, 1); // the previous device went back to the list of devices
    EXPECT_DOUBLE_EQ(factory.Last().Start, ArchiveStampToDateTime("20240101_120000"));
    // Without a second stamp the end stays at 0.0. With one, the two are divided at the semicolon,
    // as in the next open.
    EXPECT_EQ(factory.Last().End, 0.0);
    EXPECT_EQ(OpenString(source, "ARCHIVE:1.2.3.4:5000 20240101_120000;20240102_000000"), OVN_No_Err);
    EXPECT_DOUBLE_EQ(factory.Last().End, ArchiveStampToDateTime("20240102_000000"));

    EXPECT_EQ(OpenString(source, folder.File("a.txt")), OVN_No_Err);
    EXPECT_FALSE(factory.Last().Loop);
    EXPECT_TRUE(source.FTextSource);
    // The same file is opened again, so the option alone accounts for the change of Loop from
    // false to true.
    EXPECT_EQ(OpenString(source, folder.File("a.txt") + " LOOP_FOR_EVER"), OVN_No_Err);
    EXPECT_TRUE(factory.Last().Loop);
}

TEST(TSourceItem, NoConnectionFlagSurvivesIntoTheNextOpen) {
    TRecordingFactory factory;
    factory.NetworkCounterError = "client library missing";
    TSourceItem source(0, nullptr, false, factory.F);
    EXPECT_EQ(OpenString(source, "NTD:/10.0.0.9"), OVN_DLL_internalError);
    EXPECT_EQ(source.FErrorText, "client library missing");
    EXPECT_FALSE(source.IsOpen());
    // The failed NTD open came first on this source. If its choice of family still counted, this
    // text would be sent to the network counter again instead of giving a simulator.
    EXPECT_EQ(OpenString(source, "DemoData"), OVN_No_Err);
    EXPECT_EQ(factory.Last().Kind, "simulator");
    EXPECT_EQ(source.GetDevice()->DeviceType, OVN_Simul);
}

TEST(TSourceItem, MissingDeviceFamiliesEndWithNotFoundAndTheirName) {
    const struct {
        const char* Text;
        const char* ErrorText;
    } cases[] = {
        {"DemoData", "Simulator devices are not available"},
        {"NTD:/10.0.0.9", "Network counter devices are not available"},
        {"10.0.0.9", "Network module devices are not available"},
        {"TCP:1.2.3.4:5000", "TCP client devices are not available"},
        {"ARCHIVE:1.2.3.4:5000 20240101_120000", "TCP archive devices are not available"},
    };
    // No callback is set in this factory. The source has to notice that before it calls one, and
    // to answer with OVN_DeviceNotFound and the family's name instead of an exception.
    const TSourceDeviceFactory empty;
    for (const auto& c : cases) {
        TSourceItem source(0, nullptr, false, empty);
        EXPECT_EQ(OpenString(source, c.Text), OVN_DeviceNotFound) << c.Text;
        EXPECT_EQ(source.FErrorText, c.ErrorText) << c.Text;
    }
}

TEST(TSourceItem, FailedOpenLeavesTheSourceClosedWithTheDeviceText) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    // The source is open before the failure, so the test shows that a failed open also gives up
    // the device that worked until then.
    ASSERT_EQ(OpenString(source, "DemoData"), OVN_No_Err);
    factory.FailNextOpen = OVN_Err_ConnectFailed;
    EXPECT_EQ(OpenString(source, "10.0.0.9"), OVN_Err_ConnectFailed);
    EXPECT_EQ(source.FErrorText, "open failed on purpose");
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetDevice(), nullptr);

    // A device that fails without saying why still fails the open.
    factory.F.Simulator = [](const TSourceDeviceArgs&) -> TSourceDeviceFactory::TDevicePtr {
        // This device refuses to open but has OVN_No_Err as its own result. Passing that on would
        // look like success to the caller, so the source must turn it into OVN_System_Err.
        return std::make_unique<TFailingDevice>(OVN_No_Err, "");
    };
    EXPECT_EQ(OpenString(source, "DemoData"), OVN_System_Err);
    EXPECT_FALSE(source.IsOpen());
}

TEST(TSourceItem, SetActualDeviceCopiesTheSourceOptionsAndHandsBackAKeptDevice) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    // The options are set while there is no device yet. They are copied when one is installed,
    // which is why the new device is asked for them below.
    source.FOpt7019 = true;
    source.FCalibFactor = 250;
    source.SetDecimalSeparator(',');
    auto cf = std::make_unique<TFakeDevice>(OVN_HID, ptColdfire);
    TFakeDevice* first = cf.get();
    EXPECT_EQ(source.SetActualDevice(std::move(cf), false), nullptr);
    EXPECT_TRUE(first->Opt7019);
    EXPECT_EQ(first->CalibFactorFloatToInt, 250);
    EXPECT_EQ(first->FormatSettings.DecimalSeparator, ',');
    // The header must exist before the next line dereferences it, so this check stops the test.
    ASSERT_NE(GetLogHeader(source.FStreamLogId), nullptr);
    EXPECT_EQ(GetLogHeader(source.FStreamLogId)->at(2), StreamHeaderLine(ptColdfire));

    // The replaced device comes back as a unique_ptr, so the caller owns it from here on. The
    // header line for the stream follows the kind of peer and is rewritten for the new device.
    auto kept = source.SetActualDevice(std::make_unique<TFakeDevice>(OVN_HID, ptESP), false);
    EXPECT_EQ(kept.get(), first);
    EXPECT_EQ(GetLogHeader(source.FStreamLogId)->at(2), "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values");
    source.CloseConnection();
    EXPECT_FALSE(source.IsOpen());
    // The count is 1 although two devices were installed: the first left through the return value
    // above, and only the second went through the close.
    EXPECT_EQ(factory.Removed, 1);
}

namespace {

// A serial counter on a pseudo-terminal, listed under the terminal's path.
struct TPtyCounter {
    // Pty must come first, since Listed is built from its path.
    TPtyPair Pty;
    TRecordingFactory Factory;
    TOVN_SerialDevice Listed{-1, 0, nullptr, false, Pty.SlavePath()};

    TPtyCounter() {
        // The callback captures this and hands out the address of Listed, so the object must stay
        // where it is and outlive any source that uses its factory.
        Factory.F.FindLocalDevice = [this](const std::string& name,
                                           std::string& error) -> const TOVN_BaseDevice* {
            if (name == Pty.SlavePath()) return &Listed;
            error = "Device not found: " + name;
            return nullptr;
        };
        // The device comes from the default factory, so this open runs the real serial code over
        // the pseudo-terminal; only the lookup of local devices is replaced.
        Factory.F.SerialDevice = DefaultSourceDeviceFactory().SerialDevice;
    }

    // Answers the open with one frame once the counter's open bytes arrived.
    std::thread AnswerWith(const std::string& report) {
        // The thread copies the report but uses Pty through this, so it has to be joined before
        // the object is destroyed.
        return std::thread([this, report] {
            // Waiting for the two opening bytes keeps the reply from being sent before the source
            // has begun its open.
            Pty.Read(2, 3000);
            Pty.Write(SerialFrame(report));
        });
    }
};

} // namespace

TEST(TSourceItem, SerialCounterAnsweringTooManyUsersStaysClosed) {
    TPtyCounter counter;
    TSourceItem source(0, nullptr, false, counter.Factory.F);
    // The reply comes from another thread and needs real time to arrive, so this wait really
    // sleeps, but for a fixed 20 ms instead of the time asked for.
    source.FWait = [](std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // The thread is started before the open because OpenString does not return until its users
    // check is over; started afterwards, the reply would come too late.
    std::thread answer = counter.AnswerWith(Bytes({0x7F, 0xFA}) + "Error: Too many users");
    const OVN_Result result = OpenString(source, counter.Pty.SlavePath() + " USERID=3");
    // Joined before the first expectation, since destroying a thread that is still joinable ends
    // the program.
    answer.join();
    EXPECT_EQ(result, OVN_TooManyUser);
    // The text is built by the source with the id from the connection string; the device's own
    // wording is not passed on.
    EXPECT_EQ(source.FErrorText, "7FFA: UserID 3 already in use");
    EXPECT_FALSE(source.IsOpen());
}

TEST(TSourceItem, SerialCounterAnsweringWithAMeasurementDeliversItFirst) {
    TPtyCounter counter;
    TSourceItem source(0, nullptr, false, counter.Factory.F);
    source.FWait = [](std::uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    // Phase mode at 10 ms, one channel.
    const std::string report = Bytes({0x03, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01});
    std::thread answer = counter.AnswerWith(report);
    const OVN_Result result = OpenString(source, counter.Pty.SlavePath() + ":57600");
    answer.join();
    ASSERT_EQ(result, OVN_No_Err) << source.FErrorText;
    ASSERT_TRUE(source.IsOpen());
    // The users check has consumed this report from the line. As it is no refusal it must be kept,
    // or the first measurement would be lost; GetReport then converts it like any other.
    ASSERT_EQ(source.FProcessStringReceived.size(), 1u);
    std::string text;
    std::int64_t ms = 0;
    EXPECT_EQ(source.GetReport(text, ms), OVN_No_Err);
    EXPECT_EQ(text.rfind("0320;", 0), 0u) << text;
    source.CloseConnection();
}

TEST(TSourceItem, UsersCheckKeepsAReportReadWithAClearedBufferBehindTheClearReport) {
    TRecordingFactory factory;
    factory.List("/dev/ttyFAKE", OVN_Serial);
    TSourceItem source(0, nullptr, false, factory.F);
    // The users check reads through the serial framing of the fake device.
    factory.F.SerialDevice = [&factory](const TSourceDeviceArgs& a, const TOVN_BaseDevice&, std::int32_t) {
        auto d = std::make_unique<TFakeDevice>(OVN_Serial, ptColdfire, a.LogId);
        // Writing and then clearing leaves the buffer marked as cleared, with the frame that
        // follows as its only content. The users check therefore meets the clear and a report in
        // one read.
        d->ReceiveBuffer->WriteString("stale");
        d->ReceiveBuffer->Clear();
        d->Feed(SerialFrame(Bytes({0x70, 0x15, 0, 0, 0, 7})));
        TMadeDevice m("serial");
        m.Device = d.get();
        factory.Made.push_back(m);
        return TSourceDeviceFactory::TDevicePtr(std::move(d));
    };
    source.FWait = [](std::uint32_t) {};
    ASSERT_EQ(OpenString(source, "/dev/ttyFAKE"), OVN_No_Err);
    std::string raw;
    // The kept clear report comes with OVN_No_Err, not with the code a clear gives when
    // ProcessString itself meets it. It stays ahead of the report that was read with it.
    EXPECT_EQ(source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, Bytes({0x70, 0x22}));
    EXPECT_EQ(source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, Bytes({0x70, 0x15, 0, 0, 0, 7}));
}

TEST(TSourceItem, UsersCheckOfARecordDeviceUsesTheRecordCodeOrKeepsTheRecord) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    source.FWait = [](std::uint32_t) {};
    // This peer delivers finished records instead of framed bytes, so the refusal is recognised by
    // the code of the record.
    auto esp = std::make_unique<TFakeDevice>(OVN_HID, ptESP, source.FLogId);
    esp->SetUserID(2);
    esp->ConnectedText = "1:10.0.0.1";
    std::string error;
    esp->OpenPort(error);
    source.SetActualDevice(std::move(esp), true);
    TOVN_ReportStruct refusal;
    refusal.SetMessage(0x7FFA, "Error: too many users");
    source.GetActualDevice()->SaveReport(refusal);
    EXPECT_EQ(source.CheckTooManyUsers(error), OVN_TooManyUser);
    // The user id and the ConnectedText set on the device are both added to the refusal.
    EXPECT_EQ(error, "7FFA: UserID 2 already in use 1:10.0.0.1");

    TOVN_ReportStruct stamp;
    stamp.SetMessage(0x7015, Bytes({0, 0, 0, 12}));
    // A record that is no refusal must not be lost to the check. It is turned into its text at
    // once and held in the slot for finished lines, with FRecordsKept set until that line has been
    // delivered.
    source.GetActualDevice()->SaveReport(stamp);
    EXPECT_EQ(source.CheckTooManyUsers(error), OVN_No_Err);
    EXPECT_TRUE(source.FRecordsKept);
    const std::string line = stamp.BuildReportText(source.FFormatSettings);
    EXPECT_EQ(source.FProcessStringReceived_ASCII, line);
    std::string text;
    std::int64_t ms = 0;
    EXPECT_EQ(source.GetReport(text, ms), OVN_No_Err);
    EXPECT_EQ(text, line);
    EXPECT_FALSE(source.FRecordsKept);
}

TEST(TSourceItem, ExceptionInTheUsersCheckLeavesTheSourceClosed) {
    class TThrowingDevice : public TFakeDevice {
    public:
        using TFakeDevice::TFakeDevice;
        // All three ways of reading throw, so the test does not depend on which of them the users
        // check uses first.
        void DeviceRead(std::string&, std::uint8_t) override { throw std::runtime_error("line gone"); }
        void PeekData(std::string&, std::int32_t) override { throw std::runtime_error("line gone"); }
        bool PeekChar(std::uint8_t&) override { throw std::runtime_error("line gone"); }
    };
    TRecordingFactory factory;
    factory.List("/dev/ttyFAKE", OVN_Serial);
    factory.F.SerialDevice = [](const TSourceDeviceArgs& a, const TOVN_BaseDevice&, std::int32_t) {
        return TSourceDeviceFactory::TDevicePtr(
            std::make_unique<TThrowingDevice>(OVN_Serial, ptColdfire, a.LogId));
    };
    TSourceItem source(0, nullptr, false, factory.F);
    source.FWait = [](std::uint32_t) {};
    // The exception must not leave the open: it becomes a result code, with its type and message
    // in FErrorText, and the device is given up.
    EXPECT_EQ(OpenString(source, "/dev/ttyFAKE"), OVN_Err_Exception);
    EXPECT_EQ(source.FErrorText, "Open connection failed: EXCEP(std::runtime_error) line gone");
    EXPECT_FALSE(source.IsOpen());
}

TEST(TSourceItem, UsbCounterWithoutSerialNumberIsRefused) {
    TRecordingFactory factory;
    factory.List("usb:0", OVN_HID);
    factory.F.UsbDevice = [](const TSourceDeviceArgs& a,
                             const TOVN_BaseDevice&) -> TSourceDeviceFactory::TDevicePtr {
        // The device is handed a backend that lives outside it and is still needed after this
        // callback has returned, hence the static.
        static TFakeUsbBackend backend;
        TOVN_UsbDeviceInfo info;
        // Only the path is filled in. The serial number stays empty, and that is what the source
        // refuses.
        info.Path = "usb:0";
        return std::make_unique<TOVN_UsbDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, info,
                                                backend);
    };
    TSourceItem source(0, nullptr, false, factory.F);
    EXPECT_EQ(OpenString(source, "usb:0"), OVN_System_Err);
    EXPECT_EQ(source.FErrorText,
              "USB state of Orvane Device is invalid. Please re-power Orvane Device and try again");
    EXPECT_FALSE(source.IsOpen());
}

TEST(TSourceItem, SetOutputPathNeedsAWritableFolder) {
    TTempFolder folder("outpath");
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    std::string error = "x";
    // The folder has not been created by the test and is accepted all the same. The stored path
    // gains a closing slash, and the old error text is cleared.
    source.SetOutputPath(error, folder.File("sub"));
    EXPECT_EQ(error, "");
    EXPECT_EQ(source.FOutputPath, folder.File("sub") + "/");
    // A plain file cannot serve as a folder. The call then reports the path with its slash added
    // and leaves the last good output path in force.
    folder.Write("plain", "file");
    source.SetOutputPath(error, folder.File("plain"));
    // Only the start of the message is compared, because a reason follows the colon.
    EXPECT_TRUE(Contains(error, "Invalid path(" + folder.File("plain") + "/): ")) << error;
    EXPECT_EQ(source.FOutputPath, folder.File("sub") + "/");
}

TEST(TSourceItem, NameTables) {
    // The position in this list is the number of the device type, so the order matters.
    const char* names[] = {"OVN_Serial",  "OVN_HID",     "OVN_CDC",       "OVN_Remote",     "OVN_BinFile",
                           "OVN_TxtFile", "OVN_RawFile", "OVN_CAN_Torin", "OVN_TCP_Device", "OVN_TCP_Archive",
                           "OVN_Simul",   "OVN_FPGAUSB", "OVN_FPGANet"};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(DeviceTypeName(i), names[i]);
    // 13 is the first number past the table. Unknown device types come back as their number,
    // whereas unknown start states, negative ones included, give an empty text.
    EXPECT_EQ(DeviceTypeName(13), "13");
    EXPECT_EQ(DeviceTypeName(200), "200");
    EXPECT_EQ(DeviceStartStateName(0), "unknown");
    EXPECT_EQ(DeviceStartStateName(1), "ColdStart");
    EXPECT_EQ(DeviceStartStateName(2), "WarmStart");
    EXPECT_EQ(DeviceStartStateName(3), "");
    EXPECT_EQ(DeviceStartStateName(-1), "");
}
