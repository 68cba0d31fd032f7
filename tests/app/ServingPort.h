#pragma once

// A data server of another program on loopback: the port it is given, and
// whether it answers yet.

#include <cstdint>
#include <string>

#include "core/QTR_Socket.h"

inline std::uint16_t FreePort() {
    TTcpListener l;
    l.Listen(0, "127.0.0.1");
    return l.Port();
}

// True once a data server answers requests on the port.
inline bool Serving(std::uint16_t port) {
    TSocketResult r;
    auto c = TTcpConnection::Connect("127.0.0.1", port, 1000, r);
    if (!c || !c->WriteAll("TRYBABY 127.0.0.1:1\r\n").Ok()) return false;
    std::string answer;
    return c->ReadLine(answer, 2000).Ok() && answer == "Unknown client: 127.0.0.1:1";
}
