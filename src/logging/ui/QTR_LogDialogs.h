#pragma once

// The logging dialogs as the main window uses them: created once at start,
// preset before each modal use and read back after OK.

#include "logging/ui/LogFileDefinition.h"
#include "logging/ui/QTR_DebugSelection.h"
#include "logging/ui/QTR_FolderSelection.h"
#include "logging/ui/QTR_LogTimeFormat.h"
