/*
 * Shows the current values of a sensor session in a table whose font grows and shrinks with the
 * window. On a display update the rows are first matched to the enabled channels, then the values
 * are written and padded so that their decimals line up. A wider value, a new row set, a resize or
 * a toggled button panel only sets SizeChanged; DoSizeChanged later does the fitting and clears
 * it. ChannelRow and RowColor, filled when the rows are built, link channels to rows for units,
 * colours and drawing. The layout arithmetic stands in free functions that measure text through a
 * passed function, so they need no widget.
 */
#include "views/tables/TextSensorWin.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "sensors/QTR_SensorDM.h"
#include "sensors/QTR_SensorSession.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr int CHeaderMinSize = 8;
constexpr int CCol0MinWidth = 18;

// Column 0 grows with the font but keeps a minimum: size 10 gives 16 and so 18, size 20 gives 32.
int Col0Width(int size) {
    return std::max(RoundEven(size * 1.6), CCol0MinWidth);
}

// Falls back to the default format while no Settings object exists.
char WinDecimalSeparator() {
    return Settings ? Settings->WinFormatSettings.DecimalSeparator : DefaultFormatSettings().DecimalSeparator;
}

// The cast prints a negative colour as its bit pattern, so -1 reads FFFFFFFF; eight digits and the
// end mark fit well into the buffer.
std::string HexColor(std::int32_t color) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(color));
    return text;
}

} // namespace

// Searches for the size in steps of one, with a sample text that stands for value and unit, then
// measures the real columns and shares out what is left.
TSensorFitResult FitSensorLayout(const TSensorFitInput& in, const TTextWidthFunc& width) {
    TSensorFitResult r;
    // One digit more than ValueWidth, as a reserve. A negative width counts as 0, so at least one
    // zero is measured.
    const std::string zeros(static_cast<std::size_t>(std::max(in.ValueWidth, 0) + 1), '0');
    int size = std::clamp(in.FontSize, CSensorMinFontSize, CSensorMaxFontSize);
    // The header's "Value Unit" when the values are still short.
    std::string sample = zeros + "Unit";
    int w = width(sample, size);
    // The header is drawn at about 0.7 of the grid's font, so its text is weighed with that
    // factor.
    if (const int h = RoundEven(0.7 * width("Value Unit", size)); w < h) {
        w = h;
        sample = "Value Unit";
    }
    // One line more than there are columns: 3 columns with lines of 1 pixel take 4.
    const int lines = (in.ColCount + 1) * in.GridLineWidth;
    // The room depends on the size tried, because column 0 widens with the font.
    auto room = [&](int s) { return in.ClientWidth - Col0Width(s) - lines; };
    // Grows until the sample no longer fits or the largest size is reached. The loop below then
    // steps back until the sample is narrower than the room, so the two end on the largest fitting
    // size. At the smallest size the search stops even if the text is still too wide.
    while (w < room(size) && size < CSensorMaxFontSize)
        w = width(sample, ++size);
    while (w >= room(size) && size > CSensorMinFontSize)
        w = width(sample, --size);
    // A shown scroll bar takes its width from the columns.
    if (in.ClientWidth != in.Width && size > CSensorMinFontSize) --size;

    r.Col0Width = Col0Width(size);
    r.ValueColWidth = width(zeros, size);
    r.UnitColWidth = width("Unit", size);
    int total = r.ValueColWidth + r.UnitColWidth;
    // Value and unit are now measured apart, and their sum can differ from the joined sample
    // through rounding or kerning. One step down is made at most, and all three widths are
    // measured again for it.
    if (total + r.Col0Width + lines >= in.ClientWidth && size > CSensorMinFontSize) {
        --size;
        r.Corrected = true;
        r.Col0Width = Col0Width(size);
        r.ValueColWidth = width(zeros, size);
        r.UnitColWidth = width("Unit", size);
        total = r.ValueColWidth + r.UnitColWidth;
    }
    r.FontSize = size;
    r.RowHeight = RoundEven(size * 1.6);
    // The spare width is divided among the columns beside column 0, and the test also prevents a
    // division by zero. With 300 pixels, 200 for value and unit, 32 for column 0 and 4 for lines,
    // 64 remain and each of the two columns gets 32. A negative rest is ignored.
    if (in.ColCount > 1) {
        const int extra = (in.ClientWidth - total - r.Col0Width - lines) / (in.ColCount - 1);
        if (extra > 0) {
            r.ValueColWidth += extra;
            r.UnitColWidth += extra;
        }
    }
    // Size 10 would give 7 and is raised to 8, with a height of 13; size 20 gives 14 and 22.
    r.HeaderFontSize = std::max(RoundEven(size * 0.7), CHeaderMinSize);
    r.HeaderHeight = RoundEven(r.HeaderFontSize * 1.6);
    return r;
}

