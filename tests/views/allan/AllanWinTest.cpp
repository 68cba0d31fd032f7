/*
 * Exercises the Allan deviation plot window together with the session data it draws. Most tests
 * feed simulated reports into the shared counter session, call UpdateDisplay, and then look at the
 * plot, the channel grid or the saved files. Drawing is tied to TauCountString: UpdateDisplay
 * redraws when the estimation counts differ from that text, so a test that needs a redraw without
 * new data clears it first. Other tests cover the change between automatic and manual scale, the
 * settings, the text export and the conditions under which the window closes itself.
 */
#include "views/allan/AllanWin.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "components/OVN_AllanPlot.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_Settings.h"
#include "fakes/RecordingMessageBoxes.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, which the line count in the caller then reports.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the end of the text adds no empty last line, so the size is the number of written
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AllanWinTest : public ::testing::Test {
protected:
    std::unique_ptr<TAllanChild> Make(TSessionItem* session) {
        auto child = std::make_unique<TAllanChild>(nullptr, 1, session, nullptr);
        child->setAttribute(Qt::WA_DontShowOnScreen);
        return child;
    }
    // Sets each of the channels 1 to 24 either on or off, so the result does not depend on what
    // was enabled before.
    static void EnableOnly(TOVN_Channels& grid, std::initializer_list<int> channels) {
        for (int n = 1; n <= 24; ++n)
            grid.SetEnabled(n, std::find(channels.begin(), channels.end(), n) != channels.end());
    }
    static std::string Title(const QWidget& w) { return w.windowTitle().toStdString(); }

    phmtest::TSeparators Separators;
    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    TAppSettings Ini;
};

// Reading an empty store must leave usable defaults, and saving must then create the four Allan
// keys although none of them was read.
TEST_F(AllanWinTest, NewWindowReadsDefaultsScalesAutomaticallyAndCaptionsTheMode) {
    // The second pass checks that a friendly name is added to the session letter: "[A]" becomes
    // "[A: Lab]".
    for (const std::string friendly : {"", "Lab"}) {
        Session.SetParams("USB:1", friendly);
        auto child = Make(&Session);
        TAppSettings empty;
        child->ReadSettings(empty, "View_1_");
        EXPECT_EQ(Title(*child), friendly.empty() ? "[A] ADEV[Freq]" : "[A: Lab] ADEV[Freq]");
        EXPECT_EQ(child->Grafik->ScaleType(), stAuto);
        EXPECT_TRUE(child->rbAuto->isChecked());
        EXPECT_FALSE(child->MaxUpDown->isEnabled());
        EXPECT_EQ(child->gbScale->width(), child->MaxUpDown->x()) << "the up-downs are hidden";
        child->SaveSettings(empty, "View_1_");
        for (const char* key : {"ScaleMin", "ScaleMax", "Scale", "AllanMode"})
            EXPECT_EQ(empty.ReadString(std::string("View_1_") + key, "-"), "0") << key;
    }
}

// An unknown mode must leave the earlier one in place, so 7 after 2 stays 2. A mode from the store
// has to update the caption as a direct call does.
TEST_F(AllanWinTest, ModeChangesTheCaptionAndUnknownModesAreIgnored) {
    auto child = Make(&Session);
    child->SetAllanMode(2);
    EXPECT_EQ(Title(*child), "[A] ADEV[PhaseDiff]");
    child->SetAllanMode(7);
    EXPECT_EQ(child->AllanMode, 2);
    Ini.WriteInteger("View_1_AllanMode", 1);
    child->ReadSettings(Ini, "View_1_");
    EXPECT_EQ(Title(*child), "[A] ADEV[PhaseRes]");
}

