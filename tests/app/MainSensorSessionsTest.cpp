/*
 * Drives the main window with sensor sessions and checks the check timer, the sensor tables, the
 * session factory and the program start. The fixture takes window, timers and dialogs from the
 * rig, installs the sensor factory in place of the rig's own, and gives the sensors made by
 * Sensor() one shared clock. Timer handlers are called directly, so no test waits for a tick. A
 * test that opens a sensor removes it before it ends. The last test stands apart: it runs the
 * whole program with scripted dialogs and event loop.
 */
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/MainSessionRig.h"
#include "app/QTR_AppStart.h"
#include "fakes/SensorStepClock.h"
#include "sensors/LJM_Library.h"
#include "views/tables/TextSensorWin.h"
#include "views/tables/TextViewSelection.h"

namespace {

class MainSensorSessionsTest : public ::testing::Test, public TMainSessionRig {
protected:
    // The rig's constructor has already run, so Form exists; its factory, which makes stSensor
    // only, is replaced here.
    MainSensorSessionsTest() { InstallSensorSessionFactory(*Form); }

    TSensorSessionItem* Sensor(std::int32_t index, const std::string& openString) {
        auto* sensor = dynamic_cast<TSensorSessionItem*>(NewSession(stSensor, index));
        EXPECT_NE(sensor, nullptr);
        sensor->SetOpenParams(openString, ctDemoNone, 0x00A0A0, "");
        sensor->SetPollClock(Clock.Clock());
        return sensor;
    }

    // Destroyed before the rig's Form, because members of a derived class go before its bases. A
    // sensor still polling then would outlive its clock.
    TSensorStepClock Clock;
};

} // namespace

TEST_F(MainSensorSessionsTest, TheCheckTimerClosesOnlySensorsThatWaitForACounter) {
    TSensorSessionItem* demo = Sensor(0, "DemoSensor");
    ASSERT_TRUE(Form->OpenDevice(*demo, false));
    EXPECT_FALSE(CheckTimer().Active);

    TSensorSessionItem* module = Sensor(1, "TCW122B-CM: 127.0.0.1");
    ASSERT_TRUE(Form->OpenDevice(*module, false));
    EXPECT_TRUE(CheckTimer().Active);
    // The step timer never fires by itself; this call is one tick.
    Form->CheckTimerTimer();
    QApplication::processEvents();
    EXPECT_TRUE(demo->Connected);
    EXPECT_FALSE(module->Connected);
    const std::vector<std::string> texts = MessageTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "71 Connected to: DemoSensor"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "71 Disconnect (missing PHM)"), texts.end());
    for (TSessionItem* s : std::vector<TSessionItem*>{demo, module})
        Form->DoSessionRemove(*s);
}

