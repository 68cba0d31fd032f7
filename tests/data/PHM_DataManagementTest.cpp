/*
 * Drives TPHM_DataManagement with text lines, binary records and device events, and checks what it
 * then reports: channel, ring and virtual values, Allan results, warnings, errors and session
 * updates. Step and Tick turn phases into a text line and pass it to ExtractData; the stored
 * sample is then read from the ring slot before the write index. Callbacks and a recording sampler
 * collect what is sent out on the way. Order matters in most cases: the first phase gives no
 * frequency, the first frequency becomes the nominal, and the phase after that is the zero of the
 * residual. The last test checks the clock alarm ranges alone.
 */
#include "data/PHM_DataManagement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/OVN_PhaseValue.h"
#include "data/ClockAlarmDefs.h"
#include "fakes/LogCapture.h"

namespace {

// Header words: mode in bits 12-14, interval index in bits 8-11.
constexpr std::uint16_t CPhase1s = 0x0900;
// The mode is (header >> 12) & 7, so 0x1900 is mode 1 and 0x6900 further down is mode 6. The
// interval index 9 is shared by the one-second headers.
constexpr std::uint16_t CPhaseAvg1s = 0x1900;
constexpr std::uint16_t CFrequency1s = 0x2900;
constexpr std::uint16_t CPhaseDiff1s = 0x4900;
constexpr std::uint16_t CRaw1s = 0x6900;
// The same mode 0 as CPhase1s but interval index 0, so only the time between samples differs.
constexpr std::uint16_t CPhase1ms = 0x0000;

// Stands in for the multi sampler and keeps the session updates as text; the other calls are
// swallowed. It registers itself as the one current sink, so two of them must not be alive
// together.
class TRecordingSampler : public TMultiSamplerSink {
public:
    TRecordingSampler() { SetMultiSampler(this); }
    // Unregisters before the object is gone; otherwise the sink pointer would refer to a destroyed
    // sampler in the next test.
    ~TRecordingSampler() override { SetMultiSampler(nullptr); }
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t index, bool isCopy, std::int32_t event,
                       const std::string& text) override {
        // The form is index, "c" for a copy, event and text. An update without text therefore ends
        // in a blank, as in "1 3 ".
        Updates.push_back(std::to_string(index) + (isCopy ? "c" : "") + " " + std::to_string(event) + " " +
                          text);
    }
    std::vector<std::string> Updates;
};

// A text data line: the header word, then per channel ";" and 26 characters.
std::string PhaseLine(std::uint16_t header, const std::vector<TOVN_PhaseValue>& phases) {
    // The header takes four hex digits and a channel adds 27 characters, so a line with one
    // channel has 31. The length tests below build on these numbers.
    std::string line = FormatNumberText('.', "%04X", header);
    for (const TOVN_PhaseValue& p : phases)
        line += ";" + PhaseToText(p.Periods, p.Fraction, 11, TFormatSettings{});
    return line;
}

// The values are kHz, unlike the Hz that the data management reports. Nine decimals of a kHz
// resolve a millionth of a Hz.
std::string FrequencyLine(std::uint16_t header, const std::vector<double>& kHz) {
    std::string line = FormatNumberText('.', "%04X", header);
    for (const double f : kHz)
        line += ";" + FormatNumberText('.', "%26.9f", f);
    return line;
}

TOVN_PhaseValue Ph(std::int64_t periods, double fraction = 0.0) {
    return MakePhase(periods, fraction);
}

struct TDMFixture : ::testing::Test {
    TDMFixture() {
        // Errors are kept as code and text, such as "31 Transfer error...", so a test can check
        // both in one comparison. The second argument is left out.
        dm->FOnError = [this](int code, int, const std::string& text) {
            Errors.push_back(std::to_string(code) + " " + text);
        };
        dm->FOnWarning = [this](int code, int, const std::string& text) {
            Warnings.push_back(std::to_string(code) + " " + text);
        };
        dm->FOnReset = [this](int, TDataManagement*) { ++Resets; };
    }
    // Three channels at 10 MHz from a start phase; each call advances one second.
    bool Step(std::uint16_t header, const std::vector<TOVN_PhaseValue>& phases, std::int64_t ms = 1000) {
        // Repeated calls with the default time of 1000 ms still give correct frequencies, because
        // the interval comes from the header word and not from the difference of the device times.
        return dm->ExtractData(PhaseLine(header, phases), ms);
    }
    // One channel near 10 MHz whose phase keeps running; no two frequencies are alike.
    bool Tick() {
        ++FTicks;
        // The squared counter makes the advance grow: from tick k - 1 to k the fraction gains
        // 0.001 * (2k - 1), so 0.003 at tick 2 and 0.005 at tick 3. Relative frequencies thus move
        // away from 0, which the Allan estimation waits for.
        return Step(CPhase1s, {Ph(1000 + 10000000LL * FTicks, 0.001 * static_cast<double>(FTicks * FTicks))},
                    1000 * FTicks);
    }
    std::int32_t Samples() { return dm->GetSampleCount(-1, hsNone); }
    // AddRingIndex wraps, so this also works when the write index has just returned to slot 0. It
    // needs at least one stored sample.
    std::int32_t Newest() { return TDataManagement::AddRingIndex(dm->GetWriteIndex(hsNone), -1); }

    TLogCapture logs;
    TRecordingSampler sampler;
    // Declared after logs and sampler, so it is created when both are ready and destroyed before
    // them. The arguments 1 and false return in the texts: "[1/False]" in the log and a plain "1"
    // at the start of the session updates.
    std::unique_ptr<TPHM_DataManagement> dm = std::make_unique<TPHM_DataManagement>(logs.Id(), 1, false);
    std::vector<std::string> Errors;
    std::vector<std::string> Warnings;
    int Resets = 0;
    std::int64_t FTicks = 0;
};

} // namespace

