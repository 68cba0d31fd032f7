/*
 * Draws a log-log chart into an off-screen image and copies that image to the widget. Free
 * functions turn sizes, powers of ten and logarithms into pixel positions and captions; the widget
 * caches the results and recalculates them when its size or range changes. A redraw settles the
 * range, lets Axes wipe the image and draw the grid, lays the curves over it and asks for a copy
 * to the screen. The same sequence can run inside a paint through OnDrawMeasurement, and then the
 * paint itself does the copying. FScale is the range in use, taken from the automatic or the
 * manual one.
 */
#include "components/OVN_AllanPlot.h"

#include "components/OVN_Colors.h"

#include <QColor>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "core/App_Settings.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr const char* CClassName = "TOVN_AllanPlot";
// Debug lines of the plot belong to its Allan window.
constexpr TDebugCategory CDebugCategory = 1;

constexpr int CAxisTop = 40;
constexpr int CAxisLeft = 60;
constexpr int CBottomSpace = 50;
constexpr int CRightSpace = 90 - CAxisLeft;
constexpr double CRowClamp = 1.0e6;
// The picture is laid out in pixels for a 96 dpi screen whatever the display.
constexpr int CDotsPerMeter96Dpi = 3780;

const QColor CSilver = ColorToQColor(0xC0C0C0);
const QColor CErrorRed = ColorToQColor(0x0000FF);
// Labels of the 2 and 5 rows and columns: the classic grey-text colour, which
// stays readable on white unlike the lighter disabled-text shades of some styles.
const QColor CGrayText = ColorToQColor(0x808080);

// Follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
std::int32_t RoundHalfEven(double value) {
    return static_cast<std::int32_t>(std::nearbyint(value));
}

// The 1-2-5 series has three positions per decade, so indexes 0, 3, 6 up to 18 are the powers of
// ten.
bool IsDecadeTau(int index) {
    return index % 3 == 0;
}

// Writes the exponent without leading zeros: "1.0E+00" becomes "1.0E+0".
std::string ShortExponent(const std::string& text) {
    const std::size_t e = text.find('E');
    // Text without an exponent comes back unchanged. The length check also keeps substr below from
    // starting past the end.
    if (e == std::string::npos || e + 2 > text.size()) return text;
    std::size_t digits = e + 2;
    // Stops before the last character, so one digit is left even when the exponent is zero.
    // "1.0E-02" becomes "1.0E-2", and "1.0E+10" stays as it is.
    while (digits + 1 < text.size() && text[digits] == '0')
        ++digits;
    return text.substr(0, e + 2) + text.substr(digits);
}

QFont SizedFont(const QFont& base, int pointSize, bool bold = false) {
    QFont font(base);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

// Text with its top-left corner at (x, y), by default on a white background
// that hides the grid lines behind it.
void TextOut(QPainter& painter, int x, int y, const QString& text, bool opaque = true) {
    if (opaque) painter.setBackgroundMode(Qt::OpaqueMode);
    // drawText expects the baseline, so the ascent is added to turn the top edge into one.
    painter.drawText(x, y + painter.fontMetrics().ascent(), text);
    painter.setBackgroundMode(Qt::TransparentMode);
}

// Rows out of the plot area move the pen to the edge, so a curve is broken
// there instead of being drawn along the border.
class TClippedPath {
public:
    TClippedPath(QPainter& painter, std::int32_t top, std::int32_t bottom)
        : FPainter(painter), FTop(top), FBottom(bottom) {}

    // False when the point is outside the plot area (or no number).
    bool To(std::int32_t x, std::int32_t y, bool drawLine) {
        // Must come before the range check: CAllanNoRow is the smallest 32-bit value and would
        // otherwise pass for a point above the plot. Dropping the pen position leaves a gap on
        // both sides of the missing value.
        if (y == CAllanNoRow) {
            FHasPos = false;
            return false;
        }
        if (y > FBottom || y < FTop) {
            // With top 40, the rows 100, 30, 120 draw nothing towards the second point, then a
            // line from row 40 at the second x down to 120.
            FPos = QPoint(x, y > FBottom ? FBottom : FTop);
            FHasPos = true;
            return false;
        }
        const QPoint point(x, y);
        if (drawLine && FHasPos) FPainter.drawLine(FPos, point);
        FPos = point;
        FHasPos = true;
        return true;
    }

private:
    QPainter& FPainter;
    std::int32_t FTop;
    std::int32_t FBottom;
    QPoint FPos;
    bool FHasPos = false;
};

} // namespace

