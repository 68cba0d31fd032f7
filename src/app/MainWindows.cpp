/*
 * Connects the main window to its child windows through a single registry and decides where new
 * ones appear. CreateChildRegistry fills the registry with actions, view factories and a wiring
 * hook, which places a window and then hands it its message actions or graphic dialogs. The
 * registry must exist before windows are created or child events passed on, as those calls go
 * straight to it. FreeChildWindows deletes the windows first and the registry after them.
 */
#include "app/Main.h"

#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <memory>

#include "app/QTR_MainAction.h"
#include "core/QTR_Settings.h"
#include "views/DebugWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/allan/AllanWin.h"
#include "views/allan/TextAllanWin.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/graphic/GraphicWin.h"
#include "views/graphic/PersistSelection.h"
#include "views/tables/DGXWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/RawWin.h"
#include "views/tables/StatisticWin.h"
#include "views/tables/TextWin.h"

namespace {

// One of each for all graphic windows. Every window's providers hold it, so it
// stays while any window that may show it exists.
struct TGraphicDialogs {
    TFormGraphCenterOVN CenterOVN;
    TFormGraphCenterSensor CenterSensor;
    TFormPersistSelection Persist;
};

// The main form is held only weakly, so the callbacks also work once it is gone: a modal dialog
// then runs by itself and the image file is chosen by the window's own default.
void WireGraphicChild(TMainForm& form, TGraphicChild& window,
                      const std::shared_ptr<TGraphicDialogs>& dialogs) {
    window.CenterOVNDialogProvider = [dialogs] { return &dialogs->CenterOVN; };
    window.CenterSensorDialogProvider = [dialogs] { return &dialogs->CenterSensor; };
    window.PersistDialogProvider = [dialogs] { return &dialogs->Persist; };
    QPointer<TMainForm> owner(&form);
    window.RunModal = [owner](QDialog& dialog) { return owner ? owner->ShowModal(dialog) : dialog.exec(); };
    TGraphicChild* self = &window;
    window.ChooseImageFile = [owner, self](const std::string& folder, const std::string& name) {
        if (!owner || !owner->ChooseSaveFile) return self->DefaultChooseImageFile(folder, name);
        // A separator is added only where it is missing: "/data" and "/data/" with name "plot"
        // both give "/data/plot". An empty folder gets none, since "/plot" would point at the
        // root.
        const std::string start = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        return owner->ChooseSaveFile({"Save Image", ".jpg", start + name,
                                      "JPEG (*.jpg)|*.jpg|Bitmap (*.bmp)|*.bmp|PNG (*.png)|*.png"});
    };
}

} // namespace

void TMainForm::CreateChildRegistry() {
    FChildRegistry = std::make_unique<TChildRegistry>(*Settings);
    FChildRegistry->WindowMenu = Window1;
    FChildRegistry->GraphCenter = ActionByName("GraphCenter");
    FChildRegistry->MessageClear = ActionByName("MessageClear");
    FChildRegistry->MessageSave = ActionByName("MessageSave");
    FChildRegistry->ViewChange = ActionByName("ViewChange");
    FChildRegistry->ViewText = ActionByName("ViewText");
    FChildRegistry->MessageList = &FMessageList;
    FChildRegistry->SetViewFactory(vtMessage, [](std::int32_t index, TSessionItem*, TChildEvent onEvent) {
        return new TMessageChild(index, std::move(onEvent));
    });
    RegisterGraphicView(*FChildRegistry);
    RegisterAllanView(*FChildRegistry);
    RegisterTextView(*FChildRegistry);
    RegisterRawView(*FChildRegistry);
    RegisterTextAllanView(*FChildRegistry);
    RegisterIvcView(*FChildRegistry);
    RegisterDebugView(*FChildRegistry);
    RegisterStatisticView(*FChildRegistry);
    RegisterDGXView(*FChildRegistry);
    auto graphicDialogs = std::make_shared<TGraphicDialogs>();
    // The hook keeps its own reference to the dialogs, so they survive while no graphic window is
    // open and the next one reuses them.
    FChildRegistry->OnWire = [this, graphicDialogs](std::int32_t viewType, TMDIChild& child) {
        PlaceNewWindow(viewType, child);
        if (viewType == vtMessage)
            static_cast<TMessageChild&>(child).SetMessageActions(ActionByName("MessageClear"),
                                                                 ActionByName("MessageSave"));
        else if (auto* graphic = dynamic_cast<TGraphicChild*>(&child))
            WireGraphicChild(*this, *graphic, graphicDialogs);
    };
}

