/*
 * Tracks the open child windows in an array where a window's tag is its position plus one, and
 * creates, numbers, activates and drops them. CreateChildView builds a window through the factory
 * registered for its type and hands it a callback; the window's later reports come back through
 * ChildEvent with that tag. Creation and destruction both renumber equal captions, refresh the
 * menu texts and end in OnChange. Factories, the window menu and the message list must be set
 * before a window is created if that window is to use them.
 */
#include "views/QTR_ChildRegistry.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QObject>

#include <utility>

#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CMainCategory = 5;

// Old view ids 1..17 in order.
constexpr std::array<std::int32_t, 17> CLegacyViewIds = {1, 1, 1, 3, 3, 3, 3, 8, 9, 4, 7, 1, 1, 3, 6, 2, 5};

// A visible window moved or resized is a change of the window layout.
class TBoundsWatch : public QObject {
public:
    explicit TBoundsWatch(std::function<void()> changed) : FChanged(std::move(changed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize) && FChanged) {
            // Geometry given to a window that is still hidden is not a layout change, so only
            // visible ones report.
            if (const auto* widget = qobject_cast<const QWidget*>(watched); widget && widget->isVisible())
                FChanged();
        }
        // False passes the event on; true would swallow it and the window would never handle its
        // own move or resize.
        return false;
    }

private:
    std::function<void()> FChanged;
};

} // namespace

bool ValidViewType(std::int32_t viewType) {
    return viewType >= 1 && viewType <= CViewTypeCount;
}

// Ids count from 1, the table from 0: id 10 reads entry 9 and gives 4. Map a stored id once only,
// since results are themselves valid old ids: 4 would become 3.
std::int32_t MapLegacyViewId(std::int32_t id) {
    if (id < 1 || id > static_cast<std::int32_t>(CLegacyViewIds.size())) return id;
    return CLegacyViewIds[static_cast<std::size_t>(id - 1)];
}

// The closing underscore keeps prefixes apart: deleting the keys of "View_1_" must not reach those
// of "View_10_".
std::string ViewSettingsPrefix(std::int32_t n) {
    return "View_" + std::to_string(n) + "_";
}

std::string ShowViewName(std::int32_t position) {
    return "ShowView_" + std::to_string(position);
}

TChildRegistry::TChildRegistry(TAppSettings& settings)
    : FSettings(settings), FBoundsWatch(std::make_unique<TBoundsWatch>([this] { Changed(); })),
      FChildArray(static_cast<std::size_t>(CInitialLength)) {}

// The callback and the bounds filter both lead back to this object, so they are taken off detached
// windows as well as registered ones.
TChildRegistry::~TChildRegistry() {
    for (TChildItem& item : FChildArray) {
        for (TMDIChild* child : {item.Child, item.Detached}) {
            if (!child) continue;
            child->OnEvent = nullptr;
            child->removeEventFilter(FBoundsWatch.get());
        }
    }
}

void TChildRegistry::Changed() const {
    if (OnChange) OnChange();
}

void TChildRegistry::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CMainCategory, text);
}

// An invalid type is ignored; registering a type again replaces its factory.
void TChildRegistry::SetViewFactory(std::int32_t viewType, TChildFactory factory) {
    if (ValidViewType(viewType)) FFactories[static_cast<std::size_t>(viewType)] = std::move(factory);
}

TMDIChild* TChildRegistry::ChildAt(std::int32_t position) const {
    if (position < 0 || position >= static_cast<std::int32_t>(FChildArray.size())) return nullptr;
    return FChildArray[static_cast<std::size_t>(position)].Child;
}

// Position 0 is kept for the message window even while it is free. A result equal to the array
// length means that no entry is free and the caller has to grow the array: with 20 entries and 1
// to 19 taken it returns 20, and CreateChildView resizes to 40.
std::int32_t TChildRegistry::FreePosition(std::int32_t viewId) const {
    if (viewId == vtMessage) return 0;
    const auto length = static_cast<std::int32_t>(FChildArray.size());
    for (std::int32_t p = 1; p < length; ++p) {
        const TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
        if (!item.Child && !item.Detached) return p;
    }
    return length;
}

