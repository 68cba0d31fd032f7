#pragma once

// The LabJack library, loaded at run time by its bare file name at program
// start and unloaded at its end. Either every entry point is found or none is
// kept: a partial library is never called.

#include <string>

inline constexpr const char* CLJMLibraryName = "libLabJackM.so";

// True when the library and all its entry points are there. Calling it again
// while loaded changes nothing.
bool LJM_LoadLibrary();
void LJM_UnloadLibrary();
bool LJM_IsLoaded();
// Why the last load failed; empty after a successful one.
std::string LJM_LoadError();
