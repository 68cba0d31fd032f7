#include "components/OVN_Plot.h"

#include "components/OVN_Colors.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/OVN_Utils.h"

namespace {

constexpr std::uint32_t CWhite = 0xFFFFFF;
constexpr std::uint32_t CBlack = 0x000000;
constexpr std::uint32_t CSilver = 0xC0C0C0;
constexpr std::uint32_t CPurple = 0x800080;
constexpr std::uint32_t CRed = 0x0000FF;

// Space between a label and the anchor it is aligned to.
constexpr int CLabelInset = 8;
constexpr int CCaptionLeft = 12;
constexpr int CMessageLeft = 18;
constexpr int CMessageRightGap = 10;
constexpr int CTimeLabelTop = 6;

QRgb RgbOf(std::uint32_t color) {
    return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The persistence words that hold plot rows (CPlotTop .. plotBottom - 1) when
// bit b of word w is row 32 w + b - offset, and the masks of the rows inside
// in the first and last of them.
struct TPersistRows {
    std::size_t FirstWord = 0;
    std::size_t EndWord = 0;
    std::uint32_t FirstMask = 0;
    std::uint32_t LastMask = 0;
    std::int64_t Offset = 0;
};

TPersistRows MakePersistRows(int offset, int plotBottom) {
    TPersistRows r;
    r.Offset = offset;
    const std::int64_t lo = static_cast<std::int64_t>(CPlotTop) + offset;   // first bit index inside
    const std::int64_t hi = static_cast<std::int64_t>(plotBottom) + offset; // first bit index after
    if (hi <= 0 || hi <= lo) return r;
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    r.FirstWord = static_cast<std::size_t>(first / 32);
    r.EndWord = static_cast<std::size_t>((hi + 31) / 32);
    r.FirstMask = ~0u << (first % 32);
    const std::int64_t lastBits = hi - 32 * static_cast<std::int64_t>(r.EndWord - 1); // 1 .. 32
    r.LastMask = lastBits >= 32 ? ~0u : (1u << lastBits) - 1u;
    return r;
}

// Rows y0 .. y1 of one persistence column in one colour.
struct TPersistRun {
    std::int32_t Y0 = 0;
    std::int32_t Y1 = 0;
    QRgb Rgb = 0;
};

// One column of stacked persistence layers, words rows.FirstWord ..
// rows.EndWord - 1 with the rows outside the plot masked off. The layers go
// from the last to the first and each hands on only the rows no later layer
// has taken (marked in taken[], rows.EndWord words): every row gets the
// colour it had when the layers were drawn one over the other, once.
template <class TSink>
void CollectPersistColumn(std::span<const TOVN_Plot::TPersistLayer> layers, std::size_t k,
                          const TPersistRows& rows, std::uint32_t* taken, TSink&& sink) {
    std::fill(taken + rows.FirstWord, taken + rows.EndWord, 0u);
    for (std::size_t i = layers.size(); i-- > 0;) {
        const TOVN_Plot::TPersistLayer& layer = layers[i];
        if (!layer.Columns || k >= layer.Columns->size()) continue;
        const auto& column = (*layer.Columns)[k];
        const std::uint32_t* words = column.data();
        const std::size_t end = std::min(column.size(), rows.EndWord);
        const QRgb rgb = RgbOf(layer.Color);
        for (std::size_t w = rows.FirstWord; w < end; ++w) {
            // Most words are empty: skip them in a tight loop, two at a time.
            while (w + 1 < end && (words[w] | words[w + 1]) == 0)
                w += 2;
            if (w < end && words[w] == 0) ++w;
            if (w >= end) break;
            std::uint32_t bits = words[w];
            if (w == rows.FirstWord) bits &= rows.FirstMask;
            if (w + 1 == rows.EndWord) bits &= rows.LastMask;
            bits &= ~taken[w];
            if (bits == 0) continue;
            taken[w] |= bits;
            const int y0 = static_cast<int>(32 * static_cast<std::int64_t>(w) - rows.Offset);
            while (bits != 0) {
                const int b = std::countr_zero(bits);
                const int n = std::countr_one(bits >> b);
                sink(y0 + b, y0 + b + n - 1, rgb);
                bits = n + b >= 32 ? 0 : bits & ~(((1u << n) - 1u) << b);
            }
        }
    }
}

// Writes pixels straight into an RGB32 image: the many one-column steps of a
// full rebuild cost too much through a painter. Every write is clipped.
class TPixelWriter {
public:
    explicit TPixelWriter(QImage& image)
        : FBits(image.bits()), FStride(image.bytesPerLine() / 4), FWidth(image.width()),
          FHeight(image.height()) {}

    void Put(int x, int y, QRgb rgb) {
        if (x >= 0 && x < FWidth && y >= 0 && y < FHeight) Row(y)[x] = rgb;
    }
    // Rows y0 .. y1 inclusive.
    void VLine(int x, int y0, int y1, QRgb rgb) {
        if (x < 0 || x >= FWidth) return;
        if (y0 > y1) std::swap(y0, y1);
        y0 = std::max(y0, 0);
        y1 = std::min(y1, FHeight - 1);
        if (y0 > y1) return;
        QRgb* p = Row(y0) + x;
        const std::ptrdiff_t s = FStride;
        int n = y1 - y0 + 1;
        for (; n >= 4; n -= 4, p += 4 * s) {
            p[0] = rgb;
            p[s] = rgb;
            p[2 * s] = rgb;
            p[3 * s] = rgb;
        }
        for (; n > 0; --n, p += s)
            *p = rgb;
    }
    // Columns x0 .. x1 inclusive.
    void HLine(int y, int x0, int x1, QRgb rgb) {
        if (y < 0 || y >= FHeight) return;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, FWidth - 1);
        if (x0 <= x1) std::fill(Row(y) + x0, Row(y) + x1 + 1, rgb);
    }
    // Columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
    void Fill(int x0, int y0, int x1, int y1, QRgb rgb) {
        for (int y = std::max(y0, 0); y < std::min(y1, FHeight); ++y)
            HLine(y, x0, x1 - 1, rgb);
    }
    // Dots on every second pixel counted from the frame line at x = 4 (or
    // y = 8), the frame pixel itself left alone; the gaps stay untouched.
    void DottedH(int y, int x0, int x1) {
        const QRgb silver = RgbOf(CSilver);
        for (int x = x0 + 2; x < x1; x += 2)
            Put(x, y, silver);
    }
    void DottedV(int x, int y0, int y1) {
        const QRgb silver = RgbOf(CSilver);
        for (int y = y0 + 2; y < y1; y += 2)
            Put(x, y, silver);
    }
    // The line between two neighbouring columns: the first half of the rows
    // in column x, the rest in column x + 1.
    void Step(int x, int ya, int yb, QRgb rgb) {
        const int dy = yb - ya;
        // Both columns and both rows inside: nothing to clip.
        if (x >= 0 && x + 1 < FWidth && ya >= 0 && ya < FHeight && yb >= 0 && yb < FHeight) {
            if (dy == 0) {
                Row(ya)[x] = rgb;
                Row(yb)[x + 1] = rgb;
                return;
            }
            const int half = std::abs(dy) / 2;
            if (dy > 0) {
                Run(x, ya, ya + half, rgb);
                Run(x + 1, ya + half + 1, yb, rgb);
            } else {
                Run(x, ya - half, ya, rgb);
                Run(x + 1, yb, ya - half - 1, rgb);
            }
            return;
        }
        if (dy == 0) {
            Put(x, ya, rgb);
            Put(x + 1, yb, rgb);
            return;
        }
        const int s = dy < 0 ? -1 : 1;
        const int half = std::abs(dy) / 2;
        VLine(x, ya, ya + s * half, rgb);
        VLine(x + 1, ya + s * (half + 1), yb, rgb);
    }

    // One column of stacked persistence layers (see CollectPersistColumn),
    // each pixel written once.
    void PersistColumn(std::span<const TOVN_Plot::TPersistLayer> layers, std::size_t k, int x,
                       const TPersistRows& rows, std::uint32_t* taken) {
        CollectPersistColumn(layers, k, rows, taken, [&](int y0, int y1, QRgb rgb) { Run(x, y0, y1, rgb); });
    }
    // Rows y0 .. y1 - 1 of column x, all inside the picture, have the colour
    // of row y0 up to the row returned.
    int SameColorEnd(int x, int y0, int y1) {
        const QRgb* p = Row(y0) + x;
        const QRgb rgb = *p;
        int y = y0 + 1;
        for (; y < y1; ++y) {
            p += FStride;
            if (*p != rgb) break;
        }
        return y;
    }
    QRgb At(int x, int y) { return Row(y)[x]; }
    // Kept runs of one column, all inside the picture.
    void PersistRuns(int x, const std::vector<TPersistRun>& runs) {
        for (const TPersistRun& r : runs)
            Run(x, r.Y0, r.Y1, r.Rgb);
    }

private:
    // Rows y0 .. y1 of column x, all inside the picture.
    void Run(int x, int y0, int y1, QRgb rgb) {
        QRgb* p = Row(y0) + x;
        for (int n = y1 - y0 + 1; n > 0; --n, p += FStride)
            *p = rgb;
    }
    QRgb* Row(int y) { return reinterpret_cast<QRgb*>(FBits + static_cast<std::ptrdiff_t>(y) * FStride * 4); }

    uchar* FBits;
    int FStride;
    int FWidth;
    int FHeight;
};

// Text on a filled box, as the unit captions and labels are drawn.
void TextOut(QPainter& p, int left, int top, const QString& text, std::uint32_t back, std::uint32_t fore) {
    const QFontMetrics fm = p.fontMetrics();
    p.fillRect(left, top, fm.horizontalAdvance(text), fm.height(), QColor::fromRgb(RgbOf(back)));
    p.setPen(QColor::fromRgb(RgbOf(fore)));
    p.drawText(left, top + fm.ascent(), text);
}

} // namespace

