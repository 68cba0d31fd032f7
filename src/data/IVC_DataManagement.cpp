/*
 * Turns the interval samples of a counter session into stored values, averages, log columns and
 * display texts. A sample arrives as a text line or as a report; both paths copy the applied
 * calibration, take the data-manager lock, store the channels in ascending order and finish by
 * building the log strings before the ring moves on. Averages come in separately as sums with a
 * count and go to rings with write positions of their own. Readers mask a position into a ring
 * under the same lock, which one thread may enter several times over. Received calibration is only
 * kept for reading back; the applied set has its own lock and is what the samples are corrected
 * with.
 */
#include "data/IVC_DataManagement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/LogUnit.h"
#include "core/OVN_ReportStruct.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"

namespace {

// Stands for "no value" in averages, differences and virtual rows. Stored intervals use
// FInvalidValue instead, so the two need different tests: std::isnan here, IsInvalid there.
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t CLogColumnWidth = 15;
constexpr std::size_t CAverageTextWidth = 26;
constexpr std::int32_t CLogTypeIVC = 3;
constexpr std::int32_t CLogTypeIVCDiff = 4;
constexpr std::int32_t CSamplerEventMessage = 5;
constexpr std::int32_t CSamplerEventIVCChannels = 10;
constexpr std::uint16_t CReceiveBufferOverflow = 0x7F23;

// Virtual value kinds, also used to pick a ring.
constexpr std::int32_t CKindInterval = 0;
// The kinds have to stay consecutive: GetVirtualValue checks the range from CKindInterval to
// CKindLong and treats the last one as its default case.
constexpr std::int32_t CKindDiff = 1;
constexpr std::int32_t CKindShort = 2;
constexpr std::int32_t CKindLong = 3;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// Holds the data manager's lock for one scope, also when an exception leaves it. Guards nest
// within one thread, for example AddIntervalValue calling GetCalibratedValue during a sample, so
// the lock behind it has to be re-entrant.
class TLockGuard {
public:
    explicit TLockGuard(TDataManagement& dm) : FDm(dm) { FDm.Lock(); }
    ~TLockGuard() { FDm.Unlock(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TDataManagement& FDm;
};

char LogSeparator() {
    return Settings ? Settings->LogOptions().FormatSettings.DecimalSeparator
                    : DefaultFormatSettings().DecimalSeparator;
}

// Used for the texts shown on screen, while the log columns follow LogSeparator; the two settings
// may differ.
char WinSeparator() {
    return Settings ? Settings->WinFormatSettings.DecimalSeparator : DefaultFormatSettings().DecimalSeparator;
}

// Compared in extended precision, so that -9.99 read from any text is caught.
bool IsInvalid(double value) {
    // NaN compares false and so does not count as invalid here; callers that can meet NaN test for
    // it themselves. -9.99 and -10 are invalid, -9.98 is a value.
    return static_cast<long double>(value) <= static_cast<long double>(-9.99L);
}

// A text already wider than the column comes back uncut, so a caller with a fixed width has to
// shorten it first.
std::string RightAligned(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Fixed-point text of a value first rounded to Precision significant digits;
// values too large for that many digits are written in exponent form.
std::string FixedText(double value, int precision, int decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // With a precision of 15, a value of 1e15 is written as 1.00000000000000E+15.
    if (std::fabs(value) >= std::pow(10.0, precision))
        return FormatNumberText(separator, "%.*E", precision - 1, value);
    double rounded = value;
    // The rounding goes through text: at precision 15, 0.30000000000000004 becomes 0.3 before the
    // decimals are cut. Precision 18 is capped at 17 digits, which are enough to identify a
    // double, so averages pass this step unchanged.
    TryStrToFloat(FormatNumberText('.', "%.*e", std::min(precision, 17) - 1, value), rounded, '.');
    // With two decimals, -0.001 gives "-0.00" here and leaves the function as "0.00".
    std::string text = FormatNumberText(separator, "%.*f", decimals, rounded);
    // A difference rounded to nothing reads better without a sign.
    if (text[0] == '-' && text.find_first_not_of("-0.,") == std::string::npos) text.erase(0, 1);
    return text;
}

// One log field: a blank and the value in the 14 characters behind it. A value
// too wide for them is written in exponent form with as many digits as fit, so
// the columns behind it stay where the log header puts them.
std::string LogField(double value, char separator) {
    constexpr std::size_t width = CLogColumnWidth - 1;
    std::string text = FixedText(value, 15, 2, separator);
    // Digits are dropped one by one until the text fits: 123456789012.34 needs 15 characters in
    // fixed form and ends up as 1.23456789E+11, which is exactly 14.
    for (int digits = 15; text.size() > width && digits > 1; --digits)
        text = FormatNumberText(separator, "%.*E", digits - 1, value);
    if (text.size() > width) text.resize(width);
    return ' ' + RightAligned(text, width);
}

// Blanks around the number are accepted; anything unreadable, an empty field included, throws
// instead of passing as zero.
double ParseField(const std::string& field, char separator) {
    const std::string text = NormalizeDecimalSeparator(Trim(field), separator);
    double value = 0.0;
    if (!TryStrToFloat(text, value, separator))
        throw EConvertError("'" + Trim(field) + "' is not a valid floating point value");
    return value;
}

} // namespace

TIVC_DataManagement::TIVC_DataManagement(std::int32_t logId, std::int32_t sessionIndex, bool isCopy) {
    FName = "TIVC_DataManagement[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "]";
    Log(logId, FName + ".Create");
    BaseCreate(logId, sessionIndex, isCopy);
    FInvalidValue = CInvalidValue;
    // Added to every valid reading in AddIntervalValue before the calibration is taken off.
    FIntervalOffset = GetIntervalOffset();
}

TIVC_DataManagement::~TIVC_DataManagement() {
    Log(FLogId, GetName() + ".Destroy");
}

void TIVC_DataManagement::SetAddLogStrings(bool on) {
    // The exchange tests and sets in one step, so of two threads switching to the same state only
    // one writes the log line.
    if (FAddLogStrings.exchange(on) == on) return;
    Log(FLogId, GetName() + ".SetAddLogStrings " + BoolText(on));
}

// To be called before the sample it belongs to, since FinishSample stamps the log records with
// this text and time. Without a text the separator is stored as 0, which leaves the choice to the
// log settings.
void TIVC_DataManagement::SetSampleTime(const std::string& text, TDateTime time, char separator) {
    TLockGuard guard(*this);
    FSampleTimeText = text;
    FSampleTime = time;
    FSampleTimeSeparator = text.empty() ? 0 : separator;
}

void TIVC_DataManagement::Reset() {
    Log(FLogId, GetName() + ".Reset");
    {
        // The scope ends before BaseReset, because the reset raises events and their handlers
        // should not run under this lock.
        TLockGuard guard(*this);
        FIntervalValue.fill(0.0);
        for (TRing& ring : FIntervalRing)
            ring.fill(0.0);
        // Zero means "nothing smoothed yet": the next valid difference is then taken over whole.
        // The averages go to NaN instead, which the value texts show as "---".
        FCurrentOffset.fill(0.0);
        FLongAvg.fill(CNaN);
        FShortAvg.fill(CNaN);
        for (std::string& text : FLongAvgText)
            text.clear();
        for (std::string& text : FShortAvgText)
            text.clear();
    }
    BaseReset();
}

void TIVC_DataManagement::DeviceOpened() {
    Log(FLogId, GetName() + ".DeviceOpened");
    Reset();
}

// Whatever the header, the collected data is dropped; the receive buffer overflow is additionally
// reported to the sampler as a message, since lines were lost there.
void TIVC_DataManagement::BufferCleared(std::uint16_t header) {
    Log(FLogId, GetName() + ".BufferCleared header=" + FormatNumberText('.', "%04X", header));
    Reset();
    if (header == CReceiveBufferOverflow)
        MultiSampler().UpdateSession(FSessionIndex, FIsCopy, CSamplerEventMessage,
                                     std::string("Source ") + SessionLetter(FSessionIndex) +
                                         " One or more lines lost due to receive buffer overflow");
}

// ---------------------------------------------------------------- samples

// The user may switch the log separator at any moment: a sample takes it once,
// so that no record of it mixes "." and ",". A time text that carries a
// separator decides, since it stands in the same line.
void TIVC_DataManagement::TakeSampleSeparator() {
    FSampleSeparator = FSampleTimeSeparator != 0 ? FSampleTimeSeparator : LogSeparator();
}

// Skips the first five characters of the line and cuts the rest into fields of fixed length, one
// per channel. An unreadable field throws, so a return value of true is the only one.
bool TIVC_DataManagement::ExtractData(const std::string& line) {
    {
        TLockGuard guard(*this);
        // Clearing channel 1 is enough: SamplerAverageString takes an empty first text as the sign
        // that there is no new average. The texts of the other channels may stay.
        FShortAvgText[0].clear();
        FLongAvgText[0].clear();
    }
    std::string body = line.size() > 5 ? line.substr(5) : std::string();
    // This cut is what bounds the channel index used below, so CMaxBodyLength divided by
    // CFieldLength must not exceed MaxChannels.
    if (body.size() > CMaxBodyLength) {
        BaseAddError(31, "IVC data too long! Truncated to " + std::to_string(CMaxBodyLength) + " Bytes!");
        body.resize(CMaxBodyLength);
    }
    // Whole fields only: the division drops a tail shorter than CFieldLength, so the last field
    // counts only together with its closing character.
    const auto count = static_cast<std::int32_t>(body.size() / CFieldLength);
    // Taken before the data-manager lock: the calibration lock never nests inside it.
    const TChannelValues calibration = GetAppliedCalibration();

    // Held until the sample is finished, so that a reader on another thread never sees some
    // channels of the new sample beside others of the old one.
    TLockGuard guard(*this);
    TakeSampleSeparator();
    // Channel 1 has to come first, because AddIntervalValue measures the later channels against
    // the value already stored for it at this ring position.
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::string field = body.substr(CFieldLength * Ix(k), CFieldLength - 1);
        // A throw here skips FinishSample: the write position stays where it is, no log record is
        // made, and the next sample writes over the channels stored so far.
        AddIntervalValue(k, ParseField(field, FSampleSeparator), calibration[Ix(k)]);
    }
    FinishSample(count);
    return true;
}

// The counterpart of ExtractData for values that arrive as numbers. A record of another kind is
// refused before any state is touched.
bool TIVC_DataManagement::ExtractReport(const TOVN_ReportStruct& report) {
    if (report.GetKind() != rkDouble) {
        LogError(FLogId, GetName() + ".ExtractReport: no interval values in a record of kind " +
                             ReportKindToText(report.GetKind()));
        return false;
    }
    std::int32_t count = report.GetValueCount();
    // The value array and the rings end at MaxChannels, so surplus values are logged and left out
    // rather than indexed.
    if (count > MaxChannels) {
        LogError(FLogId, GetName() + ".ExtractReport: " + std::to_string(count) + " values, the first " +
                             std::to_string(MaxChannels) + " taken");
        count = MaxChannels;
    }
    TChannelValues values{};
    report.GetDoubles(values);
    {
        TLockGuard guard(*this);
        FShortAvgText[0].clear();
        FLongAvgText[0].clear();
    }
    const TChannelValues calibration = GetAppliedCalibration();

    TLockGuard guard(*this);
    // Nothing is parsed on this path, but the log columns written by FinishSample still need the
    // separator.
    TakeSampleSeparator();
    for (std::int32_t k = 1; k <= count; ++k)
        AddIntervalValue(k, values[Ix(k)], calibration[Ix(k)]);
    FinishSample(count);
    return true;
}

// The difference to channel 1 of the sample being stored. It reads the ring at the write position,
// so it is meaningful only after channel 1 has been stored and before NextSample moves on. Channel
// 1 itself and invalid values give 0.
double TIVC_DataManagement::GetCalibratedValue(std::int32_t channel, double value) {
    if (channel == 1 || IsInvalid(value)) return 0.0;
    TLockGuard guard(*this);
    return value - FIntervalRing[0][static_cast<std::size_t>(FSampleWrite[hsNone])];
}

// Stores one channel of the current sample in the newest values and in the ring, and carries its
// smoothed offset on. The caller holds the lock and goes through the channels from 1 upwards.
void TIVC_DataManagement::AddIntervalValue(std::int32_t channel, double x, double calibration) {
    const auto write = static_cast<std::size_t>(FSampleWrite[hsNone]);
    // After the last channel this is the channel count of the sample, and the log strings run up
    // to it.
    FIntervalCount = channel;
    double stored = FInvalidValue;
    // A value that is not finite is no measurement either; it would stay in the
    // smoothed offset for good.
    if (std::isfinite(x) && !IsInvalid(x)) {
        const double y = x + FIntervalOffset;
        // Without channel 1 in this sample there is no difference to smooth.
        if (channel == 1 || !IsInvalid(FIntervalRing[0][write])) {
            // The calibration is not yet taken off y, so the smoothed offset shows the full
            // difference. With channel 1 at 100.0, channel 3 at 105.0 and a calibration of 2.0 for
            // channel 3, the offset is fed 5.0 while 103.0 goes on to be converted and stored.
            const double d = GetCalibratedValue(channel, y);
            double& offset = FCurrentOffset[Ix(channel)];
            // Each sample moves the offset by one part in CSmoothing towards the new difference.
            // If CSmoothing were 10, an offset of 5.0 and a difference of 6.0 would give 5.1. An
            // offset of exactly 0 counts as not started.
            offset = offset == 0.0 ? d : offset - (offset - d) / CSmoothing;
        }
        stored = ConvertIntervalValue(y - calibration);
    }
    FIntervalValue[Ix(channel)] = stored;
    FIntervalRing[Ix(channel)][write] = stored;
}

// Closes a sample: takes over a changed channel count, writes the log records and moves the ring
// on. It runs under the lock held by the extracting method.
void TIVC_DataManagement::FinishSample(std::int32_t count) {
    const std::int32_t oldCount = FChannelCount;
    if (count != oldCount) {
        Log(FLogId, FName + ": IVCCount=" + std::to_string(count));
        // BaseSetChannelCount stands first so that it also runs when the old count was 0; the
        // event is left out then, because a first count is no change to an earlier one.
        if (BaseSetChannelCount(count) && oldCount > 0)
            MultiSampler().UpdateSession(FSessionIndex, FIsCopy, CSamplerEventIVCChannels, std::string());
    }
    if (FAddLogStrings) {
        // Built before NextSample, since the virtual string further down still reads the ring at
        // the write position.
        const std::string s1 = GenerateSamplerStringIVC();
        const std::string s2 = GenerateSamplerStringIVCDiff();
        TMultiSamplerStrings strings;
        strings[0] = s1;
        strings[1] = s2;
        // Slot 9 carries the time text in the standard record and in the virtual one, so both can
        // be matched to the same sample.
        strings[9] = FSampleTimeText;
        MultiSampler().BaseAddTimedStrings(sscStandard, FSessionIndex, FIsCopy, strings, FSampleTime);
        if (GetVirtualChannelCount() > 0) {
            TMultiSamplerStrings virtualStrings;
            virtualStrings[0] = GenerateSamplerVirtualStringIVC();
            virtualStrings[9] = FSampleTimeText;
            MultiSampler().BaseAddTimedStrings(sscVirtual, FSessionIndex, FIsCopy, virtualStrings, FSampleTime);
        }
        // The data server sits behind the source-management lock: hand over once
        // this lock is left.
        RaiseEvent([this, s1, s2, sourceId = FSourceId.load(), time = FSampleTime] {
            // The strings, the source id and the time were captured by value, so a later sample
            // cannot alter them. The handler is looked up only when the event runs, and empty
            // strings are not passed on.
            if (!FOnTakeLogData) return;
            if (!s1.empty()) FOnTakeLogData(sourceId, s1, CLogTypeIVC, time);
            if (!s2.empty()) FOnTakeLogData(sourceId, s2, CLogTypeIVCDiff, time);
        });
    } else {
        Log(FLogId, FName + ": FAddLogStrings=False");
    }
    // Has to stay last: from here on the sample just stored lies one position behind the write
    // position, which is where NewestPos looks.
    NextSample(hsNone);
}

// ---------------------------------------------------------------- averages

void TIVC_DataManagement::AddShort(const std::vector<double>& sums, std::int32_t count) {
    AddAverage(hsShort, sums, count);
}

void TIVC_DataManagement::AddLong(const std::vector<double>& sums, std::int32_t count) {
    AddAverage(hsLong, sums, count);
}

// Divides the sums, channel 1 first, by the count and keeps each result three times: in the ring
// for runs, as the newest value for display and as text for the sampler. A sum of 30.0 over 4
// samples gives 7.5.
void TIVC_DataManagement::AddAverage(std::int32_t level, const std::vector<double>& sums,
                                     std::int32_t count) {
    const bool isShort = level == hsShort;
    Log(FLogId, GetName() + (isShort ? ".AddShort count=" : ".AddLong count=") + std::to_string(count));
    // An empty sum would only give infinities.
    if (count <= 0) return;
    TLockGuard guard(*this);
    // Short and long averages arrive at different rates than samples, so each level has its own
    // write position.
    const auto write = static_cast<std::size_t>(FSampleWrite[static_cast<std::size_t>(level)]);
    TChannelRings& rings = isShort ? FShortAvgRing : FLongAvgRing;
    TChannelValues& newest = isShort ? FShortAvg : FLongAvg;
    std::array<std::string, MaxChannels>& texts = isShort ? FShortAvgText : FLongAvgText;
    // Channels beyond the end of the sums are not touched and keep their earlier average and text.
    const std::size_t n = std::min<std::size_t>(sums.size(), MaxChannels);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = sums[i] / count;
        rings[i][write] = v;
        newest[i] = v;
        texts[i] = RightAligned(FixedText(v, 18, 3, LogSeparator()), CAverageTextWidth);
        if (isShort) Log(FLogId, FName + ".AddShort[" + std::to_string(i + 1) + "]=" + texts[i]);
    }
    // Moves only the ring of this level; the sample ring and the other averages stay where they
    // are.
    NextSample(level);
}

