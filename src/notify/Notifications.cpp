/*
 * Decides for an incoming message which popup is shown and which mails go out, and keeps the rules
 * for both in one list. Items in mode nmBig are popups, remembered by message class, source and
 * code; the others are mail rules. NotifyMessage first reads what it needs of the session list,
 * then runs PopupPart and MailPart under FLock, and calls the window after the lock is released. A
 * popup marked ViaThread waits in the list until ShowThreadPopup is called with its Id. FLock
 * guards the items and settings of the list and cannot be taken twice, so methods that read
 * sessions must be called without it.
 */
#include "notify/Notifications.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Network.h"
#include "core/QTR_Settings.h"
#include "notify/App_eMail.h"
#include "sessions/App_Sessions.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CNotify = 7;
// Messages of the application itself carry this number. It has no entry in the session list, so
// ValidateLocked exempts it from the range test.
constexpr std::int32_t CApplicationSource = -2;
// A rule with this source takes messages of any session and those of the application as well.
constexpr std::int32_t CEverySource = -1;
// Not in the catalogue, yet its popup items are kept.
constexpr std::int32_t CKeptPopupCode = 152;
// SplitFields and StorableField rely on its form: two characters, the comma first.
constexpr const char* CFieldSeparator = ", ";
// Tries for the session list's lock from a worker thread: the GUI thread may
// hold it while it waits for that very thread.
constexpr int CSessionLockTries = 1000;
// Stored counts beyond these are damage, not notifications.
constexpr std::int32_t CMaxStoredCount = 100000;

// Accepts a text only if it is a number from end to end: "12" and "+12" pass, while "12x", an
// empty text and a value beyond 32 bits do not. from_chars takes no leading plus, hence the skip.
// For "12x" value is already 12 although the answer is false, so a caller must test the answer
// before using it.
bool ParseInt(const std::string& text, std::int32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, value);
    return first != last && r.ec == std::errc() && r.ptr == last;
}

// Empty fields are kept because the position of a field gives its meaning: "a, , b" yields "a", ""
// and "b". Only an empty text yields no fields at all.
std::vector<std::string> SplitFields(const std::string& value) {
    std::vector<std::string> fields;
    if (value.empty()) return fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = value.find(CFieldSeparator, start);
        if (at == std::string::npos) {
            fields.push_back(value.substr(start));
            return fields;
        }
        fields.push_back(value.substr(start, at - start));
        start = at + 2;
    }
}

// ", " would split the stored value there: kept as "," (the same recipients).
std::string StorableField(std::string text) {
    // The search starts from the front after each erase, since removing one blank can move another
    // up to the comma: a comma with two blanks behind it needs two passes.
    for (std::size_t at; (at = text.find(CFieldSeparator)) != std::string::npos;)
        text.erase(at + 1, 1);
    return text;
}

// NotifyClass can be any number from 0 to 255 when it comes from the settings. Null for a class
// beyond the table is taken by the callers as a group without messages.
const TMessArray* Group(std::uint8_t notifyClass) {
    if (notifyClass >= MessageGroups.size()) return nullptr;
    return MessageGroups[notifyClass].Messages;
}

bool GroupHasCode(std::uint8_t notifyClass, std::int32_t code) {
    const TMessArray* group = Group(notifyClass);
    if (!group) return false;
    return std::any_of(group->begin(), group->end(),
                       [code](const TMessageRecord& r) { return r.Code == code; });
}

std::int32_t GroupCodeCount(std::uint8_t notifyClass) {
    return notifyClass < MessageGroups.size() ? MessageGroups[notifyClass].Count : 0;
}

// These codes stand for a whole group. MailPart does not compare them with the message's code, as
// its test on NotifyClass has already settled the group.
bool IsGroupCode(std::int32_t code) {
    return code >= -4 && code <= -1;
}

// Two digits at least, more when needed: 5 gives "05" and 0x7F51 gives "7F51".
std::string Hex2(std::int32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(code));
    return buffer;
}

std::string MessageLine(const TMessageItem& message) {
    return message.ToText(nullptr);
}

// A stored count larger than what is stored is damage: reading ends at the
// first missing key instead of adding three keys for each one, which a count of
// tens of thousands turns into minutes at start.
bool StoredOrSaid(const TAppSettings& settings, const std::string& key, const std::string& countKey,
                  std::int32_t count) {
    if (settings.IndexOfName(key) >= 0) return true;
    TDebugConf::DebugLogError(CNotify, "TNotificationList.ReadSettings: " + countKey + "=" +
                                           std::to_string(count) + ", but " + key +
                                           " is missing: the rest is not read");
    return false;
}

