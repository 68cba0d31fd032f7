// The read and command handlers of a ColdFire counter on a serial line. The
// counter sends one frame and then waits for our acknowledge, and it echoes
// every command byte, so both handlers pull the line one byte at a time and
// decide on every byte what goes back.

#include <cmath>

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "devices/OVN_Report.h"
#include "protocol/OVN_Commands.h"
#include "protocol/OVN_SerialFraming.h"

namespace {

// Silence after which the frame state is dropped and the counter is polled.
constexpr std::int64_t CPollAfterMs = 1000;
// Longest wait for the echo of one command byte: a counter that missed the
// byte only repeats its end byte, which would hold the command turn for ever.
constexpr std::uint64_t CEchoWaitMs = 1000;
constexpr double CMsPerDay = 86400000.0;

std::string Hex2(std::uint8_t b) { return IntToHexText(b, 2); }

// The device's log and the stream log next to it.
void AppendBoth(std::int32_t logId, const std::string& text)
{
    LogAppend(logId, text);
    if (logId >= 0)
        LogAppend(logId + 1, text);
}

void NewLineBoth(std::int32_t logId)
{
    LogNewLine(logId);
    if (logId >= 0)
        LogNewLine(logId + 1);
}

void LineBoth(std::int32_t logId, const std::string& text)
{
    Log(logId, text);
    if (logId >= 0)
        Log(logId + 1, text);
}

void ErrorBoth(std::int32_t logId, const std::string& text)
{
    LogError(logId, text);
    if (logId >= 0)
        LogError(logId + 1, text);
}

// One byte of ours on the line. On failure: the write's result code, the
// device's error text, and the device's error cleared.
OVN_Result WriteSerialByte(TOVN_ReportDevice& rd, std::uint8_t b, std::string& errorText)
{
    if (rd.FDevice->DeviceWrite(std::string(1, static_cast<char>(b))))
        return OVN_No_Err;
    const OVN_Result result = rd.GetWriteErrorCode();
    rd.FDevice->TakeError(errorText);
    return result;
}

// Time of the monotonic clock in days, so that a change of the wall clock
// neither floods the line with polls nor silences them.
TDateTime TickDays(const TOVN_BaseDevice& device) { return static_cast<double>(device.TickNow()) / CMsPerDay; }

std::int64_t MsBetweenDays(TDateTime earlier, TDateTime later)
{
    return std::llround((later - earlier) * CMsPerDay);
}

}  // namespace

