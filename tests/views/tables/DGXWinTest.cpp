// The digital-input window on a real counter session: cards appearing and
// falling away, the first word as reference, orientation and bit order with
// their minimum sizes, masks between settings, window and session, the source
// dialog, and the simulator's inputs reaching the lamps.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "components/OVN_Signals.h"
#include "core/App_Settings.h"
#include "core/CircularBuffer.h"
#include "core/QTR_Sync.h"
#include "fakes/Deadline.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"
#include "views/tables/DGXViewSelection.h"
#include "views/tables/DGXWin.h"

namespace {

// A digital-input report line with one word per card.
std::string DGXLine(std::initializer_list<std::uint32_t> words) {
    // The words follow the prefix as eight hex digits each, so {0, 4} becomes "7100: 00000000
    // 00000004". One word takes nine characters and the terminator, which fits the buffer.
    std::string line = "7100:";
    char buffer[16];
    for (std::uint32_t w : words) {
        std::snprintf(buffer, sizeof buffer, " %08X", w);
        line += buffer;
    }
    return line;
}

// Gives each test a demo session and a window on it. Report lines go into the session through
// Feed; the window takes them over when the test calls DGXCount for the number of cards and
// UpdateDisplay for the words. No thread or timer runs here, so nothing changes between those
// calls.
class DGXWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sync list has to exist before the session and the window are built, and it is freed
        // after both are gone. TearDown therefore goes through the three in reverse.
        CreateSyncList();
        Session = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        Session->SetOpenParams("DemoData", ctDemoNone, 0x0000FF, "Lab");
        // A plain pointer, because some tests delete and rebuild the window and one lets it delete
        // itself. Such a test must leave either a live window or null here, since TearDown deletes
        // it.
        Child = new TDGXChild(nullptr, 1, Session.get(), nullptr);
        Child->setFont(QFont("DejaVu Sans", 8));
    }
    void TearDown() override {
        delete Child;
        Session.reset();
        FreeSyncList();
    }
    void Feed(std::initializer_list<std::uint32_t> words) {
        // The assertion ends Feed but not the calling test, so a refused line shows first as this
        // failure and then as wrong panel values.
        ASSERT_TRUE(Session->PHM_DM->AddDGX(DGXLine(words)));
    }
    // Cards are numbered from 1 and the panels stored from 0.
    TDGXPanel& Panel(int card) { return *Child->Panels[static_cast<std::size_t>(card - 1)]; }

    std::unique_ptr<TOVNSessionItem> Session;
    TDGXChild* Child = nullptr;
};

TEST_F(DGXWinTest, PanelsFollowTheCardCountAndTheFirstWordIsTheReference) {
    EXPECT_EQ(Child->CardCount, 0);
    // A display cycle before any report must leave the panels hidden.
    Child->UpdateDisplay(nullptr);
    for (int card = 1; card <= 8; ++card)
        EXPECT_TRUE(Panel(card).isHidden()) << card;

    // A first word of 0 equals the panel's start value and must still become the reference.
    Feed({0x00000000, 0x00000004});
    Child->DGXCount();
    EXPECT_EQ(Child->CardCount, 2);
    EXPECT_FALSE(Panel(1).isHidden());
    EXPECT_FALSE(Panel(2).isHidden());
    EXPECT_TRUE(Panel(3).isHidden());
    // The panel works on the window's own card record, not on the session's. Masks can thus differ
    // between the two until UpdateSession is called.
    EXPECT_EQ(Panel(1).InputData(), &Child->CardData[0]);
    Child->UpdateDisplay(nullptr);
    EXPECT_TRUE(Panel(1).SignalPanel()->HasValue());
    EXPECT_EQ(Panel(2).GetValue(), 4u);

    Feed({0x00000001, 0x00000004});
    Child->UpdateDisplay(nullptr);
    // Changes are kept per bit against the reference word. Card 1 went from 0 to 1 and sets bit 0;
    // card 2 still carries 4 as at the start, so its mask is 0 although an input is high.
    EXPECT_EQ(Panel(1).SignalPanel()->ChangedMask(), 1u);
    EXPECT_EQ(Panel(2).SignalPanel()->ChangedMask(), 0u);
    Feed({0x00000000, 0x00000004});
    Child->UpdateDisplay(nullptr);
    // Input 1 went 0, 1, 0 and is back at its reference level, for which the lamp must report
    // ssLowLow.
    EXPECT_EQ(Panel(1).SignalPanel()->GetLamp(1)->SignalState(), ssLowLow);
    Child->BtnClearAllClick();
    EXPECT_EQ(Panel(1).SignalPanel()->ChangedMask(), 0u);

    // Panels stack from the top without gaps.
    EXPECT_EQ(Panel(1).y(), 0);
    EXPECT_EQ(Panel(2).y(), Panel(1).height());
    EXPECT_EQ(Panel(1).width(), Child->PanelWidth);

    // A card that falls away is hidden rather than left with a stale word.
    Feed({0x00000000});
    Child->DGXCount();
    EXPECT_EQ(Child->CardCount, 1);
    EXPECT_TRUE(Panel(2).isHidden());

    // While base 1 is being replaced the display is not fed.
    Feed({0x00000002});
    // With the flag set the cycle passes the new word 2 by, and the panel keeps the 0 it had.
    Child->Base[1].Changed = true;
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Panel(1).GetValue(), 0u);
}

