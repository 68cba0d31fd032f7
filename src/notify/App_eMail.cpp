/*
 * Queues mails, sends them over SMTP from a worker thread and enciphers the account's password for
 * storage. SetServerLogin turns a login into connection settings; Enqueue adds a mail and starts a
 * worker when none is active. The worker copies the settings once, connects a transport and sends
 * until the queue is empty, so a new login counts from the next run. FLock guards the queue, the
 * settings and the worker's Terminated flag. The run state has a lock of its own, through which
 * SendAndWait learns the result.
 */
#include "notify/App_eMail.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/AppPaths.h"
#include "core/App_Settings.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr const char* CDeploymentFile = "QTR_Deploy.ini";
constexpr const char* CCipherKeyKey = "eMail_CipherKey";
constexpr const char* CAllowClearLoginKey = "eMail_AllowClearLogin";
constexpr std::size_t CBlock = 16;
using TBlock = std::array<unsigned char, CBlock>;

// Guards GKeyOverride, which can be set on one thread and read on another.
std::mutex GKeyLock;
// Goes before the key of the deployment file; empty means no override.
std::string GKeyOverride;

// One Rijndael-128 block operation; the feedback chaining is done by hand since
// the stored form uses its own mode for the tail bytes.
class TBlockCipher {
public:
    // A key shorter than 16 bytes is filled up with zero bytes and a longer one would be cut;
    // KeyUsable turns the longer ones away first. Check Ok() before use.
    explicit TBlockCipher(const std::string& key) {
        TBlock keyBytes{};
        std::memcpy(keyBytes.data(), key.data(), std::min(key.size(), CBlock));
        FEnc = EVP_CIPHER_CTX_new();
        FDec = EVP_CIPHER_CTX_new();
        FOk = FEnc && FDec &&
              EVP_EncryptInit_ex(FEnc, EVP_aes_128_ecb(), nullptr, keyBytes.data(), nullptr) == 1 &&
              EVP_DecryptInit_ex(FDec, EVP_aes_128_ecb(), nullptr, keyBytes.data(), nullptr) == 1;
        if (FOk) {
            // With padding on, the decrypting context holds back the last block, and Run would see
            // a length of 0 instead of 16.
            EVP_CIPHER_CTX_set_padding(FEnc, 0);
            EVP_CIPHER_CTX_set_padding(FDec, 0);
        }
        // Wipes the local copy of the key; the contexts have their own key schedule by now.
        OPENSSL_cleanse(keyBytes.data(), keyBytes.size());
    }
    ~TBlockCipher() {
        EVP_CIPHER_CTX_free(FEnc);
        EVP_CIPHER_CTX_free(FDec);
    }
    // A copy would free the same two contexts a second time.
    TBlockCipher(const TBlockCipher&) = delete;
    TBlockCipher& operator=(const TBlockCipher&) = delete;

    bool Ok() const { return FOk; }
    TBlock Encode(const TBlock& in) { return Run(FEnc, in); }
    TBlock Decode(const TBlock& in) { return Run(FDec, in); }

private:
    TBlock Run(EVP_CIPHER_CTX* ctx, const TBlock& in) {
        TBlock out{};
        int len = 0;
        // EVP_CipherUpdate takes its direction from the context. A failure clears FOk for good, so
        // callers can run many blocks and check once at the end.
        if (EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(CBlock)) != 1 ||
            len != static_cast<int>(CBlock))
            FOk = false;
        return out;
    }

    EVP_CIPHER_CTX* FEnc = nullptr;
    EVP_CIPHER_CTX* FDec = nullptr;
    bool FOk = false;
};

