/*
 * Lists the values of a counter's IVC session as text, one row per enabled channel and one column
 * per kind that is switched on. ChooseIVCSession picks the source, SetChannelCount and
 * SetColumnCount shape the grid, and UpdateDisplay fills in the cells. Longer texts, captions or
 * new row counts set LayoutDirty, and DoSizeChanged then has FitIvcLayout choose fonts and column
 * widths. IVCData may be null, without a source or after closing, so the methods test it before
 * use.
 */
#include "views/tables/IvcWin.h"

#include <QCloseEvent>
#include <QPainter>

#include <algorithm>
#include <exception>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "data/IVC_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildGridAdapter.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/TextWinCounter.h"

namespace {

constexpr int CHeaderMinSize = 8;

// A temporary TBaseInfo is bound merely to look up the session's data manager.
TIVC_DataManagement* IVCDataOf(TSessionItem* session) {
    if (!session) return nullptr;
    TBaseInfo info;
    info.Bind(session);
    return info.IVCDataManager;
}

std::string FlagText(bool value) {
    return value ? "True" : "False";
}

} // namespace

// Works on plain numbers and a width function, without touching the grid. Joined texts give a
// first estimate of both font sizes, then a check column by column corrects them. Zeros and
// Captions must have equal length, since entry k of both describes the same column.
TIvcFitResult FitIvcLayout(const TIvcFitInput& in, const TTextWidthFunc& width) {
    const int w = in.ClientWidth;
    // A grid has one more line than it has columns: three columns with lines one pixel wide take 4
    // pixels.
    const int g = (in.ColCount + 1) * in.GridLineWidth;
    const std::string allZeros = JoinTexts(in.Zeros);
    const std::string allCaptions = JoinTexts(in.Captions);
    TIvcFitResult r;
    int s = std::clamp(in.FontSize, CMinFontSize, CMaxFontSize);

    int h = std::clamp(in.HeaderFontSize, CHeaderMinSize, CMaxFontSize);
    // Growing may overshoot the available width by one size; the loop after it takes that step
    // back.
    while (h < CMaxFontSize && width(allCaptions, h) < TableAvailable(w, s, g))
        ++h;
    while (h > CHeaderMinSize && width(allCaptions, h) > TableAvailable(w, s, g))
        --h;

    // The height limit overrides the size wanted for the width. The start value -1 means no height
    // has been measured: the font drops to CMinFontSize and the growing loop below does not run.
    if (in.MaxFontSize < s) {
        r.Limited = true;
        s = std::max(in.MaxFontSize, CMinFontSize);
    }
    // May end one above MaxFontSize.
    while (s < CMaxFontSize && width(allZeros, s) < TableAvailable(w, s, g) && s <= in.MaxFontSize)
        ++s;
    // A font coming down from a larger size stops at 8, while one that is already smaller may fall
    // on to CMinFontSize.
    while (s > CMinFontSize && s != 8 && width(allZeros, s) > TableAvailable(w, s, g))
        --s;
    // One size is given up when the usable width differs from the grid's full width, but not below
    // 8.
    if (in.ClientWidth != in.Width && s > 8) --s;

    std::vector<int> captionWidths;
    int sum = 0;
    // The captions are now measured singly, as they will stand in the columns. Their font shrinks
    // until they fit beside the first column and the grid lines, or until CHeaderMinSize is
    // reached.
    for (;;) {
        captionWidths.clear();
        for (const std::string& c : in.Captions)
            captionWidths.push_back(width(c, h));
        sum = 0;
        for (const int cw : captionWidths)
            sum += cw;
        if (sum + TableRowHeight(s) + g < w || h <= CHeaderMinSize) break;
        --h;
    }
    // Each column is as wide as the wider of its value and its caption: 60 for the value and 45
    // for the caption give 60. The caption widths are fixed by now, so only the value font can
    // still give way, with the same stop at 8. If the columns do not fit even then, they keep
    // their full widths.
    for (;;) {
        r.ColWidths.clear();
        sum = 0;
        for (std::size_t k = 0; k < in.Zeros.size(); ++k) {
            r.ColWidths.push_back(std::max(width(in.Zeros[k], s), captionWidths[k]));
            sum += r.ColWidths.back();
        }
        if (sum + TableRowHeight(s) + g < w || s == 8 || s <= CMinFontSize) break;
        --s;
    }
    r.FontSize = s;
    r.HeaderFontSize = h;
    // The first column is as wide as a row is high at this font size, the same amount the checks
    // above counted for it.
    r.Col0Width = TableRowHeight(s);
    // Row heights are 1.6 times the font size: size 10 gives 16 pixels, size 8 gives 12.8 and so
    // 13. CalculateMaxFontSize uses the inverse, so the factor must be the same in both.
    r.HeaderHeight = RoundEven(1.6 * h);
    r.RowHeight = RoundEven(1.6 * s);
    SpreadColumnWidths(r, in, sum, s);
    return r;
}

