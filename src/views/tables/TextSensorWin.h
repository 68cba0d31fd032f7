#pragma once

// The table of a sensor session's current values: one row per shown channel
// with its number, value and unit, the font fitted to the window's width so
// that the values can be read across the room. The channel buttons below the
// table (hidden at start, the top-left cell shows them) switch channels on and
// off.
//
// The session and its data manager are borrowed (the main window owns the
// sessions, the sessions their data managers). The values are copied under the
// data manager's lock; GUI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "views/tables/TextWinTable.h"

class TChildRegistry;
class TQTR_BaseSensorDevice;
class TQTR_SensorDM;

// The fitting of the font to the window never leaves these sizes.
inline constexpr int CSensorMinFontSize = 6;
inline constexpr int CSensorMaxFontSize = 200;

struct TSensorFitInput {
    int ClientWidth = 0;
    // The grid's full width; it differs from ClientWidth while a scroll bar shows.
    int Width = 0;
    int ColCount = 3;
    int GridLineWidth = 1;
    int FontSize = 10;
    // Characters the value column must hold.
    int ValueWidth = 0;
};

struct TSensorFitResult {
    int FontSize = 10;
    int HeaderFontSize = 8;
    int Col0Width = 18;
    int ValueColWidth = 0;
    int UnitColWidth = 0;
    int RowHeight = 16;
    int HeaderHeight = 13;
    // The columns did not fit at the grown size; the font went one size down.
    bool Corrected = false;
};

// The largest font at which a value of ValueWidth characters and its unit fit
// beside the channel column; the spare width goes to the value and unit columns.
TSensorFitResult FitSensorLayout(const TSensorFitInput& input, const TTextWidthFunc& width);

// Trailing blanks that make a value with fewer decimals end where the decimal
// separators of the wider values are, in a right-aligned column: as many as
// cover the width of the missing zeros.
std::string AlignSensorDecimals(const std::string& text, int decimals, int maxDecimals, int fontSize,
                                const TTextWidthFunc& width);

class TTextSensorChild : public TTableChild {
public:
    TTextSensorChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TTextSensorChild() override;

    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateOptions(std::uint32_t changes) override;
    void UpdateSession(std::int32_t baseNo) override;

    // The rows follow at the next display tick.
    void SetChannelEnabled(std::int32_t channel, bool value);
    // Top-left cell: shows or hides the channel buttons; a channel cell
    // switches its channel off.
    void DataGridFixedCellClick(int col, int row);
    void DataGridMouseMove(int col, int row);
    void DoSizeChanged() override;
    // The rows of the enabled channels among 1..Count.
    void SetChannelCount(std::int32_t count) override { UpdateRows(count); }
    // Value and unit are the only columns, always shown.
    void SetColumnCount() override {}
    void SetColumns(const std::vector<bool>&) override {}
    bool ChannelButtonsShown() const;

    TQTR_SensorDM* SensorDM = nullptr;
    std::int32_t ValueWidth = 0;
    std::int32_t MaxDecimals = 0;
    std::int32_t MaxIntegerChars = 0;
    std::int32_t HeaderFontSize = 8;
    bool SizeChanged = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreateSensor();
    // Rows for the enabled channels among 1..Count.
    void UpdateRows(std::int32_t count);
    void WriteUnits();
    // One fitting on ClientWidth, applied to the grid.
    void ApplyFit(int clientWidth);
    void DrawCell(QPainter& painter, const QRect& rect, int col, int row) override;
    int MeasureText(const std::string& text, int size) const;

    // The device whose units the rows show; expired once it is freed.
    std::weak_ptr<TQTR_BaseSensorDevice> FUnitsDevice;
};

// View type 7.
void RegisterTextSensorView(TChildRegistry& registry);