TFormatSettings PlainFormat() {
    TFormatSettings fs;
    fs.DecimalSeparator = '.';
    return fs;
}

} // namespace

// ---------------------------------------------------------------- TNotification

std::unique_ptr<TNotification> TNotification::CreateCopy(const TNotification& other) {
    // Id, ViaThread and Sent are not taken over: the copy gets its own Id in Append, and a Once
    // rule starts counting anew. A field added to the class has to be added here by hand if copies
    // are to keep it.
    auto copy = std::make_unique<TNotification>();
    copy->Enabled = other.Enabled;
    copy->Mode = other.Mode;
    copy->Source = other.Source;
    copy->MessageClass = other.MessageClass;
    copy->NotifyClass = other.NotifyClass;
    copy->Lines = other.Lines;
    copy->Address = other.Address;
    copy->Subject = other.Subject;
    copy->CodeText = other.CodeText;
    copy->Codes = other.Codes;
    return copy;
}

// Reads an item from three places: the line under prefix, the codes under "_Codes", and the texts
// under "_Line1" onward. The result is never null; damaged parts leave their fields as in a new
// item, and it is left to ValidateLocked to drop what is unusable.
std::unique_ptr<TNotification> TNotification::CreateFromSettings(TAppSettings& settings,
                                                                 const std::string& prefix) {
    auto item = std::make_unique<TNotification>();
    const bool current = settings.GetINIVersion() >= 2;
    const std::vector<std::string> fields = SplitFields(settings.ReadString(prefix, ""));
    // Before version 2 the line had six fields, without the notify class at the end. A line that
    // is too short is not read in part; the item becomes an enabled Once rule for all sources.
    if (fields.size() < (current ? 7u : 6u)) {
        item->Enabled = true;
        item->Mode = nmOnce;
        item->Source = CEverySource;
    } else {
        // A number that is none ends the reading; the fields after it stay as new.
        std::int32_t n = 0;
        item->Enabled = fields[0] == "True";
        if (ParseInt(fields[1], n) && n >= nmOnce && n <= nmBig) {
            item->Mode = static_cast<TNotificationMode>(n);
            if (ParseInt(fields[2], n)) {
                item->Source = n;
                if (ParseInt(fields[3], n) && n >= 0 && n <= 255) {
                    item->MessageClass = static_cast<TMessageClass>(n);
                    item->Address = fields[4];
                    item->Subject = fields[5];
                    if (current && ParseInt(fields[6], n) && n >= 0 && n <= 255)
                        item->NotifyClass = static_cast<std::uint8_t>(n);
                }
            }
        }
    }
    for (const std::string& piece : SplitFields(settings.ReadString(prefix + "_Codes", ""))) {
        std::int32_t code = 0;
        // An unreadable code becomes 0 instead of ending the reading. ParseInt may have written a
        // partial number, so the reset is needed. ValidateLocked later removes the 0 unless the
        // item's group lists it.
        if (!ParseInt(piece, code)) code = 0;
        // Older files hold -3 and -5 where -1 and -2 are used now. In a current file -3 must stay,
        // because IsGroupCode accepts it as a code of its own.
        if (!current && code == -3) code = -1;
        if (!current && code == -5) code = -2;
        item->Codes.push_back(code);
    }
    const std::int32_t lines = settings.ReadIntegerOr(prefix + "_LinesCount", 0, 0, CMaxStoredCount);
    for (std::int32_t j = 1; j <= lines; ++j) {
        const std::string key = prefix + "_Line" + std::to_string(j);
        if (!StoredOrSaid(settings, key, prefix + "_LinesCount", lines)) break;
        std::string line = settings.ReadString(key, "");
        // Empty lines are left out, so Lines can be shorter than the stored count; the next
        // SaveSettings numbers the remaining ones without gaps.
        if (!line.empty()) item->Lines.push_back(std::move(line));
    }
    item->UpdateCodeText();
    return item;
}

