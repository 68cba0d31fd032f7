/*
 * Shows the newest values of a counter session as text, one row per enabled channel and one column
 * per chosen kind, with a font that follows the window width. UpdateDisplay reads the texts
 * through PHMData, pads them so that their decimals line up and writes them into DataGrid. A text
 * longer than its column has seen sets LayoutDirty, which lets DoSizeChanged run FitTextLayout and
 * apply the result. DrawCell paints later from the stored texts, whose first character is a marker
 * and not part of the value. UpdateSession rebinds PHMData after a session change, and closeEvent
 * clears it, which stops further updates.
 */
#include "views/tables/TextWin.h"

#include <QCloseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <exception>
#include <numeric>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/TextWinCounter.h"

namespace {

// Shared by FitTextLayout and FitCaptionFont, so that both judge by the same width whether a
// caption fits.
constexpr int CCaptionPadding = 6;

// Settings may be null; the default format then supplies the separator.
char WindowDecimalSeparator() {
    return Settings ? Settings->WinFormatSettings.DecimalSeparator : DefaultFormatSettings().DecimalSeparator;
}

} // namespace

// Searches in whole point sizes: the font grows while the captions at 70 % stay below the free
// width, then shrinks until captions and values fit or CMinFontSize is reached. The free width
// leaves out the channel column and the grid lines: with ClientWidth 490, three columns, lines of
// 1 pixel and size 20 it is 490 - 32 - 4 = 454.
TTextFitResult FitTextLayout(const TTextFitInput& in, const TTextWidthFunc& width) {
    const int w = in.ClientWidth;
    const int g = (in.ColCount + 1) * in.GridLineWidth;
    const std::string allZeros = JoinTexts(in.Zeros);
    const std::string allCaptions = JoinTexts(in.Captions, " ");
    auto captionsAt = [&](int s) { return RoundEven(0.7 * width(allCaptions, s)); };

    int s = std::clamp(in.FontSize, CMinFontSize, CMaxFontSize);
    while (s < CMaxFontSize && captionsAt(s) < TableAvailable(w, s, g))
        ++s;
    // The loop above stops at the first size that no longer fits, so this one takes that step
    // back. It also brings down a starting size that was too large.
    while (s > CMinFontSize && captionsAt(s) >= TableAvailable(w, s, g))
        --s;
    while (s > CMinFontSize && width(allZeros, s) >= TableAvailable(w, s, g))
        --s;
    // A vertical scroll bar takes part of the width.
    if (in.ClientWidth != in.Width && s > CMinFontSize) --s;

    TTextFitResult r;
    r.RowHeight = RoundEven(1.6 * s);
    // Fills r.ColWidths afresh and returns their sum, so that a second call replaces the widths of
    // the first.
    auto columnWidths = [&](int size) {
        r.ColWidths.clear();
        for (std::size_t k = 0; k < in.Zeros.size(); ++k)
            r.ColWidths.push_back(
                std::max(width(in.Zeros[k], size), RoundEven(0.7 * width(in.Captions[k], size))));
        return std::accumulate(r.ColWidths.begin(), r.ColWidths.end(), 0);
    };
    int sum = columnWidths(s);
    // The columns can need more than the joined texts measured above, because each takes the wider
    // of its two texts. Zeros of 100 and 40 with reduced captions of 60 and 90 join to 140 and
    // 150, but the columns add up to 100 + 90 = 190.
    if (sum + TableRowHeight(s) + g >= w && s > CMinFontSize) {
        --s;
        r.Corrected = true;
        sum = columnWidths(s);
    }
    r.FontSize = s;
    r.Col0Width = TableRowHeight(s);
    SpreadColumnWidths(r, in, sum, s);

    // Captions keep a few pixels off the cell borders, so that neighbours do not run together.
    auto captionWidth = [&](std::size_t k) {
        return width(in.Captions[k], r.CaptionFontSize) + CCaptionPadding;
    };
    r.CaptionFontSize = std::max(8, RoundEven(0.7 * s));
    // One header font serves all columns, so the caption with the least room decides. captionWidth
    // reads r.CaptionFontSize at each call and thus follows every step down.
    for (std::size_t k = 0; k < in.Captions.size(); ++k)
        while (r.CaptionFontSize > 8 && r.ColWidths[k] < captionWidth(k))
            --r.CaptionFontSize;
    // A caption that does not fit even at the smallest header font widens its
    // column; the grid then scrolls sideways instead of cutting it off.
    for (std::size_t k = 0; k < in.Captions.size(); ++k)
        r.ColWidths[k] = std::max(r.ColWidths[k], captionWidth(k));
    r.HeaderHeight = RoundEven(1.6 * r.CaptionFontSize);
    return r;
}