// Joins the average texts into columns as wide as the text of channel 1: three channels at 26
// characters give 78. The result is empty when a new sample has cleared that first text and no
// average has followed.
std::string TIVC_DataManagement::SamplerAverageString(const std::array<std::string, MaxChannels>& texts) {
    TLockGuard guard(*this);
    if (texts[0].empty() || FIntervalCount <= 0) return std::string();
    const std::size_t width = texts[0].size();
    const char separator = LogSeparator();
    std::string out;
    // The texts were made when the average came in, and the log separator may have changed since,
    // so it is put right here. A channel without a text becomes a blank column.
    for (std::int32_t c = 1; c <= FIntervalCount; ++c)
        out += RightAligned(NormalizeDecimalSeparator(texts[Ix(c)], separator), width);
    return out;
}

std::string TIVC_DataManagement::GetShortSamplerString() {
    return SamplerAverageString(FShortAvgText);
}

std::string TIVC_DataManagement::GetLongSamplerString() {
    return SamplerAverageString(FLongAvgText);
}

// ---------------------------------------------------------------- log columns

std::string TIVC_DataManagement::GenerateSamplerStringIVC() {
    // Three channels give 45 characters. A missing measurement is written as the invalid value
    // rather than left out, so the columns keep their places.
    TLockGuard guard(*this);
    std::string out;
    for (std::int32_t c = 1; c <= FIntervalCount; ++c)
        out += LogField(FIntervalValue[Ix(c)], FSampleSeparator);
    Log(FLogId, FName + ".GenerateSamplerStringIVC=" + out);
    return out;
}

