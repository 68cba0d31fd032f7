#include "app/QTR_Menu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/Main.h"
#include "app/MainCommands.h"
#include "app/QTR_MainAction.h"
#include "core/AppPaths.h"
#include "core/OVN_DeviceInfo.h"
#include "core/QTR_DebugConf.h"
#include "logging/App_LogDefinition.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "sessions/ui/QTR_SessionBitmap.h"

namespace {

constexpr TDebugCategory CMenu = 6;

QString Numbered(const char* prefix, std::int32_t n) {
    return QString(prefix) + QString::number(n);
}

// The session's check mark of its local data server lands on the menu action.
class TLocalServerAction : public QObject, public TSessionAction {
public:
    explicit TLocalServerAction(QAction* action) : QObject(action), FAction(action) {
        action->setCheckable(true);
    }
    void SetChecked(bool checked) override { FAction->setChecked(checked); }

private:
    QAction* FAction;
};

struct TSessionNature {
    bool Counter = false;
    bool IVCOnly = false;
    bool PHMOnly = false;
    std::int32_t MinRate = 0;
    std::int32_t MaxRate = 13;
};

TSessionNature NatureOf(std::int32_t sessionIndex) {
    TSessionNature nature;
    TSessionItem* session = GetSession(sessionIndex);
    if (!session) return nature;
    nature.Counter = session->SessionType == stCounter;
    if (auto* counter = dynamic_cast<TOVNSessionItem*>(session)) {
        nature.IVCOnly = counter->FIVCOnly;
        nature.PHMOnly = counter->FPHMOnly;
    }
    nature.MinRate = std::clamp(session->MinRateIndex, 0, 13);
    nature.MaxRate = std::clamp(session->MaxRateIndex, nature.MinRate, 13);
    return nature;
}

// A menu item shows its action's states; Keep: the item has a caption of its own.
void SyncItem(QAction* item, const QAction* action, bool keepCaption) {
    if (!keepCaption) item->setText(action->text());
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    item->setCheckable(action->isCheckable());
    item->setChecked(action->isChecked());
}

void BindItem(QAction* item, TMainAction* action, bool keepCaption) {
    item->setProperty(CMenuActionProperty, QVariant::fromValue<QObject*>(action));
    SyncItem(item, action, keepCaption);
    QObject::connect(action, &QAction::changed, item,
                     [item, action, keepCaption] { SyncItem(item, action, keepCaption); });
    QObject::connect(item, &QAction::triggered, action, [item, action, keepCaption] {
        action->trigger();
        SyncItem(item, action, keepCaption);
    });
}

std::int32_t ImageOf(const QAction* item) {
    bool ok = false;
    const int image = item->property(CMenuImageProperty).toInt(&ok);
    return ok ? image : -1;
}

std::int32_t TagOf(const QAction* item) {
    bool ok = false;
    const int tag = item->property(CMenuTagProperty).toInt(&ok);
    return ok ? tag : -1;
}

QAction* ItemNamed(const QMenu* menu, const QString& name) {
    const QList<QAction*> items = menu->actions();
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        if (items[i]->objectName() == name) return items[i];
    return nullptr;
}

// A submenu owns its entry, so freeing the submenu frees the entry too.
void FreeItem(QMenu* menu, QAction* item) {
    menu->removeAction(item);
    if (QMenu* sub = item->menu(); sub && sub->menuAction() == item) {
        delete sub;
        return;
    }
    if (item->parent() == menu) delete item;
}

void CollectActions(const QMenu* menu, std::vector<TMainAction*>& actions) {
    for (QAction* item : menu->actions()) {
        if (auto* action = qobject_cast<TMainAction*>(item->property(CMenuActionProperty).value<QObject*>()))
            actions.push_back(action);
        if (const QMenu* sub = item->menu()) CollectActions(sub, actions);
    }
}

QString WithoutAmpersands(QString caption) {
    return caption.remove('&');
}

} // namespace

TSessionMenus::TSessionMenus(TMainForm& form) : QObject(&form), FForm(form) {}

TSessionMenus& TMainForm::SessionMenus() {
    if (!FSessionMenus) FSessionMenus = new TSessionMenus(*this);
    return *FSessionMenus;
}

