/*
 * Follows sources through the layer from creation over opening, settings and recording to closing,
 * freeing and finalising, and checks what is returned at each stage. The fixture starts the layer
 * afresh for each test, so source 0 is already there and the first one created gets id 1. Devices
 * come from the factory slot that NextDevice fills, which must happen before the open that is to
 * use it. Multi_OpenConnection and Multi_SetCommand take a string and write their failure text
 * back into it, so a test sets the string again after a failure. Counted devices show when a
 * device is really destroyed, and a latched OpenPort keeps an open in progress while other calls
 * are made.
 */
#include "sessions/MultiSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "devices/file/OVN_FileDevices.h"
#include "devices/simulator/OVN_SimulState.h"
#include "sessions/MultiSourceRig.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Counts how many of its kind are alive.
class TCountedDevice : public TFakeDevice {
public:
    // The count is atomic because an opener thread can change it while the test thread reads it.
    TCountedDevice(TOVN_DeviceType type, std::int32_t logId, std::atomic<int>& alive)
        : TFakeDevice(type, ptUnknown, logId), FAlive(alive) {
        ++FAlive;
    }
    ~TCountedDevice() override { --FAlive; }

private:
    std::atomic<int>& FAlive;
};

// Its open waits in a latch.
class TSlowOpenDevice : public TCountedDevice {
public:
    TSlowOpenDevice(std::int32_t logId, std::atomic<int>& alive, TLatch& latch)
        : TCountedDevice(OVN_Simul, logId, alive), FLatch(latch) {}
    bool OpenPort(std::string& errorText) override {
        // The wait comes before the fake's own open, so the device already exists and is counted
        // while its port is not open yet.
        FLatch.Pass();
        return TFakeDevice::OpenPort(errorText);
    }

private:
    TLatch& FLatch;
};

} // namespace

TEST_F(MultiSourceTest, UnknownIdsGiveTheDefaultsAndTheNotFoundText) {
    ASSERT_EQ(Multi_CreateSource(), 1);
    ASSERT_EQ(Multi_CreateSource(), 2);
    EXPECT_EQ(Multi_GetSource(-1), nullptr);
    EXPECT_EQ(Multi_GetSource(3), nullptr);
    EXPECT_NE(Multi_GetSource(2), nullptr);

    // Ids 1 and 2 are taken: -1 lies below the range, 3 is the next id to be given out, and 99 is
    // far beyond it.
    for (const std::int32_t id : {-1, 3, 99}) {
        SCOPED_TRACE(id);
        const std::string notFound = "Source-ID " + std::to_string(id) + " not found";
        EXPECT_EQ(Multi_GetSerialNumber(id), -1);
        EXPECT_EQ(Multi_GetUserID(id), 255);
        EXPECT_EQ(Multi_GetDeviceStartState(id), 0);
        EXPECT_EQ(Multi_GetFirmwareVersion(id), -1);
        EXPECT_EQ(Multi_GetHardFeature(id), 0);
        EXPECT_FALSE(Multi_IsFileDevice(id));
        EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
        EXPECT_EQ(Multi_GetServerPort(id), 0);
        EXPECT_EQ(Multi_GetServerAddress(id), "");
        EXPECT_EQ(Multi_GetCalibrationScale(id), 0);
        EXPECT_EQ(Multi_GetPendingCmdCount(id), 0);
        // The calls in the braces run from left to right before the loop begins, so all of them
        // have been made by the first check.
        for (const std::int32_t code :
             {Multi_SetDecimalSeparator(id, ','), Multi_SetKeep7016(id, true),
              Multi_DebugFlags(id, true, true), Multi_SetDebugLogType(id, 1, 0),
              Multi_SetCalibrationData(id, "1"), Multi_ReadRSXData(id), Multi_SetRSXData(id, ""),
              Multi_CheckReadRSXData(id), Multi_RequestConnectedUser(id), Multi_ResetDevice(id),
              Multi_StopTcpServer(id), Multi_SaveBinaryData(id, "A"), Multi_SaveReportData(id, "A"),
              Multi_StopSaveReportData(id)})
            EXPECT_EQ(code, msrSourceNotFound);
        EXPECT_EQ(Multi_SetOutputPath(id, Folder.Dir()), notFound);
        EXPECT_EQ(Multi_GetDebugFileName(id), notFound);

        // The outputs are filled with other values beforehand, so the checks show that a failing
        // call really writes them.
        std::string text = "x";
        std::int64_t ms = 0;
        EXPECT_EQ(Multi_GetReportEx(id, text, ms), msrSourceNotFound);
        EXPECT_EQ(text, notFound);
        EXPECT_EQ(ms, -1);
        TOVN_ReportStruct record;
        Multi_GetReportStruct(record, id);
        EXPECT_EQ(record.GetKind(), rkError);
        EXPECT_EQ(record.GetErrorCode(), OVN_Err_SourceNotFound);
        EXPECT_EQ(record.GetErrorText(), notFound);

        std::int32_t length = 7;
        EXPECT_EQ(Multi_GetToolsData(id, text, length), msrSourceNotFound);
        EXPECT_EQ(length, 0);
        // The code is negated here because a positive result would be a number of bytes.
        EXPECT_EQ(Multi_GetToolsBytes(id, 10, text), -msrSourceNotFound);
        std::string command = "\x01";
        EXPECT_EQ(Multi_SetCommand(id, command), msrSourceNotFound);
        EXPECT_EQ(command, notFound);
        std::string connection = "DemoData";
        EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrSourceNotFound);
        EXPECT_EQ(connection, notFound);
        // There is no result to check; the call only has to return for an id without a source.
        Multi_CloseConnection(id);
    }
}

