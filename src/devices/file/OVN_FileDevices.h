#pragma once

// Playback of a recorded device file as if a counter were connected. The file
// is streamed into the receive ring in chunks, where the report device frames
// it as it frames a live transport; report-text files are handed out line by
// line instead. No thread of its own: the source's threads open it and read it.
//
// The kind follows from the name alone: "OVN_ReportData.txt" report text lines
// (CR LF after each), else "OVN_RawData.bin" raw transfer blocks (not played),
// else the received byte stream as it entered the ring.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "devices/OVN_BaseDevice.h"

class TOVN_FileDeviceItem : public TOVN_BaseDevice {
public:
    using TSleeper = std::function<void(std::uint32_t ms)>;

    // Opens the file for reading and shuts every other opener out. Throws
    // std::system_error with the system's message when it cannot; the source
    // reports that as OVN_DeviceNotFound.
    TOVN_FileDeviceItem(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferOption,
                        const std::string& fileName);
    ~TOVN_FileDeviceItem() override;

    // The kind a file of this name is played as.
    static TOVN_DeviceType KindOfName(const std::string& fileName);

    std::string ToString() const override { return "OVN_File: Filename=" + FileName; }
    void CheckDeviceClosed() override;
    void DeleteCommands() override {}
    void ResetDevice() override;
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    // A text file gives one line per call whatever the length; the other kinds
    // read the ring.
    void DeviceRead(std::string& data, std::uint8_t length) override;
    // Commands to a played file are accepted and dropped.
    bool DeviceWrite(const std::string& cmd) override;
    bool ConfirmPeekedData(std::uint16_t count) override;
    void PeekData(std::string& data, std::int32_t count) override;
    bool PeekChar(std::uint8_t& b) override;
    void SetTimestampReceived(bool received) override;

    // Pacing: reads wait until ms have passed from now.
    void SetWaitMs(std::uint32_t ms);
    std::uint32_t GetRemainingWaitMs();
    bool GetTimestampReceived() const { return FTimestampReceived; }

    // Loads the next part of the file into the ring; false when the file is
    // no longer usable (its end without looping, a failed read or a full ring
    // that refused a chunk).
    bool ReadFileIntoBuffer();
    // True when the end is final.
    bool SetEOF();
    void ReadRawLine();
    void ReadLine(std::string& line);
    // Closes the device at the end of its file; true when it is (now) closed.
    bool CheckClosed();
    bool IsFileOpen() const;

    // The pause of a blocking read during a pacing wait; the base's WaitSleep
    // unless replaced.
    void SetSleeper(TSleeper sleeper);

    const std::string FileName;
    // Playback starts again at the end of the file.
    std::atomic<bool> LoopForEver{false};

private:
    // False when a non-blocking read must give nothing now.
    bool Pace(const char* caller, bool logNonBlocking);
    void CloseFile();
    std::uint64_t RemainingBytes() const;

    // The source's opening thread and the report thread both reach the file.
    mutable std::recursive_mutex FLock;
    int FFile = -1;
    std::string FLineBuffer;
    std::atomic<std::uint64_t> FWaitStart{0};
    std::atomic<std::uint32_t> FWaitMs{0};
    std::atomic<bool> FTimestampReceived{false};
    TSleeper FSleeper;
};
