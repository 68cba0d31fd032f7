// The warning ranges a user set for the sensors come back at the next start,
// also when the SNMP module could not be reached and the LabJack library is
// missing: two starts of the program from its settings file.

#include <QApplication>
#include <QDialog>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppFixture.h"
#include "app/QTR_AppStart.h"
#include "fakes/Deadline.h"
#include "fakes/SilentModuleSession.h"
#include "sensors/LJM_Library.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_Sessions.h"

namespace {

const std::vector<std::string> CRanges = {
    "Session_0_RangeInfo_1=1.5, 9, True", "Session_0_RangeInfo_3=18, 24.5, True",
    "Session_0_RangeInfo_6=20, 60, True", "Session_1_RangeInfo_1=0, 5, True",
    "Session_1_RangeInfo_8=-10, 10, True"};

std::string FileLines() {
    std::string lines = "SessionCount=2\n"
                        "Session_0_SessionType=1\nSession_0_ConnectionType=2\n"
                        "Session_0_OpenString=TCW122B-CM: 127.0.0.1\n"
                        "Session_1_SessionType=2\nSession_1_ConnectionType=0\n"
                        "Session_1_OpenString=LabJack-T4: 470012345\n";
    for (const std::string& line : CRanges)
        lines += line + "\n";
    return lines;
}

bool HasLine(const std::string& file, const std::string& line) {
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

} // namespace

// Runs with and without the library (CTest's "missing" case of this suite).
TEST(LJM_AppStartLoad, SensorRangesSurviveARestartWithoutTheModuleOrTheLibrary) {
    const bool library = LJM_LoadLibrary();
    TAppFolder app("sensorranges");
    std::string file = FileLines();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Multi_Initialize();
        // The start writes its own version line first.
        app.LoadSettings(file);
        TMainFormOptions options = app.Options();
        options.RunModal = [](QDialog&) { return int(QDialog::Rejected); };
        auto forms = std::make_unique<TAppForms>(std::move(options));
        TMainForm& form = *forms->MainForm;
        const auto made = form.SensorSessionFactory;
        form.SensorSessionFactory = [&form, made](std::int32_t type, std::int32_t logId,
                                                  std::int32_t index) -> std::unique_ptr<TSessionItem> {
            if (type != stSensor) return made(type, logId, index);
            return std::make_unique<TSilentModuleSession>(
                logId, index, [&form](TSessionItem* s) { form.SessionStateChanged(s); },
                [&form](std::int32_t session, std::int32_t code, std::int32_t subCode,
                        const std::string& text, std::int32_t kind,
                        bool viaThread) { form.AddMessage(session, code, subCode, text, kind, viaThread); });
        };
        form.LosGehts();
        auto* module = dynamic_cast<TSensorSessionItem*>(GetSession(0));
        auto* labJack = dynamic_cast<TLabJackSessionItem*>(GetSession(1));
        ASSERT_NE(module, nullptr);
        ASSERT_NE(labJack, nullptr);
        if (!library) {
            EXPECT_EQ(labJack->GetSensorDevice(), nullptr);
        }
        // The module's first poll finds nobody: its device goes (on the report thread).
        AwaitWithEvents([&] { return module->ConnectionLost && !module->GetSensorDevice(); });
        EXPECT_TRUE(module->ConnectionLost);
        EXPECT_EQ(module->GetSensorDevice(), nullptr);

        form.SaveSettings(true);
        forms.reset();
        Multi_Finalize();
        file = app.Folder.Read("QTR_App_64.ini");
        for (const std::string& line : CRanges)
            EXPECT_TRUE(HasLine(file, line)) << line << "\n" << file;
    }
    LJM_UnloadLibrary();
}
