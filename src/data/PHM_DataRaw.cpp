// Raw-data lines of the phase-counter data manager: the counter words of each
// line go to the raw converter, and the output of each completed block becomes
// one standard sample.

#include <cmath>

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "data/PHM_DataManagement.h"
#include "data/PHM_DataSupport.h"

using namespace PhmSupport;

namespace {

// Turns one text line of counter words into converter input, and the converter's finished output
// into a sample for the rings, the Allan engines and the sampler strings. ExtractRawData checks
// the line's length and every field first, then collects the block that earlier lines completed,
// and only then feeds the new line through AddRawValueString. That order matters, because the
// phases read belong to lines before the current one. Exceptions raised after the length checks
// become an error report and a false result.
constexpr std::int32_t CMaxRawChars = RawFieldLen * MaxChannels;
// The words of a field start behind its separator and one further character.
constexpr std::size_t CRawWordsOffset = 2;
// Three words of four digits with two separators between them: 4 + 1 + 4 + 1 + 4 = 14, matching
// the start positions 0, 5 and 10 used by ParseRawWords.
constexpr std::size_t CRawWordsLen = 14;

// T1, T2 and T3 of a field's words, each four hex digits behind one separator character.
bool ParseRawWords(const std::string& text, std::uint32_t& t1, std::uint32_t& t2, std::uint32_t& t3) {
    return ParseHex(text, 0, 4, t1) && ParseHex(text, 5, 4, t2) && ParseHex(text, 10, 4, t3);
}

// Decimals of a channel's phase texts: the faster the signal, the fewer that mean anything.
std::int32_t RawPhaseDecimals(double f) {
    // The sign does not matter, and NaN is treated like a slow signal. The limits are tested from
    // the highest down and belong to the slower range: 10000000 is not above 32768000 but is above
    // 4096000, so it gets 8 decimals, while exactly 4096000 gets 9.
    const double a = std::fabs(f);
    if (std::isnan(a) || a <= 32000.0) return 11;
    if (a > 32768000.0) return 7;
    if (a > 4096000.0) return 8;
    if (a > 512000.0) return 9;
    return 10;
}

} // namespace

// Expects the 14 characters of words already cut out of the field, and a channel the caller has
// checked. Each word has at most four hex digits, so narrowing to 16 bits loses nothing. The
// decimals are chosen after Calculate because they depend on the frequency the converter then
// reports.
void TPHM_DataManagement::AddRawValueString(const std::string& text, std::int32_t c) {
    const auto i = static_cast<std::size_t>(c);
    FSampleNo[i] += 1;
    FSampleChannels = c;
    std::uint32_t t1 = 0, t2 = 0, t3 = 0;
    if (!ParseRawWords(text, t1, t2, t3)) throw EConvertError("\"" + text + "\" holds no raw counter words");
    FRawData->Calculate(c, static_cast<std::uint16_t>(t1), static_cast<std::uint16_t>(t2),
                        static_cast<std::uint16_t>(t3));
    FDecimals[i] = RawPhaseDecimals(FRawData->GetFrequency(c));
}

