/*
 * Polls a six-channel sensor module over SNMP and turns its integer replies into samples in the
 * unit chosen in the settings. OpenConnection stores the host and marks the module's temperature
 * unit as unknown, so the first GenerateData asks for that unit before it requests values. Each
 * later poll sends one query for all channels, scales and converts the reply and passes it to
 * WriteValues. Failures are stored as the last error, which GetReport picks up and returns in
 * place of a sample. A module found missing gets no more requests until the next open resets that
 * error.
 */
#include "sensors/SNMP_Device.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"

namespace {

// The position decides the channel: entry i is the value of channel i + 1. The order must match
// the kinds table in the constructor and the temperature positions 2 and 4 in GenerateData; note
// that .11 stands before .10.
const std::array<std::string, TSNMP_Device::CChannels> CValueOids = {
    "1.3.6.1.4.1.38783.3.7.0",  "1.3.6.1.4.1.38783.3.8.0",  "1.3.6.1.4.1.38783.3.9.0",
    "1.3.6.1.4.1.38783.3.11.0", "1.3.6.1.4.1.38783.3.10.0", "1.3.6.1.4.1.38783.3.12.0"};

constexpr std::int32_t CKindTemperature = 1;
constexpr std::int32_t CKindHumidity = 2;
constexpr std::int32_t CKindVoltage = 3;

// Throws on text that is no integer, such as the "noSuchObject" a client returns for a missing
// value, so it ends as a failed request and not as a reading of 0.
std::int64_t ValueToInt(const std::string& text) {
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

} // namespace

TSNMP_Device::TSNMP_Device(std::unique_ptr<TSnmpClient> client)
    : TQTR_BaseSensorDevice(1, "TSNMP_Device"), SnmpClient(std::move(client)) {
    {
        std::lock_guard<std::mutex> g(FLock);
        SignalInfo[CKindTemperature] = {"Temperature", "", 21.0, 2, -1};
        SignalInfo[CKindHumidity] = {"Humidity", "%", 50.0, 2, -1};
        SignalInfo[CKindVoltage] = {"Voltage", "V", 30.0, 2, -1};
        const std::array<std::int32_t, CChannels> kinds = {CKindVoltage,  CKindVoltage,     CKindTemperature,
                                                           CKindHumidity, CKindTemperature, CKindHumidity};
        for (std::size_t n = 0; n < kinds.size(); ++n)
            ChannelKind[n + 1] = kinds[n];
    }
    // Runs after the block above has released FLock, because it takes that non-recursive mutex
    // itself. It fills in the temperature unit name left empty there.
    TSNMP_Device::UpdateTemperatureUnit();
    SignalKindCount = 3;
    MaxChannels = CChannels;
    ChannelCount.store(CChannels);
    // Without a client passed in, the net-snmp one is used, so later code needs no null check.
    if (!SnmpClient) SnmpClient = std::make_unique<TNetSnmpClient>();
    Log(LogId, Name + ".Created");
}

TSNMP_Device::~TSNMP_Device() {
    Log(LogId, Name + ".Destroy");
    // The polling thread uses the client: it ends before the client goes.
    CloseConnection();
    SnmpClient.reset();
}

void TSNMP_Device::UpdateTemperatureUnit() {
    const std::int32_t unit = Settings && Settings->TempUnit != 0 ? 1 : 0;
    FAppTempUnit.store(unit);
    std::lock_guard<std::mutex> g(FLock);
    // The literals are split because F and C are hex digits: written in one piece, they would be
    // read as part of the \xB0 escape.
    SignalInfo[CKindTemperature].UnitName = unit == 1 ? "\xC2\xB0"
                                                        "F"
                                                      : "\xC2\xB0"
                                                        "C";
    SignalInfo[CKindTemperature].DefaultCenter = unit == 1 ? 70.0 : 21.0;
}

void TSNMP_Device::OpenConnection(std::string& errorText, const std::string& parameter) {
    if (IsOpen()) {
        // Host and unit belong to the running poll; the base refuses the open.
        TQTR_BaseSensorDevice::OpenConnection(errorText, parameter);
        return;
    }
    if (!IsValidIPv4(parameter)) {
        errorText = "Invalid IP address: " + parameter;
        LogError(LogId, Name + ".OpenConnection " + errorText);
        return;
    }
    Host = Trim(parameter);
    Log(LogId, Name + ".OpenConnection " + Host);
    // Negative means unknown. The module may be another one than before, so its unit is asked for
    // again.
    ModuleTempUnit.store(-1);
    // Clears a "not connected" left from an earlier open, which would make GenerateData return at
    // once.
    SetLastErrorCode(0);
    TQTR_BaseSensorDevice::OpenConnection(errorText, Host);
}

void TSNMP_Device::BuildQuery(const std::vector<std::string>& oids) {
    Query.Clear();
    Query.Host = Host;
    Query.Version = 1;
    Query.Community = "public";
    Query.PduType = 0xA0;
    Query.RequestId = RequestId;
    Query.Oids = oids;
}

// Leaves ModuleTempUnit at 0 (Celsius) or 1 (Fahrenheit) on success. A failure lowers the already
// negative value by one, so it stays unknown: two failures after an open take it from -1 to -3.
void TSNMP_Device::GetTempUnits() {
    const std::string where = Name + ".GetTempUnits(" + Host + ")";
    try {
        ++RequestId;
        BuildQuery({CTempUnitOid});
        if (SnmpClient->SendQuery(Query, Reply)) {
            if (Reply.Values.empty()) throw ESnmpError("reply without value");
            const std::int64_t unit = ValueToInt(Reply.Values[0]);
            // Any other code would turn every temperature into a wrong conversion.
            if (unit != 0 && unit != 1) throw EConvertError("unknown temperature unit " + Reply.Values[0]);
            ModuleTempUnit.store(static_cast<std::int32_t>(unit));
            return;
        }
        ModuleTempUnit.fetch_sub(1);
        // SendQuery clears the reply first, so a false result with status 0 means that no answer
        // came in time.
        if (Reply.ErrorStatus != 0)
            LogError(LogId, where + " failed: " + std::to_string(Reply.ErrorStatus));
        else
            LogError(LogId, where + " timeout, Q.ID=" + std::to_string(Query.RequestId) +
                                ", R.ID=" + std::to_string(Reply.RequestId));
    } catch (const std::exception& e) {
        ModuleTempUnit.fetch_sub(1);
        LogException(LogId, where + " failed", e);
        SetLastErrorText(std::string("SNMP request failed ") + e.what());
    }
}

void TSNMP_Device::GenerateData() {
    if (GetLastErrorCode() == OVN_DeviceNotConnected) {
        LogError(LogId, Name + ".GenerateData failed: " + GetLastErrorText());
        return;
    }
    if (ModuleTempUnit.load() < 0) {
        Log(LogId, Name + ".GenerateData: GetTempUnits");
        GetTempUnits();
        // One lost UDP packet should not declare the module missing, hence a second try. Each try
        // can block for the client's receive time-out.
        if (ModuleTempUnit.load() < 0) {
            LogError(LogId, Name + ".GenerateData again GetTempUnits");
            GetTempUnits();
        }
        if (ModuleTempUnit.load() < 0) {
            SetLastError(OVN_DeviceNotConnected,
                         "No device at " + Host + " Please check SNMP support in the device");
            LogError(LogId, Name + ".GenerateData(" + Host + ") device not connected");
            return;
        }
        Log(LogId, Name + ".GenerateData FTempUnit=" + std::to_string(ModuleTempUnit.load()));
    }

    ++RequestId;
    BuildQuery(std::vector<std::string>(CValueOids.begin(), CValueOids.end()));
    const std::string where = Name + ".GenerateData(" + Query.Host + ")";
    if (DebugLowLevel.load()) Log(LogId, Name + ".GenerateData SendQuery to " + Query.Host);
    try {
        if (!SnmpClient->SendQuery(Query, Reply)) {
            if (Reply.ErrorStatus != 0) {
                SetLastError(OVN_Err_RequestFailed,
                             "SNMP request failed " + std::to_string(Reply.ErrorStatus));
                LogError(LogId, where + " failed: " + GetLastErrorText());
            } else {
                SetLastErrorCode(OVN_Err_RequestTimeout);
                LogError(LogId, where + " timeout, Q.ID=" + std::to_string(Query.RequestId) +
                                    ", R.ID=" + std::to_string(Reply.RequestId));
            }
            return;
        }
        if (DebugLowLevel.load()) Log(LogId, Name + ".Reply.Count=" + std::to_string(Reply.Values.size()));
        // A short reply gives a shorter sample. The clamp comes before the cast, as a negative
        // count would become a huge size.
        const std::size_t n = std::min(
            Reply.Values.size(), static_cast<std::size_t>(std::clamp(ChannelCount.load(), 0, CChannels)));
        std::vector<double> values(n);
        // The module sends tenths: "215" becomes 21.5. One unreadable text throws and drops the
        // whole sample, since nothing has been written yet.
        for (std::size_t i = 0; i < n; ++i)
            values[i] = static_cast<double>(ValueToInt(Reply.Values[i])) / 10.0;
        // Read once, so that the comparison and the direction of the conversion agree even if the
        // setting changes meanwhile.
        const std::int32_t appUnit = FAppTempUnit.load();
        if (ModuleTempUnit.load() != appUnit) {
            // Positions 2 and 4 are channels 3 and 5, the temperatures. From Celsius to Fahrenheit
            // 21.5 becomes 21.5 * 1.8 + 32 = 70.7; the other way (70.7 - 32) * 5 / 9 gives 21.5
            // again.
            for (const std::size_t i : {std::size_t{2}, std::size_t{4}}) {
                if (i >= n) continue;
                values[i] = appUnit == 1 ? values[i] * 1.8 + 32 : (values[i] - 32) * 5 / 9;
            }
        }
        {
            std::lock_guard<std::mutex> g(FReplyLock);
            FLastValues = Reply.Values;
        }
        WriteValues(values);
    } catch (const std::exception& e) {
        LogException(LogId, where + " failed", e);
        SetLastError(OVN_Err_RequestFailed, std::string("SNMP request failed ") + e.what());
    }
}

// A pending error goes out before any sample, with values left empty. Only a missing module also
// closes the connection; after a timeout or a failed request polling goes on.
OVN_Result TSNMP_Device::GetReport(std::vector<double>& values) {
    values.clear();
    std::string text;
    // A missing module stays missing until a new open.
    const std::uint8_t code = TakeLastError(text, OVN_DeviceNotConnected);
    if (code != OVN_No_Err) {
        LogError(LogId, Name + ".GetReport failed " + text);
        if (code == OVN_DeviceNotConnected) CloseConnection();
        return static_cast<OVN_Result>(code);
    }
    const OVN_Result result = TQTR_BaseSensorDevice::GetReport(values);
    if (DebugReport.load() && !values.empty()) {
        char head[8];
        // The mask keeps the number to four hex digits, which fit the buffer: index 3 gives
        // "0300".
        std::snprintf(head, sizeof(head), "%04X", static_cast<unsigned>(GetIntervalIndex() * 256) & 0xFFFFu);
        std::string line = std::string(15, ' ') + head + ": ";
        std::lock_guard<std::mutex> g(FReplyLock);
        // These are the raw texts of the latest reply, before scaling and unit conversion, so they
        // differ from the returned values.
        for (const std::string& value : FLastValues)
            line += value + " ";
        Log(LogId, line);
    }
    return result;
}