TAllanAxes AllanAxesFor(std::int32_t width, std::int32_t height) {
    TAllanAxes axes;
    axes.Top = CAxisTop;
    axes.Bottom = height - CBottomSpace;
    axes.Left = CAxisLeft;
    // Dividing before multiplying rounds down to a multiple of 6. Width 700 leaves 610 pixels, cut
    // to 606, so Right is 666 and a decade is 101 pixels wide.
    axes.Right = (width - CAxisLeft - CRightSpace) / 6 * 6 + CAxisLeft;
    return axes;
}

TAllanTauPixels AllanTauPixels(std::int32_t axisLeft, std::int32_t axisRight) {
    TAllanTauPixels pixels{};
    // The six decades span the whole width, hence the division by 6 below. From 60 to 666, factor
    // 2 lies at 60 + 30 = 90 and factor 10 at 161.
    const double width = static_cast<double>(axisRight) - axisLeft;
    for (int i = 0; i < CAllanTauCount; ++i)
        pixels[static_cast<std::size_t>(i)] =
            axisLeft + RoundHalfEven(std::log10(CFloatSteps125[static_cast<std::size_t>(i)]) * width / 6.0);
    return pixels;
}

std::int32_t AllanDecadeCount(std::int32_t powerMin, std::int32_t powerMax) {
    if (powerMin == CAllanNoPowerMin || powerMax == CAllanNoPowerMax) return 0;
    // Subtracted in 64 bits because two distant 32-bit powers could overflow. From -12 to -9 gives
    // 3.
    const std::int64_t decades = static_cast<std::int64_t>(powerMax) - powerMin;
    if (decades <= 0) return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(decades, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t AllanPixelPerDecade(std::int32_t plotHeight, std::int32_t decades) {
    if (decades <= 0 || plotHeight <= 0) return 0;
    // Rounds down, so the top decade line may end a little below the top of the plot area: 410
    // pixels for 3 decades give 136 each and leave 2 over.
    return plotHeight / decades;
}

// With bottom 450 and 136 pixels per decade the first rows are 450, 409 and 355; three decades end
// at row 42. Axes relies on this order to get the power of ten from the index. Zero decades still
// give one row, the bottom.
std::vector<std::int32_t> AllanDecadeRows(std::int32_t axisBottom, std::int32_t decades,
                                          std::int32_t pixelPerDecade) {
    std::vector<std::int32_t> rows;
    if (decades < 0) decades = 0;
    rows.reserve(3 * static_cast<std::size_t>(decades) + 1);
    for (std::int32_t i = 0; i < decades; ++i)
        for (const std::int32_t step : CSteps125)
            rows.push_back(axisBottom -
                           RoundHalfEven((std::log10(static_cast<double>(step)) + i) * pixelPerDecade));
    rows.push_back(axisBottom - decades * pixelPerDecade);
    return rows;
}

bool AllanScaleChangeApplies(const TAllanYScale& current, const TAllanYScale& collected) {
    // Widened to 64 bits because an unset minimum is the largest 32-bit value and an unset maximum
    // the smallest, so adding or subtracting 2 would overflow.
    const std::int64_t curMin = current.PowerMin;
    const std::int64_t curMax = current.PowerMax;
    const std::int64_t newMin = collected.PowerMin;
    const std::int64_t newMax = collected.PowerMax;
    // With -12 to -9 in use, -11 to -9 changes nothing, while -10 to -9 or -13 to -9 is taken
    // over. Against an unset current range, a set one applies.
    return newMin < curMin || newMax > curMax || newMin >= curMin + 2 || newMax <= curMax - 2;
}

// Rows count downwards, so larger values get smaller rows. With bottom 450, 136 pixels per decade
// and minimum -12, the value -10.5 lies 204 pixels up at row 246.
std::int32_t AllanValueRow(double logValue, std::int32_t axisBottom, std::int32_t pixelPerDecade,
                           std::int32_t powerMin) {
    if (std::isnan(logValue)) return CAllanNoRow;
    const double offset = static_cast<double>(pixelPerDecade) * (logValue - powerMin);
    // Zero pixels per decade times an infinite value is NaN as well, and clamp would not catch
    // that.
    if (std::isnan(offset)) return CAllanNoRow;
    // Clamping comes before the cast, since converting a double outside the 32-bit range is
    // undefined. The clamped row still lies far off the plot, so the curve breaks there.
    const double row = axisBottom - std::clamp(std::nearbyint(offset), -CRowClamp, CRowClamp);
    return static_cast<std::int32_t>(row);
}

std::string AllanTauCaption(double seconds, char decimalSeparator) {
    return ShortExponent(FormatNumberText(decimalSeparator, "%.1E", seconds));
}

TAllanTauTexts AllanTauCaptions(std::int32_t intervalMs, char decimalSeparator) {
    TAllanTauTexts texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] =
            AllanTauCaption(static_cast<double>(intervalMs) * CFloatSteps125[i] / 1000.0, decimalSeparator);
    return texts;
}

std::string AllanPowerLabel(std::int32_t power) {
    // In 64 bits even the smallest 32-bit power can be negated. Zero gets a plus sign: "1E+0".
    const std::int64_t p = power;
    return std::string("1E") + (p < 0 ? "-" : "+") + std::to_string(p < 0 ? -p : p);
}

std::array<bool, CAllanTauCount> AllanTauCaptionsShown(const TAllanTauPixels& lefts,
                                                       const TAllanTauPixels& widths) {
    std::array<bool, CAllanTauCount> shown{};
    bool anySmall = false;
    std::int64_t lastEnd = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (IsDecadeTau(static_cast<int>(i))) {
            shown[i] = true;
            continue;
        }
        // The first small caption is taken without a check. If it ends at 110, one starting at 113
        // is skipped and one at 114 is shown. Decade captions do not move lastEnd, as they are
        // drawn on a lower line.
        if (anySmall && lefts[i] <= lastEnd + 3) continue;
        shown[i] = true;
        anySmall = true;
        lastEnd = static_cast<std::int64_t>(lefts[i]) + widths[i];
    }
    return shown;
}