bool TPHM_DataManagement::ExtractRawData(const std::string& line, std::int64_t deviceMs) {
    TLock guard(*this);
    TakeSampleLogFormat();
    FDeviceMs = deviceMs;
    // A device time of 2300 refreshes only the sync time, while 3000 also sets the sync mark.
    if (deviceMs % 100 == 0) {
        FSyncTime = MsToSecondsText(deviceMs, FSampleLogFormat.DecimalSeparator);
        if (deviceMs % 1000 == 0) FSyncMark = "1";
        Log(FLogId, FName + ".ExtractRawData DeviceMs=" + std::to_string(deviceMs) + " Sync=" + FSyncMark +
                        ", SyncTime=" + FSyncTime);
    }

    std::size_t end = line.size();
    // Cuts trailing blanks and control characters such as line ends, but never into the first four
    // characters, which precede the channel fields. The unsigned cast keeps bytes from 128 up from
    // counting as negative and being cut as well.
    while (end > 4 && static_cast<unsigned char>(line[end - 1]) < 33)
        --end;
    std::size_t length = end > 4 ? end - 4 : 0;

    // During a PLL error the checks are stricter: the length must be a whole number of fields and
    // the channel count must match the known one. Such lines are only logged and dropped, without
    // going through BaseAddError.
    if (FPLLError) {
        if (length % RawFieldLen != 0) {
            LogError(FLogId, FName + ".ExtractRawData invalid data length" + std::to_string(length) +
                                 " -> ignore during PLL error");
            return false;
        }
        const auto count = static_cast<std::int32_t>(length / RawFieldLen);
        if (count != FChannelCount) {
            LogError(FLogId, FName + ".ExtractRawData invalid channel count old=" +
                                 std::to_string(FChannelCount.load()) + ", new=" + std::to_string(count) +
                                 " -> ignore during PLL error");
            return false;
        }
    }
    // The cut keeps the count at MaxChannels or below, so the channel numbers derived from it stay
    // valid.
    if (length > static_cast<std::size_t>(CMaxRawChars)) {
        BaseAddError(31, "Raw data too long! Truncated to " + std::to_string(CMaxRawChars) + " Bytes!");
        length = CMaxRawChars;
    }
    if (length < static_cast<std::size_t>(RawFieldLen)) {
        BaseAddError(31, "Transfer error. Data lost: %" + line + "%");
        return false;
    }
    // The division drops an incomplete last field: two full fields plus three stray characters
    // give a count of 2.
    const auto count = static_cast<std::int32_t>(length / RawFieldLen);
    const auto fieldWords = [&line](std::int32_t c) {
        return line.substr(4 + static_cast<std::size_t>(RawFieldLen * (c - 1)) + CRawWordsOffset,
                           CRawWordsLen);
    };

    try {
        // A broken field fails the line before anything of it is taken, so that
        // neither the rings nor the converter keep half a line.
        for (std::int32_t c = 1; c <= count; ++c) {
            std::uint32_t t1 = 0, t2 = 0, t3 = 0;
            if (!ParseRawWords(fieldWords(c), t1, t2, t3))
                throw EConvertError("\"" + fieldWords(c) + "\" holds no raw counter words");
        }
        SetNewInterval(line);

        // These tests look at the state before this line is fed, so a line arriving while no
        // channels are known is still passed to the converter below, but yields no sample.
        if (FChannelCount == 0) {
            Log(FLogId, FName + ".ExtractRawData skip no channels");
        } else if (!FRawData->IsPhaseValid()) {
            Log(FLogId, FName + ".ExtractRawData NOT PhaseValid");
        } else {
            Log(FLogId, FName + ".ExtractRawData FRawData.IsPhaseValid");
            const std::size_t pos = WritePos();
            FDeviceMsRing[pos] = FDeviceMs;
            for (std::int32_t c = 1; c <= count; ++c) {
                const auto i = static_cast<std::size_t>(c);
                FSampleChannels = c;
                FPhase[i] = FRawData->GetPhase(c);
                PPhaseRes[i] = FRawData->GetPhaseRes(c);
                CalculatePhaseFrequency(c);
            }
            const auto n = static_cast<std::size_t>(count);
            if (!AllanIgnoreFrequ) {
                // The per-channel array is indexed from 1, so the copy skips element 0; with two
                // channels it takes elements 1 and 2. FAllanValues is one scratch buffer refilled
                // for each engine in turn.
                FAllanValues.assign(FFrequencyRelative.begin() + 1,
                                    FFrequencyRelative.begin() + 1 + static_cast<std::ptrdiff_t>(n));
                FeedEngine(*FAllanFrequ, FAllanValues);
            }
            if (!AllanIgnorePhase) {
                FAllanValues.resize(n);
                for (std::size_t c = 0; c < n; ++c) {
                    const double ps = FPhaseResRing[pos][c];
                    // A missing residual goes in as 0.0, so the engine gets a number for every
                    // channel and the values keep their places.
                    FAllanValues[c] = std::isnan(ps) ? 0.0 : ps;
                }
                FeedEngine(*FAllanPhaseRes, FAllanValues);
                for (std::size_t c = 0; c < n; ++c) {
                    const double nominal = Nom_Frequ[c + 1];
                    // Dividing by the nominal frequency scales the phase difference: 0.5 at
                    // 10000000 gives 50000. The zero test avoids a division by zero. The ring row
                    // counts channels from 0 and Nom_Frequ from 1, hence the c + 1.
                    FAllanValues[c] = nominal == 0.0 ? 0.0 : FPhaseDiffRing[pos][c] / nominal * 1e12;
                }
                FeedEngine(*FAllanPhaseDiff, FAllanValues);
            }
            if (FAddLogStrings && FDeviceMs >= 0) {
                GenerateSamplerStrings();
                AddSamplerStrings(std::string());
            } else {
                Log(FLogId, FName + ".ExtractRawData FAddLogStrings=" + BoolText(FAddLogStrings) +
                                " DeviceMs=" + std::to_string(FDeviceMs));
            }
        }

        // Feeding starts only after the finished block has been read, since Calculate moves the
        // converter on. All channels of the line go in between BeginRawLine and EndRawLine.
        FRawData->BeginRawLine();
        for (std::int32_t c = 1; c <= count; ++c)
            AddRawValueString(fieldWords(c), c);
        FRawData->EndRawLine();

        // The count is reported only once the whole line has been fed, so a line that failed on
        // the way does not get this far.
        ChannelCountTaken(count);
        return AfterExtractData(line);
    } catch (const std::exception& e) {
        BaseAddError(51, "Internal Exception ExtractRawData(" + ExceptionClassName(e) + "): " + e.what());
        return false;
    }
}
