#include "notify/ui/QTR_EmailDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <exception>
#include <thread>

#include "components/QTR_GuiCalls.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "notify/App_eMail.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr const char* CServerCaption = "Configure Email Server";
constexpr const char* CNotifyCaption = "Email Notification";

QLabel* HiddenCaption(QWidget* parent) {
    auto* panel = new QLabel(parent);
    panel->setObjectName("CaptionPanel");
    panel->setStyleSheet("background: blue; color: white; font-weight: bold;");
    panel->hide();
    return panel;
}

QWidget* ButtonPanel(QWidget* parent, QPushButton*& ok, QPushButton*& cancel) {
    auto* panel = new QWidget(parent);
    panel->setObjectName("BottomPanel");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 6, 8, 6);
    row->addStretch(1);
    ok = new QPushButton("Ok", panel);
    ok->setObjectName("btnOk");
    cancel = new QPushButton("Cancel", panel);
    cancel->setObjectName("btnCancel");
    row->addWidget(ok);
    row->addWidget(cancel);
    return panel;
}

std::string Text(const QLineEdit* input) {
    return input->text().toStdString();
}

} // namespace

TNumberField MailPortField() {
    return {"Port", 1, 65535, true};
}

// ---------------------------------------------------------------------------

TFormConfigEmailServer::TFormConfigEmailServer(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigEmailServer");
    setWindowTitle(CServerCaption);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    CaptionPanel = HiddenCaption(this);

    auto* layout = new QVBoxLayout(this);
    cbDefaultServer = new QCheckBox("Use Default EMail Server", this);
    cbDefaultServer->setObjectName("cbDefaultServer");
    cbDefaultServer->setChecked(true);
    layout->addWidget(cbDefaultServer);

    outServerBox = new QGroupBox(" Outgoing Mail Server: ", this);
    outServerBox->setObjectName("outServerBox");
    auto* grid = new QGridLayout(outServerBox);
    HostNameInput = new QLineEdit(outServerBox);
    HostNameInput->setObjectName("HostNameInput");
    PortInput = new QLineEdit("25", outServerBox);
    PortInput->setObjectName("PortInput");
    PortInput->setMaximumWidth(60);
    cbAuthNeeded = new QCheckBox("Authentification needed", outServerBox);
    cbAuthNeeded->setObjectName("cbAuthNeeded");
    cbShowPassword = new QCheckBox("Show Password", outServerBox);
    cbShowPassword->setObjectName("cbShowPassword");
    UserNameInput = new QLineEdit(outServerBox);
    UserNameInput->setObjectName("UserNameInput");
    PasswordInput = new QLineEdit(outServerBox);
    PasswordInput->setObjectName("PasswordInput");
    PasswordInput->setEchoMode(QLineEdit::Password);
    SenderNameInput = new QLineEdit(outServerBox);
    SenderNameInput->setObjectName("SenderNameInput");
    grid->addWidget(new QLabel("SMTP Host: ", outServerBox), 0, 0);
    grid->addWidget(HostNameInput, 0, 1);
    grid->addWidget(new QLabel("Port:", outServerBox), 0, 2);
    grid->addWidget(PortInput, 0, 3);
    grid->addWidget(cbAuthNeeded, 1, 1);
    grid->addWidget(cbShowPassword, 1, 2, 1, 2);
    grid->addWidget(new QLabel("Account Name:", outServerBox), 2, 0);
    grid->addWidget(UserNameInput, 2, 1, 1, 3);
    grid->addWidget(new QLabel("Password:", outServerBox), 3, 0);
    grid->addWidget(PasswordInput, 3, 1, 1, 3);
    grid->addWidget(new QLabel("Email Sender:", outServerBox), 4, 0);
    grid->addWidget(SenderNameInput, 4, 1, 1, 3);
    LabelPasswordNotKept =
        new QLabel("The password cannot be kept without the installation's key", outServerBox);
    LabelPasswordNotKept->setObjectName("LabelPasswordNotKept");
    LabelPasswordNotKept->setStyleSheet("color: red;");
    LabelPasswordNotKept->hide();
    grid->addWidget(LabelPasswordNotKept, 5, 0, 1, 4);
    layout->addWidget(outServerBox);

    GroupBox1 = new QGroupBox(" Test Email Server Configuration: ", this);
    GroupBox1->setObjectName("GroupBox1");
    auto* test = new QHBoxLayout(GroupBox1);
    EmailInput = new QLineEdit(GroupBox1);
    EmailInput->setObjectName("EmailInput");
    btnSend = new QPushButton("Send", GroupBox1);
    btnSend->setObjectName("btnSend");
    test->addWidget(new QLabel("Email Address", GroupBox1));
    test->addWidget(EmailInput, 1);
    test->addWidget(btnSend);
    layout->addWidget(GroupBox1);
    layout->addStretch(1);
    layout->addWidget(ButtonPanel(this, btnOk, btnCancel));
    resize(432, 310);

    connect(cbDefaultServer, &QCheckBox::clicked, this, [this] { DefaultServerClick(); });
    connect(cbAuthNeeded, &QCheckBox::clicked, this, [this] { AuthNeededClick(); });
    connect(cbShowPassword, &QCheckBox::clicked, this, [this] { ShowPasswordClick(); });
    connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    DefaultServerClick();
}

