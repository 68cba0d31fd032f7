/*
 * Drives the connection settings dialog through its own widgets while hooks stand in for the
 * outside world: device lists, name lookup, choosers, error boxes and beeps come from, or are
 * recorded in, a TWorld. The fixture creates the dialog on the first call of Dialog(), so what a
 * test puts into World or Settings before that call is what the constructor sees. Later changes
 * still arrive, because the hooks read World at call time. The usual path is SetOpenParams with a
 * stored open string, perhaps some widget input, then a check of the getters, boxes, log or stored
 * settings.
 */
#include "config/ui/QTR_ConnectionSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/AppPaths.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/TempFolder.h"
#include "sensors/SNMP_Device.h"
#include "sessions/MultiSource.h"

namespace {

// A module that never answers: the device only has to open.
class TSilentSnmp : public TSnmpClient {
public:
    bool SendQuery(const TSnmpQuery&, TSnmpReply& reply) override {
        reply.Clear();
        return false;
    }
};

// Just the middle byte is set, so this is the same green whether the outer bytes are ordered
// red-blue or blue-red.
constexpr std::int32_t CGreen = 0x008000;

// The world the dialog looks at: device lists by kind, host names, the user's
// answers to the address and file choosers, and the boxes it showed.
struct TWorld {
    // Comma-separated names per kind. A kind without an entry reads as an empty list, since the
    // lookup inserts an empty string.
    std::map<std::uint32_t, std::string> Devices;
    std::map<std::uint32_t, std::string> Failing; // kind -> error text
    // A name without an entry resolves to an empty list, which is the "Host not found" case and
    // differs from a lookup that fails with ResolveError.
    std::map<std::string, std::vector<std::string>> Hosts;
    // While this is not empty every lookup fails with it, even for names that are in Hosts.
    std::string ResolveError;
    std::string ChosenIP; // empty: the user cancels
    // The list from the latest chooser call; each call overwrites it.
    std::vector<std::string> OfferedIPs;
    // Empty stands for a cancelled file chooser.
    std::string ChosenFile;
    // Each entry is "caption: text", in the order shown. Tests that compare the whole list clear
    // it first if boxes may have been shown before.
    std::vector<std::string> Boxes;
    // A running total for the whole test, so later expectations include the earlier beeps.
    int Beeps = 0;
    int Enumerations = 0;
    bool LabJackLoaded = false;
    int LabJackListings = 0;
    // The second number is handed out both as serial number and as address. The connection type
    // decides which one counts: the tests expect type 1 under USB by its serial number and type 3
    // under network by its address.
    std::vector<std::pair<std::int32_t, std::int32_t>> LabJacks; // connection type, serial or address

    // The lambdas capture this, so the TWorld has to stay in place and outlive the dialog that
    // holds the hooks. In return a test can change an answer between two steps without building a
    // new dialog.
    TConnectionSettingsHooks Hooks() {
        TConnectionSettingsHooks hooks;
        // The names are filled in even for a failing kind, so a test can combine an error with a
        // partial list. The result is 0 for success, otherwise the kind itself cut to eight bits.
        hooks.EnumerateDevices = [this](std::string& names, std::uint32_t kind) -> std::uint8_t {
            ++Enumerations;
            names = Devices[kind];
            return Failing.count(kind) ? static_cast<std::uint8_t>(kind) : 0;
        };
        // Joins the texts of all failing kinds, not just that of the last call. The tests keep one
        // failing kind at a time, so the text they expect is exact.
        hooks.LastEnumerateError = [this] {
            std::string text;
            for (const auto& [kind, error] : Failing)
                text += error;
            return text;
        };
        // Has three outcomes: a null pointer with an error text, an empty list for an unknown
        // name, or the addresses of a known one.
        hooks.Resolve = [this](const std::string& name, std::string& error) {
            error = ResolveError;
            if (!error.empty()) return std::unique_ptr<std::vector<std::string>>();
            return std::make_unique<std::vector<std::string>>(Hosts[name]);
        };
        // Records the offer before answering, so the offered addresses can be checked even when
        // the answer is a cancel.
        hooks.ChooseIP = [this](const std::string&, const std::vector<std::string>& ips, std::string& ip) {
            OfferedIPs = ips;
            ip = ChosenIP;
            return !ChosenIP.empty();
        };
        hooks.ChooseFile = [this] { return ChosenFile; };
        hooks.ErrorBox = [this](const std::string& text, const std::string& caption) {
            Boxes.push_back(caption + ": " + text);
        };
        hooks.Beep = [this] { ++Beeps; };
        hooks.LabJackLoaded = [this] { return LabJackLoaded; };
        // Fills parallel arrays in which index i describes one device, with NumFound as the number
        // of valid entries.
        hooks.LabJackListAll = [this](TLabJackInfo& info) {
            ++LabJackListings;
            info.NumFound = static_cast<std::int32_t>(LabJacks.size());
            for (std::size_t i = 0; i < LabJacks.size(); ++i) {
                info.ConnectionTypes[i] = LabJacks[i].first;
                info.SerialNumbers[i] = LabJacks[i].second;
                info.IPAddresses[i] = LabJacks[i].second;
            }
            return 0;
        };
        return hooks;
    }
};

// Settings is not a member here but state that outlives a single test, so the constructor fills it
// and the destructor empties it again.
class ConnectionSettingsTest : public ::testing::Test {
protected:
    // The application folder and the settings file both lie in the temporary folder, so a test
    // neither reads nor changes the settings of a real installation. USB and serial get two names
    // each, so neither list falls under the rule that selects an only entry.
    ConnectionSettingsTest() : Folder("connsettings") {
        SetAppDir(Folder.Dir());
        Settings = std::make_unique<TQTRSettings>(Folder.File("QTR_App_64.ini"));
        World.Devices[CEnumUsb] = "dev1,dev2";
        World.Devices[CEnumSerial] = "/dev/ttyUSB0,/dev/ttyS0";
    }
    // This body runs before the members are destroyed, so a dialog that still exists is torn down
    // after Settings has become null. Code in the dialog's destructor must not rely on Settings.
    ~ConnectionSettingsTest() override {
        Settings.reset();
        SetAppDir(std::string());
    }

