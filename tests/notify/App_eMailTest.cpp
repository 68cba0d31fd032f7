/*
 * Checks the mail code from the stored password to mails handed to an SMTP server. The cipher is
 * compared with fixed texts and with a second implementation written here. The queue tests give
 * the sender a scripted transport whose state sits in one TFakeServer, shared by the worker thread
 * and the test under a mutex. Such a test closes the server, queues its mails, opens the server
 * and waits for the disconnect, so the order of events is fixed without sleeping. The last tests
 * run the curl transport on the loopback address or feed it unusable hosts.
 */
#include "notify/App_eMail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The raw block function is deprecated in favour of EVP; here it is the point.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>

#include <algorithm>
#include <cstring>

#include "core/AppPaths.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "notify/LocalSmtpServer.h"

namespace {

// Eight characters, so StoredFormByTheBook fills the other half of the 16 byte key with zeros. The
// pinned texts below and the ini line in KeyComesFromTheDeploymentFile depend on this value and
// must change with it.
constexpr const char* CKey = "Lab12345";

// Clears the key override again, so later tests read the deployment file.
struct TCipherKey {
    explicit TCipherKey(const std::string& key) { SetMailCipherKey(key); }
    // As a destructor this also runs when a failed ASSERT leaves the test early.
    ~TCipherKey() { SetMailCipherKey(""); }
};

// Splits at CR LF only: a bare LF stays inside its line, which lets the tests notice one. Text
// after the last CR LF is not returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    return lines;
}

// The stored form as the account settings describe it, built here on OpenSSL's
// raw AES block function alone: F := E(16 x FF); a full block P gives
// C := E(P xor F), then F := C xor F; a tail byte p gives c := p xor E(F)[0],
// then F moves one byte towards its start and its last byte becomes itself xor c.
std::string StoredFormByTheBook(const std::string& clear, const std::string& key) {
    unsigned char keyBytes[16] = {};
    // A key over 16 bytes would be cut here, whereas the functions under test refuse it; call this
    // helper with shorter keys only.
    std::memcpy(keyBytes, key.data(), std::min<std::size_t>(key.size(), 16));
    AES_KEY aes;
    AES_set_encrypt_key(keyBytes, 128, &aes);
    unsigned char f[16];
    std::memset(f, 0xFF, sizeof f);
    // Encrypts in place, which AES_encrypt allows. From here on f is the feedback F that ties each
    // output byte to what came before it.
    AES_encrypt(f, f, &aes);
    std::string out;
    std::size_t pos = 0;
    // Takes full blocks only: 9 bytes skip this loop, 16 pass it once, and 17 pass it once and
    // leave one byte for the tail loop.
    for (; pos + 16 <= clear.size(); pos += 16) {
        unsigned char block[16];
        for (int i = 0; i < 16; ++i)
            block[i] = static_cast<unsigned char>(clear[pos + static_cast<std::size_t>(i)]) ^ f[i];
        AES_encrypt(block, block, &aes);
        for (int i = 0; i < 16; ++i) {
            out += static_cast<char>(block[i]);
            // f still holds the F that went into this block, so the xor gives C xor F as the next
            // feedback. Assigning the block instead would be ordinary CBC chaining and give other
            // texts from the second step on.
            f[i] ^= block[i];
        }
    }
    // Encrypts F anew for each tail byte and uses the first byte of the result only. Example: 'x'
    // is 0x78 and its stored form is D6, so that first byte was 0xAE. No padding is needed, and
    // the output is as long as the input.
    for (; pos < clear.size(); ++pos) {
        unsigned char b[16];
        AES_encrypt(f, b, &aes);
        const auto c = static_cast<unsigned char>(static_cast<unsigned char>(clear[pos]) ^ b[0]);
        out += static_cast<char>(c);
        // The ranges overlap, hence memmove. It leaves f[15] as it was, and the next line needs
        // that old value for its xor.
        std::memmove(f, f + 1, 15);
        f[15] ^= c;
    }
    static const char* const CDigits = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type matters: with a signed char, a byte from 0x80 up would give a negative
    // index. 0xD6 becomes index 13, 'D', then index 6, '6'.
    for (unsigned char c : out) {
        hex += CDigits[c >> 4];
        hex += CDigits[c & 0x0F];
    }
    return hex;
}

