/*
 * Builds two dialogs and keeps the run flag and port preset for the local server selection, which
 * Execute then runs.
 */
#include "config/ui/QTR_ConfigDialogs.h"

TFormDevicesInfo::TFormDevicesInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDevicesInfo");
}

TFormLocalServerSelection::TFormLocalServerSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLocalServerSelection");
    PanelLocalServer = new QWidget(this);
    PanelLocalServer->setObjectName("PanelLocalServer");
    PanelLocalServer->setAutoFillBackground(true);
}

void TFormLocalServerSelection::SetServer(bool run, std::uint16_t port) {
    FRun = run;
    FPort = port;
}

// With no OnExecute set, the selection counts as accepted.
bool TFormLocalServerSelection::Execute() {
    return OnExecute ? OnExecute(*this) : true;
}
