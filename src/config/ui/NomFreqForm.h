#pragma once

// One dialog in two modes for a counter session: mode 0 the nominal frequency of
// each channel beside its current average frequency, mode 1 the interval-counter
// calibration values in ns beside each channel's current offset. The main window
// reads the values after "Ok".

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/UserInput.h"

class QCheckBox;
class QPushButton;
class QTableWidget;
class TSessionItem;
class TOVNSessionItem;

struct TNomFreqItem {
    double Value = 0.0;   // Hz (mode 0) or ns (mode 1)
    double Current = 0.0; // average frequency (mode 0) or current offset (mode 1)
    std::int32_t Channel = 0;
    std::string Name;
    std::int32_t Color = 0;
};

class TFormNomFreq : public QDialog {
public:
    static constexpr int CRowHeight = 28;
    static constexpr int CMaxRowsShown = 12;
    static constexpr double CMinFrequency = 4000.0;
    // 2^17 kHz: the counter's top input frequency, not the 130 MHz the message names.
    static constexpr double CMaxFrequency = 131072000.0;
    static constexpr std::int32_t CRSXColor = 0x20A5DA;

    explicit TFormNomFreq(QWidget* parent = nullptr);

    // Anything but 0 and 1 only clears the calibration state.
    void SetMode(std::int32_t mode);
    void SetSession(TSessionItem* session);
    // Channels 1 to 24; 0 for any other.
    double GetChannelValue(std::int32_t channel) const;
    bool GetAllDevices() const;
    void SetAllDevices(bool value);
    void SetProfiMode(bool value);

    // Cell texts in the window number format of the settings.
    static std::string ValueToText(std::int32_t mode, double value, const TFormatSettings& format);
    // "----" and empty give 0; false for a text that is no number.
    static bool TextToValue(const std::string& text, const TFormatSettings& format, double& value);
    // What a value cell of the channel row takes in the mode.
    static TNumberField ValueField(std::int32_t mode, int row);

    // Rows are channel rows 1..ChannelCount, columns 0..3.
    std::string CellText(int col, int row) const;
    void SetCellText(int col, int row, const std::string& text);
    bool RowEditable(int row) const;
    // Mode 0 only: the channel's nominal frequency follows from its RSX settings.
    bool RSXActive(int row) const;
    // The user's actions: a click on a cell (the arrow column copies the current
    // value), and the current cell moving, by click or by key.
    void GridClickCell(int col, int row);
    bool GridSelectCell(int col, int row);
    void CopyCurrentToAll();
    void btnApplyClick();
    void btnOkClick();
    void cbUseDeviceCalibClick();
    // Keys typed into an open value cell; true when the key is used up.
    bool EditorKeyPress(QObject* editor, QEvent* event);

    std::array<TNomFreqItem, 24> Items{};
    std::int32_t ChannelCount = 24;
    TSessionItem* Session = nullptr; // borrowed
    std::int32_t Mode = 0;
    bool ReferenceChannel = true;
    bool WriteDevice = false;
    bool Editable = true;
    std::int32_t EditRow = 0;
    bool Busy = false;

    QWidget* ColorPanel = nullptr;
    QTableWidget* Grid = nullptr;
    QWidget* CalibPanel = nullptr;
    QCheckBox* cbUseDeviceCalib = nullptr;
    QWidget* ProfiPanel = nullptr;
    QCheckBox* cbAllDevices = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOVNSessionItem* Counter() const;
    bool IsReferenceRow(int row) const;
    void Normalise(int row);
    void CopyCurrent(int row);
    void ApplyEditable();
    void LayoutForm();
    void KeyEnter();
    void KeyEscape();
};
