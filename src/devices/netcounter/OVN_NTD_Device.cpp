/*
 * Presents a network counter as a device on top of TNTDLib. OpenPort pings the address, connects
 * and starts the job, in that order, and sets PortOpened only when all three succeed; ClosePort
 * undoes the connection. Results of opening, starting and reading go through SetError, which turns
 * them into the device's error code and text. GetData then returns that code along with the value.
 */
#include "devices/netcounter/OVN_NTD_Device.h"

#include <exception>

#include "core/LogUnit.h"
#include "core/QTR_Network.h"

namespace {

constexpr std::int32_t CPingTimeoutMs = 1500;
// Mode 3 "Frequency Avg." at interval index 9 (1000 ms).
constexpr std::uint16_t CHeaderWord = 0x3900;

} // namespace

// EcAlreadyConnected, EcNotNTDDevice, EcNotConnected, EcError and unknown values all end as 48, so
// the log's result name is needed to tell them apart.
OVN_Result MapLibError(std::uint8_t libResult) {
    switch (libResult) {
    case EcNoError:
        return OVN_No_Err;
    case EcBufferTooSmall:
        return static_cast<OVN_Result>(45);
    case EcBadFormat:
        return OVN_Err_BadFormat;
    case EcLibIdNotFound:
        return static_cast<OVN_Result>(46);
    case EcLastError:
        return static_cast<OVN_Result>(47);
    case EcSystemError:
        return OVN_System_Err;
    case EcTimedOut:
        return OVN_Err_RequestTimeout;
    case EcConnectionRefused:
        return OVN_Err_ConnectFailed;
    default:
        return static_cast<OVN_Result>(48);
    }
}

// Creating FLib may load the library and throw ENTDLibException, in which case no device comes
// into being. FNet is a reference, so the net passed in must outlive the device.
TOVN_NTDDevice::TOVN_NTDDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                               bool resetEventWhenEmpty, const std::string& address, TNetSystem& net)
    : TOVN_BaseDevice(logId, index, receiveEvent, resetEventWhenEmpty, OVN_NetworkCounter), Address(address),
      FNet(net), FLib(std::make_unique<TNTDLib>(logId)) {
    PeerType = ptNetworkCounter;
    Log(LogId, Name + ".Created: " + ToString());
}

TOVN_NTDDevice::TOVN_NTDDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                               bool resetEventWhenEmpty, const std::string& address)
    : TOVN_NTDDevice(logId, index, receiveEvent, resetEventWhenEmpty, address, SystemNet()) {}

TOVN_NTDDevice::~TOVN_NTDDevice() = default;

std::string TOVN_NTDDevice::ToString() const {
    return "OVN_NTDDevice: IP=" + Address + ", PeerType=NTD";
}

// An exception from the ping ends here as false, with its message in PingError, where OpenPort
// picks it up for its error text.
bool TOVN_NTDDevice::CheckIP(const std::string& address) {
    const std::uint64_t start = TickNow();
    bool ok = false;
    try {
        ok = PingHost(address, CPingTimeoutMs, PingError, FNet);
        if (!ok)
            LogError(LogId, Name + ".CheckIP(" + address + "): Ping failed (" + PingError +
                                ") after ticks=" + std::to_string(TickNow() - start));
    } catch (const std::exception& e) {
        PingError = e.what();
        LogException(LogId, Name + ".CheckIP failed", e);
        ok = false;
    }
    return ok;
}

bool TOVN_NTDDevice::OpenPort(std::string& errorText) {
    Log(LogId, Name + ".OpenPort: " + ToString());
    errorText.clear();
    if (PortOpened) return true;
    if (!CheckIP(Address)) {
        std::string text = "No connection to network device " + Address;
        if (!PingError.empty()) text += ": " + PingError;
        SetError(OVN_Err_ConnectFailed, text);
        LogError(LogId, Name + ".OpenPort failed " + Address);
        errorText = text;
        return false;
    }
    const auto failed = [&](TNTDLibResult result) {
        SetError(result);
        errorText = GetErrorText();
        LogError(LogId, Name + ".OpenPort failed: " + ResultToText(GetErrorCode()) + "=" + errorText);
    };
    const TNTDLibResult opened = FLib->OpenConnectionIpV4(Address);
    Log(LogId, Name + ".OpenPort: OpenConnectionIpV4=" + NTDResultName(opened));
    if (opened != EcNoError) {
        failed(opened);
        return false;
    }
    const TNTDLibResult started = FLib->StartJob();
    if (started != EcNoError) {
        // Must come before CloseConnection: it asks the library for the text of the failed start,
        // and another library call in between could replace that text.
        failed(started);
        // The connection is open but measures nothing; it must not stay open
        // behind a device that reports itself closed.
        FLib->CloseConnection();
        PHMReportHeader = CHeaderWord;
        return false;
    }
    PortOpened = true;
    PHMReportHeader = CHeaderWord;
    return true;
}

void TOVN_NTDDevice::ClosePort() {
    if (!PortOpened) return;
    Log(LogId, Name + ".Close " + ToString());
    const TNTDLibResult closed = FLib->CloseConnection();
    Log(LogId, Name + ".Close: CloseConnection=" + NTDResultName(closed));
    // The port counts as closed whatever CloseConnection returned; its result is only logged.
    PortOpened = false;
}

// Asks the library for its text before anything else and uses that text even if the query reports
// a failure, which is logged. For EcTimedOut the stored code is OVN_Err_RequestTimeout.
void TOVN_NTDDevice::SetError(TNTDLibResult libResult) {
    if (libResult == EcNoError) {
        ClearError();
        return;
    }
    std::string text;
    const TNTDLibResult textResult = FLib->GetErrorText(text);
    Log(LogId, Name + ".SetError(" + NTDResultName(libResult) + ") Text=" + text);
    if (textResult != EcNoError)
        LogError(LogId, Name + ".SetError: GetErrorText failed " + NTDResultName(textResult));
    const OVN_Result code = MapLibError(libResult);
    if (libResult == EcSystemError)
        SetOSError(FLib->GetLastOSError(), std::string());
    else if (libResult == EcLastError)
        LastLibError = FLib->GetLastError();
    // After SetOSError so that the library's text replaces the system's.
    SetError(code, text);
}

OVN_Result TOVN_NTDDevice::GetData(double& value) {
    // A good read also clears the error of an earlier one. A failed read leaves PortOpened as it
    // is, so closing is up to the caller.
    SetError(FLib->GetData(value));
    return GetErrorCode();
}
