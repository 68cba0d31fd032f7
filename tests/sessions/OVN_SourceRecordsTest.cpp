/*
 * Checks the records that GetReportStruct makes out of what a device sends. Simulator messages,
 * USB frames and text lines are fed to fake devices, and each test fetches records one at a time
 * and looks at kind, code and data. Several reports come out changed, merged into a message or not
 * at all, and in the last case the record's kind is rkNone. Some tests set the source's counters
 * and flags directly to reach a state without feeding a long history.
 */
#include <gtest/gtest.h>

#include "core/CircularBuffer.h"
#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"
#include "sessions/OVN_Source.h"
#include "sessions/SourceRig.h"

namespace {

// A simulator message record.
std::string DemoMessage(std::uint16_t code, const std::string& body) {
    // The code follows the four leading bytes with its high byte first, then one byte with the
    // body's length, so a body can have at most 255 bytes.
    return Bytes({0xFB, 0xFB, 0xFB, 0xFC, code >> 8, code & 0xFF, static_cast<int>(body.size())}) + body;
}

// A ColdFire measurement at 10 ms with one packed phase value.
const std::string CMeasurement = UsbFrame(Bytes({0x03, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01}));

// The source is built from Factory.F, so Factory has to stand first. The source owns the device,
// and Dev serves to feed it and to set its errors.
struct TRecordRig {
    TRecordingFactory Factory;
    TSourceItem Source{0, nullptr, false, Factory.F};
    TFakeDevice* Dev = nullptr;

    explicit TRecordRig(TOVN_DeviceType type, TOVN_PeerType peer = ptUnknown) {
        auto d = std::make_unique<TFakeDevice>(type, peer, Source.FLogId);
        std::string error;
        d->OpenPort(error);
        // Makes the fake simulator deliver the kind of message that DemoMessage builds.
        if (type == OVN_Simul) d->SetDemoData(true);
        Dev = d.get();
        Source.SetActualDevice(std::move(d), true);
    }

    TOVN_ReportStruct Next() {
        TGetReportItemStruct order;
        order.Source = &Source;
        Source.GetReportStruct(order);
        // The order ends in state 2 even when there was nothing to deliver; the kind tells the
        // difference.
        EXPECT_EQ(order.State, 2);
        return order.Report;
    }
};

} // namespace

TEST(TSourceItemRecords, TenthsStampsBecomeSecondsStampsOrAreDropped) {
    TRecordRig rig(OVN_Simul);
    // 12340 tenths are 1234 whole seconds, which is 0x04D2 in the data expected below.
    rig.Dev->Feed(DemoMessage(0x7016, Bytes({0, 0, 0x30, 0x34}))); // 12340
    TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetKind(), rkMessage);
    EXPECT_EQ(r.GetHeader(), 0x7015);
    EXPECT_EQ(r.GetDataString(), Bytes({0x00, 0x00, 0x04, 0xD2}));

    // 12345 is not divisible by ten. Such a stamp is dropped unless FKeep7016 is set, and then it
    // passes with its code and value unchanged.
    rig.Dev->Feed(DemoMessage(0x7016, Bytes({0, 0, 0x30, 0x39}))); // 12345
    EXPECT_EQ(rig.Next().GetKind(), rkNone);
    rig.Source.FKeep7016 = true;
    rig.Dev->Feed(DemoMessage(0x7016, Bytes({0, 0, 0x30, 0x39})));
    r = rig.Next();
    EXPECT_EQ(r.GetHeader(), 0x7016);
    EXPECT_EQ(r.GetTimestampValue(), 12345);
}

TEST(TSourceItemRecords, StatusRecordsOfARecordDevice) {
    TRecordRig rig(OVN_Simul);
    // The number comes back in the text of 7FFA, which replaces the text the device sent.
    rig.Dev->SetUserID(2);
    rig.Dev->Feed(DemoMessage(0x7021, Bytes({0, 0, 3})));
    EXPECT_EQ(rig.Next().GetKind(), rkNone);

    rig.Dev->Feed(DemoMessage(0x7FFA, "too many users"));
    TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetHeader(), 0x7FFA);
    EXPECT_EQ(r.GetDataString(), "UserID 2 already in use");

    // A buffer overflow is set as an error but delivered as a message with code 7F23, not as a
    // record of kind rkError.
    rig.Dev->SetError(OVN_Err_ReceiveBufferOverflow, "overflow");
    r = rig.Next();
    EXPECT_EQ(r.GetKind(), rkMessage);
    EXPECT_EQ(r.GetHeader(), 0x7F23);
    EXPECT_EQ(r.GetDataString(), "Receive Buffer cleared after buffer overflow");
}