std::string TIVC_DataManagement::GenerateSamplerStringIVCDiff() {
    TLockGuard guard(*this);
    // Channel 1 is compared with itself and gives 0.00: 100.25 and 103.50 are logged as 0.00 and
    // 3.25.
    const double reference = FIntervalValue[0];
    std::string out;
    for (std::int32_t c = 1; c <= FIntervalCount; ++c) {
        const double v = FIntervalValue[Ix(c)];
        // A difference to a missing channel 1 is no measurement either.
        const double diff = IsInvalid(v) || IsInvalid(reference) ? FInvalidValue : v - reference;
        out += LogField(diff, FSampleSeparator);
    }
    return out;
}

std::string TIVC_DataManagement::GenerateSamplerVirtualStringIVC() {
    const std::int32_t rows = GetVirtualChannelCount();
    if (rows <= 0) return std::string();
    TLockGuard guard(*this);
    // The write position itself, not NewestPos, because FinishSample calls this before the ring
    // moves on.
    const std::int32_t pos = FSampleWrite[hsNone];
    std::string out;
    for (std::int32_t row = 1; row <= rows; ++row) {
        const double v = GetVirtualValue(CKindInterval, row, pos);
        // A row without a value becomes 15 blanks, so the rows behind it stay in their columns.
        out += std::isnan(v) ? std::string(CLogColumnWidth, ' ') : LogField(v, FSampleSeparator);
    }
    Log(FLogId, FName + ".GenerateSamplerVirtualStringIVC=" + out);
    return out;
}

