// The lamp, the lamp row and the card panel rendered offscreen: colours at known
// pixels, sizes, clicks, masks and the card record they write.
#include "components/OVN_Signals.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <gtest/gtest.h>
#include <memory>

namespace {

// These are the same colours as the packed values 0x0080FF and 0xA09E5F, where red is the lowest
// byte and blue the highest.
const QColor kHigh(255, 128, 0);
const QColor kLow(95, 158, 160);
const QColor kGrey(200, 200, 200);
const QColor kYellow(255, 255, 0);

// grab() paints the widget with its children into a pixmap, so pixel positions below are in the
// widget's own coordinates, given a device pixel ratio of 1.
QImage Render(QWidget& widget) {
    return widget.grab().toImage();
}

// The result of save() is not checked, so a picture that can't be written does not fail a test.
void SavePng(const QImage& image, const QString& name) {
    image.save(QDir::current().filePath(name), "PNG");
}

// sendEvent delivers the event before it returns, so callers can check the effect on the next
// line. No release is sent: the lamps act on the press alone.
void PressAt(QWidget* widget, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The press goes to the centre of the front square because the back strip does not react. A failed
// ASSERT leaves only this helper, not the calling test.
void ClickLamp(TSignalPanel& row, int lamp) {
    TSignalShape* shape = row.GetLamp(lamp);
    ASSERT_NE(shape, nullptr) << lamp;
    PressAt(shape, shape->FrontRect().center());
}

// isVisibleTo(&row) asks whether a lamp would show if the row did, so the count does not depend on
// the row being on screen.
int VisibleLamps(const TSignalPanel& row) {
    int n = 0;
    for (int i = 1; i <= row.Count(); ++i)
        n += row.GetLamp(i)->isVisibleTo(&row) ? 1 : 0;
    return n;
}

// A fresh row as the card panel uses it: every input in use, ShowAll off.
std::unique_ptr<TSignalPanel> RowInUse(std::uint32_t firstWord) {
    auto row = std::make_unique<TSignalPanel>();
    // The first mask a row receives switches ShowAll off. The word that follows becomes the
    // reference, so the row starts without change marks.
    row->SetInactiveMask(0);
    row->SetValue(firstWord);
    row->show();
    return row;
}

} // namespace

// At size 50 the back square covers 0..39 and the front 10..49. Pixel (30, 30) lies in both and
// proves that the front is drawn on top, (45, 45) lies in the front only, and (5, 25) and (25, 5)
// lie in the back only.
TEST(OVN_Signals, LampShowsFrontAndPeekingBackInTheStateColours) {
    TSignalShape lamp;
    lamp.SetSignalSize(50); // margin 10, squares of 40
    lamp.show();
    struct Case {
        TSignalState state;
        QColor front, back; // back invalid: no back square
        // A null name means that no picture is saved for the case.
        const char* png;
    };
    const Case cases[] = {
        {ssHigh, kHigh, QColor(), "Signals_lamp_high.png"},
        {ssLow, kLow, QColor(), nullptr},
        {ssHighLow, kHigh, kLow, "Signals_lamp_highlow.png"},
        {ssLowLow, kLow, kLow, "Signals_lamp_lowlow.png"},
        {ssLowHigh, kLow, kHigh, nullptr},
        {ssInactive, kGrey, kGrey, "Signals_lamp_inactive.png"},
    };
    for (const Case& c : cases) {
        lamp.SetSignalState(c.state);
        const QImage image = Render(lamp);
        ASSERT_EQ(image.size(), QSize(50, 50));
        if (c.png) SavePng(image, c.png);
        EXPECT_EQ(image.pixelColor(30, 30), c.front) << int(c.state);
        EXPECT_EQ(image.pixelColor(45, 45), c.front) << int(c.state);
        // The L-shaped strip left of and above the front square.
        const QColor strip = image.pixelColor(5, 25);
        const QColor top = image.pixelColor(25, 5);
        if (c.back.isValid()) {
            EXPECT_EQ(strip, c.back) << int(c.state);
            EXPECT_EQ(top, c.back) << int(c.state);
        } else {
            // Without a back square the strip shows whatever background the widget has, so the
            // test only requires that it is not the front colour.
            EXPECT_NE(strip, c.front) << int(c.state);
            EXPECT_NE(top, c.front) << int(c.state);
        }
    }
}

// At size 11 the margin is 2, so (1, 5) falls on the back strip and (6, 6) on the front. Only the
// second press may reach OnClick.
TEST(OVN_Signals, LampSizeAndClicksOnTheFrontOnly) {
    TSignalShape lamp;
    EXPECT_EQ(lamp.size(), QSize(11, 11));
    EXPECT_EQ(lamp.Margin(), 2);
    lamp.SetSignalSize(60);
    EXPECT_EQ(lamp.SignalSize(), 50);
    EXPECT_EQ(lamp.size(), QSize(50, 50));
    lamp.SetSignalSize(5);
    EXPECT_EQ(lamp.SignalSize(), 11);
    EXPECT_EQ(lamp.size(), QSize(11, 11));

    int clicks = 0;
    lamp.OnClick = [&](TSignalShape* sender) {
        EXPECT_EQ(sender, &lamp);
        ++clicks;
    };
    lamp.show();
    PressAt(&lamp, QPoint(1, 5)); // back strip
    EXPECT_EQ(clicks, 0);
    PressAt(&lamp, QPoint(6, 6));
    EXPECT_EQ(clicks, 1);
}

// The row is 13 high: a lamp of 11 with a pixel on either side. GetLamp counts from 1 and returns
// null outside 1..Count().
TEST(OVN_Signals, RowStartsGreyWith32LampsAndIgnoresBadCounts) {
    TSignalPanel row;
    row.show();
    EXPECT_EQ(row.size(), QSize(430, 13));
    EXPECT_EQ(row.Count(), 32);
    EXPECT_TRUE(row.ShowAll());
    EXPECT_EQ(VisibleLamps(row), 32);
    EXPECT_EQ(row.GetLamp(1)->SignalState(), ssInactive);
    EXPECT_EQ(row.GetLamp(1)->geometry(), QRect(1, 1, 11, 11));
    EXPECT_EQ(row.GetLamp(32)->geometry(), QRect(1 + 31 * 13 + 12, 1, 11, 11));
    EXPECT_EQ(row.GetLamp(0), nullptr);
    EXPECT_EQ(row.GetLamp(33), nullptr);

    // The pointer is kept to show that a rejected count leaves the existing lamps in place and
    // does not rebuild them.
    TSignalShape* first = row.GetLamp(1);
    row.SetCount(0);
    row.SetCount(33);
    EXPECT_EQ(row.Count(), 32);
    EXPECT_EQ(row.GetLamp(1), first);

    row.SetCount(8);
    EXPECT_EQ(row.Count(), 8);
    EXPECT_EQ(row.GetLamp(9), nullptr);
    // (430 - 12) / 8 = 52 gives lamps of the largest size, and the row height grows with them.
    EXPECT_EQ(row.GetLamp(8)->size(), QSize(50, 50));
    EXPECT_EQ(row.height(), 52);
}

TEST(OVN_Signals, FirstMaskHidesInputsOutOfUseAndLaterMasksRepaintTheLamps) {
    TSignalPanel row;
    int resizes = 0;
    row.OnResizeNeeded = [&](TSignalPanel*) { ++resizes; };
    row.show();

    // Hiding 8 inputs leaves 24, so the pitch grows from 13 to (430 - 12) / 24 = 17. The row
    // height changes with it and OnResizeNeeded fires once, which lets an owner lay itself out
    // again.
    row.SetInactiveMask(0xFF);
    EXPECT_FALSE(row.ShowAll());
    EXPECT_TRUE(row.MaskSet());
    EXPECT_EQ(VisibleLamps(row), 24);
    EXPECT_EQ(row.Separator(1), QRect(1, 1, 3, 15));
    EXPECT_EQ(row.height(), 17);
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(row.GetLamp(9)->SignalState(), ssHigh); // no word yet

    row.SetShowAll(true);
    row.SetInactiveMask(0xFF); // not the first: ShowAll stays
    EXPECT_TRUE(row.ShowAll());
    EXPECT_EQ(VisibleLamps(row), 32);

    // A new mask reaches the lamps without waiting for a new word.
    row.SetValue(0x100);
    // Bit 8 is lamp 9. The new mask takes it out of use and at the same time brings lamps 1 to 8
    // in, which show the low level of the word already held.
    row.SetInactiveMask(0x100);
    EXPECT_EQ(row.GetLamp(9)->SignalState(), ssInactive);
    EXPECT_EQ(row.GetLamp(1)->SignalState(), ssLow);
    row.SetInactiveMask(0);
    // The word did not change in between, so lamp 9 comes back as plain ssHigh with no change
    // mark.
    EXPECT_EQ(row.GetLamp(9)->SignalState(), ssHigh);

    // New lamps show the word at once, not grey until the next word.
    row.SetCount(12);
    EXPECT_EQ(row.GetLamp(9)->SignalState(), ssHigh);
    EXPECT_EQ(row.GetLamp(1)->SignalState(), ssLow);
}

TEST(OVN_Signals, RowKeepsTheChangeUntilClearedOrClicked) {
    auto row = RowInUse(0x0000000F);
    EXPECT_EQ(row->GetLamp(1)->SignalState(), ssHigh);
    EXPECT_EQ(row->GetLamp(5)->SignalState(), ssLow);

    // With 0x0F as reference, 0x1F marks lamp 5, and going back to 0x0F leaves that mark. Then
    // 0x0E marks lamp 1, so the changed mask is 0x10 | 0x01 = 0x11.
    row->SetValue(0x0000001F);
    row->SetValue(0x0000000F);
    row->SetValue(0x0000000E);
    EXPECT_EQ(row->GetLamp(5)->SignalState(), ssLowLow);
    EXPECT_EQ(row->GetLamp(1)->SignalState(), ssLowHigh);
    EXPECT_EQ(row->ChangedMask(), 0x11u);

    const QImage image = Render(*row);
    SavePng(image, "Signals_row_changes.png");
    const QPoint lamp5 = row->GetLamp(5)->geometry().topLeft();
    // In a lamp of 11 the front starts 2 pixels in, so offset (7, 7) is on the front and (1, 5) on
    // the back strip.
    EXPECT_EQ(image.pixelColor(lamp5 + QPoint(7, 7)), kLow);
    EXPECT_EQ(image.pixelColor(lamp5 + QPoint(1, 5)), kLow); // back, peeking out
    const QPoint lamp2 = row->GetLamp(2)->geometry().topLeft();
    EXPECT_EQ(image.pixelColor(lamp2 + QPoint(7, 7)), kHigh);
    EXPECT_NE(image.pixelColor(lamp2 + QPoint(1, 5)), kHigh); // no back

    // Lamp 5 is marked, so the click only accepts its change. It stays in use, and the mark of
    // lamp 1 is untouched until ClearChanges.
    ClickLamp(*row, 5);
    EXPECT_EQ(row->GetLamp(5)->SignalState(), ssLow);
    EXPECT_EQ(row->GetLamp(1)->SignalState(), ssLowHigh);
    row->ClearChanges();
    EXPECT_EQ(row->GetLamp(1)->SignalState(), ssLow);
    // Lamp 1 is low when the changes are cleared, so its bit leaves the reference: 0x0F becomes
    // 0x0E.
    EXPECT_EQ(row->Reference(), 0x0000000Eu);
    EXPECT_EQ(row->ChangedMask(), 0u);
    EXPECT_EQ(row->InactiveMask(), 0u);
}

// The first reference has input 2 high, and the input falls while out of use. Bringing it back
// must take the low level as its new reference; with the old one the lamp would show a change that
// nobody was meant to see.
TEST(OVN_Signals, ClickTakesInputsOutOfUseAndBackWithAFreshReference) {
    auto row = RowInUse(0x3);
    // Lamp 2 carries no mark, so this click takes it out of use, and with ShowAll off it
    // disappears from the row.
    ClickLamp(*row, 2);
    EXPECT_EQ(row->InactiveMask(), 0x2u);
    EXPECT_FALSE(row->GetLamp(2)->isVisibleTo(row.get())); // ShowAll is off
    EXPECT_EQ(VisibleLamps(*row), 31);

    row->SetValue(0x1); // input 2 falls while out of use: no change mark
    EXPECT_EQ(row->ChangedMask(), 0u);
    // ShowAll brings the lamp back into view, grey, so that it can be clicked again.
    row->SetShowAll(true);
    EXPECT_EQ(row->GetLamp(2)->SignalState(), ssInactive);
    ClickLamp(*row, 2);
    EXPECT_EQ(row->InactiveMask(), 0u);
    EXPECT_EQ(row->GetLamp(2)->SignalState(), ssLow);
    // Sending the same word again shows that the fresh reference holds: a stale one would turn the
    // lamp to ssLowHigh here.
    row->SetValue(0x1);
    EXPECT_EQ(row->GetLamp(2)->SignalState(), ssLow);
}

// Puts a card panel in a host 430 pixels wide, the width that gives lamps of 11. The font is set
// on the host before the panel is created because the name widths and the ink counts depend on it.
class DGXPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(430, 300);
        host->setFont(QFont("DejaVu Sans", 7));
        panel = new TDGXPanel(host.get());
        host->show();
    }

    QImage Shot() { return Render(*panel); }
    // Samples a point two thirds into the lamp rather than its exact middle. The margin is about a
    // fifth of the size, so this point lies on the front square: for a lamp of 11 it is offset 7,
    // with the front at 2..10. The lamp position is relative to the row, hence the added row
    // position.
    QColor LampCentre(const QImage& image, int lamp) {
        const QRect r = panel->SignalPanel()->GetLamp(lamp)->geometry();
        const QPoint at =
            panel->SignalPanel()->pos() + r.topLeft() + QPoint(r.width() * 2 / 3, r.height() * 2 / 3);
        return image.pixelColor(at);
    }
    int InkIn(const QImage& image, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixelColor(x, y).lightness() < 110 ? 1 : 0;
        return n;
    }

    std::unique_ptr<QWidget> host;
    // The host is the Qt parent and deletes the panel, so this pointer must not be deleted here.
    TDGXPanel* panel = nullptr;
};

