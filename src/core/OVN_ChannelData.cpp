/*
 * Fills channel records with defaults, derives their colour shades and moves them to and from a
 * settings store. Init and ReadSettings pass colours through SetColor, which recomputes the dark
 * and light shade by way of RgbToHls and HlsToColor, so the three colour arrays stay in step.
 * Names, Ids and colours travel through ReadSettings and SaveSettings, the on/off and persist
 * flags through ReadStates and SaveStates. ReadSettings chooses its key layout by the store's INI
 * version and leaves names and colours it does not find as they are, so Init has to run before the
 * first read to give them defaults.
 */
#include "core/OVN_ChannelData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr std::size_t CKindCount = 6;
// Which rotation of the channel colour table each kind starts from.
constexpr std::array<int, CKindCount> CKindTable = {0, 0, 1, 2, 3, 4};
// The entries of CKindTable run up to 4 and Init uses them as an index without a check, so a
// smaller table count would read past the end.
static_assert(CChannelColorTableCount == 5);

bool InRange(int n) {
    return n >= 1 && n <= CChannelDataChannels;
}

// Callers check n first: 0 would wrap to the largest size_t and index far outside the arrays.
std::size_t Slot(int n) {
    return static_cast<std::size_t>(n - 1);
}

struct THls {
    double H; // 0..255
    int L;    // 0..255
    double S; // 0..255
};

// For r=200, g=100, b=50 the lightness is (200+50)/2 = 125, the saturation 150/250*255 = 153 and
// the hue (50/150)/6*255, about 14.2.
THls RgbToHls(int r, int g, int b) {
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    THls hls{0.0, (mx + mn) / 2, 0.0};
    // Greys leave here with hue and saturation 0; further down their delta of 0 would be a
    // divisor.
    if (mx == mn) return hls;
    const double delta = mx - mn;
    const double sum = mx + mn;
    hls.S = (sum <= 255.0 ? delta / sum : delta / (510.0 - sum)) * 255.0;
    double h;
    if (r == mx)
        h = (g - b) / delta;
    else if (g == mx)
        h = 2.0 + (b - r) / delta;
    else
        h = 4.0 + (r - g) / delta;
    h /= 6.0;
    // With red largest and blue above green the hue comes out negative and is wrapped: r=200,
    // g=50, b=100 gives -0.056, which becomes 0.944.
    if (h < 0) h += 1.0;
    hls.H = h * 255.0;
    return hls;
}

