/*
 * Plays a recorded file through the device interface. The constructor opens and locks the file,
 * OpenPort loads a first part into the receive ring, and the read and peek calls take their data
 * from that ring. Report text also passes through FLineBuffer, where pieces from the ring are
 * joined and cut at CR LF, while other kinds use the base class's reads. FLock guards the
 * descriptor, the line buffer and the sleeper, and it is recursive because these methods call one
 * another while holding it. Only the constructor opens the file, so after CloseFile the object
 * cannot play again.
 */
#include "devices/file/OVN_FileDevices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "devices/simulator/OVN_SimulState.h"

namespace {

// Upper bound of one read, and each piece goes to the ring in one write: 25000 bytes are loaded as
// 10240, 10240 and 4520.
constexpr std::size_t CChunkSize = 10240;
constexpr std::int32_t CLinePiece = 700;

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Returns the descriptor or the negated errno, so that one int carries both. The flock belongs to
// the open descriptor and ends when that is closed.
int OpenExclusive(const std::string& fileName)
{
    // Non-blocking, so that a named pipe cannot hold the opening thread.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    int err = 0;
    struct stat st {};
    // Opening a directory or a pipe read-only can succeed, so the type is checked on the
    // descriptor that will be read, before the lock is tried.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        return -err;
    }
    return fd;
}

}  // namespace

// The text may stand anywhere in the path, directories included, and case counts. Report text is
// tested first and wins if both names occur.
TOVN_DeviceType TOVN_FileDeviceItem::KindOfName(const std::string& fileName)
{
    if (Contains(fileName, "OVN_ReportData.txt"))
        return OVN_TxtFile;
    if (Contains(fileName, "OVN_RawData.bin"))
        return OVN_RawFile;
    return OVN_BinFile;
}

// The base starts out as OVN_BinFile and gets the real kind once the file is open. When the open
// fails, the destructor does not run, but FFile is still -1 and OpenExclusive has closed its own
// descriptor, so nothing leaks.
TOVN_FileDeviceItem::TOVN_FileDeviceItem(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                         bool bufferOption, const std::string& fileName)
    : TOVN_BaseDevice(logId, index, receiveEvent, bufferOption, OVN_BinFile), FileName(fileName)
{
    Log(LogId, "TOVN_FileDeviceItem.Create filename=" + fileName);
    // Commands go straight to DeviceWrite, which drops them.
    DirectWrite = true;
    const int fd = OpenExclusive(fileName);
    if (fd < 0) {
        const std::string text = std::system_category().message(-fd);
        SetError(OVN_DeviceNotFound, text);
        LogError(LogId, "FileDeviceItem: " + text);
        throw std::system_error(-fd, std::system_category());
    }
    FFile = fd;
    DeviceType = KindOfName(fileName);
    SerialNumberValue = SimulState().NextFileSerial();
    Log(LogId, "TOVN_FileDeviceItem.Create SerialNumberValue=" + IntToHexText(SerialNumberValue, 8));
    FSleeper = [this](std::uint32_t ms) { WaitSleep(ms); };
}

TOVN_FileDeviceItem::~TOVN_FileDeviceItem() { CloseFile(); }

void TOVN_FileDeviceItem::SetSleeper(TSleeper sleeper)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    // An empty function restores the default, so FSleeper can be called at any time and Pace needs
    // no check.
    FSleeper = sleeper ? std::move(sleeper) : TSleeper([this](std::uint32_t ms) { WaitSleep(ms); });
}

bool TOVN_FileDeviceItem::IsFileOpen() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FFile >= 0;
}

void TOVN_FileDeviceItem::CloseFile()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FFile >= 0)
        ::close(FFile);
    // The -1 makes a second call harmless. Without it the old number could by then belong to
    // another open file, which would be closed instead.
    FFile = -1;
}

