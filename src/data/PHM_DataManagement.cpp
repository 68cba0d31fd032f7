/*
 * Turns the text lines and report structs of a multi-channel phase and frequency device into
 * per-channel values and passes them on to ring buffers, Allan engines, a clock alarm check,
 * virtual channels and log strings. ExtractData and ExtractReport are the two ways in: both hold
 * the lock throughout, take the device time and the header word, run the channel steps that the
 * header's mode selects, and end in AfterExtractData. The steps write into the ring slot given by
 * WritePos, so a sample's values must be stored before AfterExtractData calls NextSample. Phase
 * zero points, sample numbers and difference zero points carry over between samples until a reset
 * or a new interval starts them again. For a line's channels, TChannelBatch puts off the divisions
 * for residual and frequency to the end of the line.
 */
#include "data/PHM_DataManagement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/ClockAlarmDefs.h"
#include "protocol/OVN_Header.h"

namespace {

// Marks "no value" in the rings and virtual channels, where 0 would be a valid result. FeedAllan
// turns it back into 0 before an engine sees it.
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();
// Longest field text that ExtractData evaluates, separators included. Cutting a line to it keeps
// the channel number within MaxChannels, and with it the index into the channel arrays.
constexpr std::int32_t CMaxValueChars = PhaseFieldLen * MaxChannels;
// Header word that HasHeader and GetAllanHint treat as no header at all.
constexpr std::uint16_t CNoHeader = 0x7FFF;
constexpr TDebugCategory CAllanDebug = 15;
// Log types of the first four sampler strings at the local data server.
constexpr std::array<std::int32_t, 4> CServerLogTypes = {0, 1, 2, 5};

// A frequency field that is not a number: the line is lost like a short one.
class EBadFrequencyText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holds the data lock for a scope, so early returns and exceptions release it too. The lock must
// be re-entrant: Reset holds one guard while it calls ResetAllan, which takes another.
class TLockGuard {
public:
    explicit TLockGuard(TDataManagement& dm) : FDm(dm) { FDm.Lock(); }
    ~TLockGuard() { FDm.Unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TDataManagement& FDm;
};

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// Falls back to the defaults while Settings is null. Settings are read anew at every call, so two
// calls within one sample may give different separators; code that needs one separator throughout
// has to keep a copy.
const TFormatSettings& LogFormat() {
    return Settings ? Settings->LogOptions().FormatSettings : DefaultFormatSettings();
}

const TFormatSettings& WinFormat() {
    return Settings ? Settings->WinFormatSettings : DefaultFormatSettings();
}

// Takes upper and lower case. On false, value is left as it was.
bool HexDigit(char ch, std::uint32_t& value) {
    if (ch >= '0' && ch <= '9')
        value = static_cast<std::uint32_t>(ch - '0');
    else if (ch >= 'A' && ch <= 'F')
        value = static_cast<std::uint32_t>(ch - 'A' + 10);
    else if (ch >= 'a' && ch <= 'f')
        value = static_cast<std::uint32_t>(ch - 'a' + 10);
    else
        return false;
    return true;
}

// Exactly count hex digits at text[from..].
bool ParseHex(const std::string& text, std::size_t from, std::size_t count, std::uint32_t& value) {
    // Checked before the loop, so text[i] stays inside the string. A line of three characters
    // therefore fails the four-digit header test right here.
    if (text.size() < from + count) return false;
    // From here on value is overwritten, also when a later character turns out bad; callers may
    // use it only after a true result.
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        std::uint32_t digit = 0;
        if (!HexDigit(text[i], digit)) return false;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        // Eight digits just fill the 32 bits, so count must not exceed 8.
        value = value << 4 | digit;
    }
    return true;
}

// Asked before a log line is put together, so that phases and numbers are not formatted for a
// logger that does not exist.
bool HasLog(std::int32_t logId) {
    return GetLogger(logId) != nullptr;
}

std::string ChannelText(const char* prefix, std::int32_t c, const char* suffix) {
    return prefix + std::to_string(c) + suffix;
}

// factor == 1.0L, read from its bits: the x87 compare and its stack moves
// cost more, twice per channel of every sample. The value 1 has only these
// bits; any other pattern (a NaN included) compares unequal both ways.
bool IsUnitFactor(const long double& factor) {
    // The byte positions read below hold only for the 80-bit format with its explicit leading
    // mantissa bit. Where long double is another format, the build stops here instead of comparing
    // the wrong bytes.
    static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended format");
    std::uint64_t mantissa = 0;
    std::uint16_t signExponent = 0;
    // The mantissa fills the first eight bytes and sign and exponent the next two. The padding
    // after them is left out, since its content is undefined. Copying the bytes avoids reading the
    // object through a foreign pointer type.
    std::memcpy(&mantissa, &factor, sizeof mantissa);
    std::memcpy(&signExponent, reinterpret_cast<const char*>(&factor) + sizeof mantissa, sizeof signExponent);
    return mantissa == (std::uint64_t{1} << 63) && signExponent == 0x3FFF;
}

// The text of field k (1..) of a report line: the characters after its ";".
std::string_view FieldOf(std::string_view line, std::int32_t k) {
    // Four header characters come first, then fields of PhaseFieldLen characters that begin with
    // their separator. Field 1 thus starts at index 5 and field 2 at 5 + PhaseFieldLen. substr
    // throws if the start lies behind the end, so k must stay within the field count of the line.
    return line.substr(4 + 1 + static_cast<std::size_t>(PhaseFieldLen * (k - 1)), PhaseFieldLen - 1);
}

// Every channel normalises three phases per sample, nearly always ones that are
// normalised already: a fraction below one period with the sign of the whole,
// or +0. Those stay as they are without the call, and a difference of two
// normalised phases that is one period off moves it here, in the steps and
// with the bounds that MakePhase takes for it. MakePhase asks for the sign of
// periods + fraction in double; with a fraction strictly between -1 and 1 that
// sign is the sign of the periods (a whole period is always more than the
// fraction, and the rounded sum never reaches 0 across it), or the fraction's
// when the periods are 0, so the integer answers it here.
inline void Normalize(TOVN_PhaseValue& p) {
    const double f = p.Fraction;
    const std::int64_t n = p.Periods;
    // {3, 0.25}, {-3, -0.25} and {0, -0.25} are left alone. A fraction of -0 or NaN fits none of
    // the three cases and goes on to MakePhase.
    if ((f > 0 && f < 1 && n >= 0) || (f < 0 && f > -1 && n <= 0) || (f == 0 && !std::signbit(f))) return;
    // Borrows one period: {2, -0.25} becomes {1, 0.75}. The bound keeps the new fraction at or
    // below 1 - 2^-11; a smaller negative fraction could round up to a full 1.0 and is left to
    // MakePhase.
    if (f <= -0x1p-11 && f > -1 && n > 0) {
        p = {n - 1, f + 1.0};
        return;
    }
    // The mirror case gives one period back: {-2, 0.25} becomes {-1, -0.75}.
    if (f >= 0x1p-11 && f < 1 && n < 0) {
        p = {n + 1, f - 1.0};
        return;
    }
    // By value: a phase in registers stays there.
    p = MakePhase(p.Periods, f);
}

} // namespace

// Flushes the waiting channel steps when a line's channels are taken, also
// when a field fails half-way: the channels before it stay as taken.
class TPHM_DataManagement::TChannelBatch {
public:
    // While the flag is set, CalculatePhaseFrequency queues its divisions instead of doing them at
    // once.
    explicit TChannelBatch(TPHM_DataManagement& dm) : FDm(dm) { FDm.FBatching = true; }
    // The batches in ExtractData and ExtractReport end with their block, so the queued values are
    // in place before ChannelCountTaken and AfterExtractData run. On an exception the flush
    // happens during unwinding, ahead of the catch block, so FlushChannelBatch must not throw
    // itself.
    ~TChannelBatch() {
        FDm.FBatching = false;
        FDm.FlushChannelBatch();
    }
    TChannelBatch(const TChannelBatch&) = delete;
    TChannelBatch& operator=(const TChannelBatch&) = delete;

private:
    TPHM_DataManagement& FDm;
};

TPHM_DataManagement::TPHM_DataManagement(std::int32_t logId, std::int32_t sessionIndex, bool isCopy) {
    FName = "TPHM_DataManagement[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "]";
    Log(logId, FName + ".Create");
    FRawData = std::make_unique<TOVN_RawData>(logId);
    // The channel arrays are indexed from 1 and leave element 0 unused, while the rings count
    // channels from 0; hence the many i - 1 below. A nominal frequency of 0 means "not known yet",
    // and a factor of 1 means "do not rescale".
    for (std::int32_t c = 1; c <= MaxChannels; ++c) {
        Nom_Frequ[static_cast<std::size_t>(c)] = 0.0;
        FrequGltt[static_cast<std::size_t>(c)] = 0.0;
        FRSXFactor[static_cast<std::size_t>(c)] = 1.0L;
    }
    // Decided once, when the engines are made: switching the debug category later does not give
    // them a log. DebugConf may be null.
    const std::int32_t allanLog = DebugConf && DebugConf->IsEnabled(CAllanDebug) ? logId : -1;
    FAllanFrequ = std::make_unique<TVirtAllanData>(allanLog, 18, TVirtAllanData::KindFrequency);
    FAllanPhaseRes = std::make_unique<TVirtAllanData>(allanLog, 18, TVirtAllanData::KindPhaseRes);
    FAllanPhaseDiff = std::make_unique<TVirtAllanData>(allanLog, 18, TVirtAllanData::KindPhaseDiff);
    // -1 stands for no device time yet; AfterExtractData writes log strings only from 0 upwards.
    FDeviceMs = -1;
    // Sized for the largest sample once, so that filling these buffers for each sample needs no
    // new memory.
    FAlarmFrequencies.reserve(MaxChannels);
    FAllanValues.reserve(MaxChannels);
    BaseCreate(logId, sessionIndex, isCopy);
}