// Accepts 1 to 16 printable ASCII characters, which is what fits into one cipher block without
// cutting.
bool KeyUsable(const std::string& key) {
    if (key.empty() || key.size() > CBlock) return false;
    for (unsigned char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Enciphers (encode) or deciphers the bytes; empty when the cipher fails.
std::string RunMailCipher(const std::string& in, const std::string& key, bool encode) {
    TBlockCipher cipher(key);
    if (!cipher.Ok()) return {};
    // The start value comes from the key alone: a block of 0xFF, enciphered. Both directions can
    // work it out, so it is not stored with the text.
    TBlock feedback;
    feedback.fill(0xFF);
    feedback = cipher.Encode(feedback);
    std::string out(in.size(), '\0');
    std::size_t pos = 0;
    // Handles the full blocks; the rest goes to the second loop. For 20 bytes this loop does 16
    // and the other does 4, so the output is as long as the input.
    for (; pos + CBlock <= in.size(); pos += CBlock) {
        TBlock block;
        std::memcpy(block.data(), in.data() + pos, CBlock);
        TBlock result;
        TBlock cipherBlock;
        if (encode) {
            for (std::size_t i = 0; i < CBlock; ++i)
                block[i] ^= feedback[i];
            result = cipher.Encode(block);
            cipherBlock = result;
        } else {
            // Kept before deciphering, because the feedback needs the cipher bytes in both
            // directions.
            cipherBlock = block;
            result = cipher.Decode(block);
            for (std::size_t i = 0; i < CBlock; ++i)
                result[i] ^= feedback[i];
        }
        // The feedback gathers all cipher blocks so far by XOR, where plain CBC would replace it.
        // Changing this makes stored passwords unreadable after their first block.
        for (std::size_t i = 0; i < CBlock; ++i)
            feedback[i] ^= cipherBlock[i];
        std::memcpy(out.data() + pos, result.data(), CBlock);
    }
    // The tail works byte by byte: the feedback is enciphered, and the first byte of the result
    // masks one byte of text. That is why Encode is used for deciphering too.
    for (; pos < in.size(); ++pos) {
        const TBlock b = cipher.Encode(feedback);
        const auto inByte = static_cast<unsigned char>(in[pos]);
        const auto outByte = static_cast<unsigned char>(inByte ^ b[0]);
        const unsigned char c = encode ? outByte : inByte;
        // Shifts the feedback left by one byte and mixes the cipher byte into the last place, so
        // the next mask depends on it.
        std::memmove(feedback.data(), feedback.data() + 1, CBlock - 1);
        feedback[CBlock - 1] ^= c;
        out[pos] = static_cast<char>(outByte);
    }
    OPENSSL_cleanse(feedback.data(), feedback.size());
    // Asked again, since a block may have failed on the way; an empty result is better than a
    // partly wrong one.
    if (!cipher.Ok()) return {};
    return out;
}

std::string UpperHex(const std::string& bytes) {
    static constexpr char CDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives 0 to 15 for bytes from 0x80 up as well: 0xA7 becomes "A7".
    for (unsigned char c : bytes) {
        hex += CDigits[c >> 4];
        hex += CDigits[c & 0x0F];
    }
    return hex;
}

// A header value never starts a new header line.
std::string OneLine(const std::string& text) {
    // Each CR and each LF becomes its own space, so the length stays the same and a CR LF pair
    // gives two spaces.
    std::string result = text;
    for (char& c : result)
        if (c == '\r' || c == '\n') c = ' ';
    return result;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string Base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the zero that
    // EVP_EncodeBlock writes: 4 bytes need 4 * 2 + 1 = 9. The resize below drops that zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    return out;
}

std::string DateHeader() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // UTC, to match the fixed "+0000". The _r form fills a local struct, since mails are formatted
    // on a worker thread.
    gmtime_r(&now, &tm);
    // Mail dates need the English names, so they are spelled out here and do not depend on the
    // locale.
    static constexpr std::array<const char*, 7> CDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> CMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", CDays[tm.tm_wday % 7],
                  tm.tm_mday, CMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

} // namespace

namespace {

// A value of the installation's file; empty without the file or the key.
std::string ReadDeploymentValue(const char* key) {
    const std::string fileName = GetAppDir() + CDeploymentFile;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return {};
    TAppSettings deployment;
    // Loaded anew on each call, so a changed file takes effect without a restart.
    deployment.LoadFromFile(fileName);
    return deployment.ReadString(key, "");
}

} // namespace

// The lock is let go before the file is read, so a slow disk does not hold up SetMailCipherKey.
std::string ReadMailCipherKey() {
    {
        std::lock_guard<std::mutex> guard(GKeyLock);
        if (!GKeyOverride.empty()) return GKeyOverride;
    }
    return ReadDeploymentValue(CCipherKeyKey);
}

// Needs exactly "True". A missing file, a missing key or "true" counts as no.
bool ReadMailAllowClearLogin() {
    return ReadDeploymentValue(CAllowClearLoginKey) == "True";
}

// An empty key takes the override away, and the deployment file counts again.
void SetMailCipherKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(GKeyLock);
    GKeyOverride = key;
}