TEST_F(TDMFixture, PhasesGiveFrequenciesAndTheFirstFrequencyBecomesNominal) {
    const std::int64_t p0 = 123456789;
    ASSERT_TRUE(Step(CPhase1s, {Ph(p0), Ph(p0), Ph(p0)}));
    for (int c = 1; c <= 3; ++c) {
        // After one phase the channel frequency and residual read 0, while the ring marks the
        // residual as NaN, so the two have to be checked differently for "no value".
        EXPECT_EQ(dm->GetChannelValues(c).Frequency, 0.0) << c;
        EXPECT_TRUE(std::isnan(dm->GetRingValues(c, Newest()).PhaseResPs)) << "no nominal yet";
        EXPECT_EQ(dm->GetChannelValues(c).PhaseResNs, 0.0);
    }
    EXPECT_EQ(dm->GetChannelCount(), 3);

    // The advances are 10000000.5, 10000000 and 9999999 periods in one second, and each becomes
    // the nominal of its channel. The relative frequency is therefore exactly 0 here.
    ASSERT_TRUE(Step(CPhase1s, {Ph(p0 + 10000000, 0.5), Ph(p0 + 10000000), Ph(p0 + 9999999)}));
    const TPHMChannelValues ch1 = dm->GetChannelValues(1);
    EXPECT_DOUBLE_EQ(ch1.Frequency, 10000000.5);
    EXPECT_DOUBLE_EQ(dm->GetRingValues(1, Newest()).Frequency, 10000000.5);
    EXPECT_DOUBLE_EQ(ch1.NomFrequ, 10000000.5);
    EXPECT_EQ(ch1.FrequencyRelative, 0.0);
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(3).NomFrequ, 9999999.0);

    // The ideal phase restarts with the nominal frequency: the next phase is the
    // new zero, and the one after it shows the deviation from the nominal advance.
    ASSERT_TRUE(Step(CPhase1s, {Ph(p0 + 20000001), Ph(p0 + 20000000), Ph(p0 + 19999998)}));
    EXPECT_TRUE(PhaseIsZero(dm->GetChannelValues(2).PhaseRes));
    ASSERT_TRUE(Step(CPhase1s, {Ph(p0 + 30000001, 0.5), Ph(p0 + 30000000, 0.001), Ph(p0 + 29999997)}));
    // Channel 2 advanced 0.001 periods more than its nominal, and 0.001 of 100 ns is 100 ps.
    // Channel 1 advanced exactly its nominal 10000000.5 and stays at 0.
    EXPECT_NEAR(dm->GetRingValues(2, Newest()).PhaseResPs, 100.0, 1e-6);
    EXPECT_NEAR(dm->GetChannelValues(2).PhaseResNs, 0.1, 1e-9);
    EXPECT_NEAR(dm->GetRingValues(1, Newest()).PhaseResPs, 0.0, 1e-6);
    EXPECT_EQ(Samples(), 4);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(TDMFixture, FrequenciesAreClampedToTheCounterRange) {
    struct TCase {
        std::int64_t advance;
        double expected;
    };
    // The range is 4000 Hz to 131072000 Hz and both ends belong to it. An advance of 1 is raised
    // to 4000, one of 200000000 is cut to 131072000, and 5000000 passes unchanged.
    for (const TCase& tc : {TCase{1, 4000.0}, TCase{3999, 4000.0}, TCase{200000000, 131072000.0},
                            TCase{131072000, 131072000.0}, TCase{5000000, 5000000.0}}) {
        // Without the reset the first phase of a case would be compared with the last one of the
        // case before and give a frequency of its own.
        dm->Reset();
        ASSERT_TRUE(Step(CPhase1s, {Ph(1000)}));
        ASSERT_TRUE(Step(CPhase1s, {Ph(1000 + tc.advance)}));
        EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, tc.expected) << tc.advance;
    }
    // Frequency mode: the text is in kHz.
    for (const auto& [kHz, expected] : std::vector<std::pair<double, double>>{
             {0.001, 4000.0}, {200000.0, 131072000.0}, {10000.0005, 10000000.5}}) {
        // The limits also hold for values that arrive as frequencies: 0.001 kHz is 1 Hz and
        // becomes 4000 Hz, while 10000.0005 kHz is in range and becomes 10000000.5 Hz.
        ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {kHz}), 1000));
        EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, expected) << kHz;
    }
}

TEST_F(TDMFixture, SmoothedFrequencyMovesOneTwentiethTowardsEachNewValue) {
    ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {10000.0}), 1000));
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).FrequGltt, 10000000.0);
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).NomFrequ, 10000000.0);
    ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {10000.020}), 1000));
    // The new value is 20 Hz higher, and a twentieth of that moves the smoothed frequency by 1 Hz.
    // The relative frequency uses the unsmoothed value: 20 / 10000000 = 2e-6.
    EXPECT_NEAR(dm->GetChannelValues(1).FrequGltt, 10000001.0, 1e-6);
    EXPECT_NEAR(dm->GetChannelValues(1).FrequencyRelative, 2e-6, 1e-15);
}

