// The graphic window's keys in the settings store and its horizontal scale.

#include <QLabel>
#include <QRadioButton>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "data/App_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/App_Sessions.h"
#include "views/graphic/GraphicWin.h"

namespace {

// Converts through 64 bits so that a number too large for 32, such as 3000000000, is refused
// instead of wrapped. On failure value keeps what it had.
bool ToInt32(const std::string& text, std::int32_t& value) {
    std::int64_t wide = 0;
    if (!TryStrToInt64(Trim(text), wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
    value = static_cast<std::int32_t>(wide);
    return true;
}

// "2, -9, 0, 0": factor, exponent, centre, offset. False when a part does not convert.
bool ParseScaleText(const std::string& text, char separator, TScaleInfo& scale) {
    // Parts 0 to 3 are read without a check of their number, so the caller must make sure there
    // are at least four, as ReadSettings does.
    const std::vector<std::string> parts = SplitToList(text, ", ");
    std::int32_t factor = 0;
    std::int32_t exponent = 0;
    std::int32_t offset = 0;
    double center = 0.0;
    // Either separator, so a file written under another locale still reads.
    std::string centerText = parts[2];
    for (char& c : centerText)
        if (c == ',' || c == '.') c = separator;
    // All four parts are converted before the scale is touched; a text with one bad part leaves
    // the scale unchanged.
    if (!ToInt32(parts[0], factor) || !ToInt32(parts[1], exponent) ||
        !TryStrToFloat(centerText, center, separator) || !ToInt32(parts[3], offset))
        return false;
    scale.SetScale(factor, exponent);
    scale.AvgValue = center;
    scale.OffsetDiv = offset;
    return true;
}

} // namespace

void TGraphicChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    const char separator = settings.FormatSettings.DecimalSeparator;
    const std::int32_t iniVersion = settings.GetINIVersion();
    for (std::int32_t b = 1; b <= 2; ++b) {
        const std::string bs = std::to_string(b);
        TGraphInfo& info = GraphInfo[b];
        // The window's current mode is the default, and the upper bound passed is the last row of
        // the mode table.
        const auto mode = static_cast<TGraphicMode>(
            settings.ReadIntegerOr(prefix + "GraphicMode" + bs, static_cast<std::int32_t>(info.GraphicMode),
                                   0, CGraphicModeCount - 1));
        if (b == 1)
            SetGraphicMode(mode);
        else
            SetGraphicModeRight(mode);
        // Base 1 without DefaultSettings, or base 2 with a second session index, is marked with
        // source 2. Otherwise ReadDeviceDefaults runs if the source is still 0 and the sensor
        // session has a device. It comes before the stored scales, so that these have the last
        // word.
        if ((b == 1 && !DefaultSettings) || (b == 2 && SecondSessionIndex != -1))
            info.ScaleSource = 2;
        else if (info.ScaleSource == 0 && info.SensorSession && info.SensorSession->GetSensorDevice())
            ReadDeviceDefaults(b);
        SetAdjustWidth256(settings.ReadBool(prefix + "Adjust256", false));

        const std::int32_t count =
            settings.ReadIntegerOr(prefix + "RangeChannels" + bs, 0, 0, CChannelDataChannels);
        info.ScaleChannelCount = count;
        for (std::int32_t c = 1; c <= count && c <= CChannelDataChannels; ++c) {
            // Keys carry base and channel: base 1, channel 3 is "Scale_1_3". Channels above the
            // stored count are not read.
            const std::string bc = bs + "_" + std::to_string(c);
            TScaleInfo& scale = info.Scale(c);
            const std::string text = settings.ReadString(prefix + "Scale_" + bc, "");
            bool parsed = false;
            if (SplitToList(text, ", ").size() >= 4) {
                parsed = ParseScaleText(text, separator, scale);
                if (!parsed) ErrorLine(".ReadSettings: Scale_" + bc + " \"" + text + "\" is no scale");
            }
            if (!parsed) {
                // Reached when the Scale_ text is missing, too short or does not convert. A store
                // newer than version 2 has no other source, so factor, exponent and centre stay
                // and only the offset is cleared. Older stores keep the four values under separate
                // keys.
                if (iniVersion > 2) {
                    scale.OffsetDiv = 0;
                } else {
                    const std::int32_t factor =
                        settings.ReadIntegerOr(prefix + "RangeDiff" + bc, scale.DivFactor, 1, 5);
                    const std::int32_t exponent =
                        settings.ReadIntegerOr(prefix + "RangeFaktor" + bc, scale.DivExponent);
                    scale.SetScale(factor, exponent);
                    scale.AvgValue = settings.ReadFloatOr(prefix + "AvgValue" + bc, scale.AvgValue);
                    scale.OffsetDiv = settings.ReadIntegerOr(prefix + "OffsetDiv" + bc, 0);
                }
            }
            // The base value is not stored and has to be derived again whichever way the scale was
            // read. Centre 10, offset 2 and 0.5 per division give 10 - 2 * 0.5 = 9.
            scale.BaseValue = scale.AvgValue - scale.OffsetDiv * scale.DivValue;
        }
        info.SelectedChannel = settings.ReadIntegerOr(prefix + "Selected" + bs, info.SelectedChannel);
        if (info.Session) {
            CheckPersistBuffer(b);
            const double divValue = info.Scale(info.SelectedChannel).DivValue;
            DebugLine(".ReadSettings(" + bs + "): Selected=" + std::to_string(info.SelectedChannel) +
                      ", UnitsPerDiv=" + FloatToGeneralText(divValue, '.'));
            SetUnitsPerDiv(b, divValue);
        }
    }
    const std::int32_t level = settings.ReadIntegerOr(prefix + "HScale", 0, 0, 2);
    // Set directly and not through SetHorizontalScale, which would also reset and redraw the plot.
    // A level outside 0 to 2 counts as 0.
    HScale = static_cast<std::uint8_t>(level >= 0 && level <= 2 ? level : 0);
    (level == 1 ? RadioShort : level == 2 ? RadioLong : Radio1)->setChecked(true);

    if (GraphInfo[1].Session) {
        // The second base takes precedence when it has a session, so the selection and label
        // colours below come from its grid.
        const std::int32_t b = GraphInfo[2].Session ? 2 : 1;
        TOVN_Channels* grid = b == 2 ? RightChannels : LeftChannels;
        const TGraphInfo& info = GraphInfo[b];
        // Updating is held while the selection is set by code, and then gets its former value
        // back, not plain false, so a caller that had already set it is not disturbed.
        const bool wasUpdating = std::exchange(Updating, true);
        // Without a sensor session no stored channel applies: the right grid gets -1 and the left
        // one 0.
        grid->SetSelectedChannel(info.SensorSession ? info.SelectedChannel : b == 2 ? -1 : 0);
        Updating = wasUpdating;
        SetLabelColor(Label1, grid->GetColor(grid->GetSelectedChannel()));
        SetLabelColor(Label2, info.Session->GetColor());
    }
    DebugLine(".ReadSettings FLinuxSpecial=" + std::to_string(FLinuxSpecial));
}

// Writes the keys that ReadSettings reads, so the two must change together.
void TGraphicChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    // Scales are written only as Scale_ texts, so the version is raised to 3, which keeps
    // ReadSettings from falling back to the separate old keys. A higher version is kept.
    if (settings.GetINIVersion() < 3) settings.SetINIVersion(3);
    const char separator = settings.FormatSettings.DecimalSeparator;
    for (std::int32_t b = 1; b <= 2; ++b) {
        const std::string bs = std::to_string(b);
        TGraphInfo& info = GraphInfo[b];
        settings.WriteInteger(prefix + "GraphicMode" + bs, static_cast<std::int32_t>(info.GraphicMode));
        settings.WriteBool(prefix + "Adjust256", FAdjustWidth256);
        settings.WriteInteger(prefix + "RangeChannels" + bs, info.ScaleChannelCount);
        for (std::int32_t c = 1; c <= info.ScaleChannelCount && c <= CChannelDataChannels; ++c) {
            const TScaleInfo& scale = info.Scale(c);
            // The order of the parts is the one ParseScaleText expects: factor, exponent, centre,
            // offset.
            settings.WriteString(prefix + "Scale_" + bs + "_" + std::to_string(c),
                                 std::to_string(scale.DivFactor) + ", " + std::to_string(scale.DivExponent) +
                                     ", " + StoredFloatText(scale.AvgValue, separator) + ", " +
                                     std::to_string(scale.OffsetDiv));
        }
        settings.WriteInteger(prefix + "Selected" + bs, info.SelectedChannel);
    }
    settings.WriteInteger(prefix + "HScale", HScale);
}

// The argument is ignored; the plot gets the complete format settings on each call, or the
// defaults when there is no settings object.
void TGraphicChild::UpdateOptions(std::uint32_t) {
    Grafik->SetFormatSettings(Settings ? Settings->WinFormatSettings : DefaultFormatSettings());
}

// A level outside 0 to 2 or equal to the current one changes nothing and causes no redraw.
void TGraphicChild::SetHorizontalScale(std::int32_t level) {
    if (level < 0 || level > 2) return;
    DebugLine(".HorizontalScaleClick: old=" + std::to_string(HScale) + ", new=" + std::to_string(level));
    if (level == HScale) return;
    HScale = static_cast<std::uint8_t>(level);
    // The plot's interval is the basic interval times the data manager's factor for the level:
    // 1000 ms with a factor of 10 gives 10000 ms. Without a data manager the interval stays, but
    // the plot is still reset and redrawn.
    if (TDataManagement* dm = GraphInfo[1].ModeDataManager)
        Grafik->SetIntervalMs(dm->GetScaleFactor(level) * IntervalMs);
    Grafik->ResetDraw();
    Redraw();
}
