#pragma once

// Base of every measuring session: its place in the session list and letter, its
// logger, its channel and virtual-channel tables, its data manager, connection
// parameters, menu bitmap, debug-file settings, measuring interval and the
// settings keys under "Session_" + number + "_". The main window, the report
// thread, the views and the multi-sampler talk to any session through it.
//
// A copy shows another part of the same device: it shares the data manager,
// bitmap and logger of the session it copies and never owns a device.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/App_Settings.h"
#include "core/OVN_ChannelData.h"
#include "core/QTR_Sync.h"
#include "data/App_DataManagement.h"

// Session types; 3 (raw phase-counter device) is offered by the connection
// dialog but has no session class.
constexpr std::int32_t stCounter = 0;
constexpr std::int32_t stSensor = 1;
constexpr std::int32_t stLabJack = 2;
constexpr std::int32_t stRawCounter = 3;
constexpr std::int32_t stNetCounter = 4;

constexpr std::int32_t CDefaultSessionColor = 0xFFFF00;

// Expert mode, copied from the main window at start-up.
void SetSessionProfi(bool profi);
bool GetSessionProfi();

// What a menu shows of a session: its colour with its letter. Drawn by the GUI.
struct TSessionBitmap {
    TColor Color = CDefaultSessionColor;
    char Letter = 'A';
    TColor TextColor = 0;
};

// The main window's menu action of a session, as far as the session sees it.
class TSessionAction {
public:
    virtual ~TSessionAction() = default;
    virtual void SetChecked(bool checked) = 0;
};

// Handlers the main window hands to every session. Kind: 0 error, 1 warning, 2 info.
using TSessionMessageHandler =
    std::function<void(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                       const std::string& text, std::int32_t kind, bool viaThread)>;
class TSessionItem;
using TSessionStateHandler = std::function<void(TSessionItem* session)>;

class TSessionItem : public TSyncSender {
public:
    ~TSessionItem() override;
    TSessionItem(const TSessionItem&) = delete;
    TSessionItem& operator=(const TSessionItem&) = delete;