TMainAction* TSessionMenus::GetSessionAction(const QString& name, std::int32_t sessionIndex) {
    const QString wanted = sessionIndex == 0 ? name : name + "_" + QString::number(sessionIndex);
    if (TMainAction* existing = FForm.ActionByName(wanted)) return existing;
    TMainAction* templ = FForm.ActionByName(name);
    if (!templ) return nullptr;
    // Checked, enabled and image stay the copy's own.
    auto* copy = new TMainAction(TActionDef{}, &FForm);
    copy->setObjectName(wanted);
    copy->setText(templ->text());
    copy->setCheckable(templ->isCheckable());
    copy->Category = templ->Category;
    copy->Handler = templ->Handler;
    copy->Tag = templ->Tag + SessionTag(sessionIndex, 0);
    copy->GroupIndex =
        templ->GroupIndex > 0 ? SessionTag(sessionIndex, templ->GroupIndex) : templ->GroupIndex;
    FForm.AddAction(copy);
    return copy;
}

QAction* TSessionMenus::CreateSessionMenuItem(QMenu* parent, const QString& name, std::int32_t sessionIndex) {
    auto* item = new QAction(parent);
    if (TMainAction* action = GetSessionAction(name, sessionIndex)) BindItem(item, action, false);
    return item;
}

bool TSessionMenus::IsSourceItemCaption(const QString& caption) {
    return WithoutAmpersands(caption).contains("Source");
}

bool TSessionMenus::IsFlatSessionMenu(const QMenu* menu) {
    if (!menu || menu->actions().isEmpty()) return true;
    return !IsSourceItemCaption(menu->actions().first()->text());
}

TMainAction* TSessionMenus::ItemAction(const QAction* item) {
    if (!item) return nullptr;
    if (auto* action = qobject_cast<TMainAction*>(item->property(CMenuActionProperty).value<QObject*>()))
        return action;
    if (const QMenu* sub = item->menu(); sub && !sub->actions().isEmpty())
        return ItemAction(sub->actions().first());
    return nullptr;
}

void TSessionMenus::SetSessionImage(QAction* item, std::int32_t sessionIndex) {
    const std::int32_t image = FForm.FirstSessionImage + sessionIndex;
    item->setProperty(CMenuImageProperty, image);
    if (image >= 0 && image < FForm.ImageList1.size()) {
        item->setIcon(FForm.ImageList1[image]);
    } else if (TSessionItem* session = GetSession(sessionIndex); session && session->Bitmap) {
        item->setIcon(QIcon(QPixmap::fromImage(DrawSessionBitmap(*session->Bitmap))));
    }
}

QMenu* TSessionMenus::CreateSessionSubMenu(QMenu* root, const QString& name, std::int32_t sessionIndex) {
    auto* sub = new QMenu(QString::fromStdString(SessionCaption(sessionIndex, false)), root);
    sub->setObjectName(name);
    QAction* entry = sub->menuAction();
    entry->setObjectName(name);
    entry->setProperty(CMenuTagProperty, sessionIndex);
    SetSessionImage(entry, sessionIndex);
    FSessionsItems.push_back({sub, root});
    // However the submenu goes, its entry goes with it.
    connect(sub, &QObject::destroyed, this, [this, sub] {
        std::erase_if(FSessionsItems, [sub](const TDoubleItem& entry) { return entry.Item == sub; });
    });
    return sub;
}

// Among the leading session submenus by image index, so they stay in session order.
void TSessionMenus::InsertSessionSubMenu(QMenu* root, QMenu* subMenu) {
    const std::int32_t image = ImageOf(subMenu->menuAction());
    QAction* before = nullptr;
    QAction* afterLeading = nullptr;
    for (QAction* item : root->actions()) {
        if (!IsSourceItemCaption(item->text()) || !item->menu()) {
            afterLeading = item;
            break;
        }
        if (ImageOf(item) >= image) {
            before = item;
            break;
        }
    }
    root->insertAction(before ? before : afterLeading, subMenu->menuAction());
}

