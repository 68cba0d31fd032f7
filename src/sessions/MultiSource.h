#pragma once

// The source-management API: sources addressed by their Source-ID, serialised
// by one global lock.

#include <string>

// Version number, a blank and the date of this API.
std::string Multi_GetDllInfo();