// The height adds up from 20 for the bit numbers and 13 for the lamp row, and another 20 for the
// byte row, which appears only with the high bit first.
TEST_F(DGXPanelTest, RowIs33HighAnd53WithTheYellowByteRow) {
    EXPECT_EQ(panel->size(), QSize(430, 33));
    EXPECT_EQ(panel->SignalPanel()->geometry(), QRect(0, 20, 430, 13));
    EXPECT_FALSE(panel->LabelPanel()->isVisibleTo(panel));
    TDGXData card; // every input in use
    panel->SetInputData(&card);

    panel->SetLowBitFirst(false);
    EXPECT_EQ(panel->height(), 53);
    EXPECT_TRUE(panel->LabelPanel()->isVisibleTo(panel));
    EXPECT_EQ(panel->LabelPanel()->geometry(), QRect(0, 33, 430, 20));

    panel->SetValue(0x12AB00FF);
    const char* expected[] = {"0xFF=255", "0x00=0", "0xAB=171", "0x12=18"};
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(panel->ByteLabel(i)->text().toStdString(), expected[i - 1]) << i;
    EXPECT_EQ(panel->GetValue(), 0x12AB00FFu);
    // High bit first: byte 4 at the left end, byte 1 right of separator 1.
    EXPECT_EQ(panel->ByteLabel(4)->x(), 3);
    // Separator 1 divides byte 1 from byte 2. With the high bit first, byte 1 lies to its right,
    // so its label starts just after the separator's 3 pixels.
    EXPECT_EQ(panel->ByteLabel(1)->x(), panel->SignalPanel()->Separator(1).left() + 3);
    EXPECT_LT(panel->ByteLabel(3)->x(), panel->ByteLabel(2)->x());
    EXPECT_LT(panel->ByteLabel(2)->x(), panel->ByteLabel(1)->x());
    EXPECT_EQ(panel->ByteLabel(0), nullptr);
    EXPECT_EQ(panel->ByteLabel(5), nullptr);

    const QImage image = Shot();
    SavePng(image, "Signals_card_highbitfirst.png");
    // The byte row covers y from 33 to 52. This point is near its lower left corner, clear of the
    // label text.
    EXPECT_EQ(image.pixelColor(2, 51), kYellow);
    EXPECT_EQ(LampCentre(image, 1), kHigh);  // bit 0 set, at the right end
    EXPECT_EQ(LampCentre(image, 9), kLow);   // byte 2 is 0
    EXPECT_EQ(LampCentre(image, 32), kLow);  // 0x12: bit 31 clear
    EXPECT_EQ(LampCentre(image, 29), kHigh); // 0x12: bit 28 set
    EXPECT_GT(panel->SignalPanel()->GetLamp(1)->x(), panel->SignalPanel()->GetLamp(32)->x());
    // Byte labels and bit numbers carry ink.
    const QRect label1 = panel->ByteLabel(1)->geometry().translated(panel->LabelPanel()->pos());
    // The label's geometry is relative to the byte row, so it was moved by that row's position to
    // match the image.
    EXPECT_GT(InkIn(image, label1), 10);
    EXPECT_GT(InkIn(image, QRect(0, 0, 430, 20)), 100);

    // Wider cards get larger lamps: 583 pixels give lamps of 15.
    panel->resize(583, panel->height());
    // (583 - 12) / 32 = 17 gives a lamp row 17 high, and 20 + 17 + 20 = 57. Without the byte row
    // 37 remains.
    EXPECT_EQ(panel->height(), 57);
    EXPECT_EQ(panel->SignalPanel()->GetLamp(1)->size(), QSize(15, 15));
    EXPECT_EQ(panel->ByteLabel(1)->x(), panel->SignalPanel()->Separator(1).left() + 3);
    panel->SetLowBitFirst(true);
    EXPECT_EQ(panel->height(), 37);
}