void TSessionMenus::MenuActionAddSessionItems(QMenu* parent, std::int32_t n, const TMenuInfoWindow& info) {
    const TSessionNature nature = NatureOf(n);
    const bool flat = parent == FForm.Action1;
    struct TEntry {
        const char* Item;
        const char* Action;
        bool Offered;
        bool Registered;
    };
    const TEntry entries[] = {
        {"cmdActionSyncEnable_", "ActionSyncEnable", !nature.IVCOnly, true},
        {"cmdActionReCenter_", "ActionReCenter", !nature.IVCOnly, true},
        {"cmdActionClearTransmit_", "ActionClearTransmit", true, false},
        {"cmdActionGetVersion_", "ActionGetVersion", true, false},
        {"cmdActionViewStatistics_", "ActionViewStatistics", true, true},
        {"cmdActionViewDebug_", "ActionViewDebug", FForm.Profi, true},
    };
    qsizetype position = 0;
    for (const TEntry& entry : entries) {
        if (!entry.Offered) continue;
        QAction* item = CreateSessionMenuItem(parent, entry.Action, n);
        item->setObjectName(Numbered(entry.Item, n));
        if (flat) SetSessionImage(item, n);
        const QList<QAction*> items = parent->actions();
        parent->insertAction(position < items.size() ? items[position] : nullptr, item);
        ++position;
        if (TMainAction* action = ItemAction(item); action && info && entry.Registered)
            info(TMenuRegistration::Command, action->Tag, *action);
    }
}

void TSessionMenus::MenuActionAddSession(QMenu* actionMenu, std::int32_t n, const TMenuInfoWindow& info) {
    if (!actionMenu) return;
    if (TSessionItem* session = GetSession(n); !session || session->SessionType != stCounter) return;
    if (IsFlatSessionMenu(actionMenu)) {
        if (actionMenu->actions().isEmpty()) {
            MenuActionAddSessionItems(actionMenu, n, info);
            return;
        }
        TMainAction* first = ItemAction(actionMenu->actions().first());
        const std::int32_t m = first ? SessionOfTag(first->Tag) : 0;
        MenuClear(actionMenu);
        QMenu* sub = CreateSessionSubMenu(actionMenu, Numbered("cmdAction_Source_", m), m);
        actionMenu->addAction(sub->menuAction());
        if (TSessionItem* other = GetSession(m); other && other->SessionType == stCounter)
            MenuActionAddSessionItems(sub, m, nullptr);
    }
    QMenu* sub = CreateSessionSubMenu(actionMenu, Numbered("cmdAction_Source_", n), n);
    InsertSessionSubMenu(actionMenu, sub);
    MenuActionAddSessionItems(sub, n, info);
}

