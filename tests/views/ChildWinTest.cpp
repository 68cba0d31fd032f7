/*
 * Tests the behaviour shared by child windows through TTestChild and test sessions: captions,
 * stored bounds, channel grids, the binding of one or two sessions, activation and closing. The
 * fixture's Make creates a window whose callback collects events in the order they arrive; the
 * grids likewise keep a list of their calls, so order can be checked as well as results. Settings
 * live in TAppSettings objects under the prefix given to ReadSettings or SaveSettings. Windows
 * point to their sessions, so each test declares the sessions first and they outlive the windows.
 */
#include "views/ChildWin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <gmock/gmock.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "fakes/DebugLogCapture.h"
#include "sensors/QTR_SensorSession.h"
#include "views/ViewTestKit.h"

using ::testing::ElementsAre;

namespace {

// Kind 1 is an activation and 0 a destruction; Index is the window's tag. The defaulted comparison
// lets ElementsAre match whole events.
struct TEvent {
    std::int32_t Kind;
    std::int32_t Index;
    bool operator==(const TEvent&) const = default;
};

class ChildWinTest : public ::testing::Test {
protected:
    // The callback writes to this fixture's Events, even while a window is being destroyed, so a
    // window must not outlive the fixture.
    std::unique_ptr<TTestChild> Make(std::int32_t index, TSessionItem* session,
                                     const TTestChildOptions& options = TTestChildOptions()) {
        return std::make_unique<TTestChild>(
            index, session,
            [this](std::int32_t kind, std::int32_t tag) {
                Events.push_back({kind, tag});
            },
            options);
    }
    static std::string Title(const QWidget& w) { return w.windowTitle().toStdString(); }

