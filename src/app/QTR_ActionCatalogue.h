/*
 * Describes the main window's actions as one compile-time table, in which several rows may share a
 * handler and mostly differ by tag and group. Three small functions pack a session index and a
 * template value into one integer and split it again, so one handler can serve every session's
 * copy. The packing holds only while template values stay below 256. The list of rate names at the
 * end repeats names from the table and has to stay in step with it.
 */
#pragma once

// Every action of the main window with its design values: name, category,
// caption, tag, group and the handler that runs it. Per-session copies of the
// template actions follow the tag rule below.

#include <array>
#include <cstdint>
#include <string_view>

// The execute handlers of the main window's actions.
enum class THandlerId : std::uint8_t {
    // Being the zero value, this is what a value-initialised TActionDef holds. No row of the table
    // uses it.
    None,
    SourceNewExecute,
    SourceChangeExecute,
    SourceReOpenExecute,
    SourceRemoveExecute,
    SourceChannelExecute,
    SourceClockAlarmExecute,
    SourceDigitalInputsExecute,
    SourceNomFreqExecute,
    SourceRSXSettingsExecute,
    SourceCalibrateExecute,
    SourceAllanRestartExecute,
    SourceAllanClearPersistExecute,
    SourceAllanConfigExecute,
    // Serves both the PHM and the IVC row. Both carry tag 0, so the template tag does not tell
    // them apart.
    SourceVirtualChannelsExecute,
    SourceSensorAlarmExecute,
    SourceConfigExecute,
    SourceConfigWriteExecute,
    LocalServerExecute,
    // Shared by the eight mode rows, whose tags 0 to 7 say which mode was picked.
    DeviceModeExecute,
    DeviceRateExecute,
    // Its rows have the tags 0, 14 and 15, so the tag is not a position within the group.
    DeviceScramblerExecute,
    DevicePPIexecute,
    ActionClearTransmitExecute,
    ActionGetVersionExecute,
    ActionReCenterExecute,
    ActionSyncEnableExecute,
    ActionViewDebugExecute,
    ActionViewStatisticsExecute,
    // Four rows with the same caption lead here, and only the tags 3, 4, 6 and 7 and the names
    // separate them.
    InfoShowExecute,
    DevicesInfoExecute,
    ViewGraphicExecute,
    ViewTextExecute,
    ViewDGXNewExecute,
    ViewChangeExecute,
    ViewMessagesExecute,
    GraphCenterExecute,
    MessageClearExecute,
    MessageSaveExecute,
    // Its four rows all have tag 0 and lie in two groups, so the tag tells neither the chosen
    // separator nor whether it is for windows or log.
    OptionDecSepExecute,
    OptionTempUnitExecute,
    LogNewDefExecute,
    DebugFilesExecute,
    HelpAboutExecute,
    // Stays last, so that its value, now 44, is the number of entries before it, None included. An
    // array of this size can be indexed by any handler id.
    Count
};

// The table fills this aggregate by position, so the field order is part of every row: a field
// added in the middle shifts the values after it. The views point at string literals, which live
// as long as the program.
struct TActionDef {
    // Lookup key, unique within the table. MainWindows.cpp asks for actions such as "GraphCenter"
    // by literal text, so a renamed row needs the same change there, and the compiler will not
    // notice a mismatch.
    std::string_view Name;
    std::string_view Category;
    // Not usable as a key, because captions repeat: "point" and "comma" each occur twice. As usual
    // in Qt, an ampersand marks the next letter as the keyboard mnemonic.
    std::string_view Caption;
    // Argument for the handler. It has to lie between 0 and 255, because per-session copies keep
    // the session index above the low 256 values; the highest one in the table is 15.
    std::int32_t Tag;
    // Above 0: checking the action unchecks every other action of the group.
    std::int32_t Group;
    THandlerId Handler;
    // Offered only in expert mode.
    bool ProfiOnly;
    // Carries a check mark: group members and the on/off actions.
    bool Checkable;
};

// Groups of the choices of one setting each. The PPI switch is an on/off check
// of its own and both raw-data modes are modes like the others.
inline constexpr std::int32_t CGroupMode = 2;
// In this group the tag is also the position in CRateActionNames: Rate100ms has tag 6 and is entry
// 6 there. Adding or moving a rate means changing both lists alike.
inline constexpr std::int32_t CGroupRate = 3;
inline constexpr std::int32_t CGroupScrambler = 4;
// Windows and log have a group each, so picking the comma for the log leaves the choice for
// windows as it is. With one shared group the four rows would uncheck each other.
inline constexpr std::int32_t CGroupDecSepWin = 5;
inline constexpr std::int32_t CGroupDecSepLog = 6;
inline constexpr std::int32_t CGroupTempUnit = 7;

