/*
 * Drives the debug selection dialog with hand-made sessions, a settings file in a temporary
 * folder, and hooks in place of the folder picker, the write test and the beep. SetSources turns
 * the session registry into group boxes named by letter and suffix ("A_" for index 0), and the
 * GetSource calls read those boxes back by session index. ReadDebugConf loads the application mode
 * and the root folder, and OK writes them back. The dialog is handed no settings object, so
 * Settings has to exist before a test uses one.
 */
#include "logging/ui/QTR_DebugSelection.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include "core/QTR_Settings.h"
#include "fakes/TempFolder.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "sessions/ui/QTR_SessionBitmap.h"

namespace {

// A session that is no counter (a sensor, a receiver).
class TPlainSession : public TSessionItem {
public:
    explicit TPlainSession(int index) { BaseCreate(-1, index); }
    // Runs while the object is still a TPlainSession, so a virtual call made from here still
    // reaches the overrides below.
    ~TPlainSession() override { BaseDestroy(); }
    void SetChannels(const TOVN_ChannelData&) override {}
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    TDataManagement* GetDataManager() override { return nullptr; }
    void AddError(std::int32_t, std::int32_t, const std::string&) override {}
    void AddInfo(std::int32_t, std::int32_t, const std::string&) override {}
    void AddWarning(std::int32_t, std::int32_t, const std::string&) override {}
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    void Debug(std::string&, std::int32_t) override {}
    void DebugFlags(bool, bool) override {}
    bool OpenDevice(std::string&) override { return true; }
    void CloseDevice(bool) override {}
    bool GetReport() override { return false; }
};

// Settings is no member of the fixture but a name from outside it, so it would outlive a test
// unless TearDown dropped it. The sessions, hook answers and counters are members and start afresh
// with each test.
class DebugSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Folder.Dir() already ends in a delimiter, so "Debug/" is appended directly. The tests
        // compare the root with this exact text, trailing slash included.
        Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebugRootFolder=" + Folder.Dir() + "Debug/\n");
        Settings = std::make_unique<TQTRSettings>(Folder.File("QTR_App_64.ini"));
    }
    // TearDown comes before the fixture's members are destroyed, so the settings object goes while
    // its folder is still there.
    void TearDown() override { Settings.reset(); }

    // The count before adding serves as the new session's index, 0 for the first. The registry
    // takes ownership; the raw pointer is fetched before the move and holds only as long as the
    // registry keeps the session.
    TOVNSessionItem* AddCounter(const std::string& friendly, TColor color) {
        auto session = std::make_unique<TOVNSessionItem>(-1, Sessions.Count(), nullptr, nullptr);
        session->SetOpenParams("USB:PHM", 0, color, friendly);
        TOVNSessionItem* raw = session.get();
        Sessions.Add(std::move(session));
        return raw;
    }
    // Puts the session at a chosen index instead of appending it, which lets a test leave a gap in
    // the list. Ownership passes to the registry as in AddCounter.
    TPlainSession* AddPlain(int index) {
        auto session = std::make_unique<TPlainSession>(index);
        TPlainSession* raw = session.get();
        Sessions.Put(index, std::move(session));
        return raw;
    }
    // The lambdas read the fixture's members at the moment of the call, so a test can change
    // Chosen or Writable after building the dialog and the next click sees it. They hold this, so
    // a dialog must not outlive the fixture; the tests keep theirs as locals.
    TFolderChoiceHooks Hooks() {
        TFolderChoiceHooks hooks;
        hooks.ChooseFolder = [this](const std::string&, const std::string& start) {
            Starts.push_back(start);
            return Chosen;
        };
        hooks.CanWrite = [this](const std::string&) { return Writable; };
        hooks.Beep = [this] { ++Beeps; };
        return hooks;
    }
    // Looks at the form's direct children and keeps those with the suffix, which leaves out the
    // boxes nested inside a group. The names come in Qt's child order, so comparing the vectors
    // checks the order of the groups too.
    static std::vector<std::string> GroupNames(const TFormDebugSelection& dialog) {
        std::vector<std::string> names;
        for (const QGroupBox* group : dialog.findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            if (group->objectName().endsWith("_SourceGroup"))
                names.push_back(group->objectName().toStdString());
        return names;
    }

    TTempFolder Folder{"debugselection"};
    TSessionRegistry Sessions;
    std::string Chosen;
    bool Writable = true;
    int Beeps = 0;
    std::vector<std::string> Starts;
};