bool MailCipherKeyUsable() {
    return KeyUsable(ReadMailCipherKey());
}

// Gives two hex digits per byte, so a password of 20 bytes becomes 40 characters. Empty means no
// password, an unusable key or a failed cipher; callers tell these apart by looking at the clear
// text.
std::string EncipherMailPassword(const std::string& clear, const std::string& key) {
    if (clear.empty() || !KeyUsable(key)) return {};
    return UpperHex(RunMailCipher(clear, key, true));
}

std::string DecipherMailPassword(const std::string& pass, const std::string& key) {
    if (pass.empty() || !KeyUsable(key)) return {};
    const std::string bytes = HexToBytes(pass);
    // No bytes from the hex text means there is nothing to decipher, and the caller gets the same
    // empty result as for an unusable key.
    if (bytes.empty()) return {};
    return RunMailCipher(bytes, key, false);
}

// Pass is overwritten in each case: an empty clear password or a failure leaves it empty, so no
// older stored password stays behind beside a new clear one.
void EncryptPassword(TEMailServerLogin& login) {
    login.Pass = EncipherMailPassword(login.ClearPassword, ReadMailCipherKey());
    if (!login.ClearPassword.empty() && login.Pass.empty())
        LogError(1, "EncryptPassword: no usable mail cipher key, the password is not stored");
}

void DecryptPassword(TEMailServerLogin& login) {
    login.ClearPassword = DecipherMailPassword(login.Pass, ReadMailCipherKey());
    if (!login.Pass.empty() && login.ClearPassword.empty())
        TDebugConf::DebugLogError(0, "DecryptPassword: the stored mail password of " + login.User + "@" +
                                         login.Host +
                                         " cannot be deciphered (no usable mail cipher key, or damaged)");
}

// Deciphers on first use and keeps the result in the login, which is why the argument is not
// const. A clear password already present is used as it is.
std::string GetPassword(TEMailServerLogin& login) {
    if (!login.Pass.empty() && login.ClearPassword.empty()) DecryptPassword(login);
    return login.ClearPassword;
}

std::unique_ptr<TEMailServerLogin> CreateEMailServerLogin(const std::string& user, const std::string& host,
                                                          const std::string& password,
                                                          const std::string& sender, bool auth) {
    auto login = std::make_unique<TEMailServerLogin>();
    login->User = user;
    login->Host = host;
    login->ClearPassword = password;
    login->Sender = sender;
    login->Auth = auth;
    if (!password.empty()) EncryptPassword(*login);
    return login;
}

