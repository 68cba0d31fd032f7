/*
 * Runs the system's network tools and reads their output to ping a host, list this computer's IPv4
 * addresses and look up names, and starts detached worker threads around a callback. The query
 * functions reach the system only through the TNetSystem they are given; TSystemNet, handed out by
 * SystemNet, is the one that spawns programs and asks the resolver. Arguments travel as a list
 * with no shell in between, and PingHost and Nslookup check the host name before it becomes one.
 * TTCPThread is independent of all this: Create starts it, and its object is freed when the
 * callback is done.
 */
#include "core/QTR_Network.h"

#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed on so that the child programs run with this process's environment.
extern char** environ;

namespace {

constexpr const char* InvalidHostText = "Error: invalid host name";

class TSystemNet final : public TNetSystem {
public:
    TCommandResult Run(const std::string& Program, const std::vector<std::string>& Args) override {
        TCommandResult result;
        int fds[2];
        // Close-on-exec keeps both pipe ends out of programs that other threads start meanwhile;
        // the copy made by dup2 for the child's output does not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return result;

        // The pointers borrow the text of Program and Args, which outlive the spawn call. The list
        // starts with the program's own name and must end with a null pointer.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(Program.c_str()));
        for (const auto& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A tool that reads its input gets end of file at once instead of waiting, and error
        // output is discarded, so Output holds standard output alone.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, Program.c_str(), &actions, nullptr, argv.data(), environ);
        // The parent's copy of the write end is closed next, even after a failed spawn: while it
        // stays open, the read loop below would never see end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return result;
        }
        result.Started = true;

        // Drain to the end even past the limit, so the child never blocks on a full pipe.
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Cannot wrap below zero, since no append goes past the limit; at the limit room is 0
            // and the data read is dropped.
            const std::size_t room = CommandOutputLimit - result.Output.size();
            result.Output.append(buf, std::min(room, static_cast<std::size_t>(n)));
        }
        ::close(fds[0]);

        int status = 0;
        // Collects the child so that it does not stay behind as a zombie; a wait interrupted by a
        // signal is repeated.
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return result;
        // A program ended by a signal has no exit status, so the field then keeps its initial
        // value.
        if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
        return result;
    }

    std::string LocalHostName() override {
        char name[256] = {};
        // One byte less than the buffer is offered, so the last zero still ends a name that was
        // cut off.
        if (::gethostname(name, sizeof name - 1) != 0) return {};
        return name;
    }

    std::vector<std::string> ResolveIPv4(const std::string& HostName) override {
        std::vector<std::string> list;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type makes getaddrinfo return an address once rather than once for
        // each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(HostName.c_str(), nullptr, &hints, &found) != 0) return list;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) list.emplace_back(text);
        }
        ::freeaddrinfo(found);
        return list;
    }
};

// Gives at least one line, even for an empty text, and a final line feed adds an empty one:
// "a\nb\n" becomes "a", "b" and "". The last piece relies on substr cutting an overlong length.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Drops everything before the first digit; empty when there is none.
std::string FromFirstDigit(const std::string& s) {
    const std::size_t d = s.find_first_of("0123456789");
    return d == std::string::npos ? std::string() : s.substr(d);
}

bool IsLoopback(const std::string& address) {
    return address == "0.0.0.0" || address == "127.0.0.1" || address.rfind("127.", 0) == 0;
}

// Addresses from the "inet " lines of ip or ifconfig; IPv6 lines start with "inet6".
void AddToolAddresses(const std::string& output, std::vector<std::string>& list) {
    for (const auto& raw : SplitLines(output)) {
        const std::string line = Trim(raw);
        if (line.rfind("inet ", 0) != 0) continue;
        const std::string rest = FromFirstDigit(line.substr(5));
        const std::string address = rest.substr(0, rest.find_first_of(" /"));
        if (!address.empty() && address != "127.0.0.1") list.push_back(address);
    }
}

} // namespace

TNetSystem& SystemNet() {
    static TSystemNet net;
    return net;
}

// Refusing a leading '-' keeps the name from being read as an option by the tool. A dotted IPv4
// address passes, an IPv6 address does not because of its colons.
bool IsValidHostName(const std::string& Host) {
    if (Host.empty() || Host[0] == '-') return false;
    for (unsigned char c : Host)
        if (!std::isalnum(c) && c != '-' && c != '.') return false;
    return true;
}

bool PingHost(const std::string& Host, std::int32_t TimeoutMs, std::string& Text, TNetSystem& Net) {
    Text.clear();
    if (!IsValidHostName(Host)) {
        Text = InvalidHostText;
        return false;
    }
    // Halves round to the even neighbour: 1500 ms waits 2 s, 2500 ms also 2 s.
    long seconds = std::lrint(TimeoutMs / 1000.0);
    // Timeouts from 0 to 500 ms round to 0 and are raised to one second.
    if (seconds == 0) seconds = 1;
    const TCommandResult r = Net.Run("ping", {"-c 1", "-W " + std::to_string(seconds), "--", Host});
    if (!r.Started || r.ExitStatus != 0) return false;
    const auto lines = SplitLines(r.Output);
    // The first line of ping's output is its header and a reply follows on the second, so exit
    // status 0 alone is not enough. Text stays empty for a failed ping; only an invalid name fills
    // it.
    return lines.size() > 1 && !lines[1].empty();
}

