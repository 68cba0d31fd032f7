#pragma once

// The digital-input window of a counter session: one card panel per digital-input
// card of the counter, as rows or side by side as columns, with the inputs'
// names, a change history the user clears and inputs the user takes out of use.
// The window works on copies of the session's card records; its masks of inputs
// out of use reach the session at the next UpdateSession(1) and the settings at
// SaveSettings. GUI thread only; the data manager takes its own lock for each
// read.

#include <array>
#include <cstdint>
#include <string>

#include "core/OVN_DGXData.h"
#include "views/ChildWin.h"

class QGroupBox;
class QPushButton;
class QRadioButton;
class TChildRegistry;
class TDGXPanel;
class TOVNSessionItem;

// The session as a counter session with its phase part, or null.
TOVNSessionItem* DGXCounterSession(TSessionItem* session);
// The digital-input cards its counter reports; 0 for any other session.
std::int32_t DGXCardCount(TSessionItem* session);

class TDGXChild : public TMDIChild {
public:
    static constexpr int CColorPanelHeight = 8;
    static constexpr int CBottomPanelHeight = 44;
    static constexpr int CDesignWidth = 583;
    static constexpr int CDesignHeight = 378;
    static constexpr int CRowMinWidth = 542;
    static constexpr int CColumnMinWidth = 374;
    static constexpr int CColumnMinHeight = 469;

    TDGXChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TDGXChild() override;

    void DGXCount() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void SetInactiveChild() override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;

    void SetHorizontal(bool value);
    bool Horizontal() const { return FHorizontal; }
    void LayoutPanels();

    // Handlers of the controls.
    void Bit0Click(bool right);
    void BtnChangeOrientationClick();
    void BtnClearAllClick();
    void SelectSignalsClick();
    void WindowActivated();
    void WindowDeactivated();

    // Row minimum height for the current bit order and card count.
    int RowMinHeight() const;
    // Visible bottom panel height (0 while hidden).
    int BottomHeight() const;

    // Cards 1..8 at 0..7.
    std::array<TDGXPanel*, CDGXCardCount> Panels{};
    TDGXCards CardData;
    std::int32_t CardCount = 0;
    bool ShowAll = false;
    int PanelWidth = 0;
    int PanelHeight = 0;
    bool LayoutBusy = false;

    QWidget* ColorPanel = nullptr;
    QWidget* PanelArea = nullptr;
    QGroupBox* Bit0 = nullptr;
    QRadioButton* RbLeft = nullptr;
    QRadioButton* RbRight = nullptr;
    QPushButton* BtnClearAll = nullptr;
    QPushButton* BtnShowAll = nullptr;
    QPushButton* BtnChangeOrientation = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildForm();
    QWidget* BuildBottomPanel();
    void DebugLine(const std::string& text) const;
    // A window smaller than its minimum grows to it.
    void EnlargeToMinimum();
    // The minimum size, never narrower than the bottom panel's controls.
    void SetMinimum(int width, int height);
    bool LowBitFirst() const;

    bool FHorizontal = true;
    bool FLayoutRunning = false;
};

void RegisterDGXView(TChildRegistry& registry);
