// Per-channel device data that both the user and the device change: nominal
// frequencies, interval calibration, correction (RSX) data, and the local data
// server of the session's source.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// The decimal point is fixed to '.', so the number in the log reads the same whatever format
// settings the session uses.
std::string FloatText(double value) {
    return FloatToGeneralText(value, '.');
}

} // namespace

// ---------------------------------------------------------------- correction data

TRSXSettings TOVNSessionItem::GetRSXSettings() const {
    // Returns a copy made under the lock, so a caller never sees a half-replaced set while
    // AddDeviceRSXData stores a new one.
    std::lock_guard<std::mutex> g(FRSXLock);
    return FRSXSettings;
}

void TOVNSessionItem::GetRSXChannelSettings(std::int32_t channel, TRSXChannel& entry) const {
    // Channels count from 1 while the array counts from 0: channel 1 reads Channels[0]. Any number
    // outside 1..RSXChannelCount gives a cleared entry, so the caller never keeps stale content in
    // it.
    if (channel >= 1 && channel <= RSXChannelCount) {
        std::lock_guard<std::mutex> g(FRSXLock);
        entry = FRSXSettings.Channels[static_cast<std::size_t>(channel - 1)];
    } else {
        entry.Clear();
    }
}

// Takes FRSXLock itself and releases it on return. The mutex is not recursive, so a caller must
// not already hold it; SetRSXSettings therefore calls this without the lock.
bool TOVNSessionItem::RSXSettingsChanged(const TRSXSettings& settings) const {
    std::lock_guard<std::mutex> g(FRSXLock);
    return !settings.IsEqual(FRSXSettings);
}

void TOVNSessionItem::SetRSXSettings(const TRSXSettings& settings) {
    const std::string text = settings.ToText();
    Log(LogId, Name + ".SetRSXSettings " + text);
    // The comparison is with the data the device last reported, so settings equal to those are not
    // sent again.
    if (!RSXSettingsChanged(settings)) {
        Log(LogId, Name + ".SetRSXSettings no changes");
        return;
    }
    Log(LogId, Name + ".SetRSXSettings changed -> transmit to device=" + text);
    // The session's copy changes only when the device reports its new data.
    if (Multi_SetRSXData(MultiID, text) != msrOk)
        LogError(LogId, Name + ".SetRSXSettings transmit to device failed");
}

void TOVNSessionItem::AddDeviceRSXData(const std::string& text) {
    Log(LogId, Name + ".AddDeviceRSXData: " + text);
    // The first six characters are cut off before parsing. A text of six characters or fewer
    // leaves an empty string, which still goes to FromText and is judged there.
    const std::string data = text.size() > 6 ? text.substr(6) : std::string();
    TRSXSettings settings;
    settings.FormatSettings = Settings ? Settings->LogOptions().FormatSettings : DefaultFormatSettings();
    // The session's own separator replaces the one from the general format settings, and must be
    // in place before FromText reads any number.
    settings.FormatSettings.DecimalSeparator = DecimalSeparator;
    if (!settings.FromText(data)) {
        LogError(LogId, Name + ".AddDeviceRSXData: failed " + settings.ErrorText);
        // The wait ends on failure too, otherwise the session would go on waiting for an answer
        // that has already come. The stored settings stay as they were.
        ResetWaitRSXData();
        return;
    }
    const std::string parsed = settings.ToText();
    if (parsed != data) Log(LogId, Name + ".AddDeviceRSXData: changed " + parsed);
    // Must come before the hand-over to PHM_DM and the store below, so that both receive the
    // calculated set.
    settings.Calculate();
    // Without a data manager this is false, which is why the block for changed data further down
    // can use PHM_DM without testing it again.
    const bool changed = PHM_DM && PHM_DM->AddRSXData(settings);
    {
        // The lock covers the assignment alone; the notifications that follow run without it, so
        // code they reach may call the getters.
        std::lock_guard<std::mutex> g(FRSXLock);
        FRSXSettings = settings;
    }
    ResetWaitRSXData();
    if (PHM_DM && FClockAlarms) {
        for (std::int32_t c = 1; c <= RSXChannelCount; ++c) {
            const double f = PHM_DM->GetNom_Frequ(c);
            // A frequency of 0 counts as not known, so the alarm keeps what it had for that
            // channel.
            if (f != 0.0) FClockAlarms->SetFreq(c, f);
        }
    }
    if (changed) {
        UpdateNominalFrequencies();
        PostSync(15, 0, 0);
        if (PHM_DM->GetAddLogStrings()) SamplerEvent(17, std::string());
        // The first data set after the start is no change from the user's view: FRSXDataKnown is
        // still false then and is set only below, so the message starts with the second differing
        // set.
        if (FRSXDataKnown) AddInfo(101, 0, "RSX Data changed");
    }
    FRSXDataKnown = true;
}