    TCounterPartsScope Parts;
    std::vector<TEvent> Events;
    TAppSettings Settings;
};

TEST_F(ChildWinTest, CaptionFromLetterNameViewTextTitleAndNumber) {
    struct Case {
        std::string Friendly;
        std::string TitleText;
        std::int32_t Number;
        std::string Expected;
    };
    // Session index 2 gives the letter C. A title replaces the whole built text including the
    // letter. The number is appended when it is 2, while 0 and -1 add nothing.
    const std::vector<Case> cases = {
        {"Lab", "", 0, "[C: Lab] Statistics"},  {"", "", 0, "[C] Statistics"},
        {"", "", 2, "[C] Statistics   (2)"},    {"Lab", "Oven ref", 2, "Oven ref   (2)"},
        {"Lab", "", -1, "[C: Lab] Statistics"},
    };
    for (const Case& c : cases) {
        TTestCounterSession session(2);
        session.SetParams("USB:1", c.Friendly);
        auto child = Make(3, &session);
        child->SetTitle(c.TitleText);
        child->SetSameCaptionNumber(c.Number);
        EXPECT_EQ(Title(*child), c.Expected) << c.Friendly << "/" << c.TitleText << "/" << c.Number;
        // The text the main window compares never carries the number.
        EXPECT_EQ(child->CaptionText,
                  c.TitleText.empty() ? BuildChildCaption(2, c.Friendly, "Statistics", "") : c.TitleText);
    }
}

TEST_F(ChildWinTest, CaptionRebuiltOnlyWhenNumberOrTitleChanges) {
    TTestCounterSession session(0);
    session.SetParams("USB:1", "Lab");
    auto child = Make(1, &session);
    child->SetSameCaptionNumber(2);
    EXPECT_EQ(Title(*child), "[A: Lab] Statistics   (2)");
    // The new name does not show yet: the next two calls pass values that are already set, so
    // neither rebuilds the caption. Changing the number to 0 does, and picks up Cellar.
    session.SetParams("USB:1", "Cellar");
    child->SetSameCaptionNumber(2);
    child->SetTitle("");
    EXPECT_EQ(Title(*child), "[A: Lab] Statistics   (2)");
    child->SetSameCaptionNumber(0);
    EXPECT_EQ(Title(*child), "[A: Cellar] Statistics");

    // With no session to build a caption from, even a new title leaves the window text and
    // CaptionText alone.
    auto unbound = Make(2, nullptr);
    unbound->setWindowTitle("kept");
    unbound->SetTitle("Mine");
    EXPECT_EQ(Title(*unbound), "kept");
    EXPECT_EQ(unbound->CaptionText, "");
}

TEST_F(ChildWinTest, FreshWindowCascadesBySessionIndexAndStoresTheDefaults) {
    struct Case {
        bool Anchored;
        int ExpectedTop;
    };
    // Session index 1 shifts the window by 20: left goes from 100 to 120, and top from 200 to 220,
    // or to 180 when the window is anchored at the bottom.
    for (const Case& c : {Case{false, 220}, Case{true, 180}}) {
        TAppSettings settings;
        TTestCounterSession session(1);
        TTestChildOptions options;
        options.AnchoredBottom = c.Anchored;
        auto child = Make(2, &session, options);
        child->move(100, 200);
        child->ReadSettings(settings, "View_1_");
        EXPECT_EQ(child->x(), 120);
        EXPECT_EQ(child->y(), c.ExpectedTop);
        EXPECT_EQ(child->width(), TMDIChild::CDesignWidth);
        EXPECT_EQ(child->height(), TMDIChild::CDesignHeight);
        EXPECT_TRUE(child->DefaultSettings);
        EXPECT_EQ(child->SettingsPrefix, "View_1_");
        // The fallback "-" would come back for a key that was not stored, so these checks prove
        // that ReadSettings wrote the defaults.
        EXPECT_EQ(settings.ReadString("View_1_Left", "-"), "120");
        EXPECT_EQ(settings.ReadString("View_1_Top", "-"), std::to_string(c.ExpectedTop));
        EXPECT_EQ(settings.ReadString("View_1_Width", "-"), "900");
        EXPECT_EQ(settings.ReadString("View_1_Height", "-"), "564");
        EXPECT_EQ(settings.ReadString("View_1_DefaultSettings", "-"), "True");
        EXPECT_EQ(settings.ReadString("View_1_VirtualChannels", "-"), "False");
    }
}

TEST_F(ChildWinTest, StoredBottomVisibilityCorrectsTheHeightButNotThePanel) {
    struct Case {
        bool PanelShown;
        const char* Stored;
        int Expected;
    };
    // The panel accounts for 40 pixels. Saved hidden and now shown gives 500 + 40 = 540, saved
    // shown and now hidden gives 500 - 40 = 460, and equal states keep 500.
    for (const Case& c : {Case{true, "False", 540}, Case{false, "True", 460}, Case{true, "True", 500}}) {
        TAppSettings settings;
        settings.WriteString("V_Height", "500");
        settings.WriteString("V_BottomVis", c.Stored);
        TTestCounterSession session(0);
        TTestChildOptions options;
        options.Bottom = true;
        auto child = Make(1, &session, options);
        // Set before reading, because the stored state is weighed against the panel's present one.
        child->BottomPanel->setVisible(c.PanelShown);
        child->ReadSettings(settings, "V_");
        EXPECT_EQ(child->height(), c.Expected) << c.PanelShown << c.Stored;
        // isHidden looks at the panel's own flag; isVisible would be false in each case, as the
        // window itself is not shown.
        EXPECT_EQ(child->BottomPanel->isHidden(), !c.PanelShown);
    }
}

TEST_F(ChildWinTest, MalformedBoundsKeyKeepsTheDefaultAndTheRestoreGoesOn) {
    TDebugLogCapture log("ChildWin=True\n");
    Settings.WriteString("V_Left", "12x");
    Settings.WriteString("V_Top", "77");
    Settings.WriteString("V_Title", "Kept");
    TTestCounterSession session(0);
    auto child = Make(1, &session);
    // The present position serves as the default, so the damaged left value falls back to 30 while
    // the valid top becomes 77.
    child->move(30, 40);
    child->ReadSettings(Settings, "V_");
    EXPECT_EQ(child->x(), 30);
    EXPECT_EQ(child->y(), 77);
    EXPECT_EQ(child->Title, "Kept");
    EXPECT_EQ(Title(*child), "Kept");
    // The shared reader names the key; the damaged value is replaced by the default.
    EXPECT_TRUE(log.Contains("V_Left=\"12x\" is damaged, read as 30")) << log.Text();
    EXPECT_EQ(Settings.ReadString("V_Left", ""), "30");
}

TEST_F(ChildWinTest, GridsTakeTheChannelCountBeforeTheirStates) {
    TTestCounterSession first(0);
    TTestCounterSession second(1);
    first.PHM->SetCount(5);
    second.PHM->SetCount(7);
    TTestChildOptions options;
    options.Grid1 = options.Grid2 = true;
    auto child = Make(1, &first, options);
    child->SetSecondSession(&second);
    // Making the window already records grid calls, which must not mix with those of ReadSettings.
    child->Grid1.Calls.clear();
    child->Grid2.Calls.clear();
    // One digit per channel, starting with channel 1: here 1 and 2 are on and 3 is off.
    Settings.WriteString("V_Channel1_", "110000000000000000000000");
    child->ReadSettings(Settings, "V_");
    // Grid 1 gets its 5 from the first session's PHM and grid 2 its 7 from the second's.
    EXPECT_THAT(child->Grid1.Calls, ElementsAre("Max=5", "Read V_Channel1_"));
    EXPECT_THAT(child->Grid2.Calls, ElementsAre("Max=7", "Read V_Channel2_"));
    EXPECT_TRUE(child->Grid1.Data.GetEnabled(2));
    EXPECT_FALSE(child->Grid1.Data.GetEnabled(3));
    EXPECT_EQ(child->SecondSessionIndex, 1);

    // With virtual channels the grids keep the virtual count.
    TAppSettings virtualSettings;
    first.VirtualChannels.Count = 3;
    virtualSettings.WriteString("W_VirtualChannels", "True");
    auto other = Make(2, &first, options);
    other->Grid1.Calls.clear();
    other->ReadSettings(virtualSettings, "W_");
    EXPECT_TRUE(other->VirtualChannels);
    // The single Max call carries the virtual 3; a further one with the real count would resize
    // the grid before its states are read.
    EXPECT_THAT(other->Grid1.Calls, ElementsAre("Take", "Max=3", "Repaint", "Read W_Channel1_"));
}

TEST_F(ChildWinTest, SavedSettingsReadBackAsNoLongerDefault) {
    TTestCounterSession session(0);
    TTestChildOptions options;
    options.Bottom = true;
    options.Grid1 = true;
    auto child = Make(1, &session, options);
    child->move(33, 44);
    child->resize(700, 400);
    child->BottomPanel->hide();
    child->SetTitle("Mine");
    child->SetVirtualChannels(true);
    child->Grid1.Data.SetEnabled(1, false);
    // A lower version is set first, so the check for at least 5 shows that saving raised it.
    Settings.SetINIVersion(3);
    child->SaveSettings(Settings, "View_4_");
    EXPECT_GE(Settings.IniVersion, 5);
    EXPECT_EQ(Settings.ReadString("View_4_DefaultSettings", "-"), "False");
    EXPECT_EQ(Settings.ReadString("View_4_BottomVis", "-"), "False");
    EXPECT_EQ(child->SettingsPrefix, "View_4_");

    // A new window starts with its bottom panel shown, unlike the one that was saved, which brings
    // the height correction into play: 400 + 40 = 440.
    auto again = Make(1, &session, options);
    again->ReadSettings(Settings, "View_4_");
    EXPECT_FALSE(again->DefaultSettings);
    EXPECT_EQ(again->x(), 33);
    EXPECT_EQ(again->y(), 44);
    EXPECT_EQ(again->width(), 700);
    // Saved with the panel hidden, restored with it shown: taller by the panel.
    EXPECT_EQ(again->height(), 440);
    EXPECT_EQ(Title(*again), "Mine");
    EXPECT_TRUE(again->VirtualChannels);
    EXPECT_FALSE(again->Grid1.Data.GetEnabled(1));
}

TEST_F(ChildWinTest, BasesBindTheSessionsParts) {
    TTestCounterSession counter(0);
    // The copy shares PHM and IVC with the counter, but a window on it works with the IVC data
    // manager, where a window on the original works with PHM.
    TTestCounterSession copy(counter);
    TSensorSessionItem sensor(-1, 1, nullptr, nullptr);

    auto onCounter = Make(1, &counter);
    const TBaseInfo& a = onCounter->Base[1];
    EXPECT_EQ(a.SessionIndex, 0);
    EXPECT_EQ(a.DataManager, counter.PHM.get());
    EXPECT_EQ(a.OVNSession, &counter);
    EXPECT_EQ(a.PHMDataManager, counter.PHM.get());
    EXPECT_EQ(a.IVCDataManager, counter.IVC.get());
    EXPECT_EQ(a.SensorSession, nullptr);
    // Base[1] belongs to the main session and Base[2] to the second one; an unbound base has index
    // -1.
    EXPECT_EQ(onCounter->Base[2].SessionIndex, -1);
    EXPECT_EQ(onCounter->GetSecondSession(), nullptr);

    auto onCopy = Make(2, &copy);
    EXPECT_EQ(onCopy->GetDataManager(), counter.IVC.get());
    EXPECT_EQ(onCopy->Base[1].PHMDataManager, counter.PHM.get());
    EXPECT_EQ(onCopy->Base[1].IVCDataManager, counter.IVC.get());

    auto onSensor = Make(3, &sensor);
    const TBaseInfo& s = onSensor->Base[1];
    EXPECT_EQ(s.SensorSession, &sensor);
    ASSERT_NE(s.SensorDataManager, nullptr);
    // Both pointers are brought to the common base type, so the comparison is between addresses of
    // the same kind.
    EXPECT_EQ(static_cast<TDataManagement*>(s.SensorDataManager), s.DataManager);
    EXPECT_EQ(s.OVNSession, nullptr);
    EXPECT_EQ(s.IVCDataManager, nullptr);

    auto unbound = Make(4, nullptr);
    EXPECT_EQ(unbound->Base[1].SessionIndex, -1);
    EXPECT_EQ(unbound->GetDataManager(), nullptr);
}

TEST_F(ChildWinTest, SecondSessionOfASensorTakesTheDevicesChannelCount) {
    TDebugLogCapture log("ChildWin=True\n");
    TTestCounterSession counter(0);
    TSensorSessionItem sensor(-1, 2, nullptr, nullptr);
    TTestChildOptions options;
    options.Grid2 = true;
    auto child = Make(1, &counter, options);

    child->SetSecondSession(&sensor);
    EXPECT_EQ(child->Base[2].SensorSession, &sensor);
    EXPECT_THAT(child->Grid2.Calls, ElementsAre()); // no device yet
    auto device = std::make_unique<TQTR_DemoSensorDevice>();
    device->ChannelCount = 8;
    sensor.SetSensorDevice(std::move(device));
    // The same sensor is bound a second time, now with a device, and the grid hears of its 8
    // channels in a single call.
    child->SetSecondSession(&sensor);
    EXPECT_THAT(child->Grid2.Calls, ElementsAre("Max=8"));
    // The base's SessionIndex stays at -1 here even though a second session is bound.
    EXPECT_EQ(child->Base[2].SessionIndex, -1);

    child->SetSecondSession(nullptr);
    EXPECT_EQ(child->GetSecondSession(), nullptr);
    EXPECT_EQ(child->Base[2].SensorSession, nullptr);
    EXPECT_TRUE(log.Contains("TMDIChild[1].BaseSetSecondSession 2"));
    EXPECT_TRUE(log.Contains("TMDIChild[1].BaseSetSecondSession nil"));
}

TEST_F(ChildWinTest, SessionChangedRebindsOnlyTheSameIndexAndAlwaysDropsBase2) {
    // With index 0 the replacement takes over Base[1]; with index 1 it does not match, so old0
    // stays bound. Base[2] is emptied in both rounds, and both bases are flagged as changed.
    for (const std::int32_t newIndex : {0, 1}) {
        TTestCounterSession old0(0);
        TTestCounterSession old1(1);
        TTestCounterSession replacement(newIndex);
        old0.SetParams("USB:1", "");
        auto child = Make(1, &old0);
        child->SetSecondSession(&old1);
        // Records the open string, which ClearChanged has to empty again at the end of the round.
        child->MarkBasesChanged();
        EXPECT_EQ(child->Base[1].OpenString, "USB:1");
        child->SessionChanged(&replacement);
        // These are references, so the checks after ClearChanged see the updated fields.
        const TBaseInfo& b1 = child->Base[1];
        const TBaseInfo& b2 = child->Base[2];
        EXPECT_TRUE(b1.SessionChanged);
        EXPECT_TRUE(b2.SessionChanged);
        TTestCounterSession& expected = newIndex == 0 ? replacement : old0;
        EXPECT_EQ(b1.Session, &expected) << newIndex;
        EXPECT_EQ(b1.DataManager, expected.PHM.get());
        EXPECT_EQ(b1.OVNSession, &expected);
        EXPECT_EQ(b1.IVCDataManager, expected.IVC.get());
        EXPECT_EQ(b2.Session, nullptr);
        EXPECT_EQ(b2.DataManager, nullptr);
        EXPECT_EQ(b2.OVNSession, nullptr);
        EXPECT_EQ(b2.PHMDataManager, nullptr);
        child->Base[1].ClearChanged();
        EXPECT_FALSE(b1.SessionChanged);
        EXPECT_FALSE(b1.Changed);
        EXPECT_EQ(b1.OpenString, "");
    }
}

TEST_F(ChildWinTest, MarkBasesChangedNamesAnUnboundBaseNil) {
    TTestCounterSession session(0);
    session.SetParams("TCP:host", "");
    auto child = Make(1, &session);
    // Flags both bases, bound or not. The second has no session to ask for an open string and gets
    // the text nil.
    child->MarkBasesChanged();
    EXPECT_TRUE(child->Base[1].Changed);
    EXPECT_TRUE(child->Base[2].Changed);
    EXPECT_EQ(child->Base[1].OpenString, "TCP:host");
    EXPECT_EQ(child->Base[2].OpenString, "nil");
}

TEST_F(ChildWinTest, UpdateSessionPaintsStripAndFillsTheGrid) {
    TTestCounterSession session(0);
    session.SetParams("USB:1", "", 0x0080FF); // orange: red FF, green 80
    session.Channels.Count = 4;
    session.Channels.SetName(2, "Maser");
    session.Channels.SetColor(2, 0x00FF00);
    session.VirtualChannels.Count = 2;
    session.VirtualChannels.SetName(1, "Mean");
    TTestChildOptions options;
    options.Grid1 = true;
    auto child = Make(1, &session, options);
    const QColor strip = child->ColorStrips[1]->palette().color(QPalette::Window);
    EXPECT_EQ(strip, QColor(0xFF, 0x80, 0x00));
    EXPECT_EQ(child->Grid1.Data.GetName(2), "Maser");
    EXPECT_EQ(child->Grid1.Data.GetColor(2), 0x00FF00);
    // The grid is filled while the window is being made, with no further call from the test. Names
    // and colours come first, then the count, then the repaint.
    EXPECT_THAT(child->Grid1.Calls, ElementsAre("Take", "Max=4", "Repaint"));

    child->Grid1.Calls.clear();
    child->SetVirtualChannels(true);
    EXPECT_EQ(child->Grid1.Data.GetName(1), "Mean");
    EXPECT_THAT(child->Grid1.Calls, ElementsAre("Take", "Max=2", "Repaint"));
    child->Grid1.Calls.clear();
    // Setting the value it already has must not touch the grid.
    child->SetVirtualChannels(true);
    EXPECT_THAT(child->Grid1.Calls, ElementsAre());
    // Back to the channels: the count waits for the next UpdateSession.
    child->SetVirtualChannels(false);
    EXPECT_THAT(child->Grid1.Calls, ElementsAre("Take", "Repaint"));
    // Still the 2 virtual channels, although the session itself has 4.
    EXPECT_EQ(child->Grid1.GetMaxChannels(), 2);
}

TEST_F(ChildWinTest, ChannelDataOfAMissingGridIsAllZero) {
    TTestCounterSession session(0);
    session.Channels.Count = 3;
    TTestChildOptions options;
    options.Grid1 = true;
    auto child = Make(1, &session, options);
    EXPECT_EQ(child->GetChannelData().Count, 3);
    // There is no second grid to ask, so every field of the result has to be cleared, including
    // all names and colours.
    const TOVN_ChannelData none = child->GetChannelData2nd();
    EXPECT_EQ(none.Count, 0);
    EXPECT_EQ(none.Selected, 0);
    // Channel numbers start at 1 and the arrays at 0, hence n - 1.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        EXPECT_FALSE(none.Enabled[static_cast<std::size_t>(n - 1)]);
        EXPECT_EQ(none.Color[static_cast<std::size_t>(n - 1)], 0);
        EXPECT_EQ(none.Names[static_cast<std::size_t>(n - 1)], "");
    }
}

