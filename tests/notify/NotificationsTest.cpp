/*
 * Tests how a notification list turns messages into mails and popups, stores its items in settings
 * and holds up under threads. Most tests run on a rig: NotifyMessage matches a message against the
 * items, a matching mail item goes to the mail sender, and the sender's transport puts the mail
 * into a shared box, while popups land in a recording window. A test adds sessions, calls
 * Connect() if it wants mails, sends messages and then calls Sent(), which destroys the sender, so
 * Connect() must not follow it. The last test sends through a real SMTP server instead.
 */
#include "notify/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_Messages.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/LogCapture.h"
#include "notify/App_eMail.h"
#include "notify/LocalSmtpServer.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Every mail that reached the far end, in order.
struct TMailBox {
    std::mutex Lock;
    std::vector<TMailMessage> Mails;
};

// Transports are made by the sender's factory and belong to the sender, so the mails go into a box
// outside them that is still there when the sender is gone.
class TRecordingTransport : public TSmtpTransport {
public:
    explicit TRecordingTransport(TMailBox& box) : FBox(box) {}
    void Connect(const TSmtpSettings&) override {}
    void Send(const TMailMessage& message) override {
        std::lock_guard<std::mutex> guard(FBox.Lock);
        FBox.Mails.push_back(message);
    }
    void Disconnect() override {}

private:
    TMailBox& FBox;
};

// ShowNotification and Count take the lock. Shown may be read directly once no other thread can
// still notify, for example after a join.
class TRecordingPopup : public TPopupWindow {
public:
    struct TShown {
        TPopupNotice Notice;
        std::string Caption;
    };
    void ShowNotification(const TPopupNotice& notice, const std::string& caption) override {
        std::lock_guard<std::mutex> guard(Lock);
        Shown.push_back({notice, caption});
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(Lock);
        return Shown.size();
    }
    std::mutex Lock;
    std::vector<TShown> Shown;
};

// Session ids count from 0, shown as source A, B and so on, and -2 is the application itself. In
// these tests class 0 goes with errors and hardware, and class 2 with infos.
TMessageItem Message(std::int32_t session, std::int32_t code, TMessageClass messageClass,
                     const std::string& text = "text", bool viaThread = false) {
    TMessageItem m;
    m.SessionId = session;
    m.Code = code;
    m.MessageClass = messageClass;
    m.Text = text;
    m.ViaThread = viaThread;
    return m;
}

// Builds an enabled mail item. Source is a session id, -1 for every session or -2 for the
// application's own messages. Negative codes stand for a whole group: -1 errors and warnings, -2
// infos, -3 hardware.
std::unique_ptr<TNotification> Mail(TNotificationMode mode, std::int32_t source, TNotifyClass group,
                                    std::vector<std::int32_t> codes) {
    auto n = std::make_unique<TNotification>();
    n->Enabled = true;
    n->Mode = mode;
    n->Source = source;
    n->NotifyClass = group;
    n->Codes = std::move(codes);
    n->Address = "ops@example.org";
    n->Subject = "Alarm";
    return n;
}

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
    TDateTime t = 0;
    TryEncodeDateTime(y, mo, d, h, mi, s, ms, t);
    return t;
}

// A list with a recording mail sender, a recording popup window and sessions.
struct TRig {
    TRig() {
        Sender->LogId = Log.Id();
        auto login = CreateEMailServerLogin("", "smtp.example.org", "", "lab@example.org", false);
        Sender->SetServerLogin(login.get());
        List.SetHostName("H");
        List.SetPopupWindow(&Popup);
    }
    // Numbering goes on from the sessions already there, so a second call does not reuse an id.
    // The list is updated even for a count of 0, which gives it an empty registry rather than
    // none.
    void AddSessions(int count) {
        for (int i = 0; i < count; ++i)
            Sessions.Add(std::make_unique<TFakeSession>(-1, Sessions.Count()));
        List.UpdateSessions(&Sessions);
    }
    void Connect() { List.SetMailSender(Sender.get(), Sender->SenderAddress); }
    // Waits for the sender to send what it holds.
    std::vector<TMailMessage> Sent() {
        // The list has to let go of the sender before it is destroyed, or it would keep a dangling
        // pointer. With the sender gone nothing writes to the box, so it is read without the lock.
        List.SetMailSender(nullptr, "");
        Sender.reset();
        return Box.Mails;
    }
    // Returns a copy, so a later change in the list does not show in it. An index past the end
    // throws instead of reading beyond the snapshot.
    TNotification Item(std::size_t index) { return List.Snapshot().at(index); }

