/*
 * Lets tests drive a source item without hardware or network. TRecordingFactory fills the
 * callbacks of a TSourceDeviceFactory: each one that makes a device builds a fake, stores its
 * arguments in Made and hands the device to the caller, while local devices are looked up in
 * Listed and host names in the Hosts of the fake network. OpenString takes a connection string
 * through splitting, closing and opening, and TSourceLog gives access to what the source logs
 * meanwhile. The callbacks refer back to the TRecordingFactory object, so it has to outlive their
 * use.
 */
#pragma once

// A source item on a factory of recording fakes: every device it makes is a
// TFakeDevice of the right connection kind, and the factory notes with what
// arguments each was made.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/LogUnit.h"
#include "core/QTR_Network.h"
#include "fakes/FakeDevice.h"
#include "fakes/TempFolder.h"
#include "sessions/OVN_Source.h"

// A played-back text file: one line per read, as the file device hands them out.
class TFakeTextFile : public TFakeDevice {
public:
    explicit TFakeTextFile(std::int32_t logId) : TFakeDevice(OVN_TxtFile, ptUnknown, logId) {}
    // Takes one line off the front per call and returns an empty string once none are left.
    // Stamped turns true at the first line containing 7015 or 7016 and is not reset here; the
    // PlaybackTimestampReceived callback reads it.
    void DeviceRead(std::string& data, std::uint8_t /*length*/) override {
        data.clear();
        if (Lines.empty()) return;
        data = Lines.front();
        Lines.pop_front();
        if (data.find("7015") != std::string::npos || data.find("7016") != std::string::npos) Stamped = true;
    }
    std::deque<std::string> Lines;
    bool Stamped = false;
};

// A device whose open fails with the given code and text.
class TFailingDevice : public TFakeDevice {
public:
    TFailingDevice(OVN_Result code, std::string text) : FCode(code), FText(std::move(text)) {}
    // Puts the error on the device as well as in errorText, so both ways of reporting a failed
    // open agree.
    bool OpenPort(std::string& errorText) override {
        SetError(FCode, FText);
        errorText = FText;
        return false;
    }

private:
    OVN_Result FCode;
    std::string FText;
};

// nslookup answers from a table of names.
class TFakeNet : public TNetSystem {
public:
    // Looks up the last argument. The command succeeds even for an unknown name, whose output is
    // just the server header; a name with two addresses adds two Name and Address pairs after it.
    // The header has an Address line too, which is not an answer.
    TCommandResult Run(const std::string& /*program*/, const std::vector<std::string>& args) override {
        TCommandResult r;
        r.Started = true;
        r.ExitStatus = 0;
        r.Output = "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\n";
        const auto it = Hosts.find(args.empty() ? std::string() : args.back());
        if (it != Hosts.end())
            for (const std::string& a : it->second)
                r.Output += "Name:\t" + it->first + "\nAddress: " + a + "\n";
        return r;
    }
    std::string LocalHostName() override { return "testhost"; }
    std::vector<std::string> ResolveIPv4(const std::string& /*name*/) override { return {}; }

    std::map<std::string, std::vector<std::string>> Hosts;
};

// One entry in TRecordingFactory::Made. Address holds the IP, the device path or the file name
// depending on Kind, and Number stays -1 where the kind has no number.
struct TMadeDevice {
    TMadeDevice(std::string kind, std::string address = {}, std::string hostName = {},
                std::int32_t number = -1)
        : Kind(std::move(kind)), Address(std::move(address)), HostName(std::move(hostName)), Number(number) {}
    std::string Kind;
    std::string Address;
    std::string HostName;
    std::int32_t Number; // port, server port or baud rate
    TDateTime Start = 0;
    TDateTime End = 0;
    bool Loop = false;
    TFakeDevice* Device = nullptr; // borrowed from the source; valid while it holds it
};

