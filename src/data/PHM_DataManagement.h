#pragma once

// The data of the phase and frequency counter part of one session: up to 24
// channels, their current values and rings of 2048 samples, up to 24 virtual
// channels and three on-line Allan deviation engines (relative frequency, phase
// residual, phase difference). Reports enter as text data lines or report
// records on the report thread; each one completes at most one sample.
//
// Lock: every ingestion call holds the data manager's lock for its whole run.
// Events raised on the way reach their handlers after the lock is left, in the
// order raised; multi-sampler calls are made inside (data manager's lock first).

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/App_CommonTypes.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_ReportStruct.h"
#include "data/App_DataManagement.h"
#include "data/App_VirtAllanData.h"
#include "data/OVN_RawData.h"
#include "data/QTR_SamplerSink.h"

class TClockAlarmDefs;
struct TRSXSettings;

// Characters per channel in a text data line: a separator and 26 value characters.
constexpr std::int32_t PhaseFieldLen = 27;
constexpr std::int32_t CFrequencyMin = 4000;
constexpr std::int32_t CFrequencyMax = 131072000;
constexpr std::int32_t CSamplerStringCount = 13;
constexpr std::int32_t CDebugWords = 12;

// Report modes of the measurement header.
constexpr bool IsPhaseMode(int mode) {
    return mode == 0 || mode == 1;
}
constexpr bool IsFrequencyMode(int mode) {
    return mode == 2 || mode == 3;
}
constexpr bool IsPhaseDiffMode(int mode) {
    return mode == 4 || mode == 5;
}
constexpr bool IsRawMode(int mode) {
    return mode == 6 || mode == 7;
}

// Current values of one real channel.
struct TPHMChannelValues {
    TOVN_PhaseValue Phase;
    TOVN_PhaseValue PhaseDiff;
    TOVN_PhaseValue PhasePrev;
    TOVN_PhaseValue PhaseRes; // periods
    double Frequency = 0.0;
    double FrequencyRelative = 0.0;
    double FrequGltt = 0.0;
    double NomFrequ = 0.0;
    double PhaseResNs = 0.0;
    std::int32_t Decimals = 11;
    bool SuppressFirstFrequency = false;
};

// Current values of one virtual channel.
struct TPHMVirtualValues {
    TOVN_PhaseValue Phase;
    TOVN_PhaseValue PhaseDiff;
    TOVN_PhaseValue PhasePrev;
    double Frequency = 0.0;
    double FrequencyRelative = 0.0;
    double PhaseResNs = 0.0;
};

// The ring entries of one channel at one position.
struct TPHMRingValues {
    TOVN_PhaseValue Phase;
    double PhaseDiff = 0.0;
    double PhasePrev = 0.0;
    double Frequency = 0.0;
    double PhaseResPs = 0.0;
    double VirtFrequency = 0.0;
    double VirtPhaseResPs = 0.0;
};

// Quantity kinds of the value table.
enum TValueKind : std::uint8_t {
    vkPhase = 0,
    vkPhaseDiff = 1,
    vkFreqAbs = 2,
    vkFreqRel = 3,
    vkPhasePrev = 4,
    vkPhaseRes = 5,
};

// Digital-input cards of one report, and characters per card in its text.
constexpr std::int32_t CDGXMaxCards = 8;
constexpr std::int32_t CDGXCardChars = 9;
// Characters per channel in a raw-data line.
constexpr std::int32_t RawFieldLen = 16;

using TDMSenderEvent = std::function<void(TDataManagement* sender)>;

// A log line for the local data server: (source id, text, log type, sample time).
using TTakeLogDataEvent =
    std::function<void(std::int32_t sourceId, const std::string& text, std::int32_t logType, TDateTime time)>;

class TPHM_DataManagement : public TDataManagement {
public:
    TPHM_DataManagement(std::int32_t logId, std::int32_t sessionIndex, bool isCopy);
    ~TPHM_DataManagement() override;

