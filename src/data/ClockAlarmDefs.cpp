/*
 * Holds the alarm settings of a fixed set of clock channels and turns each sample of frequencies
 * into warning and all-clear texts. CheckFrequencies compares the watched channels with their
 * limits, counts consecutive samples outside or back inside, and reports a channel once its count
 * reaches the repeat setting; a second stage does the same for the reference clock from the
 * channels flagged for it. Settings and running counts share one mutex, which is not recursive, so
 * code running under it must not call a locking method. Reading or copying settings restarts the
 * running state, while the single setters leave the counts alone.
 */
#include "data/ClockAlarmDefs.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/App_Settings.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_Utils.h"

namespace {

constexpr double CDefaultFreq = 10000000.0;
constexpr double CDefaultEps = 0.001;

std::string BoolText(bool value) {
    return value ? "True" : "False";
}

// A channel flagged only for the reference is watched and counted too, but never gets a channel
// warning of its own.
bool IsWatched(const TClockAlarmItem& item) {
    return item.Alarm || item.RefAlarm;
}

// Has the same field order as the text SaveSettings writes, so a damaged entry is reported beside
// a default of the same form.
std::string DefText(char separator) {
    return FloatToGeneralText(CDefaultFreq, separator) + ", " + FloatToGeneralText(CDefaultEps, separator) +
           ", False, False";
}

// Either separator: the file may have been written under another locale.
bool PieceToFloat(const std::string& piece, double& value) {
    std::string text = piece;
    std::replace(text.begin(), text.end(), ',', '.');
    return TryStrToFloat(text, value, '.');
}

// Active is derived from the two flags, so they must be set before this call. LastWarnTick 0 means
// never warned, so the next warning need not wait for the idle time.
void ClearRunning(TClockAlarmItem& item) {
    item.Active = IsWatched(item);
    item.OutCount = 0;
    item.OkCount = 0;
    item.LastWarnTick = 0;
    item.Warned = false;
}

// Idle time passed since the last warning; the tick is 32 bits, so the
// difference is taken modulo 2^32 and stays right across a wrap.
bool IdlePassed(std::uint32_t lastTick, std::uint32_t now, std::uint32_t idleMs) {
    // Example: last 0xFFFFFF00 and now 0x00000100 give 0x200, so 512 ms have passed although the
    // tick wrapped.
    return lastTick == 0 || static_cast<std::uint32_t>(now - lastTick) >= idleMs;
}

// The start phrase goes in only while the text is empty, so channels 2 and 5 give "... on channel
// 2, 5". All channels must therefore be added before AddReference appends its part.
void AddChannel(std::string& text, const char* start, std::int32_t channel) {
    text += text.empty() ? std::string(start) : std::string(", ");
    text += std::to_string(channel);
}

void AddReference(std::string& text, const char* what) {
    if (!text.empty()) text += " -> ";
    text += what;
}

} // namespace

// Only the settings are copied; the target starts with cleared counts instead of taking over this
// item's warning state.
void TClockAlarmItem::AssignTo(TClockAlarmItem& target) const {
    target.Channel = Channel;
    target.Name = Name;
    target.Color = Color;
    target.Freq = Freq;
    target.Eps = Eps;
    target.Alarm = Alarm;
    target.RefAlarm = RefAlarm;
    ClearRunning(target);
}

bool TClockAlarmItem::IsEqual(const TClockAlarmItem& other) const {
    return Channel == other.Channel && Name == other.Name && Color == other.Color && Freq == other.Freq &&
           Eps == other.Eps && Alarm == other.Alarm && RefAlarm == other.RefAlarm;
}

TClockAlarmDefs::TClockAlarmDefs() {
    for (std::int32_t i = 0; i < ItemCount; ++i)
        FItems[static_cast<std::size_t>(i)].Channel = i + 1;
}

