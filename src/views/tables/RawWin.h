#pragma once

// The raw-data window of a counter session in raw-data report mode: one row per
// enabled channel with the channel's latest three 16-bit counter words, in a
// table whose row 0 holds the header and column 0 the channel boxes, its font
// fitted to the window width. A channel grid below, shown and hidden from the
// top-left cell, switches channels on and off. GUI thread only; the data
// manager takes its own lock for each read.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/OVN_ChannelData.h"
#include "views/ChildWin.h"

class QPainter;
class QTableWidget;
class TChildGridAdapter;
class TChildRegistry;
class TOVN_Channels;
class TPHM_DataManagement;

// Whether a counter session shows only its interval-counter part. The counter
// session unit installs it; without one no session does.
using TIVCOnlyFunc = std::function<bool(TSessionItem* counterSession)>;
// Empty restores the default.
void SetRawIVCOnlyFunc(TIVCOnlyFunc func);

// Pixel width of a text at a font size (points) of the table's font.
using TRawTextWidthFunc = std::function<int(const std::string& text, int size)>;

struct TRawLayout {
    int FontSize = 0;
    int RowHeight = 0;
    int Col0Width = 0;
    int Col1Width = 0;
    // The raw column's fitting text did not fit at the fitted size: one size less.
    bool Corrected = false;
};

// The fitting text of the raw column: one zero more than the longest raw text.
std::string RawFittingText(std::int32_t colTextLen);
// Font size, row height and column widths for a table of client width W with
// G pixels of grid lines: the largest size (from FontSize on, not below 8 in
// the search) at which the fitting text, or before data 70 % of the header
// caption's width, fits beside the channel column; one size less while a
// scroll bar narrows the client area, or when the raw text still does not fit.
// The raw column always ends at the client width.
TRawLayout FitRawLayout(int clientWidth, int gridLines, bool narrowedClient, int fontSize,
                        std::int32_t colTextLen, const std::string& caption, const TRawTextWidthFunc& width);

class TRawChild : public TMDIChild {
public:
    TRawChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TRawChild() override;

    std::vector<bool> GetColumns() override { return {true}; }
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;

    void SetChannelEnabled(std::int32_t channel, bool value);
    // Count 1..24: the rows of the enabled channels; other counts change nothing.
    void SetChannelCount(std::int32_t count);
    void DoSizeChanged();
    void DataGridDrawCell(int col, int row, const QRect& rect, QPainter& painter);
    void DataGridFixedCellClick(int col, int row);

    // Text of a cell; empty outside the table.
    std::string Cell(int col, int row) const;

    // Borrowed from the session.
    TPHM_DataManagement* PHMData = nullptr;
    std::int32_t ColTextLen = 0;
    std::array<TColor, CChannelDataChannels + 1> RowColor{};
    // Channels 1..24; entry 0 is unused.
    std::array<std::int32_t, CChannelDataChannels + 1> ChannelRow{};
    bool RowsBuilt = false;
    bool LayoutDirty = false;

    QWidget* ColorPanel = nullptr;
    TOVN_Channels* OVNChannels = nullptr;
    QTableWidget* DataGrid = nullptr;
    // Replaces the font measurement of the table; tests give a fixed-width one.
    TRawTextWidthFunc TextWidth;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildForm();
    void FormCreate();
    void SetCell(int col, int row, const std::string& text);
    std::string RawCaption() const;
    int MeasureText(const std::string& text, int size) const;
    void DebugLine(const std::string& text) const;
    void DebugError(const std::string& text) const;

    std::unique_ptr<TChildGridAdapter> FGridAdapter;
    // Client width of the table at the last fitting.
    int FFitClientWidth = -1;
};

// View type 4.
void RegisterRawView(TChildRegistry& registry);
