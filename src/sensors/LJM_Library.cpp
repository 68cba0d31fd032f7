/*
 * Loads the LabJack library at run time and wraps its C calls for the rest of the program.
 * LJM_LoadLibrary resolves the named entry points into one shared record, and the wrappers fetch
 * their pointers from it through Entry, which throws while nothing is loaded. A mutex guards the
 * record but not the library call that follows, so unloading must wait until no wrapper is
 * running. Error codes go back to the caller unchanged, while counts, handles and texts are
 * bounded first.
 */
#include "sensors/LJM_Library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The C signatures of the entry points we call.
using TListAllFn = int (*)(int deviceType, int connectionType, int* numFound, int* deviceTypes,
                           int* connectionTypes, int* serialNumbers, int* ipAddresses);
using TOpenFn = int (*)(int deviceType, int connectionType, const char* identifier, int* handle);
using TCloseFn = int (*)(int handle);
using TReadAddressesFn = int (*)(int handle, int frames, const int* addresses, const int* types,
                                 double* values, int* errorAddress);
using TErrorToStringFn = void (*)(int errorCode, char* text);

// Each value is the index of its name in CEntryPoints and of its pointer in Entries, so both
// orders must match. The static_assert catches a differing count, but not two swapped names.
enum TEntry : std::size_t {
    eListAll,
    eOpen,
    eClose,
    eReadAddress,
    eReadAddresses,
    eErrorToString,
    eReadName
};

constexpr std::array<const char*, 7> CEntryPoints = {
    "LJM_ListAll",        "LJM_Open",          "LJM_Close",    "LJM_eReadAddress",
    "LJM_eReadAddresses", "LJM_ErrorToString", "LJM_eReadName"};
static_assert(CEntryPoints.size() == eReadName + 1);

// The library's error texts fill at most this buffer.
constexpr std::size_t CErrorTextSize = 256;

struct TLJMLibrary {
    std::mutex Lock;
    void* Handle = nullptr;
    std::array<void*, CEntryPoints.size()> Entries{};
    std::string LoadError;
};

TLJMLibrary& Library() {
    static TLJMLibrary library;
    return library;
}

// The caller holds Lock. With Handle null, Entry throws from then on and a later load starts
// afresh; a second call finds nothing to close.
void UnloadLocked(TLJMLibrary& lib) {
    lib.Entries.fill(nullptr);
    if (lib.Handle != nullptr) dlclose(lib.Handle);
    lib.Handle = nullptr;
}

// The entry point, or ELabJackException while the library is not loaded. The
// call itself runs outside the lock: a slow read must not hold up the GUI.
template <class Fn> Fn Entry(TEntry entry) {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    if (lib.Handle == nullptr) throw ELabJackException();
    // Fn must be the signature that belongs to this entry: the cast checks nothing, and a wrong
    // pair makes the call undefined.
    return reinterpret_cast<Fn>(lib.Entries[entry]);
}

} // namespace

bool LJM_LoadLibrary() {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    if (lib.Handle != nullptr) return true;
    // RTLD_NOW binds the library's own undefined functions here, so an unresolvable one fails the
    // load and not some later call.
    lib.Handle = dlopen(CLJMLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib.Handle == nullptr) {
        const char* error = dlerror();
        lib.LoadError = error ? error : CLJMLibraryName;
        return false;
    }
    for (std::size_t i = 0; i < CEntryPoints.size(); ++i) {
        lib.Entries[i] = dlsym(lib.Handle, CEntryPoints[i]);
        // One missing name rejects the whole library: if the third is absent, the two pointers
        // already found are cleared again before the library is closed.
        if (lib.Entries[i] == nullptr) {
            lib.LoadError = std::string("Entry point missing: ") + CEntryPoints[i];
            UnloadLocked(lib);
            return false;
        }
    }
    lib.LoadError.clear();
    return true;
}

void LJM_UnloadLibrary() {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    UnloadLocked(lib);
}

bool LJM_IsLoaded() {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    return lib.Handle != nullptr;
}

std::string LJM_LoadError() {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    return lib.LoadError;
}

std::int32_t LJM_ListAll(std::int32_t deviceType, std::int32_t connectionType, std::int32_t& numFound,
                         TLJMList& deviceTypes, TLJMList& connectionTypes, TLJMList& serialNumbers,
                         TLJMList& ipAddresses) {
    const auto listAll = Entry<TListAllFn>(eListAll);
    for (TLJMList* list : {&deviceTypes, &connectionTypes, &serialNumbers, &ipAddresses})
        list->fill(0);
    // Starts at 0, so a call that fails without writing a count reports no devices. A count of 200
    // would be clamped to 128, and -3 to 0.
    int found = 0;
    const int result = listAll(deviceType, connectionType, &found, deviceTypes.data(), connectionTypes.data(),
                               serialNumbers.data(), ipAddresses.data());
    // The count indexes our arrays: never past them.
    numFound = std::clamp<std::int32_t>(found, 0, static_cast<std::int32_t>(CLJMListSize));
    return result;
}

std::int32_t LJM_Open(std::int32_t deviceType, std::int32_t connectionType, const std::string& identifier,
                      std::int32_t& handle) {
    const auto open = Entry<TOpenFn>(eOpen);
    int opened = -1;
    const int result = open(deviceType, connectionType, identifier.c_str(), &opened);
    // After a failure the library's output is ignored, so -1 reliably means that no device was
    // opened.
    handle = result == 0 ? opened : -1;
    return result;
}

std::int32_t LJM_Close(std::int32_t handle) {
    return Entry<TCloseFn>(eClose)(handle);
}

std::int32_t LJM_eReadAddresses(std::int32_t handle, std::span<const std::int32_t> addresses,
                                std::span<const std::int32_t> types, std::span<double> values,
                                std::int32_t& errorAddress) {
    const auto read = Entry<TReadAddressesFn>(eReadAddresses);
    // The library writes one value per frame: never more frames than any array holds.
    const std::size_t frames = std::min({addresses.size(), types.size(), values.size()});
    int address = -1;
    const int result =
        read(handle, static_cast<int>(frames), addresses.data(), types.data(), values.data(), &address);
    errorAddress = address;
    return result;
}

std::string LJM_ErrorToString(std::int32_t errorCode) {
    const auto toString = Entry<TErrorToStringFn>(eErrorToString);
    char text[CErrorTextSize] = {};
    toString(errorCode, text);
    // A text that fills the buffer without its terminator ends at the buffer.
    return std::string(text, strnlen(text, CErrorTextSize - 1));
}
