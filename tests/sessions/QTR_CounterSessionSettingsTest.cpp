/*
 * Checks how a counter session's settings travel between TProbeSession and a TAppSettings store:
 * what a missing or damaged key turns into, which keys reading adds, and what saving writes or
 * removes. The usual path is a store filled by hand, a session from Make, ReadSettings under the
 * prefix P, then checks on the session's fields and on the text left in the store. Round-trip
 * tests go on with SaveSettings and a second session reading the same store. The store's version
 * has to be set before ReadSettings, because it decides whether signal names come from one list or
 * from one key per bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/App_Settings.h"
#include "core/QTR_Settings.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/ReadBackValues.h"
#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// Goes in front of a session's own keys. The stream key also exists without it, so a test has to
// be exact about which of the two it writes.
const std::string P = "Session_0_";

class CounterSessionSettingsTest : public CounterSessionTest {
protected:
    // A store that already holds the names in the list form.
    static void Modern(TAppSettings& store) { store.WriteInteger("INI_Version", 7); }

    // The index check tells a key stored with an empty text from one that is absent. It is not
    // fatal, so a missing key also shows up as "<missing>" in the caller's comparison.
    std::string Value(TAppSettings& store, const std::string& key) {
        EXPECT_GE(store.IndexOfName(key), 0) << key;
        return store.ReadString(key, "<missing>");
    }
};

TEST_F(CounterSessionSettingsTest, NewSessionReadsDefaultsAndAddsEveryKey) {
    SetSessionProfi(true);
    TAppSettings store;
    Modern(store);
    TProbeSession& s = Make();
    // Both flags start at the opposite of their default, so the checks for true below prove that
    // ReadSettings assigned them.
    s.ClearBuffer = false;
    s.ReportStruct = false;
    s.ReadSettings(store, P);
    EXPECT_TRUE(s.ClearBuffer);
    EXPECT_EQ(s.UserID, 255);
    EXPECT_EQ(s.RawIntervalIndex, -1);
    EXPECT_EQ(s.TCPDataPort, 0);
    EXPECT_TRUE(s.ReportStruct);
    EXPECT_EQ(s.SerialNumberINI, -1);
    EXPECT_FALSE(s.FPHMtimeCheckNeeded);
    // Cards and bits count from 0 in the array, while the name counts cards from 1: index [7][31]
    // is "DGX8_Bit31".
    EXPECT_EQ(s.FDGXSignalNames[7][31], "DGX8_Bit31");

    // The store held nothing but its version, so whatever is found here was written by
    // ReadSettings. The serial number -1 is stored as its unsigned 32-bit form, 2^32 - 1 =
    // 4294967295.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"AllanDecay", "0"},         {"Debug_Stream", "2"},
        {"ClearBuffer", "True"},     {"SerialNumber", "4294967295"},
        {"DGX1_SigNames", ""},       {"DGX8_SigNames", ""},
        {"PHMDateTimeStart", ""},    {"RunLocalTcpServer", "False"},
        {"LocalTcpServerPort", "0"}, {"NomFreq1_4", ""},
        {"NomFreq21_24", ""},        {"UseDeviceCalibration", "False"},
        {"VIVC_Description", ""},    {"VIVC_1_Factors", ""},
        {"VIVC_24_Factors", ""},     {"RawIntervalIndex", "-1"},
        {"RawAvg", "False"},         {"Ref20MHz", "False"},
        {"ReportStruct", "True"},    {"TCPDataPort", "0"},
        {"UserID", "255"},
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ(Value(store, P + key), value) << key;
    // The demo keys belong to simulator sessions only.
    EXPECT_LT(store.IndexOfName(P + "DemoRate"), 0);
}

TEST_F(CounterSessionSettingsTest, DemoKeysAndOldStreamKeyByStoreAndOpenString) {
    // Without Modern the store has no INI_Version and is treated as an old one.
    TAppSettings store;
    // This open string makes the session a simulator one. That is why DemoRate is taken from the
    // store and the absent DemoChannels is added with its default 4.
    store.WriteString(P + "OpenString", "DemoData");
    store.WriteInteger(P + "DemoRate", 3);
    // The old key has no session prefix and holds a boolean word; "True" has to arrive in
    // FDebugStream as level 2.
    store.WriteString("Debug_Stream", "True");
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    EXPECT_EQ(s.DemoRate, 3);
    EXPECT_EQ(Value(store, P + "DemoChannels"), "4");
    EXPECT_EQ(s.FDebugStream, 2);
    // An old store has no per-session stream key yet.
    EXPECT_LT(store.IndexOfName(P + "Debug_Stream"), 0);
}

TEST_F(CounterSessionSettingsTest, NumbersOutOfRangeKeepTheirDefaultWithAnErrorLine) {
    // One row is one damaged value. Read fetches the matching member as a 64-bit number, so that
    // members of different types fit one table and one comparison.
    struct TCase {
        const char* Key;
        const char* Stored;
        std::function<std::int64_t(TProbeSession&)> Read;
        std::int64_t Expected;
    };
    const auto user = [](TProbeSession& s) { return std::int64_t{s.UserID}; };
    const auto demoMode = [](TProbeSession& s) { return std::int64_t{s.DemoMode}; };
    // Some values would look valid if they were narrowed before the range check: 70000 cut to 16
    // bits is 4464, and 256 cut to 8 bits is 0. Each has to be refused at full width.
    const std::vector<TCase> cases = {
        {"UserID", "7", user, 255},
        {"UserID", "0", user, 255},
        {"UserID", "256", user, 255},
        {"TCPDataPort", "70000", [](TProbeSession& s) { return std::int64_t{s.TCPDataPort}; }, 0},
        {"LocalTcpServerPort", "-1", [](TProbeSession& s) { return std::int64_t{s.LocalTcpServerPort}; }, 0},
        {"DemoMode", "7", demoMode, 1},
        {"DemoRate", "14", [](TProbeSession& s) { return std::int64_t{s.DemoRate}; }, 9},
        {"AllanDecay", "-5", [](TProbeSession& s) { return std::int64_t{s.PHM_DM->GetAllanDecayConst()}; },
         0},
        {"RawIntervalIndex", "14", [](TProbeSession& s) { return std::int64_t{s.RawIntervalIndex}; }, -1},
        {"Debug_Stream", "3", [](TProbeSession& s) { return std::int64_t{s.FDebugStream}; }, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + c.Stored);
        // A fresh capture for each case, in place before ReadSettings, keeps an error line of an
        // earlier case from satisfying this one.
        TDebugLogCapture debug;
        TAppSettings store;
        Modern(store);
        // The DemoMode and DemoRate cases need a simulator session, since other sessions do not
        // get the demo keys. The remaining cases are not affected by it.
        store.WriteString(P + "OpenString", "DemoData");
        store.WriteString(P + c.Key, c.Stored);
        TProbeSession& s = Make();
        s.ReadSettings(store, P);
        EXPECT_EQ(c.Read(s), c.Expected);
        // The default also replaces the damaged text in the store. For UserID "7" the field
        // becomes 255 and the key then reads "255", so the next start finds a valid value.
        EXPECT_EQ(Value(store, P + c.Key), std::to_string(c.Expected));
        // The line names the full key and the refused text, for example Session_0_UserID="7" is
        // damaged.
        EXPECT_TRUE(debug.Contains(P + c.Key + "=\"" + c.Stored + "\" is damaged")) << debug.Text();
        // Frees the session of this case; the reference s must not be used after this.
        Sessions.clear();
    }
    // The edges of the ranges are kept.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"UserID", "4"},
                                                                                     {"UserID", "1"},
                                                                                     {"TCPDataPort", "65535"},
                                                                                     {"DemoMode", "6"},
                                                                                     {"DemoRate", "13"}}) {
        TAppSettings store;
        Modern(store);
        store.WriteString(P + "OpenString", "DemoData");
        store.WriteString(P + key, value);
        TProbeSession& s = Make();
        s.ReadSettings(store, P);
        // A refused value would have been overwritten by its default, and none of the values
        // listed equals its default, so unchanged text proves that it was accepted.
        EXPECT_EQ(Value(store, P + key), value) << key;
        Sessions.clear();
    }
}

TEST_F(CounterSessionSettingsTest, NominalFrequencyPiecesTakeEitherSeparatorAndBrokenOnesAreZero) {
    TAppSettings store;
    Modern(store);
    // Semicolons part the pieces, and inside a piece both point and comma serve as the decimal
    // sign: "5000000,0" is 5e6 for channel 2. The blank third piece and the "x" give 0 without
    // spoiling their neighbours.
    store.WriteString(P + "NomFreq1_4", "10000000.0; 5000000,0; ; x");
    // A list may be shorter than its four channels: the single piece goes to channel 5, and
    // channel 6 gets 0.
    store.WriteString(P + "NomFreq5_8", "1e6");
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    ASSERT_NE(s.PHM_DM, nullptr);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(1), 10e6);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(2), 5e6);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(3), 0.0);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(4), 0.0);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(5), 1e6);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(6), 0.0);
    EXPECT_EQ(s.FUpdateCounter, 0);
}

TEST_F(CounterSessionSettingsTest, SignalNamesNeedAFullListAndOldStoresUseOneKeyPerBit) {
    // names31 is one entry short of the 32 bits of a card and names32 is exactly full. Both end in
    // a separator, which must not count as a further entry.
    std::string names31, names32;
    for (int b = 0; b < 32; ++b) {
        if (b < 31) names31 += "in" + std::to_string(b) + ", ";
        names32 += "sig" + std::to_string(b) + ", ";
    }
    TAppSettings store;
    Modern(store);
    store.WriteString(P + "DGX1_SigNames", names31);
    store.WriteString(P + "DGX2_SigNames", names32);
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    // A short list is dropped as a whole. Card 1 keeps its default for all 32 bits, even for bit
    // 0, where the list offered "in0".
    for (int b = 0; b < 32; ++b) {
        EXPECT_EQ(s.FDGXSignalNames[0][static_cast<std::size_t>(b)], "DGX1_Bit" + std::to_string(b));
        EXPECT_EQ(s.FDGXSignalNames[1][static_cast<std::size_t>(b)], "sig" + std::to_string(b));
    }

    TAppSettings old;
    // The old keys count bits from 1, so SigName2 belongs to array index 1. Bit 0 has no key and
    // keeps its default name.
    old.WriteString(P + "DGX3_SigName2", "door");
    TProbeSession& t = Make();
    t.ReadSettings(old, P);
    EXPECT_EQ(t.FDGXSignalNames[2][1], "door");
    EXPECT_EQ(t.FDGXSignalNames[2][0], "DGX3_Bit0");
    // Saving moves the store to the list form.
    t.SaveSettings(old, P);
    EXPECT_GE(old.GetINIVersion(), 2);
    // The first 21 characters reach into the third entry: 9 for "DGX3_Bit0", 2 for the separator,
    // 4 for "door", 2 more, then "DGX3". This shows that the name kept its place in the list.
    EXPECT_EQ(Value(old, P + "DGX3_SigNames").substr(0, 21), "DGX3_Bit0, door, DGX3");
}

TEST_F(CounterSessionSettingsTest, SavedSessionReadsBackItsOwnState) {
    TAppSettings store;
    Modern(store);
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    // Channels 1 and 6 fall into different keys: channel 6 is the second piece of NomFreq5_8. A
    // slip in the grouping by four would move it.
    s.SetNomFreq(1, 5e6);
    s.SetNomFreq(6, 10.5e6);
    // Saving takes the index from this field and stores it under RawIntervalIndex; reading puts it
    // into the member RawIntervalIndex, not back here.
    s.FIntervalIndex = 4; // raw-data interval in force
    s.UserID = 3;
    s.RunLocalTcpServer = true;
    s.LocalTcpServerPort = 4711;
    s.SetRef20MHz(true);
    s.SaveSettings(store, P);

    // No device start is known yet, so an empty text is stored. The session that reads it has
    // nothing to compare and leaves FPHMtimeCheckNeeded false.
    EXPECT_EQ(Value(store, P + "PHMDateTimeStart"), "");
    EXPECT_EQ(Value(store, P + "RawIntervalIndex"), "4");
    EXPECT_EQ(Value(store, P + "NomFreq1_4"), "5000000; 0; 0; 0; ");
    EXPECT_EQ(Value(store, P + "NomFreq5_8"), "0; 10500000; 0; 0; ");

    TProbeSession& t = Make();
    t.ReadSettings(store, P);
    EXPECT_FALSE(t.FPHMtimeCheckNeeded);
    EXPECT_EQ(t.RawIntervalIndex, 4);
    EXPECT_EQ(t.UserID, 3);
    EXPECT_TRUE(t.RunLocalTcpServer);
    EXPECT_EQ(t.LocalTcpServerPort, 4711);
    EXPECT_TRUE(t.Ref20MHz);
    EXPECT_EQ(t.PHM_DM->GetUserNom_Frequ(1), 5e6);
    EXPECT_EQ(t.PHM_DM->GetUserNom_Frequ(6), 10.5e6);
    EXPECT_EQ(t.PHM_DM->GetUserNom_Frequ(2), 0.0);

    // A known device start is checked against the first computed one.
    t.FPHMDateTimeStart = 46000.25;
    t.SaveSettings(store, P);
    TProbeSession& u = Make();
    u.ReadSettings(store, P);
    // The stored start goes into FPHMDateTimeStartINI and raises the flag, which keeps it apart
    // from the start the session works out itself.
    EXPECT_TRUE(u.FPHMtimeCheckNeeded);
    EXPECT_DOUBLE_EQ(u.FPHMDateTimeStartINI, 46000.25);
}

TEST_F(CounterSessionSettingsTest, TCPDataPortIsOnlyEnsuredOnSave) {
    TAppSettings store;
    Modern(store);
    store.WriteInteger(P + "TCPDataPort", 5025);
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    EXPECT_EQ(s.TCPDataPort, 5025);
    s.TCPDataPort = 6000; // learnt from the source
    s.SaveSettings(store, P);
    // Saving leaves an existing key alone, so 6000 stays with the running session and the user's
    // 5025 survives.
    EXPECT_EQ(Value(store, P + "TCPDataPort"), "5025");
}

TEST_F(CounterSessionSettingsTest, RemovedIVCVirtualChannelsStayRemoved) {
    TAppSettings store;
    Modern(store);
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    // Value-initialised, so the factors not set below are 0. An uninitialised row could turn into
    // a channel by chance.
    TVirtualFactors row{};
    row[0] = 1;
    row[1] = -1;
    s.SetIVCVirtualFactors(1, row);
    s.SetIVCVirtualFactors(2, row);
    s.SaveSettings(store, P);
    EXPECT_EQ(Value(store, P + "VIVC_2_Factors").substr(0, 5), "1;-1;");

    // Setting all factors to 0 is how a virtual channel is removed. Saving then has to delete its
    // key; a text left behind would bring the channel back at the next read.
    s.SetIVCVirtualFactors(2, TVirtualFactors{});
    s.SaveSettings(store, P);
    EXPECT_GE(store.IndexOfName(P + "VIVC_1_Factors"), 0);
    EXPECT_LT(store.IndexOfName(P + "VIVC_2_Factors"), 0);

    s.SetIVCVirtualFactors(1, TVirtualFactors{});
    s.SaveSettings(store, P);
    EXPECT_LT(store.IndexOfName(P + "VIVC_1_Factors"), 0);
    TProbeSession& t = Make();
    // Reading adds empty keys for the missing rows again, and these must not count as channels.
    t.ReadSettings(store, P);
    EXPECT_EQ(t.GetIVCVirtualChannelCount(), 0);
}

TEST_F(CounterSessionSettingsTest, IVCFactorRowsAndTheWholeSessionReadBackUnchanged) {
    TAppSettings store;
    Modern(store);
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    // Row 1 empty, rows after a gap, values whose last digits a fixed format loses.
    const std::pair<int, TVirtualFactors> rows[] = {
        {2, {1.0 / 3, -2.0 / 3, 9999999.999999999}},
        {5, {std::numeric_limits<double>::max(), 1e-300, -0.0, std::numeric_limits<double>::denorm_min()}},
        {24, {0, 0, 0, std::numeric_limits<double>::min()}},
    };
    for (const auto& [row, factors] : rows)
        s.SetIVCVirtualFactors(row, factors);
    s.SaveSettings(store, P);
    // Text of the store after the first save, kept for the comparison with the second one.
    const std::vector<std::string> saved = StoreLines(store);

    TProbeSession& t = Make();
    t.ReadSettings(store, P);
    // The count is the number of the last row in use, not how many rows are filled: rows 2, 5 and
    // 24 give 24, not 3. Code that walks the rows has to expect empty ones in between.
    EXPECT_EQ(t.GetIVCVirtualChannelCount(), 24) << "the last row's number";
    for (int row = 1; row <= MaxChannels; ++row) {
        TVirtualFactors want{}, got{};
        s.GetIVCVirtualFactors(row, want);
        t.GetIVCVirtualFactors(row, got);
        // Compared byte by byte because == treats -0.0 and 0.0 as equal, so a lost sign in row 5
        // would go unnoticed.
        EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << "row " << row;
    }
    t.SaveSettings(store, P);
    // Reading adds empty keys for the gaps, such as row 1. The second save has to take them out
    // again, or the lines would differ.
    EXPECT_EQ(StoreLines(store), saved);
}

TEST_F(CounterSessionSettingsTest, EveryValueReadsBackAndTheSecondSaveWritesTheSameLines) {
    // Texts with the list separators, an equals sign and a backslash.
    const std::string names[] = {"Maser, left", "H=1, H=2", "a;b; c", "C:\\x, ", ",", ""};
    // With a comma as decimal sign, numbers use the same character that parts the fields of lists
    // such as Alarm_Def2. Both settings have to survive the round trip.
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        TAppSettings store;
        store.FormatSettings.DecimalSeparator = separator;
        Modern(store);
        TProbeSession& s = Make();
        s.ReadSettings(store, P);
        // Nominal frequencies 1..11 and clock-warning limits of every channel from the hard
        // doubles; the warning frequency of a channel without nominal frequency is its own.
        std::size_t next = 0;
        // Hands out the table's values in turn and starts over at its end. The counter is shared
        // by all the calls below, so neighbouring fields get different values and a mix-up of
        // channels shows.
        auto hard = [&] { return CReadBackValues[next++ % std::size(CReadBackValues)]; };
        for (std::int32_t c = 1; c <= static_cast<std::int32_t>(std::size(CReadBackValues)); ++c)
            s.SetNomFreq(c, hard());
        TClockAlarmDefs& alarms = *s.GetClockAlarms();
        for (std::int32_t c = 1; c <= MaxChannels; ++c) {
            if (c > 12) alarms.SetFreq(c, hard());
            alarms.SetEps(c, hard());
        }
        s.FPHMDateTimeStart = 46000.123456789012;
        // Six texts repeat over the channels. Channel 5 takes the empty one, so its name is "5" in
        // Channels and empty in FIVCChannels, where no number is added.
        for (std::int32_t n = 1; n <= MaxChannels; ++n) {
            const std::string& name = names[static_cast<std::size_t>(n) % std::size(names)];
            s.Channels.SetName(n, name + std::to_string(n));
            s.FIVCChannels.SetName(n, name);
        }
        // Bit 0 becomes "Maser, leftbit", which holds the separator of the list itself. The 32
        // entries come back only if a separator inside a name is told from one between names.
        for (std::size_t b = 0; b < 32; ++b)
            s.FDGXSignalNames[2][b] = names[b % std::size(names)] + "bit";
        // Virtual rows with gaps: rows 1 and 3 empty.
        for (const std::int32_t row : {2, 4, 7}) {
            TVirtualFactors f{};
            for (double& v : f)
                v = hard();
            s.SetVirtualFactors(row, f);
            s.SetIVCVirtualFactors(row, f);
        }
        // Saved into a new file; reading adds the keys it misses, so compare with the file as saved.
        TAppSettings file;
        file.FormatSettings.DecimalSeparator = separator;
        Modern(file);
        s.SaveSettings(file, P);
        const std::vector<std::string> saved = StoreLines(file);

        TProbeSession& t = Make();
        t.ReadSettings(file, P);
        for (std::int32_t c = 1; c <= MaxChannels; ++c) {
            EXPECT_TRUE(SameDouble(t.PHM_DM->GetUserNom_Frequ(c), s.PHM_DM->GetUserNom_Frequ(c))) << c;
            EXPECT_TRUE(SameDouble(t.GetClockAlarms()->GetItem(c).Freq, alarms.GetItem(c).Freq)) << c;
            EXPECT_TRUE(SameDouble(t.GetClockAlarms()->GetItem(c).Eps, alarms.GetItem(c).Eps)) << c;
            EXPECT_EQ(t.Channels.GetName(c), s.Channels.GetName(c));
            EXPECT_EQ(t.FIVCChannels.GetName(c), s.FIVCChannels.GetName(c));
            TVirtualFactors want{}, got{}, wantIvc{}, gotIvc{};
            s.GetVirtualFactors(c, want);
            t.GetVirtualFactors(c, got);
            s.GetIVCVirtualFactors(c, wantIvc);
            t.GetIVCVirtualFactors(c, gotIvc);
            EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << "row " << c;
            EXPECT_EQ(std::memcmp(wantIvc.data(), gotIvc.data(), sizeof want), 0) << "row " << c;
        }
        EXPECT_EQ(t.FDGXSignalNames, s.FDGXSignalNames);
        // The two sides differ on purpose: the stored start is read into the INI field, while
        // saving took it from FPHMDateTimeStart.
        EXPECT_TRUE(SameDouble(t.FPHMDateTimeStartINI, s.FPHMDateTimeStart));
        EXPECT_EQ(t.GetVirtualChannelCount(), s.GetVirtualChannelCount());
        EXPECT_EQ(t.GetIVCVirtualChannelCount(), s.GetIVCVirtualChannelCount());

        TAppSettings again;
        // Needs the same decimal sign as the first file, as the lines are compared as text.
        again.FormatSettings.DecimalSeparator = separator;
        Modern(again);
        // Saving writes FPHMDateTimeStart, which reading does not fill. Without this copy the
        // second file would lack the start and could not match the first.
        t.FPHMDateTimeStart = t.FPHMDateTimeStartINI;
        t.SaveSettings(again, P);
        EXPECT_EQ(StoreLines(again), saved);
    }
}

TEST_F(CounterSessionSettingsTest, NominalFrequenciesWrittenWithFixedDecimalsStillRead) {
    TAppSettings store;
    Modern(store);
    // Padded numbers with eleven decimals, mixing point, comma and exponent. "5000000,50000000000"
    // has to give 5000000.5; taking the comma for a list separator would lose the half and shift
    // the channels after it.
    store.WriteString(P + "NomFreq1_4",
                      "   10000000.00000000000;    5000000,50000000000;          0.00000000000; "
                      "1e7; ");
    TProbeSession& s = Make();
    s.ReadSettings(store, P);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(1), 10e6);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(2), 5000000.5);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(3), 0.0);
    EXPECT_EQ(s.PHM_DM->GetUserNom_Frequ(4), 1e7);
}

TEST_F(CounterSessionSettingsTest, OldLinearCombinationBecomesTheNextVirtualChannel) {
    TAppSettings store;
    TProbeSession& s = Make();
    TVirtualFactors existing{};
    existing[0] = 1;
    // Rows 1 and 2 are taken, so the converted combination has to land in row 3.
    s.SetVirtualFactors(1, existing);
    s.SetVirtualFactors(2, existing);
    ASSERT_EQ(s.GetVirtualChannelCount(), 2);
    // A combination is spread over six keys of four factors each, parted by blanks. Combination 1
    // is channel 1 minus channel 2; combination 2 is zero throughout and must not become a
    // channel.
    store.WriteString(P + "LC1_Mult1_4", "1 -1 0 0 ");
    for (const char* keys : {"5_8", "9_12", "13_16", "17_20", "21_24"})
        store.WriteString(P + "LC1_Mult" + std::string(keys), "0 0 0 0 ");
    for (const char* keys : {"1_4", "5_8", "9_12", "13_16", "17_20", "21_24"})
        store.WriteString(P + "LC2_Mult" + std::string(keys), "0 0 0 0 ");

    // No channel has the number -7, so v2 still holding it afterwards proves that an empty
    // combination leaves its output untouched.
    std::int32_t v1 = -7, v2 = -7;
    EXPECT_TRUE(s.TransformLinComb(store, v1, v2));
    EXPECT_EQ(v1, 3);
    EXPECT_EQ(v2, -7);
    EXPECT_EQ(s.GetVirtualChannelCount(), 3);
    TVirtualFactors row;
    s.GetVirtualFactors(3, row);
    EXPECT_EQ(row[0], 1.0);
    EXPECT_EQ(row[1], -1.0);
    EXPECT_EQ(row[2], 0.0);
    EXPECT_EQ(s.VirtualChannels.GetName(3), "LC_A1");
    EXPECT_EQ(s.VirtualChannels.GetId(3), "V3");
    EXPECT_EQ(s.VirtualChannels.Count, 3);
    EXPECT_EQ(s.VirtualDescription, "Linear combination 1");
    EXPECT_EQ(Messages,
              (std::vector<TMessage>{{151, 0, "Linear combinations converted into virtual channels", 2}}));
    // The old keys stay.
    EXPECT_EQ(Value(store, P + "LC1_Mult1_4"), "1 -1 0 0 ");
    // The test did not write this key: the conversion added it with default names, and "LC_A1"
    // from it became the name of channel 3.
    EXPECT_EQ(Value(store, P + "LC_Names"), "LC_A1, LC_A2, ");

    // Nothing left to convert in a store without combinations.
    TAppSettings empty;
    Messages.clear();
    // Without combinations the call returns false and posts no message, so it can run on a store
    // that has none.
    EXPECT_FALSE(s.TransformLinComb(empty, v1, v2));
    EXPECT_TRUE(Messages.empty());
}

} // namespace

namespace {

TEST_F(CounterSessionSettingsTest, ClockWarningsAreSavedAndReadUnderTheSessionPrefix) {
    TAppSettings store;
    Modern(store);
    TProbeSession& s = Make();
    TClockAlarmDefs& alarms = *s.GetClockAlarms();
    alarms.SetEps(2, 0.25);
    alarms.SetAlarm(2, true);
    alarms.Repeat = 3;
    s.SaveSettings(store, P);
    // The fields are frequency, Eps, Alarm and RefAlarm. The frequency was not set here and shows
    // its default of 10000000.
    EXPECT_EQ(Value(store, P + "Alarm_Def2"), "10000000, 0.25, True, False");
    EXPECT_EQ(Value(store, P + "Alarm_Repeat"), "3");

    // Both flags are swapped against the saved line, so reading them in the wrong order, or not at
    // all, fails the checks below.
    store.WriteString(P + "Alarm_Def2", "10000000, 0.5, False, True");
    store.WriteString(P + "Alarm_LogAlarm", "True");
    // Puts a wrong name and colour into the item, so the last two checks prove that ReadSettings
    // takes them from the channel table again.
    alarms.SetChannelInfo(2, "stale", 1);
    s.ReadSettings(store, P);
    EXPECT_EQ(alarms.GetItem(2).Eps, 0.5);
    EXPECT_FALSE(alarms.GetItem(2).Alarm);
    EXPECT_TRUE(alarms.GetItem(2).RefAlarm);
    EXPECT_EQ(alarms.Repeat, 3);
    EXPECT_TRUE(alarms.LogAlarm);
    EXPECT_EQ(alarms.GetItem(2).Name, s.Channels.GetName(2)) << "the channel table names the items";
    EXPECT_EQ(alarms.GetItem(2).Color, s.Channels.GetColor(2));
}

} // namespace
