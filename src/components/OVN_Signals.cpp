/*
 * Tracks the bits of an input word as lamps and draws them in a row or column with byte
 * separators, bit labels and byte values. The free functions hold the rules for lamp state,
 * clicks, layout and texts without touching a widget; the widgets feed them their settings and
 * apply the results. A new word goes from the card to the signal panel, which updates the stored
 * word and hands each lamp its state. A click travels the other way, from lamp to panel, and may
 * change the inactive mask, which the card then stores in its input data. Size changes pass
 * between card and panel in both directions, so each has a layout guard that stops the other's
 * reaction from re-entering a layout in progress.
 */
#include "components/OVN_Signals.h"
#include "components/OVN_Colors.h"

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace {

constexpr int CSeparatorWidth = 3;
constexpr int CSeparatorStep = 4; // separator plus one pixel of air
constexpr int CSeparatorRoom = 3 * CSeparatorStep;

// Lamps are numbered from 1, so lamp 1 is bit 0. The shift needs a lamp of at least 1; the
// functions that take a lamp number check it with IsLamp first.
std::uint32_t BitOf(int lamp) {
    return std::uint32_t{1} << (lamp - 1);
}

// Bits of lamps 1..count.
std::uint32_t LampMask(int count) {
    if (count <= 0) return 0;
    // The full count has its own case because shifting a 32-bit value by 32 is undefined. Below
    // it, a count of 4 gives 0x10 - 1 = 0xF.
    if (count >= CSignalCount) return 0xFFFFFFFFu;
    return (std::uint32_t{1} << count) - 1;
}

bool IsLamp(int lamp) {
    return lamp >= 1 && lamp <= CSignalCount;
}

// Shows the card panel's label image; the card panel draws into it.
class TLabelPaintBox : public QWidget {
public:
    TLabelPaintBox(QWidget* parent, const QImage& image) : QWidget(parent), FImage(image) {
        // Qt does not erase the background of an opaque widget, so paintEvent has to cover the
        // area itself, including the white fill while there is no image.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (FImage.isNull()) {
            painter.fillRect(rect(), Qt::white);
            return;
        }
        painter.drawImage(0, 0, FImage);
    }

private:
    const QImage& FImage; // the card panel's, which outlives its children's painting
};

} // namespace

// --- Lamp states and geometry ---

TSignalLook SignalLook(TSignalState state) {
    switch (state) {
    case ssInactive:
        return {CSignalInactiveColor, CSignalInactiveColor, true};
    case ssHigh:
        return {CSignalHighColor, CSignalHighColor, false};
    case ssLow:
        return {CSignalLowColor, CSignalLowColor, false};
    case ssHighHigh:
        return {CSignalHighColor, CSignalHighColor, true};
    case ssHighLow:
        return {CSignalHighColor, CSignalLowColor, true};
    case ssLowLow:
        return {CSignalLowColor, CSignalLowColor, true};
    case ssLowHigh:
        return {CSignalLowColor, CSignalHighColor, true};
    }
    return {CSignalInactiveColor, CSignalInactiveColor, true};
}

// The lamp is two overlapping squares of side Edge, the front one shifted by Margin right and
// down. A size of 11, if within the limits, gives Margin 2 and Edge 9: the back covers pixels 0 to
// 8, the front 2 to 10, so together they fill the size exactly.
TSignalLampGeometry SignalLampGeometry(int size) {
    TSignalLampGeometry g;
    g.Size = std::clamp(size, CSignalMinSize, CSignalMaxSize);
    g.Margin = static_cast<int>(std::lround(g.Size * 0.2));
    g.Edge = g.Size - g.Margin;
    return g;
}

