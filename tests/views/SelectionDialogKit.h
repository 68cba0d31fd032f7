#pragma once

// Real counter and sensor sessions, created but never opened, for the selection
// dialog tests: a data header fed as the device would send it sets the report
// mode, interval and scrambler; channel counts come as after the first data.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

// Header word: report mode in bits 12..14, interval index in 8..11, scrambler in 4..5.
constexpr std::uint16_t HeaderWord(int mode, int intervalIndex, int scrambler = 0) {
    return static_cast<std::uint16_t>((mode << 12) | (intervalIndex << 8) | (scrambler << 4));
}
constexpr int CInterval100ms = 6;
constexpr int CInterval1s = 9;
constexpr int CInterval5s = 11;

class SelectionDialogTest : public ::testing::Test {
protected:
    void SetUp() override { Multi_Initialize(); }
    void TearDown() override {
        Counters.clear();
        Sensors.clear();
        Multi_Finalize();
    }

    // phm / ivc: channel counts of the two parts (0 = no such part).
    TOVNSessionItem& Counter(int index, int phm, int ivc, std::uint16_t header = HeaderWord(0, CInterval1s)) {
        auto s = std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr);
        s->SetOpenParams("DemoData", 0, 0x00C000 + index, "Lab " + std::to_string(index));
        s->SetDataHeader(header, false, true);
        s->PHM_DM->SetHeader(header);
        if (phm > 0) s->PHM_DM->BaseSetChannelCount(phm);
        if (ivc > 0) s->IVC_DM->BaseSetChannelCount(ivc);
        s->FIVCOnly = phm == 0 && ivc > 0;
        s->FPHMOnly = ivc == 0 && phm > 0;
        for (int n = 1; n <= 24; ++n) {
            s->Channels.SetEnabled(n, n <= phm);
            s->FIVCChannels.SetEnabled(n, n <= ivc);
        }
        Counters.push_back(std::move(s));
        return *Counters.back();
    }

    // Two virtual rows over channel 1 and 2 of the phase part, or of the interval part.
    static void AddVirtual(TOVNSessionItem& s, bool ivc) {
        TVirtualFactors f{};
        f[0] = 1.0;
        f[1] = -1.0;
        for (int row = 1; row <= 2; ++row) {
            if (ivc)
                s.SetIVCVirtualFactors(row, f);
            else
                s.SetVirtualFactors(row, f);
        }
        for (int n = 1; n <= 2; ++n) {
            s.VirtualChannels.SetEnabled(n, true);
            s.FIVCVirtualChannels.SetEnabled(n, true);
        }
    }

    TSensorSessionItem& Sensor(int index, int channels) {
        auto s = std::make_unique<TSensorSessionItem>(-1, index, nullptr, nullptr);
        s->GetDataManager()->BaseSetChannelCount(channels);
        for (int n = 1; n <= channels; ++n)
            s->Channels.SetEnabled(n, true);
        Sensors.push_back(std::move(s));
        return *Sensors.back();
    }

    // A user reaches only shown buttons; a disabled one ignores the click.
    static void Click(QAbstractButton* b) {
        EXPECT_TRUE(b->isVisibleTo(b->window())) << b->objectName().toStdString() << " is hidden";
        b->click();
    }
    // Presses and releases the mouse in the middle of channel n's cell.
    static void ClickChannel(TOVN_Channels* grid, int n) {
        const QPointF at = grid->CellRect((n - 1) % grid->ColCount(), (n - 1) / grid->ColCount()).center();
        const QPointF global = grid->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(grid, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(grid, &release);
    }

    static void SavePng(QWidget& w, const std::string& name) {
        w.show();
        QApplication::processEvents();
        const QImage image = w.grab().toImage();
        ASSERT_TRUE(image.save(QDir::current().filePath(QString::fromStdString(name))));
    }

    std::vector<std::unique_ptr<TOVNSessionItem>> Counters;
    std::vector<std::unique_ptr<TSensorSessionItem>> Sensors;
};
