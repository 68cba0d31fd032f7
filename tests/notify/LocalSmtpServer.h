/*
 * Runs a Python SMTP daemon as a child process on a free loopback port and hands back the mails it
 * took as raw text. The constructor returns after polling the port, so a test checks Running()
 * first and then gives Port to TPortTransport. That transport replaces the port in the settings on
 * Connect and passes the rest on. Mails come back through maildir files in the server's own
 * folder, so read them while the server object lives.
 */
#pragma once

// A real SMTP server on loopback (aiosmtpd) for the mail tests, and the mail
// transport aimed at its port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/Deadline.h"
#include "fakes/LoopbackPort.h"
#include "fakes/TempFolder.h"
#include "notify/App_eMail.h"

extern char** environ;

inline bool CanConnect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A real SMTP server on loopback that stores what it receives in a maildir.
class TLocalSmtpServer {
public:
    TLocalSmtpServer() : FFolder("smtp"), Port(FreeLoopbackPort()) {
        const std::string listen = "127.0.0.1:" + std::to_string(Port);
        const std::string maildir = FFolder.File("maildir");
        // args owns the strings and argv points into them, so args must not grow or change until
        // the spawn is done. The -n keeps aiosmtpd from switching to another user, and the last
        // argument goes to the Mailbox handler.
        std::vector<std::string> args = {
            "/usr/bin/python3",          "-m",   "aiosmtpd", "-n", "-l", listen, "-c",
            "aiosmtpd.handlers.Mailbox", maildir};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        OwnDescriptors(actions, FFolder.File("aiosmtpd.log"));
        // posix_spawn returns its error and leaves the pid unspecified, so -1 is what tells
        // Running() and the destructor that there is no child.
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Start-up of the interpreter, not a timed expectation.
        if (FPid > 0)
            PollUntil([this] { return CanConnect(Port); }, TDeadline(), TPoll::Sleep,
                      std::chrono::milliseconds(25));
    }
    // This body runs before the members are destroyed, so the child is told to stop while its
    // folder still exists.
    ~TLocalSmtpServer() {
        if (FPid <= 0) return;
        kill(FPid, SIGTERM);
        ReapWithin(FPid, TDeadline(std::chrono::milliseconds(10000)));
    }
    bool Running() const { return FPid > 0 && CanConnect(Port); }
    // Delivered mails are the files in the maildir's "new" folder. They come in no fixed order,
    // and a missing folder gives an empty list through ec.
    std::vector<std::string> Received() const {
        std::vector<std::string> mails;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder.File("maildir") + "/new", ec)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            mails.push_back(text.str());
        }
        return mails;
    }

private:
    TTempFolder FFolder;
    pid_t FPid = -1;

public:
    const std::uint16_t Port;
};

// The curl transport on the test server's port instead of 25.
class TPortTransport : public TSmtpTransport {
public:
    explicit TPortTransport(std::uint16_t port) : FPort(port), FInner(CreateCurlSmtpTransport()) {}
    void Connect(const TSmtpSettings& settings) override {
        // The settings are const, so the port is changed in a copy.
        TSmtpSettings moved = settings;
        moved.Port = FPort;
        FInner->Connect(moved);
    }
    void Send(const TMailMessage& message) override { FInner->Send(message); }
    void Disconnect() override { FInner->Disconnect(); }

private:
    std::uint16_t FPort;
    std::unique_ptr<TSmtpTransport> FInner;
};
