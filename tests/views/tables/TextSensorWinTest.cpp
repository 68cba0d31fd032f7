/*
 * Drives the sensor table window and its two layout functions, and checks texts, units, column
 * widths and the window's lifetime. The layout tests call FitSensorLayout and AlignSensorDecimals
 * with made-up text measures, so their pixel counts don't depend on a font. The window tests share
 * one fixture session: Feed puts values into its data module, its device supplies the units, and
 * UpdateDisplay brings both into the grid. They therefore feed, update and then read cells.
 */
#include "views/tables/TextSensorWin.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "components/OVN_Channels.h"
#include "fakes/FakeSensorDevice.h"
#include "fakes/FormatSeparators.h"
#include "sensors/QTR_SensorSession.h"
#include "views/ViewTestKit.h"

namespace {

// The session belongs to the fixture, while windows are made in the test bodies, so a window is
// gone before the session whose address it was given.
class TextSensorWinTest : public ::testing::Test {
protected:
    TextSensorWinTest() {
        Sensor.SetOpenParams("DemoSensor", 8, 0x00A0A0, "Lab");
        Sensor.SetSensorDevice(Device);
    }

    // The measure is replaced before the resize and the show, so the first layout already counts
    // with it. Running the events lets the window reach its real size before a test looks at it.
    std::unique_ptr<TTextSensorChild> Make(int width = 274, int height = 213, bool fixedWidth = false) {
        auto child = std::make_unique<TTextSensorChild>(nullptr, 1, &Sensor, nullptr);
        if (fixedWidth) child->DataGrid->TextWidth = FixedWidth;
        child->resize(width, height);
        child->show();
        QApplication::processEvents();
        return child;
    }
    void Feed(const std::vector<double>& values) { Sensor.GetSensorDM()->AddValues(values, 0x0900); }
    static std::string Cell(TTextSensorChild& child, int col, int row) {
        return child.DataGrid->Cell(col, row);
    }
    // Starts at row 1 because row 0 holds the captions, so element 0 belongs to the first channel
    // row.
    static std::vector<std::string> Column(TTextSensorChild& child, int col) {
        std::vector<std::string> cells;
        for (int r = 1; r < child.DataGrid->RowCount(); ++r)
            cells.push_back(Cell(child, col, r));
        return cells;
    }
    // Model indexes take the row first, unlike Cell. sendEvent handles the press before it
    // returns, so its effect can be checked at once. No release follows, so the grid has to react
    // to the press itself.
    static void PressCell(TTextSensorChild& child, int col, int row) {
        TTableGrid& grid = *child.DataGrid;
        const QPoint pos = grid.visualRect(grid.model()->index(row, col)).center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), grid.viewport()->mapToGlobal(QPointF(pos)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &press);
    }

    TSeparators Separators; // window ','
    std::shared_ptr<TQTR_BaseSensorDevice> Device = std::make_shared<TFakeSensorDevice>();
    TSensorSessionItem Sensor{-1, 0, nullptr, nullptr};
};

