#pragma once

// The data service between instances as the source layer uses it: the data
// server of a serving source and the devices of sources that receive from
// another instance, from the application's settings.

#include <string>

#include "sessions/OVN_SourceDevices.h"

class TAppSettings;

struct TDataServiceSettings {
    // "DataServerAddress": the local address the data server listens on;
    // "0.0.0.0" for every interface.
    std::string ServerAddress = "127.0.0.1";
    // "DataServerStorage": serving sources keep their binary reports in the store.
    bool Storage = false;
};

// An address that is no IPv4 address is reported and replaced by "127.0.0.1".
TDataServiceSettings ReadDataServiceSettings(TAppSettings& settings);

// Fills the data server and TCP device slots of the factory (and its storing choice).
void InstallDataService(TSourceDeviceFactory& factory, const TDataServiceSettings& settings);
