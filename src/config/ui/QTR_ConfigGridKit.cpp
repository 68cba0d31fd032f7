#include "config/ui/QTR_ConfigGridKit.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidget>
#include <QWidget>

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
    for (; used < decimals; ++used) {
        text = FormatNumberText('.', "%.*f", used, value);
        double back = 0.0;
        if (TryStrToFloat(text, back, '.') && back == value) break;
    }
    if (used == decimals) {
        text = FormatNumberText('.', "%.*f", decimals, value);
    } else {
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

bool GridTextToValue(const std::string& text, const TFormatSettings& format, double& value) {
    std::string plain = Trim(text);
    if (format.ThousandSeparator != format.DecimalSeparator)
        plain = RemoveChar(plain, format.ThousandSeparator);
    return TryStrToFloat(plain, value, format.DecimalSeparator);
}

std::string SessionCaptionPrefix(const TSessionItem& session) {
    std::string prefix = "[";
    prefix += SessionLetter(session.Index);
    const std::string name = session.GetFriendlyName();
    if (!name.empty()) prefix += ": " + name;
    return prefix + "]";
}

QColor ColorOfTColor(std::int32_t color, const QColor& system) {
    const auto c = static_cast<std::uint32_t>(color);
    if ((c & 0x80000000u) != 0) return system;
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

void FillPanel(QWidget& panel, std::int32_t color) {
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, ColorOfTColor(color, palette.color(QPalette::Window)));
    panel.setAutoFillBackground(true);
    panel.setPalette(palette);
}

QLineEdit* OpenCellEditor(QTableWidget& grid) {
    return qobject_cast<QLineEdit*>(grid.indexWidget(grid.currentIndex()));
}

void CommitCellEditor(QTableWidget& grid) {
    QLineEdit* editor = OpenCellEditor(grid);
    if (!editor) return;
    emit grid.itemDelegate()->commitData(editor);
    emit grid.itemDelegate()->closeEditor(editor);
}