// "Name <addr>" gives "addr", and text without brackets is taken whole. The search starts from the
// last '<', so one inside the display name does no harm. Without a closing '>' the rest of the
// text counts.
std::string MailAddressOf(const std::string& entry) {
    std::string text = OneLine(entry);
    const auto open = text.rfind('<');
    if (open != std::string::npos) {
        const auto close = text.find('>', open);
        text = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    // Removes stray brackets, because Send puts its own pair around the address.
    std::string address;
    for (char c : text)
        if (c != '<' && c != '>') address += c;
    return Trim(address);
}

// Splits at commas and semicolons and keeps the order: "a; b,,c" gives a, b and c. Duplicates are
// kept.
std::vector<std::string> ParseMailRecipients(const std::string& text) {
    std::vector<std::string> result;
    std::string current;
    auto flush = [&] {
        std::string entry = Trim(OneLine(current));
        // The address decides whether the entry counts, but the entry is stored whole, so the
        // display name still appears in the "To" header.
        if (!MailAddressOf(entry).empty()) result.push_back(entry);
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';')
            flush();
        else
            current += c;
    }
    // The last entry has no separator behind it and would be lost without this call.
    flush();
    return result;
}

// Writes the headers, an empty line and the body, with CR LF at each line end as SMTP requires.
// Header values from the message pass through OneLine, so a line break in them cannot end the
// header early.
std::string FormatMailMessage(const TMailMessage& message) {
    std::string to;
    for (const std::string& r : message.Recipients) {
        if (!to.empty()) to += ", ";
        to += OneLine(r);
    }
    const std::string subject = OneLine(message.Subject);
    std::string text;
    text += "Date: " + DateHeader() + "\r\n";
    text += "From: " + OneLine(message.From) + "\r\n";
    text += "To: " + to + "\r\n";
    // Header text has to be ASCII, so a subject with other characters goes out as a Base64 encoded
    // word; a plain one stays readable.
    text += "Subject: " + (IsAscii(subject) ? subject : "=?UTF-8?B?" + Base64(subject) + "?=") + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: " + OneLine(message.ContentType) + "; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n";
    text += "\r\n";
    for (const std::string& line : message.Body) {
        for (char c : line) {
            // A body entry may hold several lines. Each '\n' becomes CR LF and each '\r' is
            // dropped, so "a\r\nb" and "a\nb" come out the same.
            if (c == '\n')
                text += "\r\n";
            else if (c != '\r')
                text += c;
        }
        text += "\r\n";
    }
    return text;
}