void TSessionMenus::MenuSourceAddSessionItems(QMenu* parent, std::int32_t n, const TMenuInfoWindow& info,
                                              bool noRemove) {
    const TSessionNature s = NatureOf(n);
    const bool counterFull = s.Counter && !s.IVCOnly;
    const bool rates = !s.Counter || !s.IVCOnly;
    qsizetype position = 0;
    auto place = [&](QAction* item) {
        const QList<QAction*> items = parent->actions();
        parent->insertAction(position < items.size() ? items[position] : nullptr, item);
        ++position;
    };
    auto register_ = [&](QAction* item, TMenuRegistration kind) {
        if (TMainAction* action = ItemAction(item); action && info) info(kind, action->Tag, *action);
    };
    auto actionItem = [&](QMenu* menu, const char* itemName, const char* actionName) {
        QAction* item = CreateSessionMenuItem(menu, actionName, n);
        if (itemName) item->setObjectName(Numbered(itemName, n));
        return item;
    };
    auto subMenu = [&](const char* itemName, const char* caption) {
        auto* sub = new QMenu(caption, parent);
        sub->setObjectName(Numbered(itemName, n));
        sub->menuAction()->setObjectName(Numbered(itemName, n));
        place(sub->menuAction());
        return sub;
    };
    auto separator = [&](const char* itemName) {
        auto* item = new QAction(parent);
        item->setSeparator(true);
        item->setObjectName(Numbered(itemName, n));
        place(item);
    };
    auto plain = [&](const char* itemName, const char* actionName) {
        place(actionItem(parent, itemName, actionName));
    };

    if (counterFull) {
        QMenu* mode = subMenu("cmdSourceMode_", "&Mode");
        const char* modes[] = {"ModePhase",     "ModePhaseAvg",     "ModeFrequency", "ModeFrequAvg",
                               "ModePhaseDiff", "ModePhaseDiffAvg", "ModeRawData",   "ModeRawDataAvg"};
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            if (i >= 6 && !FForm.Profi) break;
            QAction* item = actionItem(mode, nullptr, modes[i]);
            mode->addAction(item);
            register_(item, TMenuRegistration::Mode);
        }
    }
    if (rates) {
        QMenu* rate = subMenu("cmdSourceRate_", "&Interval");
        for (std::int32_t i = s.MinRate; i <= s.MaxRate; ++i) {
            QAction* item = actionItem(rate, nullptr, CRateActionNames[static_cast<std::size_t>(i)].data());
            rate->addAction(item);
            register_(item, TMenuRegistration::Rate);
        }
    }
    if (counterFull) {
        QMenu* scrambler = subMenu("cmdSourceScrambler_", "&Scrambler");
        QAction* inUse = scrambler->addAction("in use");
        inUse->setCheckable(true);
        inUse->setEnabled(false);
        inUse->setProperty("GroupIndex", n);
        for (const char* name : {"ScramblerOff", "ScramblerAuto", "ScramblerTrim"}) {
            QAction* item = actionItem(scrambler, nullptr, name);
            scrambler->addAction(item);
            register_(item, TMenuRegistration::Scrambler);
        }
        scrambler->addSeparator();
        QAction* show = actionItem(scrambler, nullptr, "InfoShowScrambler");
        scrambler->addAction(show);
        register_(show, TMenuRegistration::ShowPanel);

        QMenu* ppi = subMenu("cmdSourcePPI_", "&PPI");
        QAction* active = actionItem(ppi, nullptr, "PPIactive");
        ppi->addAction(active);
        register_(active, TMenuRegistration::PPI);
        ppi->addSeparator();
        QAction* showPPI = actionItem(ppi, nullptr, "InfoShowPPI");
        ppi->addAction(showPPI);
        register_(showPPI, TMenuRegistration::ShowPanel);
    }
    if (rates) separator("cmdSourceN1_");
    if (s.Counter) {
        QAction* item = actionItem(parent, "cmdSourceLocalServer_", "LocalServer");
        place(item);
        TMainAction* action = ItemAction(item);
        if (auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(n)); counter && action) {
            TLocalServerAction* bridge = nullptr;
            for (QObject* child : action->children())
                if (auto* found = dynamic_cast<TLocalServerAction*>(child)) bridge = found;
            if (!bridge) bridge = new TLocalServerAction(action);
            counter->SetAction(bridge);
        }
        separator("cmdSourceN2_");
    }
    plain("cmdSourceChannel_", "SourceChannel");
    if (counterFull) {
        plain("cmdSourceClockAlarm_", "SourceClockAlarm");
        plain("cmdSourceDigitalInputs_", "SourceDigitalInputs");
        plain("cmdSourceNomFreq_", "SourceNomFreq");
        plain("cmdSourceRSXData_", "SourceRSXSettings");
    }
    if (s.Counter && !s.PHMOnly) plain("cmdSourceCalibrate_", "SourceCalibrate");
    if (counterFull) {
        QMenu* allan = subMenu("cmdSourceAllan_", "&Allan Deviation");
        for (const char* name : {"SourceAllanRestart", "SourceAllanClearPersist"}) {
            QAction* item = actionItem(allan, nullptr, name);
            allan->addAction(item);
            register_(item, TMenuRegistration::Allan);
        }
        allan->addAction(actionItem(allan, nullptr, "SourceAllanConfig"));
        allan->addSeparator();
        QAction* show = actionItem(allan, nullptr, "InfoShowAllan");
        allan->addAction(show);
        register_(show, TMenuRegistration::ShowPanel);
        plain("cmdSourceVirtualPHMChannels_", "SourceVirtualPHMChannels");
    }
    if (s.Counter && !s.PHMOnly) plain("cmdSourceVirtualIVCChannels_", "SourceVirtualIVCChannels");
    if (!s.Counter) plain("cmdSourceSensorAlarm_", "SourceSensorAlarm");
    if (s.Counter) {
        separator("cmdSourceN3_");
        plain("cmdSourceConfig_", "SourceConfig");
    }
    separator("cmdSourceN4_");
    plain("cmdSourceChange_", "SourceChange");
    plain("cmdSourceReOpen_", "SourceReOpen");
    if (!noRemove) plain("cmdSourceRemove_", "SourceRemove");
}

