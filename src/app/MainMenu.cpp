/*
 * Builds the main menu bar and runs the commands behind it. CreateActions has to run before
 * CreateMainMenu, because a bound item looks up its action by name and copies its state. A click
 * on a bound item triggers the action, which calls the handler registered for it in FHandlers;
 * changes of the action flow back to the item through its changed signal. Plain click items go to
 * the MenuClick callback instead. Commands that reach a source are refused while the user's open
 * of that source is still running.
 */
#include "app/Main.h"

#include <QMenu>
#include <QMenuBar>

#include "app/QTR_MainAction.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr std::int32_t CCodeCommandRefused = 76;

QMenu* AddMenu(QMenuBar* bar, const char* name, const char* caption) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    // Menu and title action get different names, so that a search by object name can tell them
    // apart: "Source1" is the menu and "Source1_Item" its title in the bar.
    menu->menuAction()->setObjectName(QString(name) + "_Item");
    return menu;
}

QMenu* AddSubMenu(QMenu* parent, const char* name, const char* caption) {
    QMenu* menu = parent->addMenu(caption);
    menu->setObjectName(name);
    return menu;
}

QAction* AddSeparator(QMenu* menu, const char* name = nullptr) {
    QAction* separator = menu->addSeparator();
    if (name) separator->setObjectName(name);
    return separator;
}

// A menu item shows its action's caption and states.
void SyncItem(QAction* item, const QAction* action) {
    item->setText(action->text());
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    // Checkable is copied before checked, because a checked state only has an effect on a
    // checkable action.
    item->setCheckable(action->isCheckable());
    item->setChecked(action->isChecked());
}

// The per-session commands that reach the source itself (its connection, its
// device, its settings); showing a window or a panel of it does not. A change
// or removal of a source is a request, which waits for the end of an open.
bool TouchesSource(THandlerId handler) {
    using H = THandlerId;
    // There is no default label, so a compiler that warns about unhandled enumerators points out a
    // new handler. Sort it by whether it may run while its source is being opened.
    switch (handler) {
    case H::SourceReOpenExecute:
    case H::SourceChannelExecute:
    case H::SourceClockAlarmExecute:
    case H::SourceDigitalInputsExecute:
    case H::SourceNomFreqExecute:
    case H::SourceRSXSettingsExecute:
    case H::SourceCalibrateExecute:
    case H::SourceAllanRestartExecute:
    case H::SourceAllanClearPersistExecute:
    case H::SourceAllanConfigExecute:
    case H::SourceVirtualChannelsExecute:
    case H::SourceSensorAlarmExecute:
    case H::SourceConfigExecute:
    case H::LocalServerExecute:
    case H::DeviceModeExecute:
    case H::DeviceRateExecute:
    case H::DeviceScramblerExecute:
    case H::DevicePPIexecute:
    case H::ActionClearTransmitExecute:
    case H::ActionGetVersionExecute:
    case H::ActionReCenterExecute:
    case H::ActionSyncEnableExecute:
        return true;
    // Handlers from here on are never refused by RefusedWhileOpening.
    case H::None:
    case H::SourceNewExecute:
    case H::SourceChangeExecute:
    case H::SourceRemoveExecute:
    case H::SourceConfigWriteExecute:
    case H::ActionViewDebugExecute:
    case H::ActionViewStatisticsExecute:
    case H::InfoShowExecute:
    case H::DevicesInfoExecute:
    case H::ViewGraphicExecute:
    case H::ViewTextExecute:
    case H::ViewDGXNewExecute:
    case H::ViewChangeExecute:
    case H::ViewMessagesExecute:
    case H::GraphCenterExecute:
    case H::MessageClearExecute:
    case H::MessageSaveExecute:
    case H::OptionDecSepExecute:
    case H::OptionTempUnitExecute:
    case H::LogNewDefExecute:
    case H::DebugFilesExecute:
    case H::HelpAboutExecute:
    case H::Count:
        return false;
    }
    // Reached only by a value that matches none of the labels above; it counts as not touching a
    // source.
    return false;
}

} // namespace

void TMainForm::CreateActions() {
    // The catalogue's order becomes the order of ActionList1. FindAction and ActionByName return
    // the first match in it, so of two equal names the earlier one wins.
    for (const TActionDef& def : CActionCatalogue) AddAction(new TMainAction(def, this));
}

void TMainForm::AddAction(TMainAction* action) {
    ActionList1.push_back(action);
    // Reacts to checking only. Unchecking leaves the group alone, which also ends the chain when
    // SetActionChecked clears the other members.
    connect(action, &QAction::toggled, this, [this, action](bool checked) {
        if (checked) SetActionChecked(*action, true);
    });
    // Qt flips a checkable action before it emits triggered, so a second pick of the chosen member
    // arrives here unchecked. It is checked again first, and the handler then sees the final
    // state.
    connect(action, &QAction::triggered, this, [this, action] {
        // A choice of a group stays chosen when it is picked again.
        if (action->GroupIndex > 0 && !action->isChecked()) action->setChecked(true);
        ExecuteAction(*action);
    });
}