TIvcChild::TIvcChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TTableChild(owner, index, session, std::move(onEvent), CKinds, {"IvcChild", 398, 220, 3, 0, 32, 16}) {
    LogName = "TIvcChild[" + std::to_string(index) + "]";
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    setMinimumWidth(288);
    // The source has to be chosen before FormCreateIvc, which takes the first caption from
    // IVCData.
    if (TSessionItem* counter = Base[1].OVNSession) ChooseIVCSession(*counter);
    FormCreateIvc();
}

TIvcChild::~TIvcChild() = default;

// A copy and a counter that shows only IVC are their own source. Any other counter refers to a
// separate IVC session, which may be null; IVCData is then null too.
void TIvcChild::ChooseIVCSession(TSessionItem& counter) {
    TCounterViewAccess& access = CounterViewAccess();
    IVCSession = &counter;
    const bool ivcOnly = access.ShowsOnlyIVC(counter);
    if (!counter.IsCopy && !ivcOnly) {
        IVCSession = access.IVCSession(counter);
        DebugLine(
            ".CreateChild IVCSession=" + (IVCSession ? std::to_string(IVCSession->Index.load()) : "nil") +
            "/" + FlagText(IVCSession && IVCSession->IsCopy) + ", IVCOnly=" + FlagText(ivcOnly));
    }
    IVCData = IVCDataOf(IVCSession);
}

void TIvcChild::FormCreateIvc() {
    HeaderFontSize = 8;
    FormCreateTable();
    if (!Base[1].Session) {
        DebugLine(".FormCreate: no session -> EXIT");
        return;
    }
    const std::string text = Base[1].Session->GetOpenString() == "none" ? "no connection" : "no data";
    DataGrid->SetCell(0, 0, "+");
    if (IVCData) DataGrid->SetCell(1, 0, IVCData->GetCaption(0));
    DataGrid->SetCell(0, 1, "1");
    DataGrid->SetCell(1, 1, text);
    DataGrid->SetCell(2, 1, text);
    DataGrid->setColumnWidth(0, std::max(18, TTableGrid::CDefaultRowHeight));
    // Marks the height limit as not measured; CalculateMaxFontSize replaces it when the rows or
    // the window size change.
    MaxFontSize = -1;
}

std::vector<bool> TIvcChild::GetDefaultColumns() {
    return {true, true, false, false};
}

void TIvcChild::SetChannelEnabled(std::int32_t channel, bool value) {
    OVNChannels->SetEnabled(channel, value);
}

// UpdateCaption also lays the columns again, which brings the availability marks in the captions
// up to date.
void TIvcChild::ChannelCount() {
    if (!VirtualChannels && IVCData && IVCData->GetChannelCount() > 0) UpdateCaption();
}

