/*
 * Plays a counter's configuration storage: DeviceWrite takes a command, reads or changes the
 * shared store under its Lock and builds the answer. Answer then puts the bytes on the device's
 * tools ring, or parks them in Due until ReleaseDue finds their time has come. Devices enter
 * themselves in Live while they exist, which decides whether a parked answer is still delivered.
 * Lock is not recursive, so ring writes and the OnCommand hook run after it is released.
 */
#include "fakes/FakeConfigDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/CircularBuffer.h"

namespace {

// A position past the end reads as 0, so short commands need no length checks. The cast keeps
// bytes from 0x80 up positive, which the comparison with 0x85 relies on.
std::uint8_t At(const std::string& s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

// Shifts an unsigned copy, so negative values work too: 258 becomes 02 01 00 00, and -1 becomes
// four FF bytes.
std::string LittleEndian(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::int32_t FromLittleEndian(const std::string& s, std::size_t from) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(At(s, from + i)) << (8 * i);
    return static_cast<std::int32_t>(v);
}

} // namespace

std::vector<std::string> TFakeConfigStore::Commands() const {
    std::lock_guard<std::mutex> g(Lock);
    return Taken;
}

std::vector<std::string> TFakeConfigStore::Commands(std::uint8_t code) const {
    std::vector<std::string> some;
    // Filters the copy made by the other overload; taking Lock here as well would deadlock.
    for (const std::string& c : Commands())
        if (At(c, 1) == code) some.push_back(c);
    return some;
}

void TFakeConfigStore::Answer(TFakeConfigDevice& device, const std::string& bytes, std::uint64_t delayMs) {
    if (bytes.empty()) return;
    {
        std::lock_guard<std::mutex> g(Lock);
        if (Silent) return;
        // Without a clock the delay is ignored and the answer goes out at once. With Now() at 1000
        // and a delay of 50, ReleaseDue delivers it from 1050 on. Now runs under Lock here, so it
        // must not call back into the store's locking methods.
        if (delayMs > 0 && Now) {
            Due.push_back({Now() + delayMs, &device, bytes});
            return;
        }
    }
    device.ToolsBuffer->WriteString(bytes);
}

void TFakeConfigStore::ReleaseDue() {
    if (!Now) return;
    const std::uint64_t now = Now();
    std::vector<TDue> ready;
    {
        std::lock_guard<std::mutex> g(Lock);
        for (auto it = Due.begin(); it != Due.end();) {
            if (it->Time <= now) {
                // A due answer leaves the list either way, but is dropped when its device no
                // longer exists.
                if (Live.count(it->Device) != 0) ready.push_back(*it);
                it = Due.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const TDue& due : ready)
        due.Device->ToolsBuffer->WriteString(due.Bytes);
}

TFakeConfigDevice::TFakeConfigDevice(std::shared_ptr<TFakeConfigStore> store, TOVN_DeviceType type,
                                     TOVN_PeerType peer, std::int32_t logId, std::int32_t firmware)
    : TFakeDevice(type, peer, logId), FStore(std::move(store)) {
    FirmwareVersion = firmware;
    std::lock_guard<std::mutex> g(FStore->Lock);
    FStore->Live.insert(this);
}

TFakeConfigDevice::~TFakeConfigDevice() {
    if (FLine >= 0) ::close(FLine);
    std::lock_guard<std::mutex> g(FStore->Lock);
    FStore->Live.erase(this);
}

bool TFakeConfigDevice::OpenPort(std::string& errorText) {
    // Commands go out at once, and a read for a report that does not come
    // gives up quickly.
    DirectWrite = true;
    ReadTimeoutMs = 1;
    // Non-blocking, so that the read in CheckDeviceClosed returns at once when the line is idle.
    if (!LinePath.empty() && FLine < 0) FLine = ::open(LinePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return TFakeDevice::OpenPort(errorText);
}

void TFakeConfigDevice::ClosePort() {
    if (FLine >= 0) ::close(FLine);
    FLine = -1;
    TFakeDevice::ClosePort();
}

std::int32_t TFakeConfigDevice::GetPendingCmdsCount() {
    std::lock_guard<std::mutex> g(FStore->Lock);
    return FStore->QueueStuck ? 1 : 0;
}

void TFakeConfigDevice::CheckDeviceClosed() {
    if (FLine < 0) return;
    char buffer[64];
    const ssize_t n = ::read(FLine, buffer, sizeof buffer);
    // End of file or EIO means the far end hung up; other read errors, such as EAGAIN on an idle
    // line, do not count.
    if (n == 0 || (n < 0 && errno == EIO))
        SetError(OVN_Err_DataTransferInterrupted, "Data transfer interrupted. Please check connection cable");
}

bool TFakeConfigDevice::DeviceWrite(const std::string& cmd) {
    if (FLine >= 0 && ::write(FLine, cmd.data(), cmd.size()) < 0) {
        // The far end is gone; the next check tells.
    }
    SetLastCommand(cmd);
    if (At(cmd, 0) != 0x85) return true;
    const std::uint8_t code = At(cmd, 1);
    std::string answer;
    std::uint64_t delayMs = 0;
    std::function<void(const std::string&)> onCommand;
    bool drop = false;
    {
        std::lock_guard<std::mutex> g(FStore->Lock);
        FStore->Taken.push_back(cmd);
        onCommand = FStore->OnCommand;
        drop = FStore->DropAfterCommand;
        // A failing command is already in Taken, but it changes nothing in the store, gets no
        // answer and skips OnCommand.
        if (FStore->FailingCommands.count(code) != 0) {
            SetError(OVN_WriteError, "write failed on purpose");
            return false;
        }
        const int item = At(cmd, 3);
        delayMs = FStore->ReplyDelayMs;
        switch (code) {
        case 0x40: {
            const int asked = At(cmd, 6);
            const int length = FStore->FlashReplyLength >= 0 ? FStore->FlashReplyLength : asked;
            answer = FStore->Flash;
            // Cuts or pads the copy only: with 80 bytes stored and 100 asked, the last 20 are FF.
            answer.resize(static_cast<std::size_t>(length), '\xFF');
            break;
        }
        case 0x42:
            answer = FStore->Users;
            break;
        case 0x45:
            if (At(cmd, 2) == 'i') {
                const auto it = FStore->Integers.find(item);
                answer = LittleEndian(it == FStore->Integers.end() ? -1 : it->second);
                if (FStore->ShortIntegers.count(item) != 0) answer.resize(3);
                if (const auto late = FStore->IntegerDelayMs.find(item); late != FStore->IntegerDelayMs.end())
                    delayMs = late->second;
            } else if (FStore->SilentStrings.count(item) == 0) {
                // Texts come zero-terminated.
                answer = FStore->Strings[item] + std::string(1, '\0');
            }
            break;
        case 0x25:
            if (At(cmd, 2) == 'i')
                FStore->Integers[item] = FromLittleEndian(cmd, 4);
            else
                FStore->Strings[item] = cmd.substr(std::min<std::size_t>(4, cmd.size()));
            break;
        case 0x22:
            FStore->Flash = cmd.substr(2);
            break;
        default:
            break;
        }
    }
    // Called without Lock, because Answer takes it. An empty answer writes nothing, so storing
    // commands stay unanswered.
    FStore->Answer(*this, answer, delayMs);
    if (drop) PortOpened = false;
    if (onCommand) onCommand(cmd);
    return true;
}