// The composited persistence of one axis: per column of the owner's ring
// its runs, sorted by row, neighbours of one colour joined. Valid for the
// owner's stamps, layers and plot rows it was made for.
struct TOVN_Plot::TPersistCache {
    struct TLayerKey {
        const std::vector<TPersistColumn>* Columns = nullptr;
        std::size_t Size = 0;
        std::uint32_t Color = 0;
        bool operator==(const TLayerKey&) const = default;
    };
    const TPersistStamps* Stamps = nullptr;
    std::uint64_t LastClock = 0;
    std::int64_t Offset = 0;
    int PlotBottom = 0;
    std::vector<TLayerKey> Layers;
    // Per column the owner's clock + 1 when its runs were made, 0 for none.
    std::vector<std::uint64_t> Built;
    std::vector<std::vector<TPersistRun>> Runs;

    // Forgets every column unless stamps, layers and rows are those it was made for.
    void Prepare(const TPersistStamps* stamps, std::span<const TPersistLayer> layers, std::int64_t offset,
                 int plotBottom, std::size_t columns) {
        bool same = Stamps == stamps && stamps->Clock >= LastClock && Offset == offset &&
                    PlotBottom == plotBottom && Layers.size() == layers.size();
        for (std::size_t i = 0; same && i < layers.size(); ++i) {
            const TPersistLayer& l = layers[i];
            same = Layers[i] == TLayerKey{l.Columns, l.Columns ? l.Columns->size() : 0, l.Color};
        }
        if (!same) {
            Stamps = stamps;
            Offset = offset;
            PlotBottom = plotBottom;
            Layers.clear();
            for (const TPersistLayer& l : layers)
                Layers.push_back({l.Columns, l.Columns ? l.Columns->size() : 0, l.Color});
            std::fill(Built.begin(), Built.end(), 0u);
        }
        LastClock = stamps->Clock;
        if (Built.size() < columns) {
            Built.resize(columns, 0u);
            Runs.resize(columns);
        }
    }