TEST_F(DGXWinTest, OrientationSwapsTheCardAreaAndAppliesTheMinimums) {
    Feed({0, 0});
    Child->DGXCount();
    // The controls of the bottom panel are never cut: they widen the minimum
    // and, where the design width is too narrow for them, the window.
    const int controls = Child->BottomPanel->minimumSizeHint().width();
    EXPECT_GT(controls, 374);
    const int width = Child->width();
    EXPECT_GE(width, std::max(583, controls));
    ASSERT_EQ(Child->height(), 378);
    EXPECT_EQ(Child->PanelWidth, width);
    // The card area is the height less a fixed 8 and the bottom panel's 44, here 326.
    EXPECT_EQ(Child->PanelHeight, 378 - 8 - 44);

    Child->BtnChangeOrientationClick();
    EXPECT_FALSE(Child->Horizontal());
    EXPECT_EQ(Child->minimumSize(), QSize(controls, 469));
    // The old card area turned by a quarter, then widened to the minimum.
    EXPECT_EQ(Child->size(), QSize(controls, width + 8 + 44));
    EXPECT_EQ(Child->PanelHeight, width);
    EXPECT_FALSE(Panel(1).Horizontal());
    EXPECT_EQ(Panel(2).x(), Panel(1).width());
    EXPECT_EQ(Panel(1).height(), Child->PanelHeight);

    Child->BtnChangeOrientationClick();
    EXPECT_TRUE(Child->Horizontal());
    // In rows the minimum height grows with the number of cards: two rows of 36 with 8, 44 and 39
    // make 163.
    EXPECT_EQ(Child->minimumSize(), QSize(std::max(542, controls), 36 * 2 + 8 + 44 + 39));
}

TEST_F(DGXWinTest, BitOrderRightShowsTheByteRowsAndRaisesTheRowMinimum) {
    // The top byte of the word is 0x12, so the label of byte 4 has to show it in hex and as
    // decimal 18. Five cards make the minimum height differ clearly between the two bit orders.
    Feed({0x12AB00FF, 0, 0, 0, 0});
    Child->DGXCount();
    Child->UpdateDisplay(nullptr);
    const int lowFirstHeight = Panel(1).height();
    Child->RbRight->click();
    EXPECT_FALSE(Panel(1).GetLowBitFirst());
    EXPECT_FALSE(Panel(1).LabelPanel()->isHidden());
    EXPECT_EQ(Panel(1).height(), lowFirstHeight + TDGXPanel::CLabelHeight);
    EXPECT_EQ(Panel(1).ByteLabel(4)->text(), "0x12=18");
    // A row needs 56 with the byte labels and 36 without: five cards give 371 here and 271 once
    // the labels are hidden again.
    EXPECT_EQ(Child->minimumHeight(), 56 * 5 + 8 + 44 + 39);
    EXPECT_GE(Child->height(), Child->minimumHeight());
    // Rows stay stacked at the new height.
    EXPECT_EQ(Panel(2).y(), Panel(1).height());

    Child->RbLeft->click();
    EXPECT_TRUE(Panel(1).LabelPanel()->isHidden());
    EXPECT_EQ(Child->minimumHeight(), 36 * 5 + 8 + 44 + 39);
}

