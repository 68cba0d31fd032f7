// The replay target of the network module's stream decoders.

#include "core/CircularBuffer.h"
#include "devices/network/OVN_NetworkDevice.h"

// Byte 0 holds option bits and the rest is a run of records, each a length byte followed by that
// many bytes; every record is decoded as one receive. The input 01 03 AA BB CC picks the ESP
// decoder and feeds it AA BB CC once.
TNetReplayResult ReplayNetworkStream(std::string_view bytes) {
    TNetReplayResult result;
    try {
        if (bytes.empty()) return result;
        const auto options = static_cast<std::uint8_t>(bytes[0]);
        TOVN_NetworkDevice device(-1, 0, nullptr, true, "127.0.0.1", "");
        const bool esp = (options & 0x01) != 0;
        device.PeerType = esp ? ptESP : ptColdfire;
        device.LowLevelLog = (options & 0x02) != 0;
        device.Opt7019 = (options & 0x04) != 0;
        device.Stream.FirstReceive = (options & 0x08) == 0;
        device.Stream.ReadConnectedUsers = (options & 0x10) != 0;
        device.Stream.HardFeaturePending = (options & 0x20) != 0;
        device.Stream.AfterReconnect = (options & 0x40) != 0;
        std::size_t p = 1;
        while (p < bytes.size()) {
            // A length larger than what is left is cut down: 05 AA BB at the end gives n = 2. A
            // length of 0 still moves p by one, so the loop ends.
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::uint8_t>(bytes[p]), bytes.size() - p - 1);
            // The rest kept by the previous pass goes in front, and is cleared before decoding
            // because the decoder may store a new one there.
            std::string data = device.Stream.RemainingData + std::string(bytes.substr(p + 1, n));
            device.Stream.RemainingData.clear();
            p += 1 + n;
            if (esp)
                DecodeESPStream(device, device.Name, device.Stream, data);
            else
                DecodeCDCStream(device, device.Name, device.Stream, data);
            std::string chunk;
            device.TakeBufferCleared();
            while (device.ReceiveBuffer->GetAmount() > 0) {
                device.ReceiveBuffer->ReadAnsiString(chunk, static_cast<std::int32_t>(std::min<std::uint32_t>(
                                                                device.ReceiveBuffer->GetAmount(), 4096)));
                if (chunk.empty()) break;
                result.Received += chunk;
            }
        }
        result.Tools = device.ReadAllToolsData();
        result.ErrorCode = device.GetErrorCode();
    } catch (...) {
    }
    return result;
}