void TSessionMenus::MenuSourceAddSession(QMenu* sourceMenu, std::int32_t n, const TMenuInfoWindow& info) {
    if (!sourceMenu) return;
    if (IsFlatSessionMenu(sourceMenu)) {
        if (sourceMenu->actions().size() <= 2) {
            MenuSourceAddSessionItems(sourceMenu, n, info, true);
            return;
        }
        TMainAction* first = ItemAction(sourceMenu->actions().first());
        const std::int32_t m = first ? SessionOfTag(first->Tag) : 0;
        MenuSourceClear(sourceMenu);
        QMenu* sub = CreateSessionSubMenu(sourceMenu, Numbered("cmdSource_", m), m);
        sourceMenu->insertAction(sourceMenu->actions().value(0), sub->menuAction());
        MenuSourceAddSessionItems(sub, m, nullptr, false);
    }
    QMenu* sub = CreateSessionSubMenu(sourceMenu, Numbered("cmdSource_", n), n);
    InsertSessionSubMenu(sourceMenu, sub);
    MenuSourceAddSessionItems(sub, n, info, false);
}

void TSessionMenus::MenuLoggingAddSession(QMenu* showInfoMenu, std::int32_t n, const TMenuInfoWindow& info) {
    if (!showInfoMenu) return;
    auto* item = new QAction(QString::fromStdString(SessionCaption(n, true)), showInfoMenu);
    TMainAction* action = GetSessionAction("InfoShowLogging", n);
    if (action) {
        BindItem(item, action, true);
        action->setChecked(true);
    }
    QAction* before = nullptr;
    for (QAction* other : showInfoMenu->actions()) {
        const TMainAction* otherAction = ItemAction(other);
        if (otherAction && SessionOfTag(otherAction->Tag) > n) {
            before = other;
            break;
        }
    }
    showInfoMenu->insertAction(before, item);
    if (action && info) info(TMenuRegistration::ShowPanel, action->Tag, *action);
}

void TSessionMenus::MenuLoggingRemoveSession(QMenu* showInfoMenu, std::int32_t n) {
    if (!showInfoMenu) return;
    TDebugConf::DebugLog(CMenu, "MenuLoggingRemoveSession root=" + showInfoMenu->title().toStdString() +
                                    ", sIndex=" + std::to_string(n));
    for (QAction* item : showInfoMenu->actions()) {
        TMainAction* action = ItemAction(item);
        if (!action || SessionOfTag(action->Tag) != n) continue;
        FreeItem(showInfoMenu, item);
        if (n != 0) FreeSessionAction(action);
        return;
    }
}

void TSessionMenus::FreeSessionAction(TMainAction* action) {
    auto& list = FForm.ActionList1;
    const auto it = std::find(list.begin(), list.end(), action);
    if (it == list.end()) return;
    list.erase(it);
    delete action;
}

bool TSessionMenus::MenuRemoveSession(std::int32_t n) {
    bool removed = false;
    std::vector<TMainAction*> collected;
    for (std::size_t i = FSessionsItems.size(); i-- > 0;) {
        const TDoubleItem entry = FSessionsItems[i];
        if (TagOf(entry.Item->menuAction()) != n) continue;
        if (n != 0) CollectActions(entry.Item, collected);
        if (entry.Root) entry.Root->removeAction(entry.Item->menuAction());
        delete entry.Item;
        removed = true;
    }
    const std::set<TMainAction*> unique(collected.begin(), collected.end());
    for (TMainAction* action : unique)
        FreeSessionAction(action);
    return removed;
}

void TSessionMenus::MenuSourceClear(QMenu* sourceMenu) {
    if (!sourceMenu) return;
    while (!sourceMenu->actions().isEmpty() && sourceMenu->actions().first() != FForm.N_Source)
        FreeItem(sourceMenu, sourceMenu->actions().first());
}

void TSessionMenus::MenuClear(QMenu* menu) {
    if (!menu) return;
    while (!menu->actions().isEmpty())
        FreeItem(menu, menu->actions().first());
}

void TSessionMenus::MenuUpdateSessionCaption(std::int32_t n) {
    for (const TDoubleItem& entry : FSessionsItems) {
        if (TagOf(entry.Item->menuAction()) != n) continue;
        entry.Item->setTitle(QString::fromStdString(SessionCaption(n, false)));
        SetSessionImage(entry.Item->menuAction(), n);
    }
}