// Kinds count from 0 here, while Columns, ColumnIndex and ColTextLen count from 1, hence the k - 1
// in the callers. The mark " (-)" stands for a kind the data manager does not offer or for a stale
// source.
std::string TIvcChild::GetColumnCaption(std::int32_t kind) {
    if (!IVCData || kind < 0 || kind >= CKinds) return {};
    const auto column = static_cast<std::uint8_t>(kind);
    std::string caption = IVCData->GetCaption(column);
    if (!IVCData->IsTypeAvailable(column) || SourceStale()) caption += " (-)";
    return caption;
}

void TIvcChild::SetChannelCount(std::int32_t count) {
    if (count < 1 || count > CChannelDataChannels) return;
    if (count != OVNChannels->GetMaxChannels()) {
        DebugLine(".SetChannelCount=" + std::to_string(count));
        OVNChannels->SetMaxChannels(count);
    }
    const int enabled = EnabledChannels(count);
    // With all channels off the grid keeps its previous rows instead of shrinking to a bare
    // header.
    if (enabled == 0) {
        ErrorLine(".SetChannelCount " + std::to_string(count) + ": alle Kanäle disabled!");
        return;
    }
    if (DataGrid->RowCount() == enabled + 1 && RowsBuilt) return;
    // One row is added for the header: eight channels with three switched off give 6 rows. The
    // font limit is worked out afterwards because it divides the height by this number.
    DataGrid->SetRowCount(enabled + 1);
    LayoutDirty = true;
    CalculateMaxFontSize();
    BuildRows(count);
}

void TIvcChild::SetColumnCount() {
    DebugLine(".SetColumnCount=" + std::to_string(ShownKinds() + 1));
    // The captions show the source as it is now, whichever path lays them.
    FShownStale = SourceStale();
    LayColumns([this](std::int32_t kind) { return GetColumnCaption(kind); });
}

void TIvcChild::CalculateMaxFontSize() {
    // Every value row is to fit the height below the header row.
    const int rows = DataGrid->RowCount() - 1;
    if (rows <= 0) return;
    const int header = DataGrid->RowCount() > 0 ? DataGrid->rowHeight(0) : 0;
    // With 212 pixels of client height, a header of 20 and eight value rows, each row gets 192 / 8
    // = 24 pixels, and 24 / 1.6 allows font size 15.
    const int rowHeight = (DataGrid->ClientHeight() - header) / rows;
    const int old = MaxFontSize;
    MaxFontSize = RoundEven(rowHeight / 1.6);
    if (MaxFontSize != old)
        DebugLine(".CalculateMaxFontSize Old=" + std::to_string(old) +
                  ", new=" + std::to_string(MaxFontSize) + " max RowHeight=" + std::to_string(rowHeight) +
                  ", VisibleRows=" + std::to_string(rows));
}

bool TIvcChild::SourceStale() const {
    return IVCSession && IVCSession->ShowsStale();
}

void TIvcChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed || !IVCData) return;
    // Both the captions and the cell backgrounds show staleness, so a change needs new columns as
    // well as a repaint. Comparing with the last shown state avoids doing this on each update.
    if (const bool stale = SourceStale(); stale != FShownStale) {
        FShownStale = stale;
        SetColumnCount();
        DataGrid->viewport()->update();
    }
    const std::int32_t n = VirtualChannels ? IVCData->GetVirtualChannelCount() : IVCData->GetChannelCount();
    UpdateTableShape(n, !VirtualChannels);
    int r = 1;
    // j counts channels and r grid rows; r moves on only for enabled channels. With channel 2
    // switched off, channel 3 stands in row 2.
    for (std::int32_t j = 1; j <= n && r < DataGrid->RowCount(); ++j) {
        if (!OVNChannels->GetEnabled(j)) continue;
        // Declared outside the try block so that the error line can name the column that failed. A
        // failure costs the rest of this row, and the loop goes on with the next channel.
        int k = 1;
        try {
            for (; k <= CKinds; ++k) {
                if (!Columns[k]) continue;
                const auto kind = static_cast<std::uint8_t>(k - 1);
                const std::string text = Trim(VirtualChannels ? IVCData->GetVirtualValueString(kind, j)
                                                              : IVCData->GetValueString(kind, j));
                DataGrid->SetCell(ColumnIndex[k], r, text);
                // The recorded length grows with longer texts and is not reduced by shorter ones
                // here. Columns therefore do not jump back and forth as values change length.
                if (ColTextLen[k] < static_cast<std::int32_t>(text.size())) {
                    ColTextLen[k] = static_cast<std::int32_t>(text.size());
                    LayoutDirty = true;
                }
            }
            DoSizeChanged();
        } catch (const std::exception&) {
            ErrorLine(".UpdateDisplay row/Channel " + std::to_string(j) + ", column " + std::to_string(k) +
                      " failed");
            ErrorLine(".UpdateDisplay failed");
        }
        ++r;
    }
    // Without rows (nothing measured yet) a new caption or a resize is laid out here.
    DoSizeChanged();
}

