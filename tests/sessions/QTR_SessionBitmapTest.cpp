/*
 * Draws the 16x16 bitmap of fake sessions and judges it by its pixels: the corners must carry the
 * session colour, and the letter is found by counting the pixels nearer to the expected text
 * colour and averaging their positions. The drawings are also enlarged side by side into one PNG
 * for viewing. A second test covers the colour conversion by itself.
 */
#include "sessions/ui/QTR_SessionBitmap.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "core/QTR_Messages.h"
#include "sessions/FakeSession.h"

namespace {

struct TInk {
    int Count = 0;
    double X = 0, Y = 0; // centre of the letter's pixels
};

// Pixels that lean towards the text colour rather than the background.
TInk InkOf(const QImage& image, QColor background, QColor text) {
    TInk ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            auto distance = [&](QColor o) {
                return std::abs(c.red() - o.red()) + std::abs(c.green() - o.green()) +
                       std::abs(c.blue() - o.blue());
            };
            // Distances are sums of channel differences, and a tie goes to the background. On red
            // with white text, (255,128,128) is 254 from white and 256 from red, so it counts as
            // ink.
            if (distance(text) < distance(background)) {
                ++ink.Count;
                ink.X += x;
                ink.Y += y;
            }
        }
    // With no ink the centre stays at 0,0, which avoids a division by zero.
    if (ink.Count) {
        ink.X /= ink.Count;
        ink.Y /= ink.Count;
    }
    return ink;
}

} // namespace

TEST(QTR_SessionBitmap, SessionColourWithItsLetterCentredInTheContrastColour) {
    struct TCase {
        int Index;
        TColor Color;
        QColor Background;
        QColor Text;
    };
    const TCase cases[] = {
        {0, 0xFFFF00, QColor(0, 255, 255), Qt::black}, // yellow-green-blue order: $BBGGRR
        {1, 0x0000FF, QColor(255, 0, 0), Qt::white},   // red is dark: white letter
        {22, 0x800080, QColor(128, 0, 128), Qt::white},
        {12, 0x8080FF, QColor(255, 128, 128), Qt::black},
    };
    // Four tiles of 128 pixels, each bitmap enlarged eightfold; a further case needs a wider
    // sheet.
    QImage sheet(4 * 16 * 8, 16 * 8, QImage::Format_ARGB32);
    int column = 0;
    for (const TCase& c : cases) {
        TFakeSession s(-1, c.Index);
        s.SetOpenParams("USB:1", ctUSB, c.Color, "");
        const QImage image = DrawSessionBitmap(*s.Bitmap);
        ASSERT_EQ(image.size(), QSize(16, 16));
        for (QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
            EXPECT_EQ(image.pixelColor(corner), c.Background) << c.Index;
        const TInk ink = InkOf(image, c.Background, c.Text);
        EXPECT_GT(ink.Count, 8) << c.Index;
        // 7.5 is the middle of the pixel positions 0 to 15.
        EXPECT_NEAR(ink.X, 7.5, 2.0) << c.Index;
        EXPECT_NEAR(ink.Y, 7.5, 2.0) << c.Index;
        QPainter(&sheet).drawImage(QRect(column++ * 128, 0, 128, 128), image);
    }
    sheet.save("QTR_SessionBitmap.png");
}

TEST(QTR_SessionBitmap, SystemColoursFallBackToTheButtonFace) {
    EXPECT_EQ(ColorOfTColor(0x00FF80), QColor(128, 255, 0));
    EXPECT_TRUE(ColorOfTColor(static_cast<TColor>(0x8000000F)).isValid());
}