// The action name must exist in the catalogue, since the action found is used right away. Several
// items may be bound to one action; each follows it on its own.
QAction* TMainForm::AddBoundItem(QMenu* menu, const char* itemName, const char* actionName) {
    TMainAction* action = ActionByName(actionName);
    auto* item = new QAction(menu);
    item->setObjectName(itemName);
    // Copied once; unlike the caption and the states, it is not refreshed by SyncItem.
    item->setProperty("GroupIndex", action->GroupIndex);
    SyncItem(item, action);
    // The item is the context of this connection and the action that of the next, so Qt drops each
    // of them when either object is destroyed.
    connect(action, &QAction::changed, item, [item, action] { SyncItem(item, action); });
    connect(item, &QAction::triggered, action, [item, action] {
        action->trigger();
        // The click has already flipped a checkable item by itself. The last copy makes it show
        // where the action ended up, whatever the handler did.
        SyncItem(item, action);
    });
    menu->addAction(item);
    return item;
}

QAction* TMainForm::AddMenuClickItem(QMenu* menu, const char* itemName, const char* caption) {
    auto* item = new QAction(caption, menu);
    item->setObjectName(itemName);
    connect(item, &QAction::triggered, this, [this, item] {
        TDebugConf::DebugLog(CUserInput, "TMainForm.MenuClick " + item->objectName().toStdString());
        // The callback is read at the time of the click, so it may be set after the menu is built.
        // Until then a click is only logged.
        if (MenuClick) MenuClick(*item);
    });
    menu->addAction(item);
    return item;
}

void TMainForm::CreateMainMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    // The bar is the whole window; it never folds into a native menu.
    bar->setNativeMenuBar(false);

    Source1 = AddMenu(bar, "Source1", "&Source");
    N_Source = AddSeparator(Source1, "N_Source");
    AddBoundItem(Source1, "cmdSourceNew", "SourceNew");

    Window1 = AddMenu(bar, "Window1", "&Window");
    AddBoundItem(Window1, "cmdGraphic", "ViewGraphic");
    AddBoundItem(Window1, "cmdText", "ViewText");
    AddBoundItem(Window1, "cmdDGX", "ViewDGXNew");
    AddBoundItem(Window1, "cmdChangeView", "ViewChange");
    AddSeparator(Window1);
    AddBoundItem(Window1, "cmdGraphCenter", "GraphCenter");
    AddSeparator(Window1);
    AddBoundItem(Window1, "cmdMessages", "ViewMessages");
    AddBoundItem(Window1, "cmdMsgClear", "MessageClear");
    AddBoundItem(Window1, "cmdMsgSave", "MessageSave");
    AddSeparator(Window1);

    // Created without entries here, as is Devices1 below.
    Action1 = AddMenu(bar, "Action1", "&Action");

    Logging1 = AddMenu(bar, "Logging1", "&Logging");
    AddBoundItem(Logging1, "cmdLogNewDef", "LogNewDef");
    cmdLogShowInfo = AddSubMenu(Logging1, "cmdLogShowInfo", "Show in Info Box");
    AddMenuClickItem(Logging1, "cmdOutputPath", "Root Folder...");
    AddMenuClickItem(Logging1, "cmdLogTimeSettings", "Time settings...");
    AddBoundItem(Logging1, "cmdDebugFiles", "DebugFiles");
    // Must stay the last fixed entry of this menu. LogDefinitionEntries takes every action behind
    // it for a log definition, so a fixed item added below would be treated as one and could be
    // removed.
    cmdLineLogFile = AddSeparator(Logging1, "cmdLineLogFile");

    Devices1 = AddMenu(bar, "Devices1", "&Devices");

    Options1 = AddMenu(bar, "Options1", "&Options");
    QMenu* decSepWin = AddSubMenu(Options1, "cmdDecSepWin", "Decimal separator window");
    AddBoundItem(decSepWin, "cmdWinPoint", "OptionDecSepWinPoint");
    AddBoundItem(decSepWin, "cmdWinComma", "OptionDecSepWinComma");
    QMenu* decSepLog = AddSubMenu(Options1, "cmdDecSepLog", "Decimal separator logfiles");
    AddBoundItem(decSepLog, "cmdLogPoint", "OptionDecSepLogPoint");
    AddBoundItem(decSepLog, "cmdLogComma", "OptionDecSepLogComma");
    QMenu* tempUnit = AddSubMenu(Options1, "cmdTempUnit", "Temperature unit");
    AddBoundItem(tempUnit, "cmdTempCelsius", "OptionTempUnitCelsius");
    AddBoundItem(tempUnit, "cmdTempFahrenheit", "OptionTempUnitFahrenheit");
    AddMenuClickItem(Options1, "cmdEmailNotifications", "Email Notifications...");
    AddMenuClickItem(Options1, "cmdConfigEmailServer", "Config Email Server...");
    AddMenuClickItem(Options1, "cmdBigNotifications", "Popup Message Notifications...");
    AddSeparator(Options1);
    AddMenuClickItem(Options1, "cmdSaveSettings", "Save Settings");

    Help1 = AddMenu(bar, "Help1", "&Help");
    QMenu* manual = AddSubMenu(Help1, "cmdUserManual", "User Manual");
    AddMenuClickItem(manual, "cmdUserManualEn", "English");
    AddMenuClickItem(manual, "cmdUsermanualDe", "German");
    AddSeparator(Help1);
    AddBoundItem(Help1, "cmdAbout", "HelpAbout");

    Intern1 = AddMenu(bar, "Intern1", "Intern");
    AddMenuClickItem(Intern1, "cmdIntern", "Intern: Test");
    AddMenuClickItem(Intern1, "cmdInternSendCmd", "Send Command");
    // Hides the title in the bar only; the menu and its items exist and can be shown later by
    // making this action visible.
    Intern1->menuAction()->setVisible(false);
}