TEST_F(ChildWinTest, ActivationReportsTheTagAndDestructionAlwaysReportsKind0) {
    TTestCounterSession session(0);
    {
        // Tag 0 reports no activation, yet its destruction is reported. The inner block ends the
        // window's life before the next check.
        auto zero = Make(0, &session);
        zero->FormActivate();
        EXPECT_TRUE(Events.empty());
    }
    EXPECT_THAT(Events, ElementsAre(TEvent{0, 0}));
    Events.clear();
    {
        auto child = Make(3, &session);
        child->FormActivate();
        EXPECT_THAT(Events, ElementsAre(TEvent{1, 3}));
    }
    EXPECT_THAT(Events, ElementsAre(TEvent{1, 3}, TEvent{0, 3}));
}

TEST_F(ChildWinTest, ActivatingTheShownWindowRaisesTheEvent) {
    TTestCounterSession session(0);
    auto child = Make(2, &session);
    child->show();
    child->activateWindow();
    QApplication::setActiveWindow(child.get());
    QCoreApplication::processEvents();
    // Stops the test if the window did not become active, as the event check would then mean
    // nothing.
    ASSERT_TRUE(child->isActiveWindow());
    ASSERT_FALSE(Events.empty());
    // Looks at the last event alone, so repeated activations do not matter.
    EXPECT_EQ(Events.back(), (TEvent{1, 2}));
}

