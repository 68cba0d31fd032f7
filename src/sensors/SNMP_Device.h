#pragma once

// The SNMP temperature/humidity I/O module: two voltages and two
// temperature/humidity sensors, read by one SNMPv2c GetRequest per poll.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sensors/QTR_BaseSensorDevice.h"
#include "sensors/SNMP_Client.h"

class TSNMP_Device : public TQTR_BaseSensorDevice {
public:
    static constexpr std::int32_t CChannels = 6;
    static constexpr const char* CTempUnitOid = "1.3.6.1.4.1.38783.3.15.0";

    // Without a client the device speaks over the network through net-snmp.
    explicit TSNMP_Device(std::unique_ptr<TSnmpClient> client = nullptr);
    ~TSNMP_Device() override;

    void UpdateTemperatureUnit() override;
    // The parameter is the module's IPv4 address.
    void OpenConnection(std::string& errorText, const std::string& parameter) override;
    void GenerateData() override;
    OVN_Result GetReport(std::vector<double>& values) override;

    std::string GetHost() const { return Host; }
    std::int32_t GetModuleTempUnit() const { return ModuleTempUnit.load(); }

private:
    void GetTempUnits();
    void BuildQuery(const std::vector<std::string>& oids);

    std::string Host;
    std::unique_ptr<TSnmpClient> SnmpClient;
    std::uint32_t RequestId = 0;
    // 0 degC, 1 degF; negative while unknown, one lower per failed query.
    std::atomic<std::int32_t> ModuleTempUnit{-1};
    std::atomic<std::int32_t> FAppTempUnit{0};
    // Owned by the polling thread.
    TSnmpQuery Query;
    TSnmpReply Reply;
    // The last reply's texts cross from the polling thread to the report thread.
    mutable std::mutex FReplyLock;
    std::vector<std::string> FLastValues;
};