TEST_F(DGXWinTest, ShowAllShowsTheInputsOutOfUse) {
    TAppSettings settings;
    // Bit n - 1 of the mask stands for input n. 0xFF takes inputs 1 to 8 out of use, which makes
    // input 9 the first one shown.
    settings.WriteCardinal("View_1_DGX1_Inactive", 0x000000FF);
    // The mask is read while no card is present yet, so it has to be kept and applied when the
    // panel appears.
    Child->ReadSettings(settings, "View_1_");
    Feed({0});
    Child->DGXCount();
    EXPECT_FALSE(Panel(1).SignalPanel()->LampShown(1));
    EXPECT_TRUE(Panel(1).SignalPanel()->LampShown(9));

    Child->BtnShowAll->click();
    EXPECT_TRUE(Child->ShowAll);
    EXPECT_EQ(Child->BtnShowAll->text(), "Show Less");
    EXPECT_TRUE(Panel(1).SignalPanel()->LampShown(1));
    // Showing an input that is out of use does not put it back in use; its lamp still says
    // inactive.
    EXPECT_EQ(Panel(1).SignalPanel()->GetLamp(1)->SignalState(), ssInactive);
    Child->BtnShowAll->click();
    EXPECT_EQ(Child->BtnShowAll->text(), "Show All");
    EXPECT_FALSE(Panel(1).SignalPanel()->LampShown(1));
}

TEST_F(DGXWinTest, SettingsRoundTripAndDamagedMasks) {
    TAppSettings settings;
    // Masks are stored as unsigned decimal text. 4294967040 is 0xFFFFFF00, which is above the
    // range of a signed 32-bit number and leaves inputs 1 to 8 in use.
    settings.WriteString("View_1_DGX3_Inactive", "4294967040");
    // Text that is no number must end as mask 0, with all inputs in use, and must not disturb the
    // other cards.
    settings.WriteString("View_1_DGX4_Inactive", "garbage");
    settings.WriteString("View_1_Bit0", "Right");
    settings.WriteBool("View_1_Horizontal", false);
    Child->ReadSettings(settings, "View_1_");
    EXPECT_FALSE(Child->Horizontal());
    EXPECT_TRUE(Child->RbRight->isChecked());
    EXPECT_EQ(Child->CardData[2].InactiveMask, 0xFFFFFF00u);
    EXPECT_EQ(Child->CardData[3].InactiveMask, 0u);

    Feed({0, 0, 0});
    Child->DGXCount();
    for (int input = 1; input <= 32; ++input)
        EXPECT_EQ(Panel(3).SignalPanel()->LampShown(input), input <= 8) << input;

    // A fresh store and another prefix make sure that the values come from the window and not from
    // the lines written above.
    TAppSettings saved;
    Child->SaveSettings(saved, "View_2_");
    EXPECT_EQ(saved.ReadString("View_2_DGX3_Inactive", ""), "4294967040");
    EXPECT_EQ(saved.ReadString("View_2_DGX1_Inactive", ""), "0");
    EXPECT_EQ(saved.ReadString("View_2_Bit0", ""), "Right");
    EXPECT_FALSE(saved.ReadBool("View_2_Horizontal", true));
}

TEST_F(DGXWinTest, MasksReachTheSessionAndNamesComeBack) {
    Session->FDGXData[0].SetName(2, "Door");
    Session->FDGXData[0].InactiveMask = 0xF0; // the window starts from its own masks
    // The fixture's window was built before the name and the mask were set, so a new one is needed
    // to see what a window takes over at its start: the name, but not the mask.
    delete Child;
    Child = new TDGXChild(nullptr, 1, Session.get(), nullptr);
    EXPECT_EQ(Child->CardData[0].InactiveMask, 0u);
    EXPECT_EQ(Child->CardData[0].Name(2), "Door");
    Feed({0});
    Child->DGXCount();
    Child->UpdateDisplay(nullptr);

    // A click on input 3, which is in use, takes it out of use.
    TSignalShape* lamp = Panel(1).SignalPanel()->GetLamp(3);
    ASSERT_TRUE(lamp->OnClick);
    // Calls the handler directly in place of a mouse click. Input 3 is bit 2, hence the mask 0x4.
    lamp->OnClick(lamp);
    EXPECT_EQ(Child->CardData[0].InactiveMask, 0x4u);
    // A click changes the window's record alone; the session keeps 0xF0 until the next
    // UpdateSession.
    EXPECT_EQ(Session->FDGXData[0].InactiveMask, 0xF0u);

    Session->FDGXData[0].SetName(3, "Window");
    // Works in both directions: the window's mask goes to the session and the session's names come
    // to the window. The panel must still point at the same record afterwards, as the last check
    // on card 1 shows.
    Child->UpdateSession(1);
    EXPECT_EQ(Session->FDGXData[0].InactiveMask, 0x4u);
    EXPECT_EQ(Child->CardData[0].Name(3), "Window");
    EXPECT_EQ(Panel(1).InputData(), &Child->CardData[0]);
    // Card 2 was never shown: its record stays untouched.
    EXPECT_EQ(Session->FDGXData[1].InactiveMask, 0u);
}

