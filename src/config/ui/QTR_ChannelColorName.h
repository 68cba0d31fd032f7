#pragma once

// The modal dialog in which the user names and colours a session's channels.
// It edits copies of the session's channel tables; the main window takes them
// back after Ok. A counter session with both a phase and an interval part shows
// both tables side by side.

#include <QDialog>
#include <QRect>

#include <array>
#include <cstdint>

#include "core/OVN_ChannelData.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TOVN_Channels;
class TSessionItem;

// Client height for the larger of the two channel counts: at least 7 grid rows.
int ChannelColorNameClientHeight(int colorPanelHeight, int largerCount, int secondPanelHeight);

class TFormChannelColorName : public QDialog {
public:
    static constexpr int CWidthOneTable = 421;
    static constexpr int CWidthTwoTables = 653;

    explicit TFormChannelColorName(QWidget* parent = nullptr);

    // Borrowed for the call only.
    void SetSession(TSessionItem* session);
    void GetPHMChannels(TOVN_ChannelData& table) const { table = Tables[0]; }
    void GetIVCChannels(TOVN_ChannelData& table) const { table = Tables[1]; }

    // Handlers, public so that the main window's tests can act as the user.
    // Table 1 or 2, data row 1..count, column 0 (number) or 1 (name).
    void SelectCell(int table, int row, int col);
    void ColorBoxSelectCell(int col, int row);
    void cbLikePHMClick();
    void OkBtnClick();

    // The background of data row 1..count of a table.
    QColor CellBackground(int table, int row) const;
    QTableWidget* GridOf(int table) const;

    std::array<TOVN_ChannelData, 2> Tables;
    std::array<std::int32_t, 2> ChannelCounts{0, 0};
    std::array<std::int32_t, 2> SelectedRows{1, 1};
    std::int32_t CurrentTable = 1;
    bool NamesChanged = false;
    bool FirstIsIVC = false;

    QWidget* ColorPanel = nullptr;
    QWidget* SecondPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QTableWidget* Grid = nullptr;
    QTableWidget* GridSecond = nullptr;
    QLabel* LabelColor = nullptr;
    TOVN_Channels* ColorBox = nullptr;
    QCheckBox* cbLikePHM = nullptr;
    QPushButton* OkBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WriteColorLabel();
    void FillGrid(int table);
    void ArrangeControls();
    void RepaintGrids();

    // Rebuilding the grids moves their current cell; that is no user selection.
    bool FFilling = false;
};