    // Switches set by the session.
    void SetAddLogStrings(bool value);
    bool GetAddLogStrings() const { return FAddLogStrings; }
    void SetNewHeader(std::uint16_t word);
    void SetPLLError(bool value);
    bool GetPLLError();
    void SetSourceId(std::int32_t id) { FSourceId = id; }
    std::int32_t GetSourceId() const { return FSourceId; }
    // The time text of the next samples, and the log decimal separator it was
    // written with (0: none); a text with a separator binds the fields of those
    // samples to it.
    void SetSampleTime(const std::string& text, TDateTime time, char separator = 0);
    // Borrowed from the owning session, which outlives this object; null: no check.
    void SetClockAlarmDefs(TClockAlarmDefs* defs);

    // Ingestion, report thread. True when a sample was completed (or the line
    // was dropped on purpose after a switch into a phase mode).
    // phases, when given, may stand in for the parse of the line's phase fields:
    // taken only when usable, as many as the line has fields, in a phase mode.
    bool ExtractData(const std::string& line, std::int64_t deviceMs, const TLinePhases* phases = nullptr);
    bool ExtractReport(const TOVN_ReportStruct& report);

    // Debug reports and the debug view.
    void AddDebugReport(const std::string& line, std::int64_t deviceMs);
    void AddDebugReportStruct(const TOVN_ReportStruct& report);
    std::string TakeDebugText();
    std::uint32_t GetDebugValue(std::int32_t index);

    // Device and connection events.
    void DeviceOpened();
    void Lost();
    void BufferCleared(std::uint16_t code);
    void DataLoss(std::int32_t code);
    void AddDeviceMessage(const std::string& text);
    void ResetPhaseDiff();
    std::int32_t GetLostCount();

    void Reset() override;
    void NextSample(std::int32_t level) override;
    void ResetAllan();
    // Channel 1..24, or -1 for all.
    void ResetAllanPersist(std::int32_t channel);

    // Allan access; quantity 0 relative frequency, 1 phase residual, 2 phase
    // difference. Another quantity gives empty results.
    std::string GetAllanHint(std::int32_t quantity);
    std::int32_t GetAllanDecayConst();
    void SetAllanDecayConst(std::int32_t value);
    // Highest tau index with a value, -1 none.
    std::int32_t GetAllanTauCount(std::int32_t quantity);
    void GetAllanTauCounts(TInt64Array& counts, std::int32_t quantity);
    // Channel 1..24.
    void GetAllanValues(TDoubleArray& values, std::int32_t quantity, std::int32_t channel);
    void GetAllanLogValues(TDoubleArray& values, std::int32_t quantity, std::int32_t channel);
    void GetAllanPersist(TPersistArray& entries, std::int32_t quantity, std::int32_t channel);
    void GetAllanTauCaptions(std::string& text, std::int32_t quantity, std::int32_t width,
                             std::int32_t intervalMs);
    TIntMinMax GetAllanActualScaleMinMax(std::int32_t quantity, std::int32_t channel);
    TIntMinMax GetAllanScaleMinMax(std::int32_t quantity, std::int32_t channel);
    std::string GetAllanStartTime();

    // Readers of the current state, under the lock. Channels and rows 1..24;
    // others give default values.
    TPHMChannelValues GetChannelValues(std::int32_t channel);
    TPHMVirtualValues GetVirtualValues(std::int32_t row);
    TPHMRingValues GetRingValues(std::int32_t channel, std::int32_t pos);
    std::int64_t GetDeviceMsAt(std::int32_t pos);
    std::int64_t GetDeviceMs();
    std::string GetSyncTime();
    std::int32_t GetSampleChannels();
    bool GetIgnoreFirstPhase();
    bool GetAllanIgnorePhase();
    bool GetAllanIgnoreFrequ();

    TTakeLogDataEvent FOnTakeLogData;

    // ---- log columns, averages, digital inputs, time-stamp marks, raw data,
    // nominal frequencies and correction data ----

    // While the session's local data server runs, all real-channel columns are built.
    void SetLocalServerActive(bool value);

    // Values[i] / Count into the averaging ring of channel i + 1 (at most 24).
    virtual void AddLong(const TDoubleArray& values, std::int32_t count);
    virtual void AddShort(const TDoubleArray& values, std::int32_t count);

    // The text line of a digital-input report; False when a PLL error keeps the
    // card count. Throws EConvertError for a group that is not hexadecimal.
    bool AddDGX(const std::string& line);
    // Cards 1..8; 0 for others.
    std::uint32_t GetDGXValue(std::int32_t card);
    std::int32_t GetDGXCount();
    std::string GetDGXText();

