/*
 * Turns numbers, colours and cell sizes into what a channel grid shows, keeping no state of its
 * own. Number texts are composed with a '.' and take the separators of the passed format only at
 * the end; WindowNumberFormat and LogNumberFormat supply such formats. CommitCellEditor finds its
 * editor through OpenCellEditor.
 */
#include "config/ui/QTR_ConfigGridKit.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidget>
#include <QWidget>

#include "components/OVN_Colors.h"
#include "components/OVN_PlotScale.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/App_Sessions.h"

const TFormatSettings& WindowNumberFormat() {
    return Settings ? Settings->WinFormatSettings : DefaultFormatSettings();
}

const TFormatSettings& LogNumberFormat() {
    return Settings ? Settings->LogFormatSettings : DefaultFormatSettings();
}

std::string FixedGridText(double value, int decimals, const TFormatSettings& format, bool grouped) {
    std::string text;
    int used = 0;
    // Tries growing digit counts until the text reads back as the same value, so 0.1 at 20
    // decimals becomes 0.1 plus 19 zeros and shows no binary remainder.
    for (; used < decimals; ++used) {
        text = FormatNumberText('.', "%.*f", used, value);
        double back = 0.0;
        if (TryStrToFloat(text, back, '.') && back == value) break;
    }
    if (used == decimals) {
        text = FormatNumberText('.', "%.*f", decimals, value);
    } else {
        // The value 5 at two decimals stops at "5" without a point, so the point goes in before
        // the zeros: "5.00".
        if (used == 0 && decimals > 0) text += '.';
        text.append(static_cast<std::size_t>(decimals - used), '0');
    }
    const std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // inf and nan have no digits to group.
    if (grouped && whole.find_first_not_of("-0123456789") == std::string::npos)
        whole = InsertThousandSeparators(whole, format.ThousandSeparator);
    return fraction.empty() ? whole : whole + format.DecimalSeparator + fraction;
}

std::string SessionCaptionPrefix(const TSessionItem& session) {
    std::string prefix = "[";
    prefix += SessionLetter(session.Index);
    const std::string name = session.GetFriendlyName();
    if (!name.empty()) prefix += ": " + name;
    return prefix + "]";
}

void FillPanel(QWidget& panel, std::int32_t color) {
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, ColorToQColor(color, palette));
    panel.setAutoFillBackground(true);
    panel.setPalette(palette);
}

namespace {

int RoundToInt(double value) {
    return static_cast<int>(RoundHalfEven(value));
}

} // namespace

QRect ChannelSquareRect(const QRect& cell) {
    const int m = RoundToInt(0.2 * cell.height());
    // A height of 25 gives m = 5 and shift = 2 + 1, as 2.5 rounds to even.
    const int shift = RoundToInt(m / 2.0) + 1;
    return QRect(cell.left() + shift, cell.top() + shift, cell.width() - m, cell.height() - m);
}

int ChannelNumberFontSize(int fontSize) {
    // Size 2 gives 1.5, which rounds back to 2, so 1 is returned.
    const int size = RoundToInt(0.75 * fontSize);
    return size == fontSize ? size - 1 : size;
}

QLineEdit* OpenCellEditor(QTableWidget& grid) {
    return qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
}

void CommitCellEditor(QTableWidget& grid) {
    QLineEdit* editor = OpenCellEditor(grid);
    if (!editor) return;
    // The text has to be committed first; closing takes the editor away.
    emit grid.itemDelegate()->commitData(editor);
    emit grid.itemDelegate()->closeEditor(editor);
}
