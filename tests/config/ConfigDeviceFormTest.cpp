/*
 * Runs the device configuration dialog against a simulated counter, with a clock the test controls
 * and message boxes that record their text and give a preset answer. Opening a session starts a
 * reading on a worker, and Apply checks the edits, may ask the user, and starts a write on a
 * worker. Results come back through the GUI thread, so a test has to process events before it
 * looks at them. What was really sent is judged by the command bytes the simulated store recorded.
 * The fixture's store, boxes and dialog serve all cases of a test, so counts are taken before each
 * action and compared after it.
 */
#include "config/ui/ConfigDeviceForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/KeyTyping.h"
#include "config/ConfigDeviceRig.h"
#include "fakes/ByteString.h"
#include "fakes/RecordingMessageBoxes.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Four bytes, lowest first, as the PHM2 writes carry their values: 0x29000069 becomes 69 00 00 29.
// The unsigned copy keeps the sign of a negative value out of the shifts.
std::string LE(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return Bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                  static_cast<int>((u >> 16) & 0xFF), static_cast<int>(u >> 24)});
}

// Builds 80 bytes: the zero-terminated name filled up with FF to 48 bytes, then eight words of
// four bytes, highest byte first. The address, mask and gateway start at byte 52, the hardware
// word is at 64 to 67, and 80 00 01 23 is the receive ID 123 with the top bit marking it as
// extended. Tests that patch single bytes rely on these positions.
std::string ColdFireBlock() {
    std::string block = "LAB-7";
    block.push_back('\0');
    block.resize(48, '\xFF');
    block += Bytes({0x00, 0x00, 0x00, 0x2A, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1});
    block += Bytes({0x04, 0x00, 0x00, 0x21, 0x80, 0x00, 0x01, 0x23, 0x00, 0x00, 0x04, 0x56, 0, 0, 0, 7});
    return block;
}

// A PHM2's NVS: static address, serial and CAN options, start byte as given.
void FillNvs(TFakeConfigStore& store, std::uint8_t start, const std::string& host) {
    // Addresses have their first part in the lowest byte: 0x0A01A8C0 is 192.168.1.10. Item 5 holds
    // the start byte on top and the options below, so start 0x29 gives 0x29000069. Item 10 packs
    // two values: the upper half is interval entry 9, shown as 1 s, and the lower half 0x01F4 is
    // the offset 500.
    store.Integers = {{0, 0},
                      {2, 0x0A01A8C0},
                      {3, 0x00FFFFFF},
                      {4, 0x0101A8C0},
                      {5, static_cast<std::int32_t>((std::uint32_t{start} << 24) | 0x69)},
                      {6, 0x456},
                      {7, static_cast<std::int32_t>(0x80000123)},
                      {8, 0},
                      {9, 0},
                      {10, 0x000901F4}};
    store.Strings = {{0, host}, {1, ""}};
}

