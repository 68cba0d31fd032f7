#include "app/QTR_LabJackHooks.h"

#include <algorithm>

#include "sensors/LJM_Library.h"

static_assert(TLabJackInfo::CMaxDevices == CLJMListSize);

TConnectionSettingsHooks LabJackConnectionHooks() {
    TConnectionSettingsHooks hooks;
    hooks.LabJackLoaded = [] { return LJM_IsLoaded(); };
    hooks.LabJackListAll = [](TLabJackInfo& info) { return LabJackListAll(info); };
    return hooks;
}

std::int32_t LabJackListAll(TLabJackInfo& info) {
    TLJMList deviceTypes, connectionTypes, serialNumbers, ipAddresses;
    std::int32_t found = 0;
    std::int32_t result = -1;
    try {
        result = LJM_ListAll(CLJMDeviceT4, CLJMConnectionAny, found, deviceTypes, connectionTypes,
                             serialNumbers, ipAddresses);
    } catch (const ELabJackException&) {
        found = 0;
    }
    info.ErrorCode = result;
    info.NumFound = found;
    std::copy(deviceTypes.begin(), deviceTypes.end(), info.DeviceTypes.begin());
    std::copy(connectionTypes.begin(), connectionTypes.end(), info.ConnectionTypes.begin());
    std::copy(serialNumbers.begin(), serialNumbers.end(), info.SerialNumbers.begin());
    std::copy(ipAddresses.begin(), ipAddresses.end(), info.IPAddresses.begin());
    return result;
}