// ---------------------------------------------------------------- nominal frequencies

double TOVNSessionItem::GetNomFreq(std::int32_t channel) {
    if (!PHM_DM || channel < 1 || channel > RSXChannelCount) return 0.0;
    return PHM_DM->GetNom_Frequ(channel);
}

// Returns what the data manager holds after the call, which may differ from the value passed in.
// With no manager or a channel out of range nothing is stored and the value comes back unchanged.
double TOVNSessionItem::SetNomFreq(std::int32_t channel, double value) {
    if (!PHM_DM || channel < 1 || channel > RSXChannelCount) return value;
    PHM_DM->SetNom_Frequ(channel, value);
    const double held = PHM_DM->GetNom_Frequ(channel);
    if (held != 0.0 && FClockAlarms) FClockAlarms->SetFreq(channel, held);
    return held;
}

// Brings the frequencies in the data manager and in the device info into line. User values win;
// only when there are none do the device info's values go to the session. If both sides are all
// zero, nothing is copied.
void TOVNSessionItem::UpdateNominalFrequencies() {
    Log(LogId, Name + ".UpdateNominalFrequencies");
    // The device info is looked up by serial number, so nothing can be matched before that number
    // has been read.
    if (!FSerialNumberRead) {
        Log(LogId, Name + ".UpdateNominalFrequencies: serial number unknown");
        return;
    }
    TOVN_DeviceInfo* info = Multi_FindDeviceInfo(SerialNumber);
    if (info == nullptr) {
        Log(LogId, Name + ".UpdateNominalFrequencies: no device info");
        return;
    }
    if (!PHM_DM) return;
    bool userValues = false;
    bool infoValues = false;
    for (std::int32_t c = 1; c <= RSXChannelCount; ++c) {
        userValues = userValues || PHM_DM->GetUserNom_Frequ(c) != 0.0;
        infoValues = infoValues || info->GetNominalFrequency(c) != 0.0;
    }
    if (userValues) {
        Log(LogId, Name + ".UpdateNominalFrequencies: DataManager -> DeviceInfo");
        Log(LogId, Name + ".UpdateNominalFrequencies: DeviceInfo alt=" + info->NominalFrequenciesToText());
        // One user value is enough to copy all channels, zeros included. With only channel 3 set,
        // the device info keeps channel 3 and loses whatever it held for the others.
        for (std::int32_t c = 1; c <= RSXChannelCount; ++c)
            info->SetNominalFrequency(c, PHM_DM->GetUserNom_Frequ(c));
        Log(LogId, Name + ".UpdateNominalFrequencies: DeviceInfo neu=" + info->NominalFrequenciesToText());
    } else if (infoValues) {
        Log(LogId, Name + ".UpdateNominalFrequencies: DeviceInfo -> DataManager");
        // The bracket lets the data manager treat the whole series of SetNomFreq calls as one
        // update.
        BeginUpdate();
        for (std::int32_t c = 1; c <= RSXChannelCount; ++c)
            SetNomFreq(c, info->GetNominalFrequency(c));
        EndUpdate();
    }
}

void TOVNSessionItem::BeginUpdate() {
    // Calls may nest; each one is passed on to the data manager and needs its own EndUpdate.
    ++FUpdateCounter;
    Log(LogId, Name + ".BeginUpdate Counter=" + Num(FUpdateCounter));
    if (PHM_DM) PHM_DM->BeginUpdate();
}

