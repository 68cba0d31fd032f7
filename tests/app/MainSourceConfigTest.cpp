/*
 * Drives the main window's source actions for nominal frequencies, calibration, RSX settings and
 * device configuration, and checks what reaches the device, the session, the logs and the message
 * boxes. A test registers simulator sessions, stores an answer under a dialog's object name and
 * runs an action; the hook given to the forms looks that answer up in place of a modal loop, and
 * the answer edits the real dialog and hands back its result. The registry, the settings and the
 * recorded boxes are shared state that set-up and tear-down bracket, so tests that run several
 * cases clear the records in between. The second fixture puts a scripted device and its clock
 * behind the configuration dialog, so that a write can be held halfway while the window is used.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/KeyTyping.h"
#include "app/LoginForm.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ConfigDeviceRig.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"

namespace {

// The same digits appear as the number 0x1A2B3C4D in ExpectedToken; the text and the number must
// change together, or no login token matches.
constexpr const char* CPassword = "1A2B3C4D";
// Given to the login form as its random source and to ExpectedToken as an argument, which makes
// the token predictable.
constexpr std::uint32_t CRandom = 0x01020304;

// Two upper-case digits per byte, so "\x85\x12" gives "8512". The loop variable is unsigned
// because a negative char would widen to FFFFFF85, and the three-byte buffer would then keep just
// "FF".
std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// A simulator counter that keeps every command that reaches the source layer.
class TWireCounter : public TOVNSessionItem {
public:
    using TOVNSessionItem::TOVNSessionItem;
    // Raw bytes in the order of sending. AddDemo empties the list after opening, so index 0 is the
    // first command caused by the test itself.
    std::vector<std::string> Sent;
    // Each simulator has a number of its own; set, it names one shared device.
    std::optional<std::int32_t> Serial;
    // Two sessions given the same number count as one device for the main window, which closes and
    // reopens them together around a configuration write.
    std::int32_t GetSerialNumber() override { return Serial ? *Serial : TOVNSessionItem::GetSerialNumber(); }

protected:
    // The copy is taken before the call goes on, because the base method receives the string by
    // non-const reference and could alter it.
    std::int32_t ApiSetCommand(std::string& command) override {
        Sent.push_back(command);
        return TOVNSessionItem::ApiSetCommand(command);
    }
};

// Types each channel's value into its cell and presses "Ok".
// A nominal frequency of 0 cannot be typed: such a row is left as shown.
int ConfirmValues(TFormNomFreq& dialog, const std::function<double(std::int32_t)>& value) {
    // Rows are numbered from 1 like the channels. Mode 0 is the nominal frequency dialog, where a
    // zero row is skipped; in calibration mode, 1, a zero is typed like any other value. The text
    // is built with the window's number format so that it suits the dialog's own parsing.
    for (std::int32_t row = 1; row <= dialog.ChannelCount; ++row)
        if (dialog.Mode != 0 || value(row) != 0.0)
            dialog.SetCellText(1, row,
                               TFormNomFreq::ValueToText(dialog.Mode, value(row), WindowNumberFormat()));
    // The dialog's own handler decides the result, which is read back instead of assumed, so the
    // main window sees what a user's click would have produced.
    dialog.btnOkClick();
    return dialog.result();
}

// Counts the clear requests and still passes each one on, so the graph behaves as usual. Tests
// compare against a count taken beforehand, not against zero.
class TClearCountingGraph : public TGraphicChild {
public:
    using TGraphicChild::TGraphicChild;
    void ClearGraph() override {
        ++Clears;
        TGraphicChild::ClearGraph();
    }
    int Clears = 0;
};

class MainSourceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session layer and the settings come up before the forms are built on them. TearDown
        // goes the other way: the forms are destroyed first, while the sessions they point to
        // still exist.
        Multi_Initialize();
        App.LoadSettings();
        // ExpectedToken reads this same file, so the expected token and the one the program builds
        // rest on the same two values.
        App.Folder.Write("QTR_Deploy.ini", "LoginXorConstant=5A5AA5A5\nLoginTokenOrder=40516273\n");
        TMainFormOptions options = App.Options();
        // Stands in for running a dialog modally. The name is recorded even when no answer is
        // stored, and a dialog without an answer counts as cancelled; a test gets a cancelled
        // login simply by not calling AcceptLogin.
        options.RunModal = [this](QDialog& dialog) {
            const std::string name = dialog.objectName().toStdString();
            Shown.push_back(name);
            const auto answer = Answers.find(name);
            return answer == Answers.end() ? int(QDialog::Rejected) : answer->second(dialog);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        // A plain pointer into Forms, which keeps the ownership; it is valid until TearDown resets
        // Forms.
        Form = Forms->MainForm.get();
        Form->Started = true;
        Forms->FormLogin->Random = [] { return CRandom; };
    }
    void TearDown() override {
        Forms.reset();
        Multi_Finalize();
    }

    // Listed with its controls like a new source, opened on the simulator, then
    // seen by the main window as connected the given way.
    TWireCounter* AddDemo(std::int32_t connectionType, bool open = true) {
        // The next free index, so sessions are appended: the first one added in a test is source
        // 0, which many tests pass as a literal.
        const std::int32_t index = GetSessionRegistry()->Count();
        auto session = std::make_unique<TWireCounter>(
            DebugConf->MainLogId, index, [this](TSessionItem* s) { Form->SessionStateChanged(s); },
            [this](std::int32_t s, std::int32_t code, std::int32_t subCode, const std::string& text,
                   std::int32_t kind,
                   bool viaThread) { Form->AddMessage(s, code, subCode, text, kind, viaThread); });
        // Opened as demo data whatever type the caller asked for; the requested type is set
        // further down, after the opening, so no network or serial device is needed.
        session->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Lab");
        // Taken before the move below, which leaves the unique pointer empty. The registry owns
        // the session from then on, and callers must not delete it.
        TWireCounter* raw = session.get();
        GetSessionRegistry()->Put(index, std::move(session));
        Form->CreateSessionControls(*raw);
        if (open) {
            EXPECT_TRUE(Form->OpenDevice(*raw, true));
        }
        // Changed behind the session's back once it is open: the checks in the main window see a
        // network, serial or CAN source while the simulator goes on answering.
        raw->ConnectionType = connectionType;
        // Drops what the opening itself sent, so a test can claim that nothing was sent.
        raw->Sent.clear();
        return raw;
    }

    // Stores an answer that enters the password and runs the form's real OK handler, so the token
    // is built by the program and not by the test.
    void AcceptLogin() {
        Answers["FormLogin"] = [](QDialog& dialog) {
            auto& login = static_cast<TFormLogin&>(dialog);
            login.NumberInput->setText(CPassword);
            login.okBtnClick();
            return login.result();
        };
    }
    // Reads the deploy file at the time of the call, so the file must still be there. A failed
    // read is reported with its error text and does not stop the test.
    std::string ExpectedToken() const {
        TLoginProtocol protocol;
        std::string error;
        EXPECT_TRUE(ReadLoginProtocol(App.Folder.File("QTR_Deploy.ini"), protocol, error)) << error;
        return BuildLoginToken(0x1A2B3C4D, protocol, CRandom);
    }
    // The calibration dialog confirmed with these values for channels 1 to 24.
    void AnswerCalibration(bool use, bool write, double value) {
        // The parameters are captured by value because the answer runs later, after this method
        // has returned.
        Answers["FormNomFreq"] = [use, write, value](QDialog& dialog) {
            auto& nomFreq = static_cast<TFormNomFreq&>(dialog);
            // setChecked does not emit the clicked signal in Qt, so the click handler is called by
            // hand for the dialog to follow the new state.
            nomFreq.cbUseDeviceCalib->setChecked(use);
            nomFreq.cbUseDeviceCalibClick();
            nomFreq.WriteDevice = write;
            return ConfirmValues(nomFreq, [value](std::int32_t) { return value; });
        };
    }

    // Searches the whole log written so far. Tests with several cases therefore look for text that
    // contains the session's name, or remember a starting offset.
    bool InDebugLog(const std::string& text) const { return App.DebugText().find(text) != std::string::npos; }
    // Every file the program wrote into its folder, logs of every kind included.
    bool InAnyFile(const std::string& text) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(App.Folder.Dir())) {
            if (!entry.is_regular_file()) continue;
            // Binary mode keeps the bytes as they are on disk; a raw token can contain bytes that
            // a text mode would translate.
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            if (content.str().find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Covers both places where a user could read a text: the message list and the message boxes.
    bool InAnyMessage(const std::string& text) const {
        for (const TMessageItem& message : Form->MessagesCopy())
            if (message.Text.find(text) != std::string::npos) return true;
        for (const auto& call : App.Boxes.Calls)
            if (call.Text.find(text) != std::string::npos) return true;
        return false;
    }
    // Keeps the order of the calls. Comparing the whole vector also shows that no further box of
    // that kind appeared.
    std::vector<std::string> Boxes(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& call : App.Boxes.Calls)
            if (call.Kind == kind) texts.push_back(call.Text);
        return texts;
    }
    bool WasShown(const std::string& name) const {
        return std::find(Shown.begin(), Shown.end(), name) != Shown.end();
    }

    // Declared ahead of Forms, so the folder is destroyed after them even if TearDown did not run
    // to its end.
    TAppFolder App{"srccfg"};
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    // Keyed by the dialog's object name and looked up each time a dialog runs, so a test can
    // replace an answer between two actions. Answers that capture by reference depend on the
    // locals of the test body.
    std::map<std::string, std::function<int(QDialog&)>> Answers;
    std::vector<std::string> Shown;
};

// The flash block of a ColdFire counter named LAB-7 with a fixed address.
std::string CounterFlash() {
    std::string block = "LAB-7";
    // The zero byte ends the name after five characters, and the resize fills the rest of a
    // 48-byte field with 0xFF. The 32 bytes appended below bring the block to 80.
    block.push_back('\0');
    block.resize(48, '\xFF');
    const unsigned char rest[] = {0, 0, 0, 0x2A, 192, 168, 1, 10,   255, 255, 255, 0,    192, 168, 1, 1,
                                  4, 0, 0, 0x21, 0,   0,   1, 0x23, 0,   0,   4,   0x56, 0,   0,   0, 7};
    // Appended with an explicit length, since the data contains zero bytes that would end a C
    // string early.
    block.append(reinterpret_cast<const char*>(rest), sizeof rest);
    return block;
}

// A ColdFire counter on USB behind the scripted configuration device, in a
// session of the main window; the dialog's worker runs on the rig's clock.
class MainSourceConfigWriteTest : public MainSourceConfigTest {
protected:
    // The base set-up has to run first because it creates the form that receives the pointers.
    // Both point into Rig, so the rig must outlive the dialog's worker.
    void SetUp() override {
        MainSourceConfigTest::SetUp();
        Forms->FormConfigDevice->Clock = &Rig.Clock;
        Forms->FormConfigDevice->Net = &Rig.Net;
    }
    void TearDown() override {
        // Nothing of a write outlives the rig's clock; a held one is let go first.
        if (FRelease) {
            try {
                // Throws if the test has already kept the promise, and that case needs no action.
                // A test that stopped early gets its write released here, as otherwise the
                // callback would go on waiting.
                FRelease->set_value();
            } catch (const std::future_error&) {
            }
        }
        // The worker uses the rig's clock and net, so it is stopped before the base class destroys
        // the forms.
        Forms->FormConfigDevice->StopWorker();
        MainSourceConfigTest::TearDown();
    }

    // The scripted device is listed before the opening, which needs to find it by name. AddDemo is
    // told not to open, so its demo parameters can be replaced with the USB ones first.
    TOVNSessionItem* AddCounter(const std::string& name) {
        Rig.List(name, OVN_HID);
        TWireCounter* counter = AddDemo(ctUSB, false);
        counter->SetOpenParams(name, ctUSB, 0x00FF00, "Lab");
        EXPECT_TRUE(Form->OpenDevice(*counter, true));
        return counter;
    }
    // In the dialog: the nick name LAB-8 applied, the dialog closed while the
    // write waits in its reset until the returned promise is kept.
    std::shared_ptr<std::promise<void>> StartHeldWrite() {
        // Questions raised while the write is being started are answered with yes. The answer
        // stays in force afterwards, so a test that wants a refusal sets its own after this call.
        App.Boxes.Answer = mrYes;
        // Shared because the test, the fixture and the callback on the clock all need the pair
        // beyond this method, and because std::function requires a copyable callable, which a
        // promise is not.
        auto release = std::make_shared<std::promise<void>>();
        auto released = std::make_shared<std::shared_future<void>>(release->get_future().share());
        // Atomic because the callback sets it while the GUI thread polls it.
        auto held = std::make_shared<std::atomic<bool>>(false);
        Answers["FormConfigDevice"] = [this, held, released](QDialog& dialog) {
            auto& config = static_cast<TFormConfigDevice&>(dialog);
            // Editing starts when the worker is no longer held, so the dialog is ready for the new
            // name.
            EXPECT_TRUE(RunUntil([&] { return !config.WorkerHeld(); }));
            // Has to be registered before Apply. The write that Apply starts carries the rig's
            // clock past this point, 1000 ms on, where the callback reports itself and then blocks
            // until the promise is kept.
            Rig.Clock.At(Rig.Clock.NowMs() + 1000, [held, released] {
                *held = true;
                released->wait();
            });
            config.NickNameEdit->selectAll();
            // The leading backspace deletes the selected old name, and the new one is then typed
            // key by key.
            TypeText(config.NickNameEdit, "\bLAB-8");
            config.ApplyBtnClick();
            // Closing before this point would test something else: the write must already be stuck
            // when the dialog goes away.
            EXPECT_TRUE(RunUntil([&] { return held->load(); }));
            config.CloseBtnClick();
            return int(QDialog::Rejected);
        };
        Form->SourceConfigExecute(0);
        EXPECT_TRUE(held->load());
        // The fixture keeps a share, so TearDown can release the write even if the test fails
        // before doing so.
        FRelease = release;
        return release;
    }
    // Runs the GUI until ready() (bounded).
    static bool RunUntil(const std::function<bool()>& ready) {
        // Measured in real time and not on the rig's clock, which may be standing still. A
        // condition that is never met ends in a failed expectation after 20 seconds instead of a
        // hang.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Asked once more so that a condition met during the last round of events still counts.
        return ready();
    }

    TConfigSourceRig Rig;

private:
    // Null until StartHeldWrite has run, which tells TearDown whether there is a write to release.
    std::shared_ptr<std::promise<void>> FRelease;
};

} // namespace

TEST(ConfigWriteOpenString, KeepsTheOptionsAroundTheNewDeviceName) {
    // Just the argument that belongs to the connection type matters, and an empty one means no
    // change. A separator in the first position does not count as one: ":5025" is replaced as a
    // whole, and " USERID=1" gets the rate appended at its end.
    const struct {
        std::string Old;
        std::int32_t Type;
        std::string Usb, Address, Baud;
        std::string Expected;
    } cases[] = {
        // USB and network: the new name, then everything from the first ':' or blank.
        {"PHM-0042 USERID=2", ctUSB, "PHM-0077", "", "", "PHM-0077 USERID=2"},
        {"PHM-0042:x USERID=2", ctUSB, "PHM-0077", "", "", "PHM-0077:x USERID=2"},
        {"PHM-0042", ctUSB, "PHM-0077", "", "", "PHM-0077"},
        {"192.168.1.10:5025 USERID=1", ctNetwork, "", "10.0.0.7", "", "10.0.0.7:5025 USERID=1"},
        {"192.168.1.10", ctNetwork, "", "10.0.0.7", "", "10.0.0.7"},
        {":5025", ctNetwork, "", "10.0.0.7", "", "10.0.0.7"},
        // Serial: the port, ':' and the new rate, then the options after the first blank.
        {"/dev/ttyUSB0:115200 USERID=1", ctSerial, "", "", "9600", "/dev/ttyUSB0:9600 USERID=1"},
        {"/dev/ttyUSB0:115200", ctSerial, "", "", "9600", "/dev/ttyUSB0:9600"},
        {"/dev/ttyUSB0", ctSerial, "", "", "9600", "/dev/ttyUSB0:9600"},
        {"/dev/ttyUSB0 USERID=1", ctSerial, "", "", "9600", "/dev/ttyUSB0:9600 USERID=1"},
        {" USERID=1", ctSerial, "", "", "9600", " USERID=1:9600"},
        // Nothing new for the string's own kind: unchanged.
        {"192.168.1.10", ctNetwork, "PHM-0077", "", "9600", "192.168.1.10"},
        {"/dev/ttyUSB0:115200", ctSerial, "", "10.0.0.7", "", "/dev/ttyUSB0:115200"},
        {"DemoData", ctDemoNone, "PHM-0077", "10.0.0.7", "9600", "DemoData"},
    };
    // The old string and the type are printed on failure because the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(ConfigWriteOpenString(c.Old, c.Type, c.Usb, c.Address, c.Baud), c.Expected)
            << c.Old << " type " << c.Type;
}

TEST_F(MainSourceConfigTest, NominalFrequenciesSkipZeroAndClearOnlyTheSessionsGraphsWhenChanged) {
    // Must be installed before the views are created, since the casts below rely on each graph
    // being the counting type.
    Form->ChildRegistry().SetViewFactory(
        vtGraphic, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
            return new TClearCountingGraph(nullptr, index, session, std::move(onEvent));
        });
    TWireCounter* a = AddDemo(ctDemoNone);
    TWireCounter* b = AddDemo(ctDemoNone);
    auto* onA = static_cast<TClearCountingGraph*>(Form->CreateChildView(vtGraphic, a, false));
    auto* onB = static_cast<TClearCountingGraph*>(Form->CreateChildView(vtGraphic, b, false));
    // Belongs to b and shows a as its second session, so a change to a must clear it while the
    // other graph of b stays.
    auto* secondA = static_cast<TClearCountingGraph*>(Form->CreateChildView(vtGraphic, b, false));
    ASSERT_TRUE(onA && onB && secondA);
    secondA->SetSecondSession(a);
    // Gives channel 2 a value that the dialog leaves alone, to show that a skipped zero does not
    // overwrite it.
    a->SetNomFreq(2, 5e6);

    // "For all devices" is offered in expert mode only.
    Forms->FormNomFreq->SetProfiMode(true);
    // Starts as true so that the false expected later proves the dialog was read: the
    // application-wide switch is off at first.
    bool presetAll = true;
    bool allDevices = true;
    double channel1 = 10e6;
    Answers["FormNomFreq"] = [&](QDialog& dialog) {
        auto& nomFreq = static_cast<TFormNomFreq&>(dialog);
        EXPECT_EQ(nomFreq.Mode, 0);
        EXPECT_EQ(nomFreq.Session, a);
        presetAll = nomFreq.GetAllDevices();
        nomFreq.SetAllDevices(allDevices);
        // Channel 1 gets the value and the other rows a zero, which ConfirmValues leaves untyped.
        // The value is captured by reference, so a later run can change it without a new answer.
        return ConfirmValues(nomFreq, [&](std::int32_t c) { return c == 1 ? channel1 : 0.0; });
    };
    // Baselines, because creating the views or setting a frequency may already have cleared a
    // graph.
    const int clearsA = onA->Clears, clearsB = onB->Clears, clearsSecond = secondA->Clears;
    Form->ActionByName("SourceNomFreq")->trigger();

    EXPECT_FALSE(presetAll);
    EXPECT_EQ(a->GetNomFreq(1), 10e6);
    EXPECT_EQ(a->GetNomFreq(2), 5e6);
    // "For all devices" stores the values in the application's settings; the other session's own
    // frequency stays at 0.
    EXPECT_EQ(b->GetNomFreq(1), 0.0);
    EXPECT_TRUE(Settings->GlobalNomFrequ);
    // Checks the stored key as well as the flag in memory.
    EXPECT_TRUE(Settings->ReadBool("GlobalNomFrequ", false));
    EXPECT_EQ(Settings->GetNomFreq(1), 10e6);
    // The untouched row hands back its own frequency, which "for all devices" takes.
    EXPECT_EQ(Settings->GetNomFreq(2), 5e6);
    EXPECT_EQ(onA->Clears, clearsA + 1);
    EXPECT_EQ(secondA->Clears, clearsSecond + 1);
    EXPECT_EQ(onB->Clears, clearsB);

    // The same values again change nothing, so nothing is cleared; a session
    // value without "for all devices" leaves the application's alone.
    Form->SourceNomFreqExecute(0);
    EXPECT_EQ(onA->Clears, clearsA + 1);
    // The first run switched the application-wide frequencies on, so the dialog now opens with the
    // box preset.
    EXPECT_TRUE(presetAll);
    allDevices = false;
    channel1 = 12e6;
    Form->SourceNomFreqExecute(0);
    EXPECT_EQ(a->GetNomFreq(1), 12e6);
    EXPECT_FALSE(Settings->GlobalNomFrequ);
    // The session moved to 12 MHz while the application keeps the 10 MHz from the first run.
    EXPECT_EQ(Settings->GetNomFreq(1), 10e6);
    // Two clears in three runs: one for 10 MHz, none for the repeat, one for 12 MHz.
    EXPECT_EQ(onA->Clears, clearsA + 2);
}

TEST_F(MainSourceConfigTest, CalibrationEqualToTheDevicesOnlySwitchesItsUseOn) {
    TWireCounter* a = AddDemo(ctNetwork);
    a->SetUseDeviceCalibration(false);
    // Taken before the dialog runs, so the answer can type back exactly what the device already
    // holds.
    const TChannelValues held = a->IVC_DM->GetCalibration();
    TSessionItem* preset = nullptr;
    std::int32_t mode = -1;
    Answers["FormNomFreq"] = [&](QDialog& dialog) {
        auto& nomFreq = static_cast<TFormNomFreq&>(dialog);
        preset = nomFreq.Session;
        mode = nomFreq.Mode;
        nomFreq.cbUseDeviceCalib->setChecked(true);
        nomFreq.cbUseDeviceCalibClick();
        nomFreq.WriteDevice = true;
        // Channels count from 1 and the array from 0, so channel 1 reads held[0].
        return ConfirmValues(nomFreq, [&](std::int32_t c) { return held[static_cast<std::size_t>(c - 1)]; });
    };
    Form->ActionByName("SourceCalibrate")->trigger();

    EXPECT_TRUE(a->UseDeviceCalibration);
    // Writing was requested on a network source, yet equal values lead to no question, no login
    // and no command.
    EXPECT_TRUE(a->Sent.empty());
    EXPECT_FALSE(WasShown("FormLogin"));
    EXPECT_TRUE(App.Boxes.Calls.empty());
    // The dialog edits the interval-counter copy that carries the values.
    EXPECT_EQ(mode, 1);
    // Stops here on null, because the lines below dereference the pointer.
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset, a->GetTwin());
    EXPECT_TRUE(preset->IsCopy);

    // Unchecked switches the use off; checked without writing does nothing.
    AnswerCalibration(false, true, 5.0);
    Form->SourceCalibrateExecute(0);
    EXPECT_FALSE(a->UseDeviceCalibration);
    AnswerCalibration(true, false, 5.0);
    Form->SourceCalibrateExecute(0);
    EXPECT_FALSE(a->UseDeviceCalibration);
    EXPECT_TRUE(a->Sent.empty());
}

TEST_F(MainSourceConfigTest, NewCalibrationNeedsConsentAndNoSerialLine) {
    // The question comes before the refusal. On a serial line the answer no gives just the cancel
    // entry, while yes leads to the error box.
    const struct {
        std::int32_t Connection;
        int Answer;
        std::vector<std::string> ErrorBoxes;
        const char* LogLine;
    } cases[] = {
        {ctSerial, mrNo, {}, "Change calibration data canceled"},
        {ctSerial,
         mrYes,
         {"Sorry!\nChanging calibration data via serial connection is not possible."},
         nullptr},
        {ctNetwork, mrNo, {}, "Change calibration data canceled"},
    };
    // Each case adds another session, so the action takes the session's own index and the log is
    // searched by its name.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Connection) + "/" + std::to_string(c.Answer));
        TWireCounter* s = AddDemo(c.Connection);
        // A precondition of the case: with a change that counts as safe, the question expected
        // below would have no reason to appear.
        ASSERT_FALSE(s->IsCalibrationChangeSafe());
        App.Boxes.Calls.clear();
        App.Boxes.Answer = c.Answer;
        AnswerCalibration(true, true, 12.5);
        Shown.clear();
        Form->SourceCalibrateExecute(s->Index);

        // An assertion and not an expectation, since the next lines index the first call.
        ASSERT_FALSE(App.Boxes.Calls.empty());
        EXPECT_EQ(App.Boxes.Calls[0].Kind, "question");
        EXPECT_EQ(App.Boxes.Calls[0].Text,
                  "Next measurement will be corrupted, if calibration is changed!\nContinue?");
        EXPECT_EQ(App.Boxes.Calls[0].Caption, "Changing IVC calibration data");
        EXPECT_EQ(Boxes("error"), c.ErrorBoxes);
        EXPECT_TRUE(s->Sent.empty());
        EXPECT_FALSE(WasShown("FormLogin"));
        EXPECT_FALSE(InDebugLog(s->Name + ".UserChangedDeviceCalibration"));
        if (c.LogLine) {
            EXPECT_TRUE(InDebugLog(c.LogLine));
        }
    }
}

TEST_F(MainSourceConfigTest, NetworkCalibrationLogsInFirstAndTheTokenIsNeverShownOrLogged) {
    TWireCounter* a = AddDemo(ctNetwork);
    App.Boxes.Answer = mrYes;
    AnswerCalibration(true, true, 12.5);
    AcceptLogin();
    Form->SourceCalibrateExecute(0);

    const std::string token = ExpectedToken();
    // Guards the comparison below: an empty token would reduce the expected login to its two
    // command bytes.
    ASSERT_EQ(token.size(), 8u);
    ASSERT_FALSE(a->Sent.empty());
    // The login is the first command on the wire: two command bytes followed by the raw token. The
    // explicit length 2 fixes where the command ends.
    EXPECT_EQ(a->Sent[0], std::string("\x85\x12", 2) + token);
    EXPECT_TRUE(InDebugLog("Calibration data: network login needed"));
    EXPECT_TRUE(InDebugLog(a->Name + ".UserChangedDeviceCalibration"));
    // The log shows the command bytes in hex and asterisks in place of the token.
    EXPECT_TRUE(InDebugLog(a->Name + ".SendCommand 8512****"));
    Form->MessagesUpdate();
    EXPECT_TRUE(InAnyMessage("Cmd Network login"));
    // Looks for the secret as hex text, as raw bytes and as the typed password, since a leak could
    // take any of these forms.
    for (const std::string& secret : {Hex(token), token, std::string(CPassword)}) {
        EXPECT_FALSE(InAnyFile(secret)) << Hex(secret);
        EXPECT_FALSE(InAnyMessage(secret)) << Hex(secret);
    }
}

TEST_F(MainSourceConfigTest, CancelledLoginChangesNothingOnTheDevice) {
    // Calibration and RSX settings alike.
    TWireCounter* a = AddDemo(ctNetwork);
    // RSX settings need a session with a phase part; without it the second action would end before
    // its dialog.
    a->FPHMOnly = true;
    App.Boxes.Answer = mrYes;
    AnswerCalibration(true, true, 12.5);
    Answers["FormRSX"] = [](QDialog& dialog) {
        auto& rsx = static_cast<TFormRSX&>(dialog);
        // Differs from the session's present settings, so the action has a change to write and
        // goes on to the login.
        rsx.EditedSettings.Channels[0] = {10e6, 9e6, 1.0L, true};
        rsx.OkBtnClick();
        return rsx.result();
    };
    Form->SourceCalibrateExecute(0);
    Form->SourceRSXSettingsExecute(0);

    // The dialog comes first and the login follows once it is confirmed. The second action asks
    // for the login again after the first was cancelled.
    EXPECT_EQ(Shown, (std::vector<std::string>{"FormNomFreq", "FormLogin", "FormRSX", "FormLogin"}));
    EXPECT_EQ(Boxes("error"), (std::vector<std::string>{
                                  "Network connection needs login to change calibration data!",
                                  "Network connection needs login to change PHM High Resolution Channels!"}));
    EXPECT_TRUE(a->Sent.empty());
    EXPECT_FALSE(InDebugLog(a->Name + ".UserChangedDeviceCalibration"));
    EXPECT_FALSE(InDebugLog(a->Name + ".SetRSXSettings"));
}

TEST_F(MainSourceConfigTest, WithoutALoginProtocolNoBareLoginCommandIsSent) {
    // SetUp wrote this file. Without it the login form can still be confirmed but yields no token,
    // so ExpectedToken must not be used in this test.
    std::filesystem::remove(App.Folder.File("QTR_Deploy.ini"));
    TWireCounter* a = AddDemo(ctNetwork);
    App.Boxes.Answer = mrYes;
    AnswerCalibration(true, true, 12.5);
    AcceptLogin();
    Form->SourceCalibrateExecute(0);

    EXPECT_TRUE(WasShown("FormLogin"));
    // Not even the two command bytes without a token may go out.
    EXPECT_TRUE(a->Sent.empty());
    EXPECT_EQ(Boxes("error"),
              std::vector<std::string>{"Network connection needs login to change calibration data!"});
    EXPECT_FALSE(InDebugLog(a->Name + ".UserChangedDeviceCalibration"));
}

TEST_F(MainSourceConfigTest, RSXSettingsAskWhenChangedAndRefuseTheSerialLine) {
    // The question depends on a change, the refusal on the line: unchanged settings on a serial
    // source are refused without a question, and unchanged demo settings are applied without a
    // question or a login.
    const struct {
        std::int32_t Connection;
        bool Changed;
        int Answer;
        bool Asked;
        std::vector<std::string> ErrorBoxes;
        bool LoggedIn;
        bool Applied;
    } cases[] = {
        {ctNetwork, true, mrNo, true, {}, false, false},
        {ctSerial,
         true,
         mrYes,
         true,
         {"Sorry!\nChanging PHM High Resolution Channels via serial connection is not possible."},
         false,
         false},
        {ctSerial,
         false,
         mrYes,
         false,
         {"Sorry!\nChanging PHM High Resolution Channels via serial connection is not possible."},
         false,
         false},
        {ctNetwork, true, mrYes, true, {}, true, true},
        {ctDemoNone, false, mrNo, false, {}, false, true},
    };
    AcceptLogin();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Connection) + "/" + std::to_string(c.Changed) + "/" +
                     std::to_string(c.Answer));
        TWireCounter* s = AddDemo(c.Connection);
        s->FPHMOnly = true;
        App.Boxes.Calls.clear();
        App.Boxes.Answer = c.Answer;
        const bool changed = c.Changed;
        Answers["FormRSX"] = [s, changed](QDialog& dialog) {
            auto& rsx = static_cast<TFormRSX&>(dialog);
            EXPECT_EQ(rsx.Session, s);
            if (changed) rsx.EditedSettings.Channels[0] = {10e6, 9e6, 1.0L, true};
            rsx.OkBtnClick();
            return rsx.result();
        };
        const std::string applied = s->Name + ".SetRSXSettings ";
        // The log keeps growing over the cases, so the search for the applied entry starts where
        // this case began.
        const std::size_t before = App.DebugText().size();
        Form->SourceRSXSettingsExecute(s->Index);

        // The empty check comes first and protects the access to the first call.
        const bool asked = !App.Boxes.Calls.empty() && App.Boxes.Calls[0].Kind == "question";
        EXPECT_EQ(asked, c.Asked);
        if (asked) {
            EXPECT_EQ(App.Boxes.Calls[0].Caption, "Changing RSX Settings");
        }
        EXPECT_EQ(Boxes("error"), c.ErrorBoxes);
        // rfind with position 0 tests whether the command starts with the login bytes; the token
        // behind them is not compared here.
        EXPECT_EQ(!s->Sent.empty() && s->Sent[0].rfind(std::string("\x85\x12", 2), 0) == 0, c.LoggedIn);
        EXPECT_EQ(App.DebugText().find(applied, before) != std::string::npos, c.Applied);
    }
}

TEST_F(MainSourceConfigTest, RSXSettingsNeedAPhasePart) {
    TWireCounter* a = AddDemo(ctNetwork);
    a->FPHMOnly = false;
    a->FIVCOnly = true;
    Form->ActionByName("SourceRSXSettings")->trigger();
    // Only source 0 exists, so index 5 has no session at all, whereas the action before it found
    // one without a phase part. The two cases leave different log entries and open no dialog.
    Form->SourceRSXSettingsExecute(5);
    EXPECT_TRUE(Shown.empty());
    EXPECT_TRUE(InDebugLog("TMainForm.SourceRSXSettingsExecute NO PHM-Session 0"));
    EXPECT_TRUE(InDebugLog("TMainForm.SourceRSXSettingsExecute NO ovnSession 5"));
}

TEST_F(MainSourceConfigTest, DeviceConfigurationIsRefusedWithoutDeviceOverSerialAndOverCAN) {
    // The serial refusal depends on the device: the same line is accepted once the session is
    // marked as PHM2. A null error text means the dialog must open.
    const struct {
        std::int32_t Connection;
        bool Open;
        bool PHM2;
        const char* ErrorBox;
    } cases[] = {
        {ctNetwork, false, false, "Device is not responding, no device configuration available"},
        {ctSerial, true, false, "PHM: device configuration not supported via serial connection"},
        {ctCAN, true, false, "Device configuration not supported via CAN"},
        {ctSerial, true, true, nullptr},
        {ctNetwork, true, false, nullptr},
    };
    TSessionItem* configured = nullptr;
    bool hooked = false;
    Answers["FormConfigDevice"] = [&](QDialog& dialog) {
        auto& config = static_cast<TFormConfigDevice&>(dialog);
        configured = config.Session;
        // The main window must have attached its write hook before the dialog runs, as the dialog
        // calls it around a write.
        hooked = static_cast<bool>(config.ConfigWriteAction);
        return int(QDialog::Accepted);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Connection) + "/" + std::to_string(c.Open) + "/" +
                     std::to_string(c.PHM2));
        TWireCounter* s = AddDemo(c.Connection, c.Open);
        s->FIsPHM2 = c.PHM2;
        App.Boxes.Calls.clear();
        Shown.clear();
        // Reset for each case so that a session left over from an earlier one cannot satisfy the
        // check.
        configured = nullptr;
        Form->SourceConfigExecute(s->Index);
        if (c.ErrorBox) {
            EXPECT_EQ(Boxes("error"), std::vector<std::string>{c.ErrorBox});
            EXPECT_TRUE(Shown.empty());
        } else {
            EXPECT_TRUE(App.Boxes.Calls.empty());
            EXPECT_EQ(configured, s);
            EXPECT_TRUE(hooked);
        }
    }
}

TEST_F(MainSourceConfigTest, CancelledLoginBeforeAConfigurationWriteClosesNoSession) {
    TWireCounter* a = AddDemo(ctNetwork);
    TWireCounter* b = AddDemo(ctNetwork);
    std::string tokenSeen = "stale";
    Answers["FormConfigDevice"] = [&](QDialog& dialog) {
        auto& config = static_cast<TFormConfigDevice&>(dialog);
        // A leftover token that the hook has to clear; if it survived a cancelled login, the
        // dialog would take it for a valid one.
        config.LoginText = "stale";
        // The hook is called twice around a write: with the dialog before it, to log in and close
        // the device's sessions, and with null after it, to open them again.
        config.ConfigWriteAction(&config);
        tokenSeen = config.LoginText;
        // The dialog does not write without a token, but it may still report the end.
        config.ConfigWriteAction(nullptr);
        return int(QDialog::Accepted);
    };
    Form->SourceConfigExecute(0);

    EXPECT_TRUE(WasShown("FormLogin"));
    EXPECT_EQ(tokenSeen, "");
    EXPECT_EQ(Boxes("error"),
              std::vector<std::string>{"Network connection needs login to change configuration!"});
    // The login comes before any closing, so cancelling it leaves both sessions connected.
    EXPECT_TRUE(a->Connected);
    EXPECT_TRUE(b->Connected);
    EXPECT_FALSE(InDebugLog("TMainForm.SourceConfigWriteExecute close Session"));
    EXPECT_FALSE(InDebugLog(a->Name + ".CloseDevice"));
    // Nothing was closed, so nothing is opened a second time.
    EXPECT_FALSE(InDebugLog("TMainForm.SourceConfigWriteExecute open Session "));
}

TEST_F(MainSourceConfigTest, AnUnknownSerialNumberMatchesOnlyTheWrittenSession) {
    TWireCounter* unknown = AddDemo(ctNetwork, false);
    TWireCounter* a = AddDemo(ctUSB);
    // Gives the open session the number that the unopened one reports, so a plain comparison would
    // take the two for one device.
    a->Serial = -1;
    ASSERT_EQ(unknown->GetSerialNumber(), -1);
    Answers["FormConfigDevice"] = [&](QDialog& dialog) {
        auto& config = static_cast<TFormConfigDevice&>(dialog);
        config.ConfigWriteAction(&config);
        // Checked between the two calls, because the session is open again by the time the action
        // returns.
        EXPECT_FALSE(a->Connected);
        config.ConfigWriteAction(nullptr);
        return int(QDialog::Accepted);
    };
    Form->SourceConfigExecute(a->Index);

    EXPECT_TRUE(a->Connected);
    // The session was closed before the write and must stay closed: -1 means unknown and does not
    // identify a device.
    EXPECT_FALSE(unknown->Connected);
    EXPECT_FALSE(InDebugLog("TMainForm.SourceConfigWriteExecute open Session " + unknown->ToString()));
}

TEST_F(MainSourceConfigTest, ConfigurationWriteClosesTheDevicesSessionsAndReopensThem) {
    TWireCounter* a = AddDemo(ctNetwork);
    TWireCounter* other = AddDemo(ctNetwork);
    TWireCounter* b = AddDemo(ctNetwork);
    // Two sessions on one device; the third keeps its own number and must be left alone.
    a->Serial = b->Serial = 0x10000042;
    ASSERT_NE(other->GetSerialNumber(), a->GetSerialNumber());
    AcceptLogin();
    std::string tokenSeen;
    // Recorded inside the dialog, between the start and the end of the write; afterwards the
    // sessions are open again and the difference would be gone.
    bool closedDuringWrite = false;
    bool otherOpenDuringWrite = false;
    Answers["FormConfigDevice"] = [&](QDialog& dialog) {
        auto& config = static_cast<TFormConfigDevice&>(dialog);
        config.ConfigWriteAction(&config);
        tokenSeen = config.LoginText;
        closedDuringWrite = !a->Connected && !b->Connected;
        otherOpenDuringWrite = other->Connected;
        config.ConfigWriteAction(nullptr);
        return int(QDialog::Accepted);
    };
    Form->ActionByName("SourceConfig")->trigger();

    EXPECT_EQ(tokenSeen, ExpectedToken());
    EXPECT_TRUE(closedDuringWrite);
    EXPECT_TRUE(otherOpenDuringWrite);
    EXPECT_TRUE(a->Connected);
    EXPECT_TRUE(b->Connected);
    EXPECT_FALSE(InDebugLog(other->Name + ".CloseDevice"));
    // The dialog reported no new name, address or rate, so the device is reopened with the string
    // it had.
    EXPECT_EQ(a->GetOpenString(), "DemoData");
    EXPECT_TRUE(InDebugLog("TMainForm.SourceConfigWriteExecute close Session " + b->ToString()));
    EXPECT_TRUE(InDebugLog("TMainForm.SourceConfigWriteExecute open Session " + b->ToString()));
    EXPECT_FALSE(InAnyFile(Hex(tokenSeen)));
    EXPECT_FALSE(InAnyFile(tokenSeen));
}

TEST_F(MainSourceConfigTest, ANewBaudRateIsAppendedToASerialStringWithoutOne) {
    TWireCounter* a = AddDemo(ctSerial);
    // Needed because the configuration of other devices is refused on a serial line.
    a->FIsPHM2 = true;
    Answers["FormConfigDevice"] = [](QDialog& dialog) {
        auto& config = static_cast<TFormConfigDevice&>(dialog);
        config.ConfigWriteAction(&config);
        // Set between the two calls: the hook reads the new rate at the end of the write, when it
        // rebuilds the open string.
        config.NewBaudRate = "9600";
        config.ConfigWriteAction(nullptr);
        // The dialog object belongs to Forms and lives on, so the rate is removed after use.
        config.NewBaudRate.clear();
        return int(QDialog::Accepted);
    };
    Form->SourceConfigExecute(0);

    EXPECT_FALSE(WasShown("FormLogin"));
    // The old string has no ':' and no blank, so the whole of it counts as the port and ":9600" is
    // added.
    EXPECT_EQ(a->GetOpenString(), "DemoData:9600");
    EXPECT_EQ(a->GetFriendlyName(), "Lab");
    EXPECT_EQ(a->ConnectionType, ctSerial);
    EXPECT_TRUE(InDebugLog(
        "TMainForm.SourceConfigWriteExecute change Baudrate OpenString: old=DemoData new=DemoData:9600"));
    EXPECT_TRUE(a->Connected);
}

TEST_F(MainSourceConfigWriteTest, WhileAWriteRunsItsSessionsStayAndTheCloseWaitsForIt) {
    // Filled before the counter is opened, so the device has its content when it is first
    // contacted.
    Rig.Store->Flash = CounterFlash();
    TOVNSessionItem* counter = AddCounter("PHM-0042");
    const std::shared_ptr<std::promise<void>> release = StartHeldWrite();
    ASSERT_TRUE(Forms->FormConfigDevice->WriteRunning());
    EXPECT_FALSE(counter->Connected);

    App.Boxes.Calls.clear();
    Shown.clear();
    for (const char* action : {"SourceRemove", "SourceChange", "SourceReOpen"})
        Form->ActionByName(action)->trigger();
    // Lets requests queued by the actions run, so that the checks below would notice a delayed
    // removal or change.
    QCoreApplication::processEvents();
    EXPECT_EQ(GetSession(0), counter);
    EXPECT_TRUE(Form->SourceRequests.empty());
    EXPECT_FALSE(WasShown("FormConnectionSettings"));
    EXPECT_FALSE(counter->Connected);
    EXPECT_EQ(Boxes("error"),
              (std::vector<std::string>{
                  "The configuration of this device is being written.\r\nRemove Source is possible when the "
                  "device is back.",
                  "The configuration of this device is being written.\r\nChange Source is possible when the "
                  "device is back.",
                  "The configuration of this device is being written.\r\nRe-Open Source is possible when the "
                  "device is back."}));

    // Closing asks, then waits for the write, which goes on meanwhile.
    App.Boxes.Calls.clear();
    // Keeps the promise from the event loop while close() is still waiting on the same thread. The
    // wait therefore has to process events, or the write would never be released.
    QTimer::singleShot(100, [release] { release->set_value(); });
    Form->close();
    EXPECT_EQ(
        Boxes("question"),
        std::vector<std::string>{
            "The configuration of a device is being written.\r\nClose the application when it is done?"});
    EXPECT_FALSE(Forms->FormConfigDevice->WriteRunning());
    // Exactly one write command must have reached the device, so closing neither repeated nor
    // dropped it.
    const std::vector<std::string> writes = Rig.Store->Commands(0x22);
    ASSERT_EQ(writes.size(), 1u);
    // Skips the first two bytes and compares the name with its terminating zero, six bytes in all.
    EXPECT_EQ(writes[0].substr(2, 6), std::string("LAB-8", 5) + '\0');
    // The session keeps the device's new name, and nothing was opened for the end.
    EXPECT_EQ(counter->GetOpenString(), "LAB-8");
    EXPECT_FALSE(counter->Connected);
    EXPECT_FALSE(InDebugLog("TMainForm.SourceConfigWriteExecute open Session "));
}

TEST_F(MainSourceConfigWriteTest, ClosingDuringAWriteCanBeCalledOff) {
    Rig.Store->Flash = CounterFlash();
    AddCounter("PHM-0042");
    const std::shared_ptr<std::promise<void>> release = StartHeldWrite();
    // Set after StartHeldWrite, which leaves the answer at yes.
    App.Boxes.Answer = mrNo;
    // close() returns false when the window refuses the close event, and the write must still be
    // running afterwards.
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Forms->FormConfigDevice->WriteRunning());
    release->set_value();
    // The end of the write is handled in the event loop, so the test pumps events instead of
    // checking at once.
    EXPECT_TRUE(RunUntil([&] { return !Forms->FormConfigDevice->WriteRunning(); }));
    // Not closing: the write's end opens the session again.
    EXPECT_TRUE(InDebugLog("TMainForm.SourceConfigWriteExecute open Session "));
}
