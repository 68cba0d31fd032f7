#pragma once

#include <string>

// The executable's folder, with a trailing '/': settings files, the lock file and
// the default log folders live there. Every part asks this one function, so that a
// test can move all of them into a temporary folder.
std::string GetAppDir();

// Replaces the folder that GetAppDir answers (a trailing '/' is added when
// missing); an empty text returns to the executable's own folder.
void SetAppDir(const std::string& dir);