TEST_F(TDMFixture, VirtualChannelIsTheWeightedSumAndHasNoResidualWithoutNominal) {
    TVirtualFactors row{};
    row[0] = 1;
    row[1] = -1;
    dm->SetVirtualFactors(1, row);
    ASSERT_TRUE(Step(CPhase1s, {Ph(500), Ph(200)}));
    // Neither channel has a nominal yet, so the residual is NaN, but the weighted phase 500 - 200
    // = 300 is available from the first sample on.
    EXPECT_TRUE(std::isnan(dm->GetVirtualValues(1).PhaseResNs));
    EXPECT_TRUE(std::isnan(dm->GetRingValues(1, Newest()).VirtPhaseResPs));
    EXPECT_EQ(dm->GetVirtualValues(1).Phase.Periods, 300);

    ASSERT_TRUE(Step(CPhase1s, {Ph(10000500), Ph(5000200)}));
    // Needed as a sample of its own: the phases after the nominals were found become the zero, and
    // only the next line can show a deviation.
    ASSERT_TRUE(Step(CPhase1s, {Ph(20000500), Ph(10000200)}));
    ASSERT_TRUE(Step(CPhase1s, {Ph(30000500, 0.002), Ph(15000200, 0.0005)}));
    const TPHMVirtualValues v = dm->GetVirtualValues(1);
    EXPECT_NEAR(v.Frequency, 10000000.002 - 5000000.0005, 1e-6);
    // 0.002 periods at 10 MHz are 200 ps, 0.0005 periods at 5 MHz 100 ps.
    EXPECT_NEAR(v.PhaseResNs, 0.1, 1e-9);
    EXPECT_NEAR(dm->GetRingValues(1, Newest()).VirtPhaseResPs, 100.0, 1e-6);
    // Phases are weighted in periods, 30000500.002 - 15000200.0005 = 15000300.0015, whereas
    // residuals are turned into time with the nominal of their own channel before they are
    // weighted.
    EXPECT_EQ(v.Phase.Periods, 15000300);
    EXPECT_NEAR(v.Phase.Fraction, 0.0015, 1e-9);
}

TEST_F(TDMFixture, LinesOfBadLengthOrBadFieldsAreLost) {
    // 24 channels and one character more: cut, with a message.
    std::vector<TOVN_PhaseValue> phases(24, Ph(1000));
    // An overlong line is not lost: the call succeeds with 24 channels and the message is the only
    // trace of the cut.
    std::string longLine = PhaseLine(CPhase1s, phases) + "X";
    EXPECT_TRUE(dm->ExtractData(longLine, 1000));
    EXPECT_EQ(dm->GetChannelCount(), 24);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "31 Measurement data too long! Truncated to 648 Bytes!");

    struct TCase {
        std::string line;
        std::string error;
    };
    const std::string goodPhase = PhaseLine(CPhase1s, {Ph(5)});
    const std::string goodFrequency = FrequencyLine(CFrequency1s, {10000.0});
    // The bad lines fail for different reasons: this one is a character short of the 31 for one
    // channel. The others have the right length but hold letters in the number, a phase without
    // decimal point, or a header that is not hex.
    const std::string shortLine = PhaseLine(CPhase1s, {Ph(1)}).substr(0, 4 + 26);
    const std::string badFrequency = "2900;" + std::string(22, ' ') + "abcd";
    const std::string badPhase = "0900;" + std::string(16, ' ') + "1234567890";
    const std::string badHeader = "09G0;" + std::string(26, '1');
    for (const TCase& tc : {TCase{shortLine, "31 Transfer error. Data lost: %" + shortLine + "%"},
                            TCase{"0900", "31 Transfer error. Data lost: %0900%"},
                            TCase{badHeader, "31 Transfer error. Data lost: %" + badHeader + "%"},
                            TCase{badFrequency, "31 Transfer error. Data lost: %" + badFrequency + "%"},
                            TCase{badPhase, "51 Internal Exception ExtractData(EConvertError): "}}) {
        // A good line of the same mode first, so that no header change resets.
        ASSERT_TRUE(dm->ExtractData(tc.line[0] == '2' ? goodFrequency : goodPhase, 1000));
        // Drops what earlier lines reported, so that the size check below counts the error of the
        // bad line alone.
        Errors.clear();
        const std::int32_t before = Samples();
        EXPECT_FALSE(dm->ExtractData(tc.line, 2000)) << tc.line;
        ASSERT_EQ(Errors.size(), 1u) << tc.line;
        // Only the beginning is compared, because the text of the conversion exception follows
        // after the last entry's prefix.
        EXPECT_EQ(Errors[0].substr(0, tc.error.size()), tc.error);
        EXPECT_EQ(Samples(), before) << "no sample from " << tc.line;
    }
}

TEST_F(TDMFixture, DeviceTimeSetsSyncMarkAndSyncTime) {
    dm->SetDefaultSyncMark("0");
    // Far too short for a channel, so it is lost as a sample. Its device time is used all the
    // same, as the checks show.
    const std::string shortLine = "0900;12";
    EXPECT_FALSE(dm->ExtractData(shortLine, 2000));
    EXPECT_EQ(dm->GetSyncMark(), "1");
    EXPECT_EQ(dm->GetSyncTime(), "2" + std::string(1, DefaultFormatSettings().DecimalSeparator) + "0");
    // The time stands in the slot at the write index, which is the one the next good sample will
    // fill; that sample then overwrites it with 2100.
    EXPECT_EQ(dm->GetDeviceMsAt(dm->GetWriteIndex(hsNone)), 2000);

    ASSERT_TRUE(Step(CPhase1s, {Ph(1)}, 2100));
    EXPECT_EQ(dm->GetSyncMark(), "0") << "back to the default after the sample";
    EXPECT_EQ(dm->GetSyncTime(), "");
    EXPECT_EQ(dm->GetDeviceMsAt(Newest()), 2100);

    // 2150 ms is neither a full second nor a full tenth, so mark and sync time stay at their
    // defaults.
    EXPECT_FALSE(dm->ExtractData(shortLine, 2150));
    EXPECT_EQ(dm->GetSyncMark(), "0");
    EXPECT_EQ(dm->GetSyncTime(), "");
}