    bool Valid(std::size_t k) const {
        const std::uint64_t changed =
            std::max(Stamps->AllChanged, k < Stamps->Column.size() ? Stamps->Column[k] : std::uint64_t{0});
        return Built[k] > changed;
    }

    // Draws column k of the layers at x and keeps what it drew: the rows
    // taken - the union the layers left in taken[] - are read back from the
    // picture top down into runs, neighbours of one colour joined.
    void Build(std::size_t k, std::span<const TPersistLayer> layers, const TPersistRows& rows,
               std::uint32_t* taken, TPixelWriter& px, int x) {
        px.PersistColumn(layers, k, x, rows, taken);
        std::vector<TPersistRun>& runs = Runs[k];
        runs.clear();
        for (std::size_t w = rows.FirstWord; w < rows.EndWord; ++w) {
            std::uint32_t bits = taken[w];
            const int y0 = static_cast<int>(32 * static_cast<std::int64_t>(w) - rows.Offset);
            while (bits != 0) {
                const int b = std::countr_zero(bits);
                const int n = std::countr_one(bits >> b);
                // Rows ya .. ye - 1 are set; split them where the colour changes.
                const int ye = y0 + b + n;
                int ya = y0 + b;
                while (ya < ye) {
                    const QRgb rgb = px.At(x, ya);
                    const int y = px.SameColorEnd(x, ya, ye);
                    if (!runs.empty() && runs.back().Y1 + 1 == ya && runs.back().Rgb == rgb)
                        runs.back().Y1 = y - 1;
                    else
                        runs.push_back({ya, y - 1, rgb});
                    ya = y;
                }
                bits = n + b >= 32 ? 0 : bits & ~(((1u << n) - 1u) << b);
            }
        }
        Built[k] = Stamps->Clock + 1;
    }
};

TOVN_Plot::TOVN_Plot(QWidget* owner) : TOVN_Plot(owner, LargestScreenHeight()) {}

