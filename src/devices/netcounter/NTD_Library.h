#pragma once

// Binding of the network-counter client library, a vendor shared library
// loaded at run time by its bare file name (so the loader's search path
// applies). It is loaded and initialised once per process by the first
// TNTDLib and stays loaded; each TNTDLib holds a library id of its own.
//
// Nothing the library writes back is trusted: sizes are clamped to the
// buffers handed in, texts are cut at the buffer's end.

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

// One-byte result of the library calls.
enum TNTDLibResult : std::uint8_t {
    EcNoError = 0,
    EcBufferTooSmall = 1,
    EcBadFormat = 2,
    EcLibIdNotFound = 3,
    EcLastError = 4,
    EcSystemError = 5,
    EcAlreadyConnected = 6,
    EcNotNTDDevice = 7,
    EcNotConnected = 8,
    EcError = 9,
    EcTimedOut = 10,
    EcConnectionRefused = 11,
};

// "EcNoError" .. "EcConnectionRefused"; empty for any other value.
std::string NTDResultName(std::uint8_t result);

inline constexpr const char* CNTDLibraryName = "libovnm_cdylib.so";

// The library or one of its entry points is missing; the message is the
// load error text.
class ENTDLibException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text of the last failed load, empty while none failed.
std::string NTDLastLoadError();

class TNTDLib {
public:
    static constexpr std::int32_t CBufferSize = 1024;

    // Loads the library when it is not loaded yet; throws ENTDLibException
    // when that fails. Size warnings go to logId.
    explicit TNTDLib(std::int32_t logId = -1);
    ~TNTDLib();
    TNTDLib(const TNTDLib&) = delete;
    TNTDLib& operator=(const TNTDLib&) = delete;

    TNTDLibResult GetErrorText(std::string& text);
    std::int32_t GetLastError();
    std::int32_t GetLastOSError();
    // At most 1023 bytes of address reach the library, always NUL-terminated.
    TNTDLibResult OpenConnectionIpV4(const std::string& address);
    TNTDLibResult CloseConnection();
    TNTDLibResult StartJob();
    // One value per call; a block the library delivers is handed out over
    // as many calls. NaN with EcNoError: no value now. NaN with
    // EcBufferTooSmall: values were lost after the block before it.
    TNTDLibResult GetData(double& value);

    std::int32_t GetLibId() const { return FLibId; }

private:
    std::int32_t FLogId;
    std::int32_t FLibId = 0;
    char FTextBuffer[CBufferSize];
    // Doubles keep the buffer aligned for them.
    double FDataBuffer[CBufferSize / sizeof(double)];
    // A value the library sent may itself be NaN, so the loss marker is a
    // flag of its own rather than a NaN in the list.
    struct TPendingValue {
        double Value;
        bool LostAfterBlock;
    };
    std::deque<TPendingValue> FPending;
    // Last out-of-range size logged, so that a library repeating it does not
    // fill the log.
    std::int32_t FLastBadSize = 0;
};
