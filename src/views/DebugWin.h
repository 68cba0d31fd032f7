#pragma once

// The heartbeat window of the expert mode: one row per heartbeat report of a
// counter session's device (its millisecond time and twelve 32-bit words), each
// word column shown in hexadecimal as received or in decimal, switched by a
// click on the column header. The rows are kept up to a limit the user sets;
// older ones leave from the top, so that a window left open for weeks does not
// grow without bound. GUI thread only.

#include <array>
#include <cstdint>
#include <string>

#include "views/ChildWin.h"

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TChildRegistry;

// An 8-digit hexadecimal word as an unsigned decimal number and back; a text
// that is no such number comes back unchanged.
std::string HexWordToDecimal(const std::string& text);
std::string DecimalWordToHex(const std::string& text);

class TDebugChild : public TMDIChild {
public:
    static constexpr int CDesignWidth = 994;
    static constexpr int CDesignHeight = 152;
    static constexpr int CColumnCount = 13;
    static constexpr std::int32_t CDefaultLimit = 100;

    TDebugChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);

    void UpdateDisplay(TMessageList* messages) override;
    // A replaced session is taken as it is: its changed mark is cleared, so that
    // rows come again.
    void UpdateSession(std::int32_t baseNo) override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

    void ClearBtnClick();
    void ListViewColumnClick(int column);
    // False when the key is discarded.
    bool LimitInputKeyPress(const QKeyEvent& event);

    std::array<bool, CColumnCount> DecimalColumns{};
    std::int32_t Limit = CDefaultLimit;

    QWidget* ColorPanel = nullptr;
    QTreeWidget* ListView = nullptr;
    QLabel* LabelLimit = nullptr;
    QLineEdit* LimitInput = nullptr;
    QCheckBox* CbScrollDown = nullptr;
    QPushButton* ClearBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    void AddRow(const std::string& text);
    // Drops rows from the top beyond the limit (at least one row stays).
    void TrimRows();
    void DebugLine(const std::string& text) const;
};

// View type 10.
void RegisterDebugView(TChildRegistry& registry);
// Closes the heartbeat windows whose own session is Session (a device whose
// network module sends no heartbeats); the number closed.
int CloseHeartbeatWindows(const TChildRegistry& registry, const TSessionItem* session);