namespace {

// Host names and addresses only: anything else could change the URL.
bool HostUsable(const std::string& host) {
    // 253 characters is the longest DNS name in text form. Colons and brackets are let through
    // below for IPv6 addresses.
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

class TCurlSmtpTransport : public TSmtpTransport {
public:
    TCurlSmtpTransport() {
        // Static, so all transports share one flag and curl's global setup runs once for the
        // process.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    ~TCurlSmtpTransport() override { Disconnect(); }

    // Opens no network connection yet: it checks the host, keeps the settings and creates the
    // handle. An unreachable server therefore shows up in the first Send.
    void Connect(const TSmtpSettings& settings) override {
        Disconnect();
        if (!HostUsable(settings.Host)) throw EMailConnectError("invalid SMTP host name");
        FSettings = settings;
        FCurl = curl_easy_init();
        if (!FCurl) throw EMailConnectError("curl_easy_init failed");
    }

    // One handle for the whole run: curl keeps the connection open between mails.
    void Send(const TMailMessage& message) override {
        if (!FCurl) throw EMailConnectError("not connected");
        // An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
        // "[::1]". A host already in brackets is left alone.
        const std::string host =
            FSettings.Host.find(':') != std::string::npos && FSettings.Host.front() != '['
                ? "[" + FSettings.Host + "]"
                : FSettings.Host;
        const std::string url = "smtp://" + host + ":" + std::to_string(FSettings.Port);
        // Held in members because Read fetches the text piece by piece while curl_easy_perform
        // runs.
        FPayload = FormatMailMessage(message);
        FOffset = 0;
        const std::string from = "<" + MailAddressOf(message.From) + ">";
        // curl keeps the pointer and does not copy the list, so it may be freed only after the
        // transfer.
        curl_slist* recipients = nullptr;
        for (const std::string& r : message.Recipients)
            recipients = curl_slist_append(recipients, ("<" + MailAddressOf(r) + ">").c_str());
        char errorBuffer[CURL_ERROR_SIZE] = {};

        // Clears the options of the previous mail but keeps the open connection, so every option
        // has to be set again below.
        curl_easy_reset(FCurl);
        curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "smtp");
        // CURLUSESSL_ALL fails the transfer when the server offers no TLS; CURLUSESSL_TRY goes on
        // without it.
        curl_easy_setopt(FCurl, CURLOPT_USE_SSL,
                         static_cast<long>(FSettings.RequireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(FCurl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(FCurl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(FCurl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(FCurl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(FCurl, CURLOPT_READFUNCTION, &TCurlSmtpTransport::Read);
        curl_easy_setopt(FCurl, CURLOPT_READDATA, this);
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errorBuffer);
        // Keeps curl from using signals for timeouts, which do not go well with worker threads.
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT, 30L);
        // Gives up when less than 1 byte per second moves for 60 seconds. A large mail on a slow
        // line is not cut off, as it would be by a limit on the total time.
        curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME, 60L);
        if (FSettings.AuthType == TSmtpAuthType::satDefault) {
            curl_easy_setopt(FCurl, CURLOPT_USERNAME, FSettings.Username.c_str());
            curl_easy_setopt(FCurl, CURLOPT_PASSWORD, FSettings.Password.c_str());
            curl_easy_setopt(FCurl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        }
        const CURLcode code = curl_easy_perform(FCurl);
        curl_slist_free_all(recipients);
        // The password must not stay in the handle longer than the transfer.
        curl_easy_setopt(FCurl, CURLOPT_PASSWORD, "");
        // The buffer is a local array and the handle outlives this call, so the pointer has to be
        // taken back.
        curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, nullptr);
        FPayload.clear();
        if (code == CURLE_OK) return;
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code);
        if (code == CURLE_USE_SSL_FAILED)
            text = "the SMTP server offers no STARTTLS: the login is not sent in clear (" + text + ")";
        // The exception type decides what happens to the mail: the worker puts it back into the
        // queue for EMailConnectError. For other errors the mail is gone and the run ends.
        if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT)
            throw EMailConnectError(text);
        throw std::runtime_error(text);
    }

    // Can be called repeatedly, as Connect and the destructor do. Afterwards Send throws until the
    // next Connect.
    void Disconnect() override {
        if (FCurl) curl_easy_cleanup(FCurl);
        FCurl = nullptr;
        FSettings.Password.clear();
    }

private:
    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* data) {
        auto* self = static_cast<TCurlSmtpTransport*>(data);
        const std::size_t room = size * count;
        const std::size_t left = self->FPayload.size() - self->FOffset;
        // Hands out what fits: 5000 bytes with room for 2000 go as 2000, 2000 and 1000. The next
        // call returns 0, which tells curl the mail is complete.
        const std::size_t n = std::min(room, left);
        std::memcpy(buffer, self->FPayload.data() + self->FOffset, n);
        self->FOffset += n;
        return n;
    }

    CURL* FCurl = nullptr;
    TSmtpSettings FSettings;
    std::string FPayload;
    std::size_t FOffset = 0;
};

} // namespace

std::unique_ptr<TSmtpTransport> CreateCurlSmtpTransport() {
    return std::make_unique<TCurlSmtpTransport>();
}

// The thread starts while FThread is being built, so the members that Execute uses must be
// declared before it.
TEMailThread::TEMailThread(TEMailSender& sender)
    : FSender(sender), FState(std::make_shared<TRunState>()), FThread([this] { Execute(); }) {}

// Waits for the run to end. Do not destroy the object while holding the sender's FLock: the worker
// needs that lock to finish.
TEMailThread::~TEMailThread() {
    if (FThread.joinable()) FThread.join();
}

void TEMailThread::Execute() {
    std::string errorText;
    std::unique_ptr<TSmtpTransport> transport;
    bool connected = false;
    try {
        // Created on the worker thread, so a factory that throws ends up in the error text of the
        // run and not in the caller of Send.
        transport = FSender.FFactory ? FSender.FFactory() : CreateCurlSmtpTransport();
        if (!transport) throw std::runtime_error("no SMTP transport");
        transport->Connect(FSender.GetSmtpSettings());
        connected = true;
        // Ends when the queue is empty. PopOrFinish marks the worker as finished in the same step,
        // so nothing may be taken from the queue after that.
        while (auto message = FSender.PopOrFinish(*this)) {
            try {
                transport->Send(*message);
            } catch (const EMailConnectError&) {
                // Not taken by the server: it goes out with the next run.
                FSender.PushFront(std::move(message));
                throw;
            }
        }
    } catch (const std::exception& e) {
        errorText = std::string("send eMail failed: ") + e.what();
        LogException(FSender.LogId, "TEMailThread.Execute " + errorText, e);
    } catch (...) {
        errorText = "send eMail failed: unknown error";
        LogError(FSender.LogId, "TEMailThread.Execute " + errorText);
    }
    // Skipped when Connect failed. An error here is logged but leaves the result alone, because
    // the mails are already out.
    if (connected) {
        try {
            transport->Disconnect();
        } catch (const std::exception& e) {
            LogException(FSender.LogId, "TEMailThread.Execute disconnect", e);
        }
    }
    transport.reset();
    {
        // Covers the way out through an exception, where PopOrFinish has not set the flag.
        std::lock_guard<std::mutex> guard(FSender.FLock);
        Terminated = true;
    }
    // After this the worker no longer touches its sender.
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->ErrorText = errorText;
    FState->Done = true;
    FState->Event.notify_all();
}

TEMailSender::TEMailSender(TTransportFactory factory) : FFactory(std::move(factory)) {}

// The worker is moved out under the lock and joined without it, because it needs FLock for its
// last steps. It goes on with the mails still queued, so this can take as long as sending them.
TEMailSender::~TEMailSender() {
    std::unique_ptr<TEMailThread> worker;
    {
        std::lock_guard<std::mutex> guard(FLock);
        worker = std::move(Thread);
    }
    worker.reset();
}

// Works on a copy of the login, so the caller keeps its own object. Null removes host and login,
// after which Enqueue refuses mails; port and sender address stay.
void TEMailSender::SetServerLogin(const TEMailServerLogin* login) {
    std::lock_guard<std::mutex> guard(FLock);
    FLogin = login ? std::make_unique<TEMailServerLogin>(*login) : nullptr;
    TSmtpSettings smtp;
    if (FLogin) {
        smtp.Host = FLogin->Host;
        smtp.Username = FLogin->User;
        smtp.Password = GetPassword(*FLogin);
        // A login needs the Auth flag and a user or a password. With one, TLS is demanded unless
        // the deployment file allows a clear login; without one, TLS is tried but not demanded.
        smtp.AuthType = (!FLogin->User.empty() || !smtp.Password.empty()) && FLogin->Auth
                            ? TSmtpAuthType::satDefault
                            : TSmtpAuthType::satNone;
        // The password never crosses the network in clear.
        smtp.RequireTls = smtp.AuthType == TSmtpAuthType::satDefault && !ReadMailAllowClearLogin();
        SenderAddress = FLogin->Sender;
    }
    smtp.Port = FLogin ? FLogin->Port : FSmtp.Port;
    FSmtp = smtp;
}

// Returns a copy, so the worker can use it without holding the lock.
TSmtpSettings TEMailSender::GetSmtpSettings() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSmtp;
}

