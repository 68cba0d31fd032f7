// The counter session's own settings keys, and the one-time move of old linear
// combinations into virtual channels.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

constexpr std::int32_t CMaxPort = 65535;
constexpr std::int32_t CLastMode = 6;
constexpr std::int32_t CLastRate = 13;

// 0 for an empty piece or one that is no number; either decimal separator counts.
double PieceValue(const std::string& piece, char separator) {
    if (Trim(piece).empty()) return 0.0;
    double v = 0.0;
    // Infinity and NaN can be parsed as numbers, so they are turned into 0 here as well.
    return TryStrToFloat(NormalizeDecimalSeparator(piece, separator), v, separator) && std::isfinite(v) ? v
                                                                                                        : 0.0;
}

// Bits are named from 0, so callers with a count from 1 pass one less: the first signal of card 1
// is DGX1_Bit0.
std::string DefaultSignalName(std::int32_t card, std::int32_t bit) {
    return "DGX" + Num(card) + "_Bit" + Num(bit);
}

// Six keys of four channels each cover channels 1 to 24. TransformLinComb uses the same grouping
// for its factors.
constexpr std::int32_t CNomFreqKeys = 6;

// For k = 0 the key is NomFreq1_4, for k = 5 it is NomFreq21_24. Reading and saving both build it
// here and so cannot drift apart.
std::string NomFreqKey(std::int32_t k) {
    const std::int32_t start = 4 * k + 1;
    return "NomFreq" + Num(start) + "_" + Num(start + 3);
}

} // namespace

void TOVNSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TSessionItem::ReadSettings(settings, prefix);
    const std::string& p = prefix;
    Log(LogId, Name + ".ReadSettings");
    const bool profi = GetSessionProfi();

    const std::int32_t decay = settings.ReadIntegerOr(p + "AllanDecay", 0, 0);
    if (PHM_DM) PHM_DM->SetAllanDecayConst(decay);

    if (FClockAlarms) {
        FClockAlarms->ReadSettings(settings, p);
        for (std::int32_t c = 1; c <= TClockAlarmDefs::ItemCount; ++c)
            FClockAlarms->SetChannelInfo(c, Channels.GetName(c), Channels.GetColor(c));
    }

    std::int32_t stream;
    // From version 7 on the key is a level from 0 to 2 under the session's prefix. Older files
    // hold a yes/no value without the prefix, where yes becomes level 2.
    if (settings.GetINIVersion() >= 7)
        stream = settings.ReadIntegerOr(p + "Debug_Stream", profi ? 2 : 0, 0, 2);
    else
        stream = settings.ReadBool("Debug_Stream", profi) ? 2 : 0;
    SetDebugStream(stream);

    ClearBuffer = settings.ReadBool(p + "ClearBuffer", true);
    // Read as unsigned, because a number with its top bit set would not fit a signed range. The
    // default for a missing key turns into -1 after the cast.
    const std::uint32_t serial = settings.ReadCardinalOr(p + "SerialNumber", 0xFFFFFFFFu);
    SerialNumberINI = static_cast<std::int32_t>(serial);
    Log(LogId, Name + ".ReadSettings SerialNumberINI=" + FormatNumberText('.', "%08X", serial));

    // The demo keys matter only to a session opened on the simulator; others keep their current
    // values, and SaveSettings applies the same test.
    if (GetOpenString().rfind("DemoData", 0) == 0) {
        // Channel selections past the table are corrected when the simulator opens.
        DemoChannels = settings.ReadIntegerOr(p + "DemoChannels", DemoChannels, 0);
        DemoMode = static_cast<std::uint8_t>(settings.ReadIntegerOr(p + "DemoMode", DemoMode, 0, CLastMode));
        DemoRate = settings.ReadIntegerOr(p + "DemoRate", DemoRate, 0, CLastRate);
        DemoDGX = settings.ReadBool(p + "DemoDGX", DemoDGX);
        DemoIVC = settings.ReadBool(p + "DemoIVC", DemoIVC);
        Log(LogId, Name + ".ReadSettings Demo:" + " Channels=" + Num(DemoChannels) +
                       " Mode=" + Num(DemoMode) + " Rate=" + Num(DemoRate) + " DGX=" + BoolText(DemoDGX) +
                       " IVC=" + BoolText(DemoIVC));
        // Passed on once all demo values have been read, so the source gets the stored choice and
        // not the defaults.
        Multi_SetDemoOptions(DemoDGX, DemoIVC);
    }

    // From version 2 on, the names of a card are one list; before that, each bit had its own key.
    // SaveSettings writes lists and therefore raises the version.
    const bool nameLists = settings.GetINIVersion() >= 2;
    for (std::int32_t n = 1; n <= CDGXCards; ++n) {
        auto& names = FDGXSignalNames[static_cast<std::size_t>(n - 1)];
        if (nameLists) {
            const std::vector<std::string> pieces =
                SplitToList(settings.ReadString(p + "DGX" + Num(n) + "_SigNames", ""), ", ");
            // A short list cannot be matched to bits: every name takes its default.
            const bool complete = pieces.size() >= static_cast<std::size_t>(CDGXBits);
            for (std::int32_t b = 1; b <= CDGXBits; ++b)
                names[static_cast<std::size_t>(b - 1)] =
                    complete ? ListPieceOfText(pieces[static_cast<std::size_t>(b - 1)])
                             : DefaultSignalName(n, b - 1);
        } else {
            for (std::int32_t b = 1; b <= CDGXBits; ++b)
                names[static_cast<std::size_t>(b - 1)] = settings.ReadString(
                    p + "DGX" + Num(n) + "_SigName" + Num(b), DefaultSignalName(n, b - 1));
        }
        // The digital-input windows and the names dialog read the card records.
        FDGXData[static_cast<std::size_t>(n - 1)].Names = names;
    }

    // NaN stands for "no start time stored", since 0 would be a valid date.
    FPHMDateTimeStartINI =
        settings.ReadFloatOr(p + "PHMDateTimeStart", std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), true);
    // Only a stored start time gives something to compare with. UpdateTimeBase runs the check once
    // device time is known.
    FPHMtimeCheckNeeded = !std::isnan(FPHMDateTimeStartINI);
    if (FPHMtimeCheckNeeded) Log(LogId, Name + ".ReadSettings FPHMtimeCheckNeeded");

    RunLocalTcpServer = settings.ReadBool(p + "RunLocalTcpServer", false);
    // The range limit is what makes the cast to 16 bits lossless.
    LocalTcpServerPort =
        static_cast<std::uint16_t>(settings.ReadIntegerOr(p + "LocalTcpServerPort", 0, 0, CMaxPort));

    ReadNominalFrequencies(settings, p);

    // A colour that cannot be converted costs only the rest of this block; the settings after it
    // are still read.
    try {
        FIVCChannels.ReadSettings(settings, p + "IVC_");
    } catch (const EConvertError& e) {
        LogError(LogId, Name + ".ReadSettings IVC_Colors: " + e.what());
    }
    // Goes through the setter, not the field, so that the twin and the calibration data follow. A
    // missing key keeps the present choice.
    SetUseDeviceCalibration(settings.ReadBool(p + "UseDeviceCalibration", UseDeviceCalibration));

    const std::string virtualPrefix = p + "VIVC_";
    FIVCVirtualDescription = settings.ReadString(virtualPrefix + "Description", "");
    Log(LogId, Name + ".ReadSettings virtualIVCDescription=" + FIVCVirtualDescription +
                   ", VirtualDescription=" + VirtualDescription);
    try {
        FIVCVirtualChannels.ReadSettings(settings, virtualPrefix);
    } catch (const EConvertError& e) {
        LogError(LogId, Name + ".ReadSettings VIVC_Colors: " + e.what());
    }
    // Each stored row goes through SetIVCVirtualFactors, the counterpart of the getter used when
    // saving.
    ReadVirtualFactorRows(settings, virtualPrefix, [this](std::int32_t row, const TVirtualFactors& factors) {
        SetIVCVirtualFactors(row, factors);
    });
    // Asked for only after the factor rows are in, then written over the count in the channel
    // record so that the two agree.
    const std::int32_t count = GetIVCVirtualChannelCount();
    Log(LogId, Name + ".ReadSettings VirtualIVCChannelCount=" + Num(count));
    FIVCVirtualChannels.Count = count;

    RawIntervalIndex = settings.ReadIntegerOr(p + "RawIntervalIndex", -1, -1, CLastRate);
    RawAvg = settings.ReadBool(p + "RawAvg", false);
    Log(LogId,
        Name + ".ReadSettings RawIntervalIndex=" + Num(RawIntervalIndex) + ", RawAvg=" + BoolText(RawAvg));
    SetRef20MHz(settings.ReadBool(p + "Ref20MHz", false));

    DecimalSeparator = Settings ? Settings->LogFormatSettings.DecimalSeparator : DecimalSeparator;

    // Without a key the default follows the profi state. GetReport asks for both, so the setting
    // alone does not switch to report structures.
    ReportStruct = settings.ReadBool(p + "ReportStruct", profi);
    TCPDataPort = static_cast<std::uint16_t>(settings.ReadIntegerOr(p + "TCPDataPort", 0, 0, CMaxPort));
    std::int32_t user = settings.ReadIntegerOr(p + "UserID", 255, 1, 255);
    // A user slot is 1..4, or none: the numbers between are as damaged as the rest.
    if (user > 4 && user < 255) user = settings.ReadIntegerOr(p + "UserID", 255, 255, 255);
    UserID = static_cast<std::uint8_t>(user);
    Log(LogId, Name + ".ReadSettings END");
}