// The record's mask goes to the row when it is bound, and each click that changes the mask is
// written back into the same record. Names become tooltips, and an input without a name has an
// empty one.
TEST_F(DGXPanelTest, BoundRecordGetsTheMaskAndGivesItsNames) {
    TDGXData card;
    card.InactiveMask = 0xFFFFFF00u; // inputs 1..8 in use
    card.SetName(1, "Door open");
    card.SetName(3, "Pump");
    panel->SetInputData(&card);
    EXPECT_EQ(panel->InputData(), &card);
    EXPECT_FALSE(panel->SignalPanel()->ShowAll());
    EXPECT_EQ(VisibleLamps(*panel->SignalPanel()), 8);
    EXPECT_EQ(panel->SignalPanel()->GetLamp(1)->toolTip(), "Door open");
    EXPECT_EQ(panel->SignalPanel()->GetLamp(2)->toolTip(), "");
    const QFontMetrics metrics(panel->font());
    // The width is that of the longest name together with the ": " put before it.
    EXPECT_EQ(panel->MaxLabelWidth(), metrics.horizontalAdvance(": Door open"));

    panel->SetValue(0x5);
    ClickLamp(*panel->SignalPanel(), 2); // in use: taken out of use
    // Lamp 2 is bit 1, so 0xFFFFFF00 becomes 0xFFFFFF02. The word 0x5 was the first one, so the
    // lamp had no mark and the click took it out of use.
    EXPECT_EQ(card.InactiveMask, 0xFFFFFF02u);
    EXPECT_EQ(VisibleLamps(*panel->SignalPanel()), 7);

    panel->SetShowAll(true);
    ClickLamp(*panel->SignalPanel(), 20); // out of use: taken into use
    // Lamp 20 is bit 19, or 0x00080000. Clearing it turns 0xFFFFFF02 into 0xFFF7FF02.
    EXPECT_EQ(card.InactiveMask, 0xFFF7FF02u);
    EXPECT_EQ(panel->SignalPanel()->GetLamp(20)->SignalState(), ssLow);

    const QImage image = Shot();
    SavePng(image, "Signals_card_showall.png");
    EXPECT_EQ(LampCentre(image, 1), kHigh);
    EXPECT_EQ(LampCentre(image, 2), kGrey);
    EXPECT_EQ(LampCentre(image, 20), kLow);
    EXPECT_EQ(LampCentre(image, 21), kGrey);

    // Unbinding keeps the lamps and stops the writes.
    panel->SetInputData(nullptr);
    // Lamp 20 is in use and unmarked, so this click would set bit 19 again. The record keeps its
    // old mask because it is no longer bound.
    ClickLamp(*panel->SignalPanel(), 20);
    EXPECT_EQ(card.InactiveMask, 0xFFF7FF02u);
    EXPECT_EQ(panel->SignalPanel()->GetLamp(1)->toolTip(), "");
}

