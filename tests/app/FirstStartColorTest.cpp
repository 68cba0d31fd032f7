// The colour a first start gives the new source: the one the connection
// dialog shows when the user presses Ok, in the session, its info window
// and the settings file.

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/OVN_Utils.h"

namespace {

// Runs the whole program twice in one folder for each way of filling in the connection dialog, and
// follows one colour through it. The case's callback works the dialog's controls, the handler then
// notes the colour on show and presses Ok, and that noted value is what the session and the
// settings file are compared with. A second run in the same folder has its dialogs rejected, so
// its session can only get the colour from what the first run left behind.
struct TColorCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* Name;
    // What the user does in the dialog before pressing Ok.
    std::function<void(TFormConnectionSettings&, const std::string& file)> Choose;
};

// Takes the first line that starts with the key and "=", whatever section it is in:
// "Session_0_Color=255" gives "255". A file that cannot be opened also ends in "<missing>", which
// no number equals.
std::string StoredKey(const std::string& iniFile, const std::string& key) {
    std::ifstream in(iniFile);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

class FirstStartColor : public TSimulatedProgram, public ::testing::WithParamInterface<TColorCase> {};

TEST_P(FirstStartColor, TheSessionGetsTheColourTheDialogShows) {
    const TColorCase& c = GetParam();
    const std::string file = App.Folder.Dir() + "Played_OVN_ReportData.txt";
    {
        // The inner scope closes the stream, so both lines are on disk before the program can open
        // the file.
        std::ofstream out(file);
        out << "7016; 1\r\n7016; 2\r\n";
    }
    std::int32_t shown = -1;
    std::string shownName;
    Answer = [&](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        // A value other than -1 means the dialog was answered once; later ones are rejected.
        if (!connection || shown != -1) return int(QDialog::Rejected);
        c.Choose(*connection, file);
        // Read after the choices and before Ok, while the box still shows what the user would see.
        shown = connection->ColorBox1->currentData().toInt();
        shownName = connection->ColorBox1->currentText().toStdString();
        connection->OkBtn->click();
        return connection->result();
    };
    std::int32_t sessionColor = -1;
    const int run = RunProgram(Options([&](TAppForms&) {
        if (TSessionItem* session = GetSession(0)) sessionColor = session->GetColor();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(run, 0);
    // Must come before the comparisons: without a dialog and a session both colours would be -1
    // and pass as equal.
    ASSERT_NE(shown, -1) << "the dialog was not shown";
    EXPECT_EQ(sessionColor, shown) << shownName;
    EXPECT_EQ(StoredKey(App.Folder.Dir() + "QTR_App_64.ini", "Session_0_Color"), std::to_string(shown))
        << shownName;

    // And again after the next start.
    std::int32_t restored = -1;
    EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                  if (TSessionItem* session = GetSession(0)) restored = session->GetColor();
                  Form->close();
                  return 0;
              })),
              0);
    EXPECT_EQ(restored, shown) << shownName;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FirstStartColor,
    ::testing::Values(
        TColorCase{"NoConnection",
                   [](TFormConnectionSettings& d, const std::string&) { d.rbNoConnectionDemo->click(); }},
        TColorCase{"DemoData",
                   [](TFormConnectionSettings& d, const std::string&) {
                       d.rbNoConnectionDemo->click();
                       d.rbDemo->click();
                   }},
        TColorCase{"TestData",
                   [](TFormConnectionSettings& d, const std::string& file) {
                       d.rbFile->click();
                       d.LocalFilename->setText(QString::fromStdString(file));
                   }},
        TColorCase{"DemoDataThenTestData",
                   [](TFormConnectionSettings& d, const std::string& file) {
                       d.rbNoConnectionDemo->click();
                       d.rbDemo->click();
                       d.rbFile->click();
                       d.LocalFilename->setText(QString::fromStdString(file));
                   }},
        TColorCase{"DemoDataRecolouredAqua",
                   [](TFormConnectionSettings& d, const std::string&) {
                       d.rbNoConnectionDemo->click();
                       d.rbDemo->click();
                       // Picked last, after the source buttons, so the box holds the user's own
                       // colour when it is read.
                       d.ColorBox1->setCurrentIndex(d.ColorBox1->findText("Aqua"));
                   }}),
    [](const ::testing::TestParamInfo<TColorCase>& info) { return std::string(info.param.Name); });

} // namespace