// The search must end at the same size from either side, so the first two cases differ only in the
// font they start from.
TEST(TextSensorFit, TheFontIsTheLargestAtWhichTheValueAndItsUnitFit) {
    // Every character is `size` pixels wide; three columns and four grid lines.
    struct TCase {
        const char* what;
        int clientWidth;
        int width;
        int valueWidth;
        int fontSize;
        int header;
        int valueCol;
        int unitCol;
    };
    // The last two numbers show how spare width is shared: the first case has 256 - 250 = 6 pixels
    // left, 3 for each of the two columns. With a scroll bar size 25 would still fit, yet the
    // result is 24; 300 - 38 - 4 = 258 less 240 leaves 18, or 9 each. In the 60 pixel window
    // nothing is spare, and the columns keep their bare text width.
    const std::vector<TCase> cases = {
        // "000000Unit": 10 x 25 = 250 < 300 - 40 - 4; at 26 it would not fit.
        {"grows from a small font", 300, 300, 5, 25, 18, 6 * 25 + 3, 4 * 25 + 3},
        {"shrinks from a large one", 300, 300, 5, 25, 18, 6 * 25 + 3, 4 * 25 + 3},
        // "0Unit" is narrower than 0.7 x "Value Unit": the header text is the sample.
        {"short values fit the header", 300, 300, 0, 25, 18, 25 + 65, 4 * 25 + 65},
        {"a scroll bar takes one size", 300, 315, 5, 24, 17, 6 * 24 + 9, 4 * 24 + 9},
        {"wider window, larger font", 600, 600, 5, 51, 36, 6 * 51 + 2, 4 * 51 + 2},
        {"narrower than any size", 60, 60, 5, CSensorMinFontSize, 8, 6 * 6, 4 * 6},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        TSensorFitInput in;
        in.ClientWidth = tc.clientWidth;
        in.Width = tc.width;
        in.ValueWidth = tc.valueWidth;
        // The start is picked by the case's name. "wider window, larger font" contains "large"
        // too, so it also starts at 80 and shrinks to 51.
        in.FontSize = std::string(tc.what).find("large") != std::string::npos ? 80 : 8;
        const TSensorFitResult fit = FitSensorLayout(in, FixedWidth);
        EXPECT_EQ(fit.FontSize, tc.fontSize);
        EXPECT_EQ(fit.HeaderFontSize, tc.header) << "0.7 of the grid font, at least 8";
        EXPECT_EQ(fit.RowHeight, static_cast<int>(std::nearbyint(1.6 * tc.fontSize)));
        // The channel column has a floor of 18 pixels: at size 6 the row height is 9.6 rounded to
        // 10, but the column stays at 18.
        EXPECT_EQ(fit.Col0Width, std::max(static_cast<int>(std::nearbyint(1.6 * tc.fontSize)), 18));
        EXPECT_EQ(fit.ValueColWidth, tc.valueCol);
        EXPECT_EQ(fit.UnitColWidth, tc.unitCol);
    }

    // A font that measures nothing stops at the upper bound.
    TSensorFitInput in;
    in.ClientWidth = 1000;
    in.Width = 1000;
    EXPECT_EQ(FitSensorLayout(in, [](const std::string&, int) { return 0; }).FontSize, CSensorMaxFontSize);
}

// Padding is chosen in pixels because a blank can be narrower than a digit. A value with more
// decimals than the maximum, as in {3, 2}, gets no blanks instead of a negative count.
TEST(TextSensorFit, TrailingBlanksCoverTheMissingDecimals) {
    // Zeros 7 pixels wide, blanks 3.
    const TTextWidthFunc width = [](const std::string& text, int) {
        int w = 0;
        for (char c : text)
            w += c == ' ' ? 3 : 7;
        return w;
    };
    struct TCase {
        int decimals;
        int maxDecimals;
        std::size_t blanks;
    };
    // 14 / 3 rounds to 5; 7 / 3 rounds to 2, one more since 6 < 7; 21 / 3 is 7.
    for (const TCase& tc : std::vector<TCase>{{0, 2, 5}, {1, 2, 3}, {0, 3, 7}, {2, 2, 0}, {3, 2, 0}}) {
        const std::string text = AlignSensorDecimals("NaN", tc.decimals, tc.maxDecimals, 10, width);
        EXPECT_EQ(text, "NaN" + std::string(tc.blanks, ' ')) << tc.decimals << "/" << tc.maxDecimals;
    }
    EXPECT_EQ(AlignSensorDecimals("1", 0, 2, 10, [](const std::string&, int) { return 0; }), "1")
        << "a font without a blank width adds nothing";
}