// Inactive wins over everything else. For a changed lamp the first half of the state name is the
// present level and the second half the reference level, so a bit that went from low to high is
// ssHighLow.
TSignalState SignalLampState(const TSignalWord& word, int lamp) {
    if (!IsLamp(lamp)) return ssInactive;
    const std::uint32_t bit = BitOf(lamp);
    if ((word.InactiveMask & bit) != 0) return ssInactive;
    const bool changed = (word.ChangedMask & bit) != 0;
    const bool referenceHigh = (word.Reference & bit) != 0;
    if ((word.Value & bit) != 0) {
        if (!changed) return ssHigh;
        return referenceHigh ? ssHighHigh : ssHighLow;
    }
    if (!changed) return ssLow;
    return referenceHigh ? ssLowHigh : ssLowLow;
}

// Change marks are sticky: bits are only added here, so a short pulse stays visible. With lamp 1
// active and reference 0, the word 1 marks it as ssHighLow, and a following 0 leaves it at
// ssLowLow instead of ssLow. The first word becomes the reference and marks nothing.
void SignalApplyValue(TSignalWord& word, std::uint32_t value, int count) {
    word.Value = value;
    if (!word.HasValue) {
        word.Reference = value;
        word.ChangedMask = 0;
    }
    word.HasValue = true;
    word.ChangedMask |= (value ^ word.Reference) & ~word.InactiveMask & LampMask(count);
}

// Cleared lamps take their present level as the new reference, otherwise the next word would mark
// the same difference again. Inactive lamps and those beyond count keep both reference and mark.
void SignalClearChanges(TSignalWord& word, int count) {
    const std::uint32_t cleared = word.ChangedMask & ~word.InactiveMask & LampMask(count);
    word.Reference = (word.Reference & ~cleared) | (word.Value & cleared);
    word.ChangedMask &= ~cleared;
}

// Returns the inactive mask that should apply after the click but does not store it in the word;
// the caller does that, because a changed mask also needs a new layout. A changed lamp is only
// acknowledged and keeps its mask bit, so switching it off takes a second click. An inactive lamp
// comes back with its present level as reference and thus without a change mark.
std::uint32_t SignalClick(TSignalWord& word, int lamp) {
    if (!IsLamp(lamp)) return word.InactiveMask;
    const std::uint32_t bit = BitOf(lamp);
    switch (SignalLampState(word, lamp)) {
    case ssHighHigh:
    case ssHighLow:
    case ssLowLow:
    case ssLowHigh:
        word.Reference = (word.Reference & ~bit) | (word.Value & bit);
        word.ChangedMask &= ~bit;
        return word.InactiveMask;
    case ssInactive:
        word.Reference = (word.Reference & ~bit) | (word.Value & bit);
        word.ChangedMask &= ~bit;
        return word.InactiveMask & ~bit;
    case ssHigh:
    case ssLow:
        return word.InactiveMask | bit;
    }
    return word.InactiveMask;
}

