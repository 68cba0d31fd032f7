#pragma once

// Debug lines of the device configuration, in the user-input category.

#include <string>

#include "core/QTR_DebugConf.h"

namespace config_device {

inline constexpr TDebugCategory CUserInput = 12;

inline void Log(const std::string& text) {
    TDebugConf::DebugLog(CUserInput, text);
}

inline void LogError(const std::string& text) {
    TDebugConf::DebugLogError(CUserInput, text);
}

} // namespace config_device