// Writes the seven-field form, so the version has to be raised with it: read as an older file, the
// notify class would be ignored and a code -3 turned into -1. Address and Subject pass through
// StorableField, as a separator inside them would shift the fields behind.
void TNotification::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    settings.SetINIVersion(2);
    settings.WriteString(prefix, std::string(Enabled ? "True" : "False") + CFieldSeparator +
                                     std::to_string(Mode) + CFieldSeparator + std::to_string(Source) +
                                     CFieldSeparator + std::to_string(MessageClass) + CFieldSeparator +
                                     StorableField(Address) + CFieldSeparator + StorableField(Subject) +
                                     CFieldSeparator + std::to_string(NotifyClass));
    std::string codes;
    for (std::int32_t code : Codes) {
        if (!codes.empty()) codes += CFieldSeparator;
        codes += std::to_string(code);
    }
    settings.WriteString(prefix + "_Codes", codes);
    // Line keys left from a longer text are not removed here. The list's SaveSettings deletes the
    // old keys before it writes any item.
    settings.WriteInteger(prefix + "_LinesCount", static_cast<std::int32_t>(Lines.size()));
    for (std::size_t j = 0; j < Lines.size(); ++j)
        settings.WriteString(prefix + "_Line" + std::to_string(j + 1), Lines[j]);
}

// A text already present is kept, so after a change of Codes the caller must empty CodeText to
// have it built again. Only the first code is looked up: codes 41 and 42 give the text of 41
// followed by "...".
void TNotification::UpdateCodeText() {
    if (!CodeText.empty() || Codes.empty()) return;
    if (const TMessArray* group = Group(NotifyClass))
        for (const TMessageRecord& record : *group)
            if (record.Code == Codes.front()) CodeText = record.Text;
    if (Codes.size() > 1) CodeText += "...";
}

std::string TNotification::ModeText() const {
    switch (Mode) {
    case nmOnce:
        return "Once";
    case nmAlways:
        return "Always";
    case nmBig:
        return "Big";
    }
    return "";
}

// Made for reading, not for storing: mode and class appear as words, and separators inside the
// fields are left as they are. A class beyond the four names gives an empty field.
std::string TNotification::ToString() const {
    static const char* const groups[] = {"ErrorWarning", "Info", "HW", "SW"};
    std::string text = std::string(Enabled ? "True" : "False") + ", " + ModeText() + ", " +
                       std::to_string(Source) + ", " + (NotifyClass < 4 ? groups[NotifyClass] : "") + ", " +
                       Address + ", " + Subject;
    for (std::int32_t code : Codes)
        text += ", " + std::to_string(code);
    for (const std::string& line : Lines)
        text += ", " + line;
    return text;
}

// -1 matches anything: CountSent(41, -1) tells how many sources have mailed code 41, CountSent(-1,
// 2) how many codes session 2 has mailed. The counts are of different sources and codes because
// MailPart records a pair only when it is not yet in Sent.
std::int32_t TNotification::CountSent(std::int32_t code, std::int32_t sessionId) const {
    return static_cast<std::int32_t>(std::count_if(Sent.begin(), Sent.end(), [&](const TSentRecord& r) {
        return (code == -1 || r.Code == code) && (sessionId == -1 || r.SessionId == sessionId);
    }));
}

// ------------------------------------------------------------ TNotificationList

TNotificationList::TNotificationList() : TNotificationList(SystemNet()) {}

// The constructing thread is taken for the GUI thread from here on; LockSessions and PopupPart
// compare with it, so the list must be created there. A host name that cannot be read is logged
// and does not stop the start.
TNotificationList::TNotificationList(TNetSystem& net)
    : FSenderAddress(ReadMailDeployment().Sender), FClock(CurrentDateTime),
      FGuiThread(std::this_thread::get_id()) {
    try {
        FHostName = net.LocalHostName();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TNotificationList.Create HostName", e);
    }
}

// An info message with another code gets no popup item, and its PopupNotification becomes 0.
bool TNotificationList::IsInfoPopupCode(std::int32_t code) const {
    switch (code) {
    case 23:
    case 43:
    case 115:
    case 151:
    case 0x7001:
    case 0x7F51:
    case 0x7FF8:
        return true;
    default:
        return false;
    }
}

// Only the starting state of a warning's popup. Warnings with other codes get an item too, but
// switched off, so that it can be switched on later.
bool TNotificationList::IsWarningPopupDefault(std::int32_t code) const {
    switch (code) {
    case 41:
    case 42:
    case 43:
    case 114:
    case 115:
        return true;
    default:
        return false;
    }
}

