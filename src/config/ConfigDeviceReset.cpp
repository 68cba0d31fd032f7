// The reset after a configuration write and the wait until the counter is back:
// on USB for its detach and attach notices, on a serial line for the session's
// interrupted transfer, on the network for pings to stop and to come back.

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/ConfigDevice.h"
#include "config/ConfigDeviceLog.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"

using config_device::Log;
using config_device::LogError;

namespace {

// Pings that keep answering are 50 ms apart, so the wait for going down lasts at least 350 * 50 ms
// = 17.5 s. Coming back allows 30 * 1.5 s, about 45 s, for each candidate when no ping answers.
constexpr std::int32_t CPingTimeoutMs = 1500;
constexpr std::int32_t CPingsGoingDown = 350;
constexpr std::int32_t CPingsComingBack = 30;

} // namespace

// Sends the reset command, waits until it has gone out, then hands over to the wait that fits the
// connection. A failed send ends the reset on USB and serial, but not on the network.
TConfigResult TConfigThread::ResetDevice() {
    Text = "Reset device...";
    SyncShowText();
    // Armed before the command: a counter that leaves the bus at once is not missed.
    if (FJob.ConnectionType == ctUSB) {
        FUsbWait.Begin();
        FUsbWaitArmed = true;
    }
    const std::string command = ConfigResetCommand(ResetVariantQ);
    // The variant holds for one reset only and is cleared before sending, so a failure cannot
    // carry it into the next one.
    ResetVariantQ = false;
    std::string error;
    TConfigResult result = SendCommand(command, error);
    if (result == TConfigResult::NoErr) result = WaitCmdsSend();
    bool portClosed = false;
    if (result != TConfigResult::NoErr) {
        if (FJob.ConnectionType != ctNetwork) {
            // Takes back the arming done above, since no reset follows that the USB wait could
            // watch.
            if (FUsbWaitArmed) {
                FUsbWait.waitState = waitNone;
                FUsbWaitArmed = false;
            }
            Text = "Reset failed: " + ConfigResultToStr(result);
            SyncShowText();
            CloseDevice();
            return result;
        }
        // The counter may be restarting already, with the connection gone.
        Log("TConfigThread.ResetDevice: " + ConfigResultToStr(result) + " on the network, waiting anyway");
        CloseDevice();
        // Tells WaitDeviceReadyRemote that the connection was already lost, so that it accepts a
        // restart it did not see.
        portClosed = true;
    }
    switch (FJob.ConnectionType) {
    case ctUSB:
        return WaitDeviceReadyUSB();
    case ctSerial:
        return WaitDeviceReadySerial();
    case ctNetwork:
        return WaitDeviceReadyRemote(portClosed);
    default:
        return TConfigResult::NotSupported;
    }
}