    // Creates the dialog on first use and returns the same one until FDialog is reset. After a
    // reset the next call builds a new dialog that reads Settings afresh, and references taken
    // earlier are dangling. WA_DontShowOnScreen lets show() and open() run, and isVisible() answer
    // true, without a window appearing.
    TFormConnectionSettings& Dialog() {
        if (!FDialog) {
            FDialog = std::make_unique<TFormConnectionSettings>(nullptr, World.Hooks());
            FDialog->setAttribute(Qt::WA_DontShowOnScreen);
        }
        return *FDialog;
    }
    // The assertion leaves just this helper: a null button is not dereferenced, but the calling
    // test goes on. QAbstractButton::click() does nothing on a disabled button.
    void Click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // Delivers one key press straight to the widget, whatever has the focus, and returns after it
    // was handled, so expectations can follow at once. The handler gets both the key code and the
    // text, which is why callers pass matching pairs such as Key_Return and "\r".
    void Type(QWidget* target, int key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }
    // The odd default tells an absent key from one that is stored with an empty value.
    std::string Stored(const std::string& key) { return Settings->ReadString(key, "<missing>"); }

    TTempFolder Folder;
    TDebugLogCapture Log;
    TWorld World;
    // Declared after World, so it is destroyed first and the hooks never outlive the object they
    // point to.
    std::unique_ptr<TFormConnectionSettings> FDialog;
};

// The getters have to answer straight after SetOpenParams, with the dialog neither shown nor
// accepted.
TEST_F(ConnectionSettingsTest, ResultsComeFromThePresetInputsWithoutOk) {
    // Cleared before the first Dialog() call, so the device list is already empty when the dialog
    // is built.
    World.Devices[CEnumUsb].clear();
    TFormConnectionSettings& d = Dialog();

    d.SetOpenParams("DemoData", ctDemoNone, 0x0000FF, "Demo PHM", 0);
    EXPECT_EQ(d.GetOpenString(), "DemoData");
    EXPECT_EQ(d.GetConnectionType(), ctDemoNone);
    EXPECT_EQ(d.GetSessionType(), 0);
    EXPECT_EQ(d.GetColor(), 0x0000FF);
    EXPECT_EQ(d.GetFriendlyName(), "Demo PHM");

    const std::string file = Folder.File("rec.bin");
    d.SetOpenParams(file, ctFile, CGreen, "F", 0);
    EXPECT_EQ(d.GetOpenString(), file);
    EXPECT_EQ(d.GetConnectionType(), ctFile);
    EXPECT_EQ(d.GetColor(), CGreen);
    EXPECT_EQ(d.GetFriendlyName(), "F");

    // An empty open string signals that nothing can be opened; GetOpenStringError then gives the
    // reason as text.
    d.SetOpenParams("", ctUSB, CGreen, "", 0);
    EXPECT_EQ(d.GetOpenString(), "");
    EXPECT_EQ(d.GetOpenStringError(), "No Orvane devices found on USB");
}

TEST_F(ConnectionSettingsTest, OpenStringsReadBackGiveTheSameString) {
    // Exactly one address, because the HOST: form is then written back by name. With several, the
    // address picked by the user would replace the name.
    World.Hosts["phm2-lab"] = {"10.0.0.9"};
    World.Hosts["sensor-lab"] = {"10.0.0.8"};
    struct TCase {
        std::int32_t SessionType;
        std::int32_t ConnectionType;
        std::string OpenString;
    };
    // Options are cut from the end of the string. In "/tmp/rec LOOP_FOR_EVER b.txt LOOP_FOR_EVER
    // WAIT_INTERVAL USERID=3" the user slot, the wait option and the last loop option come off,
    // and "/tmp/rec LOOP_FOR_EVER b.txt" stays as the file name. Writing uses one fixed order:
    // loop, wait, user slot.
    const std::vector<TCase> cases = {
        {0, ctUSB, "dev2"},
        {0, ctUSB, "dev1 USERID=2"},
        {0, ctSerial, "/dev/ttyUSB0:9600"},
        {0, ctSerial, "/dev/ttyS0:115200 USERID=4"},
        {0, ctNetwork, "192.168.1.20:9999"},
        {0, ctNetwork, "192.168.1.20"},
        {0, ctNetwork, "HOST:/phm2-lab:9999"},
        {0, ctTCPServer, "TCP:10.0.0.1:5000"},
        {0, ctArchive, "ARCHIVE:10.0.0.1:5000 20240101_000000-20240102_000000"},
        {0, ctFile, "/tmp/rec.bin LOOP_FOR_EVER WAIT_INTERVAL"},
        {0, ctFile, "/tmp/rec.txt WAIT_INTERVAL"},
        {0, ctFile, "/tmp/rec LOOP_FOR_EVER b.txt LOOP_FOR_EVER WAIT_INTERVAL USERID=3"},
        {0, ctCAN, "CAN:TORINF CHANNEL2 TYPE=0x21"},
        {0, ctCAN, "CAN:TORIN3 CHANNEL0 TYPE=0x20"},
        {0, ctDemoNone, "DemoData"},
        {0, ctDemoNone, "none"},
        {1, ctNetwork, "TCW122B-CM: 10.0.0.7"},
        {1, ctDemoNone, "DemoSensor"},
    };
    // One dialog serves all the cases, so nothing may leak from one to the next: the user slot 2
    // of the second row must be gone when the third row is written without USERID.
    TFormConnectionSettings& d = Dialog();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OpenString);
        d.SetOpenParams(c.OpenString, c.ConnectionType, CGreen, "Lab", c.SessionType);
        EXPECT_EQ(d.GetSessionType(), c.SessionType);
        EXPECT_EQ(d.GetConnectionType(), c.ConnectionType);
        EXPECT_EQ(d.GetOpenString(), c.OpenString);
    }
    // The pieces went where a user would look for them, as the source layer
    // takes them: from the end, in either order and any letter case.
    for (const char* stored :
         {"/tmp/rec.bin wait_interval LOOP_FOR_EVER", "/tmp/rec.bin LOOP_FOR_EVER Wait_Interval"}) {
        SCOPED_TRACE(stored);
        d.SetOpenParams(stored, ctFile, CGreen, "Lab", 0);
        EXPECT_EQ(d.LocalFilename->text(), "/tmp/rec.bin");
        EXPECT_TRUE(d.cbLoopForEver->isChecked());
        EXPECT_TRUE(d.cbWaitInterval->isChecked());
    }
    d.SetOpenParams("dev1 USERID=2", ctUSB, CGreen, "Lab", 0);
    EXPECT_EQ(d.comboUSB->currentText(), "dev1");
    EXPECT_EQ(d.ComboUserID->currentText(), "2");
    // The string splits into node "F", the last character of TORINF, channel "2", and type 0x21,
    // which is the second entry of the type list.
    d.SetOpenParams("CAN:TORINF CHANNEL2 TYPE=0x21", ctCAN, CGreen, "Lab", 0);
    EXPECT_EQ(d.cbNode->currentText(), "F");
    EXPECT_EQ(d.cbChannel->currentText(), "2");
    EXPECT_EQ(d.cbType->currentIndex(), 1);
    d.SetOpenParams("ARCHIVE:10.0.0.1:5000 20240101_000000-20240102_000000", ctArchive, CGreen, "Lab", 0);
    EXPECT_EQ(d.RemoteServerIPPort->text(), "10.0.0.1:5000");
    EXPECT_EQ(d.ArchivePeriod->text(), "20240101_000000-20240102_000000");
    EXPECT_FALSE(d.ArchivePeriod->isHidden());
    EXPECT_EQ(d.LabelConnectServer->text(), "Connect to TCP server archive");
    // The host name and the port go to separate edits without the HOST:/ prefix, and the label
    // shows the result of the lookup.
    d.SetOpenParams("HOST:/phm2-lab:9999", ctNetwork, CGreen, "Lab", 0);
    EXPECT_EQ(d.RemoteIP->text(), "phm2-lab");
    EXPECT_EQ(d.LocalDataPort->text(), "9999");
    EXPECT_EQ(d.LabelHostToIP->text(), "phm2-lab -> 10.0.0.9");
}

