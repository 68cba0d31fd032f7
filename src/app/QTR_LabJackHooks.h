#pragma once

// The connection dialog's view of the LabJack library: whether it loaded, and
// the T4 devices it finds. The dialog's layer cannot reach the binding itself.

#include <cstdint>

#include "config/ui/QTR_ConnectionSettings.h"

// Hooks with only the two LabJack entries set; the dialog fills in the rest.
TConnectionSettingsHooks LabJackConnectionHooks();
// Lists the T4 devices on any connection into info; the library's error code,
// -1 when it is not loaded.
std::int32_t LabJackListAll(TLabJackInfo& info);