TEST_F(TDMFixture, AfterSwitchingIntoAPhaseModeTheNextLineIsDropped) {
    ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {10000.0}), 1000));
    ASSERT_EQ(Samples(), 1);
    dm->SetNewHeader(CPhaseAvg1s);
    EXPECT_EQ(Samples(), 0) << "a header change resets";
    EXPECT_TRUE(dm->GetIgnoreFirstPhase());
    ASSERT_EQ(sampler.Updates.size(), 1u);
    EXPECT_EQ(sampler.Updates[0], "1 3 ");

    // The dropped line still counts as accepted, so the return value does not tell whether a
    // sample was stored. Its phase 777 is not kept either.
    EXPECT_TRUE(Step(CPhaseAvg1s, {Ph(777)}));
    EXPECT_EQ(Samples(), 0);
    EXPECT_NE(dm->GetChannelValues(1).Phase.Periods, 777);

    EXPECT_TRUE(Step(CPhaseAvg1s, {Ph(888)}));
    EXPECT_EQ(Samples(), 1);
    EXPECT_EQ(dm->GetChannelValues(1).Phase.Periods, 888);
}

TEST_F(TDMFixture, ChangedChannelCountIsDroppedOnlyDuringAPLLError) {
    ASSERT_TRUE(Step(CPhase1s, {Ph(1), Ph(1)}));
    // During a PLL error a line with another channel count is taken for a damaged one. It returns
    // false and is only logged, with no error callback, while a line with the known count of 2
    // still gets through.
    dm->SetPLLError(true);
    EXPECT_FALSE(Step(CPhase1s, {Ph(2), Ph(2), Ph(2)}));
    EXPECT_FALSE(dm->ExtractData(PhaseLine(CPhase1s, {Ph(2), Ph(2)}) + ";12", 1000)) << "not whole fields";
    EXPECT_EQ(dm->GetChannelCount(), 2);
    EXPECT_EQ(Samples(), 1);
    EXPECT_TRUE(Errors.empty()) << "log only";
    EXPECT_NE(logs.Text().find(".ExtractData invalid channel count old=2, new=3 -> ignore during PLL error"),
              std::string::npos);
    EXPECT_TRUE(Step(CPhase1s, {Ph(2), Ph(2)}));

    // Without the PLL error the same change is believed: the count becomes 3 and the session hears
    // of it through event 1.
    dm->SetPLLError(false);
    sampler.Updates.clear();
    EXPECT_TRUE(Step(CPhase1s, {Ph(3), Ph(3), Ph(3)}));
    EXPECT_EQ(dm->GetChannelCount(), 3);
    ASSERT_EQ(sampler.Updates.size(), 1u);
    EXPECT_EQ(sampler.Updates[0], "1 1 ");
}

TEST_F(TDMFixture, RecordsEnterLikeTextLines) {
    TOVN_ReportStruct record;
    TReportPhases phases{};
    TReportDecimals decimals{};
    decimals[0] = 9;
    phases[0] = Ph(1000);
    phases[1] = Ph(2000);
    record.SetPhases(CPhase1s, 2, phases);
    record.SetMs(3000);
    ASSERT_TRUE(dm->ExtractReport(record));
    // 10001000.25 - 1000 in the one second of the header gives 10000000.25 Hz, as with a text
    // line. The decimals are set for this second record, and channel 1 is expected to take over
    // the 9.
    phases[0] = Ph(10001000, 0.25);
    phases[1] = Ph(10002000);
    record.SetPhases(CPhase1s, 2, phases);
    record.SetDecimals(decimals);
    record.SetMs(4000);
    ASSERT_TRUE(dm->ExtractReport(record));
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.25);
    EXPECT_EQ(dm->GetChannelValues(1).Decimals, 9);
    EXPECT_EQ(dm->GetDeviceMsAt(Newest()), 4000);
    EXPECT_EQ(dm->GetChannelCount(), 2);

    TChannelValues values{};
    values[0] = 10000000.0;
    // The mode changes with the record itself, without a SetNewHeader call before it, and the
    // first frequency is used at once.
    record.SetDoubles(CFrequency1s, 1, values);
    ASSERT_TRUE(dm->ExtractReport(record));
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.0) << "already in Hz";
    EXPECT_EQ(dm->GetChannelCount(), 1);
}

TEST_F(TDMFixture, PhaseDifferenceModeTakesDifferencesToChannelOne) {
    ASSERT_TRUE(Step(CPhaseDiff1s, {Ph(0), Ph(5, 0.25), Ph(7, 0.5)}));
    EXPECT_TRUE(PhaseIsZero(dm->GetChannelValues(1).PhasePrev));
    // PhaseDiff refers to channel 1 and PhasePrev to the channel before: channel 3 has 7.5 - 5.25
    // = 2.25. Channel 1 has no channel before it and reads zero.
    EXPECT_DOUBLE_EQ(dm->GetRingValues(2, Newest()).PhaseDiff, 5.25);
    EXPECT_DOUBLE_EQ(dm->GetRingValues(3, Newest()).PhasePrev, 2.25);
    EXPECT_EQ(dm->GetChannelValues(2).Frequency, 0.0) << "no frequency in these modes";
}

