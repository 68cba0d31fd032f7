/*
 * Checks a record of 24 channels with ids, names, colours in three shades, and enabled and persist
 * flags. Methods number the channels from 1, the arrays from 0. Init fills the record with the
 * defaults of a kind; saving and reading go through a settings object under a key prefix, as comma
 * lists or, for older data, as one key per channel. The reading tests call Init first, because
 * list entries that are missing or unreadable leave the present value in place.
 */
#include "core/OVN_ChannelData.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/DebugLogCapture.h"

namespace {

// Half the sum of the largest and smallest component, as in the HSL model. Red sits in the low
// byte, so 0x0000FF is pure red with lightness 127.
int Lightness(TColor c) {
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return (std::max({r, g, b}) + std::min({r, g, b})) / 2;
}

// Builds a list the way the record saves it, with the separator after the last entry too: 1 to 3
// gives "1, 2, 3, ".
std::string Joined(int from, int to, const std::string& prefix = "") {
    std::string s;
    for (int n = from; n <= to; ++n)
        s += prefix + std::to_string(n) + ", ";
    return s;
}

// Marks the settings as new enough for lists; with no version entry ReadSettings looks for the
// per-channel keys instead.
TAppSettings& CurrentFormat(TAppSettings& s) {
    s.WriteInteger("INI_Version", 6);
    return s;
}

} // namespace

TEST(TOVN_ChannelData, InitGivesEachKindItsStartColourAndDefaults) {
    struct TCase {
        int Kind;
        std::array<TColor, 3> First;
    };
    // Colours are written as 0xBBGGRR. The kinds -1 and 6, outside the table of kinds, get the
    // same start colours as kind 0.
    const TCase cases[] = {
        {0, {0x3F3F3F, 0x00FF00, 0x0000FF}}, {1, {0x3F3F3F, 0x00FF00, 0x0000FF}},
        {2, {0xFFC90E, 0x00FF80, 0x00FFFF}}, {3, {0x808000, 0x008040, 0x8080FF}},
        {4, {0xFFFF80, 0x00C000, 0x0000A0}}, {5, {0xEFC4B0, 0x30C090, 0xC8BFE7}},
        {6, {0x3F3F3F, 0x00FF00, 0x0000FF}}, {-1, {0x3F3F3F, 0x00FF00, 0x0000FF}},
    };
    for (const TCase& c : cases) {
        TOVN_ChannelData d;
        // Other values are set first, so the checks below show that Init resets them.
        d.Selected = 7;
        d.Persist.fill(true);
        d.Init(c.Kind);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(d.GetColor(n), c.First[static_cast<std::size_t>(n - 1)])
                << "kind " << c.Kind << " ch " << n;
        EXPECT_EQ(d.Count, 24);
        EXPECT_EQ(d.Selected, 0);
        for (int n = 1; n <= 24; ++n) {
            EXPECT_TRUE(d.GetEnabled(n));
            EXPECT_FALSE(d.Persist[static_cast<std::size_t>(n - 1)]);
            EXPECT_EQ(d.GetId(n), std::to_string(n));
            EXPECT_EQ(d.GetName(n), "Channel_" + std::to_string(n));
            EXPECT_EQ(d.GetDarkColor(n), AdjustColorLightness(d.GetColor(n), -50));
            EXPECT_EQ(d.GetLightColor(n), AdjustColorLightness(d.GetColor(n), 80));
        }
    }
    TOVN_ChannelData d;
    d.Init(2);
    // Entries 13..24 fill channels 1..12, so the table wraps at channel 13: the
    // first default colour goes to channel 13 (index 12 counted from 0).
    EXPECT_EQ(d.GetColor(12), 0x800080);
    EXPECT_EQ(d.GetColor(13), 0x3F3F3F);
    EXPECT_EQ(d.GetColor(24), 0xFF00FF);
}