TEST_F(DebugSelectionTest, ACounterAndASensorGetTheirOwnGroupsFilledFromTheSessions) {
    TOVNSessionItem* counter = AddCounter("Lab", 0x00C0FF);
    // Neighbouring fields get different values (level 1 against stream 2, reports on against low
    // level off), so a box filled from the wrong field shows up below.
    counter->DebugLevel = 1;
    counter->DebugReport = true;
    counter->DebugLowLevel = false;
    counter->FDebugStream = 2;
    counter->FSaveBinaryData = true;
    counter->FSaveReportData = false;
    TPlainSession* sensor = AddPlain(1);
    sensor->DebugLevel = 2;
    sensor->DebugLowLevel = true;

    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.SetSources(&Sessions);
    ASSERT_EQ(GroupNames(dialog), (std::vector<std::string>{"A_SourceGroup", "B_SourceGroup"}));
    auto* a = dialog.findChild<QGroupBox*>("A_SourceGroup");
    auto* b = dialog.findChild<QGroupBox*>("B_SourceGroup");
    EXPECT_EQ(a->title(), " [A: Lab] ");
    EXPECT_EQ(b->title(), " [B] ");
    // The tag carries the session index that the letter stands for: 0 for A, 1 for B.
    EXPECT_EQ(a->property("tag").toInt(), 0);
    EXPECT_EQ(b->property("tag").toInt(), 1);

    // The sensor's group lacks the stream and test boxes and is lower by them.
    EXPECT_NE(a->findChild<QGroupBox*>("A_GbSourceStream"), nullptr);
    EXPECT_NE(a->findChild<QGroupBox*>("A_gbSourceTest"), nullptr);
    EXPECT_EQ(b->findChild<QGroupBox*>("B_GbSourceStream"), nullptr);
    EXPECT_EQ(b->findChild<QGroupBox*>("B_gbSourceTest"), nullptr);
    EXPECT_EQ(a->height(), dialog.TemplateSource->height());
    EXPECT_EQ(b->height(), a->height() - dialog.GbSourceStream->height() - dialog.gbSourceTest->height());
    EXPECT_EQ(b->y(), a->y() + a->height());
    EXPECT_EQ(a->width(), dialog.width());
    // The form fits the groups and the button panel exactly, and keeps that height.
    EXPECT_EQ(dialog.ButtonPanel->y(), b->y() + b->height());
    EXPECT_EQ(dialog.height(), dialog.ButtonPanel->y() + 41);
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
    // The "include" label stays with the template.
    EXPECT_EQ(a->findChildren<QLabel*>().size(), 0);

    auto* strip = a->findChild<QFrame*>("A_ColorPanel");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->palette().color(QPalette::Window), ColorOfTColor(0x00C0FF));

    EXPECT_TRUE(a->findChild<QRadioButton*>("A_rbSourceDbgError")->isChecked());
    EXPECT_TRUE(a->findChild<QCheckBox*>("A_cbReports")->isChecked());
    EXPECT_FALSE(a->findChild<QCheckBox*>("A_cbLowLevel")->isChecked());
    EXPECT_EQ(a->findChild<QCheckBox*>("A_cbReports")->text(), "HEX Reports");

    EXPECT_EQ(dialog.GetSourceDebugLevel(0), 1);
    EXPECT_EQ(dialog.GetSourceStreamLevel(0), 2);
    EXPECT_TRUE(dialog.GetSourceReports(0));
    EXPECT_FALSE(dialog.GetSourceLowLevel(0));
    EXPECT_TRUE(dialog.GetSourceTestDataBin(0));
    EXPECT_FALSE(dialog.GetSourceTestDataReport(0));
    EXPECT_EQ(dialog.GetSourceDebugLevel(1), 2);
    EXPECT_TRUE(dialog.GetSourceLowLevel(1));
    // B has no stream or test boxes to read, so these getters must answer 0 and false without
    // finding a widget.
    EXPECT_EQ(dialog.GetSourceStreamLevel(1), 0);
    EXPECT_FALSE(dialog.GetSourceTestDataBin(1));

    // Fills the application part as well before the picture is taken. The picture goes to the
    // working directory, not the temporary folder, so it remains after the test.
    dialog.ReadDebugConf();
    EXPECT_TRUE(dialog.grab().toImage().save(QDir::current().filePath("DebugSelection.png")));
}

