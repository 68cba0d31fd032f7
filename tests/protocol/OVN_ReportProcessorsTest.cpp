/*
 * Checks the functions that turn one received report into its text line and keep the counters and
 * checks that go with it. Report joins a code and a payload, the peer type of the host decides how
 * the payload is read, and the State carries codes, counters and flags from one call to the next.
 * Golden tables fix the exact text; the other tests send reports in sequence and watch State, the
 * fake host and the log. Order matters there: data is counted only after a time stamp, and a
 * packed group is finished through ProcessPackedReport. Simulator, FPGA and text input have
 * functions of their own.
 */
#include "protocol/OVN_ReportProcessors.h"

#include <gtest/gtest.h>

#include "fakes/FakeReportHost.h"
#include "fakes/LogCapture.h"
#include "protocol/ReportTestBytes.h"

namespace {

// The same code is read differently for the two peers: 0x7002 shows a hex word for CColdFire, but
// trimmed text for CESP.
constexpr std::uint8_t CColdFire = 1;
constexpr std::uint8_t CESP = 2;

// State refers to the Host beside it, so a copied TSource would still work on the first one's
// Host. The peer type must be set before a report is processed, since it selects how the report is
// decoded.
struct TSource {
    TFakeReportHost Host;
    TReportConversionState State;
    explicit TSource(std::uint8_t peerType = CColdFire, int logId = -1) {
        Host.PeerType = peerType;
        State.Name = "TSourceItem[1]";
        State.LogId = logId;
        State.Host = &Host;
    }
};

// 24 big-endian 32-bit values: 1234, -500, then zeros.
std::string AckValues() {
    // Values are thousandths, so these two print as 1.234 and -0.500. With the 22 zeros added
    // below, the payload has 24 values, 96 bytes.
    std::string v = Bytes("00 00 04 D2 FF FF FE 0C");
    return v + std::string(22 * 4, '\0');
}

// Each field is a number padded to 14 characters and a semicolon. Unlike measured values, the line
// ends with a semicolon.
std::string AckLine() {
    std::string line = "7901;         1.234;        -0.500;";
    for (int i = 0; i < 22; ++i)
        line += "         0.000;";
    return line;
}

struct TLineCase {
    const char* Name;
    std::uint8_t Peer;
    // Matters for the raw data rows under 0x6000, which outside expert mode give the 7FF0 line in
    // place of their bytes.
    bool Expert;
    std::string Report;
    std::string Line;
};

} // namespace