// Waits for the counter to leave the bus and return, for 600 steps of 100 ms (60 s) on a PHM2 and
// 50 steps (5 s) otherwise. ResetDevice has normally armed the wait already; Begin runs here only
// if it has not.
TConfigResult TConfigThread::WaitDeviceReadyUSB() {
    try {
        if (!FUsbWaitArmed) FUsbWait.Begin();
        FUsbWaitArmed = false;
        Text = "Waiting for device reset...";
        ProgressMax = FJob.IsPHM2 ? 600 : 50;
        SyncStartPhase();
        CloseDevice();
        const TConfigResult waited = WaitEvent(ProgressMax);
        // The state decides the result, while WaitEvent's own result is only logged. A counter
        // that has detached but is not yet announced gives Timeout, which callers can tell from
        // ResetFailed, where no detach was seen.
        const TUsbWaitState state = FUsbWait.waitState;
        Log("TConfigThread.WaitDeviceReadyUSB: WaitEvent=" + ConfigResultToStr(waited) +
            " waitState=" + std::to_string(state));
        switch (state) {
        case waitDetachedAttach:
            Text = "Device will be installed. This may take some time";
            SyncShowText();
            return TConfigResult::Timeout;
        case waitAttached:
            Text = "...announced";
            SyncShowText();
            return TConfigResult::NoErr;
        default:
            LogError("TConfigThread.WaitDeviceReadyUSB reset failed: no detach");
            return TConfigResult::ResetFailed;
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TConfigThread.WaitDeviceReadyUSB failed", e);
        return TConfigResult::LibraryException;
    }
}

// Waits in slices of 100 ms so that FStop is noticed and the progress moves between them. Returns
// NoErr once signaled, Timeout after the last step, and Error for a stop or a failed wait.
TConfigResult TConfigThread::WaitEvent(std::int32_t steps) {
    const std::uint64_t start = FClock.NowMs();
    TConfigResult result = TConfigResult::Error;
    for (std::int32_t i = 0; i < steps; ++i) {
        if (FStop) {
            Log("TConfigThread.WaitEvent: stopped");
            return TConfigResult::Error;
        }
        const TOVN_WaitResult waited = FClock.WaitFor(FUsbWait.waitEvent, 100);
        if (waited == wrSignaled) {
            Log("TConfigThread.WaitEvent: Signaled after " + std::to_string(Elapsed(start)) + "ms");
            SyncStep();
            return TConfigResult::NoErr;
        }
        if (waited == wrAbandoned) {
            LogError("TConfigThread.WaitEvent: Abandoned");
            SyncStep();
            return TConfigResult::Error;
        }
        if (waited != wrTimeout) {
            // Saved at once, because the logging and string calls that follow may change errno.
            const int error = errno;
            LogError("TConfigThread.WaitEvent: WaitFailed(" + std::to_string(error) +
                     ")=" + std::strerror(error));
            SyncStep();
            return TConfigResult::Error;
        }
        SyncStep();
        if (i == steps - 1) {
            Log("TFormConfigDevice.WaitEvent: Timeout");
            result = TConfigResult::Timeout;
        }
    }
    return result;
}

// The interrupted transfer is the sign that the counter restarted, so the device stays open while
// polling and is closed only afterwards. The limit is 600 or 50 pauses of 100 ms.
TConfigResult TConfigThread::WaitDeviceReadySerial() {
    Text = "Waiting for device reset...";
    ProgressMax = FJob.IsPHM2 ? 600 : 50;
    SyncStartPhase();
    bool interrupted = false;
    for (std::int32_t i = 0; i < ProgressMax; ++i) {
        // An unset callback is skipped, so the loop then runs to its end and the reset counts as
        // failed.
        if (FJob.TakeDeviceInterruptedError && FJob.TakeDeviceInterruptedError()) {
            interrupted = true;
            break;
        }
        SyncStep();
        if (!Pause(100)) break;
    }
    if (!interrupted) {
        LogError("TConfigThread.WaitDeviceReadySerial reset failed: PortIsOpened");
        // A stop also ends the loop without an interruption; it is reported as Error to keep it
        // apart from a reset that did not happen.
        return FStop ? TConfigResult::Error : TConfigResult::ResetFailed;
    }
    Log("TConfigThread.WaitDeviceReadySerial: transfer interrupted -> close, wait 5000ms");
    CloseDevice();
    Pause(5000);
    return TConfigResult::NoErr;
}

// The return value tells only whether the thread may go on: false means stopped. Whether the host
// replied is in answered, so a ping without reply returns true with answered false.
bool TConfigThread::Ping(const std::string& host, std::int32_t count, bool& answered) {
    answered = false;
    if (FStop) return false;
    std::string text;
    answered = FNet ? PingHost(host, CPingTimeoutMs, text, *FNet) : PingHost(host, CPingTimeoutMs, text);
    if (answered)
        Log("TConfigThread.Ping ok count=" + std::to_string(count) + " " + host);
    else
        Log("TConfigThread.Ping failed:" + text + " count=" + std::to_string(count) + " " + host);
    return true;
}

// Returns false both when stopped and when all pings stay unanswered; the caller looks at FStop to
// tell them apart.
bool TConfigThread::WaitPingSuccess(const std::string& candidate) {
    Text = "Waiting for device IP " + candidate + "...";
    ProgressMax = CPingsComingBack;
    SyncStartPhase();
    for (std::int32_t i = 0; i < CPingsComingBack; ++i) {
        SyncStep();
        bool answered = false;
        if (!Ping(candidate, i + 1, answered)) return false;
        if (answered) return true;
    }
    return false;
}

// Works in two phases: ping the old address until it stops answering, then ping the new one until
// it answers. Without the first phase a counter that has not yet gone down would pass for one that
// is back.
TConfigResult TConfigThread::WaitDeviceReadyRemote(bool portClosed) {
    std::string hostName;
    std::string address = NetworkAddressOf(FJob.OpenString, hostName);
    if (!hostName.empty()) {
        std::string error;
        const auto found = FNet ? Nslookup(hostName, error, *FNet) : Nslookup(hostName, error);
        if (found && !found->empty()) {
            address = found->front();
        } else {
            // ping resolves the name itself.
            LogError("TConfigThread.WaitDeviceReadyRemote GetIPFromHost(" + hostName + ") failed: " + error);
            address = hostName;
        }
    }
    Text = "Waiting for device reset...";
    ProgressMax = CPingsGoingDown;
    SyncStartPhase();

    bool down = false;
    // One missed reply counts as down. A stop during the pause is caught by the next Ping.
    for (std::int32_t i = 0; i < CPingsGoingDown && !down; ++i) {
        SyncStep();
        bool answered = false;
        if (!Ping(address, i + 1, answered)) return TConfigResult::Error;
        if (answered)
            Pause(50);
        else
            down = true;
    }
    if (!down) {
        // With the port already closed the restart may have passed before the first ping, so
        // constant replies count as success here. Otherwise they mean that the counter never went
        // down.
        if (portClosed) {
            Log("TConfigThread.WaitDeviceReadyRemote reset failed: no ping failure -> ok after port closed");
            return TConfigResult::NoErr;
        }
        LogError("TConfigThread.WaitDeviceReadyRemote reset failed: no ping failure");
        return TConfigResult::ResetFailed;
    }

    std::vector<std::string> candidates;
    const std::string& newHost = FJob.NewHostName;
    // Used when there is no new host name or its lookup fails: the new address if one was set,
    // else the one pinged so far.
    const std::string fallback = FJob.NewIPAddress.empty() ? address : FJob.NewIPAddress;
    if (!newHost.empty()) {
        std::string error;
        const auto found = FNet ? Nslookup(newHost, error, *FNet) : Nslookup(newHost, error);
        if (found) {
            candidates = *found;
        } else {
            LogError("TConfigThread.WaitDeviceReadyRemote GetIPFromHost(" + newHost + ") failed: " + error);
            candidates.push_back(fallback);
        }
    } else {
        candidates.push_back(fallback);
    }
    // A name may resolve to several addresses, so each gets its full round of pings in turn until
    // one answers. A stop ends the search at once.
    for (const std::string& candidate : candidates) {
        if (!WaitPingSuccess(candidate)) {
            if (FStop) return TConfigResult::Error;
            continue;
        }
        // Keeps the address that answered in the job, since under a new host name it was known
        // only after the lookup.
        if (!newHost.empty()) FJob.NewIPAddress = candidate;
        Text = "...resetted";
        SyncShowText();
        return TConfigResult::NoErr;
    }
    LogError("TConfigThread.WaitDeviceReadyRemote reset failed: no ping success");
    return TConfigResult::ResetFailed;
}
