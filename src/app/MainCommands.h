#pragma once

// Helpers of the main window's menu commands and log menus.

#include <sys/types.h>

#include <cstdint>
#include <string>

// Starts Program, found on PATH, with Argument as its only parameter: no shell,
// not waited for. The pid, or -1 with Error (an errno value) when it could not
// be started. Ended children of earlier calls are reaped on the way.
pid_t StartDetached(const std::string& program, const std::string& argument, int& error);

// "&" + (Index + 1) + " Log " + the file's path relative to AppDir, or only its
// file name when the relative form is the stored path itself.
std::string LogMenuCaption(std::int32_t index, const std::string& fileName, const std::string& appDir);

// The dynamic property of a log definition's submenu entry that holds the
// definition's index in the multi-sampler.
inline constexpr const char* CMenuTagProperty = "Tag";

// Bits of the option changes of the log time settings.
inline constexpr std::uint32_t COptionTimeFormat = 8;
inline constexpr std::uint32_t COptionTimeSource = 16;
inline constexpr std::uint32_t COptionTimeZone = 32;
