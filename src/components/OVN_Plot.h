#pragma once

// Scrolling y(t) chart of the graphic window. It keeps no measurement values:
// the owner pushes pixel offsets column by column, the plot draws them into an
// off-screen image of its client size and copies that on paint. The x
// direction is a ring of columns; whenever the whole picture is rebuilt
// (paint, resize, reset) the plot draws frame, grid and scales and then calls
// OnDrawMeasurement, on which the owner draws its stored data again.
// GUI thread only.

#include <QFontMetrics>
#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "components/OVN_PlotPersistStamps.h"
#include "components/OVN_PlotScale.h"
#include "core/App_CommonTypes.h"

class TOVN_Plot : public QWidget {
public:
    using TNotifyEvent = std::function<void(TOVN_Plot* sender)>;
    // One persistence column: bit b of word w is row 32 w + b.
    using TPersistColumn = std::vector<std::uint32_t>;

    // The persistence centre is half the largest screen height.
    explicit TOVN_Plot(QWidget* owner = nullptr);
    TOVN_Plot(QWidget* owner, int largestScreenHeight);
    ~TOVN_Plot() override;

    // Tallest of the primary screen and all monitors, 0 without a screen.
    static int LargestScreenHeight();

    void SetFormatSettings(const TFormatSettings& settings);
    const TFormatSettings& GetFormatSettings() const { return FFormatSettings; }
    void SetAdjustWidth(int step);
    int GetPlotWidth();
    void SetIntervalMs(std::int32_t ms);
    std::int32_t GetIntervalMs() const { return FIntervalMs; }
    void SetRightAxis(bool on);
    bool GetRightAxis() const { return FRightAxis; }

    // Axis numbers are 1 (left, base 1) and 2 (right, base 2); others are ignored.
    void SetAxisColor(int axis, std::uint32_t color);
    void SetAxisCaption(int axis, const std::string& text);
    void SetAxisExponent(int axis, bool on);
    void SetAxisCenter(int axis, bool centered, double value);
    void SetAxisUnitsPerDiv(int axis, double unitsPerDiv);
    // The settings of an axis; those of axis 1 for any other number.
    const TOVN_PlotAxis& GetAxis(int axis) const;

    void ResetDraw();
    void ResetLineStarts();
    // Erases the columns of the next width positions.
    void ClearStrip(std::int64_t position, int width);
    // Values are pixel offsets above the centre line; a NaN leaves its column
    // empty and the channel's next point starts a new line.
    void DrawValues(int axis, std::span<const double> values, std::int64_t position, int channel,
                    std::uint32_t color);
    // Columns first .. first + count - 1 of the owner's ring.
    void DrawPersistColumns(int axis, const std::vector<TPersistColumn>& columns, int first, int count,
                            std::uint32_t color);
    // One channel's persistence picture and its colour.
    struct TPersistLayer {
        const std::vector<TPersistColumn>* Columns = nullptr;
        std::uint32_t Color = 0;
    };
    using TPersistStamps = TOVN_PlotPersistStamps;
    // The same columns of several channels, later layers over earlier ones,
    // as one DrawPersistColumns per layer in this order would draw them; the
    // picture is walked column by column, which keeps its rows in the cache.
    // With stamps the composited runs of each column are kept per axis and
    // drawn again without reading the layers until the column's stamp, the
    // layers (pictures, sizes, colours, order) or the plot's rows change.
    void DrawPersistLayers(int axis, std::span<const TPersistLayer> layers, int first, int count,
                           const TPersistStamps* stamps = nullptr);
    // On by default; off drops the kept runs and draws from the layers.
    void SetPersistCache(bool on);
    // Columns drawn from kept runs so far.
    std::int64_t PersistCacheHits() const { return FPersistCacheHits; }
    // An owner that draws many channels across the whole width in one go
    // brackets them: scales its lines cross are drawn again once, at the end
    // (or at FlushScales), instead of after each channel. Inside a rebuild
    // the bracket does nothing.
    void BeginScaleBatch();
    void FlushScales();
    void EndScaleBatch();
    void DrawPositionLine(std::int64_t position);
    void DrawMessage(int axis, const std::string& text);
    void PaintBitmap();
    void DrawToImage(QImage* target, int y) const;
    // Rebuilds the whole picture and copies it.
    void Paint();

    const QImage& Bitmap() const { return FBitmap; }
    bool HasBitmap() const { return !FBitmap.isNull(); }
    int PlotBottom() const { return FPlotBottom; }
    int PlotRight() const { return FPlotRight; }
    int FrameRight() const { return FFrameRight; }
    int CenterY() const { return FCenterY; }
    int PersistCenter() const { return FPersistCenter; }

    TNotifyEvent OnDrawMeasurement;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TOVN_PlotAxis* AxisOf(int axis);
    bool AxisShown(int axis) const { return axis == 1 || (axis == 2 && FRightAxis); }
    void DoPlotResize();
    void CalculatePlotWidth();
    void DrawFrame();
    void DrawGrid();
    void DrawVerticalGrid(int rightLimit);
    void DrawScale(int axis);
    void DrawUnitCaption(int axis);
    // Top of the unit caption on the top or bottom frame line.
    int UnitCaptionTop(int frameLine, const QFontMetrics& fm) const;
    void DrawTimeAxis();
    void RedrawScale(int axis);
    void RaiseDrawMeasurement();
    // Redraws the shown scales whose label column the columns from x for
    // count positions touch (the drawing axis also after a wrap).
    void RedrawTouchedScales(int axis, int x, int count, bool wrapped);
    bool LabelColumnTouched(int axis, int from, int to) const;

    TFormatSettings FFormatSettings;
    std::int32_t FIntervalMs = 1;
    std::array<TOVN_PlotAxis, 2> FAxis;
    bool FRightAxis = false;
    QImage FBitmap;
    int FPlotBottom = 0;
    int FPlotRight = 0;
    int FFrameRight = 0;
    int FCenterY = 0;
    int FPersistCenter = 0;
    // Rows of one persistence column already written (kept between frames).
    std::vector<std::uint32_t> FPersistTaken;
    struct TPersistCache;
    // Per axis: the composited runs of the persistence columns.
    std::array<std::unique_ptr<TPersistCache>, 2> FPersistCache;
    bool FPersistCacheOn = true;
    std::int64_t FPersistCacheHits = 0;
    int FAdjustWidth = 0;
    bool FFirstDraw = true;
    // Inside OnDrawMeasurement: scales touched by the owner's drawing wait
    // until it returns.
    bool FRebuilding = false;
    std::array<bool, 2> FPendingScales{};
    // Axis of the scale marked last: drawn last, as it would have been.
    int FLastPendingScale = 2;
    bool FScaleBatch = false;
};