TEST_F(AllanWinTest, AfterASwitchToPhaseDifferencesThePlotSaysWhenItsEstimationBegan) {
    auto child = Make(&Session);
    child->resize(680, 416);
    child->SetAllanMode(2);
    // One clock runs through both loops. The phase reports come at 1000, 2000 and 3000 ms, and the
    // phase differences follow from 4000 ms on without a gap. The phases grow by 10000000 per
    // report, that is in one second, which makes the nominal frequency 10 MHz.
    std::int64_t ms = 0;
    // The nominal frequencies come from a start in phase reports.
    for (int s = 0; s < 3; ++s)
        Session.PHM->ExtractData(phmtest::PhaseLine(phmtest::CPhase1s, {phmtest::Ph(1000 + 10000000LL * s),
                                                                        phmtest::Ph(2000 + 10000000LL * s)}),
                                 ms += 1000);
    // The header has to be switched before the first difference line, as it tells how the
    // following lines are to be read.
    Session.PHM->SetNewHeader(phmtest::CPhaseDiff1s);
    // A fixed seed repeats the same noise in each run. Some noise is needed in the second channel
    // because constant phase differences have an Allan deviation of zero.
    std::mt19937_64 gen(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int s = 0; s < 30; ++s)
        Session.PHM->ExtractData(
            phmtest::PhaseLine(phmtest::CPhaseDiff1s, {phmtest::Ph(0), phmtest::Ph(5, 0.5 + noise(gen))}),
            ms += 1000);
    ASSERT_GE(Session.PHM->GetAllanTauCount(2), 0);
    child->UpdateDisplay(nullptr);
    EXPECT_FALSE(child->Grafik->StartedAt.empty());
    SaveWindowPng(*child, "AllanWinPhaseDifferences.png");
}

// A marker text stands in for watching the paint code: a redraw replaces StartedAt, so the marker
// surviving an update means that nothing was redrawn.
TEST_F(AllanWinTest, RedrawsOnlyWhenTheEstimationCountsChange) {
    auto child = Make(&Session);
    Session.Feed(1, 3);
    // One report is too little for an estimation, which the count text shows as "-".
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->TauCountString, "-");
    Session.Feed(30, 3);
    ASSERT_GE(Session.PHM->GetAllanTauCount(0), 0);
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->Grafik->StartedAt, Session.PHM->GetAllanStartTime());
    const std::string counts = child->TauCountString;
    EXPECT_THAT(counts, StartsWith("2"));

    child->Grafik->StartedAt = "marker";
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->Grafik->StartedAt, "marker") << "no new estimation, no redraw";
    // A single further report raises the counts, and this alone must be enough for a redraw.
    Session.Feed(1, 3);
    child->UpdateDisplay(nullptr);
    EXPECT_NE(child->TauCountString, counts);
    EXPECT_NE(child->Grafik->StartedAt, "marker");

    child->Grafik->StartedAt = "marker";
    child->TauCountString.clear(); // what a repaint of the plot does
    child->UpdateDisplay(nullptr);
    EXPECT_NE(child->Grafik->StartedAt, "marker");
}

// Follows one range through the whole life of the manual scale: taken over from the plot,
// narrowed, saved, left for the automatic scale and found again.
TEST_F(AllanWinTest, ManualScaleStartsFromTheShownRangeAndKeepsOneDecade) {
    auto child = Make(&Session);
    TOVN_AllanPlot& plot = *child->Grafik;
    // Gives the automatic scale a known range from -12 to -8 without feeding any data.
    plot.BeginMinMax();
    plot.SetMinMax(5, -12, -8);
    plot.EndMinMax();
    ASSERT_EQ(plot.Scale().PowerMin, -12);

    // No manual range exists yet, so the first click copies the range that is shown at the moment
    // into the up-downs.
    child->rbManual->click();
    EXPECT_EQ(plot.ScaleType(), stManual);
    EXPECT_EQ(child->MaxUpDown->value(), -8);
    EXPECT_EQ(child->MinUpDown->value(), -12);
    EXPECT_TRUE(child->MinUpDown->isEnabled());
    EXPECT_EQ(child->gbScale->width(), child->ScaleGroupWidth);

    // Setting one end onto the other is undone, not clipped: the box goes back to -8 and does not
    // stop at -11, the nearest value allowed.
    child->MaxUpDown->setValue(-12);
    EXPECT_EQ(child->MaxUpDown->value(), -8) << "Top cannot reach Bottom";
    child->MinUpDown->setValue(-8);
    EXPECT_EQ(child->MinUpDown->value(), -12) << "Bottom cannot reach Top";
    // From here the range shrinks step by step: -11 to -9 after both steps, then -11 to -10. The
    // next step down would leave no decade between the ends and is refused.
    child->MaxUpDown->stepDown();
    EXPECT_EQ(child->MaxUpDown->value(), -9);
    child->MinUpDown->stepUp();
    EXPECT_EQ(child->MinUpDown->value(), -11);
    EXPECT_EQ(plot.ManualScale().PowerMax, -9);
    EXPECT_EQ(plot.ManualScale().PowerMin, -11);
    child->MaxUpDown->stepDown();
    EXPECT_EQ(child->MaxUpDown->value(), -10);
    child->MaxUpDown->stepDown();
    EXPECT_EQ(child->MaxUpDown->value(), -10) << "one decade at least";

    child->SaveSettings(Ini, "View_1_");
    EXPECT_EQ(Ini.ReadString("View_1_Scale", "-"), "1");
    EXPECT_EQ(Ini.ReadString("View_1_ScaleMin", "-"), "-11");
    EXPECT_EQ(Ini.ReadString("View_1_ScaleMax", "-"), "-10");

    child->rbAuto->click();
    EXPECT_EQ(plot.ScaleType(), stAuto);
    EXPECT_FALSE(child->MaxUpDown->isEnabled());
    EXPECT_LT(child->gbScale->width(), child->ScaleGroupWidth);
    // The store still holds Scale=1 from the save above, so the automatic scale must be written
    // explicitly; leaving the key out would bring the manual scale back at the next start.
    child->SaveSettings(Ini, "View_1_");
    EXPECT_EQ(Ini.ReadString("View_1_Scale", "-"), "0") << "also when the key existed";

    // The second click differs from the first: a manual range exists now, so it is used again and
    // the shown range is not copied.
    child->rbManual->click();
    EXPECT_EQ(child->MaxUpDown->value(), -10) << "the manual range is kept";
    EXPECT_EQ(child->MinUpDown->value(), -11);
}