    // Counts divisible by 10 mark the sample being built.
    void MarkTimeStamp(std::int32_t count);
    std::int32_t GetTimeStampCount();
    // Standard samples from the last mark to the sample at Pos (-1: the newest),
    // also when the mark lies further back than the ring reaches.
    std::int32_t GetNewCountTimeStamp(std::int32_t pos);
    // Device time of the newest standard sample in whole seconds, 0 when none.
    std::int64_t GetLastTimeStamp();
    // -1 when the standard level holds no sample.
    std::int64_t GetNewestDeviceMs();

    // One raw-data line; True when it was taken.
    bool ExtractRawData(const std::string& line, std::int64_t deviceMs);
    void SetRef20MHz(bool value);
    // Each value reaches the converter only when it differs (each change resets it).
    void SetRawParams(std::int32_t rawMs, bool rawAvg);

    // Channels 1..24; others give 0 (1.0 for the factor).
    double GetNom_Frequ(std::int32_t channel);
    double GetUserNom_Frequ(std::int32_t channel);
    double GetFrequGltt(std::int32_t channel);
    long double GetRSXFactor(std::int32_t channel);
    bool GetRSXReceived();
    bool GetRSXUniform();
    // A value of 0 and channels outside 1..24 change nothing.
    void SetNom_Frequ(std::int32_t channel, double value);
    // True when a factor or a nominal frequency changed; that resets.
    bool AddRSXData(const TRSXSettings& settings);
    // Nominal-frequency changes between them reset the Allan engines and the raw
    // converter once, when the outermost update ends.
    void BeginUpdate();
    void EndUpdate();

    TDMCountEvent FOnDGX;
    TDMSenderEvent FOnLongAvg;
    TDMSenderEvent FOnShortAvg;

    // ---- view readers (GUI thread) ----
    // Runs of a real channel 1..24 or, with isVirtual, a virtual row 1..24:
    // entry k from ring position (startPos + k) mod 2048, at most 2048 entries.
    // Empty for another channel, a count below 1, or a report mode without the
    // quantity. Copied under the lock into the caller's array.
    void GetFreqAbsValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                          std::int32_t count);
    void GetFreqRelValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                          std::int32_t count);
    // Picoseconds; empty while the channel (or the real channel of the row's
    // number) has no nominal frequency.
    void GetPhaseDiffValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                            std::int32_t count);
    void GetPhasePrevValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                            std::int32_t count);
    void GetLongAvgValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                          std::int32_t count);
    void GetShortAvgValues(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                           std::int32_t count);
    // Phase residuals in ps; empty (and one log line) when an entry is NaN.
    void GetTheoPhaseDiffPs(TDoubleArray& values, bool isVirtual, std::int32_t channel, std::int32_t startPos,
                            std::int32_t count);
    // Phase in periods minus a 10 MHz reference advance, restarting every 256
    // samples; trimStep is taken modulo 256.
    void GetPhaseTrim(TDoubleArray& values, std::int32_t channel, std::int32_t startPos,
                      std::int32_t trimStep, std::int32_t count);

    // The newest sample of channels (or rows) 1..channel count; empty while the
    // count is 0.
    void GetLastFreqAbsValues(TDoubleArray& values, bool isVirtual);
    void GetLastFreqRelValues(TDoubleArray& values, bool isVirtual);
    void GetLastPhaseDiffValues(TDoubleArray& values, bool isVirtual);
    void GetLastPhasePrevValues(TDoubleArray& values, bool isVirtual);
    void GetLastLongAvgValues(TDoubleArray& values);
    void GetLastShortAvgValues(TDoubleArray& values);
    void GetLastPhaseTheoValues(TDoubleArray& values, bool isVirtual);
    void GetLastPhaseTrimValues(TDoubleArray& values, std::int32_t trimStep);

    // One entry at ring position pos; 0 for a channel outside 1..24, and for
    // the phase differences while the channel has no nominal frequency.
    double GetFreqAbsValueAt(bool isVirtual, std::int32_t channel, std::int32_t pos);
    double GetPhaseDiffPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos);
    double GetPhasePrevPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos);
    double GetPhaseResPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos);
    // The channel (1..channels of the last sample) is watched and its frequency
    // out of range; False without clock-alarm definitions.
    bool IsClockAlarm(std::int32_t channel);

    // ---- value texts, captions and hints ----
    // Kinds are TValueKind values; any other number has no text.
    bool IsTypeAvailable(std::int32_t kind);
    bool IsRawMode();
    static constexpr bool IsRawMode(int mode) { return ::IsRawMode(mode); }
    std::string GetCaption(std::int32_t kind);
    std::string GetCaptionFrequency(std::int32_t kind);
    // Channel 1..channel count, row 1..virtual channel count; empty otherwise.
    std::string GetValueString(std::int32_t kind, std::int32_t channel);
    std::string GetVirtualValueString(std::int32_t kind, std::int32_t row);
    std::string GetRawDataCaption() const;
    std::string GetRawDataString(std::int32_t channel);
    std::string GetFrequencyHint();
    std::string GetPhaseDiffHint(std::int32_t channel);
    std::string GetPhaseTheoHint(std::int32_t channel);

