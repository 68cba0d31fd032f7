/*
 * Shows the transfer statistics of a counter session in a window of fixed size. On a display
 * update a fresh record is filled through one reader function shared by the whole program,
 * compared with the record shown last, and taken over only if a shown field differs. The labels
 * are then rewritten from the stored copy, and each buffer goes through the same helper with its
 * own set of labels. The labels must be built before the first record is shown, because the
 * showing code uses their pointers without a test.
 */
#include "views/tables/StatisticWin.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

#include "components/OVN_Colors.h"
#include "core/App_CommonTypes.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CChildWinCategory = 2;

// The function object is a local static, so it is constructed at the first call and can be
// installed at any moment, even while other units initialise. The reference lets the setter
// replace it in place.
TCounterStatisticsFunc& StatisticsFunc() {
    static TCounterStatisticsFunc func;
    return func;
}

std::string DateText(TDateTime dt) {
    return DateTimeToStr(dt, DefaultFormatSettings());
}

std::string Grouped(std::uint64_t value) {
    return UIntToGroupedStr(value, '.');
}

// std::tie gathers references, not copies, so the result is valid only as long as b lives; both
// uses compare it within one expression. A field added to the buffer display must be added here
// too, or a change in that field alone would not refresh the window.
auto BufferFields(const TOVN_BufferStatistic& b) {
    return std::tie(b.Amount, b.High, b.AllTimeHigh, b.AllTimeHighDate, b.Overflows, b.OverflowDate);
}

// The "-" stands until a first value is written. The label belongs to its parent, so the pointers
// kept in the window do not own it.
QLabel* ValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel("-", parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Caption in the first column, value in the second.
void AddRow(QGridLayout* grid, const char* caption, QLabel* value) {
    // A new QGridLayout already reports one row, so the first pair lands in row 1 and row 0 stays
    // free; the server group puts its state line there. The value label needs its parent
    // beforehand, because the caption takes the same one.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(caption, value->parentWidget()), row, 0);
    grid->addWidget(value, row, 1);
}

QGroupBox* GroupBox(QWidget* parent, const char* name, const char* caption) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QGridLayout* GroupGrid(QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 2, 6, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(1);
    grid->setColumnStretch(1, 1);
    return grid;
}

} // namespace

void SetCounterStatisticsFunc(TCounterStatisticsFunc func) {
    StatisticsFunc() = std::move(func);
}

// Compares field by field in two buffer groups and one group for the rest. UpdateDisplay skips the
// labels on true, so each newly shown field has to enter both lists.
bool SameStatistics(const TOVN_Statistics& a, const TOVN_Statistics& b) {
    return BufferFields(a.ReceiveBuffer) == BufferFields(b.ReceiveBuffer) &&
           BufferFields(a.TransmitBuffer) == BufferFields(b.TransmitBuffer) &&
           std::tie(a.TotalBytes, a.ReSyncs, a.LastReSync, a.RunningSince, a.DeviceMs, a.ServerRunning,
                    a.ServerClientCount, a.ServerDataText) ==
               std::tie(b.TotalBytes, b.ReSyncs, b.LastReSync, b.RunningSince, b.DeviceMs, b.ServerRunning,
                        b.ServerClientCount, b.ServerDataText);
}

TStatisticChild::TStatisticChild(QWidget* owner, std::int32_t index, TSessionItem* session,
                                 TChildEvent onEvent)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    // Set before the first DebugLine, which puts this name in front of its text.
    LogName = "TStatisticChild[" + std::to_string(index) + "]";
    ViewText = "Statistics";
    // All zero, so that even a cleared record (device time -1) differs and is shown.
    Statistics.DeviceMs = 0;
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    BuildForm();
    // ColorPanel exists only after BuildForm, so the strip can't be entered earlier.
    ColorStrips[1] = ColorPanel;
    FormCreate();
    // The design height includes the caption, which is taken off here: with a caption of 20 pixels
    // the window is 829 x 226.
    setFixedSize(CDesignWidth, CDesignHeight - CaptionPanel->height());
}

void TStatisticChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CChildWinCategory, LogName + text);
}