void TMainForm::CloseChild(TMDIChild& child) {
    // Out of the registry at once, so that no loop over the windows and no save
    // meets it; deleted later, as this may run inside one of its handlers.
    FChildRegistry->Release(child);
    child.close();
}

void TMainForm::CloseChildWindows() {
    if (!FChildRegistry) return;
    // Windows are collected first, since closing one may change the item list during a loop over
    // it. Detached windows are left alone here, unlike in FreeChildWindows.
    std::vector<TMDIChild*> open;
    for (const TChildItem& item : FChildRegistry->Items())
        if (item.Child) open.push_back(item.Child);
    // Deferred deletes: the close runs inside the main window's own handler.
    for (TMDIChild* child : open)
        child->close();
}

// Deletes detached windows too, and at once. A second call does nothing, as the registry pointer
// is null by then.
void TMainForm::FreeChildWindows() {
    if (!FChildRegistry) return;
    std::vector<TMDIChild*> open;
    for (const TChildItem& item : FChildRegistry->Items())
        for (TMDIChild* child : {item.Child, item.Detached})
            if (child) open.push_back(child);
    // Each window takes itself out of the registry as it goes.
    for (TMDIChild* child : open)
        delete child;
    FChildRegistry.reset();
}

// Caps the frame's right edge at the screen's work area, then takes off the width of the frame
// borders. With x 1200, frame width 816 and client width 800 on a work area ending at 1920, 2016
// is capped to 1920 and the result is 1904.
std::int32_t TMainForm::RightEnd() const {
    const QRect bar = frameGeometry();
    std::int32_t right = bar.x() + bar.width();
    if (const QScreen* where = screen()) right = std::min(right, where->availableGeometry().right() + 1);
    return right - (bar.width() - width());
}

void TMainForm::PlaceNewWindow(std::int32_t viewType, TMDIChild& window) const {
    const QRect bar = frameGeometry();
    if (viewType != vtMessage) {
        window.move(bar.x(), bar.y() + bar.height() + FCYCaption + CYMenu);
        return;
    }
    std::int32_t top = bar.y() + bar.height();
    if (const QScreen* where = screen()) {
        const QRect work = where->availableGeometry();
        // Aims for the bottom of the work area but never goes above the main window's lower edge.
        // With a work area 1040 high from 0, window height 300, caption 23 and frame extra 31, the
        // aim is 686; a main window ending at 900 makes it 900.
        top = std::max(top, work.bottom() + 1 - window.height() - FCYCaption - (bar.height() - height()));
    }
    window.move(RightAlignedLeft(window), top);
}

TMDIChild* TMainForm::CreateChildView(std::int32_t viewId, TSessionItem* session, bool restored) {
    return FChildRegistry->CreateChildView(viewId, session, restored);
}

void TMainForm::ChildEvent(std::int32_t kind, std::int32_t tag) {
    FChildRegistry->ChildEvent(kind, tag);
}

void TMainForm::ChildDestroyed(std::int32_t tag) {
    FChildRegistry->ChildDestroyed(tag);
}

void TMainForm::SetActiveChild(std::int32_t tag) {
    FChildRegistry->SetActiveChild(tag);
}

void TMainForm::UpdateSameCaptionNumbers() {
    FChildRegistry->UpdateSameCaptionNumbers();
}

// Returns 0 while there is no registry, both before it is created and after it is freed.
std::int32_t TMainForm::ActiveChild() const {
    return FChildRegistry ? FChildRegistry->ActiveChild : 0;
}
