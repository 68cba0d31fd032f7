#pragma once

// The modal dialog in which the user edits the clock warnings of one counter
// session. It works on its own copy (Defs); the main window takes the copy
// over only after "Ok", so Cancel leaves the session and its running warning
// state alone.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "data/ClockAlarmDefs.h"
#include "notify/ui/AlarmGrid.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

// Nominal frequencies outside this range are refused.
constexpr double CClockAlarmMinFreq = 4000.0;
constexpr double CClockAlarmMaxFreq = 131072000.0;

// "10,000,000.00 Hz": thousands separators, two decimals, 11 significant digits.
std::string ClockAlarmFreqText(double freq, const TFormatSettings& format);
// What the frequency and margin cells of a channel row take: a number, in the
// displayed form or plain, with or without "Hz" behind it in any letter case.
TNumberField ClockAlarmFreqField(int row);
TNumberField ClockAlarmMarginField(int row);

class TFormClockAlarm : public QDialog {
public:
    explicit TFormClockAlarm(QWidget* parent = nullptr);

    // ChannelColors has one entry per channel of the session's data manager
    // (at most 24); the session's definitions are copied into Defs.
    void SetSession(const TAlarmSession& session, const std::vector<TColor>& channelColors,
                    const TClockAlarmDefs& defs);

    // The texts of the cells, row 0 being the header; empty outside the grid.
    std::string GetCell(int column, int row) const;
    void SetCell(int column, int row, const std::string& text);

    void btnOkClick();
    // A click on a cell; false when the cell may not be selected.
    bool GridSelectCell(int column, int row);

    QLabel* CaptionPanel = nullptr;
    QWidget* ColorPanel = nullptr;
    QTableWidget* Grid = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* RepeatCountInput = nullptr;
    QLineEdit* IdleTimeInput = nullptr;
    QCheckBox* cbAddLog = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The edited copy, read by the caller after "Ok".
    TClockAlarmDefs Defs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitHeight();
    void GridMouseMove(const QPoint& pos);

    std::vector<TColor> FChannelColors;
    int FMaxGridHeight = 0;
};
