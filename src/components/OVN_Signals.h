#pragma once

// Lamps for the 32 inputs of a digital-input card. A lamp shows the current level
// of an input; once the input changed since its reference level was taken, the
// reference level peeks out behind it as a second square until the change is
// cleared. Inputs out of use are grey and, unless all inputs are shown, hidden.
// The lamp row (TSignalPanel) keeps the change history of one 32-bit input word;
// the card panel (TDGXPanel) adds bit numbers, input names and byte read-outs and
// writes the mask of inputs out of use into the card record it is bound to.
// GUI thread only.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/OVN_DGXData.h"

class QLabel;

enum TSignalState : std::uint8_t {
    ssInactive = 0,
    ssHigh = 1,
    ssLow = 2,
    // Two-word states: current level, then reference level; the input changed in between.
    ssHighHigh = 3,
    ssHighLow = 4,
    ssLowLow = 5,
    ssLowHigh = 6,
};

enum TShapeType : std::uint8_t { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

constexpr int CSignalCount = 32;
constexpr int CSignalMinSize = 11;
constexpr int CSignalMaxSize = 50;

// Colours of the form $00BBGGRR (red in the low byte).
constexpr std::uint32_t CSignalHighColor = 0x0080FF;
constexpr std::uint32_t CSignalLowColor = 0xA09E5F;
// Scroll-bar grey for inputs out of use: distinct from both levels.
constexpr std::uint32_t CSignalInactiveColor = 0xC8C8C8;
constexpr std::uint32_t CSignalLabelPanelColor = 0x00FFFF; // yellow

// --- Lamp states and geometry, free of any widget ---

struct TSignalLook {
    std::uint32_t Front = 0;
    std::uint32_t Back = 0;
    bool BackShown = false;
};
TSignalLook SignalLook(TSignalState state);

struct TSignalLampGeometry {
    int Size = CSignalMinSize; // outer edge, limited to 11..50
    int Margin = 0;            // offset of the front square
    int Edge = 0;              // edge of the front and of the back square
};
TSignalLampGeometry SignalLampGeometry(int size);

// The word a lamp row shows and its change history. Bit n-1 belongs to lamp n.
struct TSignalWord {
    std::uint32_t Value = 0;
    std::uint32_t Reference = 0;
    // Bit set: the input changed since its reference was taken.
    std::uint32_t ChangedMask = 0;
    // Bit set: input out of use.
    std::uint32_t InactiveMask = 0xFFFFFFFFu;
    bool HasValue = false;
};

// Lamps outside 1..32 are ssInactive.
TSignalState SignalLampState(const TSignalWord& word, int lamp);
// The first word becomes the reference; an input in use among lamps 1..count that
// differs from its reference is marked changed, and the mark stays.
void SignalApplyValue(TSignalWord& word, std::uint32_t value, int count);
// The current level of every changed input among lamps 1..count becomes its reference.
void SignalClearChanges(TSignalWord& word, int count);
// A click on a lamp: a changed input takes its current level as reference; an
// input out of use is taken into use with a fresh reference, one in use is taken
// out of use. Returns the inactive mask the click asks for (the word's own mask is
// left to the caller).
std::uint32_t SignalClick(TSignalWord& word, int lamp);

struct TSignalLayoutInput {
    int Length = 0; // width of a row, height of a column
    int Count = CSignalCount;
    bool Horizontal = true;
    bool LowBitFirst = true;
    bool ShowAll = true;
    std::uint32_t InactiveMask = 0;
    int Border = 1;
};
struct TSignalLayout {
    int Shown = 0;      // lamps shown, at least 1
    int Pitch = 0;      // distance from one lamp to the next
    int LampSize = 0;   // edge of every lamp
    int SignalSize = 0; // lamp plus the border on both sides: the row's extent across
    std::array<bool, CSignalCount> Visible{};
    std::array<QRect, CSignalCount> Lamps{}; // lamps 1..32 at 0..31; empty when not shown
    std::array<QRect, 3> Separators{};       // separator j between byte j and j+1 at j-1
};
// Lamps run from (1, 1) in bit order; each separator takes 4 pixels, even where
// the lamps before it are hidden.
TSignalLayout SignalLayout(const TSignalLayoutInput& input);

// "0xAB=171".
std::string SignalByteText(std::uint8_t value);
// Bytes 1..4 of the word (byte 1 = bits 0..7) at 0..3.
std::array<std::string, 4> SignalByteTexts(std::uint32_t word);
// Bit number right-aligned in two places: " 7", "31".
std::string SignalBitText(int bit);

// --- The lamp ---

class TSignalShape : public QWidget {
public:
    // Sender: the lamp.
    using TClickEvent = std::function<void(TSignalShape*)>;

    explicit TSignalShape(QWidget* owner = nullptr);

    void SetShapeType(TShapeType type);
    void SetSignalSize(int size);
    void SetSignalState(TSignalState state);

    TShapeType ShapeType() const { return FShapeType; }
    int SignalSize() const { return FGeometry.Size; }
    int Margin() const { return FGeometry.Margin; }
    TSignalState SignalState() const { return FSignalState; }
    // Where a press counts as a click.
    QRect FrontRect() const;

    int Tag = 0;
    // Fired on a mouse press on the front square.
    TClickEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TSignalLampGeometry FGeometry;
    TShapeType FShapeType = stRoundSquare;
    TSignalState FSignalState = ssInactive;
};

// --- The lamp row ---

class TDGXPanel;

class TSignalPanel : public QWidget {
public:
    using TNotifyEvent = std::function<void(TSignalPanel*)>;

