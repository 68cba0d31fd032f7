/*
 * Tests the graphic window from the outside: a test builds one or two sessions, opens a window on
 * the first, optionally pairs the second as the right base, and then reads the window's fields and
 * child widgets. The fixture replaces two global hooks, one for the state of a counter and one for
 * the list of screens, so results depend neither on a device nor on the desktop. Replacing a
 * session takes two calls in order, SessionChanged with the new pointer and then UpdateSession
 * with the base, 1 for left or 2 for right.
 */
#include "views/graphic/GraphicWin.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/FakeSensorDevice.h"
#include "sensors/QTR_SensorSession.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

namespace {

// A counter session whose state the test sets.
class TStateCounter : public TTestCounterSession {
public:
    using TTestCounterSession::TTestCounterSession;
    // The hook set in the fixture returns a copy of this on each query, so a test may change it
    // while a window is open and then call UpdateSession.
    TGraphicCounterState State;
};

// Without a device the session stands for a sensor that is not connected yet. The caller owns the
// result and has to keep it alive while a window uses it.
std::unique_ptr<TSensorSessionItem> MakeSensor(int index, bool withDevice) {
    auto sensor = std::make_unique<TSensorSessionItem>(-1, index, nullptr, nullptr);
    if (withDevice) sensor->SetSensorDevice(std::make_unique<TFakeSensorDevice>());
    return sensor;
}

// The hooks are global, so the constructor sets them and the destructor clears them. Windows and
// sessions local to a test body are gone before the destructor runs.
class GraphicWinTest : public ::testing::Test {
protected:
    GraphicWinTest() {
        // Sessions of another type, such as sensors, get a default state.
        SetGraphicCounterStateFunc([](TSessionItem* session) {
            if (auto* counter = dynamic_cast<TStateCounter*>(session)) return counter->State;
            return TGraphicCounterState{};
        });
        // The same screen appears twice and a larger one stands to its right. The form test
        // expects an extent of 2560 by 1440, the largest width and height, and not a sum such as
        // 4480.
        SetGraphicScreenListFunc([] {
            return std::vector<QRect>{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080),
                                      QRect(1920, 0, 2560, 1440)};
        });
    }
    ~GraphicWinTest() override {
        SetGraphicCounterStateFunc(nullptr);
        SetGraphicScreenListFunc(nullptr);
    }

    // Passes a bare pointer; the window does not keep the session alive for the test, so the
    // session is normally declared first.
    std::unique_ptr<TGraphicChild> Make(TSessionItem* session) {
        return std::make_unique<TGraphicChild>(nullptr, 1, session, nullptr);
    }
    static std::string Title(const QWidget& w) { return w.windowTitle().toStdString(); }
    // Channels count from 1 and Scales from 0. Channel 0 would wrap to a huge index through the
    // cast.
    static TRangeScale Scale(const TGraphInfo& info, int channel) {
        const TScaleInfo& s = info.Scales[static_cast<std::size_t>(channel - 1)];
        return {s.DivFactor, s.DivExponent};
    }

    // As a member it is constructed before the hooks are set and destroyed after they are cleared.
    TCounterPartsScope Parts;
};

