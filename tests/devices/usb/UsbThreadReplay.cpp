/*
 * Runs a byte string through a suspended USB thread and collects what each user's rings receive.
 * The first byte sets up the rig; the rest is cut into transfers, and after each one the thread is
 * stepped by hand and the rings are emptied, so nothing runs concurrently. Joined users are not
 * logged in here, so the login answers have to come from the replayed bytes.
 */
#include "devices/usb/UsbThreadReplay.h"

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/usb/UsbThreadRig.h"

#include <exception>

using namespace usbthread_test;

namespace {

// Empties a ring into out, as the report thread would read it.
void Drain(TCircularBuffer& ring, std::string& out) {
    // Takes the cleared flag first, since it would hide the bytes in the ring.
    ring.GetBufferCleared();
    const auto amount = static_cast<std::int32_t>(ring.GetAmount());
    if (amount == 0) return;
    std::string part;
    ring.ReadAnsiString(part, amount);
    out += part;
}

} // namespace

TUsbThreadReplayResult ReplayUsbThreadBytes(std::string_view bytes) {
    TUsbThreadReplayResult result;
    if (bytes.empty()) return result;
    try {
        // For example, 0x0B gives an ESP32, one further user and a reconnection.
        const auto mode = static_cast<std::uint8_t>(bytes[0]);
        const bool esp = (mode & 0x01) != 0;
        const int others = (mode >> 1) & 0x03;
        const bool reconnected = (mode & 0x08) != 0;
        TUsbThreadRig rig(esp);
        TOVN_UsbDevice* owner = rig.AddUser(1);
        rig.Start(owner, true, reconnected);
        for (int n = 0; n < others; ++n)
            rig.Join(static_cast<std::uint8_t>(n + 2));
        const std::size_t users = rig.Users.size();
        result.Receive.resize(users);
        result.Tools.resize(users);
        result.Overflow.resize(users);

        std::size_t pos = 1;
        while (pos < bytes.size() && !rig.Thread->IsTerminated()) {
            // pos is below the size here, so the subtraction cannot wrap. A length of 9 with 4
            // bytes left takes 4.
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::uint8_t>(bytes[pos]), bytes.size() - pos - 1);
            rig.In(std::string(bytes.substr(pos + 1, n)));
            pos += 1 + n;
            // Bounded: a read that takes nothing must not spin for ever.
            for (int step = 0; step < 64 && rig.Device->PendingIn(0x82) > 0 && !rig.Thread->IsTerminated();
                 ++step)
                rig.Thread->Read();
            // Emptying after each transfer keeps a long replay from piling up in the rings.
            for (std::size_t u = 0; u < users; ++u) {
                Drain(*rig.Users[u]->ReceiveBuffer, result.Receive[u]);
                Drain(*rig.Users[u]->ToolsBuffer, result.Tools[u]);
            }
        }
        for (std::size_t u = 0; u < users; ++u)
            result.Overflow[u] = rig.Users[u]->BufferOverflow;
        result.LastError = rig.Thread->GetLastError();
        result.Terminated = rig.Thread->IsTerminated();
    } catch (const std::exception&) {
        // What was drained before the exception stays in the result.
        result.Terminated = true;
    }
    return result;
}

std::string UsbThreadReplayText(const TUsbThreadReplayResult& result) {
    std::string text;
    for (std::size_t u = 0; u < result.Receive.size(); ++u) {
        const std::string user = std::to_string(u + 1);
        text += "receive " + user + ": " + BufferToHex(result.Receive[u]) + "\n";
        text += "tools " + user + ": " + BufferToHex(result.Tools[u]) + "\n";
    }
    return text;
}