// With zeros 10 wide and blanks 7 wide, three missing decimals give 30 / 7 = 4.29, rounded to 4;
// four blanks cover only 28, so a fifth is added. A blank without width cannot be divided by, and
// one blank per missing decimal is returned instead.
int PaddingBlanks(int missing, const TTextWidthFunc& width, int size) {
    if (missing <= 0) return 0;
    const int zeros = width(std::string(static_cast<std::size_t>(missing), '0'), size);
    const int blank = width(" ", size);
    if (blank <= 0) return missing;
    int count = RoundEven(static_cast<double>(zeros) / blank);
    if (width(std::string(static_cast<std::size_t>(count), ' '), size) < zeros) ++count;
    return count;
}

TTextChild::TTextChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TTableChild(owner, index, session, std::move(onEvent), CKinds, {"PHM data", 490, 220, 2, 36, 0, 20}) {
    LogName = "TTextChild[" + std::to_string(index) + "]";
    setMinimumSize(220, 81);
    DataGrid->OnMouseMoveCell = [this](int c, int r) { MouseMoveCell(c, r); };
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    // Bound before FormCreateText, because GetColumnCaption gives empty texts while PHMData is
    // null. The cast also yields null for a manager of another type, and UpdateDisplay then
    // returns at once.
    PHMData = dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
    FormCreateText();
}

TTextChild::~TTextChild() = default;

void TTextChild::FormCreateText() {
    FormCreateTable();
    if (!Base[1].Session) return;
    DataGrid->SetCell(0, 0, "+");
    DataGrid->SetCell(0, 1, "1");
    // The notices begin with a blank because DrawCell cuts the first character off a value cell.
    DataGrid->SetCell(1, 1, Base[1].Session->GetOpenString() == "none" ? " no connection" : " no data");
    DataGrid->setColumnWidth(0, std::max(18, TTableGrid::CDefaultRowHeight));
}

std::vector<bool> TTextChild::GetDefaultColumns() {
    return {false, false, true, false, false, false};
}

void TTextChild::SetChannelEnabled(std::int32_t channel, bool value) {
    OVNChannels->SetEnabled(channel, value);
    SetChannelCount(ShownChannelCount);
}

// SetColumnCount and DoSizeChanged search for this exact suffix to set HasUnavailable, so it must
// not be changed here alone.
std::string TTextChild::GetColumnCaption(std::int32_t kind) {
    if (!PHMData) return {};
    std::string caption = VirtualChannels ? PHMData->GetCaptionFrequency(kind) : PHMData->GetCaption(kind);
    // A closed or interrupted source's last values are marked like a kind its mode lacks.
    if (!PHMData->IsTypeAvailable(kind) || SourceStale()) caption += " (-)";
    return caption;
}

// The count is that of the source's channels, not of the rows: with 8 channels of which 3 are
// enabled the grid gets 4 rows, header included. Built rows are kept when their number stays the
// same.
void TTextChild::SetChannelCount(std::int32_t count) {
    if (count < 1 || count > CChannelDataChannels) return;
    OVNChannels->SetMaxChannels(count);
    const int enabled = EnabledChannels(count);
    if (DataGrid->RowCount() == enabled + 1 && RowsBuilt) return;
    DataGrid->SetRowCount(enabled + 1);
    LayoutDirty = true;
    BuildRows(count);
}

void TTextChild::SetColumnCount() {
    // The captions show the source as it is now, whichever path lays them.
    ShownStale = SourceStale();
    try {
        // The columns may now hold other kinds, so the lengths learned from earlier values no
        // longer apply; UpdateDisplay collects them again.
        ColDecimals.fill(0);
        ColIntLen.fill(0);
        HasUnavailable = false;
        LayColumns([this](std::int32_t kind) {
            std::string caption = GetColumnCaption(kind);
            if (caption.find(" (-)") != std::string::npos) HasUnavailable = true;
            return caption;
        });
    } catch (const std::exception& e) {
        DebugLine(std::string(".SetColumnCount ignore Exception ") + typeid(e).name() + " " + e.what());
    }
}