TEST(MailCipher, StoredFormIsPinnedAgainstAnIndependentCipher) {
    // The texts were also computed with the openssl command line (aes-128-ecb,
    // one block at a time), so neither the code under test nor the helper above
    // set them.
    struct TCase {
        std::string Clear;
        const char* Stored;
    };
    // Lengths 1 and 9 use the tail loop alone, 16 the block loop alone and 17 both. The last text
    // begins with the 32 digits of the one before it, as a later byte does not change earlier
    // output.
    const TCase cases[] = {
        {"x", "D6"},
        {"Secret9ch", "FDCBC432E88E951E9B"}, // the tail bytes alone: the common case
        {"0123456789abcdef", "A18200B4424F623E171C82ECFB6D32E5"},
        {"0123456789abcdefg", "A18200B4424F623E171C82ECFB6D32E587"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Clear);
        EXPECT_EQ(StoredFormByTheBook(c.Clear, CKey), c.Stored);
        EXPECT_EQ(EncipherMailPassword(c.Clear, CKey), c.Stored);
        // Starts from the pinned text and not from the result above, so an error made alike in
        // both directions would still show.
        EXPECT_EQ(DecipherMailPassword(c.Stored, CKey), c.Clear);
    }
}

TEST(MailCipher, LengthsAndRoundTrip) {
    struct TCase {
        std::string Clear;
        std::size_t HexLength;
    };
    // Two digits per clear byte, without padding or a length field: 20 characters are one block
    // and 4 tail bytes, giving 40 digits; 33 are two blocks and one byte, giving 66. The last case
    // uses bytes above 0x7F, which are negative where char is signed.
    const std::vector<TCase> cases = {
        {"", 0},
        {"x", 2},
        {"Secret9ch", 18},
        {"0123456789abcdef", 32},
        {"twenty-characters!!!", 40},
        {std::string(33, '\xE4'), 66},
    };
    for (const TCase& c : cases) {
        const std::string pass = EncipherMailPassword(c.Clear, CKey);
        EXPECT_EQ(pass.size(), c.HexLength) << c.Clear;
        EXPECT_EQ(pass.find_first_not_of("0123456789ABCDEF"), std::string::npos) << pass;
        EXPECT_EQ(DecipherMailPassword(pass, CKey), c.Clear);
        // The empty text has no digits that a key could affect, so it comes back equal under a
        // wrong key too and is left out.
        if (!c.Clear.empty()) {
            EXPECT_NE(DecipherMailPassword(pass, "Other123"), c.Clear);
        }
    }
}

TEST(MailCipher, UnusableKeyOrStoredTextGivesNothing) {
    EXPECT_EQ(EncipherMailPassword("secret", ""), "");
    // One byte more than AES-128 takes: the key is refused as a whole and not shortened to 16.
    EXPECT_EQ(EncipherMailPassword("secret", std::string(17, 'k')), "");
    EXPECT_EQ(DecipherMailPassword("ABC", CKey), "");  // odd length
    EXPECT_EQ(DecipherMailPassword("ZZZZ", CKey), ""); // not hexadecimal
}

TEST(MailCipher, KeyComesFromTheDeploymentFile) {
    TTempFolder folder("mailkey");
    folder.Write("QTR_Deploy.ini", "eMail_CipherKey=Lab12345\n");
    SetAppDir(folder.Dir());
    EXPECT_EQ(ReadMailCipherKey(), CKey);
    auto login = CreateEMailServerLogin("lab", "smtp.example.org", "Secret9ch", "lab@example.org", true);
    EXPECT_EQ(login->Pass, EncipherMailPassword("Secret9ch", CKey));
    // Leaves only the stored form in the login, so the password has to come from deciphering Pass
    // with the key in the file.
    login->ClearPassword.clear();
    EXPECT_EQ(GetPassword(*login), "Secret9ch");
    SetAppDir("");
}

