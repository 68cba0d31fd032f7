#pragma once

// Log-log chart of the Allan deviation: sigma over the 19 averaging times of the
// 1-2-5 series (1 to 1,000,000 measurement intervals) on six fixed decades, the
// sigma axis on whole powers of ten. It keeps no measurement data: the owning
// window hands in the decimal logarithms of each channel's deviations on every
// redraw. Drawing goes into an off-screen image that the widget copies.
// GUI thread only.

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"

enum TScaleType { stAuto, stManual };

constexpr int CAllanTauCount = 19;
// "No minimum yet" and "no maximum yet" of a range.
constexpr std::int32_t CAllanNoPowerMin = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t CAllanNoPowerMax = std::numeric_limits<std::int32_t>::min();
// Row of a value that is no number (NaN): neither drawn nor joined by a line.
constexpr std::int32_t CAllanNoRow = std::numeric_limits<std::int32_t>::min();

struct TAllanYScale {
    std::int32_t AnzDekaden = 0;
    std::int32_t PixelPerDekade = 0;
    std::int32_t PowerMin = CAllanNoPowerMin;
    std::int32_t PowerMax = CAllanNoPowerMax;

    void SetNone() { *this = TAllanYScale{}; }
    bool HasMin() const { return PowerMin != CAllanNoPowerMin; }
    bool HasMax() const { return PowerMax != CAllanNoPowerMax; }
    bool SameRange(const TAllanYScale& other) const {
        return PowerMin == other.PowerMin && PowerMax == other.PowerMax;
    }
};

using TAllanTauPixels = std::array<std::int32_t, CAllanTauCount>;
using TAllanTauTexts = std::array<std::string, CAllanTauCount>;

// --- Geometry and texts, free of any widget ---

struct TAllanAxes {
    std::int32_t Left = 0;
    std::int32_t Right = 0;
    std::int32_t Top = 0;
    std::int32_t Bottom = 0;
};
// Plot area of a client of the given size; the tau axis is a multiple of 6 pixels
// wide so that each of its six decades has the same width.
TAllanAxes AllanAxesFor(std::int32_t width, std::int32_t height);
// x of each averaging time.
TAllanTauPixels AllanTauPixels(std::int32_t axisLeft, std::int32_t axisRight);
// PowerMax - PowerMin; 0 when either side is unset or the range is empty or
// inverted. Saturates at the largest 32-bit value.
std::int32_t AllanDecadeCount(std::int32_t powerMin, std::int32_t powerMax);
// Pixels per decade for a plot area of the given height; 0 when there are no
// decades or less than one pixel per decade is left.
std::int32_t AllanPixelPerDecade(std::int32_t plotHeight, std::int32_t decades);
// Rows of 1, 2 and 5 times each power of ten from the bottom up, then the top
// decade line: 3 x decades + 1 entries.
std::vector<std::int32_t> AllanDecadeRows(std::int32_t axisBottom, std::int32_t decades,
                                          std::int32_t pixelPerDecade);
// Whether a collected range replaces the range in use. Growing always does;
// shrinking only by two decades or more at one end, so that the axis does not
// flap between two neighbouring ranges.
bool AllanScaleChangeApplies(const TAllanYScale& current, const TAllanYScale& collected);
// Pixel row of a logarithmic value; CAllanNoRow for NaN. Rows far outside the
// plot (infinities included) are clamped to a million pixels either way.
std::int32_t AllanValueRow(double logValue, std::int32_t axisBottom, std::int32_t pixelPerDecade,
                           std::int32_t powerMin);
// Seconds in exponent notation with two significant digits: 1 s is "1.0E+0",
// 0.02 s "2.0E-2".
std::string AllanTauCaption(double seconds, char decimalSeparator);
// The 19 captions for a measurement interval.
TAllanTauTexts AllanTauCaptions(std::int32_t intervalMs, char decimalSeparator);
// 10 to the power in exponent notation with one significant digit: "1E-12".
std::string AllanPowerLabel(std::int32_t power);
// Which small captions (the 2 and 5 positions) fit: one is drawn only when its
// left edge lies more than 3 pixels right of the end of the last one drawn.
// lefts and widths are given for all 19 positions; decade positions are always
// shown.
std::array<bool, CAllanTauCount> AllanTauCaptionsShown(const TAllanTauPixels& lefts,
                                                       const TAllanTauPixels& widths);

// --- The chart ---

class TOVN_AllanPlot : public QWidget {
public:
    // Sender: the plot.
    using TNotifyEvent = std::function<void(TOVN_AllanPlot*)>;

