// A data server in a process of its own, for tests that stop, continue or kill
// the serving side. It prints "PORT <n>" once it listens, then follows its
// arguments and the commands on standard input:
//   --bind ADDR      listen address (default 127.0.0.1)
//   --data DIR       folder of the store roots
//   --every-ms N     serve the report line "0000;<count>" every N ms
//   L <line>         serve one report line
//   G <type> <line>  serve one log line of that type
//   Q                end (as does the end of standard input)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "core/LogUnit.h"
#include "service/OVN_TcpServer.h"

int main(int argc, char** argv) {
    TDataServerOptions options;
    int everyMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--bind")
            options.BindAddress = argv[i + 1];
        else if (key == "--data")
            options.DataPath = argv[i + 1];
        else if (key == "--every-ms")
            everyMs = std::stoi(argv[i + 1]);
    }
    TOVN_TcpServer server(CreateLogger(), options);
    if (!server.StartServer(0)) {
        std::cout << "FAILED " << server.GetStatusText() << std::endl;
        return 1;
    }
    std::cout << "PORT " << server.GetPort() << std::endl;

    std::atomic<bool> stop{false};
    std::thread ticker;
    if (everyMs > 0) {
        ticker = std::thread([&] {
            for (long n = 0; !stop; ++n) {
                server.TakeDllData("0000;" + std::to_string(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "Q") {
        if (line.rfind("L ", 0) == 0) {
            server.TakeDllData(line.substr(2));
        } else if (line.rfind("G ", 0) == 0) {
            const std::size_t blank = line.find(' ', 2);
            if (blank != std::string::npos)
                server.TakeLogData(line.substr(blank + 1), std::stoi(line.substr(2, blank - 2)), NAN);
        }
        std::cout << "DONE" << std::endl;
    }
    stop = true;
    if (ticker.joinable()) ticker.join();
    server.StopServer();
    return 0;
}
