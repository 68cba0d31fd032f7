/*
 * Checks three things: which serial ports are found, how the device list owns and compares its
 * entries, and how USB counters are enumerated. The serial tests build a folder tree in a
 * temporary place and hand its paths to the enumerator, the list tests count destructor calls, and
 * the USB tests fill a fake backend and read back both the list and the captured log. The
 * enumerators return what they found and put trouble into an error string, which they clear when
 * there is none; two tests therefore start with a stale text in it. One test changes port places
 * that are shared beyond it and has to put them back.
 */
#include "devices/OVN_LocalDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "fakes/FakeDevice.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Takes its argument by value, so the caller's vector keeps its order. It serves comparisons where
// the order of directory entries is not fixed.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A device that tells when it is freed.
class TCountedDevice : public TFakeDevice {
public:
    explicit TCountedDevice(int& freed) : FFreed(freed) {}
    ~TCountedDevice() override { ++FFreed; }

private:
    // Held by reference, so the counter has to outlive the devices; the test declares it before it
    // creates them.
    int& FFreed;
};

// Folders standing in for /dev: a serial folder, its by-path folder and two
// built-in ports of which only the first exists.
struct TPortFolders {
    TTempFolder Root{"serialports"};
    // ByPathFolder keeps its default value here; the expectations below write the same folder out
    // as "by-path/".
    TOVN_SerialPortPlaces Places;

    TPortFolders()
    {
        // The slash at the end is needed because the paths are joined by plain concatenation, as
        // in SerialFolder + ByPathFolder + name.
        Places.SerialFolder = Root.Dir() + "serial/";
        Places.BuiltInPorts = {Root.File("ttyS0"), Root.File("ttyS1")};
        // Only ttyS0 gets a file. ttyS1 is named in Places but does not exist, so a list that
        // contains it would show that existence was not checked.
        Root.Write("ttyS0", "");
    }
    // Creates the serial folder too, since the constructor only names it. Tests that leave this
    // call out therefore see a tree without either folder.
    void MakeByPath() const { std::filesystem::create_directories(Places.SerialFolder + Places.ByPathFolder); }
    // The target is stored as text and need not exist, so links to /dev/ttyUSB7 work on a machine
    // without such a port. MakeByPath must have run first, or creating the link throws.
    void Link(const std::string& target, const std::string& name) const
    {
        std::filesystem::create_symlink(target, Places.SerialFolder + Places.ByPathFolder + name);
    }
};

}  // namespace

TEST(OVN_LocalDevice, SerialPortsWithoutSerialFolderAreTheBuiltInOnes)
{
    TPortFolders f;
    std::string error = "stale";
    // A missing serial folder is no error: the built-in port is still listed and the stale text is
    // cleared.
    EXPECT_EQ(OVN_EnumSerialPorts_Linux(f.Places, error), std::vector<std::string>{f.Root.File("ttyS0")});
    EXPECT_EQ(error, "");
}

TEST(OVN_LocalDevice, MissingByPathFolderIsReported)
{
    TPortFolders f;
    // Here the serial folder exists but its by-path folder does not. That alone turns the quiet
    // result of the previous test into an error text, while the built-in port is still returned.
    std::filesystem::create_directories(f.Places.SerialFolder);
    std::string error;
    EXPECT_EQ(OVN_EnumSerialPorts_Linux(f.Places, error), std::vector<std::string>{f.Root.File("ttyS0")});
    EXPECT_EQ(error, "Directory does not exist: " + f.Places.SerialFolder + "by-path/");
}

TEST(OVN_LocalDevice, ByPathLinksGiveTheirTargetsBeforeTheBuiltInPorts)
{
    TPortFolders f;
    f.MakeByPath();
    f.Link("/dev/ttyUSB7", "pci-0000:00:14.0-usb-0:1:1.0-port0");
    // A relative target counts from the folder of the link: two levels up from serial/by-path/ is
    // the root, so this gives ttyUSB0 in the root folder. The absolute target above is taken as it
    // stands.
    f.Link("../../ttyUSB0", "pci-0000:00:14.0-usb-0:2:1.0-port0");
    // Entries that are folders are passed over.
    std::filesystem::create_directories(f.Places.SerialFolder + "by-path/sub");
    std::string error;
    const std::vector<std::string> ports = OVN_EnumSerialPorts_Linux(f.Places, error);
    EXPECT_EQ(error, "");
    // Must stop the test on a mismatch, because the lines below index up to ports[2].
    ASSERT_EQ(ports.size(), 3u);
    // Directory iteration has no fixed order, so the two link targets are compared sorted. Only
    // the place of the built-in port behind them is fixed.
    EXPECT_EQ(Sorted({ports[0], ports[1]}), Sorted({"/dev/ttyUSB7", f.Root.File("ttyUSB0")}));
    EXPECT_EQ(ports[2], f.Root.File("ttyS0"));
}