// Sends the press only, without a release, and straight to the widget, so it needs neither focus
// nor a shown window.
void Key(QWidget* widget, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

// Replaces the edit's text as typed keys.
void Retype(QLineEdit* edit, const QString& text) {
    // With everything selected a single Backspace empties the edit. Going through keys matters,
    // because the dialog's key handling filters characters and marks the edit as changed. An empty
    // text leaves the edit cleared.
    edit->selectAll();
    Key(edit, Qt::Key_Backspace, "\b");
    TypeText(edit, text);
}

// A session without a device of its own; family and version text are set by hand. The text stays
// the same whatever firmware a test picks, since the dialog's limits are tested through
// Rig.Firmware: a PHM with firmware 18 is refused although its text says V44.
class TCounter : public TOVNSessionItem {
public:
    TCounter(std::int32_t index, bool phm2, std::int32_t connectionType, const std::string& openString)
        : TOVNSessionItem(
              0, index, [](TSessionItem*) {},
              [](std::int32_t, std::int32_t, std::int32_t, const std::string&, std::int32_t, bool) {}) {
        SetOpenParams(openString, connectionType, 0x00C000, "Lab");
        FIsPHM2 = phm2;
        FVersionText = phm2 ? "PHM2 V1.14 SN 0007" : "PHM V44 SN 0042";
    }
};

class ConfigDeviceFormTest : public ::testing::Test {
protected:
    ConfigDeviceFormTest() { SetMessageBoxes(&Boxes); }
    ~ConfigDeviceFormTest() override {
        // The dialog goes before the sessions it points at, and the boxes are unregistered last,
        // while the recording object still exists.
        Dialog.reset();
        Sessions.clear();
        SetMessageBoxes(nullptr);
    }

    // A counter on a new source, opened for measuring, with the dialog reading it.
    TCounter* Open(bool phm2, std::int32_t firmware, std::int32_t connectionType = ctUSB,
                   const std::string& name = "DEV-1") {
        // The peer and its firmware have to be set before the connection opens, as they decide
        // what answers there. Serial and USB names must also be listed to be found; a network
        // address is opened without that.
        Rig.Peer = phm2 ? ptESP : ptColdfire;
        Rig.Firmware = firmware;
        if (connectionType != ctNetwork) Rig.List(name, connectionType == ctSerial ? OVN_Serial : OVN_HID);
        // The index is the number of sessions so far, so the first counter is A in the title, the
        // second B.
        Sessions.push_back(std::make_unique<TCounter>(static_cast<std::int32_t>(Sessions.size()), phm2,
                                                      connectionType, name));
        TCounter* s = Sessions.back().get();
        std::string text = name;
        EXPECT_EQ(Multi_OpenConnection(s->MultiID, text, false), msrOk) << text;
        Dialog->InitSession(s);
        Settle();
        return s;
    }
    // Runs the GUI until no worker is held (bounded).
    bool Settle(int timeoutMs = 20000) {
        // The limit runs on real time, not on Rig.Clock, which moves only with the simulation and
        // may be held by a gate.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Dialog->WorkerHeld() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more round delivers what was posted just as the worker ended. The wait ends at the
        // first moment without a worker, so where one worker follows another a test may have to
        // call this again, as those that write do.
        QCoreApplication::processEvents();
        return !Dialog->WorkerHeld();
    }
    // Runs the GUI until ready() (bounded).
    bool RunUntil(const std::function<bool()>& ready, int timeoutMs = 20000) {
        // Bounded by real time like Settle, but for states that come while a worker is still held,
        // such as a gate being reached.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ready() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return ready();
    }
    // The clock stops at time until the returned promise is kept; ready tells when it got there.
    std::shared_ptr<std::promise<void>> Gate(std::uint64_t time,
                                             std::shared_ptr<std::atomic<bool>>& reached) {
        // The clock's callback holds only the future, and the caller alone owns the promise.
        // Dropping the promise also ends the wait, so a test that leaves early through a failed
        // ASSERT lets the worker go before the fixture takes the dialog down. The flag is made
        // anew for each gate and shared with the callback, which may outlive the caller's
        // variable.
        auto release = std::make_shared<std::promise<void>>();
        reached = std::make_shared<std::atomic<bool>>(false);
        auto future = std::make_shared<std::shared_future<void>>(release->get_future().share());
        // The wait blocks the thread that brings the clock to this time. That is the worker, so
        // the GUI thread stays free to act meanwhile.
        Rig.Clock.At(time, [reached, future] {
            *reached = true;
            future->wait();
        });
        return release;
    }
    std::string Progress() const { return Dialog->ProgressLabel->text().toStdString(); }
    std::string Error() const { return Dialog->ErrorLabel->text().toStdString(); }
    // The users reply with n occupied slots.
    void Users(int n) {
        std::string users;
        for (int i = 0; i < 4; ++i)
            users += i < n ? Bytes({192, 168, 1, 60 + i}) : std::string(4, '\0');
        Rig.Store->Users = users;
    }
    void SaveRendering(const char* name) {
#if defined(__SANITIZE_THREAD__)
        // Qt converts the image on its own thread pool, whose locks the thread
        // checker cannot see; the other builds save the picture.
        (void)name;
#else
        Dialog->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Dialog->grab().toImage().save(QDir::current().filePath(name)));
        Dialog->hide();
#endif
    }

    // Declared first and so destroyed last: the dialog is given pointers to this clock and net,
    // and its initializer below already needs them.
    TConfigSourceRig Rig;
    TRecordingMessageBoxes Boxes;
    std::vector<std::unique_ptr<TCounter>> Sessions;
    std::unique_ptr<TFormConfigDevice> Dialog = [this] {
        auto d = std::make_unique<TFormConfigDevice>();
        d->Clock = &Rig.Clock;
        d->Net = &Rig.Net;
        return d;
    }();
};

} // namespace

TEST_F(ConfigDeviceFormTest, GroupsByFamilyAndFirmware) {
    // Firmware counts in hundredths for a PHM2, so 108 is 1.08. That version is refused over
    // serial but still read over USB, and the two extra groups come with later versions: at 113
    // only the first shows, at 114 both.
    const struct {
        bool Phm2;
        std::int32_t Firmware;
        std::int32_t Connection;
        bool Hard;
        bool PPI;
        const char* Error;
    } cases[] = {
        {true, 113, ctUSB, true, false, ""},
        {true, 114, ctUSB, true, true, ""},
        {true, 108, ctUSB, false, false, ""},
        {true, 108, ctSerial, false, false,
         "Config Device not supported. PHM2 needs Firmware version 1.09 or higher"},
        {false, 18, ctUSB, false, false,
         "Config Device not supported. PHM needs Firmware version 19 or higher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Phm2) + "/" + std::to_string(c.Firmware) + "/" +
                     std::to_string(c.Connection));
        // Both stores are filled in every case, so the counter finds its data whichever family it
        // belongs to.
        FillNvs(*Rig.Store, 0, "lab-phm2");
        Rig.Store->Flash = ColdFireBlock();
        // The store's list keeps growing over the cases; only an unchanged length proves that a
        // refused counter was sent nothing.
        const std::size_t before = Rig.Store->Commands().size();
        Open(c.Phm2, c.Firmware, c.Connection, "DEV-" + std::to_string(Sessions.size()));
        EXPECT_EQ(Dialog->windowTitle().toStdString(),
                  "[" + std::string(1, 'A' + static_cast<char>(Sessions.size() - 1)) + "] Config Device");
        // The dialog is never shown in this test, so isVisible() would be false throughout;
        // isHidden() reports whether the group itself was switched off.
        EXPECT_EQ(!Dialog->ESPgbIP->isHidden(), c.Phm2);
        EXPECT_EQ(!Dialog->CFgbIP->isHidden(), !c.Phm2);
        EXPECT_EQ(!Dialog->ESPgbHard->isHidden(), c.Hard);
        EXPECT_EQ(!Dialog->ESPgbPPI->isHidden(), c.PPI);
        EXPECT_EQ(Error(), c.Error);
        const bool refused = std::string(c.Error).size() > 0;
        // A refused counter is not read and its groups stay disabled.
        EXPECT_EQ(Rig.Store->Commands().size() == before, refused);
        EXPECT_EQ(Dialog->gbCAN->isEnabled(), !refused);
        // A refused counter shows no hardware text, not that of the counter before it.
        EXPECT_EQ(Dialog->LabelHWString->text().isEmpty(), refused);
        EXPECT_EQ((c.Phm2 ? Dialog->ESPgbIP : Dialog->CFgbIP)->isEnabled(), !refused);
        Dialog->CloseBtnClick();
    }
}