    explicit TOVN_AllanPlot(QWidget* owner = nullptr);
    ~TOVN_AllanPlot() override;
    TOVN_AllanPlot(const TOVN_AllanPlot&) = delete;
    TOVN_AllanPlot& operator=(const TOVN_AllanPlot&) = delete;

    // Rebuilds the tau captions when the interval changes.
    void SetIntervalMs(std::int32_t ms);

    // A redraw by the owner: BeginMinMax; SetMinMax per shown channel; EndMinMax;
    // BeginDraw; per shown channel DrawPersist (optional), DrawMeasurement; EndDraw.
    void BeginMinMax();
    void SetMinMax(std::int32_t lastTau, std::int32_t minPower, std::int32_t maxPower);
    void EndMinMax();
    void SetManualScale(std::int32_t minPower, std::int32_t maxPower);
    void SetScale(TScaleType type);
    void BeginDraw();
    // values: logarithms per tau from tau index 0; only as many as the array holds
    // are drawn.
    void DrawMeasurement(std::span<const double> values, std::uint32_t color);
    // Persisted extremes per tau from tau index 0, drawn dashed; null entries and
    // NaN bounds leave gaps.
    void DrawPersist(const TPersistArray& entries, std::uint32_t color);
    void EndDraw();

    void DrawErrorText(const std::string& text);
    // Nothing is erased: the next redraw leaves the text out.
    void ClearErrorText();
    void ClearPlot();
    void ResetDraw();
    void ClearBitmap();
    void DrawBitmap();
    // JPEG at the toolkit's default quality; false with the writer's error text.
    bool SaveToJpeg(const std::string& fileName, std::string& errorText);
    // Full rebuild: axes, OnDrawMeasurement, the error text, then onto the screen.
    void Paint();

    const std::string& ErrorText() const { return FErrorText; }
    TScaleType ScaleType() const { return FScaleType; }
    const TAllanYScale& Scale() const { return FScale; }
    const TAllanYScale& AutoScale() const { return FAutoScale; }
    const TAllanYScale& ManualScale() const { return FManualScale; }
    std::int32_t IntervalMs() const { return FIntervalMs; }
    std::int32_t LastTau() const { return FLastTau; }
    std::int32_t AxisTop() const { return FAxisTop; }
    std::int32_t AxisBottom() const { return FAxisBottom; }
    std::int32_t AxisLeft() const { return FAxisLeft; }
    std::int32_t AxisRight() const { return FAxisRight; }
    const TAllanTauPixels& FxPixel() const { return FFxPixel; }
    const std::vector<std::int32_t>& FyPixel() const { return FFyPixel; }
    const TAllanTauTexts& TimeMilliStrings() const { return FTimeMilliString; }
    const TAllanTauPixels& ValuesY() const { return FValuesY; }
    const TAllanTauPixels& PersistMinY() const { return FPersistMinY; }
    const TAllanTauPixels& PersistMaxY() const { return FPersistMaxY; }
    // Null until the first resize or paint.
    const QImage& Bitmap() const { return FBitmap; }

    TNotifyEvent OnDrawMeasurement;
    // Start description shown under the tau axis; set by the owner.
    std::string StartedAt;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DoPlotResize();
    void EnsureBitmap();
    void CalculateXPixel();
    void CalculateYPixel();
    void Axes();
    void DrawErrorTextOnBitmap();
    std::int32_t DrawnTauCount(std::size_t available) const;
    void RequestRepaint();

    QImage FBitmap;
    std::int32_t FAxisTop = 0;
    std::int32_t FAxisBottom = 0;
    std::int32_t FAxisRight = 0;
    std::int32_t FAxisLeft = 0;
    std::string FErrorText;
    TScaleType FScaleType = stAuto;
    TAllanTauPixels FPersistMinY{};
    TAllanTauPixels FPersistMaxY{};
    TAllanTauPixels FValuesY{};
    std::int32_t FIntervalMs = 0;
    TAllanTauTexts FTimeMilliString;
    std::int32_t FLastTau = -1;
    TAllanTauPixels FFxPixel{};
    TAllanYScale FScale;
    TAllanYScale FAutoScale;
    TAllanYScale FManualScale;
    std::vector<std::int32_t> FFyPixel;
    // The image was finished by the owner and only has to reach the screen; a
    // paint for any other reason rebuilds it.
    bool FBlitPending = false;
    bool FInPaint = false;
};