// The callers pass the hue shifted by up to a third either way, so t lies between -1/3 and 4/3 and
// a single wrap brings it back into 0..1.
double HueToComponent(double p, double q, double t) {
    if (t < 0) t += 1.0;
    if (t > 1) t -= 1.0;
    if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

int ToByte(double v) {
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

TColor HlsToColor(const THls& hls) {
    const double l = hls.L / 255.0;
    const double s = hls.S / 255.0;
    int r, g, b;
    if (s <= 0.0) {
        // Without saturation the lightness is the component itself, so greys skip the rounding of
        // the general formula.
        r = g = b = hls.L;
    } else {
        const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
        const double p = 2.0 * l - q;
        const double h = hls.H / 255.0;
        r = ToByte(HueToComponent(p, q, h + 1.0 / 3.0));
        g = ToByte(HueToComponent(p, q, h));
        b = ToByte(HueToComponent(p, q, h - 1.0 / 3.0));
    }
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// A signed decimal 32-bit integer. A hand-edited or truncated value must not
// stop the restore of the rest of a session, so anything else keeps the colour
// and leaves an error line.
bool ColorOfText(const std::string& text, const std::string& key, TColor& color) {
    // Parsing in 64 bits lets a number such as 4294967295 be recognised and refused instead of
    // being cut down to a wrong colour. On false the colour is left unset, so callers may use it
    // only after true.
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        TDebugConf::DebugLogError(0, "TOVN_ChannelData.ReadSettings " + key + ": \"" + text +
                                         "\" is not a valid integer value");
        return false;
    }
    color = static_cast<TColor>(v);
    return true;
}

std::string FlagsText(const std::array<bool, CChannelDataChannels>& flags) {
    std::string text;
    for (bool f : flags)
        text += f ? '1' : '0';
    return text;
}

} // namespace

TColor AdjustColorLightness(TColor color, int delta) {
    // The top bit makes a system colour negative; its low bytes are no RGB components, so there is
    // nothing to convert.
    if (color < 0) return color;
    THls hls = RgbToHls(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    hls.L = std::clamp(hls.L + delta, 0, 255);
    return HlsToColor(hls);
}

void TOVN_ChannelData::Init(int kind) {
    const std::size_t k =
        kind >= 0 && static_cast<std::size_t>(kind) < CKindCount ? static_cast<std::size_t>(kind) : 0;
    const TChannelColorTable& colors = CChannelColors[static_cast<std::size_t>(CKindTable[k])];
    Selected = 0;
    Count = CChannelDataChannels;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Enabled[Slot(n)] = true;
        SetColor(n, colors[Slot(n)]);
        Persist[Slot(n)] = false;
        Names[Slot(n)] = "Channel_" + std::to_string(n);
        Ids[Slot(n)] = std::to_string(n);
    }
}

bool TOVN_ChannelData::GetEnabled(int n) const {
    // Count is a public field and could exceed 24, so InRange still guards the array index.
    return n >= 1 && n <= Count && InRange(n) && Enabled[Slot(n)];
}

void TOVN_ChannelData::SetEnabled(int n, bool value) {
    // Count is not consulted: a flag set above it is stored, but GetEnabled answers false until
    // Count covers that channel.
    if (InRange(n)) Enabled[Slot(n)] = value;
}

TColor TOVN_ChannelData::GetColor(int n) const {
    return InRange(n) ? Color[Slot(n)] : clBtnFace;
}

TColor TOVN_ChannelData::GetDarkColor(int n) const {
    return InRange(n) ? DarkColor[Slot(n)] : clBtnFace;
}

TColor TOVN_ChannelData::GetLightColor(int n) const {
    return InRange(n) ? LightColor[Slot(n)] : clBtnFace;
}

// The shades are derived from the new colour, not from the old shades, so repeated calls do not
// drift. Grey 128 gets a dark shade of 78 and a light one of 208; from lightness 175 upwards the
// light shade ends in white.
void TOVN_ChannelData::SetColor(int n, TColor color) {
    if (!InRange(n)) return;
    Color[Slot(n)] = color;
    DarkColor[Slot(n)] = AdjustColorLightness(color, -50);
    LightColor[Slot(n)] = AdjustColorLightness(color, 80);
}

std::string TOVN_ChannelData::GetId(int n) const {
    return InRange(n) ? Ids[Slot(n)] : std::string();
}

void TOVN_ChannelData::SetId(int n, const std::string& text) {
    if (InRange(n)) Ids[Slot(n)] = text;
}

std::string TOVN_ChannelData::GetName(int n) const {
    return InRange(n) ? Names[Slot(n)] : std::string();
}

void TOVN_ChannelData::SetName(int n, const std::string& text) {
    if (InRange(n)) Names[Slot(n)] = text;
}

bool TOVN_ChannelData::IsPersist(int n) const {
    return GetEnabled(n) && Persist[Slot(n)];
}

void TOVN_ChannelData::SetPersist(int n, bool value) {
    if (InRange(n)) Persist[Slot(n)] = value;
}

void TOVN_ChannelData::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // Ids restart as plain numbers in both layouts, because the older one has no key for them.
    for (int n = 1; n <= CChannelDataChannels; ++n)
        Ids[Slot(n)] = std::to_string(n);
    if (settings.GetINIVersion() > 0) {
        const std::array<std::string, 3> keys = {"Ids", "Names", "Colors"};
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::string value = settings.ReadString(prefix + keys[k], "");
            if (value.empty()) continue;
            const std::vector<std::string> list = SplitToList(value, ", ");
            // Entries beyond channel 24 are dropped; with a shorter list the remaining channels
            // keep what they had.
            const int entries = std::min(CChannelDataChannels, static_cast<int>(list.size()));
            for (int n = 1; n <= entries; ++n) {
                const std::string& entry = list[Slot(n)];
                if (k == 0)
                    Ids[Slot(n)] = ListPieceOfText(entry);
                else if (k == 1)
                    Names[Slot(n)] = ListPieceOfText(entry);
                else if (TColor color; ColorOfText(entry, prefix + keys[k], color))
                    SetColor(n, color);
            }
        }
        return;
    }
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Names[Slot(n)] = settings.ReadString(prefix + "Name_" + std::to_string(n), Names[Slot(n)]);
        const std::string key = prefix + "Color_" + std::to_string(n);
        // The current colour serves as the default text, so a missing key parses back to the same
        // value, negative system colours included.
        const std::string text = settings.ReadString(key, std::to_string(Color[Slot(n)]));
        if (TColor color; ColorOfText(text, key, color)) SetColor(n, color);
    }
}

void TOVN_ChannelData::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    // Set even when the return below skips the lists; from then on ReadSettings looks for the
    // lists and no longer for the per-channel keys.
    settings.SetINIVersion(1);
    if (std::all_of(Names.begin(), Names.end(), [](const std::string& s) { return s.empty(); })) return;
    std::string ids, names, colors;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        // Empty Ids and names are written too, since an entry's position in the list is its
        // channel number.
        ids += ListPieceText(Ids[i]) + ", ";
        names += ListPieceText(Names[i]) + ", ";
        colors += std::to_string(Color[i]) + ", ";
    }
    settings.WriteString(prefix + "Ids", ids);
    settings.WriteString(prefix + "Names", names);
    settings.WriteString(prefix + "Colors", colors);
}

void TOVN_ChannelData::ReadStates(TAppSettings& settings, const std::string& key) {
    const std::string on = settings.ReadString(key, std::string(CChannelDataChannels, '1'));
    const std::string persist = settings.ReadString(key + "Persist", std::string(CChannelDataChannels, '0'));
    // A missing key means everything on and nothing persistent, but a text that is too short
    // switches the rest off: "101" enables channels 1 and 3 and disables 2 and 4 to 24.
    for (std::size_t i = 0; i < Enabled.size(); ++i) {
        Enabled[i] = i < on.size() && on[i] == '1';
        Persist[i] = i < persist.size() && persist[i] == '1';
    }
}

void TOVN_ChannelData::SaveStates(TAppSettings& settings, const std::string& key) const {
    // The raw flags are stored without regard to Count, so channels above it keep their state
    // across a save and a read.
    settings.WriteString(key, FlagsText(Enabled));
    settings.WriteString(key + "Persist", FlagsText(Persist));
}