TEST_F(MultiSourceTest, SourcesAreAppendedBehindTheDefaultSource) {
    EXPECT_EQ(Multi_GetDllInfo(), "21.1.0 25-06-03");
    EXPECT_EQ(Multi_GetVersion(), "21.1.0 25-06-03");
    // The default source already exists, so this gives its id 0 again and adds nothing, as the
    // missing source 1 shows.
    EXPECT_EQ(Multi_CreateDefaultSource(), 0);
    EXPECT_EQ(Multi_GetSource(1), nullptr);
    for (std::int32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(Multi_CreateSource(), id);
        EXPECT_EQ(Multi_GetSource(id)->FIndex, id);
    }
    // An existing source has the scale 1000 even without a device, while an unknown id gives 0.
    EXPECT_EQ(Multi_GetCalibrationScale(2), 1000);
}

TEST_F(MultiSourceTest, OptionsReachEveryExistingAndLaterSource) {
    Multi_CreateSource();
    Multi_CreateSource();
    // The value 4 switches on neither of the two options.
    Multi_SetOption(4);
    for (std::int32_t id = 0; id < 3; ++id) {
        EXPECT_FALSE(Multi_GetSource(id)->FExpertMode);
        EXPECT_FALSE(Multi_GetSource(id)->FOpt7019);
    }
    Multi_SetOption(CMultiOptionExpert);
    for (std::int32_t id = 0; id < 3; ++id) {
        EXPECT_TRUE(Multi_GetSource(id)->FExpertMode);
        // The report conversion follows the source.
        EXPECT_TRUE(Multi_GetSource(id)->FState.ExpertMode);
        EXPECT_FALSE(Multi_GetSource(id)->FOpt7019);
    }
    // Expert mode was set by the earlier call and is still on after this one, as the last loop
    // checks.
    Multi_SetOption(CMultiOption7019);
    // The demo options are read from SimulState() and belong to no single source; the second call
    // leaves both switched on.
    Multi_SetDemoOptions(false, true);
    EXPECT_FALSE(SimulState().DemoDGX());
    EXPECT_TRUE(SimulState().DemoIVC());
    Multi_SetDemoOptions(true, true);
    // This source is created after the options were set and has to take them over; the loop below
    // includes it.
    const std::int32_t later = Multi_CreateSource();
    for (std::int32_t id = 0; id <= later; ++id) {
        EXPECT_TRUE(Multi_GetSource(id)->FExpertMode);
        EXPECT_TRUE(Multi_GetSource(id)->FState.ExpertMode);
        EXPECT_TRUE(Multi_GetSource(id)->FOpt7019);
    }
}