TOVN_Plot::TOVN_Plot(QWidget* owner, int largestScreenHeight) : QWidget(owner) {
    FPersistCenter = std::max(0, largestScreenHeight) / 2;
    for (TOVN_PlotAxis& a : FAxis)
        a.LineStart.fill(true);
    // The picture covers every pixel; nothing needs erasing before a copy.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, 320, 250);
}

TOVN_Plot::~TOVN_Plot() = default;

int TOVN_Plot::LargestScreenHeight() {
    int h = 0;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) h = primary->geometry().height();
    for (const QScreen* s : QGuiApplication::screens())
        h = std::max(h, s->geometry().height());
    return h;
}

TOVN_PlotAxis* TOVN_Plot::AxisOf(int axis) {
    return axis == 1 || axis == 2 ? &FAxis[static_cast<std::size_t>(axis - 1)] : nullptr;
}

const TOVN_PlotAxis& TOVN_Plot::GetAxis(int axis) const {
    return FAxis[axis == 2 ? 1 : 0];
}

void TOVN_Plot::SetFormatSettings(const TFormatSettings& settings) {
    FFormatSettings = settings;
    if (!HasBitmap()) return;
    DrawTimeAxis();
    DrawScale(1);
    if (FRightAxis) DrawScale(2);
    PaintBitmap();
}

void TOVN_Plot::SetAdjustWidth(int step) {
    FAdjustWidth = step;
    CalculatePlotWidth();
}

int TOVN_Plot::GetPlotWidth() {
    if (FPlotRight == 0) CalculatePlotWidth();
    return FPlotRight - CPlotLeft;
}

void TOVN_Plot::SetIntervalMs(std::int32_t ms) {
    if (ms < 0) ms = 1;
    if (ms == FIntervalMs) return;
    FIntervalMs = ms;
    if (!HasBitmap()) return;
    DrawTimeAxis();
    PaintBitmap();
}

void TOVN_Plot::SetRightAxis(bool on) {
    if (on == FRightAxis) return;
    FRightAxis = on;
    CalculatePlotWidth();
    ResetDraw();
}

void TOVN_Plot::SetAxisColor(int axis, std::uint32_t color) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || a->Color == color) return;
    a->Color = color;
    RedrawScale(axis);
}

void TOVN_Plot::SetAxisCaption(int axis, const std::string& text) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || a->Caption == text) return;
    a->Caption = text;
    RedrawScale(axis);
}

void TOVN_Plot::SetAxisExponent(int axis, bool on) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || a->Exponent == on) return;
    a->Exponent = on;
    RedrawScale(axis);
}

void TOVN_Plot::SetAxisCenter(int axis, bool centered, double value) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a) return;
    if (centered && a->Centered && a->CenterValue == value) return;
    a->Centered = centered;
    if (centered) a->CenterValue = value;
    RedrawScale(axis);
}

void TOVN_Plot::SetAxisUnitsPerDiv(int axis, double unitsPerDiv) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || a->UnitsPerDiv == unitsPerDiv) return;
    a->UnitsPerDiv = unitsPerDiv;
    const TUnitPrefix unit = UnitPrefixFor(unitsPerDiv, a->Exponent);
    a->Prefix = unit.Prefix;
    a->Factor = unit.Factor;
    a->Decimals = UnitDecimals(unitsPerDiv, a->CenterValue);
    RedrawScale(axis);
}

void TOVN_Plot::RedrawScale(int axis) {
    if (!HasBitmap() || !AxisShown(axis)) return;
    DrawScale(axis);
    PaintBitmap();
}

void TOVN_Plot::ResetDraw() {
    for (TOVN_PlotAxis& a : FAxis)
        a.LabelWidth = 0;
    FFirstDraw = true;
    if (!HasBitmap()) return;
    DrawFrame();
    RaiseDrawMeasurement();
    PaintBitmap();
}

void TOVN_Plot::ResetLineStarts() {
    for (TOVN_PlotAxis& a : FAxis)
        a.LineStart.fill(true);
}

void TOVN_Plot::RaiseDrawMeasurement() {
    // An owner that rebuilds the picture from inside its handler gets no
    // second call: it is drawing already, and the call would recurse.
    if (!OnDrawMeasurement || FRebuilding) return;
    // The owner redraws every channel across the whole width; the scales are
    // drawn once afterwards instead of after each channel.
    FPendingScales = {false, false};
    FLastPendingScale = 2;
    FRebuilding = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FRebuilding};
    OnDrawMeasurement(this);
    for (int a = 1; a <= 2; ++a)
        if (FPendingScales[static_cast<std::size_t>(a - 1)] && AxisShown(a)) DrawScale(a);
}

