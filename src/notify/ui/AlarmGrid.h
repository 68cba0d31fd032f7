#pragma once

// What the clock-warning and sensor-range dialogs share: the grid with its
// channel-coloured first column and check-box columns, the three warning
// options under it, and the reading of numbers typed into them.

#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/OVN_ChannelData.h"
#include "core/UserInput.h"

class QCheckBox;
class QColor;
class QVBoxLayout;
class QLineEdit;
class QTableWidget;
class QWidget;

// Rows beyond the channels a session can have are not shown.
constexpr int CAlarmGridMaxRows = 24;

// The session as these dialogs show it: its letter comes from the index.
struct TAlarmSession {
    std::int32_t Index = 0;
    TColor Color = 0;
};

// "[A] " + title for session 0.
std::string AlarmCaption(std::int32_t sessionIndex, const std::string& title);

const TFormatSettings& AlarmFormatSettings();

void FillAlarmPanel(QWidget* panel, const QColor& color);

inline const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

// Row 0 of the model is the first channel; the header is the table's own.
// Column 0 shows the channel number on the channel's colour, check columns a
// centred check box ticked by the text "Yes".
class TAlarmGridDelegate : public QStyledItemDelegate {
public:
    TAlarmGridDelegate(std::function<TColor(int channel)> channelColor, int firstCheckColumn,
                       QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    std::function<TColor(int channel)> ChannelColor;
    int FirstCheckColumn;
};

QTableWidget* CreateAlarmGrid(QWidget* parent, const QStringList& headers, const std::vector<int>& widths,
                              int headerHeight, int rowHeight);
// Puts Text into a new item of the grid with the given flags.
void SetAlarmCell(QTableWidget* grid, int row, int column, const std::string& text, Qt::ItemFlags flags);
// Hands an open cell editor's text to its cell, so an Ok pressed while typing
// still reads what was typed.
void CommitAlarmGridEditor(QTableWidget* grid);

// The three warning options with their labels and a line above the check
// box, appended to Layout of Box.
struct TAlarmOptionInputs {
    QLineEdit* RepeatCountInput = nullptr;
    QLineEdit* IdleTimeInput = nullptr;
    QCheckBox* cbAddLog = nullptr;
};
TAlarmOptionInputs CreateAlarmOptionInputs(QWidget* box, QVBoxLayout* layout);
// A sunken horizontal line.
QWidget* CreateAlarmLine(QWidget* parent);

// Minutes of "Next warning after" whose milliseconds still fit a 32-bit tick.
constexpr std::int32_t CAlarmMaxIdleMinutes = 71582;
// The two integer options as the dialogs take them.
// 0 warns at the first value out of range, as 1 does (and is the sensor default).
inline const TNumberField CRepeatCountField{"Min. count before warning", 0, 2147483647.0, true};
inline const TNumberField CIdleTimeField{"Next warning after (minutes)", 0, CAlarmMaxIdleMinutes, true};

// Reads a number typed for Field in the window number format. On refusal an
// error box with Caption shows why and the result is false: text that is no
// number gets the dialog's own NoNumber text followed by the text, and a line
// with what the field takes; a number out of range gets OutOfRange, or when
// that is empty the field's own message.
bool ReadAlarmNumber(const std::string& text, const TNumberField& field, const std::string& noNumber,
                     const std::string& outOfRange, const std::string& caption, double& value);
// The same for an integer edit ("Invalid integer input "); Value then stays.
bool ReadAlarmInteger(const QLineEdit* input, const TNumberField& field, std::int32_t& value,
                      const std::string& caption);
