// Every window kind: its keys read from a store and saved again are the values
// read, and a fresh window reading what was saved saves the same lines again.

#include <gtest/gtest.h>

#include <QWidget>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/App_Settings.h"
#include "fakes/FakeSensorDevice.h"
#include "fakes/ReadBackValues.h"
#include "sensors/QTR_SensorSession.h"
#include "views/DebugWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/ViewTestKit.h"
#include "views/allan/AllanWin.h"
#include "views/allan/TextAllanWin.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/DGXWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/RawWin.h"
#include "views/tables/StatisticWin.h"
#include "views/tables/TextSensorWin.h"
#include "views/tables/TextWin.h"

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

// Put before each key name here and passed to both settings calls, so "Left" is stored as
// "View_1_Left".
const std::string P = "View_1_";

// One window of a kind and its two settings calls.
struct TWindow {
    // Owns the window. Read and Save hold a plain pointer to the same window, so they may be
    // called only while this TWindow still has it.
    std::unique_ptr<QWidget> Widget;
    std::function<void(TAppSettings&)> Read;
    std::function<void(TAppSettings&)> Save;
};

// Takes ownership of a freshly created window. The lambdas keep the pointer with its concrete type
// T, so ReadSettings and SaveSettings are called on that class, and the window kinds need no
// common base that declares the two calls.
template <class T> TWindow Wrap(T* window) {
    TWindow w;
    w.Widget.reset(window);
    w.Read = [window](TAppSettings& s) { window->ReadSettings(s, P); };
    w.Save = [window](TAppSettings& s) { window->SaveSettings(s, P); };
    return w;
}

// Keys every window on the base reads: a title with the list separator, an
// equals sign and a backslash, and the bounds; a window of fixed size keeps its own.
TKeys BaseKeys(bool sizable = true) {
    // The values are compared as text after saving, so they must be written exactly as a window
    // saves them: "False", not "0", and with the trailing blank of the title kept.
    TKeys keys = {{"DefaultSettings", "False"},
                  {"Left", "37"},
                  {"Top", "41"},
                  {"Title", "Lab, Maser=1 \\ H, "},
                  {"VirtualChannels", "False"}};
    if (sizable) keys.insert(keys.end(), {{"Width", "911"}, {"Height", "733"}});
    return keys;
}