void TOVNSessionItem::EndUpdate() {
    // A surplus call is dropped here, before it reaches the data manager, so the two sides stay
    // balanced.
    if (FUpdateCounter <= 0) return;
    --FUpdateCounter;
    Log(LogId, Name + ".EndUpdate Counter=" + Num(FUpdateCounter));
    if (PHM_DM) PHM_DM->EndUpdate();
}

// ---------------------------------------------------------------- interval calibration

void TOVNSessionItem::ReadDeviceCalibration() {
    // The length 4 is given explicitly because the last byte is zero; built from the bare literal,
    // the string would end before it.
    const std::string command = FIsPHM2 ? std::string("\x85\x45\x62\x00", 4) : std::string(1, '\x02');
    Log(LogId, Name + ".ReadDeviceCalibration: send cmd " + BufferToHex(command));
    SendCommand(command);
}

void TOVNSessionItem::SetCalibrationData(const TChannelValues& values) {
    Log(LogId, Name + ".SetCalibrationData: " + ChannelValuesToText(values));
    const bool changed = IVC_DM && IVC_DM->SetCalibrationData(values);
    if (changed) {
        Log(LogId, Name + ".SetCalibrationData: changed");
        PostSync(13, 0, 0);
        if (IVC_DM->GetAddLogStrings()) {
            // The log strings go to the twin when there is one, except in a session with FIVCOnly
            // set, which keeps them itself.
            const TOVNSessionItem* s = FIVCOnly || !FTwin ? this : FTwin;
            MultiSampler().UpdateSession(s->Index, s->IsCopy, 14, std::string());
        }
        if (FCalibrationKnown) AddInfo(96, 0, "IVC calibration changed");
    }
    FCalibrationKnown = true;
}

// The values handed to SetCalibrationData are the device's only if they are wanted and have
// arrived; in the other cases they are all zero, so switching off replaces the calibration with
// zeros.
void TOVNSessionItem::SetUseDeviceCalibration(bool use) {
    Log(LogId, Name + ".SetUseDeviceCalibration=" + BoolText(use));
    UseDeviceCalibration = use;
    if (FTwin) FTwin->UseDeviceCalibration = use;
    TChannelValues values{};
    const bool received = IVC_DM && IVC_DM->GetCalibrationReceived();
    if (use && received) values = IVC_DM->GetCalibration();
    const bool known = FCalibrationKnown;
    SetCalibrationData(values);
    // Zeros standing in for device values still to come are no calibration yet:
    // their arrival is no change worth a message.
    if (use && !received) FCalibrationKnown = known;
    // With device values still to come, the 0x7901 report switches the log strings on.
    if ((!use || received) && IVC_DM) IVC_DM->SetAddLogStrings(true);
}

// The flags change only after a successful transmission. On an error the message is shown and both
// this session and its twin keep their setting.
void TOVNSessionItem::UserChangedDeviceCalibration(const TChannelValues& values) {
    Log(LogId, Name + ".UserChangedDeviceCalibration " + ChannelValuesToText(values));
    std::string errorText;
    TransmitDeviceCalibrationData(errorText, values);
    if (!errorText.empty()) {
        AddError(95, 0, errorText);
        return;
    }
    UseDeviceCalibration = true;
    if (FTwin) FTwin->UseDeviceCalibration = true;
}

void TOVNSessionItem::TransmitDeviceCalibrationData(std::string& errorText, const TChannelValues& values) {
    const char separator = DefaultFormatSettings().DecimalSeparator;
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ';';
        // Builds one text with ';' between the values, each 15 wide with three decimals: 1.5
        // becomes ten blanks and 1.500.
        text += FormatNumberText(separator, "%15.3f", values[i]);
    }
    Log(LogId, Name + ".TransmitDeviceCalibrationData " + text);
    // An empty errorText is the sign of success that UserChangedDeviceCalibration tests, so text
    // left by the caller must go first.
    errorText.clear();
    const std::int32_t result = Multi_SetCalibrationData(MultiID, text);
    if (result == msrOk) {
        AddInfo(75, 0, "Cmd Transmit calibration data");
        return;
    }
    if (result == msrNotSupported)
        errorText = "Change Device Calibration not supported, Firmware-Version=" + Num(GetFirmwareVersion());
    else
        errorText = "Change Device Calibration failed, format error";
    LogError(LogId, Name + ".TransmitDeviceCalibrationData: " + errorText);
}

