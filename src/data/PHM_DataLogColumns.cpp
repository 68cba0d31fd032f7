// Log columns of the phase-counter data manager: one fixed-width field per
// channel, right-aligned, each beginning with a blank, in the log number format.
// The multi-sampler and the users' tools read these strings byte for byte.

#include <cmath>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "data/PHM_DataManagement.h"
#include "data/PHM_DataSupport.h"

using namespace PhmSupport;

namespace {

constexpr std::size_t CPhaseWidth = 26;
// Equal to the minimum width in the format of FrequencyText, so a frequency text is never shorter
// than its field.
constexpr std::size_t CFrequencyWidth = 22;

// Right-aligned in Width; a text that fills the field gets a blank in front and
// is cut, so that neighbouring fields never run together.
void AppendField(std::string& column, const std::string& text, std::size_t width) {
    // An empty text also ends up here and becomes a blank field, so the look at the first
    // character below always has one to read.
    if (text.size() < width) {
        column.append(width - text.size(), ' ');
        column += text;
    } else if (text[0] == ' ') {
        // The text brings its own leading blank, so only its end is cut if it is too long.
        column.append(text, 0, width);
    } else {
        // The blank costs the last character: 1234567890 Hz with 11 decimals is exactly 22
        // characters long, so its last decimal is dropped. With nine digits before the point the
        // text has a blank of its own and stays whole.
        column += ' ';
        column.append(text, 0, width - 1);
    }
}

// Virtual rows pad on the left and keep the first Width characters of a longer text.
void AppendVirtualField(std::string& column, const std::string& text, std::size_t width) {
    if (text.size() < width) column.append(width - text.size(), ' ');
    // Unlike AppendField, a text of full width gets no blank in front.
    column.append(text, 0, width);
}

// Gives exactly count * width characters, so a reader finds channel c at offset (c - 1) * width;
// with 26 characters per field, channel 3 starts at 52. Text is called with the channel number
// from 1, which is also the index into the value arrays. No channels give an empty column.
template <typename TText> std::string BuildColumn(std::int32_t count, std::size_t width, TText text) {
    std::string column;
    if (count <= 0) return column;
    column.reserve(static_cast<std::size_t>(count) * width);
    for (std::int32_t c = 1; c <= count; ++c)
        AppendField(column, text(static_cast<std::size_t>(c)), width);
    return column;
}

// A NaN value gives a blank field, never a text.
template <typename TText>
std::string BuildVirtualColumn(std::int32_t count, std::size_t width, const double* values, TText text) {
    std::string column;
    if (count <= 0) return column;
    column.reserve(static_cast<std::size_t>(count) * width);
    for (std::int32_t v = 1; v <= count; ++v) {
        const auto i = static_cast<std::size_t>(v);
        // A null array switches the test for missing values off, for rows whose values are phases
        // and not doubles.
        if (values && std::isnan(values[i]))
            column.append(width, ' ');
        else
            AppendVirtualField(column, text(i), width);
    }
    return column;
}

// Every text takes the log format of its sample (FSampleLogFormat), never the
// newest one: the user may switch the separator between two fields.
std::string PhaseText(const TOVN_PhaseValue& p, std::int32_t decimals, const TFormatSettings& format) {
    return PhaseToText(p.Periods, p.Fraction, decimals, format);
}

std::string FrequencyText(double f, const TFormatSettings& format) {
    return FormatNumberText(format.DecimalSeparator, "%22.11f", f);
}

std::string NsText(double ns, const TFormatSettings& format) {
    return FormatNumberText(format.DecimalSeparator, "%.5f", ns);
}

std::string RelativeText(double value, const TFormatSettings& format) {
    std::string text = FormatNumberText(format.DecimalSeparator, "%.7E", value);
    // Positive values and zero get an explicit plus sign, so the sign always takes one character:
    // 1.5e-9 becomes +1.5000000E-09.
    if (text.empty() || text[0] != '-') text.insert(0, 1, '+');
    return text;
}

} // namespace

// ---- real channels ----

std::string TPHM_DataManagement::GenerateSamplerStringPhase() {
    const int mode = Mode();
    // Mode 6 delivers raw counter words, from which phases are computed, so it has this column as
    // well. In other modes the column is empty, not filled with blanks.
    if (!IsPhaseMode(mode) && mode != 6) return {};
    return BuildColumn(FSampleChannels, CPhaseWidth, [this](std::size_t c) {
        return PhaseText(FPhase[c], FDecimals[c], FSampleLogFormat);
    });
}

std::string TPHM_DataManagement::GenerateSamplerStringFrequency() {
    // Channel 1 stands for the whole sample: a zero there drops the column for all channels.
    if (FFrequency[1] == 0.0) return {};
    return BuildColumn(FSampleChannels, CFrequencyWidth,
                       [this](std::size_t c) { return FrequencyText(FFrequency[c], FSampleLogFormat); });
}

