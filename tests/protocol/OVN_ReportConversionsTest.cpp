/*
 * Checks the converters that turn binary payloads, text fields and records of doubles into a
 * TOVN_ReportStruct, whose kind, header, values and decimals are then read back. A test sets the
 * codes, offsets or flags the converter takes from the State of a TSource, runs it, and unpacks
 * single values with PhaseAt or DoubleAt. Phases come out as whole periods plus a fraction,
 * frequencies as doubles in Hz whatever unit came in. Some reports without values end as rkNone,
 * while text that cannot be parsed throws EConvertError. Several tests reuse one record, so a
 * conversion must replace what the previous one left in it.
 */
#include "protocol/OVN_ReportConversions.h"

#include <gtest/gtest.h>

#include "fakes/FakeReportHost.h"
#include "fakes/LogCapture.h"
#include "protocol/ReportTestBytes.h"

namespace {

// State points at the Host inside the same object, so do not copy a TSource: the copy's State
// would still refer to the first Host. Tests that read the log pass log.Id(); the others keep -1.
struct TSource {
    TFakeReportHost Host;
    TReportConversionState State;
    explicit TSource(int logId = -1) {
        State.Name = "TSourceItem[2]";
        State.LogId = logId;
        State.Host = &Host;
    }
};

// GetPhases fills a whole array, so one entry is picked from a local one. The index counts from
// zero and is not checked here.
TOVN_PhaseValue PhaseAt(const TOVN_ReportStruct& r, int i) {
    TReportPhases phases;
    r.GetPhases(phases);
    return phases[static_cast<std::size_t>(i)];
}

// Also used for channels beyond the input, such as index 2 of an acknowledge line with two values,
// which must read as 0.0.
double DoubleAt(const TOVN_ReportStruct& r, int i) {
    TChannelValues values;
    r.GetDoubles(values);
    return values[static_cast<std::size_t>(i)];
}

// Makes the input for the ProcessESP and ProcessCF functions. Each value is an eight-byte double
// with the lowest byte first: 00 00 00 00 00 00 04 40 is 2.5.
TOVN_ReportStruct DoubleRecord(std::uint16_t header, const std::string& bytes) {
    TOVN_ReportStruct r;
    r.SetDoubleBytes(header, bytes);
    return r;
}

} // namespace

TEST(ConvertBinMeasurementReport, PhasesInPeriodsAndFrequenciesInHz) {
    struct TCase {
        const char* Name;
        std::int32_t Header;
        const char* Payload;
        TOVN_ReportKind Kind;
        std::int64_t Periods;
        double Value; // fraction of a phase, or the double
        std::uint8_t Decimals;
    };
    // The first hex digit sets the scale of the other thirteen. With 1 the divisor is 2 to the
    // power of 34: 0xD00000000 gives 3.25. With 0 it is 2 to the power of 19: 0x4C4B4000000 gives
    // 10000000 Hz, and a difference with all thirteen digits F is -1, so -1/524288.
    const TCase cases[] = {
        {"phase plus offset", 0x0000, "10 00 0D 00 00 00 00", rkPhase, 262147, 0.25, 11},
        {"frequency 10000 kHz", 0x2900, "00 04 C4 B4 00 00 00", rkDouble, 0, 10000000.0, 12},
        {"difference -1.5", 0x4000, "1F FF FA 00 00 00 00", rkPhase, -1, -0.5, 11},
        {"difference -0", 0x4000, "0F FF FF FF FF FF FF", rkPhase, 0, -1.0 / 524288, 7},
        {"raw data has no values", 0x6000, "01 02 03 04 05 06 07", rkNone, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSource src;
        // Added to plain phases only: 3.25 becomes 262147 periods and 0.25, while the differences
        // under 0x4000 stay as sent.
        src.State.PeriodOffset[0] = 262144;
        src.State.DataHeader = c.Header;
        src.State.ReportCode = c.Header;
        TOVN_ReportStruct r;
        ConvertBinMeasurementReport(r, src.State, Bytes(c.Payload));
        ASSERT_EQ(r.GetKind(), c.Kind);
        // A record of kind rkNone has no header or values worth comparing.
        if (c.Kind == rkNone) continue;
        EXPECT_EQ(r.GetHeader(), c.Header);
        EXPECT_EQ(r.GetValueCount(), 1);
        EXPECT_EQ(r.GetDecimals()[0], c.Decimals);
        if (c.Kind == rkPhase) {
            // Periods and fraction are cut towards zero and carry the same sign, so -1.5 is -1 and
            // -0.5, not -2 and 0.5.
            EXPECT_EQ(PhaseAt(r, 0).Periods, c.Periods);
            EXPECT_DOUBLE_EQ(PhaseAt(r, 0).Fraction, c.Value);
        } else {
            EXPECT_DOUBLE_EQ(DoubleAt(r, 0), c.Value);
        }
    }
}

TEST(ConvertBinIVCMeasurementReport, ValuesOrSyncError) {
    // Two channels of seven bytes each. One byte more, as in the next string, no longer divides by
    // seven and counts as a sync error.
    const std::string good = Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00");
    const std::string bad = good + Bytes("00");
    {
        TSource src;
        src.State.ReportCode = 0x7900;
        TOVN_ReportStruct r;
        ConvertBinIVCMeasurementReport(r, src.State, good);
        ASSERT_EQ(r.GetKind(), rkDouble);
        EXPECT_EQ(r.GetHeader(), 0x7900);
        EXPECT_EQ(r.GetValueCount(), 2);
        EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 50.0);
        EXPECT_DOUBLE_EQ(DoubleAt(r, 1), 1025.0);
        EXPECT_EQ(r.GetDecimals()[1], 2);
    }
    // A sync error is reported only after interval counter data was seen before; until then the
    // report is dropped without a message.
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen);
        TSource src;
        src.State.ReportCode = 0x7900;
        src.State.IVCDataSeen = seen;
        TOVN_ReportStruct r;
        ConvertBinIVCMeasurementReport(r, src.State, bad);
        if (seen) {
            ASSERT_EQ(r.GetKind(), rkMessage);
            EXPECT_EQ(r.GetHeader(), 0x7F90);
            EXPECT_EQ(r.GetDataString(), "7F90: Sync Error with IVC data");
        } else {
            EXPECT_EQ(r.GetKind(), rkNone);
        }
    }
}

