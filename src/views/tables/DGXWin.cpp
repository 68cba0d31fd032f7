/*
 * Shows the digital-input words of a counter session in one panel per card. DGXCount decides which
 * of the prebuilt panels are visible, UpdateDisplay hands them new words, and UpdateSession
 * refreshes the card records while keeping the user's masks. The panels hold pointers into
 * CardData, so its elements must stay in place while the panels use them. Changes of size,
 * orientation or bit order end in LayoutPanels; LayoutBusy and FLayoutRunning keep those passes
 * from nesting.
 */
#include "views/tables/DGXWin.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "components/OVN_Colors.h"
#include "components/OVN_Signals.h"
#include "core/App_CommonTypes.h"
#include "core/QTR_DebugConf.h"
#include "sessions/QTR_CounterSession.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CChildWinCategory = 2;
// Per card in a row: the lamps and bit numbers, plus the byte read-outs when shown.
constexpr int CRowCardHeight = 36;
constexpr int CRowCardLabelHeight = 56;
// Room of the window frame around the stacked cards.
constexpr int CRowExtraHeight = 39;

// The legend's coloured dot.
class TLegendDot : public QWidget {
public:
    TLegendDot(QWidget* owner, std::uint32_t color) : QWidget(owner), FColor(color) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::black);
        painter.setBrush(ColorToQColor(static_cast<std::int32_t>(FColor)));
        // The ellipse is inset by one pixel on each side, 12 x 12 in the 14 x 14 widget, so that
        // the smoothed outline is not cut off at the edge.
        painter.drawEllipse(QRectF(1, 1, width() - 2, height() - 2));
    }

private:
    std::uint32_t FColor;
};

} // namespace

// A null session, another session class, another session type and a missing data manager all give
// null. Callers can therefore use PHM_DM of a non-null result without checking it again.
TOVNSessionItem* DGXCounterSession(TSessionItem* session) {
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    if (counter == nullptr || counter->SessionType != stCounter || counter->PHM_DM == nullptr) return nullptr;
    return counter;
}

std::int32_t DGXCardCount(TSessionItem* session) {
    TOVNSessionItem* counter = DGXCounterSession(session);
    // The data manager's count is read under its lock; the session's copy is
    // written on the report thread.
    return counter != nullptr ? counter->PHM_DM->GetDGXCount() : 0;
}

TDGXChild::TDGXChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    LogName = "TDGXChild[" + std::to_string(index) + "]";
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    ViewText = "Digital Inputs";
    BuildForm();
    // The minimum depends on the bottom panel's size hint, so BuildForm has to come first.
    SetMinimum(430, 124);
    resize(CDesignWidth, CDesignHeight);
    FHorizontal = true;
    PanelWidth = width();
    PanelHeight = height() - CColorPanelHeight - CBottomPanelHeight;
    if (TOVNSessionItem* counter = DGXCounterSession(session)) CardData = counter->FDGXData;
    // The copied masks are dropped: a new window starts with all inputs in use until ReadSettings
    // brings in the stored masks.
    for (TDGXData& card : CardData)
        card.InactiveMask = 0;
    ColorStrips[1] = ColorPanel;
    FormCreate();
}

TDGXChild::~TDGXChild() {
    // The panels point into CardData, which goes before the widgets do.
    for (TDGXPanel* panel : Panels)
        if (panel != nullptr) panel->SetInputData(nullptr);
}

void TDGXChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CChildWinCategory, LogName + text);
}

void TDGXChild::BuildForm() {
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(CColorPanelHeight);
    FormLayout->addWidget(ColorPanel);

    PanelArea = new QWidget(this);
    PanelArea->setObjectName("PanelArea");
    FormLayout->addWidget(PanelArea, 1);
    // All panels are created once and hidden. DGXCount later shows as many as the counter reports,
    // so a changed card count creates or deletes no widgets.
    for (int i = 0; i < CDGXCardCount; ++i) {
        auto* panel = new TDGXPanel(PanelArea);
        panel->setObjectName(QString("DGXPanel%1").arg(i + 1));
        panel->hide();
        // During SetHorizontal the panels change size one after another. LayoutBusy mutes these
        // reports, and a single layout follows when all of them are done.
        panel->OnSizeChanged = [this](TDGXPanel*) {
            if (!LayoutBusy) LayoutPanels();
        };
        Panels[static_cast<std::size_t>(i)] = panel;
    }

    BottomPanel = BuildBottomPanel();
    FormLayout->addWidget(BottomPanel);
}