TEST_F(ConnectionSettingsTest, FileNamesWithColonsBlanksAndOptionWordsReadBackWhole) {
    struct TCase {
        std::string File;
        bool Loop;
        bool Wait;
    };
    // Colons, blanks and option words inside a name belong to the name. "USERID=2.bin" is no user
    // slot, since ".bin" follows the digit, and the option words in the directory or mid-name rows
    // must not tick a box.
    const std::vector<TCase> cases = {
        {"/data/run:2.txt", false, false},
        {"/data/run:2.txt", true, false},
        {"/data/run:2.txt", false, true},
        {"/data/a:b:c OVN_ReportData.txt", true, true},
        {"/data/my run 2.bin", false, true},
        {"/data/LOOP_FOR_EVER/WAIT_INTERVAL.bin", false, false},
        {"/data/old LOOP_FOR_EVER copy.bin", true, false},
        {"/data/x WAIT_INTERVAL y.bin", false, true},
        {"/data/rec USERID=2.bin", false, false},
    };
    TFormConnectionSettings& d = Dialog();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File + (c.Loop ? " loop" : "") + (c.Wait ? " wait" : ""));
        // Starts from an empty file session, so the file name and the two boxes set below are what
        // the string is built from.
        d.SetOpenParams("", ctFile, CGreen, "", 0);
        d.LocalFilename->setText(QString::fromStdString(c.File));
        d.cbLoopForEver->setChecked(c.Loop);
        d.cbWaitInterval->setChecked(c.Wait);
        const std::string open = d.GetOpenString();
        // Moves to another connection type first, so the string is read back from a different page
        // than the one that wrote it.
        d.SetOpenParams("", ctUSB, CGreen, "", 0);
        d.SetOpenParams(open, ctFile, CGreen, "", 0);
        EXPECT_EQ(d.LocalFilename->text().toStdString(), c.File);
        EXPECT_EQ(d.cbLoopForEver->isChecked(), c.Loop);
        EXPECT_EQ(d.cbWaitInterval->isChecked(), c.Wait);
        EXPECT_EQ(d.GetOpenString(), open);
    }
}

// The sensor module is polled by its IPv4 address and refuses host names: the
// dialog writes the resolved address, and a stored host-name form still reads
// back. What it writes is what the SNMP device opens.
TEST_F(ConnectionSettingsTest, TheSensorModuleGetsTheResolvedAddressThatItsDeviceOpens) {
    World.Hosts["sensor-lab"] = {"10.0.0.8"};
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("TCW122B-CM: HOST:/sensor-lab", ctNetwork, CGreen, "", 1);
    EXPECT_EQ(d.RemoteIP->text(), "sensor-lab");
    EXPECT_EQ(d.GetOpenString(), "TCW122B-CM: 10.0.0.8");
    d.SetOpenParams("TCW122B-CM: 10.0.0.7", ctNetwork, CGreen, "", 1);
    d.RemoteIP->setText("sensor-lab");
    // setText() sends no key event; the Return press is what submits the typed host name for
    // lookup.
    Type(d.RemoteIP, Qt::Key_Return, "\r");
    const std::string open = d.GetOpenString();
    EXPECT_EQ(open, "TCW122B-CM: 10.0.0.8");
    // With complete input the error getter returns the open string itself, not an empty text.
    // Callers therefore can't use an empty result as the sign of success.
    EXPECT_EQ(d.GetOpenStringError(), "TCW122B-CM: 10.0.0.8");

    // A client that never answers is enough, because opening must succeed without a reply from the
    // module.
    TSNMP_Device device(std::make_unique<TSilentSnmp>());
    std::string error;
    device.OpenConnection(error, open.substr(std::string("TCW122B-CM: ").size()));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(device.IsOpen());
    device.CloseConnection();
}

// Archive and server sessions share the address edit and its label, so the change of type has to
// hide the archive controls and restore the caption.
TEST_F(ConnectionSettingsTest, AServerSessionAfterAnArchiveSessionShowsTheServerPage) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("ARCHIVE:10.0.0.1:5000 20240101_000000-20240102_000000", ctArchive, CGreen, "", 0);
    // The dialog is never shown here, so isVisible() would be false for every child. isHidden()
    // reports the explicit hide state and works without showing.
    ASSERT_FALSE(d.ArchivePeriod->isHidden());
    d.SetOpenParams("TCP:10.0.0.1:5000", ctTCPServer, CGreen, "", 0);
    EXPECT_EQ(d.GetConnectionType(), ctTCPServer);
    EXPECT_EQ(d.PageControl->currentWidget(), d.TabServer);
    EXPECT_TRUE(d.ArchivePeriod->isHidden());
    EXPECT_TRUE(d.LabelArchivePeriod->isHidden());
    EXPECT_EQ(d.LabelConnectServer->text(), "Connect to TCP server");
    EXPECT_EQ(d.GetOpenString(), "TCP:10.0.0.1:5000");
    // SetOpenParams alone stores the connection type; no OK is needed for it.
    EXPECT_EQ(Stored("ConnectionType"), "3");
}

