/*
 * Feeds a sensor session with sixty samples on two channels, opens a graphic window on it and
 * draws the plot into an image. The test then searches that image for the colour of each channel,
 * so it proves that curves reach the pixels and not just that the data was stored.
 */
#include <QApplication>
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "fakes/FakeSensorDevice.h"
#include "sensors/QTR_SensorSession.h"
#include "views/graphic/GraphicWin.h"

namespace {

// Columns of the plot that show the colour.
std::set<int> ColumnsOf(const QImage& image, QRgb color) {
    // The mask used below drops the alpha byte, so just red, green and blue have to match.
    std::set<int> columns;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) {
                columns.insert(x);
                // One hit is enough, as a column counts once however tall the curve is there.
                break;
            }
    return columns;
}

} // namespace

TEST(GraphicWinSensor, TheTimePlotDrawsTheSensorCurves) {
    SetGraphicScreenListFunc([] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; });
    TSensorSessionItem sensor(-1, 0, nullptr, nullptr);
    sensor.SetOpenParams("DemoSensor", 8, 0x00A0A0, "Lab");
    sensor.SetSensorDevice(std::make_shared<TFakeSensorDevice>());
    TQTR_SensorDM* dm = sensor.GetSensorDM();
    for (int i = 0; i < 60; ++i)
        dm->AddValues({22.0 + 0.8 * std::sin(i / 6.0), 21.0 + 0.3 * std::cos(i / 9.0)}, 0x0900);

    auto w = std::make_unique<TGraphicChild>(nullptr, 1, &sensor, nullptr);
    w->resize(900, 520);
    w->SetIntervalMs(1000);
    ASSERT_EQ(w->GetGraphicMode(), gmSensor);
    w->show();
    // Delivers the pending show and resize events first, so that the update works on the final
    // plot size.
    QApplication::processEvents();
    w->UpdateDisplay(nullptr);
    QApplication::processEvents();

    QImage plot(w->Grafik->size(), QImage::Format_RGB32);
    plot.fill(Qt::white);
    w->Grafik->DrawToImage(&plot, 0);
    // These are the two values passed to each AddValues call above.
    for (int channel : {1, 2}) {
        SCOPED_TRACE(channel);
        const std::set<int> columns =
            ColumnsOf(plot, ColorToQColor(w->LeftChannels->GetColor(channel)).rgb());
        // Sixty samples, one column each.
        EXPECT_GE(columns.size(), 50u);
    }
    w->grab().toImage().save(QDir::current().filePath("GraphicWinSensor.png"), "PNG");
    // The window goes before the screen list function that was set for it is removed.
    w.reset();
    SetGraphicScreenListFunc(nullptr);
}
