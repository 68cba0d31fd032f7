/*
 * Loads the counter's client library once per process and forwards the calls of TNTDLib to
 * functions looked up by name. All instances share one TLoadedLibrary: the first constructor fills
 * its handle and entry table under Lock, and later calls read the table without locking. Each
 * instance has its own buffers and a library id that it passes with its calls. GetData splits the
 * blocks it receives into single values, keeping the rest in FPending.
 */
#include "devices/netcounter/NTD_Library.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/LogUnit.h"

namespace {

// Bound in this order; the first missing one names the load error.
enum TEntry : std::size_t {
    eInitLib,
    eCreateLibId,
    eEnumerateNtdIpV4,
    eGetErrorText,
    eGetLastError,
    eGetLastOsError,
    eGetVersionDate,
    eOpenConnectionIpV4,
    eCloseConnection,
    eStartJob,
    eGetData,
    eEntryCount,
};

// The position is the TEntry value, so both lists must change together; a name out of place would
// be called through the wrong signature.
constexpr std::array<const char*, eEntryCount> CEntryNames{
    "init_lib",         "create_lib_id",     "enumerate_ntd_ipV4", "get_error_text",
    "get_last_error",   "get_last_os_error", "get_version_date",   "open_connection_ipV4",
    "close_connection", "start_job",         "get_data",
};

using TInitLib = void (*)();
using TCreateLibId = std::int32_t (*)();
using TGetErrorText = std::uint8_t (*)(std::int32_t, char*, std::int32_t);
using TGetInt = std::int32_t (*)(std::int32_t);
using TOpenConnection = std::uint8_t (*)(std::int32_t, const char*);
using TLibCall = std::uint8_t (*)(std::int32_t);
using TGetData = std::uint8_t (*)(std::int32_t, std::uint8_t*, std::int32_t*);

// The library stays loaded until the process ends; the entries are written
// only while no TNTDLib exists (first load, failed load, process end).
struct TLoadedLibrary {
    std::mutex Lock;
    void* Handle = nullptr;
    std::array<void*, eEntryCount> Entries{};
    std::string LastLoadError;

    void Unload() {
        // The pointers go first, so that none is left pointing into a library that has been
        // unmapped.
        Entries.fill(nullptr);
        if (Handle != nullptr) dlclose(Handle);
        Handle = nullptr;
    }

    ~TLoadedLibrary() {
        Unload();
        LastLoadError.clear();
    }
};

TLoadedLibrary& Library() {
    static TLoadedLibrary library;
    return library;
}

// The cast is unchecked: TFunction must be the type that belongs to this entry.
template <typename TFunction> TFunction Entry(TEntry entry) {
    return reinterpret_cast<TFunction>(Library().Entries[entry]);
}

// Always throws, so LoadLibrary never goes on with a null handle or entry. The loader's detail
// goes to the log only, not into the exception.
void Fail(TLoadedLibrary& lib, const std::string& what, std::int32_t logId, const std::string& detail) {
    lib.LastLoadError = std::string("Load error ") + CNTDLibraryName + ": " + what;
    LogError(logId,
             "TNTDLib.LoadLibrary: " + lib.LastLoadError + (detail.empty() ? "" : " (" + detail + ")"));
    throw ENTDLibException(lib.LastLoadError);
}

// Caller holds lib.Lock.
void LoadLibrary(TLoadedLibrary& lib, std::int32_t logId) {
    // Drops an older loader error, so that the reason read below belongs to this dlopen.
    dlerror();
    lib.Handle = dlopen(CNTDLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib.Handle == nullptr) {
        const char* reason = dlerror();
        Fail(lib, "not found", logId, reason != nullptr ? reason : "");
    }
    for (std::size_t i = 0; i < eEntryCount; ++i) {
        lib.Entries[i] = dlsym(lib.Handle, CEntryNames[i]);
        if (lib.Entries[i] == nullptr) {
            // A partly bound library is given up completely. With Handle null again, the next
            // TNTDLib tries the load from the start.
            lib.Unload();
            Fail(lib, std::string(CEntryNames[i]) + ": not found", logId, "");
        }
    }
    lib.LastLoadError.clear();
    // Runs once per successful load, after every entry is bound and before the first library id is
    // created.
    Entry<TInitLib>(eInitLib)();
}

} // namespace

std::string NTDResultName(std::uint8_t result) {
    static constexpr std::array<const char*, 12> CNames{
        "EcNoError",      "EcBufferTooSmall", "EcBadFormat",        "EcLibIdNotFound",
        "EcLastError",    "EcSystemError",    "EcAlreadyConnected", "EcNotNTDDevice",
        "EcNotConnected", "EcError",          "EcTimedOut",         "EcConnectionRefused",
    };
    // Names are indexed by the result value. The assert catches a wrong number of names, not a
    // wrong order.
    static_assert(CNames.size() == EcConnectionRefused + 1);
    return result < CNames.size() ? CNames[result] : "";
}