// Report bytes to text lines: the stored and transmitted form of every report.
TEST(ProcessBinReport, GoldenLines) {
    // 3.25 in packed form: the first hex digit is 1, and the remaining 0xD00000000 is divided by 2
    // to the power of 34.
    const std::string v325 = Bytes("10 00 0D 00 00 00 00");
    // Measured values fill 26 characters after the semicolon, interval counter values 13. ESP32
    // doubles have the lowest byte first, so its raw data is printed from the last byte back. Code
    // 0x7016 counts steps of 100 ms: 0x78 is 120, a whole second, and becomes "7015; 12", while
    // 0x7D is 125 and becomes an empty status. An expected empty line means that the report is not
    // passed on.
    const TLineCase cases[] = {
        // ColdFire measurement values
        {"packed phase", CColdFire, false, Report(0x0900, v325), "0900;" + Right("3.25000000000", 26)},
        {"packed phase, exponent nibble 0", CColdFire, false, Report(0x0000, Bytes("00 00 00 00 00 00 01")),
         "0000;" + Right("0.0000019", 26)},
        {"packed frequency", CColdFire, false, Report(0x2900, Bytes("00 04 C4 B4 00 00 00")),
         "2900;" + Right("10000.000000000000", 26)},
        {"packed difference -0", CColdFire, false, Report(0x4000, Bytes("0F FF FF FF FF FF FF")),
         "4000;                -0.0000019"},
        {"packed raw data", CColdFire, true, Report(0x6000, Bytes("01 02 03 04 05 06 07")),
         "6000; 0102,0304,0506"},
        {"packed raw data outside expert mode", CColdFire, false,
         Report(0x6000, Bytes("01 02 03 04 05 06 07")), "7FF0; unsupported mode"},
        // ESP32 measurement values
        {"ESP phase", CESP, false, Report(0x0000, Bytes("00 00 00 00 00 00 E0 0F")),
         "0000; " + Right("0.5000000000", 25)},
        {"ESP frequency in Hz", CESP, false, Report(0x2000, Bytes("00 00 00 00 D0 12 63 41")),
         "2000;" + Right("10000.00000000000", 26)},
        {"ESP difference", CESP, false, Report(0x4000, Bytes("00 00 00 00 00 00 D0 BF")),
         "4000;" + Right("-0.2500000", 26)},
        {"ESP raw data", CESP, true, Report(0x6000, Bytes("01 02 03 04 05 06 07 08")),
         "6000; 0605,0403,0201"},
        {"ESP raw data outside expert mode", CESP, false, Report(0x6000, Bytes("01 02 03 04 05 06 07 08")),
         "7FF0; unsupported mode"},
        // interval counter
        {"IVC two channels", CColdFire, false,
         Report(0x7900, Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00")),
         "7900;        50.00;      1025.00;"},
        {"IVC limits", CColdFire, false, Report(0x7900, Bytes("E8 87 74 03 FF FF FF 80 00 68 07 00 00 00")),
         "7900;        -9.99;1000000000.00;"},
        {"IVC one channel", CColdFire, false, Report(0x7900, Bytes("E8 43 1F 0A 00 00")),
         "7900;       1025.00;"},
        {"IVC one channel, bad length", CColdFire, false, Report(0x7900, Bytes("E8 43 1F 0A 00")), ""},
        {"IVC 15 bytes before any data", CColdFire, false,
         Report(0x7900, Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00 00")), ""},
        {"IVC ESP two channels", CESP, false,
         Report(0x7900, Bytes("E8 87 74 03 0A 00 00 00 D0 0F 68 07 00 00 00 00")),
         "7900;        50.00;      1025.00;"},
        {"IVC ESP one channel", CESP, false, Report(0x7900, Bytes("E8 43 1F 0A 00 00 00 00")),
         "7900;       1025.00;"},
        // status lines
        {"empty status", CColdFire, false, Report(0x7000, ""), "7000;"},
        {"version up to the user slot", CColdFire, false, Report(0x7001, "VERSION 1.23 User2 / more"),
         "7001VERSION 1.23 User2 / 21.1.0 25-06-03"},
        {"version without user", CColdFire, false, Report(0x7001, "VERSION 1.23"),
         "7001VERS / 21.1.0 25-06-03"},
        {"ESP version whole", CESP, false, Report(0x7001, "VERSION 2.0 / # 00A1B2C3 User 2"),
         "7001VERSION 2.0 / # 00A1B2C3 User 2 / SW: 21.1.0 25-06-03"},
        {"one word", CColdFire, false, Report(0x7002, Bytes("12 34")), "7002; $1234"},
        {"one word, ESP default", CESP, false, Report(0x7002, "ok "), "7002: ok"},
        {"block done", CColdFire, false, Report(0x7003, ""), "7003; Block done"},
        {"two words", CColdFire, false, Report(0x7004, Bytes("12 34 56 78")), "7004; $1234, $5678"},
        {"24-bit value", CESP, false, Report(0x7005, Bytes("12 34 56")), "7005; $123456"},
        {"seconds", CColdFire, false, Report(0x7015, Bytes("00 00 00 78")), "7015; 120"},
        {"100 ms at a whole second", CColdFire, false, Report(0x7016, Bytes("00 00 00 78")), "7015; 12"},
        {"100 ms between seconds", CColdFire, false, Report(0x7016, Bytes("00 00 00 7D")), "7000;"},
        {"option word, ESP", CESP, false, Report(0x7019, Bytes("78 56 34 12")), "7019; $12345678"},
        {"header changed", CColdFire, false, Report(0x7020, Bytes("29 00")), "7020; $2900"},
        {"channel selection dropped", CColdFire, false, Report(0x7021, Bytes("00 00 03")), ""},
        {"buffer cleared", CESP, false, Report(0x7022, ""), "7022; Buffer cleared"},
        {"connected users", CColdFire, false, Report(0x7030, std::string(16, '\0')),
         "7030; Connected users:  1: 10.0.0.1 (me)  2: ---  3: usb  4: ---"},
        {"text report", CColdFire, false, Report(0x7040, "hello "), "7040; hello "},
        {"byte and words", CColdFire, false,
         Report(0x7055, Bytes("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")),
         "7055; $01; $0203; $0405; $0607; $0809; $0A0B; $0C0D; $0E0F"},
        {"repeated seconds dropped", CColdFire, false, Report(0x7114, Bytes("00 00 00 05")), ""},
        {"repeated 100 ms dropped", CColdFire, false, Report(0x7115, Bytes("00 00 00 05")), ""},
        {"repeated seconds, ESP default", CESP, false, Report(0x7114, "x"), "7114: x"},
        {"acknowledge values", CColdFire, false, Report(0x7901, AckValues()), AckLine()},
        {"byte, word, two longs", CColdFire, false, Report(0x79A0, Bytes("01 02 03 00 00 00 07 08 09 0A 0B")),
         "79A0; $01; $0203; $0007; $8090A0B"},
        {"bytes", CColdFire, false, Report(0x7ADC, Bytes("01 FE")), "7ADC 01 FE"},
        {"long and words", CColdFire, false,
         Report(0x7ADD, Bytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")),
         "7ADD 00010203 0405 0607 0809 0A0B 0C0D 0E0F"},
        {"one word 7D1A", CColdFire, false, Report(0x7D1A, Bytes("AB CD")), "7D1A; $ABCD"},
        {"7E1A", CColdFire, false, Report(0x7E1A, Bytes("01 02 03 04 05 06 07 08 09 0A 0B")),
         "7E1A; $01=$03: $0405; $0607; $0809; $0A0B"},
        {"7E1B", CColdFire, false, Report(0x7E1B, Bytes("01 02 03 04 05 06 07 08 09 0A")),
         "7E1B; $01; $0203; $0405; $0607; $090A"},
        {"device text, ColdFire", CColdFire, false, Report(0x7EFF, " text "), "7EFF: text"},
        {"device text, ESP", CESP, false, Report(0x7EFF, " text "), "7EFF text "},
        {"data loss, ColdFire", CColdFire, false, Report(0x7F21, "lost"), "7F21"},
        {"data loss, ESP", CESP, false, Report(0x7F21, " lost"), "7F21:  lost"},
        {"overflow clear", CColdFire, false, Report(0x7F23, ""),
         "7F23; Receive Buffer cleared after buffer overflow"},
        {"re-sync", CColdFire, false, Report(0x7F51, " Sync \r\n"), "7F51: Sync"},
        {"scrambler", CColdFire, false, Report(0x7FF2, "Scrambler in use!"), "7FF2: Scrambler in use!"},
        {"overrun, ColdFire untrimmed", CColdFire, false, Report(0x7FF2, "Overrun "), "7FF2: Overrun "},
        {"overrun, ESP trimmed", CESP, false, Report(0x7FF2, "Overrun "), "7FF2: Overrun"},
        {"reference ok", CColdFire, false, Report(0x7FF8, "10MHz ok\n"), "7FF8: 10MHz ok"},
        {"user in use without user id", CColdFire, false, Report(0x7FFA, " busy "), "7FFA: busy"},
        {"unknown status", CESP, false, Report(0x7ABC, "\t hi "), "7ABC: hi"},
    };
    // Each row gets a new source, so no counter or flag from an earlier row can change its line.
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSource src(c.Peer);
        src.State.ExpertMode = c.Expert;
        EXPECT_EQ(ProcessBinReport(src.State, c.Report), c.Line);
        // Rows with an empty line are recorded too, so exactly one entry is expected even there.
        ASSERT_EQ(src.Host.ReportData.size(), 1u);
        EXPECT_EQ(src.Host.ReportData[0], c.Line);
    }
}

TEST(ProcessBinReport, LinesThatDependOnTheDeviceAndSource) {
    {
        // With a user id in the host the payload text is replaced; without one, as in the table
        // above, the trimmed payload is shown.
        TSource src;
        src.Host.UserID = 3;
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7FFA, "busy")), "7FFA: UserID 3 already in use");
    }
    {
        // The payload goes to the host, and the host's answer is the line as it stands, code
        // included.
        TSource src;
        src.Host.Answer7902 = "7902; 0000 1234";
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7902, Bytes("01 02"))), "7902; 0000 1234");
        EXPECT_EQ(src.Host.Payloads7902, std::vector<std::string>{Bytes("01 02")});
    }
    {
        // With Report7016 set, a stamp between two seconds is shown in its own units. 0x7D is 125,
        // which without the flag would give "7000;".
        TSource src;
        src.State.Report7016 = true;
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7016, Bytes("00 00 00 7D"))), "7016; 125");
        // A line from the host's per-second check takes the place of the stamp. It is left set for
        // the third call, where 0x82 is 130, a whole second, and must still give "7015; 13".
        src.Host.PerSecondLine = "7F22: Measurement missing: expected 1, found 0";
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7016, Bytes("00 00 00 7F"))), src.Host.PerSecondLine);
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7016, Bytes("00 00 00 82"))), "7015; 13")
            << "a whole second never asks the per-second check";
    }
    {
        // Fifteen bytes do not divide into seven-byte channels. As data was seen before, the error
        // becomes a line of its own, and ReportCode changes with it so that later steps see 7F90.
        TSource src;
        src.State.IVCDataSeen = true;
        EXPECT_EQ(ProcessBinReport(src.State,
                                   Report(0x7900, Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00 00"))),
                  "7F90: Sync Error with IVC data");
        EXPECT_EQ(src.State.ReportCode, 0x7F90);
    }
    {
        TSource src;
        // The State's separator applies to acknowledge and interval counter lines alike. The first
        // 35 characters are the code with its semicolon, 5, and two fields of 15.
        src.State.FormatSettings.DecimalSeparator = ',';
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7901, AckValues())).substr(0, 35),
                  "7901;         1,234;        -0,500;");
        EXPECT_EQ(ProcessBinReport(src.State, Report(0x7900, Bytes("E8 43 1F 0A 00 00"))),
                  "7900;       1025,00;");
    }
}