void TIvcChild::FitCaptions() {
    // Longer captions (a kind the data manager cannot deliver yet) take a
    // smaller header font before their columns grow past the window.
    auto captionCut = [this] {
        for (int k = 1; k <= CKinds; ++k) {
            const int col = ColumnIndex[k];
            if (Columns[k] && col > 0 && col < DataGrid->ColCount() &&
                DataGrid->columnWidth(col) <
                    DataGrid->MeasureText(DataGrid->Cell(col, 0) + " ", HeaderFontSize))
                return true;
        }
        return false;
    };
    // The font shrinks one size at a time until no caption is cut off or the smallest header size
    // is reached.
    while (HeaderFontSize > CHeaderMinSize && captionCut())
        --HeaderFontSize;
    if (DataGrid->RowCount() > 0) DataGrid->setRowHeight(0, RoundEven(1.6 * HeaderFontSize));
    for (int k = 1; k <= CKinds; ++k) {
        const int col = ColumnIndex[k];
        if (!Columns[k] || col <= 0 || col >= DataGrid->ColCount()) continue;
        int wanted = DataGrid->MeasureText(DataGrid->Cell(col, 0) + " ", HeaderFontSize);
        for (int row = 1; row < DataGrid->RowCount(); ++row)
            wanted = std::max(wanted, DataGrid->MeasureText(DataGrid->Cell(col, row) + " ", DataGrid->FontSize()));
        // Columns are only widened. One that is already wide enough for its caption and values
        // keeps its width.
        if (DataGrid->columnWidth(col) < wanted) {
            DebugLine(".FitCaptions Col=" + std::to_string(col) + ", ColWidth=" + std::to_string(wanted));
            DataGrid->setColumnWidth(col, wanted);
        }
    }
}

void TIvcChild::DoSizeChanged() {
    if (!LayoutDirty) return;
    // The fit below sizes the value font by the longest value seen; before the
    // first one only the captions and the first cell's text are made whole.
    if (std::all_of(ColTextLen.begin() + 1, ColTextLen.end(), [](std::int32_t l) { return l == 0; })) {
        FitCaptions();
        LayoutDirty = false;
        return;
    }
    try {
        TIvcFitInput in;
        FillFitInput(in);
        in.HeaderFontSize = HeaderFontSize;
        in.MaxFontSize = MaxFontSize;
        for (int k = 1; k <= CKinds; ++k) {
            // Switched-off kinds and columns outside the grid are left out. Both lists are filled
            // in the same pass, which keeps them equally long as FitIvcLayout requires.
            if (!Columns[k] || ColumnIndex[k] <= 0 || ColumnIndex[k] >= DataGrid->ColCount()) continue;
            // Zeros stand in for the longest value seen, plus one for spare room: a text of 12
            // characters is measured as 13 zeros.
            in.Zeros.emplace_back(static_cast<std::size_t>(ColTextLen[k] + 1), '0');
            in.Captions.push_back(GetColumnCaption(k - 1) + " ");
        }
        const TIvcFitResult fit =
            FitIvcLayout(in, [this](const std::string& t, int s) { return DataGrid->MeasureText(t, s); });
        if (fit.Limited) DebugLine(".DoSizeChanged fontSize bgrenzen auf " + std::to_string(MaxFontSize));
        HeaderFontSize = fit.HeaderFontSize;
        ApplyFit(fit);
        // Cleared only after the fit was applied, so a failed layout is tried again on the next
        // call.
        LayoutDirty = false;
    } catch (...) {
        ErrorLine(".DoSizeChanged failed");
        // Inside the row loop of UpdateDisplay a standard exception is caught and logged there;
        // for other calls it goes on to the caller.
        throw;
    }
}