TEST_F(ConfigDeviceFormTest, StoredValuesAsTheDialogShowsThem) {
    // Start byte 0x29 selects mode "Frequency" and interval 1 s, while 0x00 stands for the default
    // start and leaves the user's choice disabled. An empty host name and one of 17 characters
    // both give way to the default name.
    const struct {
        std::uint8_t Start;
        const char* Host;
        bool User;
        const char* Mode;
        const char* Interval;
        const char* ShownHost;
    } cases[] = {
        {0x7F, "a0123456789abcdef", true, "Phase", "   1 ms", "OVN-PHM2"},
        {0x29, "", true, "Frequency", "   1 s", "OVN-PHM2"},
        {0x00, "lab-phm2", false, "Phase average", "   1 s", "lab-phm2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Start);
        FillNvs(*Rig.Store, c.Start, c.Host);
        Open(true, 114, ctUSB, "PHM2-" + std::to_string(Sessions.size()));
        EXPECT_EQ(Dialog->rbHardUser->isChecked(), c.User);
        EXPECT_EQ(Dialog->comboHardMode->currentText().toStdString(), c.Mode);
        EXPECT_EQ(Dialog->comboHardIntervall->currentText().toStdString(), c.Interval);
        EXPECT_EQ(Dialog->comboHardMode->isEnabled(), c.User);
        EXPECT_EQ(Dialog->HostNameEdit->text().toStdString(), c.ShownHost);
        EXPECT_FALSE(Dialog->IsMarked(Dialog->HostNameEdit));
        // Baud rate 0 shows as 115200, also unmarked.
        EXPECT_EQ(Dialog->BaudRateEdit->text().toStdString(), "115200");
        // Filling the items is not an edit, even where the shown value differs from the stored
        // one, as with the default host name.
        EXPECT_EQ(Dialog->CheckChanged(), 0);
        EXPECT_FALSE(Dialog->ApplyBtn->isEnabled());
        EXPECT_TRUE(Dialog->rbStaticIP->isChecked());
        EXPECT_EQ(Dialog->ESPIpAddressEdit->text().toStdString(), "192.168.1.10");
        EXPECT_EQ(Dialog->CANRxIDEdit->text().toStdString(), "00000123");
        EXPECT_TRUE(Dialog->cbCANRxExtended->isChecked());
        EXPECT_EQ(Dialog->comboPPIInterval->currentText().toStdString(), "   1 s");
        EXPECT_EQ(Dialog->PPIoffsetEdit->text().toStdString(), "500");
        EXPECT_EQ(Dialog->LabelHWString->text().toStdString(), "PHM, serial, CAN, static IP");
        Dialog->CloseBtnClick();
    }
    // Read once more with a start byte of the user's own and a proper host name, so that the
    // picture shows filled groups.
    FillNvs(*Rig.Store, 0x29, "lab-phm2");
    Open(true, 114, ctUSB, "PHM2-png");
    SaveRendering("ConfigDeviceForm_phm2.png");
}

TEST_F(ConfigDeviceFormTest, StartConditionWrittenAsItsByte) {
    const struct {
        bool User;
        int Mode;
        int Interval;
        std::uint8_t Expected;
    } cases[] = {{true, 2, 9, 0x29}, {true, 0, 0, 0x7F}, {false, 3, 3, 0x00}};
    // Entries 2 and 9 give 0x29, but entry 0 in both lists gives 0x7F, because 0x00 is the default
    // start. In the last case the default wins and the entries of the table go unused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        // The stored byte 0x13 differs from all three expected ones, so every case has something
        // to write.
        FillNvs(*Rig.Store, 0x13, "lab-phm2");
        Users(1);
        Open(true, 114, ctUSB, "PHM2-" + std::to_string(Sessions.size()));
        QRadioButton* rb = c.User ? Dialog->rbHardUser : Dialog->rbHardDefault;
        rb->click();
        if (c.User) {
            Dialog->comboHardMode->setCurrentIndex(c.Mode);
            // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so
            // the test emits it to reach the dialog's handler.
            Dialog->comboHardMode->activated(c.Mode);
            Dialog->comboHardIntervall->setCurrentIndex(c.Interval);
            Dialog->comboHardIntervall->activated(c.Interval);
        }
        EXPECT_EQ(Dialog->CheckChanged(), 0x0020);
        EXPECT_TRUE(Dialog->ApplyBtn->isEnabled());
        const std::size_t before = Rig.Store->Commands().size();
        Dialog->ApplyBtnClick();
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Settle());
        const std::vector<std::string> all = Rig.Store->Commands();
        std::vector<std::string> writes;
        // Keeps the write commands sent since the click; the length test comes first so that the
        // second byte exists.
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].size() > 2 && all[i][1] == 0x25) writes.push_back(all[i]);
        // Exactly one item is written: number 5, with the new start byte on top and the options
        // 0x69 unchanged. For 0x29 the value bytes are 69 00 00 29.
        EXPECT_EQ(writes, std::vector<std::string>{
                              Bytes({0x85, 0x25, 0x69, 5}) +
                              LE(static_cast<std::int32_t>((std::uint32_t{c.Expected} << 24) | 0x69))});
        Dialog->CloseBtnClick();
    }
}

