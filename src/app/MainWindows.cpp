#include "app/Main.h"

#include <QMenu>
#include <QPointer>

#include <memory>

#include "app/QTR_MainAction.h"
#include "core/QTR_Settings.h"
#include "views/allan/AllanWin.h"
#include "views/tables/DGXWin.h"
#include "views/DebugWin.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/IvcWin.h"
#include "views/MessageWin.h"
#include "views/graphic/PersistSelection.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/RawWin.h"
#include "views/tables/StatisticWin.h"
#include "views/tables/TextSensorWin.h"
#include "views/allan/TextAllanWin.h"
#include "views/tables/TextWin.h"

namespace {

// One of each for all graphic windows. Every window's providers hold it, so it
// stays while any window that may show it exists.
struct TGraphicDialogs {
    TFormGraphCenterOVN CenterOVN;
    TFormGraphCenterSensor CenterSensor;
    TFormPersistSelection Persist;
};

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
    RegisterTextSensorView(*FChildRegistry);
    RegisterDebugView(*FChildRegistry);
    RegisterStatisticView(*FChildRegistry);
    RegisterDGXView(*FChildRegistry);
    auto graphicDialogs = std::make_shared<TGraphicDialogs>();
    FChildRegistry->OnWire = [this, graphicDialogs](std::int32_t viewType, TMDIChild& child) {
        if (viewType == vtMessage)
            static_cast<TMessageChild&>(child).SetMessageActions(ActionByName("MessageClear"),
                                                                 ActionByName("MessageSave"));
        else if (auto* graphic = dynamic_cast<TGraphicChild*>(&child))
            WireGraphicChild(*this, *graphic, graphicDialogs);
    };
}

void TMainForm::FreeChildWindows() {
    if (!FChildRegistry) return;
    std::vector<TMDIChild*> open;
    for (const TChildItem& item : FChildRegistry->Items())
        if (item.Child) open.push_back(item.Child);
    // Each window takes itself out of the registry as it goes.
    for (TMDIChild* child : open)
        delete child;
    FChildRegistry.reset();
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

std::int32_t TMainForm::ActiveChild() const {
    return FChildRegistry ? FChildRegistry->ActiveChild : 0;
}