void TIvcChild::DrawCell(QPainter& painter, const QRect& cellRect, int col, int row) {
    // Nothing is drawn while a session change is pending, since the cells still belong to the old
    // session.
    if (Base[1].Changed) return;
    const std::int32_t n = ChannelAtRow(row);
    TTableCellPaint paint = PrepareTableCell(
        painter, cellRect, col, row, DataGrid->font(), HeaderFontSize, GetDefaultCellColor(n),
        RowColor[static_cast<std::size_t>(std::clamp(row, 0, CChannelDataChannels))]);
    // A stale source changes the background of the value columns; column 0 keeps the one it was
    // given.
    if (col > 0 && SourceStale()) paint.Background = CUnavailableColor;
    DrawTableCell(painter, paint, DataGrid->Cell(col, row));
}

void TIvcChild::UpdateCaption() {
    if (!Base[1].Session) return;
    ViewText = "Text: ";
    if (VirtualChannels && IVCSession)
        ViewText += CounterViewAccess().IVCVirtualDescription(*IVCSession) + " ";
    for (int k = 1; k <= CKinds; ++k)
        if (Columns[k]) ViewText += GetColumnCaption(k - 1) + " ";
    TMDIChild::UpdateCaption();
    DebugLine(".UpdateCaption=" + windowTitle().toStdString());
    // Window title and column captions use the same GetColumnCaption texts, so the columns are
    // laid again with each new title.
    SetColumnCount();
}

void TIvcChild::SetVirtualChannels(bool value) {
    if (value == VirtualChannels) return;
    DebugLine(std::string(".SetVirtualChannels=") + FlagText(value));
    VirtualChannels = value;
    if (IVCSession) {
        // Virtual and real channels have their own colours and names, so these are fetched for the
        // new mode before the rows are relabelled.
        const TOVN_ChannelData table = CounterViewAccess().IVCChannels(*IVCSession, value);
        FGridAdapter->TakeColorsIdsNames(table);
        DebugLine(".SetVirtualChannels MaxChannels=" + std::to_string(table.Count));
        RelabelRows();
        // Only the virtual table dictates its channel count here; for real channels UpdateDisplay
        // passes on the data manager's count.
        if (value) SetChannelCount(table.Count);
    }
    OVNChannels->update();
    UpdateCaption();
}