TEST(OVN_LocalDevice, UnreadableLinkAddsNoPortAndSetsTheErrorText)
{
    TPortFolders f;
    f.MakeByPath();
    f.Link("/dev/ttyUSB1", "good");
    // A plain file where a link belongs.
    const std::filesystem::path plain = f.Places.SerialFolder + "by-path/plain";
    // The temporary stream closes at the end of this statement, so the file exists before the
    // enumeration starts.
    std::ofstream(plain) << "x";
    std::string error;
    const std::vector<std::string> ports = OVN_EnumSerialPorts_Linux(f.Places, error);
    EXPECT_EQ(ports, (std::vector<std::string>{"/dev/ttyUSB1", f.Root.File("ttyS0")}));
    // 22 is EINVAL on Linux, which reading a link reports for a file that is no link. The good
    // link beside it is still listed.
    EXPECT_EQ(error, "Reading link from file " + plain.string() + " failed(22)=Invalid argument");
}

TEST(OVN_LocalDevice, EnumSerialPortsUsesThePlacesSet)
{
    TPortFolders f;
    const TOVN_SerialPortPlaces saved = OVN_GetSerialPortPlaces();
    OVN_SetSerialPortPlaces(f.Places);
    std::string error;
    const std::vector<std::string> ports = OVN_EnumSerialPorts(error);
    // Put back before the checks, so that later tests see the usual places whatever the checks
    // find. The last check confirms it through the default folder.
    OVN_SetSerialPortPlaces(saved);
    EXPECT_EQ(ports, std::vector<std::string>{f.Root.File("ttyS0")});
    EXPECT_EQ(OVN_GetSerialPortPlaces().SerialFolder, "/dev/serial/");
}

// Runs the same steps with and without ownership; the counter tells how many devices the list has
// freed at each point.
TEST(OVN_LocalDevice, OwningListFreesItsEntriesAndWhatSetItemReplaces)
{
    for (const bool owning : {true, false}) {
        SCOPED_TRACE(owning ? "owning" : "not owning");
        int freed = 0;
        auto* a = new TCountedDevice(freed);
        auto* b = new TCountedDevice(freed);
        auto* c = new TCountedDevice(freed);
        {
            // The list lives only inside this block, so that its destructor has run before the
            // final count is checked.
            const auto list = TOVN_LocalDeviceList::CreateOwning(7, owning);
            list->Add(a);
            list->Add(b);
            // Puts c in the place of b. An owning list frees b here, giving a count of 1;
            // otherwise b stays alive and the count stays 0.
            list->SetItem(1, c);
            EXPECT_EQ(freed, owning ? 1 : 0);
            list->SetItem(1, c);  // the same device again frees nothing
            EXPECT_EQ(freed, owning ? 1 : 0);
            EXPECT_EQ(list->GetItem(1), c);
            EXPECT_THROW(list->GetItem(2), std::out_of_range);
        }
        // Owning: b went with SetItem, a and c with the list, which makes 3. Not owning: all three
        // are still alive and are deleted by hand below.
        EXPECT_EQ(freed, owning ? 3 : 0);
        if (!owning) {
            delete a;
            delete b;
            delete c;
        }
    }
}

TEST(OVN_LocalDevice, IndexOfDeviceComparesSerialPortsByPath)
{
    TOVN_LocalDeviceList list(0);
    list.Add(new TOVN_SerialDevice(0, -1, nullptr, false, "/dev/ttyUSB0"));
    list.Add(new TOVN_SerialDevice(0, -1, nullptr, false, "/dev/ttyUSB1"));
    // Differs from the listed entry in the second argument and has one argument more, so the match
    // at index 1 has to come from the path.
    const TOVN_SerialDevice open(0, 3, nullptr, false, "/dev/ttyUSB1", 9600);
    const TOVN_SerialDevice other(0, 3, nullptr, false, "/dev/ttyUSB2");
    // Has the type of a serial port but is not a TOVN_SerialDevice and has no path to compare, so
    // it must not match.
    TFakeDevice fake(OVN_Serial);
    EXPECT_EQ(list.IndexOfDevice(&open), 1);
    EXPECT_TRUE(list.HasDevice(list.GetItem(0)));
    EXPECT_EQ(list.IndexOfDevice(&other), -1);
    EXPECT_EQ(list.IndexOfDevice(&fake), -1);
    EXPECT_FALSE(list.HasDevice(nullptr));
}