// Positions run along the row from pixel 1. With Length 430, 32 lamps shown and Border 1, the
// pitch is (430 - 12) / 32 = 13 and the lamp size 11, if the size limits allow it. The first eight
// lamps start at 1, 14, ... 92, the separator lies at 105 and the ninth lamp at 109.
TSignalLayout SignalLayout(const TSignalLayoutInput& input) {
    TSignalLayout layout;
    const int count = std::clamp(input.Count, 1, CSignalCount);
    const std::uint32_t inactive = input.InactiveMask & LampMask(count);
    const int shown = input.ShowAll ? count : count - std::popcount(inactive);
    // With every lamp inactive and hidden the count would be 0, and the pitch below divides by it.
    layout.Shown = std::max(shown, 1);

    int pitch = (input.Length - CSeparatorRoom) / layout.Shown;
    const int size = std::clamp(pitch - 2 * input.Border, CSignalMinSize, CSignalMaxSize);
    // When the size was clamped, the pitch follows the size and no longer the length, so the row
    // can end before Length or run past it.
    if (size + 2 * input.Border != pitch) pitch = size + 2 * input.Border;
    layout.Pitch = pitch;
    layout.LampSize = size;
    layout.SignalSize = size + 2 * input.Border;

    int along = 1;
    // Captures along by reference, so each call uses the current position. In a column the two
    // extents swap, which lays the narrow side of a separator along the running direction.
    const auto at = [&](int width, int height) {
        return input.Horizontal ? QRect(along, 1, width, height) : QRect(1, along, height, width);
    };
    // Runs over all possible lamps, not just count, so that the three separators get a place in
    // any case. With Count 8 and high bit first, the boundaries at 25, 17 and 9 come before any
    // lamp, and the first lamp starts at 13.
    for (int step = 0; step < CSignalCount; ++step) {
        const int lamp = input.LowBitFirst ? step + 1 : CSignalCount - step;
        if (lamp <= count && (input.ShowAll || (inactive & BitOf(lamp)) == 0)) {
            layout.Visible[static_cast<std::size_t>(lamp - 1)] = true;
            layout.Lamps[static_cast<std::size_t>(lamp - 1)] = at(size, size);
            along += pitch;
        }
        // Byte boundaries of the running order: after lamps 8, 16, 24 low first,
        // after lamps 25, 17, 9 high first.
        const bool boundary =
            input.LowBitFirst ? lamp % 8 == 0 && lamp < CSignalCount : lamp % 8 == 1 && lamp > 1;
        if (boundary) {
            // Separator k lies between lamps 8k and 8k + 1 in both running orders: lamp 8 gives 1
            // with low bit first, and lamp 9 gives (9 - 1) / 8 = 1 with high bit first.
            const int separator = input.LowBitFirst ? lamp / 8 : (lamp - 1) / 8;
            layout.Separators[static_cast<std::size_t>(separator - 1)] = at(CSeparatorWidth, size);
            along += CSeparatorStep;
        }
    }
    return layout;
}

// Two hex digits and the unpadded decimal value, so 10 reads "0x0A=10". The longest text has 8
// characters and fits the buffer.
std::string SignalByteText(std::uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X=%u", static_cast<unsigned>(value), static_cast<unsigned>(value));
    return text;
}

// Index 0 is the lowest byte: the word 0x0A01 starts with "0x01=1" and "0x0A=10", followed by two
// zero bytes.
std::array<std::string, 4> SignalByteTexts(std::uint32_t word) {
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = SignalByteText(static_cast<std::uint8_t>(word >> (8 * i)));
    return texts;
}

std::string SignalBitText(int bit) {
    char text[16];
    std::snprintf(text, sizeof text, "%2d", bit);
    return text;
}

// --- TSignalShape ---

TSignalShape::TSignalShape(QWidget* owner) : QWidget(owner) {
    FGeometry = SignalLampGeometry(CSignalMinSize);
    resize(FGeometry.Size, FGeometry.Size);
}

void TSignalShape::SetShapeType(TShapeType type) {
    if (type == FShapeType) return;
    FShapeType = type;
    update();
}

// The given size may be outside the limits; the comparison is with the clamped size, so such a
// value is simply clamped again on each call.
void TSignalShape::SetSignalSize(int size) {
    if (size == FGeometry.Size) return;
    FGeometry = SignalLampGeometry(size);
    resize(FGeometry.Size, FGeometry.Size);
    update();
}

void TSignalShape::SetSignalState(TSignalState state) {
    if (state == FSignalState) return;
    FSignalState = state;
    update();
}

QRect TSignalShape::FrontRect() const {
    return QRect(FGeometry.Margin, FGeometry.Margin, FGeometry.Edge, FGeometry.Edge);
}

void TSignalShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto draw = [&](const QRect& r, std::uint32_t bgr) {
        const QColor fill = ColorToQColor(static_cast<std::int32_t>(bgr));
        painter.setPen(QPen(fill.darker(160), 1));
        painter.setBrush(fill);
        // The outline runs through the centre of the border pixels.
        const QRectF outline = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        switch (FShapeType) {
        case stRectangle:
        case stSquare:
            painter.setRenderHint(QPainter::Antialiasing, false);
            // A one-pixel pen without antialiasing draws the right and bottom edges one pixel
            // beyond the rectangle's size, hence the reduction by 1 to stay inside r.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
            break;
        case stRoundRect:
        case stRoundSquare: {
            painter.setRenderHint(QPainter::Antialiasing, true);
            const double radius = r.width() / 4.0;
            painter.drawRoundedRect(outline, radius, radius);
            break;
        }
        case stEllipse:
        case stCircle:
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.drawEllipse(outline);
            break;
        }
    };
    const TSignalLook look = SignalLook(FSignalState);
    // The back square is painted first so that the front one covers the overlap.
    if (look.BackShown) draw(QRect(0, 0, FGeometry.Edge, FGeometry.Edge), look.Back);
    draw(FrontRect(), look.Front);
}