TEST_F(ConfigDeviceFormTest, KeysMarkRestoreAndTurnCommasIntoDots) {
    Rig.Store->Flash = ColdFireBlock();
    Open(false, 62);
    QLineEdit* ip = Dialog->CFIpAddressEdit;
    EXPECT_EQ(ip->text().toStdString(), "192.168.1.10");
    // Commas turn into dots as they are typed, and the letter x is dropped.
    Retype(ip, "10,0,0,7x");
    EXPECT_EQ(ip->text().toStdString(), "10.0.0.7");
    EXPECT_TRUE(Dialog->IsMarked(ip));
    EXPECT_TRUE(Dialog->ApplyBtn->isEnabled());
    EXPECT_FALSE(Dialog->WarningLabel->isHidden());
    // CheckChanged gives one bit for each kind of setting: 0x0004 is the address here, 0x0040
    // below the receive ID, and 0x0100 elsewhere the nickname.
    EXPECT_EQ(Dialog->CheckChanged(), 0x0004);
    Key(ip, Qt::Key_Escape);
    EXPECT_EQ(ip->text().toStdString(), "192.168.1.10");
    EXPECT_FALSE(Dialog->IsMarked(ip));

    // Escape in an identifier edit brings back its box too.
    Retype(Dialog->CANRxIDEdit, "7g7");
    EXPECT_EQ(Dialog->CANRxIDEdit->text().toStdString(), "77");
    // The ID edit and its extended box share one bit, as both belong to one stored word. That is
    // why a single Escape has to restore them together.
    Dialog->cbCANRxExtended->click();
    EXPECT_EQ(Dialog->CheckChanged(), 0x0040);
    Key(Dialog->CANRxIDEdit, Qt::Key_Escape);
    EXPECT_EQ(Dialog->CANRxIDEdit->text().toStdString(), "00000123");
    EXPECT_TRUE(Dialog->cbCANRxExtended->isChecked());
    EXPECT_FALSE(Dialog->IsMarked(Dialog->cbCANRxExtended));

    // Names take letters, digits and '-', nothing else; pasted text meets the same rule.
    Retype(Dialog->NickNameEdit, "LAB 8.x-");
    EXPECT_EQ(Dialog->NickNameEdit->text().toStdString(), "LAB8x-");
    Dialog->NickNameEdit->selectAll();
    // Typed keys are judged one by one, so "LAB 8.x-" loses only its space and dot. A pasted text
    // with a forbidden character is refused as a whole, and the selected old text stays.
    Dialog->NickNameEdit->insert("bad name;");
    EXPECT_EQ(Dialog->NickNameEdit->text().toStdString(), "LAB8x-");
    Key(Dialog->NickNameEdit, Qt::Key_Escape);
    EXPECT_EQ(Dialog->CheckChanged(), 0);
}

TEST_F(ConfigDeviceFormTest, TypingTheStoredValueBackChangesNothing) {
    Rig.Store->Flash = ColdFireBlock();
    Open(false, 62);
    Retype(Dialog->CFIpAddressEdit, "192.168.1.10");
    Retype(Dialog->NickNameEdit, "LAB-7");
    // Typing marks an edit without comparing it, so both bits are set: 0x0100 for the name and
    // 0x0004 for the address. Only Apply compares with the stored values and then takes the marks
    // back, with no command, worker or question.
    EXPECT_EQ(Dialog->CheckChanged(), 0x0104);
    const std::size_t before = Rig.Store->Commands().size();
    Dialog->ApplyBtnClick();
    EXPECT_EQ(Progress(), "Configuration already set; remain unchanged");
    EXPECT_EQ(Dialog->CheckChanged(), 0);
    EXPECT_FALSE(Dialog->WorkerHeld());
    EXPECT_EQ(Rig.Store->Commands().size(), before);
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(ConfigDeviceFormTest, InputErrorsStopTheApplyAndFocusTheFirst) {
    Rig.Store->Flash = ColdFireBlock();
    Open(false, 62);
    Dialog->show();
    // One edit is empty and one has three parts instead of four. Both errors go into one text, in
    // the order of the fields, and the focus goes to the first.
    Retype(Dialog->CFIpAddressEdit, "");
    Retype(Dialog->CFSubnetmaskEdit, "255.255.0");
    Dialog->ApplyBtnClick();
    EXPECT_EQ(Error(), "Missing input IP address, Invalid input Subnetmask: 255.255.0");
    EXPECT_EQ(Dialog->focusWidget(), Dialog->CFIpAddressEdit);
    EXPECT_FALSE(Dialog->WorkerHeld());
    EXPECT_FALSE(Dialog->ApplyBtn->isEnabled());
    SaveRendering("ConfigDeviceForm_coldfire.png");
}

TEST_F(ConfigDeviceFormTest, UsersAskBeforeAWriteThatDisturbsOthers) {
    const struct {
        int Occupied;
        int Answer;
        bool Asked;
        bool Written;
    } cases[] = {{1, mrNo, false, true}, {2, mrNo, true, false}, {2, mrYes, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Occupied) + "/" + std::to_string(c.Answer));
        FillNvs(*Rig.Store, 0, "lab-phm2");
        Users(c.Occupied);
        // The recorder is shared by all cases, so the questions of the case before must go.
        Boxes.Calls.clear();
        Boxes.Answer = c.Answer;
        Open(true, 114, ctUSB, "PHM2-" + std::to_string(Sessions.size()));
        Retype(Dialog->BaudRateEdit, "9600");
        const std::size_t before = Rig.Store->Commands(0x25).size();
        Dialog->ApplyBtnClick();
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Settle());
        EXPECT_EQ(!Boxes.Calls.empty(), c.Asked);
        if (c.Asked) {
            // rfind with position 0 tests whether the text begins this way; what follows the first
            // address is left open.
            EXPECT_EQ(Boxes.Calls[0].Text.rfind(
                          "Other users connected: \r\nConnected users: \r\n          1:  192.168.1.60", 0),
                      0u)
                << Boxes.Calls[0].Text;
        }
        EXPECT_EQ(Rig.Store->Commands(0x25).size() > before, c.Written);
        Dialog->CloseBtnClick();
    }
}