TMDIChild* TChildRegistry::CreateChildView(std::int32_t viewId, TSessionItem* session, bool restored) {
    const std::int32_t p = FreePosition(viewId);
    const auto length = static_cast<std::int32_t>(FChildArray.size());
    if (p >= length) {
        DebugLine("TMainForm.CreateChildView FChildArray verdoppeln, alt=" + std::to_string(length));
        FChildArray.resize(static_cast<std::size_t>(2 * length));
    }
    // MaxChildIndex is the highest position handed out so far, so a position at or below it may
    // have left keys behind. Position 0 is spared: the message window reads its settings under a
    // prefix of its own.
    if (p > MaxChildIndex) {
        MaxChildIndex = p;
    } else if (p != 0) {
        // A reused position starts from defaults, not from the keys of its last window.
        FSettings.DeleteKeysWithPrefix(ViewSettingsPrefix(p));
    }
    const TChildFactory* factory =
        ValidViewType(viewId) ? &FFactories[static_cast<std::size_t>(viewId)] : nullptr;
    // Nothing has been entered at the position yet, so returning here, or on a null window below,
    // leaves it free for the next call.
    if (!factory || !*factory) {
        DebugLine("TMainForm.CreateChildView no window for view type " + std::to_string(viewId));
        return nullptr;
    }
    const TViewTypeInfo& info = CViewTypes[static_cast<std::size_t>(viewId)];
    // The tag is the position plus one, which leaves 0 to mean "no active window". The message
    // window belongs to no session and gets null whatever the caller passed.
    TMDIChild* child = (*factory)(p + 1, viewId == vtMessage ? nullptr : session,
                                  [this](std::int32_t kind, std::int32_t tag) { ChildEvent(kind, tag); });
    if (!child) return nullptr;
    child->setObjectName(QString::fromStdString(info.NamePrefix + std::to_string(child->Tag())));
    if (info.ViewTextAction) child->ViewTextAction = ViewText;
    if (OnWire) OnWire(viewId, *child);
    if (viewId == vtMessage) {
        MessageChild = child;
        child->ReadSettings(FSettings, CViewMessagePrefix);
        child->UpdateDisplay(MessageList);
    } else if (viewId == vtDGX) {
        child->DGXCount();
    }
    TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
    item.ViewId = viewId;
    item.Child = child;
    item.Restored = restored;
    // Numbering runs before the menu entry is made, so that the entry is built from the title as
    // it stands afterwards.
    UpdateSameCaptionNumbers();
    if (WindowMenu) {
        auto* action = new QAction(child->windowTitle(), WindowMenu);
        action->setObjectName(QString::fromStdString(ShowViewName(p)));
        // The entry remembers the position, not the window: while the window is detached,
        // MenuClick finds null there and does nothing.
        QObject::connect(action, &QAction::triggered, WindowMenu, [this, p] { MenuClick(p); });
        WindowMenu->addAction(action);
        item.MenuItem = action;
    }
    // Installed last, so that moves and resizes during construction are not reported one by one;
    // the single Changed below covers the new window.
    child->installEventFilter(FBoundsWatch.get());
    Changed();
    return child;
}

// Detached keeps FreePosition from giving the entry away. The callback stays connected, so a
// window destroyed while detached still clears its entry through ChildDestroyed.
bool TChildRegistry::Detach(TMDIChild& child) {
    const std::int32_t p = child.Tag() - 1;
    if (p < 0 || p >= static_cast<std::int32_t>(FChildArray.size())) return false;
    TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
    if (item.Child != &child) return false;
    item.Child = nullptr;
    item.Detached = &child;
    if (MessageChild == &child) MessageChild = nullptr;
    return true;
}

bool TChildRegistry::Reattach(TMDIChild& child) {
    const std::int32_t p = child.Tag() - 1;
    if (p < 0 || p >= static_cast<std::int32_t>(FChildArray.size())) return false;
    TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
    if (item.Detached != &child) return false;
    item.Detached = nullptr;
    item.Child = &child;
    return true;
}

bool TChildRegistry::Release(TMDIChild& child) {
    const std::int32_t p = child.Tag() - 1;
    if (p < 0 || p >= static_cast<std::int32_t>(FChildArray.size())) return false;
    const TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
    if (item.Child != &child && item.Detached != &child) return false;
    // The entry is cleared by tag, so the callback must be cut as well: if tag 5 were released and
    // position 4 reused, a late report from the old window would empty the new one's entry.
    ChildDestroyed(child.Tag());
    child.OnEvent = nullptr;
    child.removeEventFilter(FBoundsWatch.get());
    return true;
}

