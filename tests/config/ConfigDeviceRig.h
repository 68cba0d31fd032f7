#pragma once

// What the device configuration worker meets in a test: a clock that moves only
// when the worker pauses or waits (with actions at given times), a dialog that
// runs the synchronised calls on a thread of its own and records them, ping and
// nslookup from tables, and the source layer making scripted configuration
// devices that share one store.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigDevice.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "fakes/FakeConfigDevice.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"

class TFakeConfigClock : public IConfigClock {
public:
    std::uint64_t NowMs() override { return FNow; }
    void Sleep(std::uint32_t ms, const std::atomic<bool>&) override { Advance(ms); }
    TOVN_WaitResult WaitFor(TOVN_Event& event, std::uint32_t ms) override {
        if (event.WaitFor(0) == wrSignaled) return wrSignaled;
        Advance(ms);
        // A notice that came while the time passed.
        return event.WaitFor(0);
    }

    // Runs action on the thread that moves the clock, once it reaches time.
    void At(std::uint64_t time, std::function<void()> action) {
        std::lock_guard<std::mutex> g(FLock);
        FActions.emplace(time, std::move(action));
    }
    void Advance(std::uint64_t ms) {
        FNow += ms;
        for (;;) {
            std::function<void()> due;
            {
                std::lock_guard<std::mutex> g(FLock);
                const auto it = FActions.begin();
                if (it == FActions.end() || it->first > FNow) break;
                due = std::move(it->second);
                FActions.erase(it);
            }
            due();
        }
        if (OnAdvance) OnAdvance();
    }

    // After every move, on the moving thread.
    std::function<void()> OnAdvance;

private:
    std::atomic<std::uint64_t> FNow{0};
    std::mutex FLock;
    std::multimap<std::uint64_t, std::function<void()>> FActions;
};

// ping answers by a rule per host; nslookup from a table. Calls are counted.
class TFakePingNet : public TNetSystem {
public:
    TCommandResult Run(const std::string& program, const std::vector<std::string>& args) override {
        TCommandResult r;
        r.Started = true;
        const std::string host = args.empty() ? std::string() : args.back();
        if (program == "nslookup") {
            std::lock_guard<std::mutex> g(FLock);
            Lookups.push_back(host);
            if (!NslookupRuns) {
                r.Started = false;
                return r;
            }
            r.ExitStatus = 0;
            r.Output = "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\n";
            const auto it = Hosts.find(host);
            if (it != Hosts.end())
                for (const std::string& a : it->second)
                    r.Output += "Name:\t" + host + "\nAddress: " + a + "\n";
            return r;
        }
        if (program != "ping") return r;
        if (Throw) throw std::runtime_error("ping exploded");
        bool answered = false;
        {
            std::lock_guard<std::mutex> g(FLock);
            const int count = ++Pings[host];
            answered = Answers && Answers(host, count);
        }
        r.ExitStatus = answered ? 0 : 1;
        r.Output = answered ? "PING " + host + "\n64 bytes from " + host + ": icmp_seq=1\n"
                            : "PING " + host + "\n\n";
        return r;
    }
    std::string LocalHostName() override { return "testhost"; }
    std::vector<std::string> ResolveIPv4(const std::string&) override { return {}; }

    int PingsOf(const std::string& host) {
        std::lock_guard<std::mutex> g(FLock);
        return Pings[host];
    }

    // (host, n-th ping of that host) -> answered.
    std::function<bool(const std::string&, int)> Answers;
    std::map<std::string, std::vector<std::string>> Hosts;
    bool NslookupRuns = true;
    bool Throw = false;
    std::vector<std::string> Lookups;

private:
    std::mutex FLock;
    std::map<std::string, int> Pings;
};

// Runs the worker's calls on a thread of its own, as a GUI thread would, and
// notes them as text: "phase <text> /<max>", "text <text>", "step", "reset",
// "error <text>", "done <result>".
class TRecordingConfigDialog : public IConfigDialog {
public:
    TRecordingConfigDialog() : FThread([this] { Run(); }) {}
    ~TRecordingConfigDialog() override {
        {
            std::lock_guard<std::mutex> g(FLock);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    void Post(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> g(FLock);
            FQueue.push_back(std::move(call));
        }
        FChanged.notify_all();
    }
    void SyncStartPhase(const std::string& text, std::int32_t max) override {
        Note("phase " + text + " /" + std::to_string(max));
    }
    void SyncShowText(const std::string& text) override { Note("text " + text); }
    void SyncStep() override {
        std::lock_guard<std::mutex> g(FLock);
        ++FSteps;
    }
    void SyncResetProgress() override { Note("reset"); }
    void SyncShowError(const std::string& text) override { Note("error " + text); }
    void SyncDone(const TConfigOutcome& outcome) override {
        {
            std::lock_guard<std::mutex> g(FLock);
            FOutcome = outcome;
            ++FDone;
            FNotes.push_back("done " + ConfigResultToStr(outcome.ResultCode));
        }
        FChanged.notify_all();
    }

    // While held, posted calls wait; the dialog's thread is busy elsewhere.
    void Hold(bool held) {
        {
            std::lock_guard<std::mutex> g(FLock);
            FHeld = held;
        }
        FChanged.notify_all();
    }
    // Until n calls wait in the queue.
    bool WaitQueued(std::size_t n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> l(FLock);
        return FChanged.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return FQueue.size() >= n; });
    }
    bool WaitDone(int timeoutMs = 20000) {
        std::unique_lock<std::mutex> l(FLock);
        return FChanged.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return FDone > 0; });
    }
    TConfigOutcome Outcome() {
        std::lock_guard<std::mutex> g(FLock);
        return FOutcome;
    }
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> g(FLock);
        return FNotes;
    }
    // The "text ..." notes only, without the prefix.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const std::string& n : Notes())
            if (n.rfind("text ", 0) == 0) texts.push_back(n.substr(5));
        return texts;
    }
    int Steps() {
        std::lock_guard<std::mutex> g(FLock);
        return FSteps;
    }
    int DoneCalls() {
        std::lock_guard<std::mutex> g(FLock);
        return FDone;
    }