void TOVN_Plot::DoPlotResize() {
    const int w = width();
    const int h = height();
    FBitmap = w > 0 && h > 0 ? QImage(w, h, QImage::Format_RGB32) : QImage();
    FPlotBottom = h - CTimeAxisHeight;
    FCenterY = static_cast<int>(std::nearbyint(FPlotBottom * 0.5));
    for (TOVN_PlotAxis& a : FAxis)
        a.LastY.fill(-1);
    CalculatePlotWidth();
    ResetDraw();
}

void TOVN_Plot::CalculatePlotWidth() {
    const TPlotWidth pw = ::CalculatePlotWidth(width(), FAdjustWidth);
    FPlotRight = pw.PlotRight;
    FFrameRight = pw.FrameRight;
}

void TOVN_Plot::DrawFrame() {
    {
        TPixelWriter px(FBitmap);
        px.Fill(0, 0, FBitmap.width(), FBitmap.height(), RgbOf(CWhite));
        const QRgb black = RgbOf(CBlack);
        px.VLine(CPlotLeft, CPlotTop, FPlotBottom, black);
        px.HLine(FPlotBottom, CPlotLeft, FFrameRight, black);
        px.VLine(FFrameRight, CPlotTop, FPlotBottom, black);
        px.HLine(CPlotTop, CPlotLeft, FFrameRight, black);
        // The band right of the columns; the top frame line stays closed.
        px.Fill(FPlotRight, CPlotTop + 1, FFrameRight, FPlotBottom, RgbOf(CSilver));
    }
    DrawGrid();
    DrawScale(1);
    if (FRightAxis) DrawScale(2);
    DrawVerticalGrid(FFrameRight);
    PaintBitmap();
    FFirstDraw = false;
    DrawTimeAxis();
}

void TOVN_Plot::DrawGrid() {
    const TGridRows g = GridRows(FCenterY);
    bool lineOnCentre = false;
    if (!FFirstDraw)
        for (const TOVN_PlotAxis& a : FAxis)
            lineOnCentre =
                lineOnCentre || std::find(a.LastY.begin(), a.LastY.end(), FCenterY) != a.LastY.end();
    TPixelWriter px(FBitmap);
    for (int i = -g.N; i <= g.N; ++i) {
        const int y = GridLineY(FCenterY, i, g.D);
        if (i == 0 && lineOnCentre) continue;
        // Lines that fall on or beyond the frame lines would dot them.
        if (y <= CPlotTop || y >= FPlotBottom) continue;
        px.DottedH(y, CPlotLeft, FFrameRight);
    }
}

void TOVN_Plot::DrawVerticalGrid(int rightLimit) {
    TPixelWriter px(FBitmap);
    for (int x = CPlotDivision + CPlotLeft; x < rightLimit; x += CPlotDivision)
        px.DottedV(x, CPlotTop, FPlotBottom);
}

void TOVN_Plot::DrawScale(int axis) {
    TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || !HasBitmap()) return;
    const TGridRows g = GridRows(FCenterY);
    QPainter p(&FBitmap);
    p.setFont(font());
    const QFontMetrics fm = p.fontMetrics();
    const int h = static_cast<int>(std::nearbyint(fm.height() * 0.5));
    const int anchor = axis == 1 ? CLabelInset : FFrameRight - CLabelInset;
    for (int i = -g.N; i <= g.N; ++i) {
        const int row = GridLineY(FCenterY, i, g.D);
        // A row on a frame line has no grid line; a label close to one would
        // vanish under the unit caption there.
        if (row <= CPlotTop || row >= FPlotBottom) continue;
        const int top = row - h;
        if (top < UnitCaptionTop(CPlotTop, fm) + fm.height() ||
            top + fm.height() > UnitCaptionTop(FPlotBottom, fm))
            continue;
        const QString text = ToQString(ScaleLabelText(*a, i, g.D, FFormatSettings.DecimalSeparator));
        const int w = fm.horizontalAdvance(text);
        if (i != 0 || a->Centered) {
            if (w > a->LabelWidth) a->LabelWidth = w;
            // A wider label drawn earlier at this place is erased; right
            // labels grow to the left, so their box ends at the anchor.
            if (w < a->LabelWidth) {
                const int left = axis == 1 ? anchor : anchor - a->LabelWidth;
                p.fillRect(left, top, a->LabelWidth, h, QColor::fromRgb(RgbOf(CWhite)));
            }
        }
        TextOut(p, axis == 1 ? anchor : anchor - w, top, text, CWhite, CBlack);
    }
    p.end();
    DrawUnitCaption(axis);
}