TEST_F(TDMFixture, PhaseDifferencesAreZeroedAtTheFirstSampleAndOnRequest) {
    ASSERT_TRUE(Step(CPhase1s, {Ph(100), Ph(150)}));
    // The first difference, 50, becomes the zero, so the next one reads 53 - 50 = 3. After
    // ResetPhaseDiff the following sample sets a new zero and its 60 reads as 0.
    EXPECT_TRUE(PhaseIsZero(dm->GetChannelValues(2).PhaseDiff));
    ASSERT_TRUE(Step(CPhase1s, {Ph(10000100), Ph(10000153)}));
    EXPECT_EQ(dm->GetChannelValues(2).PhaseDiff.Periods, 3);
    dm->ResetPhaseDiff();
    ASSERT_TRUE(Step(CPhase1s, {Ph(20000100), Ph(20000160)}));
    EXPECT_TRUE(PhaseIsZero(dm->GetChannelValues(2).PhaseDiff));
}

TEST_F(TDMFixture, AllanEnginesGetThisSampleValuesOnceEveryChannelHasThem) {
    // Three engines of the test's own are fed by hand with the values dm reports, to be compared
    // with the ones inside it. They need channel count and interval before the first AddData.
    TVirtAllanData frequ(-1, 18, TVirtAllanData::KindFrequency);
    TVirtAllanData res(-1, 18, TVirtAllanData::KindPhaseRes);
    TVirtAllanData diff(-1, 18, TVirtAllanData::KindPhaseDiff);
    for (TVirtAllanData* e : {&frequ, &res, &diff}) {
        e->SetChannelCount(3);
        e->FIntervalMs = 1000;
    }
    std::mt19937_64 gen(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> fraction(3, 0.0);
    std::vector<std::int64_t> periods = {1000, 2000, 3000};
    // Channel 2 runs at half the frequency, so a conversion with the nominal of another channel
    // would show up in the results.
    const std::vector<std::int64_t> step = {10000000, 5000000, 10000000};
    int fedFrequ = 0, fedPhase = 0, waitedFrequ = 0;
    for (int s = 0; s < 200; ++s) {
        std::vector<TOVN_PhaseValue> phases;
        for (std::size_t c = 0; c < 3; ++c) {
            periods[c] += step[c];
            // The noise is put on a fixed 0.3 and not added up, so the phase jitters around its
            // line without drifting away.
            fraction[c] = 0.3 + noise(gen);
            phases.push_back(Ph(periods[c], fraction[c]));
        }
        ASSERT_TRUE(Step(CPhase1s, phases));
        const std::int32_t pos = Newest();
        // Asked after the sample was taken in, so the flag tells whether this very sample went to
        // dm's own engine. Reading it before Step would shift the comparison by a sample.
        if (!dm->GetAllanIgnoreFrequ()) {
            TDoubleArray v;
            for (int c = 1; c <= 3; ++c)
                v.push_back(dm->GetChannelValues(c).FrequencyRelative);
            frequ.AddData(v);
            ++fedFrequ;
        } else {
            ++waitedFrequ;
        }
        if (!dm->GetAllanIgnorePhase()) {
            TDoubleArray r, d;
            for (int c = 1; c <= 3; ++c) {
                const double ps = dm->GetRingValues(c, pos).PhaseResPs;
                r.push_back(std::isnan(ps) ? 0.0 : ps);
                // Periods divided by the nominal are seconds, times 1e12 picoseconds: one period
                // at 10 MHz is 100000 ps.
                d.push_back(dm->GetRingValues(c, pos).PhaseDiff / dm->GetChannelValues(c).NomFrequ * 1e12);
            }
            res.AddData(r);
            diff.AddData(d);
            ++fedPhase;
        }
    }
    // The first sample has no frequency and the second one sets the nominal, so its relative
    // frequency is 0. At least these two are held back.
    EXPECT_GT(waitedFrequ, 1) << "the first relative frequencies are 0";
    EXPECT_GT(fedFrequ, 150);
    EXPECT_GT(fedPhase, 150);
    EXPECT_FALSE(dm->GetAllanStartTime().empty());
    int compared = 0;
    for (const auto& [q, engine] :
         std::vector<std::pair<int, TVirtAllanData*>>{{0, &frequ}, {1, &res}, {2, &diff}}) {
        EXPECT_EQ(dm->GetAllanTauCount(q), engine->GetLastTau()) << q;
        for (int c = 1; c <= 3; ++c) {
            TDoubleArray expected, actual;
            engine->GetValues(expected, c);
            dm->GetAllanValues(actual, q, c);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t t = 0; t < expected.size(); ++t) {
                EXPECT_DOUBLE_EQ(actual[t], expected[t]) << "q" << q << " c" << c << " t" << t;
                // Counts the comparisons with a value other than 0; without it, two sets of empty
                // results would also agree.
                compared += expected[t] != 0.0;
            }
        }
    }
    EXPECT_GT(compared, 30);
    // Channel 1 is its own reference: no phase-difference deviation.
    TDoubleArray ch1;
    dm->GetAllanValues(ch1, 2, 1);
    // Its difference to itself is zero in every sample, so the deviation stays 0 while the other
    // channels have one.
    EXPECT_EQ(ch1[0], 0.0);
}

