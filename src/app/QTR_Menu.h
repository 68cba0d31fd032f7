#pragma once

// The parts of the main menu that follow the open sessions: "&Source" and
// "&Action" with each session's entries, the "Show in Info Box" entries, the log
// definition submenus and "&Devices". Session 0 uses the template actions of the
// catalogue; every further session gets copies named "<template>_<n>" whose tag
// and group carry n × 256. With one session "&Source" and "&Action" are flat;
// from the second on every session has its own submenu, ordered by index.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TLogDefinition;
class TMainAction;
class TMainForm;

// Which control of an info window an action stands for.
enum class TMenuRegistration { Command, Mode, Rate, Scrambler, PPI, ShowPanel, Allan };
// Hands an action to the session's info window; none when it has no window.
using TMenuInfoWindow = std::function<void(TMenuRegistration kind, std::int32_t tag, TMainAction& action)>;

// A per-session submenu and the top menu it stands in.
struct TDoubleItem {
    QMenu* Item = nullptr;
    QMenu* Root = nullptr;
};

// The dynamic property of a menu item that holds its action (QObject*).
inline constexpr const char* CMenuActionProperty = "SessionAction";
// The image index of a menu item (FirstSessionImage + session index).
inline constexpr const char* CMenuImageProperty = "ImageIndex";

class TSessionMenus : public QObject {
public:
    // Lives as long as the form, as its child.
    explicit TSessionMenus(TMainForm& form);

    // Name for session 0, else Name + "_" + n; copied from the template when
    // missing. Null when there is no such template.
    TMainAction* GetSessionAction(const QString& name, std::int32_t sessionIndex);
    // A new item owned by Parent (not yet inserted), showing the action's caption.
    QAction* CreateSessionMenuItem(QMenu* parent, const QString& name, std::int32_t sessionIndex);
    static bool IsSourceItemCaption(const QString& caption);
    // False exactly when the menu already holds per-session submenus.
    static bool IsFlatSessionMenu(const QMenu* menu);
    // The action an item stands for: its own, or the first one of its submenu.
    static TMainAction* ItemAction(const QAction* item);

    void MenuActionAddSession(QMenu* actionMenu, std::int32_t sessionIndex, const TMenuInfoWindow& info);
    void MenuActionUpdateSession(QMenu* root, std::int32_t sessionIndex);
    void MenuLoggingAddSession(QMenu* showInfoMenu, std::int32_t sessionIndex, const TMenuInfoWindow& info);
    void MenuLoggingRemoveSession(QMenu* showInfoMenu, std::int32_t sessionIndex);
    void MenuSourceAddSession(QMenu* sourceMenu, std::int32_t sessionIndex, const TMenuInfoWindow& info);
    void MenuSourceUpdateCFSession(QMenu* root, std::int32_t sessionIndex);
    void MenuSourceUpdatePHMSession(QMenu* root, std::int32_t sessionIndex);
    void MenuSourceUpdateIVCSession(QMenu* root, std::int32_t sessionIndex);
    bool MenuRemoveSession(std::int32_t sessionIndex);
    void MenuSourceClear(QMenu* sourceMenu);
    void MenuClear(QMenu* menu);
    void MenuUpdateSessionCaption(std::int32_t sessionIndex);
    void MenuLogAddDefinition(QMenu* loggingMenu, std::int32_t index, const TLogDefinition& definition);
    void MenuDevicesUpdate(QMenu* devicesMenu);

    void DebugLogMenu(const QMenu* menu, const std::string& indent);
    void DebugLogSessionItems();

    const std::vector<TDoubleItem>& SessionsItems() const { return FSessionsItems; }

private:
    void MenuActionAddSessionItems(QMenu* parent, std::int32_t sessionIndex, const TMenuInfoWindow& info);
    void MenuSourceAddSessionItems(QMenu* parent, std::int32_t sessionIndex, const TMenuInfoWindow& info,
                                   bool noRemove);
    QMenu* CreateSessionSubMenu(QMenu* root, const QString& name, std::int32_t sessionIndex);
    void InsertSessionSubMenu(QMenu* root, QMenu* subMenu);
    void SetSessionImage(QAction* item, std::int32_t sessionIndex);
    // Frees the action when it is a copy of the list; templates stay.
    void FreeSessionAction(TMainAction* action);
    void UpdateSubMenus(QMenu* root, std::int32_t sessionIndex, bool allItems,
                        const std::function<void(QMenu*)>& update);

    TMainForm& FForm;
    std::vector<TDoubleItem> FSessionsItems;
};

// Debug texts of many windows.
std::string BoundsToStr(const QWidget* control);
std::string ObjectToStr(const QObject* object);