TPHM_DataManagement::~TPHM_DataManagement() {
    Log(FLogId, FName + ".Destroy");
}

// ---- switches ----

void TPHM_DataManagement::SetAddLogStrings(bool value) {
    TLockGuard guard(*this);
    if (value == FAddLogStrings) return;
    Log(FLogId, FName + ".SetAddLogStrings " + BoolText(value));
    FAddLogStrings = value;
}

// Takes a header word on its own, apart from a sample. If SetHeader returns false, neither the
// session display nor the raw converter is touched.
void TPHM_DataManagement::SetNewHeader(std::uint16_t word) {
    TLockGuard guard(*this);
    Log(FLogId, FName + ".SetNewHeader " + FormatNumberText('.', "%04X", word));
    if (!SetHeader(word)) return;
    MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 3, std::string());
    if (IsPhaseMode(Mode())) {
        // The next sample then takes no channel values, and AfterExtractData clears the flag and
        // returns before evaluating anything.
        FIgnoreFirstPhase = true;
        Log(FLogId, FName + ".SetNewHeader Umschaltung Phasenmodus -> erste Phase ignorieren");
    }
    FRawData->Reset();
}

// While the flag is set, ExtractData and ExtractReport drop data whose size or channel count does
// not fit, with a log entry instead of a recorded error. Reset clears it again.
void TPHM_DataManagement::SetPLLError(bool value) {
    TLockGuard guard(*this);
    FPLLError = value;
}

bool TPHM_DataManagement::GetPLLError() {
    TLockGuard guard(*this);
    return FPLLError;
}

void TPHM_DataManagement::SetSampleTime(const std::string& text, TDateTime time, char separator) {
    TLockGuard guard(*this);
    FSampleTimeText = text;
    FSampleTime = time;
    // 0 says that no time text decides the separator, so TakeSampleLogFormat falls back to the log
    // settings.
    FSampleTimeSeparator = text.empty() ? 0 : separator;
}

// Just the pointer is kept, so the object must stay alive as long as samples may arrive. Null
// switches the alarm check off.
void TPHM_DataManagement::SetClockAlarmDefs(TClockAlarmDefs* defs) {
    TLockGuard guard(*this);
    FClockAlarmDefs = defs;
}

// ---- header helpers ----

int TPHM_DataManagement::Mode() const {
    // Without a header the mode counts as 7, which keeps the tests for small mode numbers in
    // FeedAllan and AfterExtractData from matching.
    return FHeader ? FHeader->Mode : 7;
}

bool TPHM_DataManagement::HasHeader() const {
    return FHeader && FHeader->HeaderWord != CNoHeader;
}

std::int32_t TPHM_DataManagement::HeaderIntervalMs() const {
    return FHeader ? FHeader->IntervalMs : 0;
}

std::size_t TPHM_DataManagement::WritePos() {
    // The mask folds the running sample counter into the ring. All rings share this position, so
    // the values of one sample lie in the same slot of each.
    return static_cast<std::size_t>(FSampleWrite[hsNone] & RingMask);
}

void TPHM_DataManagement::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(0, FName + text);
}

// ---- ingestion ----

// The user may switch the log separator at any moment: a sample takes it once,
// as its evaluation starts, so that no record of it mixes "." and ",". A time
// text that carries a separator decides, since it stands in the same line.
void TPHM_DataManagement::TakeSampleLogFormat() {
    FSampleLogFormat.DecimalSeparator =
        FSampleTimeSeparator != 0 ? FSampleTimeSeparator : LogFormat().DecimalSeparator;
}

void TPHM_DataManagement::SetDeviceTime(std::int64_t deviceMs) {
    FDeviceMs = deviceMs;
    // Stored before the data is checked. A sample rejected later does not get as far as NextSample
    // in AfterExtractData, so the following one writes over this entry.
    FDeviceMsRing[WritePos()] = deviceMs;
    // A time of 1234 ms sets nothing, 1200 sets the text alone, and 3000 sets the text and the
    // mark. AfterExtractData takes both back at the end of the sample.
    if (deviceMs % 100 != 0) return;
    FSyncTime = MsToSecondsText(deviceMs, FSampleLogFormat.DecimalSeparator);
    if (deviceMs % 1000 == 0) FSyncMark = "1";
}

// Looks at the previous sample: it runs before SetNewInterval zeroes FSampleChannels and before
// new values arrive. A relative frequency of exactly 0 counts as not available yet, and one such
// channel keeps the frequency engine waiting.
void TPHM_DataManagement::CheckAllanIgnoreFrequ(const char* routine) {
    DebugLine(std::string(".") + routine + " check AllanIgnoreFrequ");
    AllanIgnoreFrequ = false;
    for (std::int32_t c = 1; c <= FSampleChannels; ++c)
        if (FFrequencyRelative[static_cast<std::size_t>(c)] == 0.0) {
            AllanIgnoreFrequ = true;
            // The text below skips the seven letters of "Extract", so routine must begin with
            // them: "ExtractData" leaves "Data".
            if (DebugConf && DebugConf->IsEnabled(CAllanDebug))
                TDebugConf::DebugLog(CAllanDebug,
                                     FName + ".Extrat" + (routine + 7) +
                                         ChannelText(" AllanIgnoreFrequ FFrequencyRelative[", c, "]=0"));
        }
    if (!AllanIgnoreFrequ) DebugLine(std::string(".") + routine + " reset AllanIgnoreFrequ");
}

void TPHM_DataManagement::ChannelCountTaken(std::int32_t count) {
    // The same count on every sample: no need to take the base's lock again.
    if (count == FChannelCount) return;
    // Read before the base stores the new count. The session is told about a change from one count
    // to another, not about the first count after none.
    const std::int32_t old = FChannelCount;
    if (BaseSetChannelCount(count) && old > 0)
        MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 1, std::string());
}

void TPHM_DataManagement::InternalError(const char* routine, const std::exception& e) {
    TDebugConf::DebugLogException(FName + "." + routine + " failed", e);
    BaseAddError(51, "Internal Exception ExtractData(" + ExceptionClassName(e) + "): " + e.what());
}

// Expects four hex digits of header word followed by the fields. phases may carry the same fields
// already parsed; it may be null, and it is used just when it fits the line. False means that the
// sample was not completed; the reason has been logged or recorded by then.
bool TPHM_DataManagement::ExtractData(const std::string& line, std::int64_t deviceMs,
                                      const TLinePhases* phases) {
    TLockGuard guard(*this);
    TakeSampleLogFormat();
    SetDeviceTime(deviceMs);

    // Device bytes: a line without a readable header word is lost like a short one.
    std::uint32_t word = 0;
    if (!ParseHex(line, 0, 4, word)) {
        BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
        return false;
    }
    if (SetHeader(static_cast<std::uint16_t>(word)))
        MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 3, std::string());
    if (AllanIgnoreFrequ && IsFrequencyMode(Mode())) CheckAllanIgnoreFrequ("ExtractData");

    std::size_t end = line.size();
    // Drops line ends and blanks but never eats into the header word, so length cannot fall below
    // 0. The cast matters where char is signed: bytes from 128 up would otherwise be negative and
    // be cut off as well.
    while (end > 4 && static_cast<unsigned char>(line[end - 1]) < 33)
        --end;
    std::size_t length = end - 4;

    // During a PLL error the line must consist of whole fields and match the known channel count.
    // Otherwise a remainder is tolerated: the division further down simply ignores it, and a
    // different count is taken over as the new one.
    if (FPLLError) {
        if (length % PhaseFieldLen != 0) {
            LogError(FLogId, FName + ".ExtractData invalid data length" + std::to_string(length) +
                                 " -> ignore during PLL error");
            return false;
        }
        const auto count = static_cast<std::int32_t>(length / PhaseFieldLen);
        if (FChannelCount >= 1 && FChannelCount != count) {
            LogError(FLogId, FName + ".ExtractData invalid channel count old=" +
                                 std::to_string(FChannelCount.load()) + ", new=" + std::to_string(count) +
                                 " -> ignore during PLL error");
            return false;
        }
    }
    // After this cut the field count cannot exceed MaxChannels, which the channel arrays rely on.
    if (length > static_cast<std::size_t>(CMaxValueChars)) {
        BaseAddError(31,
                     "Measurement data too long! Truncated to " + std::to_string(CMaxValueChars) + " Bytes!");
        length = CMaxValueChars;
    }
    // From here on at least one whole field is present, so count is 1 or more.
    if (length < static_cast<std::size_t>(PhaseFieldLen)) {
        BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
        return false;
    }
    const auto count = static_cast<std::int32_t>(length / PhaseFieldLen);

    try {
        // Must come before the fields. A changed interval clears the zero points that they use,
        // and FSampleChannels is set to 0 so that the fields can count it up.
        SetNewInterval(line);
        const int mode = Mode();
        if (FIgnoreFirstPhase) {
            DebugLine(".ExtractData ignore first phase " + line);
        } else if (phases != nullptr && phases->Usable && phases->Count == count && IsPhaseMode(mode)) {
            // The parsed phases replace the text only if their count equals that of the line and
            // the mode reports absolute phases; otherwise the fields are parsed one by one in the
            // branch below.
            TChannelBatch batch(*this);
            AddLinePhases(*phases, line, count, mode);
        } else {
            TChannelBatch batch(*this);
            for (std::int32_t k = 1; k <= count; ++k)
                AddValueString(FieldOf(line, k), k);
        }
        // Reached only when no field has thrown, so a damaged line cannot change the channel
        // count.
        ChannelCountTaken(count);
        return AfterExtractData(line);
    } catch (const EBadFrequencyText&) {
        // This handler has to stand before the general one, which would catch the derived
        // exception too. It lets bad frequency text count as a transfer error instead of an
        // internal one.
        BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
        return false;
    } catch (const std::exception& e) {
        InternalError("ExtractData", e);
        return false;
    }
}