TEST(ConvertBinMessageReport, MessagesByCode) {
    TSource src;
    TOVN_ReportStruct r;

    src.State.ReportCode = 0x7901;
    // Values are signed 32-bit thousandths, highest byte first: 0x04D2 is 1234, so 1.234, and
    // 0xFFFFFE0C is -500, so -0.5. Two values are sent, but the record is always filled up to 24
    // channels with three decimals.
    ConvertBinMessageReport(r, src.State, Bytes("00 00 04 D2 FF FF FE 0C"));
    ASSERT_EQ(r.GetKind(), rkDouble);
    EXPECT_EQ(r.GetValueCount(), 24);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 1.234);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 1), -0.5);
    EXPECT_EQ(r.GetDecimals()[23], 3);

    src.State.ReportCode = 0x7902;
    // The text comes from the host, not from the payload. Its leading "7902;" is cut off, because
    // the code is kept in the header of the record.
    src.Host.Answer7902 = "7902; 0000 1234";
    ConvertBinMessageReport(r, src.State, Bytes("01"));
    EXPECT_EQ(r.GetHeader(), 0x7902);
    EXPECT_EQ(r.GetDataString(), " 0000 1234");
    // With no answer from the host the record must become rkNone, although it still held the
    // previous message.
    src.Host.Answer7902.clear();
    ConvertBinMessageReport(r, src.State, Bytes("01"));
    EXPECT_EQ(r.GetKind(), rkNone);

    src.State.ReportCode = 0x7030;
    ConvertBinMessageReport(r, src.State, std::string(16, '\0'));
    EXPECT_EQ(r.GetDataString(), "Connected users:" + src.Host.UsersText);

    src.State.ReportCode = 0x7040;
    ConvertBinMessageReport(r, src.State, "text");
    EXPECT_EQ(r.GetHeader(), 0x7040);
    EXPECT_EQ(r.GetDataString(), "text");
}