// ---------------------------------------------------------------- readers

double TIVC_DataManagement::Difference(std::int32_t channel, std::int32_t pos) const {
    // Takes no lock of its own; callers hold it. The mask lets the position run past either end of
    // the ring.
    const auto p = static_cast<std::size_t>(pos & RingMask);
    const double value = FIntervalRing[Ix(channel)][p];
    const double reference = FIntervalRing[0][p];
    return IsInvalid(value) || IsInvalid(reference) ? CNaN : value - reference;
}

// The weighted sum of the real channels for one virtual row: with factors 1 for channel 2 and -1
// for channel 3, intervals of 103.0 and 101.0 give 2.0. One missing channel among those weighted
// makes the whole row NaN.
double TIVC_DataManagement::GetVirtualValue(std::int32_t kind, std::int32_t row, std::int32_t pos) {
    // A kind or row out of range gives 0, not NaN, so a caller cannot tell it from a real zero.
    if (kind < CKindInterval || kind > CKindLong || row < 1 || row > MaxChannels) return 0.0;
    TLockGuard guard(*this);
    const auto p = static_cast<std::size_t>(pos & RingMask);
    const TVirtualFactors& factors = FVirtualFactors[Ix(row)];
    // A row left empty between defined ones is no value.
    if (std::all_of(factors.begin(), factors.end(), [](double f) { return f == 0.0; })) return CNaN;
    double sum = 0.0;
    for (std::int32_t c = 1; c <= MaxChannels; ++c) {
        const double factor = factors[Ix(c)];
        // Channels without weight are skipped before they are read, so a gap in them does not
        // spoil the row.
        if (factor == 0.0) continue; // NaN weighs in
        double term = 0.0;
        switch (kind) {
        case CKindInterval:
            term = FIntervalRing[Ix(c)][p];
            // The interval ring marks gaps with the invalid value, which the NaN test below would
            // let through into the sum.
            if (IsInvalid(term)) return CNaN;
            break;
        case CKindDiff:
            term = Difference(c, pos);
            break;
        case CKindShort:
            term = FShortAvgRing[Ix(c)][p];
            break;
        default:
            term = FLongAvgRing[Ix(c)][p];
            break;
        }
        if (std::isnan(term)) return CNaN;
        sum += factor * term;
    }
    return sum;
}

