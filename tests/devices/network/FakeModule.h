#pragma once

// A scripted network module on loopback: its management service answers each
// request from a script, and a data client connects back to a device's server.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Socket.h"

namespace netdev_test {

// Waits until pred holds; false after a generous bound, so a broken peer fails
// the test instead of hanging it.
inline bool WaitUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class TFakeModule {
public:
    // Keeps the request unanswered until the client gives up.
    static inline const std::string Silence = "<silence>";
    // Closes the connection without an answer.
    static inline const std::string Hangup = "<hangup>";

    TFakeModule() {
        FListener.Listen(0, "127.0.0.1");
        FThread = std::thread([this] { Serve(); });
    }
    ~TFakeModule() {
        FStop = true;
        FListener.Shutdown();
        FThread.join();
    }
    TFakeModule(const TFakeModule&) = delete;
    TFakeModule& operator=(const TFakeModule&) = delete;

    std::uint16_t Port() const { return FListener.Port(); }
    // Answers in order; "ok" CR LF once the script is used up.
    void Script(std::vector<std::string> answers) {
        std::lock_guard<std::mutex> g(FLock);
        FAnswers.assign(answers.begin(), answers.end());
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> g(FLock);
        return FRequests;
    }

private:
    void Serve() {
        while (!FStop) {
            TSocketResult r;
            auto c = FListener.Accept(200, r);
            if (!c) continue;
            std::string request;
            c->ReadAvailable(request, 5000);
            std::string answer = "ok\r\n";
            {
                std::lock_guard<std::mutex> g(FLock);
                FRequests.push_back(request);
                if (!FAnswers.empty()) {
                    answer = FAnswers.front();
                    FAnswers.pop_front();
                }
            }
            if (answer == Hangup) continue;
            if (answer != Silence) c->WriteAll(answer);
            std::string rest;
            while (!FStop && c->ReadAvailable(rest, 200).Status != TSocketStatus::Closed) {
            }
        }
    }

    TTcpListener FListener;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FLock;
    std::deque<std::string> FAnswers;
    std::vector<std::string> FRequests;
};

} // namespace netdev_test