TEST_F(ConfigDeviceFormTest, ApplyHandsTheNewNamesToTheMainWindow) {
    const struct {
        const char* Name;
        std::function<void(TFormConfigDevice&)> Edit;
        const char* HostName;
        const char* IPAddress;
        const char* UsbName;
        const char* BaudRate;
    } cases[] = {
        {"host name", [](TFormConfigDevice& d) { Retype(d.HostNameEdit, "lab-2"); }, "", "", "lab-2", ""},
        {"to DHCP", [](TFormConfigDevice& d) { d.rbDynamicIP->click(); }, "lab-phm2", "", "", ""},
        {"address", [](TFormConfigDevice& d) { Retype(d.ESPIpAddressEdit, "192.168.1.20"); }, "",
         "192.168.1.20", "", ""},
        {"baud rate", [](TFormConfigDevice& d) { Retype(d.BaudRateEdit, "57600"); }, "", "", "", "57600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FillNvs(*Rig.Store, 0, "lab-phm2");
        Users(1);
        std::vector<std::string> seen;
        // The action is called twice around a write: first with the dialog, which then holds the
        // new names, and at the end with null. The recorded "done" behind the four names proves
        // that order.
        Dialog->ConfigWriteAction = [&](TFormConfigDevice* sender) {
            if (sender)
                seen = {sender->NewHostName, sender->NewIPAddress, sender->NewUsbName, sender->NewBaudRate};
            else
                seen.push_back("done");
        };
        Open(true, 114, ctUSB, "PHM2-" + std::to_string(Sessions.size()));
        // Which name is filled depends on what the edit does to the connection. A switch to DHCP
        // makes the old address useless, so the host name is handed over; a new host name on USB
        // changes the name the device is found under there.
        c.Edit(*Dialog);
        Dialog->ApplyBtnClick();
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Settle());
        EXPECT_EQ(seen, (std::vector<std::string>{c.HostName, c.IPAddress, c.UsbName, c.BaudRate, "done"}));
        Dialog->CloseBtnClick();
    }
}

TEST_F(ConfigDeviceFormTest, ANetworkWriteWithoutLoginStartsNothing) {
    Rig.Store->Flash = ColdFireBlock();
    int calls = 0;
    Dialog->ConfigWriteAction = [&](TFormConfigDevice*) { ++calls; };
    Open(false, 62, ctNetwork, "192.168.1.10");
    Retype(Dialog->NickNameEdit, "LAB-8");
    Users(1);
    Dialog->ApplyBtnClick();
    ASSERT_TRUE(Settle());
    // The action ran once, with the dialog, and set no login text. The write therefore never
    // began, and the closing call with null does not come either.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Dialog->WorkerHeld());
    EXPECT_TRUE(Rig.Store->Commands(0x22).empty());
    EXPECT_TRUE(Rig.Store->Commands(0x12).empty());
    // The marks stay for another try.
    EXPECT_TRUE(Dialog->ApplyBtn->isEnabled());
}

TEST_F(ConfigDeviceFormTest, ClosingDuringAReadEndsIt) {
    Rig.Store->Silent = true;
    std::shared_ptr<std::atomic<bool>> reached;
    // The gate has to exist before the reading starts. Open() cannot be used here, since it would
    // wait for the very worker that the gate holds, so its steps are repeated one by one.
    auto release = Gate(500, reached);
    Rig.Peer = ptColdfire;
    Rig.Firmware = 62;
    Rig.List("DEV-1", OVN_HID);
    Sessions.push_back(std::make_unique<TCounter>(0, false, ctUSB, "DEV-1"));
    std::string text = "DEV-1";
    ASSERT_EQ(Multi_OpenConnection(Sessions[0]->MultiID, text, false), msrOk);
    Dialog->InitSession(Sessions[0].get());
    ASSERT_TRUE(RunUntil([&] { return reached->load(); }));
    Dialog->CloseBtnClick();
    release->set_value();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Dialog->Session, nullptr);
    // The clock is still where the gate stopped it, so the reading ended at once instead of
    // waiting out its timeout.
    EXPECT_EQ(Rig.Clock.NowMs(), 500u);
    EXPECT_FALSE(Dialog->gbCAN->isEnabled());
}

