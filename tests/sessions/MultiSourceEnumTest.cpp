/*
 * Checks how the source layer lists devices and finds them by name. The fixture puts serial ports
 * and the kernel's device tree into a temporary folder and USB devices into a fake backend, so
 * nothing depends on the machine's own ports. A test adds devices, asks for a list by kind and
 * compares the names, the returned kinds and the last error. The objects behind the list belong to
 * the layer and live from one listing to the next, which the tests on lookup and repeated listing
 * rely on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/CircularBuffer.h"
#include "devices/OVN_LocalDevice.h"
#include "fakes/FakeUsbBackend.h"
#include "sessions/MultiSource.h"
#include "sessions/MultiSourceRig.h"

namespace {

namespace fs = std::filesystem;

// Sorted, so that a comparison does not depend on the order in which devices were found.
std::vector<std::string> Split(const std::string& names) {
    std::vector<std::string> list;
    std::stringstream in(names);
    for (std::string name; std::getline(in, name, ',');)
        list.push_back(name);
    std::sort(list.begin(), list.end());
    return list;
}

// Serial ports, USB counters and the kernel's device tree, all in a private folder.
class MultiSourceEnumTest : public MultiSourceTest {
protected:
    void SetUp() override {
        MultiSourceTest::SetUp();
        // The old places are kept before they are replaced, as TearDown has to put them back for
        // the tests that follow.
        FSavedPlaces = OVN_GetSerialPortPlaces();
        TOVN_SerialPortPlaces places;
        places.SerialFolder = Folder.Dir() + "serial/";
        places.BuiltInPorts = {};
        OVN_SetSerialPortPlaces(places);
        fs::create_directories(places.SerialFolder + places.ByPathFolder);
        fs::create_directories(Folder.Dir() + "dev");
        Multi_SetUsbBackend(&Usb);
        Multi_SetSysfsRoot(Folder.Dir() + "sys/");
    }
    // The base class cleans up first, while the fake places and the backend are still installed.
    // The backend is a member of this fixture, so the layer must not keep its pointer after the
    // test.
    void TearDown() override {
        MultiSourceTest::TearDown();
        OVN_SetSerialPortPlaces(FSavedPlaces);
        Multi_SetUsbBackend(nullptr);
        Multi_SetSysfsRoot("/sys/");
    }

    // A serial port /dev/<name> as the by-path folder lists it; its path.
    std::string AddPort(const std::string& name) {
        const std::string path = Folder.Dir() + "dev/" + name;
        Folder.Write("dev/" + name, "");
        fs::create_symlink(path, OVN_GetSerialPortPlaces().SerialFolder + "by-path/pci-" + name);
        return path;
    }
    // The device tree ties tty name to the interface of a USB device with these ids.
    void TieToUsb(const std::string& tty, const std::string& usbDir, const std::string& vid,
                  const std::string& pid, const std::string& serial) {
        const std::string device = "sys/devices/usb1/" + usbDir;
        fs::create_directories(Folder.File(device + "/" + usbDir + ":1.0"));
        Folder.Write(device + "/idVendor", vid + "\n");
        Folder.Write(device + "/idProduct", pid + "\n");
        Folder.Write(device + "/serial", serial + "\n");
        fs::create_directories(Folder.File("sys/class/tty/" + tty));
        fs::create_symlink(Folder.File(device + "/" + usbDir + ":1.0"),
                           Folder.File("sys/class/tty/" + tty + "/device"));
    }

    TFakeUsbBackend Usb;

private:
    TOVN_SerialPortPlaces FSavedPlaces;
};

} // namespace

// The return value holds the kinds that could not be listed. Asking for CAN and serial together
// returns only the CAN bit, and the serial port is still in the names.
TEST_F(MultiSourceEnumTest, CanAdaptersAreAskedForButNotSupported) {
    AddPort("ttyS5");
    std::string names;
    EXPECT_EQ(Multi_GetDeviceList(names, CEnumCan), CEnumCan);
    EXPECT_EQ(names, "");
    EXPECT_EQ(Multi_GetLastError(), "CAN devices not supported");
    // Each list starts with a clean last error; reading it does not clear it.
    EXPECT_EQ(Multi_GetDeviceList(names, CEnumCan | CEnumSerial), CEnumCan);
    EXPECT_EQ(names, Folder.Dir() + "dev/ttyS5");
    EXPECT_EQ(Multi_GetLastError(), "CAN devices not supported");
    EXPECT_EQ(Multi_GetDeviceList(names, CEnumSerial), 0);
    EXPECT_EQ(Multi_GetLastError(), "");
}

TEST_F(MultiSourceEnumTest, NameListBeyondTheBufferIsCut) {
    // Each name has 200 letters of padding, so six of them come to more than 1200 characters, yet
    // each stays below the usual file name limit of 255.
    for (int i = 0; i < 6; ++i)
        AddPort("ttyUSB" + std::to_string(i) + "_" + std::string(200, 'p'));
    std::string names;
    // Leaves a different last error behind, so the check below sees that the serial call has
    // replaced it.
    Multi_GetDeviceList(names, CEnumCan);
    EXPECT_EQ(Multi_GetDeviceList(names, CEnumSerial), 0);
    EXPECT_EQ(names.size(), CMultiTextMax);
    EXPECT_EQ(Multi_GetLastError(), "Buffer too small");
    // Enumeration itself hands the whole list.
    EXPECT_EQ(Multi_EnumerateDevices(names, CEnumSerial), 0);
    EXPECT_GT(names.size(), CMultiTextMax);
    EXPECT_EQ(Split(names).size(), 6u);
}

// The counter with serial number PHM1234 is reachable both as ttyACM0 and over USB, and only the
// USB entry may remain. ttyUSB0 has the same ids but the number PHM9999, which no device in the
// backend has, so it stays in the list.
TEST_F(MultiSourceEnumTest, CdcCounterIsListedOnceAndOtherPortsStay) {
    const std::string acm = AddPort("ttyACM0");
    const std::string otherUsb = AddPort("ttyUSB0");
    const std::string plain = AddPort("ttyS5");
    TieToUsb("ttyACM0", "1-2", "16d0", "0610", "PHM1234");
    TieToUsb("ttyUSB0", "1-3", "16d0", "0610", "PHM9999");
    Usb.AddDevice(usb_test::CVidOvn, usb_test::CPidColdfire, std::string("PHM1234"));
    Usb.AddDevice(usb_test::CVidHid, usb_test::CPidHid, std::string("HID77"));

    std::string names;
    EXPECT_EQ(Multi_GetDeviceList(names, CEnumSerial | CEnumUsb), 0) << Multi_GetLastError();
    std::vector<std::string> expected{otherUsb, plain, "USB: HID77", "USB: PHM1234"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Split(names), expected);
    EXPECT_EQ(Multi_EnumerateDevices(names, CEnumUsb), 0);
    EXPECT_EQ(Split(names), (std::vector<std::string>{"USB: HID77", "USB: PHM1234"}));
    std::string error;
    EXPECT_EQ(Multi_FindLocalDevice(acm, error), nullptr);
    EXPECT_EQ(error, "Orvane Device " + acm + " not found");
}

TEST_F(MultiSourceEnumTest, ListedObjectInUseSurvivesReenumeration) {
    AddPort("ttyS5");
    Usb.AddDevice(usb_test::CVidOvn, usb_test::CPidColdfire, std::string("PHM1234"));
    TFakeUsbDevice& leaving = Usb.AddDevice(usb_test::CVidHid, usb_test::CPidHid, std::string("HID77"));
    std::string names;
    Multi_GetDeviceList(names, CEnumSerial | CEnumUsb);
    std::string error;
    const TOVN_BaseDevice* busy = Multi_FindLocalDevice("USB: PHM1234", error);
    const TOVN_BaseDevice* gone = Multi_FindLocalDevice("USB: HID77", error);
    ASSERT_NE(busy, nullptr);
    ASSERT_NE(gone, nullptr);
    // Unread bytes are what marks an object as in use here. A second listing must not delete or
    // replace such an object, even if its device has gone.
    ASSERT_TRUE(busy->ReceiveBuffer->WriteString("unread"));
    ASSERT_TRUE(gone->ReceiveBuffer->WriteString("unread too"));
    leaving.Disappear();

    Multi_GetDeviceList(names, CEnumSerial | CEnumUsb);
    EXPECT_EQ(Split(names), (std::vector<std::string>{Folder.Dir() + "dev/ttyS5", "USB: PHM1234"}));
    const TOVN_BaseDevice* again = Multi_FindLocalDevice("USB: PHM1234", error);
    // The same pointer and the 6 bytes of "unread" show that the object was kept, not built anew
    // under the same name.
    EXPECT_EQ(again, busy);
    EXPECT_EQ(again->GetReceiveAmount(), 6u);
    EXPECT_EQ(Multi_FindLocalDevice("USB: HID77", error), nullptr);
    // The departed object with unread bytes was kept; a source that hands it
    // back owns it again.
    TOVN_BaseDevice* departed = const_cast<TOVN_BaseDevice*>(gone);
    EXPECT_EQ(departed->GetReceiveAmount(), 10u);
    // The object is taken out of the layer's list before it is deleted, so that no pointer to it
    // is left there.
    RemoveLocalDevice(*departed);
    delete departed;
}

TEST_F(MultiSourceEnumTest, FindLocalDeviceEnumeratesFirstAndNamesWhatIsMissing) {
    std::string error;
    EXPECT_EQ(Multi_FindLocalDevice("/dev/ttyS0", error), nullptr);
    EXPECT_EQ(error, "No Orvane Devices found");

    // Starting the layer afresh drops the earlier empty result. No list is requested after the
    // port is added, so the lookup has to enumerate by itself to find it.
    Multi_Finalize();
    Multi_Initialize();
    const std::string port = AddPort("ttyS5");
    const TOVN_BaseDevice* found = Multi_FindLocalDevice(port, error);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(found->DevicePath, port);
    EXPECT_EQ(Multi_FindLocalDevice("X", error), nullptr);
    EXPECT_EQ(error, "Orvane Device X not found");
}

TEST_F(MultiSourceEnumTest, SourcesOpenListedDevicesThroughTheLayer) {
    // The lookup of the real factory: a listed serial port becomes a serial device.
    Factory.F.FindLocalDevice = [](const std::string& name, std::string& error) {
        return Multi_FindLocalDevice(name, error);
    };
    InstallFactory();
    const std::string port = AddPort("ttyUSB3");
    const std::int32_t id = Multi_CreateSource();
    // The string is both input and output: the part after the last colon becomes the baud rate
    // 9600, and after a failure the string holds the error text. That is why it is filled again
    // before the second open.
    std::string connection = port + ":9600";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
    ASSERT_FALSE(Factory.Made.empty());
    EXPECT_EQ(Factory.Last().Kind, "serial");
    EXPECT_EQ(Factory.Last().Address, port);
    EXPECT_EQ(Factory.Last().Number, 9600);

    connection = "Device X";
    EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrFailed);
    EXPECT_EQ(connection, "Orvane Device Device X: not found");
}