TEST_F(TDMFixture, PhaseDifferenceEngineRunsInPhaseDifferenceModes) {
    // Nominal frequencies come from a phase-mode start and survive the header change.
    for (int s = 0; s < 3; ++s)
        ASSERT_TRUE(Step(CPhase1s, {Ph(1000 + 10000000LL * s), Ph(2000 + 10000000LL * s)}));
    // The header change resets the Allan engines, so whatever they hold afterwards stems from the
    // difference lines alone.
    dm->SetNewHeader(CPhaseDiff1s);
    std::mt19937_64 gen(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int s = 0; s < 30; ++s)
        ASSERT_TRUE(Step(CPhaseDiff1s, {Ph(0), Ph(5, 0.5 + noise(gen))}));
    EXPECT_GE(dm->GetAllanTauCount(2), 0);
    TDoubleArray values;
    dm->GetAllanValues(values, 2, 2);
    EXPECT_GT(values[0], 0.0);
    // -1 means that an engine has no result yet. Frequencies and residuals do not exist in this
    // mode, so these two engines get no data.
    EXPECT_EQ(dm->GetAllanTauCount(0), -1);
    EXPECT_EQ(dm->GetAllanTauCount(1), -1);
    // The plot's "Started at" line tells when this estimation began.
    EXPECT_FALSE(dm->GetAllanStartTime().empty());
}

TEST_F(TDMFixture, AllanEnginesFollowAChangedChannelCount) {
    std::mt19937_64 gen(9);
    std::normal_distribution<double> noise(0.0, 0.01);
    const auto phases = [&](int channels, std::int64_t s) {
        std::vector<TOVN_PhaseValue> p;
        for (int c = 0; c < channels; ++c)
            p.push_back(Ph(1000 * (c + 1) + 10000000LL * s, 0.5 + noise(gen)));
        return p;
    };
    // Shared by both loops, so the phases of channels 1 and 2 run on without a jump and the new
    // channel is the only change.
    std::int64_t s = 0;
    for (; s < 12; ++s)
        ASSERT_TRUE(Step(CPhase1s, phases(2, s)));
    ASSERT_GE(dm->GetAllanTauCount(0), 0);
    // A third channel appears without a header change: every engine starts
    // again with three channels instead of ignoring the new one.
    for (; s < 30; ++s)
        ASSERT_TRUE(Step(CPhase1s, phases(3, s)));
    for (int q = 0; q < 3; ++q) {
        TDoubleArray values;
        dm->GetAllanValues(values, q, 3);
        ASSERT_FALSE(values.empty()) << q;
        EXPECT_GT(values[0], 0.0) << q;
    }
}

TEST_F(TDMFixture, ClockAlarmTextsBecomeWarnings) {
    TClockAlarmDefs alarms;
    alarms.Repeat = 1;
    for (const std::int32_t c : {1, 2}) {
        alarms.SetAlarm(c, true);
        // The limit is 100 Hz around the item's frequency, which is 10 MHz unless changed. Repeat
        // is 1, so a single sample out of range is enough for the warning here.
        alarms.SetEps(c, 100.0);
    }
    dm->SetClockAlarmDefs(&alarms);
    ASSERT_TRUE(Step(CPhase1s, {Ph(1000), Ph(2000)}));
    EXPECT_TRUE(Warnings.empty()) << "no check on the first phases";
    // Channel 2 advances 10000500 periods and is 500 Hz off, beyond its limit of 100; channel 1 is
    // exact and stays silent.
    ASSERT_TRUE(Step(CPhase1s, {Ph(10001000), Ph(10002500)}));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"41 Frequency warning on channel 2"}));

    Warnings.clear();
    // Channel 2 is back at exactly 10 MHz. The return into the range is reported once with code
    // 43, and channel 1, which had no warning, gets no "ok" either.
    ASSERT_TRUE(Step(CPhase1s, {Ph(20001000), Ph(20002500)}));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"43 Frequency ok on channel 2"}));

    Warnings.clear();
    ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {10001.0}), 1000));
    EXPECT_EQ(Warnings, (std::vector<std::string>{"41 Frequency warning on channel 1"}))
        << "frequency modes are always checked";

    Warnings.clear();
    dm->SetNewHeader(CPhaseDiff1s);
    ASSERT_TRUE(Step(CPhaseDiff1s, {Ph(0), Ph(1)}));
    ASSERT_TRUE(Step(CPhaseDiff1s, {Ph(0), Ph(1)}));
    EXPECT_TRUE(Warnings.empty()) << "no frequencies to check";
    // dm was given a pointer to the local alarms, so it has to be detached before they go out of
    // scope.
    dm->SetClockAlarmDefs(nullptr);
}

TEST_F(TDMFixture, DebugReportsKeepTwelveWordsAndThePreviousOnes) {
    std::string line = "7E00";
    // Thirteen words from 0x1001 to 0x100D, one more than is kept; word 12 is 0x100C.
    for (int i = 1; i <= 13; ++i)
        line += FormatNumberText('.', ";%08X", 0x1000 + i);
    dm->AddDebugReport(line, 1234567);
    EXPECT_EQ(dm->GetDebugValue(12), 0x100Cu);
    dm->AddDebugReport("7E00;0000ABCD", -1);
    EXPECT_EQ(dm->GetDebugValue(1), 0xABCDu);
    // Index 13 is word 1 of the report before, so indexes 1 to 12 are the current words and the
    // earlier ones follow.
    EXPECT_EQ(dm->GetDebugValue(13), 0x1001u);
    EXPECT_EQ(dm->GetDebugValue(2), 0x1002u) << "a shorter report leaves the other words";
    // A time of -1 gives nine blanks, as wide as "1.234.567", so the words stay in their columns.
    // Taking the text also empties it, as the next line shows.
    EXPECT_EQ(dm->TakeDebugText(), std::string(9, ' ') + ";0000ABCD");
    EXPECT_EQ(dm->TakeDebugText(), "");
    dm->AddDebugReport(line, 1234567);
    const std::string text = dm->TakeDebugText();
    EXPECT_EQ(text.substr(0, 18), "1.234.567;00001001");
    // Nine characters of time, then twelve words of a semicolon and eight digits: 9 + 12 * 9 =
    // 117. The thirteenth word is missing here as well.
    EXPECT_EQ(text.size(), 9u + 12u * 9u);
}