namespace catalogue_detail {
using H = THandlerId;
// The size is written out and has to grow with each new row. Too many rows fail to compile, but
// too few compile and leave empty entries at the end, with no name and handler None. Every row
// with a group above 0 is also checkable; PPIactive, ActionSyncEnable and the InfoShow rows are
// checkable without a group, so each switches on its own.
inline constexpr std::array<TActionDef, 73> CActionCatalogue = {{
    {"SourceNew", "Source", "&New Source...", 0, 0, H::SourceNewExecute, false, false},
    {"SourceChange", "Source", "&Change Source...", 0, 0, H::SourceChangeExecute, false, false},
    {"SourceReOpen", "Source", "Re-Open Source", 0, 0, H::SourceReOpenExecute, false, false},
    {"SourceRemove", "Source", "Remove Source", 0, 0, H::SourceRemoveExecute, false, false},
    {"SourceChannel", "Source", "Channel Colors/Names...", 0, 0, H::SourceChannelExecute, false, false},
    {"SourceClockAlarm", "Source", "Clock Warnings...", 0, 0, H::SourceClockAlarmExecute, false, false},
    {"SourceDigitalInputs", "Source", "Digital-Input Names...", 0, 0, H::SourceDigitalInputsExecute, false,
     false},
    {"SourceNomFreq", "Source", "Nominal Frequencies...", 0, 0, H::SourceNomFreqExecute, false, false},
    {"SourceRSXSettings", "Source", "RSX Settings...", 0, 0, H::SourceRSXSettingsExecute, false, false},
    {"SourceCalibrate", "Source", "IVC Calibration...", 0, 0, H::SourceCalibrateExecute, false, false},
    {"SourceAllanRestart", "Source", "Restart Calculation", 1, 0, H::SourceAllanRestartExecute, false, false},
    {"SourceAllanClearPersist", "Source", "Clear Min-/Max Values", 2, 0, H::SourceAllanClearPersistExecute,
     false, false},
    {"SourceAllanConfig", "Source", "Configuration...", 0, 0, H::SourceAllanConfigExecute, false, false},
    {"SourceVirtualPHMChannels", "Source", "Virtual PHM Channels...", 0, 0, H::SourceVirtualChannelsExecute,
     false, false},
    {"SourceVirtualIVCChannels", "Source", "Virtual IVC Channels...", 0, 0, H::SourceVirtualChannelsExecute,
     false, false},
    {"SourceSensorAlarm", "Source", "Sensor Warnings...", 0, 0, H::SourceSensorAlarmExecute, false, false},
    {"SourceConfig", "Source", "Config Device...", 0, 0, H::SourceConfigExecute, false, false},
    {"SourceConfigWrite", "Source", "SourceConfigWrite", 0, 0, H::SourceConfigWriteExecute, false, false},
    {"LocalServer", "Options", "Run Local Server...", 0, 0, H::LocalServerExecute, false, false},
    {"ModePhase", "Device", "Phase", 0, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModePhaseAvg", "Device", "Phase Average", 1, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModeFrequency", "Device", "Frequency", 2, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModeFrequAvg", "Device", "Frequency Average", 3, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModePhaseDiff", "Device", "Phase Difference", 4, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModePhaseDiffAvg", "Device", "Phase Avg Difference", 5, CGroupMode, H::DeviceModeExecute, false, true},
    {"ModeRawData", "Device", "Raw Data", 6, CGroupMode, H::DeviceModeExecute, true, true},
    {"ModeRawDataAvg", "Device", "Raw Data Average", 7, CGroupMode, H::DeviceModeExecute, true, true},
    {"Rate1ms", "Device", "1ms", 0, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate2ms", "Device", "2ms", 1, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate5ms", "Device", "5ms", 2, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate10ms", "Device", "10ms", 3, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate20ms", "Device", "20ms", 4, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate50ms", "Device", "50ms", 5, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate100ms", "Device", "100ms", 6, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate200ms", "Device", "200ms", 7, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate500ms", "Device", "500ms", 8, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate1s", "Device", "1s", 9, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate2s", "Device", "2s", 10, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate5s", "Device", "5s", 11, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate10s", "Device", "10s", 12, CGroupRate, H::DeviceRateExecute, false, true},
    {"Rate20s", "Device", "20s", 13, CGroupRate, H::DeviceRateExecute, false, true},
    {"ScramblerOff", "Device", "Off", 0, CGroupScrambler, H::DeviceScramblerExecute, false, true},
    {"ScramblerAuto", "Device", "Auto", 14, CGroupScrambler, H::DeviceScramblerExecute, false, true},
    {"ScramblerTrim", "Device", "Trim", 15, CGroupScrambler, H::DeviceScramblerExecute, false, true},
    {"PPIactive", "Device", "Active", 1, 0, H::DevicePPIexecute, false, true},
    {"ActionClearTransmit", "Action", "Clear Buffer", 0, 0, H::ActionClearTransmitExecute, false, false},
    {"ActionGetVersion", "Action", "Version", 1, 0, H::ActionGetVersionExecute, false, false},
    {"ActionReCenter", "Action", "Diff Reset", 2, 0, H::ActionReCenterExecute, false, false},
    {"ActionSyncEnable", "Action", "Sync Enable", 3, 0, H::ActionSyncEnableExecute, false, true},
    {"ActionViewDebug", "Action", "Show Heartbeats", 4, 0, H::ActionViewDebugExecute, true, false},
    {"ActionViewStatistics", "Action", "Show Statistics", 5, 0, H::ActionViewStatisticsExecute, false, false},
    {"InfoShowScrambler", "Info", "Show in Info Box", 3, 0, H::InfoShowExecute, false, true},
    {"InfoShowLogging", "Info", "Show in Info Box", 4, 0, H::InfoShowExecute, false, true},
    {"InfoShowAllan", "Info", "Show in Info Box", 6, 0, H::InfoShowExecute, false, true},
    {"InfoShowPPI", "Info", "Show in Info Box", 7, 0, H::InfoShowExecute, false, true},
    {"DevicesInfo", "Devices", "Orvane Device", 0, 0, H::DevicesInfoExecute, false, false},
    {"ViewGraphic", "View", "New Graphic Window...", 0, 0, H::ViewGraphicExecute, false, false},
    {"ViewText", "View", "New Text Window...", 0, 0, H::ViewTextExecute, false, false},
    {"ViewDGXNew", "View", "New Digital Inputs Window...", 0, 0, H::ViewDGXNewExecute, false, false},
    {"ViewChange", "View", "Change Window Settings...", 0, 0, H::ViewChangeExecute, false, false},
    {"ViewMessages", "View", "&Messages", 8, 0, H::ViewMessagesExecute, false, false},
    {"GraphCenter", "Graph", "Center Values...", 0, 0, H::GraphCenterExecute, false, false},
    {"MessageClear", "Message", "Clear Messages", 0, 0, H::MessageClearExecute, false, false},
    {"MessageSave", "Message", "Save Messages", 0, 0, H::MessageSaveExecute, false, false},
    {"OptionDecSepWinPoint", "Options", "point", 0, CGroupDecSepWin, H::OptionDecSepExecute, false, true},
    {"OptionDecSepWinComma", "Options", "comma", 0, CGroupDecSepWin, H::OptionDecSepExecute, false, true},
    {"OptionDecSepLogPoint", "Options", "point", 0, CGroupDecSepLog, H::OptionDecSepExecute, false, true},
    {"OptionDecSepLogComma", "Options", "comma", 0, CGroupDecSepLog, H::OptionDecSepExecute, false, true},
    {"OptionTempUnitCelsius", "Options", "°C", 0, CGroupTempUnit, H::OptionTempUnitExecute, false, true},
    {"OptionTempUnitFahrenheit", "Options", "°F", 0, CGroupTempUnit, H::OptionTempUnitExecute, false, true},
    {"LogNewDef", "Logging", "New Log Configuration...", 0, 0, H::LogNewDefExecute, false, false},
    {"DebugFiles", "Debug", "Debug Files...", 0, 0, H::DebugFilesExecute, false, false},
    {"HelpAbout", "Help", "&Info...", 0, 0, H::HelpAboutExecute, false, false},
}};
} // namespace catalogue_detail
using catalogue_detail::CActionCatalogue;

// The per-session tag and group: session n's copy carries n × 256 + the
// template's value; a handler reads the session as (tag div 256) mod 256 and the
// value as tag mod 256.
constexpr std::int32_t SessionTag(std::int32_t sessionIndex, std::int32_t templateValue) {
    // Session 2 with value 3 gives 515. A value of 256 or more would spill into the session part:
    // session 1 with 300 gives 556, which reads back as session 2 and value 44. A group of 0
    // passed through for session 1 becomes 256, which no longer means "no group".
    return sessionIndex * 256 + templateValue;
}
// For 515 the division gives 2. The second modulo limits sessions to 0 to 255, so index 256 would
// read back as 0. An unchanged template tag below 256 also reads as session 0.
constexpr std::int32_t SessionOfTag(std::int32_t tag) {
    return (tag / 256) % 256;
}
// For 515 this gives 3. It needs a tag of 0 or more, since the remainder of a negative number is
// negative or zero in C++: -1 stays -1.
constexpr std::int32_t ValueOfTag(std::int32_t tag) {
    return tag % 256;
}

// The 14 interval actions, rate index 0 to 13.
inline constexpr std::array<std::string_view, 14> CRateActionNames = {
    "Rate1ms",   "Rate2ms",   "Rate5ms", "Rate10ms", "Rate20ms", "Rate50ms", "Rate100ms",
    "Rate200ms", "Rate500ms", "Rate1s",  "Rate2s",   "Rate5s",   "Rate10s",  "Rate20s"};