// On true the sessions may be read for as long as the caller keeps lock alive. On the GUI thread
// lock stays empty, so its ownership says nothing; only the answer counts.
bool TNotificationList::LockSessions(TSessionRegistry& sessions,
                                     std::unique_lock<std::recursive_mutex>& lock) const {
    // The GUI thread is the session list's only writer and reads it unlocked; the
    // report thread holds the lock already; other threads give up rather than wait
    // for a GUI thread that may be waiting for them.
    if (std::this_thread::get_id() == FGuiThread) return true;
    lock = std::unique_lock<std::recursive_mutex>(sessions.Lock(), std::defer_lock);
    // The loop must stop at the first success, because try_lock on a unique_lock that already owns
    // its mutex throws. After 1000 failed tries the answer is false.
    for (int attempt = 0; attempt < CSessionLockTries && !lock.try_lock(); ++attempt)
        std::this_thread::yield();
    return lock.owns_lock();
}

// Known separates "there are no sessions" from "the list could not be read", so that a busy lock
// does not look like an empty list. EntryCount includes empty slots, Indices does not: three
// entries with the middle one empty give 3 and {0, 2}. Must be called without FLock.
TNotificationList::TSessionView TNotificationList::ReadSessions() const {
    TSessionRegistry* sessions = nullptr;
    {
        // Held only to fetch the pointer and released before the session lock is tried. Holding
        // both would let a thread that owns the session lock and waits for FLock block this one.
        std::lock_guard<std::mutex> guard(FLock);
        sessions = FSessions ? FSessions : GetSessionRegistry();
    }
    TSessionView view;
    if (!sessions) {
        view.Known = true;
        return view;
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (!LockSessions(*sessions, lock)) return view;
    view.Known = true;
    view.EntryCount = sessions->Count();
    for (std::int32_t i = 0; i < view.EntryCount; ++i)
        if (sessions->Get(i)) view.Indices.push_back(i);
    return view;
}

// An empty name can mean a negative index, an empty slot, no session list or a lock not obtained;
// SourceTextFor then leaves the name out.
std::string TNotificationList::SessionFriendlyName(std::int32_t index) const {
    TSessionRegistry* sessions = nullptr;
    {
        std::lock_guard<std::mutex> guard(FLock);
        sessions = FSessions ? FSessions : GetSessionRegistry();
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (!sessions || index < 0 || !LockSessions(*sessions, lock)) return "";
    TSessionItem* session = sessions->Get(index);
    return session ? session->GetFriendlyName() : "";
}

// The leading blank belongs to the text: SendMail puts it directly behind the closing bracket of
// its last line.
std::string TNotificationList::SourceTextFor(const TMessageItem& message,
                                             const std::string& friendlyName) const {
    if (message.SessionId == CApplicationSource) return " Logger";
    std::string text = std::string(" Source ") + SessionLetter(message.SessionId);
    if (!friendlyName.empty()) text += " " + friendlyName;
    return text;
}

std::string TNotificationList::SourceText(const TMessageItem& message) const {
    if (message.SessionId == CApplicationSource) return SourceTextFor(message, "");
    return SourceTextFor(message, SessionFriendlyName(message.SessionId));
}

// FLock covers only the copy of the host name, since SourceText takes FLock itself on its way to
// the session name. SendMail already runs under FLock and therefore composes the default subject
// from a source text read beforehand.
std::string TNotificationList::GetSubject(const std::string& subject, const TMessageItem& message) const {
    if (subject != CDefaultNotificationSubject) return subject;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(FLock);
        host = FHostName;
    }
    return host + " " + SourceText(message) + " " + message.Text;
}

// Popup and mail are handled under one lock, so the items cannot change in between. The answer
// concerns the popup only and tells nothing about mails.
bool TNotificationList::NotifyMessage(TMessageItem& message) {
    // Read before the lock: the session list is never read under it.
    const std::string sourceText = SourceText(message);
    const TSessionView sessions = ReadSessions();
    TPopupNotice notice;
    bool show = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        show = PopupPart(message, notice);
        TDebugConf::DebugLog(CNotify, "TNotificationList.NotifyMessage " + MessageLine(message));
        MailPart(message, sourceText, sessions);
    }
    // Titled with its own time: a title left from the popup before would date it wrongly.
    if (show) ShowNow(notice, DateTimeToStr(message.Time, DefaultFormatSettings()));
    return show;
}

bool TNotificationList::NotifyBigMessage(TMessageItem& message) {
    TPopupNotice notice;
    bool show = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        show = PopupPart(message, notice);
    }
    if (show) ShowNow(notice, DateTimeToStr(message.Time, DefaultFormatSettings()));
    return show;
}

// Call it without FLock, which is taken here to fetch the pointer. The window is called after the
// release, so it can call back into the list. It may have been unset since PopupPart saw it, hence
// the second test for null.
void TNotificationList::ShowNow(const TPopupNotice& notice, const std::string& caption) {
    TPopupWindow* window = nullptr;
    {
        std::lock_guard<std::mutex> guard(FLock);
        window = FPopupWindow;
    }
    if (window) window->ShowNotification(notice, caption);
}