void TSessionMenus::UpdateSubMenus(QMenu* root, std::int32_t n, bool allItems,
                                   const std::function<void(QMenu*)>& update) {
    const QList<QAction*> items = root->actions();
    const qsizetype count = allItems ? items.size() : items.size() - 2;
    for (qsizetype i = 0; i < count; ++i)
        if (QMenu* sub = items[i]->menu(); sub && ImageOf(items[i]) == FForm.FirstSessionImage + n)
            update(sub);
}

void TSessionMenus::MenuSourceUpdateCFSession(QMenu* root, std::int32_t n) {
    if (!root || root->actions().isEmpty()) return;
    if (WithoutAmpersands(root->actions().first()->text()) == "Mode") {
        auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(n));
        if (counter && !counter->IsPHM2())
            if (QAction* ppi = ItemNamed(root, Numbered("cmdSourcePPI_", n))) FreeItem(root, ppi);
        return;
    }
    UpdateSubMenus(root, n, false, [this, n](QMenu* sub) { MenuSourceUpdateCFSession(sub, n); });
}

void TSessionMenus::MenuSourceUpdatePHMSession(QMenu* root, std::int32_t n) {
    if (!root || root->actions().isEmpty()) return;
    if (WithoutAmpersands(root->actions().first()->text()) == "Mode") {
        auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(n));
        if (counter && counter->FPHMOnly)
            for (const char* name : {"cmdSourceCalibrate_", "cmdSourceVirtualIVCChannels_"})
                if (QAction* item = ItemNamed(root, Numbered(name, n))) FreeItem(root, item);
        return;
    }
    UpdateSubMenus(root, n, false, [this, n](QMenu* sub) { MenuSourceUpdatePHMSession(sub, n); });
}

void TSessionMenus::MenuSourceUpdateIVCSession(QMenu* root, std::int32_t n) {
    if (!root || root->actions().isEmpty()) return;
    TDebugConf::DebugLog(CMenu, "MenuSourceUpdateIVCSession root=" + root->title().toStdString() +
                                    ", sIndex=" + std::to_string(n));
    if (root->actions().first()->objectName() == Numbered("cmdSourceMode_", n)) {
        auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(n));
        if (!counter || !counter->FIVCOnly) return;
        const QString localServer = Numbered("cmdSourceLocalServer_", n);
        while (!root->actions().isEmpty() && root->actions().first()->objectName() != localServer)
            FreeItem(root, root->actions().first());
        const QList<QAction*> items = root->actions();
        qsizetype i = 0;
        while (i < items.size() && items[i]->objectName() != Numbered("cmdSourceChannel_", n))
            ++i;
        for (++i; i < items.size() && items[i]->objectName() != Numbered("cmdSourceCalibrate_", n); ++i)
            FreeItem(root, items[i]);
        for (; i < items.size(); ++i)
            if (items[i]->objectName() == Numbered("cmdSourceAllan_", n) ||
                items[i]->objectName() == Numbered("cmdSourceVirtualPHMChannels_", n))
                FreeItem(root, items[i]);
        return;
    }
    UpdateSubMenus(root, n, false, [this, n](QMenu* sub) { MenuSourceUpdateIVCSession(sub, n); });
}

void TSessionMenus::MenuActionUpdateSession(QMenu* root, std::int32_t n) {
    if (!root || root->actions().isEmpty()) return;
    TDebugConf::DebugLog(CMenu, "MenuActionUpdateSession root=" + root->title().toStdString() +
                                    ", sIndex=" + std::to_string(n));
    const TMainAction* syncEnable = FForm.ActionByName("ActionSyncEnable");
    if (IsFlatSessionMenu(root)) {
        if (syncEnable &&
            WithoutAmpersands(root->actions().first()->text()) == WithoutAmpersands(syncEnable->text()))
            for (int i = 0; i < 2 && !root->actions().isEmpty(); ++i)
                FreeItem(root, root->actions().first());
        return;
    }
    UpdateSubMenus(root, n, true, [this, n](QMenu* sub) { MenuActionUpdateSession(sub, n); });
}