QWidget* TDGXChild::BuildBottomPanel() {
    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    bottom->setFixedHeight(CBottomPanelHeight);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);

    auto* legend = new QVBoxLayout;
    legend->setSpacing(2);
    const std::array<std::pair<std::uint32_t, const char*>, 2> entries = {
        {{CSignalLowColor, "input low"}, {CSignalHighColor, "input high"}}};
    for (const auto& [color, text] : entries) {
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->addWidget(new TLegendDot(bottom, color));
        line->addWidget(new QLabel(text, bottom));
        line->addStretch();
        legend->addLayout(line);
    }
    row->addLayout(legend);

    Bit0 = new QGroupBox("Bit0", bottom);
    Bit0->setObjectName("Bit0");
    auto* radios = new QHBoxLayout(Bit0);
    radios->setContentsMargins(4, 0, 4, 0);
    RbLeft = new QRadioButton("Left/Top", Bit0);
    RbLeft->setObjectName("RbLeft");
    RbLeft->setChecked(true);
    RbRight = new QRadioButton("Right/Bottom", Bit0);
    RbRight->setObjectName("RbRight");
    radios->addWidget(RbLeft);
    radios->addWidget(RbRight);
    // The clicked signal comes from the user and not from setChecked, so Bit0Click can set the
    // buttons itself without being called again.
    connect(RbLeft, &QRadioButton::clicked, this, [this] { Bit0Click(false); });
    connect(RbRight, &QRadioButton::clicked, this, [this] { Bit0Click(true); });
    row->addWidget(Bit0);
    row->addStretch();

    BtnClearAll = new QPushButton("Clear Changes", bottom);
    BtnClearAll->setObjectName("BtnClearAll");
    connect(BtnClearAll, &QPushButton::clicked, this, [this] { BtnClearAllClick(); });
    BtnShowAll = new QPushButton("Show All", bottom);
    BtnShowAll->setObjectName("BtnShowAll");
    connect(BtnShowAll, &QPushButton::clicked, this, [this] { SelectSignalsClick(); });
    BtnChangeOrientation = new QPushButton("Change Orientation", bottom);
    BtnChangeOrientation->setObjectName("BtnChangeOrientation");
    connect(BtnChangeOrientation, &QPushButton::clicked, this, [this] { BtnChangeOrientationClick(); });
    row->addWidget(BtnClearAll);
    row->addWidget(BtnShowAll);
    row->addWidget(BtnChangeOrientation);
    return bottom;
}

// The radio buttons are the window's own record of the bit order. Whoever changes the order must
// set them before asking for RowMinHeight.
bool TDGXChild::LowBitFirst() const {
    return !RbRight->isChecked();
}

// isHidden tells whether the panel was hidden explicitly. Before the window is first shown the
// panel therefore already counts with its full height.
int TDGXChild::BottomHeight() const {
    return BottomPanel->isHidden() ? 0 : CBottomPanelHeight;
}

// With three cards and the low bit first this gives 36 * 3 + 8 + 44 + 39 = 199 pixels; with the
// low bit last it gives 56 * 3 + 91 = 259.
int TDGXChild::RowMinHeight() const {
    const int perCard = LowBitFirst() ? CRowCardHeight : CRowCardLabelHeight;
    return perCard * CardCount + CColorPanelHeight + CBottomPanelHeight + CRowExtraHeight;
}

// expandedTo takes the larger value for each dimension separately, so this can enlarge the window
// but not shrink it.
void TDGXChild::EnlargeToMinimum() {
    const QSize wanted = size().expandedTo(minimumSize());
    if (wanted != size()) resize(wanted);
}

// Without a usable counter session the panels stay as they are. CardCount keeps the number as
// reported, while the number of visible panels is clamped to the panels that exist.
void TDGXChild::DGXCount() {
    if (DGXCounterSession(Base[1].Session) == nullptr) return;
    const std::int32_t count = DGXCardCount(Base[1].Session);
    if (count != CardCount) {
        DebugLine(".DGXCount " + std::to_string(CardCount) + " -> " + std::to_string(count));
        CardCount = count;
    }
    const int shown = std::clamp(CardCount, 0, CDGXCardCount);
    for (int i = 0; i < CDGXCardCount; ++i) {
        TDGXPanel* panel = Panels[static_cast<std::size_t>(i)];
        if (i < shown) {
            // A panel gets its record and the current ShowAll state at the moment it appears.
            // SelectSignalsClick skips hidden panels, so this is where they catch up.
            if (panel->isHidden()) {
                panel->SetInputData(&CardData[static_cast<std::size_t>(i)]);
                panel->SetShowAll(ShowAll);
                panel->show();
            }
        } else if (!panel->isHidden()) {
            // A card the counter no longer reports would keep a stale word.
            panel->hide();
        }
    }
    // Showing or hiding a panel shifts the ones after it, so the positions are worked out again
    // even if the count stayed the same.
    LayoutPanels();
}