    // The order of these members matters. They are destroyed from the bottom up, so the list goes
    // before the popup window, sessions and sender it points to, and the sender goes before the
    // box its transports write to.
    TLogCapture Log;
    TMailBox Box;
    std::unique_ptr<TEMailSender> Sender =
        std::make_unique<TEMailSender>([this] { return std::make_unique<TRecordingTransport>(Box); });
    TSessionRegistry Sessions;
    TRecordingPopup Popup;
    TNotificationList List;
};

// The catalogue lives as long as the test.
struct TCatalogue {
    TCatalogue() { BuildMessageCatalogue(); }
    ~TCatalogue() { FreeMessageCatalogue(); }
};

// Bases are built from left to right and destroyed in reverse, so the catalogue exists before the
// rig and outlives its list.
class NotificationsTest : public ::testing::Test, public TCatalogue, public TRig {};

// ---------------------------------------------------------------- mails

TEST_F(NotificationsTest, GroupCodeAndOwnCodeBothMatchUnlessOnceRecordedTheFirst) {
    AddSessions(1);
    Connect();
    // Message 92 fits this item twice, through the group code -1 and through its own entry 92, so
    // one message makes two mails. The once item below has recorded 92 after the first match and
    // skips the second.
    List.Add(Mail(nmAlways, -1, ncErrorWarning, {-1, 92}));
    auto once = Mail(nmOnce, -1, ncErrorWarning, {-1, 92});
    once->Subject = "once";
    List.Add(std::move(once));
    TMessageItem m = Message(0, 92, 0, "Logfile closed");
    List.NotifyMessage(m);
    int always = 0, onceMails = 0;
    // The parentheses choose which of the two counters is incremented.
    for (const TMailMessage& mail : Sent())
        (mail.Subject == "once" ? onceMails : always)++;
    EXPECT_EQ(always, 2);
    EXPECT_EQ(onceMails, 1);
}

