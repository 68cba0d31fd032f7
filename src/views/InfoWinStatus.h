#pragma once

// What the info window shows of a counter session's state, and its colours.

#include <cstdint>
#include <string>

#include "core/OVN_ChannelData.h"
#include "core/QTR_DebugConf.h"

class QFrame;
class QLabel;
class QWidget;
class TOVNSessionItem;

inline constexpr TDebugCategory CInfoChildCategory = 4;

inline constexpr TColor clInactiveCaption = static_cast<TColor>(0x80000003);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
inline constexpr TColor clSkyBlue = 0xF0CAA6;
// Sync Enable while pressed: light yellow.
inline constexpr TColor CSyncPressedColor = 0x99FFFF;

struct TInfoStatus {
    std::string SyncSeconds; // empty before the first synchronisation report
    std::int32_t Lost = 0;
    std::int32_t UserID = 255;
    std::int32_t PHMChannels = 0;
    std::int32_t IVCChannels = 0;
    std::int32_t DGXCards = 0;
};

// Counts that the report thread writes are read under the data managers' locks.
TInfoStatus ReadInfoStatus(TOVNSessionItem& session);
// "Sync: 1234  Lost: 0  User: -"
std::string FormatStatusLine(const TInfoStatus& status);
// "PHM: 4   IVC: 2   DGX: -"
std::string FormatStatusLine2(const TInfoStatus& status);

// A panel of the window at the design width, with a header label unless headerName is null.
QFrame* MakeInfoPanel(QWidget* parent, const char* name, int tag, int height, QLabel*& header,
                      const char* headerName, const char* caption);