std::int32_t TIVC_DataManagement::NewestPos(std::int32_t level) const {
    // A write position of 0 gives -1, which the mask turns into the last slot of the ring.
    return (FSampleWrite[static_cast<std::size_t>(level)] - 1) & RingMask;
}

namespace {

// Differences share the sample level with the intervals, as they are not stored but worked out
// from the interval ring.
std::int32_t LevelOfKind(std::int32_t kind) {
    if (kind == CKindShort) return hsShort;
    if (kind == CKindLong) return hsLong;
    return hsNone;
}

} // namespace

// Reads count entries forward from pos. For virtual data the channel is the row number. A bad
// channel or count gives an empty list. Callers here pass the difference, short or long kind; a
// real channel with another kind would be read from the long ring.
std::vector<double> TIVC_DataManagement::ReadRun(std::int32_t kind, bool isVirtual, std::int32_t channel,
                                                 std::int32_t pos, std::int32_t count) {
    std::vector<double> values;
    if (channel < 1 || channel > MaxChannels || count <= 0) return values;
    // More than a ring's worth would only repeat it.
    values.resize(static_cast<std::size_t>(std::min(count, RingSize)));
    // Held over the whole loop, so that no new sample gets in between two entries of one run.
    TLockGuard guard(*this);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int32_t p = AddRingIndex(pos, static_cast<std::int32_t>(i));
        if (isVirtual)
            values[i] = GetVirtualValue(kind, channel, p);
        else if (kind == CKindDiff)
            values[i] = Difference(channel, p);
        else
            values[i] =
                (kind == CKindShort ? FShortAvgRing : FLongAvgRing)[Ix(channel)][static_cast<std::size_t>(p)];
    }
    return values;
}

