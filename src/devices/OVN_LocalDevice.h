#pragma once

// The counters attached to this computer: serial ports as the system lists
// them, and USB counters of the known vendor and product ids, each as an
// unopened device object. Nothing here opens a port for communication.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/OVN_BaseDevice.h"
#include "devices/usb/OVN_LibUsbBackend.h"

// An ordered list of unopened (or carried-over open) devices. An owning list
// frees its entries; the list belongs to the thread that created it.
class TOVN_LocalDeviceList {
public:
    explicit TOVN_LocalDeviceList(std::int32_t logId, bool freeObjects = true);
    static std::unique_ptr<TOVN_LocalDeviceList> CreateOwning(std::int32_t logId, bool freeObjects);
    ~TOVN_LocalDeviceList();
    TOVN_LocalDeviceList(const TOVN_LocalDeviceList&) = delete;
    TOVN_LocalDeviceList& operator=(const TOVN_LocalDeviceList&) = delete;

    std::size_t Count() const { return FItems.size(); }
    bool OwnsObjects() const { return FOwnsObjects; }
    // An owning list takes device over.
    void Add(TOVN_BaseDevice* device);
    // Throws std::out_of_range for an index outside the list.
    TOVN_BaseDevice* GetItem(std::size_t index) const;
    // Replaces an entry; an owning list frees the one it replaces.
    void SetItem(std::size_t index, TOVN_BaseDevice* device);
    // Takes an entry out without freeing it; the caller owns it then.
    TOVN_BaseDevice* Extract(std::size_t index);
    // Index of the first entry that is the same device; -1 when none.
    std::int32_t IndexOfDevice(const TOVN_BaseDevice* device) const;
    bool HasDevice(const TOVN_BaseDevice* device) const { return IndexOfDevice(device) >= 0; }
    // The entries in use, taken out of this list into a new owning list (in
    // the reverse of their order here); null when none is in use.
    std::unique_ptr<TOVN_LocalDeviceList> ExtractDevicesInUse();

    const std::int32_t LogId;

private:
    void Release(TOVN_BaseDevice* device) const;

    std::vector<TOVN_BaseDevice*> FItems;
    const bool FOwnsObjects;
};

// Where the serial ports are looked for; tests point it at folders of their own.
struct TOVN_SerialPortPlaces {
    // With a trailing '/'. The by-path folder lies inside the serial folder.
    std::string SerialFolder = "/dev/serial/";
    std::string ByPathFolder = "by-path/";
    std::vector<std::string> BuiltInPorts = {"/dev/ttyS0", "/dev/ttyS1"};
};
void OVN_SetSerialPortPlaces(const TOVN_SerialPortPlaces& places);
TOVN_SerialPortPlaces OVN_GetSerialPortPlaces();

// Paths of the serial ports: the targets of the by-path links, then the
// built-in ports that exist. Problems become errorText, never exceptions.
std::vector<std::string> OVN_EnumSerialPorts(std::string& errorText);
std::vector<std::string> OVN_EnumSerialPorts_Linux(std::string& errorText);
std::vector<std::string> OVN_EnumSerialPorts_Linux(const TOVN_SerialPortPlaces& places, std::string& errorText);

// USB counters. The backend is borrowed: the process-wide USB context unless a
// test gives another. The caller owns every returned list.
std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumHIDDevices(std::int32_t logId, std::string& errorText,
                                                         IUsbBackend& backend = GetLibUsbBackend());
std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumCDCDevices(std::int32_t logId, std::string& errorText,
                                                         IUsbBackend& backend = GetLibUsbBackend());
std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumHIDDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend = GetLibUsbBackend());
std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumCDCDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend = GetLibUsbBackend());
// HID counters first, then CDC counters, in one list.
std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumUsbDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend = GetLibUsbBackend());