void TFormConfigEmailServer::DefaultServerClick() {
    outServerBox->setEnabled(!cbDefaultServer->isChecked());
    HostNameInput->setEnabled(outServerBox->isEnabled());
    cbAuthNeeded->setEnabled(outServerBox->isEnabled());
    AuthNeededClick();
}

void TFormConfigEmailServer::AuthNeededClick() {
    const bool login = outServerBox->isEnabled() && cbAuthNeeded->isChecked();
    UserNameInput->setEnabled(login);
    PasswordInput->setEnabled(login);
    cbShowPassword->setEnabled(login);
    // Without the key a typed password would only live until the program ends.
    LabelPasswordNotKept->setVisible(login && !MailCipherKeyUsable());
}

void TFormConfigEmailServer::showEvent(QShowEvent* event) {
    AuthNeededClick();
    QDialog::showEvent(event);
}

void TFormConfigEmailServer::reject() {
    if (FSending) return;
    QDialog::reject();
}

void TFormConfigEmailServer::ShowPasswordClick() {
    PasswordInput->setEchoMode(cbShowPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

std::string TFormConfigEmailServer::GetHostName() const {
    return Text(HostNameInput);
}
void TFormConfigEmailServer::SetHostName(const std::string& host) {
    HostNameInput->setText(QString::fromStdString(host));
}
std::string TFormConfigEmailServer::GetUserName() const {
    return UserNameInput->isEnabled() ? Text(UserNameInput) : std::string();
}
void TFormConfigEmailServer::SetUserName(const std::string& user) {
    UserNameInput->setText(QString::fromStdString(user));
}
std::string TFormConfigEmailServer::GetPassword() const {
    return PasswordInput->isEnabled() ? Text(PasswordInput) : std::string();
}
void TFormConfigEmailServer::SetPassword(const std::string& password) {
    PasswordInput->setText(QString::fromStdString(password));
    cbShowPassword->setChecked(false);
    ShowPasswordClick();
}
bool TFormConfigEmailServer::GetAuthNeeded() const {
    return cbAuthNeeded->isEnabled() && cbAuthNeeded->isChecked();
}
void TFormConfigEmailServer::SetAuthNeeded(bool auth) {
    cbAuthNeeded->setChecked(auth);
    AuthNeededClick();
}
std::string TFormConfigEmailServer::GetSenderName() const {
    const std::string sender = Text(SenderNameInput);
    return sender.empty() ? FDefaultSender : sender;
}
bool TFormConfigEmailServer::GetDefaultServer() const {
    return cbDefaultServer->isChecked();
}
void TFormConfigEmailServer::SetDefaultServer(bool useDefault) {
    if (cbDefaultServer->isChecked() == useDefault) return;
    cbDefaultServer->setChecked(useDefault);
    DefaultServerClick();
}
void TFormConfigEmailServer::SetDefaultSenderAddress(const std::string& address) {
    if (Text(SenderNameInput) == FDefaultSender) SenderNameInput->setText(QString::fromStdString(address));
    FDefaultSender = address;
}

bool TFormConfigEmailServer::GetPort(std::uint16_t& port, std::string& message) const {
    double value = 0;
    if (!ParseTypedNumber(Text(PortInput), MailPortField(), DefaultFormatSettings(), value, message))
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

void TFormConfigEmailServer::SetPort(std::uint16_t port) {
    PortInput->setText(QString::number(port));
}

void TFormConfigEmailServer::btnOkClick() {
    std::uint16_t port = 25;
    std::string message;
    // The default account has its own port; a port is only needed for the own one.
    if (!GetDefaultServer() && !GetPort(port, message)) {
        ShowErrorBox(message, CServerCaption);
        PortInput->setFocus();
        return;
    }
    accept();
}

void TFormConfigEmailServer::btnSendClick() {
    if (GetHostName().empty()) {
        ShowErrorBox("SMTP Host name missing", CServerCaption);
        return;
    }
    if (Text(EmailInput).empty()) {
        ShowErrorBox("Email Address missing", CServerCaption);
        return;
    }
    try {
        std::unique_ptr<TEMailSender> sender =
            FSenderFactory ? FSenderFactory() : std::make_unique<TEMailSender>();
        if (GetDefaultServer()) {
            sender->SetServerLogin(FDefaultLogin);
        } else {
            std::uint16_t port = 25;
            std::string message;
            if (!GetPort(port, message)) {
                ShowErrorBox(message, CServerCaption);
                return;
            }
            std::unique_ptr<TEMailServerLogin> login = CreateEMailServerLogin(
                GetUserName(), GetHostName(), GetPassword(), GetSenderName(), GetAuthNeeded());
            login->Port = port;
            sender->SetServerLogin(login.get());
            TDebugConf::DebugLog(CUserInput, "ConfigEmailServer TestMail Login=" + GetHostName() + ", " +
                                                 GetUserName() + ", " +
                                                 (GetPassword().empty() ? "" : "mit Password, ") +
                                                 (GetAuthNeeded() ? "mit Auth" : "ohne Auth") +
                                                 ", SenderName=" + GetSenderName());
        }
        TDebugConf::DebugLog(CUserInput, "ConfigEmailServer TestMail to " + Text(EmailInput));
        const std::vector<std::string> body = {"Test email", "Test outgoing email server configuration"};
        const std::string error = SendAndWaitOutside(
            std::move(sender),
            TEMailSender::BuildMessage(GetSenderName(), Text(EmailInput), "Test EMail", body));
        if (error.empty())
            ShowInfoBox("Test Email Server Configuration: Ok", CServerCaption);
        else
            ShowErrorBox(error, CServerCaption);
    } catch (const std::exception& e) {
        ShowErrorBox(std::string("Configuration failure: ") + e.what(), CServerCaption);
    }
}

std::string TFormConfigEmailServer::SendAndWaitOutside(std::unique_ptr<TEMailSender> sender,
                                                       std::unique_ptr<TMailMessage> message) {
    std::string result;
    std::exception_ptr failure;
    QEventLoop loop;
    // The worker's end reaches the loop through this queue; declared after the
    // loop, it goes first, with a wake-up the loop no longer waits for.
    TGuiCalls ended;
    FSending = true;
    const std::array<QPushButton*, 3> buttons = {btnSend, btnOk, btnCancel};
    for (QPushButton* button : buttons)
        button->setEnabled(false);
    std::thread worker([&] {
        try {
            result = sender->SendAndWait(std::move(message));
            // Freeing the sender waits for its SMTP worker, which may still be
            // in its connect limit after the wait gave up.
            sender.reset();
        } catch (...) {
            failure = std::current_exception();
        }
        ended.Post([&loop] { loop.quit(); });
    });
    // Also ends when the application quits; the worker is waited for all the same.
    loop.exec();
    worker.join();
    for (QPushButton* button : buttons)
        button->setEnabled(true);
    FSending = false;
    if (failure) std::rethrow_exception(failure);
    return result;
}

// ---------------------------------------------------------------------------

namespace {

enum TNotifyColumn { colCheck, colNotify, colSource, colMessage, colAdditional, colAddress, colSubject };

constexpr std::array<int, 4> CColumnStartWidths = {76, 86, 114, 114};

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "/" : "") + lines[i];
    return text;
}

} // namespace

TFormEmailNotify2::TFormEmailNotify2(QWidget* parent) : QDialog(parent) {
    setObjectName("FormEmailNotify2");
    setWindowTitle(CNotifyCaption);
    QFont font("Sans");
    font.setPixelSize(11);
    setFont(font);
    setMinimumSize(864, 502);
    CaptionPanel = HiddenCaption(this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    layout->addLayout(top);

    GroupBox1 = new QGroupBox(" Email: ", this);
    auto* mail = new QGridLayout(GroupBox1);
    EmailInput = new QLineEdit(GroupBox1);
    EmailInput->setObjectName("EmailInput");
    EmailInput->setMinimumWidth(160);
    SubjectInput = new QLineEdit(CDefaultNotificationSubject, GroupBox1);
    SubjectInput->setObjectName("SubjectInput");
    btnAdd = new QPushButton("Add", GroupBox1);
    btnChange = new QPushButton("Change", GroupBox1);
    btnRemove = new QPushButton("Remove", GroupBox1);
    for (QPushButton* button : {btnAdd, btnChange, btnRemove})
        button->setEnabled(false);
    mail->addWidget(new QLabel("Address", GroupBox1), 0, 0);
    mail->addWidget(EmailInput, 0, 1);
    mail->addWidget(new QLabel("Subject", GroupBox1), 1, 0);
    mail->addWidget(SubjectInput, 1, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnChange);
    buttons->addWidget(btnRemove);
    mail->addLayout(buttons, 2, 0, 1, 2);
    mail->setRowStretch(3, 1);
    top->addWidget(GroupBox1, 0);

    GroupBox2 = new QGroupBox(" Message: ", this);
    auto* message = new QGridLayout(GroupBox2);
    ComboNotify = new QComboBox(GroupBox2);
    ComboNotify->addItems({"Once", "Always"});
    ComboSource = new QComboBox(GroupBox2);
    ComboSource->addItem("- All -", -1);
    ComboPreSelect = new QComboBox(GroupBox2);
    ComboPreSelect->addItems(
        {"Error, Warning", "Info", "Internal Hardware Error", "Internal Software Error"});
    for (QComboBox* combo : {ComboNotify, ComboSource, ComboPreSelect})
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    message->addWidget(new QLabel("Notify", GroupBox2), 0, 0);
    message->addWidget(ComboNotify, 0, 1);
    message->addWidget(new QLabel("Source", GroupBox2), 0, 2);
    message->addWidget(ComboSource, 0, 3);
    message->addWidget(new QLabel("Class", GroupBox2), 0, 4);
    message->addWidget(ComboPreSelect, 0, 5);
    CodeStack = new QStackedWidget(GroupBox2);
    const std::array<const char*, 4> names = {"MsgClassErrorWarning", "MsgClassInfos", "MsgClassHW",
                                              "MsgClassSW"};
    const std::array<int, 4> columns = {2, 3, 2, 3};
    for (std::size_t g = 0; g < CodeGroups.size(); ++g) {
        TCodeGroup& group = CodeGroups[g];
        group.Box = new QGroupBox(names[g], CodeStack);
        group.Box->setObjectName(names[g]);
        auto* grid = new QGridLayout(group.Box);
        grid->setVerticalSpacing(1);
        const TMessArray* entries = MessageGroups[g].Messages;
        const int count = entries ? static_cast<int>(entries->size()) : 0;
        const int rows = (count + columns[g] - 1) / std::max(1, columns[g]);
        for (int i = 0; i < count; ++i) {
            const TMessageRecord& entry = (*entries)[static_cast<std::size_t>(i)];
            auto* item = new QCheckBox(QString::fromStdString(entry.Text), group.Box);
            // Column by column, as the catalogue reads.
            grid->addWidget(item, i % std::max(1, rows), i / std::max(1, rows));
            group.Items.push_back(item);
            group.Codes.push_back(entry.Code);
            connect(item, &QCheckBox::clicked, this, [this, i] { MsgClassItemClick(i); });
        }
        CodeStack->addWidget(group.Box);
    }
    message->addWidget(CodeStack, 1, 0, 1, 6);
    top->addWidget(GroupBox2, 1);

    GroupBox3 = new QGroupBox(" Additional Text: ", this);
    auto* extra = new QVBoxLayout(GroupBox3);
    Memo1 = new QPlainTextEdit(GroupBox3);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    extra->addWidget(Memo1);
    GroupBox3->setMaximumWidth(150);
    top->addWidget(GroupBox3, 0);

    ListViewNotifications = new QTreeWidget(this);
    ListViewNotifications->setObjectName("ListViewNotifications");
    ListViewNotifications->setHeaderLabels(
        {"", "Notify", "Source", "Message", "Additional", "Email Address", "Email Subject"});
    ListViewNotifications->setRootIsDecorated(false);
    ListViewNotifications->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewNotifications->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewNotifications->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewNotifications->header()->setSectionsClickable(false);
    ListViewNotifications->header()->setStretchLastSection(true);
    const std::array<int, 7> widths = {20, 58, 60, 76, 86, 114, 448};
    for (int c = 0; c < 7; ++c)
        ListViewNotifications->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    layout->addWidget(ListViewNotifications, 1);
    layout->addWidget(ButtonPanel(this, btnOk, btnCancel));
    // Wider where the fonts need it, so that no code text is cut.
    const QSize least = layout->minimumSize();
    setMinimumSize(std::max(864, least.width()), std::max(502, least.height()));
    resize(std::max(864, least.width()), std::max(541, least.height()));

    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnChange, &QPushButton::clicked, this, [this] { btnChangeClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboPreSelect, &QComboBox::activated, this, [this] { ComboPreSelectChange(); });
    connect(ComboNotify, &QComboBox::activated, this, [this] { InputChange(); });
    connect(ComboSource, &QComboBox::activated, this, [this] { InputChange(); });
    connect(EmailInput, &QLineEdit::textEdited, this, [this] { InputChange(); });
    connect(SubjectInput, &QLineEdit::textEdited, this, [this] { InputChange(); });
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        if (!Updating) InputChange();
    });
    connect(ListViewNotifications, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    connect(ListViewNotifications, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        const int index = ListViewNotifications->indexOfTopLevelItem(row);
        if (column == colCheck && index >= 0 && index < GetNotificationCount())
            DialogNotifications[static_cast<std::size_t>(index)]->Enabled =
                row->checkState(colCheck) == Qt::Checked;
    });
}