// Session index and value are folded into one tag. Tag and handler must both match; the result is
// null when no action has that pair.
TMainAction* TMainForm::FindAction(std::int32_t sessionIndex, std::int32_t value, THandlerId handler) const {
    const std::int32_t tag = SessionTag(sessionIndex, value);
    for (TMainAction* action : ActionList1)
        if (action->Tag == tag && action->Handler == handler) return action;
    return nullptr;
}

TMainAction* TMainForm::ActionByName(const QString& name) const {
    for (TMainAction* action : ActionList1)
        if (action->objectName() == name) return action;
    return nullptr;
}

void TMainForm::SetActionHandler(THandlerId handler, THandler run) {
    // One function per handler: registering again replaces the earlier one, and an empty function
    // turns the command off.
    FHandlers[static_cast<std::size_t>(handler)] = std::move(run);
}

void TMainForm::ExecuteAction(TMainAction& action) {
    const THandler& run = FHandlers[static_cast<std::size_t>(action.Handler)];
    // A command without a function or refused here leaves no request to save, as nothing was
    // changed.
    if (!run || RefusedWhileOpening(action)) return;
    try {
        run(action);
    } catch (const std::exception& e) {
        // The exception ends here and does not reach Qt's event loop. The save is still requested,
        // since the handler may have changed something before it failed.
        DoException(&action, e);
    }
    // An action may change a source, a window, the logging or an option.
    RequestSaveSettings();
}

void TMainForm::SetActionChecked(TMainAction& action, bool checked) {
    action.setChecked(checked);
    // A group index of 0 or less means that the action belongs to no group.
    if (!checked || action.GroupIndex <= 0) return;
    // When B is checked while A of the same group is on, A is switched off here. A's toggled
    // signal then reports false, which the handler in AddAction ignores, so nothing comes back to
    // B.
    for (TMainAction* other : ActionList1)
        if (other != &action && other->GroupIndex == action.GroupIndex && other->isChecked())
            other->setChecked(false);
}

bool TMainForm::RefusedWhileOpening(const TMainAction& action) {
    // The cheap tests come first: with no open running, no tag has to be taken apart.
    if (FUserOpens.empty() || !TouchesSource(action.Handler)) return false;
    const std::int32_t n = SessionOfTag(action.Tag);
    // Only the source being opened is blocked. While source 1 opens, a command for source 2 still
    // runs.
    if (!OpeningByUser(n)) return false;
    // The open's thread holds the source: refused at once, as the source
    // itself refuses commands while it is being opened.
    std::string caption = action.text().toStdString();
    // The ampersand marks the menu's shortcut letter and would look odd in a message: "&Reset"
    // becomes "Reset".
    std::erase(caption, '&');
    RefuseWhileOpening(n, caption, "TMainForm.ExecuteAction " + action.objectName().toStdString());
    return true;
}

void TMainForm::RefuseWhileOpening(std::int32_t sessionIndex, const std::string& caption,
                                   const std::string& by) {
    // Reported twice on purpose: the debug log names the caller, the message list shows the user
    // the caption of the ignored command.
    TDebugConf::DebugLogError(CUserInput,
                              by + ": source " + std::to_string(sessionIndex) + " is being opened");
    AddError(sessionIndex, CCodeCommandRefused, 0, "Source is being opened, Command ignored: " + caption);
}