OVN_Result TOVN_ReportDevice::SerialGetReport(std::string& report)
{
    if (IsCommandTurn())
        return ProcessCommandSerial(report);
    report.clear();
    if (FDevice->PeerType == ptESP) {
        Log(FLogId, FName + ".SerialGetReport umschalten auf ESP");
        GetReport = &TOVN_ReportDevice::ESPGetReport;
        ProcessCommand = &TOVN_ReportDevice::BaseProcessCommand;
        return GetReport(report);
    }

    const TSerialFrameState state{FSerialFrame, FSerialFrameCount, FSerialChecksum, FSerialEscape, FLastDataByte};
    TSerialFrameEnd end;
    std::string data;
    for (;;) {
        FDevice->DeviceRead(data, 1);
        if (data.empty()) {
            OVN_Result result = CheckDeviceError(report);
            if (result != OVN_No_Err)
                return result;
            const TDateTime now = TickDays(*FDevice);
            if (FLastByteTime == 0.0) {
                FLastByteTime = now;
            } else if (MsBetweenDays(FLastByteTime, now) > CPollAfterMs) {
                SerialFrameReset(state);
                result = WriteSerialByte(*this, CSerialPoll, report);
                LineBoth(FLogId, "<BC>");
                if (result != OVN_No_Err)
                    LogError(FLogId, FName + ".SerialGetReport BC");
                FLastByteTime = now;
            }
            return result;
        }

        const auto b = static_cast<std::uint8_t>(data[0]);
        FLastByteTime = TickDays(*FDevice);
        AppendBoth(FLogId, Hex2(b));

        switch (SerialFrameFeed(state, b, end)) {
        case TSerialByteKind::Data:
        case TSerialByteKind::Escape:
            break;
        case TSerialByteKind::Overlong:
            LogError(FLogId, FName + ".SerialGetReport too many bytes received: " + std::to_string(FSerialFrameCount) +
                                 ", maximal length: " + std::to_string(CSerialFrameSize));
            break;
        case TSerialByteKind::Illegal:
            report = "SerialGetReport: received illegal $BE";
            LogError(FLogId, "### " + report);
            return OVN_Err_BadFormat;
        case TSerialByteKind::EndWithoutFrame: {
            // The counter repeats its end byte when our acknowledge got lost.
            const bool repeated = b == FLastEOL;
            const std::uint8_t answer = repeated ? FLastAckn : static_cast<std::uint8_t>(b & CSerialRefuseMask);
            const OVN_Result result = WriteSerialByte(*this, answer, report);
            if (repeated) {
                AppendBoth(FLogId, "{lA" + Hex2(answer) + "}");
                NewLineBoth(FLogId);
            } else {
                AppendBoth(FLogId, "{of" + Hex2(answer) + "}");
            }
            if (result != OVN_No_Err) {
                LogError(FLogId, FName + (repeated ? ".SerialGetReport LastEOL=" : ".SerialGetReport OLD=") +
                                     Hex2(answer));
                return result;
            }
            break;
        }
        case TSerialByteKind::GoodFrame:
            FLastEOL = b;
            FLastAckn = b;
            report = end.Report;
            return SerialFrameAccepted(report);
        case TSerialByteKind::BadFrame: {
            FLastEOL = b;
            FLastAckn = static_cast<std::uint8_t>(b & CSerialRefuseMask);
            const OVN_Result result = WriteSerialByte(*this, FLastAckn, report);
            AppendBoth(FLogId, "{LA" + Hex2(FLastAckn) + "}");
            if (result != OVN_No_Err)
                LogError(FLogId, FName + ".SerialGetReport LastAckn " + Hex2(FLastAckn));
            LogError(FLogId, FName + ".SerialGetReport LEN or CHK error: LenFound=" + std::to_string(end.LenFound) +
                                 " LenClaimed=" + std::to_string(end.LenClaimed) +
                                 " ChkFound=" + std::to_string(end.ChkFound) +
                                 " ChkClaimed=" + std::to_string(end.ChkClaimed));
            return result;
        }
        }
    }
}

OVN_Result TOVN_ReportDevice::SerialFrameAccepted(std::string& report)
{
    std::uint8_t user = 255;
    if (ExtractUserID(report, user))
        FDevice->SetCFUserID(user);
    // Every version report counts here: the serial line has no duplicates to drop.
    if (ExtractFirmware(report)) {
        FDevice->SetFirmwareVersionNumber(FFirmwareVersion);
        FDevice->SetFFPGAVersion(FFPGAVersion);
        if (FSerialNumber != -1)
            FDevice->SetSerialNumberValue(FSerialNumber);
    }
    if (report.size() >= 2 && static_cast<std::uint8_t>(report[0]) == 0x79 &&
        static_cast<std::uint8_t>(report[1]) == 0x01) {
        Log(FLogId, FName + ".SerialGetReport 7901 -> reset cmd delay");
        FDevice->SetDelayNextCmdMs(0);
    }
    FDevice->IncReceivedCount();
    CheckTimestampsReport(report, 1);

    // A command written as an empty string has no first byte to send.
    while (!FCmdList.empty() && FCmdList.front().empty())
        FCmdList.pop_front();

    std::string errorText;
    OVN_Result result = OVN_No_Err;
    if (FCmdList.empty() || FDevice->GetDelayNextCmdMs() != 0) {
        result = WriteSerialByte(*this, FLastAckn, errorText);
        AppendBoth(FLogId, "{La" + Hex2(FLastAckn) + "}");
        NewLineBoth(FLogId);
        if (result != OVN_No_Err)
            LogError(FLogId, FName + ".SerialGetReport LastEOL=" + Hex2(FLastAckn));
    } else {
        // The acknowledge is held back until the command has been echoed: the
        // counter sends no frame before it, so nothing interleaves.
        FReportTurn = false;
        FSerialCmd = FCmdList.front();
        FCmdList.pop_front();
        FSerialEcho.clear();
        FSerialCmdIndex = 1;
        const auto first = static_cast<std::uint8_t>(FSerialCmd[0]);
        result = WriteSerialByte(*this, first, errorText);
        FSerialEchoTick = FDevice->TickNow();
        NewLineBoth(FLogId);
        AppendBoth(FLogId, "{Cs" + Hex2(first) + "}");
        if (result != OVN_No_Err)
            LogError(FLogId, FName + ".SerialGetReport Cmd[1] " + CommandToHex(FSerialCmd));
    }
    if (result != OVN_No_Err)
        report = errorText;
    return result;
}