bool TTextChild::SourceStale() const {
    return Base[1].Session && Base[1].Session->ShowsStale();
}

void TTextChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed || !PHMData) return;
    if (const bool stale = SourceStale(); stale != ShownStale) {
        ShownStale = stale;
        SetColumnCount();
        LayoutDirty = true;
        DataGrid->viewport()->update();
    }
    const std::int32_t n = VirtualChannels ? PHMData->GetVirtualChannelCount() : PHMData->GetChannelCount();
    UpdateTableShape(n, true);
    const char separator = WindowDecimalSeparator();
    const TTextWidthFunc width = [this](const std::string& t, int s) { return DataGrid->MeasureText(t, s); };
    int r = 1;
    for (std::int32_t j = 1; j <= n && r < DataGrid->RowCount(); ++j) {
        if (!OVNChannels->GetEnabled(j)) continue;
        // Declared outside the try so that the handler can name the column that failed.
        int k = 0;
        try {
            for (k = 1; k <= CKinds; ++k) {
                if (!Columns[k]) continue;
                std::string prefix = " ";
                std::string text = Trim(VirtualChannels ? PHMData->GetVirtualValueString(k - 1, j)
                                                        : PHMData->GetValueString(k - 1, j));
                // The A takes the place of the blank, so the text keeps its length; DrawCell turns
                // it into red text.
                if (!VirtualChannels && (k == 3 || k == 4) && PHMData->IsClockAlarm(j)) prefix = "A";
                text = NormalizeDecimalSeparator(text, separator);
                const int decimals = CountDecimals(text);
                const int intLen = static_cast<int>(text.size()) - decimals;
                ColIntLen[k] = std::max(ColIntLen[k], intLen);
                // The maximum only grows until SetColumnCount clears it, so the separators stay in
                // place when a later value has fewer decimals.
                if (decimals > ColDecimals[k]) ColDecimals[k] = decimals;
                // Values are drawn right-aligned, so one with fewer decimals needs blanks as wide
                // as the missing digits behind it.
                if (decimals < ColDecimals[k])
                    text.append(static_cast<std::size_t>(
                                    PaddingBlanks(ColDecimals[k] - decimals, width, DataGrid->FontSize())),
                                ' ');
                text = prefix + text;
                // A value without text becomes dashes over its whole padding: six blanks and the
                // prefix give seven dashes, of which DrawCell shows six.
                if (text.find_first_not_of(' ') == std::string::npos)
                    std::fill(text.begin(), text.end(), '-');
                DataGrid->SetCell(ColumnIndex[k], r, text);
                // The two maxima may come from different rows. If CountDecimals gives 2 for 9.12
                // and 1 for 10.1, the remaining parts are 2 and 3 long, and the column needs 2 + 3
                // = 5 although each text has 4 characters.
                if (ColTextLen[k] < ColDecimals[k] + ColIntLen[k]) {
                    ColTextLen[k] = ColDecimals[k] + ColIntLen[k];
                    LayoutDirty = true;
                }
            }
        } catch (...) {
            if (k >= 1 && k <= CKinds)
                ErrorLine(".UpdateDisplay row/Channel " + std::to_string(j) + ", column " +
                          std::to_string(k) + " failed");
            else
                ErrorLine(".UpdateDisplay row/Channel " + std::to_string(j) + " failed");
            throw;
        }
        ++r;
    }
    if (HasUnavailable) {
        // Headers follow the report mode until it delivers every shown kind again.
        HasUnavailable = false;
        // DoSizeChanged sets the flag again while a shown caption still carries the mark; once
        // none does, it stays false and these extra layouts end.
        LayoutDirty = true;
    }
    DoSizeChanged();
}