std::string TPHM_DataManagement::GenerateSamplerStringPhaseDiff() {
    // The frequency modes have no phase differences; the same test guards the two columns that
    // follow.
    if (IsFrequencyMode(Mode())) return {};
    return BuildColumn(FSampleChannels, CPhaseWidth, [this](std::size_t c) {
        return PhaseText(FPhaseDiff[c], FDecimals[c], FSampleLogFormat);
    });
}

std::string TPHM_DataManagement::GenerateSamplerStringPhasePre() {
    if (IsFrequencyMode(Mode())) return {};
    return BuildColumn(FSampleChannels, CPhaseWidth, [this](std::size_t c) {
        return PhaseText(FPhasePrev[c], FDecimals[c], FSampleLogFormat);
    });
}

std::string TPHM_DataManagement::GenerateSamplerStringPhaseRes() {
    if (IsFrequencyMode(Mode())) return {};
    // Nanoseconds with five decimals, yet in the wide phase field and not in the frequency field.
    return BuildColumn(FSampleChannels, CPhaseWidth,
                       [this](std::size_t c) { return NsText(FPhaseResNs[c], FSampleLogFormat); });
}

std::string TPHM_DataManagement::GenerateSamplerStringRawData() {
    // Channel 1 sets the width for all. Its text is two blanks and three four-digit words with a
    // blank between them, 16 characters, and is empty until a raw line has been converted. Since
    // it starts with a blank, AppendField takes it over unchanged; a channel without text gets 16
    // blanks.
    const std::size_t width = FRawData->GetRawDataString(1).size();
    if (width == 0) return {};
    return BuildColumn(FSampleChannels, width, [this, width](std::size_t c) {
        return FRawData->GetRawDataString(static_cast<std::int32_t>(c)).substr(0, width);
    });
}

// ---- raw converter ----

namespace {

template <typename TText>
std::string LoggedColumn(std::int32_t logId, const std::string& name, const char* generator,
                         std::int32_t count, std::size_t width, TText text) {
    // Built once and both logged and returned, so the log shows exactly what the sampler receives.
    std::string column = BuildColumn(count, width, text);
    Log(logId, name + "." + generator + "=" + column);
    return column;
}

} // namespace

std::string TPHM_DataManagement::GenerateSamplerStringRawPhase() {
    return LoggedColumn(FLogId, FName, "GenerateSamplerStringRawPhase", FSampleChannels, CPhaseWidth,
                        [this](std::size_t c) {
                            // The phase of the latest raw line, not the block output. The
                            // converter may be used only under the lock of the data manager, which
                            // the raw columns do not take themselves, so their caller has to hold
                            // it.
                            return PhaseText(FRawData->GetLastPhase(static_cast<std::int32_t>(c)),
                                             FDecimals[c], FSampleLogFormat);
                        });
}

std::string TPHM_DataManagement::GenerateSamplerStringRawFrequency() {
    return LoggedColumn(FLogId, FName, "GenerateSamplerStringRawFrequency", FSampleChannels, CFrequencyWidth,
                        [this](std::size_t c) {
                            return FrequencyText(FRawData->GetFrequency(static_cast<std::int32_t>(c)),
                                                 FSampleLogFormat);
                        });
}

std::string TPHM_DataManagement::GenerateSamplerStringRawPhaseDiff() {
    return LoggedColumn(FLogId, FName, "GenerateSamplerStringRawPhaseDiff", FSampleChannels, CPhaseWidth,
                        [this](std::size_t c) {
                            // Built from block outputs, so this column changes only when a block
                            // completes, unlike the raw phase and the raw frequency.
                            return PhaseText(FRawData->GetPhaseDiff(static_cast<std::int32_t>(c)),
                                             FDecimals[c], FSampleLogFormat);
                        });
}

std::string TPHM_DataManagement::GenerateSamplerStringRawPhasePre() {
    return LoggedColumn(FLogId, FName, "GenerateSamplerStringRawPhasePre", FSampleChannels, CPhaseWidth,
                        [this](std::size_t c) {
                            return PhaseText(FRawData->GetPhasePrev(static_cast<std::int32_t>(c)),
                                             FDecimals[c], FSampleLogFormat);
                        });
}

std::string TPHM_DataManagement::GenerateSamplerStringRawPhaseRes() {
    return LoggedColumn(FLogId, FName, "GenerateSamplerStringRawPhaseRes", FSampleChannels, CPhaseWidth,
                        [this](std::size_t c) {
                            const auto channel = static_cast<std::int32_t>(c);
                            const double nominal = FRawData->GetNom_Frequ(channel);
                            // Without a nominal frequency periods cannot be turned into time; the
                            // empty text becomes a blank field and the columns stay aligned.
                            if (nominal == 0.0) return std::string();
                            // Periods divided by Hz are seconds, then scaled to nanoseconds: half
                            // a period at 10 MHz is 50 ns and is written as 50.00000.
                            const double ns =
                                PhaseToDouble(FRawData->GetPhaseRel(channel)) / nominal * 1e12 / 1000;
                            return NsText(ns, FSampleLogFormat);
                        });
}

