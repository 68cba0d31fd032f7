#pragma once

// The report device of one source: frames the wrapped device's byte stream
// into reports, one per call, through four replaceable handlers chosen by the
// device's connection kind and processor, and paces the program's commands so
// that they are written between two report reads.
//
// It lives beside the abstract device because every handler reads the device's
// rings and state; the stream formats themselves stay in the protocol layer.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/OVN_CommonTypes.h"
#include "core/OVN_ReportStruct.h"
#include "core/OVN_TransmitReport.h"
#include "devices/OVN_BaseDevice.h"
#include "protocol/OVN_UsbFraming.h"

// Milliseconds of the measurement interval by bits 8 to 11 of a header word.
inline constexpr std::array<std::int32_t, 16> CReportIntervalMs{1,    2,    5,     10,    20, 50, 100, 200,
                                                                500,  1000, 2000,  5000,  10000, 20000, 0, 0};

// The report device's lock: re-entrant, and its holder can let go of it
// completely for a blocking read and take it back at the same depth.
class TReportLock {
public:
    void lock();
    void unlock();
    // The depth this thread held, 0 when it held none.
    int ReleaseAll();
    void Reacquire(int depth);

private:
    std::mutex FMutex;
    std::atomic<std::thread::id> FHolder{};
    int FDepth = 0; // written by the holder only
};

class TOVN_ReportDevice : private IReceiveWaitListener {
public:
    // One handler slot. It can be replaced while running, also from inside the
    // handler it holds; calling an empty slot throws std::bad_function_call,
    // which the source item turns into an exception result.
    template <typename TResult, typename TArg>
    class THandler {
    public:
        using TMethod = TResult (TOVN_ReportDevice::*)(TArg&);

        explicit THandler(TOVN_ReportDevice& owner) : FOwner(owner) {}
        THandler(const THandler&) = delete;
        THandler& operator=(const THandler&) = delete;

        THandler& operator=(TMethod method)
        {
            FMethod = method;
            return *this;
        }
        THandler& operator=(std::nullptr_t)
        {
            FMethod = nullptr;
            return *this;
        }
        bool operator==(TMethod method) const { return FMethod == method; }
        explicit operator bool() const { return FMethod != nullptr; }

        // Runs the handler under the report device's lock: the report thread
        // reads while a command sender may queue.
        TResult operator()(TArg& arg)
        {
            std::lock_guard<TReportLock> g(FOwner.FLock);
            if (FMethod == nullptr)
                throw std::bad_function_call();
            return (FOwner.*FMethod)(arg);
        }

    private:
        TOVN_ReportDevice& FOwner;
        TMethod FMethod = nullptr;
    };

    // device is borrowed: its owner frees it after this report device.
    explicit TOVN_ReportDevice(TOVN_BaseDevice* device);
    ~TOVN_ReportDevice();
    TOVN_ReportDevice(const TOVN_ReportDevice&) = delete;
    TOVN_ReportDevice& operator=(const TOVN_ReportDevice&) = delete;

    // Queues or writes one command. 0 when queued or written; otherwise the
    // device's error code, and cmd then holds the error text.
    OVN_Result SendCommand(std::string& cmd);
    std::int32_t GetPendingCommandCount();

    // The command step of every transport that writes whole commands.
    OVN_Result BaseProcessCommand(std::string& errorText);
    void BaseProcessCommandStruct(TOVN_ReportStruct& report);
    // Reports a pending device error once and clears it.
    OVN_Result CheckDeviceError(std::string& errorText);
    OVN_Result GetWriteErrorCode();

    // Ring of records produced ahead of their delivery.
    void SaveReport(const TOVN_ReportStruct& report);
    void TakeSavedReport(TOVN_ReportStruct& report);
    void ClearSavedReport();

    void ReSync();
    void GetStatistics(TOVN_Statistics& statistics);
    bool TakeStreamInterrupted();
    bool IsIVCOnly() const;

    // Device-time tracking from time stamps and measurement intervals.
    void CheckTimestamps(std::uint16_t header, const std::string& payload);
    // pos is 1-based: the header word stands at pos and pos + 1 of report.
    void CheckTimestampsReport(const std::string& report, std::int32_t pos);