// A value that belongs to no channel never shows in another channel's field.
TEST(ProcessBinReport, IntervalCounterSyncErrorDropsTheWholeLine) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // Channels 3 and 2 are good, channel 1 carries the marker of another channel.
    const std::string payload = Bytes("E8 87 74 03 0A 00 00 E8 87 74 03 0A 00 00 E8 87 74 03 0A 00 00");
    // The length is right, 21 bytes for three channels, so only the marker can reveal the error.
    // IVCDataSeen is still false, hence an empty line and no 7F90.
    EXPECT_EQ(ProcessBinReport(src.State, Report(0x7900, payload)), "");
    EXPECT_NE(log.Text().find("TSourceItem[1].ProcessBinData: ignore first 7900 SyncError E887"),
              std::string::npos);
    // The host's second is written even though the line is dropped.
    EXPECT_EQ(src.Host.ReceivedSecWrites, std::vector<std::uint32_t>{1});
}

TEST(ProcessBinReport, StatusReportsResetTheChecks) {
    struct TCase {
        const char* Name;
        std::uint8_t Peer;
        std::string Report;
        // Whether the report must clear the data and time stamp checks.
        bool Reset;
        int ReSyncs;
        // Text that must appear in the log, spaces included, as some of these lines have two
        // before the arrow. Null means that no text is looked for.
        const char* Log;
    };
    // The effect can depend on peer and text: "Scrambler in use!" under 0x7FF2 is only logged for
    // CColdFire, but counts as an overrun for CESP. Of these reports only 0x7F51 is also counted
    // as a re-sync.
    const TCase cases[] = {
        {"header changed", CColdFire, Report(0x7020, Bytes("29 00")), true, 0,
         "TSourceItem[1]ProcessBinData: header changed -> reset data/timestamp checks"},
        {"header changed, ESP", CESP, Report(0x7020, Bytes("29 00")), true, 0,
         "TSourceItem[1]ProcessESPBinData: header changed -> reset data/timestamp checks"},
        {"buffer cleared", CColdFire, Report(0x7022, ""), true, 0,
         "TSourceItem[1].ProcessBinData: receive buffer cleared -> reset data/timestamp checks"},
        {"data loss", CESP, Report(0x7F21, ""), true, 0,
         "TSourceItem[1].ProcessESPBinData: 7F21 Data loss  -> reset data/timestamp checks"},
        {"overflow clear", CColdFire, Report(0x7F23, ""), true, 0,
         "TSourceItem[1].ProcessBinData: receive buffer cleared  -> reset data/timestamp checks"},
        {"re-sync", CColdFire, Report(0x7F51, "x"), true, 1,
         "TSourceItem[1].ProcessBinData: Re-Sync -> reset data/timestamp checks"},
        {"overrun", CColdFire, Report(0x7FF2, "Overrun"), true, 0,
         "TSourceItem[1].ProcessBinData: receive input data overrun -> reset data/timestamp checks"},
        {"scrambler only logs", CColdFire, Report(0x7FF2, "Scrambler in use!"), false, 0,
         "TSourceItem[1].ProcessBinData: Scrambler in use"},
        {"scrambler text from ESP resets", CESP, Report(0x7FF2, "Scrambler in use!"), true, 0,
         "TSourceItem[1].ProcessESPBinData: receive input data overrun -> reset data/timestamp checks"},
        {"channel selection", CColdFire, Report(0x7021, ""), false, 0,
         "TSourceItem[1].ProcessBinData Do NOT report ChannelSelection data to app"},
        {"plain status", CColdFire, Report(0x7003, ""), false, 0, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TSource src(c.Peer, log.Id());
        // Set to values that differ from a fresh State, so a reset can be told from a report that
        // leaves them alone.
        src.State.FirstDataReceived = true;
        src.State.FirstTimestampReceived = true;
        src.State.dataCounter = 7;
        src.State.timestampCounter = 3;
        ProcessBinReport(src.State, c.Report);
        EXPECT_EQ(src.Host.DataChecksResets, c.Reset ? 1 : 0);
        EXPECT_EQ(src.State.FirstDataReceived, !c.Reset);
        // Rows without a reset must keep the 7, as a status report is not counted as data.
        EXPECT_EQ(src.State.dataCounter, c.Reset ? 0 : 7);
        EXPECT_EQ(src.Host.ReSyncs, c.ReSyncs);
        if (c.Log) {
            EXPECT_NE(log.Text().find(c.Log), std::string::npos) << log.Text();
        }
    }
}

TEST(ProcessBinReport, DeviceSideEffectsOfStatusReports) {
    TSource src;
    // The version report passes this setting on to the device, so one call with true is expected.
    src.Host.IVCOnly = true;
    ProcessBinReport(src.State, Report(0x7001, "VERSION"));
    EXPECT_EQ(src.Host.IVConlyCalls, std::vector<bool>{true});
    // 0x7FF9 raises the reference clock error and 0x7FF8 clears it, so the order of the two calls
    // gives true, then false.
    ProcessBinReport(src.State, Report(0x7FF9, "bad"));
    ProcessBinReport(src.State, Report(0x7FF8, "ok"));
    EXPECT_EQ(src.Host.ReferenceClockErrors, (std::vector<bool>{true, false}));
    ProcessBinReport(src.State, Report(0x7030, Bytes("01 02")));
    EXPECT_EQ(src.Host.UsersPayloads, std::vector<std::string>{Bytes("01 02")});
}

TEST(ProcessBinReport, TimestampBookkeeping) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // One measured value under 0x0000, sent several times below.
    const std::string value = Report(0x0000, Bytes("10 00 0D 00 00 00 00"));
    ProcessBinReport(src.State, value);
    EXPECT_TRUE(src.State.FirstDataReceived);
    EXPECT_EQ(src.State.dataCounter, 0) << "counted only once a time stamp was seen";

    // The first stamp starts the counting. ReceivedSec takes the number as sent, 10, without
    // turning the 100 ms steps into seconds.
    ProcessBinReport(src.State, Report(0x7016, Bytes("00 00 00 0A")));
    EXPECT_TRUE(src.State.FirstTimestampReceived);
    EXPECT_EQ(src.State.timestampCounter, 1);
    EXPECT_EQ(src.Host.ReceivedSec, 10u);
    EXPECT_EQ(src.State.LastDataCode, 0x7016);

    ProcessBinReport(src.State, value);
    ProcessBinReport(src.State, value);
    EXPECT_EQ(src.State.dataCounter, 2);
    // A stamp closes the second: the two values counted since the last stamp move to
    // DataInLastSecond, and dataCounter starts again at 0.
    ProcessBinReport(src.State, Report(0x7015, Bytes("00 00 00 02")));
    EXPECT_EQ(src.State.DataInLastSecond, 2);
    EXPECT_EQ(src.State.dataCounter, 0);
    EXPECT_EQ(src.State.timestampCounter, 2);
    EXPECT_EQ(src.State.LastDataCode, 0x0000) << "0x7015 is no data code";

    const std::string text = log.Text();
    EXPECT_NE(text.find("TSourceItem[1].ProcessBinReport: FirstDataReceived"), std::string::npos);
    EXPECT_NE(text.find("TSourceItem[1].ProcessBinReport: FirstTimestampReceived"), std::string::npos);
    // The first stamp is announced by ProcessBinReport alone; the same message from ProcessBinData
    // would mean it was logged twice.
    EXPECT_EQ(text.find(".ProcessBinData: FirstTimestampReceived"), std::string::npos);
}