// Follows the same path as ExtractData, but the count comes straight from the struct and may be
// any number. It is therefore limited at both ends before the channel loops use it.
bool TPHM_DataManagement::ExtractReport(const TOVN_ReportStruct& report) {
    TLockGuard guard(*this);
    TakeSampleLogFormat();
    const std::int64_t deviceMs = report.GetMs();
    SetDeviceTime(deviceMs);
    if (deviceMs % 100 == 0 && HasLog(FLogId))
        Log(FLogId, FName + ".ExtractReport DeviceMs=" + std::to_string(deviceMs) + " Sync=" + FSyncMark +
                        ", SyncTime=" + FSyncTime);

    if (SetHeader(report.GetHeader())) MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 3, std::string());
    if (AllanIgnoreFrequ && IsFrequencyMode(Mode())) CheckAllanIgnoreFrequ("ExtractReport");

    std::int32_t count = report.GetValueCount();
    if (FPLLError) {
        // During a PLL error an impossible count drops the report. Without one the surplus
        // channels are cut off further down and the rest is evaluated.
        if (count < 1 || count > MaxChannels) {
            LogError(FLogId, FName + ".ExtractReport invalid channel count" + std::to_string(count) +
                                 " -> ignore during PLL error");
            return false;
        }
        if (FChannelCount != 0 && FChannelCount != count) {
            LogError(FLogId, FName + ".ExtractReport invalid channel count old=" +
                                 std::to_string(FChannelCount.load()) + ", new=" + std::to_string(count) +
                                 " -> ignore during PLL error");
            return false;
        }
    }
    if (count > MaxChannels) {
        BaseAddError(31, "Measurement data too long! Ignore last " + std::to_string(count - MaxChannels) +
                             " channels!");
        count = MaxChannels;
    }
    // With 0 channels the loops below do nothing and FeedAllan returns at once.
    if (count < 0) count = 0;

    try {
        // A report has no text line, so there is none to pass on for the first sampler string.
        SetNewInterval(std::string());
        if (FIgnoreFirstPhase) {
            TOVN_ReportStruct copy = report;
            DebugLine(".ExtractReport ignore first phase " + copy.ToText());
        } else if (report.GetKind() == rkPhase) {
            TChannelBatch batch(*this);
            AddReportPhase(count, report);
        } else if (report.GetKind() == rkDouble) {
            // A report of another kind adds no channel values, yet it still goes through
            // AfterExtractData like the rest.
            TChannelBatch batch(*this);
            AddReportDouble(count, report);
        }
        ChannelCountTaken(count);
        return AfterExtractData(std::string());
    } catch (const std::exception& e) {
        InternalError("ExtractReport", e);
        return false;
    }
}

bool TPHM_DataManagement::SetNewInterval(const std::string& line) {
    const std::int32_t interval = HeaderIntervalMs();
    // New theoretical phases need a new start, so CalculateTheoPhaseOffset(-1) also clears the
    // zero point and the sample number of every channel. Reset stores -1 as interval, so the first
    // header interval after it comes through here again.
    if (interval != FIntervalMs) {
        FIntervalMs = interval;
        FAllanFrequ->FIntervalMs = interval;
        FAllanPhaseRes->FIntervalMs = interval;
        FAllanPhaseDiff->FIntervalMs = interval;
        CalculateTheoPhaseOffset(-1);
    }
    // In mode 6 the line itself becomes the first sampler string; AfterExtractData generates
    // strings only for modes below 6.
    if (Mode() == 6)
        FSamplerStrings[0] = "  " + line;
    else
        FSamplerStrings[0].clear();
    for (std::size_t i = 1; i < FSamplerStrings.size(); ++i)
        FSamplerStrings[i].clear();
    // The channel loops raise this after each value they have taken. After a failure it tells how
    // many channels of the sample got through.
    FSampleChannels = 0;
    return true;
}

void TPHM_DataManagement::LogFieldFailure(const std::exception& e, std::string_view text, std::int32_t c,
                                          int mode) const {
    TDebugConf::DebugLogException(FName + ".AddValueString failed", e);
    LogError(FLogId, "aValue=" + std::string(text) + ", Kanal=" + std::to_string(c));
    LogError(FLogId, HasHeader() ? FName + " ValueHeader.Mode=" + std::to_string(mode)
                                 : FName + " ValueHeader=nil");
}

// Taken into ExtractData's loop over the fields (its only caller): a call per
// channel costs more than the steps it holds.
__attribute__((always_inline)) inline void TPHM_DataManagement::AddValueString(std::string_view text,
                                                                             std::int32_t c) {
    // Counted before the value is evaluated, because the theoretical phase is the advance per
    // interval times this number. AddPhaseValue sets it back to 0 when it takes a new zero point,
    // so the following sample is number 1.
    FSampleNo[static_cast<std::size_t>(c)] += 1;
    const int mode = Mode();
    try {
        if (IsPhaseMode(mode))
            AddPhaseValueString(text, c);
        else if (IsFrequencyMode(mode))
            AddFrequencyValueString(text, c);
        else if (IsPhaseDiffMode(mode))
            AddPhaseDiffValueString(text, c);
    } catch (const std::exception& e) {
        // Logged here, where text and channel are still known, then passed on so that the
        // remaining fields of the line are not taken.
        LogFieldFailure(e, text, c, mode);
        throw;
    }
    FSampleChannels = c;
}

// The field's text is cut from the line only for the error lines.
__attribute__((always_inline)) inline void TPHM_DataManagement::AddLinePhase(const TLinePhases& phases,
                                                                             std::string_view line,
                                                                             std::int32_t c, int mode) {
    const auto i = static_cast<std::size_t>(c);
    FSampleNo[i] += 1;
    try {
        // TLinePhases counts channels from 0, the members here from 1.
        FDecimals[i] = phases.Decimals[i - 1];
        AddPhaseValue(phases.Phases[i - 1], c);
    } catch (const std::exception& e) {
        LogFieldFailure(e, FieldOf(line, c), c, mode);
        throw;
    }
    FSampleChannels = c;
}

// The channel steps are taken into the loop: a call per channel costs more
// than keeping the line's state in registers across them.
__attribute__((flatten)) void TPHM_DataManagement::AddLinePhases(const TLinePhases& phases, std::string_view line,
                                                                 std::int32_t count, int mode) {
    for (std::int32_t k = 1; k <= count; ++k)
        AddLinePhase(phases, line, k, mode);
}

void TPHM_DataManagement::AddPhaseValueString(std::string_view text, std::int32_t c) {
    int decimals = 11;
    const TOVN_PhaseValue phase = StrToPhase(text, decimals);
    FDecimals[static_cast<std::size_t>(c)] = decimals;
    AddPhaseValue(phase, c);
}

void TPHM_DataManagement::AddPhaseDiffValueString(std::string_view text, std::int32_t c) {
    int decimals = 11;
    const TOVN_PhaseValue phase = StrToPhase(text, decimals);
    FDecimals[static_cast<std::size_t>(c)] = decimals;
    AddPhaseDiffValue(phase, c);
}

void TPHM_DataManagement::AddFrequencyValueString(std::string_view view, std::int32_t c) {
    const std::string text(view);
    // Fetched once so that the text is normalised to the same separator it is parsed with, even if
    // the user switches the setting in between.
    const char sep = LogFormat().DecimalSeparator;
    long double khz = 0;
    if (!TryStrToFloat(NormalizeDecimalSeparator(text, sep), khz, sep))
        throw EBadFrequencyText("\"" + text + "\" is not a frequency");
    // The text is in kHz and the evaluation in Hz: 10000.5 becomes 10000500. The product stays in
    // long double until AddFrequencyValue has applied limits and factor.
    AddFrequencyValue(c, khz * 1000.0L);
}

// In a frequency mode the phases are left unused, but the sample number, decimals and channel
// count still move on.
void TPHM_DataManagement::AddReportPhase(std::int32_t count, const TOVN_ReportStruct& report) {
    TReportPhases phases{};
    report.GetPhases(phases);
    const int mode = Mode();
    for (std::int32_t c = 1; c <= count; ++c) {
        const auto i = static_cast<std::size_t>(c);
        FSampleNo[i] += 1;
        if (IsPhaseMode(mode))
            AddPhaseValue(phases[i - 1], c);
        else if (IsPhaseDiffMode(mode))
            AddPhaseDiffValue(phases[i - 1], c);
        FDecimals[i] = report.GetDecimals()[i - 1];
        FSampleChannels = c;
    }
}