std::unique_ptr<TMailMessage> TEMailSender::BuildMessage(const std::string& from,
                                                         const std::string& recipients,
                                                         const std::string& subject,
                                                         const std::vector<std::string>& body) {
    auto message = std::make_unique<TMailMessage>();
    message->From = from;
    message->Recipients = ParseMailRecipients(recipients);
    message->Subject = subject;
    message->ContentType = "text/plain";
    message->Body = body;
    return message;
}

// Takes the mail over and returns an empty text when it was queued, else the reason. A refused
// mail is logged and dropped.
std::string TEMailSender::Enqueue(std::unique_ptr<TMailMessage> message) {
    if (!message) return "no mail";
    // Copied now, because the message may belong to the queue by the time the log line is written.
    const std::string subject = message->Subject;
    std::string refused;
    std::unique_ptr<TEMailThread> finished;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FSmtp.Host.empty()) {
            refused = "no mail account with a host is set";
        } else if (Queue.size() >= CMailQueueLimit) {
            refused = "the queue holds " + std::to_string(Queue.size()) + " mails";
        } else {
            Queue.push_back(std::move(message));
            // A terminated worker no longer looks at the queue, so it is replaced even if it is
            // still disconnecting. An active one finds the new mail by itself.
            if (Thread && Thread->Terminated) finished = std::move(Thread);
            if (!Thread) Thread = std::make_unique<TEMailThread>(*this);
        }
    }
    // Joined outside the lock: the old worker may still be disconnecting.
    finished.reset();
    if (!refused.empty())
        LogError(LogId, "TEMailSender.Send: " + refused + ", mail dropped: " + OneLine(subject));
    return refused;
}