TEST_F(NotificationsTest, OnceSwitchesItselfOff) {
    struct TCase {
        const char* Name;
        int SessionCount;
        std::int32_t Source;
        TNotifyClass Group;
        std::vector<std::int32_t> Codes;
        std::vector<TMessageItem> Messages;
        std::size_t MailsBeforeLast; // mails before the last message, which must leave it off
        std::size_t Mails;
    };
    std::vector<TMessageItem> hw;
    for (std::int32_t code : {0x7FFF, 0x7FFE, 0x7FFD, 0x7FFB, 0x7FF4, 0x7FF21, 0x7FF11, 0x7FF12, 0x7F90})
        hw.push_back(Message(0, code, 0));
    // The info group takes every info message, also codes it does not list:
    // session A mails one more code than the group's 17 before B has its 17.
    std::vector<TMessageItem> infos;
    // Session A gets 18 codes, 1000 to 1017, and B gets 17, 1000 to 1016. That is 35 mails, and 18
    // + 16 = 34 before the last message. A's extra code must not end the item while B still lacks
    // one.
    for (std::int32_t code = 1000; code < 1018; ++code)
        infos.push_back(Message(0, code, 2));
    for (std::int32_t code = 1000; code < 1017; ++code)
        infos.push_back(Message(1, code, 2));
    // A once item on every source records what it mailed per session. In the second case the
    // repeated 92 from A is not mailed, B brings the second mail, and C brings the third and ends
    // the item.
    const TCase cases[] = {
        {"named codes on one session: the first ends it",
         1,
         0,
         ncErrorWarning,
         {92, 102},
         {Message(0, 92, 0), Message(0, 102, 0)},
         1,
         1},
        {"every source: once per session",
         3,
         -1,
         ncErrorWarning,
         {92},
         {Message(0, 92, 0), Message(0, 92, 0), Message(1, 92, 0), Message(2, 92, 0)},
         2,
         3},
        {"a whole group on one session: after its nine codes", 1, 0, ncHW, {-3}, hw, 8, 9},
        {"the info group on every source: a session past the group's count",
         2,
         -1,
         ncInfo,
         {-2},
         infos,
         34,
         35},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each case, because Sent() uses up the sender and an item from the case
        // before would still be in the list. The fixture's own rig stays idle here.
        TRig rig;
        rig.AddSessions(c.SessionCount);
        rig.Connect();
        rig.List.Add(Mail(nmOnce, c.Source, c.Group, c.Codes));
        for (std::size_t i = 0; i + 1 < c.Messages.size(); ++i) {
            // NotifyMessage writes the id of the popup item into the message, so it needs a copy
            // and not the const table entry.
            TMessageItem m = c.Messages[i];
            rig.List.NotifyMessage(m);
        }
        const bool onBeforeLast = rig.Item(0).Enabled;
        TMessageItem last = c.Messages.back();
        rig.List.NotifyMessage(last);
        EXPECT_FALSE(rig.Item(0).Enabled);
        const std::size_t mails = rig.Sent().size();
        EXPECT_EQ(mails, c.Mails);
        // The item must still be on before the last message where that message brings the final
        // mail, as in 2 + 1 = 3, 8 + 1 = 9 and 34 + 1 = 35. In the first case 1 + 1 is not 1,
        // since the item ended with the first message.
        if (c.MailsBeforeLast + 1 == c.Mails) {
            EXPECT_TRUE(onBeforeLast);
        }
    }
}