TEST_F(GraphicWinTest, FormHasItsControlsSizesAndScreenExtent) {
    TStateCounter session(0);
    session.SetParams("USB:1", "Lab", 0x00A000);
    session.Channels.Init(0);
    session.Channels.Count = 4;
    auto w = Make(&session);
    EXPECT_EQ(w->minimumWidth(), 632);
    EXPECT_EQ(w->minimumHeight(), 284);
    EXPECT_EQ(w->maximumWidth(), 2144);
    for (const char* name :
         {"TopPanel",         "ColorPanel",    "ColorPanel2",     "LeftPanel",      "LeftChannels",
          "RightPanel",       "RightChannels", "Grafik",          "BottomPanel",    "BottomPanelLeft",
          "BottomPanelRight", "BtnGraphClear", "BtnSaveImage",    "HorzRangePanel", "Radio1",
          "RadioShort",       "RadioLong",     "BtnGraphPersist", "BtnCenter",      "BtnRange_mm",
          "BtnRange_m",       "BtnRange_p",    "BtnRange_pp",     "Label1",         "Label2",
          "Label3",           "Label4"})
        EXPECT_NE(w->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(w->BtnRange_pp->text().toStdString(), "Range ++");
    EXPECT_EQ(w->BtnGraphPersist->text().toStdString(), "Persist...");
    EXPECT_EQ(w->LeftChannels->MouseClickAction, mcaToggleEnabled);
    EXPECT_EQ(w->GetGraphicMode(), gmPhase);
    EXPECT_EQ(w->MaxPixelX, 2560);
    EXPECT_EQ(w->MaxPixelY, 1440);
    // Half of MaxPixelY: 1440 / 2 = 720.
    EXPECT_EQ(w->Mitte, 720);
    // A new window already reports gmPhase, yet its scales are still 1e-3. The 1e-9 of that mode
    // arrives with SetGraphicMode.
    EXPECT_EQ(Scale(w->GraphInfo[1], 24), (TRangeScale{1, -3}));
    EXPECT_EQ(w->FDataX[1][0], -1);

    w->SetGraphicMode(gmPhase);
    w->DoRange(0, 0);
    w->show();
    QCoreApplication::processEvents();
    // One counter session in phase mode needs neither of these panels.
    EXPECT_FALSE(w->HorzRangePanel->isVisible());
    EXPECT_FALSE(w->RightPanel->isVisible());
    // The button's x is relative to its panel, so the panel's x is added to get the right edge
    // within the window. Up to four pixels of margin are accepted.
    EXPECT_GE(w->BtnRange_pp->x() + w->BtnRange_pp->width() + w->BottomPanelRight->x(), w->width() - 4);
    w->grab().toImage().save(QDir::current().filePath("GraphicWin.png"), "PNG");
}

TEST_F(GraphicWinTest, ModeChangeSetsDefaultScalesOnlyWithDefaultSettings) {
    struct TCase {
        TGraphicMode Mode;
        TRangeScale Default;
        const char* Unit;
    };
    const TCase cases[] = {
        {gmFreqAbs, {1, -3}, "Hz"},  {gmFreqRel, {1, -9}, "%"},   {gmPhase, {1, -9}, "s"},
        {gmPhaseTrim, {1, -9}, "s"}, {gmPhaseTheo, {1, -9}, "s"}, {gmPhasePredecessor, {1, -9}, "s"},
        {gmIVCdiff, {1, -8}, "s"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(GraphicModeInfo(c.Mode).Name);
        TStateCounter session(0);
        auto w = Make(&session);
        // A new window reads its keys (none yet) before it gets its mode.
        TAppSettings settings;
        w->ReadSettings(settings, "View_1_");
        w->SetGraphicMode(c.Mode);
        // The axis is labelled in the scale the values are drawn with.
        EXPECT_DOUBLE_EQ(w->Grafik->GetAxis(1).UnitsPerDiv, w->GraphInfo[1].Scales[0].DivValue);
        // Samples both ends and the middle, since a mode change has to reach the scales of the
        // channels that are not shown too.
        for (int ch : {1, 13, 24}) {
            EXPECT_EQ(Scale(w->GraphInfo[1], ch), c.Default);
            EXPECT_EQ(w->GraphInfo[1].Scales[ch - 1].UnitName, c.Unit);
        }
        // With no second session the right mode follows the left one.
        EXPECT_EQ(w->GetGraphicModeRight(), c.Mode);
        // Interval differences leave channel 1 switched off; the other modes of the table have it
        // on.
        EXPECT_EQ(w->LeftChannels->GetEnabled(1), c.Mode != gmIVCdiff);
        EXPECT_EQ(w->GraphInfo[1].ScaleChannelCount, 1);
    }
    {
        auto sensor = MakeSensor(1, false);
        auto w = Make(sensor.get());
        EXPECT_EQ(w->GetGraphicMode(), gmSensor);
        EXPECT_EQ(Scale(w->GraphInfo[1], 5), (TRangeScale{2, -2}));
        EXPECT_EQ(w->LeftChannels->MouseClickAction, mcaSelectedToggleEnabled);
    }
    TStateCounter session(0);
    auto w = Make(&session);
    w->SetGraphicMode(gmFreqAbs);
    // With this off the user's scale outlives a mode change: 1e-3 is stepped to 2e-3, and gmPhase
    // then keeps 2e-3 instead of going to its default 1e-9.
    w->DefaultSettings = false;
    w->DoRange(1, 0);
    w->SetGraphicMode(gmPhase);
    EXPECT_EQ(Scale(w->GraphInfo[1], 1), (TRangeScale{2, -3}));
    EXPECT_EQ(Scale(w->GraphInfo[1], 24), (TRangeScale{2, -3}));

    // The right base likewise, once paired.
    TStateCounter second(1);
    auto paired = Make(&session);
    paired->SetSecondSession(&second);
    // The right base takes the default scale of its own mode, 1e-8, and its axis on the plot must
    // follow.
    paired->SetGraphicModeRight(gmIVCdiff);
    EXPECT_EQ(Scale(paired->GraphInfo[2], 1), (TRangeScale{1, -8}));
    EXPECT_DOUBLE_EQ(paired->Grafik->GetAxis(2).UnitsPerDiv, 1e-8);
}

TEST_F(GraphicWinTest, IntervalDifferenceKeepsTheTimeAxisInPixels) {
    TStateCounter session(0);
    auto w = Make(&session);
    w->SetIntervalMs(100);
    EXPECT_EQ(w->Grafik->GetIntervalMs(), 100);
    w->SetGraphicMode(gmIVCdiff);
    // An interval of 0 makes the plot count in pixels instead of time.
    EXPECT_EQ(w->Grafik->GetIntervalMs(), 0);
    w->SetIntervalMs(1000);
    EXPECT_EQ(w->Grafik->GetIntervalMs(), 0);
    // The call with 1000 is ignored while interval differences are shown, so the window still
    // holds the 100 set before.
    EXPECT_EQ(w->IntervalMs, 100);
    EXPECT_TRUE(w->IsIntervalBase(1));
    EXPECT_FALSE(w->IsIntervalBase(2));
}

TEST_F(GraphicWinTest, RangeButtonsStepTheActiveBaseAndTheAxis) {
    TStateCounter session(0);
    auto w = Make(&session);
    w->SetGraphicMode(gmPhase);
    // Steps from 1e-9 to 2e-9, and the next call adds a decade to reach 2e-8. On a counter the
    // step applies to the whole base, which is why channels 1 and 24 are both looked at.
    w->DoRange(1, 0);
    EXPECT_EQ(Scale(w->GraphInfo[1], 24), (TRangeScale{2, -9}));
    w->DoRange(0, 1);
    EXPECT_EQ(Scale(w->GraphInfo[1], 1), (TRangeScale{2, -8}));
    EXPECT_DOUBLE_EQ(w->GraphInfo[1].UnitsPerDiv, 2e-8);
    EXPECT_DOUBLE_EQ(w->Grafik->GetAxis(1).UnitsPerDiv, 2e-8);

    auto sensor = MakeSensor(1, true);
    auto s = Make(sensor.get());
    // On a sensor the selected channel decides which signal is stepped. Channel 5 belongs to the
    // group 4 to 6, so channels 1 and 3 must keep their 5e-1.
    s->GraphInfo[1].SelectedChannel = 5;
    s->DoRange(0, -1); // humidity 2e0 -> 2e-1
    EXPECT_EQ(Scale(s->GraphInfo[1], 5), (TRangeScale{2, -1}));
    EXPECT_EQ(Scale(s->GraphInfo[1], 4), (TRangeScale{2, -1}));
    EXPECT_EQ(Scale(s->GraphInfo[1], 1), (TRangeScale{5, -1}));
    // Goes from 2e-1 to 2e-2 and 2e-3; the third step would leave the range of gmSensor and ends
    // on 1e-3.
    for (int n = 0; n < 3; ++n)
        s->DoRange(0, -1);
    EXPECT_EQ(Scale(s->GraphInfo[1], 6), (TRangeScale{1, -3}));
    EXPECT_EQ(Scale(s->GraphInfo[1], 3), (TRangeScale{5, -1}));
}

TEST_F(GraphicWinTest, CaptionsAndImageNames) {
    TStateCounter a(0);
    a.SetParams("USB:1", "Lab");
    a.State.HasPhaseData = true;
    TStateCounter b(1);
    b.SetParams("USB:2", "");
    auto w = Make(&a);
    w->SetGraphicMode(gmPhase);
    w->SetSecondSession(&b);
    w->SetGraphicModeRight(gmFreqAbs);
    // The caption joins both bases with a plus sign, while the image name below is built from the
    // left base alone.
    EXPECT_EQ(w->CaptionText,
              "[A: Lab] Graph: Phase Difference ( Δ Chan. 1) + [B] Absolute Frequency Offset");
    EXPECT_EQ(Title(*w), w->CaptionText);
    EXPECT_EQ(w->ImageName, "A_Lab_Phase Difference ( Δ Chan. 1)");
    // Once paired, the right base is the active one, and this caption describes the active base.
    EXPECT_EQ(w->GetModeCaption(), "[B] Absolute Frequency Offset");
    EXPECT_TRUE(w->GraphInfo[1].Available);
    EXPECT_FALSE(w->GraphInfo[2].Available);
    // The number goes into the window title and not into CaptionText, which stays usable for
    // comparison.
    w->SetSameCaptionNumber(2);
    EXPECT_EQ(Title(*w), w->CaptionText + "   (2)");

    TStateCounter c(2);
    c.State.IsAverageMode = true;
    auto v = Make(&c);
    v->SetGraphicMode(gmPhaseTheo);
    // The window caption uses the axis text and GetModeCaption the shorter mode text, so the two
    // differ for gmPhaseTheo.
    EXPECT_EQ(v->CaptionText, "[C] Graph: Phase Residual Average");
    EXPECT_EQ(v->GetModeCaption(), "[C] Phase Average");
    // A title of its own replaces the generated caption and also the image name, where the colon
    // becomes an underscore.
    v->SetTitle("Run 1: long");
    EXPECT_EQ(v->CaptionText, "Run 1: long");
    EXPECT_EQ(v->ImageName, "Run 1_ long");

    auto sensor = MakeSensor(3, true);
    auto s = Make(sensor.get());
    // Index 3 gives the letter D. The axis text of gmSensor is empty, so the caption takes the
    // word Sensor from elsewhere.
    EXPECT_EQ(s->CaptionText, "[D] Graph: Sensor");
}

TEST_F(GraphicWinTest, AvailabilityFollowsTheSessionState) {
    struct TCase {
        TGraphicMode Mode;
        TGraphicCounterState State;
        bool Available;
    };
    TGraphicCounterState phase;
    phase.HasPhaseData = true;
    TGraphicCounterState freq;
    freq.HasFrequencyData = true;
    TGraphicCounterState theo;
    theo.HasPhaseTheoData = true;
    TGraphicCounterState ivc;
    ivc.HasIVCDiffData = true;
    // Phase data serves gmPhase, gmPhaseTrim and gmPhasePredecessor, but gmPhaseTheo needs a flag
    // of its own. The rows marked false offer data of the wrong kind, so having some data must not
    // be enough.
    const TCase cases[] = {
        {gmPhase, phase, true},      {gmPhase, freq, false},
        {gmPhaseTrim, phase, true},  {gmPhasePredecessor, phase, true},
        {gmFreqAbs, freq, true},     {gmFreqRel, phase, false},
        {gmPhaseTheo, phase, false}, {gmPhaseTheo, theo, true},
        {gmIVCdiff, ivc, true},      {gmIVCdiff, phase, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(GraphicModeInfo(c.Mode).Name);
        TStateCounter session(0);
        session.State = c.State;
        auto w = Make(&session);
        w->SetGraphicMode(c.Mode);
        EXPECT_EQ(w->GraphInfo[1].Available, c.Available);
    }
}

TEST_F(GraphicWinTest, IntervalCopySessionPlotsIntervalDifferences) {
    TStateCounter session(0);
    // Built from the other session and not from an index. The window opened on it must start in
    // interval mode and read the IVC object that belongs to the first session.
    TStateCounter copy(session);
    auto w = Make(&copy);
    EXPECT_EQ(w->GetGraphicMode(), gmIVCdiff);
    EXPECT_EQ(w->GraphInfo[1].ModeDataManager, session.IVC.get());
}

// The session of an "Interval Difference" plot is replaced (Change Source):
// the plot keeps its kind on a counter that has interval data or has not told
// yet what it has, and takes the phase kind on one that shows only its phase
// part.
TEST_F(GraphicWinTest, AReplacedCounterKeepsTheIntervalKindUnlessItShowsOnlyItsPhasePart) {
    struct TCase {
        const char* Name;
        TGraphicCounterState State;
        TGraphicMode Mode;
        bool Available;
    };
    // The first row of the table uses a default state with no flag set, which stands for a counter
    // that has not reported anything yet.
    TGraphicCounterState intervals;
    intervals.HasIVCDiffData = true;
    TGraphicCounterState phaseOnly;
    phaseOnly.PHMOnly = true;
    phaseOnly.HasPhaseData = true;
    const TCase cases[] = {
        {"just opened", {}, gmIVCdiff, false},
        {"with interval data", intervals, gmIVCdiff, true},
        {"phase part only", phaseOnly, gmPhase, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStateCounter session(0);
        session.State = intervals;
        auto w = Make(&session);
        w->SetGraphicMode(gmIVCdiff);
        TStateCounter replacement(0);
        replacement.State = c.State;
        // Hands over the new session; the call after it makes base 1 adopt it and choose the mode.
        w->SessionChanged(&replacement);
        w->UpdateSession(1);
        EXPECT_FALSE(w->Closing());
        // Compares names instead of enum values so that a failure prints readable modes.
        EXPECT_STREQ(GraphicModeInfo(w->GetGraphicMode()).Name, GraphicModeInfo(c.Mode).Name);
        EXPECT_EQ(w->GraphInfo[1].Available, c.Available);
        // The data manager must come from the replacement and match the mode. The cast gives both
        // branches a common pointer type.
        const TDataManagement* served = c.Mode == gmIVCdiff
                                            ? static_cast<TDataManagement*>(replacement.IVC.get())
                                            : replacement.PHM.get();
        EXPECT_EQ(w->GraphInfo[1].ModeDataManager, served);
    }
}

TEST_F(GraphicWinTest, PairingBySerialNumbers) {
    struct TCase {
        std::int32_t Serial1, Serial2;
        bool Unknown, SameTimestamps, SameCount;
    };
    // A serial number of -1 means not known yet. Equal known numbers, as 1234 and 1234, ask for
    // the same timestamps; different ones, as 1234 and 99, ask for the same count. While either is
    // unknown, neither is demanded.
    const TCase cases[] = {
        {1234, 1234, false, true, false},
        {1234, 99, false, false, true},
        {1234, -1, true, false, false},
        {-1, 99, true, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Serial1) + "/" + std::to_string(c.Serial2));
        TStateCounter a(0);
        TStateCounter b(1);
        a.SerialNumber = c.Serial1;
        b.SerialNumber = c.Serial2;
        auto w = Make(&a);
        w->SetSecondSession(&b);
        EXPECT_EQ(w->SerialUnknown, c.Unknown);
        EXPECT_EQ(w->FSameTimestampsNeeded, c.SameTimestamps);
        EXPECT_EQ(w->FSameTimeCountNeeded, c.SameCount);
        // Pairing makes the right base the active one and turns on its axis.
        EXPECT_EQ(w->FBaseIndex, 2);
        EXPECT_TRUE(w->Grafik->GetRightAxis());
        // Serial numbers may arrive after pairing. TestSerialNumbers then repeats the decision,
        // here with 7 on both sides.
        if (c.Unknown) {
            a.SerialNumber = 7;
            b.SerialNumber = 7;
            w->TestSerialNumbers();
            EXPECT_FALSE(w->SerialUnknown);
            EXPECT_TRUE(w->FSameTimestampsNeeded);
        }
    }
}

TEST_F(GraphicWinTest, RepairingTheStoredSessionKeepsStatesAndScales) {
    TStateCounter a(0);
    TStateCounter b(1);
    b.Channels.Count = 4;
    TStateCounter c(2);
    c.Channels.Count = 4;
    auto w = Make(&a);
    w->SetSecondSession(&b);
    // Gives the right base settings that differ from the defaults, so that keeping them and
    // resetting them can be told apart below.
    w->RightChannels->SetEnabled(3, false);
    w->GraphInfo[2].ScaleSource = 2;
    w->GraphInfo[2].Scales[0].SetScale(5, -7);
    w->GraphInfo[2].SelectedChannel = 2;
    w->SetSecondSession(nullptr);
    EXPECT_EQ(w->FBaseIndex, 1);
    EXPECT_FALSE(w->RightPanel->isVisibleTo(w.get()));

    // Marks index 1 as the stored partner. Session b has that index, so pairing with it again
    // keeps the channel states, scale source, scale and selection.
    w->SecondSessionIndex = 1;
    w->SetSecondSession(&b);
    EXPECT_FALSE(w->RightChannels->GetEnabled(3));
    EXPECT_EQ(w->GraphInfo[2].ScaleSource, 2);
    EXPECT_EQ(Scale(w->GraphInfo[2], 1), (TRangeScale{5, -7}));
    EXPECT_EQ(w->GraphInfo[2].SelectedChannel, 2);
    EXPECT_EQ(w->SecondSessionIndex, 1);

    // Session c has index 2 and not the stored 1. The right base therefore returns to its
    // defaults, with scale 1e-3 and channel 1 selected, and the stored index is cleared to -1.
    w->SetSecondSession(&c);
    EXPECT_TRUE(w->RightChannels->GetEnabled(3));
    EXPECT_EQ(w->GraphInfo[2].ScaleSource, 0);
    EXPECT_EQ(Scale(w->GraphInfo[2], 1), (TRangeScale{1, -3}));
    EXPECT_EQ(w->GraphInfo[2].SelectedChannel, 1);
    EXPECT_EQ(w->SecondSessionIndex, -1);

    // A sensor paired to a counter forces gmSensor on the right with its default scale 2e-2. The
    // channel selection moves to the right list and the left one loses its own.
    auto sensor = MakeSensor(3, false);
    w->SetSecondSession(sensor.get());
    EXPECT_EQ(w->GetGraphicModeRight(), gmSensor);
    EXPECT_TRUE(w->SensorOnCounter);
    EXPECT_EQ(Scale(w->GraphInfo[2], 1), (TRangeScale{2, -2}));
    EXPECT_EQ(w->RightChannels->GetSelectedChannel(), 1);
    EXPECT_EQ(w->LeftChannels->GetSelectedChannel(), -1);
}

TEST_F(GraphicWinTest, ARemovedSecondSessionLeavesNoReferenceBehind) {
    TStateCounter a(0);
    auto b = std::make_unique<TStateCounter>(1);
    auto w = Make(&a);
    w->SetSecondSession(b.get());
    // Both calls must come before b is destroyed, because the window refers to the session by
    // pointer and would otherwise keep a dangling one.
    w->SessionChanged(nullptr);
    w->UpdateSession(2);
    b.reset();
    EXPECT_EQ(w->GraphInfo[2].Session, nullptr);
    EXPECT_EQ(w->GraphInfo[2].OVNSession, nullptr);
    // Rebuilding the caption reads the sessions again, so a leftover reference to the deleted one
    // would be used here.
    w->UpdateCaption();
    EXPECT_EQ(w->CaptionText, "[A] Graph: Phase Difference ( Δ Chan. 1)");
    EXPECT_FALSE(w->Closing());
}

TEST_F(GraphicWinTest, SessionThatNoLongerSuitsClosesTheWindow) {
    TDebugLogCapture log("GraphicChild=True\n");
    struct TCase {
        const char* Line;
        // Brings the window into the state that must close it. The counter argument is unused when
        // SensorWindow is set, since the window then shows a sensor.
        std::function<void(TGraphicChild*, TStateCounter&)> Act;
        bool SensorWindow;
    };
    // The replacements live outside the loop because a window may still refer to them until it is
    // deleted.
    auto sensorReplacement = MakeSensor(0, true);
    TStateCounter counterReplacement(0);
    const TCase cases[] = {
        {".UpdateSession: not a Sensor -> close graphic window",
         [&](TGraphicChild* w, TStateCounter&) {
             w->SessionChanged(&counterReplacement);
             w->UpdateSession(1);
         },
         true},
        {".UpdateSession: not a OVNSession -> close graphic window",
         [&](TGraphicChild* w, TStateCounter&) {
             w->SessionChanged(sensorReplacement.get());
             w->UpdateSession(1);
         },
         false},
        {".UpdateSession: PHM only -> close IVC window",
         [](TGraphicChild* w, TStateCounter& s) {
             w->SetGraphicMode(gmIVCdiff);
             s.State.PHMOnly = true;
             w->UpdateSession(1);
         },
         false},
        {".UpdateSession: IVC only -> close PHM window",
         [](TGraphicChild* w, TStateCounter& s) {
             s.State.IVCOnly = true;
             w->UpdateSession(1);
         },
         false},
        {".UpdateSession: no more virtual channels -> close PHM window",
         [](TGraphicChild* w, TStateCounter&) {
             // This counter has no virtual channels, so a window set to show them has nothing left
             // to display at the next update.
             w->SetVirtualChannels(true);
             w->UpdateSession(1);
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TStateCounter session(0);
        auto sensor = MakeSensor(0, true);
        // Created with plain new because a closing window deletes itself. A unique_ptr would
        // delete it a second time, while QPointer turns null by itself.
        QPointer<TGraphicChild> w = new TGraphicChild(
            nullptr, 1, c.SensorWindow ? static_cast<TSessionItem*>(sensor.get()) : &session, nullptr);
        w->show();
        // Makes sure that the close seen afterwards comes from Act and not from opening the
        // window.
        ASSERT_FALSE(w->Closing());
        c.Act(w, session);
        EXPECT_TRUE(w->Closing());
        // The log is shared by the rows, but each row waits for a different line, so an earlier
        // one cannot satisfy a later one.
        EXPECT_TRUE(log.Contains(std::string("TGraphicChild[1]") + c.Line));
        // Deferred deletes are not carried out by a plain processEvents call outside an event
        // loop, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
        // Does nothing after a proper close, when the pointer is null; it frees the window if the
        // expectation above failed.
        delete w.data();
    }
}

TEST_F(GraphicWinTest, ShrinkingBelowTheWritePositionMovesItTo80Percent) {
    TStateCounter session(0);
    auto w = Make(&session);
    w->resize(1200, 400);
    w->show();
    QCoreApplication::processEvents();
    // The plot width depends on the layout and is measured instead of assumed. More than 600
    // leaves room for the shrink to cut off the write position.
    const int wide = w->FAnzX;
    ASSERT_GT(wide, 600);
    w->FPlotX[1][0] = wide - 10;
    w->FPlotX[2][0] = 5;
    w->resize(700, 400);
    QCoreApplication::processEvents();
    ASSERT_LT(w->FAnzX, wide - 10);
    // With a width of 600 the new position would be 480. Base 2 moves there as well, although its
    // position 5 still fits, so both curves go on at the same column.
    const int expected = static_cast<int>(std::nearbyint(w->FAnzX * 0.8));
    EXPECT_EQ(w->FPlotX[1][0], expected);
    EXPECT_EQ(w->FPlotX[2][0], expected);
}

TEST_F(GraphicWinTest, SensorKindSelectsItsChannelsUnitAndScale) {
    auto sensor = MakeSensor(0, true);
    auto w = Make(sensor.get());
    EXPECT_EQ(w->GraphInfo[1].ScaleSource, 1);
    EXPECT_EQ(w->GraphInfo[1].Scales[0].UnitName, "°C");
    EXPECT_DOUBLE_EQ(w->GraphInfo[1].Scales[4].BaseValue, 45.0);
    // Signals own three channels each: signal 1 has channels 1 to 3 and signal 2 has 4 to 6.
    // Choosing signal 2 selects channel 4, enables its group and takes over its unit and scale.
    w->SetSignalIndex(1, 2);
    EXPECT_EQ(w->GraphInfo[1].SignalName, "Humidity");
    EXPECT_EQ(w->GraphInfo[1].SelectedChannel, 4);
    EXPECT_EQ(w->LeftChannels->GetSelectedChannel(), 4);
    EXPECT_EQ(w->LeftChannels->GetMaxChannels(), 6);
    for (int ch = 1; ch <= 6; ++ch)
        EXPECT_EQ(w->LeftChannels->GetEnabled(ch), ch >= 4) << ch;
    EXPECT_EQ(w->Grafik->GetAxis(1).Caption, "%rH");
    EXPECT_DOUBLE_EQ(w->GraphInfo[1].UnitsPerDiv, 2.0);
    EXPECT_FALSE(w->Updating);

    auto pending = MakeSensor(1, false);
    TDebugLogCapture log("GraphicChild=True\n");
    auto p = Make(pending.get());
    // With no device the signal cannot be looked up yet. The index is kept as pending and a
    // placeholder name is shown.
    p->SetSignalIndex(1, 2);
    EXPECT_TRUE(p->GraphInfo[1].SignalPending);
    EXPECT_EQ(p->GraphInfo[1].SignalName, "Signal_2");
    // Reading defaults with no device must log the fact and leave ScaleSource at 0, where a window
    // with a device has 1.
    p->ReadDeviceDefaults(1);
    EXPECT_TRUE(log.Contains("TGraphicChild[1].ReadDeviceDefaults base=1 Device missing"));
    EXPECT_EQ(p->GraphInfo[1].ScaleSource, 0);
    // An index out of range is ignored and the earlier choice of 2 stays.
    p->SetSignalIndex(1, 6);
    EXPECT_EQ(p->GraphInfo[1].SignalIndex, 2);
}

TEST_F(GraphicWinTest, RegistersAsViewTypeOne) {
    TAppSettings settings;
    TChildRegistry registry(settings);
    RegisterGraphicView(registry);
    TStateCounter session(0);
    // The view is created through the registry and owned by the test from here on. The cast below
    // proves that vtGraphic leads to the graphic window class.
    std::unique_ptr<TMDIChild> w(registry.CreateChildView(vtGraphic, &session, false));
    ASSERT_NE(dynamic_cast<TGraphicChild*>(w.get()), nullptr);
}

} // namespace