TEST_F(DGXWinTest, ClosesWhenItsSessionIsReplacedByOneThatIsNoCounter) {
    QPointer<TDGXChild> guard(Child);
    TTestCounterSession other(0, false);
    Child->SessionChanged(&other);
    // SessionChanged names the new session; the window reacts to it in UpdateSession, by closing.
    Child->UpdateSession(1);
    // No event loop runs in the test, so the deferred deletion has to be delivered by hand before
    // the guard can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    // The window is gone, and clearing the pointer keeps TearDown from deleting it a second time.
    if (guard.isNull()) Child = nullptr;
}

TEST_F(DGXWinTest, BottomPanelGoesWhileAnotherWindowIsActive) {
    Feed({0});
    Child->DGXCount();
    const int h = Child->height();
    Child->SetInactiveChild();
    EXPECT_TRUE(Child->BottomPanel->isHidden());
    EXPECT_EQ(Child->height(), h - 44);
    // The card area keeps its height.
    EXPECT_EQ(Child->PanelHeight, h - 8 - 44);
    // The second call finds the panel hidden already and must not take off another 44.
    Child->SetInactiveChild();
    EXPECT_EQ(Child->height(), h - 44);
    Child->WindowActivated();
    EXPECT_FALSE(Child->BottomPanel->isHidden());
    EXPECT_EQ(Child->height(), h);
}

TEST_F(DGXWinTest, RegisteredAsViewTypeNine) {
    TAppSettings settings;
    TChildRegistry registry(settings);
    RegisterDGXView(registry);
    TMDIChild* child = registry.CreateChildView(vtDGX, Session.get(), false);
    ASSERT_NE(dynamic_cast<TDGXChild*>(child), nullptr);
    EXPECT_EQ(child->windowTitle().toStdString().find("Digital Inputs") != std::string::npos, true);
    // The window was created without the fixture's knowledge, so the test deletes it while the
    // session still exists.
    delete child;
}

TEST_F(DGXWinTest, Rendering) {
    // Names are set before the window is rebuilt, since it takes them over when it is constructed.
    Session->FDGXData[0].SetName(1, "Door");
    Session->FDGXData[0].SetName(6, "Pump");
    delete Child;
    Child = new TDGXChild(nullptr, 1, Session.get(), nullptr);
    Child->setFont(QFont("DejaVu Sans", 8));
    Feed({0x00000000, 0x0000F00F});
    Child->DGXCount();
    Child->UpdateDisplay(nullptr);
    // The first word is the reference. 0x25 has bits 0, 2 and 5 set, so inputs 1, 3 and 6 of card
    // 1 are drawn as changed, two of them with names and one without.
    Feed({0x00000025, 0x0000F00F});
    Child->UpdateDisplay(nullptr);
    const QImage image = SaveWindowPng(*Child, "DGXWin.png");
    // High inputs are orange.
    TSignalShape* high = Panel(2).SignalPanel()->GetLamp(1);
    const QPoint centre = high->mapTo(Child, high->FrontRect().center());
    EXPECT_EQ(image.pixelColor(centre), QColor(0xFF, 0x80, 0x00));
    Child->RbRight->click();
    Child->BtnChangeOrientationClick();
    // The narrowest window in column layout is where the controls would be cut first, so each is
    // compared with the width it asks for.
    Child->resize(Child->minimumSize());
    SaveWindowPng(*Child, "DGXWinColumns.png");
    for (QWidget* control : std::vector<QWidget*>{Child->RbLeft, Child->RbRight, Child->BtnClearAll,
                                                  Child->BtnShowAll, Child->BtnChangeOrientation})
        EXPECT_GE(control->width(), control->sizeHint().width()) << control->objectName().toStdString();
}

