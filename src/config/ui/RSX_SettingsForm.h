#pragma once

// The correction (RSX) settings of a counter session's high-resolution channels:
// per channel a nominal and an LO frequency, from which the factor follows. Works
// on a copy that the main window takes after "Ok".

#include <QDialog>

#include <cstdint>
#include <string>

#include "core/OVN_RSXSettings.h"
#include "core/UserInput.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class TSessionItem;
class TOVNSessionItem;

class TFormRSX : public QDialog {
public:
    static constexpr std::int32_t CRSXColor = 0x20A5DA;
    static constexpr int CRowHeight = 24;

    explicit TFormRSX(QWidget* parent = nullptr);

    void SetSession(TSessionItem* session);
    // The edited record after "Ok", a cleared one otherwise.
    void GetRSXSettings(TRSXSettings& result) const;

    // Empty for 0, else 12 decimals with thousands separators.
    static std::string ValueText(double value, const TFormatSettings& format);
    // What the frequency cell of column 1 or 2 of a channel row takes.
    static TNumberField FrequencyField(int col, int row);

    // Channel row 1.., column 0..3; empty outside the grid.
    std::string CellText(int col, int row) const;
    void OkBtnClick();

    TSessionItem* Session = nullptr; // borrowed
    TRSXSettings EditedSettings;
    std::int32_t EditCol = 0;
    std::int32_t EditRow = 0;

    QWidget* ColorPanel = nullptr;
    QLabel* PanelRSX = nullptr;
    QTableWidget* Grid = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOVNSessionItem* Counter() const;
    void SetCell(int col, int row, const std::string& text);
    void ShowEntry(int row);
    void FitSize();
    void GridItemChanged(QTableWidgetItem* item);
    void GridEditEnd();

    bool FFilling = false;
};