// Returns a copy made under the lock, so the caller can read it freely. Channel 0 in the result
// marks a number outside 1 to ItemCount.
TClockAlarmItem TClockAlarmDefs::GetItem(std::int32_t channel) const {
    TClockAlarmItem item;
    item.Channel = 0;
    if (channel < 1 || channel > ItemCount) return item;
    const std::lock_guard<std::mutex> guard(FLock);
    return FItems[static_cast<std::size_t>(channel - 1)];
}

// Common path of the setters: the change runs under the lock, so it must not call a locking
// method. Active is derived afresh afterwards because the change may have touched a flag. A
// channel out of range is ignored.
template <typename TChange> void TClockAlarmDefs::Change(std::int32_t channel, TChange change) {
    if (channel < 1 || channel > ItemCount) return;
    const std::lock_guard<std::mutex> guard(FLock);
    TClockAlarmItem& item = FItems[static_cast<std::size_t>(channel - 1)];
    change(item);
    item.Active = IsWatched(item);
}

void TClockAlarmDefs::SetChannelInfo(std::int32_t channel, const std::string& name, TColor color) {
    Change(channel, [&](TClockAlarmItem& item) {
        item.Name = name;
        item.Color = color;
    });
}

void TClockAlarmDefs::SetName(std::int32_t channel, const std::string& name) {
    Change(channel, [&](TClockAlarmItem& item) { item.Name = name; });
}

void TClockAlarmDefs::SetFreq(std::int32_t channel, double freq) {
    Change(channel, [&](TClockAlarmItem& item) { item.Freq = freq; });
}

void TClockAlarmDefs::SetEps(std::int32_t channel, double eps) {
    Change(channel, [&](TClockAlarmItem& item) { item.Eps = eps; });
}

void TClockAlarmDefs::SetAlarm(std::int32_t channel, bool alarm) {
    Change(channel, [&](TClockAlarmItem& item) { item.Alarm = alarm; });
}

void TClockAlarmDefs::SetRefAlarm(std::int32_t channel, bool refAlarm) {
    Change(channel, [&](TClockAlarmItem& item) { item.RefAlarm = refAlarm; });
}

// Takes no lock itself; ReadSettings and AssignTo call it with the lock of the object being reset
// already held, after its items have their new flags.
void TClockAlarmDefs::ResetReference() {
    RefCount = static_cast<std::int32_t>(std::count_if(
        FItems.begin(), FItems.end(), [](const TClockAlarmItem& item) { return item.RefAlarm; }));
    RefOutCount = 0;
    RefOkCount = 0;
    RefLastWarnTick = 0;
    RefWarned = false;
}

std::uint32_t TClockAlarmDefs::Now() const {
    return TickSource ? TickSource() : static_cast<std::uint32_t>(GetTickMs());
}

void TClockAlarmDefs::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // From version 2 on, a channel is one text of four pieces; before that, each value had its own
    // key.
    const bool oneKey = settings.GetINIVersion() >= 2;
    const std::lock_guard<std::mutex> guard(FLock);
    for (std::int32_t i = 1; i <= ItemCount; ++i) {
        TClockAlarmItem& item = FItems[static_cast<std::size_t>(i - 1)];
        const std::string key = prefix + "Alarm_Def" + std::to_string(i);
        if (oneKey) {
            const std::string text = settings.ReadString(key, "");
            const std::vector<std::string> parts = SplitToList(text, ", ");
            double freq = CDefaultFreq;
            double eps = CDefaultEps;
            // Defaults go in first, so a text with fewer than four pieces leaves them standing
            // without a report.
            item.Freq = CDefaultFreq;
            item.Eps = CDefaultEps;
            item.Alarm = false;
            item.RefAlarm = false;
            if (parts.size() >= 4) {
                // Both numbers are parsed into locals and stored only if both are good, so a
                // damaged second number cannot leave a mix of stored and default values.
                if (PieceToFloat(parts[0], freq) && PieceToFloat(parts[1], eps)) {
                    item.Freq = freq;
                    item.Eps = eps;
                    item.Alarm = parts[2] == "True";
                    item.RefAlarm = parts[3] == "True";
                } else {
                    // Damaged: the channel's defaults, as for any damaged number.
                    settings.ReportDamaged(key, text, DefText(settings.FormatSettings.DecimalSeparator));
                }
            }
        } else {
            item.Freq = settings.ReadFloatOr(key + "_Freq", CDefaultFreq);
            item.Eps = settings.ReadFloatOr(key + "_Eps", CDefaultEps);
            item.Alarm = settings.ReadBool(key + "_Alarm", false);
            item.RefAlarm = settings.ReadBool(key + "_RefAlarm", false);
        }
        ClearRunning(item);
    }
    Repeat = settings.ReadIntegerOr(prefix + "Alarm_Repeat", DefaultRepeat, 1);
    Idle = settings.ReadIntegerOr(prefix + "Alarm_Idle", DefaultIdle, 0, MaxIdle);
    LogAlarm = settings.ReadBool(prefix + "Alarm_LogAlarm", false);
    ResetReference();
}

