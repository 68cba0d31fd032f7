#pragma once

// Small helpers shared by the source files of the phase-counter data manager.

#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/QTR_Settings.h"
#include "data/App_DataManagement.h"

namespace PhmSupport {

// Holds a data manager's (re-entrant) lock for a scope.
class TLock {
public:
    explicit TLock(TDataManagement& dm) : FDm(dm) { FDm.Lock(); }
    ~TLock() { FDm.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TDataManagement& FDm;
};

inline const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// The report thread's view of the log number format: the published snapshot.
inline const TFormatSettings& LogFormat() {
    return Settings ? Settings->LogOptions().FormatSettings : DefaultFormatSettings();
}

// Exactly count hex digits at text[from..]; False for anything else.
inline bool ParseHex(const std::string& text, std::size_t from, std::size_t count, std::uint32_t& value) {
    if (text.size() < from + count) return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char ch = text[i];
        std::uint32_t digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<std::uint32_t>(ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<std::uint32_t>(ch - 'A' + 10);
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<std::uint32_t>(ch - 'a' + 10);
        else
            return false;
        value = value << 4 | digit;
    }
    return true;
}

} // namespace PhmSupport