void TPHM_DataManagement::AddReportDouble(std::int32_t count, const TOVN_ReportStruct& report) {
    TChannelValues values{};
    // Frequencies from a report are used as they stand, without the factor 1000 that the text
    // fields need. Phases arrive as one double, and MakePhase turns them into periods and
    // fraction.
    report.GetDoubles(values);
    const int mode = Mode();
    for (std::int32_t c = 1; c <= count; ++c) {
        const auto i = static_cast<std::size_t>(c);
        FSampleNo[i] += 1;
        if (IsPhaseMode(mode))
            AddPhaseValueDouble(values[i - 1], c);
        else if (IsFrequencyMode(mode))
            AddFrequencyValue(c, values[i - 1]);
        else if (IsPhaseDiffMode(mode))
            AddPhaseDiffValueDouble(values[i - 1], c);
        FSampleChannels = c;
    }
}

// ---- per-value evaluation ----

void TPHM_DataManagement::CalculateTheoPhaseOffset(std::int32_t c) {
    // A negative interval means that none is known yet. SetNewInterval calls again for all
    // channels once it stores one, so nothing is lost by leaving here.
    if (FIntervalMs < 0) return;
    if (c == -1) {
        // Single precision is exact for every interval of the 1-2-5 series.
        Ftheo10MHzPerInterval = static_cast<float>(FIntervalMs) * static_cast<float>(10000);
        if (HasLog(FLogId))
            Log(FLogId, FName + ".CalculateTheoPhaseOffset: Ftheo10MHzPerInterval=" +
                            FloatToGeneralText(Ftheo10MHzPerInterval, '.'));
        for (std::int32_t k = 1; k <= MaxChannels; ++k)
            CalculateTheoPhaseOffset(k);
        return;
    }
    if (c < 1 || c > MaxChannels) return;
    const auto i = static_cast<std::size_t>(c);
    // Sample numbers counted with the old advance would give a wrong theoretical phase, so the
    // next phase becomes a new zero point with number 0.
    ClearTheoPhaseOffset(c);
    // 10 MHz over 100 ms gives 100 * (10000000 / 1000) = 1000000 periods. An unknown nominal
    // frequency gives 0, and with it a theoretical phase of 0.
    FtheoNomFreqPerInterval[i] = Nom_Frequ[i] == 0.0 ? 0.0 : FIntervalMs * (Nom_Frequ[i] / 1000.0);
    // A whole advance times a whole sample number stays whole, so GetTheoPhaseNomFreq can skip
    // splitting off a fraction. 0 counts as whole.
    FtheoNomWhole[i] = FtheoNomFreqPerInterval[i] == std::trunc(FtheoNomFreqPerInterval[i]);
    if (c == 1 && FtheoNomFreqPerInterval[i] != 0 && HasLog(FLogId))
        Log(FLogId, FName + ".CalculateTheoPhaseOffset[1] FtheoNomFreqPerInterval=" +
                        FloatToGeneralText(FtheoNomFreqPerInterval[i], '.'));
}

void TPHM_DataManagement::ClearTheoPhaseOffset(std::int32_t c) {
    if (c == -1) {
        for (std::int32_t k = 1; k <= MaxChannels; ++k)
            ClearTheoPhaseOffset(k);
        return;
    }
    if (c < 1 || c > MaxChannels) return;
    const auto i = static_cast<std::size_t>(c);
    FSampleNo[i] = 0;
    // The cleared value is what makes AddPhaseValue take the next phase as the new zero point.
    PhaseClear(PPhaseZeroOffset[i]);
    if (c == 1 && HasLog(FLogId))
        Log(FLogId, FName + ".ClearTheoPhaseOffset PPhaseZeroOffset=" + PhaseToStr(PPhaseZeroOffset[i]));
}

TOVN_PhaseValue TPHM_DataManagement::GetTheoPhase10MHz(std::int32_t c) const {
    // The third sample after the zero point at 100 ms gives 3 * 1000000 periods. The product is
    // whole, so the fraction is returned as 0.
    const long double p = Ftheo10MHzPerInterval * FSampleNo[static_cast<std::size_t>(c)];
    std::int64_t whole = 0;
    if (!ExtendedWhole(p, true, whole)) whole = static_cast<std::int64_t>(std::llround(p));
    return {whole, 0.0};
}

TOVN_PhaseValue TPHM_DataManagement::GetTheoPhaseNomFreq(std::int32_t c) const {
    const auto i = static_cast<std::size_t>(c);
    const long double p = FtheoNomFreqPerInterval[i] * FSampleNo[i];
    std::int64_t whole = 0;
    // Here a fraction can be ruled out, so the result is rounded to the whole number instead of
    // being split.
    if (FtheoNomWhole[i]) {
        if (!ExtendedWhole(p, true, whole)) whole = static_cast<std::int64_t>(std::llround(p));
        return {whole, 0.0};
    }
    long double rest = 0;
    if (ExtendedSplit(p, whole, rest)) {
        // p less its truncation; a zero of either sign less itself is +0.
        // With a whole part of 0, rest is p (p - +0).
        if (whole == 0) return {0, rest == 0 ? 0.0 : static_cast<double>(rest)};
        return {whole, static_cast<double>(rest)};
    }
    // Truncation goes towards 0, so both parts keep the sign of p: -2.25 gives {-2, -0.25}, the
    // form in which Normalize leaves a phase alone.
    const long double truncated = std::trunc(p);
    return {static_cast<std::int64_t>(truncated), static_cast<double>(p - truncated)};
}

// Every channel of every phase line passes here: the steps it calls are taken
// into it, so that their arguments and the channel's arrays stay in registers.
__attribute__((flatten)) void TPHM_DataManagement::AddPhaseValue(const TOVN_PhaseValue& phase, std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    // A zero point counts as unset while its whole periods are 0. A channel whose phase has no
    // whole period yet therefore takes a new zero point with every sample.
    if (PPhaseZeroOffset[i].Periods == 0) {
        PPhaseZeroOffset[i] = phase;
        if (HasLog(FLogId))
            Log(FLogId,
                FName + ChannelText(".AddPhaseValueString PPhaseZeroOffset[", c, "]=") + PhaseToStr(phase));
        // This sample becomes number 0, so its theoretical phase is 0 and its residual starts at
        // 0.
        FSampleNo[i] = 0;
    }
    TOVN_PhaseValue r = PhaseSub(phase, PPhaseZeroOffset[i]);
    TOVN_PhaseValue stored = phase;
    if (!IsUnitFactor(FRSXFactor[i])) {
        // The factor applies to the deviation from 10 MHz, not to the whole phase. With factor 10,
        // an advance of 1000005 periods against a theoretical 1000000 gives 5 / 10 = 0.5 as
        // residual. The stored phase is the nominal advance plus this 0.5, and so counts from the
        // zero point.
        const long double factor = FRSXFactor[i];
        // A copy goes to the call, so that r itself can stay in registers.
        const TOVN_PhaseValue scaled = PhaseDiv(PhaseSub(r, GetTheoPhase10MHz(c)), factor);
        r = scaled;
        stored = PhaseAdd(GetTheoPhaseNomFreq(c), scaled);
    } else {
        // Without a factor the residual is the advance since the zero point less the nominal one:
        // 1000005 - 1000000 = 5 periods. The phase itself is stored as received.
        r = PhaseSub(r, GetTheoPhaseNomFreq(c));
        Normalize(r);
    }
    FPhase[i] = stored;
    // Without a nominal frequency r is the full advance and no residual. PPhaseRes then keeps its
    // old value; after Reset that is the cleared one, which CheckAllanWaits takes as "not there
    // yet".
    if (Nom_Frequ[i] != 0.0) PPhaseRes[i] = r;
    FPhaseRing[WritePos()][i - 1] = stored;
    CalculatePhaseFrequency(c);
}

void TPHM_DataManagement::AddPhaseValueDouble(double value, std::int32_t c) {
    AddPhaseValue(MakePhase(0, value), c);
}

void TPHM_DataManagement::ResidualOf(std::size_t i, std::size_t pos) {
    // Periods divided by Hz give seconds, times 1e12 picoseconds: 0.001 period at 10 MHz is 100
    // ps. The ring keeps ps, while FPhaseResNs gets 0.1 ns. The nominal frequency must not be 0
    // here; CalculatePhaseFrequency checks that before it calls or queues.
    const auto ps =
        static_cast<double>(static_cast<long double>(PhaseToDouble(PPhaseRes[i])) / Nom_Frequ[i] * 1e12L);
    FPhaseResRing[pos][i - 1] = ps;
    FPhaseResNs[i] = ps / 1000.0;
}

void TPHM_DataManagement::FrequencyOf(std::size_t i, std::size_t pos, const TOVN_PhaseValue& advance) {
    // Periods per interval to Hz; over an interval of 1 ms the quotient is the
    // value itself, and the divider is the busiest unit of a sample.
    const std::int32_t interval = HeaderIntervalMs();
    // An advance of 1000000 periods in 100 ms gives 1000000 * 1000 / 100 = 10000000 Hz.
    long double f = PhaseToExtended(advance) * 1000.0L;
    if (interval != 1) f /= interval;
    // The limits apply to unscaled channels; with a factor the value is stored as computed.
    if (IsUnitFactor(FRSXFactor[i])) {
        if (f < CFrequencyMin) f = CFrequencyMin;
        if (f > CFrequencyMax) f = CFrequencyMax;
    }
    FFrequency[i] = static_cast<double>(f);
    FFrequencyRing[pos][i - 1] = FFrequency[i];
}