// LayoutDirty is cleared only after a layout has succeeded, so one that threw is tried again at
// the next call.
void TTextChild::DoSizeChanged() {
    if (!LayoutDirty) return;
    try {
        TTextFitInput in;
        FillFitInput(in);
        bool measured = false;
        for (int k = 1; k <= CKinds; ++k) {
            const std::string caption = GetColumnCaption(k - 1);
            if (!Columns[k]) continue;
            // ColTextLen leaves out the prefix character, hence one zero more: a length of 5 is
            // measured as 000000.
            in.Zeros.emplace_back(static_cast<std::size_t>(ColTextLen[k] + 1), '0');
            in.Captions.push_back(caption);
            measured = measured || ColTextLen[k] > 0;
            if (caption.find(" (-)") != std::string::npos) HasUnavailable = true;
            DataGrid->SetCell(ColumnIndex[k], 0, caption);
        }
        if (!measured && FValueFontFitted) {
            // Columns laid out anew (another session, another report mode) and
            // no value since: fitted to the captions alone the font would grow
            // past the rows' height and cut what stands in the cells.
            FitCaptionFont(in.Captions);
            LayoutDirty = false;
            return;
        }
        // Stays true once values have been measured. Until then a layout without values passes the
        // check above, and the captions alone set the font.
        FValueFontFitted = FValueFontFitted || measured;
        const TTextFitResult fit =
            FitTextLayout(in, [this](const std::string& t, int s) { return DataGrid->MeasureText(t, s); });
        if (fit.Corrected) DebugLine(" Font korrigieren Size=" + std::to_string(fit.FontSize));
        ApplyFit(fit);
        CaptionFontSize = fit.CaptionFontSize;
        DebugLine(".DoSizeChanged FontSize=" + std::to_string(fit.FontSize) +
                  " CaptionFontSize=" + std::to_string(CaptionFontSize));
        LayoutDirty = false;
    } catch (...) {
        ErrorLine(".DoSizeChanged failed");
        throw;
    }
}

// The list holds the shown kinds only, in ascending order, so i advances apart from k: with kinds
// 3 and 5 shown, captions[1] belongs to kind 5. Value font and column widths stay as they are;
// only the header font and its row height change.
void TTextChild::FitCaptionFont(const std::vector<std::string>& captions) {
    int size = std::max(8, RoundEven(0.7 * DataGrid->FontSize()));
    std::size_t i = 0;
    for (int k = 1; k <= CKinds && i < captions.size(); ++k) {
        if (!Columns[k]) continue;
        const int col = ColumnIndex[k];
        const std::string& caption = captions[i++];
        while (size > 8 &&
               DataGrid->columnWidth(col) < DataGrid->MeasureText(caption, size) + CCaptionPadding)
            --size;
    }
    CaptionFontSize = size;
    if (DataGrid->RowCount() > 0) DataGrid->setRowHeight(0, RoundEven(1.6 * size));
    DebugLine(".DoSizeChanged no values, CaptionFontSize=" + std::to_string(size));
}

void TTextChild::DrawCell(QPainter& painter, const QRect& cellRect, int col, int row) {
    if (Base[1].Changed) return;
    const std::int32_t n = ChannelAtRow(row);
    // Painting runs inside Qt's event handling, which exceptions must not cross, so a
    // std::exception ends here in the log.
    try {
        TTableCellPaint paint = PrepareTableCell(
            painter, cellRect, col, row, DataGrid->font(), CaptionFontSize, GetDefaultCellColor(n),
            RowColor[static_cast<std::size_t>(std::clamp(row, 0, CChannelDataChannels))]);
        // Kinds count from 1 in the table and from 0 in the data manager. The header cell of such
        // a column changes colour too.
        if (col > 0 && PHMData && (!PHMData->IsTypeAvailable(ColumnKindAt(col) - 1) || SourceStale()))
            paint.Background = CUnavailableColor;
        std::string text = DataGrid->Cell(col, row);
        // The marker has to be read before it is cut off: A9.12 appears as 9.12 in red.
        if (paint.ValueCell && !text.empty()) {
            if (text[0] == 'A') paint.TextColor = clRed;
            text.erase(0, 1);
        }
        DrawTableCell(painter, paint, text);
    } catch (const std::exception& e) {
        DebugLine(std::string(".DataGridDrawCell ignore Exception ") + typeid(e).name() + " " + e.what());
    }
    TSessionItem* counter = Base[1].OVNSession;
    // Drawn after the cell, whose background fill would otherwise cover the strip.
    if (!VirtualChannels && col == 1 && n > 0 && counter && CounterViewAccess().RSXActive(*counter, n))
        painter.fillRect(QRect(cellRect.left(), cellRect.top(), CRSXStripWidth, cellRect.height()),
                         ColorToQColor(CRSXColor));
}