// No key is set in this test, so the empty password has to get by without one.
TEST(MailLogin, EmptyPasswordIsStoredEmptyAndNeedsNoKey) {
    auto login = CreateEMailServerLogin("lab", "smtp.example.org", "", "lab@example.org", true);
    EXPECT_EQ(login->Pass, "");
    EXPECT_EQ(GetPassword(*login), "");
}

TEST(MailLogin, AStoredPasswordThatCannotBeDecipheredIsNamedNotShown) {
    TDebugLogCapture log;
    TEMailServerLogin login;
    login.User = "lab";
    login.Host = "smtp.example.org";
    // The first text is not hexadecimal; the second is a well-formed one from the pinned cases
    // that lacks only its key. Both have to end in the same log line.
    for (const char* pass : {"ZZZZ", "FDCBC432E88E951E9B"}) {
        SCOPED_TRACE(pass);
        login.Pass = pass;
        login.ClearPassword.clear();
        // Without a key nothing can be deciphered.
        EXPECT_EQ(GetPassword(login), "");
        EXPECT_TRUE(
            log.Contains("DecryptPassword: the stored mail password of lab@smtp.example.org cannot be "
                         "deciphered"))
            << log.Text();
        // Even the enciphered form must stay out of the log, since whoever has the key could read
        // the password from it.
        EXPECT_FALSE(log.Contains(pass));
    }
}

// The four separators make five parts. The blank one between the commas and the empty one after
// the last semicolon are dropped, which leaves three; a display name stays in the recipient and is
// removed by MailAddressOf.
TEST(MailMessage, RecipientsSplitOnCommasAndSemicolons) {
    auto message = TEMailSender::BuildMessage(
        "lab@example.org", " a@x.org; b@y.org , ,Night Shift <c@z.org>;", "Alarm", {"line"});
    ASSERT_EQ(message->Recipients.size(), 3u);
    EXPECT_EQ(MailAddressOf(message->Recipients[0]), "a@x.org");
    EXPECT_EQ(MailAddressOf(message->Recipients[2]), "c@z.org");
    EXPECT_EQ(message->ContentType, "text/plain");
    EXPECT_TRUE(TEMailSender::BuildMessage("a@x.org", " ; , ", "s", {})->Recipients.empty());
}

TEST(MailMessage, LineBreaksCannotStartNewHeaderLines) {
    TMailMessage message;
    message.From = "lab@example.org\r\nBcc: spy@evil.example";
    message.Recipients = {"a@x.org\nX-Injected: 1"};
    message.Subject = "Alarm\r\nBcc: spy@evil.example";
    message.Body = {"first", "two\nlines", ".dot"};
    const std::vector<std::string> lines = Lines(FormatMailMessage(message));
    std::size_t blank = 0;
    // The first empty line ends the header, so lines before it are header lines and those after it
    // are body.
    while (blank < lines.size() && !lines[blank].empty())
        ++blank;
    // Has to stop the test: without an empty line the iterator for the body below would start past
    // the end.
    ASSERT_LT(blank, lines.size());
    for (std::size_t i = 0; i < blank; ++i) {
        // rfind with position 0 can match only at the start, so the text may appear inside a line
        // but not begin one.
        EXPECT_NE(lines[i].rfind("Bcc:", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].rfind("X-Injected:", 0), 0u) << lines[i];
    }
    // CR and LF are each replaced by a blank, hence the two blanks; the rest of the text stays in
    // the same line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Subject: Alarm  Bcc: spy@evil.example"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Content-Type: text/plain; charset=UTF-8"), lines.end());
    const std::vector<std::string> body(lines.begin() + static_cast<long>(blank) + 1, lines.end());
    // A line break inside a body entry is allowed and makes two lines. The leading dot is not
    // doubled at this stage; the formatted text leaves that to the transfer.
    EXPECT_EQ(body, (std::vector<std::string>{"first", "two", "lines", ".dot"}));
    EXPECT_EQ(MailAddressOf(message.From), "lab@example.org  Bcc: spy@evil.example");
}