void TSignalShape::mousePressEvent(QMouseEvent* event) {
    // Only the front square reacts. A press elsewhere goes to the base class, which ignores it, so
    // Qt offers it to the parent widget.
    if (FrontRect().contains(event->position().toPoint()) && OnClick) {
        OnClick(this);
        return;
    }
    QWidget::mousePressEvent(event);
}

// --- TSignalPanel ---

TSignalPanel::TSignalPanel(QWidget* owner) : QWidget(owner) {
    setAutoFillBackground(true);
    resize(430, 13);
    SetCount(CSignalCount);
}

TSignalPanel::~TSignalPanel() = default;

// Replaces all lamp widgets, while the word, the mask and the names survive and are applied to the
// new ones. FCount has to be set before UpdateLampStates and LayOut, which loop up to it. Lamps
// added to a visible panel stay hidden until LayOut shows them.
void TSignalPanel::SetCount(int count) {
    if (count < 1 || count > CSignalCount || count == FCount) return;
    FResizeNeeded = true;
    for (TSignalShape*& lamp : FLamps) {
        delete lamp;
        lamp = nullptr;
    }
    for (int n = 1; n <= count; ++n) {
        auto* lamp = new TSignalShape(this);
        lamp->Tag = n;
        lamp->SetShapeType(FShapeType);
        lamp->OnClick = [this](TSignalShape* sender) { LampClick(sender); };
        lamp->setToolTip(QString::fromStdString(FNames[static_cast<std::size_t>(n - 1)]));
        FLamps[static_cast<std::size_t>(n - 1)] = lamp;
    }
    FCount = count;
    UpdateLampStates();
    LayOut();
}

void TSignalPanel::SetHorizontal(bool horizontal) {
    if (FLayoutGuard) return;
    if (horizontal != FHorizontal) {
        FHorizontal = horizontal;
        // The guard keeps the resize event of the swapped size from starting a layout; the one
        // below does it once. An unchanged orientation is laid out again too.
        FLayoutGuard = true;
        resize(height(), width());
        FLayoutGuard = false;
    }
    LayOut();
}

void TSignalPanel::SetLowBitFirst(bool lowBitFirst) {
    if (lowBitFirst == FLowBitFirst) return;
    FLowBitFirst = lowBitFirst;
    LayOut();
}

void TSignalPanel::SetShapeType(TShapeType type) {
    FShapeType = type;
    for (TSignalShape* lamp : FLamps)
        if (lamp != nullptr) lamp->SetShapeType(type);
}

void TSignalPanel::SetShowAll(bool showAll) {
    if (showAll == FShowAll) return;
    FShowAll = showAll;
    RefreshStates();
    LayOut();
}

// The first mask ever set also turns ShowAll off, so inactive lamps disappear from then on; later
// calls leave that choice alone. The lamp layout has to be finished before the card draws its
// labels, because they take their positions from it.
void TSignalPanel::SetInactiveMask(std::uint32_t mask) {
    FResizeNeeded = mask != FWord.InactiveMask;
    FWord.InactiveMask = mask;
    if (!FMaskSet) SetShowAll(false);
    FMaskSet = true;
    // Lamps follow the mask at once: the window feeds a word only when it changes.
    UpdateLampStates();
    LayOut();
    if (auto* card = dynamic_cast<TDGXPanel*>(parentWidget())) {
        card->StoreInactiveMask();
        card->DrawLabels();
    }
}