TEST_F(MainSensorSessionsTest, ASensorSourceOpensItsTableAndNewTextWindowAddsOne) {
    TSensorSessionItem* demo = Sensor(0, "DemoSensor");
    ASSERT_TRUE(Form->OpenDevice(*demo, false));
    // The source goes whatever an assertion ends, so that its polling stops
    // before the fixture's clock does.
    struct TRemove {
        TMainForm* Form;
        TSensorSessionItem* Session;
        ~TRemove() { Form->DoSessionRemove(*Session); }
    } remove{Form.get(), demo};
    auto tables = [this] {
        std::vector<TTextSensorChild*> found;
        // Child can be null; the cast gives null for that as well as for windows of other kinds.
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (auto* table = dynamic_cast<TTextSensorChild*>(item.Child)) found.push_back(table);
        return found;
    };
    Form->OpenDefaultWindows(*demo);
    ASSERT_EQ(tables().size(), 1u);

    bool sensorSource = false;
    // Accepts the dialog as it opens, so the new table follows the preselected source. Any other
    // dialog makes the reference cast throw std::bad_cast.
    ModalAnswer = [&](QDialog& dialog) {
        auto& text = dynamic_cast<TFormTextViewSelection&>(dialog);
        sensorSource = text.IsSensorSource();
        return int(QDialog::Accepted);
    };
    Form->ViewTextExecute(nullptr);
    EXPECT_TRUE(sensorSource);
    const std::vector<TTextSensorChild*> both = tables();
    ASSERT_EQ(both.size(), 2u);
    for (TTextSensorChild* table : both)
        EXPECT_EQ(table->GetSession(), demo);

    // The display tick fills both with the demo's values and units.
    const std::vector<double> values = {11.5, 11.75, 21.25, 50.0, 22.0, 51.5};
    demo->GetSensorDM()->AddValues(values, 0x0900);
    Form->Started = true;
    Form->DisplayTimerTimer();
    const char separator = Settings->WinFormatSettings.DecimalSeparator;
    for (TTextSensorChild* table : both) {
        // Row 0 is the header, so six channels need seven rows, and row 3 shows values[2], which
        // is 21.25.
        ASSERT_EQ(table->DataGrid->RowCount(), 7);
        for (int row = 1; row <= 6; ++row) {
            EXPECT_EQ(table->DataGrid->Cell(1, row), SensorValueText(values[row - 1], separator)) << row;
            EXPECT_EQ(table->DataGrid->Cell(2, row), demo->GetSensorDevice()->GetChannelUnit(row)) << row;
        }
        // The bytes C2 B0 are the degree sign in UTF-8. The literal is split because \xB0C would
        // be read as one hex escape.
        EXPECT_EQ(table->DataGrid->Cell(2, 3), "\xC2\xB0"
                                               "C");
    }
}

TEST_F(MainSensorSessionsTest, TheFactoryMakesSensorAndLabJackSessions) {
    EXPECT_NE(dynamic_cast<TLabJackSessionItem*>(NewSession(stLabJack, 0)), nullptr);
    auto* sensor = NewSession(stSensor, 1);
    EXPECT_NE(dynamic_cast<TSensorSessionItem*>(sensor), nullptr);
    // Rules out a factory that answers both types with a LabJack session.
    EXPECT_EQ(dynamic_cast<TLabJackSessionItem*>(sensor), nullptr);
}

// The search path is fixed at process start: CTest runs this again without
// the library ("missing"); without QTR_LJM_LOAD_CASE the fake is there.
TEST(LJM_AppStartLoad, TheStartGoesOnAndOffersTheT4OnlyWithTheLibrary) {
    const char* variable = std::getenv("QTR_LJM_LOAD_CASE");
    const bool loaded = variable == nullptr;
    TAppFolder app;
    TStartOptions options;
    options.MainForm = app.Options();
    std::vector<std::string> types;
    // Only the connection dialog is accepted. The names are appended at each showing, so the final
    // comparison also requires that it came up exactly once.
    options.MainForm.RunModal = [&](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        for (int i = 0; i < connection->ComboSession->count(); ++i)
            types.push_back(connection->ComboSession->itemText(i).toStdString());
        connection->SetOpenParams("none", ctDemoNone, 0x0000FF, "Lab", stCounter);
        return int(QDialog::Accepted);
    };
    int loops = 0;
    bool loadedDuringRun = false;
    options.RunEventLoop = [&](TAppForms& forms) {
        ++loops;
        // Read while the program is up, because the library must be unloaded again once RunProgram
        // returns.
        loadedDuringRun = LJM_IsLoaded();
        forms.MainForm->close();
        return 0;
    };
    EXPECT_EQ(RunProgram(std::move(options)), 0);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(loadedDuringRun, loaded);
    EXPECT_FALSE(LJM_IsLoaded());
    std::vector<std::string> expected = {"Orvane PHM/IVC Device", "TCW122B-CM"};
    if (loaded) expected.push_back("LabJack T4");
    EXPECT_EQ(types, expected);
}