TEST_F(ConnectionSettingsTest, DamagedNumbersOfTheLastInputsReadAsTheirDefaults) {
    // Written before Dialog() because the constructor reads these keys. The values cover an empty
    // text, text without digits, and numbers above and below the valid range.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"PortColor", ""},
                                                          {"UserID", "x"},
                                                          {"CANNode", "99"},
                                                          {"CANChannel", "-1"},
                                                          {"ConnectionType", "abc"}})
        Settings->WriteString(key, value);
    TFormConnectionSettings& d = Dialog();
    EXPECT_EQ(d.ComboUserID->currentIndex(), 0);
    // Node 99 is out of range and falls back to 15, shown as the hexadecimal digit "F". The
    // corrected number also replaces the stored one, without an OK.
    EXPECT_EQ(d.cbNode->currentText(), "F");
    EXPECT_EQ(d.cbChannel->currentIndex(), 0);
    EXPECT_EQ(d.GetConnectionType(), ctUSB);
    EXPECT_TRUE(Log.Contains("UserID=\"x\" is damaged, read as 0")) << Log.Text();
    EXPECT_TRUE(Log.Contains("PortColor=\"\" is damaged, read as 0"));
    EXPECT_EQ(Stored("CANNode"), "15");
}

TEST_F(ConnectionSettingsTest, ABaudRateThatIsNoNumberIsNamedOnOk) {
    TFormConnectionSettings& d = Dialog();
    // open() returns at once, where exec() would block, so the test can press OK itself and look
    // at the result afterwards.
    d.open();
    // The values fail in different ways: a word, a number below the range, the letter O in place
    // of zeros, and an exponent form too large even for a double.
    for (const char* baud : {"fast", "-9600", "96OO", "1e400"}) {
        SCOPED_TRACE(baud);
        World.Boxes.clear();
        d.SetOpenParams("/dev/ttyUSB0:9600", ctSerial, CGreen, "", 0);
        d.BaudRateInput->setText(baud);
        Click(d.OkBtn);
        EXPECT_EQ(World.Boxes,
                  std::vector<std::string>{"QTR Connection Settings: Baud rate: \"" + std::string(baud) +
                                           "\" is not accepted; enter a whole number from 1 to 4000000."});
        EXPECT_TRUE(d.isVisible());
    }
    World.Boxes.clear();
    // An empty baud rate is accepted, unlike a wrong one: the port is then used without a rate.
    d.BaudRateInput->setText("");
    Click(d.OkBtn);
    EXPECT_TRUE(World.Boxes.empty());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(ConnectionSettingsTest, IncompleteOrInvalidInputsLeavePartsOutOrTheWholeString) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("/dev/ttyUSB0:9600", ctSerial, CGreen, "", 0);
    // The getter leaves an unusable rate out without complaint; the refusal with a message comes
    // from OK.
    for (const char* baud : {"fast", "", "-9600", "96OO"}) {
        d.BaudRateInput->setText(baud);
        EXPECT_EQ(d.GetOpenString(), "/dev/ttyUSB0") << baud;
    }

    d.SetOpenParams("192.168.1.20", ctNetwork, CGreen, "", 0);
    d.LocalDataPort->clear();
    EXPECT_EQ(d.GetOpenString(), "192.168.1.20");
    d.SetOpenParams("", ctNetwork, CGreen, "", 0);
    EXPECT_EQ(d.GetOpenString(), "");
    EXPECT_EQ(d.GetOpenStringError(), "Network address missing");

    // No suffix on a missing main part.
    d.SetOpenParams("", ctFile, CGreen, "", 0);
    d.cbLoopForEver->setChecked(true);
    d.cbWaitInterval->setChecked(true);
    EXPECT_EQ(d.GetOpenString(), "");
    EXPECT_EQ(d.GetOpenStringError(), "Filename missing");

    // Devices are listed but none is selected, which gives another message than an empty list. The
    // user slot must not be written on its own either, so the string stays empty instead of
    // becoming " USERID=2".
    d.SetOpenParams("nothing-listed", ctUSB, CGreen, "", 0);
    d.comboUSB->setCurrentIndex(-1);
    d.ComboUserID->setCurrentIndex(2);
    EXPECT_EQ(d.GetOpenString(), "");
    EXPECT_EQ(d.GetOpenStringError(), "No Orvane device selected on USB");

    d.SetOpenParams("", ctTCPServer, CGreen, "", 0);
    EXPECT_EQ(d.GetOpenStringError(), "TCP server address missing");
}

TEST_F(ConnectionSettingsTest, TheUserSlotIsAddedForCountersOnlyAndNeverToNone) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("dev1", ctUSB, CGreen, "", 0);
    // The index in the list is the slot number, so index 3 becomes USERID=3; at index 0 no suffix
    // is written.
    d.ComboUserID->setCurrentIndex(3);
    EXPECT_EQ(d.GetOpenString(), "dev1 USERID=3");

    // The main window skips opening exactly "none".
    d.SetOpenParams("none", ctDemoNone, CGreen, "", 0);
    d.ComboUserID->setCurrentIndex(3);
    EXPECT_EQ(d.GetOpenString(), "none");

    // The sensor module takes a plain address: no user slot, no data port.
    d.SetOpenParams("TCW122B-CM: 10.0.0.7", ctNetwork, CGreen, "", 1);
    d.ComboUserID->setCurrentIndex(3);
    d.LocalDataPort->setText("9999");
    EXPECT_EQ(d.GetOpenString(), "TCW122B-CM: 10.0.0.7");
}

TEST_F(ConnectionSettingsTest, TypesThatAreNeverListedFallBackToTheFirstEntry) {
    TFormConnectionSettings& d = Dialog();
    // Session type 4 is not in the list, so the dialog takes type 0. The NTD:/ prefix is dropped,
    // but the address behind it is kept and written back in plain form.
    d.SetOpenParams("NTD:/10.1.2.3", ctNetwork, CGreen, "", 4);
    EXPECT_EQ(d.GetSessionType(), 0);
    EXPECT_EQ(d.RemoteIP->text(), "10.1.2.3");
    EXPECT_EQ(d.GetOpenString(), "10.1.2.3");
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.SetSessionType: 4 failed -> switch to type 0"));

    // The same fallback for type 3: RawPHM:/ is removed and the device name still selects its
    // entry in the USB list.
    d.SetOpenParams("RawPHM:/dev2", ctUSB, CGreen, "", 3);
    EXPECT_EQ(d.GetSessionType(), 0);
    EXPECT_EQ(d.ComboSession->currentText(), "Orvane PHM/IVC Device");
    EXPECT_EQ(d.comboUSB->currentText(), "dev2");
    EXPECT_EQ(d.GetOpenString(), "dev2");
}

