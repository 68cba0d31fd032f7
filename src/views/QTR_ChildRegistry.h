#pragma once

// The main window's registry of open child windows: positions and tags, the one
// routine that creates a window of any view type, activation and destruction
// reported by the windows, the numbering of equal captions, the "&Window" menu
// entries and the actions whose enabled state follows the active window.
//
// The registry never owns a window: a window leaves it only through its own
// destruction. Menu entries are owned by the window menu. GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/App_Settings.h"
#include "views/ChildWin.h"

class QAction;
class QMenu;
class QObject;
class TMessageList;

enum TViewType : std::int32_t {
    vtGraphic = 1,
    vtAllan = 2,
    vtText = 3,
    vtRaw = 4,
    vtAllanText = 5,
    vtIvc = 6,
    vtTextSensor = 7,
    vtMessage = 8,
    vtDGX = 9,
    vtDebug = 10,
    vtStatistic = 11
};
constexpr std::int32_t CViewTypeCount = 11;

// What a view type means to the registry.
struct TViewTypeInfo {
    const char* NamePrefix;
    // Which actions the window enables while it is the active one.
    bool GraphCenter;
    bool MessageCommands;
    bool ViewChange;
    // The window takes the main window's ViewText action.
    bool ViewTextAction;
};

// Indexed by view type 1..11; entry 0 is unused.
inline constexpr std::array<TViewTypeInfo, CViewTypeCount + 1> CViewTypes = {{
    {"", false, false, false, false},
    {"GraphicChild_", true, false, true, false},
    {"AllanChild_", false, false, true, false},
    {"TextChild_", false, false, true, true},
    {"RawChild_", false, false, true, false},
    {"AllanTextChild_", false, false, true, true},
    {"IvcChild_", false, false, true, true},
    {"TextSensor_", false, false, true, false},
    {"MessageChild_", false, true, false, false},
    {"DGXChild_", false, false, false, false},
    {"DebugChild_", false, false, false, false},
    {"StatisticChild_", false, false, false, false},
}};

bool ValidViewType(std::int32_t viewType);
// Settings files before INI version 5 numbered the views differently; ids
// outside 1..17 come back unchanged.
std::int32_t MapLegacyViewId(std::int32_t id);

// "View_" + n + "_": the keys of stored window n, and of a window created at
// position n - 1 before it is first saved.
std::string ViewSettingsPrefix(std::int32_t n);
inline constexpr const char* CViewMessagePrefix = "ViewMessage_";
inline constexpr const char* CChildCountKey = "ChildCount";
// Name of the window-menu entry of position P.
std::string ShowViewName(std::int32_t position);

struct TChildItem {
    std::int32_t ViewId = 0;
    TMDIChild* Child = nullptr;
    bool Restored = false;
    QAction* MenuItem = nullptr;
    std::int32_t SavedWindowState = 0;
    // Set aside while its session is replaced: the entry stays reserved for it.
    TMDIChild* Detached = nullptr;
};
using TChildArray = std::vector<TChildItem>;

// Constructs a window of one class: index (the tag), session or null, event.
using TChildFactory =
    std::function<TMDIChild*(std::int32_t index, TSessionItem* session, TChildEvent onEvent)>;

class TChildRegistry {
public:
    static constexpr std::int32_t CInitialLength = 20;

    // Settings: the application settings, borrowed for the registry's life.
    explicit TChildRegistry(TAppSettings& settings);
    // Windows still open stop reporting to the registry.
    ~TChildRegistry();
    TChildRegistry(const TChildRegistry&) = delete;
    TChildRegistry& operator=(const TChildRegistry&) = delete;

    // Each window class registers its view type; a type without a class yields none.
    void SetViewFactory(std::int32_t viewType, TChildFactory factory);

    // Null for a view type outside 1..11 or one whose class is not registered.
    // Exceptions of the construction pass; the position stays free.
    TMDIChild* CreateChildView(std::int32_t viewId, TSessionItem* session, bool restored);
    // Takes the window out of the registry while its session is replaced: no
    // loop over the windows reaches it, and its entry waits for Reattach. False
    // when it is not registered.
    bool Detach(TMDIChild& child);
    // Puts a detached window back into its entry.
    bool Reattach(TMDIChild& child);
    // Takes a window that is closing out of the registry for good, detached or
    // not; its deferred destruction reports nothing any more.
    bool Release(TMDIChild& child);
    // The callback handed to every window.
    void ChildEvent(std::int32_t kind, std::int32_t tag);
    void ChildDestroyed(std::int32_t tag);
    void SetActiveChild(std::int32_t tag);
    void UpdateSameCaptionNumbers();
    // Every window-menu entry takes its window's caption.
    void MenuUpdateWindow();
    // A window-menu entry brings its window to the front.
    void MenuClick(std::int32_t position);

    const TChildArray& Items() const { return FChildArray; }
    // Null outside the registry or at a free position.
    TMDIChild* ChildAt(std::int32_t position) const;
    std::int32_t MaxChildIndex = -1;
    std::int32_t ActiveChild = 0;
    TMDIChild* MessageChild = nullptr;

    // Borrowed from the main window; any may be null.
    QMenu* WindowMenu = nullptr;
    QAction* GraphCenter = nullptr;
    QAction* MessageClear = nullptr;
    QAction* MessageSave = nullptr;
    QAction* ViewChange = nullptr;
    // Handed to the kinds that take it (ViewTextAction).
    QAction* ViewText = nullptr;
    TMessageList* MessageList = nullptr;
    // Wiring the main window adds right after construction (the message window's
    // commands); called before the window is registered.
    std::function<void(std::int32_t viewType, TMDIChild& child)> OnWire;
    // A window was registered, left the registry, or was moved or resized by the user.
    std::function<void()> OnChange;

private:
    std::int32_t FreePosition(std::int32_t viewId) const;
    void DebugLine(const std::string& text) const;
    void Changed() const;

    TAppSettings& FSettings;
    // Watches the registered windows for moves and resizes.
    std::unique_ptr<QObject> FBoundsWatch;
    TChildArray FChildArray;
    std::array<TChildFactory, CViewTypeCount + 1> FFactories;
};