protected:
    // Block averaging of the raw-data converter and its text of channel c's last
    // raw words; called under the lock.
    virtual bool RawBlockAveraging();
    virtual std::string RawDataText(std::int32_t c);

private:
    enum class TRunQuantity : std::uint8_t {
        FreqAbs,
        FreqRel,
        PhaseDiff,
        PhasePrev,
        LongAvg,
        ShortAvg,
        PhaseRes
    };
    using TLockScope = std::unique_ptr<TPHM_DataManagement, void (*)(TPHM_DataManagement*)>;
    // Holds the lock until the returned handle goes.
    [[nodiscard]] TLockScope LockScope();
    int HeaderMode();
    bool RunAllowed(TRunQuantity quantity, std::int32_t channel, int mode) const;
    double RingEntry(TRunQuantity quantity, bool isVirtual, std::int32_t channel, std::size_t pos) const;
    double VirtualSum(TRunQuantity quantity, std::int32_t row, std::size_t pos) const;
    void ReadRun(TDoubleArray& values, TRunQuantity quantity, bool isVirtual, std::int32_t channel,
                 std::int32_t startPos, std::int32_t count);
    void ReadLast(TDoubleArray& values, TRunQuantity quantity, bool isVirtual);
    double ReadAt(TRunQuantity quantity, bool isVirtual, std::int32_t channel, std::int32_t pos);
    double NominalOf(std::int32_t channel) const;
    bool AveragedCaption(int mode);

