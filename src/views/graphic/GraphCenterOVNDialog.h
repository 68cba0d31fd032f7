#pragma once

// The modal dialog in which the user edits one centre value per channel of a
// counter base of the time-plot window. The window presets it with the newest
// value of every channel and reads the values back after "Ok". Created once and
// reused; each call fills it afresh.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "core/OVN_ChannelData.h"

class QPushButton;
class QTableWidget;
class QWidget;
class TSessionItem;

// Text of one centre value: 0 fixed with 11 decimals, 1 exponent form with 8
// significant digits (relative frequency), 2 fixed with 2 decimals (interval
// differences); any other kind is taken as 0. Always with a '.' as separator.
std::string CenterValueText(double value, int kind);

class TFormGraphCenterOVN : public QDialog {
public:
    explicit TFormGraphCenterOVN(QWidget* parent = nullptr);

    // Borrowed session, read only for its colour; null leaves the strip as it is.
    void SetSource(TSessionItem* session, const TOVN_ChannelData& channels);
    void SetValues(const std::vector<double>& values, int kind);
    // 0 outside 1..Count.
    double GetValue(int channel) const;

    void ClearBtnClick();
    void OkBtnClick();

    QWidget* ColorPanel = nullptr;
    QTableWidget* Grid = nullptr;
    QWidget* BottomPanel = nullptr;
    QWidget* ButtonPanel = nullptr;
    QPushButton* ClearBtn = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    TOVN_ChannelData ChannelData;
    std::vector<double> Values;
    std::int32_t Count = 0;

private:
    void FormCreate();
    void AdjustHeight();
};
