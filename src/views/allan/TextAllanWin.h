#pragma once

// The on-line Allan deviation of one counter session as a table: one row per
// enabled channel, one column per chosen averaging time of the 1-2-5 series
// (numbered 1..19 here, 0..18 by the data manager). Columns whose averaging time
// has no estimation yet are grey. The font follows the window width.
//
// The session and its data manager are borrowed; the window reads the data
// manager on the GUI thread, each read under the data manager's own lock.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "views/allan/AllanChildBase.h"

class QFrame;
class QPainter;
class QRect;
class QTableWidget;
class TChildGridAdapter;
class TChildRegistry;
class TOVN_Channels;

constexpr int CAllanTableTaus = 19;
constexpr const char* CAllanDefaultColumns = "1001001001001001001";

// Caption of tau number 1..19 at an interval: "20 ms", "1 s"; empty outside.
std::string AllanColumnCaption(std::int32_t tau, std::int32_t intervalMs);
// "1" shown, anything else and missing characters not shown.
std::array<bool, CAllanTableTaus> AllanColumnsFromText(const std::string& text);
std::string AllanColumnsToText(const std::array<bool, CAllanTableTaus>& columns);
// "0" for exactly 0, else 4 significant digits in exponent form: "2.345E-12".
std::string AllanCellText(double value, char decimalSeparator);

class TTextAllanChild : public TAllanChildBase {
public:
    TTextAllanChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TTextAllanChild() override;

    std::vector<bool> GetColumns() override;
    void SetColumns(const std::vector<bool>& columns) override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void UpdateCaption() override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;

    virtual TColor GetDefaultCellColor(std::int32_t channel);
    virtual void SetChannelCount(std::int32_t count);
    virtual std::string GetColumnCaption(std::int32_t tau);
    virtual std::int32_t TauNumber(std::int32_t index);

    void SetIntervalMs(std::int32_t ms);
    void SetChannelEnabled(std::int32_t channel, bool value);
    void SetColumnCount();
    void DoSizeChanged();
    std::int32_t ColumnTauAt(std::int32_t col) const;
    std::int32_t ChannelAtRow(std::int32_t row) const;

    void DataGridDrawCell(std::int32_t col, std::int32_t row, const QRect& rect, QPainter& painter);
    void DataGridFixedCellClick(std::int32_t col, std::int32_t row);

    // The grid's cell texts.
    std::string Cell(std::int32_t col, std::int32_t row) const;
    void SetCell(std::int32_t col, std::int32_t row, const std::string& text);

    QFrame* ColorPanel = nullptr;
    QWidget* BottomPanel = nullptr;
    TOVN_Channels* OVNChannels = nullptr;
    QTableWidget* DataGrid = nullptr;

    // The system beep; tests count it.
    std::function<void()> Beep;

    bool LayoutDirty = false;
    // Indexed by tau number 1..19; entry 0 unused.
    std::array<bool, CAllanTableTaus + 1> Columns{};
    std::array<std::int32_t, CAllanTableTaus + 1> ColumnIndex{};
    std::int32_t IntervalMs = 0;
    std::int32_t FLastTau = -1;
    bool ColumnsDirty = false;
    std::array<TColor, CChannelDataChannels + 1> RowColor{};
    // Indexed by channel 1..24; entry 0 unused.
    std::array<std::int32_t, CChannelDataChannels + 1> ChannelRow{};
    bool RowsBuilt = false;
    std::array<std::int32_t, CAllanTableTaus + 1> ColTextLen{};

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void TextFormCreate();
    std::int32_t FontPointSize() const;

    std::unique_ptr<TChildGridAdapter> FGridAdapter;
};

void RegisterTextAllanView(TChildRegistry& registry);