// --- TOVN_AllanPlot ---

TOVN_AllanPlot::TOVN_AllanPlot(QWidget* owner) : QWidget(owner) {
    // Promises Qt that paintEvent covers the whole exposed area, so Qt does not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ResetDraw();
    FScaleType = stAuto;
}

TOVN_AllanPlot::~TOVN_AllanPlot() = default;

void TOVN_AllanPlot::SetIntervalMs(std::int32_t ms) {
    // The interval starts at 0, so the captions stay empty until another value is set. New
    // captions show up with the next drawing of the axes; no repaint is requested here.
    if (ms == FIntervalMs) return;
    FIntervalMs = ms;
    FTimeMilliString = AllanTauCaptions(ms, DefaultFormatSettings().DecimalSeparator);
}

// Sets both ends to their unset marks, which lose against any real power in the min and max of
// SetMinMax.
void TOVN_AllanPlot::BeginMinMax() {
    FAutoScale.PowerMin = CAllanNoPowerMin;
    FAutoScale.PowerMax = CAllanNoPowerMax;
}

void TOVN_AllanPlot::SetMinMax(std::int32_t lastTau, std::int32_t minPower, std::int32_t maxPower) {
    // A channel without any range drops the automatic scale in use. EndMinMax then accepts
    // whatever range the other channels supply, without the two-decade threshold.
    if (FScaleType == stAuto && minPower == CAllanNoPowerMin && maxPower == CAllanNoPowerMax) ResetDraw();
    // Unlike the range, which accumulates over the calls, this is overwritten by each one.
    FLastTau = lastTau;
    FAutoScale.PowerMin = std::min(FAutoScale.PowerMin, minPower);
    FAutoScale.PowerMax = std::max(FAutoScale.PowerMax, maxPower);
}

void TOVN_AllanPlot::EndMinMax() {
    if (FScaleType != stAuto) return;
    // Without a complete range the scale in use stays as it is.
    if (!FAutoScale.HasMin() || !FAutoScale.HasMax()) return;
    if (FAutoScale.SameRange(FScale)) return;
    if (!AllanScaleChangeApplies(FScale, FAutoScale)) return;
    FScale.PowerMin = FAutoScale.PowerMin;
    FScale.PowerMax = FAutoScale.PowerMax;
    // The collected range carries only the two powers; decades, pixels per decade and rows are
    // worked out here.
    CalculateYPixel();
}