void TTextChild::MouseMoveCell(int col, int row) {
    if (col != 0 || row <= 0) {
        DataGrid->setToolTip(QString());
        return;
    }
    const std::string hint = OVNChannels->GetChannelData().GetName(ChannelAtRow(row));
    // A popup still open for the previous channel would show the wrong name, so it is hidden when
    // the name changes.
    if (hint != FHint) {
        FHint = hint;
        QToolTip::hideText();
    }
    DataGrid->setToolTip(QString::fromStdString(hint));
}

void TTextChild::UpdateCaption() {
    TSessionItem* session = Base[1].OVNSession;
    if (!session) return;
    ViewText = "Text: ";
    if (VirtualChannels) ViewText += session->VirtualDescription + " ";
    for (int k = 1; k <= CKinds; ++k)
        if (Columns[k]) ViewText += GetColumnCaption(k - 1) + " ";
    const QString before = windowTitle();
    TMDIChild::UpdateCaption();
    DebugLine(".UpdateCaption=" + windowTitle().toStdString());
    // Laying the columns clears the learned lengths, so it is done only when the title really
    // changed.
    if (windowTitle() != before) SetColumnCount();
}

void TTextChild::SetVirtualChannels(bool value) {
    TMDIChild::SetVirtualChannels(value);
    RelabelRows();
}

void TTextChild::DataReset() {
    // The added one is the channel column. With the number unchanged, layout and learned lengths
    // are kept.
    if (DataGrid->ColCount() != ShownKinds() + 1) SetColumnCount();
}

// The order matters: the callback rebinds PHMData first, the cases that close the window then
// return early, and only after them do caption, colours and rows follow the new session.
void TTextChild::UpdateSession(std::int32_t baseNo) {
    const auto rebind = [this](TSessionItem&) {
        PHMData = dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
        // The values of the replaced session go with it: left in place they
        // would pass for the new source's, at a font no longer fitted to them.
        ShowInFirstCell(" no data");
    };
    if (!TakeChangedSession(baseNo, rebind, false)) return;
    TSessionItem* session = Base[1].OVNSession;
    if (CounterViewAccess().ShowsOnlyIVC(*session)) {
        CloseWindow(".UpdateSession: IVC only -> close PHM window", false);
        return;
    }
    if (VirtualChannels && session->GetVirtualChannelCount() == 0) {
        CloseWindow(".UpdateSession: no more virtual channels -> close text window", false);
        return;
    }
    if (session->GetOpenString() == "none") ShowInFirstCell(" no connection");
    TMDIChild::UpdateSession(1);
    UpdateCaption();
    // RowColor is indexed by row, not channel: with channels 1 and 3 enabled, the colour of
    // channel 3 goes to entry 2. Row 0 means that the channel is not shown.
    for (int n = 1; n <= CChannelDataChannels; ++n)
        if (ChannelRow[n] > 0) RowColor[ChannelRow[n]] = OVNChannels->GetColor(n);
    if (PHMData) SetChannelCount(PHMData->GetChannelCount());
    DataGrid->viewport()->update();
}

void TTextChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    if (settings.GetINIVersion() > 4) {
        // Character k - 1 stands for kind k, so 001000 shows kind 3 alone. Kinds past the end of a
        // shorter text are off.
        const std::string stored = settings.ReadString(prefix + "Columns", "");
        for (int k = 1; k <= CKinds; ++k)
            Columns[k] = static_cast<std::size_t>(k) <= stored.size() &&
                         stored[static_cast<std::size_t>(k - 1)] == '1';
    } else {
        // Up to version 4 each kind has its own entry; a missing one keeps the kind's current
        // state.
        for (int k = 1; k <= CKinds; ++k)
            Columns[k] = settings.ReadBool(prefix + "Column_" + std::to_string(k), Columns[k]);
    }
    SetColumnCount();
    DoSizeChanged();
}

void TTextChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    // ReadSettings chooses the format by this number, so it must be above 4 when the columns are
    // stored as one text.
    settings.SetINIVersion(5);
    std::string columns;
    for (int k = 1; k <= CKinds; ++k)
        columns += Columns[k] ? '1' : '0';
    settings.WriteString(prefix + "Columns", columns);
}

void TTextChild::closeEvent(QCloseEvent* event) {
    // Cleared before the base handles the event, so that an update arriving from then on reads
    // nothing from the borrowed manager.
    PHMData = nullptr;
    TTableChild::closeEvent(event);
}

void RegisterTextView(TChildRegistry& registry) {
    registry.SetViewFactory(vtText, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TTextChild(nullptr, index, session, std::move(onEvent));
    });
}
