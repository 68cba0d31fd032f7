// Ready-made texts of the phase data for the value table, the raw-data view and
// the time plot's hints. Kinds 0 to 3 carry the window decimal separator, kinds
// 4 and 5 the log one: the log columns reuse those texts as they are, and the
// value table swaps the separator before it shows them.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "core/QTR_Settings.h"
#include "data/PHM_DataManagement.h"

namespace {

// A kind is the index into both CKindModes and CCaptions, so their rows must stay in the same
// order and number.
constexpr std::size_t CKindCount = 6;

// Bit m set: the kind exists in report mode m.
constexpr std::array<std::uint8_t, CKindCount> CKindModes = {
    0b1000011, // phase: 0, 1, 6
    0b1110011, // difference to channel 1: 0, 1, 4, 5, 6
    0b1001111, // absolute frequency: 0..3, 6
    0b1001111, // relative frequency: 0..3, 6
    0b1110011, // difference to channel n-1: 0, 1, 4, 5, 6
    0b1000011, // residual: 0, 1, 6
};

struct TCaption {
    std::string_view Plain;
    std::string_view Averaged;
};

constexpr std::array<TCaption, CKindCount> CCaptions = {{
    {"Phase [Pd]", "Phase Average [Pd]"},
    {"Phase Difference (\u0394 Chan. 1) [Pd]", "Phase Avg. Difference (\u0394 Chan. 1) [Pd]"},
    {"Absolute Frequency [Hz]", "Absolute Frequency Avg. [Hz]"},
    {"Relative Frequency Offset", "Relative Frequency Avg. Offset"},
    {"Phase Difference (\u0394 Chan. n-1) [Pd]", "Phase Avg. Difference (\u0394 Chan. n-1) [Pd]"},
    {"Phase Residual [ns]", "Phase Avg. Residual [ns]"},
}};

// Replaces the absolute-frequency caption where GetCaptionFrequency is asked, leaving out the word
// "Absolute".
constexpr TCaption CFrequencyCaption = {"Frequency [Hz]", "Frequency Avg. [Hz]"};
// Shown for a virtual value that is NaN, so that it differs from the empty text of a value that
// does not apply.
constexpr std::string_view CNoValue = "-----";
constexpr std::size_t CResidualWidth = 26;

// Guards the table lookups: a negative kind would become a huge index once cast to std::size_t.
bool KnownKind(std::int32_t kind) {
    return kind >= 0 && kind < static_cast<std::int32_t>(CKindCount);
}

const TFormatSettings& WinFormat() {
    return Settings ? Settings->WinFormatSettings : DefaultFormatSettings();
}

const TFormatSettings& LogFormat() {
    return Settings ? Settings->LogOptions().FormatSettings : DefaultFormatSettings();
}

std::string PhaseText(const TOVN_PhaseValue& p, std::int32_t decimals, const TFormatSettings& fs) {
    return PhaseToText(p.Periods, p.Fraction, decimals, fs);
}

// Expects a value already known to be NaN or infinite; a finite positive number would come out as
// "INF".
std::string NotFiniteText(double value) {
    if (std::isnan(value)) return "NAN";
    return value > 0 ? "INF" : "-INF";
}

std::string FrequencyText(double hz) {
    return FormatNumberText(WinFormat().DecimalSeparator, "%22.11f", hz);
}

// Eight significant digits in exponent form, always signed.
std::string RelativeText(double value) {
    // Must come before the sign is added, or NaN would read "+NAN". A finite 1.5e-9 becomes
    // "+1.5000000E-09", with the window's decimal separator.
    if (!std::isfinite(value)) return NotFiniteText(value);
    std::string text = FormatNumberText(WinFormat().DecimalSeparator, "%.7E", value);
    if (text[0] != '-') text.insert(0, 1, '+');
    return text;
}

// Five decimals, at most 18 significant digits, right-aligned in 26 characters.
std::string ResidualText(double ns) {
    std::string text;
    // From 1e18 on, fixed notation would need 19 digits before the separator, so the exponent form
    // takes over. Below that the longest text is a sign, 18 digits, a separator and 5 decimals, 25
    // characters, which still fits the column.
    if (!std::isfinite(ns))
        text = NotFiniteText(ns);
    else if (std::fabs(ns) >= 1e18)
        text = FormatNumberText(LogFormat().DecimalSeparator, "%.17E", ns);
    else
        text = FormatNumberText(LogFormat().DecimalSeparator, "%.5f", ns);
    if (text.size() < CResidualWidth) text.insert(0, CResidualWidth - text.size(), ' ');
    return text;
}

} // namespace

// Takes the lock just to read the mode, for callers that need nothing else from the header.
// Functions that combine the mode with other data hold the lock themselves and call Mode().
int TPHM_DataManagement::HeaderMode() {
    const TLockScope lock = LockScope();
    return Mode();
}

// Modes 1, 3 and 5 always carry averages. In mode 6 it depends on the raw data's block averaging,
// which GetCaption and GetCaptionFrequency query while holding the lock.
bool TPHM_DataManagement::AveragedCaption(int mode) {
    if (mode == 1 || mode == 3 || mode == 5) return true;
    return mode == 6 && RawBlockAveraging();
}

// Shifts the bit of the current mode down to bit 0. For kind 1 in mode 4, 0b1110011 >> 4 is 0b111,
// so it is available; in mode 2 the shift gives 0b11100 and it is not. The masks describe modes 0
// to 6 only.
bool TPHM_DataManagement::IsTypeAvailable(std::int32_t kind) {
    if (!KnownKind(kind)) return false;
    const int mode = HeaderMode();
    return mode < 7 && (CKindModes[static_cast<std::size_t>(kind)] >> mode & 1) != 0;
}

