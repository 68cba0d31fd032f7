/*
 * Runs the log definition dialog and the main window's log menus against simulated counters and a
 * demo sensor, then checks the log definitions that come out and the files that get written. The
 * fixture builds the whole application around a temporary folder, keeps a list of the sessions it
 * made and passes every modal dialog of the main window to Answer. A test therefore sets Answer
 * before it triggers the menu entry or button that opens the dialog. Tests of the dialog alone
 * create it themselves, prepare or load it, click its controls and read the definition back. Tests
 * of running logs wait for each new file, note the order in which the files appeared and compare
 * their lines across the file changes.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainCommands.h"
#include "app/MainSessionRig.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "components/OVN_Channels.h"
#include "config/ui/VirtualChannelsForm.h"
#include "fakes/Deadline.h"
#include "fakes/NamedChild.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/LogFileDefinition.h"
#include "protocol/OVN_Header.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr std::int32_t CGreen = 0x00C000;
constexpr std::int32_t CBlue = 0xFF0000;

// Every type is there: the demo counter never runs in raw-data mode.
class TAllTypesDialog : public TFormLogFileDefinition {
public:
    using TFormLogFileDefinition::TFormLogFileDefinition;
    // Both arguments are ignored, so whether the raw-data box is offered depends here on the
    // dialog's expert mode alone, which is what the raw-data test switches.
    bool IsTypeAvailable(TSessionItem*, std::int32_t) override { return true; }
};

// The entry with this caption ("&" left out) in the menu or its submenus.
QAction* MenuEntry(const QMenu* menu, const QString& caption) {
    // Depth first in menu order: an entry's own caption is compared before its submenu is
    // searched, so the first match wins and the title of a submenu can match too.
    for (QAction* item : menu->actions()) {
        // The marks are removed from a copy, so the action keeps its text. Every "&" goes, so the
        // caption has to be given without any.
        if (QString(item->text()).remove('&') == caption) return item;
        if (item->menu())
            if (QAction* found = MenuEntry(item->menu(), caption)) return found;
    }
    // No entry of this menu has the caption. The recursion relies on the null to go on with the
    // next entry, and a caller has to check it before triggering.
    return nullptr;
}

// A log file's lines without their CR LF.
struct TLogFileLines {
    std::string Name;
    std::vector<std::string> Lines;
    // Copies of the lines that are neither empty nor start with "#", in file order. The waits for
    // new files count these, so a file that has only its header so far does not pass as written.
    std::vector<std::string> Data() const {
        std::vector<std::string> data;
        for (const std::string& line : Lines)
            if (!line.empty() && line[0] != '#') data.push_back(line);
        return data;
    }
    // The caption line after "#zone ...": one label per column.
    std::string Labels() const {
        // Starts at the second line because each step looks at the line before. A file without a
        // "#zone " line, or one that ends with it, gives an empty string.
        for (std::size_t i = 1; i < Lines.size(); ++i)
            if (Lines[i - 1].rfind("#zone ", 0) == 0) return Lines[i];
        return std::string();
    }
    // The first message line whole, prefix and padding included, so an exact comparison has to
    // spell out the spaces after "#Message:". Empty when there is none.
    std::string Message() const {
        for (const std::string& line : Lines)
            if (line.rfind("#Message:", 0) == 0) return line;
        return std::string();
    }
};

// The main window with its dialogs, simulated counters and a demo sensor.
class MainLogDefinitionTest : public ::testing::Test {
protected:
    // The order counts: the settings with the log root are loaded before the options are taken and
    // the forms made from them, and Form is set before the graphics and the sensor factory are
    // installed on it.
    MainLogDefinitionTest() {
        Multi_Initialize();
        App.LoadSettings("Debug_LogMain=0\nLogRootFolder=" + Root() + "\n");
        TMainFormOptions options = App.Options();
        options.CreateTimer = StepTimers(Timers);
        // Answer is looked up when a dialog is run, not here, so a test can replace it between two
        // menu actions. While it is empty every modal dialog counts as cancelled.
        options.RunModal = [this](QDialog& dialog) {
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
        UseCountingGraphics(*Form);
        InstallSensorSessionFactory(*Form);
    }
    // Takes down in reverse: sessions while the main window still exists to remove them, then the
    // window, then the Multi library state. Forms is reset by hand because as a member it would
    // only go after this body, that is after Multi_Finalize().
    ~MainLogDefinitionTest() override {
        // Listed holds plain pointers that are dereferenced here, so a test must not remove a
        // listed session itself.
        for (TSessionItem* session : Listed)
            Form->DoSessionRemove(*session);
        Forms.reset();
        Multi_Finalize();
    }

    // Ends with a slash, so a file name can be appended directly and the result compared as text
    // with the name in a definition.
    std::string Root() const { return App.Folder.Dir() + "Logs/"; }

    // Puts a new session under its index into the registry, which takes ownership, and then has
    // the window make its controls. The returned pointer is only borrowed and is also kept for the
    // destructor.
    TSessionItem* List(TSessionItem* session) {
        GetSessionRegistry()->Put(session->Index, std::unique_ptr<TSessionItem>(session));
        Form->CreateSessionControls(*session);
        Listed.push_back(session);
        return session;
    }

    // A simulated counter, open, once its data header and channels are known;
    // nullptr (with a failure saying what was missing) when they did not come.
    TOVNSessionItem* Counter(std::int32_t index, std::int32_t channels, TColor color) {
        // The cast relies on CreateSession giving a TOVNSessionItem for stCounter. The index also
        // decides the letter in the dialogs: 0 is A, 1 is B.
        auto* counter = static_cast<TOVNSessionItem*>(List(Form->CreateSession(stCounter, index)));
        counter->SetOpenParams("DemoData", ctDemoNone, color, "");
        counter->DemoChannels = channels;
        counter->DemoRate = 6;
        Form->UpdateSessionDependents();
        if (!Form->OpenDevice(*counter, true)) {
            // ADD_FAILURE and a null result instead of an ASSERT, which can only be used in
            // functions returning void. The calling test stops by asserting that the pointer is
            // not null.
            ADD_FAILURE() << "counter " << index << " did not open";
            return nullptr;
        }
        // The simulator first reports in its own mode and interval; the header
        // of the settings sent to it resets the data, channel count included,
        // which may come late on a loaded machine. The header word is read
        // under the data's lock, so once it is the settings' one, that reset
        // is over and the channel count read after it is the one that stays.
        const auto settingsIn = [&] {
            // The word is fetched once and then decoded, so mode and interval are judged from the
            // same header and not from two that followed each other. The valid flags are tested
            // before the values they cover.
            const TOVNHeader header(counter->PHM_DM->GetHeaderWord());
            return header.ModeValid && header.Mode == counter->DemoMode && header.IntervalValid &&
                   header.IntervalIndex == counter->DemoRate;
        };
        // The order of the conditions matters: settingsIn() dereferences PHM_DM, so the null test
        // stands before it, and the channel count is read after the header word for the reason
        // given above.
        const auto known = [&] {
            return counter->HasFrequencyData() && counter->PHM_DM && settingsIn() &&
                   counter->PHM_DM->GetChannelCount() == channels && counter->HasIVCPart();
        };
        if (!AwaitWithEvents(known)) {
            // The conditions are evaluated again for the message, so it shows the state after the
            // wait and names the part that was missing. A channel count of -1 stands for a counter
            // without its frequency data object.
            ADD_FAILURE() << "counter " << index << ": no data header of its settings with " << channels
                          << " channels and interval part within " << CLoadedMachineWait.count()
                          << " ms; frequency data " << counter->HasFrequencyData() << ", channels "
                          << (counter->PHM_DM ? counter->PHM_DM->GetChannelCount() : -1) << ", settings' header "
                          << (counter->PHM_DM && settingsIn()) << ", interval part "
                          << counter->HasIVCPart();
            return nullptr;
        }
        return counter;
    }
    // A demo sensor, not opened.
    TSessionItem* Sensor(std::int32_t index) {
        // The last open parameter is the name the dialog shows after the letter: index 1 with
        // "Lab" is listed as "B: Lab", while the counters, opened with an empty one, appear as the
        // letter alone.
        TSessionItem* sensor = List(Form->CreateSession(stSensor, index));
        sensor->SetOpenParams("DemoSensor", ctDemoNone, 0x00A0A0, "Lab");
        return sensor;
    }

    // The files of the log named stem in the log folder, by name.
    std::map<std::string, TLogFileLines> LogFiles(const std::string& stem) const {
        // The map sorts by name as text, which puts "_10" before "_2". A test that needs the order
        // in which files were opened has to record it itself while they appear.
        std::map<std::string, TLogFileLines> files;
        for (const auto& entry : std::filesystem::directory_iterator(Root())) {
            const std::string name = entry.path().filename().string();
            // The underscore belongs to the comparison: the stem "Own" takes "Own_1.txt" but not
            // "Owner_1.txt".
            if (name.rfind(stem + "_", 0) != 0) continue;
            TLogFileLines& file = files[name];
            file.Name = name;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // Whole lines only: the log may be writing the next one.
            std::istringstream whole(text.substr(0, text.rfind('\n') + 1));
            // Without any line feed rfind gives npos, and npos + 1 wraps to 0, so a file that has
            // only just been begun yields no lines instead of half a one.
            for (std::string line; std::getline(whole, line);) {
                // The file is read in binary mode, so the CR of each line end is still there and
                // would otherwise count in the line lengths that tests compare.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                file.Lines.push_back(line);
            }
        }
        return files;
    }
    // Channel c of the dialog's channel grid of that name switched on.
    static ::testing::AssertionResult ChannelOn(QWidget& dialog, const char* grid, int c) {
        // Found fills the pointer only on success, so the grid is touched only then. The result
        // goes back to the test, which decides whether a missing grid ends it. Channels count from
        // 1.
        TOVN_Channels* channels = nullptr;
        ::testing::AssertionResult found = Found(dialog, grid, channels);
        if (found) channels->SetEnabled(c, true);
        return found;
    }
    // Goes by the first character of the entries. A letter that is not in the list leaves the
    // selection as it was, and choosing the entry that is already current makes Qt signal no
    // change.
    void Select(TFormLogFileDefinition& dialog, char letter) {
        for (int i = 0; i < dialog.comboSource->count(); ++i)
            if (dialog.comboSource->itemText(i).startsWith(QChar(letter))) dialog.comboSource->setCurrentIndex(i);
    }
    // Ticks the source box, "Add".
    void AddSource(TFormLogFileDefinition& dialog, char letter, QCheckBox* source = nullptr) {
        // The source is chosen first because the boxes and "Add" apply to the current one. A box
        // already ticked is left alone, since a click would untick it, and a null source adds with
        // the boxes as they stand. Clicking a disabled "Add" does nothing, so a refused source
        // shows only in the panel count.
        Select(dialog, letter);
        if (source && !source->isChecked()) source->click();
        dialog.btnAdd->click();
    }
    // Brings a dialog made by the test to the state the main window gives one for a new log: the
    // window's own test finds the same folder and, for the first log, index 0. ClearDefinition()
    // comes first so that it cannot undo the values set after it.
    void Prepare(TFormLogFileDefinition& dialog, std::int32_t defIndex = 0) {
        dialog.ClearDefinition();
        dialog.SetSessions(GetSessionRegistry());
        dialog.Folder = Root();
        dialog.DefIndex = defIndex;
    }
    // Showing the dialog and handling events lets the layout settle before the picture is taken.
    // The image goes to the current directory for a person to look at; nothing is compared, and
    // the dialog is hidden again afterwards.
    static void SaveRendering(QWidget& dialog, const char* name) {
        dialog.show();
        QApplication::processEvents();
        dialog.grab().save(QDir::current().filePath(name));
        dialog.hide();
    }

    // Declared first and so destroyed last: the temporary folder and the application's basics
    // outlast the forms and the sessions that use them.
    TAppFolder App{"logdefinition"};
    TCounterPartsScope Parts;
    std::vector<TStepTimer*> Timers;
    // Stands in for the user in modal dialogs: it works the controls and returns the dialog's
    // result code. It stays in force until a test replaces it, so each step that expects another
    // dialog sets a new one.
    std::function<int(QDialog&)> Answer;
    std::unique_ptr<TAppForms> Forms;
    // Borrowed from Forms, valid until the destructor resets it.
    TMainForm* Form = nullptr;
    std::vector<TSessionItem*> Listed;
};

TEST_F(MainLogDefinitionTest, FrequencyOfChannelOneGetsTheAutomaticNameAndOnlyThatChannel) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    TFormLogFileDefinition dialog;
    Prepare(dialog);
    EXPECT_EQ(dialog.comboSource->count(), 1);
    EXPECT_EQ(dialog.comboSource->itemText(0), "A");
    // The demo counter shows both parts: nothing is ticked for the user.
    EXPECT_FALSE(dialog.btnAdd->isEnabled());
    AddSource(dialog, 'A', dialog.cbSourcePHM);
    QWidget* panel = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_Panel", panel));
    // "Add" is off again although the box is still ticked, because A is still the current source
    // and now has its panel. "Remove" is the button that applies to it.
    EXPECT_FALSE(dialog.btnAdd->isEnabled());
    EXPECT_TRUE(dialog.btnRemove->isEnabled());
    EXPECT_EQ(dialog.PanelCount(), 1);
    for (const char* name :
         {"A_PHM_PanelCaption", "A_PHM_SourceCaption", "A_PHM_LogTypes", "A_PHM_ChannelGroup",
          "A_PHM_Channels", "A_PHM_DGX_1", "A_PHM_DGX_4", "A_PHM_Label_2", "A_PHM_Select_1", "A_PHM_Select_2",
          "A_PHM_cbPhase", "A_PHM_cbPhaseResiduum"}) {
        QWidget* widget = nullptr;
        EXPECT_TRUE(Found(dialog, name, widget));
    }
    // The lookup goes by object name and does not care about visibility, so these boxes are not
    // made at all rather than hidden.
    EXPECT_EQ(dialog.findChild<QWidget*>("A_PHM_cbAvgShort"), nullptr);
    EXPECT_EQ(dialog.findChild<QWidget*>("A_PHM_cbADEV"), nullptr);
    QLabel* caption = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_SourceCaption", caption));
    EXPECT_TRUE(caption->text().startsWith("A - Phase+Frequency PHM ("));

    // "Ok" waits for a type and a channel.
    QCheckBox* frequency = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_cbFrequency", frequency));
    ASSERT_TRUE(frequency->isEnabled());
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    frequency->click();
    // A type alone is not enough: the button follows only when channel 1 is switched on below.
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    TOVN_Channels* grid = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_Channels", grid));
    EXPECT_EQ(grid->GetMaxChannels(), 4);
    grid->SetEnabled(1, true);
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    // A channel beyond the counter's four does not stay on.
    grid->SetEnabled(7, true);
    EXPECT_FALSE(grid->GetEnabled(7));
    // The name is built from the type, the source letter and a number: 1 goes with definition
    // index 0 here, as "Freq_A_2.txt" goes with index 1 in the loading test.
    EXPECT_EQ(dialog.FileName, "Freq_A_1.txt");
    SaveRendering(dialog, "LogDefinitionOnePanel.png");

    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    std::unique_ptr<TLogDefinition> definition = dialog.GetLogDefinition();
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->GetFileName(), Root() + "Freq_A_1.txt");
    EXPECT_TRUE(definition->AddHeader);
    EXPECT_TRUE(definition->Enabled);
    EXPECT_FALSE(definition->DifferentDevices);
    EXPECT_EQ(definition->GetFileSize(), 0);
    ASSERT_EQ(definition->SimpleCount(), 1);
    const TSimpleLogDefinition& simple = *definition->GetSimple(0);
    EXPECT_EQ(simple.SessionIndex, 0);
    EXPECT_FALSE(simple.SourceCopy);
    // LogTypes is a bit mask in which frequency is bit 1, so 1 << 1 = 0x2; phase is bit 0, as the
    // test with two counters shows.
    EXPECT_EQ(simple.LogTypes, 0x2u);
    EXPECT_EQ(simple.StringClass, sscStandard);
    // One character per channel, channel 1 first, 24 for a group. The groups count from 1 here,
    // while the arrays that build a definition count groups and channels from 0.
    EXPECT_EQ(simple.GetEnabledString(1), "100000000000000000000000");
    EXPECT_EQ(simple.GetEnabledString(3), std::string(24, '0'));
}

TEST_F(MainLogDefinitionTest, ASensorSourceHasOnePanelWithItsTypeFixed) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    Sensor(1);
    TFormLogFileDefinition dialog;
    Prepare(dialog);
    Select(dialog, 'B');
    EXPECT_EQ(dialog.comboSource->currentText(), "B: Lab");
    // isVisibleTo asks whether the box would show if the dialog did. The dialog is never shown
    // here, so isVisible() would be false for every box and prove nothing.
    for (QCheckBox* box : {dialog.cbSourcePHM, dialog.cbSourcePHMVirtual, dialog.cbSourceIVC, dialog.cbSourceIVCVirtual})
        EXPECT_FALSE(box->isVisibleTo(&dialog)) << box->objectName().toStdString();
    ASSERT_TRUE(dialog.btnAdd->isEnabled());
    dialog.btnAdd->click();
    ASSERT_EQ(dialog.PanelCount(), 1);
    EXPECT_EQ(dialog.PanelAt(0)->objectName(), "B_Panel");
    QCheckBox* sensor = nullptr;
    ASSERT_TRUE(Found(dialog, "B_cbSensor", sensor));
    EXPECT_TRUE(sensor->isChecked());
    QWidget* types = nullptr;
    ASSERT_TRUE(Found(dialog, "B_LogTypes", types));
    EXPECT_FALSE(types->isEnabled());
    // The sensor's panel has no buttons for channel groups, unlike a counter's, so its channels
    // all belong to the first group.
    EXPECT_EQ(dialog.findChild<QWidget*>("B_DGX_1"), nullptr);
    // Without data the sensor offers all 24 channels.
    ASSERT_TRUE(Click(dialog, "B_Select_1"));
    TOVN_Channels* grid = nullptr;
    ASSERT_TRUE(Found(dialog, "B_Channels", grid));
    for (int c = 1; c <= 24; ++c)
        EXPECT_TRUE(grid->GetEnabled(c)) << c;
    ASSERT_TRUE(Click(dialog, "B_Select_2"));
    for (int c = 1; c <= 24; ++c)
        EXPECT_FALSE(grid->GetEnabled(c)) << c;
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    grid->SetEnabled(3, true);
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    EXPECT_EQ(dialog.FileName, "Sensor_B_1.txt");
    const TSimpleLogDefinition simple = dialog.GetSimpleDefinition(0);
    EXPECT_EQ(simple.SessionIndex, 1);
    // The same bit means another thing in a counter's panel, where 0x1 is phase. A mask can only
    // be read together with the kind of its source.
    EXPECT_EQ(simple.LogTypes, 0x1u);
    EXPECT_EQ(simple.StringClass, sscStandard);
    EXPECT_EQ(simple.GetEnabledString(1), "001000000000000000000000");
}

TEST_F(MainLogDefinitionTest, CountersWithDifferentSerialNumbersWarnUntilOneIsRemoved) {
    TOVNSessionItem* a = Counter(0, 8, CGreen);
    ASSERT_NE(a, nullptr);
    TOVNSessionItem* b = Counter(1, 4, CBlue);
    ASSERT_NE(b, nullptr);
    // A precondition: the warning depends on the serial numbers, so two simulated counters with
    // the same one would make the checks below meaningless.
    ASSERT_NE(a->GetSerialNumber(), b->GetSerialNumber());
    TFormLogFileDefinition dialog;
    Prepare(dialog);
    AddSource(dialog, 'A', dialog.cbSourcePHM);
    EXPECT_FALSE(dialog.labelWarning->isVisibleTo(&dialog));
    AddSource(dialog, 'B', dialog.cbSourcePHM);
    EXPECT_TRUE(dialog.labelWarning->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.DifferentDevices);

    // "Select All" takes the channels the counter has, no more.
    ASSERT_TRUE(Click(dialog, "A_PHM_Select_1"));
    TOVN_Channels* gridA = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_Channels", gridA));
    // Counter A was opened with 8 channels, so channels 1 to 8 must be on and 9 to 24 off,
    // although the grid has places for 24.
    for (int c = 1; c <= 24; ++c)
        EXPECT_EQ(gridA->GetEnabled(c), c <= 8) << c;
    ASSERT_TRUE(Click(dialog, "A_PHM_cbFrequency"));
    ASSERT_TRUE(Click(dialog, "B_PHM_cbPhase"));
    // Every panel needs its channel.
    EXPECT_FALSE(dialog.btnOk->isEnabled());
    ASSERT_TRUE(ChannelOn(dialog, "B_PHM_Channels", 2));
    EXPECT_TRUE(dialog.btnOk->isEnabled());
    // The letters of both sources are in the name, but only one type: "Freq" comes from A's panel,
    // the first, although B logs phase.
    EXPECT_EQ(dialog.FileName, "Freq_AB_1.txt");
    dialog.resize(720, dialog.height());
    SaveRendering(dialog, "LogDefinitionTwoSources.png");
    std::unique_ptr<TLogDefinition> both = dialog.GetLogDefinition();
    ASSERT_NE(both, nullptr);
    EXPECT_TRUE(both->DifferentDevices);
    ASSERT_EQ(both->SimpleCount(), 2);
    EXPECT_EQ(both->GetSimple(1)->SessionIndex, 1);
    EXPECT_EQ(both->GetSimple(1)->LogTypes, 0x1u);

    Select(dialog, 'B');
    EXPECT_TRUE(dialog.btnRemove->isEnabled());
    // "Remove" acts on the source chosen in the combo box, which is why B is selected before. The
    // name and the warning must then follow the panel that is left.
    dialog.btnRemove->click();
    EXPECT_EQ(dialog.PanelCount(), 1);
    EXPECT_EQ(dialog.findChild<QWidget*>("B_PHM_Panel"), nullptr);
    EXPECT_FALSE(dialog.labelWarning->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.DifferentDevices);
    EXPECT_EQ(dialog.FileName, "Freq_A_1.txt");
    EXPECT_TRUE(dialog.Changed);
    std::unique_ptr<TLogDefinition> one = dialog.GetLogDefinition();
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(one->DifferentDevices);
}

TEST_F(MainLogDefinitionTest, RawDataOnlyInExpertModeAndItReadsTheSpecialStream) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    {
        // Without expert mode the box must be missing even though this dialog class declares every
        // type available, so availability alone does not bring it in.
        TAllTypesDialog dialog;
        Prepare(dialog);
        AddSource(dialog, 'A', dialog.cbSourcePHM);
        EXPECT_EQ(dialog.findChild<QWidget*>("A_PHM_cbRaw1ms"), nullptr);
    }
    TAllTypesDialog dialog;
    // Set before the source is added, so that the panel is built in expert mode.
    dialog.SetProfiMode(true);
    Prepare(dialog);
    AddSource(dialog, 'A', dialog.cbSourcePHM);
    QCheckBox* raw = nullptr;
    ASSERT_TRUE(Found(dialog, "A_PHM_cbRaw1ms", raw));
    EXPECT_EQ(raw->text(), "Raw Data 1ms");
    raw->click();
    ASSERT_TRUE(ChannelOn(dialog, "A_PHM_Channels", 2));
    const TSimpleLogDefinition simple = dialog.GetSimpleDefinition(0);
    // The raw-data type moves the definition to another string class; the other counter types
    // ticked in these tests stay with sscStandard or sscVirtual. Its bit is 3, so the mask is 1 <<
    // 3 = 0x8.
    EXPECT_EQ(simple.StringClass, sscSpecial);
    EXPECT_EQ(simple.LogTypes, 0x8u);
    EXPECT_EQ(dialog.FileName, "Raw1ms_A_1.txt");
    // The average boxes are never offered.
    EXPECT_EQ(dialog.findChild<QWidget*>("A_PHM_cbAvgShort"), nullptr);
    EXPECT_EQ(dialog.findChild<QWidget*>("A_PHM_cbAvgLong"), nullptr);
}

TEST_F(MainLogDefinitionTest, AFolderThatCannotBeMadeKeepsTheDialogOpen) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    int beeps = 0;
    // Only the second hook is given, so a beep is counted instead of sounded; the other two stay
    // empty.
    TFormLogFileDefinition dialog(nullptr, TLogDefinitionHooks{nullptr, [&beeps] { ++beeps; }, nullptr});
    // A plain file where a parent folder would have to be.
    const std::string blocker = App.Folder.Dir() + "blocker";
    std::ofstream(blocker) << "x";
    Prepare(dialog);
    // A folder below a plain file cannot be created whatever rights the user has, so this fails
    // even for an administrator, where a write-protected folder might not.
    dialog.Folder = blocker + "/sub/";
    AddSource(dialog, 'A', dialog.cbSourcePHM);
    ASSERT_TRUE(Click(dialog, "A_PHM_cbFrequency"));
    ASSERT_TRUE(ChannelOn(dialog, "A_PHM_Channels", 1));
    // The dialog has to be shown and active, because the test checks that it stays visible and
    // where the focus goes.
    dialog.show();
    dialog.activateWindow();
    // Messages from the set-up are dropped, so the count of one below belongs to this click.
    App.Boxes.Calls.clear();
    dialog.setResult(0);
    dialog.btnOk->click();
    // 0 is also the value of QDialog::Rejected, so the result alone could not tell a refused "Ok"
    // from a closed dialog. The visibility check below makes the difference.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "Invalid path " + blocker + "/sub/");

    // A typed name: its folder is checked, the focus goes back to the box.
    dialog.cbFileNameAuto->click();
    ASSERT_TRUE(dialog.editFileName->isEnabled());
    dialog.editFileName->setText(QString::fromStdString(blocker + "/typed.txt"));
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(App.Boxes.Calls.back().Text, "Invalid path " + blocker + "/");
    EXPECT_EQ(dialog.focusWidget(), dialog.editFileName);

    // A typed name in a folder that can be made is the log's folder and name,
    // and a user's own test.txt there survives the probe.
    const std::string folder = App.Folder.Dir() + "new/deeper/";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // "Ok" tries the folder.
    std::ofstream(folder + "test.txt") << "mine";
    dialog.editFileName->setText(QString::fromStdString(folder + "typed.txt"));
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Folder, folder);
    EXPECT_EQ(dialog.FileName, "typed.txt");
    std::unique_ptr<TLogDefinition> typed = dialog.GetLogDefinition();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetFileName(), folder + "typed.txt");
    std::ifstream mine(folder + "test.txt");
    std::string text;
    std::getline(mine, text);
    EXPECT_EQ(text, "mine");

    // Missing parents are made.
    dialog.setResult(0);
    const std::string fresh = App.Folder.Dir() + "a/b/c/";
    dialog.editFileName->setText(QString::fromStdString(fresh + "log.txt"));
    // The "Ok" before has already closed the dialog, but click() also works on a hidden one. The
    // result was set back to 0, so the Accepted below belongs to this click.
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
}

TEST_F(MainLogDefinitionTest, LoadingShowsTheStoredDefinition) {
    TOVNSessionItem* a = Counter(0, 4, CGreen);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->GetIVCSession(), nullptr);
    TLogChannelGroups groups{};
    // Indices from 0: group 0, channel 1 is the second channel of the first group, which the grid
    // later reports as GetEnabled(2).
    groups[0][1] = true;
    TLogDefinition stored(std::make_unique<TSimpleLogDefinition>(0, 0x2u, false, sscStandard, groups));
    // A session that is gone, and the interval data of A.
    stored.AddSimple(std::make_unique<TSimpleLogDefinition>(5, 0x2u, false, sscStandard, groups));
    // Stored with A's own index 0 and the copy flag set. That flag, not another index, says that
    // the interval data are meant.
    stored.AddSimple(std::make_unique<TSimpleLogDefinition>(0, 0x10u, true, sscStandard, groups));
    stored.SetFileName(Root() + "lab.txt");
    // A limit with no button of its own: the dialog shows it as the first size choice, and this is
    // what makes the confirmed definition differ from the stored one.
    stored.SetFileSize(100);
    stored.AddHeader = false;
    stored.Enabled = true;
    stored.SetPrependDate(true);

    TFormLogFileDefinition dialog;
    dialog.SetSessions(GetSessionRegistry());
    dialog.SetLogDefinition(3, stored);
    EXPECT_EQ(dialog.DefIndex, 3);
    EXPECT_FALSE(dialog.Changed);
    // Three parts were stored, two are shown: the one for session 5 is left out because no such
    // session is registered, and the others keep their order.
    ASSERT_EQ(dialog.PanelCount(), 2);
    EXPECT_EQ(dialog.PanelAt(0)->objectName(), "A_PHM_Panel");
    EXPECT_EQ(dialog.PanelAt(1)->objectName(), "A_IVC_Panel");
    for (const char* name : {"A_PHM_cbFrequency", "A_IVC_cbIVC", "rgFileSize_0", "rgFileDate_1"}) {
        // The common base class of check boxes and radio buttons, so one loop covers the types as
        // well as the size and date choices.
        QAbstractButton* box = nullptr;
        ASSERT_TRUE(Found(dialog, name, box));
        EXPECT_TRUE(box->isChecked()) << name;
    }
    TOVN_Channels* ivcChannels = nullptr;
    ASSERT_TRUE(Found(dialog, "A_IVC_Channels", ivcChannels));
    EXPECT_TRUE(ivcChannels->GetEnabled(2));
    EXPECT_FALSE(dialog.GetAddHeader());
    EXPECT_TRUE(dialog.GetEnabled());
    // The stored name stays: it is not the automatic one.
    EXPECT_EQ(dialog.Folder, Root());
    EXPECT_EQ(dialog.FileName, "lab.txt");
    // The interval panel reads A's interval twin.
    const TSimpleLogDefinition ivc = dialog.GetSimpleDefinition(1);
    // The stored index was 0, the one read back is that of the interval twin itself, so the copy
    // flag has to be set with it for the source to be found.
    EXPECT_EQ(ivc.SessionIndex, a->GetIVCSession()->Index);
    EXPECT_EQ(ivc.SourceCopy, a->GetIVCSession()->IsCopy);
    EXPECT_TRUE(ivc.SourceCopy);
    EXPECT_EQ(ivc.LogTypes, 0x10u);

    // Confirmed as shown, the limit of 100 bytes became "unlimited": a change.
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Changed);

    // Holds nothing the dialog cannot show: no size limit is set and the name is the automatic one
    // for index 1. Confirming it untouched must therefore not count as a change.
    TLogDefinition plain(std::make_unique<TSimpleLogDefinition>(0, 0x2u, false, sscStandard, groups));
    plain.SetFileName(Root() + "Freq_A_2.txt");
    plain.AddHeader = true;
    TFormLogFileDefinition second;
    second.SetSessions(GetSessionRegistry());
    second.SetLogDefinition(1, plain);
    EXPECT_EQ(second.FileName, "Freq_A_2.txt");
    second.btnOk->click();
    EXPECT_EQ(second.result(), QDialog::Accepted);
    EXPECT_FALSE(second.Changed);
    // A channel switched is a change.
    second.SetSessions(GetSessionRegistry());
    // Loaded anew, so that the channel switched next is the only difference from the stored
    // definition.
    second.SetLogDefinition(1, plain);
    ASSERT_TRUE(ChannelOn(second, "A_PHM_Channels", 3));
    second.btnOk->click();
    EXPECT_TRUE(second.Changed);
}

TEST_F(MainLogDefinitionTest, ACounterWithOnlyVirtualPanelsIsNotAdded) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    TLogChannelGroups groups{};
    groups[0][0] = true;
    TLogDefinition stored(std::make_unique<TSimpleLogDefinition>(0, 1u << 11, false, sscVirtual, groups));
    stored.SetFileName(Root() + "virtual.txt");
    TFormLogFileDefinition dialog;
    dialog.SetSessions(GetSessionRegistry());
    dialog.SetLogDefinition(0, stored);
    ASSERT_EQ(dialog.PanelCount(), 1);
    EXPECT_EQ(dialog.PanelAt(0)->objectName(), "A_PHMV_Panel");
    EXPECT_EQ(dialog.GetSimpleDefinition(0).StringClass, sscVirtual);
    EXPECT_EQ(dialog.GetSimpleDefinition(0).LogTypes, 1u << 11);
    // Still open for its data panels: the source boxes work, "Add" follows them.
    EXPECT_FALSE(dialog.IsSourceAdded());
    // "Remove" stays off although a panel is there: a source counts as added only with a data
    // panel, and this one is virtual.
    EXPECT_FALSE(dialog.btnRemove->isEnabled());
    ASSERT_TRUE(dialog.cbSourcePHM->isEnabled());
    dialog.cbSourcePHM->click();
    EXPECT_TRUE(dialog.btnAdd->isEnabled());
    dialog.btnAdd->click();
    EXPECT_EQ(dialog.PanelCount(), 2);
    // Now it is added: "Add" off, "Remove" on, the source boxes locked.
    EXPECT_TRUE(dialog.IsSourceAdded());
    // The current source has not changed, so the handler is called directly. The states checked
    // below then come from the rule for a chosen source, not from what the click on "Add" left
    // behind.
    dialog.comboSourceChange();
    EXPECT_FALSE(dialog.btnAdd->isEnabled());
    EXPECT_TRUE(dialog.btnRemove->isEnabled());
    EXPECT_FALSE(dialog.cbSourcePHM->isEnabled());
}

// Through the main window: the new log goes to the sampler, gets its entry in
// "&Logging" and is written; changing it replaces or switches it.
TEST_F(MainLogDefinitionTest, NewAndChangedLogThroughTheMainWindow) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        // Some other dialog is cancelled, so an unexpected one cannot block the test; the missing
        // definition then makes it fail.
        if (!dialog) return int(QDialog::Rejected);
        // EXPECT and not ASSERT inside these answers: they return a value, and the window waiting
        // for the dialog needs a result code even when a check has failed.
        EXPECT_EQ(dialog->Folder, Root());
        EXPECT_EQ(dialog->DefIndex, 0);
        AddSource(*dialog, 'A', dialog->cbSourcePHM);
        EXPECT_TRUE(Click(*dialog, "A_PHM_cbFrequency"));
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHM_Channels", 1));
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHM_Channels", 2));
        dialog->btnOk->click();
        return dialog->result();
    };
    ASSERT_TRUE(Click(*Form, "LogNewDef"));
    const TLogDefinition* definition = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->GetFileName(), Root() + "Freq_A_1.txt");
    EXPECT_TRUE(definition->AddHeader);
    ASSERT_EQ(definition->SimpleCount(), 1);
    EXPECT_EQ(definition->GetSimple(0)->GetEnabledString(1), "110000000000000000000000");
    const QList<QAction*> entries = Form->Logging1->actions();
    // The logs are listed after this entry. With it at index n, exactly one log behind it makes n
    // + 2 entries in all.
    const qsizetype separator = entries.indexOf(Form->cmdLineLogFile);
    ASSERT_EQ(entries.size(), separator + 2);
    EXPECT_EQ(entries.last()->text().toStdString(), "&1 Log Logs/Freq_A_1.txt");

    // Lines are written.
    std::vector<std::string> lines;
    const bool written = PollUntil([&] {
        // Each round reads the files from the start again, so the lines of the round before have
        // to go, or one line read twice would pass as two.
        lines.clear();
        for (const auto& entry : std::filesystem::directory_iterator(Root()))
            if (entry.path().filename().string().rfind("Freq_A_1", 0) == 0) {
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);)
                    if (!line.empty() && line[0] != '#') lines.push_back(line);
            }
        return lines.size() >= 2;
    });
    EXPECT_TRUE(written) << "two data lines in Freq_A_1; there are " << lines.size();

    // Changed: "Add Header" off and channel 3 on.
    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_EQ(dialog->PanelCount(), 1);
        dialog->cbAddHeader->click();
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHM_Channels", 3));
        dialog->btnOk->click();
        return dialog->result();
    };
    Form->MenuLogChangeDef(0);
    // Fetched again after the change: the definition may have been replaced by a new object, so
    // the earlier pointer must not be used any more.
    definition = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(definition, nullptr);
    EXPECT_FALSE(definition->AddHeader);
    EXPECT_EQ(definition->GetSimple(0)->GetEnabledString(1), "111000000000000000000000");

    // "Open immediatly" off: the log is closed.
    Answer = [](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        dialog->cbEnabled->click();
        dialog->btnOk->click();
        // Checked inside the answer because the dialog belongs to the main window and need not
        // exist once the call has returned.
        EXPECT_TRUE(dialog->Changed);
        return dialog->result();
    };
    Form->MenuLogChangeDef(0);
    definition = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(definition, nullptr);
    EXPECT_FALSE(definition->Enabled);
    // The log's submenu now offers to open it, which shows that the menu follows the definition's
    // state.
    EXPECT_EQ(Form->Logging1->actions().last()->menu()->actions().first()->text(), "Open Log File");
}

// "Change Log Configuration..." on a running log of the first counter's
// frequency, under a name of the user's: the second counter's frequency
// added (the log is then synchronised by both devices' time stamps), then
// removed again. Each change begins a file, "Definition changed", with the
// first counter's next sample: its device time, the log's time column,
// follows the last line of the file before by one interval, as within a file.
TEST_F(MainLogDefinitionTest, AChangedRunningLogGoesOnWithTheFirstCountersNextSample) {
    ASSERT_NE(Counter(0, 4, CGreen), nullptr);
    ASSERT_NE(Counter(1, 4, CBlue), nullptr);
    // The lines must begin with the counter's own time in a fixed format, because the check at the
    // end computes the distance between lines from it. The sampler is told only after both
    // settings are made, with one flag for each.
    Settings->SetLogTimeSourcePHM(true);
    Settings->SetLogTimeFormat("YYMMDD HHNNSS.ZZZ");
    Form->MultiSampler->UpdateOptions(COptionTimeFormat | COptionTimeSource);
    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        AddSource(*dialog, 'A', dialog->cbSourcePHM);
        EXPECT_TRUE(Click(*dialog, "A_PHM_cbFrequency"));
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHM_Channels", 1));
        // A name of the user's keeps the file stem "Own" while B comes and goes. The automatic
        // name would change from A to AB with the sources, and the files could no longer be found
        // under one stem.
        dialog->cbFileNameAuto->click();
        dialog->editFileName->setText(QString::fromStdString(Root() + "Own.txt"));
        dialog->btnOk->click();
        return dialog->result();
    };
    ASSERT_TRUE(Click(*Form, "LogNewDef"));
    ASSERT_NE(Form->MultiSampler->GetLogDefinition(0), nullptr);
    ASSERT_EQ(Form->MultiSampler->GetLogDefinition(0)->GetFileName(), Root() + "Own.txt");

    // The files in the order they were opened (_2 before _10), each awaited
    // with a second of lines.
    std::vector<std::string> order;
    // Takes one file per call that is not yet in order and has at least ten data lines, a second's
    // worth at 100 ms. Should a step open two files, only the first by name is noted, and the
    // count of three at the end fails.
    const auto nextFileGetsLines = [&](const char* step) {
        const bool written = AwaitWithEvents(
            [&] {
                for (const auto& [name, file] : LogFiles("Own"))
                    if (std::find(order.begin(), order.end(), name) == order.end() && file.Data().size() >= 10) {
                        order.push_back(name);
                        return true;
                    }
                return false;
            },
            TDeadline(), std::chrono::milliseconds(50));
        EXPECT_TRUE(written) << step << ": no new file with a second of lines";
        return written;
    };
    ASSERT_TRUE(nextFileGetsLines("defined"));

    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        AddSource(*dialog, 'B', dialog->cbSourcePHM);
        EXPECT_TRUE(Click(*dialog, "B_PHM_cbFrequency"));
        EXPECT_TRUE(ChannelOn(*dialog, "B_PHM_Channels", 1));
        dialog->btnOk->click();
        return dialog->result();
    };
    Form->MenuLogChangeDef(0);
    // The changed definition is in force as soon as the call returns, because the dialog is
    // answered within it; only the new file has to be waited for.
    ASSERT_EQ(Form->MultiSampler->GetLogDefinition(0)->SimpleCount(), 2);
    EXPECT_TRUE(Form->MultiSampler->GetDefinition(0)->TimeSynchro);
    ASSERT_TRUE(nextFileGetsLines("B added"));

    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        Select(*dialog, 'B');
        dialog->btnRemove->click();
        dialog->btnOk->click();
        return dialog->result();
    };
    Form->MenuLogChangeDef(0);
    ASSERT_EQ(Form->MultiSampler->GetLogDefinition(0)->SimpleCount(), 1);
    ASSERT_TRUE(nextFileGetsLines("B removed"));

    const std::map<std::string, TLogFileLines> files = LogFiles("Own");
    // One file for the start and one for each of the two changes: a change must open exactly one.
    ASSERT_EQ(files.size(), 3u);
    // A device time "YYMMDD HHNNSS.ZZZ" in ms of its day; -1 for another text.
    const auto ms = [](const std::string& line) -> std::int64_t {
        // The time of day starts after "YYMMDD ", at offset 7, and the full text has 6 + 1 + 6 + 1
        // + 3 = 17 characters. "010203.400" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 400 = 3723400.
        int h = 0, m = 0, s = 0, z = 0;
        if (line.size() < 17 || std::sscanf(line.c_str() + 7, "%2d%2d%2d.%3d", &h, &m, &s, &z) != 4) return -1;
        return ((h * 60 + m) * 60 + s) * 1000 + z;
    };
    // Declared outside the loop over the files and never set back, so the first line of a file is
    // compared with the last line of the file before. That step is the point of the test; -1 only
    // exempts the very first line.
    std::int64_t last = -1;
    std::int32_t wrong = 0;
    for (std::size_t f = 0; f < order.size(); ++f) {
        const TLogFileLines& file = files.at(order[f]);
        EXPECT_EQ(file.Message(), f == 0 ? "#Message:   First create" : "#Message:   Definition changed")
            << file.Name;
        for (const std::string& line : file.Data()) {
            const std::int64_t t = ms(line);
            // Every wrong step is counted, but only the first five are reported, so that a shifted
            // log does not flood the output.
            if (last >= 0 && t != last + 100 && ++wrong <= 5)
                ADD_FAILURE() << file.Name << ": " << line << " after a line of " << last << " ms";
            last = t;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Through the menus: the virtual channels a synchronised log takes are removed
// and put back while it runs. The log goes on in a new file each time, under
// captions that match its lines.
TEST_F(MainLogDefinitionTest, VirtualChannelsRemovedAndPutBackThroughTheMenusKeepTheLogGoing) {
    TOVNSessionItem* counter = Counter(0, 4, CGreen);
    ASSERT_NE(counter, nullptr);
    // Kept for the whole test: the same action is triggered three times to define, delete and
    // define the virtual channel again.
    QAction* virtualChannels = MenuEntry(Form->Source1, "Virtual PHM Channels...");
    ASSERT_NE(virtualChannels, nullptr);
    // One virtual channel: real channel 1 itself.
    const auto defineOne = [](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormVirtualChannels*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        EXPECT_FALSE(dialog->IsIVC);
        // A counter without virtual channels still gets one row in the dialog, ready to be filled
        // in. This holds again after all of them were deleted.
        EXPECT_EQ(dialog->GetVirtualCount(), 1);
        dialog->FactorGrid->item(0, 0)->setText("1");
        dialog->NameInput->setText("Same");
        dialog->ApplyBtn->click();
        dialog->OkBtn->click();
        EXPECT_TRUE(dialog->Changed);
        return dialog->result();
    };
    Answer = defineOne;
    // The dialog is run and answered inside trigger(), so the channel count can be checked right
    // after it.
    virtualChannels->trigger();
    ASSERT_EQ(counter->GetVirtualChannelCount(), 1);

    // Frequency of channel 1 and the virtual frequency of virtual channel 1.
    Answer = [this](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormLogFileDefinition*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        Select(*dialog, 'A');
        EXPECT_TRUE(dialog->cbSourcePHMVirtual->isVisibleTo(dialog));
        // Unlike the virtual box below, which is clicked outright and so has to start unticked,
        // this one may already be ticked, and a click would then clear it.
        if (!dialog->cbSourcePHM->isChecked()) dialog->cbSourcePHM->click();
        dialog->cbSourcePHMVirtual->click();
        dialog->btnAdd->click();
        EXPECT_EQ(dialog->PanelCount(), 2);
        EXPECT_TRUE(Click(*dialog, "A_PHM_cbFrequency"));
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHM_Channels", 1));
        QCheckBox* frequency = nullptr;
        EXPECT_TRUE(Found(*dialog, "A_PHMV_cbFreqAbsVirtual", frequency));
        // A failed EXPECT does not leave the answer, so the pointer is tested before it is used.
        if (frequency) {
            frequency->click();
            EXPECT_TRUE(frequency->isChecked());
        }
        EXPECT_TRUE(ChannelOn(*dialog, "A_PHMV_Channels", 1));
        EXPECT_TRUE(dialog->GetAddHeader());
        dialog->btnOk->click();
        return dialog->result();
    };
    ASSERT_TRUE(Click(*Form, "LogNewDef"));
    const TLogDefinition* definition = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(definition, nullptr);
    ASSERT_EQ(definition->SimpleCount(), 2);
    EXPECT_EQ(definition->GetSimple(0)->StringClass, sscStandard);
    EXPECT_EQ(definition->GetSimple(1)->StringClass, sscVirtual);
    EXPECT_TRUE(definition->AddHeader);
    // The stem is taken from the name the dialog chose, so the search for files does not depend on
    // how the automatic name is put together.
    const std::string stem = std::filesystem::path(definition->GetFileName()).stem().string();

    // The files in the order they were opened: each step waits for a new one
    // with a few lines.
    std::vector<std::string> order;
    // As in the test above, each step accepts only a file not seen before, here with three data
    // lines. On failure it lists every file with its line count, which tells a log that stopped
    // from one that went on in the old file.
    const auto nextFileGetsLines = [&](const char* step) {
        const bool written = AwaitWithEvents(
            [&] {
                for (const auto& [name, file] : LogFiles(stem))
                    if (std::find(order.begin(), order.end(), name) == order.end() &&
                        file.Data().size() >= 3) {
                        order.push_back(name);
                        return true;
                    }
                return false;
            },
            TDeadline(), std::chrono::milliseconds(50));
        if (!written) {
            std::string seen;
            for (const auto& [name, file] : LogFiles(stem))
                seen += " " + name + " (" + std::to_string(file.Data().size()) + " lines)";
            ADD_FAILURE() << step << ": no new file with lines; files:" << seen;
        }
        return written;
    };
    ASSERT_TRUE(nextFileGetsLines("first"));

    Answer = [](QDialog& modal) {
        auto* dialog = dynamic_cast<TFormVirtualChannels*>(&modal);
        if (!dialog) return int(QDialog::Rejected);
        // No "Ok" is clicked: the button alone has to mark the change, and the channel count of 0
        // is checked right after the trigger.
        dialog->DeleteAllBtn->click();
        EXPECT_TRUE(dialog->Changed);
        return dialog->result();
    };
    virtualChannels->trigger();
    ASSERT_EQ(counter->GetVirtualChannelCount(), 0);
    ASSERT_TRUE(nextFileGetsLines("removed"));

    Answer = defineOne;
    virtualChannels->trigger();
    ASSERT_EQ(counter->GetVirtualChannelCount(), 1);
    ASSERT_TRUE(nextFileGetsLines("put back"));

    const std::map<std::string, TLogFileLines> files = LogFiles(stem);
    ASSERT_EQ(files.size(), 3u);
    std::vector<const TLogFileLines*> read;
    for (const std::string& name : order)
        read.push_back(&files.at(name));
    // The virtual frequency column is gone from the second file's captions and
    // back in the third's.
    const std::string withVirtual = read[0]->Labels();
    const std::string without = read[1]->Labels();
    // Needed for the comparisons that follow: an empty caption line is shorter than any other and
    // a prefix of each, so it would pass both of them.
    ASSERT_FALSE(without.empty());
    EXPECT_LT(without.size(), withVirtual.size());
    // The virtual column is the last one, so without it the captions must be the beginning of the
    // full line, character for character.
    EXPECT_EQ(withVirtual.substr(0, without.size()), without);
    EXPECT_EQ(read[2]->Labels(), withVirtual);
    // Starts with the second file, since the first was not opened because of a change.
    for (std::size_t f = 1; f < read.size(); ++f)
        EXPECT_NE(read[f]->Message().find("Virtual definitions changed"), std::string::npos)
            << read[f]->Name << ": " << read[f]->Message();

    // The width of the time column is taken from the length of the time format, which this test
    // relies on only while the device's own time is not the source, so that is made sure of first.
    ASSERT_FALSE(Form->MultiSampler->Options.PHMTime);
    const std::size_t timeWidth = Form->MultiSampler->Options.TimeFormat.size();
    std::string lastTime;
    for (std::size_t f = 0; f < read.size(); ++f) {
        const std::string labels = read[f]->Labels();
        for (const std::string& line : read[f]->Data()) {
            SCOPED_TRACE(read[f]->Name + ": " + line);
            // Equal lengths show that a file's lines have the columns its captions announce. A log
            // that kept writing the removed column, or left out a restored one, would fail here.
            EXPECT_EQ(line.size(), labels.size());
            const std::string time = line.substr(0, timeWidth);
            // The times are compared as text, and lastTime is kept across the files, so a new file
            // may not begin before the last one ended. Equal times are allowed.
            EXPECT_GE(time, lastTime);
            lastTime = time;
            // Sync mark and frequency of channel 1, then the virtual contribution's
            // sync mark and, where it has its column, the frequency of virtual
            // channel 1: channel 1 itself, of the same sample.
            std::istringstream rest(line.substr(std::min(timeWidth, line.size())));
            // std::min keeps substr from throwing on a line shorter than the time column. Such a
            // line gives no fields and fails on the count instead.
            std::vector<std::string> fields;
            for (std::string field; rest >> field;)
                fields.push_back(field);
            if (f == 1) {
                // The sync mark of the virtual part is still written while its frequency column is
                // gone: two fields for channel 1 and one mark make three.
                EXPECT_EQ(fields.size(), 3u);
            } else {
                // ASSERT here, because the next line reads the fourth field. With factor 1 the
                // virtual frequency is channel 1 itself, so both texts must be identical, which
                // also shows that they come from the same sample.
                ASSERT_EQ(fields.size(), 4u);
                EXPECT_EQ(fields[3], fields[1]);
            }
        }
    }
}

} // namespace