// LabJackLoaded is false by default, so the third device type is missing from the list, and a
// stored session of type 2 falls back to type 0.
TEST_F(ConnectionSettingsTest, WithoutTheLabJackLibraryTwoDeviceTypesAreListed) {
    TFormConnectionSettings& d = Dialog();
    ASSERT_EQ(d.ComboSession->count(), 2);
    EXPECT_EQ(d.ComboSession->itemText(0), "Orvane PHM/IVC Device");
    EXPECT_EQ(d.ComboSession->itemText(1), "TCW122B-CM");
    EXPECT_TRUE(Log.Contains(
        "TFormConnectionSettings.UpdateComboSession: LabJack Library missing -> NO LabJack sessions"));
    d.SetOpenParams("LabJack-T4: 470012345", ctUSB, CGreen, "", 2);
    EXPECT_EQ(d.GetSessionType(), 0);
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.SetSessionType: 2 failed -> switch to type 0"));
}

TEST_F(ConnectionSettingsTest, LabJackDevicesAreListedByConnectionAndRefreshedOnRequest) {
    // Set before the dialog is built, because the list of device types is already checked right
    // after the constructor.
    World.LabJackLoaded = true;
    TFormConnectionSettings& d = Dialog();
    ASSERT_EQ(d.ComboSession->count(), 3);
    // For this device type a list of found devices takes the place of the free address edit. An
    // empty list shows its message as a disabled entry, and that message must not end up in the
    // open string.
    d.SetOpenParams("", ctNetwork, CGreen, "", 2);
    EXPECT_EQ(d.GetSessionType(), 2);
    EXPECT_FALSE(d.comboIP->isHidden());
    EXPECT_TRUE(d.RemoteIP->isHidden());
    EXPECT_EQ(d.comboIP->currentText(), "No LabJack devices found");
    EXPECT_FALSE(d.comboIP->isEnabled());
    EXPECT_EQ(d.GetOpenString(), "");
    EXPECT_EQ(d.GetOpenStringError(), "No LabJack devices found");

    // The address is packed into 32 bits with the first part on top: C0 A8 01 05 is 192.168.1.5.
    // The cast is needed because the value exceeds the positive range of int32_t.
    World.LabJacks = {{1, 470012345}, {3, static_cast<std::int32_t>(0xC0A80105)}};
    // Compared as a difference, since building and presetting the dialog may already have listed
    // the devices.
    const int before = World.LabJackListings;
    Click(d.RefreshBtn);
    EXPECT_EQ(World.LabJackListings, before + 1);
    EXPECT_TRUE(d.comboIP->isEnabled());
    EXPECT_EQ(d.GetOpenString(), "LabJack-T4: 192.168.1.5");

    d.SetOpenParams("LabJack-T4: 470012345", ctUSB, CGreen, "", 2);
    EXPECT_EQ(d.comboUSB->currentText(), "470012345");
    EXPECT_EQ(d.GetOpenString(), "LabJack-T4: 470012345");
    d.SetOpenParams("LabJack-T4: DemoSensor", ctDemoNone, CGreen, "", 2);
    // None / Demo is not offered for the LabJack: the network page stands in.
    EXPECT_EQ(d.GetConnectionType(), ctNetwork);
}

TEST_F(ConnectionSettingsTest, TestDataUnchecksClearDeviceBuffer) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("dev1", ctUSB, CGreen, "", 0);
    // The public field is the caller's preset; the box is expected to show it once the dialog is
    // shown. A later click has to change box and field together.
    d.ClearTransmitBuffer = true;
    d.show();
    EXPECT_TRUE(d.cbClearTransmitBuffer->isChecked());
    Click(d.rbFile);
    EXPECT_EQ(d.GetConnectionType(), ctFile);
    EXPECT_EQ(d.PageControl->currentWidget(), d.TabFile);
    EXPECT_FALSE(d.cbClearTransmitBuffer->isChecked());
    EXPECT_FALSE(d.ClearTransmitBuffer);
    EXPECT_TRUE(d.LocalFilename->isEnabled());
    EXPECT_FALSE(d.comboUSB->isEnabled());
    // The click itself stores the new type, without waiting for OK.
    EXPECT_EQ(Stored("ConnectionType"), "4");
}

TEST_F(ConnectionSettingsTest, DemoDataTurnsRedAndNamedAndBackToUsbUndoesIt) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("dev1", ctUSB, TFormConnectionSettings::CColorAqua, "", 0);
    // Both buttons belong to the same connection type but give different strings: "none" for no
    // connection and "DemoData" for the demo.
    Click(d.rbNoConnectionDemo);
    EXPECT_EQ(d.GetOpenString(), "none");
    Click(d.rbDemo);
    EXPECT_EQ(d.GetColor(), TFormConnectionSettings::CColorRed);
    EXPECT_EQ(d.GetFriendlyName(), "Demo PHM");
    EXPECT_FALSE(d.cbClearTransmitBuffer->isChecked());
    EXPECT_EQ(d.GetOpenString(), "DemoData");
    Click(d.rbUSB);
    EXPECT_EQ(d.GetColor(), TFormConnectionSettings::CColorAqua);
    // The session began without a name, yet leaving the demo gives "PHM": the demo name is
    // replaced, not put back to empty.
    EXPECT_EQ(d.GetFriendlyName(), "PHM");
}

// A click on the demo button recolours and renames the session. Reading a stored demo session
// selects the same button but must not do so.
TEST_F(ConnectionSettingsTest, ReadingASessionBackKeepsItsOwnNameAndColour) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("DemoData", ctDemoNone, CGreen, "Lab", 0);
    EXPECT_EQ(d.GetColor(), CGreen);
    EXPECT_EQ(d.GetFriendlyName(), "Lab");
    EXPECT_TRUE(d.rbDemo->isChecked());
    // A red USB counter read back after the demo page stays red.
    d.SetOpenParams("dev1", ctUSB, TFormConnectionSettings::CColorRed, "Demo PHM", 0);
    EXPECT_EQ(d.GetColor(), TFormConnectionSettings::CColorRed);
    EXPECT_EQ(d.GetFriendlyName(), "Demo PHM");
    // A colour without a name in the list is still the one handed back.
    d.SetOpenParams("dev1", ctUSB, 0x123456, "", 0);
    EXPECT_EQ(d.GetColor(), 0x123456);
}