class TRecordingFactory {
public:
    // The callbacks capture this and F.Net points to a member, so a copied or moved
    // TRecordingFactory would still refer to the first object.
    TRecordingFactory() {
        F.Net = &Net;
        F.TcpDevice = [this](const TSourceDeviceArgs& a, const std::string& ip, std::uint16_t port) {
            return Make(a, OVN_TCP_Device, TMadeDevice("tcp", ip, "", port));
        };
        F.ArchiveDevice = [this](const TSourceDeviceArgs& a, TDateTime start, TDateTime end,
                                 const std::string& ip, std::uint16_t port) {
            TMadeDevice m("archive", ip, "", port);
            m.Start = start;
            m.End = end;
            return Make(a, OVN_TCP_Archive, m);
        };
        F.Simulator = [this](const TSourceDeviceArgs& a) {
            return Make(a, OVN_Simul, TMadeDevice("simulator"));
        };
        F.NetworkCounter = [this](const TSourceDeviceArgs& a,
                                  const std::string& ip) -> TSourceDeviceFactory::TDevicePtr {
            // Thrown before Make, so nothing is recorded. The text stays set for later calls until
            // the test empties it.
            if (!NetworkCounterError.empty()) throw std::runtime_error(NetworkCounterError);
            return Make(a, OVN_NetworkCounter, TMadeDevice("ntd", ip));
        };
        F.NetworkDevice = [this](const TSourceDeviceArgs& a, const std::string& ip, const std::string& host,
                                 std::uint16_t serverPort) {
            return Make(a, OVN_Remote, TMadeDevice("network", ip, host, serverPort));
        };
        F.FindLocalDevice = [this](const std::string& name, std::string& error) -> const TOVN_BaseDevice* {
            // Failed searches are noted too. The pointer returned for a hit still belongs to
            // Listed.
            Lookups.push_back(name);
            const auto it = Listed.find(name);
            if (it != Listed.end()) return it->second.get();
            error = "Device not found: " + name;
            return nullptr;
        };
        F.RemoveLocalDevice = [this](TOVN_BaseDevice&) { ++Removed; };
        F.SerialDevice = [this](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed,
                                std::int32_t baud) {
            return Make(a, OVN_Serial, TMadeDevice("serial", listed.DevicePath, "", baud));
        };
        F.UsbDevice = [this](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed) {
            return Make(a, listed.DeviceType, TMadeDevice("usb", listed.DevicePath));
        };
        F.FileDevice = [this](const TSourceDeviceArgs& a, const std::string& name,
                              bool loop) -> TSourceDeviceFactory::TDevicePtr {
            TMadeDevice m("file", name);
            m.Loop = loop;
            // Built here instead of in Make, because playing back lines needs a TFakeTextFile.
            // FailNextOpen is neither applied nor cleared on this path.
            auto device = std::make_unique<TFakeTextFile>(a.LogId);
            m.Device = device.get();
            Made.push_back(m);
            return device;
        };
        F.SetPlaybackWaitMs = [this](TOVN_BaseDevice&, std::uint32_t ms) { Waits.push_back(ms); };
        F.PlaybackTimestampReceived = [](TOVN_BaseDevice& d) {
            const auto* file = dynamic_cast<TFakeTextFile*>(&d);
            return file != nullptr && file->Stamped;
        };
    }

    // A listed local device of the given kind under name.
    void List(const std::string& name, TOVN_DeviceType type) {
        auto d = std::make_unique<TFakeDevice>(type);
        d->DevicePath = name;
        // A second device under the same name replaces and destroys the first.
        Listed[name] = std::move(d);
    }

    // Needs at least one made device, as back() on an empty vector is undefined.
    const TMadeDevice& Last() const { return Made.back(); }

    TSourceDeviceFactory F;
    TFakeNet Net;
    std::vector<TMadeDevice> Made;
    std::vector<std::string> Lookups;
    std::vector<std::uint32_t> Waits;
    std::map<std::string, std::unique_ptr<TFakeDevice>> Listed;
    std::string NetworkCounterError;
    // The next device made fails its open with this code (0: opens).
    OVN_Result FailNextOpen = OVN_No_Err;
    int Removed = 0;

private:
    // Builds the device, records it and hands over ownership. FailNextOpen is cleared after one
    // device, so a test that sets it once gets one failing device and then ordinary ones.
    TSourceDeviceFactory::TDevicePtr Make(const TSourceDeviceArgs& a, TOVN_DeviceType type, TMadeDevice m) {
        std::unique_ptr<TFakeDevice> device;
        if (FailNextOpen != OVN_No_Err)
            device = std::make_unique<TFailingDevice>(FailNextOpen, "open failed on purpose");
        else
            device = std::make_unique<TFakeDevice>(type, ptUnknown, a.LogId);
        // TFailingDevice is built without a type, so the type is set here for both classes.
        device->DeviceType = type;
        FailNextOpen = OVN_No_Err;
        m.Device = device.get();
        Made.push_back(m);
        return device;
    }
};

// Splits and opens as the source-management layer does.
inline OVN_Result OpenString(TSourceItem& source, const std::string& connectionString) {
    std::uint8_t user = 255;
    std::string port;
    std::string baud;
    const OVN_Result split = source.SplitConnectionString(connectionString, user, port, baud);
    // A string that cannot be split returns before CloseConnection, leaving the present connection
    // as it was.
    if (split != OVN_No_Err) return split;
    source.CloseConnection();
    return source.OpenConnection(user, port, baud, false, false);
}

// The source logger's lines, through a file the test opens for it.
class TSourceLog {
public:
    explicit TSourceLog(TSourceItem& source) : FSource(source), FFolder("sourcelog") {
        SetLogFile(source.FLogId, FFolder.File("log.txt"), false);
    }
    // Runs before FFolder is destroyed, so the log setting changes while the folder still exists.
    // The source must outlive this object, since its FLogId is read here.
    ~TSourceLog() { SetLogFile(FSource.FLogId, "", false); }
    std::string Text() const { return FFolder.Read("log.txt"); }
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    TSourceItem& FSource;
    TTempFolder FFolder;
};