std::string AlignSensorDecimals(const std::string& text, int decimals, int maxDecimals, int fontSize,
                                const TTextWidthFunc& width) {
    // Also keeps the difference below positive, which the string length needs.
    if (decimals >= maxDecimals) return text;
    const int missing = width(std::string(static_cast<std::size_t>(maxDecimals - decimals), '0'), fontSize);
    const int blank = width(" ", fontSize);
    // A blank without width can't fill anything and would be a zero divisor.
    if (blank <= 0) return text;
    int count = RoundEven(static_cast<double>(missing) / blank);
    // Rounding may fall short: 13 missing pixels and blanks of 4 give 3.25, so 3, which covers
    // only 12, and a fourth is added.
    if (count * blank < missing) ++count;
    return text + std::string(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

TTextSensorChild::TTextSensorChild(QWidget* owner, std::int32_t index, TSessionItem* session,
                                   TChildEvent onEvent)
    : TTableChild(owner, index, session, std::move(onEvent), 0, {"Sensor data", 274, 213, 3, 38, 0, 15}) {
    ViewText = "Text: Sensor";
    LogName = "TTextSensorChild[" + std::to_string(index) + "]";
    DebugLine(".CreateChild " + (session ? session->GetOpenString() : std::string()));
    setMinimumSize(220, 81);
    QFont form("Tahoma");
    form.setPixelSize(11);
    setFont(form);
    QFont grid("Microsoft Sans Serif");
    grid.setPointSize(10);
    DataGrid->setFont(grid);
    // Both handlers capture this, so the grid must not call them after the window is gone.
    DataGrid->OnFixedCellClick = [this](int c, int r) { DataGridFixedCellClick(c, r); };
    DataGrid->OnMouseMoveCell = [this](int c, int r) { DataGridMouseMove(c, r); };
    OVNChannels->SetColRowCount(12, 2);
    OVNChannels->SetChannelFontSize(7);
    OVNChannels->SetSelectedChannel(-1);
    // Borrowed, and null if the session has no sensor data manager; UpdateDisplay tests for that.
    SensorDM = Base[1].SensorDataManager;
    RowColor[0] = clSilver;
    FormCreateSensor();
}

TTextSensorChild::~TTextSensorChild() {
    DebugLine(".FormDestroy");
}

void TTextSensorChild::FormCreateSensor() {
    FormCreateTable();
    // The sign tells what a click will do: "+" while the channel buttons are hidden, "-" while
    // they show.
    DataGrid->SetCell(0, 0, "+");
    DataGrid->SetCell(1, 0, "Value");
    DataGrid->SetCell(2, 0, "Unit");
    // A placeholder row until UpdateRows builds the real ones.
    DataGrid->SetCell(0, 1, "1");
    const bool none = Base[1].Session && Base[1].Session->GetOpenString() == "none";
    DataGrid->SetCell(1, 1, none ? "no connection" : "no data");
    DataGrid->setColumnWidth(0, CCol0MinWidth);
}

int TTextSensorChild::MeasureText(const std::string& text, int size) const {
    return DataGrid->MeasureText(text, size);
}

bool TTextSensorChild::ChannelButtonsShown() const {
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the window around it is not shown yet.
    return BottomPanel && !BottomPanel->isHidden();
}

void TTextSensorChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    // Restoring may resize the window, and resizeEvent only sets the mark. Fitting here saves
    // waiting for the next display update, and does nothing if the mark is not set.
    DoSizeChanged();
}

void TTextSensorChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
}

void TTextSensorChild::SetChannelEnabled(std::int32_t channel, bool value) {
    OVNChannels->SetEnabled(channel, value);
}

