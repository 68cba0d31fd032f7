#pragma once

// The modal dialog in which the user sets the warning ranges of one sensor
// session and its three warning options. It keeps its own copy; the main
// window writes it back into the session only after "Ok".

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "notify/ui/AlarmGrid.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

// One signal of the session's sensor device as the dialog shows it.
struct TSensorRangeSignal {
    TColor Color = 0;
    std::string KindName;
    std::string Unit;
    double Min = 0.0;
    double Max = 0.0;
    bool Warning = false;
};

// What the main window reads from a sensor session for the dialog.
struct TSensorRangeSource {
    TAlarmSession Session;
    bool HasDevice = false;
    std::vector<TSensorRangeSignal> Signals;
    std::int32_t RepeatCount = 0;
    std::int32_t IdleMinutes = 0;
    bool LogAlarms = false;
};

struct TSensorRangeEntry {
    TColor Color = 0;
    std::string Unit;
    double Min = 0.0;
    double Max = 0.0;
    bool Warning = false;
};

class TFormSensorRange : public QDialog {
public:
    explicit TFormSensorRange(QWidget* parent = nullptr);

    void SetSession(const TSensorRangeSource& source);
    std::int32_t GetRangeCount() const { return static_cast<std::int32_t>(Entries.size()); }
    // Signal 1..GetRangeCount; false and nothing set outside.
    bool GetRange(std::int32_t signal, double& min, double& max, bool& warning) const;
    void GetOptions(std::int32_t& repeatCount, std::int32_t& idleMinutes, bool& addLog) const;

    // The texts of the cells, row 0 being the header; empty outside the grid.
    std::string GetCell(int column, int row) const;
    void SetCell(int column, int row, const std::string& text);

    void btnOkClick();
    // A click on a cell; false when the cell may not be selected.
    bool GridSelectCell(int column, int row);

    QWidget* ColorPanel = nullptr;
    QTableWidget* Grid = nullptr;
    QWidget* Panel1 = nullptr;
    QLineEdit* RepeatCountInput = nullptr;
    QLineEdit* IdleTimeInput = nullptr;
    QCheckBox* cbAddLog = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void FitHeight();

    std::vector<TSensorRangeEntry> Entries;
    std::int32_t RepeatCount = 0;
    std::int32_t IdleMinutes = 0;
};