// Replaces the matching popup item by a new one with the current text and a new Id, and keeps its
// switch. The message receives that Id, or 0 without an item. True means that shown is filled and
// the caller should display it after releasing FLock, which it must hold here.
bool TNotificationList::PopupPart(TMessageItem& message, TPopupNotice& shown) {
    try {
        TDebugConf::DebugLog(CNotify, "TNotificationList.NotifyBigMessage " + MessageLine(message));
        bool found = false;
        bool oldEnabled = false;
        for (std::size_t i = FItems.size(); i-- > 0;) {
            const TNotification& item = *FItems[i];
            if (item.Mode != nmBig || item.MessageClass != message.MessageClass ||
                item.Source != message.SessionId || item.Codes.empty() || item.Codes.front() != message.Code)
                continue;
            found = true;
            // Must be read before the erase, which destroys the object that item refers to.
            oldEnabled = item.Enabled;
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        TNotification* item = nullptr;
        switch (message.MessageClass) {
        case 0:
            item = AddBigMessage(message);
            break;
        case 1:
            item = AddBigMessage(message);
            item->Enabled = IsWarningPopupDefault(message.Code);
            break;
        case 2:
            if (IsInfoPopupCode(message.Code)) item = AddBigMessage(message);
            break;
        default:
            break;
        }
        message.PopupNotification = item ? item->Id : 0;
        if (!item) return false;
        // The earlier switch wins over the default just set: a warning 41 that was switched off
        // stays off, although IsWarningPopupDefault(41) is true.
        if (found) item->Enabled = oldEnabled;
        // The item stays in the list even when nothing is shown. Popups are displayed from the GUI
        // thread only; one marked ViaThread is left to ShowThreadPopup.
        if (!item->Enabled || item->ViaThread || std::this_thread::get_id() != FGuiThread) return false;
        shown = {item->Id, item->MessageClass, item->Source, message.Code, message.Text};
        return FPopupWindow != nullptr;
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TNotificationList.NotifyBigMessage failed", e);
        return false;
    }
}

// Needs FLock. The returned pointer belongs to FItems and stays valid while the list grows,
// because the vector holds unique_ptrs; it ends when the item is erased.
TNotification* TNotificationList::AddBigMessage(TMessageItem& message) {
    auto item = std::make_unique<TNotification>();
    item->Enabled = true;
    item->Mode = nmBig;
    item->Source = message.SessionId;
    item->MessageClass = message.MessageClass;
    item->Lines = {message.Text};
    item->Address = "-";
    item->Subject = "-";
    item->Codes = {message.Code};
    item->ViaThread = message.ViaThread;
    TNotification* raw = item.get();
    Append(std::move(item));
    message.PopupNotification = raw->Id;
    TDebugConf::DebugLog(CNotify, "TNotificationList.AddBigMessage " + MessageLine(message));
    return raw;
}

// Runs under FLock, which is why the source text and the session view are handed in. A rule mails
// when it is enabled and its class, its source and at least one of its codes fit the message.
void TNotificationList::MailPart(const TMessageItem& message, const std::string& sourceText,
                                 const TSessionView& sessions) {
    // A view that could not be read leaves the last good one in place for ApplyOnceRule. This
    // comes before the test for a sender, so the view is kept current without mail too.
    if (sessions.Known) FLastSessions = sessions;
    if (!FMailSender) return;
    try {
        for (const std::unique_ptr<TNotification>& owned : FItems) {
            TNotification& item = *owned;
            if (item.Mode == nmBig || !item.Enabled) continue;
            // Stays true for a class outside the four, where source and codes alone decide.
            bool inGroup = true;
            switch (item.NotifyClass) {
            case ncErrorWarning:
                inGroup = IsErrorWarningCode(message.Code);
                break;
            case ncInfo:
                inGroup = message.MessageClass == 2;
                break;
            case ncHW:
                inGroup = IsHardwareErrorCode(message.Code);
                break;
            case ncSW:
                inGroup = IsSoftwareErrorCode(message.Code);
                break;
            default:
                break;
            }
            if (!inGroup) continue;
            if (item.Source != CEverySource && item.Source != message.SessionId) continue;
            // The rule may switch the item off; its remaining codes still run, as
            // Sent keeps them from mailing twice.
            const std::vector<std::int32_t> codes = item.Codes;
            for (std::int32_t code : codes) {
                if (!IsGroupCode(code) && code != message.Code) continue;
                // Tested with the message's own code, not the rule's: a Once rule with group code
                // -1 mails code 41 of session 2 once, and code 42 of session 2 once as well.
                if (item.Mode == nmOnce && item.CountSent(message.Code, message.SessionId) > 0) continue;
                SendMail(item, message, sourceText);
                if (item.Mode == nmOnce) {
                    // Recorded after SendMail, so that an exception there leaves the pair open for
                    // the next message, and before ApplyOnceRule, whose counts must include this
                    // mail.
                    item.Sent.push_back({message.SessionId, message.Code});
                    ApplyOnceRule(item, code, message, FLastSessions);
                }
            }
        }
    } catch (const std::exception& e) {
        // The rules behind the failing one are not reached for this message; the popup is not
        // affected.
        TDebugConf::DebugLogException("TNotificationList.NotifyMessage failed", e);
    }
}

// Needs FLock and a sender that is set. The body is the message text, the rule's own lines, and a
// last line with the clock's present time, not the message's, and the code: 41 appears as
// "Notification(41=0x29)".
void TNotificationList::SendMail(const TNotification& item, const TMessageItem& message,
                                 const std::string& sourceText) {
    FMailBody.clear();
    FMailBody.push_back(message.Text);
    FMailBody.insert(FMailBody.end(), item.Lines.begin(), item.Lines.end());
    FMailBody.push_back(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", FClock(), PlainFormat()) +
                        " Notification(" + std::to_string(message.Code) + "=0x" + Hex2(message.Code) + ")" +
                        sourceText);
    const std::string subject = item.Subject == CDefaultNotificationSubject
                                    ? FHostName + " " + sourceText + " " + message.Text
                                    : item.Subject;
    FMailSender->Send(TEMailSender::BuildMessage(FSenderAddress, item.Address, subject, FMailBody));
}

// Switches a Once rule off when nothing is left for it to mail. What that means depends on the
// code that matched, a single one or a whole group, and on whether the rule is bound to one
// source.
void TNotificationList::ApplyOnceRule(TNotification& item, std::int32_t code, const TMessageItem& message,
                                      const TSessionView& sessions) {
    (void)message;
    const std::int32_t groupCount = GroupCodeCount(item.NotifyClass);
    if (code >= 0) {
        // A rule for one source is finished with its first mail. For all sources and three
        // sessions, code 41 must have been mailed by three sources before the count equals
        // FSessionCount.
        if (item.Source != CEverySource || item.CountSent(code, -1) == FSessionCount) item.Enabled = false;
        return;
    }
    // An info group mails every info message, also codes the group does not list,
    // so a source can have mailed more codes than the group holds.
    if (item.Source >= 0) {
        // With a group of five codes the fifth different code mailed for this source ends the
        // rule.
        if (item.CountSent(-1, item.Source) >= groupCount) {
            item.Enabled = false;
            TDebugConf::DebugLog(CNotify,
                                 "Notification Once: einfache Source, alle Codes: fertig " + item.ToString());
        }
        return;
    }
    if (item.Source != CEverySource && item.Source != CApplicationSource) return;
    // Without a view of the session list nothing is switched off.
    if (!sessions.Known) return;
    // Each session has to reach the count by itself: with two sessions and a group of five, five
    // codes from one and four from the other keep the rule on. all_of holds for an empty list, so
    // a known view without sessions ends the rule.
    const bool done = std::all_of(sessions.Indices.begin(), sessions.Indices.end(), [&](std::int32_t index) {
        return item.CountSent(-1, index) >= groupCount;
    });
    if (done) {
        item.Enabled = false;
        TDebugConf::DebugLog(CNotify,
                             "Notification Once: alle Sourcen, alle Codes: fertig " + item.ToString());
    }
}

// Shows a popup that PopupPart left in the list; id is the message's PopupNotification. The thread
// is not checked here, so the caller has to be on the GUI thread. False when the item was
// meanwhile replaced by a newer message, switched off or already shown.
bool TNotificationList::ShowThreadPopup(std::uint64_t id, TDateTime messageTime) {
    if (id == 0) return false;
    TPopupNotice notice;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FPopupWindow) return false;
        const auto it =
            std::find_if(FItems.begin(), FItems.end(),
                         [id](const std::unique_ptr<TNotification>& item) { return item->Id == id; });
        if (it == FItems.end()) return false;
        TNotification& item = **it;
        if (!item.Enabled || !item.ViaThread) return false;
        // Cleared under the lock, so a second call with the same id shows nothing.
        item.ViaThread = false;
        notice = {item.Id, item.MessageClass, item.Source, item.Codes.empty() ? 0 : item.Codes.front(),
                  item.Lines.empty() ? std::string() : item.Lines.front()};
    }
    ShowNow(notice, DateTimeToStr(messageTime, DefaultFormatSettings()));
    return true;
}