void TIvcChild::UpdateSession(std::int32_t baseNo) {
    // A false result ends the update. The callback picks the new source and, if that has no
    // channels yet, replaces the old values with a message.
    if (!TakeChangedSession(
            baseNo,
            [this](TSessionItem& counter) {
                ChooseIVCSession(counter);
                // The values of the replaced session go with it.
                if (!IVCData || IVCData->GetChannelCount() == 0) ShowInFirstCell("no data");
            },
            true))
        return;
    TSessionItem* session = Base[1].OVNSession;
    TCounterViewAccess& access = CounterViewAccess();
    if (access.ShowsOnlyPHM(*session)) {
        CloseWindow(".UpdateSession: PHM only -> close IVC window", true);
        return;
    }
    // Checked on each session update and not just on a change of session, so the counter becomes
    // its own source as soon as it shows only IVC.
    if (access.ShowsOnlyIVC(*session)) {
        IVCSession = session;
        IVCData = IVCDataOf(session);
        DebugLine(".UpdateSession IVCSession=" + std::to_string(session->Index.load()) + "/" +
                  FlagText(session->IsCopy) + ", IVCOnly=True");
    }
    if (session->GetOpenString() == "none") {
        DebugLine(".UpdateSession: no connection");
        ShowInFirstCell("no connection");
    }
    // A window of virtual channels has nothing left to show once the source is gone or reports
    // none, so it closes.
    if (VirtualChannels && !(IVCData && IVCData->GetVirtualChannelCount() > 0)) {
        CloseWindow(".UpdateSession: no more virtual channels -> close IVC text window", true);
        return;
    }
    DebugLine(".UpdateSession:  Color=" + std::to_string(session->GetColor()) +
              ", Friendly=" + session->GetFriendlyName());
    TMDIChild::UpdateSession(1);
    if (!IVCSession) return;
    const TOVN_ChannelData table = access.IVCChannels(*IVCSession, VirtualChannels);
    // Starting from the grid's own data keeps its other channel settings; colours and names are
    // replaced, and the count in virtual mode.
    TOVN_ChannelData grid = OVNChannels->GetChannelData();
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        grid.SetColor(n, table.GetColor(n));
        grid.SetName(n, table.GetName(n));
        // A channel without a row in the table has no row colour to update.
        if (const std::int32_t row = ChannelRow[static_cast<std::size_t>(n)]; row > 0)
            RowColor[static_cast<std::size_t>(row)] = table.GetColor(n);
    }
    if (VirtualChannels) grid.Count = table.Count;
    OVNChannels->SetChannelData(grid);
}

void TIvcChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // A phase-only session's window closed itself at creation, which unbound its base.
    if (FClosed || (Base[1].OVNSession && CounterViewAccess().ShowsOnlyPHM(*Base[1].OVNSession))) {
        DebugLine(".ReadSettings PHMonly -> no read");
        return;
    }
    TMDIChild::ReadSettings(settings, prefix);
    const std::string stored = settings.ReadString(prefix + "Columns", "");
    // Without a stored entry the current column choice stays.
    if (!stored.empty()) {
        const std::vector<std::string> entries = SplitToList(stored, ", ");
        // With "1, 0" the first kind is on and the second off; kinds beyond the end of the list
        // are off too.
        for (int k = 1; k <= CKinds; ++k)
            Columns[k] = static_cast<std::size_t>(k) <= entries.size() &&
                         entries[static_cast<std::size_t>(k - 1)] == "1";
    }
    // The columns must match the loaded choice before the layout measures them.
    SetColumnCount();
    DoSizeChanged();
}

void TIvcChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    std::string columns;
    // Each entry ends with the separator that ReadSettings splits at, the last one included.
    // Reading looks at no more than CKinds entries, so the trailing separator does no harm.
    for (int k = 1; k <= CKinds; ++k)
        columns += Columns[k] ? "1, " : "0, ";
    settings.WriteString(prefix + "Columns", columns);
}

void TIvcChild::resizeEvent(QResizeEvent* event) {
    TTableChild::resizeEvent(event);
    // The window can be resized before the grid has been created.
    if (DataGrid) CalculateMaxFontSize();
}

void TIvcChild::closeEvent(QCloseEvent* event) {
    // Both are set before the base class handles the closing: FClosed makes ReadSettings return,
    // and the null IVCData makes UpdateDisplay return.
    FClosed = true;
    IVCData = nullptr;
    TTableChild::closeEvent(event);
}

void RegisterIvcView(TChildRegistry& registry) {
    // As the factory of this view type, it creates the window without an owner widget and returns
    // the bare pointer.
    registry.SetViewFactory(vtIvc, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TIvcChild(nullptr, index, session, std::move(onEvent));
    });
}
