/*
 * Tests the mail server dialog and the mail notification dialog by working their widgets and
 * reading back getters, recorded message boxes and log lines. Test mails go to a local SMTP
 * server, to a socket that never speaks, or to a transport that merely counts, so success, a
 * hanging connection and rapid repetition can each be produced at will. The notification tests put
 * entries into a list, let the dialog take its copies and then check which side an edit reaches.
 * In both fixtures the objects a dialog relies on are declared before it and so outlive it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Messages.h"
#include "fakes/DebugLogCapture.h"
#include "notify/AlarmFormTestKit.h"
#include "notify/App_eMail.h"
#include "notify/LocalSmtpServer.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Ties the message catalogue to an object's lifetime. As a base class of a fixture it is built
// before the fixture's members and freed after they are gone.
struct TCatalogue {
    TCatalogue() { BuildMessageCatalogue(); }
    ~TCatalogue() { FreeMessageCatalogue(); }
};

class EmailServerDialogTest : public ::testing::Test {
protected:
    // This address is the fallback that GetSenderName returns while the default server is ticked
    // or the sender input is empty.
    EmailServerDialogTest() { Dialog.SetDefaultSenderAddress("qtr@lab.example"); }
    // Turns each recorded box, whatever its kind, into "kind: text" in the order shown, so a
    // single comparison checks number, order and wording.
    std::vector<std::string> Errors() const {
        std::vector<std::string> texts;
        for (const auto& call : Kit.Boxes.Calls)
            texts.push_back(call.Kind + ": " + call.Text);
        return texts;
    }

    TAlarmFormTestKit Kit;
    TDebugLogCapture Log;
    TFormConfigEmailServer Dialog;
};

// The getters report what is in force, not what the inputs hold. User name and password were set,
// but both read as empty until the default server is off and authentication is on.
TEST_F(EmailServerDialogTest, LoginInputsFollowTheDefaultServerAndAuthBoxes) {
    Dialog.SetHostName("smtp.lab.example");
    Dialog.SetUserName("lab");
    Dialog.SetPassword("pw");
    EXPECT_EQ(Dialog.PasswordInput->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Dialog.GetDefaultServer());
    EXPECT_FALSE(Dialog.outServerBox->isEnabled());
    EXPECT_EQ(Dialog.GetUserName(), "");
    EXPECT_EQ(Dialog.GetPassword(), "");
    EXPECT_FALSE(Dialog.GetAuthNeeded());
    EXPECT_EQ(Dialog.GetSenderName(), "qtr@lab.example");
    TAlarmFormTestKit::SavePng(Dialog, "EmailServerDefault.png");

    Dialog.cbDefaultServer->click();
    EXPECT_TRUE(Dialog.HostNameInput->isEnabled());
    EXPECT_FALSE(Dialog.UserNameInput->isEnabled()); // no login without "Authentification needed"
    EXPECT_EQ(Dialog.GetUserName(), "");
    // The texts were kept while the inputs were disabled, so ticking the box brings "lab" and "pw"
    // back without typing.
    Dialog.cbAuthNeeded->click();
    EXPECT_EQ(Dialog.GetUserName(), "lab");
    EXPECT_EQ(Dialog.GetPassword(), "pw");
    EXPECT_TRUE(Dialog.GetAuthNeeded());
    Dialog.cbShowPassword->click();
    EXPECT_EQ(Dialog.PasswordInput->echoMode(), QLineEdit::Normal);
    Dialog.SetPassword("pw2"); // hidden again
    EXPECT_EQ(Dialog.PasswordInput->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Dialog.cbShowPassword->isChecked());
    Dialog.SenderNameInput->clear();
    EXPECT_EQ(Dialog.GetSenderName(), "qtr@lab.example");
    TAlarmFormTestKit::SavePng(Dialog, "EmailServerOwn.png");
}

// The checks run one after the other: the first click stops at the missing host, the second at the
// missing address, and each shows one box.
TEST_F(EmailServerDialogTest, TestMailNeedsHostAndAddressThenReachesTheServerOnItsPort) {
    Dialog.btnSend->click(); // default server ticked: the host is still needed
    Dialog.SetDefaultServer(false);
    Dialog.SetHostName("127.0.0.1");
    Dialog.btnSend->click();
    EXPECT_EQ(Errors(),
              (std::vector<std::string>{"error: SMTP Host name missing", "error: Email Address missing"}));
    EXPECT_EQ(Kit.Boxes.Calls.front().Caption, "Configure Email Server");

    TLocalSmtpServer server;
    ASSERT_TRUE(server.Running());
    // The server's port is known only once it runs, so it is passed on here.
    Dialog.SetPort(server.Port);
    Dialog.EmailInput->setText("lab@lab.example");
    Dialog.SetAuthNeeded(true);
    // The password stays in its input although the login is switched off again, so the log check
    // at the end has something to look for.
    Dialog.SetPassword("never-logged");
    Dialog.cbAuthNeeded->click(); // off again: the server takes mails without a login
    Dialog.btnSend->click();
    EXPECT_EQ(Kit.Boxes.Calls.back().Kind, "info");
    EXPECT_EQ(Kit.LastError(), "Test Email Server Configuration: Ok");
    const std::vector<std::string> mails = server.Received();
    // Has to stop the test on a mismatch, since front() on an empty vector is undefined.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails.front().find("Subject: Test EMail"), std::string::npos);
    EXPECT_NE(mails.front().find("Test outgoing email server configuration"), std::string::npos);
    EXPECT_TRUE(
        Log.Contains("ConfigEmailServer TestMail Login=127.0.0.1, , ohne Auth, SenderName=qtr@lab.example"));
    EXPECT_TRUE(Log.Contains("ConfigEmailServer TestMail to lab@lab.example"));
    EXPECT_FALSE(Log.Contains("never-logged"));
}

// A mail server behind a black hole as the client meets it: the connection is
// taken and not a word follows, so the client waits in its connect limit.
class TSilentServer {
public:
    // The address leaves the port at 0, so the system picks a free one and getsockname reads it
    // back. The thread starts last, when the socket and Port are ready for use.
    TSilentServer() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FListen, 4);
        socklen_t length = sizeof address;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    // The order matters: the flag ends the loop, the join waits for the thread, and only then is
    // the listening socket closed. Closing it earlier would leave the thread polling a descriptor
    // that is gone or already reused.
    ~TSilentServer() {
        Release();
        FThread.join();
        close(FListen);
    }
    // Drops what it took, so that the client's wait ends.
    void Release() { FRelease = true; }
    std::uint16_t Port = 0;
    // Counted by the server thread and read by the test thread, hence atomic.
    std::atomic<int> Taken{0};

private:
    void Run() {
        // Accepted connections are held open here, because closing one would tell the client that
        // the other side has gone.
        std::vector<int> taken;
        // Bounded, for a client that waits on the thread that would release it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!FRelease && std::chrono::steady_clock::now() < limit) {
            pollfd p{FListen, POLLIN, 0};
            // Waiting 20 ms at a time lets the loop notice a release soon; a timeout or an error
            // just goes round again until the limit.
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            taken.push_back(fd);
            ++Taken;
        }
        // Reached after a release as well as after the time limit, so a waiting client is let go
        // either way.
        for (const int fd : taken)
            close(fd);
    }
    int FListen = -1;
    std::atomic<bool> FRelease{false};
    std::thread FThread;
};

// The click must not return before the mail has ended, yet the GUI thread has to keep handling
// events meanwhile. The timer proves it: its ticks can only be counted if events run inside the
// click. Release comes with the tenth tick, after about one second and well within the server's
// limit of eight.
TEST_F(EmailServerDialogTest, ATestMailToAServerThatNeverAnswersLeavesTheDisplayTicking) {
    TSilentServer server;
    Dialog.SetDefaultServer(false);
    Dialog.SetHostName("127.0.0.1");
    Dialog.SetPort(server.Port);
    Dialog.EmailInput->setText("lab@lab.example");
    Dialog.show();
    // The main window's display tick, 100 ms, while the dialog waits for its mail.
    int ticks = 0;
    // Gathered with "and" over the ticks: a button found enabled at a single tick leaves this
    // false for good.
    bool buttonsOff = true;
    QTimer display;
    display.setInterval(100);
    QObject::connect(&display, &QTimer::timeout, [&] {
        ++ticks;
        buttonsOff = buttonsOff && !Dialog.btnSend->isEnabled() && !Dialog.btnOk->isEnabled() &&
                     !Dialog.btnCancel->isEnabled();
        Dialog.reject(); // Esc: the dialog stays for its mail
        if (ticks == 10) server.Release();
    });
    // Started just before the click and stopped right after it, so the ticks counted belong to the
    // wait.
    display.start();
    Dialog.btnSend->click();
    display.stop();
    // More than ten is fine, since the display may tick again between the release and the client
    // noticing it.
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(server.Taken.load(), 1);
    EXPECT_TRUE(buttonsOff);
    EXPECT_TRUE(Dialog.isVisible());
    ASSERT_FALSE(Kit.Boxes.Calls.empty());
    EXPECT_EQ(Kit.Boxes.Calls.back().Kind, "error");
    EXPECT_NE(Kit.LastError().find("send eMail failed"), std::string::npos) << Kit.LastError();
    // Once the wait is over the buttons come back, and the same reject that had no effect during
    // the wait now closes the dialog.
    for (QPushButton* button : {Dialog.btnSend, Dialog.btnOk, Dialog.btnCancel})
        EXPECT_TRUE(button->isEnabled());
    Dialog.reject();
    EXPECT_FALSE(Dialog.isVisible());
}

// A server that takes every mail at once: the worker's end reaches the waiting
// dialog while the GUI thread is already awake.
class TInstantTransport : public TSmtpTransport {
public:
    // Keeps a reference, so the counter has to outlive the transports that count into it.
    explicit TInstantTransport(std::atomic<int>& sent) : FSent(sent) {}
    void Connect(const TSmtpSettings&) override {}
    void Send(const TMailMessage&) override { ++FSent; }
    void Disconnect() override {}

private:
    std::atomic<int>& FSent;
};

TEST_F(EmailServerDialogTest, TestMailsInARowEachEndTheirOwnWait) {
    std::atomic<int> sent{0};
    // Two factories are nested: the dialog asks the outer one for a sender, and the sender asks
    // the inner one for its transport. The counter passes through both, so mails are counted where
    // they would leave.
    Dialog.SetSenderFactory([&sent] {
        return std::make_unique<TEMailSender>([&sent] { return std::make_unique<TInstantTransport>(sent); });
    });
    Dialog.SetDefaultServer(false);
    Dialog.SetHostName("127.0.0.1");
    Dialog.EmailInput->setText("lab@lab.example");
    Dialog.show();
    // Repeated many times because the order in which worker and dialog finish can differ from one
    // mail to the next.
    constexpr int CMails = 100;
    for (int i = 0; i < CMails; ++i) {
        Dialog.btnSend->click();
        // After round i there must be i + 1 mails and as many boxes. A wait ended by an earlier
        // mail's signal would break this, and the ASSERT stops at the first round that goes wrong.
        ASSERT_EQ(sent.load(), i + 1);
        ASSERT_EQ(Kit.Boxes.Calls.size(), static_cast<std::size_t>(i + 1));
        ASSERT_EQ(Kit.Boxes.Calls.back().Kind, "info") << Kit.LastError();
        ASSERT_TRUE(Dialog.btnSend->isEnabled());
    }
    // No wake-up of an ended wait is left behind for a later one.
    QApplication::processEvents();
    // Closing works only when no mail is being waited for, so this also shows that the last wait
    // has ended.
    Dialog.reject();
    EXPECT_FALSE(Dialog.isVisible());
}

// The notice needs three things together: an own server, authentication ticked and no usable key.
// The test takes them away one at a time and expects the notice to go each time.
TEST_F(EmailServerDialogTest, WithoutTheInstallationsKeyTheDialogSaysThePasswordCannotBeKept) {
    // With a usable key the notice would rightly stay hidden and the checks below would fail for
    // the wrong reason.
    ASSERT_FALSE(MailCipherKeyUsable()) << "this test needs an installation without a mail key";
    Dialog.SetDefaultServer(false);
    Dialog.SetAuthNeeded(true);
    Dialog.show();
    EXPECT_TRUE(Dialog.LabelPasswordNotKept->isVisible());
    EXPECT_EQ(Dialog.LabelPasswordNotKept->text().toStdString(),
              "The password cannot be kept without the installation's key");
    TAlarmFormTestKit::SavePng(Dialog, "EmailServerNoKey.png");
    Dialog.cbAuthNeeded->click(); // no login, no password to keep
    EXPECT_FALSE(Dialog.LabelPasswordNotKept->isVisible());
    Dialog.cbAuthNeeded->click();
    Dialog.SetDefaultServer(true); // the default account's password is the installation's
    EXPECT_FALSE(Dialog.LabelPasswordNotKept->isVisible());

    SetMailCipherKey("Lab12345");
    // The key is set outside the dialog, so the dialog is hidden and shown again before the notice
    // is checked.
    Dialog.hide();
    Dialog.SetDefaultServer(false);
    Dialog.show();
    EXPECT_FALSE(Dialog.LabelPasswordNotKept->isVisible());
    SetMailCipherKey("");
    Dialog.hide();
}

TEST_F(EmailServerDialogTest, APortThatIsNoPortIsRefusedAndTheDialogStaysOpen) {
    Dialog.SetDefaultServer(false);
    Dialog.SetHostName("127.0.0.1");
    // Covers letters, a fraction, an empty input and the two numbers just outside the range: 0,
    // and 65536, one more than 16 bits hold.
    for (const char* typed : {"abc", "0", "65536", "25.5", ""}) {
        Dialog.PortInput->setText(typed);
        Dialog.btnOkClick();
        // A new QDialog already has the result Rejected, so this shows that "Ok" did not accept.
        EXPECT_EQ(Dialog.result(), QDialog::Rejected) << typed;
        EXPECT_EQ(Kit.Boxes.Calls.back().Kind, "error") << typed;
        EXPECT_NE(Kit.LastError().find("Port"), std::string::npos) << Kit.LastError();
        EXPECT_EQ(Dialog.PortInput->text().toStdString(), typed); // never silently changed
    }
    Dialog.EmailInput->setText("lab@lab.example");
    Dialog.PortInput->setText("x");
    // Remembers the count so that the click can be shown to add exactly one box, the refusal, and
    // no second one from a mail attempt.
    const std::size_t boxes = Kit.Boxes.Calls.size();
    Dialog.btnSend->click(); // no test mail on a port that is none
    ASSERT_EQ(Kit.Boxes.Calls.size(), boxes + 1);
    EXPECT_NE(Kit.LastError().find("Port"), std::string::npos);
    // Spaces around the number are ignored: " 587 " is accepted and read as 587.
    Dialog.PortInput->setText(" 587 ");
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    std::uint16_t port = 0;
    std::string message;
    ASSERT_TRUE(Dialog.GetPort(port, message));
    EXPECT_EQ(port, 587);
}

// ---------------------------------------------------------------------------

class EmailNotifyDialogTest : public ::testing::Test, public TCatalogue {
protected:
    // Registers two sessions before the dialog receives the registry; source 1 later shows as "B".
    EmailNotifyDialogTest() {
        Sessions.Add(std::make_unique<TFakeSession>(-1, 0));
        Sessions.Add(std::make_unique<TFakeSession>(-1, 1));
        Dialog = std::make_unique<TFormEmailNotify2>();
        Dialog->SetSessions(&Sessions);
    }
    TCodeGroup& Group() { return Dialog->SelectedGroup(); }
    std::string Cell(int row, int column) const {
        return Dialog->ListViewNotifications->topLevelItem(row)->text(column).toStdString();
    }
    void Select(int row) { Dialog->ListViewNotifications->topLevelItem(row)->setSelected(true); }

    TAlarmFormTestKit Kit;
    TSessionRegistry Sessions;
    TNotificationList List;
    // Declared last, so it goes first, while the registry and the list whose addresses it was
    // given still exist.
    std::unique_ptr<TFormEmailNotify2> Dialog;
};

TEST_F(EmailNotifyDialogTest, HeaderItemStandsForTheGroupAndTheLastItemChecksIt) {
    Dialog->SetNotifications(&List);
    Dialog->EmailInput->setText("lab@lab.example");
    // One header and 14 codes. The header is item 0, and the counts below follow from this.
    ASSERT_EQ(Group().Items.size(), 15u);
    EXPECT_FALSE(Dialog->btnAdd->isEnabled()); // nothing checked yet
    Dialog->ClickCode(0);
    for (QCheckBox* item : Group().Items)
        EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(Dialog->btnAdd->isEnabled());
    TAlarmFormTestKit::SavePng(*Dialog, "EmailNotifyChecked.png");
    Dialog->btnAdd->click();
    ASSERT_EQ(Dialog->GetNotificationCount(), 1);
    // A fully checked group is stored as the single code -1 instead of its 14 codes.
    EXPECT_EQ(Dialog->GetNotification(0)->Codes, std::vector<std::int32_t>{-1});
    for (QCheckBox* item : Group().Items)
        EXPECT_FALSE(item->isChecked());

    Dialog->ClickCode(0);
    Dialog->ClickCode(3); // one off: the header goes off, 13 codes stay
    EXPECT_FALSE(Group().Items[0]->isChecked());
    Dialog->btnAdd->click();
    const std::vector<std::int32_t>& codes = Dialog->GetNotification(1)->Codes;
    // With item 3 off, the 14 codes are listed one by one without that one, which leaves 13.
    EXPECT_EQ(codes.size(), 13u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Group().Codes[3]), 0);

    // Checking each item by hand: the last one checks the header.
    for (std::size_t i = 1; i + 1 < Group().Items.size(); ++i)
        Dialog->ClickCode(static_cast<int>(i));
    // The loop stopped at item 13, so item 14 is still open and the header must not be checked
    // yet.
    EXPECT_FALSE(Group().Items[0]->isChecked());
    Dialog->ClickCode(static_cast<int>(Group().Items.size()) - 1);
    EXPECT_TRUE(Group().Items[0]->isChecked());
    // An index past the end or below zero gives a null pointer, so callers can test for it.
    EXPECT_EQ(Dialog->GetNotification(5), nullptr);
    EXPECT_EQ(Dialog->GetNotification(-1), nullptr);
}

TEST_F(EmailNotifyDialogTest, RowsShowTheCopiesAndSelectingOneFillsTheInputs) {
    TNotification mail;
    mail.Enabled = true;
    mail.Mode = nmAlways;
    mail.Source = 1;
    mail.NotifyClass = ncErrorWarning;
    mail.Codes = {92, 41};
    mail.Lines = {"abc", "def"};
    mail.Address = "first@lab.example";
    mail.Subject = "Counter B";
    mail.UpdateCodeText();
    // The list gets its own copy, so the local object can go on serving as a template.
    List.Add(TNotification::CreateCopy(mail));
    TNotification all = mail;
    all.Source = -1;
    all.Enabled = false;
    all.Address = "second@lab.example";
    List.Add(TNotification::CreateCopy(all));
    TMessageItem popup;
    popup.Code = 17;
    List.NotifyBigMessage(popup); // popup items stay out of the dialog

    Dialog->SetNotifications(&List);
    ASSERT_EQ(Dialog->GetNotificationCount(), 2);
    // Loading the list already fills the address input from the first entry, before a row is
    // selected.
    EXPECT_EQ(Dialog->EmailInput->text().toStdString(), "first@lab.example");
    EXPECT_EQ(Cell(0, 1), "Always");
    EXPECT_EQ(Cell(0, 2), "B");
    EXPECT_EQ(Cell(1, 2), "All");
    EXPECT_EQ(Cell(0, 4), "abc/def");
    EXPECT_EQ(Cell(0, 6), "Counter B");
    EXPECT_EQ(Dialog->ListViewNotifications->topLevelItem(1)->checkState(0), Qt::Unchecked);
    TAlarmFormTestKit::SavePng(*Dialog, "EmailNotifyList.png");

    Select(0);
    // Entry 0 of the box stands for all sessions, so the index is the source plus one: source 1
    // gives 2.
    EXPECT_EQ(Dialog->ComboSource->currentIndex(), 2);
    EXPECT_EQ(Dialog->ComboSource->currentText().toStdString(), "B");
    EXPECT_EQ(Dialog->ComboNotify->currentIndex(), 1);
    EXPECT_EQ(Dialog->Memo1->toPlainText().toStdString(), "abc\ndef");
    EXPECT_EQ(Dialog->SubjectInput->text().toStdString(), "Counter B");
    EXPECT_TRUE(Dialog->btnRemove->isEnabled());
    // Inputs just filled from a row leave Add and Change off, while Remove is on.
    EXPECT_FALSE(Dialog->btnAdd->isEnabled());
    EXPECT_FALSE(Dialog->btnChange->isEnabled());
    for (std::size_t i = 0; i < Group().Items.size(); ++i)
        EXPECT_EQ(Group().Items[i]->isChecked(), Group().Codes[i] == 92 || Group().Codes[i] == 41) << i;

    // The row's check box switches the dialog's copy, never the list's item.
    Dialog->ListViewNotifications->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(Dialog->GetNotification(1)->Enabled);
    // Taken from the list itself: the entry is still disabled there, although the dialog's copy
    // was just enabled.
    EXPECT_FALSE(List.Snapshot().at(1).Enabled);
    EXPECT_TRUE(Dialog->GetNotification(0)->Sent.empty());
}

// A change is a removal followed by an add. If the add passes, the entry moves to the end; if it
// is refused, the entry is already gone.
TEST_F(EmailNotifyDialogTest, ChangeRemovesTheEntryEvenWhenAddIsRefused) {
    TNotification mail;
    mail.Enabled = true;
    mail.Source = 0;
    mail.Codes = {92};
    mail.Address = "first@lab.example";
    mail.Subject = "S";
    List.Add(TNotification::CreateCopy(mail));
    mail.Address = "second@lab.example";
    List.Add(TNotification::CreateCopy(mail));
    Dialog->SetNotifications(&List);

    // A change with inputs that pass: the row is replaced at the end.
    Select(0);
    Dialog->SubjectInput->setText("New");
    Dialog->ComboSource->setCurrentIndex(0);
    Dialog->btnChangeClick();
    ASSERT_EQ(Dialog->GetNotificationCount(), 2);
    // The order was first, second. Taking out the first and adding it again gives second, first.
    EXPECT_EQ(Dialog->GetNotification(0)->Address, "second@lab.example");
    EXPECT_EQ(Dialog->GetNotification(1)->Subject, "New");
    EXPECT_EQ(Dialog->GetNotification(1)->Source, -1);
    EXPECT_EQ(Dialog->GetNotification(1)->Address, "first@lab.example");

    // Row 0 is now the second address. Its removal goes through, the add then fails on the empty
    // address, and one entry is left.
    Select(0);
    Dialog->EmailInput->clear();
    Dialog->btnChangeClick();
    EXPECT_EQ(Kit.LastError(), "Email Address missing");
    ASSERT_EQ(Dialog->GetNotificationCount(), 1);
    EXPECT_EQ(Dialog->GetNotification(0)->Subject, "New");
    // The visible rows and the dialog's copies have to stay in step, also after a refused add.
    EXPECT_EQ(Dialog->ListViewNotifications->topLevelItemCount(), 1);

    Dialog->EmailInput->setText("x@lab.example");
    Dialog->SubjectInput->clear();
    Dialog->btnAdd->click();
    EXPECT_EQ(Kit.LastError(), "Email Subject missing");
    // A plain Add that is refused removes nothing, unlike the change above.
    EXPECT_EQ(Dialog->GetNotificationCount(), 1);
}

} // namespace
