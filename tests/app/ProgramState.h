#pragma once
// What a restarted program must bring back, as plain values the tests compare,
// and the pixel helpers its renderings are checked with.

#include <QColor>
#include <QImage>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/OVN_ChannelData.h"
#include "sessions/QTR_Sessions.h"

struct TSessionState {
    std::int32_t Index;
    std::int32_t Type;
    std::string OpenString;
    std::string FriendlyName;
    bool operator==(const TSessionState&) const = default;
};

inline void PrintTo(const TSessionState& s, std::ostream* os) {
    *os << "{" << s.Index << ", type " << s.Type << ", \"" << s.OpenString << "\", \"" << s.FriendlyName
        << "\"}";
}

// The sessions of the registry in registry order.
inline std::vector<TSessionState> SessionStates() {
    std::vector<TSessionState> result;
    TSessionRegistry* sessions = GetSessionRegistry();
    for (std::int32_t i = 0; i < sessions->Count(); ++i)
        if (const TSessionItem* s = sessions->Get(i))
            result.push_back({s->Index.load(), s->SessionType, s->GetOpenString(), s->GetFriendlyName()});
    return result;
}

inline QColor ToQColor(TColor color) {
    const auto c = static_cast<std::uint32_t>(color);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

// Pixels of each colour in the picture.
inline std::vector<int> CountColors(const QImage& image, const std::vector<QColor>& colors) {
    std::vector<int> counts(colors.size(), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            for (std::size_t i = 0; i < colors.size(); ++i)
                if (pixel == (colors[i].rgb() & 0xFFFFFF)) ++counts[i];
        }
    return counts;
}