protected:
    // One text field of channel c; throws when the field cannot be taken.
    virtual void AddPhaseValueString(std::string_view text, std::int32_t c);
    virtual void AddPhaseDiffValueString(std::string_view text, std::int32_t c);
    virtual bool SetNewInterval(const std::string& line);
    virtual bool AfterExtractData(const std::string& line);
    // Log-column strings of the sample; the column generators fill them.
    virtual void GenerateSamplerStrings();
    virtual void AddSamplerStrings(const std::string& warning);
    virtual void AddSamplerStringsRawData();

    // ---- log-column generators and raw-data fields ----
    virtual std::string GenerateSamplerStringPhase();
    virtual std::string GenerateSamplerStringFrequency();
    virtual std::string GenerateSamplerStringPhaseDiff();
    virtual std::string GenerateSamplerStringPhasePre();
    virtual std::string GenerateSamplerStringPhaseRes();
    virtual std::string GenerateSamplerStringRawData();
    virtual std::string GenerateSamplerStringRawPhase();
    virtual std::string GenerateSamplerStringRawFrequency();
    virtual std::string GenerateSamplerStringRawPhaseDiff();
    virtual std::string GenerateSamplerStringRawPhasePre();
    virtual std::string GenerateSamplerStringRawPhaseRes();
    virtual std::string GenerateSamplerStringType7() { return {}; }
    virtual std::string GenerateSamplerVirtualStringFreqAbs();
    virtual std::string GenerateSamplerVirtualStringFreqRel();
    virtual std::string GenerateSamplerVirtualStringPhaseRes();
    virtual std::string GenerateSamplerVirtualStringType13() { return {}; }
    virtual std::string GenerateSamplerVirtualStringPhaseDiff();
    virtual std::string GenerateSamplerVirtualStringPhasePrev();
    // Characters 1-4, 6-9 and 11-14 of Text are T1, T2 and T3 of channel c.
    void AddRawValueString(const std::string& text, std::int32_t c);

    void AddValueString(std::string_view text, std::int32_t c);
    // The error lines of a field whose evaluation failed.
    [[gnu::cold, gnu::noinline]] void LogFieldFailure(const std::exception& e, std::string_view text,
                                                      std::int32_t c, int mode) const;
    // The same for a phase field whose value its line's writer gave beside it.
    void AddLinePhase(const TLinePhases& phases, std::string_view line, std::int32_t c, int mode);
    // Every field of such a line, channels 1 to count.
    void AddLinePhases(const TLinePhases& phases, std::string_view line, std::int32_t count, int mode);
    void AddFrequencyValueString(std::string_view text, std::int32_t c);
    void AddReportPhase(std::int32_t count, const TOVN_ReportStruct& report);
    void AddReportDouble(std::int32_t count, const TOVN_ReportStruct& report);

    void AddPhaseValue(const TOVN_PhaseValue& phase, std::int32_t c);
    void AddPhaseValueDouble(double value, std::int32_t c);
    void AddFrequencyValue(std::int32_t c, long double f);
    void AddPhaseDiffValue(TOVN_PhaseValue phase, std::int32_t c);
    void AddPhaseDiffValueDouble(double value, std::int32_t c);
    void CalculatePhaseFrequency(std::int32_t c);
    void CalculateFrequencies(std::int32_t c);
    void CalculatePhaseDiffs(std::int32_t c);
    void CalculateVirtualChannel(std::int32_t v);
    void CalculateTheoPhaseOffset(std::int32_t c);
    void ClearTheoPhaseOffset(std::int32_t c);
    TOVN_PhaseValue GetTheoPhase10MHz(std::int32_t c) const;
    TOVN_PhaseValue GetTheoPhaseNomFreq(std::int32_t c) const;

    int Mode() const;
    bool HasHeader() const;
    std::int32_t HeaderIntervalMs() const;

    // Per-channel arrays run 1..24; index 0 is unused.
    template <typename T> using TChannelArray = std::array<T, MaxChannels + 1>;

    std::unique_ptr<TVirtAllanData> FAllanFrequ;
    std::unique_ptr<TVirtAllanData> FAllanPhaseRes;
    std::unique_ptr<TVirtAllanData> FAllanPhaseDiff;
    bool AllanIgnorePhase = true;
    bool AllanIgnoreFrequ = true;
    std::string FAllanStartTime;

    bool FRSXReceived = false;
    bool FRSXUniform = false;
    TChannelArray<long double> FRSXFactor{};
    std::int64_t FDeviceMs = -1;
    std::string FSampleTimeText;
    TDateTime FSampleTime = 0;
    char FSampleTimeSeparator = 0;
    // The log number format of the sample being built, taken once as its
    // evaluation starts: all its fields, in every record, carry one separator.
    TFormatSettings FSampleLogFormat;
    bool FFirstSample = true;
    std::string FDGXText;
    std::array<std::string, CSamplerStringCount> FSamplerStrings;
    bool FAddLogStrings = false;
    std::int32_t FSourceId = -1;
    bool FPLLError = false;
    std::int32_t FLostCount = 0;
    std::int32_t FSampleChannels = 0;
    std::string FSyncTime;
    bool FIgnoreFirstPhase = false;
    TChannelArray<bool> SuppressFirstFrequency{};
    std::array<std::uint32_t, 2 * CDebugWords> FDebugValues{};
    std::string FDebugText;
    TClockAlarmDefs* FClockAlarmDefs = nullptr; // borrowed

    TChannelArray<TOVN_PhaseValue> FPhase{};
    TChannelArray<TOVN_PhaseValue> FPhaseLast{};
    TChannelArray<TOVN_PhaseValue> FPhaseDiffZero{};
    TChannelArray<TOVN_PhaseValue> FPhasePrevZero{};
    TChannelArray<TOVN_PhaseValue> FPhaseDiff{};
    TChannelArray<TOVN_PhaseValue> FPhasePrev{};
    TChannelArray<std::int32_t> FDecimals{};
    TChannelArray<double> FFrequency{};
    TChannelArray<double> FFrequencyRelative{};
    TChannelArray<double> FrequGltt{};
    TChannelArray<double> Nom_Frequ{};
    TChannelArray<bool> FNomFrequUser{};
    TChannelArray<double> FPhaseResNs{};
    TChannelArray<TOVN_PhaseValue> PPhaseZeroOffset{};
    TChannelArray<TOVN_PhaseValue> PPhaseRes{};
    TChannelArray<long double> FSampleNo{};
    TChannelArray<long double> FtheoNomFreqPerInterval{};
    // FtheoNomFreqPerInterval is a whole number; set with it.
    TChannelArray<bool> FtheoNomWhole = [] {
        TChannelArray<bool> all{};
        all.fill(true);
        return all;
    }();

    TChannelArray<TOVN_PhaseValue> FVirtPhase{};
    TChannelArray<TOVN_PhaseValue> FVirtPhaseDiff{};
    TChannelArray<TOVN_PhaseValue> FVirtPhasePrev{};
    TChannelArray<double> FVirtFrequency{};
    TChannelArray<double> FVirtFrequencyRelative{};
    TChannelArray<double> FVirtPhaseResNs{};

    std::int32_t FIntervalMs = -1;
    long double Ftheo10MHzPerInterval = 0;

    // Rings: one row of 24 channels per position, channel c at index c - 1.
    template <typename T> using TRing = std::array<std::array<T, MaxChannels>, RingSize>;
    std::array<std::int64_t, RingSize> FDeviceMsRing{};
    TRing<TOVN_PhaseValue> FPhaseRing{};
    TRing<double> FPhaseDiffRing{};
    TRing<double> FPhasePrevRing{};
    TRing<double> FFrequencyRing{};
    TRing<double> FShortAvgRing{};
    TRing<double> FLongAvgRing{};
    TRing<double> FVirtFrequencyRing{};
    TRing<double> FPhaseResRing{};
    TRing<double> FVirtPhaseResRing{};

    // ---- digital inputs, time-stamp marks, raw data, nominal-frequency updates ----
    std::unique_ptr<TOVN_RawData> FRawData;
    std::int32_t FDGXCount = 0;
    std::array<std::uint32_t, CDGXMaxCards + 1> FDGXValue{}; // cards 1..8
    std::int32_t FTimeStampCount = 0;
    std::int32_t FTimeStampIndex = -1;
    // Standard samples completed since the last mark, the marked one included;
    // counted apart from the ring positions, which wrap.
    std::int64_t FSamplesSinceMark = 0;
    bool FLocalServerActive = false;
    std::int32_t FUpdateCount = 0;
    bool FResetAllanPending = false;
    bool FRawResetPending = false;