TEST_F(AllanWinTest, StoredManualRangeIsRestoredOnlyWhenTheUpDownsCanShowIt) {
    struct Case {
        int Min, Max;
        bool Restored;
    };
    // Refused are ranges that are reversed (-8 to -12), empty (-9 to -9) or beyond the up-downs
    // (-25, 5), while -20 to 3 is still accepted. The pair -3 to 0 is in order and within those
    // limits but refused too; 0 is also what a window without a manual range saves.
    for (const Case c :
         {Case{-12, -8, true}, Case{0, -3, false}, Case{-3, 0, false}, Case{-8, -12, false},
          Case{-9, -9, false}, Case{-25, -8, false}, Case{-12, 5, false}, Case{-20, 3, true}}) {
        auto child = Make(&Session);
        TAppSettings ini;
        ini.WriteInteger("View_1_ScaleMin", c.Min);
        ini.WriteInteger("View_1_ScaleMax", c.Max);
        ini.WriteInteger("View_1_Scale", 1);
        child->ReadSettings(ini, "View_1_");
        const TAllanYScale& manual = child->Grafik->ManualScale();
        // AnzDekaden above zero is the sign that a manual range was taken over. In a refused case
        // it stays at zero even though the store asks for the manual scale.
        EXPECT_EQ(manual.AnzDekaden > 0, c.Restored) << c.Min << " " << c.Max;
        if (c.Restored) {
            EXPECT_EQ(manual.PowerMin, c.Min);
            EXPECT_EQ(child->MinUpDown->value(), c.Min);
            EXPECT_EQ(child->MaxUpDown->value(), c.Max);
        }
    }
}

// The button acts as a switch for the enabled channels. Channels 3 and 5 are off and must stay
// untouched by the first click; the second click has to leave no channel persistent.
TEST_F(AllanWinTest, PersistButtonSwitchesOnlyEnabledChannelsAndBackOff) {
    auto child = Make(&Session);
    Session.Feed(5, 6);
    child->UpdateDisplay(nullptr);
    TOVN_Channels& grid = *child->OVNChannels;
    // The grid learns the number of channels from the fed data, so this must hold before channels
    // up to 6 are used.
    ASSERT_EQ(grid.GetMaxChannels(), 6);
    EnableOnly(grid, {1, 2, 4, 6});
    child->btnPersist->click();
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(grid.IsPersist(n), n != 3 && n != 5) << n;
    child->btnPersist->click();
    for (int n = 1; n <= 6; ++n)
        EXPECT_FALSE(grid.IsPersist(n)) << n;
}