// Caller holds FLock. The size is asked anew on each call, so a file that grew or shrank is seen:
// size 25000 at position 20480 leaves 4520. A failed query counts as nothing left.
std::uint64_t TOVN_FileDeviceItem::RemainingBytes() const
{
    struct stat st {};
    if (::fstat(FFile, &st) != 0)
        return 0;
    const off_t pos = ::lseek(FFile, 0, SEEK_CUR);
    // A file cut shorter than the position reached has nothing left.
    if (pos < 0 || st.st_size <= pos)
        return 0;
    return static_cast<std::uint64_t>(st.st_size - pos);
}

// Loads as much as both the file and the ring allow: 25000 bytes left and 12000 free give reads of
// 10240 and 1760. With a full ring count is 0 and the result is still true, since the file has not
// ended.
bool TOVN_FileDeviceItem::ReadFileIntoBuffer()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FFile < 0)
        return false;
    std::uint64_t remaining = RemainingBytes();
    if (remaining == 0) {
        // When looping, the position goes back to the start and the size is taken again, so the
        // end of the file is not reported as an error.
        if (!LoopForEver) {
            SetEOF();
            Log(LogId, "FileDevice.ReadFileIntoBuffer: EOF");
            return false;
        }
        ::lseek(FFile, 0, SEEK_SET);
        remaining = RemainingBytes();
    }
    const std::uint32_t available = ReceiveBuffer->GetFreeSpace();
    std::uint64_t count = std::min<std::uint64_t>(remaining, available);
    Log(LogId, "FileDevice.ReadFileIntoBuffer: " + std::to_string(count) + " Bytes aus Datei lesen");
    while (count > 0) {
        const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(count, CChunkSize));
        std::string chunk(asked, '\0');
        ssize_t got;
        // A signal can interrupt the read before a byte has arrived; that is no file error, so the
        // same read is repeated.
        do {
            got = ::read(FFile, chunk.data(), asked);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            SetOSError(errno, "FileDevice.ReadFileIntoBuffer.Read");
            LogError(LogId, GetErrorText());
            return false;
        }
        if (static_cast<std::size_t>(got) < asked) {
            LogError(LogId, "FileDevice.ReadFileIntoBuffer.Read: soll=" + std::to_string(asked) +
                                ", ist=" + std::to_string(got));
            // The string was filled with zeros to the full length asked for; cutting it keeps the
            // unused zeros out of the ring.
            chunk.resize(static_cast<std::size_t>(got));
        }
        // Nothing before the end: the file was cut during playback. Asking
        // again would spin; the next load finds the new end.
        if (got == 0)
            break;
        // The file position is already past this chunk, so a refused write would leave a gap in
        // the stream; loading ends with an error.
        if (!ReceiveBuffer->WriteString(chunk)) {
            const std::string text = "FileDevice.ReadFileIntoBuffer.Write failed: anz=" +
                                     std::to_string(chunk.size()) + ", Available=" + std::to_string(available);
            SetError(OVN_Err_ReceiveBufferOverflow, text);
            LogError(LogId, text);
            return false;
        }
        AddTotalBytes(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool TOVN_FileDeviceItem::SetEOF()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FFile < 0) {
        const std::string text = "File " + FileName + " already closed";
        SetError(OVN_Err_EndOfFile, text);
        LogError(LogId, "FileDeviceItem.SetEOF " + text);
        return true;
    }
    if (LoopForEver) {
        ::lseek(FFile, 0, SEEK_SET);
        return GetReceiveAmount() == 0;
    }
    const std::string text = "File " + FileName + " EOF reached";
    // The ring may still hold bytes here. The code only records that the file gives no more, and
    // CheckClosed looks for it on text files.
    SetError(OVN_Err_EndOfFile, text);
    Log(LogId, "FileDeviceItem.SetEOF " + text + ", Bytes left=" + std::to_string(GetReceiveAmount()));
    return true;
}

// A text file is loaded by ReadRawLine, so here only the recorded end counts. For the other kinds
// the check itself tries to load the next part and closes the port when that fails.
bool TOVN_FileDeviceItem::CheckClosed()
{
    Log(LogId, "FileDevice.CheckDeviceClosed");
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (DeviceType == OVN_TxtFile) {
        if (GetErrorCode() != OVN_Err_EndOfFile)
            return false;
        ClosePort();
        return true;
    }
    if (ReadFileIntoBuffer())
        return false;
    ClosePort();
    return true;
}