bool TOVNSessionItem::CheckCalibrationRange(double& value) {
    // NaN fails every comparison below, so it is refused here.
    if (!(value > -1e9 && value < 1e9)) return false;
    // Folds the value into -5e8..5e8 by one turn of 1e9: 7e8 becomes -3e8, and -6e8 becomes 4e8,
    // while exactly 5e8 stays. The caller's variable is changed even if the check below then
    // fails.
    if (value < -5e8)
        value += 1e9;
    else if (value > 5e8)
        value -= 1e9;
    // The scaled value is compared as a double, since a conversion to 32 bits before the test
    // could already overflow. With a scale of 10, 3e8 would give 3e9, above 2147483647, and be
    // refused.
    const double scaled = std::nearbyint(value * GetCalibrationScale());
    if (scaled < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        scaled > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        LogError(LogId, Name + ".CheckCalibrationRange out of range: " + FloatText(value) +
                            ", aInt=" + FloatText(scaled));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- options, statistics, recording

void TOVNSessionItem::SetRef20MHz(bool on) {
    if (on == Ref20MHz) return;
    Ref20MHz = on;
    Log(LogId, Name + ".SetRef20MHz " + BoolText(on));
    if (PHM_DM) PHM_DM->SetRef20MHz(on);
}

void TOVNSessionItem::GetStatistics(TOVN_Statistics& statistics) {
    Multi_GetStatistics(statistics, MultiID);
}

bool TOVNSessionItem::StartSaveBinaryData() {
    return Multi_SaveBinaryData(MultiID, Letter()) == msrOk;
}

bool TOVNSessionItem::StartSaveReportData() {
    return Multi_SaveReportData(MultiID, Letter()) == msrOk;
}

// ---------------------------------------------------------------- local data server

bool TOVNSessionItem::SetLocalTcpServer(bool run, std::uint16_t port) {
    // The old port is kept because the field is overwritten before the comparison that needs it.
    const std::uint16_t old = LocalTcpServerPort;
    RunLocalTcpServer = run;
    LocalTcpServerPort = port;
    if (run && !Checked) {
        StartLocalTcpServer();
    } else if (!run && Checked) {
        StopLocalTcpServer();
    } else if (run && port != old) {
        // False means the server is already running and was not restarted for the new port.
        // Running on 5000 and asked for 6000, the setting becomes 6000 and the caller has to act.
        // A failed start still returns true and shows in Checked.
        return false;
    }
    return true;
}

void TOVNSessionItem::StartLocalTcpServer() {
    Log(LogId, Name + ".StartLocalTcpServer on port " + Num(LocalTcpServerPort));
    std::uint16_t port = LocalTcpServerPort;
    const bool running = Multi_StartTcpServer(MultiID, port) == msrOk;
    // The port left by the call is taken over only on success; after a failure the configured port
    // stays.
    if (running) LocalTcpServerPort = port;
    SetChecked(running);
    if (PHM_DM) PHM_DM->SetLocalServerActive(running);
    if (running) {
        AddInfo(82, 0, "Local TCP Server running on port " + Num(LocalTcpServerPort));
        Multi_SetOnAppData(MultiID, nullptr);
    } else {
        AddError(81, 0, "Local TPC Server Error: " + Multi_GetTcpServerStatus(MultiID));
    }
}

void TOVNSessionItem::StopLocalTcpServer() {
    if (Checked) {
        Log(LogId, Name + ".StopLocalTcpServer");
        if (Multi_StopTcpServer(MultiID) != msrOk) {
            const std::string status = Multi_GetTcpServerStatus(MultiID);
            LogError(LogId, Name + ".StopLocalTcpServer failed: " + status);
            // Checked is cleared even when stopping fails, so a later SetLocalTcpServer with run
            // set tries a fresh start.
            SetChecked(false);
            AddError(81, 0, "Local TPC Server Error: " + status);
        } else {
            SetChecked(false);
            AddInfo(82, 0, "Local TCP Server stopped");
        }
    }
    // Runs even if the server was not on, so the data manager's flag is brought into line in every
    // case.
    if (PHM_DM) PHM_DM->SetLocalServerActive(Checked);
}