    // Handler families.
    OVN_Result USBGetReport(std::string& report);
    OVN_Result SerialGetReport(std::string& report);
    OVN_Result ProcessCommandSerial(std::string& errorText);
    OVN_Result FileGetBinReport(std::string& report);
    OVN_Result FileGetTextReport(std::string& report);
    OVN_Result FileProcessCommand(std::string& errorText);
    void FileProcessCommandStruct(TOVN_ReportStruct& report);
    OVN_Result TCPGetReport(std::string& report);
    OVN_Result TCPArchiveGetReport(std::string& report);
    OVN_Result DemoGetReport(std::string& report);
    OVN_Result DemoProcessCommand(std::string& errorText);
    void DemoGetReportStruct(TOVN_ReportStruct& report);
    void DemoProcessCommandStruct(TOVN_ReportStruct& report);
    void NTDGetReportStruct(TOVN_ReportStruct& report);
    void UnknownGetReportStruct(TOVN_ReportStruct& report);
    OVN_Result ESPGetReport(std::string& report);
    void ESPGetReportStruct(TOVN_ReportStruct& report);
    void ResetLastFPGA();

    // Version reports (OVN_ReportVersion.cpp). Each fills the version fields
    // below; handing them to the device is the caller's business.
    bool ExtractFirmware(const std::string& report);
    bool ExtractFirmwareVersionDateTextReport(const std::string& line);
    bool ESPExtractFirmware(const std::string& report);
    bool ExtractUserID(const std::string& report, std::uint8_t& userID);
    void ResetVersionFields();

    // Network-module report stream (OVN_ReportNetwork.cpp).
    OVN_Result ReadTransmitReport(TTransmitReport& tr, std::string& errorText);
    // False: ignore the report. tr is a copy: the FPGA adjustment stays here.
    bool CheckESP_PHMMeasurement(std::string& errorText, TTransmitReport tr);
    bool CheckESP_Timestamp(const TTransmitReport& tr);
    void ESPGenerateTimestamps(TOVN_ReportStruct& result, const TTransmitReport& tr,
                               const TOVN_ReportStruct& measurement);
    void CheckESP_Heartbeat(TOVN_ReportStruct& result, const TOVN_ReportStruct& heartbeat);
    // False: drop this version report.
    bool CheckESP_Version(const std::string& versionText);

    // Device-time tracking of report text lines (OVN_ReportFile.cpp).
    void CheckTimestampsTextReport(const std::string& line);

private:
    // Shared by the byte and the record form of the network-module stream.
    enum class TTimestampPlan : std::uint8_t { None, Before, After };
    bool CheckMeasurementTimes(const TTransmitReport& tr, std::string& errorText, std::int32_t& fpga,
                               const std::string& prefix);
    TTimestampPlan PlanTimestamp(const TTransmitReport& tr, std::int32_t fpga, std::uint32_t& counter);
    void AdvanceDeviceMs(std::int32_t fpga);
    bool NoDataAlarm(std::string& text, const std::string& prefix);
    bool AcceptVersion(const std::string& versionText, const std::string& prefix,
                       const std::string& resultPrefix);
    std::string VersionReportText() const;
    void TrackMessageCode(std::uint16_t code);
    bool DropOverflowMessage(const std::string& payload, const std::string& logText);
    void CheckOverflowWithoutMessage(const TTransmitReport& tr, const std::string& logText);
    bool ResyncTransmitStream(const std::string& header);
    void DeliverRecoveredError(TOVN_ReportStruct& report, const std::string& logText);
    // Records produced ahead go out first; true when one was delivered.
    bool DeliverSavedReport(TOVN_ReportStruct& report, const std::string& logText);

public:
private:
    // A handler waiting for bytes lets go of FLock meanwhile.
    int WaitStarts() override;
    void WaitEnded(int token) override;

    // Guards the command list, the turn flag and everything the handlers
    // share with SendCommand; re-entrant because handlers call each other
    // through their slots. Never held across a blocking device read.
    TReportLock FLock;

public:
    const std::string FName;
    const std::int32_t FLogId;
    bool FMissingKennung = false;
    TOVN_BaseDevice* const FDevice;