void TOVN_AllanPlot::SetManualScale(std::int32_t minPower, std::int32_t maxPower) {
    FManualScale.PowerMin = minPower;
    FManualScale.PowerMax = maxPower;
    FManualScale.AnzDekaden = AllanDecadeCount(minPower, maxPower);
    FManualScale.PixelPerDekade = AllanPixelPerDecade(FAxisBottom - FAxisTop, FManualScale.AnzDekaden);
    // An unset end also gives zero decades but is not logged; the message is for two given ends
    // that are equal or inverted.
    if (FManualScale.AnzDekaden == 0 && FManualScale.HasMin() && FManualScale.HasMax())
        TDebugConf::DebugLog(CDebugCategory,
                             std::string(CClassName) + ".SetManualScale Min=" + std::to_string(minPower) +
                                 " not below Max=" + std::to_string(maxPower) + ": no decades");
    if (FScaleType == stManual) {
        FScale = FManualScale;
        CalculateYPixel();
        RequestRepaint();
    }
}

void TOVN_AllanPlot::SetScale(TScaleType type) {
    if (type == FScaleType) return;
    FScaleType = type;
    // Copies the chosen range at once, without the threshold that EndMinMax applies. The geometry
    // must be recalculated afterwards, because the automatic range holds no decade count.
    FScale = type == stManual ? FManualScale : FAutoScale;
    CalculateYPixel();
    RequestRepaint();
}

void TOVN_AllanPlot::BeginDraw() {
    ClearBitmap();
    Axes();
}

std::int32_t TOVN_AllanPlot::DrawnTauCount(std::size_t available) const {
    if (FLastTau < 0) return 0;
    // FLastTau is an index, so one more is the count; the sum is made in 64 bits to avoid
    // overflow. Index 6 with five values available gives 5.
    const std::int64_t wanted =
        std::min<std::int64_t>(static_cast<std::int64_t>(FLastTau) + 1, CAllanTauCount);
    return static_cast<std::int32_t>(std::min<std::int64_t>(wanted, static_cast<std::int64_t>(available)));
}

void TOVN_AllanPlot::DrawMeasurement(std::span<const double> values, std::uint32_t color) {
    const std::int32_t count = DrawnTauCount(values.size());
    if (count <= 0 || FScale.AnzDekaden <= 0) return;
    // Comes before the rows are computed, because a new image size also changes the axis position
    // and the pixels per decade.
    EnsureBitmap();
    for (std::int32_t i = 0; i < count; ++i)
        FValuesY[static_cast<std::size_t>(i)] = AllanValueRow(
            values[static_cast<std::size_t>(i)], FAxisBottom, FScale.PixelPerDekade, FScale.PowerMin);

    QPainter painter(&FBitmap);
    painter.setPen(QPen(ColorToQColor(static_cast<std::int32_t>(color)), 1, Qt::SolidLine));
    painter.setBrush(Qt::white);
    TClippedPath path(painter, FAxisTop, FAxisBottom);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const QPoint point(FFxPixel[i], FValuesY[i]);
        // The marker is drawn before the line that arrives at it, so its white filling hides the
        // grid but not that line.
        if (point.y() >= FAxisTop && point.y() <= FAxisBottom) painter.drawEllipse(point, 3, 3);
        path.To(point.x(), point.y(), true);
    }
}

void TOVN_AllanPlot::DrawPersist(const TPersistArray& entries, std::uint32_t color) {
    const std::size_t count = std::min<std::size_t>(entries.size(), CAllanTauCount);
    if (count == 0 || FScale.AnzDekaden <= 0) return;
    EnsureBitmap();
    // A missing entry is treated as NaN and so becomes CAllanNoRow, which breaks the dashed line.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < count; ++i) {
        const TAllanPersistEntry* entry = entries[i].get();
        FPersistMinY[i] =
            AllanValueRow(entry ? entry->Min : nan, FAxisBottom, FScale.PixelPerDekade, FScale.PowerMin);
        FPersistMaxY[i] =
            AllanValueRow(entry ? entry->Max : nan, FAxisBottom, FScale.PixelPerDekade, FScale.PowerMin);
    }

    QPainter painter(&FBitmap);
    painter.setPen(QPen(ColorToQColor(static_cast<std::int32_t>(color)), 1, Qt::DashLine));
    for (const TAllanTauPixels* rows : {&FPersistMinY, &FPersistMaxY}) {
        // A fresh path for each curve keeps the end of the minimum from being joined to the start
        // of the maximum.
        TClippedPath path(painter, FAxisTop, FAxisBottom);
        for (std::size_t i = 0; i < count; ++i)
            path.To(FFxPixel[i], (*rows)[i], i > 0);
    }
}