void TClockAlarmDefs::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    // ReadSettings looks for the one-key form only from version 2 on; without raising the version
    // it would search for the separate keys and miss what is written here.
    if (settings.GetINIVersion() < 2) settings.SetINIVersion(2);
    const char separator = settings.FormatSettings.DecimalSeparator;
    const std::lock_guard<std::mutex> guard(FLock);
    for (std::int32_t i = 1; i <= ItemCount; ++i) {
        const TClockAlarmItem& item = FItems[static_cast<std::size_t>(i - 1)];
        settings.WriteString(prefix + "Alarm_Def" + std::to_string(i),
                             StoredFloatText(item.Freq, separator) + ", " +
                                 StoredFloatText(item.Eps, separator) + ", " + BoolText(item.Alarm) + ", " +
                                 BoolText(item.RefAlarm));
    }
    settings.WriteInteger(prefix + "Alarm_Repeat", Repeat);
    settings.WriteInteger(prefix + "Alarm_Idle", Idle);
    settings.WriteBool(prefix + "Alarm_LogAlarm", LogAlarm);
}

// The caller holds both locks. Only settings are compared, so two objects in different warning
// states can be equal.
bool TClockAlarmDefs::IsEqualLocked(const TClockAlarmDefs& other) const {
    if (Repeat != other.Repeat || Idle != other.Idle || LogAlarm != other.LogAlarm) return false;
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (!FItems[i].IsEqual(other.FItems[i])) return false;
    return true;
}

bool TClockAlarmDefs::IsEqual(const TClockAlarmDefs& other) const {
    // Needed before locking: the same mutex would otherwise be locked twice by one thread.
    if (&other == this) return true;
    // scoped_lock takes both mutexes without deadlock, even if another thread compares or copies
    // the same pair the other way round.
    const std::scoped_lock guard(FLock, other.FLock);
    return IsEqualLocked(other);
}

bool TClockAlarmDefs::AssignTo(TClockAlarmDefs& target) const {
    if (&target == this) return false;
    const std::scoped_lock guard(FLock, target.FLock);
    // Must be taken before the copy, after which both sides would be equal.
    const bool changed = !IsEqualLocked(target);
    // Runs even when nothing changed, so each call restarts the target's counts and warnings.
    for (std::size_t i = 0; i < FItems.size(); ++i)
        FItems[i].AssignTo(target.FItems[i]);
    target.Repeat = Repeat;
    target.Idle = Idle;
    target.LogAlarm = LogAlarm;
    target.ResetReference();
    return changed;
}