TEST(TSourceItemRecords, RepeatedErrorRecordsAreDeliveredOnce) {
    TRecordRig rig(OVN_Simul);
    for (int i = 0; i < 3; ++i) {
        // The same error is set anew in each round, so it is the source that has to suppress the
        // second and third.
        rig.Dev->SetError(OVN_Err_ConnectFailed, "simulator stalled");
        const TOVN_ReportStruct r = rig.Next();
        if (i == 0) {
            EXPECT_EQ(r.GetKind(), rkError);
            EXPECT_EQ(r.GetErrorCode(), OVN_Err_ConnectFailed);
            EXPECT_EQ(r.GetErrorText(), "simulator stalled");
        } else {
            EXPECT_EQ(r.GetKind(), rkNone) << i;
        }
    }
}

// A write error ends the connection. The device's own text "write failed" gives way to the text
// about the closed port, whereas the connect error in the test above keeps its text.
TEST(TSourceItemRecords, FatalErrorRecordCarriesTheTextAndClosesTheSource) {
    TRecordRig rig(OVN_Simul);
    rig.Dev->SetError(OVN_WriteError, "write failed");
    const TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetKind(), rkError);
    EXPECT_EQ(r.GetErrorCode(), OVN_WriteError);
    EXPECT_EQ(r.GetErrorText(), "No connection to device. Port closed");
    EXPECT_FALSE(rig.Source.IsOpen());
}

TEST(TSourceItemRecords, ColdFireVersionKeepsModelAndUserSlotThenTheInterfaceVersion) {
    TRecordRig rig(OVN_HID, ptColdfire);
    // The version text is cut after the user slot, so "rest" is lost, and the interface version is
    // appended. The result is kept in FVersionText and becomes the first header line of the log.
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x01}) + "PHM x User3 rest"));
    const TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetHeader(), 0x7001);
    EXPECT_EQ(r.GetDataString(), "PHM x User3 / SW: 21.1.0 25-06-03");
    EXPECT_EQ(rig.Source.FVersionText, "PHM x User3 / SW: 21.1.0 25-06-03");
    EXPECT_EQ(GetLogHeader(rig.Source.FLogId)->at(0), rig.Source.FVersionText);
}

// Three measurements follow the stamp of second 5. When the device announces a repeat from second
// 5 with code 7114, the next three are the same ones again and are dropped; the fourth is new and
// is delivered.
TEST(TSourceItemRecords, RepeatFromATimeStampDropsTheMeasurementsAlreadyDelivered) {
    TRecordRig rig(OVN_HID, ptColdfire);
    TSourceLog log(rig.Source);
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 5})));
    EXPECT_EQ(rig.Next().GetHeader(), 0x7015);
    for (int i = 0; i < 3; ++i) {
        rig.Dev->Feed(CMeasurement);
        EXPECT_EQ(rig.Next().GetKind(), rkPhase) << i;
    }
    rig.Dev->Feed(UsbFrame(Bytes({0x71, 0x14, 0, 0, 0, 5})));
    EXPECT_EQ(rig.Next().GetKind(), rkNone);
    for (int i = 0; i < 3; ++i) {
        rig.Dev->Feed(CMeasurement);
        EXPECT_EQ(rig.Next().GetKind(), rkNone) << i;
    }
    rig.Dev->Feed(CMeasurement);
    EXPECT_EQ(rig.Next().GetKind(), rkPhase);
    const std::string text = log.Text();
    const std::string end = ".GetReportStruct END ignore Data";
    ASSERT_NE(text.find(end), std::string::npos) << text;
    // A second search from behind the first hit finds nothing, so the end of the dropping is
    // logged once.
    EXPECT_EQ(text.find(end, text.find(end) + 1), std::string::npos);
    EXPECT_TRUE(log.Has(".GetReportStruct START ignore Data"));
}

TEST(TSourceItemRecords, ContinuityMessageBecomesTheNextRecord) {
    TRecordRig rig(OVN_HID, ptColdfire);
    // The first check after a start stays silent; clearing the flag makes this one report.
    rig.Source.FFirstCheckFlag = false;
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 5})));
    rig.Next();
    for (int i = 0; i < 3; ++i) {
        rig.Dev->Feed(CMeasurement);
        rig.Next();
    }
    rig.Source.FState.LastDataCode = 0x7015;
    // The stamp of second 6 closes a second with three measurements, where one every 10 ms would
    // make 100. The stamp itself is delivered first, and the message follows on the next call
    // without new input.
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 6})));
    EXPECT_EQ(rig.Next().GetHeader(), 0x7015);
    const TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetHeader(), 0x7F22);
    EXPECT_EQ(r.GetDataString(), "Measurement missing: expected 100, found 3");
}

TEST(TSourceItemRecords, BufferClearedOfARecordDeviceIsAClearRecord) {
    TRecordRig rig(OVN_Simul);
    rig.Source.FState.dataCounter = 4;
    rig.Dev->Feed("junk");
    // Clearing the buffer behind the source's back has to be noticed. The source then notes its
    // data count of 4 and sets the first-check flag again, so that the gap is not reported as lost
    // measurements.
    rig.Dev->ReceiveBuffer->Clear();
    const TOVN_ReportStruct r = rig.Next();
    EXPECT_EQ(r.GetHeader(), 0x7022);
    EXPECT_EQ(r.GetDataString(), "Buffer cleared");
    EXPECT_EQ(rig.Source.FState.DataCounterAtClear, 4);
    EXPECT_TRUE(rig.Source.FFirstCheckFlag);
}