std::vector<double> TIVC_DataManagement::GetLongAvgValues(bool isVirtual, std::int32_t channel,
                                                          std::int32_t pos, std::int32_t count) {
    return ReadRun(CKindLong, isVirtual, channel, pos, count);
}

std::vector<double> TIVC_DataManagement::GetShortAvgValues(bool isVirtual, std::int32_t channel,
                                                           std::int32_t pos, std::int32_t count) {
    return ReadRun(CKindShort, isVirtual, channel, pos, count);
}

std::vector<double> TIVC_DataManagement::GetDiffValues(bool isVirtual, std::int32_t channel, std::int32_t pos,
                                                       std::int32_t count) {
    return ReadRun(CKindDiff, isVirtual, channel, pos, count);
}

std::vector<double> TIVC_DataManagement::ReadNewest(std::int32_t kind, bool isVirtual) {
    // Taken before the position is worked out, so that position and values belong to the same
    // moment.
    TLockGuard guard(*this);
    // Each kind's newest entry lies at its own level's last written position.
    const std::int32_t pos = NewestPos(LevelOfKind(kind));
    // The list is as long as the real channel count for virtual rows too; rows without factors
    // come back as NaN.
    std::vector<double> values(static_cast<std::size_t>(std::max<std::int32_t>(FChannelCount, 0)));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto c = static_cast<std::int32_t>(i + 1);
        if (isVirtual)
            values[i] = GetVirtualValue(kind, c, pos);
        else if (kind == CKindDiff)
            values[i] = Difference(c, pos);
        else
            values[i] = (kind == CKindShort ? FShortAvgRing : FLongAvgRing)[i][static_cast<std::size_t>(pos)];
    }
    return values;
}

