#pragma once

// A module that is gone from the network, on loopback.

#include <cstdint>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netdev_test {

// A port on loopback whose SYNs nobody answers: a listener whose accept queue
// is full drops them, as a module that is gone from the network does.
class TBlackHole {
public:
    TBlackHole() {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(FListener, 0) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
        // Connections nobody accepts, until one more is no longer answered.
        for (int i = 0; i < 8 && !Full(); ++i) {
        }
    }
    ~TBlackHole() {
        for (int fd : FFillers)
            ::close(fd);
        ::close(FListener);
    }
    std::uint16_t Port() const { return FFull ? FPort : 0; }

private:
    bool Full() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        FFillers.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FPort);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return false;
        pollfd p{fd, POLLOUT, 0};
        FFull = ::poll(&p, 1, 300) == 0;
        return FFull;
    }

    int FListener = -1;
    std::uint16_t FPort = 0;
    bool FFull = false;
    std::vector<int> FFillers;
};

} // namespace netdev_test