TEST_F(MultiSourceTest, OpenFailuresLeaveTheSourceClosedWithTheirReason) {
    const std::int32_t id = Multi_CreateSource();
    TSourceLog log(*Multi_GetSource(id));

    std::string connection = ":x";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrFailed);
    EXPECT_EQ(connection, "Invalid connection string: :x");
    EXPECT_TRUE(log.Has("SplitConnectionString: Invalid connection string: :x"));
    // The string is rejected before the factory is asked, so no device was made.
    EXPECT_TRUE(Factory.Made.empty());

    // Here the string is accepted and a device is made, but its open fails; the source must not
    // keep that device.
    Factory.FailNextOpen = OVN_DeviceNotConnected;
    connection = "192.168.1.20";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrFailed);
    EXPECT_EQ(connection, "open failed on purpose");
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
    EXPECT_TRUE(log.Has("Multi_OpenConnectionEx(" + std::to_string(id) + "): open failed on purpose"));

    // A bad archive time names the whole connection string.
    connection = "ARCHIVE:10.0.0.1:5000";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrFailed);
    EXPECT_EQ(connection, "TCP-Archive StartTime missing: ARCHIVE:10.0.0.1:5000");

    // The failure text never exceeds what a caller may be handed.
    connection = std::string(2000, 'n');
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrFailed);
    // The text is cut to exactly the limit, so a long name still leaves the caller a filled
    // string.
    EXPECT_EQ(connection.size(), CMultiTextMax);
}

TEST_F(MultiSourceTest, SuccessfulOpenMergesTheDeviceIdentityAndCloseFreesTheDevice) {
    std::atomic<int> alive{0};
    NextDevice([&](const TSourceDeviceArgs& a) {
        auto d = std::make_unique<TCountedDevice>(OVN_HID, a.LogId, alive);
        // The serial number is set before the device is handed over, so the open can merge it into
        // the device list that Multi_FindDeviceInfo searches.
        d->SetSerialNumberValue(4321);
        return d;
    });
    const std::int32_t id = Multi_CreateSource();
    std::string connection = "DemoData";
    ASSERT_EQ(Multi_OpenConnection(id, connection, false), msrOk);
    // A successful open leaves the string as it was, which lets the test use it again further
    // down.
    EXPECT_EQ(connection, "DemoData");
    EXPECT_EQ(alive, 1);
    ASSERT_NE(Multi_GetActualDevice(id), nullptr);
    EXPECT_EQ(Multi_GetSerialNumber(id), 4321);
    const TOVN_DeviceInfo* info = Multi_FindDeviceInfo(4321);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SerialNumber, 4321);
    EXPECT_EQ(Multi_FindDeviceInfo(1), nullptr);

    {
        // The log is built on the source object, so the block ends it before Multi_Finalize
        // removes that source.
        TSourceLog log(*Multi_GetSource(id));
        Multi_CloseConnection(id);
        EXPECT_TRUE(log.Has("Multi_CloseConnection(" + std::to_string(id) + ")"));
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);

    // Finalising closes what is still open.
    ASSERT_EQ(Multi_OpenConnection(id, connection, false), msrOk);
    EXPECT_EQ(alive, 1);
    // TearDown finalises once more, so a second Multi_Finalize in a row has to be harmless.
    Multi_Finalize();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(Multi_FindDeviceInfo(4321), nullptr);
    // After finalising, this call gives msrOk for an id that no longer exists; while the layer
    // runs, an unknown id gives msrSourceNotFound.
    EXPECT_EQ(Multi_StopSaveReportData(id), msrOk);
    EXPECT_EQ(Multi_GetSource(id), nullptr);
}