int TOVN_Plot::UnitCaptionTop(int frameLine, const QFontMetrics& fm) const {
    // Centred on the frame line, but never cut off by the picture's edges and
    // never over the time labels below the bottom line.
    int top = frameLine - static_cast<int>(std::nearbyint(fm.height() * 0.5));
    if (frameLine == FPlotBottom) top = std::min(top, FPlotBottom + CTimeLabelTop - fm.height());
    return std::clamp(top, 0, std::max(0, FBitmap.height() - fm.height()));
}

void TOVN_Plot::DrawUnitCaption(int axis) {
    const TOVN_PlotAxis* a = AxisOf(axis);
    if (!a || !HasBitmap()) return;
    QPainter p(&FBitmap);
    p.setFont(font());
    const QFontMetrics fm = p.fontMetrics();
    const QString text = ToQString(UnitCaptionText(*a));
    const int left = axis == 1 ? CCaptionLeft : FFrameRight - CLabelInset - fm.horizontalAdvance(text);
    const auto fore = static_cast<std::uint32_t>(ContrastTextColor(static_cast<std::int32_t>(a->Color)));
    const QColor back = ColorToQColor(static_cast<std::int32_t>(a->Color));
    for (const int top : {UnitCaptionTop(CPlotTop, fm), UnitCaptionTop(FPlotBottom, fm)}) {
        p.fillRect(left, top, fm.horizontalAdvance(text), fm.height(), back);
        p.setPen(QColor::fromRgb(RgbOf(fore)));
        p.drawText(left, top + fm.ascent(), text);
    }
}

void TOVN_Plot::DrawTimeAxis() {
    if (!HasBitmap()) return;
    {
        TPixelWriter px(FBitmap);
        px.Fill(0, FPlotBottom + 1, FBitmap.width(), FBitmap.height(), RgbOf(CWhite));
        QPainter p(&FBitmap);
        p.setFont(font());
        const QFontMetrics fm = p.fontMetrics();
        for (int k = 0; CPlotDivision * k + CPlotLeft < FFrameRight; ++k) {
            const QString text = ToQString(TimeAxisText(k, FIntervalMs, FFormatSettings.DecimalSeparator));
            const int x = CPlotDivision * k + CPlotLeft;
            const int left = k == 0 ? x : x - fm.horizontalAdvance(text) / 2;
            TextOut(p, left, FPlotBottom + CTimeLabelTop, text, CWhite, CBlack);
        }
    }
    DrawUnitCaption(1);
    if (FRightAxis) DrawUnitCaption(2);
}

bool TOVN_Plot::LabelColumnTouched(int axis, int from, int to) const {
    const TOVN_PlotAxis& a = GetAxis(axis);
    const int left = axis == 1 ? CLabelInset : FFrameRight - CLabelInset - a.LabelWidth;
    const int right = axis == 1 ? CLabelInset + a.LabelWidth : FFrameRight - CLabelInset;
    return from <= right && to >= left;
}

void TOVN_Plot::RedrawTouchedScales(int axis, int x, int count, bool wrapped) {
    // Columns x .. x + count - 1, in at most two pieces around the wrap.
    const int usable = FPlotRight - CPlotLeft;
    int from1 = x;
    int to1 = std::min(x + count - 1, FPlotRight - 1);
    int from2 = 0;
    int to2 = -1;
    if (count >= usable) {
        from1 = CPlotLeft;
        to1 = FPlotRight - 1;
    } else if (x + count > FPlotRight) {
        from2 = CPlotLeft;
        to2 = CPlotLeft + (x + count - FPlotRight) - 1;
    }
    for (int a = 1; a <= 2; ++a) {
        if (!AxisShown(a)) continue;
        if ((a == axis && wrapped) || LabelColumnTouched(a, from1, to1) ||
            (to2 >= from2 && LabelColumnTouched(a, from2, to2))) {
            if (FRebuilding) {
                FPendingScales[static_cast<std::size_t>(a - 1)] = true;
                FLastPendingScale = a;
            } else
                DrawScale(a);
        }
    }
}