// Names are kept for lamps beyond the present count as well, so that SetCount can give them to
// lamps created later.
void TSignalPanel::SetSignalName(int lamp, const std::string& name) {
    if (!IsLamp(lamp)) return;
    FNames[static_cast<std::size_t>(lamp - 1)] = name;
    if (TSignalShape* shape = GetLamp(lamp)) shape->setToolTip(QString::fromStdString(name));
}

void TSignalPanel::SetValue(std::uint32_t value) {
    SignalApplyValue(FWord, value, FCount);
    UpdateLampStates();
}

void TSignalPanel::ClearChanges() {
    SignalClearChanges(FWord, FCount);
    UpdateLampStates();
}

TSignalShape* TSignalPanel::GetLamp(int lamp) const {
    if (lamp < 1 || lamp > FCount) return nullptr;
    return FLamps[static_cast<std::size_t>(lamp - 1)];
}

bool TSignalPanel::LampShown(int lamp) const {
    return lamp >= 1 && lamp <= FCount && FLayout.Visible[static_cast<std::size_t>(lamp - 1)];
}

QRect TSignalPanel::Separator(int index) const {
    if (index < 1 || index > 3) return {};
    return FLayout.Separators[static_cast<std::size_t>(index - 1)];
}

void TSignalPanel::PanelResize() {
    // The size check ends the exchange with the card: setting a geometry that has already been
    // laid out does nothing.
    if (FLayoutGuard || size() == FLaidOutSize) return;
    LayOut();
}

void TSignalPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PanelResize();
}

void TSignalPanel::paintEvent(QPaintEvent*) {
    // Separators as sunken grooves.
    QPainter painter(this);
    const QColor shadow(128, 128, 128);
    const QColor light(255, 255, 255);
    for (const QRect& r : FLayout.Separators) {
        if (r.isEmpty()) continue;
        painter.setPen(shadow);
        painter.drawLine(r.topLeft(), r.topRight());
        painter.drawLine(r.topLeft(), r.bottomLeft());
        painter.setPen(light);
        painter.drawLine(r.bottomLeft(), r.bottomRight());
        painter.drawLine(r.topRight(), r.bottomRight());
    }
}

// Keeps the length of the panel and sets its other extent from the lamp size. Resizing here sends
// a resize event back to this panel, which the guard swallows.
void TSignalPanel::LayOut() {
    if (FLayoutGuard) return;
    FLayoutGuard = true;
    TSignalLayoutInput input;
    input.Length = FHorizontal ? width() : height();
    input.Count = FCount;
    input.Horizontal = FHorizontal;
    input.LowBitFirst = FLowBitFirst;
    input.ShowAll = FShowAll;
    input.InactiveMask = FWord.InactiveMask;
    input.Border = FBorder;
    FLayout = SignalLayout(input);
    for (int n = 1; n <= FCount; ++n) {
        TSignalShape* lamp = FLamps[static_cast<std::size_t>(n - 1)];
        const auto i = static_cast<std::size_t>(n - 1);
        if (FLayout.Visible[i]) {
            lamp->SetSignalSize(FLayout.LampSize);
            lamp->move(FLayout.Lamps[i].topLeft());
            lamp->setVisible(true);
        } else {
            lamp->setVisible(false);
        }
    }
    FSignalSize = FLayout.SignalSize;
    const QSize target = FHorizontal ? QSize(width(), FSignalSize) : QSize(FSignalSize, height());
    if (target != size()) {
        resize(target);
        FResizeNeeded = true;
    }
    FLaidOutSize = size();
    FLayoutGuard = false;
    // The callback comes after the guard is lifted and the laid-out size is stored, because the
    // card answers by setting this panel's geometry and may need a real layout from it.
    if (FResizeNeeded && OnResizeNeeded) OnResizeNeeded(this);
    FResizeNeeded = false;
    update();
}

// HasValue stays false, so the first real word still becomes the reference and these assumed high
// levels cannot show up as changes.
void TSignalPanel::RefreshStates() {
    // Before the first word every input in use shows high.
    if (!FWord.HasValue) {
        FWord.Value = 0xFFFFFFFFu;
        FWord.Reference = 0xFFFFFFFFu;
    }
    UpdateLampStates();
}