bool TPHM_DataManagement::IsRawMode() {
    return HeaderMode() == 6;
}

std::string TPHM_DataManagement::GetCaption(std::int32_t kind) {
    if (!KnownKind(kind)) return {};
    const TLockScope lock = LockScope();
    const TCaption& caption = CCaptions[static_cast<std::size_t>(kind)];
    return std::string(AveragedCaption(Mode()) ? caption.Averaged : caption.Plain);
}

std::string TPHM_DataManagement::GetCaptionFrequency(std::int32_t kind) {
    if (kind != vkFreqAbs) return GetCaption(kind);
    const TLockScope lock = LockScope();
    return std::string(AveragedCaption(Mode()) ? CFrequencyCaption.Averaged : CFrequencyCaption.Plain);
}

// Texts come from the current sample, whose arrays are indexed from 1. An empty string means that
// the channel, the kind or the value does not exist.
std::string TPHM_DataManagement::GetValueString(std::int32_t kind, std::int32_t channel) {
    // The count is atomic: a channel the sample does not have costs no lock.
    if (channel < 1 || channel > std::min(FChannelCount.load(), MaxChannels)) return {};
    const auto c = static_cast<std::size_t>(channel);
    const TLockScope lock = LockScope();
    switch (kind) {
    case vkPhase:
        return PhaseText(FPhase[c], FDecimals[c], WinFormat());
    case vkPhaseDiff:
        return IsFrequencyMode(Mode()) ? std::string() : PhaseText(FPhaseDiff[c], FDecimals[c], WinFormat());
    case vkFreqAbs:
        // A frequency of exactly 0 counts as no reading and gives an empty text.
        return FFrequency[c] == 0.0 ? std::string() : FrequencyText(FFrequency[c]);
    case vkFreqRel:
        // The offset is computed here from the frequency, so the nominal value must be tested
        // before it is used as divisor.
        return Nom_Frequ[c] == 0.0 ? std::string()
                                   : RelativeText((FFrequency[c] - Nom_Frequ[c]) / Nom_Frequ[c]);
    case vkPhasePrev:
        return PhaseText(FPhasePrev[c], FDecimals[c], LogFormat());
    case vkPhaseRes:
        return ResidualText(FPhaseResNs[c]);
    default:
        return {};
    }
}

// The row is checked against MaxChannels before locking and against the number of virtual channels
// under the lock. Phases use the decimals of the real channel with the same number.
std::string TPHM_DataManagement::GetVirtualValueString(std::int32_t kind, std::int32_t row) {
    if (row < 1 || row > MaxChannels) return {};
    const auto v = static_cast<std::size_t>(row);
    const TLockScope lock = LockScope();
    if (row > GetVirtualChannelCount()) return {};
    switch (kind) {
    case vkPhase:
        return PhaseText(FVirtPhase[v], FDecimals[v], WinFormat());
    case vkPhaseDiff:
        return IsFrequencyMode(Mode()) ? std::string()
                                       : PhaseText(FVirtPhaseDiff[v], FDecimals[v], WinFormat());
    case vkFreqAbs:
        // NaN is caught here because the formatter would otherwise print it as a number text
        // instead of the dashes.
        return std::isnan(FVirtFrequency[v]) ? std::string(CNoValue) : FrequencyText(FVirtFrequency[v]);
    case vkFreqRel:
        return std::isnan(FVirtFrequencyRelative[v]) ? std::string(CNoValue)
                                                     : RelativeText(FVirtFrequencyRelative[v]);
    case vkPhasePrev:
        return PhaseText(FVirtPhasePrev[v], FDecimals[v], LogFormat());
    case vkPhaseRes:
        return std::isnan(FVirtPhaseResNs[v]) ? std::string(CNoValue) : ResidualText(FVirtPhaseResNs[v]);
    default:
        return {};
    }
}

std::string TPHM_DataManagement::GetRawDataCaption() const {
    return "T1   T2   T3";
}

std::string TPHM_DataManagement::GetRawDataString(std::int32_t channel) {
    if (channel < 1 || channel > std::min(FChannelCount.load(), MaxChannels)) return {};
    const TLockScope lock = LockScope();
    return RawDataText(channel);
}

// An empty hint means that the report mode does not rule the value out; the other hint functions
// follow the same rule.
std::string TPHM_DataManagement::GetFrequencyHint() {
    return IsPhaseDiffMode(HeaderMode()) ? "No frequency value in phase difference report mode" : "";
}

// The report mode is tested first, since a nominal frequency would not help in frequency mode. A
// channel out of range also ends in the nominal-frequency hint, because NominalOf returns 0.0 for
// it.
std::string TPHM_DataManagement::GetPhaseDiffHint(std::int32_t channel) {
    const TLockScope lock = LockScope();
    if (IsFrequencyMode(Mode())) return "No phase difference value in frequency report mode";
    return NominalOf(channel) == 0.0 ? "Nominal frequency missing" : "";
}

// Residuals are ruled out by two report modes, matching RunAllowed, and each mode gets its own
// text before the nominal frequency is considered.
std::string TPHM_DataManagement::GetPhaseTheoHint(std::int32_t channel) {
    const TLockScope lock = LockScope();
    const int mode = Mode();
    if (IsFrequencyMode(mode)) return "No ideal phase value in frequency report mode";
    if (IsPhaseDiffMode(mode)) return "No ideal phase value in phase Difference report mode";
    return NominalOf(channel) == 0.0 ? "Nominal frequency missing" : "";
}

bool TPHM_DataManagement::RawBlockAveraging() {
    return FRawData->GetRawAvg();
}

// GetRawDataString checks the channel and holds the lock before it calls this.
std::string TPHM_DataManagement::RawDataText(std::int32_t c) {
    return FRawData->GetRawDataString(c);
}
