// The file name box of the log definition dialog: shortened in its middle while
// the name is made automatically, the whole path once the user may type it.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "fakes/TempFolder.h"
#include "logging/ui/LogFileDefinition.h"
#include "sessions/FakeSession.h"

namespace {

const std::string CEllipsis = "\xE2\x80\xA6";

TEST(LogFileNameEdit, TypingOnlyANameKeepsTheRealFolder) {
    TTempFolder root("logname");
    const std::string folder = root.Dir() + "measurements/december/long-term/climate-chamber/";
    std::filesystem::create_directories(folder);
    std::vector<std::string> errors;
    TFormLogFileDefinition dialog(
        nullptr,
        {nullptr, [] {}, [&](const std::string& text, const std::string&) { errors.push_back(text); }});
    TFakeSession sensor(-1, 0, stSensor);
    sensor.DataManager->BaseSetChannelCount(1);
    dialog.ClearDefinition();
    dialog.SetSessions(std::vector<TSessionItem*>{&sensor});
    dialog.Folder = folder;
    dialog.DefIndex = 0;
    dialog.editFileName->setFixedWidth(160);
    dialog.btnAdd->click();
    auto* channels = dialog.findChild<TOVN_Channels*>("A_Channels");
    ASSERT_NE(channels, nullptr);
    channels->SetEnabled(1, true);
    ASSERT_TRUE(dialog.btnOk->isEnabled());
    ASSERT_EQ(dialog.FileName, "Sensor_A_1.txt");
    // Made automatically: the box is too narrow, the path shows shortened.
    EXPECT_NE(dialog.editFileName->text().toStdString().find(CEllipsis), std::string::npos);

    dialog.cbFileNameAuto->click();
    ASSERT_TRUE(dialog.editFileName->isEnabled());
    EXPECT_EQ(dialog.editFileName->text().toStdString(), folder + "Sensor_A_1.txt");

    // The user changes the name at the end of the box and nothing else.
    QString text = dialog.editFileName->text();
    text.replace("Sensor_A_1.txt", "Chamber.txt");
    dialog.editFileName->setText(text);
    dialog.btnOk->click();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::unique_ptr<TLogDefinition> definition = dialog.GetLogDefinition();
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->GetFileName(), folder + "Chamber.txt");
    // No folder named after the shortened text was made.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Dir()))
        EXPECT_EQ(entry.path().string().find(CEllipsis), std::string::npos) << entry.path();

    // Generated again: shortened again.
    dialog.cbFileNameAuto->click();
    EXPECT_FALSE(dialog.editFileName->isEnabled());
    EXPECT_NE(dialog.editFileName->text().toStdString().find(CEllipsis), std::string::npos);
}

} // namespace