__attribute__((flatten)) void TPHM_DataManagement::FlushChannelBatch() {
    // Still the slot in which the channels were taken, since the batch ends before
    // AfterExtractData can move on.
    const std::size_t pos = WritePos();
    for (std::int32_t k = 0; k < FPendingResiduals; ++k)
        ResidualOf(FResidualChannels[static_cast<std::size_t>(k)], pos);
    // Both queues must be empty before the next line. A channel adds at most one entry to each per
    // line, so neither grows beyond the number of channels.
    FPendingResiduals = 0;
    // Only channels whose smoothed and nominal frequencies are set wait, so
    // CalculateFrequencies just smooths and divides, as it would have at once.
    for (std::int32_t k = 0; k < FPendingFrequencies; ++k) {
        const std::size_t i = FFrequencyChannels[static_cast<std::size_t>(k)];
        FrequencyOf(i, pos, FFrequencyAdvances[static_cast<std::size_t>(k)]);
        CalculateFrequencies(static_cast<std::int32_t>(i));
    }
    FPendingFrequencies = 0;
}

void TPHM_DataManagement::CalculatePhaseFrequency(std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    const std::size_t pos = WritePos();
    // The ring gets NaN so that a missing residual can be told from a real 0. FPhaseResNs gets a
    // plain 0, which is why CalculateVirtualChannel also looks at the nominal frequency.
    if (Nom_Frequ[i] == 0.0) {
        FPhaseResRing[pos][i - 1] = CNaN;
        FPhaseResNs[i] = 0.0;
    } else if (FBatching) {
        // Nothing before the line's end changes the channel's residual or nominal frequency.
        FResidualChannels[static_cast<std::size_t>(FPendingResiduals++)] = static_cast<std::uint8_t>(i);
    } else {
        ResidualOf(i, pos);
    }

    // Kept in a local because the flag is cleared at the end of this call. After Reset the last
    // phase is cleared, so a difference to it would be the whole phase instead of one interval's
    // advance; the frequency is set to 0 for this one sample.
    const bool suppressed = SuppressFirstFrequency[i];
    if (suppressed) {
        FFrequency[i] = 0.0;
        FFrequencyRing[pos][i - 1] = FFrequency[i];
    } else if (!FFirstSample) {
        // The advance is copied into the queue by value. FPhaseLast can therefore be overwritten
        // below before the batch has used it.
        const TOVN_PhaseValue advance = PhaseSub(FPhase[i], FPhaseLast[i]);
        // A channel without smoothed or nominal frequency is worked out at once:
        // CalculateFrequencies then sets these values and clears the channel's zero point, which
        // is more than the flush is meant to do.
        if (FBatching && FrequGltt[i] != 0.0 && Nom_Frequ[i] != 0.0) {
            const auto k = static_cast<std::size_t>(FPendingFrequencies++);
            FFrequencyChannels[k] = static_cast<std::uint8_t>(i);
            FFrequencyAdvances[k] = advance;
        } else {
            FrequencyOf(i, pos, advance);
            CalculateFrequencies(c);
        }
    } else {
        // A first sample without suppression, as after ResetPhaseDiff, repeats the last frequency
        // in the ring.
        FFrequencyRing[pos][i - 1] = FFrequency[i];
    }
    FPhaseLast[i] = FPhase[i];
    CalculatePhaseDiffs(c);
    if (suppressed) {
        if (HasLog(FLogId)) Log(FLogId, FName + ChannelText(".SuppressFirstFrequency[", c, "] = false"));
        SuppressFirstFrequency[i] = false;
    }
}

void TPHM_DataManagement::CalculateFrequencies(std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    // 0 means that no smoothed value exists yet, so the first frequency is taken over as it is.
    if (FrequGltt[i] == 0.0) {
        FrequGltt[i] = FFrequency[i];
        if (HasLog(FLogId))
            Log(FLogId, FName + ChannelText(".FrequGltt[", c, "]=") +
                            FloatToGeneralText(FrequGltt[i], LogFormat().DecimalSeparator));
    }
    // Moves the smoothed value by a twentieth of the distance to the new one: from 100 with a new
    // 120 it goes to 101. Right after the first frequency was taken over the distance is 0 and
    // nothing changes.
    if (Nom_Frequ[i] != 0.0 && !FFirstSample)
        FrequGltt[i] = FrequGltt[i] - (FrequGltt[i] - FFrequency[i]) / 20;
    // The nominal frequency is derived from the measurement itself. It has to be stored before
    // CalculateTheoPhaseOffset reads it, and the raw converter needs the same value. The new
    // theory also restarts the zero point of the channel.
    if (Nom_Frequ[i] == 0.0) {
        Nom_Frequ[i] = FrequGltt[i];
        Log(FLogId, FName + ChannelText(".CalculateFrequencies.Nom_Frequ[", c, "]=") +
                        FormatNumberText(LogFormat().DecimalSeparator, "%22.11f", Nom_Frequ[i]));
        FRawData->SetNom_Frequ(c, Nom_Frequ[i]);
        CalculateTheoPhaseOffset(c);
    }
    // 10000001 Hz against a nominal 10000000 Hz gives 1e-7. The sample that has just set both
    // values from its own frequency gives exactly 0, which the Allan checks take as a sign to keep
    // waiting.
    if (Nom_Frequ[i] != 0.0) FFrequencyRelative[i] = (FFrequency[i] - Nom_Frequ[i]) / Nom_Frequ[i];
}

void TPHM_DataManagement::CalculatePhaseDiffs(std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    // Reads channel 1 and channel c - 1 of the same sample, so the channels have to be taken in
    // rising order. For channel 1 both differences are taken against itself.
    const TOVN_PhaseValue d1 = PhaseSub(FPhase[i], FPhase[1]);
    const TOVN_PhaseValue dp = c > 1 ? PhaseSub(FPhase[i], FPhase[i - 1]) : d1;
    // The first sample supplies the zero points. If channel 2 starts 5.25 periods ahead of channel
    // 1 and is later 5.75 ahead, the reported difference is 0.5.
    if (FFirstSample) {
        FPhaseDiffZero[i] = d1;
        FPhasePrevZero[i] = dp;
    }
    FPhaseDiff[i] = PhaseSub(d1, FPhaseDiffZero[i]);
    // Subtracting can leave periods and fraction with opposite signs, such as {1, -0.8}; this
    // makes it {0, 0.2}.
    Normalize(FPhaseDiff[i]);
    FPhasePrev[i] = PhaseSub(dp, FPhasePrevZero[i]);
    Normalize(FPhasePrev[i]);
    const std::size_t pos = WritePos();
    FPhaseDiffRing[pos][i - 1] = PhaseToDouble(FPhaseDiff[i]);
    FPhasePrevRing[pos][i - 1] = PhaseToDouble(FPhasePrev[i]);
}

void TPHM_DataManagement::AddFrequencyValue(std::int32_t c, long double f) {
    const auto i = static_cast<std::size_t>(c);
    // The received value is limited before the factor is applied, so the result after it may
    // differ from the limits.
    if (f > CFrequencyMax) f = CFrequencyMax;
    if (f < CFrequencyMin) f = CFrequencyMin;
    // Scales just the deviation from the nominal frequency: with factor 10, 10000005 Hz against
    // 10000000 Hz becomes 10000000.5 Hz.
    if (FRSXFactor[i] != 1.0L) f = (f - Nom_Frequ[i]) / FRSXFactor[i] + Nom_Frequ[i];
    FFrequency[i] = static_cast<double>(f);
    FFrequencyRing[WritePos()][i - 1] = FFrequency[i];
    CalculateFrequencies(c);
}

void TPHM_DataManagement::AddPhaseDiffValue(TOVN_PhaseValue phase, std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    // A difference involves two channels, so the factor of one is applied only while FRSXUniform
    // is set.
    if (FRSXUniform && FRSXFactor[i] != 1.0L) phase = PhaseDiv(phase, FRSXFactor[i]);
    const std::size_t pos = WritePos();
    FPhaseDiff[i] = phase;
    // In these modes the phase ring holds the difference too, as no absolute phase arrives.
    FPhaseRing[pos][i - 1] = phase;
    FPhaseDiffRing[pos][i - 1] = PhaseToDouble(phase);
    // Channel 1 has no predecessor. The others need FPhaseDiff of the channel before them from
    // this same sample, so the order must again be rising.
    if (c == 1) {
        PhaseClear(FPhasePrev[i]);
    } else {
        FPhasePrev[i] = PhaseSub(FPhaseDiff[i], FPhaseDiff[i - 1]);
        Normalize(FPhasePrev[i]);
    }
    FPhasePrevRing[pos][i - 1] = PhaseToDouble(FPhasePrev[i]);
}

void TPHM_DataManagement::AddPhaseDiffValueDouble(double value, std::int32_t c) {
    AddPhaseDiffValue(MakePhase(0, value), c);
}