// Call it on the GUI thread after the session list has changed: there LockSessions cannot fail,
// and the view is used without a look at Known. Null goes back to the registry from
// GetSessionRegistry. FSessions must be set before ReadSessions, which reads it.
void TNotificationList::UpdateSessions(TSessionRegistry* sessions) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FSessions = sessions;
    }
    const TSessionView view = ReadSessions();
    std::lock_guard<std::mutex> guard(FLock);
    // Filled slots only, as an empty one can never mail; the validation below needs the number of
    // entries instead, since sources are slot numbers.
    FSessionCount = static_cast<std::int32_t>(view.Indices.size());
    FLastSessions = view;
    ValidateLocked(view.EntryCount);
}

// numbers maps old session numbers to new ones; items of a session not in it are removed, negative
// sources stay. With {0 to 0, 2 to 1} the items of 1 go and those of 2 become 1. Run it before
// UpdateSessions, which with two entries left would drop the items of 2 first.
void TNotificationList::RenumberSessions(const std::map<std::int32_t, std::int32_t>& numbers) {
    std::lock_guard<std::mutex> guard(FLock);
    std::erase_if(FItems, [&numbers](const std::unique_ptr<TNotification>& item) {
        if (item->Source < 0) return false;
        const auto number = numbers.find(item->Source);
        if (number == numbers.end()) return true;
        item->Source = number->second;
        return false;
    });
}

