#pragma once

// The description of a set of up to 24 channels that sessions, grids, views and
// log definitions pass around by value: on/off and persist flags, a colour with
// its two derived shades, Id and name texts, the count in use and a selection.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_Settings.h"

// Colours are $BBGGRR; values with the top bit set are system colours.
using TColor = std::int32_t;
// The button-face system colour, answered for channels outside 1..24.
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);

constexpr int CChannelDataChannels = 24;

// The shade of Color with its lightness (hue-lightness-saturation, each 0..255,
// lightness = (largest + smallest component) div 2) moved by Delta and limited to
// 0..255. System colours come back unchanged.
TColor AdjustColorLightness(TColor color, int delta);

// A plain value record: copying copies everything. Channel numbers run 1..24.
struct TOVN_ChannelData {
    std::array<bool, CChannelDataChannels> Enabled{};
    // Changed only through SetColor, which keeps the shades in step.
    std::array<TColor, CChannelDataChannels> Color{};
    std::array<TColor, CChannelDataChannels> DarkColor{};
    std::array<TColor, CChannelDataChannels> LightColor{};
    std::array<bool, CChannelDataChannels> Persist{};
    std::int32_t Count = 0;
    std::array<std::string, CChannelDataChannels> Ids;
    std::array<std::string, CChannelDataChannels> Names;
    std::int32_t Selected = 0;

    // Kinds 0 (channels), 2 (sensor channels), 3 (interval-counter channels),
    // 4 (virtual channels), 5 (virtual interval-counter channels); any other value
    // is taken as 0.
    void Init(int kind);

    // False above Count.
    bool GetEnabled(int n) const;
    void SetEnabled(int n, bool value);
    TColor GetColor(int n) const;
    TColor GetDarkColor(int n) const;
    TColor GetLightColor(int n) const;
    void SetColor(int n, TColor color);
    std::string GetId(int n) const;
    void SetId(int n, const std::string& text);
    std::string GetName(int n) const;
    void SetName(int n, const std::string& text);
    // Only an enabled channel within Count is drawn with persistence.
    bool IsPersist(int n) const;
    void SetPersist(int n, bool value);

    // Prefix + "Ids", "Names", "Colors" (", " separated) from stores of INI
    // version 1 on, the per-channel "Name_" n and "Color_" n keys before. A colour
    // that is no 32-bit integer is taken as missing: that channel keeps its colour
    // and the main debug log gets an error line.
    void ReadSettings(TAppSettings& settings, const std::string& prefix);
    // Raises the INI version to 1; writes nothing more while every name is empty.
    // A ", " inside an Id or a name is written as "," so that the lists keep
    // every later entry on its channel.
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;
    // 24 characters "1"/"0" under Key (on/off) and Key + "Persist".
    void ReadStates(TAppSettings& settings, const std::string& key);
    void SaveStates(TAppSettings& settings, const std::string& key) const;
};