TEST(ConvertAsciiPHMMeasurmentReport, PhaseAndFrequencyFields) {
    TLogCapture log;
    TSource src(log.Id());
    TOVN_ReportStruct r;
    src.State.DataHeader = 0x0900;
    // The semicolon at the end does not open a third field, and blanks around a number are
    // ignored. The decimals are the digits written after the separator, here 1 and 4.
    ConvertAsciiPHMMeasurmentReport(r, src.State, "-12.5;    3.0625 ;");
    ASSERT_EQ(r.GetKind(), rkPhase);
    EXPECT_EQ(r.GetHeader(), 0x0900);
    ASSERT_EQ(r.GetValueCount(), 2);
    EXPECT_EQ(PhaseAt(r, 0).Periods, -12);
    EXPECT_DOUBLE_EQ(PhaseAt(r, 0).Fraction, -0.5);
    EXPECT_EQ(PhaseAt(r, 1).Periods, 3);
    EXPECT_DOUBLE_EQ(PhaseAt(r, 1).Fraction, 0.0625);
    EXPECT_EQ(r.GetDecimals()[0], 1);
    EXPECT_EQ(r.GetDecimals()[1], 4);
    EXPECT_NE(log.Text().find("TSourceItem[2]ConvertAsciiPHMMeasurmentReport -12.5;    3.0625 ;"),
              std::string::npos);

    // The separator comes from the State, not from the system. Frequencies are written in kHz and
    // stored in Hz, so -0,25 becomes -250.0, while the decimals still count the digits of the
    // text.
    src.State.FormatSettings.DecimalSeparator = ',';
    src.State.DataHeader = 0x2900;
    ConvertAsciiPHMMeasurmentReport(r, src.State, "10000,000000000000; -0,25");
    ASSERT_EQ(r.GetKind(), rkDouble);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 10000000.0);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 1), -250.0);
    EXPECT_EQ(r.GetDecimals()[0], 12);
    EXPECT_EQ(r.GetDecimals()[1], 2);
}

TEST(ConvertAsciiPHMMeasurmentReport, BadFieldsFailTheReport) {
    // Under 0x0000 the text is read as a phase, which needs a separator to split periods from
    // fraction. Under 0x2000 it is read as a frequency, where the whole field must be a number:
    // trailing letters and "nan" are refused.
    const struct {
        std::int32_t Header;
        const char* Text;
    } cases[] = {
        {0x0000, "123456789012345678901234567890.5"}, // too large for 64 bits
        {0x0000, "12"},                               // no separator
        {0x0000, "1.5;;2.5"},                         // empty field
        {0x2000, "1.5x"},
        {0x2000, "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TSource src;
        src.State.DataHeader = c.Header;
        TOVN_ReportStruct r;
        EXPECT_THROW(ConvertAsciiPHMMeasurmentReport(r, src.State, c.Text), EConvertError);
    }
}

TEST(ConvertAsciiPHMMeasurmentReport, KeepsTwentyFourFields) {
    TLogCapture log;
    TSource src(log.Id());
    std::string text;
    // The log must name the 30 fields that were found, so counting goes on after the 24 that are
    // kept.
    for (int i = 0; i < 30; ++i)
        text += "1.5;";
    TOVN_ReportStruct r;
    src.State.DataHeader = 0;
    ConvertAsciiPHMMeasurmentReport(r, src.State, text);
    EXPECT_EQ(r.GetValueCount(), 24);
    EXPECT_NE(log.Text().find("ConvertAsciiPHMMeasurmentReport Measured data too long, 30 channels reported, "
                              "truncated to 24 channels"),
              std::string::npos);
}

TEST(ConvertAsciiMessageReport, TimestampsAckValuesAndTexts) {
    TSource src;
    TOVN_ReportStruct r;
    src.State.ReportCode = 0x7016;
    // The decimal text is stored as four bytes, highest first, as a binary report would carry it:
    // 4660 is 0x1234.
    ConvertAsciiMessageReport(r, src.State, "4660");
    EXPECT_EQ(r.GetHeader(), 0x7016);
    EXPECT_EQ(r.GetDataString(), Bytes("00 00 12 34"));
    EXPECT_EQ(r.GetTimestampValue(), 4660);
    // A time stamp must be a whole number that fits 32 bits; 4294967296 is one more than the
    // largest.
    EXPECT_THROW(ConvertAsciiMessageReport(r, src.State, "12.5"), EConvertError);
    EXPECT_THROW(ConvertAsciiMessageReport(r, src.State, "4294967296"), EConvertError);

    src.State.ReportCode = 0x7901;
    // Unlike measured values, acknowledge values have three decimals however they were written,
    // and channels without a field are filled with 0.0.
    ConvertAsciiMessageReport(r, src.State, "1.5; 2;");
    EXPECT_EQ(r.GetValueCount(), 24);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 1), 2.0);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 2), 0.0);
    EXPECT_EQ(r.GetDecimals()[0], 3);

    src.State.ReportCode = 0x7FF8;
    ConvertAsciiMessageReport(r, src.State, "10MHz ok");
    EXPECT_EQ(r.GetHeader(), 0x7FF8);
    EXPECT_EQ(r.GetDataString(), "10MHz ok");

    src.State.ReportCode = 0x7900;
    // Interval counter text gives no values, so the record must lose the message it held from the
    // call before.
    ConvertAsciiIVCMeasurmentReport(r, src.State, "1.00; 2.00");
    EXPECT_EQ(r.GetKind(), rkNone);
}