TEST_F(DebugSelectionTest, TheGettersReadWhatTheUserClicked) {
    AddCounter("", 0xFF0000);
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.SetSources(&Sessions);
    EXPECT_EQ(dialog.GetSourceDebugLevel(0), 0);
    dialog.findChild<QRadioButton*>("A_rbSourceDbgAll")->click();
    dialog.findChild<QRadioButton*>("A_rbSourceStreamError")->click();
    dialog.findChild<QCheckBox*>("A_cbLowLevel")->click();
    dialog.findChild<QCheckBox*>("A_cbTestDataReport")->click();
    EXPECT_EQ(dialog.GetSourceDebugLevel(0), 2);
    EXPECT_EQ(dialog.GetSourceStreamLevel(0), 1);
    EXPECT_TRUE(dialog.GetSourceLowLevel(0));
    // This box was not clicked, which shows that the clicks on its neighbours did not reach it.
    EXPECT_FALSE(dialog.GetSourceReports(0));
    EXPECT_TRUE(dialog.GetSourceTestDataReport(0));
    // The debug and the stream rows are separate choices.
    dialog.findChild<QRadioButton*>("A_rbSourceDbgOff")->click();
    EXPECT_EQ(dialog.GetSourceDebugLevel(0), 0);
    EXPECT_EQ(dialog.GetSourceStreamLevel(0), 1);
}

TEST_F(DebugSelectionTest, ASessionWithoutAGroupReadsAsOffAndModesOutOfRangeShowOff) {
    TOVNSessionItem* counter = AddCounter("", 0xFF0000);
    counter->DebugLevel = 7;
    counter->FDebugStream = -1;
    // Reports and report data are on for session 0, so a getter that fell back to group A for a
    // wrong index would return true in the loop below.
    counter->DebugReport = true;
    counter->FSaveReportData = true;
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.SetSources(&Sessions);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("A_rbSourceDbgOff")->isChecked());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("A_rbSourceStreamOff")->isChecked());
    // One below the range, the first index past the only session, 25 (which would be letter Z),
    // and 257, too large for one letter.
    for (std::int32_t index : {-1, 1, 25, 256 + 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(dialog.GetSourceDebugLevel(index), 0);
        EXPECT_EQ(dialog.GetSourceStreamLevel(index), 0);
        EXPECT_FALSE(dialog.GetSourceReports(index));
        EXPECT_FALSE(dialog.GetSourceLowLevel(index));
        EXPECT_FALSE(dialog.GetSourceTestDataBin(index));
        EXPECT_FALSE(dialog.GetSourceTestDataReport(index));
    }
    // Without any list the groups go and the form shrinks to the fixed part.
    const int withGroup = dialog.height();
    dialog.SetSources(nullptr);
    EXPECT_TRUE(GroupNames(dialog).empty());
    EXPECT_LT(dialog.height(), withGroup);
    // Session 0 still has DebugReport set, so the false comes from the missing group.
    EXPECT_FALSE(dialog.GetSourceReports(0));
}

TEST_F(DebugSelectionTest, RebuildingKeepsOneGroupPerSessionAndSkipsEmptyEntries) {
    AddCounter("Lab", 0xFF0000);
    AddPlain(2); // entry 1 stays empty
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.SetSources(&Sessions);
    const int height = dialog.height();
    dialog.SetSources(&Sessions);
    EXPECT_EQ(GroupNames(dialog), (std::vector<std::string>{"A_SourceGroup", "C_SourceGroup"}));
    // The search goes through all levels and no event loop runs between the two SetSources calls.
    // Old boxes merely queued for deletion would still be children here and make the count 2.
    EXPECT_EQ(dialog.findChildren<QCheckBox*>("A_cbReports").size(), 1);
    EXPECT_EQ(dialog.height(), height);
    // A session that went takes its group with it.
    Sessions.Release(0);
    dialog.SetSources(&Sessions);
    // The letter follows the session's index, not its place among the groups: index 2 stays C
    // although its group is now the only one.
    EXPECT_EQ(GroupNames(dialog), std::vector<std::string>{"C_SourceGroup"});
    EXPECT_EQ(dialog.findChildren<QCheckBox*>("A_cbReports").size(), 0);
}

