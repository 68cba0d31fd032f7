#include "components/OVN_Colors.h"

#include <QGuiApplication>

#include <array>

namespace {

struct TSystemColor {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// By system colour index: scroll bar, background, active caption, inactive
// caption, menu, window, window frame, menu text, window text, caption text,
// active border, inactive border, application workspace, highlight, highlight
// text, button face, button shadow, grey text, button text, inactive caption
// text, button highlight, 3-D dark shadow, 3-D light, info text, info
// background, (unused), hot light, gradient active caption, gradient inactive
// caption, menu highlight, menu bar.
constexpr std::array<TSystemColor, 31> CSystemColors = {{
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Window},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Inactive, QPalette::Highlight},
    {QPalette::Active, QPalette::Window},
    {QPalette::Active, QPalette::Base},
    {QPalette::Active, QPalette::Shadow},
    {QPalette::Active, QPalette::WindowText},
    {QPalette::Active, QPalette::Text},
    {QPalette::Active, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Window},
    {QPalette::Inactive, QPalette::Window},
    {QPalette::Active, QPalette::Mid},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Active, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Dark},
    {QPalette::Disabled, QPalette::Text},
    {QPalette::Active, QPalette::ButtonText},
    {QPalette::Inactive, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Light},
    {QPalette::Active, QPalette::Shadow},
    {QPalette::Active, QPalette::Midlight},
    {QPalette::Active, QPalette::ToolTipText},
    {QPalette::Active, QPalette::ToolTipBase},
    {QPalette::Active, QPalette::Window},
    {QPalette::Active, QPalette::Link},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Inactive, QPalette::Highlight},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Active, QPalette::Window},
}};

} // namespace

QColor ColorToQColor(std::int32_t color, const QPalette& palette) {
    const auto bits = static_cast<std::uint32_t>(color);
    if ((bits & 0x80000000u) != 0) {
        const std::size_t index = bits & 0xFFu;
        // An index no desktop defines: the button face, the neutral colour the
        // channel tables answer for anything unknown.
        const TSystemColor& sys = index < CSystemColors.size() ? CSystemColors[index] : CSystemColors[15];
        return palette.color(sys.Group, sys.Role);
    }
    return QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                  static_cast<int>((bits >> 16) & 0xFF));
}

QColor ColorToQColor(std::int32_t color) {
    return ColorToQColor(color, QGuiApplication::palette());
}
