#pragma once

// An SNMP sensor session whose module never answers: its requests go to a
// loopback port where nobody listens, with a short wait each, as a user meets
// a module that is switched off or has another address.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fakes/LoopbackPort.h"
#include "sensors/QTR_SensorSession.h"
#include "sensors/SNMP_Client.h"
#include "sensors/SNMP_Device.h"

class TSilentModuleSession : public TSensorSessionItem {
public:
    using TSensorSessionItem::TSensorSessionItem;
    std::uint16_t Port = FreeLoopbackPort(SOCK_DGRAM);

protected:
    std::shared_ptr<TQTR_BaseSensorDevice> CreateDevice(const std::string& openString,
                                                        std::string& parameter) override {
        auto device = TSensorSessionItem::CreateDevice(openString, parameter);
        if (!std::dynamic_pointer_cast<TSNMP_Device>(device)) return device;
        auto client = std::make_unique<TNetSnmpClient>();
        client->Port = Port;
        client->ReceiveTimeoutMs = 50;
        return std::make_shared<TSNMP_Device>(std::move(client));
    }
};