TEST(TSourceItemRecords, TextSourceRecordsAndAClosedSource) {
    TTempFolder folder("records");
    folder.Write("r_OVN_ReportData.txt", "");
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    TGetReportItemStruct order;
    source.GetReportStruct(order);
    EXPECT_EQ(order.Report.GetKind(), rkNone);
    EXPECT_EQ(order.State, 2);

    ASSERT_EQ(OpenString(source, folder.File("r_OVN_ReportData.txt")), OVN_No_Err);
    // The file on disk is empty; the lines come from the fake text device that the factory made
    // for this name.
    auto* file = static_cast<TFakeTextFile*>(factory.Last().Device);
    file->Lines = {"7015; 7", "7001PHM 1 User1 V 45", "0320;  1.25"};
    source.GetReportStruct(order);
    EXPECT_EQ(order.Report.GetHeader(), 0x7015);
    EXPECT_EQ(order.Report.GetTimestampValue(), 7);
    source.GetReportStruct(order);
    EXPECT_EQ(source.FVersionText, "7001PHM 1 User1 V 45");
    source.GetReportStruct(order);
    EXPECT_EQ(order.Report.GetHeader(), 0x0320);
    // Three lines were read, but the stamp and the version do not count as measurements.
    EXPECT_EQ(source.FState.dataCounter, 1);
}

TEST(TSourceItemRecords, PackedItemsAreDeliveredOneByOneAndDroppedOneByOne) {
    TRecordRig rig(OVN_HID, ptColdfire);
    const std::string item = Bytes({0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01});
    // One frame holds the code 0320 once and then three items of seven bytes, the same bytes that
    // follow the code in CMeasurement. One frame thus feeds three calls of Next.
    const std::string packed = UsbFrame(Bytes({0xF2, 0x03, 0x20}) + item + item + item);
    rig.Dev->Feed(packed);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.Next().GetKind(), rkPhase) << i;
    EXPECT_EQ(rig.Next().GetKind(), rkNone);

    // One measurement to drop takes exactly one item of the group.
    rig.Source.FState.ignoreDataPerSecondCounter = 1;
    rig.Dev->Feed(packed);
    EXPECT_EQ(rig.Next().GetKind(), rkNone);
    EXPECT_EQ(rig.Next().GetKind(), rkPhase);
    EXPECT_EQ(rig.Next().GetKind(), rkPhase);
    EXPECT_EQ(rig.Next().GetKind(), rkNone);
}

// A recording of delivered records: the 100 ms stamps, each whole second as a
// seconds stamp, one phase average a second. Played back it is as continuous
// as it was live; a second without its measurement is still found.
TEST(TSourceItemRecords, RecordedTenthsStampsPlayBackAsContinuousAsTheyRan) {
    struct TCase {
        const char* Name;
        // 0 lies outside the seconds 11 to 17, so in that case no measurement is left out.
        int SecondWithoutMeasurement;
        std::vector<std::string> Messages;
    };
    const TCase cases[] = {
        {"clean", 0, {}},
        {"one measurement lost", 14, {"Measurement missing: expected 1, found 0 after 1s"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder("records");
        folder.Write("p_OVN_ReportData.txt", "");
        TRecordingFactory factory;
        TSourceItem source(0, nullptr, false, factory.F);
        ASSERT_EQ(OpenString(source, folder.File("p_OVN_ReportData.txt")), OVN_No_Err);
        auto* file = static_cast<TFakeTextFile*>(factory.Last().Device);
        file->Lines = {"7020; $1900"};
        for (int second = 11; second <= 17; ++second) {
            file->Lines.push_back("7015; " + std::to_string(second));
            if (second != c.SecondWithoutMeasurement)
                file->Lines.push_back("1900;  " + std::to_string(second) + ".25;  " + std::to_string(second) + ".5");
            // For second 11 these are the stamps 111 to 119. The tenth that falls on the whole
            // second is missing here because it was recorded as a 7015 stamp.
            for (int tenth = 1; tenth <= 9; ++tenth)
                file->Lines.push_back("7016; " + std::to_string(second * 10 + tenth));
        }
        // A second is judged when the next stamp arrives, so second 17 needs this one to be
        // checked.
        file->Lines.push_back("7015; 18");
        std::vector<std::string> messages;
        TGetReportItemStruct order;
        for (std::size_t k = 0; k < file->Lines.size() + 4; ++k) {
            source.GetReportStruct(order);
            if (order.Report.GetHeader() == 0x7F22) messages.push_back(order.Report.GetDataString());
        }
        EXPECT_EQ(messages, c.Messages);
        // The checks ran past their first, silent round.
        EXPECT_FALSE(source.FFirstCheckFlag);
    }
}