TEST_F(ConnectionSettingsTest, CanWithoutAdapterIsRefusedAndTheDialogStaysOpen) {
    struct TCase {
        bool Fails;
        std::string Label;
    };
    for (const TCase& c :
         {TCase{false, "No CAN devices found on USB"}, TCase{true, "CAN devices not supported"}}) {
        SCOPED_TRACE(c.Label);
        World.Boxes.clear();
        World.Failing.clear();
        if (c.Fails) World.Failing[CEnumCan] = "CAN devices not supported";
        // A fresh dialog for each case, built after Failing has been set, so nothing from the
        // previous adapter check is left.
        FDialog.reset();
        TFormConnectionSettings& d = Dialog();
        d.SetOpenParams("dev1", ctUSB, CGreen, "", 0);
        d.open();
        // Remembers the length of the log so far, so that the search for "ERROR" covers just what
        // the CAN click adds.
        const std::size_t seen = Log.Text().size();
        Click(d.rbCAN);
        EXPECT_EQ(d.Label4->text().toStdString(), c.Label);
        // A platform without CAN is a state, not an error: error-free logs stay so.
        EXPECT_EQ(Log.Text().substr(seen).find("ERROR"), std::string::npos) << Log.Text().substr(seen);
        EXPECT_FALSE(d.cbNode->isEnabled());
        Click(d.OkBtn);
        // OK shows the same message in both cases; the label is what tells an empty list from an
        // unsupported platform.
        EXPECT_EQ(World.Boxes,
                  std::vector<std::string>{
                      "QTR Connection Settings: No CAN devices, please change connection type!"});
        EXPECT_TRUE(d.isVisible());
        EXPECT_NE(d.result(), QDialog::Accepted);
    }
    World.Failing.clear();
    World.Devices[CEnumCan] = "PCAN_USBBUS1";
    FDialog.reset();
    TFormConnectionSettings& d = Dialog();
    Click(d.rbCAN);
    EXPECT_EQ(d.Label4->text(), "Connect to Orvane device via PCAN-USB-Adapter");
    EXPECT_TRUE(d.cbNode->isEnabled());
}

TEST_F(ConnectionSettingsTest, OkWritesTheLastInputsAndTheyPresetTheNextDialog) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("dev2 USERID=1", ctUSB, CGreen, "Bench 3", 0);
    // The loop option and the CAN node belong to other pages than USB, yet OK has to save them as
    // well.
    d.cbLoopForEver->setChecked(true);
    d.cbNode->setCurrentIndex(4);
    d.open();
    Click(d.OkBtn);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(World.Boxes.empty());
    // Flags are stored as the words True and False. Serial stays empty because two ports are
    // listed and none was chosen.
    const std::map<std::string, std::string> expected = {{"USB", "dev2"},
                                                         {"UserID", "1"},
                                                         {"PortColor", std::to_string(CGreen)},
                                                         {"FileLoop", "True"},
                                                         {"FileWait", "False"},
                                                         {"CANNode", "4"},
                                                         {"CANChannel", "0"},
                                                         {"FriendlyName", "Bench 3"},
                                                         {"ConnectionType", "0"},
                                                         {"Serial", ""}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(Stored(key), value) << key;

    // Dropping the dialog makes the next one take its inputs from Settings and not from the old
    // widgets.
    FDialog.reset();
    TFormConnectionSettings& next = Dialog();
    EXPECT_EQ(next.comboUSB->currentText(), "dev2");
    EXPECT_EQ(next.ComboUserID->currentIndex(), 1);
    EXPECT_EQ(next.GetColor(), CGreen);
    EXPECT_EQ(next.GetFriendlyName(), "Bench 3");
    EXPECT_TRUE(next.cbLoopForEver->isChecked());
    EXPECT_EQ(next.GetConnectionType(), ctUSB);
}

TEST_F(ConnectionSettingsTest, TheLastInputsReadBackAndOkWritesTheSameLinesAgain) {
    // The file name and the friendly name contain commas, equals signs, blanks and a backslash,
    // characters that a line of the form key=value could garble.
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"USB", "dev2"},
        {"Serial", "/dev/ttyS0"},
        {"UserID", "3"},
        {"PortColor", std::to_string(CGreen)},
        {"LocalFilename", "/data/run, 1=a \\ b.txt"},
        {"FileLoop", "True"},
        {"FileWait", "True"},
        {"CANNode", "4"},
        {"CANChannel", "1"},
        {"FriendlyName", "Bench, 3=x"},
        {"ConnectionType", "0"}};
    for (const auto& [key, value] : stored)
        Settings->WriteString(key, value);
    std::vector<std::string> lines;
    // The first pass may still add keys or rearrange the file. The second starts from what OK
    // wrote and must leave every line as it is.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        FDialog.reset();
        TFormConnectionSettings& d = Dialog();
        d.open();
        Click(d.OkBtn);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        for (const auto& [key, value] : stored)
            EXPECT_EQ(Stored(key), value) << key;
        std::vector<std::string> now;
        for (int line = 0; line < Settings->Count(); ++line)
            now.push_back(Settings->Strings(line));
        // The first pass has nothing to compare with, as lines is still empty.
        if (pass == 2) {
            EXPECT_EQ(now, lines);
        }
        lines = now;
    }
}

TEST_F(ConnectionSettingsTest, OkWithoutAnOpenStringShowsTheReasonAndStaysOpen) {
    World.Devices[CEnumUsb].clear();
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("", ctUSB, CGreen, "Lab", 0);
    d.open();
    Click(d.OkBtn);
    EXPECT_EQ(World.Boxes,
              std::vector<std::string>{"QTR Connection Settings: No Orvane devices found on USB"});
    EXPECT_TRUE(d.isVisible());
    // Empty, not "<missing>" and not "Lab": the key exists, but the refused OK did not store the
    // new name.
    EXPECT_EQ(Stored("FriendlyName"), "");
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.OkBtnClick: kein OpenString"));
}