void TNotificationList::Validate() {
    const TSessionView view = ReadSessions();
    std::lock_guard<std::mutex> guard(FLock);
    // With a busy session lock the last view counts, as a count of 0 would drop the items of all
    // sessions.
    ValidateLocked(view.Known ? view.EntryCount : FLastSessions.EntryCount);
}

std::int32_t TNotificationList::GetSessionCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSessionCount;
}

// Needs FLock. Drops items whose source lies beyond the entries, mail rules without address or
// subject, and items left without a valid code; single unknown codes are only taken out of their
// item.
void TNotificationList::ValidateLocked(std::int32_t entryCount) {
    // Goes backwards, as the loop over the codes does, so that an erase does not move the elements
    // still to be visited.
    for (std::size_t i = FItems.size(); i-- > 0;) {
        TNotification& item = *FItems[i];
        bool drop = false;
        if (item.Source != CApplicationSource && item.Source >= entryCount) {
            drop = true;
        } else if (item.Mode != nmBig && (item.Address.empty() || item.Subject.empty())) {
            drop = true;
        } else if (item.Mode == nmBig && !item.Codes.empty() && item.Codes.front() == CKeptPopupCode) {
            continue;
        } else {
            for (std::size_t c = item.Codes.size(); c-- > 0;) {
                const std::int32_t code = item.Codes[c];
                bool allowed = false;
                // AddBigMessage sets no NotifyClass, so a popup's code may come from any group.
                // The codes of a mail rule must belong to its own group.
                if (item.Mode == nmBig) {
                    for (std::uint8_t g = 0; g < MessageGroups.size() && !allowed; ++g)
                        allowed = GroupHasCode(g, code);
                } else {
                    allowed = GroupHasCode(item.NotifyClass, code);
                }
                if (!allowed) item.Codes.erase(item.Codes.begin() + static_cast<std::ptrdiff_t>(c));
            }
            drop = item.Codes.empty();
        }
        if (drop) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// The settings are read into a local list without FLock, and the old items are then replaced in
// one step. Append gives new Ids, so those handed out before no longer find an item.
void TNotificationList::ReadSettings(TAppSettings& settings) {
    const TSessionView view = ReadSessions();
    TItems read;
    const std::int32_t count = settings.ReadIntegerOr("Notification_Count", 0, 0, CMaxStoredCount);
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string prefix = "Notification_" + std::to_string(i);
        if (!StoredOrSaid(settings, prefix, "Notification_Count", count)) break;
        read.push_back(TNotification::CreateFromSettings(settings, prefix));
    }
    std::lock_guard<std::mutex> guard(FLock);
    FItems.clear();
    for (std::unique_ptr<TNotification>& item : read)
        Append(std::move(item));
    ValidateLocked(view.Known ? view.EntryCount : FLastSessions.EntryCount);
}

void TNotificationList::SaveSettings(TAppSettings& settings) {
    std::lock_guard<std::mutex> guard(FLock);
    // Without this a list that has become shorter would leave the keys of its former last items
    // behind.
    settings.DeleteKeysWithPrefix(CNotificationKeyPrefix);
    std::int32_t j = 0;
    for (const std::unique_ptr<TNotification>& item : FItems) {
        // Error and info popups in their default state come back with the next message.
        if (item->Mode == nmBig && item->Enabled && (item->MessageClass == 0 || item->MessageClass == 2))
            continue;
        // Counts the items written, not those held: five items with two skipped give
        // "Notification_1" to "Notification_3" and a count of 3, the unbroken numbering that
        // ReadSettings expects.
        ++j;
        item->SaveSettings(settings, "Notification_" + std::to_string(j));
    }
    settings.WriteInteger("Notification_Count", j);
}

// Needs FLock. Ids only rise, so the Id of an item that is gone finds nothing instead of a
// different item.
void TNotificationList::Append(std::unique_ptr<TNotification> notification) {
    notification->Id = FNextId++;
    FItems.push_back(std::move(notification));
}

void TNotificationList::Add(std::unique_ptr<TNotification> notification) {
    if (!notification) return;
    std::lock_guard<std::mutex> guard(FLock);
    Append(std::move(notification));
}

void TNotificationList::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.clear();
}