// The curve colours are checked in the finished bitmap, by searching it for the exact shade. Both
// directions are needed: the right shade must occur and the other one must not.
TEST_F(AllanWinTest, PersistedCurvesUseTheDarkShadeAndTheLightOneForChannelOne) {
    auto child = Make(&Session);
    child->resize(680, 416);
    child->show();
    // Delivers the pending resize and layout events, so the plot has its final size before the
    // curves are drawn.
    QApplication::processEvents();
    Session.Feed(60, 2);
    child->UpdateDisplay(nullptr);
    TOVN_Channels& grid = *child->OVNChannels;
    EnableOnly(grid, {1, 2});
    // Shades far from the greys of axes and text.
    grid.SetColor(1, 0x0000FF);
    grid.SetColor(2, 0xFF0000);
    // If both shades were equal, the search below could not tell which of them was used.
    ASSERT_NE(grid.GetDarkColor(1), grid.GetLightColor(1));
    child->btnPersist->click();
    // The click brings no new data, so the counts are unchanged and UpdateDisplay would skip the
    // redraw. Clearing the text forces it.
    child->TauCountString.clear();
    child->UpdateDisplay(nullptr);
    const QImage& image = child->Grafik->Bitmap();
    ASSERT_FALSE(image.isNull());
    // Compares the lower 24 bits, which hold red, green and blue; the alpha byte is left out on
    // both sides.
    auto has = [&](TColor color) {
        const QRgb rgb = ColorToQColor(color).rgb();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) return true;
        return false;
    };
    EXPECT_TRUE(has(grid.GetLightColor(1)));
    EXPECT_TRUE(has(grid.GetDarkColor(2)));
    EXPECT_FALSE(has(grid.GetDarkColor(1)));
    EXPECT_FALSE(has(grid.GetLightColor(2)));
    child->grab().toImage().save(QDir::current().filePath("AllanWin.png"), "PNG");
}

TEST_F(AllanWinTest, HintOfAModeWithoutTheQuantityComesAndGoesWithTheCaption) {
    auto child = Make(&Session);
    // Phase differences without a preceding start in phase reports leave mode 0 without its
    // quantity, so the data object supplies a hint.
    Session.Feed(3, 2, phmtest::CPhaseDiff1s);
    child->UpdateCaption();
    const std::string hint = Session.PHM->GetAllanHint(0);
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(child->Grafik->ErrorText(), hint);
    // Ordinary phase reports make the quantity available, and the next caption update must also
    // remove the old hint from the plot.
    Session.Feed(3, 2);
    child->UpdateCaption();
    EXPECT_EQ(child->Grafik->ErrorText(), "");
    EXPECT_EQ(child->AllanModeError, "");
}

TEST(AllanExport, TableHeaderAndChannelLinesAreElevenCharactersWide) {
    const std::string captions = "        1 s        2 s        5 s       10 s       20 s";
    // The last tau index passed below is 4, which means five columns. The first row holds six
    // values, so its 9e-9 must not appear, and the third holds three and must end early. 1e-100
    // becomes "1,000E-100" with ten characters, which still leaves one blank in a column of
    // eleven.
    std::vector<TAllanExportRow> rows = {
        {1, {1.234e-11, 2e-12, 0, 3e-13, 4e-13, 9e-9}}, {2, {1, 2, 3, 4, 5}}, {11, {1e-100, 2, 3}}};
    const auto lines = Lines(AllanExportTable(captions, rows, 4, ','));
    // One header line and one line for each of the three rows.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Channel/Tau" + captions);
    EXPECT_EQ(lines[1], "Channel  1:  1,234E-11  2,000E-12  0,000E+00  3,000E-13  4,000E-13");
    EXPECT_EQ(lines[2].substr(0, 11), "Channel  2:");
    EXPECT_EQ(lines[3], "Channel 11: 1,000E-100  2,000E+00  3,000E+00") << "short rows are not read past";
}

