#pragma once

// Replays bytes a CDC counter sends through the shared CDC thread (ColdFire
// blocks or the ESP32 transmit-report stream), for replay tests and fuzzers.
//
// Byte 0 chooses the counter: bit 0 ESP32 (else ColdFire), bits 1-2 the users
// besides the owner (user n asks for slot n, the owner for slot 1), bit 3 a
// thread made for a reconnection. Then transfers follow, each one length byte
// and that many bytes (a short tail is taken as it is).

#include <string>
#include <string_view>
#include <vector>

struct TUsbThreadReplayResult {
    // Per user, owner first: everything its rings received, in order.
    std::vector<std::string> Receive;
    std::vector<std::string> Tools;
    std::vector<bool> Overflow;
    int LastError = 0;
    bool Terminated = false;
};

// Never throws.
TUsbThreadReplayResult ReplayUsbThreadBytes(std::string_view bytes);

// One line per ring: "receive 1: " / "tools 1: " and the bytes in hexadecimal.
std::string UsbThreadReplayText(const TUsbThreadReplayResult& result);
