#pragma once

// The 16 x 16 menu image of a session: its colour with its letter centred in
// the contrast colour.

#include <QColor>
#include <QImage>

#include "sessions/App_Sessions.h"

constexpr int CSessionBitmapSize = 16;

// $BBGGRR to a Qt colour; system colours (top bit set) become the button face.
QColor ColorOfTColor(TColor color);
QImage DrawSessionBitmap(const TSessionBitmap& bitmap);