TFormEmailNotify2::~TFormEmailNotify2() = default;

void TFormEmailNotify2::SetSessions(TSessionRegistry* sessions) {
    ComboSource->clear();
    ComboSource->addItem("- All -", -1);
    if (sessions) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (sessions->Get(i)) ComboSource->addItem(QString(QChar(SessionLetter(i))), i);
    }
    ComboSource->setCurrentIndex(0);
}

void TFormEmailNotify2::SelectSource(std::int32_t source) {
    int index = ComboSource->findData(source);
    if (index < 0) {
        // A session no longer open: its entry comes back so that the notification keeps its source.
        ComboSource->addItem(QString(QChar(SessionLetter(source))), source);
        index = ComboSource->count() - 1;
    }
    ComboSource->setCurrentIndex(index);
}

void TFormEmailNotify2::SetNotifications(TNotificationList* list) {
    Updating = true;
    ListViewNotifications->clear();
    DialogNotifications.clear();
    FWidths = CColumnStartWidths;
    std::string firstAddress;
    bool first = true;
    if (list) {
        for (const TNotification& item : list->Snapshot()) {
            if (item.Mode == nmBig) continue;
            if (first) firstAddress = item.Address;
            first = false;
            AddNotificationRow(TNotification::CreateCopy(item));
        }
    }
    EmailInput->setText(QString::fromStdString(firstAddress));
    for (TCodeGroup& group : CodeGroups)
        for (QCheckBox* item : group.Items)
            item->setChecked(false);
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(false);
    btnChange->setEnabled(false);
    Updating = false;
}