TEST_F(MultiSourceTest, SettingsAndDebugFilesReachTheSource) {
    const std::int32_t id = Multi_CreateSource();
    EXPECT_EQ(Multi_SetOutputPath(id, Folder.Dir()), "");
    EXPECT_EQ(Multi_GetSource(id)->FOutputPath, Folder.Dir());
    // Without a name the file is called after the source id; a given name takes the id's place, as
    // with "named" below.
    EXPECT_EQ(Multi_DebugFileAll(id, true, std::nullopt), "");
    EXPECT_EQ(Multi_GetDebugFileName(id), Folder.File("OVN_DLL_LOG_" + std::to_string(id) + ".txt"));
    EXPECT_EQ(Multi_DebugFlags(id, true, false), msrOk);
    EXPECT_TRUE(Multi_GetSource(id)->FReportLog);
    EXPECT_EQ(Multi_DebugFileErrors(id, true, std::string("named")), "");
    EXPECT_EQ(Multi_GetDebugFileName(id), Folder.File("OVN_DLL_LOG_named.txt"));
    // The flags were logged before the name changed, so their line stands in the first file, which
    // remains after the switch.
    EXPECT_TRUE(Contains(Folder.Read("OVN_DLL_LOG_" + std::to_string(id) + ".txt"),
                         "Multi_DebugFlags(" + std::to_string(id) + "): ReportLog=True, LowLevelLog=False"));
    Multi_DebugFileAll(id, false, std::nullopt);

    EXPECT_EQ(Multi_SetDecimalSeparator(id, ','), msrOk);
    EXPECT_EQ(Multi_GetSource(id)->GetDecimalSeparator(), ',');
    EXPECT_EQ(Multi_SetKeep7016(id, true), msrOk);
    EXPECT_TRUE(Multi_GetSource(id)->FKeep7016);

    // No folder can be made beneath a plain file, so this path must fail, and the source keeps the
    // output path it had.
    const std::string blocked = Folder.File("plain");
    Folder.Write("plain", "a file, not a folder");
    EXPECT_TRUE(Contains(Multi_SetOutputPath(id, blocked + "/sub/"), "Invalid path("));
    EXPECT_EQ(Multi_GetSource(id)->FOutputPath, Folder.Dir());
}

TEST_F(MultiSourceTest, RecordingResultsOnAClosedAndAnOpenSource) {
    const std::int32_t closed = Multi_CreateSource();
    EXPECT_EQ(Multi_SaveBinaryData(closed, "A"), msrNotConnected);
    EXPECT_EQ(Multi_StopSaveBinaryData(closed), msrNotConnected);
    // With nothing being recorded, stopping a report file gives msrFailed, while stopping a binary
    // one on a closed source gives msrNotConnected.
    EXPECT_EQ(Multi_StopSaveReportData(closed), msrFailed);
    // A report file that cannot start says so.
    Multi_GetSource(closed)->FOutputPath = Folder.File("missing") + "/";
    // The path was put straight into the field, past the check in Multi_SetOutputPath. The result
    // is msrNotConnected although the missing folder is the cause: the same closed source succeeds
    // once the path is good.
    EXPECT_EQ(Multi_SaveReportData(closed, "A"), msrNotConnected);
    EXPECT_EQ(Multi_SetOutputPath(closed, Folder.Dir()), "");
    // Recording reports needs no connection, unlike recording binary data.
    EXPECT_EQ(Multi_SaveReportData(closed, "A"), msrOk);
    EXPECT_EQ(Multi_StopSaveReportData(closed), msrOk);

    const std::int32_t open = OpenFake(OVN_HID, ptColdfire, 70);
    EXPECT_EQ(Multi_SetOutputPath(open, Folder.Dir()), "");
    EXPECT_EQ(Multi_SaveBinaryData(open, "B"), msrOk);
    EXPECT_EQ(Multi_StopSaveBinaryData(open), msrOk);
    EXPECT_EQ(Multi_StopSaveBinaryData(open), msrNotConnected) << "no recording was running";
}

TEST_F(MultiSourceTest, AFreedSourceIsClosedAndItsIdIsNeverUsedAgain) {
    TFakeDevice* device = nullptr;
    const std::int32_t id = OpenFake(OVN_HID, ptColdfire, 70, &device);
    // Created before the other one is freed, so that a source stands behind the gap.
    const std::int32_t later = Multi_CreateSource();
    Multi_FreeSource(id);
    EXPECT_EQ(Multi_GetSource(id), nullptr);
    std::string connection = "DemoData";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrSourceNotFound);
    EXPECT_EQ(connection, "Source-ID " + std::to_string(id) + " not found");
    EXPECT_EQ(Multi_GetSerialNumber(id), -1);
    EXPECT_NE(Multi_GetSource(later), nullptr);
    // The gap is not filled: with ids 1 and 2 given out and 1 freed, the next source gets 3.
    EXPECT_EQ(Multi_CreateSource(), later + 1);
    // The expert option still reaches the sources behind the freed one.
    Multi_SetOption(CMultiOptionExpert);
    EXPECT_TRUE(Multi_GetSource(later)->FExpertMode);
    // The layer's own source stays.
    Multi_FreeSource(0);
    EXPECT_NE(Multi_GetSource(0), nullptr);
}