// Kind 0 reports destruction, kind 1 activation; other kinds are ignored.
void TChildRegistry::ChildEvent(std::int32_t kind, std::int32_t tag) {
    if (kind == 0)
        ChildDestroyed(tag);
    else if (kind == 1)
        SetActiveChild(tag);
}

// Works from the tag and compares pointers without calling into the dying window. A tag outside
// the array is only logged.
void TChildRegistry::ChildDestroyed(std::int32_t tag) {
    DebugLine("TMainForm.ChildDestroyed: " + std::to_string(tag));
    const std::int32_t p = tag - 1;
    if (p < 0 || p >= static_cast<std::int32_t>(FChildArray.size())) return;
    TChildItem& item = FChildArray[static_cast<std::size_t>(p)];
    if (item.Child && item.Child == MessageChild) MessageChild = nullptr;
    item.Child = nullptr;
    item.Detached = nullptr;
    if (item.MenuItem) {
        if (WindowMenu) WindowMenu->removeAction(item.MenuItem);
        delete item.MenuItem;
        item.MenuItem = nullptr;
    }
    UpdateSameCaptionNumbers();
    Changed();
}

// The window that was active is told first, then the actions follow the new one's type.
// ActiveChild is not reset when a window closes, so it may name an empty position; ChildAt then
// yields null and the notice is skipped.
void TChildRegistry::SetActiveChild(std::int32_t tag) {
    DebugLine("TMainForm.SetActiveChild: " + std::to_string(tag) + ", old=" + std::to_string(ActiveChild));
    if (ActiveChild > 0 && ActiveChild != tag) {
        if (TMDIChild* previous = ChildAt(ActiveChild - 1)) previous->SetInactiveChild();
    }
    ActiveChild = tag;
    // For an unregistered tag the actions keep their present state.
    if (!ChildAt(tag - 1)) return;
    const std::int32_t viewId = FChildArray[static_cast<std::size_t>(tag - 1)].ViewId;
    const TViewTypeInfo& info =
        ValidViewType(viewId) ? CViewTypes[static_cast<std::size_t>(viewId)] : CViewTypes[0];
    if (GraphCenter) GraphCenter->setEnabled(info.GraphCenter);
    if (MessageClear) MessageClear->setEnabled(info.MessageCommands);
    if (MessageSave) MessageSave->setEnabled(info.MessageCommands);
    if (ViewChange) ViewChange->setEnabled(info.ViewChange);
}

// Numbers windows of equal caption in position order and leaves unique ones at 0. Captions A, B,
// A, A become 1, 0, 2, 3. All numbers are reset first, because the pass takes a number above 0 to
// mean that the window already belongs to a group.
void TChildRegistry::UpdateSameCaptionNumbers() {
    for (TChildItem& item : FChildArray) {
        if (item.Child) item.Child->SetSameCaptionNumber(0);
    }
    for (std::size_t i = 0; i < FChildArray.size(); ++i) {
        TMDIChild* w = FChildArray[i].Child;
        if (!w) continue;
        std::int32_t k = 1;
        for (std::size_t j = i + 1; j < FChildArray.size(); ++j) {
            TMDIChild* v = FChildArray[j].Child;
            if (v && v->GetSameCaptionNumber() <= 0 && v->CaptionText == w->CaptionText) {
                ++k;
                v->SetSameCaptionNumber(k);
            }
        }
        // For a window that is already numbered, k stays 1, as its later twins are numbered too,
        // so its own number is not overwritten.
        if (k > 1) w->SetSameCaptionNumber(1);
    }
    // Last, because the menu texts are taken from the window titles.
    MenuUpdateWindow();
}

void TChildRegistry::MenuUpdateWindow() {
    for (TChildItem& item : FChildArray) {
        if (item.Child && item.MenuItem) item.MenuItem->setText(item.Child->windowTitle());
    }
}

void TChildRegistry::MenuClick(std::int32_t position) {
    TMDIChild* child = ChildAt(position);
    if (!child) return;
    child->show();
    child->raise();
    child->activateWindow();
}