TEST_F(NotificationsTest, OwnMessagesWithAGroupCodeMailEachCodeOnceAndStayOnWhileASessionExists) {
    AddSessions(1);
    Connect();
    List.Add(Mail(nmOnce, -2, ncErrorWarning, {-1}));
    // The second 92 is already recorded and 102 is new, so three messages make two mails. The
    // rig's session sends none of them, yet its presence keeps the item on; with no session, as in
    // the next test, the first mail ends it.
    for (std::int32_t code : {92, 92, 102}) {
        TMessageItem m = Message(-2, code, 0);
        List.NotifyMessage(m);
    }
    EXPECT_TRUE(Item(0).Enabled);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(NotificationsTest, OwnMessagesWithAGroupCodeAndNoSessionEndAfterTheFirstMail) {
    AddSessions(0);
    Connect();
    List.Add(Mail(nmOnce, -2, ncErrorWarning, {-1}));
    TMessageItem m = Message(-2, 92, 0);
    List.NotifyMessage(m);
    EXPECT_FALSE(Item(0).Enabled);
}

// Connect() is left out on purpose. A message that nobody could mail must not use up a once item,
// so it stays on and its own Sent record stays empty.
TEST_F(NotificationsTest, WithoutMailSenderNothingIsSentOrRecorded) {
    AddSessions(1);
    List.Add(Mail(nmOnce, 0, ncErrorWarning, {92}));
    TMessageItem m = Message(0, 92, 0);
    List.NotifyMessage(m);
    EXPECT_TRUE(Item(0).Enabled);
    EXPECT_TRUE(Item(0).Sent.empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NotificationsTest, GroupAndSourceMustFit) {
    AddSessions(2);
    Connect();
    List.Add(Mail(nmAlways, 1, ncErrorWarning, {-1}));
    List.Add(Mail(nmAlways, -1, ncInfo, {-2}));
    TMessageItem otherSession = Message(0, 92, 0);
    TMessageItem hardware = Message(1, 0x7FFF, 0);
    TMessageItem info = Message(1, 92, 2); // 92 is also an error code: the class decides
    // The first message comes from session A, and the error item wants B, while the info item
    // wants class 2. The second fits B, but 0x7FFF is not in the error group. Both mails therefore
    // come from the third message, one per item.
    List.NotifyMessage(otherSession);
    List.NotifyMessage(hardware);
    List.NotifyMessage(info);
    // The error item on session B takes info 92 too: its group has code 92.
    EXPECT_EQ(Sent().size(), 2u);
}

// ---------------------------------------------------------------- texts

TEST_F(NotificationsTest, MailCarriesTextLinesAndTheNotificationLine) {
    auto session = std::make_unique<TFakeSession>(-1, 0);
    session->SetOpenParams("DemoData", ctDemoNone, 0, "Lab 1");
    Sessions.Add(std::move(session));
    Sessions.Add(std::make_unique<TFakeSession>(-1, 1));
    List.UpdateSessions(&Sessions);
    // A fixed clock makes the time in the notification line exact, so the whole body can be
    // compared.
    List.SetClock([] { return At(2024, 3, 5, 14, 7, 9, 123); });
    Connect();
    auto custom = Mail(nmAlways, 0, ncErrorWarning, {92});
    custom->Lines = {"Room 4", "call Eva"};
    List.Add(std::move(custom));
    auto built = Mail(nmAlways, 1, ncErrorWarning, {92});
    // This subject is a placeholder that is replaced when the mail is built, here with the host
    // name H, the source and the message text. Another subject, such as "Alarm", is sent as it
    // stands.
    built->Subject = CDefaultNotificationSubject;
    List.Add(std::move(built));
    TMessageItem a = Message(0, 92, 0, "Logfile closed");
    TMessageItem b = Message(1, 92, 0, "Logfile closed");
    List.NotifyMessage(a);
    List.NotifyMessage(b);
    const std::vector<TMailMessage> mails = Sent();
    // The checks below index both mails, so a wrong count has to stop the test here.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Body,
              (std::vector<std::string>{"Logfile closed", "Room 4", "call Eva",
                                        "2024-03-05 14:07:09.123 Notification(92=0x5C) Source A Lab 1"}));
    EXPECT_EQ(mails[0].Subject, "Alarm");
    EXPECT_EQ(mails[0].From, "lab@example.org");
    EXPECT_EQ(mails[0].Recipients, std::vector<std::string>{"ops@example.org"});
    EXPECT_EQ(mails[1].Subject, "H  Source B Logfile closed");
}

TEST_F(NotificationsTest, SourceTextAndCodeText) {
    // No session was added here, so the letter comes from the id alone: 2 gives C. The text begins
    // with a space of its own.
    EXPECT_EQ(List.SourceText(Message(-2, 92, 0)), " Logger");
    EXPECT_EQ(List.SourceText(Message(2, 92, 0)), " Source C");
    EXPECT_EQ(List.GetSubject("Plain", Message(0, 92, 0)), "Plain");

    // Without codes the text is empty. Otherwise a letter for the class comes first, and more than
    // one code ends in dots. The last item sets no class and gets the E of errors.
    TNotification none;
    none.UpdateCodeText();
    EXPECT_EQ(none.CodeText, "");
    TNotification three;
    three.NotifyClass = ncInfo;
    three.Codes = {13, 14, 15};
    three.UpdateCodeText();
    EXPECT_EQ(three.CodeText, "I - Mode, Interval Settings Changed...");
    TNotification one;
    one.Codes = {92};
    one.UpdateCodeText();
    EXPECT_EQ(one.CodeText, "E - Logfile closed");
}

// ---------------------------------------------------------------- popups

TEST_F(NotificationsTest, PopupItemsByClassAndCode) {
    AddSessions(1);
    struct TCase {
        TMessageClass Class;
        std::int32_t Code;
        bool Item;
        bool Shown;
    };
    // Item says whether a popup item is made, Shown whether it is also switched on and displayed.
    // 1/17 gives an item that starts switched off, and 2/13 gives none, so its PopupNotification
    // stays 0.
    const TCase cases[] = {{1, 41, true, true},
                           {1, 17, true, false},
                           {2, 13, false, false},
                           {2, 23, true, true},
                           {0, 92, true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Class) + "/" + std::to_string(c.Code));
        // The popup window keeps counting through the loop, so each case compares with the count
        // before its own message.
        const std::size_t shownBefore = Popup.Count();
        TMessageItem m = Message(0, c.Code, c.Class, "popup text");
        EXPECT_EQ(List.NotifyMessage(m), c.Shown);
        EXPECT_EQ(m.PopupNotification != 0, c.Item);
        EXPECT_EQ(Popup.Count() - shownBefore, c.Shown ? 1u : 0u);
        if (!c.Item) continue;
        // The snapshot is kept in a variable because item refers into it. This test adds no mail
        // items, so the last entry is the popup item just made.
        const std::vector<TNotification> items = List.Snapshot();
        const TNotification& item = items.back();
        EXPECT_EQ(item.Id, m.PopupNotification);
        EXPECT_EQ(item.Mode, nmBig);
        EXPECT_EQ(item.Enabled, c.Shown);
        EXPECT_EQ(item.Lines, std::vector<std::string>{"popup text"});
        EXPECT_EQ(item.Codes, std::vector<std::int32_t>{c.Code});
        EXPECT_EQ(item.Address, "-");
    }
    // One item per class, source and code, with the newest text.
    TMessageItem again = Message(0, 41, 1, "newer");
    List.NotifyMessage(again);
    // Four of the five cases made an item. The second 1/41 replaced its own and moved to the end,
    // so the count stays 4 and the newest text is at the back.
    EXPECT_EQ(List.Count(), 4u);
    EXPECT_EQ(List.Snapshot().back().Lines, std::vector<std::string>{"newer"});
}