std::int32_t TFormEmailNotify2::GetNotificationCount() const {
    return static_cast<std::int32_t>(DialogNotifications.size());
}

TNotification* TFormEmailNotify2::GetNotification(std::int32_t index) const {
    if (index < 0 || index >= GetNotificationCount()) return nullptr;
    return DialogNotifications[static_cast<std::size_t>(index)].get();
}

void TFormEmailNotify2::AddNotificationRow(std::unique_ptr<TNotification> notification) {
    const TNotification& n = *notification;
    DialogNotifications.push_back(std::move(notification));
    const bool wasUpdating = Updating;
    Updating = true;
    auto* row = new QTreeWidgetItem();
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    row->setCheckState(colCheck, n.Enabled ? Qt::Checked : Qt::Unchecked);
    row->setText(colNotify, QString::fromStdString(n.ModeText()));
    row->setText(colSource, n.Source == -1 ? QString("All") : QString(QChar(SessionLetter(n.Source))));
    const std::array<std::string, 4> cells = {n.CodeText, JoinLines(n.Lines), n.Address, n.Subject};
    const QFontMetrics metrics(ListViewNotifications->font());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int column = colMessage + static_cast<int>(i);
        const QString text = QString::fromStdString(cells[i]);
        row->setText(column, text);
        if (text.size() > ListViewNotifications->headerItem()->text(column).size()) {
            FWidths[i] = std::max(FWidths[i], metrics.horizontalAdvance(text) + 12);
            if (column != colSubject) ListViewNotifications->setColumnWidth(column, FWidths[i]);
        }
    }
    ListViewNotifications->addTopLevelItem(row);
    Updating = wasUpdating;
}