TEST(OVN_LocalDevice, ExtractDevicesInUseTakesThemOutInReverse)
{
    TOVN_LocalDeviceList list(5);
    auto* idle = new TFakeDevice(OVN_Serial);
    auto* open = new TFakeDevice(OVN_Serial);
    auto* unread = new TFakeDevice(OVN_Serial);
    list.Add(open);
    list.Add(idle);
    list.Add(unread);
    // With nothing in use the result is null, not an empty list, and the entries stay where they
    // are. Callers have to check for null.
    EXPECT_EQ(list.ExtractDevicesInUse(), nullptr);
    EXPECT_EQ(list.Count(), 3u);

    // Two separate reasons count as being in use: an open port, and received bytes that nobody has
    // read yet.
    open->PortOpened = true;
    unread->Feed("x");
    // The entries are open, idle, unread. Taking them from the back puts unread first and open
    // second, and the new list takes over the log id and owns what it got.
    const auto inUse = list.ExtractDevicesInUse();
    ASSERT_NE(inUse, nullptr);
    EXPECT_EQ(inUse->LogId, 5);
    EXPECT_TRUE(inUse->OwnsObjects());
    ASSERT_EQ(inUse->Count(), 2u);
    EXPECT_EQ(inUse->GetItem(0), unread);
    EXPECT_EQ(inUse->GetItem(1), open);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.GetItem(0), idle);
}

TEST(OVN_LocalDevice, UsbCountersAreListedHidFirstInTheLibraryOrder)
{
    using namespace usb_test;
    TLogCapture log;
    TFakeUsbBackend backend;
    backend.AddDevice(CVidOvn, CPidColdfire, "CF1", "PHM", "Orvane");
    // A device whose numbers belong to no known counter; it is missing from the expected list.
    backend.AddDevice(0x1234, 0x0001, "OTHER");
    backend.AddDevice(CVidHid, CPidHid, "H1", "HID counter", "Orvane");
    // This device has no serial number to read. It is listed all the same, with an empty string.
    backend.AddDevice(0x303A, 0x4001, std::nullopt);
    backend.AddDevice(CVidHid, CPidHid, "H2");
    std::string error = "stale";
    const auto list = OVN_EnumUsbDevices_Linux(log.Id(), error, backend);
    EXPECT_EQ(error, "");
    const struct {
        TOVN_DeviceType Type;
        std::uint16_t VID, PID;
        const char* Serial;
        const char* Product;
        const char* Manufacturer;
    } expected[] = {
        {OVN_HID, CVidHid, CPidHid, "H1", "HID counter", "Orvane"},
        {OVN_HID, CVidHid, CPidHid, "H2", "", ""},
        {OVN_CDC, CVidOvn, CPidColdfire, "CF1", "PHM", "Orvane"},
        {OVN_CDC, 0x303A, 0x4001, "", "", ""},
    };
    // Has to stop the test on a mismatch, since the loop uses the same index for expected. The
    // backend order CF1, H1, 0x303A, H2 becomes H1, H2, CF1, 0x303A: HID first, and within each
    // half the order of the library.
    ASSERT_EQ(list->Count(), std::size(expected));
    for (std::size_t i = 0; i < list->Count(); ++i) {
        const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(list->GetItem(i));
        ASSERT_NE(usb, nullptr) << i;
        EXPECT_EQ(usb->DeviceType, expected[i].Type) << i;
        EXPECT_EQ(usb->VID, expected[i].VID) << i;
        EXPECT_EQ(usb->PID, expected[i].PID) << i;
        EXPECT_EQ(usb->SerialNumber, expected[i].Serial) << i;
        EXPECT_EQ(usb->Product, expected[i].Product) << i;
        EXPECT_EQ(usb->Manufacturer, expected[i].Manufacturer) << i;
        EXPECT_EQ(usb->Index, -1) << i;
        EXPECT_FALSE(usb->IsInUse()) << i;
    }
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "OVN_EnumUsbDevices_Linux LibUsb version: 1.0.99.0"));
    // The context exists by then, so the halves do not report it again.
    EXPECT_FALSE(Contains(text, "OVN_EnumHIDDevices_Linux LibUsb version"));
    // The 0x303A device was listed although this line appears, so it is not counted among the ESP
    // devices meant here.
    EXPECT_TRUE(Contains(text, "OVN_EnumCDCDevices_Linux: no ESP CDC devices found"));
    EXPECT_FALSE(Contains(text, "no Coldfire CDC devices found"));
    // The strings were read with the device opened and closed again.
    for (std::size_t i = 0; i < list->Count(); ++i)
        EXPECT_FALSE(list->GetItem(i)->PortOpened);
}