void TEMailSender::Send(std::unique_ptr<TMailMessage> message) {
    Enqueue(std::move(message));
}

// Waits for the whole run, not for this one mail, so the failure of another mail in the same run
// is reported here too. A timeout does not take the mail back; the worker carries on with it.
std::string TEMailSender::SendAndWait(std::unique_ptr<TMailMessage> message) {
    const std::string refused = Enqueue(std::move(message));
    if (!refused.empty()) return refused;
    std::shared_ptr<TEMailThread::TRunState> state;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Sharing the state keeps it alive even if the worker object is replaced during the wait.
        if (Thread) state = Thread->State();
    }
    std::string result;
    if (state) {
        std::unique_lock<std::mutex> lock(state->Lock);
        // The condition is tested before waiting, so a run that has already ended returns at once.
        const bool signalled = state->Event.wait_for(lock, std::chrono::milliseconds(WaitTimeoutMs),
                                                     [&] { return state->Done; });
        result = signalled ? state->ErrorText : "2 Minutes Timeout " + state->ErrorText;
    }
    if (!result.empty()) LogError(LogId, "TEMailSender.SendAndWait failed: " + result);
    return result;
}

// Takes a mail without touching a worker's state; the worker itself uses PopOrFinish.
std::unique_ptr<TMailMessage> TEMailSender::PopMessage() {
    std::lock_guard<std::mutex> guard(FLock);
    if (Queue.empty()) return nullptr;
    auto message = std::move(Queue.front());
    Queue.pop_front();
    return message;
}

std::size_t TEMailSender::QueueCount() {
    std::lock_guard<std::mutex> guard(FLock);
    return Queue.size();
}

// Finding the queue empty and setting Terminated happen under one lock. Otherwise Enqueue could
// add a mail in between, see an active worker and start no new one, and the mail would be left
// waiting.
std::unique_ptr<TMailMessage> TEMailSender::PopOrFinish(TEMailThread& worker) {
    std::lock_guard<std::mutex> guard(FLock);
    if (Queue.empty()) {
        worker.Terminated = true;
        return nullptr;
    }
    auto message = std::move(Queue.front());
    Queue.pop_front();
    return message;
}

// Puts a mail back at its old place, so the order is kept. The limit is not checked, so the queue
// can briefly hold one more than CMailQueueLimit.
void TEMailSender::PushFront(std::unique_ptr<TMailMessage> message) {
    std::lock_guard<std::mutex> guard(FLock);
    Queue.push_front(std::move(message));
}