void TOVN_AllanPlot::EndDraw() {
    DrawBitmap();
}

void TOVN_AllanPlot::DrawErrorText(const std::string& text) {
    EnsureBitmap();
    // Kept as well as drawn, so that Paint can put the text back after wiping the image.
    FErrorText = text;
    DrawErrorTextOnBitmap();
    DrawBitmap();
}

void TOVN_AllanPlot::DrawErrorTextOnBitmap() {
    if (FBitmap.isNull() || FErrorText.empty()) return;
    QPainter painter(&FBitmap);
    painter.setFont(SizedFont(font(), 10));
    painter.setPen(CErrorRed);
    painter.setBackground(Qt::white);
    const int top = (FAxisBottom - painter.fontMetrics().height()) / 2;
    TextOut(painter, FFxPixel[1] + 10, top, QString::fromStdString(FErrorText));
}

void TOVN_AllanPlot::ClearErrorText() {
    FErrorText.clear();
}

void TOVN_AllanPlot::ClearPlot() {
    ResetDraw();
    ClearBitmap();
    RequestRepaint();
}

// Forgets the drawn state but keeps the scale type and the automatic and manual ranges. With no
// decades left, Axes draws three plain lines instead of a labelled grid.
void TOVN_AllanPlot::ResetDraw() {
    FLastTau = -1;
    FScale.SetNone();
    FFyPixel.clear();
}

void TOVN_AllanPlot::ClearBitmap() {
    if (FBitmap.isNull()) return;
    FBitmap.fill(Qt::white);
}

void TOVN_AllanPlot::DrawBitmap() {
    // Inside a paint the picture reaches the screen when the paint ends.
    if (FInPaint) return;
    FBlitPending = true;
    update();
}

bool TOVN_AllanPlot::SaveToJpeg(const std::string& fileName, std::string& errorText) {
    EnsureBitmap();
    // Still null after EnsureBitmap means that the widget has an empty size.
    if (FBitmap.isNull()) {
        errorText = "The plot has no picture";
        return false;
    }
    QImageWriter writer(QString::fromStdString(fileName), "jpeg");
    if (writer.write(FBitmap)) {
        errorText.clear();
        return true;
    }
    errorText = writer.errorString().toStdString();
    return false;
}

// The error text goes on after the callback, because a redraw by the owner starts with BeginDraw,
// which wipes the image. Without a callback the axes stand alone.
void TOVN_AllanPlot::Paint() {
    EnsureBitmap();
    Axes();
    if (OnDrawMeasurement) OnDrawMeasurement(this);
    DrawErrorTextOnBitmap();
    DrawBitmap();
}

void TOVN_AllanPlot::RequestRepaint() {
    // Dropping the flag makes the next paint rebuild the image instead of copying the present one.
    FBlitPending = false;
    update();
}

void TOVN_AllanPlot::paintEvent(QPaintEvent* event) {
    // A finished image of the right size is only copied. One of another size is stale even with
    // the flag set and is rebuilt.
    if (!FBlitPending || FBitmap.size() != size()) {
        // Nothing may leave an event handler; the owner's redraw reports its own
        // failures, anything else ends up in the debug log.
        FInPaint = true;
        try {
            Paint();
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException(std::string(CClassName) + ".Paint", e);
        } catch (...) {
            TDebugConf::DebugLogError(CDebugCategory, std::string(CClassName) + ".Paint failed");
        }
        // Reached after an exception too, since both handlers fall through; left set, the flag
        // would block later calls of DrawBitmap.
        FInPaint = false;
    }
    // Holds for one paint: the next one rebuilds unless DrawBitmap sets it again.
    FBlitPending = false;
    QPainter painter(this);
    painter.drawImage(event->rect(), FBitmap, event->rect());
}