TEST_F(ChildWinTest, FrozenBoundsUndoTheFirstMoveAndReleaseAtTheFrozenPlace) {
    TTestCounterSession session(0);
    auto child = Make(1, &session);
    child->move(50, 60);
    child->show();
    QCoreApplication::processEvents();
    child->FreezeBounds();
    // Qt counts both corners of a QRect as inside, so this one from (50,60) to (950,624) is 901
    // wide although the window is 900.
    EXPECT_EQ(child->FrozenBounds, QRect(QPoint(50, 60), QPoint(50 + 900, 60 + 564)));
    // The first move after freezing is put back and the window stays frozen. The resize that
    // follows ends the freeze and keeps its new size, after which moves take effect again.
    child->move(70, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(child->pos(), QPoint(50, 60));
    EXPECT_TRUE(child->Frozen);
    child->resize(800, 500);
    QCoreApplication::processEvents();
    EXPECT_FALSE(child->Frozen);
    EXPECT_EQ(child->size(), QSize(800, 500));
    child->move(90, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(child->pos(), QPoint(90, 100));
}

TEST_F(ChildWinTest, CloseClearsTheBasesAndFreesTheWindowLater) {
    TTestCounterSession session(0);
    // release gives up ownership, because a closed window deletes itself later and a unique_ptr
    // would delete it a second time. The QPointer turns null once the window is gone.
    QPointer<TTestChild> child = Make(4, &session).release();
    child->close();
    ASSERT_FALSE(child.isNull());
    EXPECT_EQ(child->GetSession(), nullptr);
    EXPECT_EQ(child->Base[1].SessionIndex, -1);
    EXPECT_EQ(child->Base[1].OVNSession, nullptr);
    EXPECT_TRUE(Events.empty());
    // No event loop runs here, so the pending deletion is delivered by hand. The destruction event
    // comes with it and not with close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(child.isNull());
    EXPECT_THAT(Events, ElementsAre(TEvent{0, 4}));
}

TEST(ScaleInfo, SetScaleKeepsFactorExponentAndValueTogether) {
    struct Case {
        std::int32_t Factor;
        std::int32_t Exponent;
        double Value;
    };
    // DivValue is the factor times ten to the power of the exponent: 2 and -3 give 0.002, 5 and 2
    // give 500.
    for (const Case& c : {Case{2, -3, 0.002}, Case{5, 2, 500.0}, Case{1, 0, 1.0}, Case{1, -12, 1e-12}}) {
        TScaleInfo info;
        info.SetScale(c.Factor, c.Exponent);
        EXPECT_EQ(info.DivFactor, c.Factor);
        EXPECT_EQ(info.DivExponent, c.Exponent);
        EXPECT_DOUBLE_EQ(info.DivValue, c.Value);
    }
}

TEST_F(ChildWinTest, RenderedWindowShowsCaptionPanelStripAndBottomPanel) {
    TTestCounterSession session(2);
    session.SetParams("USB:1", "Lab", 0x00A5FF);
    TTestChildOptions options;
    options.Bottom = true;
    auto child = Make(3, &session, options);
    child->CaptionPanel->setText(QString::fromStdString(child->CaptionText));
    child->CaptionPanel->show();
    // Half the design size of 900 by 564.
    child->resize(450, 282);
    child->show();
    QCoreApplication::processEvents();
    const QImage image = child->grab().toImage();
    image.save(QDir::current().filePath("ChildWin.png"), "PNG");
    EXPECT_EQ(child->CaptionPanel->height(), 32);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::blue));
    // Four pixels below the 32 pixel caption panel lies the colour strip. 0x00A5FF has red in its
    // low byte, so it appears as FF, A5, 00.
    EXPECT_EQ(image.pixelColor(2, 32 + 4), QColor(0xFF, 0xA5, 0x00));
}

} // namespace