void TClockAlarmDefs::CheckFrequencies(const TDoubleArray& frequencies, std::string& warningText,
                                       std::string& okText) {
    warningText.clear();
    okText.clear();
    const std::lock_guard<std::mutex> guard(FLock);
    // Below 1 every active channel would give an all-clear on every sample.
    const std::int32_t repeat = std::max(Repeat, 1);
    // Idle is in minutes: 5 gives 300000 ms.
    const std::uint32_t idleMs = static_cast<std::uint32_t>(std::clamp(Idle, 0, MaxIdle)) * 60000u;
    const std::uint32_t now = Now();
    // Tick 0 means "never warned".
    const std::uint32_t warnTick = now == 0 ? 1 : now;

    bool below = false;
    bool above = false;
    std::int32_t refOut = 0;
    std::int32_t refCount = 0;
    const std::size_t count = std::min(frequencies.size(), FItems.size());
    // Counts flagged channels beyond the supplied frequencies too. With three flagged and values
    // for only two, refOut reaches at most 2 and the reference cannot be found out.
    for (TClockAlarmItem& item : FItems)
        if (item.RefAlarm) ++refCount;
    for (std::size_t i = 0; i < count; ++i) {
        TClockAlarmItem& item = FItems[i];
        item.Active = IsWatched(item);
        if (!item.Active) continue;
        const double f = frequencies[i];
        // The limits themselves count as inside. With 10000000 and 0.001, 9999999.998 is low and
        // 10000000.0005 is inside.
        const bool low = f < item.Freq - item.Eps;
        const bool out = low || f > item.Freq + item.Eps;
        const std::int32_t channel = static_cast<std::int32_t>(i) + 1;
        if (out) {
            ++item.OutCount;
            (low ? below : above) = true;
            if (item.RefAlarm) ++refOut;
            item.OkCount = 0;
        } else {
            item.OutCount = 0;
            // Good samples count only after a warning, so an all-clear always answers one.
            if (item.Warned) ++item.OkCount;
        }
        // With a repeat of 3, the third consecutive sample outside warns, and then three
        // consecutive samples inside give the all-clear; one outside between them restarts that
        // count. If the idle time still runs, OutCount keeps growing and the warning comes with
        // the first sample outside after it.
        if (out && item.Alarm && !item.Warned && item.OutCount >= repeat &&
            IdlePassed(item.LastWarnTick, now, idleMs)) {
            AddChannel(warningText, "Frequency warning on channel ", channel);
            item.Warned = true;
            item.LastWarnTick = warnTick;
            item.OkCount = 0;
        } else if (item.OkCount >= repeat) {
            AddChannel(okText, "Frequency ok on channel ", channel);
            item.Warned = false;
            item.OkCount = 0;
        }
    }

    // Counted here rather than trusted from the last copy: a reference flag set
    // directly on an item takes part at once.
    RefCount = refCount;
    // One flagged channel cannot tell its own fault from one of the reference, so at least two are
    // needed.
    if (RefCount < 2) return;
    // The reference is suspect only when every flagged channel is out and no watched channel is
    // out on the opposite side: a common error shifts all readings the same way.
    if (refOut >= RefCount && !(below && above)) {
        ++RefOutCount;
        RefOkCount = 0;
    } else {
        RefOutCount = 0;
        if (RefWarned) ++RefOkCount;
    }
    // Same scheme as for a channel, with its own counts and idle time. Both stages can report in
    // one sample: "Frequency warning on channel 1, 2 -> Reference clock warning".
    if (RefOutCount >= repeat && !RefWarned && IdlePassed(RefLastWarnTick, now, idleMs)) {
        AddReference(warningText, "Reference clock warning");
        RefWarned = true;
        RefLastWarnTick = warnTick;
        RefOkCount = 0;
    } else if (RefOkCount >= repeat) {
        AddReference(okText, "Reference clock ok");
        RefWarned = false;
        RefOkCount = 0;
    }
}

// Judges a single value without touching the counts or waiting for repeats. An unwatched channel,
// NaN and 0 give false.
bool TClockAlarmDefs::IsOutOfRange(std::int32_t channel, double frequency) const {
    if (channel < 1 || channel > ItemCount) return false;
    const std::lock_guard<std::mutex> guard(FLock);
    const TClockAlarmItem& item = FItems[static_cast<std::size_t>(channel - 1)];
    if (!IsWatched(item) || std::isnan(frequency) || frequency == 0.0) return false;
    return frequency < item.Freq - item.Eps || frequency > item.Freq + item.Eps;
}
