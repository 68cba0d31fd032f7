#pragma once

// The notifications of user messages: mail notifications the user defined
// (mailed once per source and code, or always) and the popup items the list
// makes by itself, one per message class, source and code.
//
// Messages arrive on the GUI thread and on worker threads at once, so the
// items, their Sent records and the mail body are guarded by one lock that
// every operation takes. Lock order: the list's, then the mail sender's. The
// session list is read before the lock is taken, never under it (the report
// thread holds the session list's lock when it raises a message). The popup
// window is called only on the GUI thread and never under the lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/QTR_Messages.h"

class TAppSettings;
class TEMailSender;
class TNetSystem;
class TSessionRegistry;

enum TNotificationMode : std::uint8_t { nmOnce = 0, nmAlways = 1, nmBig = 2 };

// Settings prefix of the stored notifications; no other key may start so.
inline constexpr const char* CNotificationKeyPrefix = "Notification";
// The subject that stands for the built one.
inline constexpr const char* CDefaultNotificationSubject = "<QTR Default Notification>";

class TNotification {
public:
    // One source and code already mailed in Once mode.
    struct TSentRecord {
        std::int32_t SessionId = 0;
        std::int32_t Code = 0;
    };

    TNotification() = default;
    virtual ~TNotification() = default;
    // The full state, Sent records and id included: snapshots only.
    TNotification(const TNotification&) = default;
    TNotification& operator=(const TNotification&) = default;

    // The definition alone: no Sent records, ViaThread off, in no list.
    static std::unique_ptr<TNotification> CreateCopy(const TNotification& other);
    // Never throws: damaged values are read as far as they go.
    static std::unique_ptr<TNotification> CreateFromSettings(TAppSettings& settings,
                                                             const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

    // Fills CodeText when it is empty.
    void UpdateCodeText();
    std::string ModeText() const;
    virtual std::string ToString() const;
    // -1 matches any code, respectively any session.
    std::int32_t CountSent(std::int32_t code, std::int32_t sessionId) const;

    std::vector<TSentRecord> Sent; // kept in memory only
    bool Enabled = false;
    TNotificationMode Mode = nmOnce;
    // -1 every source, -2 the application's own messages, n the session index n.
    std::int32_t Source = 0;
    TMessageClass MessageClass = 0; // popup items
    std::uint8_t NotifyClass = 0;   // mail notifications: TNotifyClass
    // -1..-4 stand for every code of the group; a popup item has exactly one.
    std::vector<std::int32_t> Codes;
    std::vector<std::string> Lines;
    std::string Address;
    std::string Subject;
    std::string CodeText;
    // A popup raised on a worker thread, still to be shown by the display cycle.
    bool ViaThread = false;
    // Given by the list that holds the item, never reused; 0 in no list.
    std::uint64_t Id = 0;
};

// What the popup window shows of a popup item, taken under the list's lock.
struct TPopupNotice {
    std::uint64_t Id = 0; // the window reaches the item only through the list
    TMessageClass MessageClass = 0;
    std::int32_t Source = 0;
    std::int32_t Code = 0;
    std::string Text;
};

// The popup message window, handed in by the GUI; called on the GUI thread only.
class TPopupWindow {
public:
    virtual ~TPopupWindow() = default;
    // An empty caption keeps the window's own.
    virtual void ShowNotification(const TPopupNotice& notice, const std::string& caption) = 0;
};

class TNotificationList {
public:
    // Created on the GUI thread, the session list's only writer. The host name
    // for the built subjects comes from the system (empty when unknown).
    TNotificationList();
    explicit TNotificationList(TNetSystem& net);
    virtual ~TNotificationList() = default;
    TNotificationList(const TNotificationList&) = delete;
    TNotificationList& operator=(const TNotificationList&) = delete;

    // Popups, then mails. True when a popup was shown at once (GUI thread only),
    // titled with the message's date and time.
    bool NotifyMessage(TMessageItem& message);
    // The popup part alone.
    bool NotifyBigMessage(TMessageItem& message);
    // The display cycle (GUI thread): shows the popup item raised on a worker
    // thread while it is still in the list, on and waiting; caption is the
    // message's date and time. True when shown.
    bool ShowThreadPopup(std::uint64_t id, TDateTime messageTime);

