/*
 * Checks what TGraphicChild does on saved settings, button clicks, dialogs, image export and
 * option changes. One fixture covers writing settings and reading them back, including older keys
 * and damaged values. The other has a session with frequency data and acts on the window through
 * its buttons, or through sent mouse events, then looks at scales, grids and pixels. Dialogs never
 * block: RunModal is replaced by a function that edits the dialog and returns its result, and the
 * file choice and the clock are replaced in the same way. Several tests also leave PNG files in
 * the working directory.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "components/OVN_Plot.h"
#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_Settings.h"
#include "data/PHM_DataFixture.h"
#include "fakes/FakeSensorDevice.h"
#include "fakes/FormatSeparators.h"
#include "fakes/RecordingMessageBoxes.h"
#include "sensors/QTR_SensorSession.h"
#include "views/ViewTestKit.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/graphic/GraphicWin.h"
#include "views/graphic/PersistSelection.h"

namespace {

// The session here gets no data, as the settings tests need only modes, scales and flags. The
// screen list is a global hook, set for the length of one test.
class GraphicWinEventsTest : public ::testing::Test {
protected:
    GraphicWinEventsTest() {
        SetGraphicScreenListFunc([] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; });
    }
    ~GraphicWinEventsTest() override { SetGraphicScreenListFunc(nullptr); }

    // In gmPhase the default scale is 1e-9 per division, factor 1 and exponent -9, which the tests
    // below take as their starting point.
    std::unique_ptr<TGraphicChild> Make() {
        auto w = std::make_unique<TGraphicChild>(nullptr, 1, &Session, nullptr);
        w->SetGraphicMode(gmPhase);
        return w;
    }
    // The default text tells a key that was never written from one that was saved empty.
    static std::string Value(TAppSettings& settings, const std::string& key) {
        return settings.ReadString(key, "<missing>");
    }

    // Declared before Session, so it is constructed first and destroyed last.
    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
};

// A saved scale reads factor, exponent, average value and offset in divisions, under a key that
// ends in base and channel. Saving also raises the file version from 2 to at least 3, the version
// that goes with this form.
TEST_F(GraphicWinEventsTest, SavedKeysRestoreModeScalesSelectionAndLevel) {
    auto w = Make();
    w->DoRange(1, 0); // 1e-9 -> 2e-9
    w->GraphInfo[1].ScaleChannelCount = 1;
    w->GraphInfo[1].SelectedChannel = 3;
    w->SetAdjustWidth256(true);
    w->HScale = 1;
    TAppSettings settings;
    settings.SetINIVersion(2);
    w->SaveSettings(settings, "View_1_");
    EXPECT_GE(settings.GetINIVersion(), 3);
    EXPECT_EQ(Value(settings, "View_1_GraphicMode1"), std::to_string(static_cast<int>(gmPhase)));
    EXPECT_EQ(Value(settings, "View_1_Adjust256"), "True");
    EXPECT_EQ(Value(settings, "View_1_RangeChannels1"), "1");
    EXPECT_EQ(Value(settings, "View_1_Scale_1_1"), "2, -9, 0, 0");
    EXPECT_EQ(Value(settings, "View_1_Selected1"), "3");
    EXPECT_EQ(Value(settings, "View_1_HScale"), "1");

    // The stored text is changed between saving and reading, so the restored scale can come only
    // from the settings. The base lies two divisions below the average: 1.25 - 2 * 5e-6 = 1.24999.
    settings.WriteString("View_1_Scale_1_1", "5, -6, 1.25, 2");
    auto r = Make();
    r->ReadSettings(settings, "View_1_");
    const TScaleInfo& s = r->GraphInfo[1].Scale(1);
    EXPECT_EQ(s.DivFactor, 5);
    EXPECT_EQ(s.DivExponent, -6);
    EXPECT_DOUBLE_EQ(s.AvgValue, 1.25);
    EXPECT_EQ(s.OffsetDiv, 2);
    EXPECT_DOUBLE_EQ(s.BaseValue, 1.25 - 2 * 5e-6);
    EXPECT_EQ(r->GraphInfo[1].SelectedChannel, 3);
    EXPECT_TRUE(r->GetAdjustWidth256());
    EXPECT_EQ(r->HScale, 1);
    EXPECT_TRUE(r->RadioShort->isChecked());
}

// Version 2 kept factor and exponent under two keys. 5 and -6 become 5e-6 per division, and saving
// writes them as one text with zeros for the average and the offset.
TEST_F(GraphicWinEventsTest, OlderFileKeysAreReadAndSavedInTheNewForm) {
    TAppSettings settings;
    settings.SetINIVersion(2);
    settings.WriteInteger("P_RangeChannels1", 1);
    settings.WriteInteger("P_RangeDiff1_1", 5);
    settings.WriteInteger("P_RangeFaktor1_1", -6);
    auto w = Make();
    w->ReadSettings(settings, "P_");
    EXPECT_DOUBLE_EQ(w->GraphInfo[1].Scale(1).DivValue, 5e-6);
    w->SaveSettings(settings, "P_");
    EXPECT_EQ(Value(settings, "P_Scale_1_1"), "5, -6, 0, 0");
    EXPECT_GE(settings.GetINIVersion(), 3);
}

// The texts are an empty one, a bad factor, a bad average and one with only three fields. A scale
// is taken whole or not at all: in the last two the factor 5 is readable, yet it must not survive.
TEST_F(GraphicWinEventsTest, EmptyOrBrokenScaleKeepsTheModeDefault) {
    for (const char* text : {"", "x, -6, 0, 0", "5, -6, abc, 0", "5, -6, 0"}) {
        SCOPED_TRACE(text);
        TAppSettings settings;
        settings.SetINIVersion(3);
        settings.WriteInteger("P_RangeChannels1", 1);
        settings.WriteString("P_Scale_1_1", text);
        auto w = Make();
        // A value other than the default, so that the 0 expected below proves the scale was reset
        // and not just left alone.
        w->GraphInfo[1].Scale(1).OffsetDiv = 4;
        w->ReadSettings(settings, "P_");
        const TScaleInfo& s = w->GraphInfo[1].Scale(1);
        EXPECT_EQ(s.DivFactor, 1);
        EXPECT_EQ(s.DivExponent, -9);
        EXPECT_EQ(s.OffsetDiv, 0);
    }
}

// The state hook reports frequency and phase data for any session, so a second session made by a
// test is covered as well. Interval is 1000 ms, the same step that Feed adds to the device time.
class GraphicWinCenterTest : public ::testing::Test {
protected:
    GraphicWinCenterTest() {
        SetGraphicCounterStateFunc([](TSessionItem*) {
            TGraphicCounterState state;
            state.HasFrequencyData = state.HasPhaseData = true;
            return state;
        });
        SetGraphicScreenListFunc([] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; });
        Session.SetParams("usb:1", "Counter", 0x00FF00);
        Session.Interval = 1000;
    }
    ~GraphicWinCenterTest() override {
        SetGraphicCounterStateFunc(nullptr);
        SetGraphicScreenListFunc(nullptr);
    }
    // Sends one sample. The number of values decides how many channels the counter has, and each
    // call is one second later than the last.
    void Feed(const std::vector<double>& kHz) {
        Session.PHM->ExtractData(phmtest::FrequencyLine(phmtest::CFrequency1s, kHz), Ms += 1000);
    }

    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    std::int64_t Ms = 100000;
};

// The button takes the newest values as centres at once, while Center opens the dialog with them.
// NewestValues returns them by channel less one and sets kind to 0 for a counter; the -1 before
// the call shows that it was written.
TEST_F(GraphicWinCenterTest, CounterCentreTakesTheNewestValuesDirectlyOrThroughTheDialog) {
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.SetGraphicMode(gmFreqAbs);
    Feed({10000.0, 10000.0, 10000.0});
    Feed({10000.001, 9999.998, 10000.0005});
    std::int32_t kind = -1;
    const std::vector<double> newest = w.NewestValues(1, kind);
    ASSERT_GE(newest.size(), 3U);
    EXPECT_EQ(kind, 0);
    // The channels must differ, or a centre taken from the wrong channel would go unnoticed.
    EXPECT_NE(newest[0], newest[1]);

    w.BtnCenter->click();
    for (int c = 1; c <= 3; ++c) {
        const double value = newest[static_cast<std::size_t>(c - 1)];
        EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(c).CenterValue, value);
        // The next column of that value lies on the centre line.
        EXPECT_DOUBLE_EQ(GraphicPixelOffset(gmFreqAbs, w.GraphInfo[1].Scale(c), value), 0.0);
    }

    int shown = 0;
    TFormGraphCenterOVN* seen = nullptr;
    w.RunModal = [&](QDialog& dialog) {
        ++shown;
        seen = dynamic_cast<TFormGraphCenterOVN*>(&dialog);
        return int(QDialog::Rejected);
    };
    w.Center();
    ASSERT_NE(seen, nullptr);
    // The dialog is read after Center has returned, which works because the window keeps its own
    // dialog alive between calls.
    EXPECT_DOUBLE_EQ(seen->GetValue(2), newest[1]);
    EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(2).CenterValue, newest[1]); // cancel changes nothing

    w.RunModal = [&](QDialog& dialog) {
        auto& d = dynamic_cast<TFormGraphCenterOVN&>(dialog);
        d.Grid->item(2, 1)->setText("12.5");
        // The dialog's own OK handler sets the result, and handing on result() stands for what a
        // modal run would return.
        d.OkBtnClick();
        return d.result();
    };
    w.Center();
    EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(2).CenterValue, 12.5);
    EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(1).CenterValue, newest[0]);

    // A shared dialog from the provider is used instead of the window's own.
    TFormGraphCenterOVN shared;
    w.CenterOVNDialogProvider = [&] { return &shared; };
    w.RunModal = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &shared);
        return int(QDialog::Rejected);
    };
    w.Center();
    // Only the first replacement of RunModal counts, so the number stays at 1 through the later
    // runs.
    EXPECT_EQ(shown, 1);
}

// Channel 2 is selected, but channels 1 to 3 are of the same kind and move together. Channel 5 is
// of another kind and must keep its base.
TEST_F(GraphicWinCenterTest, SensorCentreMovesEveryChannelOfTheSelectedKind) {
    TSensorSessionItem sensor(-1, 1, nullptr, nullptr);
    sensor.SetSensorDevice(
        std::make_unique<TFakeSensorDevice>(TSensorSignalInfo{"Temperature", "°C", 22.0, 1, 0}));
    TGraphicChild w(nullptr, 1, &sensor, nullptr);
    w.GraphInfo[1].SelectedChannel = 2;
    // One unit per division makes the offset easy to follow: a centre of 23.5 with an offset of 2
    // divisions gives a base of 23.5 - 2 * 1.0 = 21.5.
    w.SetUnitsPerDiv(1, 1.0);
    const double humidityBase = w.GraphInfo[1].Scale(5).BaseValue;
    w.RunModal = [&](QDialog& dialog) {
        auto& d = dynamic_cast<TFormGraphCenterSensor&>(dialog);
        d.EditCenterValue->setText("23.5");
        d.TrackBarOffset->setValue(2);
        return int(QDialog::Accepted);
    };
    w.BtnCenter->click();
    for (int c : {1, 2, 3}) {
        EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(c).BaseValue, 21.5);
        EXPECT_EQ(w.GraphInfo[1].Scale(c).OffsetDiv, 2);
    }
    EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(5).BaseValue, humidityBase);

    // The edited 30 is thrown away on rejection, so the average remains the 23.5 accepted before.
    w.RunModal = [&](QDialog& dialog) {
        dynamic_cast<TFormGraphCenterSensor&>(dialog).EditCenterValue->setText("30");
        return int(QDialog::Rejected);
    };
    w.Center();
    EXPECT_DOUBLE_EQ(w.GraphInfo[1].Scale(1).AvgValue, 23.5);
}

// Returns up to four bytes, enough for the signatures compared here. A file that cannot be opened
// gives an empty array, which starts with none of them, so a file that was not written fails the
// check.
QByteArray Head(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

TEST_F(GraphicWinCenterTest, ExportAddsTitleAndOneLegendRowPerShownChannel) {
    Feed({10000.0, 10000.0, 10000.0, 10000.0});
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.SetGraphicMode(gmFreqAbs);
    w.Grafik->resize(560, 306);
    // Switching the channel off drops its legend row, while GetChannelCount(false) still counts it
    // and stays at 4.
    w.LeftChannels->SetEnabled(4, false);
    ASSERT_EQ(w.GraphInfo[1].GetChannelCount(false), 4);
    const QImage image = w.ExportImage();
    QFont font = w.font();
    font.setPointSize(8);
    const int h = QFontMetrics(font).height() + 3;
    EXPECT_EQ(image.width(), 560);
    // Three shown channels and one title row, each h + 2 high, are added to the plot, with 25
    // pixels of margin. At h = 16 this gives 306 + 4 * 18 + 25 = 403.
    EXPECT_EQ(image.height(), 306 + (3 + 1) * (h + 2) + 25);
    image.save(QDir::current().filePath("GraphicWinExport.png"));

    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    const QString dir = QDir::current().filePath("graphic_export");
    QDir().mkpath(dir);
    w.ImageName = "Graph_A";
    TDateTime now = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 3, 7, 9, 5, 4, 0, now));
    // A fixed clock makes the proposed name predictable: 7 March 2026, 09:05:04 becomes
    // 260307_090504, with two digits for the year.
    w.ImageNow = [now] { return now; };
    std::string proposed;
    std::string chosen;
    // Stands in for the file dialog. It records the proposed name and returns chosen by reference,
    // so each step below picks its answer by setting that variable; an empty text means cancelled.
    w.ChooseImageFile = [&](const std::string&, const std::string& name) {
        proposed = name;
        return chosen;
    };
    struct TCase {
        const char* Name;
        QByteArray Magic;
    };
    // The format follows the last extension regardless of case, and an unknown one gives BMP.
    // "plot.png.x" is there to show that a .png further forward in the name does not count.
    for (const TCase& c :
         {TCase{"plot.JPG", QByteArray("\xFF\xD8")}, TCase{"plot.png", QByteArray("\x89PNG")},
          TCase{"plot.bmp", QByteArray("BM")}, TCase{"plot.png.x", QByteArray("BM")}}) {
        SCOPED_TRACE(c.Name);
        chosen = (dir + "/" + c.Name).toStdString();
        w.BtnSaveImage->click();
        EXPECT_TRUE(Head(chosen).startsWith(c.Magic));
    }
    EXPECT_EQ(proposed, "Graph_A_260307_090504.jpg");
    EXPECT_TRUE(boxes.Calls.empty());

    // The folder does not exist, so writing fails. That must lead to exactly one message that
    // names the whole path.
    chosen = (dir + "/missing/plot.jpg").toStdString();
    w.SaveImage();
    ASSERT_EQ(boxes.Calls.size(), 1U);
    EXPECT_EQ(boxes.Calls[0].Text, "Saving image to \"" + chosen + "\" failed");
    EXPECT_EQ(boxes.Calls[0].Caption, "Save Messages");

    chosen.clear(); // cancelled: nothing written, nothing shown
    w.SaveImage();
    EXPECT_EQ(boxes.Calls.size(), 1U);
    SetMessageBoxes(nullptr);
}

// The left legend starts at x = 10 and the right one at 280, half of the width of 560. On the
// right the channel colour also fills the area behind the name; on the left that area stays white.
TEST_F(GraphicWinCenterTest, ExportOfTwoSessionsPutsTheSecondLegendOnTheRightHalfInChannelColours) {
    Feed({10000.0, 10000.0, 10000.0, 10000.0});
    TTestCounterSession second(1);
    second.SetParams("usb:2", "Second", 0x00FF00);
    // A line with a single value gives the second counter one channel and therefore one legend
    // row.
    second.PHM->ExtractData(phmtest::FrequencyLine(phmtest::CFrequency1s, {10000.0}), 100000);
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.SetGraphicMode(gmFreqAbs);
    w.SetSecondSession(&second);
    w.SetGraphicModeRight(gmFreqAbs);
    w.Grafik->resize(560, 306);
    w.LeftChannels->SetEnabled(4, false);
    ASSERT_EQ(w.GraphInfo[2].GetChannelCount(false), 1);
    w.Grafik->Paint();

    const QImage image = w.ExportImage();
    image.save(QDir::current().filePath("GraphicWinExportTwo.png"));
    QFont font = w.font();
    font.setPointSize(8);
    const int h = QFontMetrics(font).height() + 3;
    // The fixed height of 403 below holds only for this font, so another one stops the test here
    // with a clear message.
    ASSERT_EQ(h, 16) << "the test font's text height is 13";
    EXPECT_EQ(image.size(), QSize(560, 403));

    // The first row lies below 15 pixels of top margin, the plot and one header row: 15 + 306 + 16
    // + 2 = 339. The checks add 1 in both directions to land inside a cell rather than on its
    // edge.
    const int row = 15 + 306 + h + 2; // first channel row under the headers
    const QColor right = ColorToQColor(w.RightChannels->GetColor(1));
    EXPECT_EQ(image.pixelColor(280 + 1, row + 1), right);         // the channel's cell
    EXPECT_EQ(image.pixelColor(280 + h + 3 + 1, row + 1), right); // behind the name
    EXPECT_EQ(image.pixelColor(10 + 1, row + 1), ColorToQColor(w.LeftChannels->GetColor(1)));
    EXPECT_EQ(image.pixelColor(10 + h + 3 + 1, row + 1), QColor(Qt::white));
    // Three rows on the left, one on the right.
    EXPECT_EQ(image.pixelColor(10 + 1, row + 2 * (h + 2) + 1), ColorToQColor(w.LeftChannels->GetColor(3)));
    // The right side has no second row, so its legend must end although the left one goes on.
    EXPECT_EQ(image.pixelColor(280 + 1, row + (h + 2) + 1), QColor(Qt::white));
}

TEST_F(GraphicWinCenterTest, EveryOptionChangeRedrawsTheAxesInTheWindowNumberFormat) {
    TSeparators separators; // log '.', window ','
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.SetGraphicMode(gmFreqAbs);
    // At 5 ms per column, 0.5 s is 100 columns. Labels need a decimal place here, without which a
    // changed separator would not show in the picture.
    w.SetIntervalMs(5); // time labels 0.5 s apart
    w.Grafik->resize(560, 306);
    w.Grafik->Paint();
    EXPECT_EQ(w.Grafik->GetFormatSettings().DecimalSeparator, ',') << "the window format from the start";
    const TOVN_PlotAxis axis = w.Grafik->GetAxis(1);
    // Just the strip below the plot area, where the time labels are; the comparison ignores the
    // rest of the bitmap.
    const QRect timeAxis(0, w.Grafik->PlotBottom() + 1, 560, 306 - w.Grafik->PlotBottom() - 1);
    w.Grafik->Bitmap().copy(timeAxis).save(QDir::current().filePath("GraphicWinTimeAxisComma.png"));

    // Each option bit from 1 to 32 is tried alone, then 10 as the combination 8 + 2. The separator
    // has to be taken over whichever bits are reported.
    for (const std::uint32_t changes : {1U, 2U, 4U, 8U, 16U, 32U, 10U}) {
        SCOPED_TRACE(changes);
        const char before = w.Grafik->GetFormatSettings().DecimalSeparator;
        // Flipping the separator in each round gives each one a visible difference. Starting from
        // ',' the seven rounds end at '.'.
        const char after = before == ',' ? '.' : ',';
        Settings->WinFormatSettings.DecimalSeparator = after;
        const QImage old = w.Grafik->Bitmap().copy(timeAxis);
        w.UpdateOptions(changes);
        EXPECT_EQ(w.Grafik->GetFormatSettings().DecimalSeparator, after);
        EXPECT_NE(w.Grafik->Bitmap().copy(timeAxis), old) << "the time labels are drawn again";
        // Only the number format changes: scale and caption stay.
        EXPECT_EQ(w.Grafik->GetAxis(1).UnitsPerDiv, axis.UnitsPerDiv);
        EXPECT_EQ(w.Grafik->GetAxis(1).Caption, axis.Caption);
    }
    // The separator of the log files never reaches the plot.
    Settings->LogFormatSettings.DecimalSeparator = ',';
    // The window separator is now '.' and the one for log files ','. If the plot used the wrong
    // settings, the next check would find ','.
    Settings->WinFormatSettings.DecimalSeparator = '.';
    w.UpdateOptions(2);
    EXPECT_EQ(w.Grafik->GetFormatSettings().DecimalSeparator, '.');
}

// Sends press and release straight to the widget, and both are handled before the call returns.
// The left button is among the held buttons during the press and no longer at the release, as with
// a real click.
void Click(QWidget* widget, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// With two sessions, one base is active and the range buttons change only that one. A selected
// channel of -1 in a grid marks the active base, and 0 marks the other.
TEST_F(GraphicWinCenterTest, GridClicksChooseTheBaseTheRangeButtonsChange) {
    Feed({10000.0, 10000.0, 10000.0, 10000.0});
    TTestCounterSession second(1);
    second.SetParams("usb:2", "Second", 0x00FF00);
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.resize(900, 520);
    w.SetGraphicMode(gmPhase);
    w.SetSecondSession(&second);
    ASSERT_EQ(w.ActiveBase(), 2);
    w.BtnRange_p->click();
    EXPECT_EQ(w.GraphInfo[2].Scale(1).DivFactor, 2);
    EXPECT_EQ(w.GraphInfo[1].Scale(1).DivFactor, 1);
    EXPECT_EQ(w.RightChannels->GetSelectedChannel(), -1);

    // Two columns put a second channel into the first row, so that CellRect(1, 0) is not the first
    // cell of its row.
    w.LeftChannels->SetColRowCount(2, 2);
    Click(w.LeftChannels, w.LeftChannels->CellRect(1, 0).center());
    EXPECT_EQ(w.ActiveBase(), 1);
    EXPECT_EQ(w.LeftChannels->GetSelectedChannel(), -1); // the whole grid is framed
    EXPECT_EQ(w.RightChannels->GetSelectedChannel(), 0);
    // Only base 1 may go from 1 to 2 now. Base 2 keeps the 2 from the first click, which shows
    // that the button has followed the grid click.
    w.BtnRange_p->click();
    EXPECT_EQ(w.GraphInfo[1].Scale(1).DivFactor, 2);
    EXPECT_EQ(w.GraphInfo[2].Scale(1).DivFactor, 2);

    // The hint names the channel of the cell under the pointer, not the row's first.
    TOVN_Channels* grid = w.LeftChannels;
    const int first = grid->CellToChannel(0, 0);
    const int second_ = grid->CellToChannel(1, 0);
    ASSERT_NE(first, second_);
    // A move without any button held, sent to the second cell of the first row. Its channel
    // differs from the first cell's, which the assertion above makes sure of, so a hint looked up
    // by row alone would be caught.
    QMouseEvent move(QEvent::MouseMove, QPointF(grid->CellRect(1, 0).center()),
                     QPointF(grid->mapToGlobal(grid->CellRect(1, 0).center())), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    EXPECT_EQ(grid->toolTip().toStdString(), grid->GetChannelData().GetName(second_));
    EXPECT_NE(grid->GetChannelData().GetName(first), grid->GetChannelData().GetName(second_));
}

// The dialog edits its own grids, and the window copies them to its channel grid only when the
// dialog was accepted. The first run is rejected and must leave both channels as they were.
TEST_F(GraphicWinCenterTest, PersistDialogResultsGoToTheActiveBaseGrid) {
    Feed({10000.0, 10000.0, 10000.0, 10000.0});
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.resize(900, 520);
    w.SetGraphicMode(gmFreqAbs);
    TFormPersistSelection shared;
    w.PersistDialogProvider = [&] { return &shared; };
    w.RunModal = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, &shared);
        EXPECT_EQ(shared.PageControl1->currentWidget(), shared.tsPersist);
        shared.ChannelOnOff->SetEnabled(2, false);
        shared.PersistOnOff->SetPersist(3, true);
        return int(QDialog::Rejected);
    };
    w.BtnGraphPersist->click();
    EXPECT_TRUE(w.LeftChannels->GetEnabled(2));
    EXPECT_FALSE(w.LeftChannels->IsPersist(3));

    // The edits are made again inside this run, so the result does not rest on what the shared
    // dialog kept from the rejected one.
    w.RunModal = [&](QDialog&) {
        shared.ChannelOnOff->SetEnabled(2, false);
        shared.PersistOnOff->SetPersist(3, true);
        return int(QDialog::Accepted);
    };
    w.EditPersist();
    EXPECT_FALSE(w.LeftChannels->GetEnabled(2));
    EXPECT_TRUE(w.LeftChannels->IsPersist(3));
    EXPECT_TRUE(w.LeftChannels->GetEnabled(1));
    EXPECT_FALSE(w.PersistInfo[1].Columns[2].empty()); // persistence columns made for channel 3
}

// The plot interval is the window interval times the factor of the chosen level: 1000 * 100 for
// long, 1000 * 10 for short and 1000 for the plain samples.
TEST_F(GraphicWinCenterTest, SampleLevelButtonsStretchThePlotTime) {
    TGraphicChild w(nullptr, 1, &Session, nullptr);
    w.SetGraphicMode(gmPhaseTheo);
    w.SetIntervalMs(1000);
    Session.PHM->BaseSetScaleFactor(1, 10);
    Session.PHM->BaseSetScaleFactor(2, 100);
    // The factors were set on the session's PHM, so they have an effect only if the window reads
    // its data from that same object.
    ASSERT_EQ(w.GraphInfo[1].ModeDataManager, Session.PHM.get());
    w.RadioLong->click();
    EXPECT_EQ(w.HScale, 2);
    EXPECT_EQ(w.Grafik->GetIntervalMs(), 100000);
    w.RadioShort->click();
    EXPECT_EQ(w.Grafik->GetIntervalMs(), 10000);
    // A level outside the range is ignored, and the short averages chosen before stay in force.
    w.SetHorizontalScale(3); // no such level
    EXPECT_EQ(w.HScale, 1);
    w.Radio1->click();
    EXPECT_EQ(w.Grafik->GetIntervalMs(), 1000);
}

} // namespace
