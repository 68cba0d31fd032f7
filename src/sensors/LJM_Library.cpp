#include "sensors/LJM_Library.h"

#include <dlfcn.h>

#include <array>
#include <mutex>

namespace {

constexpr std::array<const char*, 7> CEntryPoints = {
    "LJM_ListAll",        "LJM_Open",          "LJM_Close",    "LJM_eReadAddress",
    "LJM_eReadAddresses", "LJM_ErrorToString", "LJM_eReadName"};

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

void UnloadLocked(TLJMLibrary& lib) {
    lib.Entries.fill(nullptr);
    if (lib.Handle != nullptr) dlclose(lib.Handle);
    lib.Handle = nullptr;
}

} // namespace

bool LJM_LoadLibrary() {
    TLJMLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.Lock);
    if (lib.Handle != nullptr) return true;
    lib.Handle = dlopen(CLJMLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib.Handle == nullptr) {
        const char* error = dlerror();
        lib.LoadError = error ? error : CLJMLibraryName;
        return false;
    }
    for (std::size_t i = 0; i < CEntryPoints.size(); ++i) {
        lib.Entries[i] = dlsym(lib.Handle, CEntryPoints[i]);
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