void TTextSensorChild::UpdateRows(std::int32_t count) {
    // A count outside the channel range, or a session that is no sensor session, leaves the rows
    // as they are.
    if (count < 1 || count > CChannelDataChannels || !Base[1].SensorSession) return;
    if (OVNChannels->GetMaxChannels() != count) OVNChannels->SetMaxChannels(count);
    int enabled = 0;
    for (int k = 1; k <= count; ++k)
        enabled += OVNChannels->GetEnabled(k) ? 1 : 0;
    const auto device = Base[1].SensorSession->GetSensorDevice();
    // RowsBuilt is asked too, because the placeholder row already has the right count when one
    // channel is enabled.
    if (DataGrid->RowCount() == enabled + 1 && RowsBuilt) {
        // Every open makes a new device, which may bring other units.
        if (device && device != FUnitsDevice.lock()) WriteUnits();
        return;
    }
    DebugLine(".UpdateRows count=" + std::to_string(count) + ", rows=" + std::to_string(enabled));
    DataGrid->SetRowCount(enabled + 1);
    // Another number of rows can bring or remove the scroll bar, which changes the width for the
    // font.
    SizeChanged = true;
    // Held weakly, so the window does not keep a closed device alive. Once it is freed, lock()
    // gives null and a new device counts as different even at the same address.
    FUnitsDevice = device;
    int j = 0;
    // Runs over all channels and not only up to count, so that those above it lose their row. With
    // channels 1 and 3 of 4 enabled, ChannelRow[1] is 1, ChannelRow[3] is 2 and the others are 0.
    // Without a device the units stay empty until one appears and UpdateRows calls WriteUnits.
    for (int k = 1; k <= CChannelDataChannels; ++k) {
        if (k <= count && OVNChannels->GetEnabled(k)) {
            ++j;
            DataGrid->SetCell(0, j, std::to_string(k));
            DataGrid->SetCell(2, j, device ? device->GetChannelUnit(k) : std::string());
            RowColor[static_cast<std::size_t>(j)] = OVNChannels->GetColor(k);
            ChannelRow[static_cast<std::size_t>(k)] = j;
        } else {
            ChannelRow[static_cast<std::size_t>(k)] = 0;
        }
    }
    RowsBuilt = true;
}

void TTextSensorChild::WriteUnits() {
    if (!Base[1].SensorSession) return;
    const auto device = Base[1].SensorSession->GetSensorDevice();
    // The old units stay while there is no device.
    if (!device) return;
    FUnitsDevice = device;
    for (int k = 1; k <= CChannelDataChannels; ++k)
        if (const std::int32_t row = ChannelRow[static_cast<std::size_t>(k)]; row > 0)
            DataGrid->SetCell(2, row, device->GetChannelUnit(k));
}

void TTextSensorChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed || !SensorDM) return;
    try {
        const std::int32_t n = SensorDM->GetChannelCount();
        // Must come before the values, which are placed by counting enabled channels in the same
        // order.
        UpdateRows(n);
        const std::vector<double> values = SensorDM->GetCurrentValues();
        if (values.empty()) return;
        const char separator = WinDecimalSeparator();
        const int size = DataGrid->FontSize();
        const auto width = [this](const std::string& t, int s) { return MeasureText(t, s); };
        int row = 0;
        // Channel count and values come from two separate calls and may differ in length; the
        // smaller one keeps the index inside the vector.
        const auto shown = std::min<std::int32_t>(n, static_cast<std::int32_t>(values.size()));
        for (std::int32_t p = 1; p <= shown; ++p) {
            if (!OVNChannels->GetEnabled(p)) continue;
            // Stops at the table's end if UpdateRows left fewer rows than there are enabled
            // channels.
            if (++row >= DataGrid->RowCount()) break;
            std::string text = SensorValueText(values[static_cast<std::size_t>(p - 1)], separator);
            const int d = CountDecimals(text);
            // Measured before any blanks are appended, or the padding would count as digits. A
            // sign counts as well.
            MaxIntegerChars = std::max(MaxIntegerChars, static_cast<std::int32_t>(text.size()) - d);
            // A value that sets a new maximum needs no padding. Rows written earlier in the same
            // pass keep the old alignment until the next update.
            if (d > MaxDecimals)
                MaxDecimals = d;
            else
                text = AlignSensorDecimals(text, d, MaxDecimals, size, width);
            DataGrid->SetCell(1, row, text);
            // Adds two maxima that may come from different values: if "123.4" has 1 decimal and
            // "1.234" has 3, the parts are 4 and 3, so 7 characters are reserved although each
            // text has 5. The width only grows here, so the font does not jump with every value.
            if (ValueWidth < MaxDecimals + MaxIntegerChars) {
                ValueWidth = MaxDecimals + MaxIntegerChars;
                SizeChanged = true;
            }
        }
        DoSizeChanged();
    } catch (...) {
        ErrorLine(".UpdateDisplay failed");
        throw;
    }
}

void TTextSensorChild::UpdateOptions(std::uint32_t changes) {
    // Bit 4: the temperature unit changed; the rows stay.
    if ((changes & 4u) == 0 || !Base[1].SensorSession) return;
    DebugLine(".UpdateOptions temperature unit");
    // Called directly, because the device is still the same one and UpdateRows would therefore not
    // rewrite its units.
    WriteUnits();
}

