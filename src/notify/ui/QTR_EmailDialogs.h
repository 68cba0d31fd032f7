#pragma once

// The mail account dialog (default or own SMTP account, with a test mail) and
// the editor of the mail notifications. Both are modal, created once and keep
// their inputs between openings; the main window fills them before and takes
// their results after "Ok".

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UserInput.h"
#include "notify/Notifications.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TEMailServerLogin;
class TEMailSender;
struct TMailMessage;
class TSessionRegistry;

// What the port input takes.
TNumberField MailPortField();

class TFormConfigEmailServer : public QDialog {
public:
    explicit TFormConfigEmailServer(QWidget* parent = nullptr);

    std::string GetHostName() const;
    void SetHostName(const std::string& host);
    // Empty while the account does not log in.
    std::string GetUserName() const;
    void SetUserName(const std::string& user);
    std::string GetPassword() const;
    // Also hides the password again.
    void SetPassword(const std::string& password);
    bool GetAuthNeeded() const;
    void SetAuthNeeded(bool auth);
    // The sender input, or the default sender address when it is empty.
    std::string GetSenderName() const;
    bool GetDefaultServer() const;
    void SetDefaultServer(bool useDefault);
    // False with a message naming the field when the input is no port.
    bool GetPort(std::uint16_t& port, std::string& message) const;
    void SetPort(std::uint16_t port);

    // The sender input's text while it was never edited; borrowed account for
    // test mails over the default server.
    void SetDefaultSenderAddress(const std::string& address);
    void SetDefaultLogin(const TEMailServerLogin* login) { FDefaultLogin = login; }
    // Where the test mail's sender sends (tests); none for the real SMTP client.
    void SetSenderFactory(std::function<std::unique_ptr<TEMailSender>()> factory) {
        FSenderFactory = std::move(factory);
    }

    void btnSendClick();
    // Closes with "Ok" only when the port is a port.
    void btnOkClick();

    QLabel* CaptionPanel = nullptr;
    QCheckBox* cbDefaultServer = nullptr;
    QGroupBox* outServerBox = nullptr;
    QLineEdit* HostNameInput = nullptr;
    QLineEdit* PortInput = nullptr;
    QCheckBox* cbAuthNeeded = nullptr;
    QCheckBox* cbShowPassword = nullptr;
    QLineEdit* UserNameInput = nullptr;
    QLineEdit* PasswordInput = nullptr;
    QLineEdit* SenderNameInput = nullptr;
    // Shown while a password can be typed that the installation cannot keep.
    QLabel* LabelPasswordNotKept = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* EmailInput = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Refused while the test mail is on its way: the dialog waits for it.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void DefaultServerClick();
    void AuthNeededClick();
    void ShowPasswordClick();
    // Sends on a worker thread and waits in a local event loop, so that the
    // display goes on while a server does not answer; the buttons are off meanwhile.
    std::string SendAndWaitOutside(std::unique_ptr<TEMailSender> sender,
                                   std::unique_ptr<TMailMessage> message);

    std::string FDefaultSender;
    bool FSending = false;
    const TEMailServerLogin* FDefaultLogin = nullptr;
    std::function<std::unique_ptr<TEMailSender>()> FSenderFactory;
};

// One check group: the catalogue entries of a message group, item 0 standing for the whole group.
struct TCodeGroup {
    QGroupBox* Box = nullptr;
    std::vector<QCheckBox*> Items;
    std::vector<std::int32_t> Codes;
};

class TFormEmailNotify2 : public QDialog {
public:
    // The message catalogue must be built before.
    explicit TFormEmailNotify2(QWidget* parent = nullptr);
    ~TFormEmailNotify2() override;

    void SetSessions(TSessionRegistry* sessions);
    // Copies of the list's mail notifications; popup items stay out.
    void SetNotifications(TNotificationList* list);
    std::int32_t GetNotificationCount() const;
    // None outside 0..count - 1.
    TNotification* GetNotification(std::int32_t index) const;

    void btnAddClick();
    void btnChangeClick();
    void btnRemoveClick();
    // Item index of the selected class's group, as the user clicks it.
    void ClickCode(int item);
    TCodeGroup& SelectedGroup();

    QLabel* CaptionPanel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* EmailInput = nullptr;
    QLineEdit* SubjectInput = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnChange = nullptr;
    QPushButton* btnRemove = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QComboBox* ComboNotify = nullptr;
    QComboBox* ComboSource = nullptr;
    QComboBox* ComboPreSelect = nullptr;
    QStackedWidget* CodeStack = nullptr;
    std::array<TCodeGroup, 4> CodeGroups;
    QGroupBox* GroupBox3 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QTreeWidget* ListViewNotifications = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void AddNotificationRow(std::unique_ptr<TNotification> notification);
    void SelectionChanged();
    void ShowNotificationInputs(const TNotification& notification);
    void ShowCodes(const TNotification& notification);
    void MsgClassItemClick(int item);
    void ComboPreSelectChange();
    void InputChange();
    bool AnyCodeChecked();
    std::vector<std::int32_t> CollectCodes();
    void SelectSource(std::int32_t source);
    int SelectedRow() const;

    std::vector<std::unique_ptr<TNotification>> DialogNotifications;
    bool Updating = false;
    std::array<int, 4> FWidths = {76, 86, 114, 114};
};