std::vector<double> TIVC_DataManagement::GetLastDiffValues(bool isVirtual) {
    return ReadNewest(CKindDiff, isVirtual);
}

std::vector<double> TIVC_DataManagement::GetLastShortAvgValues(bool isVirtual) {
    return ReadNewest(CKindShort, isVirtual);
}

std::vector<double> TIVC_DataManagement::GetLastLongAvgValues(bool isVirtual) {
    return ReadNewest(CKindLong, isVirtual);
}

// ---------------------------------------------------------------- texts

std::string TIVC_DataManagement::GetCaption(std::uint8_t column) {
    // The column numbers match the value kinds 0 to 3 and the cases of GetValueString, so they
    // have to be changed together.
    switch (column) {
    case 0:
        return "Time Interval [ns]";
    case 1:
        return "Interval Difference [ns]";
    case 2:
        return "Interval Diff. Short Average [ns]";
    case 3:
        return "Interval Diff. Long Average [ns]";
    default:
        return std::string();
    }
}

bool TIVC_DataManagement::IsTypeAvailable(std::uint8_t column) {
    // Differences and their averages need a second channel to compare with channel 1.
    if (column == 0) return FChannelCount > 0;
    if (column <= 3) return FChannelCount >= 2;
    return false;
}

std::string TIVC_DataManagement::GetValueString(std::int32_t column, std::int32_t channel) {
    if (channel < 1 || channel > FChannelCount) return std::string();
    const char separator = WinSeparator();
    TLockGuard guard(*this);
    const double value = FIntervalValue[Ix(channel)];
    switch (column) {
    case 0:
        return IsInvalid(value) ? "---" : FixedText(value, 15, 2, separator);
    case 1:
        return IsInvalid(value) || IsInvalid(FIntervalValue[0])
                   ? "---"
                   : FixedText(value - FIntervalValue[0], 15, 2, separator);
    case 2:
    case 3: {
        // Averages are shown as delivered, with no subtraction of channel 1, so the sums given to
        // AddShort and AddLong must already be differences to fit the captions.
        const double average = (column == 2 ? FShortAvg : FLongAvg)[Ix(channel)];
        return std::isnan(average) ? "---" : FixedText(average, 18, 2, separator);
    }
    default:
        return std::string();
    }
}

