#include "BenchQt.h"

#include <cstdint>
#include <cstdlib>

QApplication& BenchApp() {
    static int argc = 1;
    static char name[] = "qtr_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: tearing it down at exit after a window was shown trips
    // over input devices already gone.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

double PictureDigest(const QImage& image) {
    std::uint32_t h = 2166136261u;
    const int bytes = image.width() * 4;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int i = 0; i < bytes; ++i)
            h = (h ^ row[i]) * 16777619u;
    }
    return static_cast<double>(h);
}