// ---- virtual channels ----

std::string TPHM_DataManagement::GenerateSamplerVirtualStringFreqAbs() {
    // The array passed for the NaN test must be the one the text function reads; otherwise a
    // missing value would be printed.
    std::string column = BuildVirtualColumn(
        GetVirtualChannelCount(), CFrequencyWidth, FVirtFrequency.data(),
        [this](std::size_t v) { return FrequencyText(FVirtFrequency[v], FSampleLogFormat); });
    Log(FLogId, FName + ".GenerateSamplerVirtualStringFreqAbs=" + column);
    return column;
}

std::string TPHM_DataManagement::GenerateSamplerVirtualStringFreqRel() {
    std::string column = BuildVirtualColumn(
        GetVirtualChannelCount(), CFrequencyWidth, FVirtFrequencyRelative.data(),
        [this](std::size_t v) { return RelativeText(FVirtFrequencyRelative[v], FSampleLogFormat); });
    Log(FLogId, FName + ".GenerateSamplerVirtualStringFreqRel=" + column);
    return column;
}

std::string TPHM_DataManagement::GenerateSamplerVirtualStringPhaseRes() {
    std::string column =
        BuildVirtualColumn(GetVirtualChannelCount(), CPhaseWidth, FVirtPhaseResNs.data(),
                           [this](std::size_t v) { return NsText(FVirtPhaseResNs[v], FSampleLogFormat); });
    Log(FLogId, FName + ".GenerateSamplerVirtualStringPhaseRes=" + column);
    return column;
}

std::string TPHM_DataManagement::GenerateSamplerVirtualStringPhaseDiff() {
    const bool frequencyMode = IsFrequencyMode(Mode());
    std::string column = BuildVirtualColumn(
        GetVirtualChannelCount(), CPhaseWidth, nullptr, [this, frequencyMode](std::size_t v) {
            // In a frequency mode each row turns into a blank field, so the column keeps its full
            // width, whereas the column of the real channels is empty then.
            return frequencyMode ? std::string()
                                 : PhaseText(FVirtPhaseDiff[v], FDecimals[v], FSampleLogFormat);
        });
    Log(FLogId, FName + ".GenerateSamplerVirtualStringPhaseDiff=" + column);
    return column;
}

std::string TPHM_DataManagement::GenerateSamplerVirtualStringPhasePrev() {
    std::string column =
        BuildVirtualColumn(GetVirtualChannelCount(), CPhaseWidth, nullptr, [this](std::size_t v) {
            return PhaseText(FVirtPhasePrev[v], FDecimals[v], FSampleLogFormat);
        });
    Log(FLogId, FName + ".GenerateSamplerVirtualStringPhasePrev=" + column);
    return column;
}

// ---- building and handing over ----

void TPHM_DataManagement::GenerateSamplerStrings() {
    // Ties a slot in FSamplerStrings to a log type and to the method that builds the column.
    // AddSamplerStrings picks the columns by slot number, so a slot can only be changed in both
    // places.
    struct TGenerator {
        std::size_t index;
        TLogColumnType type;
        std::string (TPHM_DataManagement::*build)();
    };
    // Slots and log types are numbered differently: the raw data column is log type 3 but lies in
    // slot 5.
    static constexpr TGenerator CReal[] = {
        {0, 0, &TPHM_DataManagement::GenerateSamplerStringPhase},
        {1, 1, &TPHM_DataManagement::GenerateSamplerStringFrequency},
        {2, 2, &TPHM_DataManagement::GenerateSamplerStringPhaseDiff},
        {3, 6, &TPHM_DataManagement::GenerateSamplerStringPhasePre},
        {4, 15, &TPHM_DataManagement::GenerateSamplerStringPhaseRes},
        {5, 3, &TPHM_DataManagement::GenerateSamplerStringRawData},
        {6, 7, &TPHM_DataManagement::GenerateSamplerStringType7},
    };
    static constexpr TGenerator CVirtual[] = {
        {7, 11, &TPHM_DataManagement::GenerateSamplerVirtualStringFreqAbs},
        {8, 12, &TPHM_DataManagement::GenerateSamplerVirtualStringFreqRel},
        {9, 10, &TPHM_DataManagement::GenerateSamplerVirtualStringPhaseRes},
        {10, 13, &TPHM_DataManagement::GenerateSamplerVirtualStringType13},
        {11, 16, &TPHM_DataManagement::GenerateSamplerVirtualStringPhaseDiff},
        {12, 17, &TPHM_DataManagement::GenerateSamplerVirtualStringPhasePrev},
    };
    try {
        // An active local server gets every real column, selected or not. A column that is not
        // built leaves its slot as it was.
        for (const TGenerator& g : CReal)
            if (FLocalServerActive || IsSamplerLogType(g.type)) FSamplerStrings[g.index] = (this->*g.build)();
    } catch (const std::exception& e) {
        // Logged here to name the failing step, then passed on, so the caller still sees the error
        // and the virtual columns are not built.
        TDebugConf::DebugLogException(FName + ".GenerateSamplerStrings failed: ", e);
        throw;
    }
    if (GetVirtualChannelCount() <= 0) return;
    try {
        // The local server plays no part here: virtual columns are built only for selected log
        // types.
        for (const TGenerator& g : CVirtual)
            if (IsSamplerLogType(g.type)) FSamplerStrings[g.index] = (this->*g.build)();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".GenerateSamplerStrings virtual sampler strings failed: ", e);
        throw;
    }
}