TEST_F(NotificationsTest, SwitchedOffPopupStaysOffAlsoAfterARestart) {
    AddSessions(1);
    TMessageItem first = Message(0, 0x7FFF, 0, "PLL");
    List.NotifyMessage(first);
    // The item is switched off by its id, as a user would do it. The two messages after it leave
    // items that stay on, to be compared when saving.
    ASSERT_TRUE(List.SetEnabled(first.PopupNotification, false));
    TMessageItem enabledInfo = Message(0, 23, 2);
    TMessageItem enabledError = Message(0, 92, 0);
    List.NotifyMessage(enabledInfo);
    List.NotifyMessage(enabledError);

    // The same message makes a new item with a new id in place of the old one. It has to take over
    // the switched-off state, or the popup would come back with the next message.
    TMessageItem second = Message(0, 0x7FFF, 0, "PLL");
    const std::size_t shown = Popup.Count();
    EXPECT_FALSE(List.NotifyMessage(second));
    EXPECT_EQ(Popup.Count(), shown);
    EXPECT_FALSE(List.SetEnabled(first.PopupNotification, true)) << "the replaced item is gone";

    TAppSettings settings;
    settings.WriteString("NotificationSound", "stale"); // every "Notification" key goes
    List.SaveSettings(settings);
    EXPECT_EQ(settings.IndexOfName("NotificationSound"), -1);
    // Three popup items exist, and the one switched off is the one worth keeping, since the others
    // would be made again as they are.
    EXPECT_EQ(settings.ReadString("Notification_Count", ""), "1"); // enabled error and info not stored

    // A second list with nothing but the stored settings stands for the restart. The message must
    // find the stored item and replace it, so the count stays 1 and it is still off.
    TNotificationList restarted;
    restarted.SetPopupWindow(&Popup);
    restarted.UpdateSessions(&Sessions);
    restarted.ReadSettings(settings);
    TMessageItem third = Message(0, 0x7FFF, 0, "PLL");
    EXPECT_FALSE(restarted.NotifyMessage(third));
    ASSERT_EQ(restarted.Count(), 1u);
    EXPECT_FALSE(restarted.Snapshot()[0].Enabled);
}