// Forms row v as the weighted sum of the real channels: weights 1 and -1 on channels 1 and 2 give
// their difference. Channels with weight 0 are skipped, so missing values matter only in channels
// that the row uses. It must run after all real channels of the sample are evaluated.
void TPHM_DataManagement::CalculateVirtualChannel(std::int32_t v) {
    if (v < 1 || v > MaxChannels) return;
    const TVirtualFactors& k = FVirtualFactors[static_cast<std::size_t>(v - 1)];
    const auto vi = static_cast<std::size_t>(v);
    TOVN_PhaseValue phase{}, diff{}, prev{};
    long double resNs = 0, freq = 0, rel = 0;
    // A row left empty between defined ones is no value.
    bool resNaN = std::all_of(k.begin(), k.end(), [](double w) { return w == 0.0; });
    // Residual and frequency are tracked separately from here: one can be missing while the other
    // still gives a value.
    bool freqNaN = resNaN;
    for (std::size_t i = 1; i <= MaxChannels; ++i) {
        const double w = k[i - 1];
        if (w == 0.0) continue;
        phase = PhaseAdd(phase, PhaseMul(FPhase[i], w));
        diff = PhaseAdd(diff, PhaseMul(FPhaseDiff[i], w));
        prev = PhaseAdd(prev, PhaseMul(FPhasePrev[i], w));
        // A channel without nominal frequency has no residual.
        if (!resNaN) {
            // One used channel without a residual spoils the sum for the whole row, since a
            // partial sum would look like a valid result. The phase sums above are not affected.
            if (Nom_Frequ[i] == 0.0 || std::isnan(FPhaseResNs[i]))
                resNaN = true;
            else
                resNs += static_cast<long double>(w) * FPhaseResNs[i];
        }
        // Nor a frequency worth combining: its value is not yet settled, and its
        // relative frequency is none. Table, log and plot all show no value then.
        if (!freqNaN) {
            if (Nom_Frequ[i] == 0.0 || std::isnan(FFrequency[i]) || std::isnan(FFrequencyRelative[i])) {
                freqNaN = true;
            } else {
                freq += static_cast<long double>(w) * FFrequency[i];
                rel += static_cast<long double>(w) * FFrequencyRelative[i];
            }
        }
    }
    FVirtPhase[vi] = phase;
    FVirtPhaseDiff[vi] = diff;
    FVirtPhasePrev[vi] = prev;
    FVirtPhaseResNs[vi] = resNaN ? CNaN : static_cast<double>(resNs);
    FVirtFrequency[vi] = freqNaN ? CNaN : static_cast<double>(freq);
    FVirtFrequencyRelative[vi] = freqNaN ? CNaN : static_cast<double>(rel);
    const std::size_t pos = WritePos();
    // The sum is in ns, but the ring holds ps like the one for the real channels.
    FVirtPhaseResRing[pos][vi - 1] = resNaN ? CNaN : static_cast<double>(resNs * 1000);
    FVirtFrequencyRing[pos][vi - 1] = FVirtFrequency[vi];
}

// ---- sample completion ----

void TPHM_DataManagement::CheckAllanWaits() {
    const int mode = Mode();
    const bool allanDebug = DebugConf && DebugConf->IsEnabled(CAllanDebug);
    // The phase wait is handled first, and this check turns to the frequencies only in a later
    // sample. The flag is dropped on trial and set again as soon as one channel still has a zero
    // residual.
    if (AllanIgnorePhase) {
        AllanIgnorePhase = false;
        // Phase-difference modes carry no residual, so waiting for one would
        // keep the phase-difference engine idle for good.
        if (!IsFrequencyMode(mode) && !IsPhaseDiffMode(mode))
            for (std::int32_t c = 1; c <= FSampleChannels; ++c)
                if (PhaseIsZero(PPhaseRes[static_cast<std::size_t>(c)])) {
                    AllanIgnorePhase = true;
                    if (allanDebug)
                        TDebugConf::DebugLog(
                            CAllanDebug, FName + ChannelText(".AfterExtractData AllanIgnorePhase PPhaseRes[",
                                                             c, "].IsCleared"));
                }
        if (!AllanIgnorePhase) {
            DebugLine(".AfterExtractData reset AllanIgnorePhase");
            // Phase-difference modes deliver no frequencies: their engine starts
            // without waiting for them, and so does the time shown with it.
            if (!AllanIgnoreFrequ || IsPhaseDiffMode(mode))
                FAllanStartTime = DateTimeToStr(CurrentDateTime(), WinFormat());
        }
    } else if (AllanIgnoreFrequ) {
        // A relative frequency of exactly 0 is taken as missing, as it is in the sample that sets
        // the nominal frequency.
        AllanIgnoreFrequ = false;
        for (std::int32_t c = 1; c <= FSampleChannels; ++c)
            if (FFrequencyRelative[static_cast<std::size_t>(c)] == 0.0) {
                AllanIgnoreFrequ = true;
                if (allanDebug)
                    TDebugConf::DebugLog(
                        CAllanDebug,
                        FName +
                            ChannelText(".AfterExtractData AllanIgnoreFrequ FFrequencyRelative[", c, "]=0"));
            }
        // The start time is noted when the second wait ends. The branch above does so itself only
        // if no frequency is being waited for.
        if (!AllanIgnoreFrequ) {
            DebugLine(".AfterExtractData reset AllanIgnoreFrequ");
            FAllanStartTime = DateTimeToStr(CurrentDateTime(), WinFormat());
        }
    }
}

// The number of values sets the engine's channel count. A real count of -1 means that none was set
// before, so there is no old series to discard; going from 2 to 4 channels, however, resets the
// engine.
void TPHM_DataManagement::FeedEngine(TVirtAllanData& engine, const TDoubleArray& values) {
    const auto count = static_cast<std::int32_t>(values.size());
    if (engine.GetRealCount() != count) {
        // Channels of a different count are not the same series: start anew.
        const bool restart = engine.GetRealCount() != -1;
        engine.SetChannelCount(count);
        if (restart) engine.BaseReset();
    }
    engine.AddData(values);
}

void TPHM_DataManagement::FeedAllan() {
    const int mode = Mode();
    const auto n = static_cast<std::size_t>(FSampleChannels);
    // Nothing was taken, for example from a report with a count of 0. Feeding an empty list would
    // change the engine's channel count.
    if (n == 0) return;
    const std::size_t pos = WritePos();
    // The source array counts from 1, hence the offset when copying.
    if (mode < 4 && !AllanIgnoreFrequ) {
        FAllanValues.assign(FFrequencyRelative.begin() + 1,
                            FFrequencyRelative.begin() + 1 + static_cast<std::ptrdiff_t>(n));
        FeedEngine(*FAllanFrequ, FAllanValues);
    }
    if (mode < 2 && !AllanIgnorePhase) {
        FAllanValues.resize(n);
        for (std::size_t c = 0; c < n; ++c) {
            // The engine takes one value per channel and sample, so a missing residual becomes 0
            // instead of shortening the list or feeding NaN into the sums.
            const double ps = FPhaseResRing[pos][c];
            FAllanValues[c] = std::isnan(ps) ? 0.0 : ps;
        }
        FeedEngine(*FAllanPhaseRes, FAllanValues);
    }
    if ((mode < 2 || IsPhaseDiffMode(mode)) && !AllanIgnorePhase) {
        FAllanValues.resize(n);
        for (std::size_t c = 0; c < n; ++c) {
            // Converts periods into picoseconds, as ResidualOf does: 0.001 period at 10 MHz is 100
            // ps. A channel without nominal frequency delivers 0 to avoid the division.
            const double nominal = Nom_Frequ[c + 1];
            FAllanValues[c] = nominal == 0.0 ? 0.0 : FPhaseDiffRing[pos][c] / nominal * 1e12;
        }
        FeedEngine(*FAllanPhaseDiff, FAllanValues);
    }
}

// Common end of both ways in. Alarm check, virtual channels and log output log their own failures
// and throw again, so the caller returns false; the sample is then not completed and the sync
// values stay as they are.
bool TPHM_DataManagement::AfterExtractData(const std::string& /*line*/) {
    // Returns before NextSample, so the next sample uses the same ring slot.
    if (FIgnoreFirstPhase) {
        FIgnoreFirstPhase = false;
        DebugLine(".AfterExtractData reset ignore first phase");
        return true;
    }
    CheckAllanWaits();

    const int mode = Mode();
    std::string alarmText;
    std::string okText;
    bool alarmCheck = IsFrequencyMode(mode);
    if (IsPhaseMode(mode) || mode == 6) {
        // The first sample has no earlier phase to measure an advance from, so its frequency must
        // not trigger an alarm.
        alarmCheck = !FFirstSample;
        for (std::int32_t c = 1; c <= FSampleChannels && alarmCheck; ++c)
            if (SuppressFirstFrequency[static_cast<std::size_t>(c)]) alarmCheck = false;
    }
    if (alarmCheck && FClockAlarmDefs) {
        try {
            FAlarmFrequencies.assign(FFrequency.begin() + 1, FFrequency.begin() + 1 + FSampleChannels);
            FClockAlarmDefs->CheckFrequencies(FAlarmFrequencies, alarmText, okText);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException(FName + ".AfterExtractData - clock alarm failed", e);
            throw;
        }
        if (!alarmText.empty()) {
            BaseAddWarning(41, alarmText);
            // The warning has been recorded by now. Clearing the text only keeps it out of the
            // sampler strings when alarms are not to be logged.
            if (!FClockAlarmDefs->LogAlarm) alarmText.clear();
        }
        if (!okText.empty()) BaseAddWarning(43, okText);
    }

    FeedAllan();

    try {
        const std::int32_t virtualCount = GetVirtualChannelCount();
        for (std::int32_t v = 1; v <= virtualCount; ++v)
            CalculateVirtualChannel(v);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".AfterExtractData - virtual channels failed", e);
        throw;
    }

    if (FAddLogStrings && FDeviceMs >= 0) {
        // Has to run before the strings are handed over. Mode 6 already has its string from
        // SetNewInterval.
        if (mode < 6) GenerateSamplerStrings();
        try {
            if (IsRawMode(mode))
                AddSamplerStringsRawData();
            else
                AddSamplerStrings(alarmText);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException(FName + ".AfterExtractData - MultiSampler failed", e);
            throw;
        }
        try {
            // Just the first four strings go to the server, paired by index with their log types.
            // Empty ones are skipped, and nothing is sent if no receiver is set.
            for (std::size_t i = 0; i < CServerLogTypes.size(); ++i)
                if (!FSamplerStrings[i].empty() && FOnTakeLogData)
                    FOnTakeLogData(FSourceId, FSyncMark + FDGXText + FSamplerStrings[i], CServerLogTypes[i],
                                   FSampleTime);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException(FName + ".AfterExtractData - server failed", e);
            throw;
        }
    } else if (HasLog(FLogId)) {
        Log(FLogId, FName + ".AfterExtractData: FAddLogStrings=" + BoolText(FAddLogStrings) +
                        " DeviceMs=" + std::to_string(FDeviceMs));
    }

    // Raw modes complete their samples only once the raw converter has a phase.
    const bool completes = !IsRawMode(mode) || FRawData->IsPhaseValid();
    if (completes) FFirstSample = false;

    // Sets the default mark again, so the "1" of a full second applies to this one sample.
    FSyncMark = FDefaultSyncMark;
    FSyncTime.clear();
    // Blanks at 0, 9, 18 and so on with eight dashes after each: an empty pattern with the spacing
    // of eight-digit groups.
    for (std::size_t i = 0; i < FDGXText.size(); ++i)
        FDGXText[i] = i % 9 == 0 ? ' ' : '-';

    try {
        // Must stay the last step that concerns the sample, as the values above are stored under
        // the current write position. An incomplete raw sample skips it and keeps that position.
        if (completes) NextSample(hsNone);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".AfterExtractData - end failed", e);
        throw;
    }
    return true;
}