void TOVN_FileDeviceItem::CheckDeviceClosed() { CheckClosed(); }

// Rewinds and plays from the start, but only while the file is open. PortOpened must be false
// before OpenPort, which otherwise returns at once without loading, and the ring is emptied so
// that old bytes do not precede the new start.
void TOVN_FileDeviceItem::ResetDevice()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FFile < 0)
        return;
    Log(LogId, "TOVN_FileDeviceItem.ResetDevice");
    ::lseek(FFile, 0, SEEK_SET);
    PortOpened = false;
    ReceiveBuffer->Clear();
    TakeBufferCleared();
    std::string ignored;
    OpenPort(ignored);
}

void TOVN_FileDeviceItem::ClosePort()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!PortOpened) {
        Log(LogId, "FileDevice.ClosePort already closed");
        return;
    }
    Log(LogId, "### Close FileDevice " + FileName + " ###");
    CloseFile();
    PortOpened = false;
}

// Open means that a first load has succeeded. An empty file therefore fails with the end-of-file
// error unless LoopForEver is set, and a failure closes the file for good.
bool TOVN_FileDeviceItem::OpenPort(std::string& errorText)
{
    errorText.clear();
    std::lock_guard<std::recursive_mutex> g(FLock);
    FLineBuffer.clear();
    if (PortOpened)
        return true;
    if (DeviceType == OVN_RawFile) {
        // The report device has no framing for raw transfer blocks.
        errorText = "Playback of raw data files is not supported: " + FileName;
        SetError(OVN_Err_BadFormat, errorText);
        LogError(LogId, "### Failed Open FileDevice " + FileName + " ### " + errorText);
        CloseFile();
        return false;
    }
    Log(LogId, "### Open FileDevice " + FileName + " ###");
    RestartStatistics();
    const bool ok = ReadFileIntoBuffer();
    PortOpened = ok;
    if (ok) {
        // Drops an end-of-file code left from an earlier pass, which would make CheckClosed close
        // a text file that has just been restarted.
        ClearError();
        Log(LogId, "### Opened FileDevice " + FileName + " ###");
        return true;
    }
    LogError(LogId, "### Failed Open FileDevice " + FileName + " ###");
    errorText = GetErrorText();
    CloseFile();
    return false;
}

void TOVN_FileDeviceItem::SetWaitMs(std::uint32_t ms)
{
    // The start is stored before the duration, and GetRemainingWaitMs loads them the other way
    // round, so a reader that sees the new duration cannot pair it with the old start.
    FWaitStart = TickNow();
    FWaitMs = ms;
    Log(LogId, "FileDevice.SetWaitMs " + std::to_string(ms));
}

// With a wait of 500 set at tick 1000, tick 1200 gives 300; from tick 1500 on the wait is cleared
// and the result is 0.
std::uint32_t TOVN_FileDeviceItem::GetRemainingWaitMs()
{
    const std::uint32_t wait = FWaitMs;
    if (wait == 0)
        return 0;
    const std::uint64_t now = TickNow();
    const std::uint64_t start = FWaitStart;
    // Another thread may set a new wait after now was taken, which puts start later than now; the
    // unsigned difference would then wrap to a huge value.
    const std::uint64_t elapsed = now >= start ? now - start : 0;
    if (elapsed < wait)
        return static_cast<std::uint32_t>(wait - elapsed);
    FWaitMs = 0;
    return 0;
}

// True lets the read go on. During a wait a non-blocking device gets false at once, while a
// blocking one sleeps for the rest first.
bool TOVN_FileDeviceItem::Pace(const char* caller, bool logNonBlocking)
{
    const std::uint32_t rest = GetRemainingWaitMs();
    if (rest == 0)
        return true;
    if (!BlockingIO) {
        if (logNonBlocking)
            Log(LogId, std::string(caller) + " remaining wait [ms] " + std::to_string(rest));
        return false;
    }
    Log(LogId, std::string(caller) + " BlockingIO wait [ms] " + std::to_string(rest));
    // The sleeper is copied under the lock and called without it, so a long pause does not keep
    // other threads from the file.
    TSleeper sleeper;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        sleeper = FSleeper;
    }
    sleeper(rest);
    // Ends the wait even if a replaced sleeper returned early; otherwise the next read would pause
    // again.
    FWaitMs = 0;
    return true;
}