TEST(MailMessage, NonAsciiSubjectIsEncoded) {
    TMailMessage message;
    // The literal is split because a hex escape takes every hex digit that follows: joined up, the
    // 'b' and 'e' of the next part would be read into \xBC.
    message.Subject = "Temperatur \xC3\xBC"
                      "berschritten";
    const std::string text = FormatMailMessage(message);
    // The subject is sent as a base64 encoded word in UTF-8. Its 25 bytes are eight groups of
    // three and one byte over, hence the 36 characters with two '=' at the end.
    EXPECT_NE(text.find("Subject: =?UTF-8?B?VGVtcGVyYXR1ciDDvGJlcnNjaHJpdHRlbg==?=\r\n"), std::string::npos);
}

TEST(MailSender, AccountChoosesLogin) {
    // The loop clears ClearPassword, so the sender needs this key to get the password back from
    // the stored form.
    TCipherKey key(CKey);
    struct TCase {
        std::string User;
        std::string Password;
        bool Auth;
        TSmtpAuthType Expected;
    };
    // With Auth on, a user or a password alone is enough for a login; both empty, or Auth off,
    // means none. The last case shows that the password is still passed on in the settings when no
    // login is made.
    const std::vector<TCase> cases = {
        {"lab", "pw", true, TSmtpAuthType::satDefault}, {"lab", "", true, TSmtpAuthType::satDefault},
        {"", "pw", true, TSmtpAuthType::satDefault},    {"", "", true, TSmtpAuthType::satNone},
        {"lab", "pw", false, TSmtpAuthType::satNone},
    };
    for (const TCase& c : cases) {
        TEMailSender sender;
        auto login =
            CreateEMailServerLogin(c.User, "smtp.example.org", c.Password, "lab@example.org", c.Auth);
        login->ClearPassword.clear(); // as read from the settings file
        sender.SetServerLogin(login.get());
        const TSmtpSettings smtp = sender.GetSmtpSettings();
        EXPECT_EQ(smtp.AuthType, c.Expected) << c.User << "/" << c.Password;
        // A login needs TLS; without a login STARTTLS is only taken when offered.
        EXPECT_EQ(smtp.RequireTls, c.Expected == TSmtpAuthType::satDefault);
        EXPECT_EQ(smtp.Password, c.Password);
        EXPECT_EQ(smtp.Host, "smtp.example.org");
        EXPECT_EQ(smtp.Port, 25);
        EXPECT_EQ(sender.SenderAddress, "lab@example.org");
    }
}

TEST(MailSender, TheInstallationMayAllowAClearLogin) {
    TCipherKey key(CKey);
    TTempFolder folder("mailclear");
    SetAppDir(folder.Dir());
    auto login = CreateEMailServerLogin("lab", "smtp.example.org", "pw", "lab@example.org", true);
    // Only the word True lifts the TLS requirement; False, yes and an empty file leave it in
    // force. True comes last, so a value kept from an earlier pass would make the final check
    // fail.
    for (const char* content : {"eMail_AllowClearLogin=False\n", "eMail_AllowClearLogin=yes\n", "",
                                "eMail_AllowClearLogin=True\n"}) {
        SCOPED_TRACE(content);
        folder.Write("QTR_Deploy.ini", content);
        TEMailSender sender;
        sender.SetServerLogin(login.get());
        EXPECT_EQ(sender.GetSmtpSettings().RequireTls,
                  std::string(content) != "eMail_AllowClearLogin=True\n");
    }
    SetAppDir("");
}

// The far end of a scripted connection; shared by all connections of a test.
struct TFakeServer {
    // Guards the fields below while a worker may be running. Tests read them without it only once
    // the worker has disconnected, has been waited for or was never started.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = true;       // connects wait while false
    int RefuseConnects = 0; // connects that fail as unreachable
    // Counts successful connects only, while Disconnects also goes up for a refused one.
    int Connects = 0;
    int Disconnects = 0;
    std::vector<std::string> Sent;

