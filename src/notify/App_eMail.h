#pragma once

// Notification and test mails sent over SMTP by a worker thread, and the stored
// form of the account passwords.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Settings.h"

// The key of the password cipher is a value of the installation: the key
// "eMail_CipherKey" of "QTR_Deploy.ini" beside the executable (8 ASCII
// characters). Nothing is built in; without it no password can be read or stored.
std::string ReadMailCipherKey();
// Replaces the key that ReadMailCipherKey answers; empty returns to the file.
void SetMailCipherKey(const std::string& key);
// The installation has a key that can encipher a password, so one can be stored.
bool MailCipherKeyUsable();
// The installation's switch "eMail_AllowClearLogin=True" of "QTR_Deploy.ini":
// its SMTP server takes a login without TLS. Off without the file or the key.
bool ReadMailAllowClearLogin();

// The stored form: upper-case hexadecimal of the Rijndael-128 enciphered text,
// one byte per clear byte. An unusable key or stored text gives an empty result.
std::string EncipherMailPassword(const std::string& clear, const std::string& key);
std::string DecipherMailPassword(const std::string& pass, const std::string& key);

// ClearPassword to Pass and back with the installation's key. A stored
// password that cannot be deciphered leaves an error line (never the text).
void EncryptPassword(TEMailServerLogin& login);
void DecryptPassword(TEMailServerLogin& login);
// Deciphers Pass on first use; an empty Pass gives an empty password.
std::string GetPassword(TEMailServerLogin& login);
// A new account; a non-empty password is enciphered at once.
std::unique_ptr<TEMailServerLogin> CreateEMailServerLogin(const std::string& user, const std::string& host,
                                                          const std::string& password,
                                                          const std::string& sender, bool auth);

struct TMailMessage {
    std::string From;
    std::vector<std::string> Recipients;
    std::string Subject;
    std::string ContentType = "text/plain";
    std::vector<std::string> Body;
};

// The address inside "Name <address>", or the trimmed text.
std::string MailAddressOf(const std::string& entry);
// Addresses separated by commas or semicolons; empty entries are dropped.
std::vector<std::string> ParseMailRecipients(const std::string& text);
// The message as sent: CR/LF line ends, header values on one line each (line
// breaks in them become blanks), non-ASCII subjects encoded for mail headers.
std::string FormatMailMessage(const TMailMessage& message);

enum class TSmtpAuthType { satNone, satDefault };

struct TSmtpSettings {
    std::string Host;
    std::uint16_t Port = 25;
    std::string Username;
    std::string Password;
    TSmtpAuthType AuthType = TSmtpAuthType::satNone;
    // The connection must be enciphered (STARTTLS) before anything is sent:
    // set whenever the account logs in, unless the installation allows a clear
    // login. Without it STARTTLS is still used when the server offers it.
    bool RequireTls = false;
};

// The server could not be reached: the message was not taken and stays queued.
class EMailConnectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One SMTP connection at a time. Failures throw std::exception (EMailConnectError
// when the server was not reached).
class TSmtpTransport {
public:
    virtual ~TSmtpTransport() = default;
    virtual void Connect(const TSmtpSettings& settings) = 0;
    virtual void Send(const TMailMessage& message) = 0;
    virtual void Disconnect() = 0;
};

// libcurl; STARTTLS with certificate checks, required or when offered (see
// TSmtpSettings.RequireTls).
std::unique_ptr<TSmtpTransport> CreateCurlSmtpTransport();

// Mails waiting beyond this many are dropped with an error line.
inline constexpr std::size_t CMailQueueLimit = 100;

class TEMailSender;

class TEMailThread {
public:
    // Starts running at once.
    explicit TEMailThread(TEMailSender& sender);
    ~TEMailThread();
    TEMailThread(const TEMailThread&) = delete;
    TEMailThread& operator=(const TEMailThread&) = delete;

    // Shared with waiters, so that a wait outlives a worker freed by the next Send.
    struct TRunState {
        std::mutex Lock;
        std::condition_variable Event;
        bool Done = false;
        std::string ErrorText;
    };
    std::shared_ptr<TRunState> State() const { return FState; }
    // Read under the sender's lock.
    bool Terminated = false;

private:
    void Execute();

    TEMailSender& FSender; // borrowed: the sender frees its worker first
    std::shared_ptr<TRunState> FState;
    std::thread FThread;
};

class TEMailSender {
public:
    using TTransportFactory = std::function<std::unique_ptr<TSmtpTransport>()>;

    // Without a factory, mails go out through libcurl.
    explicit TEMailSender(TTransportFactory factory = {});
    virtual ~TEMailSender();
    TEMailSender(const TEMailSender&) = delete;
    TEMailSender& operator=(const TEMailSender&) = delete;

    // Keeps a copy; none clears the account.
    void SetServerLogin(const TEMailServerLogin* login);
    const TEMailServerLogin* GetServerLogin() const { return FLogin.get(); }

    static std::unique_ptr<TMailMessage> BuildMessage(const std::string& from, const std::string& recipients,
                                                      const std::string& subject,
                                                      const std::vector<std::string>& body);
    // Queues the mail; without an account with a host, or with CMailQueueLimit
    // mails waiting, it is dropped with an error line.
    void Send(std::unique_ptr<TMailMessage> message);
    // Empty when sent; otherwise the error text, also written to LogId.
    std::string SendAndWait(std::unique_ptr<TMailMessage> message);
    std::unique_ptr<TMailMessage> PopMessage();
    std::size_t QueueCount();
    TSmtpSettings GetSmtpSettings();

    std::string SenderAddress;
    int LogId = 1;
    std::int32_t WaitTimeoutMs = 120000;

private:
    friend class TEMailThread;
    // The worker's last look at the queue: marks it terminated when empty.
    std::unique_ptr<TMailMessage> PopOrFinish(TEMailThread& worker);
    // Empty when queued; otherwise why the mail was dropped.
    std::string Enqueue(std::unique_ptr<TMailMessage> message);
    void PushFront(std::unique_ptr<TMailMessage> message);

    std::mutex FLock;
    TTransportFactory FFactory;
    TSmtpSettings FSmtp;
    std::deque<std::unique_ptr<TMailMessage>> Queue;
    std::unique_ptr<TEMailThread> Thread;
    std::unique_ptr<TEMailServerLogin> FLogin;
};
