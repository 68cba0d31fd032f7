#pragma once

// The source-management layer: one process-wide list of source items, each
// addressed by its Source-ID (its position in the list; sources are only
// appended, so an id is never reused). The GUI, the report thread and the
// configuration worker reach every source through these routines, which one
// re-entrant lock serialises.
//
// Three kinds of work run outside that lock so that a slow device never holds
// up the other sources: report retrieval (through a table of report orders),
// opening, and sending a command (a network module answers only after its
// round trip; report retrieval passes such a source by meanwhile). While a
// source is being opened, the routines that ask about its device answer as for
// a closed source, and those that change the source's settings wait (outside
// the lock) until the open has ended. While a report is being read from a
// source, or a command sent to it, the questions about its device answer at
// once from what the source held when the read began (a network module may
// spend seconds reconnecting inside a read); every other routine on that source
// waits for the read to end, so that nothing uses a device that the read closes.
//
// Texts come back as std::string. A text of CMultiTextMax bytes or more is cut
// to CMultiTextMax bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "core/OVN_CommonTypes.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_ReportStruct.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/OVN_Report.h"
#include "sessions/OVN_Source.h"

class IUsbBackend;
class TOVN_Event;

// Result numbers of the routines that return one.
enum TMultiResult : std::int32_t {
    msrFailed = 0,
    msrOk = 1,
    msrWriteError = 3,
    msrServerDown = 4,
    msrTextCut = 6,
    msrNotConnected = 7,
    msrBufferOverflow = 8,
    msrHardwareFault = 9,
    msrSourceNotFound = 10,
    msrCmdIgnored = 11,
    msrNotSupported = 12,
    msrReconnected = 13,
    msrRecovered = 14,
    msrException = 15,
};

// Option codes of Multi_SetOption. Only the main window passes the expert code.
inline constexpr std::uint32_t CMultiOptionExpert = 0x50726F66;
inline constexpr std::uint32_t CMultiOption7019 = 0x7019;

// Capacity of each report-order table.
inline constexpr std::int32_t CmaxOrder = 100;
// Longest text a routine hands back.
inline constexpr std::size_t CMultiTextMax = 1024;

// Enumeration flags and the error flags of the result.
inline constexpr std::uint8_t CEnumSerial = 1;
inline constexpr std::uint8_t CEnumUsb = 2;
inline constexpr std::uint8_t CEnumCan = 4;

// Set-up. The layer initialises itself on first use; Multi_Finalize frees all
// sources (closing their connections) and the lists, after which the
// per-source routines find no source until Multi_Initialize runs again.
void Multi_Initialize();
void Multi_Finalize();

// "21.1.0 25-06-03".
std::string Multi_GetVersion();
std::string Multi_GetDllInfo();
// The collected enumeration errors; empty when none.
std::string Multi_GetLastError();

// Creation options for sources created later; event is borrowed.
void Multi_SetReceiveEvent(TOVN_Event* event, std::uint8_t bufferOption);
// The expert code and 0x7019 switch their option on (never off) for every
// existing and later source; other codes do nothing.
void Multi_SetOption(std::uint32_t code);
// Digital-input frames and the interval-counter part of the simulator.
void Multi_SetDemoOptions(bool dgx, bool ivc);
std::int32_t Multi_CreateSource();
std::int32_t Multi_CreateDefaultSource();
// Closes and frees the source once no read or open runs on it; its id stays
// unknown from then on and is never given out again. The default source stays.
void Multi_FreeSource(std::int32_t sourceId);
// Borrowed; valid until Multi_Finalize. Null for an unknown id.
TSourceItem* Multi_GetSource(std::int32_t sourceId);

// Connection. On entry connection holds the connection string; on failure it
// receives the reason.
std::int32_t Multi_OpenConnection(std::int32_t sourceId, std::string& connection, bool blocking);
std::int32_t Multi_OpenConnectionTools(std::int32_t sourceId, std::string& connection, bool blocking);
std::int32_t Multi_OpenConnectionEx(std::int32_t sourceId, std::string& connection, bool blocking,
                                    bool toolsMode);
// Also cancels an open that is still running on another thread.
void Multi_CloseConnection(std::int32_t sourceId);
// Cancels an open of the source running on another thread, and nothing else:
// its device gives up its waits for a peer, and the open fails (what it
// opened is closed). False when no open runs.
bool Multi_CancelOpen(std::int32_t sourceId);
// An open of the source runs, on any thread.
bool Multi_IsOpening(std::int32_t sourceId);

// Source settings and debug files: the error text, empty on success.
std::string Multi_SetOutputPath(std::int32_t sourceId, const std::string& folder);
std::int32_t Multi_SetDecimalSeparator(std::int32_t sourceId, char separator);
std::int32_t Multi_SetKeep7016(std::int32_t sourceId, bool keep);
// No name: the Source-ID in decimal.
std::string Multi_SetDebugFile(std::int32_t sourceId, bool on, const std::optional<std::string>& name,
                               bool errorsOnly);
std::string Multi_DebugFileAll(std::int32_t sourceId, bool on, const std::optional<std::string>& name);
std::string Multi_DebugFileErrors(std::int32_t sourceId, bool on, const std::optional<std::string>& name);
// No name: an empty name.
std::string Multi_SetDebugStream(std::int32_t sourceId, bool on, const std::optional<std::string>& name,
                                 bool errorsOnly);