TEST(TOVN_ChannelData, ShadesMoveOnlyTheLightnessAndStayInRange) {
    // Grey 0x3F is 63: 63 - 50 = 13 (0x0D), and 63 + 80 = 143 (0x8F).
    EXPECT_EQ(AdjustColorLightness(0x3F3F3F, -50), 0x0D0D0D);
    EXPECT_EQ(AdjustColorLightness(0x3F3F3F, 80), 0x8F8F8F);
    // Lighter shades of light colours end at white instead of wrapping to dark.
    EXPECT_EQ(AdjustColorLightness(0xFFFF80, 80), 0xFFFFFF);
    EXPECT_EQ(AdjustColorLightness(0x000000, -50), 0x000000);
    // A system colour is an index and not a mix of red, green and blue, so it comes back
    // unchanged.
    EXPECT_EQ(AdjustColorLightness(clBtnFace, 80), clBtnFace);

    TOVN_ChannelData d;
    d.Init(0);
    EXPECT_EQ(d.GetDarkColor(1), 0x0D0D0D);
    EXPECT_EQ(d.GetLightColor(1), 0x8F8F8F);
    // Channel 11 (lightness 191) would wrap to a dark shade without the limit.
    EXPECT_EQ(d.GetLightColor(11), 0xFFFFFF);
    for (int n = 1; n <= 24; ++n) {
        const TColor c = d.GetColor(n);
        const int l = Lightness(c);
        EXPECT_NEAR(Lightness(d.GetDarkColor(n)), std::max(0, l - 50), 1) << n;
        EXPECT_NEAR(Lightness(d.GetLightColor(n)), std::min(255, l + 80), 1) << n;
    }
    // The hue stays: pure red darkens to a darker pure red.
    const TColor dark = AdjustColorLightness(0x0000FF, -50);
    EXPECT_EQ(dark & 0xFFFF00, 0);
    // Pure red has lightness 127; 127 - 50 = 77, and at full saturation the red part is twice
    // that, 154.
    EXPECT_NEAR(dark & 0xFF, 154, 1);
}

TEST(TOVN_ChannelData, ChannelsOutsideTheTableAreAnsweredWithDefaultsAndNotWritten) {
    TOVN_ChannelData d;
    d.Init(0);
    for (int n : {0, -1, 25, 1000}) {
        // The copy shows that the setters ignore these numbers; used unchecked, n - 1 would index
        // outside the arrays.
        const TOVN_ChannelData before = d;
        EXPECT_EQ(d.GetColor(n), clBtnFace);
        EXPECT_EQ(d.GetDarkColor(n), clBtnFace);
        EXPECT_EQ(d.GetLightColor(n), clBtnFace);
        EXPECT_EQ(d.GetId(n), "");
        EXPECT_EQ(d.GetName(n), "");
        EXPECT_FALSE(d.GetEnabled(n));
        EXPECT_FALSE(d.IsPersist(n));
        d.SetColor(n, 0x123456);
        d.SetId(n, "x");
        d.SetName(n, "x");
        d.SetEnabled(n, false);
        d.SetPersist(n, true);
        EXPECT_EQ(d.Color, before.Color);
        EXPECT_EQ(d.Ids, before.Ids);
        EXPECT_EQ(d.Names, before.Names);
        EXPECT_EQ(d.Enabled, before.Enabled);
        EXPECT_EQ(d.Persist, before.Persist);
    }
}

TEST(TOVN_ChannelData, ReadingFlagsHonoursCountAndEnabledWhileSettingDoesNot) {
    TOVN_ChannelData d;
    d.Init(0);
    // Count limits what the getters report, not what is stored: with four channels in use, the
    // persist flag of channel 6 is kept in the array but reads as false. Switching channel 2 off
    // likewise hides its persist flag without clearing it.
    d.Count = 4;
    EXPECT_TRUE(d.GetEnabled(4));
    EXPECT_FALSE(d.GetEnabled(5));
    d.SetPersist(6, true);
    EXPECT_TRUE(d.Persist[5]);
    EXPECT_FALSE(d.IsPersist(6));
    d.SetPersist(2, true);
    EXPECT_TRUE(d.IsPersist(2));
    d.SetEnabled(2, false);
    EXPECT_FALSE(d.IsPersist(2));
    EXPECT_TRUE(d.Persist[1]);
}

TEST(TOVN_ChannelData, SavedListsReadBackIntoAnotherRecord) {
    TAppSettings s;
    TOVN_ChannelData d;
    d.Init(0);
    d.SaveSettings(s, "D_");
    EXPECT_EQ(s.ReadString("D_Ids", "?"), Joined(1, 24));
    EXPECT_EQ(s.ReadString("D_Names", "?"), Joined(1, 24, "Channel_"));
    const std::string defaults = s.ReadString("D_Colors", "?");
    EXPECT_EQ(defaults.substr(0, 21), "4144959, 65280, 255, ");
    EXPECT_EQ(defaults.substr(defaults.size() - 9), "8388736, ");

    d.SetColor(2, static_cast<TColor>(0x80000005)); // a system colour
    d.SetName(3, "Maser");
    d.SetId(3, "M");
    d.SaveSettings(s, "P_");
    EXPECT_GE(s.GetINIVersion(), 1);
    EXPECT_EQ(s.ReadString("P_Ids", "?"), "1, 2, M, " + Joined(4, 24));
    EXPECT_EQ(s.ReadString("P_Names", "?").substr(0, 38), "Channel_1, Channel_2, Maser, Channel_4");
    const std::string colors = s.ReadString("P_Colors", "?");
    // Colours are stored as signed decimals, so a system colour with the top bit set turns
    // negative: 0x80000005 is written as -2147483643.
    EXPECT_EQ(colors.substr(0, 24), "4144959, -2147483643, 25");
    EXPECT_EQ(colors.substr(colors.size() - 9), "8388736, ");

    TOVN_ChannelData r;
    // Starting from another kind means that equal colours must come from the settings. All 24
    // entries are read although Count is 3, and Count itself is not taken from the saved lists.
    r.Init(4);
    r.Count = 3;
    r.ReadSettings(s, "P_");
    EXPECT_EQ(r.Ids, d.Ids);
    EXPECT_EQ(r.Names, d.Names);
    EXPECT_EQ(r.Color, d.Color);
    EXPECT_EQ(r.DarkColor, d.DarkColor);
    EXPECT_EQ(r.LightColor, d.LightColor);
    EXPECT_EQ(r.Count, 3);
}