// Rows and channel numbers part as soon as a channel is off, so a press on a row has to be
// translated into the channel shown there.
TEST_F(TextSensorWinTest, RowsFollowTheEnabledChannelsAndTheHeaderCellsSwitchThem) {
    auto child = Make();
    EXPECT_EQ(Cell(*child, 0, 0), "+");
    EXPECT_EQ(Cell(*child, 1, 0), "Value");
    EXPECT_EQ(Cell(*child, 2, 0), "Unit");
    EXPECT_EQ(Cell(*child, 1, 1), "no data");
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 1, 1), "no data") << "no value yet";

    child->SetChannelEnabled(4, false);
    // Six values are fed for five rows; the 40.0 of channel 4 must drop out without shifting the
    // values behind it.
    Feed({21.5, 22.25, 23.0, 40.0, 41.5, 42.0});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(*child, 0), (std::vector<std::string>{"1", "2", "3", "5", "6"}));
    EXPECT_EQ(Column(*child, 1), (std::vector<std::string>{"21,50", "22,25", "23,00", "41,50", "42,00"}));
    EXPECT_EQ(Column(*child, 2), (std::vector<std::string>{"°C", "°C", "°C", "%rH", "%rH"}));

    PressCell(*child, 0, 4);
    EXPECT_FALSE(child->OVNChannels->GetEnabled(5)) << "row 4 shows channel 5";
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(*child, 0), (std::vector<std::string>{"1", "2", "3", "6"}));
    EXPECT_EQ(Cell(*child, 1, 4), "42,00");

    EXPECT_FALSE(child->ChannelButtonsShown());
    // The corner cell toggles the channel buttons, and its sign tells what the next press does:
    // "+" shows them, "-" hides them.
    PressCell(*child, 0, 0);
    EXPECT_TRUE(child->ChannelButtonsShown());
    EXPECT_EQ(Cell(*child, 0, 0), "-");
    PressCell(*child, 0, 0);
    EXPECT_FALSE(child->ChannelButtonsShown());
    EXPECT_EQ(Cell(*child, 0, 0), "+");
    PressCell(*child, 1, 0);
    EXPECT_EQ(child->DataGrid->RowCount(), 5) << "a column header switches nothing";
}

// The separator counts with the characters before the decimals: "1,50" has two there and "NaN"
// three, so the width is 3 + 2 = 5. Later "-12345," has seven, which gives 7 + 2 = 9.
TEST_F(TextSensorWinTest, DecimalSeparatorsLineUpAsWiderDecimalsAppear) {
    auto child = Make(274, 213, true);
    Feed({1.5, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0, 4.0, 5.0});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 1, 1), "1,50");
    EXPECT_EQ(Cell(*child, 1, 2), "NaN  ") << "two blanks stand for the two decimals";
    EXPECT_EQ(child->MaxDecimals, 2);
    EXPECT_EQ(child->ValueWidth, 5) << "three before the decimals ('NaN'), two after";

    // Read before the second feed, as the next update fits the font again, now for nine characters
    // instead of five.
    const int font = child->DataGrid->FontSize();
    Feed({-12345.5, 1.5, 2.0, 3.0, 4.0, 5.0});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 1, 1), "-12345,50");
    EXPECT_EQ(child->ValueWidth, 9);
    EXPECT_LT(child->DataGrid->FontSize(), font) << "a wider value makes the font smaller";
}

TEST_F(TextSensorWinTest, NoConnectionAndTheTemperatureUnitOption) {
    Sensor.SetOpenParams("none", 0, 0x00A0A0, "");
    {
        // This window lives in its own block, so it is gone before the session is opened with
        // other parameters.
        auto child = Make();
        EXPECT_EQ(Cell(*child, 1, 1), "no connection");
    }

    Sensor.SetOpenParams("DemoSensor", 8, 0x00A0A0, "Lab");
    Device = std::make_shared<TQTR_DemoSensorDevice>();
    Sensor.SetSensorDevice(Device);
    auto child = Make();
    Feed({11.0, 11.5, 21.0, 50.0, 22.0, 51.0});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(*child, 2), (std::vector<std::string>{"V", "V", "°C", "%", "°C", "%"}));

    // The setting reaches the cells in two steps: the device renews its unit, then the window
    // takes it over on option value 4. Value 1 is tried in between to prove that the window
    // doesn't do so on just any option.
    Settings->SetTempUnit(1);
    Device->UpdateTemperatureUnit();
    child->UpdateOptions(1);
    EXPECT_EQ(Cell(*child, 2, 3), "°C") << "other option bits leave the units";
    child->UpdateOptions(4);
    EXPECT_EQ(Column(*child, 2), (std::vector<std::string>{"V", "V", "°F", "%", "°F", "%"}));
    EXPECT_EQ(Cell(*child, 1, 3), "21,00") << "the rows stay";
    // Settings outlives this test, so the unit goes back to 0; later tests would otherwise start
    // with the changed one.
    Settings->SetTempUnit(0);
}