// Takes the frequencies either from the program-wide table or from the session's own keys, never
// from both. The global table needs a profi session and the GlobalNomFrequ switch.
void TOVNSessionItem::ReadNominalFrequencies(TAppSettings& settings, const std::string& prefix) {
    // Keeps the up to 24 single changes together as one update; the EndUpdate at the end must be
    // reached on both branches.
    BeginUpdate();
    if (GetSessionProfi() && Settings && Settings->GlobalNomFrequ) {
        Log(LogId, Name + ".ReadSettings GlobalNominalFrequencies");
        for (std::int32_t c = 1; c <= MaxChannels; ++c) {
            const double f = Settings->GetNomFreq(c);
            if (f != 0.0)
                Log(LogId, Name + ".ReadSettings GlobalNominalFrequency[" + Num(c) +
                               "]=" + FloatToGeneralText(f, '.'));
            // Zeros are set too, though not logged, so a channel without a global value loses an
            // earlier one.
            SetNomFreq(c, f);
        }
    } else {
        for (std::int32_t k = 0; k < CNomFreqKeys; ++k)
            AssignNomFreq(settings, settings.ReadString(prefix + NomFreqKey(k), ""), 4 * k + 1);
    }
    EndUpdate();
}

void TOVNSessionItem::AssignNomFreq(TAppSettings& settings, const std::string& text, std::int32_t start) {
    Log(LogId, Name + ".ReadSettings.assignNomFreq " + text + ", start=" + Num(start));
    const std::vector<std::string> pieces = SplitToList(text, "; ");
    const char separator = settings.FormatSettings.DecimalSeparator;
    // Exactly four channels are always set, and missing pieces count as 0. The text "10; 5" with
    // start 5 gives channel 5 the value 10, channel 6 the value 5, and clears 7 and 8.
    for (std::size_t k = 0; k < 4; ++k)
        SetNomFreq(start + static_cast<std::int32_t>(k),
                   k < pieces.size() ? PieceValue(pieces[k], separator) : 0.0);
}

void TOVNSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    // The header value is read once into a local, so the test and the assignment see the same
    // number. It comes before the base class saves, so that the interval in use is the one in
    // place by then; 0 means none is known.
    if (const std::int32_t ms = FHeaderIntervalMs; ms != 0) Interval = ms;
    TSessionItem::SaveSettings(settings, prefix);
    const std::string& p = prefix;
    Log(LogId, Name + ".SaveSettings");

    if (PHM_DM) settings.WriteInteger(p + "AllanDecay", PHM_DM->GetAllanDecayConst());
    settings.WriteInteger(p + "Debug_Stream", FDebugStream);
    settings.WriteBool(p + "ClearBuffer", ClearBuffer);
    if (FClockAlarms) FClockAlarms->SaveSettings(settings, p);
    Log(LogId, Name + ".SaveSettings SerialNumber=" +
                   FormatNumberText('.', "%08X", static_cast<std::uint32_t>(SerialNumber)));
    // Written unsigned to match the way ReadSettings reads it.
    settings.WriteCardinal(p + "SerialNumber", static_cast<std::uint32_t>(SerialNumber));

    if (GetOpenString().rfind("DemoData", 0) == 0) {
        // What is stored is the number of channels the data manager has now, not the DemoChannels
        // option read at the start.
        if (PHM_DM) settings.WriteInteger(p + "DemoChannels", PHM_DM->GetChannelCount());
        // An invalid part of the header is not worth keeping.
        if (const std::int32_t mode = FHeaderMode; mode >= 0) settings.WriteInteger(p + "DemoMode", mode);
        if (const std::int32_t rate = FHeaderIntervalIndex; rate >= 0)
            settings.WriteInteger(p + "DemoRate", rate);
        settings.WriteBool(p + "DemoDGX", DemoDGX);
        settings.WriteBool(p + "DemoIVC", DemoIVC);
    }

    // The names below are written as lists, which a reader takes as such only from version 2 on. A
    // higher version is left alone.
    if (settings.GetINIVersion() < 2) settings.SetINIVersion(2);
    for (std::int32_t n = 1; n <= CDGXCards; ++n) {
        std::string text;
        for (const std::string& name : FDGXSignalNames[static_cast<std::size_t>(n - 1)])
            text += ListPieceText(name) + ", ";
        settings.WriteString(p + "DGX" + Num(n) + "_SigNames", text);
    }

    settings.WriteFloat(p + "PHMDateTimeStart", FPHMDateTimeStart);
    settings.WriteBool(p + "RunLocalTcpServer", RunLocalTcpServer);
    settings.WriteInteger(p + "LocalTcpServerPort", LocalTcpServerPort);

    // The shortest text that reads back the same; the fixed 11 decimals written
    // before lost the digits of large values and still read.
    const char separator = Settings ? Settings->WinFormatSettings.DecimalSeparator : '.';
    for (std::int32_t k = 0; k < CNomFreqKeys; ++k) {
        std::string text;
        for (std::int32_t c = 4 * k + 1; c <= 4 * k + 4; ++c) {
            // Stores the user's values, the ones UpdateNominalFrequencies tests, and not the
            // result of GetNom_Frequ, which could turn a device's value into a user's choice at
            // the next start.
            const double f = PHM_DM ? PHM_DM->GetUserNom_Frequ(c) : 0.0;
            text += StoredFloatText(f, separator) + "; ";
        }
        settings.WriteString(p + NomFreqKey(k), text);
    }

    FIVCChannels.SaveSettings(settings, p + "IVC_");
    settings.WriteBool(p + "UseDeviceCalibration", UseDeviceCalibration);
    const std::string virtualPrefix = p + "VIVC_";
    settings.WriteString(virtualPrefix + "Description", FIVCVirtualDescription);
    const std::int32_t count = GetIVCVirtualChannelCount();
    if (count > 0) {
        FIVCVirtualChannels.SaveSettings(settings, virtualPrefix);
        SaveVirtualFactorRows(settings, virtualPrefix, [this](std::int32_t row, TVirtualFactors& factors) {
            GetIVCVirtualFactors(row, factors);
        });
    } else {
        // Without virtual channels the old keys must go, or the removed channels would return at
        // the next start. The prefix covers the description written above as well.
        settings.DeleteKeysWithPrefix(virtualPrefix);
    }

    // The index in use is saved here and comes back as RawIntervalIndex at the next read.
    settings.WriteInteger(p + "RawIntervalIndex", FIntervalIndex);
    settings.WriteBool(p + "RawAvg", RawAvg);
    settings.WriteBool(p + "Ref20MHz", Ref20MHz);
    settings.WriteBool(p + "ReportStruct", ReportStruct);
    // Only ensured: the port the source reports after opening is not the user's choice.
    settings.ReadIntegerOr(p + "TCPDataPort", TCPDataPort, 0, CMaxPort);
    settings.WriteInteger(p + "UserID", UserID);
}

