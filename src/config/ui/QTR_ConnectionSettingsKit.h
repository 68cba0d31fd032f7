/*
 * Puts thin wrappers around the global Settings store, the debug log and Qt's text types, so that
 * callers can work in std::string. Each read and write helper tests the Settings pointer itself:
 * without a store a read gives its default and a write does nothing.
 */
#pragma once

// Small helpers shared by the two source files of the connection dialog.

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <limits>
#include <string>

#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"

namespace ConnectionSettingsKit {

inline const std::string CClass = "TFormConnectionSettings.";
inline constexpr TDebugCategory CUserInput = 12;
inline const std::string CNoLabJack = "No LabJack devices found";

inline void Log(const std::string& text) {
    TDebugConf::DebugLog(CUserInput, text);
}
inline void LogError(const std::string& text) {
    TDebugConf::DebugLogError(CUserInput, text);
}

// A damaged or out-of-range value reads as the default (one error line).
inline std::int32_t ReadInt(const std::string& key, std::int32_t def,
                            std::int32_t min = std::numeric_limits<std::int32_t>::min(),
                            std::int32_t max = std::numeric_limits<std::int32_t>::max()) {
    // The limits are applied by the store; without one, def comes back as it is, even if it lies
    // outside min..max.
    return Settings ? Settings->ReadIntegerOr(key, def, min, max) : def;
}
inline std::string ReadStr(const std::string& key) {
    return Settings ? Settings->ReadString(key, "") : std::string();
}
inline bool ReadBool(const std::string& key) {
    // A missing store and a missing key both read as false.
    return Settings && Settings->ReadBool(key, false);
}
inline void WriteInt(const std::string& key, std::int32_t value) {
    if (Settings) Settings->WriteInteger(key, value);
}
inline void WriteStr(const std::string& key, const std::string& value) {
    if (Settings) Settings->WriteString(key, value);
}
inline void WriteBool(const std::string& key, bool value) {
    if (Settings) Settings->WriteBool(key, value);
}

inline std::string Text(const QComboBox* combo) {
    return combo->currentText().toStdString();
}
inline std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Selects by exact, case-sensitive text. With no match findText gives -1, which leaves the combo
// with no current item instead of keeping the old one.
inline void SelectItem(QComboBox& combo, const std::string& text) {
    combo.setCurrentIndex(combo.findText(Q(text)));
}

} // namespace ConnectionSettingsKit