void TOVN_Plot::ClearStrip(std::int64_t position, int width) {
    const int usable = FPlotRight - CPlotLeft;
    if (!HasBitmap() || usable < 1 || width < 1) return;
    int n = std::min(width, usable);
    int d = WrapX(position, usable) + CPlotLeft;
    const int firstD = d;
    {
        TPixelWriter px(FBitmap);
        const QRgb white = RgbOf(CWhite);
        if (d + n <= FPlotRight) {
            px.Fill(d, CPlotTop + 1, d + n, FPlotBottom, white);
        } else {
            px.Fill(d, CPlotTop + 1, FPlotRight, FPlotBottom, white);
            n -= FPlotRight - d;
            d = CPlotLeft;
            px.Fill(d, CPlotTop + 1, d + n, FPlotBottom, white);
        }
        if (d == CPlotLeft) px.VLine(CPlotLeft, CPlotTop, FPlotBottom, RgbOf(CBlack));
        // Only the grid lines inside the strip were erased; drawing the others
        // again would dot the points already on them.
        auto grid = [&](int from, int to) {
            for (int x = CPlotDivision + CPlotLeft; x < FPlotRight; x += CPlotDivision)
                if (x >= from && x < to) px.DottedV(x, CPlotTop, FPlotBottom);
        };
        if (d == firstD) {
            grid(d, d + n);
        } else {
            grid(firstD, FPlotRight);
            grid(d, d + n);
        }
    }
    for (int a = 1; a <= 2; ++a) {
        if (!AxisShown(a)) continue;
        const bool touched =
            d == firstD ? LabelColumnTouched(a, d, d + n)
                        : LabelColumnTouched(a, firstD, FPlotRight - 1) || LabelColumnTouched(a, d, d + n);
        if (touched) DrawScale(a);
    }
}

void TOVN_Plot::DrawValues(int axis, std::span<const double> values, std::int64_t position, int channel,
                           std::uint32_t color) {
    TOVN_PlotAxis* a = AxisOf(axis);
    const int usable = FPlotRight - CPlotLeft;
    if (!a || !HasBitmap() || usable < 1 || channel < 1 || channel > 24 || values.empty()) return;
    const auto c = static_cast<std::size_t>(channel - 1);
    const QRgb rgb = RgbOf(color);
    const int firstX = WrapX(position, usable) + CPlotLeft;
    int x = firstX;
    bool wrapped = false;
    int penY = 0;
    {
        // The line state and the plot's bounds live in locals: the pixel
        // stores could alias them and force a reload for every point.
        const int plotLeft = CPlotLeft;
        const int plotRight = FPlotRight;
        const int centerY = FCenterY;
        const int plotBottom = FPlotBottom;
        bool lineStart = a->LineStart[c];
        int lastY = a->LastY[c];
        TPixelWriter px(FBitmap);
        const double* v = values.data();
        const std::size_t n = values.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::optional<int> y = ValueToY(v[k], centerY, plotBottom, channel);
            if (!y) {
                lineStart = true;
            } else if (lineStart) {
                // A move also marks its point, so a point between two gaps stays visible.
                px.Put(x, *y, rgb);
                lineStart = false;
                lastY = *y;
            } else {
                if (lastY == -1) lastY = centerY;
                if (k == 0) penY = lastY;
                if (x == plotLeft)
                    px.Put(x, *y, rgb); // no line across the wrap
                else
                    px.Step(x - 1, penY, *y, rgb);
                lastY = *y;
            }
            if (y) penY = *y;
            if (++x == plotRight) {
                x = plotLeft;
                wrapped = true;
            }
        }
        a->LineStart[c] = lineStart;
        a->LastY[c] = lastY;
    }
    // The first line starts in the column before the first value.
    const int drawn = static_cast<int>(std::min<std::size_t>(values.size(), usable));
    if (firstX > CPlotLeft)
        RedrawTouchedScales(axis, firstX - 1, drawn + 1, wrapped);
    else
        RedrawTouchedScales(axis, firstX, drawn, wrapped);
}

void TOVN_Plot::DrawPersistColumns(int axis, const std::vector<TPersistColumn>& columns, int first, int count,
                                   std::uint32_t color) {
    const TPersistLayer layer{&columns, color};
    DrawPersistLayers(axis, std::span<const TPersistLayer>(&layer, 1), first, count);
}

void TOVN_Plot::SetPersistCache(bool on) {
    FPersistCacheOn = on;
    if (!on)
        for (auto& cache : FPersistCache)
            cache.reset();
}