bool TOVNSessionItem::TransformLinComb(std::int32_t& v1, std::int32_t& v2) {
    // Without settings nothing is converted, and both of the caller's numbers stay as they are.
    if (!Settings) return false;
    return TransformLinComb(*Settings, v1, v2);
}

// Turns up to two stored linear combinations into virtual channels added after the existing ones.
// v1 and v2 receive the new channel numbers and change only for a combination that was converted.
// True means at least one was.
bool TOVNSessionItem::TransformLinComb(TAppSettings& settings, std::int32_t& v1, std::int32_t& v2) {
    Log(LogId, Name + ".TransformLinComb");
    const std::string q = "Session_" + Num(Index) + "_";
    bool converted = false;
    std::string description;

    std::string names = settings.ReadString(q + "LC" + "_Names", "LC_A1, LC_A2, ");
    std::array<std::string, 2> name;
    // Cuts one name off the front per turn: "A, B, " gives "A" and "B". A single name without a
    // separator is taken whole and leaves the second name empty.
    for (std::string& n : name) {
        const std::size_t at = names.find(", ");
        n = names.substr(0, at);
        names = at == std::string::npos ? std::string() : names.substr(at + 2);
    }

    // New channels go behind those already defined, so existing numbers keep their meaning.
    std::int32_t d = GetVirtualChannelCount();
    const char separator = settings.FormatSettings.DecimalSeparator;
    for (std::int32_t k = 1; k <= 2; ++k) {
        TVirtualFactors row{};
        bool nonZero = false;
        for (std::int32_t key = 0; key < CNomFreqKeys; ++key) {
            const std::int32_t start = 4 * key + 1;
            const std::string text =
                settings.ReadString(q + "LC" + Num(k) + "_Mult" + Num(start) + "_" + Num(start + 3), "");
            // The test looks at the text, not at the parsed factors: a block counts as unused only
            // if it is empty or exactly "0 0 0 0 ". One used block out of six is enough to convert
            // the combination.
            nonZero = nonZero || (!text.empty() && text != "0 0 0 0 ");
            Log(LogId, Name + ".assignLCmult " + text + ", start=" + Num(start));
            const std::vector<std::string> pieces = SplitToList(text, " ");
            for (std::size_t j = 0; j < 4; ++j)
                row[static_cast<std::size_t>(start - 1) + j] =
                    j < pieces.size() ? PieceValue(pieces[j], separator) : 0.0;
        }
        if (!nonZero) continue;
        // Room for 24 virtual channels only; a full table takes no more.
        if (d >= MaxChannels) {
            LogError(LogId, Name + ".TransformLinComb[" + Num(k) + "] no free virtual channel");
            continue;
        }
        converted = true;
        // Raised before use, because channel numbers start at 1. With three channels present and
        // both combinations in use, they become V4 and V5, so v1 is 4 and v2 is 5; if only the
        // second is used, v2 is 4 and v1 keeps its value.
        ++d;
        SetVirtualFactors(d, row);
        VirtualChannels.SetId(d, "V" + Num(d));
        VirtualChannels.SetName(d, name[static_cast<std::size_t>(k - 1)]);
        (k == 1 ? v1 : v2) = d;
        Log(LogId, Name + ".TransformLinComb[" + Num(k) + "] into virtual channel " + Num(d));
        // Both combinations together read "Linear combination 1/2", the second alone "Linear
        // combination 2".
        description = description.empty() ? "Linear combination " + Num(k) : description + "/" + Num(k);
    }
    if (converted) {
        // The names were set one by one above; a copy with the new count is now handed over in one
        // call, so that SetVirtualChannels gets the complete set.
        TOVN_ChannelData channels = VirtualChannels;
        channels.Count = GetVirtualChannelCount();
        SetVirtualChannels(channels);
        // A description that is already there is kept; the generated one only fills a gap.
        if (VirtualDescription.empty()) VirtualDescription = description;
        AddInfo(151, 0, "Linear combinations converted into virtual channels");
    }
    return converted;
}