std::unique_ptr<std::vector<std::string>> GetLocalIPv4List(std::string& HostName, std::string& ErrorText,
                                                           TNetSystem& Net) {
    HostName.clear();
    ErrorText.clear();
    std::unique_ptr<std::vector<std::string>> list;
    try {
        HostName = Net.LocalHostName();
        if (HostName.empty()) HostName = "127.0.0.1";
        list = std::make_unique<std::vector<std::string>>();
        for (auto& address : Net.ResolveIPv4(HostName))
            if (!IsLoopback(address)) list->push_back(std::move(address));
        if (list->empty()) {
            TCommandResult r = Net.Run("ip", {"address"});
            if (!r.Started) {
                ErrorText = "Error: executable ip not found";
                r = Net.Run("/sbin/ifconfig", {});
                // Clears the message about ip when ifconfig could take its place, so ErrorText is
                // set only if neither tool started.
                ErrorText = r.Started ? "" : "Error: executable ifconfig not found";
            }
            if (r.Started) AddToolAddresses(r.Output, *list);
        }
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (char& c : message)
            if (c == '\r' || c == '\n') c = ' ';
        // The list is null if the exception came before it was created; otherwise it is returned
        // with what it held by then.
        ErrorText = "(" + ExceptionClassName(e) + "): " + message;
    }
    return list;
}

bool GetFirstLocalIPv4(std::string& HostName, std::string& Address, std::string& ErrorText, TNetSystem& Net) {
    Address.clear();
    const auto list = GetLocalIPv4List(HostName, ErrorText, Net);
    // An empty list also ends here, possibly with an empty ErrorText, when the tools ran but
    // showed no usable address.
    if (!list || list->empty()) return false;
    Address = list->front();
    return true;
}

std::unique_ptr<std::vector<std::string>> Nslookup(const std::string& Name, std::string& ErrorText,
                                                   TNetSystem& Net) {
    ErrorText.clear();
    if (!IsValidHostName(Name)) {
        ErrorText = InvalidHostText;
        return nullptr;
    }
    // Debian's nslookup takes "--" for an option of its own and refuses it; the
    // name was checked not to start with '-', so it goes alone.
    const TCommandResult r = Net.Run("nslookup", {Name});
    if (!r.Started) {
        ErrorText = "Error: executable nslookup not found";
        return nullptr;
    }
    // The answers follow the first "Name:" line; the lines above it name the
    // resolver that was asked ("Address: 10.0.0.1#53"), which is never an answer.
    // Only IPv4 addresses are kept: everything that takes one needs that form.
    auto list = std::make_unique<std::vector<std::string>>();
    bool answers = false;
    for (const auto& raw : SplitLines(r.Output)) {
        const std::string line = Trim(raw);
        if (line.rfind("Name:", 0) == 0) answers = true;
        if (!answers || line.find("Address") == std::string::npos) continue;
        const std::string rest = Trim(FromFirstDigit(line));
        // A resolver on this computer (127.0.0.x) is not an answer either.
        if (IsValidIPv4(rest) && rest.find("127.0.0") == std::string::npos) list->push_back(rest);
    }
    // An empty list means that nslookup ran without a usable answer; null is returned for an
    // invalid name or a tool that did not start.
    return list;
}

// ---------------------------------------------------------------- TTCPThread

TTCPThread::TTCPThread(std::int32_t LogId, TCallback Callback, const std::string& NameSuffix)
    : Name("TTCPThread" + NameSuffix), LogId(LogId), Callback(std::move(Callback)) {}

// True only means that the thread was started; the callback's result goes to the log alone. The
// thread is detached and cannot be joined, so whatever the callback uses must stay alive until it
// ends.
bool TTCPThread::Create(std::int32_t LogId, TCallback Callback, const std::string& NameSuffix) {
    auto* thread = new TTCPThread(LogId, std::move(Callback), NameSuffix);
    // Logged before the start, because a running thread owns the object and may already have freed
    // it when pthread_create returns.
    Log(LogId, thread->Name + ".Created");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int rc = pthread_create(&id, &attr, &TTCPThread::ThreadMain, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns its error number instead of setting errno. No thread took over
        // the object here, so Create still has to delete it.
        LogError(LogId, thread->Name + ".Create failed: " + std::strerror(rc));
        delete thread;
        return false;
    }
    return true;
}

void* TTCPThread::ThreadMain(void* self) {
    // Takes over the object from Create and frees it, callback included, once Execute has
    // returned.
    std::unique_ptr<TTCPThread> thread(static_cast<TTCPThread*>(self));
    thread->Execute();
    return nullptr;
}

void TTCPThread::Execute() {
    // Nothing may leave a thread body; a failing callback ends the thread with its log line.
    try {
        Log(LogId, Name + ".Execute");
        // A false result is logged as an error and still followed by the END line; after an
        // exception the END line is missing.
        if (Callback())
            Log(LogId, Name + ".Execute -> ok");
        else
            LogError(LogId, Name + ".Execute failed");
        Log(LogId, Name + ".Execute END");
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".Execute", e);
    } catch (...) {
        LogError(LogId, Name + ".Execute: unknown exception");
    }
}