// With no record bound the row's own mask holds the result of the click. ShowAll is turned on
// before the picture is taken, since the lamp just taken out of use would otherwise be hidden.
TEST_F(DGXPanelTest, ClickWithoutRecordTurnsTheLampGrey) {
    panel->SignalPanel()->SetInactiveMask(0);
    panel->SetValue(0x1);
    ClickLamp(*panel->SignalPanel(), 1);
    EXPECT_EQ(panel->InputData(), nullptr);
    EXPECT_EQ(panel->SignalPanel()->InactiveMask(), 0x1u);
    panel->SetShowAll(true);
    EXPECT_EQ(LampCentre(Shot(), 1), kGrey);
}

TEST_F(DGXPanelTest, ColumnShowsNamesBesideTheLamps) {
    TDGXData card;
    card.SetName(1, "Door open");
    card.SetName(2, "Pump");
    panel->SetInputData(&card);
    panel->SetLowBitFirst(false);
    panel->SetHorizontal(false);
    // In a column the lamps follow the height: (450 - 12) / 32 gives pitch 13. The panel sets its
    // width from its contents, so the current width is simply passed on.
    panel->resize(panel->width(), 450);
    panel->SetValue(0x80000001u);

    TSignalPanel* lamps = panel->SignalPanel();
    EXPECT_FALSE(lamps->Horizontal());
    EXPECT_EQ(lamps->geometry(), QRect(0, 0, 13, 450));
    // From left to right stand the lamps, the names and the byte labels. The name area is the
    // widest label plus 20 pixels. QRect::right() is the last pixel inside, so the next part
    // starts at right() + 1.
    EXPECT_EQ(panel->PaintBox()->geometry(), QRect(13, 0, panel->MaxLabelWidth() + 20, 450));
    const QRect bytes = panel->LabelPanel()->geometry();
    EXPECT_EQ(bytes.topLeft(), QPoint(panel->PaintBox()->geometry().right() + 1, 0));
    EXPECT_EQ(bytes.height(), 450);
    EXPECT_GE(bytes.width(), 64);
    for (int i = 1; i <= 4; ++i)
        EXPECT_LE(panel->ByteLabel(i)->geometry().right(), bytes.width() - 1) << i; // nothing clipped
    EXPECT_EQ(panel->width(), panel->LabelPanel()->geometry().right() + 1);
    EXPECT_EQ(panel->ByteLabel(4)->pos(), QPoint(2, 2));
    // The column runs from lamp 32 down to lamp 1, so byte 4 is labelled at the top and byte 1
    // just below separator 1.
    EXPECT_EQ(panel->ByteLabel(1)->y(), lamps->Separator(1).top() + 3);
    EXPECT_GT(lamps->GetLamp(1)->y(), lamps->GetLamp(32)->y());

    const QImage image = Shot();
    SavePng(image, "Signals_card_column.png");
    EXPECT_EQ(LampCentre(image, 1), kHigh);
    EXPECT_EQ(LampCentre(image, 32), kHigh);
    EXPECT_EQ(LampCentre(image, 2), kLow);
    // The name of input 1 stands beside its lamp, well past the bit number.
    const QRect lamp1 = lamps->GetLamp(1)->geometry();
    const int x0 = panel->PaintBox()->x();
    EXPECT_GT(InkIn(image, QRect(x0 + 25, lamp1.top(), 40, lamp1.height())), 10);
    const QRect lamp5 = lamps->GetLamp(5)->geometry();
    // Input 5 has no name, so the same area beside its lamp must stay empty. This also shows that
    // the bit number ends before the 25 pixels skipped here.
    EXPECT_EQ(InkIn(image, QRect(x0 + 25, lamp5.top(), 40, lamp5.height())), 0);
    EXPECT_EQ(image.pixelColor(panel->LabelPanel()->x() + 60, 440), kYellow);

    panel->SetHorizontal(true);
    // A row takes its length from the width, so 430 is set again after the column's narrower or
    // wider layout. The high bit is still first, so the byte row counts and the height is 20 + 13
    // + 20.
    panel->resize(430, panel->height());
    EXPECT_EQ(panel->height(), 53);
    EXPECT_EQ(lamps->geometry(), QRect(0, 20, 430, 13));
}