TEST_F(ConfigDeviceFormTest, ClosingDuringAWriteStillReopensTheSessions) {
    Rig.Store->Flash = ColdFireBlock();
    Boxes.Answer = mrYes;
    // Firmware 44 cannot tell who is connected, so the dialog asks in every case; the prepared Yes
    // lets the write start.
    TCounter* s = Open(false, 44);
    std::vector<TSessionItem*> handed;
    Dialog->ConfigWriteAction = [&](TFormConfigDevice* sender) {
        // At the end the sender is null, so the session is taken from the dialog, which must still
        // hold it although it was closed in between.
        handed.push_back(sender ? sender->Session : Dialog->Session);
    };
    // The write stops in its reset wait until the test lets it go.
    std::shared_ptr<std::atomic<bool>> reached;
    auto release = Gate(Rig.Clock.NowMs() + 1000, reached);
    Retype(Dialog->NickNameEdit, "LAB-8");
    Dialog->ApplyBtnClick();
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Text,
              "PHM firmware version 44: Cannot check if other users are connected, continue?");
    ASSERT_TRUE(RunUntil([&] { return reached->load(); }));
    Dialog->CloseBtnClick();
    // Unlike a reading, a running write keeps its session after the close, because the sessions
    // have to be opened again when it ends.
    EXPECT_EQ(Dialog->Session, s);
    // Opened again meanwhile: the running write is shown, nothing else starts.
    Sessions.push_back(std::make_unique<TCounter>(1, false, ctUSB, "DEV-2"));
    Dialog->InitSession(Sessions.back().get());
    EXPECT_EQ(Dialog->Session, s);
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "[A] Config Device");
    release->set_value();
    ASSERT_TRUE(Settle());
    // Both calls, before and after the write, saw the counter being written, and not the second
    // one passed in meanwhile. Only then does the dialog let go of it.
    EXPECT_EQ(handed, (std::vector<TSessionItem*>{s, s}));
    EXPECT_EQ(Dialog->Session, nullptr);
    EXPECT_EQ(Rig.Store->Commands(0x22).size(), 1u);
}

TEST_F(ConfigDeviceFormTest, AReadFailureShowsWhatWasReadAndRefusesTheWrite) {
    // A silent store still accepts the connection, so Open() succeeds and only the reading runs
    // into its timeout.
    Rig.Store->Silent = true;
    Open(false, 62);
    EXPECT_EQ(Progress(), "Reading configuration failed: Timeout");
    // The groups open even so and show placeholder values such as 7FFFFFFF. Apply must not send
    // those back to the counter, hence the refusal below.
    EXPECT_TRUE(Dialog->CFgbIP->isEnabled());
    EXPECT_EQ(Dialog->CANRxIDEdit->text().toStdString(), "7FFFFFFF");
    EXPECT_TRUE(Dialog->cbCANRxExtended->isChecked());
    Retype(Dialog->NickNameEdit, "LAB-8");
    Dialog->ApplyBtnClick();
    EXPECT_EQ(Error(), "Configuration not read from the device; nothing written");
    EXPECT_FALSE(Dialog->WorkerHeld());
    EXPECT_TRUE(Rig.Store->Commands(0x22).empty());
}

TEST_F(ConfigDeviceFormTest, HotPlugDetachDuringTheWaitIsShown) {
    Dialog->UsbWait.Begin();
    // The notice comes from another thread, as a hot-plug callback does. It is over after join(),
    // but the text changes only when the GUI thread processes its events.
    std::thread([this] { Dialog->UsbDetached(0x1234, 1); }).join();
    EXPECT_TRUE(RunUntil([this] { return Progress() == "...resetted"; }));
    EXPECT_EQ(Dialog->UsbWait.waitState, waitDetachedAttach);
}