    void SetOpen(bool open) {
        std::lock_guard<std::mutex> guard(Lock);
        Open = open;
        // Transport and test wait on the same condition variable for different things, so waking a
        // single thread could pick the wrong one.
        Changed.notify_all();
    }
    void WaitDisconnects(int count) {
        std::unique_lock<std::mutex> lock(Lock);
        // Compares a running count, so a disconnect that came before this call is not lost. There
        // is no time limit: a worker that never disconnects blocks the test here.
        Changed.wait(lock, [&] { return Disconnects >= count; });
    }
};

class TFakeTransport : public TSmtpTransport {
public:
    // Keeps a reference only, as the sender gets its transports from a factory: the script and the
    // counts must outlive any single transport.
    explicit TFakeTransport(TFakeServer& server) : FServer(server) {}
    void Connect(const TSmtpSettings&) override {
        std::unique_lock<std::mutex> lock(FServer.Lock);
        // The wait gives up the mutex while it blocks, so the test can go on to call SetOpen.
        FServer.Changed.wait(lock, [&] { return FServer.Open; });
        if (FServer.RefuseConnects > 0) {
            --FServer.RefuseConnects;
            ++FServer.Disconnects; // nothing to disconnect; lets the test see the end
            FServer.Changed.notify_all();
            // The exception type decides what becomes of the mail: this one keeps it in the queue,
            // while the runtime_error thrown by Send drops it.
            throw EMailConnectError("Couldn't connect to server");
        }
        ++FServer.Connects;
    }
    void Send(const TMailMessage& message) override {
        std::lock_guard<std::mutex> guard(FServer.Lock);
        if (message.Subject == "reject") throw std::runtime_error("550 mailbox unavailable");
        FServer.Sent.push_back(message.Subject);
    }
    void Disconnect() override {
        std::lock_guard<std::mutex> guard(FServer.Lock);
        ++FServer.Disconnects;
        FServer.Changed.notify_all();
    }

private:
    TFakeServer& FServer;
};

std::unique_ptr<TMailMessage> Mail(const std::string& subject) {
    return TEMailSender::BuildMessage("lab@example.org", "ops@example.org", subject, {"body"});
}

class MailSenderQueue : public ::testing::Test {
protected:
    TFakeServer Server;
    TLogCapture Log;
    // Declared after Server and Log so that it is destroyed before them: its destructor waits for
    // the worker, which still uses both.
    std::unique_ptr<TEMailSender> Sender =
        std::make_unique<TEMailSender>([this] { return std::make_unique<TFakeTransport>(Server); });
    void SetUp() override {
        Sender->LogId = Log.Id();
        // No user, no password and Auth off: the queue tests need only a host, and no cipher key.
        auto login = CreateEMailServerLogin("", "smtp.example.org", "", "lab@example.org", false);
        Sender->SetServerLogin(login.get());
    }
};

