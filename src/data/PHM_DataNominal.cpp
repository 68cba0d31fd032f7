// Nominal frequencies and correction (RSX) data of the phase-counter data manager.

#include <cmath>

#include "core/LogUnit.h"
#include "core/OVN_RSXSettings.h"
#include "data/PHM_DataManagement.h"
#include "data/PHM_DataSupport.h"

using namespace PhmSupport;

namespace {

// Keeps each channel's nominal frequency and correction factor under the manager's lock and hands
// changes on to the raw converter. A changed nominal frequency resets the Allan data and the
// converter, either at once or, between BeginUpdate and EndUpdate, when the outermost EndUpdate
// runs. AddRSXData uses that bracket to push a whole settings block through SetNom_Frequ, then
// resets the manager if something differed. Channels count from 1, and the per-channel getters
// answer an invalid channel with a neutral value instead of indexing the arrays.
bool ValidChannel(std::int32_t c) {
    return c >= 1 && c <= MaxChannels;
}

} // namespace

double TPHM_DataManagement::GetNom_Frequ(std::int32_t channel) {
    if (!ValidChannel(channel)) return 0.0;
    TLock guard(*this);
    return Nom_Frequ[static_cast<std::size_t>(channel)];
}

// Here 0.0 means an invalid channel or one whose user flag is not set, while GetNom_Frequ returns
// the stored value whatever the flag says. AddRSXData also goes through SetNom_Frequ, so a
// frequency taken from RSX settings raises the flag too.
double TPHM_DataManagement::GetUserNom_Frequ(std::int32_t channel) {
    if (!ValidChannel(channel)) return 0.0;
    TLock guard(*this);
    const auto i = static_cast<std::size_t>(channel);
    return FNomFrequUser[i] ? Nom_Frequ[i] : 0.0;
}

double TPHM_DataManagement::GetFrequGltt(std::int32_t channel) {
    if (!ValidChannel(channel)) return 0.0;
    TLock guard(*this);
    return FrequGltt[static_cast<std::size_t>(channel)];
}

// The fallback of 1.0 is the same neutral factor that AddRSXData stores for inactive channels.
long double TPHM_DataManagement::GetRSXFactor(std::int32_t channel) {
    if (!ValidChannel(channel)) return 1.0L;
    TLock guard(*this);
    return FRSXFactor[static_cast<std::size_t>(channel)];
}

bool TPHM_DataManagement::GetRSXReceived() {
    TLock guard(*this);
    return FRSXReceived;
}

bool TPHM_DataManagement::GetRSXUniform() {
    TLock guard(*this);
    return FRSXUniform;
}

void TPHM_DataManagement::SetNom_Frequ(std::int32_t channel, double value) {
    // An empty settings value reads as NaN; taking it would poison every
    // residual and relative frequency of the channel for good.
    if (!ValidChannel(channel) || value == 0.0 || !std::isfinite(value)) return;
    TLock guard(*this);
    const auto i = static_cast<std::size_t>(channel);
    // Only a real change costs the collected data. During an update the flags just note the need,
    // so changing several channels ends in one reset. Setting the same value again skips this
    // block but still marks it as user input and passes it on below.
    if (value != Nom_Frequ[i]) {
        if (FUpdateCount > 0) {
            FResetAllanPending = true;
            FRawResetPending = true;
        } else {
            ResetAllan();
            FRawData->Reset();
        }
    }
    Nom_Frequ[i] = value;
    FNomFrequUser[i] = true;
    Log(FLogId, FName + ".SetNom_Frequ[" + std::to_string(channel) +
                    "]=" + FloatToGeneralText(value, LogFormat().DecimalSeparator) +
                    ", UserInput=" + BoolText(FNomFrequUser[i]));
    FRawData->SetNom_Frequ(channel, value);
    CalculateTheoPhaseOffset(channel);
}