    virtual std::string ToString() const;
    virtual void SetChannels(const TOVN_ChannelData& channels) = 0;
    virtual void SetVirtualChannels(const TOVN_ChannelData& channels);
    virtual void SetVirtualFactors(std::int32_t row, const TVirtualFactors& factors);
    virtual std::unique_ptr<TDataManagement> CreateDatamanager() = 0;
    virtual TDataManagement* GetDataManager();
    virtual void SetScaleFactor(std::int32_t level, std::int32_t factor);
    virtual std::int32_t GetInterval() const { return Interval; }
    virtual void SetLogId(std::int32_t logId);
    // Borrowed; null unbinds.
    virtual void SetAction(TSessionAction* action);
    virtual void SetChecked(bool checked);
    virtual std::int32_t GetSerialNumber() { return SerialNumber; }
    virtual void AddError(std::int32_t code, std::int32_t subCode, const std::string& text) = 0;
    virtual void AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) = 0;
    virtual void AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) = 0;
    virtual void UpdateBitmap();
    virtual void UpdateOptions(std::uint32_t options) = 0;
    virtual void SetCommand(const std::string& command, const std::string& caption) = 0;
    virtual void Debug(std::string& errorText, std::int32_t level) = 0;
    virtual void DebugFlags(bool reportLog, bool lowLevelLog) = 0;
    virtual void SetDebugPath(std::string& errorText, const std::string& path);
    virtual void SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                               const std::string& friendlyName);
    virtual bool OpenDevice(std::string& errorText) = 0;
    virtual void CloseDevice(bool stopServer) = 0;
    // Only the report thread calls it.
    virtual bool GetReport() = 0;
    virtual void ReadSettings(TAppSettings& settings, const std::string& prefix);
    virtual void SaveSettings(TAppSettings& settings, const std::string& prefix);
    // A counter session connected to a second-generation counter; the serial
    // wait of the report thread depends on it.
    virtual bool IsPHM2() const { return false; }

    void BaseUpdateIndex(std::int32_t newIndex);
    void BaseSetSerialNumber(std::int32_t value);
    std::int32_t GetScaleFactor(std::int32_t level);
    std::int32_t GetVirtualChannelCount();
    void GetVirtualFactors(std::int32_t row, TVirtualFactors& factors);
    void AddSamplerLogTypes(std::uint32_t types);
    void BaseResetSamplerLogTypes();

    // Held by the report thread around each GetReport and by the GUI thread
    // around the calls that change what the report evaluation reads (opening,
    // closing, commands), so that a session is never evaluated halfway through
    // one of them. The report thread only tries it and skips a session held
    // elsewhere for the pass, so a long open of one source holds up no other.
    // Re-entrant: a read error opens or closes the session from inside
    // GetReport. Lock order: the session list's lock, then this one, then a
    // data manager's lock.
    std::recursive_mutex& UseLock() { return FUseLock; }
    // Takes the use lock, waiting while another thread holds it, until giveUp
    // says to stop (the report thread's reopen of a lost source holds it for
    // up to a ping and a connect): false then, not locked. giveUp may act on
    // what it sees. While a thread waits here, the report thread leaves the
    // session alone.
    bool LockUnless(std::unique_lock<std::recursive_mutex>& use, const std::function<bool()>& giveUp);
    bool UseLockWanted() const { return FUseWanted > 0; }

    // Connection parameters change on the GUI thread while the report thread may
    // read them: these copy them under the session's own lock.
    std::string GetOpenString() const;
    std::string GetFriendlyName() const;
    TColor GetColor() const;

    std::int32_t GetSyncIndex() const override { return Index; }
    bool GetSyncIsCopy() const override { return IsCopy; }

    bool IsCopy = false;
    std::atomic<std::int32_t> Index{0};
    std::atomic<std::int32_t> LogId{-1};
    TOVN_ChannelData Channels;
    TOVN_ChannelData VirtualChannels;
    std::string VirtualDescription;
    // Shared with copies; the last holder frees it.
    std::shared_ptr<TDataManagement> DataManager;
    std::int32_t ConnectionType = -1;
    std::shared_ptr<TSessionBitmap> Bitmap;
    bool Checked = false;
    TSessionAction* Action = nullptr; // borrowed
    std::int32_t SessionType = stCounter;
    std::string Name;
    std::int32_t DebugLevel = 0;
    bool DebugReport = false;
    bool DebugLowLevel = false;
    std::string DebugPath;
    std::atomic<bool> Connected{false};
    // The device was open and has been closed since (a lost server, the end of a
    // file): the windows show its last values as stale until it opens again.
    std::atomic<bool> DeviceClosed{false};
    // The source stays open but its data have stopped (its server hangs): the
    // windows show its last values as stale until data come again.
    std::atomic<bool> DataInterrupted{false};
    // The last values shown are not live: closed, or their transfer interrupted.
    bool ShowsStale() const { return DeviceClosed || DataInterrupted; }
    // Set by the report thread from a data header, read and saved by the GUI thread.
    std::atomic<std::int32_t> Interval{1000};
    std::int32_t MinRateIndex = 0;
    std::int32_t MaxRateIndex = 13;
    // Read by the log writer on the report thread while the GUI thread fills it in.
    std::atomic<std::int32_t> SerialNumber{-1};
    std::int32_t SerialNumberINI = -1;
    std::string DebugErrorText;
    std::uint32_t SamplerLogTypes = 0;

protected:
    TSessionItem() = default;
    // Constructor bodies, called by the subclass constructors once their own
    // fields (Name, SessionType) are set.
    void BaseCreate(std::int32_t logId, std::int32_t index);
    void BaseCreateCopy(TSessionItem& session);
    // Subclass destructors call it first, while their CloseDevice still exists.
    void BaseDestroy();
    void SetOpenString(const std::string& openString);

    std::string OpenString;
    std::string FriendlyName;
    TColor Color = CDefaultSessionColor;

private:
    std::string BuildName() const;

    mutable std::mutex FParamsLock;
    std::recursive_mutex FUseLock;
    std::atomic<int> FUseWanted{0};
    bool FDestroyed = false;
};

// "nil" for no session.
std::string SessionToString(const TSessionItem* session);

// Virtual factor rows in the keys Prefix + row + "_Factors", each factor as the store's
// float text followed by ";". Rows keep their places: saving writes every row up to the
// last one that holds a factor (empty rows before it too) and deletes the keys after it;
// reading sets all rows, a missing or unreadable factor as 0.
void SaveVirtualFactorRows(TAppSettings& settings, const std::string& prefix,
                           const std::function<void(std::int32_t, TVirtualFactors&)>& getRow);
void ReadVirtualFactorRows(TAppSettings& settings, const std::string& prefix,
                           const std::function<void(std::int32_t, const TVirtualFactors&)>& setRow);