private:
    void Note(const std::string& text) {
        std::lock_guard<std::mutex> g(FLock);
        FNotes.push_back(text);
    }
    void Run() {
        std::unique_lock<std::mutex> l(FLock);
        for (;;) {
            FChanged.wait(l, [&] { return FQuit || (!FHeld && !FQueue.empty()); });
            if (FQuit) return;
            std::function<void()> call = std::move(FQueue.front());
            FQueue.pop_front();
            l.unlock();
            call();
            l.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FQueue;
    bool FQuit = false;
    bool FHeld = false;
    std::vector<std::string> FNotes;
    int FSteps = 0;
    int FDone = 0;
    TConfigOutcome FOutcome;
    std::thread FThread;
};

// The source layer on scripted configuration devices: local names listed with
// List make USB or serial devices, IPv4 and "HOST:/" strings network devices.
class TConfigSourceRig {
public:
    TConfigSourceRig() {
        Multi_Finalize();
        FSaved = DefaultSourceDeviceFactory();
        TSourceDeviceFactory& f = DefaultSourceDeviceFactory();
        f.Net = &Net;
        f.FindLocalDevice = [this](const std::string& name, std::string& error) -> const TOVN_BaseDevice* {
            const auto it = FListed.find(name);
            if (it != FListed.end()) return it->second.get();
            error = "Device not found: " + name;
            return nullptr;
        };
        f.RemoveLocalDevice = [](TOVN_BaseDevice&) {};
        f.UsbDevice = [this](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed) {
            return Make(a, listed.DeviceType);
        };
        f.SerialDevice = [this](const TSourceDeviceArgs& a, const TOVN_BaseDevice&, std::int32_t) {
            return Make(a, OVN_Serial);
        };
        f.NetworkDevice = [this](const TSourceDeviceArgs& a, const std::string&, const std::string&,
                                 std::uint16_t) { return Make(a, OVN_Remote); };
        f.ServerAddress = [](TOVN_BaseDevice&) { return std::string("192.168.1.50:6000"); };
        f.ServerPort = [](TOVN_BaseDevice&) { return std::uint16_t{6000}; };
        Multi_Initialize();
        Store->Now = [this] { return Clock.NowMs(); };
        Clock.OnAdvance = [this] { Store->ReleaseDue(); };
    }
    ~TConfigSourceRig() {
        Multi_Finalize();
        DefaultSourceDeviceFactory() = FSaved;
    }

    void List(const std::string& name, TOVN_DeviceType type) {
        auto d = std::make_unique<TFakeDevice>(type);
        d->DevicePath = name;
        FListed[name] = std::move(d);
    }
    // A new source opened for measuring on the string; its id.
    std::int32_t Open(const std::string& openString) {
        const std::int32_t id = Multi_CreateSource();
        std::string text = openString;
        EXPECT_EQ(Multi_OpenConnection(id, text, false), msrOk) << text;
        return id;
    }
    // The counter under this name (listed as a local device for USB and
    // serial), opened for measuring on a new source; a job for it.
    TConfigJob Connect(TConfigTask task, const std::string& openString, std::int32_t connectionType) {
        if (connectionType == ctUSB) List(openString, OVN_HID);
        if (connectionType != ctUSB && connectionType != ctNetwork) List(openString, OVN_Serial);
        return Job(task, Open(openString), connectionType, openString);
    }
    // A job for the counter behind the source.
    TConfigJob Job(TConfigTask task, std::int32_t id, std::int32_t connectionType,
                   const std::string& openString) {
        TConfigJob job;
        job.Task = task;
        job.MultiID = id;
        job.ConnectionType = connectionType;
        job.IsPHM2 = Peer == ptESP;
        job.FirmwareVersion = Firmware;
        job.OpenString = openString;
        job.FlashVars.Clear();
        return job;
    }
    std::unique_ptr<TConfigThread> Start(TConfigJob job) {
        return std::make_unique<TConfigThread>(Dialog, std::move(job), UsbWait, Clock, &Net);
    }
    // Runs the job to its end; the outcome.
    TConfigOutcome Run(TConfigJob job) {
        auto worker = Start(std::move(job));
        EXPECT_TRUE(Dialog.WaitDone());
        worker.reset();
        return Dialog.Outcome();
    }

    // The counter the next devices stand for.
    TOVN_PeerType Peer = ptColdfire;
    std::int32_t Firmware = 44;
    std::string LinePath;
    std::shared_ptr<TFakeConfigStore> Store = std::make_shared<TFakeConfigStore>();
    TFakeConfigClock Clock;
    TFakePingNet Net;
    TUsbResetWait UsbWait;
    TRecordingConfigDialog Dialog;

private:
    TSourceDeviceFactory::TDevicePtr Make(const TSourceDeviceArgs& a, TOVN_DeviceType type) {
        auto d = std::make_unique<TFakeConfigDevice>(Store, type, Peer, a.LogId, Firmware);
        d->LinePath = LinePath;
        return d;
    }

    TSourceDeviceFactory FSaved;
    std::map<std::string, std::unique_ptr<TFakeDevice>> FListed;
};