// Builds a colour strip on top, the running group below it and three groups side by side. Every
// widget gets a parent, so Qt deletes it with the window.
void TStatisticChild::BuildForm() {
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(6, 4, 6, 6);
    bodyLayout->setSpacing(4);
    // The stretch of 1 gives the body all the height that the strip of 8 pixels leaves.
    FormLayout->addWidget(body, 1);

    QGroupBox* running = GroupBox(body, "GbRunningSince", "Running Since");
    auto* runningLayout = new QHBoxLayout(running);
    runningLayout->setContentsMargins(6, 2, 6, 4);
    runningLayout->setSpacing(8);
    LabelRunningSince = ValueLabel(running, "LabelRunningSince");
    LabelRunningSince->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LabelRunningSinceMs = ValueLabel(running, "LabelRunningSinceMs");
    LabelReSyncCount = ValueLabel(running, "LabelReSyncCount");
    LabelReSyncDateTime = ValueLabel(running, "LabelReSyncDateTime");
    runningLayout->addWidget(LabelRunningSince, 3);
    // std::pair deduces const char* for captions of different lengths, so the three pairs have one
    // type and can share an initializer list. ValueLabel aligns to the right; the loop turns that
    // to the left, so that each value stands next to its caption.
    for (auto [caption, value] :
         {std::pair{"at ms:", LabelRunningSinceMs}, std::pair{"Re-Syncs:", LabelReSyncCount},
          std::pair{"last at:", LabelReSyncDateTime}}) {
        runningLayout->addWidget(new QLabel(caption, running));
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        runningLayout->addWidget(value, 2);
    }
    bodyLayout->addWidget(running);

    auto* content = new QWidget(body);
    content->setObjectName("PanelContent");
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(6);
    bodyLayout->addWidget(content, 1);

    QGroupBox* receive = GroupBox(content, "GbReceiveBuffer", "ReceiveBuffer (PC)");
    QGridLayout* grid = GroupGrid(receive);
    // The assignment inside the call stores the label in its member and hands the same pointer to
    // AddRow.
    AddRow(grid, "Amount:", LabelRBufferAmount = ValueLabel(receive, "LabelRBufferAmount"));
    AddRow(grid, "High:", LabelRBufferHigh = ValueLabel(receive, "LabelRBufferHigh"));
    AddRow(grid, "Peak:", LabelRBufferAllTimeHigh = ValueLabel(receive, "LabelRBufferAllTimeHigh"));
    AddRow(grid, "at:", LabelRBufferHighDateTime = ValueLabel(receive, "LabelRBufferHighDateTime"));
    AddRow(grid, "Overflows:", LabelRBufferOverflowCount = ValueLabel(receive, "LabelRBufferOverflowCount"));
    AddRow(grid,
           "last at:", LabelRBufferOverflowDateTime = ValueLabel(receive, "LabelRBufferOverflowDateTime"));
    AddRow(grid, "Total received bytes:", LabelTotalReceived = ValueLabel(receive, "LabelTotalReceived"));
    contentLayout->addWidget(receive, 1);

    QGroupBox* transmit = GroupBox(content, "GbTransmitBuffer", "TransmitBuffer (Device)");
    grid = GroupGrid(transmit);
    AddRow(grid, "Amount:", LabelTBufferAmount = ValueLabel(transmit, "LabelTBufferAmount"));
    AddRow(grid, "High:", LabelTBufferHigh = ValueLabel(transmit, "LabelTBufferHigh"));
    AddRow(grid, "Peak:", LabelTBufferAllTimeHigh = ValueLabel(transmit, "LabelTBufferAllTimeHigh"));
    AddRow(grid, "at:", LabelTBufferHighDateTime = ValueLabel(transmit, "LabelTBufferHighDateTime"));
    AddRow(grid, "Overflows:", LabelTBufferOverflowCount = ValueLabel(transmit, "LabelTBufferOverflowCount"));
    AddRow(grid,
           "last at:", LabelTBufferOverflowDateTime = ValueLabel(transmit, "LabelTBufferOverflowDateTime"));
    // rowCount() is the index after the last row, so an empty row takes the spare height and the
    // filled rows stay together at the top.
    grid->setRowStretch(grid->rowCount(), 1);
    contentLayout->addWidget(transmit, 1);

    QGroupBox* server = GroupBox(content, "GbTCP_Server", "TCP-Server");
    grid = GroupGrid(server);
    LabelServerRunning = ValueLabel(server, "LabelServerRunning");
    LabelServerRunning->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Spans both columns of row 0, which AddRow leaves free.
    grid->addWidget(LabelServerRunning, 0, 0, 1, 2);
    AddRow(grid, "Client Count:", LabelServerClientCount = ValueLabel(server, "LabelServerClientCount"));
    AddRow(grid, "Data Count per Client:",
           LabelServerDataPerClient = ValueLabel(server, "LabelServerDataPerClient"));
    grid->setRowStretch(grid->rowCount(), 1);
    contentLayout->addWidget(server, 1);
}