    explicit TSignalPanel(QWidget* owner = nullptr);
    ~TSignalPanel() override;
    TSignalPanel(const TSignalPanel&) = delete;
    TSignalPanel& operator=(const TSignalPanel&) = delete;

    // 1..32; other numbers are ignored.
    void SetCount(int count);
    // Also the row's layout routine: lays the lamps out whether or not the
    // orientation changes.
    void SetHorizontal(bool horizontal);
    void SetLowBitFirst(bool lowBitFirst);
    void SetShapeType(TShapeType type);
    void SetShowAll(bool showAll);
    // The first mask hides the inputs out of use (ShowAll off).
    void SetInactiveMask(std::uint32_t mask);
    // The lamp's tool tip; lamps outside 1..32 are ignored.
    void SetSignalName(int lamp, const std::string& name);
    void SetValue(std::uint32_t value);
    void ClearChanges();
    // Null outside 1..Count.
    TSignalShape* GetLamp(int lamp) const;
    // Lays out when the size changed since the last layout.
    void PanelResize();

    int Count() const { return FCount; }
    bool Horizontal() const { return FHorizontal; }
    bool LowBitFirst() const { return FLowBitFirst; }
    TShapeType ShapeType() const { return FShapeType; }
    bool ShowAll() const { return FShowAll; }
    bool MaskSet() const { return FMaskSet; }
    std::uint32_t Value() const { return FWord.Value; }
    std::uint32_t Reference() const { return FWord.Reference; }
    std::uint32_t ChangedMask() const { return FWord.ChangedMask; }
    std::uint32_t InactiveMask() const { return FWord.InactiveMask; }
    bool HasValue() const { return FWord.HasValue; }
    int Border() const { return FBorder; }
    // Extent across the row: lamp size plus twice the border.
    int SignalSize() const { return FSignalSize; }
    const TSignalLayout& Layout() const { return FLayout; }
    // Whether lamp n takes room in the current layout.
    bool LampShown(int lamp) const;
    // Separators 1..3 in panel coordinates; an empty rectangle outside 1..3.
    QRect Separator(int index) const;

    // The panel changed its own height (row) or width (column).
    TNotifyEvent OnResizeNeeded;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();
    void RefreshStates();
    void UpdateLampStates();
    void LampClick(TSignalShape* lamp);

    std::array<TSignalShape*, CSignalCount> FLamps{}; // children, owned through Qt
    std::array<std::string, CSignalCount> FNames;
    TSignalWord FWord;
    TSignalLayout FLayout;
    QSize FLaidOutSize;
    int FCount = 0;
    int FSignalSize = 13;
    int FBorder = 1;
    TShapeType FShapeType = stRoundSquare;
    bool FHorizontal = true;
    bool FLowBitFirst = true;
    bool FShowAll = true;
    bool FMaskSet = false;
    bool FResizeNeeded = false;
    bool FLayoutGuard = false;
};

// --- The card panel ---

class TDGXPanel : public QWidget {
public:
    using TNotifyEvent = std::function<void(TDGXPanel*)>;

    static constexpr int CLabelHeight = 20;
    static constexpr int CLabelPanelWidth = 64;

    explicit TDGXPanel(QWidget* owner = nullptr);
    ~TDGXPanel() override;
    TDGXPanel(const TDGXPanel&) = delete;
    TDGXPanel& operator=(const TDGXPanel&) = delete;

    int GetCount() const;
    void SetCount(int count);
    bool GetLowBitFirst() const;
    // The byte read-outs are shown only with the high bit first: only then do
    // bytes 4, 3, 2, 1 run in reading order along the lamps.
    void SetLowBitFirst(bool lowBitFirst);
    bool Horizontal() const { return FHorizontal; }
    void SetHorizontal(bool horizontal);
    // Borrowed; the record must outlive the binding. Null unbinds.
    void SetInputData(TDGXData* data);
    TDGXData* InputData() const { return FInputData; }
    void SetShowAll(bool showAll);
    void ClearChanges();
    std::uint32_t GetValue() const;
    void SetValue(std::uint32_t value);
    // Writes the lamps' mask of inputs out of use into the bound record.
    void StoreInactiveMask();
    void PanelResize();
    void DrawLabels();
    void PaintLabels();

    int MaxLabelWidth() const { return FMaxLabelWidth; }
    TSignalPanel* SignalPanel() const { return FSignalPanel; }
    QWidget* PaintBox() const { return FPaintBox; }
    QWidget* LabelPanel() const { return FLabelPanel; }
    // Byte labels 1..4; null outside.
    QLabel* ByteLabel(int index) const;
    const QImage& LabelBitmap() const { return FLabelBitmap; }

    // The panel changed its own size; the owner re-arranges its panels.
    TNotifyEvent OnSizeChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AlignChildren();
    int LabelPanelWidth() const;
    void PlaceByteLabels();
    void RenderLabels();

    QWidget* FPaintBox = nullptr;
    QImage FLabelBitmap;
    TSignalPanel* FSignalPanel = nullptr;
    QWidget* FLabelPanel = nullptr;
    std::array<QLabel*, 4> FByteLabels{};
    TDGXData* FInputData = nullptr; // borrowed
    int FMaxLabelWidth = 0;
    bool FHorizontal = true;
    bool FLayoutGuard = false;
};
