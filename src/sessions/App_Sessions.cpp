/*
 * Carries the device-independent half of a session. A subclass constructor runs BaseCreate, which
 * makes a data manager and bitmap of its own, or BaseCreateCopy, which shares those of another
 * session. ReadSettings then fills the tables, connection parameters, factors and scale from the
 * settings store, and SaveSettings writes them back under the same prefix. Virtual factors and
 * scale factors live in the data manager, so those calls go through GetDataManager and have no
 * effect without one. OpenString, FriendlyName and Color are guarded by the non-recursive
 * FParamsLock, which therefore must not be held while one of their getters is called.
 */
#include "sessions/App_Sessions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"

namespace {

// Atomic because setter and getter take no lock. ReadSettings uses it for the default debug level,
// so a change reaches a session only when its settings are read afterwards.
std::atomic<bool> SessionProfi{false};

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// Callers cast signed values to unsigned first, so a serial number of -1 is logged as FFFFFFFF
// with "%08X".
std::string Hex(const char* format, std::uint32_t value) {
    return FormatNumberText('.', format, value);
}

// 1 for a missing, broken or non-positive piece: a scale factor counts intervals.
std::int32_t ScalePiece(const std::vector<std::string>& pieces, std::size_t i) {
    std::int64_t v = 0;
    // Parsing into 64 bits lets a number above INT32_MAX be recognised instead of wrapping:
    // "3000000000" gives 1, while " 5 " is trimmed and gives 5.
    if (i >= pieces.size() || !TryStrToInt64(Trim(pieces[i]), v) || v < 1 || v > INT32_MAX) return 1;
    return static_cast<std::int32_t>(v);
}

} // namespace

void SetSessionProfi(bool profi) {
    SessionProfi = profi;
}

bool GetSessionProfi() {
    return SessionProfi;
}

// Two passes are needed because the last used row is known only after every row was fetched. With
// factors in rows 1 and 3 alone, last becomes 3: row 2 is written as zeros so that row 3 keeps its
// place, and the keys of the rows after 3 are deleted.
void SaveVirtualFactorRows(TAppSettings& settings, const std::string& prefix,
                           const std::function<void(std::int32_t, TVirtualFactors&)>& getRow) {
    std::array<TVirtualFactors, MaxChannels> rows{};
    std::int32_t last = 0;
    for (std::int32_t row = 1; row <= MaxChannels; ++row) {
        TVirtualFactors& factors = rows[static_cast<std::size_t>(row - 1)];
        factors.fill(0.0);
        getRow(row, factors);
        // NaN counts as a factor, as in the channel count.
        if (std::any_of(factors.begin(), factors.end(), [](double f) { return f != 0.0; })) last = row;
    }
    const char separator = settings.FormatSettings.DecimalSeparator;
    for (std::int32_t row = 1; row <= MaxChannels; ++row) {
        const std::string key = prefix + std::to_string(row) + "_Factors";
        // The "=" closes the key name, so the prefix matches this one key and not a longer name
        // that begins the same way.
        if (row > last) {
            // Deleted virtual channels stay deleted on the next start.
            settings.DeleteKeysWithPrefix(key + "=");
            continue;
        }
        std::string text;
        for (double f : rows[static_cast<std::size_t>(row - 1)])
            text += StoredFloatText(f, separator) + ";";
        settings.WriteString(key, text);
    }
}

void ReadVirtualFactorRows(TAppSettings& settings, const std::string& prefix,
                           const std::function<void(std::int32_t, const TVirtualFactors&)>& setRow) {
    // Must be the separator that SaveVirtualFactorRows writes with. Factors are divided by ";", so
    // a decimal comma does no harm: "0,5;1;" still splits into 0,5 and 1.
    const char separator = settings.FormatSettings.DecimalSeparator;
    for (std::int32_t row = 1; row <= MaxChannels; ++row) {
        const std::vector<std::string> pieces =
            SplitToList(settings.ReadString(prefix + std::to_string(row) + "_Factors", ""), ";");
        TVirtualFactors factors{};
        // Pieces beyond the array, such as an empty one after the closing ";", are ignored; places
        // without a piece keep the 0 of the initialiser.
        for (std::size_t i = 0; i < factors.size() && i < pieces.size(); ++i) {
            double v = 0;
            factors[i] = TryStrToFloat(pieces[i], v, separator) ? v : 0.0;
        }
        // Called for rows without a key too, so reading settings again clears factors left from
        // before.
        setRow(row, factors);
    }
}

std::string SessionToString(const TSessionItem* session) {
    return session ? session->ToString() : std::string("nil");
}

