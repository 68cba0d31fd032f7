/*
 * Takes each sensor record into the rings and turns it into one log line and one range check.
 * AddValues applies the header word first, then stores the record and closes the sample under the
 * lock. NextSample closes a sample that brings no new record. Both end in SampleClosed, which
 * works on a copy after the lock is released, so the session and the sampler are not called with
 * the data locked.
 */
#include "sensors/QTR_SensorDM.h"

#include <cmath>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "sensors/QTR_SensorSession.h"

namespace {

// Multi-sampler events.
constexpr std::int32_t CSamplerChannelCount = 1;
constexpr std::int32_t CSamplerHeader = 3;

constexpr std::int32_t CMsgSensorWarning = 42;

// Integer digits beyond which a value is written in exponent form.
constexpr std::size_t CPrecision = 5;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

} // namespace

std::string SensorValueText(double value, char decimalSeparator) {
    // NaN and infinity are answered first because their text holds no decimal separator for the
    // digit count below to find.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    std::string text = FormatNumberText(decimalSeparator, "%.2f", value);
    const std::size_t point = text.find(decimalSeparator);
    // The count is made on the rounded text: "-12345.67" has five integer digits and stays, while
    // 99999.996 becomes "100000.00", has six and goes to exponent form.
    const std::size_t digits = point - (text[0] == '-' ? 1 : 0);
    if (digits > CPrecision) text = FormatNumberText(decimalSeparator, "%.4E", value);
    return text;
}

TQTR_SensorDM::TQTR_SensorDM(std::int32_t logId, std::int32_t sessionIndex, bool isCopy) {
    FName = "TQTR_SensorDM[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "]";
    Log(logId, FName + ".Create");
    BaseCreate(logId, sessionIndex, isCopy);
    if (Settings) FLogSeparator.store(Settings->LogFormatSettings.DecimalSeparator);
}

void TQTR_SensorDM::AddValues(const std::vector<double>& values, std::uint16_t headerWord) {
    // A new header resets the rings. It is taken before the values are stored,
    // so that this record opens the new data instead of being wiped with the old.
    if (SetHeader(headerWord)) MultiSampler().UpdateSession(FSessionIndex, FIsCopy, CSamplerHeader, "");
    // A call with a header word only ends here: it may have reset the rings, but it adds no sample
    // and no log line.
    if (values.empty()) return;

    std::size_t count = values.size();
    if (count > static_cast<std::size_t>(MaxChannels)) {
        LogError(FLogId, GetName() + ".AddValues: " + std::to_string(count) + " values, the first " +
                             std::to_string(MaxChannels) + " kept");
        count = MaxChannels;
    }
    // The log line and the range check use this copy, so they see exactly the values stored here
    // even if the rings change meanwhile.
    const std::vector<double> stored(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    bool countChanged = false;
    {
        // Stored and closed in one hold: a reset from the GUI thread (an interval
        // command, a re-open) comes before or after this sample, never inside it.
        TDataManagementLock guard(*this);
        // Value k belongs to channel k + 1; slot 0 of Rings and Current stays unused.
        const auto w = static_cast<std::size_t>(FSampleWrite[hsNone]);
        for (std::size_t k = 0; k < count; ++k) {
            Rings[k + 1][w] = stored[k];
            Current[k + 1] = stored[k];
        }
        const std::int32_t old = GetChannelCount();
        // The count is set in any case. Only a change from an earlier count above 0 is announced,
        // so the first record is not.
        countChanged = BaseSetChannelCount(static_cast<std::int32_t>(count)) && old > 0;
        // The base version is called by name because the override would run SampleClosed under the
        // lock, and the call below would then log the sample twice.
        TDataManagement::NextSample(hsNone);
    }
    if (countChanged) MultiSampler().UpdateSession(FSessionIndex, FIsCopy, CSamplerChannelCount, "");
    SampleClosed(stored);
}

void TQTR_SensorDM::NextSample(std::int32_t level) {
    if (level != hsNone) {
        TDataManagement::NextSample(level);
        return;
    }
    std::vector<double> values;
    {
        TDataManagementLock guard(*this);
        const auto w = static_cast<std::size_t>(FSampleWrite[hsNone]);
        // The slot is copied before the base call closes the sample and the write position can
        // move on.
        for (std::int32_t i = 1; i <= GetChannelCount(); ++i)
            values.push_back(Rings[static_cast<std::size_t>(i)][w]);
        TDataManagement::NextSample(level);
    }
    SampleClosed(values);
}

void TQTR_SensorDM::SampleClosed(const std::vector<double>& values) {
    const char separator = FLogSeparator.load();
    std::string line;
    line.reserve(CLogFieldWidth * values.size());
    for (const double value : values) {
        std::string text = SensorValueText(value, separator);
        // Cutting and left padding keep every field 26 characters wide, so three channels give a
        // line of 78.
        if (text.size() > CLogFieldWidth) text.resize(CLogFieldWidth);
        line.append(CLogFieldWidth - text.size(), ' ');
        line += text;
    }
    std::string warning;
    if (FSession) {
        warning = FSession->CheckRanges(values);
        if (!warning.empty()) {
            FSession->AddWarning(CMsgSensorWarning, 0, warning);
            // Without AddToLog the session has still raised its warning; only the sampler's copy
            // is dropped.
            if (!FSession->GetAlarmParams().AddToLog) warning.clear();
        }
    }
    MultiSampler().BaseAddSingleString(FSessionIndex, FIsCopy, line);
    if (!warning.empty()) MultiSampler().BaseAddWarning(FSessionIndex, FIsCopy, warning);
}

void TQTR_SensorDM::GetValues(std::vector<double>& values, std::int32_t channel, std::int32_t start,
                              std::int32_t count) {
    values.clear();
    if (channel < 1 || channel > MaxChannels || count <= 0) return;
    // Scratch is a member reused between calls, so calls must not overlap.
    Scratch.resize(static_cast<std::size_t>(count));
    const TRing& ring = Rings[static_cast<std::size_t>(channel)];
    const std::int32_t write = FSampleWrite[hsNone];
    const bool full = FSampleCount[hsNone] >= RingSize;
    // The mask brings a start position outside the ring back into it.
    std::int32_t position = start & RingMask;
    bool kept = false;
    for (std::int32_t j = 0; j < count; ++j) {
        Scratch[static_cast<std::size_t>(j)] = ring[static_cast<std::size_t>(position)];
        const std::int32_t next = (position + 1) & RingMask;
        // With 5 samples in a ring not yet full, start 3 and count 4 read positions 3, 4, 4, 4. In
        // a full ring every slot holds data and the position simply wraps.
        if (next < write || full) {
            position = next;
        } else if (j + 1 < count && !kept) {
            // Once per run: the time plot asks for every channel on every tick.
            Log(FLogId, FName + ".GetValues last index=" + std::to_string(position) + " -> keep it");
            kept = true;
        }
    }
    values = Scratch;
}

std::vector<double> TQTR_SensorDM::GetCurrentValues() {
    TDataManagementLock guard(*this);
    const std::int32_t count = GetChannelCount();
    if (count <= 0) return {};
    return std::vector<double>(Current.begin() + 1, Current.begin() + 1 + count);
}