TKeys Plus(TKeys keys, const TKeys& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// Graphic scales whose centre is each of the hard doubles, one per channel.
TKeys GraphicKeys() {
    // RangeChannels1 is the number of Scale_1_n entries appended below. Each of those is a
    // comma-separated list whose third field is the centre under test.
    TKeys keys = {{"GraphicMode1", "1"}, {"Adjust256", "True"}, {"Selected1", "3"}, {"HScale", "2"}};
    keys.emplace_back("RangeChannels1", std::to_string(std::size(CReadBackValues)));
    int c = 0;
    // The counter is raised before use, so the first value becomes Scale_1_1 and the last one has
    // the number stored in RangeChannels1.
    for (const double v : CReadBackValues)
        keys.emplace_back("Scale_1_" + std::to_string(++c), "5, -7, " + StoredFloatText(v, '.') + ", -3");
    return keys;
}

class WindowSettingsRoundTripTest : public ::testing::Test {
protected:
    WindowSettingsRoundTripTest() {
        Sensor.SetOpenParams("DemoSensor", 8, 0x00A0A0, "Lab");
        Sensor.SetSensorDevice(Device);
    }

    // Make is a factory and not a finished window, because the test needs two independent windows
    // of each kind.
    struct TKind {
        const char* Name;
        std::function<TWindow()> Make;
        TKeys Keys;
    };

    // The factories capture pointers to the fixture's members, so the returned list must not
    // outlive the test that asked for it.
    std::vector<TKind> Kinds() {
        TSessionItem* s = &Session;
        // Most entries extend BaseKeys; the message and session info windows bring complete lists
        // of their own. The limits are chosen at the edges of 32 bits: 2147483647 is the largest
        // signed value, while 2147483648 and 4294967295 fit only an unsigned or wider type, so a
        // signed 32-bit step on the way would change them.
        return {
            {"graphic", [s] { return Wrap(new TGraphicChild(nullptr, 1, s, nullptr)); },
             Plus(BaseKeys(), GraphicKeys())},
            {"Allan", [s] { return Wrap(new TAllanChild(nullptr, 1, s, nullptr)); },
             Plus(BaseKeys(), {{"ScaleMin", "-13"}, {"ScaleMax", "-9"}, {"Scale", "1"}, {"AllanMode", "2"}})},
            {"Allan table", [s] { return Wrap(new TTextAllanChild(nullptr, 1, s, nullptr)); },
             Plus(BaseKeys(), {{"AllanMode", "1"}, {"Columns", "1100000000000000011"}})},
            {"text", [s] { return Wrap(new TTextChild(nullptr, 1, s, nullptr)); }, BaseKeys()},
            {"interval", [s] { return Wrap(new TIvcChild(nullptr, 1, s, nullptr)); }, BaseKeys()},
            {"raw", [s] { return Wrap(new TRawChild(nullptr, 1, s, nullptr)); }, BaseKeys()},
            {"statistic", [s] { return Wrap(new TStatisticChild(nullptr, 1, s, nullptr)); }, BaseKeys(false)},
            {"digital inputs", [s] { return Wrap(new TDGXChild(nullptr, 1, s, nullptr)); },
             Plus(BaseKeys(),
                  {{"Horizontal", "False"}, {"Bit0", "Right"}, {"DGX1_Inactive", "4294967295"},
                   {"DGX2_Inactive", "2147483648"}, {"DGX8_Inactive", "1"}})},
            {"heartbeat", [s] { return Wrap(new TDebugChild(nullptr, 1, s, nullptr)); },
             Plus(BaseKeys(), {{"Limit", "2147483647"}, {"ScrollDown", "False"}})},
            {"sensor table", [this] { return Wrap(new TTextSensorChild(nullptr, 1, &Sensor, nullptr)); },
             BaseKeys()},
            {"messages", [] { return Wrap(new TMessageChild(1, nullptr)); },
             {{"Visible", "False"}, {"SaveFileName", "/data/a, b=c \\ d.txt"}, {"Columns", "131 77 "}}},
            {"session info", [s] { return Wrap(new TInfoChild(nullptr, s)); },
             {{"Left", "-5"}, {"Top", "2000"}, {"Panel_1", "False"}, {"Panel_3", "False"}}},
        };
    }

    // Members are built in this order and destroyed in reverse, so Parts exists before the
    // sessions and is still there while they are torn down.
    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    std::shared_ptr<TQTR_BaseSensorDevice> Device = std::make_shared<TFakeSensorDevice>();
    TSensorSessionItem Sensor{-1, 1, nullptr, nullptr};
};

// Two comparisons complement each other. The first holds the saved text against the listed keys.
// The second compares the complete lines of two saves, so a key that is missing from the lists is
// still caught if it changes between one save and the next.
TEST_F(WindowSettingsRoundTripTest, EveryKindReadsBackWhatItSavedLineForLine) {
    for (TKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        TAppSettings stored;
        // The same version entry goes into all three stores before a window touches them, so it
        // adds no difference to the line comparison at the end.
        stored.WriteInteger("INI_Version", 7);
        for (const auto& [key, value] : kind.Keys)
            stored.WriteString(P + key, value);
        TWindow first = kind.Make();
        first.Read(stored);
        TAppSettings saved;
        saved.WriteInteger("INI_Version", 7);
        first.Save(saved);
        for (const auto& [key, value] : kind.Keys) {
            // The index check tells a key that was not saved from one saved with another value.
            // The default "<missing>" then makes the value comparison fail with a readable text as
            // well.
            EXPECT_GE(saved.IndexOfName(P + key), 0) << key;
            EXPECT_EQ(saved.ReadString(P + key, "<missing>"), value) << key;
        }
        // Taken before the second window reads the store, so the expected lines are those the
        // first window left.
        const std::vector<std::string> lines = StoreLines(saved);

        TWindow second = kind.Make();
        second.Read(saved);
        TAppSettings again;
        again.WriteInteger("INI_Version", 7);
        second.Save(again);
        EXPECT_EQ(StoreLines(again), lines);
    }
}

// Covers the numbers without going through prepared text: the centres are set in one window,
// saved, and read by another one, once for each decimal separator.
TEST_F(WindowSettingsRoundTripTest, GraphicScaleCentresReadBackToTheBit) {
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        auto first = std::make_unique<TGraphicChild>(nullptr, 1, &Session, nullptr);
        first->GraphInfo[1].ScaleChannelCount = static_cast<std::int32_t>(std::size(CReadBackValues));
        int c = 0;
        for (const double v : CReadBackValues)
            first->GraphInfo[1].Scale(++c).AvgValue = v;
        TAppSettings saved;
        // Must be set before saving. With ',' the decimal sign is the same character that
        // separates the fields of a scale entry, so a centre saved carelessly would be split in
        // two when read. The second window reads from this same store and so meets the same
        // separator.
        saved.FormatSettings.DecimalSeparator = separator;
        saved.WriteInteger("INI_Version", 7);
        first->SaveSettings(saved, P);

        auto second = std::make_unique<TGraphicChild>(nullptr, 1, &Session, nullptr);
        second->ReadSettings(saved, P);
        c = 0;
        for (const double v : CReadBackValues) {
            const double read = second->GraphInfo[1].Scale(++c).AvgValue;
            // A plain == would not do for a comparison to the bit: it takes 0.0 and -0.0 as equal.
            EXPECT_TRUE(SameDouble(read, v)) << c << ": " << read << " for " << v;
        }
    }
}

} // namespace