// The caller passes a lock tied to this session's UseLock() that does not own it yet;
// std::unique_lock::try_lock throws when it already owns the mutex. The first try raises no count,
// so an uncontended call does not make the report thread step aside.
bool TSessionItem::LockUnless(std::unique_lock<std::recursive_mutex>& use,
                              const std::function<bool()>& giveUp) {
    if (use.try_lock()) return true;
    ++FUseWanted;
    // Lowers the count on every way out, also when giveUp throws. A count left raised would keep
    // UseLockWanted() true for good.
    struct TWanted {
        std::atomic<int>& Count;
        ~TWanted() { --Count; }
    } wanted{FUseWanted};
    // The holder is mostly the report thread with one report, which takes the
    // lock no more while it is wanted.
    for (;;) {
        // Asked before each further try, so a wish to stop wins even if the lock has just become
        // free. The call runs on the waiting thread, about once per millisecond.
        if (giveUp()) return false;
        if (use.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TSessionItem::~TSessionItem() {
    // A subclass that did not call BaseDestroy leaves its device to its own
    // destructor; here only the shared objects are let go.
    if (!FDestroyed) Log(LogId, Name + ".BaseDestroy");
}

// Used when the subclass set no Name, giving for example "TSessionItem[2/False]". The text is
// built once, so a later BaseUpdateIndex leaves the old number in it.
std::string TSessionItem::BuildName() const {
    return "TSessionItem[" + std::to_string(Index.load()) + "/" + BoolText(IsCopy) + "]";
}

void TSessionItem::BaseCreate(std::int32_t logId, std::int32_t index) {
    IsCopy = false;
    Index = index;
    LogId = logId;
    {
        std::lock_guard<std::mutex> lock(FParamsLock);
        Color = CDefaultSessionColor;
    }
    if (Name.empty()) Name = BuildName();
    Log(LogId, Name + ".BaseCreate");
    // A virtual call during construction reaches the override of the class whose constructor is
    // running, not that of a class derived further. The override can rely on Index and LogId, but
    // the channel tables are not set up yet.
    DataManager = CreateDatamanager();
    const std::string letter(1, SessionLetter(index));
    Channels.Init(0);
    VirtualChannels.Init(4);
    // Table entries count from 1. A session with the letter B gets Channel_B1 and VChannel_B1 as
    // its first names, until ReadSettings or the user interface replaces them.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Channels.SetName(n, "Channel_" + letter + std::to_string(n));
        VirtualChannels.SetName(n, "VChannel_" + letter + std::to_string(n));
    }
    ConnectionType = -1;
    Interval = 1000;
    MinRateIndex = 0;
    MaxRateIndex = 13;
    Bitmap = std::make_shared<TSessionBitmap>();
    SerialNumber = -1;
    SerialNumberINI = -1;
    // Has to follow the creation of Bitmap, because UpdateBitmap returns at once without one.
    UpdateBitmap();
}

// DataManager and Bitmap are shared pointers, so a scale factor set or a bitmap updated through
// the copy changes the original as well. Interval, rate limits and connection parameters are
// values of the copy's own. DebugLevel, DebugPath, Checked and Action are not taken over.
void TSessionItem::BaseCreateCopy(TSessionItem& session) {
    Log(session.LogId, session.Name + ".BaseCreateCopy aSession=" + std::to_string(session.Index.load()) +
                           "/" + BoolText(session.IsCopy));
    IsCopy = true;
    Index = session.Index.load();
    LogId = session.LogId.load();
    SessionType = session.SessionType;
    Channels = session.Channels;
    VirtualChannels = session.VirtualChannels;
    VirtualDescription = session.VirtualDescription;
    DataManager = session.DataManager;
    Bitmap = session.Bitmap;
    DebugReport = session.DebugReport;
    DebugLowLevel = session.DebugLowLevel;
    {
        // Locks both mutexes with deadlock avoidance, so the order in which two threads name the
        // two sessions does not matter.
        std::scoped_lock lock(FParamsLock, session.FParamsLock);
        Color = session.Color;
        OpenString = session.OpenString;
        FriendlyName = session.FriendlyName;
    }
    ConnectionType = session.ConnectionType;
    Interval = session.Interval.load();
    MinRateIndex = session.MinRateIndex;
    MaxRateIndex = session.MaxRateIndex;
    SerialNumberINI = session.SerialNumberINI;
    // Goes through the virtual getter, so a subclass of the source session may answer with
    // something other than the stored field.
    SerialNumber = session.GetSerialNumber();
    if (Name.empty()) Name = BuildName();
    Log(LogId, Name +
                   ".BaseCreateCopy SerialNumber=" + Hex("%08X", static_cast<std::uint32_t>(SerialNumber)) +
                   ", INI=" + Hex("%08X", static_cast<std::uint32_t>(SerialNumberINI)));
}

// Runs its work once: the flag is set before anything can throw, so a second call, or one after a
// failure, returns at once. Everything thrown is caught here because the callers are destructors,
// where an escaping exception would end the process.
void TSessionItem::BaseDestroy() {
    if (FDestroyed) return;
    FDestroyed = true;
    try {
        Log(LogId, Name + ".BaseDestroy");
        if (IsCopy) return;
        // The device is closed while the data manager and its handlers are still in place; they
        // are cut off and released afterwards. A copy has returned above, since the device belongs
        // to the original.
        CloseDevice(true);
        if (DataManager) {
            // A copy may keep the data manager alive; its events must not reach
            // this session any more.
            DataManager->FOnChannelCount = nullptr;
            DataManager->FOnError = nullptr;
            DataManager->FOnWarning = nullptr;
            DataManager->FOnReset = nullptr;
            DataManager->FOnScaleFactor = nullptr;
        }
        DataManager.reset();
        Bitmap.reset();
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".BaseDestroy", e);
    } catch (...) {
        LogError(LogId, Name + ".BaseDestroy unknown exception");
    }
}

std::string TSessionItem::ToString() const {
    std::lock_guard<std::mutex> lock(FParamsLock);
    // Reads the fields directly. GetOpenString and GetFriendlyName would lock FParamsLock a second
    // time on the same thread.
    std::string text = Name + ", " + OpenString;
    if (!FriendlyName.empty()) text += ", " + FriendlyName;
    return text;
}

std::string TSessionItem::GetOpenString() const {
    std::lock_guard<std::mutex> lock(FParamsLock);
    return OpenString;
}

std::string TSessionItem::GetFriendlyName() const {
    std::lock_guard<std::mutex> lock(FParamsLock);
    return FriendlyName;
}

TColor TSessionItem::GetColor() const {
    std::lock_guard<std::mutex> lock(FParamsLock);
    return Color;
}

void TSessionItem::SetOpenString(const std::string& openString) {
    std::lock_guard<std::mutex> lock(FParamsLock);
    OpenString = openString;
}

// Copies id, colour and name of all CChannelDataChannels entries, also those beyond
// channels.Count, and leaves anything else the table holds untouched.
void TSessionItem::SetVirtualChannels(const TOVN_ChannelData& channels) {
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        VirtualChannels.SetId(n, channels.GetId(n));
        VirtualChannels.SetColor(n, channels.GetColor(n));
        VirtualChannels.SetName(n, channels.GetName(n));
    }
    VirtualChannels.Count = channels.Count;
}