void TStatisticChild::UpdateDisplay(TMessageList*) {
    // Nothing is read while the session is marked as changed or has no data manager; the labels
    // keep their text.
    if (Base[1].Changed || !Base[1].PHMDataManager) return;
    TOVN_Statistics record;
    // Without an installed function the record keeps its initial values and is compared like any
    // other.
    if (StatisticsFunc()) StatisticsFunc()(Base[1].OVNSession, record);
    // Tested here so that the record is turned into text only when the category is logged.
    if (DebugConf && DebugConf->IsEnabled(CChildWinCategory))
        DebugLine(".UpdateDisplay Statistic: " + record.ToText());
    if (SameStatistics(record, Statistics)) return;
    // The stored copy also takes over the record's peak-changed marks, which ShowBuffer reads
    // next.
    Statistics = std::move(record);
    ShowStatistics();
}

void TStatisticChild::UpdateSession(std::int32_t baseNo) {
    // The mark goes first, because UpdateDisplay returns as long as Base[1].Changed is set.
    // Statistics is not reset: if the new session's record equals it, the labels are already
    // right.
    if ((baseNo == 1 || baseNo == 2) && Base[baseNo].SessionChanged) Base[baseNo].ClearChanged();
    TMDIChild::UpdateSession(baseNo);
}

void TStatisticChild::ShowStatistics() {
    const TOVN_Statistics& s = Statistics;
    LabelRunningSince->setText(QString::fromStdString(DateText(s.RunningSince)));
    if (s.DeviceMs != -1)
        LabelRunningSinceMs->setText(QString::fromStdString(IntToGroupedStr(s.DeviceMs, '.')));
    LabelReSyncCount->setText(QString::number(s.ReSyncs));
    if (s.ReSyncs > 0) LabelReSyncDateTime->setText(QString::fromStdString(DateText(s.LastReSync)));
    // Passes the member and not the const reference s, because ShowBuffer changes the marks of the
    // stored record. The labels follow the field order of TBufferLabels.
    ShowBuffer(Statistics.ReceiveBuffer,
               {LabelRBufferAmount, LabelRBufferHigh, LabelRBufferAllTimeHigh, LabelRBufferHighDateTime,
                LabelRBufferOverflowCount, LabelRBufferOverflowDateTime});
    LabelTotalReceived->setText(QString::fromStdString(IntToGroupedStr(s.TotalBytes, '.')));
    ShowBuffer(Statistics.TransmitBuffer,
               {LabelTBufferAmount, LabelTBufferHigh, LabelTBufferAllTimeHigh, LabelTBufferHighDateTime,
                LabelTBufferOverflowCount, LabelTBufferOverflowDateTime});
    // Both branches write all three labels, so no client count of a stopped server stays on the
    // screen.
    if (s.ServerRunning) {
        LabelServerRunning->setText("Server running");
        LabelServerClientCount->setText(QString::number(s.ServerClientCount));
        LabelServerDataPerClient->setText(QString::fromStdString(s.ServerDataText));
    } else {
        LabelServerRunning->setText("no Server running");
        LabelServerClientCount->setText("-");
        LabelServerDataPerClient->setText("-");
    }
}

void TStatisticChild::ShowBuffer(TOVN_BufferStatistic& stored, const TBufferLabels& labels) {
    labels.Amount->setText(QString::fromStdString(Grouped(stored.Amount)));
    labels.High->setText(QString::fromStdString(Grouped(stored.High)));
    // Asking for the mark also clears it in the stored copy, so the peak and its date are
    // rewritten only after a record that brought a new mark.
    if (stored.TakeAllChanged()) {
        labels.AllTimeHigh->setText(QString::fromStdString(Grouped(stored.AllTimeHigh)));
        labels.HighDateTime->setText(QString::fromStdString(DateText(stored.AllTimeHighDate)));
    }
    labels.OverflowCount->setText(QString::number(stored.Overflows));
    labels.OverflowDateTime->setText(
        stored.Overflows == 0 ? QString("-") : QString::fromStdString(DateText(stored.OverflowDate)));
    // The normal colour is taken from the window's palette and set again at zero overflows, so the
    // red disappears when a later record counts none.
    const QColor color = stored.Overflows != 0 ? ColorToQColor(clRed) : palette().color(QPalette::WindowText);
    for (QLabel* label : {labels.OverflowCount, labels.OverflowDateTime}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    }
}

void RegisterStatisticView(TChildRegistry& registry) {
    // The lambda captures nothing and can run any number of times. The window is made without an
    // owner, and the caller gets the plain pointer.
    registry.SetViewFactory(vtStatistic, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TStatisticChild(nullptr, index, session, std::move(onEvent));
    });
}