    virtual bool IsInfoPopupCode(std::int32_t code) const;
    virtual bool IsWarningPopupDefault(std::int32_t code) const;

    // Borrowed; counts the sessions into SessionCount, then Validate.
    void UpdateSessions(TSessionRegistry* sessions);
    // The sessions take new numbers (old to new): a notification bound to one
    // follows it; one bound to a session not among them goes.
    void RenumberSessions(const std::map<std::int32_t, std::int32_t>& numbers);
    void Validate();
    std::int32_t GetSessionCount() const;

    std::string SourceText(const TMessageItem& message) const;
    std::string GetSubject(const std::string& subject, const TMessageItem& message) const;

    void ReadSettings(TAppSettings& settings);
    void SaveSettings(TAppSettings& settings);

    // The list owns what it is given.
    void Add(std::unique_ptr<TNotification> notification);
    void Clear();
    // The dialog's replacement: clears the list, popup items included, and takes
    // the new items in one step.
    void ReplaceAll(std::vector<std::unique_ptr<TNotification>> notifications);
    std::size_t Count() const;
    // Copies of the items, in list order.
    std::vector<TNotification> Snapshot() const;
    // Switches the item on or off; false when it is no longer in the list.
    bool SetEnabled(std::uint64_t id, bool enabled);
    // Switches the popup item of that message class, source and first code, the
    // one that now stands for them however often it was replaced; false when
    // there is none.
    bool SetPopupEnabled(TMessageClass messageClass, std::int32_t source, std::int32_t code, bool enabled);

    // Borrowed; none (the default) sends and records nothing.
    void SetMailSender(TEMailSender* sender, const std::string& senderAddress);
    void SetSenderAddress(const std::string& senderAddress);
    std::string GetSenderAddress() const;
    // Borrowed; none shows nothing.
    void SetPopupWindow(TPopupWindow* window);
    // Local time of the mail body's last line.
    void SetClock(std::function<TDateTime()> clock);
    void SetHostName(const std::string& hostName);

private:
    using TItems = std::vector<std::unique_ptr<TNotification>>;

    // What the dispatch needs of the session list, read before the lock.
    struct TSessionView {
        bool Known = false;
        std::int32_t EntryCount = 0;
        std::vector<std::int32_t> Indices; // the non-empty entries
    };
    // Leaves the lock empty on the GUI thread; false when it could not be had.
    bool LockSessions(TSessionRegistry& sessions, std::unique_lock<std::recursive_mutex>& lock) const;
    TSessionView ReadSessions() const;
    std::string SessionFriendlyName(std::int32_t index) const;
    std::string SourceTextFor(const TMessageItem& message, const std::string& friendlyName) const;

    // Under FLock.
    TNotification* AddBigMessage(TMessageItem& message);
    bool PopupPart(TMessageItem& message, TPopupNotice& shown);
    void MailPart(const TMessageItem& message, const std::string& sourceText, const TSessionView& sessions);
    void SendMail(const TNotification& item, const TMessageItem& message, const std::string& sourceText);
    void ApplyOnceRule(TNotification& item, std::int32_t code, const TMessageItem& message,
                       const TSessionView& sessions);
    void ValidateLocked(std::int32_t entryCount);
    void Append(std::unique_ptr<TNotification> notification);
    void ShowNow(const TPopupNotice& notice, const std::string& caption);

    mutable std::mutex FLock;
    TItems FItems;
    std::vector<std::string> FMailBody;
    std::uint64_t FNextId = 1;
    std::int32_t FSessionCount = 0;
    TSessionView FLastSessions; // the last view read, for threads that could not read one

    TEMailSender* FMailSender = nullptr;
    std::string FSenderAddress;
    std::string FHostName;
    std::function<TDateTime()> FClock;
    TSessionRegistry* FSessions = nullptr;
    TPopupWindow* FPopupWindow = nullptr;
    std::thread::id FGuiThread;
};