int TFormEmailNotify2::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = ListViewNotifications->selectedItems();
    return selected.isEmpty() ? -1 : ListViewNotifications->indexOfTopLevelItem(selected.front());
}

void TFormEmailNotify2::SelectionChanged() {
    // Rows the dialog removes itself leave the edited inputs alone.
    if (Updating) return;
    const int row = SelectedRow();
    if (row >= 0 && row < GetNotificationCount()) {
        ShowNotificationInputs(*DialogNotifications[static_cast<std::size_t>(row)]);
        btnRemove->setEnabled(true);
    } else {
        btnRemove->setEnabled(false);
    }
    btnAdd->setEnabled(false);
    btnChange->setEnabled(false);
}

void TFormEmailNotify2::ShowNotificationInputs(const TNotification& n) {
    Updating = true;
    ComboNotify->setCurrentIndex(std::clamp<int>(n.Mode, 0, 1));
    SelectSource(n.Source);
    QStringList lines;
    for (const std::string& line : n.Lines)
        lines << QString::fromStdString(line);
    Memo1->setPlainText(lines.join('\n'));
    EmailInput->setText(QString::fromStdString(n.Address));
    SubjectInput->setText(QString::fromStdString(n.Subject));
    ComboPreSelect->setCurrentIndex(std::clamp<int>(n.NotifyClass, 0, 3));
    CodeStack->setCurrentIndex(ComboPreSelect->currentIndex());
    Updating = false;
    ShowCodes(n);
}