TEST_F(ConfigDeviceFormTest, ALongErrorListWrapsInsideTheDialog) {
    FillNvs(*Rig.Store, 0x29, "lab-phm2");
    Open(true, 114, ctUSB, "PHM2-errors");
    Dialog->show();
    // Eight fields are wrong at once, which gives a list too long for one line.
    Retype(Dialog->ESPIpAddressEdit, "");
    Retype(Dialog->ESPSubnetmaskEdit, "255.255.0");
    Retype(Dialog->ESPGatewayEdit, "1.2");
    Retype(Dialog->CANRxIDEdit, "");
    Retype(Dialog->CANTxIDEdit, "");
    Retype(Dialog->HostNameEdit, "");
    Retype(Dialog->BaudRateEdit, "9650");
    Retype(Dialog->PPIoffsetEdit, "5000");
    Dialog->ApplyBtnClick();
    // A further edit shows the warning under the errors.
    Retype(Dialog->BaudRateEdit, "9651");
    // The new texts change the layout, which is settled only after the events have run; the
    // positions below would otherwise be old ones.
    QCoreApplication::processEvents();
    EXPECT_EQ(Error(),
              "Missing input IP address, Invalid input Subnetmask: 255.255.0, Invalid input Standard "
              "gateway: 1.2, Missing input CAN Receive ID, Missing input CAN Transmit ID, Missing input "
              "Host name, Invalid input Baud rate: 9650, PPI offset too large");
    for (QLabel* label : {Dialog->ErrorLabel, Dialog->WarningLabel}) {
        ASSERT_TRUE(label->isVisible());
        // The label's place is converted to the dialog's coordinates, as its own are relative to
        // its parent. Lying inside is not enough: the height must also hold every wrapped line at
        // this width, or the text would be cut.
        const QRect shown(label->mapTo(Dialog.get(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(Dialog->rect().contains(shown)) << label->objectName().toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << label->objectName().toStdString();
    }
    SaveRendering("ConfigDeviceForm_errors.png");
}

TEST_F(ConfigDeviceFormTest, AfterAWriteThatDidNotHappenApplySendsTheUsersValues) {
    enum class TMiss { OtherUsers, NoLogin, FailedWrite };
    const struct {
        const char* Name;
        TMiss Miss;
        std::int32_t Connection;
    } cases[] = {
        {"No to the other users", TMiss::OtherUsers, ctUSB},
        {"cancelled login", TMiss::NoLogin, ctNetwork},
        {"failed write", TMiss::FailedWrite, ctUSB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Rig.Store->Flash = ColdFireBlock();
        // Each case may miss its write for one reason only. Two occupied slots raise the question
        // just where No is to be answered; in the other cases nothing but the login or the failing
        // command stands in the way.
        Users(c.Miss == TMiss::OtherUsers ? 2 : 1);
        Boxes.Answer = c.Miss == TMiss::OtherUsers ? mrNo : mrYes;
        if (c.Miss == TMiss::FailedWrite) Rig.Store->FailingCommands = {0x22};
        const std::string name = c.Connection == ctNetwork
                                     ? "192.168.1." + std::to_string(20 + Sessions.size())
                                     : "DEV-" + std::to_string(Sessions.size());
        bool login = false;
        // Declared before the action, which captures it by reference and uses it only after a
        // write, when Open() has long set it.
        TCounter* s = nullptr;
        // The main window's part: the login, and the sessions opened again after the write.
        Dialog->ConfigWriteAction = [&](TFormConfigDevice* sender) {
            if (sender && login) sender->LoginText = "ABCDEFGH";
            std::string text = name;
            // A null sender means the write is over. The connection has to be open again before
            // the dialog can read the counter once more.
            if (!sender) Multi_OpenConnection(s->MultiID, text, false);
        };
        s = Open(false, 62, c.Connection, name);
        const std::size_t before = Rig.Store->Commands(0x22).size();

        Retype(Dialog->NickNameEdit, "LAB-8");
        Dialog->ApplyBtnClick();
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Settle());
        // A failed write is followed by another reading, so there is more work to wait for than
        // after a refused one.
        ASSERT_TRUE(Settle());
        // A failed write is followed by what the counter really holds.
        EXPECT_EQ(Dialog->NickNameEdit->text().toStdString(),
                  c.Miss == TMiss::FailedWrite ? "LAB-7" : "LAB-8");

        Boxes.Answer = mrYes;
        login = true;
        Rig.Store->FailingCommands.clear();
        Retype(Dialog->NickNameEdit, "LAB-8");
        Dialog->ApplyBtnClick();
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Settle());
        // Had the first attempt's values been kept as if they were stored, the second Apply would
        // find no difference and send nothing.
        EXPECT_NE(Progress(), "Configuration already set; remain unchanged");
        const std::vector<std::string> writes = Rig.Store->Commands(0x22);
        // The store also records a command it lets fail, so that case counts two writes, the
        // others one.
        ASSERT_EQ(writes.size(), before + (c.Miss == TMiss::FailedWrite ? 2u : 1u));
        // The first two bytes are the command; then come the name and the zero that ends it.
        EXPECT_EQ(writes.back().substr(2, 6), std::string("LAB-8", 5) + '\0');
        Dialog->CloseBtnClick();
    }
}

TEST_F(ConfigDeviceFormTest, LateRepliesOfAReadingThatGaveUpChangeNoItemAndNoOptionBit) {
    FillNvs(*Rig.Store, 0x29, "lab-phm2");
    Users(1);
    // The first reading gives up on item 5; the answers from there on come later.
    for (int item = 5; item <= 10; ++item)
        Rig.Store->IntegerDelayMs[item] = 6000;
    TCounter* s = Open(true, 114, ctUSB, "PHM2-late");
    EXPECT_EQ(Progress(), "Reading configuration failed");
    // The second reading gets its answers without delay, so a wrong value in it can only come from
    // the late replies of the first.
    Rig.Store->IntegerDelayMs.clear();
    Rig.Clock.Advance(2000);
    Dialog->CloseBtnClick();

    // The session is still connected, so it goes back into the dialog directly; Open() would
    // create a second counter.
    Dialog->InitSession(s);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Progress(), "Reading configuration successful");
    EXPECT_EQ(Dialog->LabelHWString->text().toStdString(), "PHM, serial, CAN, static IP");
    EXPECT_EQ(Dialog->ESPIpAddressEdit->text().toStdString(), "192.168.1.10");
    EXPECT_EQ(Dialog->HostNameEdit->text().toStdString(), "lab-phm2");
    EXPECT_EQ(Dialog->comboPPIInterval->currentText().toStdString(), "   1 s");

    // To DHCP: item 5 is the counter's own word without the static-IP bit.
    Dialog->rbDynamicIP->click();
    const std::size_t before = Rig.Store->Commands(0x25).size();
    Dialog->ApplyBtnClick();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Settle());
    // The options 0x69 without the static address bit 0x40 are 0x29, and the start byte 0x29 stays
    // on top, which makes 0x29000029. A bit picked up from a late reply would show in this word.
    const std::vector<std::string> writes = Rig.Store->Commands(0x25);
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
              std::vector<std::string>{Bytes({0x85, 0x25, 0x69, 5}) + LE(0x29000029)});
}