void TSignalPanel::UpdateLampStates() {
    for (int n = 1; n <= FCount; ++n)
        FLamps[static_cast<std::size_t>(n - 1)]->SetSignalState(SignalLampState(FWord, n));
}

void TSignalPanel::LampClick(TSignalShape* lamp) {
    const int n = lamp->Tag;
    if (GetLamp(n) != lamp) return;
    // SignalClick may already have altered reference and change mark. A new mask needs the whole
    // path through SetInactiveMask with layout and card; an acknowledged change only needs this
    // lamp's state.
    const std::uint32_t mask = SignalClick(FWord, n);
    if (mask != FWord.InactiveMask)
        SetInactiveMask(mask);
    else
        lamp->SetSignalState(SignalLampState(FWord, n));
}

// --- TDGXPanel ---

TDGXPanel::TDGXPanel(QWidget* owner) : QWidget(owner) {
    setAutoFillBackground(true);
    resize(owner != nullptr ? owner->width() : 430, CLabelHeight + 13);

    FPaintBox = new TLabelPaintBox(this, FLabelBitmap);
    FPaintBox->setObjectName("FPaintBox");
    FPaintBox->setGeometry(0, 0, width(), CLabelHeight);

    FSignalPanel = new TSignalPanel(this);
    FSignalPanel->setObjectName("FSignalPanel");
    FSignalPanel->move(0, CLabelHeight);
    // From here on the signal panel can call PanelResize, which uses the label panel and the byte
    // labels. Until those exist, nothing in this constructor may make the signal panel lay itself
    // out.
    FSignalPanel->OnResizeNeeded = [this](TSignalPanel*) { PanelResize(); };

    FLabelPanel = new QWidget(this);
    FLabelPanel->setObjectName("LabelPanel");
    FLabelPanel->setAutoFillBackground(true);
    QPalette palette = FLabelPanel->palette();
    palette.setColor(QPalette::Window, ColorToQColor(static_cast<std::int32_t>(CSignalLabelPanelColor)));
    FLabelPanel->setPalette(palette);
    QFont labelFont;
    labelFont.setPointSize(10);
    for (std::size_t i = 0; i < FByteLabels.size(); ++i) {
        auto* label = new QLabel(FLabelPanel);
        label->setObjectName(QString("ByteLabel%1").arg(i + 1));
        label->setFont(labelFont);
        FByteLabels[i] = label;
    }
    FLabelPanel->setVisible(!GetLowBitFirst());
    PanelResize();
}

TDGXPanel::~TDGXPanel() = default;

int TDGXPanel::GetCount() const {
    return FSignalPanel->Count();
}

void TDGXPanel::SetCount(int count) {
    FSignalPanel->SetCount(count);
}

bool TDGXPanel::GetLowBitFirst() const {
    return FSignalPanel == nullptr || FSignalPanel->LowBitFirst();
}

// The byte labels belong to the high-bit-first order only, and PanelResize gives or takes their
// room.
void TDGXPanel::SetLowBitFirst(bool lowBitFirst) {
    FSignalPanel->SetLowBitFirst(lowBitFirst);
    FLabelPanel->setVisible(!lowBitFirst);
    PanelResize();
}

void TDGXPanel::SetHorizontal(bool horizontal) {
    if (horizontal == FHorizontal) return;
    FHorizontal = horizontal;
    // The card turns as a whole: length becomes length, the labels' room is
    // taken off or added.
    const QSize old = size();
    // Holds back the layout that the resize event would start, since the signal panel still has
    // its old orientation at this point.
    FLayoutGuard = true;
    if (horizontal)
        resize(old.height(), std::max(old.width() - FMaxLabelWidth, 1));
    else
        resize(FMaxLabelWidth + old.height(), old.width());
    FLayoutGuard = false;
    FSignalPanel->SetHorizontal(horizontal);
    FLabelPanel->setVisible(!GetLowBitFirst());
    PanelResize();
}