std::string NTDLastLoadError() {
    TLoadedLibrary& lib = Library();
    std::lock_guard<std::mutex> g(lib.Lock);
    return lib.LastLoadError;
}

TNTDLib::TNTDLib(std::int32_t logId) : FLogId(logId) {
    std::memset(FTextBuffer, 0, sizeof(FTextBuffer));
    std::memset(FDataBuffer, 0, sizeof(FDataBuffer));
    TLoadedLibrary& lib = Library();
    std::lock_guard<std::mutex> g(lib.Lock);
    if (lib.Handle == nullptr) LoadLibrary(lib, logId);
    // Still under Lock, so constructors on different threads create their ids one after another.
    FLibId = Entry<TCreateLibId>(eCreateLibId)();
}

TNTDLib::~TNTDLib() = default;

TNTDLibResult TNTDLib::GetErrorText(std::string& text) {
    // Cleared first so that a call that writes nothing gives no stale text.
    std::memset(FTextBuffer, 0, sizeof(FTextBuffer));
    const auto result = Entry<TGetErrorText>(eGetErrorText)(FLibId, FTextBuffer, CBufferSize);
    // Without a NUL the whole buffer is the text, never more.
    const void* nul = std::memchr(FTextBuffer, 0, sizeof(FTextBuffer));
    const std::size_t length =
        nul != nullptr ? static_cast<const char*>(nul) - FTextBuffer : sizeof(FTextBuffer);
    text.assign(FTextBuffer, length);
    return static_cast<TNTDLibResult>(result);
}

std::int32_t TNTDLib::GetLastError() {
    return Entry<TGetInt>(eGetLastError)(FLibId);
}

std::int32_t TNTDLib::GetLastOSError() {
    return Entry<TGetInt>(eGetLastOsError)(FLibId);
}

TNTDLibResult TNTDLib::OpenConnectionIpV4(const std::string& address) {
    const std::size_t length = std::min<std::size_t>(address.size(), CBufferSize - 1);
    std::memcpy(FTextBuffer, address.data(), length);
    FTextBuffer[length] = '\0';
    return static_cast<TNTDLibResult>(Entry<TOpenConnection>(eOpenConnectionIpV4)(FLibId, FTextBuffer));
}

TNTDLibResult TNTDLib::CloseConnection() {
    return static_cast<TNTDLibResult>(Entry<TLibCall>(eCloseConnection)(FLibId));
}

TNTDLibResult TNTDLib::StartJob() {
    return static_cast<TNTDLibResult>(Entry<TLibCall>(eStartJob)(FLibId));
}

// A block of 24 bytes holds three doubles: the first is returned and two are queued for the next
// two calls, which do not reach the library. If that block came with EcBufferTooSmall, a fourth
// call returns NaN with that result, so the loss is reported at its place in the sequence.
TNTDLibResult TNTDLib::GetData(double& value) {
    if (!FPending.empty()) {
        const TPendingValue pending = FPending.front();
        FPending.pop_front();
        value = pending.Value;
        return pending.LostAfterBlock ? EcBufferTooSmall : EcNoError;
    }
    // Goes in as the room in bytes and comes back as the number of bytes written.
    std::int32_t size = CBufferSize;
    const auto result = static_cast<TNTDLibResult>(
        Entry<TGetData>(eGetData)(FLibId, reinterpret_cast<std::uint8_t*>(FDataBuffer), &size));
    if (size < 0 || size > CBufferSize) {
        // A size of 2000 is cut to 1024, or 128 values, and a negative one to 0. FLastBadSize
        // starts at 0, which is within range, so the first bad size is logged.
        if (size != FLastBadSize)
            LogError(FLogId, "TNTDLib.GetData: written size " + std::to_string(size) + " outside 0.." +
                                 std::to_string(CBufferSize) + ", clamped");
        FLastBadSize = size;
        size = std::clamp<std::int32_t>(size, 0, CBufferSize);
    }
    // The division drops an incomplete value at the end: 20 bytes give two doubles.
    const std::size_t count = static_cast<std::size_t>(size) / sizeof(double);
    if (count == 0) {
        value = std::numeric_limits<double>::quiet_NaN();
        // No data yet (or a time-out of the wait for it) is no error; a lost
        // or refused connection must reach the session, not read as silence.
        if (result == EcNoError || result == EcBufferTooSmall || result == EcTimedOut) return EcNoError;
        return result;
    }
    value = FDataBuffer[0];
    for (std::size_t i = 1; i < count; ++i)
        FPending.push_back({FDataBuffer[i], false});
    if (result == EcBufferTooSmall) {
        FPending.push_back({std::numeric_limits<double>::quiet_NaN(), true});
        return EcNoError;
    }
    // Any other result goes out with the first value; the queued ones follow with EcNoError.
    return result;
}