void TPHM_DataManagement::BeginUpdate() {
    TLock guard(*this);
    ++FUpdateCount;
    Log(FLogId, FName + ".BeginUpdate Counter=" + std::to_string(FUpdateCount));
}

// Only the call that takes the counter from 1 to 0 acts: after two BeginUpdate calls, the first
// EndUpdate leaves 1 and returns. A call without a matching BeginUpdate is ignored, which keeps
// the counter from going negative.
void TPHM_DataManagement::EndUpdate() {
    TLock guard(*this);
    if (FUpdateCount <= 0) return;
    --FUpdateCount;
    Log(FLogId, FName + ".EndUpdate Counter=" + std::to_string(FUpdateCount));
    if (FUpdateCount > 0) return;
    Log(FLogId, FName + ".EndUpdate Changes done -> react");
    if (FResetAllanPending) {
        ResetAllan();
        FResetAllanPending = false;
    }
    if (FRawResetPending) {
        FRawData->Reset();
        FRawResetPending = false;
    }
}

bool TPHM_DataManagement::AddRSXData(const TRSXSettings& settings) {
    TLock guard(*this);
    bool changed = false;
    FRSXReceived = true;
    FRSXUniform = true;
    long double firstFactor = 0;
    double firstNominal = 0;
    // Stops the SetNom_Frequ calls in the loop from resetting once per channel. The lock is
    // already held here and is taken again by the methods called, so it has to be re-entrant on
    // the same thread.
    BeginUpdate();
    for (std::int32_t c = 1; c <= MaxChannels; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // The settings count from 0 and the manager's arrays from 1, so channel 1 reads
        // Channels[0].
        const TRSXChannel& entry = settings.Channels[i - 1];
        const std::string prefix = FName + ".AddRSXData PHM-Channel " + std::to_string(c);
        if (entry.Active) {
            // A firstFactor of 0 marks that no active channel has been met yet; the first one
            // becomes the reference. Active factors 1.0, 1.0 and 2.0 clear FRSXUniform at the
            // third, while inactive channels have no say.
            if (firstFactor == 0) {
                firstFactor = entry.Factor;
                firstNominal = entry.NominalFrequency;
            }
            if (entry.Factor != firstFactor || entry.NominalFrequency != firstNominal) FRSXUniform = false;
            if (entry.Factor != FRSXFactor[i]) {
                changed = true;
                FRSXFactor[i] = entry.Factor;
                FRawData->SetRSXFactor(c, entry.Factor);
                Log(FLogId, prefix + ", RSX-Factor=" + FloatToGeneralText(entry.Factor, '.'));
            }
            if (GetNom_Frequ(c) != entry.NominalFrequency) {
                changed = true;
                SetNom_Frequ(c, entry.NominalFrequency);
                FrequGltt[i] = 0.0;
            }
        } else if (FRSXFactor[i] != 1.0L) {
            // An inactive channel falls back to the neutral factor, but its nominal frequency
            // stays as it was.
            changed = true;
            FRSXFactor[i] = 1.0L;
            FRawData->SetRSXFactor(c, 1.0L);
            Log(FLogId, prefix + ", RSX-Factor=1.0");
        }
    }
    EndUpdate();
    if (changed) {
        Log(FLogId, FName + ".AddRSXData changed -> reset");
        Reset();
    }
    return changed;
}

void TPHM_DataManagement::SetRawParams(std::int32_t rawMs, bool rawAvg) {
    TLock guard(*this);
    if (rawMs != FRawData->GetRawMs()) FRawData->SetRawMs(rawMs);
    if (rawAvg != FRawData->GetRawAvg()) FRawData->SetRawAvg(rawAvg);
}

// An unchanged value returns before the Reset, so repeating a setting does not discard data.
void TPHM_DataManagement::SetRef20MHz(bool value) {
    {
        TLock guard(*this);
        if (value == FRawData->GetRef20MHz()) return;
        Log(FLogId, FName + ".SetRef20MHz " + BoolText(value));
        FRawData->SetRef20MHz(value);
    }
    Reset();
}