void TOVN_AllanPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FBlitPending = false;
    DoPlotResize();
}

// Lets the drawing methods work before the first resize event has arrived.
void TOVN_AllanPlot::EnsureBitmap() {
    if (FBitmap.isNull() || FBitmap.size() != size()) DoPlotResize();
}

void TOVN_AllanPlot::DoPlotResize() {
    const QSize client = size();
    if (client.isEmpty()) {
        FBitmap = QImage();
    } else {
        FBitmap = QImage(client, QImage::Format_RGB32);
        // Point sizes turn into pixels by this resolution, so a 12 point font is 16 pixels high on
        // any display.
        FBitmap.setDotsPerMeterX(CDotsPerMeter96Dpi);
        FBitmap.setDotsPerMeterY(CDotsPerMeter96Dpi);
    }
    const TAllanAxes axes = AllanAxesFor(client.width(), client.height());
    FAxisTop = axes.Top;
    FAxisBottom = axes.Bottom;
    FAxisLeft = axes.Left;
    FAxisRight = axes.Right;
    // Both calculations read the axis fields, so these must be set first.
    CalculateXPixel();
    CalculateYPixel();
    // A new QImage holds uninitialised pixels until it is filled.
    ClearBitmap();
}

void TOVN_AllanPlot::CalculateXPixel() {
    FFxPixel = AllanTauPixels(FAxisLeft, FAxisRight);
}

void TOVN_AllanPlot::CalculateYPixel() {
    const std::int32_t height = FAxisBottom - FAxisTop;
    // Starts again from the two powers, so decades dropped on a small widget return when it grows.
    FScale.AnzDekaden = AllanDecadeCount(FScale.PowerMin, FScale.PowerMax);
    FScale.PixelPerDekade = AllanPixelPerDecade(height, FScale.AnzDekaden);
    // Too low for one pixel per decade: no decades rather than rows piled up.
    if (FScale.PixelPerDekade == 0) FScale.AnzDekaden = 0;
    FFyPixel = AllanDecadeRows(FAxisBottom, FScale.AnzDekaden, FScale.PixelPerDekade);
    FManualScale.PixelPerDekade = AllanPixelPerDecade(height, FManualScale.AnzDekaden);
}