void TTextSensorChild::DoSizeChanged() {
    if (!SizeChanged) return;
    try {
        // Taller rows may bring the vertical scroll bar (or lose it) only after
        // the fitting: the fitting then runs once more on the width that will be
        // left, or the bar covers the unit column.
        const int clientWidth = DataGrid->ClientWidth();
        ApplyFit(clientWidth);
        const int rows = DataGrid->RowCount();
        // Header, value rows and one grid line per row: a header of 13 and two rows of 16 with
        // lines of 1 need 13 + 32 + 3 = 48 pixels.
        const int needed = (rows > 0 ? DataGrid->rowHeight(0) : 0) +
                           std::max(rows - 1, 0) * DataGrid->ValueRowHeight() +
                           rows * DataGrid->GridLineWidth();
        // The size hint is used because the bar may not be on the screen yet.
        const int bar =
            needed > DataGrid->ClientHeight() ? DataGrid->verticalScrollBar()->sizeHint().width() : 0;
        if (const int width = DataGrid->width() - bar; width != clientWidth) ApplyFit(width);
        // Cleared only after the fitting succeeded, so a failed one is tried again at the next
        // call.
        SizeChanged = false;
    } catch (...) {
        ErrorLine(".DoSizeChanged failed");
        throw;
    }
}

void TTextSensorChild::ApplyFit(int clientWidth) {
    TSensorFitInput in;
    in.ClientWidth = clientWidth;
    in.Width = DataGrid->width();
    in.ColCount = DataGrid->ColCount();
    in.GridLineWidth = DataGrid->GridLineWidth();
    // The search starts from the font in use, so a small resize takes only a few steps.
    in.FontSize = DataGrid->FontSize();
    in.ValueWidth = ValueWidth;
    const TSensorFitResult fit =
        FitSensorLayout(in, [this](const std::string& t, int s) { return MeasureText(t, s); });
    if (fit.Corrected) ErrorLine(".DoSizeChanged Font korrigieren Size=" + std::to_string(fit.FontSize));
    DataGrid->SetFontSize(fit.FontSize);
    DataGrid->SetValueRowHeight(fit.RowHeight);
    DataGrid->setColumnWidth(0, fit.Col0Width);
    const int widths[] = {fit.ValueColWidth, fit.UnitColWidth};
    // The column test protects a grid that has fewer than three columns.
    for (int c = 1; c <= 2 && c < DataGrid->ColCount(); ++c) {
        const int old = DataGrid->columnWidth(c);
        if (old != widths[c - 1])
            DebugLine(".DoSizechanged Col=" + std::to_string(c) + ", ColWidth alt=" + std::to_string(old) +
                      ", neu=" + std::to_string(widths[c - 1]));
        DataGrid->setColumnWidth(c, widths[c - 1]);
    }
    // Kept for DrawCell, which sets the header's font itself.
    HeaderFontSize = fit.HeaderFontSize;
    if (DataGrid->RowCount() > 0) DataGrid->setRowHeight(0, fit.HeaderHeight);
}

void TTextSensorChild::UpdateSession(std::int32_t baseNo) {
    if (baseNo != 1) {
        if (baseNo == 2) Base[2].ClearChanged();
        return;
    }
    if (Base[1].SessionChanged) {
        Base[1].ClearChanged();
        if (!Base[1].SensorSession) {
            ErrorLine(".UpdateSession: not a Sensor -> close text window");
            // Dropped before close(), so that UpdateDisplay finds no data manager from here on.
            SensorDM = nullptr;
            close();
            return;
        }
        // The data manager belongs to the session, so a replaced session needs its pointer fetched
        // anew.
        SensorDM = Base[1].SensorDataManager;
    }
    TSessionItem* session = Base[1].Session;
    if (!session) return;
    if (session->GetOpenString() == "none") {
        DebugLine(".UpdateSession: no connection");
        // Empties values and units but keeps the channel numbers; the message goes into the first
        // value cell.
        for (int r = 1; r < DataGrid->RowCount(); ++r)
            for (int c = 1; c < DataGrid->ColCount(); ++c)
                DataGrid->SetCell(c, r, r == 1 && c == 1 ? "no connection" : "");
    }
    DebugLine(".UpdateSession(" + std::to_string(baseNo) + "):  Color=" + HexColor(session->GetColor()) +
              ", Friendly=" + session->GetFriendlyName());
    TMDIChild::UpdateSession(1);
    // Colours are read again here, because UpdateRows leaves them alone when the rows already
    // match.
    for (int k = 1; k <= CChannelDataChannels; ++k)
        if (const std::int32_t row = ChannelRow[static_cast<std::size_t>(k)]; row > 0)
            RowColor[static_cast<std::size_t>(row)] = OVNChannels->GetColor(k);
    if (SensorDM) UpdateRows(SensorDM->GetChannelCount());
    // RowColor is not cell text, so a new colour needs a repaint of its own.
    DataGrid->viewport()->update();
}