void TOVN_Plot::DrawPersistLayers(int axis, std::span<const TPersistLayer> layers, int first, int count,
                                  const TPersistStamps* stamps) {
    const int usable = FPlotRight - CPlotLeft;
    if (!AxisOf(axis) || !HasBitmap() || usable < 1 || first < 0 || count < 1) return;
    const auto start = static_cast<std::size_t>(first);
    std::size_t last = start;
    for (const TPersistLayer& layer : layers)
        if (layer.Columns) last = std::max(last, std::min(layer.Columns->size(), start + count));
    if (last <= start) return;
    const int offset = FPersistCenter - FCenterY;
    const int firstX = WrapX(first, usable) + CPlotLeft;
    bool wrapped = false;
    {
        TPixelWriter px(FBitmap);
        auto walk = [&](const TPersistLayer& layer, std::size_t k, int x) {
            if (!layer.Columns || k >= layer.Columns->size()) return;
            const QRgb rgb = RgbOf(layer.Color);
            const TPersistColumn& column = (*layer.Columns)[k];
            WalkPersistColumn(column.data(), column.size(), offset, FPlotBottom,
                              [&](int y0, int y1) { px.VLine(x, y0, y1, rgb); });
        };
        if (last - start <= static_cast<std::size_t>(usable) && FPlotRight <= FBitmap.width() &&
            FPlotBottom <= FBitmap.height()) {
            // Every column has its own x: the order of the layers within a
            // column is all that decides a pixel, so each pixel is written
            // once, in the colour of the last layer that sets it.
            const TPersistRows rows = MakePersistRows(offset, FPlotBottom);
            if (FPersistTaken.size() < rows.EndWord) FPersistTaken.resize(rows.EndWord);
            TPersistCache* cache = nullptr;
            if (stamps && FPersistCacheOn) {
                auto& slot = FPersistCache[static_cast<std::size_t>(axis - 1)];
                if (!slot) slot = std::make_unique<TPersistCache>();
                cache = slot.get();
                cache->Prepare(stamps, layers, offset, FPlotBottom, last);
            }
            int x = firstX;
            for (std::size_t k = start; k < last; ++k) {
                if (!cache) {
                    px.PersistColumn(layers, k, x, rows, FPersistTaken.data());
                } else if (cache->Valid(k)) {
                    ++FPersistCacheHits;
                    px.PersistRuns(x, cache->Runs[k]);
                } else {
                    cache->Build(k, layers, rows, FPersistTaken.data(), px, x);
                }
                if (++x == FPlotRight) {
                    x = CPlotLeft;
                    wrapped = true;
                }
            }
        } else {
            // More columns than fit: later columns overwrite earlier ones, layer by layer.
            for (const TPersistLayer& layer : layers) {
                int x = firstX;
                const std::size_t end =
                    layer.Columns ? std::min(layer.Columns->size(), start + count) : start;
                for (std::size_t k = start; k < end; ++k) {
                    walk(layer, k, x);
                    if (++x == FPlotRight) {
                        x = CPlotLeft;
                        wrapped = true;
                    }
                }
            }
        }
    }
    const auto drawn = static_cast<int>(std::min<std::size_t>(last - start, usable));
    RedrawTouchedScales(axis, firstX, drawn, wrapped);
}

void TOVN_Plot::BeginScaleBatch() {
    if (FRebuilding) return;
    FPendingScales = {false, false};
    FLastPendingScale = 2;
    FRebuilding = true;
    FScaleBatch = true;
}

void TOVN_Plot::FlushScales() {
    if (!FScaleBatch) return;
    const int last = FLastPendingScale;
    for (const int a : {3 - last, last}) {
        auto& pending = FPendingScales[static_cast<std::size_t>(a - 1)];
        if (pending && AxisShown(a)) DrawScale(a);
        pending = false;
    }
}

void TOVN_Plot::EndScaleBatch() {
    if (!FScaleBatch) return;
    FlushScales();
    FScaleBatch = false;
    FRebuilding = false;
}

void TOVN_Plot::DrawPositionLine(std::int64_t position) {
    const int usable = FPlotRight - CPlotLeft;
    if (!HasBitmap() || usable < 1) return;
    TPixelWriter px(FBitmap);
    px.VLine(WrapX(position, usable) + CPlotLeft, CPlotTop + 1, FPlotBottom - 1, RgbOf(CPurple));
}

void TOVN_Plot::DrawMessage(int axis, const std::string& text) {
    if (!HasBitmap()) DoPlotResize();
    if (!HasBitmap()) return;
    QPainter p(&FBitmap);
    p.setFont(font());
    const QFontMetrics fm = p.fontMetrics();
    const QString t = ToQString(text);
    const int left = axis == 1 ? CMessageLeft : FPlotRight - CMessageRightGap - fm.horizontalAdvance(t);
    TextOut(p, left, FCenterY - fm.height() / 2, t, CWhite, CRed);
}

void TOVN_Plot::PaintBitmap() {
    update();
}

void TOVN_Plot::DrawToImage(QImage* target, int y) const {
    if (!target || target->isNull() || !HasBitmap()) return;
    QPainter p(target);
    p.drawImage(0, y, FBitmap);
}

void TOVN_Plot::Paint() {
    if (!HasBitmap()) DoPlotResize();
    if (!HasBitmap()) return;
    DrawFrame();
    RaiseDrawMeasurement();
    PaintBitmap();
}

void TOVN_Plot::paintEvent(QPaintEvent* event) {
    if (!HasBitmap()) DoPlotResize();
    QPainter p(this);
    if (HasBitmap())
        p.drawImage(event->rect(), FBitmap, event->rect());
    else
        p.fillRect(event->rect(), Qt::white);
}

void TOVN_Plot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    DoPlotResize();
}
