#pragma once

// A scripted network module on loopback: its management service answers each
// request from a script, and a data client connects back to a device's server.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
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
        DropData();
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
    // The first seven characters of every request ("CONNECT", "CMD....").
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const std::string& r : Requests())
            kinds.push_back(r.substr(0, 7));
        return kinds;
    }

    // When set, a CONNECT answered "ok" first opens the data connection back to
    // the port the request names, and a DISCONN answered "ok" first closes it.
    std::atomic<bool> ConnectBack{false};

    bool ConnectData(std::uint16_t port) {
        TSocketResult r;
        auto c = TTcpConnection::Connect("127.0.0.1", port, 5000, r, "127.0.0.1");
        std::lock_guard<std::mutex> g(FLock);
        FData = std::move(c);
        return FData != nullptr;
    }
    // A module that opens its data connection anew without closing the old one:
    // it sends on the new one from now on, the old one stays open until DropData.
    bool ConnectDataAgain(std::uint16_t port) {
        TSocketResult r;
        auto c = TTcpConnection::Connect("127.0.0.1", port, 5000, r, "127.0.0.1");
        std::lock_guard<std::mutex> g(FLock);
        if (!c) return false;
        FStaleData.push_back(std::move(FData));
        FData = std::move(c);
        return true;
    }
    void DropData() {
        std::unique_ptr<TTcpConnection> gone;
        std::vector<std::unique_ptr<TTcpConnection>> stale;
        std::lock_guard<std::mutex> g(FLock);
        gone = std::move(FData);
        stale.swap(FStaleData);
    }
    bool HasData() const {
        std::lock_guard<std::mutex> g(FLock);
        return FData != nullptr;
    }
    bool SendData(const std::string& bytes) {
        std::lock_guard<std::mutex> g(FLock);
        return FData && FData->WriteAll(bytes).Ok();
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
            if (ConnectBack && answer.compare(0, 2, "ok") == 0) {
                // "CONNECT", slot, four address bytes, ":", port high byte first.
                if (request.compare(0, 7, "CONNECT") == 0 && request.size() >= 15)
                    ConnectData(static_cast<std::uint16_t>(static_cast<std::uint8_t>(request[13]) << 8 |
                                                           static_cast<std::uint8_t>(request[14])));
                else if (request.compare(0, 7, "DISCONN") == 0)
                    DropData();
            }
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
    std::unique_ptr<TTcpConnection> FData;
    std::vector<std::unique_ptr<TTcpConnection>> FStaleData;
};

// How long the device waits for a module's answer: a silent module is given up
// on soon, one that answers is waited for as long as a loaded machine needs
// (an answer ends the wait at once).
inline constexpr std::int32_t CQuietMs = 30;
inline constexpr std::int32_t CAnswerMs = 10000;
inline std::int32_t AnswerWaitMs(const std::string& answer) {
    return answer == TFakeModule::Silence ? CQuietMs : CAnswerMs;
}

} // namespace netdev_test