TEST(ProcessBinReport, LostDataFlagCountsAnOverflowAndResets) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // Starts as if a stamp had been seen, so that the reset has something to clear.
    src.State.FirstTimestampReceived = true;
    // Bit 15 in 0x8900 says that the device lost data. The value is still good and is passed on,
    // with the flag kept in the printed code.
    EXPECT_EQ(ProcessBinReport(src.State, Report(0x8900, Bytes("10 00 0D 00 00 00 00"))),
              "8900;" + Right("3.25000000000", 26));
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 1);
    EXPECT_EQ(src.Host.DataChecksResets, 1);
    // Stored without bit 15, so the flag does not look like a change of header.
    EXPECT_EQ(src.State.DataHeader, 0x0900);
    // 0x10000 lies above any 16-bit code, so it cannot be mistaken for a real one.
    EXPECT_EQ(src.State.LastDataCode, 0x10000) << "a code with bit 15 set is no data code";
    EXPECT_NE(log.Text().find(
                  "TSourceItem[1].CheckHeader: Device reports lost data -> reset data/timestamp checks"),
              std::string::npos);
}

TEST(ProcessBinReport, PackedGroupGivesOneLinePerReport) {
    TSource src;
    const std::string a = Bytes("10 00 0D 00 00 00 00");
    const std::string b = Bytes("10 00 0E 00 00 00 00");
    const std::string c = Bytes("10 00 0F 00 00 00 00");
    // The low digit of the first byte is the number of reports after the first: F2 announces three
    // values that share one header. The first call returns only the first line.
    std::vector<std::string> lines{ProcessBinReport(src.State, Bytes("F2 80 00") + a + b + c)};
    // The caller has to go on until PackedCount is 0, or the rest of the group is lost to it.
    while (src.State.PackedCount > 0)
        lines.push_back(ProcessPackedReport(src.State));
    // Only the first line shows the lost-data flag, 8000; the values after it are printed with
    // 0000, so one loss is not reported three times.
    EXPECT_EQ(lines, (std::vector<std::string>{"8000;" + Right("3.25000000000", 26),
                                               "0000;" + Right("3.50000000000", 26),
                                               "0000;" + Right("3.75000000000", 26)}));
    EXPECT_EQ(src.Host.ReportData, lines);
}

