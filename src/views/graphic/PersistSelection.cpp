/*
 * Shows a dialog of fixed width with three tabs, each holding a channel grid: one switches
 * channels on or off, one marks them for persist and one picks those to clear. SetChannels fills
 * the grids from a channel table, and the user's choices stay in the grids. EnabledCount follows
 * the first grid and decides whether Ok is enabled, which in turn decides in done() whether the
 * dialog may close. While Updating is set, changes made by code do not touch that count.
 */
#include "views/graphic/PersistSelection.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>

#include "components/OVN_Channels.h"

namespace {

constexpr int CDesignWidth = 283;
constexpr int CColorPanelHeight = 8;
constexpr int CCaptionHeight = 22;
constexpr int CMargin = 8;
constexpr int CBottomPanelHeight = 40;
constexpr int CButtonWidth = 60;
constexpr int CButtonHeight = 27;

struct TGridLayout {
    int Cols;
    int Rows;
    int Cell;
    int FontSize;
};
// Both layouts have 24 cells, as 6 * 4 and 12 * 2. Their cells span 240 and 228 pixels, which
// keeps them inside the design width of 283.
constexpr TGridLayout CLargeLayout{6, 4, 40, 14};
constexpr TGridLayout CSmallLayout{12, 2, 19, 8};

TOVN_Channels* Grid(QWidget* page, const char* name, TOVN_ChannelMouseClickAction action) {
    auto* g = new TOVN_Channels(page);
    g->setObjectName(name);
    g->SetOrientation(coFixed);
    g->MouseClickAction = action;
    g->SetMaxChannels(CChannelDataChannels);
    g->SetFixedSize(true);
    // Without tracking, Qt sends mouse moves only while a button is held, and the name hints of
    // ChannelMouseMove would not follow the pointer.
    g->setMouseTracking(true);
    g->move(CMargin, CMargin);
    return g;
}

} // namespace

TFormPersistSelection::TFormPersistSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormPersistSelection");
    setWindowTitle("Channel Selection");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    Beep = [] { QApplication::beep(); };

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setAutoFillBackground(true);
    ColorPanel->setGeometry(0, 0, CDesignWidth, CColorPanelHeight);
    LabelChildCaption = new QLabel(this);
    LabelChildCaption->setObjectName("LabelChildCaption");
    LabelChildCaption->setGeometry(CMargin, CColorPanelHeight, CDesignWidth - 2 * CMargin, CCaptionHeight);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    tsChannel = new QWidget();
    tsChannel->setObjectName("tsChannel");
    tsPersist = new QWidget();
    tsPersist->setObjectName("tsPersist");
    tsClear = new QWidget();
    tsClear->setObjectName("tsClear");
    // The three captions must fit the fixed width side by side, without scroll arrows.
    PageControl1->tabBar()->setUsesScrollButtons(false);
    PageControl1->tabBar()->setElideMode(Qt::ElideNone);
    QFont tabFont = PageControl1->tabBar()->font();
    // Shrinks the font one point at a time until the captions, with four average characters of
    // padding per tab, fit into 283 - 16 = 267 pixels. The smallest size applied is 7 points. A
    // font sized in pixels reports -1 here and is left alone.
    while (tabFont.pointSize() > 6) {
        PageControl1->tabBar()->setFont(tabFont);
        const QFontMetrics m(tabFont);
        const int needed =
            m.horizontalAdvance("Channel On/OffPersist On/OffClear Persist") + 3 * 4 * m.averageCharWidth();
        if (needed <= CDesignWidth - 2 * CMargin) break;
        tabFont.setPointSize(tabFont.pointSize() - 1);
    }
    PageControl1->addTab(tsChannel, "Channel On/Off");
    PageControl1->addTab(tsPersist, "Persist On/Off");
    PageControl1->addTab(tsClear, "Clear Persist");
    ChannelOnOff = Grid(tsChannel, "ChannelOnOff", mcaToggleEnabled);
    PersistOnOff = Grid(tsPersist, "PersistOnOff", mcaTogglePersist);
    ClearPersist = Grid(tsClear, "ClearPersist", mcaToggleEnabled);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    const auto button = [this](const char* name, const char* text, int x) {
        auto* b = new QPushButton(text, BottomPanel);
        b->setObjectName(name);
        b->setGeometry(x, (CBottomPanelHeight - CButtonHeight) / 2, CButtonWidth, CButtonHeight);
        return b;
    };
    btnAll = button("btnAll", "All", CMargin);
    btnNone = button("btnNone", "None", CMargin + CButtonWidth + 6);
    btnOk = button("btnOk", "Ok", CDesignWidth - CMargin - CButtonWidth);
    btnOk->setDefault(true);

    connect(btnAll, &QPushButton::clicked, this, [this] { btnSelectClick(true); });
    connect(btnNone, &QPushButton::clicked, this, [this] { btnSelectClick(false); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    // Only the first grid reports its changes, because only its channels count for EnabledCount.
    ChannelOnOff->OnChannelEnabled = [this](TOVN_Channels*, int channel, bool value) {
        EnableChannel(channel, value);
    };
    for (TOVN_Channels* g : {ChannelOnOff, PersistOnOff, ClearPersist})
        g->installEventFilter(this);

    // Comes last, since the layout needs the grids, the tab widget and the bottom panel to exist.
    FormCreate();
}

void TFormPersistSelection::FormCreate() {
    // Tab bar and frame around a page, on top of the grid's own height.
    PageControlHeight = PageControl1->tabBar()->sizeHint().height() + 2 * CMargin + 4;
    // ApplyLayout sets the grid height that FitHeight then reads, so the order matters.
    ApplyLayout();
    FitHeight();
}

// Sizes all three grids alike; the large layout gives 240 by 160 pixels plus the border on each
// side. It also puts the channel count back to CChannelDataChannels, so SetChannelCount has to
// follow a change of layout.
void TFormPersistSelection::ApplyLayout() {
    const TGridLayout& l = SmallLayout ? CSmallLayout : CLargeLayout;
    for (TOVN_Channels* g : {ChannelOnOff, PersistOnOff, ClearPersist}) {
        g->SetMaxChannels(CChannelDataChannels);
        g->SetColRowCount(l.Cols, l.Rows);
        g->SetChannelFontSize(l.FontSize);
        g->SetCellSize(l.Cell);
        g->setFixedSize(l.Cols * l.Cell + 2 * CChannelBorder, l.Rows * l.Cell + 2 * CChannelBorder);
    }
}

// Resizes the grids only; the dialog's own height is set by FitHeight.
void TFormPersistSelection::SetSmallLayout(bool value) {
    if (value == SmallLayout) return;
    SmallLayout = value;
    ApplyLayout();
}

void TFormPersistSelection::SetChannelCount(int count) {
    for (TOVN_Channels* g : {ChannelOnOff, PersistOnOff, ClearPersist})
        g->SetMaxChannels(count);
}

void TFormPersistSelection::SetChannels(const TOVN_ChannelData& channels) {
    Updating = true;
    // The table brings colours, names and flags; the count stays the one set for the base's data.
    for (TOVN_Channels* g : {ChannelOnOff, PersistOnOff, ClearPersist}) {
        const int count = g->GetMaxChannels();
        g->SetChannelData(channels);
        g->SetMaxChannels(count);
    }
    EnabledCount = 0;
    // Each grid keeps just the flag its tab edits. The first keeps the enabled flags from the
    // table, the second keeps the persist flags with every channel enabled, and the third starts
    // with nothing picked.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (ChannelOnOff->GetEnabled(n)) ++EnabledCount;
        ChannelOnOff->SetPersist(n, false);
        PersistOnOff->SetEnabled(n, true);
        ClearPersist->SetPersist(n, false);
        ClearPersist->SetEnabled(n, false);
    }
    btnOk->setEnabled(EnabledCount > 0);
    Updating = false;
}