void TSessionItem::SetVirtualFactors(std::int32_t row, const TVirtualFactors& factors) {
    if (TDataManagement* dm = GetDataManager()) dm->SetVirtualFactors(row, factors);
}

TDataManagement* TSessionItem::GetDataManager() {
    return DataManager.get();
}

void TSessionItem::SetScaleFactor(std::int32_t level, std::int32_t factor) {
    if (TDataManagement* dm = GetDataManager()) dm->BaseSetScaleFactor(level, factor);
}

// The change is logged twice, once to the old log and once to the new one, so that each shows
// where the other part is. A data manager shared with a copy switches for both.
void TSessionItem::SetLogId(std::int32_t logId) {
    if (logId == LogId) return;
    Log(LogId, Name + ".BaseSetLogId change LogId to " + std::to_string(logId));
    LogId = logId;
    if (DataManager) DataManager->SetLogId(logId);
    Log(LogId, Name + ".BaseSetLogId LogId changed");
}

// A newly bound action is given the current check mark at once. The pointer is used again by
// SetChecked, so it has to be unbound with null before the action is destroyed.
void TSessionItem::SetAction(TSessionAction* action) {
    Action = action;
    if (Action) Action->SetChecked(Checked);
}

void TSessionItem::SetChecked(bool checked) {
    Checked = checked;
    if (Action) Action->SetChecked(checked);
}

// Calls GetColor, which locks FParamsLock; SetOpenParams and ReadSettings therefore call this
// after their locked block has ended.
void TSessionItem::UpdateBitmap() {
    if (!Bitmap) return;
    const TColor color = GetColor();
    Bitmap->Color = color;
    Bitmap->Letter = SessionLetter(Index);
    Bitmap->TextColor = ContrastTextColor(color);
}

