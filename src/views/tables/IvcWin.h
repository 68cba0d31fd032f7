#pragma once

// The value table of a counter session's interval-counter part: one row per
// enabled interval channel (or virtual interval channel), up to four columns
// (interval, difference to channel 1 and its short and long average), each
// cell the newest value as the data manager formats it. Its fonts follow the
// window's width and height.
//
// Sessions and the data manager are borrowed (the main window owns the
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
class TIVC_DataManagement;

// Each caption of the fitting carries its trailing blank.
struct TIvcFitInput : TTableFitInput {
    int HeaderFontSize = 8;
    // -1 while the height has not been measured.
    int MaxFontSize = -1;
};

struct TIvcFitResult : TTableFitResult {
    int HeaderFontSize = 8;
    // The value font was cut to MaxFontSize first.
    bool Limited = false;
};

// Header font filling the width, value font up to one above MaxFontSize and
// down to what fits, never below size 1.
TIvcFitResult FitIvcLayout(const TIvcFitInput& input, const TTextWidthFunc& width);

class TIvcChild : public TTableChild {
public:
    static constexpr int CKinds = 4;

    TIvcChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TIvcChild() override;

    void SetVirtualChannels(bool value) override;
    void ChannelCount() override;
    bool IsIntervalBase(std::int32_t baseNo) override { return baseNo == 1; }
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void UpdateCaption() override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;
    void SetChannelCount(std::int32_t count) override;
    void SetColumnCount() override;
    void DoSizeChanged() override;

    static std::vector<bool> GetDefaultColumns();
    // The rows follow at the next display cycle.
    void SetChannelEnabled(std::int32_t channel, bool value);
    void CalculateMaxFontSize();
    // Kind 0..3: the data manager's caption, with " (-)" when it has too few
    // channels or the source's values are stale.
    std::string GetColumnCaption(std::int32_t kind);
    // The values shown are the source's last: its device was closed since, or its
    // data transfer is interrupted.
    bool SourceStale() const;

    TIVC_DataManagement* IVCData = nullptr;
    // The session whose interval-counter data the window shows.
    TSessionItem* IVCSession = nullptr;

    std::int32_t HeaderFontSize = 8;
    std::int32_t MaxFontSize = -1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreateIvc();
    void ChooseIVCSession(TSessionItem& counter);
    void DrawCell(QPainter& painter, const QRect& rect, int col, int row) override;
    // Before the first value: every column as wide as its caption and the text it shows.
    void FitCaptions();

    bool FClosed = false;
    bool FShownStale = false;
};

// View type 6.
void RegisterIvcView(TChildRegistry& registry);
