// Averages, digital-input cards and time-stamp marks of the phase-counter data manager.

#include <algorithm>
#include <limits>

#include "core/LogUnit.h"
#include "data/PHM_DataManagement.h"
#include "data/PHM_DataSupport.h"

using namespace PhmSupport;

// ---- averages ----

void TPHM_DataManagement::AddLong(const TDoubleArray& values, std::int32_t count) {
    {
        // The inner block releases this lock before the handler is called.
        TLock guard(*this);
        const auto pos = static_cast<std::size_t>(FSampleWrite[hsLong] & RingMask);
        const std::size_t n = std::min<std::size_t>(values.size(), MaxChannels);
        // The values arrive as sums over count samples and are stored as means; entries beyond the
        // channel limit are ignored.
        for (std::size_t i = 0; i < n; ++i)
            FLongAvgRing[pos][i] = values[i] / count;
        // Comes after the values are stored, because it closes the sample at the position they
        // were written to.
        NextSample(hsLong);
    }
    if (FOnLongAvg) FOnLongAvg(this);
}

void TPHM_DataManagement::AddShort(const TDoubleArray& values, std::int32_t count) {
    {
        TLock guard(*this);
        const auto pos = static_cast<std::size_t>(FSampleWrite[hsShort] & RingMask);
        const std::size_t n = std::min<std::size_t>(values.size(), MaxChannels);
        for (std::size_t i = 0; i < n; ++i)
            FShortAvgRing[pos][i] = values[i] / count;
        NextSample(hsShort);
    }
    if (FOnShortAvg) FOnShortAvg(this);
}

// ---- digital inputs ----

bool TPHM_DataManagement::AddDGX(const std::string& line) {
    TLock guard(*this);
    // The report code and its separator come first.
    FDGXText = line.size() > 5 ? line.substr(5) : std::string();
    // Whole cards only: 18 characters make two cards of nine, and a shorter rest is dropped.
    auto cards = static_cast<std::int32_t>(FDGXText.size() / CDGXCardChars);
    // Too many cards make the line unusable during a PLL error; otherwise the surplus is cut off
    // and the first cards are still read.
    if (cards > CDGXMaxCards) {
        if (FPLLError) {
            LogError(FLogId, FName + ".AddDGX invalid DGXCount" + std::to_string(cards) +
                                 " -> ignore during PLL error");
            return false;
        }
        LogError(FLogId, FName + ".AddDGX invalid DGXCount" + std::to_string(cards) + " -> " +
                             std::to_string(CDGXMaxCards));
        cards = CDGXMaxCards;
    }
    // Each card is a separator and eight hex digits.
    for (std::int32_t k = 1; k <= cards; ++k) {
        std::uint32_t word = 0;
        // Skips the separator in front of each word: card 2 starts at offset 10.
        const auto from = static_cast<std::size_t>(CDGXCardChars * (k - 1) + 1);
        // A bad word ends the line with an exception; the cards before it already hold their new
        // values and the card count stays as it was.
        if (!ParseHex(FDGXText, from, 8, word))
            throw EConvertError("\"" + FDGXText.substr(from, 8) + "\" is not a valid digital-input word");
        FDGXValue[static_cast<std::size_t>(k)] = word;
    }
    if (cards != FDGXCount) {
        if (FPLLError) {
            LogError(FLogId, FName + ".AddDGX invalid DGXCount" + std::to_string(cards) +
                                 " -> ignore during PLL error");
            return false;
        }
        Log(FLogId, FName + ": DGXCount=" + std::to_string(cards));
        // The count is captured by value, so the event reports the count of this line whenever it
        // runs.
        RaiseEvent([this, cards] {
            if (FOnDGX) FOnDGX(5, cards);
        });
    }
    FDGXCount = cards;
    return true;
}

std::uint32_t TPHM_DataManagement::GetDGXValue(std::int32_t card) {
    // Cards count from 1. A result of 0 can mean an invalid card as well as a word of zero.
    if (card < 1 || card > CDGXMaxCards) return 0;
    TLock guard(*this);
    return FDGXValue[static_cast<std::size_t>(card)];
}

std::int32_t TPHM_DataManagement::GetDGXCount() {
    TLock guard(*this);
    return FDGXCount;
}

std::string TPHM_DataManagement::GetDGXText() {
    TLock guard(*this);
    return FDGXText;
}

// ---- time-stamp marks ----

void TPHM_DataManagement::MarkTimeStamp(std::int32_t count) {
    // Only every tenth count sets a mark; the others leave the last one in place.
    if (count % 10 != 0) return;
    TLock guard(*this);
    ++FTimeStampCount;
    // The mark sits on the sample being built. That sample is counted as the first one when
    // NextSample closes it.
    FTimeStampIndex = FSampleWrite[hsNone];
    FSamplesSinceMark = 0;
}

void TPHM_DataManagement::NextSample(std::int32_t level) {
    // AddLong and AddShort call this with the lock already held, so the lock must be re-entrant.
    TLock guard(*this);
    TDataManagement::NextSample(level);
    // Only samples of the unaveraged level count, and only once a mark exists.
    if (level == hsNone && FTimeStampIndex != -1) ++FSamplesSinceMark;
}

std::int32_t TPHM_DataManagement::GetTimeStampCount() {
    TLock guard(*this);
    return FTimeStampCount;
}

std::int32_t TPHM_DataManagement::GetNewCountTimeStamp(std::int32_t pos) {
    TLock guard(*this);
    if (FTimeStampIndex == -1) {
        Log(FLogId, FName + ".GetNewCountTimeStamp keine TimeStamps da -> 0");
        return 0;
    }
    const std::int32_t k = GetSampleCount(pos, hsNone);
    Log(FLogId, FName + ".GetNewCount=" + std::to_string(k));
    if (k <= 0) return 0;
    const std::int32_t x = (FSampleStart[hsNone] + k - 1) & RingMask;
    // The samples behind the one at Pos do not count. A mark on the sample being
    // built has no sample yet.
    const std::int64_t behind = FSampleCount[hsNone] - k;
    // Worked case: 100 samples in all, 5 of them since the mark. For k = 97 there are 3 samples
    // behind the position, so the result is 2; for k = 95 it is 0 and counts as no sample yet.
    const std::int64_t count = FSamplesSinceMark - behind;
    if (count <= 0) {
        Log(FLogId, FName + ".GetNewCountTimeStamp TimeStamp da aber Messwert nicht  -> 0");
        return 0;
    }
    // The counter has 64 bits and the result 32, so it is held at the maximum instead of wrapping
    // to a negative value.
    const auto result =
        static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    Log(FLogId, FName + ".GetNewCountTimeStamp=" + std::to_string(result) + ", x=" + std::to_string(x) +
                    ", timeX=" + std::to_string(FTimeStampIndex));
    return result;
}

std::int64_t TPHM_DataManagement::GetNewestDeviceMs() {
    TLock guard(*this);
    if (FSampleCount[hsNone] == 0) return -1;
    // The newest closed sample lies one place before the write position; the ring helper takes
    // care of the step across the start.
    return FDeviceMsRing[static_cast<std::size_t>(AddRingIndex(FSampleWrite[hsNone], -1))];
}

std::int64_t TPHM_DataManagement::GetLastTimeStamp() {
    TLock guard(*this);
    if (FSampleCount[hsNone] == 0) return 0;
    // Milliseconds to whole seconds, cut and not rounded: 12999 gives 12. With no sample the
    // result is 0, where GetNewestDeviceMs gives -1.
    return GetNewestDeviceMs() / 1000;
}