// The same six channels stay on throughout, so units that were renewed only together with the rows
// would go stale here.
TEST_F(TextSensorWinTest, UnitsFollowTheSessionsDeviceWhenTheRowsStay) {
    // Restored before its module answered: the rows come without a device.
    Sensor.SetSensorDevice(nullptr);
    auto child = Make();
    Feed({11.0, 11.5, 21.0, 50.0, 22.0, 51.0});
    child->UpdateDisplay(nullptr);
    ASSERT_EQ(child->DataGrid->RowCount(), 7);
    EXPECT_EQ(Column(*child, 2), std::vector<std::string>(6, ""));

    // Each open makes a new device, maybe of another kind; the six rows stay.
    Sensor.SetSensorDevice(std::make_shared<TQTR_DemoSensorDevice>());
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(*child, 2), (std::vector<std::string>{"V", "V", "°C", "%", "°C", "%"}));
    // Three channels take the "mV" given here and the other three show "%rH", so each unit cell
    // differs from the demo device's.
    Sensor.SetSensorDevice(std::make_shared<TFakeSensorDevice>(TSensorSignalInfo{"Voltage", "mV", 0, 2, -1}));
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(*child, 2), (std::vector<std::string>{"mV", "mV", "mV", "%rH", "%rH", "%rH"}));
    EXPECT_EQ(Cell(*child, 1, 3), "21,00");
    SaveWindowPng(*child, "TextSensorWinNewDevice.png");
    // A lost module takes its device: the last units stay readable.
    Sensor.SetSensorDevice(nullptr);
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 2, 1), "mV");
}

// The window deletes itself when it closes, so it is made with new and watched through a QPointer,
// which turns null on deletion. A unique_ptr would delete it a second time.
TEST_F(TextSensorWinTest, ACounterSessionInPlaceOfTheSensorClosesTheWindow) {
    // Declared before the counter, so it is still there when the counter is destroyed.
    TCounterPartsScope scope;
    TTestCounterSession counter{0};
    QPointer<TTextSensorChild> child = new TTextSensorChild(nullptr, 1, &Sensor, nullptr);
    child->SessionChanged(&Sensor);
    child->UpdateSession(1);
    ASSERT_FALSE(child.isNull()) << "a sensor session keeps it";
    EXPECT_EQ(child->SensorDM, Sensor.GetSensorDM());

    child->SessionChanged(&counter);
    child->UpdateSession(1);
    // The deletion is deferred, so it has to be run here before the pointer can tell anything.
    ProcessDeferredDeletes();
    EXPECT_TRUE(child.isNull());
}

TEST_F(TextSensorWinTest, RenderedTables) {
    for (const auto& [width, height, buttons, name] :
         std::vector<std::tuple<int, int, bool, std::string>>{{274, 213, false, "TextSensorWin.png"},
                                                              {230, 213, false, "TextSensorWinNarrow.png"},
                                                              {520, 300, true, "TextSensorWinWide.png"}}) {
        SCOPED_TRACE(name);
        Device = std::make_shared<TQTR_DemoSensorDevice>();
        Sensor.SetSensorDevice(Device);
        auto child = Make(width, height);
        Feed({11.84, 11.9, 21.37, 48.5, -3.25, 52.75});
        child->UpdateDisplay(nullptr);
        // The press shows the channel buttons, which changes the layout; events and a further
        // update run before the widths are compared.
        if (buttons) PressCell(*child, 0, 0);
        QApplication::processEvents();
        child->UpdateDisplay(nullptr);
        QApplication::processEvents();
        const QImage image = Rendered(*child, name);
        EXPECT_FALSE(image.isNull());
        // Nothing clipped: the columns fit the grid.
        TTableGrid& grid = *child->DataGrid;
        EXPECT_LE(grid.columnWidth(0) + grid.columnWidth(1) + grid.columnWidth(2), grid.ClientWidth());
        for (int c = 1; c <= 2; ++c)
            for (int r = 1; r < grid.RowCount(); ++r) {
                // The value column must leave 3 pixels beside its text, the unit column needs no
                // margin.
                QFont f = grid.font();
                EXPECT_LE(QFontMetrics(f).horizontalAdvance(QString::fromStdString(Cell(*child, c, r))),
                          grid.columnWidth(c) - (c == 1 ? 3 : 0))
                    << c << "/" << r;
            }
    }
}

} // namespace
