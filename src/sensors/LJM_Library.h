#pragma once

// The LabJack library, loaded at run time by its bare file name at program
// start and unloaded at its end. Either every entry point is found or none is
// kept: a partial library is never called.
//
// The wrappers throw ELabJackException while the library is not loaded and
// otherwise return the library's error code (0 = no error). Whatever the
// library hands back is checked before it is used: counts are clamped to the
// arrays we passed, texts end inside their buffers.

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

inline constexpr const char* CLJMLibraryName = "libLabJackM.so";

class ELabJackException : public std::runtime_error {
public:
    ELabJackException() : std::runtime_error("Library libLabJackM.so not loaded") {}
};

// True when the library and all its entry points are there. Calling it again
// while loaded changes nothing. Start-up and program end only: no LabJack
// device may exist meanwhile.
bool LJM_LoadLibrary();
void LJM_UnloadLibrary();
bool LJM_IsLoaded();
// Why the last load failed; empty after a successful one.
std::string LJM_LoadError();

// Device and connection types of the library.
constexpr std::int32_t CLJMDeviceAny = 0;
constexpr std::int32_t CLJMDeviceT4 = 4;
constexpr std::int32_t CLJMConnectionAny = 0;
constexpr std::int32_t CLJMConnectionUSB = 1;
constexpr std::int32_t CLJMConnectionEthernet = 3;
// The library's data type of a 32-bit float register.
constexpr std::int32_t CLJMFloat32 = 3;

// One list of a device enumeration; the library fills at most this many.
constexpr std::size_t CLJMListSize = 128;
using TLJMList = std::array<std::int32_t, CLJMListSize>;

// NumFound is clamped to 0..CLJMListSize; the first NumFound entries are valid.
std::int32_t LJM_ListAll(std::int32_t deviceType, std::int32_t connectionType, std::int32_t& numFound,
                         TLJMList& deviceTypes, TLJMList& connectionTypes, TLJMList& serialNumbers,
                         TLJMList& ipAddresses);
// Handle is -1 unless the library reported success.
std::int32_t LJM_Open(std::int32_t deviceType, std::int32_t connectionType, const std::string& identifier,
                      std::int32_t& handle);
std::int32_t LJM_Close(std::int32_t handle);
// Reads values.size() registers; addresses and types must hold as many.
// ErrorAddress is meaningful only when the result is not 0.
std::int32_t LJM_eReadAddresses(std::int32_t handle, std::span<const std::int32_t> addresses,
                                std::span<const std::int32_t> types, std::span<double> values,
                                std::int32_t& errorAddress);
// The text of an error code, at most 255 characters.
std::string LJM_ErrorToString(std::int32_t errorCode);