private:
    TVirtAllanData* AllanEngine(std::int32_t quantity) const;
    void SetDeviceTime(std::int64_t deviceMs);
    void TakeSampleLogFormat();
    // Re-checks the frequency wait of the Allan engine before the values of a
    // frequency-mode sample are taken.
    void CheckAllanIgnoreFrequ(const char* routine);
    void CheckAllanWaits();
    void FeedAllan();
    void FeedEngine(TVirtAllanData& engine, const TDoubleArray& values);
    void ChannelCountTaken(std::int32_t count);
    void InternalError(const char* routine, const std::exception& e);
    std::size_t WritePos();
    void DebugLine(const std::string& text) const;

    // Buffers reused by every sample, so that a sample allocates nothing.
    TDoubleArray FAlarmFrequencies;
    TDoubleArray FAllanValues;

    // While a line's channels are taken, the divisions of each channel's
    // residual and frequency wait for the end of the line: one channel after
    // another they would wait on each other's results, together they overlap.
    // Only steps that log nothing and that no other channel reads wait.
    class TChannelBatch;
    void FlushChannelBatch();
    void ResidualOf(std::size_t i, std::size_t pos);
    void FrequencyOf(std::size_t i, std::size_t pos, const TOVN_PhaseValue& advance);
    bool FBatching = false;
    std::int32_t FPendingResiduals = 0;
    std::int32_t FPendingFrequencies = 0;
    std::array<std::uint8_t, MaxChannels> FResidualChannels{};
    std::array<std::uint8_t, MaxChannels> FFrequencyChannels{};
    std::array<TOVN_PhaseValue, MaxChannels> FFrequencyAdvances{};
};
