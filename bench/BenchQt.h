#pragma once

#include <QApplication>
#include <QImage>

// The one application object of the benchmark program (offscreen unless
// QT_QPA_PLATFORM says otherwise), made on first use.
QApplication& BenchApp();

// FNV-1a over the pixels: a speed change must leave it as it was.
double PictureDigest(const QImage& image);