void TOVN_FileDeviceItem::SetTimestampReceived(bool received)
{
    // The exchange lets only the first true through to the log, even with two threads at once;
    // false never resets the flag.
    if (!received || FTimestampReceived.exchange(true))
        return;
    Log(LogId, "FileDevice.SetTimestampReceived");
}

// Moves one piece from the ring to the end of FLineBuffer and refills the ring only when it is
// empty. With 1000 bytes waiting, two calls ask for 700 and 300.
void TOVN_FileDeviceItem::ReadRawLine()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FFile < 0)
        return;
    if (GetReceiveAmount() == 0) {
        LogError(LogId, "FileDeviceItem.ReadRawLine GetBufferAmount=0");
        if (!ReadFileIntoBuffer())
            LogError(LogId, "FileDeviceItem.ReadRawLine failed: EOF");
    }
    const std::uint32_t amount = GetReceiveAmount();
    if (amount == 0)
        return;
    std::string piece;
    ReceiveBuffer->ReadAnsiString(piece, std::min<std::int32_t>(static_cast<std::int32_t>(amount), CLinePiece));
    FLineBuffer += piece;
}

// The search runs over the joined text, so a CR LF split between two pieces is still found. From
// "AB", CR LF, "CD" the line is "AB" and "CD" stays for the next call.
void TOVN_FileDeviceItem::ReadLine(std::string& line)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::size_t pos = FLineBuffer.find("\r\n");
    if (pos == std::string::npos) {
        ReadRawLine();
        pos = FLineBuffer.find("\r\n");
    }
    if (pos == std::string::npos) {
        // No CR LF even after one more piece: the gathered text goes out as it is, which also
        // delivers a last line that has no ending.
        line = std::move(FLineBuffer);
        FLineBuffer.clear();
        return;
    }
    line = FLineBuffer.substr(0, pos);
    FLineBuffer.erase(0, pos + 2);
}

void TOVN_FileDeviceItem::DeviceRead(std::string& data, std::uint8_t length)
{
    data.clear();
    if (!Pace("FileDevice.DeviceRead", true))
        return;
    if (DeviceType != OVN_TxtFile) {
        TOVN_BaseDevice::DeviceRead(data, length);
        return;
    }
    std::string line;
    ReadLine(line);
    // A blank line in the file and a lack of data look alike here; CheckClosed closes only once
    // the end has been recorded, so a blank line does not stop playback.
    if (line.empty()) {
        CheckClosed();
        return;
    }
    if (Contains(line, "7016") || Contains(line, "7015"))
        SetTimestampReceived(true);
    data = std::move(line);
}

bool TOVN_FileDeviceItem::DeviceWrite(const std::string& /*cmd*/) { return true; }

// After the file is closed nothing can be confirmed, even if the ring still holds peeked bytes.
bool TOVN_FileDeviceItem::ConfirmPeekedData(std::uint16_t count)
{
    if (!IsFileOpen())
        return false;
    return TOVN_BaseDevice::ConfirmPeekedData(count);
}

void TOVN_FileDeviceItem::PeekData(std::string& data, std::int32_t count)
{
    data.clear();
    // Passing false keeps repeated peeks during a non-blocking wait from writing a log line each
    // time.
    if (!IsFileOpen() || !Pace("FileDevice.PeekData", false))
        return;
    TOVN_BaseDevice::PeekData(data, count);
}

bool TOVN_FileDeviceItem::PeekChar(std::uint8_t& b)
{
    if (!IsFileOpen() || !Pace("FileDevice.PeekChar", false))
        return false;
    return TOVN_BaseDevice::PeekChar(b);
}