TEST_F(TDMFixture, DataLossWritesItsCauseAndRestartsOnlyTheAllan) {
    for (int s = 0; s < 10; ++s)
        ASSERT_TRUE(Tick());
    ASSERT_GE(dm->GetAllanTauCount(0), 0);
    const std::int32_t samples = Samples();
    struct TCase {
        std::int32_t code;
        std::string update;
        bool restarts;
    };
    // The cases run through the three outcomes: 0x7FF23 does nothing, the known codes write their
    // cause and restart the estimation, and the unknown 0x1234 restarts it without a text.
    for (const TCase& tc :
         {TCase{0x7FF23, "", false},
          TCase{0x7F21, "1 5 Source B One or more lines lost due to device read error", true},
          TCase{0x7FF21, "1 5 Source B One or more lines lost due to device input data overrun", true},
          TCase{0x7FF22, "1 5 Source B One or more lines lost due to device raw data reception error", true},
          TCase{0x7FF24, "1 5 Source B One or more lines lost due to device transmit buffer overflow", true},
          TCase{0x1234, "", true}}) {
        sampler.Updates.clear();
        // Two ticks bring the estimation back after the restart of the previous case, so the flag
        // is known to be false before DataLoss is called.
        for (int s = 0; s < 2; ++s)
            ASSERT_TRUE(Tick());
        ASSERT_FALSE(dm->GetAllanIgnoreFrequ());
        dm->DataLoss(tc.code);
        EXPECT_EQ(sampler.Updates,
                  tc.update.empty() ? std::vector<std::string>{} : std::vector<std::string>{tc.update})
            << std::hex << tc.code;
        EXPECT_EQ(dm->GetAllanIgnoreFrequ(), tc.restarts) << std::hex << tc.code;
        EXPECT_GT(Samples(), samples) << "rings keep their samples";
    }
    // Ten ticks and six loss codes without a single reset callback: a data loss interrupts the
    // Allan estimation, not the recording.
    EXPECT_EQ(Resets, 0);
}

TEST_F(TDMFixture, BufferClearedAndLostResetEverything) {
    struct TCase {
        std::uint16_t code;
        std::vector<std::string> updates;
    };
    for (const TCase& tc :
         {TCase{0x7022, {}},
          TCase{0x7F23, {"1 5 Source B One or more lines lost due to receive buffer overflow"}}}) {
        // Puts a sample into the ring first, so that the count of 0 after BufferCleared comes from
        // the reset.
        ASSERT_TRUE(Step(CPhase1s, {Ph(1)}));
        Resets = 0;
        sampler.Updates.clear();
        dm->BufferCleared(tc.code);
        EXPECT_EQ(Samples(), 0);
        EXPECT_EQ(Resets, 1);
        EXPECT_EQ(sampler.Updates, tc.updates);
        EXPECT_NE(logs.Text().find(FormatNumberText('.', ".BufferCleared header=%04X", tc.code)),
                  std::string::npos);
    }

    sampler.Updates.clear();
    // Each loss is counted, logged with its running number and sent to the session as event 7. The
    // count goes back to 0 when the device is opened.
    dm->Lost();
    dm->Lost();
    EXPECT_EQ(dm->GetLostCount(), 2);
    EXPECT_NE(logs.Text().find("TPHM_DataManagement[1/False].Lost: 1"), std::string::npos);
    EXPECT_NE(logs.Text().find("TPHM_DataManagement[1/False].Lost: 2"), std::string::npos);
    EXPECT_EQ(sampler.Updates, (std::vector<std::string>{"1 7 ", "1 7 "}));
    dm->DeviceOpened();
    EXPECT_EQ(dm->GetLostCount(), 0);
}

TEST_F(TDMFixture, ResetClearsSampleStateButKeepsNominalsAndPhases) {
    for (int s = 0; s < 3; ++s)
        ASSERT_TRUE(Step(CPhase1s, {Ph(1000 + 10000000LL * s)}, 1000 * (s + 1)));
    dm->Reset();
    const TPHMChannelValues ch = dm->GetChannelValues(1);
    EXPECT_EQ(ch.Frequency, 0.0);
    EXPECT_TRUE(ch.SuppressFirstFrequency);
    EXPECT_DOUBLE_EQ(ch.NomFrequ, 10000000.0);
    EXPECT_DOUBLE_EQ(ch.FrequGltt, 10000000.0);
    // The last phase, 1000 + 2 * 10000000, survives, but SuppressFirstFrequency keeps it from
    // being used for a frequency with the next line.
    EXPECT_EQ(ch.Phase.Periods, 20001000);
    // -1 marks a slot without a device time, and the whole ring is checked, not just the three
    // slots that were used.
    for (std::int32_t pos = 0; pos < RingSize; ++pos)
        ASSERT_EQ(dm->GetDeviceMsAt(pos), -1) << pos;
    EXPECT_EQ(dm->GetChannelCount(), 0);
    EXPECT_TRUE(dm->GetAllanIgnorePhase());
    EXPECT_EQ(dm->GetAllanTauCount(0), -1);
}

