#pragma once

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/App_Settings.h"

// Doubles a short or fixed text loses digits of, signed zero and the ends of the finite range.
inline const double CReadBackValues[] = {1.0 / 3,
                                         9999999.999999999,
                                         1e-300,
                                         -0.0,
                                         std::numeric_limits<double>::max(),
                                         -std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::min(),
                                         std::numeric_limits<double>::denorm_min(),
                                         10000000.000000002,
                                         0.1 + 0.2,
                                         -2.0 / 3};

// Equal to the bit: -0 differs from 0 here.
inline bool SameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::vector<std::string> StoreLines(const TAppSettings& settings) {
    std::vector<std::string> lines;
    for (int line = 0; line < settings.Count(); ++line)
        lines.push_back(settings.Strings(line));
    return lines;
}