TEST_F(ConfigDeviceFormTest, ATimeoutOnTheHostNameStillReadsTheRestAndAllowsAWrite) {
    FillNvs(*Rig.Store, 0, "lab-phm2");
    Rig.Store->SilentStrings = {0};
    Users(1);
    Open(true, 114, ctUSB, "PHM2-silent");
    EXPECT_EQ(Progress(), "Reading configuration failed");
    // String 1 was still asked for after string 0 had timed out, so one missing answer does not
    // end the reading.
    EXPECT_EQ(Rig.Store->Commands(0x45).back(), Bytes({0x85, 0x45, 0x73, 1}));

    Retype(Dialog->BaudRateEdit, "9600");
    const std::size_t before = Rig.Store->Commands(0x25).size();
    Dialog->ApplyBtnClick();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Error().empty()) << Error();
    // The baud rate is stored in hundreds, so 9600 is written to item 9 as 96. No host name is
    // written, although it could not be read.
    const std::vector<std::string> writes = Rig.Store->Commands(0x25);
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
              std::vector<std::string>{Bytes({0x85, 0x25, 0x69, 9}) + LE(96)});
}

TEST_F(ConfigDeviceFormTest, AnEmptyStoredNameAsksOnAColdFireOnlyAndAPhm2GoesByTheShownOne) {
    // A PHM2 that stores no host name shows the default one; a switch to DHCP
    // looks for it under that name, without a question.
    FillNvs(*Rig.Store, 0, "");
    Users(1);
    std::string newHost = "<none>";
    Dialog->ConfigWriteAction = [&](TFormConfigDevice* sender) {
        if (sender) newHost = sender->NewHostName;
    };
    Open(true, 114, ctUSB, "PHM2-noname");
    EXPECT_EQ(Dialog->HostNameEdit->text().toStdString(), "OVN-PHM2");
    Dialog->rbDynamicIP->click();
    // Emptied after the reading, so that what is counted below comes from the two Apply clicks
    // alone.
    Boxes.Calls.clear();
    Dialog->ApplyBtnClick();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Boxes.Calls.empty());
    EXPECT_EQ(newHost, "OVN-PHM2");
    // All write commands are compared, not just the latest, as this is the test's first write. The
    // start byte is 0 here, so only the options 0x29 remain.
    EXPECT_EQ(Rig.Store->Commands(0x25),
              std::vector<std::string>{Bytes({0x85, 0x25, 0x69, 5}) + LE(0x00000029)});
    Dialog->CloseBtnClick();

    // A ColdFire without a nick name is asked, and "No" writes nothing.
    std::string block = ColdFireBlock();
    // The name field is 40 bytes long, and filled with FF it counts as empty. The rest of the
    // block stays valid.
    block.replace(0, 40, std::string(40, '\xFF'));
    Rig.Store->Flash = block;
    Open(false, 62, ctUSB, "DEV-noname");
    // Only the address is edited, yet Apply asks about the name, because the whole block goes back
    // and would carry the empty name along.
    Retype(Dialog->CFIpAddressEdit, "192.168.1.11");
    Boxes.Answer = mrNo;
    Dialog->show();
    Dialog->ApplyBtnClick();
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Text, "Do you really want to clear the nickname?");
    EXPECT_EQ(Progress(), "Nickname missing");
    EXPECT_EQ(Dialog->focusWidget(), Dialog->NickNameEdit);
    EXPECT_FALSE(Dialog->WorkerHeld());
    EXPECT_TRUE(Rig.Store->Commands(0x22).empty());
}

TEST_F(ConfigDeviceFormTest, AnUnknownHardwareWordGoesBackAsItWasRead) {
    std::string block = ColdFireBlock();
    // Bytes 66 and 67 are the lower half of the hardware word, which turns from 04000021 into
    // 04000100, a value the dialog has no text for.
    block[66] = '\x01';
    block[67] = '\x00';
    Rig.Store->Flash = block;
    Users(1);
    Open(false, 62);
    EXPECT_EQ(Dialog->LabelHWString->text().toStdString(), "unknown");
    Retype(Dialog->NickNameEdit, "LAB-8");
    Dialog->ApplyBtnClick();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Settle());
    const std::vector<std::string> writes = Rig.Store->Commands(0x22);
    ASSERT_EQ(writes.size(), 1u);
    // The write carries the whole block of 80 bytes behind two command bytes, 82 in all.
    ASSERT_EQ(writes[0].size(), 2 + block.size());
    // Checks the name and its closing zero; the rest of the name field, up to byte 39, is not
    // compared.
    EXPECT_EQ(writes[0].substr(2, 6), std::string("LAB-8", 5) + '\0');
    // Everything behind the name, the hardware word included, as it came.
    EXPECT_EQ(writes[0].substr(2 + 40), block.substr(40));
}