TEST_F(TDMFixture, DeviceMessageSuppressesTheNextFrequency) {
    ASSERT_TRUE(Step(CPhase1s, {Ph(1000)}));
    ASSERT_TRUE(Step(CPhase1s, {Ph(10001000)}));
    dm->AddDeviceMessage("PLL unlocked");
    EXPECT_EQ(sampler.Updates.back(), "1 5 PLL unlocked");
    // This phase is 20000000 periods on, as if a sample had been skipped. Without the suppression
    // it would be stored as 20 MHz; the line after it gives 10 MHz again.
    ASSERT_TRUE(Step(CPhase1s, {Ph(30001000)}));
    EXPECT_EQ(dm->GetChannelValues(1).Frequency, 0.0);
    ASSERT_TRUE(Step(CPhase1s, {Ph(40001000)}));
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.0);
}

TEST_F(TDMFixture, AllanHintFollowsTheReportMode) {
    EXPECT_EQ(dm->GetAllanHint(1), "") << "no header yet";
    struct TCase {
        std::uint16_t header;
        std::array<std::string, 3> hints;
    };
    const std::string noFreq = "No Frequency values for Phase Difference report modes";
    const std::string resOnly = "Phase residual values only for report modes Phase";
    const std::string noDiff = "No Phase difference values for Frequency report modes";
    // The hints stand in the order frequency, phase residual, phase difference. An empty text
    // means that the mode delivers the quantity; phase and raw modes deliver all three.
    for (const TCase& tc : {TCase{CPhase1s, {"", "", ""}}, TCase{CPhaseAvg1s, {"", "", ""}},
                            TCase{CFrequency1s, {"", resOnly, noDiff}},
                            TCase{CPhaseDiff1s, {noFreq, resOnly, ""}}, TCase{CRaw1s, {"", "", ""}}}) {
        dm->SetNewHeader(tc.header);
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(dm->GetAllanHint(q), tc.hints[static_cast<std::size_t>(q)])
                << std::hex << tc.header << " q" << q;
    }
}

TEST_F(TDMFixture, AllanPersistIsClearedPerViewChannel) {
    std::mt19937_64 gen(5);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int s = 0; s < 12; ++s)
        ASSERT_TRUE(Step(CPhase1s, {Ph(1000 + 10000000LL * s, 0.5 + noise(gen)),
                                    Ph(2000 + 10000000LL * s, 0.5 + noise(gen))}));
    TPersistArray p1, p2;
    dm->GetAllanPersist(p1, 0, 1);
    dm->GetAllanPersist(p2, 0, 2);
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p2.empty());

    // One channel is cleared for the three quantities at once. With -1 the call is not tied to a
    // channel, which is why channel 1 is emptied further down.
    dm->ResetAllanPersist(2);
    for (int q = 0; q < 3; ++q) {
        dm->GetAllanPersist(p2, q, 2);
        EXPECT_TRUE(p2.empty()) << q;
    }
    dm->GetAllanPersist(p1, 0, 1);
    EXPECT_FALSE(p1.empty()) << "channel 1 untouched";
    dm->ResetAllanPersist(-1);
    dm->GetAllanPersist(p1, 0, 1);
    EXPECT_TRUE(p1.empty());
}

TEST_F(TDMFixture, AllanAccessOfAnUnknownQuantityIsEmpty) {
    // Filled beforehand, so that an empty result shows the call clears the array and does not just
    // leave it alone. The captions text is treated the same way.
    TDoubleArray values{1.0};
    dm->GetAllanValues(values, 3, 1);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(dm->GetAllanTauCount(-1), -1);
    std::string captions = "x";
    dm->GetAllanTauCaptions(captions, 5, 8, 1000);
    EXPECT_EQ(captions, "");
    dm->SetAllanDecayConst(5);
    EXPECT_EQ(dm->GetAllanDecayConst(), 5);
}

TEST_F(TDMFixture, OneMillisecondSamplesKeepTheirFrequency) {
    // 10 MHz at 1 ms: 10,000 periods per sample, over a ring wrap.
    for (int s = 0; s < RingSize + 10; ++s)
        ASSERT_TRUE(Step(CPhase1ms, {Ph(5 + 10000LL * s, 0.125)}, s));
    EXPECT_EQ(Samples(), RingSize);
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.0);
    EXPECT_NEAR(dm->GetRingValues(1, Newest()).PhaseResPs, 0.0, 1e-3);
}

TEST(TClockAlarmDefs, ItemsAndRangeCheck) {
    TClockAlarmDefs defs;
    // Items exist for channels 1 to 24. An index outside gives an item with channel 0 instead of
    // failing, so callers can tell it by that.
    EXPECT_EQ(defs.GetItem(0).Channel, 0);
    EXPECT_EQ(defs.GetItem(25).Channel, 0);
    EXPECT_EQ(defs.GetItem(24).Channel, 24);
    EXPECT_EQ(defs.GetItem(1).Freq, 10000000.0);
    defs.SetAlarm(3, true);
    defs.SetEps(3, 10.0);
    struct TCase {
        std::int32_t channel;
        double frequency;
        bool out;
    };
    // The limit itself is still in range: with 10 Hz allowed, 10000010 passes and 10000011 does
    // not. 0 and NaN count as no measurement, channel 2 has no alarm switched on, and channels 0
    // and 25 do not exist, so none of these is out of range.
    for (const TCase& tc : {TCase{3, 10000011.0, true}, TCase{3, 9999989.0, true},
                            TCase{3, 10000010.0, false}, TCase{3, 0.0, false}, TCase{3, std::nan(""), false},
                            TCase{2, 1.0, false}, TCase{0, 1.0, false}, TCase{25, 1.0, false}})
        EXPECT_EQ(defs.IsOutOfRange(tc.channel, tc.frequency), tc.out) << tc.channel << " " << tc.frequency;
}