TEST(TOVN_ChannelData, AllNamesEmptyWritesNoListsButRaisesTheVersion) {
    TAppSettings s;
    TOVN_ChannelData d;
    d.Init(0);
    d.Names.fill("");
    d.SaveSettings(s, "P_");
    // IndexOfName gives -1 for a key that is not there. The version still rises, so a later read
    // does not take these settings for the old format.
    EXPECT_EQ(s.IndexOfName("P_Ids"), -1);
    EXPECT_EQ(s.IndexOfName("P_Names"), -1);
    EXPECT_EQ(s.IndexOfName("P_Colors"), -1);
    EXPECT_EQ(s.GetINIVersion(), 1);
}

TEST(TOVN_ChannelData, ReadingListsAppliesOnlyTheEntriesThere) {
    struct TCase {
        const char* Names;
        std::array<const char*, 4> Expected; // channels 1..4
    };
    const TCase cases[] = {
        {"a, b, c, d, ", {"a", "b", "c", "d"}},
        // Fewer entries leave the rest; no trailing separator is needed.
        {"x, y, z", {"x", "y", "z", "Channel_4"}},
        // An empty piece between separators is an empty name.
        {"p, , q, ", {"p", "", "q", "Channel_4"}},
    };
    for (const TCase& c : cases) {
        TAppSettings s;
        CurrentFormat(s).WriteString("P_Names", c.Names);
        TOVN_ChannelData d;
        d.Init(0);
        d.ReadSettings(s, "P_");
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(d.GetName(n), c.Expected[static_cast<std::size_t>(n - 1)]) << c.Names;
        EXPECT_EQ(d.GetColor(1), 0x3F3F3F);
    }
    // Texts holding the list separator read back whole and keep every later entry on its channel.
    TAppSettings s;
    TOVN_ChannelData d;
    d.Init(0);
    // Names with the separator, with backslashes, or made of just a comma or a blank: each must
    // come back unchanged and must not shift the names after it.
    const std::string names[] = {"Maser, left", "a,  b, ", ",\\ ,\\\\", "x=1, y=2", ",", " "};
    for (int n = 1; n <= 6; ++n)
        d.SetName(n, names[n - 1]);
    d.SetId(7, "H, 1");
    d.SaveSettings(s, "P_");
    // Saving puts a backslash between a comma and the blank after it, so "Maser, left" is not
    // split on reading.
    EXPECT_EQ(s.ReadString("P_Names", "?").substr(0, 25), "Maser,\\ left, a,\\  b,\\ , ");
    TOVN_ChannelData r;
    r.Init(0);
    r.ReadSettings(s, "P_");
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(r.GetName(n), names[n - 1]) << n;
    EXPECT_EQ(r.GetId(7), "H, 1");
    for (int n = 7; n <= 24; ++n)
        EXPECT_EQ(r.GetName(n), "Channel_" + std::to_string(n));
    EXPECT_EQ(r.GetId(24), "24");
    // A list written before keeps its entries, backslashes included.
    TAppSettings old;
    // A comma without a blank after it does not separate entries, and a backslash that does not
    // follow a comma is plain text.
    CurrentFormat(old).WriteString("P_Names", "Maser,left, C:\\data, a\\ b, ");
    r.ReadSettings(old, "P_");
    EXPECT_EQ(r.GetName(1), "Maser,left");
    EXPECT_EQ(r.GetName(2), "C:\\data");
    EXPECT_EQ(r.GetName(3), "a\\ b");
    // Entries beyond the 24th are ignored.
    TAppSettings longer;
    CurrentFormat(longer).WriteString("P_Ids", Joined(101, 130));
    r.ReadSettings(longer, "P_");
    EXPECT_EQ(r.GetId(24), "124");
}