// ---- debug reports ----

void TPHM_DataManagement::AddDebugReport(const std::string& line, std::int64_t deviceMs) {
    TLockGuard guard(*this);
    FDeviceMs = deviceMs;
    std::string text = deviceMs == -1 ? std::string() : IntToGroupedStr(deviceMs, '.');
    // Pads to at least nine characters so that the groups behind line up; a text of six characters
    // gets three blanks in front. For a time of -1 the nine characters are all blank.
    if (text.size() < 9) text.insert(0, 9 - text.size(), ' ');
    FDebugText = text;
    for (std::size_t i = 0; i < CDebugWords; ++i) {
        // A group is ";" and eight hex digits; a broken one ends the report.
        std::uint32_t word = 0;
        // The digits of group i start at 5 + 9 * i, that is at 5, 14, 23 and so on, behind the
        // header word and the separator.
        if (!ParseHex(line, 4 + 9 * i + 1, 8, word)) break;
        // The first half of the array holds the latest words and the second half the ones before,
        // so the old word has to move before it is overwritten. Groups that were not read keep
        // both of their values.
        FDebugValues[i + CDebugWords] = FDebugValues[i];
        FDebugValues[i] = word;
        FDebugText += ";" + FormatNumberText('.', "%08X", word);
    }
}

void TPHM_DataManagement::AddDebugReportStruct(const TOVN_ReportStruct& report) {
    TLockGuard guard(*this);
    FDeviceMs = report.GetMs();
    std::string text = FDeviceMs == -1 ? std::string() : IntToGroupedStr(FDeviceMs, '.');
    if (text.size() < 9) text.insert(0, 9 - text.size(), ' ');
    FDebugText = text;
    std::int32_t count = std::min(report.GetValueCount(), CDebugWords);
    // Also limited by the bytes actually present: a DataLen of 10 allows 2 whole words. A negative
    // length is clamped to 0, and a negative count simply skips the loop.
    count = std::min(count, std::clamp(report.DataLen, 0, ReportStructMaxData) / 4);
    for (std::int32_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        std::uint32_t word = 0;
        // The lowest byte comes first: the bytes 78 56 34 12 give the word 12345678 in hex.
        // Building it by shifts makes the result independent of the machine's byte order.
        for (std::size_t b = 0; b < 4; ++b)
            word |= static_cast<std::uint32_t>(report.Data[4 * i + b]) << (8 * b);
        FDebugValues[i + CDebugWords] = FDebugValues[i];
        FDebugValues[i] = word;
        FDebugText += ";" + FormatNumberText('.', "%08X", word);
    }
}

std::string TPHM_DataManagement::TakeDebugText() {
    TLockGuard guard(*this);
    std::string text;
    // Hands the text out once: the member is empty afterwards until the next debug report fills
    // it.
    text.swap(FDebugText);
    return text;
}

std::uint32_t TPHM_DataManagement::GetDebugValue(std::int32_t index) {
    // Indices 1 to CDebugWords give the latest words and the following CDebugWords the previous
    // ones. Everything else gives 0.
    if (index < 1 || index > 2 * CDebugWords) return 0;
    TLockGuard guard(*this);
    return FDebugValues[static_cast<std::size_t>(index - 1)];
}

// ---- device events and resets ----

void TPHM_DataManagement::Reset() {
    Log(FLogId, FName + ".Reset");
    {
        // The block ends the guard, so BaseReset below is called after this lock has been given
        // back.
        TLockGuard guard(*this);
        FFirstSample = true;
        for (std::size_t i = 1; i <= MaxChannels; ++i) {
            PhaseClear(FPhaseLast[i]);
            PhaseClear(PPhaseRes[i]);
            FDecimals[i] = 11;
            // Belongs to the cleared last phase above: the first phase after a reset has nothing
            // to be subtracted from, so its frequency is shown as 0.
            SuppressFirstFrequency[i] = true;
            FFrequency[i] = 0.0;
            FFrequencyRelative[i] = 0.0;
            FPhaseResNs[i] = 0.0;
        }
        ClearTheoPhaseOffset(-1);
        FDGXCount = 0;
        FTimeStampIndex = -1;
        FTimeStampCount = 0;
        FSamplesSinceMark = 0;
        // Makes the next header interval count as new, so that SetNewInterval computes the
        // theoretical advances again.
        FIntervalMs = -1;
        // -1 marks slots for which no device time has been stored since the reset.
        FDeviceMsRing.fill(-1);
        FPLLError = false;
        FRawData->Reset();
        ResetAllan();
    }
    BaseReset();
}

void TPHM_DataManagement::ResetAllan() {
    Log(FLogId, FName + ".ResetAllan");
    TLockGuard guard(*this);
    FAllanFrequ->BaseReset();
    FAllanPhaseRes->BaseReset();
    FAllanPhaseDiff->BaseReset();
    // Both waits start again: the engines stay idle until CheckAllanWaits has seen usable
    // residuals and relative frequencies. The start time is empty until then.
    AllanIgnorePhase = true;
    AllanIgnoreFrequ = true;
    FAllanStartTime.clear();
}

void TPHM_DataManagement::ResetAllanPersist(std::int32_t channel) {
    Log(FLogId, FName + ".ResetAllanPersist channel=" + std::to_string(channel));
    // The engines count channels from 0; the views from 1.
    if (channel != -1 && (channel < 1 || channel > MaxChannels)) return;
    // View channel 3 is engine channel 2; -1 is passed on unchanged and means all channels.
    const std::int32_t c = channel == -1 ? -1 : channel - 1;
    TLockGuard guard(*this);
    FAllanFrequ->BaseResetPersist(c);
    FAllanPhaseRes->BaseResetPersist(c);
    FAllanPhaseDiff->BaseResetPersist(c);
}

void TPHM_DataManagement::DeviceOpened() {
    Log(FLogId, FName + ".DeviceOpened");
    {
        TLockGuard guard(*this);
        FLostCount = 0;
        FRSXReceived = false;
        FRSXUniform = true;
        // The factors are held here and in the raw converter. Both must go back to 1 together, or
        // raw and evaluated samples would be scaled differently.
        for (std::int32_t c = 1; c <= MaxChannels; ++c) {
            FRSXFactor[static_cast<std::size_t>(c)] = 1.0L;
            FRawData->SetRSXFactor(c, 1.0L);
        }
        FDeviceMs = -1;
    }
    Reset();
}

void TPHM_DataManagement::Lost() {
    std::int32_t count = 0;
    {
        TLockGuard guard(*this);
        // Copied under the lock, because the log line below is written after the lock has been
        // given back.
        count = ++FLostCount;
    }
    Log(FLogId, FName + ".Lost: " + std::to_string(count));
    MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 7, std::string());
    Reset();
}

std::int32_t TPHM_DataManagement::GetLostCount() {
    TLockGuard guard(*this);
    return FLostCount;
}

// The evaluation starts anew for any code, but the user is told only for this particular one.
void TPHM_DataManagement::BufferCleared(std::uint16_t code) {
    Log(FLogId, FName + ".BufferCleared header=" + FormatNumberText('.', "%04X", code));
    Reset();
    if (code == 0x7F23)
        MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 5,
                                     std::string("Source ") + SessionLetter(FSessionIndex) +
                                         " One or more lines lost due to receive buffer overflow");
}

// Unlike Lost, this discards just the Allan statistics and keeps zero points and frequencies. The
// code is a 32-bit number because most of the cases below do not fit into 16 bits.
void TPHM_DataManagement::DataLoss(std::int32_t code) {
    Log(FLogId, FName + ".DataLoss header=" + FormatNumberText('.', "%04X", static_cast<unsigned>(code)));
    const char* cause = nullptr;
    switch (code) {
    case 0x7F21:
        cause = "device read error";
        break;
    case 0x7FF21:
        cause = "device input data overrun";
        break;
    case 0x7FF22:
        cause = "device raw data reception error";
        break;
    // Leaves the method altogether, so the Allan statistics are kept in this case.
    case 0x7FF23:
        // A scrambler in use loses no data.
        return;
    case 0x7FF24:
        cause = "device transmit buffer overflow";
        break;
    default:
        // An unknown code leaves cause null: the statistics are still reset, but no message is
        // shown.
        break;
    }
    if (cause)
        MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 5,
                                     std::string("Source ") + SessionLetter(FSessionIndex) +
                                         " One or more lines lost due to " + cause);
    ResetAllan();
}