// Stacks colour panel, caption, pages and button row. The pages start at 8 + 22 = 30, and the
// total is 30 plus the page height plus 40 for the buttons.
void TFormPersistSelection::FitHeight() {
    const int top = CColorPanelHeight + CCaptionHeight;
    const int pageHeight = ChannelOnOff->height() + PageControlHeight;
    PageControl1->setGeometry(CMargin / 2, top, CDesignWidth - CMargin, pageHeight);
    BottomPanel->setGeometry(0, top + pageHeight, CDesignWidth, CBottomPanelHeight);
    setFixedSize(CDesignWidth, top + pageHeight + CBottomPanelHeight);
}

// "All" and "None" act on the open tab only. On the clear tab the enabled flag means that the
// channel is picked for clearing.
void TFormPersistSelection::btnSelectClick(bool all) {
    Updating = true;
    QWidget* page = PageControl1->currentWidget();
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (page == tsChannel)
            ChannelOnOff->SetEnabled(n, all);
        else if (page == tsPersist)
            PersistOnOff->SetPersist(n, all);
        else
            ClearPersist->SetEnabled(n, all);
    }
    if (page == tsChannel) {
        // Updating keeps EnableChannel from counting during the loop, so the total is set outright
        // here.
        EnabledCount = all ? CChannelDataChannels : 0;
        btnOk->setEnabled(all);
    }
    Updating = false;
}

// Counts by one per call and so relies on being called only for real changes. When the last
// enabled channel goes off, the count drops from 1 to 0 and Ok is disabled.
void TFormPersistSelection::EnableChannel(int, bool value) {
    if (Updating) return;
    EnabledCount += value ? 1 : -1;
    btnOk->setEnabled(EnabledCount > 0);
}

void TFormPersistSelection::done(int result) {
    // Escape, the close button and "Ok" all end here; none may leave every channel off.
    if (!btnOk->isEnabled()) {
        // Returning without QDialog::done keeps the dialog open, with the beep as the only sign;
        // an empty Beep makes it silent.
        if (Beep) Beep();
        return;
    }
    QDialog::done(result);
}

void TFormPersistSelection::ChannelMouseMove(TOVN_Channels* grid, const QPoint& pos) {
    const int col = CellAt(pos.x(), grid->GetCellSize(), grid->ColCount());
    const int row = CellAt(pos.y(), grid->GetCellSize(), grid->RowCount());
    // A position outside the cells becomes channel 0, and the hint is whatever name the table
    // returns for it.
    const int channel = col >= 0 && row >= 0 ? grid->CellToChannel(col, row) : 0;
    const QString hint = QString::fromStdString(grid->GetChannelData().GetName(channel));
    // Moves within one cell end here; otherwise each of them would hide the hint being shown.
    if (hint == grid->toolTip()) return;
    grid->setToolTip(hint);
    // The shown hint would keep the old name until the mouse leaves the grid.
    QToolTip::hideText();
}

bool TFormPersistSelection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove)
        for (TOVN_Channels* g : {ChannelOnOff, PersistOnOff, ClearPersist})
            if (watched == g) ChannelMouseMove(g, static_cast<QMouseEvent*>(event)->position().toPoint());
    // The event is only observed and passes on to the base class, so the grid still gets its mouse
    // moves.
    return QDialog::eventFilter(watched, event);
}