TEST(ProcessBinReport, RepeatedTimestampDropsTheDataAlreadyPassedOn) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // Sets up a device that sends second 5 again after two of its values were already passed on.
    src.Host.ReceivedSec = 5;
    src.State.DataCounterAtClear = 2;
    const std::string value = Bytes("10 00 0D 00 00 00 00");
    // Stamp 5 equals ReceivedSec, so it is a repeat, and the 2 from DataCounterAtClear becomes the
    // number of values to drop.
    EXPECT_EQ(ProcessBinReport(src.State, Report(0x7114, Bytes("00 00 00 05"))), "");
    EXPECT_EQ(src.State.ignoreDataPerSecondCounter, 2);
    EXPECT_NE(log.Text().find("TSourceItem[1].ProcessBinData START ignore Data"), std::string::npos);

    // A packed group of two: both dropped, and the group is used up.
    EXPECT_EQ(ProcessBinReport(src.State, Bytes("F1 00 00") + value + value), "");
    // A dropped value still uses up its place in the group: F1 announced two, so one is left.
    EXPECT_EQ(src.State.PackedCount, 1);
    EXPECT_EQ(ProcessPackedReport(src.State), "");
    EXPECT_EQ(src.State.PackedCount, 0);
    EXPECT_NE(log.Text().find("TSourceItem[1].ProcessPackedReport END ignore Data"), std::string::npos);
    EXPECT_TRUE(src.Host.ReportData.size() == 1) << "dropped reports are not recorded";
    // Both drops are used up, so the next value passes again.
    EXPECT_EQ(ProcessBinReport(src.State, Report(0x0000, value)), "0000;" + Right("3.25000000000", 26));

    // A different time stamp drops nothing.
    TSource other;
    // The last second is 5 and the stamp is 6, so the three values counted so far belong to a
    // finished second and none may be dropped.
    other.Host.ReceivedSec = 5;
    other.State.dataCounter = 3;
    ProcessBinReport(other.State, Report(0x7115, Bytes("00 00 00 06")));
    EXPECT_EQ(other.State.ignoreDataPerSecondCounter, 0);
}