TEST_F(NotificationsTest, WorkerThreadPopupWaitsForTheDisplayCycle) {
    AddSessions(1);
    TMessageItem m = Message(0, 41, 1, "Clock", true);
    m.Time = At(2024, 3, 5, 14, 7, 9, 0);
    // Joining at once makes the order certain: the worker is done, nothing has been shown yet, and
    // m can be read here without a lock.
    std::thread([&] { List.NotifyMessage(m); }).join();
    EXPECT_EQ(Popup.Count(), 0u);
    // The message went out with ViaThread set, so the popup waits for this call. The time passed
    // in becomes the caption, and a second call for the same id finds nothing left to show.
    ASSERT_TRUE(List.ShowThreadPopup(m.PopupNotification, m.Time));
    ASSERT_EQ(Popup.Count(), 1u);
    EXPECT_EQ(Popup.Shown[0].Notice.Text, "Clock");
    EXPECT_EQ(Popup.Shown[0].Caption, DateTimeToStr(m.Time, DefaultFormatSettings()));
    EXPECT_FALSE(List.ShowThreadPopup(m.PopupNotification, m.Time)) << "shown once";

    // An item replaced before the tick is not shown.
    TMessageItem replaced = Message(0, 42, 1, "Sensor", true);
    std::thread([&] { List.NotifyMessage(replaced); }).join();
    // Emptying the list removes the item while its popup is still waiting, so the id no longer
    // leads to anything and the count stays at 1.
    List.ReplaceAll({});
    EXPECT_FALSE(List.ShowThreadPopup(replaced.PopupNotification, replaced.Time));
    EXPECT_EQ(Popup.Count(), 1u);
}

// ---------------------------------------------------------------- settings

TEST_F(NotificationsTest, StoredForm) {
    AddSessions(2);
    auto n = Mail(nmOnce, 1, ncErrorWarning, {-1});
    n->Subject = CDefaultNotificationSubject;
    List.Add(std::move(n));
    auto listed = Mail(nmAlways, -1, ncInfo, {13, 23});
    // The stored value separates its fields with a comma and a space, so the addresses are written
    // with a bare comma. Otherwise the second address would be read as the subject.
    listed->Address = "a@example.org, b@example.org";
    listed->Lines = {"first", "second"};
    List.Add(std::move(listed));
    TAppSettings settings;
    List.SaveSettings(settings);
    EXPECT_EQ(settings.ReadString("Notification_Count", ""), "2");
    // The line begins with enabled, mode and source, and ends with address, subject and class.
    // Here mode 0 is once, source 1 is session B and class 0 is errors. Keys count from 1, while
    // the snapshot counts from 0.
    EXPECT_EQ(settings.ReadString("Notification_1", ""),
              "True, 0, 1, 0, ops@example.org, <QTR Default Notification>, 0");
    EXPECT_EQ(settings.ReadString("Notification_1_Codes", ""), "-1");
    EXPECT_EQ(settings.ReadString("Notification_1_LinesCount", ""), "0");
    EXPECT_EQ(settings.ReadString("Notification_2", ""),
              "True, 1, -1, 0, a@example.org,b@example.org, Alarm, 1");
    EXPECT_EQ(settings.ReadString("Notification_2_Codes", ""), "13, 23");
    EXPECT_EQ(settings.ReadString("Notification_2_Line2", ""), "second");
    EXPECT_GE(settings.GetINIVersion(), 2);

    // Reading into a new list proves that the values come from the settings and not from the items
    // still in memory.
    TNotificationList read;
    read.UpdateSessions(&Sessions);
    read.ReadSettings(settings);
    const std::vector<TNotification> items = read.Snapshot();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Address, "a@example.org,b@example.org");
    EXPECT_EQ(items[1].Subject, "Alarm");
    EXPECT_EQ(items[1].NotifyClass, ncInfo);
    EXPECT_EQ(items[1].Lines, (std::vector<std::string>{"first", "second"}));
}