TEST_F(MultiSourceTest, CalibrationAndCorrectionDataAreGatedByDeviceAndFirmware) {
    enum TRoutine { Calibration, SetRSX, CheckRSX };
    // The rows stand on both sides of the firmware limits: with ptColdfire 61 and 62 for
    // calibration, 66 and 67 for correction data; with ptESP 108 and 109. The device type counts
    // as well: OVN_Serial is refused calibration even at 200 but may check correction data at 109.
    const struct {
        TRoutine Routine;
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        bool Supported;
    } cases[] = {
        {Calibration, OVN_Simul, ptUnknown, 200, false}, {Calibration, OVN_Serial, ptESP, 200, false},
        {Calibration, OVN_HID, ptColdfire, 61, false},   {Calibration, OVN_HID, ptColdfire, 62, true},
        {Calibration, OVN_Remote, ptESP, 108, false},    {Calibration, OVN_Remote, ptESP, 109, true},
        {SetRSX, OVN_Simul, ptUnknown, 200, false},      {SetRSX, OVN_HID, ptColdfire, 66, false},
        {SetRSX, OVN_HID, ptColdfire, 67, true},         {SetRSX, OVN_CDC, ptESP, 108, false},
        {CheckRSX, OVN_HID, ptColdfire, 66, false},      {CheckRSX, OVN_HID, ptColdfire, 67, true},
        {CheckRSX, OVN_Remote, ptESP, 108, false},       {CheckRSX, OVN_Serial, ptESP, 109, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Routine) + " type " + std::to_string(c.Type) + " firmware " +
                     std::to_string(c.Firmware));
        // Each row opens a source of its own, so no state of an earlier device can affect the
        // gate.
        const std::int32_t id = OpenFake(c.Type, c.Peer, c.Firmware);
        std::int32_t result = 0;
        switch (c.Routine) {
        case Calibration:
            result = Multi_SetCalibrationData(id, "1.5;2.5");
            break;
        case SetRSX:
            result = Multi_SetRSXData(id, "garbage");
            break;
        case CheckRSX:
            result = Multi_CheckReadRSXData(id);
            break;
        }
        // Past the gate a call may still fail, for instance over the text "garbage", so a
        // supported row only rules out msrNotSupported.
        if (c.Supported)
            EXPECT_NE(result, msrNotSupported);
        else
            EXPECT_EQ(result, msrNotSupported);
    }

    // Calibration that passes the gate is the device's to judge.
    const std::int32_t id = OpenFake(OVN_HID, ptColdfire, 62);
    EXPECT_EQ(Multi_SetCalibrationData(id, "1.5;2.5"), msrOk);
    EXPECT_EQ(Multi_SetCalibrationData(id, "not a number"), msrFailed);
    const std::int32_t closed = Multi_CreateSource();
    // For calibration a source without a device counts as not found, although its id exists.
    EXPECT_EQ(Multi_SetCalibrationData(closed, "1.5"), msrSourceNotFound);
}

TEST_F(MultiSourceTest, CorrectionDataReadWhileOneRunsStartsNothing) {
    TFakeDevice* device = nullptr;
    // Firmware 67 is the lowest that passes the correction data gate for this device; below it
    // both the check and the read would stop there.
    const std::int32_t id = OpenFake(OVN_HID, ptColdfire, 67, &device);
    ASSERT_NE(device, nullptr);
    // A count of 0 or more stands for a reading in progress, here at slice 2; -1 further down
    // means that none is running.
    device->LastRSXReadCount = 2;
    TSourceLog log(*Multi_GetSource(id));
    EXPECT_EQ(Multi_CheckReadRSXData(id), msrCmdIgnored);
    EXPECT_TRUE(log.Has("Multi_CheckReadRSXData reading is running, slice=2"));
    // The check reports the running read as msrCmdIgnored, but the read itself returns msrOk and
    // does nothing. Only the log, the empty command queue and the untouched device show that it
    // was ignored.
    EXPECT_EQ(Multi_ReadRSXData(id), msrOk);
    EXPECT_TRUE(log.Has("Multi_ReadRSXData is running (slice=2) -> ignore"));
    EXPECT_EQ(Multi_GetPendingCmdCount(id), 0);
    EXPECT_TRUE(device->Written.empty());

    device->LastRSXReadCount = -1;
    EXPECT_EQ(Multi_CheckReadRSXData(id), msrOk);
    EXPECT_EQ(Multi_ReadRSXData(id), msrOk);
    // The read has started: the count went from -1 to 0, so another one would now be ignored.
    EXPECT_EQ(device->LastRSXReadCount, 0);
}

