#include "app/Main.h"

#include <QMenu>

#include "app/QTR_MainAction.h"
#include "core/QTR_Settings.h"
#include "views/AllanWin.h"
#include "views/DGXWin.h"
#include "views/DebugWin.h"
#include "views/GraphicWin.h"
#include "views/IvcWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/RawWin.h"
#include "views/StatisticWin.h"
#include "views/TextAllanWin.h"
#include "views/TextWin.h"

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
    FChildRegistry->OnWire = [this](std::int32_t viewType, TMDIChild& child) {
        if (viewType == vtMessage)
            static_cast<TMessageChild&>(child).SetMessageActions(ActionByName("MessageClear"),
                                                                 ActionByName("MessageSave"));
        // The window's centre, persistence and export dialogs are modal dialogs of this window too.
        if (auto* graphic = dynamic_cast<TGraphicChild*>(&child))
            graphic->RunModal = [this](QDialog& dialog) { return ShowModal(dialog); };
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