void TDGXChild::UpdateDisplay(TMessageList*) {
    // While a session change is pending, the panels still belong to the old session, so no words
    // are read until UpdateSession has dealt with it.
    if (Base[1].Changed || CardCount == 0) return;
    TOVNSessionItem* counter = DGXCounterSession(Base[1].Session);
    if (counter == nullptr) return;
    const int shown = std::min(CardCount, CDGXCardCount);
    for (int i = 1; i <= shown; ++i) {
        TDGXPanel* panel = Panels[static_cast<std::size_t>(i - 1)];
        if (panel->isHidden()) continue;
        // The data manager numbers cards from 1 and Panels from 0, so card 1 goes to Panels[0].
        const std::uint32_t word = counter->PHM_DM->GetDGXValue(i);
        // The first word is the reference even when it equals the panel's start value.
        if (word != panel->GetValue() || !panel->SignalPanel()->HasValue()) panel->SetValue(word);
        // The labels are painted on each pass, even when the word is unchanged.
        panel->PaintLabels();
    }
}

void TDGXChild::UpdateSession(std::int32_t baseNo) {
    // The window shows base 1. A change of base 2 is just acknowledged, so that it does not stay
    // pending.
    if (baseNo == 2) {
        Base[2].ClearChanged();
        return;
    }
    if (baseNo != 1) return;
    if (Base[1].SessionChanged) {
        Base[1].ClearChanged();
        // The change flag is cleared before this test, so a window that closes here leaves no
        // pending change behind.
        if (DGXCounterSession(Base[1].Session) == nullptr) {
            DebugLine(".UpdateSession: not a counter session -> close");
            close();
            return;
        }
    }
    TMDIChild::UpdateSession(1);
    TOVNSessionItem* counter = DGXCounterSession(Base[1].Session);
    if (counter == nullptr) return;
    for (std::size_t i = 0; i < Panels.size(); ++i) {
        TDGXPanel* panel = Panels[i];
        if (panel == nullptr || panel->isHidden()) continue;
        // The order matters: the window's mask goes into the session's record first, and then the
        // whole record is copied back. Copying first would replace the user's mask with the
        // session's. With mask 5 here and 0 in the session, both hold 5 afterwards. Records of
        // hidden panels are left alone on both sides.
        counter->FDGXData[i].InactiveMask = CardData[i].InactiveMask;
        CardData[i] = counter->FDGXData[i];
        panel->SetInputData(&CardData[i]);
    }
}

void TDGXChild::LayoutPanels() {
    // A panel that fits itself to its new bounds reports it; this pass already
    // takes its fitted size.
    if (FLayoutRunning) return;
    FLayoutRunning = true;
    // PanelWidth and PanelHeight describe the area left for the panels: a window 378 high with the
    // bottom panel shown leaves 378 - 8 - 44 = 326.
    PanelWidth = width();
    PanelHeight = height() - CColorPanelHeight - BottomHeight();
    int x = 0;
    int y = 0;
    for (std::size_t i = 0; i < Panels.size(); ++i) {
        TDGXPanel* panel = Panels[i];
        // The first panel is placed even while hidden. DGXCount shows panels from the front
        // without gaps, so a hidden first panel means there is no visible one after it to be
        // displaced.
        if (i > 0 && panel->isHidden()) continue;
        if (FHorizontal) {
            panel->setGeometry(0, y, PanelWidth, panel->height());
            // A row gets the full width and chooses its own height here. The height is therefore
            // read again afterwards for the next position; using the earlier value could make rows
            // overlap or leave gaps.
            panel->PanelResize();
            y += panel->height();
        } else {
            panel->setGeometry(x, 0, panel->width(), PanelHeight);
            panel->PanelResize();
            x += panel->width();
        }
    }
    FLayoutRunning = false;
}

void TDGXChild::SetHorizontal(bool value) {
    if (value == FHorizontal) return;
    DebugLine(".SetHorizontal " + std::string(value ? "True" : "False"));
    // The minimum of the old orientation would stop the window from taking the swapped size, so it
    // is lifted first.
    setMinimumSize(0, 0);
    FHorizontal = value;
    LayoutBusy = true;
    // The panel area is swapped, not the window. An area of 583 x 326 becomes 326 x 583, so the
    // window asks for 326 x (583 + 8 + 44 = 635) and is then widened to at least the column
    // minimum of 374. LayoutBusy has to be set by now, because a layout in between would overwrite
    // both fields.
    std::swap(PanelWidth, PanelHeight);
    resize(PanelWidth, PanelHeight + CColorPanelHeight + BottomHeight());
    for (TDGXPanel* panel : Panels)
        panel->SetHorizontal(value);
    if (FHorizontal)
        SetMinimum(CRowMinWidth, RowMinHeight());
    else
        SetMinimum(CColumnMinWidth, CColumnMinHeight);
    EnlargeToMinimum();
    // The flag is dropped before the final layout, so later resizes and panel reports are handled
    // normally again.
    LayoutBusy = false;
    LayoutPanels();
}