TEST_F(DebugSelectionTest, TheApplicationModeAndRootFolderComeFromAndGoToTheSettings) {
    struct Case {
        const char* stored;
        const char* button;
        std::int32_t written;
    };
    // The stored text, the button it must check, and the number OK writes back. "9" is out of
    // range, so it shows Off and OK replaces it with 0.
    const Case cases[] = {
        {"0", "RbAppOff", 0}, {"1", "RbAppError", 1}, {"2", "RbAppAll", 2}, {"9", "RbAppOff", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings->WriteString("Debug_LogMain", c.stored);
        TFormDebugSelection dialog(nullptr, Hooks());
        dialog.ReadDebugConf();
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.button)->isChecked());
        EXPECT_EQ(dialog.GetRootFolder(), Folder.Dir() + "Debug/");
        // open() shows the dialog and returns at once, where exec() would block before the click
        // on the next line.
        dialog.open();
        dialog.OkBtn->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(Settings->GetDebugLogMain(), c.written);
    }

    // Cancel stores nothing.
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.ReadDebugConf();
    dialog.RbAppAll->click();
    dialog.open();
    dialog.CancelBtn->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The last case above left 0 in the settings, so a 2 here would mean that the cancelled click
    // was stored.
    EXPECT_EQ(Settings->GetDebugLogMain(), 0);
}

TEST_F(DebugSelectionTest, BrowseTakesOnlyAWritableFolderAndOkStoresIt) {
    const std::string original = Folder.Dir() + "Debug/";
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.ReadDebugConf();

    Chosen = Folder.File("locked");
    Writable = false;
    dialog.BrowseRootBtn->click();
    EXPECT_EQ(Beeps, 1);
    // A refused folder costs one beep and leaves the root as it was; the picker had been started
    // at that root.
    EXPECT_EQ(dialog.GetRootFolder(), original);
    EXPECT_EQ(Starts, std::vector<std::string>{original});

    Writable = true;
    Chosen = Folder.File("a rather long folder name for the debug files of this lab run/and one more level");
    dialog.BrowseRootBtn->click();
    // Still the one beep from the refusal: a folder that is taken makes no sound.
    EXPECT_EQ(Beeps, 1);
    // The hooks create nothing, so both missing levels were made by the browse step itself.
    EXPECT_TRUE(std::filesystem::is_directory(Chosen));
    EXPECT_EQ(dialog.GetRootFolder(), Chosen + "/");
    // The edit shows a shortened form that still fits.
    const QString shown = dialog.EditRootFolder->text();
    // GetRootFolder gave the full path above while the edit holds fewer characters, so the edit's
    // text cannot serve as the source of the root.
    EXPECT_LT(shown.size(), QString::fromStdString(Chosen).size());
    EXPECT_LE(dialog.EditRootFolder->fontMetrics().horizontalAdvance(shown), dialog.EditRootFolder->width());
    EXPECT_TRUE(dialog.EditRootFolder->isReadOnly());

    dialog.open();
    dialog.OkBtn->click();
    EXPECT_EQ(Settings->GetDebugRootFolder(), Chosen + "/");
}

// ReadDebugConf is left out on purpose here. The dialog then holds no root of its own, and OK must
// not overwrite the stored one with an empty text.
TEST_F(DebugSelectionTest, OkBeforeAnyRootWasReadKeepsTheStoredRoot) {
    TFormDebugSelection dialog(nullptr, Hooks());
    dialog.open();
    dialog.OkBtn->click();
    EXPECT_EQ(Settings->GetDebugRootFolder(), Folder.Dir() + "Debug/");
}

} // namespace