TEST(ProcessESPreport, RestoresPhasesAndKeepsFrequencies) {
    TLogCapture log;
    TSource src(log.Id());
    // Phases restart after 262144 periods. The new value 3.0 is below the last one, 262143.5, so
    // one restart is added: 3 + 262144 = 262147.
    src.State.LastPhase[0] = 262143.5;
    TOVN_ReportStruct r;
    // 3.0 (range 0) after a wrap, -1.5, 0.5 with range 3.
    ProcessESPreport(r, src.State,
                     DoubleRecord(0x0100, Bytes("00 00 00 00 00 00 08 40 00 00 00 00 00 00 F8 BF "
                                                "00 00 00 00 00 00 E0 0F")));
    ASSERT_EQ(r.GetKind(), rkPhase);
    EXPECT_EQ(r.GetHeader(), 0x0100);
    EXPECT_EQ(PhaseAt(r, 0).Periods, 262147);
    // A negative plain phase is logged and replaced by zero. The log counts channels from one, so
    // index 1 appears there as Phase[2].
    EXPECT_EQ(PhaseAt(r, 1).Periods, 0);
    EXPECT_DOUBLE_EQ(PhaseAt(r, 1).Fraction, 0.0);
    // A plain 0.5 ends in E0 3F. Here the last byte is 0F, and the two changed bits carry the
    // range, which must be taken out before the number is read; it also lowers the decimals from
    // 11 to 10.
    EXPECT_DOUBLE_EQ(PhaseAt(r, 2).Fraction, 0.5);
    EXPECT_EQ(r.GetDecimals()[0], 11);
    EXPECT_EQ(r.GetDecimals()[2], 10);
    EXPECT_NE(log.Text().find("ERROR: TSourceItem[2]ProcessESPreport Phase[2] Double < 0 =-1.5"),
              std::string::npos);

    // This double is already in Hz and must not be multiplied by 1000, unlike the values
    // ProcessCFreport takes.
    ProcessESPreport(r, src.State, DoubleRecord(0x2000, Bytes("00 00 00 00 D0 12 63 41")));
    ASSERT_EQ(r.GetKind(), rkDouble);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 10000000.0);

    // Differences may be negative, so the check that sets plain phases to zero does not apply to
    // 0x4000.
    ProcessESPreport(r, src.State, DoubleRecord(0x4000, Bytes("00 00 00 00 00 00 D0 BF")));
    ASSERT_EQ(r.GetKind(), rkPhase);
    EXPECT_DOUBLE_EQ(PhaseAt(r, 0).Fraction, -0.25);
}

TEST(ProcessESPreport, OtherRecordsPassUnchanged) {
    TSource src;
    TOVN_ReportStruct message;
    message.SetMessage(0x7015, Bytes("00 00 00 01"));
    const TOVN_ReportStruct raw = DoubleRecord(0x6000, Bytes("01 02 03 04 05 06 07 08"));
    // Neither a message nor raw data under 0x6000 holds phases or frequencies, so both functions
    // have to hand on the same bytes.
    for (const TOVN_ReportStruct& in : {message, raw}) {
        TOVN_ReportStruct r;
        ProcessESPreport(r, src.State, in);
        EXPECT_EQ(r.GetKind(), in.GetKind());
        EXPECT_EQ(r.GetHeader(), in.GetHeader());
        EXPECT_EQ(r.GetDataString(), in.GetDataString());
        ProcessCFreport(r, src.State, in);
        EXPECT_EQ(r.GetDataString(), in.GetDataString());
    }
}

TEST(ProcessESPreport, SixtyTwoValuesAreCutToTwentyFour) {
    TLogCapture log;
    TSource src(log.Id());
    TOVN_ReportStruct r;
    ProcessESPreport(r, src.State, DoubleRecord(0x0000, std::string(62 * 8, '\0')));
    EXPECT_EQ(r.GetValueCount(), 24);
    EXPECT_NE(log.Text().find(".ProcessESPreport Measured data too long, 62 channels reported"),
              std::string::npos);
}