TCodeGroup& TFormEmailNotify2::SelectedGroup() {
    return CodeGroups[static_cast<std::size_t>(std::clamp(ComboPreSelect->currentIndex(), 0, 3))];
}

void TFormEmailNotify2::ShowCodes(const TNotification& n) {
    TCodeGroup& group = SelectedGroup();
    Updating = true;
    for (QCheckBox* item : group.Items)
        item->setChecked(false);
    bool whole = false;
    for (std::int32_t code : n.Codes)
        for (std::size_t i = 0; i < group.Items.size(); ++i)
            if (group.Codes[i] == code) {
                group.Items[i]->setChecked(true);
                whole = whole || i == 0;
            }
    Updating = false;
    if (whole) MsgClassItemClick(0);
}

void TFormEmailNotify2::ClickCode(int item) {
    TCodeGroup& group = SelectedGroup();
    if (item < 0 || item >= static_cast<int>(group.Items.size())) return;
    group.Items[static_cast<std::size_t>(item)]->click();
}

void TFormEmailNotify2::MsgClassItemClick(int item) {
    if (Updating) return;
    TCodeGroup& group = SelectedGroup();
    if (item < 0 || item >= static_cast<int>(group.Items.size())) return;
    Updating = true;
    const bool checked = group.Items[static_cast<std::size_t>(item)]->isChecked();
    if (item > 0 && checked) {
        const bool all = std::all_of(group.Items.begin() + 1, group.Items.end(),
                                     [](const QCheckBox* box) { return box->isChecked(); });
        if (all) group.Items.front()->setChecked(true);
    } else if (item > 0) {
        group.Items.front()->setChecked(false);
    } else {
        for (std::size_t i = 1; i < group.Items.size(); ++i)
            group.Items[i]->setChecked(checked);
    }
    group.Box->update();
    Updating = false;
    btnChange->setEnabled(SelectedRow() >= 0);
    btnAdd->setEnabled(AnyCodeChecked());
}