TEST(ProcessBinReport, ThirtyValuesAreCutToTwentyFour) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    std::string values;
    for (int i = 0; i < 30; ++i)
        values += Bytes("10 00 0D 00 00 00 00");
    const std::string line = ProcessBinReport(src.State, Report(0x0000, values));
    // Four characters of code and 24 fields of 27, a semicolon and 26 characters each. The line
    // for 62 ESP32 doubles below must have the same length.
    EXPECT_EQ(line.size(), 4u + 24 * 27);
    EXPECT_NE(
        log.Text().find("ERROR: TSourceItem[1].CheckHeader Measured data too long, 30 channels reported, "
                        "truncated to 24 channels"),
        std::string::npos);

    TSource esp(CESP);
    const std::string doubles(62 * 8, '\0');
    EXPECT_EQ(ProcessBinReport(esp.State, Report(0x0000, doubles)).size(), 4u + 24 * 27);
}

TEST(ProcessBinReport, ReportLogWritesTheLineIndented) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    src.State.ReportLog = true;
    // The line is logged as well as returned, set in by blanks to stand apart from the other log
    // lines.
    ProcessBinReport(src.State, Report(0x7003, ""));
    EXPECT_NE(log.Text().find("         7003; Block done"), std::string::npos);
}

TEST(ProcessFPGAReport, PhasesStatusAndLostData) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // One FPGA value has 16 bytes, lowest byte first: a 64-bit count of periods, here 12, and a
    // double for the fraction, here 0.5.
    const std::string value = Bytes("0C 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 3F");
    // The printed code loses the low byte 01, while DataHeader keeps the full 0x0101.
    EXPECT_EQ(ProcessFPGAReport(src.State, Report(0x0101, value)), "0100;" + Right("12.50000000", 26));
    EXPECT_EQ(src.State.DataHeader, 0x0101);
    // The flag in bit 15 survives in the printed code and counts one overflow on the host.
    EXPECT_EQ(ProcessFPGAReport(src.State, Report(0x8101, value)), "8100;" + Right("12.50000000", 26));
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 1);
    // Status codes are accepted here too and give the same line as ProcessBinReport.
    EXPECT_EQ(ProcessFPGAReport(src.State, Report(0x7002, Bytes("12 34"))), "7002; $1234");
    EXPECT_EQ(src.Host.ReportData.size(), 3u);

    // 25 values, one more than a line can hold, must be cut to 24 and logged.
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += value;
    EXPECT_EQ(ProcessFPGAReport(src.State, Report(0x0100, many)).size(), 4u + 24 * 27);
    const std::string text = log.Text();
    EXPECT_NE(
        text.find(
            "TSourceItem[1].ProcessFPGAReport: Device reports lost data  -> reset data/timestamp checks"),
        std::string::npos);
    EXPECT_NE(text.find("TSourceItem[1].ProcessFPGAReport: FirstDataReceived"), std::string::npos);
    EXPECT_NE(text.find(".ProcessFPGAReport Measured data too long, 25 channels"), std::string::npos);
}