TEST(ProcessCFreport, FrequenciesInHzAndPhases) {
    TSource src;
    TOVN_ReportStruct r;
    // The input is in kHz: 2.5 must come out as 2500 Hz.
    ProcessCFreport(r, src.State, DoubleRecord(0x2000, Bytes("00 00 00 00 00 00 04 40")));
    ASSERT_EQ(r.GetKind(), rkDouble);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 2500.0);
    EXPECT_EQ(r.GetDecimals()[0], 15);

    ProcessCFreport(r, src.State, DoubleRecord(0x0000, Bytes("00 00 00 00 00 00 FC 3F")));
    ASSERT_EQ(r.GetKind(), rkPhase);
    EXPECT_EQ(PhaseAt(r, 0).Periods, 1);
    EXPECT_DOUBLE_EQ(PhaseAt(r, 0).Fraction, 0.75);
    EXPECT_EQ(r.GetDecimals()[0], 11);
    // Channels without a value have 0 decimals.
    EXPECT_EQ(r.GetDecimals()[1], 0);
}

TEST(ProcessESP_IVCreport, LastValueIsChannelOne) {
    TSource src;
    TOVN_ReportStruct r;
    // Each value takes eight bytes here, against seven in the binary report, and is placed in the
    // order received, so channel 1 is the last entry.
    ProcessESP_IVCreport(r, src.State,
                         DoubleRecord(0x7900, Bytes("E8 87 74 03 0A 00 00 00 E8 87 74 03 14 00 00 00 "
                                                    "D0 0F 68 07 00 00 00 00")));
    ASSERT_EQ(r.GetKind(), rkDouble);
    EXPECT_EQ(r.GetValueCount(), 3);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 0), 50.0);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 1), 2025.0);
    EXPECT_DOUBLE_EQ(DoubleAt(r, 2), 1025.0);
    EXPECT_EQ(r.GetDecimals()[2], 2);
    // A good report moves the host's second on by one, from 0 to 1. The sync errors in the next
    // test must leave it at 0.
    EXPECT_EQ(src.Host.ReceivedSec, 1u);
}

TEST(ProcessESP_IVCreport, SyncErrors) {
    // Channel 1's value carries the marker of another channel.
    const TOVN_ReportStruct in =
        DoubleRecord(0x7900, Bytes("E8 87 74 03 0A 00 00 00 E8 87 74 03 0A 00 00 00"));
    // The text has no "7F90:" in front here, while ConvertBinIVCMeasurementReport puts it into the
    // string itself.
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen);
        TLogCapture log;
        TSource src(log.Id());
        src.State.IVCDataSeen = seen;
        TOVN_ReportStruct r;
        ProcessESP_IVCreport(r, src.State, in);
        if (seen) {
            ASSERT_EQ(r.GetKind(), rkMessage);
            EXPECT_EQ(r.GetHeader(), 0x7F90);
            EXPECT_EQ(r.GetDataString(), "Sync Error with IVC data");
            EXPECT_NE(log.Text().find(".ProcessESP_IVCreport: IVC[1] Sync error"), std::string::npos);
        } else {
            EXPECT_EQ(r.GetKind(), rkNone);
            EXPECT_NE(log.Text().find(".ProcessESP_IVCreport: ignore first 7900 SyncError (Length): Double"),
                      std::string::npos);
        }
        EXPECT_EQ(src.Host.ReceivedSec, 0u);
    }
}

TEST(ProcessESP_UsersReport, ConnectedUsersBecomeTheirText) {
    TSource src;
    TOVN_ReportStruct in;
    in.SetMessage(0x7030, Bytes("0A 00 00 01 00 00 00 00 02 00 00 00 00 00 00 00"));
    TOVN_ReportStruct r;
    ProcessESP_UsersReport(r, src.State, in);
    EXPECT_EQ(r.GetHeader(), 0x7030);
    EXPECT_EQ(r.GetDataString(), "Connected users:" + src.Host.UsersText);
    // The host must get the payload unchanged, as it is the one that turns it into text.
    EXPECT_EQ(src.Host.UsersPayloads, std::vector<std::string>{in.GetDataString()});

    // Messages with another code pass through untouched.
    TOVN_ReportStruct other;
    other.SetMessage(0x7040, "x");
    ProcessESP_UsersReport(r, src.State, other);
    EXPECT_EQ(r.GetDataString(), "x");
}
