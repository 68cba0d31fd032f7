/*
 * Copies the figures of a counter session into a TInfoStatus, turns such a copy into the two
 * status lines, and builds the framed panels that the window's controls sit in. The formatters
 * work on the copy alone and never touch the session.
 */
#include "views/InfoWinStatus.h"

#include <QFrame>
#include <QLabel>

#include "components/OVN_Colors.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Zero and negative counts both show as a dash.
std::string CountOrDash(std::int32_t count) {
    return count > 0 ? std::to_string(count) : "-";
}

} // namespace

TInfoStatus ReadInfoStatus(TOVNSessionItem& session) {
    TInfoStatus status;
    status.SyncSeconds = session.GetLastTimeStamp();
    status.UserID = session.GetUserID();
    status.DGXCards = session.FDGXCount;
    // Either data manager may be null. Its figures then keep their defaults, so channel counts
    // show as a dash and Lost as 0.
    if (session.PHM_DM) {
        status.Lost = session.PHM_DM->GetLostCount();
        status.PHMChannels = session.PHM_DM->GetChannelCount();
    }
    if (session.IVC_DM) status.IVCChannels = session.IVC_DM->GetChannelCount();
    return status;
}

std::string FormatStatusLine(const TInfoStatus& status) {
    // A UserID of 255, the default, means no user; an untouched status gives "Sync: -  Lost: 0
    // User: -".
    return "Sync: " + (status.SyncSeconds.empty() ? std::string("-") : status.SyncSeconds) +
           "  Lost: " + std::to_string(status.Lost) +
           "  User: " + (status.UserID == 255 ? std::string("-") : std::to_string(status.UserID));
}

std::string FormatStatusLine2(const TInfoStatus& status) {
    return "PHM: " + CountOrDash(status.PHMChannels) + "   IVC: " + CountOrDash(status.IVCChannels) +
           "   DGX: " + CountOrDash(status.DGXCards);
}

// The header label is wider than any panel width and clipped by it.
QFrame* MakeInfoPanel(QWidget* parent, const char* name, int tag, int height, QLabel*& header,
                      const char* headerName, const char* caption) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setProperty("tag", tag);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, ColorToQColor(clBtnFace));
    panel->setPalette(pal);
    panel->setGeometry(3, 0, 158, height);
    // On this path the caller's header pointer is left as it was, not set to null.
    if (!headerName) return panel;
    header = new QLabel(caption, panel);
    header->setObjectName(headerName);
    header->setAutoFillBackground(true);
    header->setIndent(4);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    QPalette hpal = header->palette();
    hpal.setColor(QPalette::Window, ColorToQColor(clInactiveCaption));
    hpal.setColor(QPalette::WindowText, ColorToQColor(clHighlightText));
    header->setPalette(hpal);
    header->setGeometry(0, 0, 1000, 16);
    return panel;
}