// The pointer is kept and its names are read again whenever the labels are rendered in a column,
// so the data must stay alive until another pointer or null is set. Null empties the names but
// leaves the mask as it is.
void TDGXPanel::SetInputData(TDGXData* data) {
    // Has to come before SetInactiveMask, which writes the mask back through StoreInactiveMask:
    // the new data then receives its own mask, whereas the previous data would be overwritten with
    // it.
    FInputData = data;
    if (data != nullptr) FSignalPanel->SetInactiveMask(data->InactiveMask);
    const int old = FMaxLabelWidth;
    FMaxLabelWidth = 0;
    const QFontMetrics metrics(font());
    for (int n = 1; n <= CSignalCount; ++n) {
        const std::string name = data != nullptr ? data->Name(n) : std::string();
        FSignalPanel->SetSignalName(n, name);
        FMaxLabelWidth =
            std::max(FMaxLabelWidth, metrics.horizontalAdvance(QString::fromStdString(": " + name)));
    }
    // Names take room only beside a column. Narrower names are just redrawn, and the card keeps
    // its width until the next PanelResize.
    if (!FHorizontal && FMaxLabelWidth > old)
        PanelResize();
    else
        DrawLabels();
}

void TDGXPanel::SetShowAll(bool showAll) {
    FSignalPanel->SetShowAll(showAll);
    DrawLabels();
}

void TDGXPanel::ClearChanges() {
    FSignalPanel->ClearChanges();
}

std::uint32_t TDGXPanel::GetValue() const {
    return FSignalPanel->Value();
}

void TDGXPanel::SetValue(std::uint32_t value) {
    if (value != GetValue()) update();
    // An unchanged word is passed on as well, because the first word has to set the reference even
    // if it equals the value assumed before.
    FSignalPanel->SetValue(value);
    const std::array<std::string, 4> texts = SignalByteTexts(value);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        FByteLabels[i]->setText(QString::fromStdString(texts[i]));
        FByteLabels[i]->adjustSize();
    }
}

void TDGXPanel::StoreInactiveMask() {
    if (FInputData != nullptr) FInputData->InactiveMask = FSignalPanel->InactiveMask();
}

QLabel* TDGXPanel::ByteLabel(int index) const {
    if (index < 1 || index > 4) return nullptr;
    return FByteLabels[static_cast<std::size_t>(index - 1)];
}

// The signal panel goes first, since its own layout decides its thickness and the widgets after it
// start at its far edge. PanelResize is called explicitly because Qt defers the resize event of a
// hidden widget. QRect's bottom() and right() name the last pixel inside, hence the + 1.
void TDGXPanel::AlignChildren() {
    const int w = width();
    const int h = height();
    if (FHorizontal) {
        FPaintBox->setGeometry(0, 0, w, CLabelHeight);
        FSignalPanel->setGeometry(0, CLabelHeight, w, FSignalPanel->height());
        FSignalPanel->PanelResize(); // may change its height
        FLabelPanel->setGeometry(0, FSignalPanel->geometry().bottom() + 1, w, CLabelHeight);
    } else {
        FSignalPanel->setGeometry(0, 0, FSignalPanel->width(), h);
        FSignalPanel->PanelResize(); // may change its width
        FPaintBox->setGeometry(FSignalPanel->geometry().right() + 1, 0, FMaxLabelWidth + 20, h);
        FLabelPanel->setGeometry(FPaintBox->geometry().right() + 1, 0, LabelPanelWidth(), h);
    }
}

// Measures all 256 texts, as digit widths can differ in a proportional font. The 4 extra pixels
// match the labels' offset of 2 on the left plus the same on the right.
int TDGXPanel::LabelPanelWidth() const {
    // Wide fonts would clip "0xFF=255" in the 64 pixels of the column.
    const QFontMetrics metrics = FByteLabels[0]->fontMetrics();
    int widest = 0;
    for (int b = 0; b <= 255; ++b)
        widest = std::max(widest, metrics.horizontalAdvance(
                                      QString::fromStdString(SignalByteText(static_cast<std::uint8_t>(b)))));
    return std::max(CLabelPanelWidth, widest + 4);
}