void TSessionMenus::MenuLogAddDefinition(QMenu* loggingMenu, std::int32_t index,
                                         const TLogDefinition& definition) {
    if (!loggingMenu) return;
    const QString caption =
        QString::fromStdString(LogMenuCaption(index, definition.GetFileName(), GetAppDir()));
    auto* sub = new QMenu(caption, loggingMenu);
    sub->menuAction()->setProperty(CMenuTagProperty, index);
    loggingMenu->addAction(sub->menuAction());
    TMainForm* form = &FForm;
    auto add = [&](const QString& text, void (TMainForm::*handler)(std::int32_t)) {
        QAction* item = sub->addAction(text);
        item->setProperty(CMenuTagProperty, index);
        connect(item, &QAction::triggered, form, [form, handler, item] { (form->*handler)(TagOf(item)); });
    };
    add(definition.Enabled ? "Close Log File" : "Open Log File", &TMainForm::MenuLogEnableClick);
    add("Change Log Configuration...", &TMainForm::MenuLogChangeDefClick);
    add("Remove Log Configuration", &TMainForm::MenuLogRemoveClick);
}

void TSessionMenus::MenuDevicesUpdate(QMenu* devicesMenu) {
    if (!devicesMenu || !DeviceInfoList) return;
    while (devicesMenu->actions().size() < DeviceInfoList->Count()) {
        const auto c = static_cast<std::int32_t>(devicesMenu->actions().size());
        TMainAction* action = GetSessionAction("DevicesInfo", c);
        QAction* item = CreateSessionMenuItem(devicesMenu, "DevicesInfo", c);
        item->setObjectName(Numbered("cmdDevicesInfo_", c));
        if (action) {
            std::int32_t serial = -1;
            std::int32_t listIndex = c;
            if (const TOVN_DeviceInfo* entry = DeviceInfoList->At(c)) {
                serial = entry->GetSerialNumber();
                listIndex = entry->GetListIndex();
            }
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<std::uint32_t>(serial));
            action->setText(QString("Orvane device ") + hex);
            // The list position, which the handler reads back.
            action->Tag = listIndex;
        }
        devicesMenu->addAction(item);
    }
}

void TSessionMenus::DebugLogMenu(const QMenu* menu, const std::string& indent) {
    if (!DebugConf || !DebugConf->IsEnabled(CMenu)) return;
    if (!menu) {
        TDebugConf::DebugLog(CMenu, indent + "Menü = nil");
        return;
    }
    std::string line = indent + "Menü = " + menu->title().toStdString();
    if (!menu->objectName().isEmpty()) line += " (" + menu->objectName().toStdString() + ")";
    TDebugConf::DebugLog(CMenu, line);
    for (const QAction* item : menu->actions()) {
        if (item->menu()) {
            DebugLogMenu(item->menu(), indent + "  ");
            continue;
        }
        std::string sub = indent + "  Menü = " + item->text().toStdString();
        if (!item->objectName().isEmpty()) sub += " (" + item->objectName().toStdString() + ")";
        TDebugConf::DebugLog(CMenu, sub);
    }
}

void TSessionMenus::DebugLogSessionItems() {
    if (!DebugConf || !DebugConf->IsEnabled(CMenu)) return;
    TDebugConf::DebugLog(CMenu, "Menu.SessionsItems.Count=" + std::to_string(FSessionsItems.size()));
    for (std::size_t i = 0; i < FSessionsItems.size(); ++i) {
        const TDoubleItem& entry = FSessionsItems[i];
        std::string line = "Menu.SessionsItems[" + std::to_string(i) +
                           "].Item=" + entry.Item->title().toStdString() + " (" +
                           entry.Item->objectName().toStdString() +
                           "), Root=" + (entry.Root ? entry.Root->title().toStdString() : std::string());
        if (entry.Root && !entry.Root->objectName().isEmpty())
            line += " (" + entry.Root->objectName().toStdString() + ")";
        TDebugConf::DebugLog(CMenu, line);
    }
}

std::string BoundsToStr(const QWidget* control) {
    if (!control) return {};
    const QRect r = control->geometry();
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height());
}

std::string ObjectToStr(const QObject* object) {
    if (!object) return "nil";
    std::string text = object->metaObject()->className();
    if (!object->objectName().isEmpty()) text += " " + object->objectName().toStdString();
    return text;
}