// Emptying and filling happen under one lock, so no message meets a half-filled list. Null entries
// are skipped, and the items taken over get new Ids.
void TNotificationList::ReplaceAll(std::vector<std::unique_ptr<TNotification>> notifications) {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.clear();
    for (std::unique_ptr<TNotification>& item : notifications)
        if (item) Append(std::move(item));
}

std::size_t TNotificationList::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
}

// Gives out copies instead of pointers, because the next message can erase an item as soon as
// FLock is released.
std::vector<TNotification> TNotificationList::Snapshot() const {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TNotification> copies;
    copies.reserve(FItems.size());
    for (const std::unique_ptr<TNotification>& item : FItems)
        copies.push_back(*item);
    return copies;
}

bool TNotificationList::SetEnabled(std::uint64_t id, bool enabled) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const std::unique_ptr<TNotification>& item : FItems) {
        if (item->Id != id) continue;
        item->Enabled = enabled;
        return true;
    }
    return false;
}

// Finds a popup by its subject matter, since its Id changes whenever the message comes again.
// PopupPart carries the switch set here over to the replacement.
bool TNotificationList::SetPopupEnabled(TMessageClass messageClass, std::int32_t source, std::int32_t code,
                                        bool enabled) {
    std::lock_guard<std::mutex> guard(FLock);
    for (const std::unique_ptr<TNotification>& item : FItems) {
        if (item->Mode != nmBig || item->MessageClass != messageClass || item->Source != source ||
            item->Codes.empty() || item->Codes.front() != code)
            continue;
        item->Enabled = enabled;
        return true;
    }
    return false;
}

// The sender is borrowed, and null stops the mails. MailPart uses it only under FLock, so once
// this call returns the former sender is no longer in use by the list and can be freed.
void TNotificationList::SetMailSender(TEMailSender* sender, const std::string& senderAddress) {
    std::lock_guard<std::mutex> guard(FLock);
    FMailSender = sender;
    FSenderAddress = senderAddress;
}

void TNotificationList::SetSenderAddress(const std::string& senderAddress) {
    std::lock_guard<std::mutex> guard(FLock);
    FSenderAddress = senderAddress;
}

std::string TNotificationList::GetSenderAddress() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSenderAddress;
}

// Borrowed as well, but ShowNow calls the window after releasing FLock. Unset it on the GUI
// thread, where popups are shown, before the window is destroyed.
void TNotificationList::SetPopupWindow(TPopupWindow* window) {
    std::lock_guard<std::mutex> guard(FLock);
    FPopupWindow = window;
}

// An empty function restores CurrentDateTime, because SendMail calls FClock without a test. The
// clock runs under FLock and must not call back into the list.
void TNotificationList::SetClock(std::function<TDateTime()> clock) {
    std::lock_guard<std::mutex> guard(FLock);
    FClock = clock ? std::move(clock) : std::function<TDateTime()>(CurrentDateTime);
}

void TNotificationList::SetHostName(const std::string& hostName) {
    std::lock_guard<std::mutex> guard(FLock);
    FHostName = hostName;
}