void TSessionItem::SetDebugPath(std::string& errorText, const std::string& path) {
    errorText.clear();
    if (path == DebugPath) return;
    std::string folder = path;
    // Gives the path one spelling ending in "/": "logs", "logs/" and "logs\" all become "logs/".
    // The second comparison then recognises the current folder even if it was passed without its
    // slash.
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    folder += '/';
    if (folder == DebugPath) return;
    try {
        if (!std::filesystem::exists(folder)) std::filesystem::create_directories(folder);
        // DebugPath is replaced only after the folder exists and has proved writable. On a failure
        // or an exception the former path stays in force and errorText tells why.
        if (CheckWritePermission(folder)) {
            DebugPath = folder;
            Log(LogId, Name + ".BaseSetDebugPath: " + folder);
            // With debugging on, Debug is run again for the new folder. Its error text is dropped,
            // so errorText stays empty for a path that was accepted.
            if (DebugLevel > 0) {
                std::string dropped;
                Debug(dropped, DebugLevel);
            }
        } else {
            LogError(LogId, Name + ".BaseSetDebugPath: path invalid " + folder);
            errorText = "Invalid path: " + folder;
        }
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".BaseSetDebugPath(" + folder + ") failed", e);
        errorText = "Invalid path(" + folder + "): " + e.what();
    }
}

void TSessionItem::SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                                 const std::string& friendlyName) {
    {
        // The three values change in one locked step, so ToString cannot pair a new open string
        // with an old friendly name.
        std::lock_guard<std::mutex> lock(FParamsLock);
        OpenString = openString;
        Color = color;
        FriendlyName = friendlyName;
    }
    ConnectionType = connectionType;
    UpdateBitmap();
    Log(LogId, Name + ".BaseSetOpenParams:" + " OpenString=" + openString +
                   ", ConnectionType=" + std::to_string(connectionType) + ", Color=" +
                   Hex("%08X", static_cast<std::uint32_t>(color)) + ", FriendlyName=" + friendlyName);
}

void TSessionItem::BaseUpdateIndex(std::int32_t newIndex) {
    Log(LogId, Name + ".BaseUpdateIndex " + "newIndex=" + std::to_string(newIndex));
    // Name keeps the number it was built with, and the bitmap's letter follows at the next
    // UpdateBitmap.
    Index = newIndex;
}

void TSessionItem::BaseSetSerialNumber(std::int32_t value) {
    if (!IsCopy) return;
    Log(LogId, Name + ".BaseSetSerialNumber=" + Hex("%08X", static_cast<std::uint32_t>(value)));
    SerialNumber = value;
}

std::int32_t TSessionItem::GetScaleFactor(std::int32_t level) {
    TDataManagement* dm = GetDataManager();
    return dm ? dm->GetScaleFactor(level) : 1;
}

std::int32_t TSessionItem::GetVirtualChannelCount() {
    TDataManagement* dm = GetDataManager();
    return dm ? dm->GetVirtualChannelCount() : 0;
}

void TSessionItem::GetVirtualFactors(std::int32_t row, TVirtualFactors& factors) {
    // Cleared first so that the caller gets a row of zeros without a data manager, which
    // SaveVirtualFactorRows takes as an empty row.
    factors.fill(0.0);
    if (TDataManagement* dm = GetDataManager()) dm->GetVirtualFactors(row, factors);
}

void TSessionItem::AddSamplerLogTypes(std::uint32_t types) {
    // Types add up as bits and the whole set is passed on: 1 followed by 4 sends 5. Only
    // BaseResetSamplerLogTypes takes bits away.
    SamplerLogTypes |= types;
    Log(LogId, Name + ".AddSamplerLogTypes " + Hex("%08X", types) + " -> " + Hex("%08X", SamplerLogTypes));
    if (TDataManagement* dm = GetDataManager()) dm->SetSamplerLogTypes(SamplerLogTypes);
}

void TSessionItem::BaseResetSamplerLogTypes() {
    Log(LogId, Name + ".BaseResetSamplerLogTypes");
    SamplerLogTypes = 0;
    if (TDataManagement* dm = GetDataManager()) dm->SetSamplerLogTypes(0);
}

void TSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    Log(LogId, Name + ".BaseReadSettings");
    const bool profi = GetSessionProfi();
    std::int32_t level;
    // From settings version 7 on each session has its own level from 0 to 2. Older files hold one
    // yes/no key without the session prefix, read as 2 or 1, so they cannot yield 0.
    if (settings.GetINIVersion() >= 7)
        level = settings.ReadIntegerOr(prefix + "Debug_Log", profi ? 2 : 1, 0, 2);
    else
        level = settings.ReadBool("Debug_Log", profi) ? 2 : 1;
    DebugLevel = level;
    Debug(DebugErrorText, DebugLevel);

    DebugLowLevel = settings.ReadBool(prefix + "Debug_LowLevel", true);
    DebugReport = settings.ReadBool(prefix + "Debug_Report", true);
    DebugFlags(DebugReport, DebugLowLevel);

    // The store is read into locals first, so the lock is held only for the three assignments and
    // not during the lookups.
    const std::string openString = settings.ReadString(prefix + "OpenString", "");
    ConnectionType = settings.ReadIntegerOr(prefix + "ConnectionType", -1, -1, ctDemoNone);
    const TColor color = settings.ReadIntegerOr(prefix + "Color", CDefaultSessionColor);
    const std::string friendlyName = settings.ReadString(prefix + "FriendlyName", "");
    {
        std::lock_guard<std::mutex> lock(FParamsLock);
        OpenString = openString;
        Color = color;
        FriendlyName = friendlyName;
    }
    Log(LogId, Name + ".BaseOpenString=" + openString + ", ConnectionType=" + std::to_string(ConnectionType) +
                   ", Color=" + Hex("%06X", static_cast<std::uint32_t>(color)) +
                   ", FriendlyName=" + friendlyName);
    UpdateBitmap();

    const std::string virtualPrefix = prefix + "V_";
    for (auto [table, tablePrefix] :
         {std::pair{&Channels, prefix}, std::pair{&VirtualChannels, virtualPrefix}}) {
        // Each table has its own handler: a value that cannot be converted in one does not keep
        // the other from being read. Other exception types leave ReadSettings.
        try {
            table->ReadSettings(settings, tablePrefix);
        } catch (const EConvertError& e) {
            LogError(LogId, Name + ".BaseReadSettings " + tablePrefix + "Colors: " + e.what());
        }
    }
    VirtualDescription = settings.ReadString(virtualPrefix + "Description", "");

    ReadVirtualFactorRows(settings, virtualPrefix, [this](std::int32_t row, const TVirtualFactors& factors) {
        SetVirtualFactors(row, factors);
    });
    // Asked after the factors have been handed over, because the data manager derives the count
    // from them. The result replaces any Count the table reading left.
    const std::int32_t count = GetVirtualChannelCount();
    Log(LogId, Name + ".BaseReadSettings VirtualChannelCount=" + std::to_string(count));
    VirtualChannels.Count = count;

    // "2;10" sets the short scale to 2 and the long one to 10; "4" sets 4 and, for the missing
    // piece, 1.
    const std::vector<std::string> scale =
        SplitToList(settings.ReadString(prefix + "HorizontalScale", "1;1"), ";");
    SetScaleFactor(hsShort, ScalePiece(scale, 0));
    SetScaleFactor(hsLong, ScalePiece(scale, 1));

    Interval = settings.ReadIntegerOr(prefix + "Interval", 1000, 1);
}

void TSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    Log(LogId, Name + ".BaseSaveSettings");
    settings.WriteInteger(prefix + "SessionType", SessionType);
    settings.WriteInteger(prefix + "Debug_Log", DebugLevel);
    settings.WriteBool(prefix + "Debug_Report", DebugReport);
    settings.WriteBool(prefix + "Debug_LowLevel", DebugLowLevel);
    settings.WriteString(prefix + "OpenString", GetOpenString());
    settings.WriteInteger(prefix + "ConnectionType", ConnectionType);
    settings.WriteInteger(prefix + "Color", GetColor());
    settings.WriteString(prefix + "FriendlyName", GetFriendlyName());
    Channels.SaveSettings(settings, prefix);
    const std::string virtualPrefix = prefix + "V_";
    settings.WriteString(virtualPrefix + "Description", VirtualDescription);

    const std::int32_t count = GetVirtualChannelCount();
    // Without virtual channels everything under "V_" is removed, the description written just
    // above included, so no remains of deleted channels come back.
    if (count == 0) {
        settings.DeleteKeysWithPrefix(virtualPrefix);
    } else {
        VirtualChannels.SaveSettings(settings, virtualPrefix);
        SaveVirtualFactorRows(settings, virtualPrefix, [this](std::int32_t row, TVirtualFactors& factors) {
            GetVirtualFactors(row, factors);
        });
    }
    settings.WriteString(prefix + "HorizontalScale", std::to_string(GetScaleFactor(hsShort)) + ";" +
                                                         std::to_string(GetScaleFactor(hsLong)));
    settings.WriteInteger(prefix + "Interval", Interval);
}
