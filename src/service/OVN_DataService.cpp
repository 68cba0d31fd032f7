/*
 * Turns the application's settings into the hooks through which sources create their data server
 * and TCP devices. The settings are first reduced to a small struct, whose values are then copied
 * into the factory, so a later change of the settings does not reach a factory already filled.
 */
#include "service/OVN_DataService.h"

#include "core/App_Settings.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "service/OVN_TcpDevice.h"
#include "service/OVN_TcpServer.h"

TDataServiceSettings ReadDataServiceSettings(TAppSettings& settings) {
    TDataServiceSettings s;
    // The struct's own initial value serves as the default, and it also stays in force when the
    // text read fails the IPv4 check.
    const std::string address = Trim(settings.ReadString("DataServerAddress", s.ServerAddress));
    if (IsValidIPv4(address))
        s.ServerAddress = address;
    else
        TDebugConf::DebugLogError(0, "DataServerAddress \"" + address + "\" is no IPv4 address, " +
                                         s.ServerAddress + " is used");
    s.Storage = settings.ReadBool("DataServerStorage", s.Storage);
    return s;
}

void InstallDataService(TSourceDeviceFactory& factory, const TDataServiceSettings& settings) {
    TDataServerOptions options;
    options.BindAddress = settings.ServerAddress;
    // Options are captured by value because the factory calls this after the function has
    // returned, when a reference would dangle.
    factory.DataServer = [options](std::int32_t logId) -> std::unique_ptr<TOVN_LocalDataServer> {
        return std::make_unique<TOVN_TcpServer>(logId, options);
    };
    factory.StoreReports = settings.Storage;
    factory.TcpDevice = [](const TSourceDeviceArgs& a, const std::string& ip,
                           std::uint16_t port) -> TSourceDeviceFactory::TDevicePtr {
        return std::make_unique<TOVN_TcpDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip, port);
    };
    factory.ArchiveDevice = [](const TSourceDeviceArgs& a, TDateTime start, TDateTime end,
                               const std::string& ip,
                               std::uint16_t port) -> TSourceDeviceFactory::TDevicePtr {
        return TOVN_TcpDevice::CreateArchive(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, start, end, ip,
                                             port);
    };
}