TEST_F(ConnectionSettingsTest, HostNamesResolveToOneAddressOrAskWhichOne) {
    World.Hosts["phm2-a"] = {"10.0.0.1"};
    World.Hosts["phm2-b"] = {"10.0.0.2", "10.0.0.3"};
    TFormConnectionSettings& d = Dialog();

    d.SetOpenParams("HOST:/phm2-a:9999", ctNetwork, CGreen, "", 0);
    // With a single address no question is asked and the name stays in the string.
    EXPECT_EQ(d.GetOpenString(), "HOST:/phm2-a:9999");

    // Set before SetOpenParams, which does the lookup and asks the chooser during the call.
    World.ChosenIP = "10.0.0.3";
    d.SetOpenParams("HOST:/phm2-b:9999", ctNetwork, CGreen, "", 0);
    EXPECT_EQ(World.OfferedIPs, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    // The chosen address, not the name, goes into the string.
    EXPECT_EQ(d.GetOpenString(), "10.0.0.3:9999");
    EXPECT_EQ(d.RemoteIP->text(), "10.0.0.3");

    struct TCase {
        std::string Host;
        std::string ResolveError;
        std::string Shown;
    };
    // The rows stand for a cancelled choice between two addresses, a name without addresses, and a
    // failed lookup. In the last row phm2-a is known, so the error text alone causes the refusal.
    const std::vector<TCase> refused = {
        {"phm2-b", "", "IP not selected"},
        {"nowhere", "", "Host not found"},
        {"phm2-a", "Error: executable nslookup not found", "Error: executable nslookup not found"}};
    // An empty choice makes the chooser hook report a cancel.
    World.ChosenIP.clear();
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Shown);
        World.ResolveError = c.ResolveError;
        d.SetOpenParams("HOST:/" + c.Host, ctNetwork, CGreen, "", 0);
        EXPECT_EQ(d.LabelRemoteError->text().toStdString(), c.Shown);
        EXPECT_EQ(d.GetOpenString(), "");
    }
}

TEST_F(ConnectionSettingsTest, LeavingTheAddressWithAnInvalidNumberEmptiesIt) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("", ctNetwork, CGreen, "", 0);
    // Three number parts are taken as a broken address, not as a host name to look up. No key is
    // pressed here, so the check has to come with OK.
    d.RemoteIP->setText("1.2.3");
    d.open();
    Click(d.OkBtn);
    EXPECT_EQ(d.RemoteIP->text(), "");
    EXPECT_EQ(d.LabelRemoteError->text(), "invalid IP");
    EXPECT_EQ(World.Boxes, std::vector<std::string>{"QTR Connection Settings: Network address missing"});
    EXPECT_TRUE(d.isVisible());
}

TEST_F(ConnectionSettingsTest, AddressEditsFilterTheirKeys) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("", ctNetwork, CGreen, "", 0);
    d.RemoteIP->setText("10");
    d.RemoteIP->setCursorPosition(2);
    // A comma is taken as a dot, while "#" is refused with a beep and a log line. Letters and the
    // minus pass, because the edit also accepts host names.
    Type(d.RemoteIP, Qt::Key_Comma, ",");
    EXPECT_EQ(d.RemoteIP->text(), "10.");
    Type(d.RemoteIP, Qt::Key_NumberSign, "#");
    EXPECT_EQ(World.Beeps, 1);
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.RemoteIPKeyPress: ungültiges Zeichen=#"));
    Type(d.RemoteIP, Qt::Key_A, "a");
    Type(d.RemoteIP, Qt::Key_Minus, "-");
    EXPECT_EQ(d.RemoteIP->text(), "10.a-");
    // Enter accepts a valid address and stores it; a refused one keeps the edit red.
    d.RemoteIP->setText("10.0.0.5");
    Type(d.RemoteIP, Qt::Key_Return, "\r");
    EXPECT_EQ(Stored("RemoteIP"), "10.0.0.5");
    EXPECT_EQ(d.GetOpenString(), "10.0.0.5");
    // Esc brings back the stored address and does not close the dialog.
    d.open();
    d.RemoteIP->setText("77");
    Type(d.RemoteIP, Qt::Key_Escape, "\x1b");
    EXPECT_EQ(d.RemoteIP->text(), "10.0.0.5");
    EXPECT_TRUE(d.isVisible());

    d.LocalDataPort->clear();
    Type(d.LocalDataPort, Qt::Key_9, "9");
    // The port edit takes no dot, which gives the second beep.
    Type(d.LocalDataPort, Qt::Key_Period, ".");
    EXPECT_EQ(d.LocalDataPort->text(), "9");
    EXPECT_EQ(World.Beeps, 2);
    // 70000 lies above 65535, the largest TCP port. Every digit is allowed, so the value is caught
    // on Return, with the third beep.
    d.LocalDataPort->setText("70000");
    Type(d.LocalDataPort, Qt::Key_Return, "\r");
    EXPECT_EQ(World.Beeps, 3);
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.PortKeyPress.Enter: ungültigeEingabe=70000"));
    d.LocalDataPort->setText("5000");
    Type(d.LocalDataPort, Qt::Key_Return, "\r");
    EXPECT_EQ(Stored("LocalDataPort"), "5000");

    // Chooses the connection type of the server edit first; Qt drops key presses sent to a
    // disabled widget.
    Click(d.rbServer);
    d.RemoteServerIPPort->setText("10.0.0.1");
    Type(d.RemoteServerIPPort, Qt::Key_Comma, ",");
    // Unlike the network address edit, this one refuses letters. The comma before it became a dot,
    // which leaves "10.0.0.1." to be rejected on Return.
    Type(d.RemoteServerIPPort, Qt::Key_X, "x");
    EXPECT_EQ(d.RemoteServerIPPort->text(), "10.0.0.1.");
    Type(d.RemoteServerIPPort, Qt::Key_Return, "\r");
    EXPECT_TRUE(Log.Contains("RemoteServerIPPortKeyPress: ungültige Eingabe=10.0.0.1."));
    d.RemoteServerIPPort->setText("10.0.0.1:5000");
    Type(d.RemoteServerIPPort, Qt::Key_Return, "\r");
    EXPECT_TRUE(Log.Contains("RemoteServer: IP=10.0.0.1, Port=5000"));
    EXPECT_EQ(d.GetOpenString(), "TCP:10.0.0.1:5000");
}

TEST_F(ConnectionSettingsTest, AFailedEnumerationIsShownAndWhatWasFoundIsListed) {
    World.Failing[CEnumUsb] = "libusb_init failed";
    TFormConnectionSettings& d = Dialog();
    // Building the dialog already lists the devices, so the box is there before any preset. The
    // assertion stops the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(World.Boxes.empty());
    EXPECT_EQ(World.Boxes.front(), "QTR Connection Settings: Enumerate Devices failed: libusb_init failed");
    // The hook delivered both names along with the error, and they stay selectable.
    EXPECT_EQ(d.comboUSB->count(), 2);
    EXPECT_TRUE(Log.Contains("TFormConnectionSettings.fillCombo.libusb_init failed"));

    // Names beyond the source layer's text limit are never read.
    World.Failing.clear();
    // The text is cut at the limit before it is split. The cut falls inside the run of x, so the
    // comma is never reached and one entry of CMultiTextMax - 1 characters remains.
    World.Devices[CEnumUsb] = std::string(2000, 'x') + ",tail";
    d.SetOpenParams("", ctUSB, CGreen, "", 0);
    ASSERT_EQ(d.comboUSB->count(), 1);
    EXPECT_EQ(d.comboUSB->itemText(0).size(), static_cast<int>(CMultiTextMax - 1));
}