// Checks two saves under the same name: one before any estimation, which gives only the picture,
// and one with data, which adds the table.
TEST_F(AllanWinTest, SaveWritesPictureAndTableNamedAfterSessionAndTime) {
    TTempFolder root("allanroot");
    Settings->SetLogRootFolder(root.Dir());
    Settings->LogFormatSettings.DecimalSeparator = ',';
    auto child = Make(&Session);
    TDateTime at = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 3, 5, 14, 7, 9, 0, at));
    // Replaces the window's clock by a fixed time, so the file name is known in advance.
    child->Now = [at] { return at; };
    const std::filesystem::path base = std::filesystem::path(root.Dir()) / "ADEV_A_260305_140709";

    child->btnSave->click();
    EXPECT_TRUE(std::filesystem::exists(base.string() + ".jpg"));
    EXPECT_FALSE(std::filesystem::exists(base.string() + ".txt")) << "no tau value yet";

    Session.Feed(40, 11);
    child->UpdateDisplay(nullptr);
    EnableOnly(*child->OVNChannels, {1, 2, 11});
    // The value is the index of the last tau that has an estimation, not a count. A result of 2
    // therefore stands for three columns, and loops over it run up to and including last.
    const int last = Session.PHM->GetAllanTauCount(0);
    ASSERT_GE(last, 2);
    child->btnSave->click();
    const auto lines = Lines(ReadFile(base.string() + ".txt"));
    ASSERT_EQ(lines.size(), 4u);
    // The expected header comes from the data object itself. The literal beginning checked after
    // it makes sure that the two do not merely share the same mistake.
    std::string captions;
    Session.PHM->GetAllanTauCaptions(captions, 0, 11, 1000);
    EXPECT_EQ(lines[0], "Channel/Tau" + captions);
    EXPECT_THAT(lines[0], StartsWith("Channel/Tau        1 s        2 s        5 s"));
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "Channel  1:"}, {2, "Channel  2:"}, {11, "Channel 11:"}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        TDoubleArray values;
        Session.PHM->GetAllanValues(values, 0, expected[k].first);
        // Rebuilds the line from the session's values, each padded on the left to eleven
        // characters: "1,234E-11" has nine and gets two blanks. The subtraction is unsigned, so it
        // relies on no value text being longer than eleven.
        std::string line = expected[k].second;
        for (int t = 0; t <= last; ++t) {
            const std::string v = AllanValueText(values[static_cast<std::size_t>(t)], ',');
            line += std::string(11 - v.size(), ' ') + v;
        }
        EXPECT_EQ(lines[k + 1], line);
        EXPECT_THAT(lines[k + 1], HasSubstr(",")) << "the log decimal separator";
    }
}

TEST_F(AllanWinTest, FailedSaveIsReportedInTheSaveMessagesBox) {
    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    // The folder does not exist, so writing the picture fails. The message then names the path
    // without a file extension.
    Settings->SetLogRootFolder("/nonexistent/allan/");
    auto child = Make(&Session);
    TDateTime at = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 3, 5, 14, 7, 9, 0, at));
    child->Now = [at] { return at; };
    child->btnSave->click();
    // Taken back before the local recorder goes out of scope, and ahead of the assertion below,
    // which would leave the test early.
    SetMessageBoxes(nullptr);
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Kind, "error");
    EXPECT_EQ(boxes.Calls[0].Caption, "Save Messages");
    EXPECT_EQ(boxes.Calls[0].Text, "Saving image to \"/nonexistent/allan/ADEV_A_260305_140709\" failed");
}

TEST_F(AllanWinTest, ClosesWhenTheSessionStopsShowingPhaseData) {
    {
        // The window deletes itself when it closes, so the unique_ptr must give it up to avoid a
        // second delete. QPointer becomes null when the window is gone and is what the test
        // observes.
        QPointer<TAllanChild> child = Make(&Session).release();
        TTestCounterSession plain(0, false);
        child->SessionChanged(&plain);
        child->UpdateSession(1);
        // The deletion is only posted as an event. No event loop runs here, so it has to be
        // delivered by hand before the pointer is checked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(child.isNull()) << "no counter session";
    }
    {
        QPointer<TAllanChild> child = Make(&Session).release();
        child->SetVirtualChannels(true);
        child->UpdateSession(1);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(child.isNull()) << "virtual channels shown, none defined";
    }
    {
        // A device without phase part, or the counter's interval-counter copy.
        QPointer<TAllanChild> child = Make(&Session).release();
        // Set only around the update that reads it, as Session belongs to the fixture and not to
        // this block.
        Session.IVCOnly = true;
        child->UpdateSession(1);
        Session.IVCOnly = false;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(child.isNull()) << "interval counter only";
    }
}

// The view type must lead to the right class, which the cast proves. The window has no other owner
// here, so the test deletes it.
TEST_F(AllanWinTest, RegisteredAsViewTypeTwo) {
    TChildRegistry registry(Ini);
    RegisterAllanView(registry);
    TMDIChild* child = registry.CreateChildView(vtAllan, &Session, false);
    ASSERT_NE(dynamic_cast<TAllanChild*>(child), nullptr);
    delete child;
}

} // namespace
