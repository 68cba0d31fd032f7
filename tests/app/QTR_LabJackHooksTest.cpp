/*
 * Checks what the connection dialog offers with and without the LJM library, through the functions
 * LabJackConnectionHooks hands it. In the first test a TFakeLJMLibrary plays the library and
 * supplies a device list; in the second the library is unloaded. The fixture sets the global
 * Settings and program folder before a dialog is made and clears them at the end.
 */
#include "app/QTR_LabJackHooks.h"

#include <QComboBox>
#include <gtest/gtest.h>

#include <memory>

#include "core/AppPaths.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "fakes/TempFolder.h"
#include "fakes/ljmlib/FakeLJMLibrary.h"

namespace {

class LabJackHooksTest : public ::testing::Test {
protected:
    LabJackHooksTest() : Folder("labjackhooks") {
        SetAppDir(Folder.Dir());
        Settings = std::make_unique<TQTRSettings>(Folder.File("QTR_App_64.ini"));
    }
    ~LabJackHooksTest() override {
        Settings.reset();
        SetAppDir(std::string());
    }

    std::unique_ptr<TFormConnectionSettings> Dialog() {
        auto dialog = std::make_unique<TFormConnectionSettings>(nullptr, LabJackConnectionHooks());
        dialog->setAttribute(Qt::WA_DontShowOnScreen);
        dialog->UpdateComboSession(7u);
        return dialog;
    }

    TTempFolder Folder;
};

bool Offers(const QComboBox& combo, const QString& text) {
    return combo.findText(text) >= 0;
}

} // namespace

TEST_F(LabJackHooksTest, TheLoadedLibraryOffersTheT4AndListsAtMostItsArrays) {
    TFakeLJMLibrary fake;
    // The library claims 500 devices, yet the box below must stop at 128.
    fake->ListFound = 500;
    fake->ListWritten = CFakeLJMListSize;
    for (int i = 0; i < CFakeLJMListSize; ++i) {
        fake->ListConnectionTypes[i] = 1;
        fake->ListSerials[i] = 470000000 + i;
    }
    auto dialog = Dialog();
    EXPECT_TRUE(Offers(*dialog->ComboSession, "LabJack T4"));
    dialog->SetOpenParams("", ctUSB, 0x008000, "", 2);
    ASSERT_EQ(dialog->GetSessionType(), 2);
    dialog->EnumerateLabJackDevices();
    dialog->SetOpenParams("", ctUSB, 0x008000, "", 2);
    EXPECT_EQ(dialog->comboUSB->count(), 128);
    // Serials are 470000000 + i, so the last of the 128 entries, index 127, reads 470000127.
    EXPECT_EQ(dialog->comboUSB->itemText(127), "470000127");
    EXPECT_EQ(fake->LastListDeviceType, 4);
    EXPECT_EQ(fake->LastListConnectionType, 0);
}

TEST_F(LabJackHooksTest, WithoutTheLibraryNoT4IsOffered) {
    LJM_UnloadLibrary();
    auto dialog = Dialog();
    EXPECT_TRUE(Offers(*dialog->ComboSession, "TCW122B-CM"));
    EXPECT_FALSE(Offers(*dialog->ComboSession, "LabJack T4"));
    TLabJackInfo info;
    // Preset to a wrong count to show that the failing call resets it to 0 and does not leave it
    // alone.
    info.NumFound = 3;
    EXPECT_EQ(LabJackListAll(info), -1);
    EXPECT_EQ(info.NumFound, 0);
}