    THandler<OVN_Result, std::string> GetReport{*this};
    bool FIgnoreNextFormatError = false;
    THandler<OVN_Result, std::string> ProcessCommand{*this};
    THandler<void, TOVN_ReportStruct> GetReportStruct{*this};
    THandler<void, TOVN_ReportStruct> ProcessCommandStruct{*this};

    bool FVersionReceived = false;
    std::int32_t FDeviceBufferSize = 0;
    bool FPHMMeasIntervalEnd = false;
    std::int32_t FLastFPGA = -1;
    std::uint8_t FLastModeRate = 255;
    std::int32_t FFPGABase = 0;
    bool FRefClockError = false;
    bool FTBOStatusSeen = false;
    std::deque<std::string> FPendingReports;
    std::int64_t FFirstReportTick = 0;
    std::int64_t FLastTimestampTick = 0;
    std::int64_t FLastMeasurementTick = 0;
    bool FZeroTimeSeen = false;
    bool FNoDataReported = false;

    // Serial ColdFire framing and command echo.
    std::string FSerialFrame;
    std::int32_t FSerialFrameCount = 0;
    std::uint8_t FSerialChecksum = 0;
    std::int32_t FSerialEscape = 0;
    std::uint8_t FLastDataByte = 0;
    std::uint8_t FLastEOL = 0;
    std::uint8_t FLastAckn = 0;
    TDateTime FLastByteTime = 0.0;
    std::string FSerialCmd;
    std::int32_t FSerialCmdIndex = 0;
    std::string FSerialEcho;
    bool FStreamInterrupted = false;
    // Tick of the last command byte written: its echo is awaited from then.
    std::uint64_t FSerialEchoTick = 0;

    std::int64_t FDeviceMs = -1;
    std::int32_t FReportsSinceTimestamp = 0;
    std::uint32_t FCounter100ms = 0;
    bool FMissingBF = false;
    bool FIgnoreNextBF = false;
    // The USB read handler's frame bytes and their decoding, reused per report.
    std::string FFrameHead;
    std::string FFrameBytes;
    TUsbFrameDecode FFrameDecode;

    // Version fields.
    std::string FDate;
    std::string FFPGAVersion;
    std::string FFWString;
    std::uint16_t FHardFeature = 0;
    std::string FHardFeatureString;
    std::string FFWVersionText;
    std::int32_t FMajor = -1;
    std::int32_t FMinor = -1;
    // Read by command senders for the firmware limits while the report thread sets it.
    std::atomic<std::int32_t> FFirmwareVersion{-1};
    std::string FIP;
    std::string FVersionString;
    std::int32_t FSerialNumber = -1;
    std::uint8_t FUserID = 255;
    // Changed by the source item from the command-sending side.
    std::atomic<bool> FReportLog{false};

private:
    static constexpr std::size_t CSavedSlots = 16;

    // Command-turn test at the start of a read handler: true when this call
    // belongs to the command step.
    bool IsCommandTurn() const { return !FReportTurn; }
    // End of a read: with commands waiting, the next call writes one.
    void EndRead();
    // A read that found nothing complete: a pending device error, or nothing.
    OVN_Result NothingRead(std::string& report);
    void NothingReadStruct(TOVN_ReportStruct& report);
    // The command step shared by the text and the record form.
    OVN_Result RunCommandStep(std::string& errorText);
    OVN_Result WriteCommand(const std::string& cmd, std::string& errorText);
    // The device's error after a write that failed; never 0.
    OVN_Result FailedWriteResult(std::string& errorText);
    // A good serial frame: hands its version data on, then acknowledges it or
    // starts the next command in place of the acknowledge.
    OVN_Result SerialFrameAccepted(std::string& report);

    std::deque<std::string> FCmdList;
    bool FReportTurn = true;
    std::array<TOVN_ReportStruct, CSavedSlots> FSavedReports{};
    std::int32_t FSavedRead = 0;
    std::int32_t FSavedWrite = 0;
};