TEST(OVN_LocalDevice, FirstEnumerationCreatesTheContext)
{
    TLogCapture log;
    TFakeUsbBackend backend;
    std::string error;
    // Called without the combined enumeration before it, so this half has to create the context
    // and logs the version under its own name.
    OVN_EnumHIDDevices(log.Id(), error, backend);
    EXPECT_TRUE(backend.IsInitialised());
    EXPECT_TRUE(Contains(log.Text(), "OVN_EnumHIDDevices_Linux LibUsb version: 1.0.99.0"));
}

TEST(OVN_LocalDevice, UsbProblemsBecomeErrorTextAndTheRestIsListed)
{
    using namespace usb_test;
    // Error is compared in full, while LogLine only has to occur somewhere in the log. Listed is
    // the number of devices that remain despite the failure.
    struct TCase {
        const char* Name;
        std::function<void(TFakeUsbBackend&)> Setup;
        std::size_t Listed;
        std::string Error;
        const char* LogLine;
    };
    const TCase cases[] = {
        {"unreadable string skips quietly",
         [](TFakeUsbBackend& b) {
             // The device with the unreadable string is left out and the failure goes to the log
             // only; the error text stays empty and CF2 is still listed.
             b.AddDevice(CVidOvn, CPidColdfire, "CF1").FailNext(TFakeUsbOp::GetString, UsbErrIO);
             b.AddDevice(CVidOvn, CPidColdfire, "CF2");
         },
         1, "", "ERROR: OVN_EnumCDCDevices_Linux ignore ELibUsb: GetString: LIBUSB_ERROR_IO"},
        {"CDC access denied",
         [](TFakeUsbBackend& b) {
             // A refused open gives the fixed access text instead of the exception text, and the
             // search goes on to E1.
             b.AddDevice(CVidOvn, CPidColdfire, "CF1").FailNext(TFakeUsbOp::Open, UsbErrAccess);
             b.AddDevice(CVidOvn, CPidEsp, "E1");
         },
         1, OVN_UsbAccessDeniedText, OVN_UsbAccessDeniedText},
        {"HID and CDC both fail",
         [](TFakeUsbBackend& b) {
             // With trouble in both halves each text gets its prefix, HID: or CDC:, and the two
             // are joined by a semicolon. When just one half fails, as in the other cases with an
             // open error, there is no prefix.
             b.AddDevice(CVidHid, CPidHid, "H1").FailNext(TFakeUsbOp::Open, UsbErrAccess);
             b.AddDevice(CVidOvn, CPidColdfire, "CF1").FailNext(TFakeUsbOp::Open, UsbErrAccess);
             b.AddDevice(CVidHid, CPidHid, "H2");
         },
         1,
         std::string("HID: OVN_EnumHIDDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_ACCESS; CDC: ") +
             OVN_UsbAccessDeniedText,
         "ERROR: OVN_EnumHIDDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_ACCESS"},
        {"CDC open fails otherwise",
         [](TFakeUsbBackend& b) {
             // Two devices fail for different reasons, and both texts are kept in the order of the
             // devices.
             b.AddDevice(CVidOvn, CPidColdfire, "CF1").FailNext(TFakeUsbOp::Open, UsbErrBusy);
             b.AddDevice(CVidOvn, CPidColdfire, "CF2").FailNext(TFakeUsbOp::Open, UsbErrIO);
         },
         0,
         "OVN_EnumCDCDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_BUSY; "
         "OVN_EnumCDCDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_IO",
         "ERROR: OVN_EnumCDCDevices_Linux Exception(ELibUsb) Open: LIBUSB_ERROR_BUSY"},
        {"library unusable",
         [](TFakeUsbBackend& b) { b.FailInit(UsbErrNoMem); },
         0,
         "HID: OVN_EnumHIDDevices_Linux FindDevices failed; CDC: OVN_EnumCDCDevices_Linux FindDevices failed; "
         "OVN_EnumCDCDevices_Linux FindDevices failed; OVN_EnumCDCDevices_Linux FindDevices failed",
         "OVN_EnumCDCDevices_Linux FindDevices failed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        // Each case gets its own backend, so that failures set up for one cannot reach the next.
        TFakeUsbBackend backend;
        c.Setup(backend);
        std::string error;
        const auto list = OVN_EnumUsbDevices_Linux(log.Id(), error, backend);
        EXPECT_EQ(list->Count(), c.Listed);
        EXPECT_EQ(error, c.Error);
        EXPECT_TRUE(Contains(log.Text(), c.LogLine)) << log.Text();
    }
}