OVN_Result TOVN_ReportDevice::ProcessCommandSerial(std::string& errorText)
{
    errorText.clear();
    if (FSerialCmd.empty()) {
        // No command on the way: nothing to finish.
        FReportTurn = true;
        return OVN_No_Err;
    }
    std::string data;
    for (;;) {
        FDevice->DeviceRead(data, 1);
        if (data.empty()) {
            const OVN_Result result = CheckDeviceError(errorText);
            if (result != OVN_No_Err || TickDiff(FSerialEchoTick, FDevice->TickNow()) <= CEchoWaitMs)
                return result;
            const std::string hex = CommandToHex(FSerialCmd);
            errorText = "ProcessCommandSerial: no echo, command dropped: " + hex;
            ErrorBoth(FLogId, "ProcessCommandSerial no echo CharCount=" + std::to_string(FSerialCmdIndex) + " " + hex);
            FSerialCmd.clear();
            FSerialEcho.clear();
            FSerialCmdIndex = 1;
            // A counter that still waits for its acknowledge repeats its end
            // byte, which the report turn answers.
            FReportTurn = true;
            return OVN_Err_RequestTimeout;
        }

        const auto b = static_cast<std::uint8_t>(data[0]);
        if (b == FLastEOL) {
            Log(FLogId, "ProcessCommandSerial Ignore LastEOL [" + Hex2(b) + "]");
            continue;
        }
        AppendBoth(FLogId, "[" + Hex2(b) + "]");
        FSerialEcho.push_back(static_cast<char>(b));

        if (FSerialEcho == FSerialCmd) {
            FReportTurn = true;
            const auto first = static_cast<std::uint8_t>(FSerialCmd[0]);
            // The counter restarts its data stream after such a command.
            if ((first & 0x80) != 0 && first != 0x85)
                FStreamInterrupted = true;
            FSerialCmd.clear();
            FSerialEcho.clear();
            FSerialCmdIndex = 1;
            const OVN_Result result = WriteSerialByte(*this, FLastAckn, errorText);
            AppendBoth(FLogId, "{la" + Hex2(FLastAckn) + "}");
            NewLineBoth(FLogId);
            if (result != OVN_No_Err)
                LogError(FLogId, "ProcessCommandSerial LastAckn=" + Hex2(FLastAckn));
            return result;
        }

        std::uint8_t next;
        if (FSerialEcho.size() < FSerialCmd.size()) {
            // The echo so far matches the bytes written, one for one.
            next = static_cast<std::uint8_t>(FSerialCmd[FSerialEcho.size()]);
            FSerialCmdIndex = static_cast<std::int32_t>(FSerialEcho.size()) + 1;
        } else {
            // The echo differs: the whole command starts again.
            FSerialEcho.clear();
            FSerialCmdIndex = 1;
            next = static_cast<std::uint8_t>(FSerialCmd[0]);
        }
        const OVN_Result result = WriteSerialByte(*this, next, errorText);
        FSerialEchoTick = FDevice->TickNow();
        if (FSerialCmdIndex == 1) {
            ErrorBoth(FLogId, " EchoErr->{" + Hex2(next) + "}");
        } else {
            NewLineBoth(FLogId);
            AppendBoth(FLogId, "{cs" + Hex2(next) + "}");
        }
        if (result != OVN_No_Err) {
            LogError(FLogId, "ProcessCommandSerial CharCount=" + std::to_string(FSerialCmdIndex) + " " +
                                 CommandToHex(FSerialCmd));
            return result;
        }
    }
}
