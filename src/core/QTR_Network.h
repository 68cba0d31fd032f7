#pragma once

// Network checks through the system's own tools (ping, ip or ifconfig, nslookup),
// the local IPv4 addresses, and a one-shot worker thread for recoveries and requests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TCommandResult {
    bool Started = false; // false: the program could not be started at all
    int ExitStatus = -1;  // -1 when it did not end normally
    std::string Output;   // standard output, at most CommandOutputLimit bytes
};

constexpr std::size_t CommandOutputLimit = 1 << 20;

// Everything the helpers need of the operating system. Commands run without a
// shell: each argument reaches the program as one argv entry, unchanged.
class TNetSystem {
public:
    virtual ~TNetSystem() = default;
    virtual TCommandResult Run(const std::string& Program, const std::vector<std::string>& Args) = 0;
    // Empty when the system gives none.
    virtual std::string LocalHostName() = 0;
    virtual std::vector<std::string> ResolveIPv4(const std::string& HostName) = 0;
};

// posix_spawnp, output through a pipe, getaddrinfo and gethostname.
TNetSystem& SystemNet();

// Letters, digits, '-' and '.', not empty and not starting with '-' (so never an
// option of the tool it is handed to). Dotted IPv4 addresses pass as well.
bool IsValidHostName(const std::string& Host);

// Callers pass 1500 ms. Text stays empty unless the host name is refused.
bool PingHost(const std::string& Host, std::int32_t TimeoutMs, std::string& Text,
              TNetSystem& Net = SystemNet());
// nullptr only when the list could not be created.
std::unique_ptr<std::vector<std::string>> GetLocalIPv4List(std::string& HostName, std::string& ErrorText,
                                                           TNetSystem& Net = SystemNet());
bool GetFirstLocalIPv4(std::string& HostName, std::string& Address, std::string& ErrorText,
                       TNetSystem& Net = SystemNet());
// The IPv4 answers of nslookup for the name, without the resolver's own
// address; empty when the name is unknown. nullptr when nslookup cannot be
// started or the name is refused.
std::unique_ptr<std::vector<std::string>> Nslookup(const std::string& Name, std::string& ErrorText,
                                                   TNetSystem& Net = SystemNet());

// Runs a callback once on its own thread (4 MiB stack). The thread frees itself when
// it ends, so whatever the callback touches must outlive it.
class TTCPThread {
public:
    using TCallback = std::function<bool()>;

    // False when no thread could be started; the callback then never runs.
    static bool Create(std::int32_t LogId, TCallback Callback, const std::string& NameSuffix);

private:
    TTCPThread(std::int32_t LogId, TCallback Callback, const std::string& NameSuffix);
    static void* ThreadMain(void* self);
    void Execute();

    std::string Name;
    std::int32_t LogId;
    TCallback Callback;
};