void TOVN_AllanPlot::Axes() {
    EnsureBitmap();
    if (FBitmap.isNull()) return;
    // Erases any curves as well, so the axes have to be drawn before them.
    FBitmap.fill(Qt::white);

    QPainter painter(&FBitmap);
    painter.setBackground(Qt::white);
    const QFont base = font();
    const QColor grey = CGrayText;
    const QPen black(Qt::black, 1, Qt::SolidLine);
    const QPen dotted(CSilver, 1, Qt::DotLine);

    painter.setPen(Qt::black);
    painter.setFont(SizedFont(base, 12, true));
    TextOut(painter, 5, 3, QString::fromUtf8("σ (τ)"));
    painter.setFont(SizedFont(base, 8));
    TextOut(painter, 5, FAxisBottom + 35, QString::fromStdString("Started at " + StartedAt));
    // Smaller and lower, this goes into the gap of the title above as a subscript.
    TextOut(painter, 15, 13, QStringLiteral("y"));

    for (int i = 0; i < CAllanTauCount; ++i) {
        const int x = FFxPixel[static_cast<std::size_t>(i)];
        // Decade lines are solid and stick out 5 pixels above the plot area; the 2 and 5 lines are
        // dotted and end at its top.
        if (IsDecadeTau(i)) {
            painter.setPen(black);
            painter.drawLine(x, FAxisBottom + 5, x, FAxisTop - 5);
        } else {
            painter.setPen(dotted);
            painter.drawLine(x, FAxisBottom + 5, x, FAxisTop);
        }
    }

    if (FScale.AnzDekaden <= 0 || FFyPixel.empty()) {
        painter.setPen(black);
        const int middle = (FAxisBottom - 5 - FAxisTop) / 2 + FAxisTop;
        for (const int y : {FAxisBottom - 5, FAxisTop, middle})
            painter.drawLine(FAxisLeft, y, FAxisRight, y);
    } else {
        const QFont labelFont = SizedFont(base, 10);
        const QFont smallFont = SizedFont(base, 8);
        int lastSmallTop = FAxisBottom;
        const std::size_t top = FFyPixel.size() - 1;
        // Runs from the bottom up: k / 3 is the decade and k % 3 selects 1, 2 or 5. With minimum
        // -12, k = 6 is the 1E-10 line and k = 7 the line of twice that.
        for (std::size_t k = 0; k <= top; ++k) {
            const int y = FFyPixel[k];
            if (k == top || k % 3 == 0) {
                painter.setPen(black);
                painter.drawLine(FAxisLeft, y, FAxisRight, y);
                painter.setFont(labelFont);
                const std::int64_t power =
                    static_cast<std::int64_t>(FScale.PowerMin) + static_cast<std::int64_t>(k / 3);
                const int labelTop = k == top ? y - 8 : y - painter.fontMetrics().height() / 2;
                TextOut(painter, 5, labelTop,
                        QString::fromStdString(AllanPowerLabel(static_cast<std::int32_t>(power))));
            } else {
                painter.setPen(dotted);
                painter.drawLine(FAxisLeft, y, FAxisRight, y);
                painter.setFont(smallFont);
                const int h = painter.fontMetrics().height() / 2;
                const int labelTop = y - h;
                // A small label needs more than about one text height to the last one drawn below
                // it. With h = 7 and the last top at 300, a top of 284 is drawn and one of 286 is
                // left out.
                if (lastSmallTop - labelTop > 2 * h) {
                    painter.setPen(grey);
                    TextOut(painter, FAxisLeft - 10, labelTop,
                            k % 3 == 1 ? QStringLiteral("2") : QStringLiteral("5"));
                    lastSmallTop = labelTop;
                }
            }
        }
    }

    const QFont captionFont = SizedFont(base, 10);
    const QFont smallCaptionFont = SizedFont(base, 8);
    // Measured against the image, not the screen, so that widths match what the painter draws at
    // the image's own resolution.
    const QFontMetrics captionMetrics(captionFont, &FBitmap);
    const QFontMetrics smallMetrics(smallCaptionFont, &FBitmap);
    TAllanTauPixels lefts{};
    TAllanTauPixels widths{};
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        const QFontMetrics& metrics = IsDecadeTau(static_cast<int>(i)) ? captionMetrics : smallMetrics;
        widths[i] = metrics.horizontalAdvance(QString::fromStdString(FTimeMilliString[i]));
        lefts[i] = FFxPixel[i] - widths[i] / 2;
    }
    const std::array<bool, CAllanTauCount> shown = AllanTauCaptionsShown(lefts, widths);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        if (!shown[i]) continue;
        const QString caption = QString::fromStdString(FTimeMilliString[i]);
        if (IsDecadeTau(static_cast<int>(i))) {
            painter.setFont(captionFont);
            painter.setPen(Qt::black);
            // Without a background, so that its box does not cover what is already drawn around
            // it. The small captions sit higher, across the ends of the grid lines, and need
            // theirs.
            TextOut(painter, lefts[i], FAxisBottom + 15, caption, false);
        } else {
            painter.setFont(smallCaptionFont);
            painter.setPen(grey);
            TextOut(painter, lefts[i], FAxisBottom + 2, caption);
        }
    }
    // The axis title ends short of the first caption, centred on the axis start,
    // in a smaller font where the room left of it is narrow.
    const QString title = QString::fromUtf8("τ(s)");
    // Takes off 5 pixels of left margin and a gap of 3. A first caption 40 wide starts at 40 and
    // leaves 32. At size 6 the title is drawn even if it is still too wide.
    const int room = (FTimeMilliString[0].empty() ? FAxisLeft : lefts[0]) - 3 - 5;
    int titleSize = 12;
    while (titleSize > 6 &&
           QFontMetrics(SizedFont(base, titleSize, true), &FBitmap).horizontalAdvance(title) > room)
        --titleSize;
    painter.setFont(SizedFont(base, titleSize, true));
    painter.setPen(Qt::black);
    TextOut(painter, 5, FAxisBottom + 11, title);
    painter.setPen(black);
    const int last = FFxPixel[CAllanTauCount - 1];
    painter.drawLine(last, FAxisTop - 5, last, FAxisTop + 5);
}