void TFormEmailNotify2::ComboPreSelectChange() {
    CodeStack->setCurrentIndex(ComboPreSelect->currentIndex());
    btnAdd->setEnabled(AnyCodeChecked());
    btnChange->setEnabled(false);
    btnRemove->setEnabled(false);
}

void TFormEmailNotify2::InputChange() {
    if (Updating) return;
    btnAdd->setEnabled(AnyCodeChecked());
    btnChange->setEnabled(SelectedRow() >= 0);
}

bool TFormEmailNotify2::AnyCodeChecked() {
    const TCodeGroup& group = SelectedGroup();
    return std::any_of(group.Items.begin(), group.Items.end(),
                       [](const QCheckBox* box) { return box->isChecked(); });
}

std::vector<std::int32_t> TFormEmailNotify2::CollectCodes() {
    const TCodeGroup& group = SelectedGroup();
    if (!group.Items.empty() && group.Items.front()->isChecked()) return {group.Codes.front()};
    std::vector<std::int32_t> codes;
    for (std::size_t i = 1; i < group.Items.size(); ++i)
        if (group.Items[i]->isChecked()) codes.push_back(group.Codes[i]);
    return codes;
}

void TFormEmailNotify2::btnAddClick() {
    if (Text(EmailInput).empty()) {
        ShowErrorBox("Email Address missing", CNotifyCaption);
        return;
    }
    if (Text(SubjectInput).empty()) {
        ShowErrorBox("Email Subject missing", CNotifyCaption);
        return;
    }
    auto n = std::make_unique<TNotification>();
    n->Enabled = true;
    n->Mode = ComboNotify->currentIndex() == 1 ? nmAlways : nmOnce;
    n->Source = ComboSource->currentIndex() < 0 ? -1 : ComboSource->currentData().toInt();
    n->NotifyClass = static_cast<std::uint8_t>(std::clamp(ComboPreSelect->currentIndex(), 0, 3));
    const QString memo = Memo1->toPlainText();
    if (!memo.isEmpty())
        for (const QString& line : memo.split('\n'))
            n->Lines.push_back(line.toStdString());
    n->Address = Text(EmailInput);
    n->Subject = Text(SubjectInput);
    n->Codes = CollectCodes();
    n->UpdateCodeText();
    AddNotificationRow(std::move(n));
    btnAdd->setEnabled(false);
    Updating = true;
    for (QCheckBox* item : SelectedGroup().Items)
        item->setChecked(false);
    Updating = false;
}

void TFormEmailNotify2::btnChangeClick() {
    Updating = true;
    btnRemoveClick();
    Updating = false;
    btnAddClick();
}

void TFormEmailNotify2::btnRemoveClick() {
    const int row = SelectedRow();
    if (row < 0 || row >= GetNotificationCount()) return;
    const bool wasUpdating = Updating;
    Updating = true;
    // Take the row out before its notification, so that nothing reads a freed one.
    delete ListViewNotifications->takeTopLevelItem(row);
    DialogNotifications.erase(DialogNotifications.begin() + row);
    ListViewNotifications->clearSelection();
    Updating = wasUpdating;
    btnAdd->setEnabled(true);
    btnChange->setEnabled(false);
    btnRemove->setEnabled(false);
}
