#pragma once

// What the Allan plot and the Allan table windows share: the Allan quantity they
// show, the phase data manager of base 1's counter session, the hint that the
// data manager gives for the quantity, and the window closing itself when its
// session no longer delivers phase data.
//
// The session and its data manager are borrowed from the main window; GUI
// thread only.

#include <cstdint>
#include <string>

#include "core/QTR_DebugConf.h"
#include "views/ChildWin.h"

class TPHM_DataManagement;

class TAllanChildBase : public TMDIChild {
public:
    // 0 frequency, 1 phase residual, 2 phase difference; other values are ignored.
    void SetAllanMode(std::int32_t mode);

    std::uint8_t AllanMode = 0;
    // The data manager's last hint for AllanMode; empty while it has the values.
    std::string AllanModeError;
    TPHM_DataManagement* PHMData = nullptr;

protected:
    // WindowKind ends the close reasons: "allan graphic window", "text window".
    TAllanChildBase(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent,
                    TDebugCategory category, std::string windowKind);

    void closeEvent(QCloseEvent* event) override;

    // The phase data manager of base 1's counter session, or null.
    TPHM_DataManagement* BasePHM() const;
    void CloseSelf(const std::string& reason);
    // The checks of UpdateSession that both windows make: true when base 1 has a
    // session that still suits the window; false for another base, while
    // closing, or after the window closed itself.
    bool KeepSession(std::int32_t baseNo);
    // Takes the data manager's hint for AllanMode; true when it changed.
    bool TakeAllanHint(TPHM_DataManagement* phm);
    void Debug(const std::string& text) const;
    void DebugError(const std::string& text) const;

    bool FClosing = false;

private:
    TDebugCategory FCategory;
    std::string FWindowKind;
};