TEST(TOVN_ChannelData, ColourThatIsNoIntegerIsTakenAsMissing) {
    TDebugLogCapture debug;
    TAppSettings s;
    // Two entries fail: "green", and 4294967295, which does not fit a signed 32-bit integer. Their
    // channels keep the Init colours, the entries behind them stay on their channels, and the
    // names are still read.
    CurrentFormat(s).WriteString("P_Colors", "1, 2, green, 4, 4294967295, 6, ");
    s.WriteString("P_Names", "a, b, ");
    TOVN_ChannelData d;
    d.Init(0);
    d.ReadSettings(s, "P_");
    EXPECT_EQ(d.GetColor(1), 1);
    EXPECT_EQ(d.GetColor(2), 2);
    EXPECT_EQ(d.GetColor(3), 0x0000FF);
    EXPECT_EQ(d.GetDarkColor(3), AdjustColorLightness(0x0000FF, -50));
    EXPECT_EQ(d.GetColor(4), 4);
    EXPECT_EQ(d.GetColor(5), 0xFFFF00);
    EXPECT_EQ(d.GetColor(6), 6);
    EXPECT_EQ(d.GetName(2), "b");
    EXPECT_TRUE(debug.Contains("TOVN_ChannelData.ReadSettings P_Colors: \"green\" is not a valid integer"));
    EXPECT_TRUE(debug.Contains("\"4294967295\""));

    // The same for the per-channel keys of old files.
    TAppSettings old;
    // Hexadecimal text is refused here as well. -2147483633 is 0x8000000F, the value of clBtnFace.
    old.WriteString("P_Color_2", "0x0000FF");
    old.WriteString("P_Color_3", "-2147483633");
    d.Init(0);
    d.ReadSettings(old, "P_");
    EXPECT_EQ(d.GetColor(2), 0x00FF00);
    EXPECT_EQ(d.GetColor(3), clBtnFace);
    EXPECT_TRUE(debug.Contains("P_Color_2: \"0x0000FF\""));
}

TEST(TOVN_ChannelData, OldFormatReadsPerChannelKeysAndRenumbersIds) {
    TAppSettings s;
    s.WriteString("P_Name_3", "Rb");
    s.WriteString("P_Color_3", "255");
    TOVN_ChannelData d;
    d.Init(0);
    // Reading the old format numbers the ids afresh, so this E becomes 5 again.
    d.SetId(5, "E");
    d.ReadSettings(s, "P_");
    EXPECT_EQ(d.GetName(3), "Rb");
    EXPECT_EQ(d.GetColor(3), 255);
    EXPECT_EQ(d.GetId(5), "5");
    EXPECT_EQ(d.GetName(4), "Channel_4");
    // Missing keys are added with the current values.
    EXPECT_EQ(s.ReadString("P_Name_24", "?"), "Channel_24");
    EXPECT_EQ(s.ReadString("P_Color_1", "?"), "4144959");
    EXPECT_EQ(s.IndexOfName("P_Ids"), -1);
}

TEST(TOVN_ChannelData, StatesReadFromShortTextsAndSaveAsTwentyFourCharacters) {
    TAppSettings s;
    // One character stands for one channel. Channels 5 to 24 lie past the end of this text and
    // count as off.
    s.WriteString("K", "1101");
    TOVN_ChannelData d;
    d.Init(0);
    // Filled with true, so the zeros expected below must come from reading.
    d.Persist.fill(true);
    d.ReadStates(s, "K");
    for (int n = 1; n <= 24; ++n)
        EXPECT_EQ(d.Enabled[static_cast<std::size_t>(n - 1)], n == 1 || n == 2 || n == 4) << n;
    // The missing persist key is added as 24 zeros and read as such.
    EXPECT_EQ(s.ReadString("KPersist", "?"), std::string(24, '0'));
    EXPECT_EQ(d.Persist, (std::array<bool, 24>{}));

    d.SetPersist(24, true);
    d.SaveStates(s, "K");
    EXPECT_EQ(s.ReadString("K", "?"), "110100000000000000000000");
    EXPECT_EQ(s.ReadString("KPersist", "?"), "000000000000000000000001");

    TAppSettings empty;
    TOVN_ChannelData fresh;
    fresh.Init(0);
    // Without the key the default is 24 ones and not the record's present state; clearing the
    // flags first makes the difference visible.
    fresh.Enabled.fill(false);
    fresh.ReadStates(empty, "K");
    EXPECT_EQ(empty.ReadString("K", "?"), std::string(24, '1'));
    EXPECT_TRUE(fresh.GetEnabled(24));
}