TEST_F(MultiSourceTest, OpenRunsOutsideTheLockAndACloseCancelsIt) {
    // Opened first, because the next NextDevice call replaces the factory slot that both opens
    // use.
    const std::int32_t other = OpenFake(OVN_HID, ptColdfire, 70);
    TLatch latch;
    std::atomic<int> alive{0};
    NextDevice(
        [&](const TSourceDeviceArgs& a) { return std::make_unique<TSlowOpenDevice>(a.LogId, alive, latch); });
    const std::int32_t id = Multi_CreateSource();

    std::string connection = "DemoData";
    std::int32_t result = -1;
    std::thread opener([&] { result = Multi_OpenConnection(id, connection, false); });
    // From here on the opener is known to be inside OpenPort, so the calls below really meet a
    // source that is being opened.
    EXPECT_TRUE(latch.AwaitWaiting(1));

    // The source being opened counts as closed; every call returns.
    EXPECT_EQ(Multi_GetSerialNumber(id), -1);
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
    EXPECT_EQ(Report(id), "");
    std::string command = "\x01";
    EXPECT_EQ(Multi_SetCommand(id, command), msrCmdIgnored);
    EXPECT_EQ(command, "No connection, Command ignored: 01");
    std::string tools;
    EXPECT_EQ(Multi_GetToolsBytes(id, 5, tools), -msrNotConnected);
    EXPECT_EQ(Multi_SaveBinaryData(id, "A"), msrNotConnected);
    // Other sources and the rest of the layer go on.
    EXPECT_NE(Multi_GetActualDevice(other), nullptr);
    // Creating a source must not wait for the open either; if the open held the layer's lock, the
    // test would hang here or earlier.
    EXPECT_EQ(Multi_CreateSource(), id + 1);

    Multi_CloseConnection(id);
    // The close returns while OpenPort is still running on the device, so the device must not be
    // destroyed yet. The opener drops it once the latch lets it go, which brings the count to 0
    // after the join.
    EXPECT_EQ(alive, 1);
    latch.Open();
    opener.join();
    // The opener thread writes result and connection, so both are read only after its join.
    EXPECT_EQ(result, msrFailed);
    EXPECT_EQ(connection, "Connection closed while opening");
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);

    // Without a close the open ends with the device installed.
    TLatch second;
    NextDevice([&](const TSourceDeviceArgs& a) {
        return std::make_unique<TSlowOpenDevice>(a.LogId, alive, second);
    });
    // The cancelled open left its failure text in the string.
    connection = "DemoData";
    std::thread again([&] { result = Multi_OpenConnection(id, connection, false); });
    EXPECT_TRUE(second.AwaitWaiting(1));
    second.Open();
    again.join();
    EXPECT_EQ(result, msrOk);
    EXPECT_EQ(alive, 1);
    EXPECT_NE(Multi_GetActualDevice(id), nullptr);
}

TEST_F(MultiSourceTest, LoopOptionReachesThePlaybackDevice) {
    // Puts back the file device maker saved in SetUp, so the file below is played by the real
    // playback device and not by a fake.
    Factory.F.FileDevice = FSavedFactory.FileDevice;
    InstallFactory();
    Folder.Write("20250603_101500_A_OVN_ReportData.txt", "7015; 1\r\n");
    const std::string name = Folder.File("20250603_101500_A_OVN_ReportData.txt");
    const std::int32_t id = Multi_CreateSource();
    // Both rounds open the same source with no close between them, and looping comes first, so the
    // second round shows that the option does not carry over to the next open.
    for (const bool loop : {true, false}) {
        std::string connection = name + (loop ? " LOOP_FOR_EVER" : "");
        ASSERT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
        EXPECT_TRUE(Multi_IsFileDevice(id));
        // The cast gives null for any other kind of device, so the check after it also proves that
        // the real playback class was installed.
        const auto* file = dynamic_cast<const TOVN_FileDeviceItem*>(Multi_GetActualDevice(id)->FDevice);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->LoopForEver.load(), loop);
    }
}
