/*
 * Paints a session's letter on a small square in the session's colour. DrawSessionBitmap converts
 * both colours with ColorOfTColor, then measures the letter to place it.
 */
#include "sessions/ui/QTR_SessionBitmap.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>

QColor ColorOfTColor(TColor color) {
    if (color < 0) return QGuiApplication::palette().color(QPalette::Button);
    // Red is the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QImage DrawSessionBitmap(const TSessionBitmap& bitmap) {
    QImage image(CSessionBitmapSize, CSessionBitmapSize, QImage::Format_ARGB32);
    image.fill(ColorOfTColor(bitmap.Color));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ColorOfTColor(bitmap.TextColor));
    const QString text(QChar::fromLatin1(bitmap.Letter));
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.tightBoundingRect(text);
    // Centred on the glyph's own ink, not its line box, so the letter sits in the
    // middle of such a small square.
    const int x = std::max(0, (CSessionBitmapSize - bounds.width()) / 2) - bounds.left();
    // drawText takes the baseline, and bounds.top() is negative above it. A glyph 9 high with top
    // -9 gives 3 + 9 = 12, so its ink covers rows 3 to 11.
    const int y = std::max(0, (CSessionBitmapSize - bounds.height()) / 2) - bounds.top();
    painter.drawText(x, y, text);
    return image;
}