TEST(ProcessDemoReport, GoldenLines) {
    struct TCase {
        const char* Name;
        std::string Report;
        std::string Line;
    };
    // Simulator values are plain doubles with the lowest byte first and are printed unscaled: 12.5
    // with 11 decimals as a phase, 15 for a frequency, 2 for the interval counter. A report that
    // already is text passes as it is. Some codes that ProcessBinReport prints with their value,
    // such as 0x7002, show only the code here.
    const TCase cases[] = {
        {"text report passes", "7902; 0000 1234", "7902; 0000 1234"},
        {"phase", Report(0x0000, Bytes("00 00 00 00 00 00 29 40")), "0000;" + Right("12.50000000000", 26)},
        {"frequency", Report(0x2000, Bytes("00 00 00 00 00 00 D0 BF")),
         "2000;" + Right("-0.250000000000000", 26)},
        {"interval counter", Report(0x7900, Bytes("00 00 00 00 00 00 29 40")),
         "7900;" + Right("12.50", 13) + ";"},
        {"empty", Report(0x7000, ""), "7000;"},
        {"version", Report(0x7001, " SIM 1.0 "), "7001SIM 1.0 / 21.1.0 25-06-03"},
        {"seconds", Report(0x7015, Bytes("00 00 00 78")), "7015; 120"},
        {"100 ms whole second", Report(0x7016, Bytes("00 00 00 78")), "7015; 12"},
        {"100 ms", Report(0x7016, Bytes("00 00 00 7D")), "7000;"},
        {"header changed", Report(0x7020, Bytes("29 00")), "7020; $2900"},
        {"buffer cleared", Report(0x7022, ""), "7022; Buffer cleared"},
        {"overflow clear", Report(0x7F23, ""), "7F23; Receive Buffer cleared after buffer overflow"},
        {"acknowledge values", Report(0x7901, AckValues()), AckLine()},
        {"word shows nothing", Report(0x7002, Bytes("12 34")), "7002"},
        {"channel selection shows nothing", Report(0x7021, Bytes("00 00 03")), "7021"},
        {"reference ok shows nothing", Report(0x7FF8, "ok"), "7FF8"},
        {"other", Report(0x7FFB, " obsolete\r\n"), "7FFB: obsolete"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The record is compared as a whole, so a second entry for the same report would also
        // fail.
        TSource src;
        EXPECT_EQ(ProcessDemoReport(src.State, c.Report), c.Line);
        EXPECT_EQ(src.Host.ReportData, std::vector<std::string>{c.Line});
    }
}

TEST(ProcessDemoReport, PerSecondCheckComesBeforeTheWholeSecond) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // 0x78 is 120, a whole second, and the check still comes first here. ProcessBinReport has the
    // opposite order and would print "7015; 12".
    src.Host.PerSecondLine = "7F22: Timestamp missing: x";
    EXPECT_EQ(ProcessDemoReport(src.State, Report(0x7016, Bytes("00 00 00 78"))), src.Host.PerSecondLine);
    // Cleared so that the next stamp is printed and not replaced by the same line again.
    src.Host.PerSecondLine.clear();
    src.State.Report7016 = true;
    EXPECT_EQ(ProcessDemoReport(src.State, Report(0x7016, Bytes("00 00 00 7D"))), "7016; 125");
    EXPECT_TRUE(src.Host.ReceivedSecWrites.empty()) << "the simulator's time stamps do not reach the device";
    src.Host.UserID = 1;
    EXPECT_EQ(ProcessDemoReport(src.State, Report(0x7FFA, "")), "7FFA: UserID 1 already in use");
    ProcessDemoReport(src.State, Report(0x7022, ""));
    EXPECT_NE(log.Text().find(
                  "TSourceItem[1].ProcessDemoReport:receive buffer cleared -> reset data/timestamp checks"),
              std::string::npos);
    EXPECT_NE(log.Text().find("TSourceItem[1].ProcessDemoReport: FirstTimestampReceived"), std::string::npos);
}