std::string Multi_GetDebugFileName(std::int32_t sourceId);
std::int32_t Multi_DebugFlags(std::int32_t sourceId, bool reportLog, bool lowLevelLog);
std::int32_t Multi_SetDebugLogType(std::int32_t sourceId, std::uint8_t logType, std::uint32_t sizeLimit);

// Device information; the value in brackets for an unknown id or no device.
TOVN_ReportDevice* Multi_GetActualDevice(std::int32_t sourceId); // (null) borrowed
std::uint16_t Multi_GetServerPort(std::int32_t sourceId);        // (0)
std::string Multi_GetServerAddress(std::int32_t sourceId);       // (empty)
// The IPv4 address of a network device; empty for other devices.
std::string Multi_GetIPAddress(std::int32_t sourceId); // (empty)
// The device was opened for configuration replies.
bool Multi_IsToolsContext(std::int32_t sourceId);                // (false)
std::uint8_t Multi_GetUserID(std::int32_t sourceId);             // (255)
bool Multi_IsFileDevice(std::int32_t sourceId);                  // (false)
std::uint16_t Multi_GetHardFeature(std::int32_t sourceId);       // (0)
std::int32_t Multi_GetFirmwareVersion(std::int32_t sourceId);    // (-1)
// Gives the source's current device a firmware version known from elsewhere.
void Multi_SetFirmwareVersion(std::int32_t sourceId, std::int32_t version);
std::int32_t Multi_GetSerialNumber(std::int32_t sourceId);       // (-1)
std::int32_t Multi_GetDeviceStartState(std::int32_t sourceId);   // (0)
// Cleared first; stays cleared for an unknown id or without device.
void Multi_GetStatistics(TOVN_Statistics& statistics, std::int32_t sourceId);
// Borrowed entry of the device-information list; null when none.
TOVN_DeviceInfo* Multi_FindDeviceInfo(std::int32_t serialNumber);

// Calibration and correction data.
std::int32_t Multi_SetCalibrationData(std::int32_t sourceId, const std::string& text);
std::int32_t Multi_GetCalibrationScale(std::int32_t sourceId);
std::int32_t Multi_CheckReadRSXData(std::int32_t sourceId);
std::int32_t Multi_ReadRSXData(std::int32_t sourceId);
std::int32_t Multi_SetRSXData(std::int32_t sourceId, const std::string& text);

// Device actions.
std::int32_t Multi_RequestConnectedUser(std::int32_t sourceId);
std::int32_t Multi_ResetDevice(std::int32_t sourceId);

// Local data server and recording.
std::int32_t Multi_StartTcpServer(std::int32_t sourceId, std::uint16_t& port);
std::int32_t Multi_StopTcpServer(std::int32_t sourceId);
std::string Multi_GetTcpServerStatus(std::int32_t sourceId);
std::int32_t Multi_SetOnAppData(std::int32_t sourceId, TOVN_LocalDataServer::TAppDataHandler handler);
void Multi_TakeLogData(std::int32_t sourceId, const std::string& text, std::int32_t logType, TDateTime time);
std::int32_t Multi_SaveBinaryData(std::int32_t sourceId, const std::string& name);
std::int32_t Multi_StopSaveBinaryData(std::int32_t sourceId);
// 1 started, 7 when the file did not start, 10 unknown id.
std::int32_t Multi_SaveReportData(std::int32_t sourceId, const std::string& name);
std::int32_t Multi_StopSaveReportData(std::int32_t sourceId);

// Report retrieval. The text is the next report text line, empty when there
// was nothing; deviceMs is -1 unless a report was collected.
// phases, when given, receives the phases of the text beside it, or is dropped.
std::int32_t Multi_GetReportEx(std::int32_t sourceId, std::string& text, std::int64_t& deviceMs,
                               TLinePhases* phases = nullptr);
// Cleared first; an error record (17) for an unknown id.
void Multi_GetReportStruct(TOVN_ReportStruct& record, std::int32_t sourceId);

// Tools-mode retrieval and commands.
// length receives the full length of the text before any cut.
std::int32_t Multi_GetToolsData(std::int32_t sourceId, std::string& text, std::int32_t& length);
// The number of bytes read (at most count), or -7 / -10 with the reason in bytes.
std::int32_t Multi_GetToolsBytes(std::int32_t sourceId, std::uint8_t count, std::string& bytes);
std::int32_t Multi_GetPendingCmdCount(std::int32_t sourceId);
// command holds 1 to 127 command bytes; whenever the result is not 1 it
// receives the reason.
std::int32_t Multi_SetCommand(std::int32_t sourceId, std::string& command);

// Local devices. names: the comma-separated names of the asked kinds. The
// result holds the error flags.
std::uint8_t Multi_EnumerateDevices(std::string& names, std::uint8_t flags);
// Clears the last error first; names over CMultiTextMax - 1 bytes are cut and
// "Buffer too small" is added to the last error.
std::uint8_t Multi_GetDeviceList(std::string& names, std::uint32_t flags);
// The listed device of that name, or null with the reason. The entry stays
// valid until the next enumeration, and while any open is running.
const TOVN_BaseDevice* Multi_FindLocalDevice(const std::string& name, std::string& errorText);
// A source hands back its device before freeing it.
void RemoveLocalDevice(TOVN_BaseDevice& device);

// Where the enumeration looks: the USB backend (null: the process-wide one)
// and the root of the kernel's device tree, which ties serial ports to USB
// counters (with a trailing '/').
void Multi_SetUsbBackend(IUsbBackend* backend);
void Multi_SetSysfsRoot(const std::string& root);
