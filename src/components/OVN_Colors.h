#pragma once

// Conversion of the stored 32-bit colours ($00BBGGRR, red in the low byte) to Qt
// colours. Values with the top bit set name a system colour by its index in the
// low byte (clBtnFace is $8000000F); they follow the widget palette, so a grid or
// plot drawn in "button face" matches the desktop theme.

#include <QColor>
#include <QPalette>

#include <cstdint>

constexpr std::int32_t clRed = 0x0000FF;
constexpr std::int32_t clYellow = 0x00FFFF;
constexpr std::int32_t clSilver = 0xC0C0C0;
constexpr std::int32_t clGray = 0x808080;
constexpr std::int32_t clOrange = 0x0080FF;

QColor ColorToQColor(std::int32_t color, const QPalette& palette);
// With the application's palette.
QColor ColorToQColor(std::int32_t color);