TEST(ProcessTxtReport, KeepsTheBookkeepingOfTextLines) {
    TLogCapture log;
    TSource src(CColdFire, log.Id());
    // The function reads the code from the first four characters as hex. The value itself is not
    // looked at in this test, only the bookkeeping.
    ProcessTxtReport(src.State, "0900;       3.25000000000");
    EXPECT_TRUE(src.State.FirstDataReceived);
    EXPECT_EQ(src.State.DataHeader, 0x0900);
    ProcessTxtReport(src.State, "7015; 12");
    EXPECT_TRUE(src.State.FirstTimestampReceived);
    EXPECT_EQ(src.State.timestampCounter, 1);
    // This is the first value after a stamp, so it is the first to be counted; the one before the
    // stamp only set FirstDataReceived.
    ProcessTxtReport(src.State, "0900;       3.25000000000");
    EXPECT_EQ(src.State.dataCounter, 1);
    ProcessTxtReport(src.State, "7FF9: Reference invalid");
    // The re-sync clears the checks, so FirstDataReceived falls back to false, but LastDataCode
    // still names the last measured value.
    ProcessTxtReport(src.State, "7F51: Sync");
    EXPECT_EQ(src.Host.ReferenceClockErrors, std::vector<bool>{true});
    EXPECT_EQ(src.Host.ReSyncs, 1);
    EXPECT_FALSE(src.State.FirstDataReceived);
    EXPECT_EQ(src.State.LastDataCode, 0x0900);
    // The text form carries the lost-data flag too: 8900 is header 0900 with bit 15 set, and
    // counts as an overflow.
    ProcessTxtReport(src.State, "8900;       3.25000000000");
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 1);
    // A line that does not start with a hex code is refused with an exception, so callers passing
    // on unchecked text must expect one.
    EXPECT_THROW(ProcessTxtReport(src.State, "x"), EConvertError);

    const std::string text = log.Text();
    EXPECT_NE(text.find("TSourceItem[1].ProcessTxtReport: dataCounter=1"), std::string::npos);
    // These lines are written without the source name.
    EXPECT_NE(text.find(" ProcessTxtReport: Reference Clock Error"), std::string::npos);
    EXPECT_NE(text.find(" ProcessTxtReport: Re-Sync -> reset data/timestamp checks"), std::string::npos);
}