TEST_F(ConnectionSettingsTest, OnlyEntryIsChosenAndAStoredOneWins) {
    World.Devices[CEnumUsb] = "only";
    TFormConnectionSettings& d = Dialog();
    EXPECT_EQ(d.comboUSB->currentText(), "only");
    // Changed while the dialog exists: SetOpenParams has to read both the stored name and the
    // device list again.
    Settings->WriteString("USB", "dev2");
    // The blanks around dev2 must be trimmed, or the stored name "dev2" would match no entry.
    World.Devices[CEnumUsb] = "dev1, dev2 ,dev3";
    d.SetOpenParams("", ctUSB, CGreen, "", 0);
    EXPECT_EQ(d.comboUSB->count(), 3);
    EXPECT_EQ(d.comboUSB->currentText(), "dev2");
    EXPECT_EQ(d.GetOpenString(), "dev2");
}

TEST_F(ConnectionSettingsTest, BrowsePutsTheChosenFileIntoTheName) {
    TFormConnectionSettings& d = Dialog();
    // The file type has to be active, as GetOpenString builds its result from the selected
    // connection type.
    Click(d.rbFile);
    d.LocalFilename->setText("/old.bin");
    Click(d.BrowseBtn); // cancelled
    EXPECT_EQ(d.LocalFilename->text(), "/old.bin");
    World.ChosenFile = "/data/OVN_BinaryData.bin";
    Click(d.BrowseBtn);
    EXPECT_EQ(d.GetOpenString(), "/data/OVN_BinaryData.bin");
}

TEST_F(ConnectionSettingsTest, TransmitChannelsAndCheckBoxesFollowTheMainWindow) {
    TFormConnectionSettings& d = Dialog();
    // Index 0 is "all" and index n stands for channels 1 to n, so 23 channels give 24 entries.
    ASSERT_EQ(d.ComboChannels->count(), 24);
    EXPECT_EQ(d.ComboChannels->itemText(0), "all");
    EXPECT_EQ(d.ComboChannels->itemText(1), "#1");
    EXPECT_EQ(d.ComboChannels->itemText(23), "#1..#23");
    d.SetTransmitChannels(5);
    EXPECT_EQ(d.GetTransmitChannels(), 5);
    // 24 and -1 lie just outside the range 0 to 23. They are ignored, not clamped, so the 5 stays.
    d.SetTransmitChannels(24);
    d.SetTransmitChannels(-1);
    EXPECT_EQ(d.GetTransmitChannels(), 5);

    d.SetOpenParams("dev1", ctUSB, CGreen, "", 0);
    // The calibration flag is a field copied to its box on show, so it is set first. The 20 MHz
    // box below appears in profi mode and writes back to its field on a click.
    d.UseDefaultCalib = true;
    d.SetProfiMode(true);
    d.show();
    EXPECT_TRUE(d.cbUseDefaultCalib->isChecked());
    EXPECT_FALSE(d.cbRef20MHz->isHidden());
    d.cbRef20MHz->click();
    EXPECT_TRUE(d.Ref20MHz);
    d.SetProfiMode(false);
    EXPECT_TRUE(d.cbRef20MHz->isHidden());

    // Sensors have no user slot and no device buffer options.
    d.SetOpenParams("TCW122B-CM: 10.0.0.7", ctNetwork, CGreen, "", 1);
    EXPECT_TRUE(d.GroupUserID->isHidden());
    EXPECT_TRUE(d.cbClearTransmitBuffer->isHidden());
    EXPECT_FALSE(d.rbUSB->isEnabled());
}

TEST_F(ConnectionSettingsTest, RendersReadably) {
    TFormConnectionSettings& d = Dialog();
    d.SetOpenParams("dev1 USERID=2", ctUSB, CGreen, "Bench 3", 0);
    d.SetProfiMode(true);
    d.show();
    // Lets the pending layout and paint events run, so the widths measured below are final.
    QApplication::processEvents();
    // Every caption fits its control.
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) {
        // Hidden buttons are skipped because their width need not come from a finished layout.
        if (!b->isVisible()) continue;
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
    // The pictures go to the current directory for a look by eye; the test itself checks just that
    // they could be saved.
    EXPECT_TRUE(d.grab().toImage().save(QDir::current().filePath("ConnectionSettings_usb.png")));
    Click(d.rbNetwork);
    d.RemoteIP->setText("1.2.3");
    // Set directly, so the picture shows the error label without a real check of the address.
    d.LabelRemoteError->setText("invalid IP");
    QApplication::processEvents();
    EXPECT_TRUE(d.grab().toImage().save(QDir::current().filePath("ConnectionSettings_network.png")));
    Click(d.rbFile);
    d.LocalFilename->setText("/home/lab/OVN_BinaryData.bin");
    QApplication::processEvents();
    EXPECT_TRUE(d.grab().toImage().save(QDir::current().filePath("ConnectionSettings_file.png")));
}

TEST(SelectIPFromHost, OkWaitsForAChoice) {
    TFormSelectIPFromHost d;
    d.SetHostName("phm2-b");
    EXPECT_EQ(d.Label1->text(), "phm2-b is not a unique host name. Please select IP address.");
    d.SetIPs({"10.0.0.2", "10.0.0.3"});
    // A second call must replace the first list, not add to it. The old buttons have to be gone at
    // once: findChildren would still find buttons merely queued by deleteLater().
    d.SetIPs({"10.0.0.4", "10.0.0.5"});
    const QList<QRadioButton*> items = d.rgIPs->findChildren<QRadioButton*>();
    ASSERT_EQ(items.size(), 2);
    // No address is preselected, so OK stays disabled and GetIP returns an empty text until the
    // user picks one.
    EXPECT_FALSE(d.OkBtn->isEnabled());
    EXPECT_EQ(d.GetIP(), "");
    items[1]->click();
    EXPECT_TRUE(d.OkBtn->isEnabled());
    EXPECT_EQ(d.GetIP(), "10.0.0.5");
}

} // namespace