TEST_F(MailSenderQueue, MailsQueuedWhileConnectingGoOverOneConnection) {
    // Holds the worker in Connect until the three mails are queued; otherwise the first could be
    // sent and disconnected before the second arrives.
    Server.SetOpen(false);
    Sender->Send(Mail("one"));
    Sender->Send(Mail("two"));
    Sender->Send(Mail("three"));
    Server.SetOpen(true);
    Server.WaitDisconnects(1);
    // Destroying the sender waits for the worker, so the reads of Server below need no lock.
    Sender.reset();
    EXPECT_EQ(Server.Connects, 1);
    EXPECT_EQ(Server.Sent, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(MailSenderQueue, UnreachableServerKeepsMailsForTheNextRun) {
    // Only the first connect fails, so the next call finds the server reachable again.
    Server.RefuseConnects = 1;
    const std::string error = Sender->SendAndWait(Mail("first"));
    EXPECT_EQ(error, "send eMail failed: Couldn't connect to server");
    EXPECT_EQ(Sender->QueueCount(), 1u);
    EXPECT_TRUE(Server.Sent.empty());
    EXPECT_NE(Log.Text().find("TEMailThread.Execute send eMail failed: Couldn't connect to server"),
              std::string::npos);
    EXPECT_NE(Log.Text().find("TEMailSender.SendAndWait failed: send eMail failed:"), std::string::npos);

    // The second call starts a new run that sends the kept mail first, then its own. The empty
    // result stands for success.
    EXPECT_EQ(Sender->SendAndWait(Mail("second")), "");
    EXPECT_EQ(Server.Sent, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Sender->QueueCount(), 0u);
}

TEST_F(MailSenderQueue, RejectedMailIsDroppedAndLaterOnesWait) {
    Server.SetOpen(false);
    // The subject "reject" makes the fake Send throw after a successful connect.
    Sender->Send(Mail("reject"));
    Sender->Send(Mail("after"));
    Server.SetOpen(true);
    Server.WaitDisconnects(1);
    EXPECT_TRUE(Server.Sent.empty());
    // The rejection ends the run: the rejected mail is gone, and the one behind it stays queued
    // without having been tried.
    ASSERT_EQ(Sender->QueueCount(), 1u);
    EXPECT_EQ(Sender->PopMessage()->Subject, "after");
    EXPECT_EQ(Sender->PopMessage(), nullptr);
    EXPECT_NE(Log.Text().find("send eMail failed: 550 mailbox unavailable"), std::string::npos);
}

TEST_F(MailSenderQueue, WaitRunsOutWhileTheServerIsSilent) {
    Server.SetOpen(false);
    // One millisecond, so the call gives up while the worker still waits in Connect. The message
    // is a fixed text and names two minutes whatever the limit is.
    Sender->WaitTimeoutMs = 1;
    EXPECT_EQ(Sender->SendAndWait(Mail("late")), "2 Minutes Timeout ");
    EXPECT_NE(Log.Text().find("TEMailSender.SendAndWait failed: 2 Minutes Timeout"), std::string::npos);
    Server.SetOpen(true);
    Sender.reset(); // waits for the worker, which still sends the mail
    EXPECT_EQ(Server.Sent, (std::vector<std::string>{"late"}));
}

TEST_F(MailSenderQueue, NothingIsQueuedWithoutAnAccountWithAHost) {
    // First no account at all, then an account whose host is empty. In both cases Send logs the
    // dropped mail and SendAndWait returns the reason.
    for (const bool account : {false, true}) {
        SCOPED_TRACE(account);
        TEMailServerLogin noHost;
        Sender->SetServerLogin(account ? &noHost : nullptr);
        Sender->Send(Mail("lost"));
        EXPECT_EQ(Sender->SendAndWait(Mail("lost too")), "no mail account with a host is set");
        EXPECT_EQ(Sender->QueueCount(), 0u);
    }
    EXPECT_NE(Log.Text().find("TEMailSender.Send: no mail account with a host is set, mail dropped: lost"),
              std::string::npos);
    EXPECT_EQ(Server.Connects, 0);
}

TEST_F(MailSenderQueue, TheQueueIsBoundedAndNamesWhatItDrops) {
    Server.SetOpen(false); // the worker waits in its connect
    // With a limit of 100 this queues "mail 0" to "mail 101", two more than fit.
    for (std::size_t i = 0; i < CMailQueueLimit + 2; ++i)
        Sender->Send(Mail("mail " + std::to_string(i)));
    // The worker may already hold the first mail; the queue never passes the bound.
    EXPECT_LE(Sender->QueueCount(), CMailQueueLimit);
    EXPECT_NE(Log.Text().find("TEMailSender.Send: the queue holds 100 mails, mail dropped: mail 101"),
              std::string::npos)
        << Log.Text();
    Server.SetOpen(true);
    Sender.reset();
    // Exactly 100 of the 102 mails went out and "mail 0" is still the first, so a full queue turns
    // away the new mail and does not push out the oldest.
    EXPECT_EQ(Server.Sent.size(), CMailQueueLimit);
    EXPECT_EQ(Server.Sent.front(), "mail 0");
}

TEST(CurlSmtpTransport, MailsReachARealServerIntact) {
    TLocalSmtpServer server;
    ASSERT_TRUE(server.Running()) << "aiosmtpd did not start";
    TEMailSender sender([&] { return std::make_unique<TPortTransport>(server.Port); });
    auto login = CreateEMailServerLogin("", "127.0.0.1", "", "lab@example.org", false);
    sender.SetServerLogin(login.get());
    // The subject carries a line break and the body a line with a single dot, the mark that ends
    // the mail data in SMTP, so both have to survive the real protocol.
    EXPECT_EQ(sender.SendAndWait(TEMailSender::BuildMessage(
                  sender.SenderAddress, "a@example.org; b@example.org", "Alarm\r\nBcc: spy@evil.example",
                  {"Channel 3 lost", ".", "..two dots", "end"})),
              "");
    // Two recipients still make one mail. Its lines end in a bare LF here, as the search for the
    // body text below expects.
    const std::vector<std::string> mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_NE(mail.find("Subject: Alarm  Bcc: spy@evil.example"), std::string::npos) << mail;
    EXPECT_NE(mail.find("To: a@example.org, b@example.org"), std::string::npos) << mail;
    // A lone dot must not end the mail early, and dots come back unchanged.
    EXPECT_NE(mail.find("Channel 3 lost\n.\n..two dots\nend"), std::string::npos) << mail;
}

TEST(CurlSmtpTransport, ALoginIsRefusedWhereTheServerOffersNoTls) {
    // Needed so that the password can be deciphered: the refusal must come from the lack of TLS
    // and not from an unreadable password.
    TCipherKey key(CKey);
    TLocalSmtpServer server;
    ASSERT_TRUE(server.Running()) << "aiosmtpd did not start";
    TLogCapture log;
    TEMailSender sender([&] { return std::make_unique<TPortTransport>(server.Port); });
    sender.LogId = log.Id();
    auto login = CreateEMailServerLogin("lab", "127.0.0.1", "Secret9ch", "lab@example.org", true);
    sender.SetServerLogin(login.get());
    const std::string error =
        sender.SendAndWait(TEMailSender::BuildMessage(sender.SenderAddress, "a@example.org", "Alarm", {"x"}));
    EXPECT_NE(
        error.find("send eMail failed: the SMTP server offers no STARTTLS: the login is not sent in clear"),
        std::string::npos)
        << error;
    // Neither a mail without the login nor one with it may have gone through, and the password
    // must not turn up in the log.
    EXPECT_TRUE(server.Received().empty());
    EXPECT_EQ(log.Text().find("Secret9ch"), std::string::npos);
}

TEST(CurlSmtpTransport, RefusedConnectionKeepsTheMail) {
    // A port that was free a moment ago: nothing listens there.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, which lets the system pick a free port; getsockname then reads
    // which one it took, and close frees it again.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);

    auto transport = CreateCurlSmtpTransport();
    TSmtpSettings settings;
    settings.Host = "127.0.0.1";
    // The socket address holds the port in network byte order, the settings take it in host order.
    settings.Port = ntohs(address.sin_port);
    // Does not throw although nothing listens: the curl transport reaches for the server only in
    // Send. The failure must still be an EMailConnectError, the type that keeps a mail queued.
    transport->Connect(settings);
    EXPECT_THROW(transport->Send(*Mail("x")), EMailConnectError);
    transport->Disconnect();
}

TEST(CurlSmtpTransport, HostThatWouldChangeTheUrlIsRefused) {
    // The host becomes part of a URL, where '/' would begin a path and '@' would end the user
    // part, so the real target would be another one. A blank or an empty host is refused as well,
    // in Connect, before anything is sent.
    for (const std::string host : {"evil.example/path", "user@evil.example", "a b", ""}) {
        auto transport = CreateCurlSmtpTransport();
        TSmtpSettings settings;
        settings.Host = host;
        EXPECT_THROW(transport->Connect(settings), EMailConnectError) << host;
    }
}

} // namespace