void TPHM_DataManagement::AddDeviceMessage(const std::string& text) {
    {
        // The next frequency of every channel is suppressed, and the guard ends before the session
        // is informed.
        TLockGuard guard(*this);
        for (std::size_t i = 1; i <= MaxChannels; ++i)
            SuppressFirstFrequency[i] = true;
    }
    MultiSampler().UpdateSession(FSessionIndex, FIsCopy, 5, text);
}

void TPHM_DataManagement::ResetPhaseDiff() {
    TLockGuard guard(*this);
    // The next sample takes new zero points for the differences, while phase zero points and
    // sample numbers stay as they are. The raw converter keeps its own zero and has to be asked
    // separately.
    FFirstSample = true;
    FRawData->RequestPhaseDiffZero();
}

// ---- Allan access ----

TVirtAllanData* TPHM_DataManagement::AllanEngine(std::int32_t quantity) const {
    // 0 is frequency, 1 phase residual and 2 phase difference. Other numbers give null, which the
    // callers must check. The engine still belongs to this object.
    switch (quantity) {
    case 0:
        return FAllanFrequ.get();
    case 1:
        return FAllanPhaseRes.get();
    case 2:
        return FAllanPhaseDiff.get();
    default:
        return nullptr;
    }
}

// Explains why a quantity has no values in the current mode; an empty text means that there is
// nothing to explain, or that no header is known yet.
std::string TPHM_DataManagement::GetAllanHint(std::int32_t quantity) {
    const std::uint16_t word = GetHeaderWord();
    if (word == CNoHeader) return {};
    // The mode sits in bits 12 to 14 of the header word: 0x3000 gives 3. Working from a copy of
    // the word keeps all tests below on the same mode.
    const int mode = (word >> 12) & 0x07;
    if (quantity == 0 && IsPhaseDiffMode(mode))
        return "No Frequency values for Phase Difference report modes";
    if (quantity == 1 && !IsPhaseMode(mode) && mode != 6)
        return "Phase residual values only for report modes Phase";
    if (quantity == 2 && IsFrequencyMode(mode))
        return "No Phase difference values for Frequency report modes";
    return {};
}

std::int32_t TPHM_DataManagement::GetAllanDecayConst() {
    // Asking one engine is enough, as SetAllanDecayConst gives all three the same value.
    return FAllanFrequ->GetDecayConst();
}

void TPHM_DataManagement::SetAllanDecayConst(std::int32_t value) {
    FAllanFrequ->SetDecayConst(value);
    FAllanPhaseRes->SetDecayConst(value);
    FAllanPhaseDiff->SetDecayConst(value);
}

std::int32_t TPHM_DataManagement::GetAllanTauCount(std::int32_t quantity) {
    TLockGuard guard(*this);
    const TVirtAllanData* engine = AllanEngine(quantity);
    // -1 tells the caller that no engine exists for this quantity.
    return engine ? engine->GetLastTau() : -1;
}

void TPHM_DataManagement::GetAllanTauCounts(TInt64Array& counts, std::int32_t quantity) {
    // Emptied first, so an unknown quantity leaves an empty list instead of old content. The other
    // list readers below do the same.
    counts.clear();
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity)) engine->GetTauCounts(counts);
}

void TPHM_DataManagement::GetAllanValues(TDoubleArray& values, std::int32_t quantity, std::int32_t channel) {
    values.clear();
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity)) engine->GetValues(values, channel);
}

void TPHM_DataManagement::GetAllanLogValues(TDoubleArray& values, std::int32_t quantity,
                                            std::int32_t channel) {
    values.clear();
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity)) engine->GetLogValues(values, channel);
}

void TPHM_DataManagement::GetAllanPersist(TPersistArray& entries, std::int32_t quantity,
                                          std::int32_t channel) {
    entries.clear();
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity)) engine->GetPersist(entries, channel);
}

void TPHM_DataManagement::GetAllanTauCaptions(std::string& text, std::int32_t quantity, std::int32_t width,
                                              std::int32_t intervalMs) {
    text.clear();
    if (const TVirtAllanData* engine = AllanEngine(quantity)) engine->GetTauCaptions(text, width, intervalMs);
}

TIntMinMax TPHM_DataManagement::GetAllanActualScaleMinMax(std::int32_t quantity, std::int32_t channel) {
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity))
        return engine->GetGraphicActualScaleMinMax(channel);
    // An unknown quantity has no scale, so the caller gets the range in its reset state.
    TIntMinMax m{};
    ResetIntMinMax(m);
    return m;
}

TIntMinMax TPHM_DataManagement::GetAllanScaleMinMax(std::int32_t quantity, std::int32_t channel) {
    TLockGuard guard(*this);
    if (const TVirtAllanData* engine = AllanEngine(quantity)) return engine->GetGraphicScaleMinMax(channel);
    TIntMinMax m{};
    ResetIntMinMax(m);
    return m;
}

std::string TPHM_DataManagement::GetAllanStartTime() {
    TLockGuard guard(*this);
    return FAllanStartTime;
}

// ---- state readers ----

TPHMChannelValues TPHM_DataManagement::GetChannelValues(std::int32_t channel) {
    // A channel out of range gets these default values. Otherwise everything is copied under one
    // lock, and since the Extract methods hold the same lock throughout, the values belong
    // together.
    TPHMChannelValues v;
    if (channel < 1 || channel > MaxChannels) return v;
    const auto i = static_cast<std::size_t>(channel);
    TLockGuard guard(*this);
    v.Phase = FPhase[i];
    v.PhaseDiff = FPhaseDiff[i];
    v.PhasePrev = FPhasePrev[i];
    v.PhaseRes = PPhaseRes[i];
    v.Frequency = FFrequency[i];
    v.FrequencyRelative = FFrequencyRelative[i];
    v.FrequGltt = FrequGltt[i];
    v.NomFrequ = Nom_Frequ[i];
    v.PhaseResNs = FPhaseResNs[i];
    v.Decimals = FDecimals[i];
    v.SuppressFirstFrequency = SuppressFirstFrequency[i];
    return v;
}

// Rows count from 1 like channels. Frequency and residual may be NaN when a channel used by the
// row had no value.
TPHMVirtualValues TPHM_DataManagement::GetVirtualValues(std::int32_t row) {
    TPHMVirtualValues v;
    if (row < 1 || row > MaxChannels) return v;
    const auto i = static_cast<std::size_t>(row);
    TLockGuard guard(*this);
    v.Phase = FVirtPhase[i];
    v.PhaseDiff = FVirtPhaseDiff[i];
    v.PhasePrev = FVirtPhasePrev[i];
    v.Frequency = FVirtFrequency[i];
    v.FrequencyRelative = FVirtFrequencyRelative[i];
    v.PhaseResNs = FVirtPhaseResNs[i];
    return v;
}

TPHMRingValues TPHM_DataManagement::GetRingValues(std::int32_t channel, std::int32_t pos) {
    TPHMRingValues v;
    if (channel < 1 || channel > MaxChannels) return v;
    const auto c = static_cast<std::size_t>(channel - 1);
    // pos may be a running sample number: the mask maps it into the ring as it does for WritePos,
    // so an old number reads the newer sample that has taken its slot.
    const auto p = static_cast<std::size_t>(pos & RingMask);
    TLockGuard guard(*this);
    v.Phase = FPhaseRing[p][c];
    v.PhaseDiff = FPhaseDiffRing[p][c];
    v.PhasePrev = FPhasePrevRing[p][c];
    v.Frequency = FFrequencyRing[p][c];
    v.PhaseResPs = FPhaseResRing[p][c];
    v.VirtFrequency = FVirtFrequencyRing[p][c];
    v.VirtPhaseResPs = FVirtPhaseResRing[p][c];
    return v;
}

std::int64_t TPHM_DataManagement::GetDeviceMsAt(std::int32_t pos) {
    TLockGuard guard(*this);
    // Gives -1 for a slot without a stored time since the last reset, which lets a caller
    // recognise it as unused.
    return FDeviceMsRing[static_cast<std::size_t>(pos & RingMask)];
}

std::int64_t TPHM_DataManagement::GetDeviceMs() {
    TLockGuard guard(*this);
    return FDeviceMs;
}

std::string TPHM_DataManagement::GetSyncTime() {
    TLockGuard guard(*this);
    // AfterExtractData empties the text at the end of a sample, so a reader that comes later gets
    // an empty string.
    return FSyncTime;
}

std::int32_t TPHM_DataManagement::GetSampleChannels() {
    TLockGuard guard(*this);
    // Counts the channels taken from the latest sample; this is less than the channel count if a
    // field has failed, and 0 for an ignored first phase.
    return FSampleChannels;
}

bool TPHM_DataManagement::GetIgnoreFirstPhase() {
    TLockGuard guard(*this);
    return FIgnoreFirstPhase;
}

bool TPHM_DataManagement::GetAllanIgnorePhase() {
    TLockGuard guard(*this);
    return AllanIgnorePhase;
}

bool TPHM_DataManagement::GetAllanIgnoreFrequ() {
    TLockGuard guard(*this);
    return AllanIgnoreFrequ;
}