void TDGXChild::SetMinimum(int width, int height) {
    // A narrower window would cut the radio buttons and the button captions;
    // their widths are known once the style has polished them.
    BottomPanel->ensurePolished();
    setMinimumSize(std::max(width, BottomPanel->minimumSizeHint().width()), height);
}

void TDGXChild::Bit0Click(bool right) {
    const bool lowBitFirst = !right;
    // A click has already set the button, but ReadSettings calls this directly. The buttons must
    // agree with the new order before RowMinHeight reads them below.
    if (RbRight->isChecked() != right) (right ? RbRight : RbLeft)->setChecked(true);
    for (TDGXPanel* panel : Panels)
        panel->SetLowBitFirst(lowBitFirst);
    setMinimumHeight(RowMinHeight());
    EnlargeToMinimum();
    LayoutPanels();
}

void TDGXChild::BtnChangeOrientationClick() {
    SetHorizontal(!FHorizontal);
}

void TDGXChild::BtnClearAllClick() {
    for (TDGXPanel* panel : Panels)
        if (!panel->isHidden()) panel->ClearChanges();
}

void TDGXChild::SelectSignalsClick() {
    ShowAll = !ShowAll;
    BtnShowAll->setText(ShowAll ? "Show Less" : "Show All");
    // Panels hidden now receive the state from DGXCount when they are shown.
    for (TDGXPanel* panel : Panels)
        if (!panel->isHidden()) panel->SetShowAll(ShowAll);
    LayoutPanels();
}

void TDGXChild::WindowActivated() {
    if (BottomPanel->isHidden()) {
        BottomPanel->show();
        // The window grows by exactly the height of the panel, which leaves the card area
        // unchanged. The isHidden test keeps repeated activations from adding the height twice.
        resize(width(), height() + CBottomPanelHeight);
    }
}

void TDGXChild::WindowDeactivated() {
    // The bottom panel goes away only if the window has really lost its activation.
    // SetInactiveChild hides it without asking.
    if (!isActiveWindow() && !BottomPanel->isHidden()) {
        BottomPanel->hide();
        resize(width(), height() - CBottomPanelHeight);
    }
}

void TDGXChild::SetInactiveChild() {
    if (!BottomPanel->isHidden()) {
        BottomPanel->hide();
        resize(width(), height() - CBottomPanelHeight);
    }
}

void TDGXChild::changeEvent(QEvent* event) {
    TMDIChild::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            WindowActivated();
        else
            WindowDeactivated();
    }
}

void TDGXChild::paintEvent(QPaintEvent* event) {
    TMDIChild::paintEvent(event);
    // The card panels are separate widgets, so repainting the window also asks each visible one
    // for a repaint.
    for (TDGXPanel* panel : Panels)
        if (!panel->isHidden()) panel->update();
}

void TDGXChild::resizeEvent(QResizeEvent* event) {
    TMDIChild::resizeEvent(event);
    if (!LayoutBusy) LayoutPanels();
}

void TDGXChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    DebugLine(".ReadSettings Prefix=" + prefix);
    // Orientation comes before bit order, because SetHorizontal sets a whole new minimum size and
    // Bit0Click then adjusts its height.
    SetHorizontal(settings.ReadBool(prefix + "Horizontal", true));
    // Any stored text other than "Right" counts as left.
    const bool right = settings.ReadString(prefix + "Bit0", "Left") == "Right";
    Bit0Click(right);
    // The keys count from 1, so CardData[0] is read from DGX1_Inactive. Masks are loaded for all
    // cards, including those whose panel is not shown yet.
    for (std::size_t i = 0; i < CardData.size(); ++i) {
        // A damaged value leaves every input of the card in use.
        CardData[i].InactiveMask =
            settings.ReadCardinalOr(prefix + "DGX" + std::to_string(i + 1) + "_Inactive", 0);
    }
    TMDIChild::ReadSettings(settings, prefix);
}

void TDGXChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    settings.WriteBool(prefix + "Horizontal", FHorizontal);
    // These are the two words ReadSettings compares against; a new spelling has to be changed in
    // both places.
    settings.WriteString(prefix + "Bit0", RbLeft->isChecked() ? "Left" : "Right");
    for (std::size_t i = 0; i < CardData.size(); ++i)
        settings.WriteCardinal(prefix + "DGX" + std::to_string(i + 1) + "_Inactive",
                               CardData[i].InactiveMask);
}

void RegisterDGXView(TChildRegistry& registry) {
    // The factory creates the window without an owner widget and returns the bare pointer to its
    // caller.
    registry.SetViewFactory(vtDGX, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TDGXChild(nullptr, index, session, std::move(onEvent));
    });
}
