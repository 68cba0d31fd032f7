#pragma once

// The value table of a counter session's phase and frequency part: one row per
// enabled channel (or virtual channel), one column per chosen quantity, each
// cell the newest value. The decimal separators of a column stay in one line,
// the fonts follow the window width, columns the report mode does not deliver
// turn grey, frequencies of a channel in clock alarm turn red, and channels
// with active correction data carry a gold strip.
//
// The session and its data manager are borrowed (the main window owns the
// sessions, the sessions their data managers). Values are read through the
// data manager's text operations, which take its lock; GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/tables/TextWinTable.h"

class TChildRegistry;
class TPHM_DataManagement;

using TTextFitInput = TTableFitInput;

struct TTextFitResult : TTableFitResult {
    // RowHeight: value rows keep the height of the size before the one correction.
    int CaptionFontSize = 8;
    // The columns did not fit and the font was made one smaller.
    bool Corrected = false;
};

// The font that fills the width with the captions at 70 %, no larger than
// lets the values fit, and the widths that go with it.
TTextFitResult FitTextLayout(const TTextFitInput& input, const TTextWidthFunc& width);

// How many blanks pad a value with `missing` decimals fewer than its column:
// as wide as that many zeros, one more when the blanks come out narrower.
int PaddingBlanks(int missing, const TTextWidthFunc& width, int size);

class TTextChild : public TTableChild {
public:
    static constexpr int CKinds = 6;
    static constexpr TColor CRSXColor = 0x20A5DA;
    static constexpr int CRSXStripWidth = 5;

    TTextChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TTextChild() override;

    void SetVirtualChannels(bool value) override;
    void DataReset() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void UpdateCaption() override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;
    void SetChannelCount(std::int32_t count) override;
    void SetColumnCount() override;
    void DoSizeChanged() override;

    static std::vector<bool> GetDefaultColumns();
    void SetChannelEnabled(std::int32_t channel, bool value);
    // Kind 0..5: the data manager's caption, with " (-)" when the report mode lacks
    // it or the source's values are stale.
    std::string GetColumnCaption(std::int32_t kind);
    // The values shown are the source's last: its device was closed since, or its
    // data transfer is interrupted.
    bool SourceStale() const;

    TPHM_DataManagement* PHMData = nullptr;

    // Kinds 1..6; entry 0 unused.
    std::array<std::int32_t, CKinds + 1> ColDecimals{};
    std::array<std::int32_t, CKinds + 1> ColIntLen{};
    std::int32_t CaptionFontSize = 8;
    bool HasUnavailable = false;
    // The table shows its source's device as closed.
    bool ShownStale = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreateText();
    void DrawCell(QPainter& painter, const QRect& rect, int col, int row) override;
    void MouseMoveCell(int col, int row);
    // Captions only: each fits its column at a smaller header font.
    void FitCaptionFont(const std::vector<std::string>& captions);

    std::string FHint;
    // The value font has been fitted to measured values once.
    bool FValueFontFitted = false;
};

// View type 3.
void RegisterTextView(TChildRegistry& registry);