TEST_F(NotificationsTest, ReadingOlderAndDamagedValues) {
    TAppSettings v1;
    v1.WriteString("INI_Version", "1");
    v1.WriteString("N", "True, 1, -1, 0, ops@example.org, Alarm");
    // This version 1 value has no class field, so the item gets class 0. The code -3 is read as
    // the error group -1, and x, which is no number, becomes 0.
    v1.WriteString("N_Codes", "-3, 92, x");
    auto old = TNotification::CreateFromSettings(v1, "N");
    EXPECT_TRUE(old->Enabled);
    EXPECT_EQ(old->Mode, nmAlways);
    EXPECT_EQ(old->Source, -1);
    EXPECT_EQ(old->Address, "ops@example.org");
    EXPECT_EQ(old->NotifyClass, 0);
    EXPECT_EQ(old->Codes, (std::vector<std::int32_t>{-1, 92, 0}));
    EXPECT_EQ(old->CodeText, "E - All Errors, Warnings...");

    TAppSettings v7;
    v7.WriteString("INI_Version", "7");
    // Reading goes from left to right. Mode 1 is taken, the source "two" becomes 0, and the
    // address and class behind it are not taken over, although the value holds both.
    v7.WriteString("N", "False, 1, two, 1, ops@example.org, Alarm, 1");
    auto damaged = TNotification::CreateFromSettings(v7, "N");
    EXPECT_EQ(damaged->Mode, nmAlways);
    EXPECT_EQ(damaged->Source, 0);
    EXPECT_EQ(damaged->Address, "");
    EXPECT_EQ(damaged->NotifyClass, 0);

    // Three fields are too few. Enabled is still taken, but mode 1 and source 2 are ignored, which
    // leaves once and every session.
    v7.WriteString("S", "True, 1, 2");
    auto shortValue = TNotification::CreateFromSettings(v7, "S");
    EXPECT_TRUE(shortValue->Enabled);
    EXPECT_EQ(shortValue->Mode, nmOnce);
    EXPECT_EQ(shortValue->Source, -1);
}