// With high bit first, separator i lies directly before the lamps of byte i, counted from the low
// byte, so label i starts just after it. Byte 4 comes first in the row and has no separator before
// it; it takes a fixed place at the start.
void TDGXPanel::PlaceByteLabels() {
    for (int i = 1; i <= 4; ++i) {
        QLabel* label = FByteLabels[static_cast<std::size_t>(i - 1)];
        label->adjustSize();
        const QRect separator = FSignalPanel->Separator(i);
        if (FHorizontal)
            label->move(i == 4 ? 3 : separator.left() + 3, 2);
        else
            label->move(2, i == 4 ? 2 : separator.top() + 3);
    }
}

// Lays out the children, then fits the card to the last one that is in use. Only the extent across
// the running direction changes, and the children's geometry does not depend on it, so one pass is
// enough. The guard blocks both the card's own resize event and the signal panel's callback
// meanwhile.
void TDGXPanel::PanelResize() {
    if (FSignalPanel == nullptr || FLayoutGuard) return;
    FLayoutGuard = true;
    const QSize before = size();
    AlignChildren();
    const bool labels = !GetLowBitFirst();
    if (FHorizontal) {
        const int target = (labels ? FLabelPanel->geometry() : FSignalPanel->geometry()).bottom() + 1;
        if (target != height()) resize(width(), target);
    } else {
        const int target = (labels ? FLabelPanel->geometry() : FPaintBox->geometry()).right() + 1;
        if (target != width()) resize(target, height());
    }
    FLayoutGuard = false;
    // The image must match the paint box, which does not fill uncovered pixels. A new QImage has
    // undefined contents until DrawLabels fills it.
    if (FLabelBitmap.size() != FPaintBox->size())
        FLabelBitmap = QImage(FPaintBox->size(), QImage::Format_RGB32);
    DrawLabels();
    // Reported last, when the guard is off and the labels are drawn, so the owner sees a finished
    // card and may resize it again.
    if (size() != before && OnSizeChanged) OnSizeChanged(this);
}

void TDGXPanel::DrawLabels() {
    PlaceByteLabels();
    RenderLabels();
    PaintLabels();
}

void TDGXPanel::PaintLabels() {
    FPaintBox->update();
}

// Image coordinates equal card coordinates along the lamps, because the paint box starts where the
// signal panel does in that direction. The text "12" stands for any two-digit number when
// centring. Bits are labelled from 0, so lamp 1 reads " 0".
void TDGXPanel::RenderLabels() {
    if (FLabelBitmap.isNull()) return;
    FLabelBitmap.fill(Qt::white);
    QPainter painter(&FLabelBitmap);
    painter.setFont(font());
    painter.setPen(Qt::black);
    const QFontMetrics metrics = painter.fontMetrics();
    const int signalSize = FSignalPanel->SignalSize();
    const int dx = (signalSize - metrics.horizontalAdvance(QStringLiteral("12"))) / 2;
    const int dy = (signalSize - metrics.height()) / 2;
    const QPoint origin = FSignalPanel->pos();
    for (int n = 1; n <= FSignalPanel->Count(); ++n) {
        if (!FSignalPanel->LampShown(n)) continue;
        const QRect lamp = FSignalPanel->Layout().Lamps[static_cast<std::size_t>(n - 1)];
        std::string text = SignalBitText(n - 1);
        int x = 0;
        int y = 0;
        if (FHorizontal) {
            x = origin.x() + lamp.left() + dx;
            y = 3;
        } else {
            if (FInputData != nullptr && !FInputData->Name(n).empty()) text += ": " + FInputData->Name(n);
            x = origin.x() + 3;
            y = origin.y() + lamp.top() + dy;
        }
        // drawText expects the baseline, so the ascent turns the top edge y into it.
        painter.drawText(x, y + metrics.ascent(), QString::fromStdString(text));
    }
}

void TDGXPanel::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Labels are drawn afresh on every paint; the paint box, painted after its
    // parent, shows them.
    RenderLabels();
}

void TDGXPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PanelResize();
}