void TTextSensorChild::DataGridFixedCellClick(int col, int row) {
    if (col == 0 && row == 0) {
        if (!BottomPanel) return;
        const bool show = BottomPanel->isHidden();
        BottomPanel->setVisible(show);
        DataGrid->SetCell(0, 0, show ? "-" : "+");
        // The panel changes the grid's height, so the scroll bar may come or go.
        SizeChanged = true;
        return;
    }
    // A click can only switch a channel off, since a disabled channel has no row to click.
    if (col == 0 && row > 0)
        if (const std::int32_t channel = ChannelAtRow(row); channel > 0)
            OVNChannels->SetEnabled(channel, false);
}

void TTextSensorChild::DataGridMouseMove(int col, int row) {
    const std::int32_t channel = col == 0 && row > 0 ? ChannelAtRow(row) : 0;
    if (channel <= 0) {
        DataGrid->setToolTip(QString());
        return;
    }
    const QString hint = QString::fromStdString(OVNChannels->GetChannelData().GetName(channel));
    // Moving within one cell leaves the hint alone instead of hiding it again and again.
    if (hint == DataGrid->toolTip()) return;
    // The old hint goes, so that the new one appears.
    QToolTip::hideText();
    DataGrid->setToolTip(hint);
}

// Picks fill, text colour and font by cell: silver header, channel colour in column 0, otherwise
// black on white in the grid's font.
void TTextSensorChild::DrawCell(QPainter& painter, const QRect& cell, int col, int row) {
    if (Base[1].Changed) return;
    const int pad = RoundEven(cell.height() * 0.2);
    QFont font = DataGrid->font();
    QRect rect = cell;
    std::int32_t fill = 0xFFFFFF;
    std::int32_t textColor = 0;
    if (row == 0) {
        fill = clSilver;
        // Qt accepts only point sizes above zero, hence the lower bound of 1.
        font.setPointSize(std::max(HeaderFontSize, 1));
        textColor = ContrastTextColor(fill);
    } else if (col == 0) {
        painter.fillRect(cell, Qt::white);
        // Leaves a white frame round the coloured field: a cell 20 pixels high has a pad of 4, so
        // left and top move in by 3, right and bottom by 4.
        const int shift = RoundEven(pad * 0.5) + 1;
        rect.setCoords(cell.left() + shift, cell.top() + shift, cell.right() - pad, cell.bottom() - pad);
        // The clamp keeps the index inside the array for any row the grid may pass.
        fill = RowColor[static_cast<std::size_t>(std::clamp(row, 0, CChannelDataChannels))];
        textColor = ContrastTextColor(fill);
        font.setPointSize(std::max(RoundEven(DataGrid->FontSize() * 0.65), 1));
    }
    painter.fillRect(rect, ColorToQColor(fill));
    painter.setFont(font);
    painter.setPen(ColorToQColor(textColor));
    std::string text = DataGrid->Cell(col, row);
    if (col == 1 && row > 0) {
        // Qt drops trailing blanks when it aligns: they become margin here, so
        // that the decimal separators stay in one column.
        const std::size_t end = text.find_last_not_of(' ');
        // A text of blanks only, or an empty one, has no last character to count from and is left
        // unchanged.
        const std::size_t blanks = end == std::string::npos ? 0 : text.size() - end - 1;
        text.resize(text.size() - blanks);
        // Measured with the font that draws the text: two blanks of 4 pixels make a margin of 3 +
        // 8 = 11.
        const int margin = 3 + QFontMetrics(font).horizontalAdvance(QString(static_cast<int>(blanks), ' '));
        painter.drawText(rect.adjusted(0, 0, -margin, 0),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(text));
    } else {
        painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(text));
    }
}

void TTextSensorChild::resizeEvent(QResizeEvent* event) {
    TTableChild::resizeEvent(event);
    // Only marks the change, so that a window dragged through many sizes is not fitted for each of
    // them.
    SizeChanged = true;
}

void TTextSensorChild::closeEvent(QCloseEvent* event) {
    DebugLine(".FormClose");
    // From here on UpdateDisplay returns at once, even if the window object lives on after
    // closing.
    SensorDM = nullptr;
    TTableChild::closeEvent(event);
}

void RegisterTextSensorView(TChildRegistry& registry) {
    registry.SetViewFactory(vtTextSensor, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TTextSensorChild(nullptr, index, session, std::move(onEvent));
    });
}
