/*
 * Checks that the graphic window's settings survive saving and reading, for stores of the present
 * and of an older form. A window is put into phase mode, changed and saved under a key prefix; a
 * second window then reads the store, which may have been edited in between. Broken scale entries
 * must leave the mode's defaults in place.
 */
#include <QRadioButton>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/App_Settings.h"
#include "views/GraphicWin.h"
#include "views/ViewTestKit.h"

namespace {

class GraphicWinEventsTest : public ::testing::Test {
protected:
    GraphicWinEventsTest() {
        // The screen list is replaced for the whole process by a single screen, so results do not
        // depend on the machine. The destructor takes the replacement back.
        SetGraphicScreenListFunc([] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; });
    }
    ~GraphicWinEventsTest() override { SetGraphicScreenListFunc(nullptr); }

    std::unique_ptr<TGraphicChild> Make() {
        auto w = std::make_unique<TGraphicChild>(nullptr, 1, &Session, nullptr);
        w->SetGraphicMode(gmPhase);
        return w;
    }
    // "<missing>" tells a key that was never written from one with an empty value.
    static std::string Value(TAppSettings& settings, const std::string& key) {
        return settings.ReadString(key, "<missing>");
    }

    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
};

TEST_F(GraphicWinEventsTest, SavedKeysRestoreModeScalesSelectionAndLevel) {
    auto w = Make();
    w->DoRange(1, 0); // 1e-9 -> 2e-9
    w->GraphInfo[1].ScaleChannelCount = 1;
    w->GraphInfo[1].SelectedChannel = 3;
    w->SetAdjustWidth256(true);
    w->HScale = 1;
    TAppSettings settings;
    // Saving must raise the version from 2 to at least 3, because the scale is written in the new
    // form.
    settings.SetINIVersion(2);
    w->SaveSettings(settings, "View_1_");
    EXPECT_GE(settings.GetINIVersion(), 3);
    EXPECT_EQ(Value(settings, "View_1_GraphicMode1"), std::to_string(static_cast<int>(gmPhase)));
    EXPECT_EQ(Value(settings, "View_1_Adjust256"), "True");
    EXPECT_EQ(Value(settings, "View_1_RangeChannels1"), "1");
    EXPECT_EQ(Value(settings, "View_1_Scale_1_1"), "2, -9, 0, 0");
    EXPECT_EQ(Value(settings, "View_1_Selected1"), "3");
    EXPECT_EQ(Value(settings, "View_1_HScale"), "1");

    // The four fields are factor, exponent, average and offset in divisions. The base follows from
    // them: 1.25 minus 2 divisions of 5e-6 is 1.24999.
    settings.WriteString("View_1_Scale_1_1", "5, -6, 1.25, 2");
    auto r = Make();
    r->ReadSettings(settings, "View_1_");
    const TScaleInfo& s = r->GraphInfo[1].Scale(1);
    EXPECT_EQ(s.DivFactor, 5);
    EXPECT_EQ(s.DivExponent, -6);
    EXPECT_DOUBLE_EQ(s.AvgValue, 1.25);
    EXPECT_EQ(s.OffsetDiv, 2);
    EXPECT_DOUBLE_EQ(s.BaseValue, 1.25 - 2 * 5e-6);
    EXPECT_EQ(r->GraphInfo[1].SelectedChannel, 3);
    EXPECT_TRUE(r->GetAdjustWidth256());
    EXPECT_EQ(r->HScale, 1);
    EXPECT_TRUE(r->RadioShort->isChecked());
}

TEST_F(GraphicWinEventsTest, OlderFileKeysAreReadAndSavedInTheNewForm) {
    TAppSettings settings;
    settings.SetINIVersion(2);
    // In the older form factor and exponent have a key each: 5 and -6 make a division of 5e-6.
    // Saving joins them into one key.
    settings.WriteInteger("P_RangeChannels1", 1);
    settings.WriteInteger("P_RangeDiff1_1", 5);
    settings.WriteInteger("P_RangeFaktor1_1", -6);
    auto w = Make();
    w->ReadSettings(settings, "P_");
    EXPECT_DOUBLE_EQ(w->GraphInfo[1].Scale(1).DivValue, 5e-6);
    w->SaveSettings(settings, "P_");
    EXPECT_EQ(Value(settings, "P_Scale_1_1"), "5, -6, 0, 0");
    EXPECT_GE(settings.GetINIVersion(), 3);
}

TEST_F(GraphicWinEventsTest, EmptyOrBrokenScaleKeepsTheModeDefault) {
    // One bad or absent field rejects the whole entry, so the valid 5 and -6 are not taken over
    // either.
    for (const char* text : {"", "x, -6, 0, 0", "5, -6, abc, 0", "5, -6, 0"}) {
        SCOPED_TRACE(text);
        TAppSettings settings;
        settings.SetINIVersion(3);
        settings.WriteInteger("P_RangeChannels1", 1);
        settings.WriteString("P_Scale_1_1", text);
        auto w = Make();
        // The 4 is set beforehand so that the 0 expected below proves a reset to the default, not
        // just an untouched value.
        w->GraphInfo[1].Scale(1).OffsetDiv = 4;
        w->ReadSettings(settings, "P_");
        const TScaleInfo& s = w->GraphInfo[1].Scale(1);
        EXPECT_EQ(s.DivFactor, 1);
        EXPECT_EQ(s.DivExponent, -9);
        EXPECT_EQ(s.OffsetDiv, 0);
    }
}

} // namespace