std::string TIVC_DataManagement::GetVirtualValueString(std::int32_t kind, std::int32_t row) {
    if (row < 1 || row > GetVirtualChannelCount()) return std::string();
    TLockGuard guard(*this);
    // The lock covers both the choice of the position and the read, so the ring cannot move on in
    // between.
    const double value = GetVirtualValue(kind, row, NewestPos(LevelOfKind(kind)));
    if (std::isnan(value)) return "---";
    const bool average = kind == CKindShort || kind == CKindLong;
    return FixedText(value, average ? 18 : 15, 2, WinSeparator());
}

// ---------------------------------------------------------------- calibration

bool TIVC_DataManagement::AddCalibration(const std::string& text) {
    // The field index is the channel number, and the first two fields are not read: "a;b;1.5;2.0"
    // sets channel 2 to 1.5 and channel 3 to 2.0. Channels without a field keep the value received
    // earlier.
    const std::vector<std::string> fields = SplitToList(text, ";");
    const char separator = LogSeparator();
    TLockGuard guard(*this);
    bool changed = false;
    const auto take = [&](std::int32_t channel, double value) {
        double& slot = FReceivedCalibration[Ix(channel)];
        // Written as a negated equality so that a NaN counts as changed, which a plain comparison
        // of sizes would miss.
        if (!(slot == value)) changed = true;
        slot = value;
    };
    take(1, 0.0);
    for (std::size_t p = 2; p < fields.size() && p <= MaxChannels; ++p) {
        double value = 0.0;
        // An unreadable or empty field means no correction for that channel; it does not reject
        // the rest of the text.
        if (!TryStrToFloat(NormalizeDecimalSeparator(Trim(fields[p]), separator), value, separator))
            value = 0.0;
        take(static_cast<std::int32_t>(p), value);
    }
    FCalibrationReceived = true;
    Log(FLogId, FName + ".AddCalibration " + ChannelValuesToText(FReceivedCalibration) +
                    ", changed=" + BoolText(changed));
    return changed;
}

// Gives the received set, which may differ from the one in use; that one comes from
// GetAppliedCalibration.
TChannelValues TIVC_DataManagement::GetCalibration() {
    TLockGuard guard(*this);
    return FReceivedCalibration;
}

// Puts a calibration into use for the samples that follow. When a value differs, the collected
// data is reset, because it was stored with the old correction and would not fit the new values.
bool TIVC_DataManagement::SetCalibrationData(const TChannelValues& values) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> calibration(FCalibLock);
        // Channel 1 is the reference for the differences, so its correction stays 0 whatever
        // values[0] holds.
        FAppliedCalibration[0] = 0.0;
        for (std::size_t i = 1; i < FAppliedCalibration.size(); ++i) {
            if (!(FAppliedCalibration[i] == values[i])) changed = true;
            FAppliedCalibration[i] = values[i];
        }
    }
    Log(FLogId,
        GetName() + ".SetCalibrationData " + ChannelValuesToText(values) + ", changed=" + BoolText(changed));
    // The reset raises events whose handlers may read the calibration again
    // (the sampler's log header), so it runs with the calibration lock left.
    if (changed) Reset();
    return changed;
}

// Returns a copy, so a sample works with one set from start to end and a change made meanwhile
// counts from the next one. The mutex is not recursive: never call this with FCalibLock held.
TChannelValues TIVC_DataManagement::GetAppliedCalibration() {
    std::lock_guard<std::mutex> calibration(FCalibLock);
    return FAppliedCalibration;
}

// Zero is returned for a channel out of range as well as for one without a smoothed difference so
// far.
double TIVC_DataManagement::GetCurrentOffset(std::int32_t channel) {
    if (channel < 1 || channel > MaxChannels) return 0.0;
    TLockGuard guard(*this);
    return FCurrentOffset[Ix(channel)];
}