void TPHM_DataManagement::AddSamplerStrings(const std::string& warning) {
    if (!FSyncTime.empty()) TDebugConf::DebugLog(0, FName + ".AddSamplerStrings FSyncTime=" + FSyncTime);
    const auto& s = FSamplerStrings;
    try {
        MultiSampler().SetSessionSyncTime(FSessionIndex, FIsCopy, FSyncTime);
        // The order of the record is not that of the slots: field 3 takes the raw data from slot
        // 5, field 5 the digital inputs, and fields 6, 7 and 8 take slots 3, 6 and 4. Field 4
        // stays empty to hold its place. AddSamplerStringsRawData fills the same layout, so both
        // must change together.
        const TMultiSamplerStrings record = {FSyncMark + s[0], s[1], s[2], s[5], std::string(),
                                             FDGXText,         s[3], s[6], s[4], FSampleTimeText};
        MultiSampler().BaseAddTimedStrings(sscStandard, FSessionIndex, FIsCopy, record, FSampleTime);
        // Sent after the record it belongs to, and only if there is a text.
        if (!warning.empty()) MultiSampler().BaseAddWarning(FSessionIndex, FIsCopy, warning);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".AddSamplerStrings failed", e);
        throw;
    }
    if (GetVirtualChannelCount() <= 0) return;
    try {
        TMultiSamplerStrings record;
        // Virtual rows have a layout of their own: the phase residual from slot 9 leads and
        // carries the sync mark, followed by absolute and relative frequency from slots 7 and 8.
        record[0] = FSyncMark + s[9];
        record[1] = s[7];
        record[2] = s[8];
        record[3] = s[10];
        record[4] = s[11];
        record[5] = s[12];
        record[9] = FSampleTimeText;
        // Carries the same sample time as the standard record, so the two can be matched.
        MultiSampler().BaseAddTimedStrings(sscVirtual, FSessionIndex, FIsCopy, record, FSampleTime);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".AddSamplerStrings virtual failed", e);
        throw;
    }
}

// Builds its columns straight from the raw converter and does not touch FSamplerStrings, so the
// strings of the normal sample survive a raw record in between.
void TPHM_DataManagement::AddSamplerStringsRawData() {
    TDebugConf::DebugLog(0, FName + ".AddSamplerStringsRawData FSyncTime=" + FSyncTime);
    try {
        MultiSampler().SetSessionSyncTime(FSessionIndex, FIsCopy, FSyncTime);
        TMultiSamplerStrings record;
        // The sync mark goes out even when the phase column is not selected.
        record[0] = FSyncMark;
        if (IsSamplerLogType(0)) record[0] += GenerateSamplerStringRawPhase();
        if (IsSamplerLogType(1)) record[1] = GenerateSamplerStringRawFrequency();
        if (IsSamplerLogType(2)) record[2] = GenerateSamplerStringRawPhaseDiff();
        if (IsSamplerLogType(3)) record[3] = GenerateSamplerStringRawData();
        record[5] = FDGXText;
        if (IsSamplerLogType(6)) record[6] = GenerateSamplerStringRawPhasePre();
        if (IsSamplerLogType(15)) record[8] = GenerateSamplerStringRawPhaseRes();
        record[9] = FSampleTimeText;
        MultiSampler().BaseAddTimedStrings(sscSpecial, FSessionIndex, FIsCopy, record, FSampleTime);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".AddSamplerStringsRawData failed", e);
        throw;
    }
}

void TPHM_DataManagement::SetLocalServerActive(bool value) {
    // GenerateSamplerStrings reads this flag for each real column; a change while it runs without
    // the lock could give a sample with only part of its columns.
    TLock guard(*this);
    FLocalServerActive = value;
}
