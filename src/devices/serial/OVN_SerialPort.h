#pragma once

// A serial port over POSIX termios: raw 8N1 lines without flow control, reads
// and writes with time-outs, and the last error of every call as a number and
// a text. Besides errno values it reports three numbers of its own: 9994 port
// not open, 9997 time-out (no error for the callers) and 10003 transmit buffer
// full. A hang-up (the far end went away) is reported as EIO.

#include <atomic>
#include <cstdint>
#include <string>

class TSerialPort {
public:
    static constexpr int ErrPortNotOpen = 9994;
    static constexpr int ErrTimeout = 9997;
    static constexpr int ErrTxFull = 10003;

    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Handle() is -1 when this fails.
    void Open(const std::string& path);
    int Handle() const { return FHandle; }

    // The kernel keeps its own buffer; the size is only noted.
    void SetReceiveBufferSize(int size);
    // parity: 'N', 'E' or 'O'.
    void Config(int baud, int dataBits, char parity, int stopBits, bool softFlow, bool hardFlow);
    void SetRTSToggle(bool on);
    // Longest wait of a write for room in the transmit buffer.
    void SetDeadlockTimeout(int ms) { FDeadlockMs = ms; }

    // timeoutMs 0 takes only what is already there.
    std::uint8_t RecvByte(int timeoutMs);
    // Up to count bytes, waiting at most timeoutMs in all; fewer bytes come with
    // ErrTimeout.
    std::string RecvBuffer(int count, int timeoutMs);
    void SendByte(std::uint8_t b);
    // Number of bytes written.
    int SendBuffer(const std::string& data);
    // Waits until the output has left the port.
    void Flush();
    void Close();

    int LastError() const { return FLastError.load(std::memory_order_relaxed); }
    std::string LastErrorDesc() const;

private:
    bool WaitReadable(int timeoutMs);
    void SetError(int error) { FLastError.store(error, std::memory_order_relaxed); }

    int FHandle = -1;
    // Set by the reading and the writing thread alike.
    std::atomic<int> FLastError{0};
    int FDeadlockMs = 1000;
    int FReceiveBufferSize = 4096;
};
