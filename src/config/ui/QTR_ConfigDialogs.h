#pragma once

// The connection, device and channel dialogs as the main window uses them:
// created once at start, preset before each modal use and read back after OK.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/ui/ConfigDeviceForm.h"
#include "config/ui/DevicesInfo.h"
#include "config/ui/LocalServerSelection.h"
#include "config/ui/NomFreqForm.h"
#include "config/ui/QTR_ChannelColorName.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "config/ui/QTR_DigitalInputName.h"
#include "config/ui/RSX_SettingsForm.h"
#include "config/ui/VirtualChannelsForm.h"
#include "core/OVN_ChannelData.h"
#include "core/OVN_RSXSettings.h"