// The source dialog offers counter sessions with cards only.
TEST(DGXViewSelectionTest, ListsCounterSessionsWithCards) {
    CreateSyncList();
    {
        // The inner block ends the sessions and the dialog before the sync list they were built
        // with is freed.
        TOVNSessionItem a(-1, 0, nullptr, nullptr);
        TOVNSessionItem b(-1, 1, nullptr, nullptr);
        TOVNSessionItem c(-1, 2, nullptr, nullptr);
        TTestCounterSession d(3);
        a.SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
        b.SetOpenParams("DemoData", ctDemoNone, 0x0000FF, "Lab");
        ASSERT_TRUE(a.PHM_DM->AddDGX(DGXLine({1})));
        ASSERT_TRUE(b.PHM_DM->AddDGX(DGXLine({1, 2})));

        TFormDGXViewSelection form;
        // None of these qualifies: the null entry is skipped, and the other two have received no
        // digital-input words. The dialog then has no selection, a neutral colour field and Ok
        // disabled.
        form.FillSources({nullptr, &d, &c});
        EXPECT_EQ(form.ComboSource->count(), 0);
        EXPECT_EQ(form.SelectedSession, nullptr);
        EXPECT_EQ(form.ColorPanel->palette().color(QPalette::Window), form.palette().color(QPalette::Button));
        EXPECT_FALSE(form.BtnOk->isEnabled());

        // Filling again replaces the former list and selects the first match. The label is added
        // to the letter if there is one, so an empty label leaves just "A".
        form.FillSources({&a, nullptr, &b, &c, &d});
        ASSERT_EQ(form.ComboSource->count(), 2);
        EXPECT_EQ(form.ComboSource->itemText(0), "A");
        EXPECT_EQ(form.ComboSource->itemText(1), "B: Lab");
        EXPECT_EQ(form.SelectedSession, &a);
        // Session colours keep red in the lowest byte: 0x00FF00 is green either way, but 0x0000FF,
        // used for the second session, is red.
        EXPECT_EQ(form.ColorPanel->palette().color(QPalette::Window), QColor(0, 0xFF, 0));
        form.ComboSource->setCurrentIndex(1);
        EXPECT_EQ(form.SelectedSession, &b);
        EXPECT_EQ(form.ColorPanel->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
        EXPECT_TRUE(form.BtnOk->isEnabled());
        EXPECT_EQ(form.windowTitle(), "New Digital Inputs Window");
    }
    FreeSyncList();
}

// The simulator toggles input 1 of card 1 with every frame: fed by display ticks,
// the window shows it as changed once two frames arrived.
TEST(DGXWinSimulatorTest, SimulatorInputOneShowsAsChanged) {
    // Ending the library first gives a fresh start whatever an earlier test in the same process
    // left behind.
    Multi_Finalize();
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    CreateSyncList();
    {
        TSessionRegistry registry;
        auto owned = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        TOVNSessionItem& s = *owned;
        s.SetOpenParams("DemoData", ctDemoNone, 0, "");
        s.DemoRate = 6;
        s.DemoDGX = true;
        std::string error;
        ASSERT_TRUE(s.OpenDevice(error)) << error;
        // Ownership moves to the registry. The reference s stays valid, as moving the pointer does
        // not move the session.
        registry.Add(std::move(owned));
        auto child = std::make_unique<TDGXChild>(nullptr, 1, &s, nullptr);
        bool changed = false;
        {
            // The thread lives in a block of its own, so it has ended before the window is
            // destroyed and the device closed.
            TQTR_ReportThread thread(&event, registry);
            PollUntil(
                [&] {
                    // One display tick: the card count as the sync handler hands it, then the words.
                    if (child->CardCount != DGXCardCount(&s)) child->DGXCount();
                    child->UpdateDisplay(nullptr);
                    // Stores the result and returns it at once, so polling stops at the first
                    // change and the value can still be asserted after a timeout.
                    return changed = (child->Panels[0]->SignalPanel()->ChangedMask() & 1u) != 0;
                },
                TDeadline(), TPoll::Sleep, std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(changed);
        EXPECT_GE(child->CardCount, 1);
        EXPECT_FALSE(child->Panels[0]->isHidden());
        // The window refers to the session and goes first, while its device is still open.
        child.reset();
        s.CloseDevice(true);
    }
    FreeSyncList();
    Multi_Finalize();
}

} // namespace