TEST_F(NotificationsTest, ACountBeyondWhatIsStoredEndsAtTheFirstMissingKeyAndAddsNone) {
    AddSessions(1);
    List.Add(Mail(nmAlways, 0, ncErrorWarning, {92}));
    auto lined = Mail(nmOnce, -1, ncErrorWarning, {-1});
    lined->Lines = {"first", "second"};
    List.Add(std::move(lined));
    TAppSettings settings;
    List.SaveSettings(settings);
    // Damaged but in range: every missing one would add three keys to a store
    // that is searched line by line.
    settings.WriteString("Notification_Count", "3000");
    settings.WriteString("Notification_2_LinesCount", "3000");
    settings.WriteString("INI_Version", "7");
    // Counted after the writes above, so a difference later can come only from reading.
    const int stored = settings.Count();

    // The capture has to exist before ReadSettings, which logs the missing keys.
    TDebugLogCapture log;
    TNotificationList read;
    read.UpdateSessions(&Sessions);
    read.ReadSettings(settings);
    EXPECT_EQ(settings.Count(), stored) << "keys were added";
    const std::vector<TNotification> items = read.Snapshot();
    // Reading stops at Notification_3 and, inside the second item, at its third line. What was
    // read before the gap is kept: two items, and two lines in the second.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Codes, std::vector<std::int32_t>{92});
    EXPECT_EQ(items[1].Lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(log.Contains("Notification_Count=3000, but Notification_3 is missing")) << log.Text();
    EXPECT_TRUE(log.Contains("Notification_2_LinesCount=3000, but Notification_2_Line3 is missing"));
}

TEST_F(NotificationsTest, ValidateDropsWhatNoLongerFits) {
    AddSessions(3);
    List.Add(Mail(nmAlways, 3, ncErrorWarning, {92}));  // no session D
    List.Add(Mail(nmAlways, 2, ncInfo, {102, 13}));     // 102 is no info
    List.Add(Mail(nmAlways, -1, ncInfo, {102}));        // nothing left
    List.Add(Mail(nmAlways, -2, ncErrorWarning, {-1})); // the application's own
    auto noAddress = Mail(nmAlways, 0, ncErrorWarning, {92});
    noAddress->Address.clear();
    List.Add(std::move(noAddress));
    TMessageItem kept = Message(0, 152, 0);
    // No mail sender is connected, so this message leaves just a popup item as the sixth entry.
    List.NotifyMessage(kept); // not in the catalogue, yet kept
    List.Validate();
    const std::vector<TNotification> items = List.Snapshot();
    // Of six items three remain. Session id 3 does not exist among 0 to 2, the third item loses
    // its last code, and the fifth has no address. The second stays with 13 alone.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Codes, std::vector<std::int32_t>{13});
    EXPECT_EQ(items[1].Source, -2);
    EXPECT_EQ(items[2].Codes, std::vector<std::int32_t>{152});
}

// ---------------------------------------------------------------- threads

TEST(NotificationThreads, WorkerMessagesWhileTheListIsReplacedReachARealServer) {
    TCatalogue catalogue;
    TLocalSmtpServer server;
    // Stops here if the server is missing, because the mail checks below could not succeed without
    // it.
    ASSERT_TRUE(server.Running()) << "aiosmtpd did not start";
    TLogCapture log;
    TEMailSender sender([&] { return std::make_unique<TPortTransport>(server.Port); });
    sender.LogId = log.Id();
    auto login = CreateEMailServerLogin("", "127.0.0.1", "", "lab@example.org", false);
    sender.SetServerLogin(login.get());
    TSessionRegistry sessions;
    sessions.Add(std::make_unique<TFakeSession>(-1, 0));
    TRecordingPopup popup;
    // Declared after the sender, sessions and popup window it points to, so it is destroyed before
    // them.
    TNotificationList list;
    list.SetPopupWindow(&popup);
    list.UpdateSessions(&sessions);
    list.SetMailSender(&sender, sender.SenderAddress);
    list.Add(Mail(nmAlways, -1, ncErrorWarning, {92}));

    constexpr int CMessages = 20;
    // Set by the worker after its last message and polled by the two other loops, which end with
    // it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < CMessages; ++i) {
            TMessageItem m = Message(0, 92, 0, "closed " + std::to_string(i), true);
            list.NotifyMessage(m);
            TMessageItem w = Message(0, 41, 1, "clock", true);
            list.NotifyMessage(w);
        }
        done = true;
    });
    std::thread replacer([&] {
        while (!done) {
            std::vector<std::unique_ptr<TNotification>> copies;
            // Mail items are copied and popup items dropped. The worker may notify between
            // Snapshot() and ReplaceAll(), and a popup item made there is lost, which this test
            // allows. A mail item added there would be lost too, so the one mail item is added
            // before the threads start.
            for (const TNotification& n : list.Snapshot())
                if (n.Mode != nmBig) copies.push_back(TNotification::CreateCopy(n));
            list.ReplaceAll(std::move(copies));
            std::this_thread::yield();
        }
    });
    // The display cycle meanwhile, on this (the list's GUI) thread.
    while (!done) {
        // The id comes from a copy, and the replacer may have dropped its item by now. The result
        // is therefore ignored.
        for (const TNotification& n : list.Snapshot())
            if (n.Mode == nmBig) list.ShowThreadPopup(n.Id, 0);
        std::this_thread::yield();
    }
    worker.join();
    replacer.join();

    // Nothing replaces the list any more, so this popup must be shown. The count is compared with
    // the one before, since the loops above may have shown any number.
    TMessageItem last = Message(0, 41, 1, "last clock", true);
    std::thread([&] { list.NotifyMessage(last); }).join();
    const std::size_t before = popup.Count();
    EXPECT_TRUE(list.ShowThreadPopup(last.PopupNotification, last.Time));
    EXPECT_EQ(popup.Count(), before + 1);

    list.SetMailSender(nullptr, "");
    // An empty result means that the mail was sent. It goes last and is waited for, so the mails
    // queued before it have reached the server when the maildir is read.
    EXPECT_EQ(
        sender.SendAndWait(TEMailSender::BuildMessage(sender.SenderAddress, "a@example.org", "end", {"x"})),
        "");
    const std::vector<std::string> mails = server.Received();
    // Twenty messages and the end mail make 21. The end mail has no notification line, so the
    // count below is 20 again.
    EXPECT_EQ(mails.size(), CMessages + 1u);
    int closed = 0;
    for (const std::string& mail : mails)
        if (mail.find("Notification(92=0x5C) Source A") != std::string::npos) ++closed;
    EXPECT_EQ(closed, CMessages);
}

} // namespace
