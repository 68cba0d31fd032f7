/*
 * Carries out the menu actions around views, options, messages, log definitions and debug files.
 * BindViewActions ties the actions to their methods; those with a dialog run it through ShowModal
 * and apply the result only when it was accepted. Graphs and tables are opened and changed by the
 * same methods: a null window asks for a new one from CreateChildView, otherwise the given window
 * takes the choices. Window numbers in Tag and ActiveChild count from 1, while ChildAt and
 * ViewSettingsPrefix count from 0, hence the "- 1" in the calls.
 */
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "app/about.h"
#include "components/OVN_Channels.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/QTR_LogDialogs.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/allan/AllanWin.h"
#include "views/tables/DGXViewSelection.h"
#include "views/graphic/GraphicViewSelection.h"
#include "views/graphic/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/tables/IvcWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/RawWin.h"
#include "views/allan/TextAllanWin.h"
#include "views/tables/TextSensorWin.h"
#include "views/tables/TextViewSelection.h"
#include "views/tables/TextWin.h"
#include "views/tables/TextWinCounter.h"

namespace {

constexpr TDebugCategory CUserInput = 12;

// Image of a separator submenu: 2 for the point, 1 for the comma.
constexpr std::int32_t SeparatorImage(char separator) {
    return separator == '.' ? 2 : 1;
}

// Keeps one entry for each registry position, null ones included, so an index into this list is
// also the registry index. DebugFilesExecute relies on that and tests the entries for null.
std::vector<TSessionItem*> SessionList() {
    std::vector<TSessionItem*> sessions;
    if (TSessionRegistry* registry = GetSessionRegistry())
        for (std::int32_t i = 0; i < registry->Count(); ++i)
            sessions.push_back(registry->Get(i));
    return sessions;
}

// The channel grid of the dialog that holds the states for the window.
const TOVN_Channels* ChannelStateGrid(const TFormTextViewSelection& dialog, bool intervalCounter) {
    return intervalCounter ? dialog.ivcChannels : dialog.ovnChannels;
}

// Count, states, colours, ids, names and the selected channel of the table.
void ApplyChannelTable(TOVN_Channels* grid, const TOVN_ChannelData& table) {
    if (!grid) return;
    grid->SetChannelData(table);
    grid->SetMaxChannels(table.Count);
    grid->SetSelectedChannel(table.Selected);
}

} // namespace

void TMainForm::BindViewActions() {
    // Helper for the methods that take the action itself. The inner lambda copies the method
    // pointer, as it outlives this function.
    auto bind = [this](THandlerId id, void (TMainForm::*run)(TMainAction&)) {
        SetActionHandler(id, [this, run](TMainAction& action) { (this->*run)(action); });
    };
    // A table window runs the action as its component: a change of that window.
    SetActionHandler(THandlerId::ViewTextExecute, [this](TMainAction& action) {
        // Without the property the value is null, and ViewTextExecute then opens a new window.
        QObject* component = action.property(CActionComponentProperty).value<QObject*>();
        ViewTextExecute(dynamic_cast<TMDIChild*>(component));
    });
    // From the menu this makes a new window; an existing graph is changed through
    // ViewChangeExecute.
    SetActionHandler(THandlerId::ViewGraphicExecute, [this](TMainAction&) { ViewGraphicExecute(nullptr); });
    SetActionHandler(THandlerId::ViewDGXNewExecute, [this](TMainAction&) { ViewDGXNewExecute(); });
    SetActionHandler(THandlerId::GraphCenterExecute, [this](TMainAction&) { GraphCenterExecute(); });
    SetActionHandler(THandlerId::ViewChangeExecute, [this](TMainAction&) { ViewChangeExecute(); });
    bind(THandlerId::ViewMessagesExecute, &TMainForm::ViewMessagesExecute);
    bind(THandlerId::OptionDecSepExecute, &TMainForm::OptionDecSepExecute);
    bind(THandlerId::OptionTempUnitExecute, &TMainForm::OptionTempUnitExecute);
    bind(THandlerId::MessageClearExecute, &TMainForm::MessageClearExecute);
    bind(THandlerId::MessageSaveExecute, &TMainForm::MessageSaveExecute);
    bind(THandlerId::DebugFilesExecute, &TMainForm::DebugFilesExecute);
    bind(THandlerId::LogNewDefExecute, &TMainForm::LogNewDefExecute);
    bind(THandlerId::HelpAboutExecute, &TMainForm::HelpAboutExecute);
}

void TMainForm::SetMenuImage(const char* menuName, std::int32_t image) {
    // The menu is found by its object name; an unknown name changes nothing. ImageIndex is stored
    // even when the list has no such image, and the icon then stays as it was.
    auto* menu = findChild<QMenu*>(menuName);
    if (!menu) return;
    QAction* entry = menu->menuAction();
    entry->setProperty("ImageIndex", image);
    if (image >= 0 && image < ImageList1.size()) entry->setIcon(ImageList1[image]);
}

// Made on first use and then kept, so later calls share the dialog object and whatever it still
// holds.
TFormTextViewSelection& TMainForm::TextViewSelection() {
    // Parented to this window, which frees it.
    if (!FFormTextViewSelection) FFormTextViewSelection = new TFormTextViewSelection(this);
    return *FFormTextViewSelection;
}

TFormGraphicViewSelection& TMainForm::GraphicViewSelection() {
    if (!FFormGraphicViewSelection) FFormGraphicViewSelection = new TFormGraphicViewSelection(this);
    return *FFormGraphicViewSelection;
}

void TMainForm::ViewChangeExecute() {
    // A closed or never activated entry leaves no sender: the dialog opens for a new window.
    TMDIChild* window = FChildRegistry->ChildAt(FChildRegistry->ActiveChild - 1);
    // Graph and Allan windows share one selection dialog. Other windows, and none at all, go to
    // ViewTextExecute, which itself turns away kinds it does not know.
    if (dynamic_cast<TGraphicChild*>(window) || dynamic_cast<TAllanChild*>(window))
        ViewGraphicExecute(window);
    else
        ViewTextExecute(window);
}

void TMainForm::ViewDGXNewExecute() {
    if (!FFormDGXViewSelection) FFormDGXViewSelection = new TFormDGXViewSelection(this);
    TFormDGXViewSelection& dialog = *FFormDGXViewSelection;
    // Filled anew on each call, because the dialog is kept and the sessions may have changed
    // since.
    dialog.FillSources(SessionList());
    if (ShowModal(dialog) != QDialog::Accepted || !dialog.SelectedSession) return;
    TMDIChild* window = CreateChildView(vtDGX, dialog.SelectedSession, false);
    if (!window) return;
    // The saved settings are read before the window is first shown. They go by position: a window
    // with Tag 3 reads with the prefix for 2.
    window->ReadSettings(*Settings, ViewSettingsPrefix(window->Tag() - 1));
    window->show();
}

void TMainForm::GraphCenterExecute() {
    // Unlike the window's own "Center" button, the menu command lets the user edit the values first.
    auto* graphic = dynamic_cast<TGraphicChild*>(FChildRegistry->ChildAt(FChildRegistry->ActiveChild - 1));
    if (graphic) graphic->Center();
}

// Opens or changes a graph or an Allan plot. It loads the dialog from the given window, runs it,
// makes a window if needed and then applies the choices in a fixed order: mode, saved settings,
// interval, channels, right side, title.
void TMainForm::ViewGraphicExecute(TMDIChild* sender) {
    auto* graphic = dynamic_cast<TGraphicChild*>(sender);
    auto* allan = dynamic_cast<TAllanChild*>(sender);
    TMDIChild* window = graphic ? static_cast<TMDIChild*>(graphic) : allan;
    TFormGraphicViewSelection& dialog = GraphicViewSelection();
    if (window) {
        dialog.SetNewWindow(false);
        dialog.FillSources(SessionList());
        if (dialog.LabelChildCaption)
            dialog.LabelChildCaption->setText(QString::fromStdString(window->CaptionText));
        if (graphic) {
            dialog.cbAdjust256->show();
            dialog.cbAdjust256->setChecked(graphic->GetAdjustWidth256());
            dialog.SetChannelSelection(1, graphic->GetChannelData(), graphic->GetGraphicMode());
            dialog.SetChannelSelection(2, graphic->GetChannelData2nd(), graphic->GetGraphicModeRight());
        } else {
            dialog.cbAdjust256->hide();
            // 8 stands for the Allan plot in the dialog's mode number; the graph modes lie below
            // it. The same limit decides further down which window is made.
            dialog.SetChannelSelection(1, allan->GetChannelData(), 8);
            dialog.SetAllanMode(allan->AllanMode);
        }
        dialog.SetSessions(window->GetSession(), window->GetSecondSession());
    } else {
        dialog.SetNewWindow(true);
        dialog.FillSources(SessionList());
    }
    // The display tick runs during the dialog and may close the window (its session went).
    const QPointer<TMDIChild> changed = window;
    // For a new window changed is null from the start, so its null test counts only when there was
    // a window. If that window died during the dialog, graphic and allan point to nothing valid
    // either, and the code below must not run.
    if (ShowModal(dialog) != QDialog::Accepted || (window && !changed)) return;

    TOVN_ChannelData table;
    std::int32_t mode = 0;
    dialog.GetChannelSelection(1, table, mode);
    TDebugConf::DebugLog(5, "TMainForm.ViewGraphicExecute Left-MaxChannels: ovnChannel=" +
                                std::to_string(table.Count));
    // Taken before window is set below. It later limits the reading of saved graph settings to a
    // new window, so that an existing graph keeps its own.
    const bool created = window == nullptr;
    // A window is made only when the given one is not already of the kind that the mode asks for:
    // below 8 a graph, from 8 on an Allan plot.
    if (!graphic && mode < 8) {
        graphic = dynamic_cast<TGraphicChild*>(CreateChildView(vtGraphic, dialog.GetLeftSession(), false));
        window = graphic;
    } else if (!allan && mode >= 8) {
        allan = dynamic_cast<TAllanChild*>(CreateChildView(vtAllan, dialog.GetLeftSession(), false));
        window = allan;
    }
    if (!window) return;
    if (graphic) {
        graphic->SetAdjustWidth256(dialog.cbAdjust256->isChecked());
        graphic->SetGraphicMode(static_cast<TGraphicMode>(mode));
        if (created) graphic->ReadSettings(*Settings, ViewSettingsPrefix(graphic->Tag() - 1));
        graphic->SetVirtualChannels(dialog.IsVirtual());
    } else {
        allan->SetAllanMode(dialog.GetAllanMode());
        UpdateSameCaptionNumbers();
        // The Allan window's keys are read again on a change too.
        allan->ReadSettings(*Settings, ViewSettingsPrefix(allan->Tag() - 1));
        allan->SetVirtualChannels(dialog.IsVirtual());
    }
    // Only a counter with a positive interval sets the time base; for other sources, or an
    // interval of 0, the window keeps the value it has.
    if (TSessionItem* base = window->GetSession();
        base && base->SessionType == stCounter && base->GetInterval() > 0) {
        if (graphic)
            graphic->SetIntervalMs(base->GetInterval());
        else
            allan->SetIntervalMs(base->GetInterval());
    }
    // Comes after ReadSettings, so the channels picked in the dialog win over saved ones.
    ApplyChannelTable(graphic ? graphic->LeftChannels : allan->OVNChannels, table);
    if (graphic) {
        // Passed on even when null, so that a former second session does not stay. The right mode
        // and channels are applied only if the window then has a second session.
        graphic->SetSecondSession(dialog.GetRightSession());
        if (graphic->GetSecondSession()) {
            TOVN_ChannelData right;
            std::int32_t rightMode = 0;
            dialog.GetChannelSelection(2, right, rightMode);
            TDebugConf::DebugLog(5, "TMainForm.ViewGraphicExecute Right-MaxChannels: ovnChannel=" +
                                        std::to_string(right.Count));
            graphic->SetGraphicModeRight(static_cast<TGraphicMode>(rightMode));
            ApplyChannelTable(graphic->RightChannels, right);
        }
    }
    const std::string title = dialog.GetWindowTitle();
    // A new title can alter which windows share a caption, so the numbers that tell them apart are
    // worked out again.
    if (title != window->Title) {
        window->SetTitle(title);
        UpdateSameCaptionNumbers();
    }
    FChildRegistry->MenuUpdateWindow();
    window->show();
    SetActiveChild(window->Tag());
}

// Opens or changes a table window. An existing window keeps its kind and its session and takes
// only columns, channels, Allan mode and title from the dialog; the chosen source and kind count
// for a new window alone.
void TMainForm::ViewTextExecute(TMDIChild* sender) {
    auto* text = dynamic_cast<TTextChild*>(sender);
    auto* ivc = dynamic_cast<TIvcChild*>(sender);
    auto* allan = dynamic_cast<TTextAllanChild*>(sender);
    auto* raw = dynamic_cast<TRawChild*>(sender);
    auto* sensor = dynamic_cast<TTextSensorChild*>(sender);
    // Null means a new window; a window of another kind, such as a graph, ends the call before the
    // dialog appears.
    if (sender && !text && !ivc && !allan && !raw && !sensor) return;
    TFormTextViewSelection& dialog = TextViewSelection();
    TMDIChild* window = sender;
    if (window) {
        dialog.SetNewWindow(false);
        // For an interval window the session comes from IVCSession, for the others from
        // GetSession.
        dialog.SetSession(ivc ? ivc->IVCSession : window->GetSession());
        if (ivc) {
            if (window->VirtualChannels)
                dialog.SelectIvcVirtual();
            else
                dialog.SelectIvcStandard();
        } else if (allan) {
            if (window->VirtualChannels)
                dialog.SelectADEVVirtual();
            else
                dialog.SelectADEV();
            dialog.SetAllanMode(allan->AllanMode);
        } else if (text) {
            if (window->VirtualChannels)
                dialog.SelectPhmVirtual();
            else
                dialog.SelectPhmStandard();
        } else if (sensor) {
            dialog.DisablePhmType();
        } else {
            dialog.SelectRawData();
        }
        const TOVN_ChannelData channels = window->GetChannelData();
        // For virtual channels the window's count is not passed on as the dialog's limit.
        if (!window->VirtualChannels) dialog.SetMaxChannels(channels.Count);
        dialog.SetChannelSelection(channels);
        if (text && dialog.LabelChildCaption)
            dialog.LabelChildCaption->setText(QString::fromStdString(window->CaptionText));
        dialog.SetColumns(window->GetColumns());
        dialog.SetWindowTitle(window->Title);
    } else {
        dialog.SetNewWindow(true);
        dialog.FillSources(SessionList());
    }
    const QPointer<TMDIChild> changed = window;
    if (ShowModal(dialog) != QDialog::Accepted || (window && !changed)) return;

    TSessionItem* session = dialog.ChosenSession;
    const std::vector<bool> columns = dialog.GetColumns();
    const std::string title = dialog.GetWindowTitle();
    // Decides later which channel grid of the dialog is read. A changed window settles it here, a
    // new one when its kind is chosen.
    bool intervalCounter = ivc != nullptr;
    // A new window reads its keys as it is made; the dialog's choices come after
    // them, or the keys of a fresh position would clear the chosen columns.
    auto create = [this](std::int32_t viewType, TSessionItem* on) {
        TMDIChild* created = CreateChildView(viewType, on, false);
        if (created) created->ReadSettings(*Settings, ViewSettingsPrefix(created->Tag() - 1));
        return created;
    };
    if (window) {
        window->SetColumns(columns);
    } else {
        if (!session) return;
        // A sensor source has only its table; the counter choices of the dialog
        // keep whatever was checked for the last counter.
        if (dialog.IsSensorSource()) {
            window = create(vtTextSensor, session);
        } else if (dialog.IsPhmStandard() || dialog.IsPhmVirtual()) {
            window = create(vtText, session);
            if (window) {
                window->SetVirtualChannels(dialog.IsPhmVirtual());
                window->SetColumns(columns);
            }
        } else if (dialog.IsRawData()) {
            window = create(vtRaw, session);
        } else if (dialog.IsADEV()) {
            window = create(vtAllanText, session);
            if (auto* created = dynamic_cast<TTextAllanChild*>(window)) {
                created->SetColumns(columns);
                created->SetIntervalMs(session->GetInterval());
            }
        } else if (dialog.IsIvcStandard() || dialog.IsIvcVirtual()) {
            // A counter showing both parts keeps its interval data in its copy session.
            if (!CounterViewAccess().ShowsOnlyIVC(*session))
                if (TSessionItem* copy = GetSessionCopy(session->Index)) session = copy;
            window = create(vtIvc, session);
            intervalCounter = true;
            if (window) {
                window->SetVirtualChannels(dialog.IsIvcVirtual());
                window->SetColumns(columns);
            }
        }
        // Covers a window that could not be made as well as a dialog with no kind checked.
        if (!window) return;
    }
    if (auto* table = dynamic_cast<TTextAllanChild*>(window)) {
        table->SetAllanMode(dialog.GetAllanMode());
        UpdateSameCaptionNumbers();
    }
    if (title != window->Title) {
        window->SetTitle(title);
        UpdateSameCaptionNumbers();
    }
    FChildRegistry->MenuUpdateWindow();
    window->show();
    SetActiveChild(window->Tag());
    // Must follow SetActiveChild: TextChannelEnable has no window argument and acts on the active
    // one. Channels count from 1, and a maximum of 0 changes nothing.
    if (const TOVN_Channels* grid = ChannelStateGrid(dialog, intervalCounter)) {
        const TOVN_ChannelData states = grid->GetChannelData();
        for (std::int32_t i = 1; i <= grid->GetMaxChannels(); ++i)
            TextChannelEnable(i, states.GetEnabled(i));
    }
}

// Brings back the message window if there is one and makes it otherwise.
void TMainForm::ViewMessagesExecute(TMainAction&) {
    TMDIChild* window = MessageChild();
    if (!window) window = CreateChildView(vtMessage, nullptr, false);
    if (!window) return;
    // show() alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    SetActiveChild(window->Tag());
}

// Switches one channel in the active window. The casts find the table class to call; graphs and
// other windows without such a table are passed over.
void TMainForm::TextChannelEnable(std::int32_t channel, bool value) {
    TDebugConf::DebugLog(CUserInput, "TMainForm.TextChannelEnable Channel=" + std::to_string(channel) +
                                         ", Value=" + (value ? "True" : "False") +
                                         ", ActiveChild=" + std::to_string(ActiveChild()));
    TMDIChild* window = FChildRegistry->ChildAt(ActiveChild() - 1);
    if (!window) return;
    if (auto* allan = dynamic_cast<TTextAllanChild*>(window))
        allan->SetChannelEnabled(channel, value);
    else if (auto* text = dynamic_cast<TTextChild*>(window))
        text->SetChannelEnabled(channel, value);
    else if (auto* raw = dynamic_cast<TRawChild*>(window))
        raw->SetChannelEnabled(channel, value);
    else if (auto* ivc = dynamic_cast<TIvcChild*>(window))
        ivc->SetChannelEnabled(channel, value);
    else if (auto* sensor = dynamic_cast<TTextSensorChild*>(window))
        sensor->SetChannelEnabled(channel, value);
}

// The action's object name carries both choices, the target and the sign: "OptionDecSepLogComma"
// sets a comma for the log. An unknown name leaves before any check mark or option is touched.
void TMainForm::OptionDecSepExecute(TMainAction& action) {
    const QString name = action.objectName();
    std::uint32_t changes = 0;
    if (name == "OptionDecSepWinPoint" || name == "OptionDecSepWinComma") {
        const char separator = name.endsWith("Point") ? '.' : ',';
        TDebugConf::DebugLog(CUserInput, std::string("TMainForm.OptionDecSepExecute: Win auf ") +
                                             (separator == '.' ? "Point" : "Comma"));
        Settings->SetDecSepWin(separator);
        SetMenuImage("cmdDecSepWin", SeparatorImage(separator));
        changes = 1;
    } else if (name == "OptionDecSepLogPoint" || name == "OptionDecSepLogComma") {
        const char separator = name.endsWith("Point") ? '.' : ',';
        TDebugConf::DebugLog(CUserInput, std::string("TMainForm.OptionDecSepExecute: Log auf ") +
                                             (separator == '.' ? "Point" : "Comma"));
        // The result says whether the log's time format changed along with the separator, which
        // UpdateOptions has to learn too: 10 is the 2 of the log change plus 8.
        const bool timeFormatChanged = Settings->SetDecSepLog(separator);
        SetMenuImage("cmdDecSepLog", SeparatorImage(separator));
        if (TSessionRegistry* sessions = GetSessionRegistry()) {
            // A source that the user's open holds takes it once the open has
            // ended: its layer waits for the open, and the window must not.
            for (std::int32_t i = 0; i < sessions->Count(); ++i)
                if (auto* counter = dynamic_cast<TOVNSessionItem*>(sessions->Get(i));
                    counter && !OpeningByUser(i))
                    counter->SetDecimalSeparator(separator);
        }
        changes = timeFormatChanged ? 10 : 2;
    } else {
        return;
    }
    SetActionChecked(action, true);
    UpdateOptions(changes);
}

void TMainForm::OptionTempUnitExecute(TMainAction& action) {
    std::int32_t unit = 0;
    if (action.objectName() == "OptionTempUnitCelsius")
        unit = 0;
    else if (action.objectName() == "OptionTempUnitFahrenheit")
        unit = 1;
    else
        return;
    Settings->SetTempUnit(unit);
    // The images follow those of the separators: Celsius, unit 0, takes image 3 and Fahrenheit,
    // unit 1, takes image 4.
    SetMenuImage("cmdTempUnit", unit + 3);
    SetActionChecked(action, true);
    UpdateOptions(4);
}

void TMainForm::MessageClearExecute(TMainAction&) {
    TDebugConf::DebugLog(CUserInput, "TMainForm.MessageClearExecute");
    FMessageList.Clear();
    // The list belongs to the form and the window only displays it, so an open window has to be
    // refreshed.
    if (TMessageChild* window = MessageChild()) window->UpdateDisplay(&FMessageList);
}

void TMainForm::MessageSaveExecute(TMainAction&) {
    TDebugConf::DebugLog(CUserInput, "TMainForm.MessageSaveExecute");
    // Works on a copy taken before the dialog, so messages that arrive while the user picks a file
    // are not part of it.
    const std::vector<TMessageItem> messages = FMessageList.Copy();
    if (messages.empty()) {
        TDebugConf::DebugLogError(CUserInput, "TMainForm.MessageSaveExecute: No message to save");
        ShowErrorBox("No message to save", "Save Messages");
        return;
    }
    TSaveFileRequest request{"Save Messages", ".txt", "Messages.txt",
                             "text files (*.txt)|*.txt|all files|*.*"};
    // A ChooseSaveFile that is set takes the place of the built-in dialog. An empty name from
    // either counts as a cancel.
    const std::string fileName = ChooseSaveFile ? ChooseSaveFile(request) : DefaultChooseSaveFile(request);
    if (fileName.empty()) {
        TDebugConf::DebugLog(CUserInput, "TMainForm.MessageSaveExecute: canceled");
        return;
    }
    std::string text;
    // Each message is formatted with its predecessor at hand; the first has none. The pointers
    // stay valid because the copied list does not change in the loop.
    const TMessageItem* previous = nullptr;
    for (const TMessageItem& message : messages) {
        text += message.ToText(previous);
        text += '\n';
        previous = &message;
    }
    // Written whole, through a temporary beside it: a failing write keeps the old file.
    QSaveFile file(QString::fromStdString(fileName));
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The order matters: commit() replaces the target only after all bytes were taken. When a step
    // fails the rest is skipped, and the file object drops its temporary as it goes out of scope.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() ||
        !file.commit()) {
        TDebugConf::DebugLogError(CUserInput,
                                  "TMainForm.MessageSaveExecute: save to " + fileName + " failed");
        ShowErrorBox("Saving messages to \"" + fileName + "\" failed", "Save Messages");
        return;
    }
    TDebugConf::DebugLog(CUserInput, "TMainForm.MessageSaveExecute: saved to " + fileName);
}

std::string TMainForm::DefaultChooseSaveFile(const TSaveFileRequest& request) {
    QFileDialog dialog(this, QString::fromStdString(request.Title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Strips the dot, so ".txt" becomes "txt"; Qt appends the suffix when the user types a name
    // without one.
    dialog.setDefaultSuffix(QString::fromStdString(request.DefaultExt).remove('.'));
    dialog.selectFile(QString::fromStdString(request.FileName));
    dialog.setNameFilters({"text files (*.txt)", "all files (*)"});
    if (ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
}

void TMainForm::HelpAboutExecute(TMainAction&) {
    if (Forms && Forms->AboutBox) ShowModal(*Forms->AboutBox);
}

void TMainForm::LogNewDefExecute(TMainAction&) {
    if (!Forms || !Forms->FormLogFileDefinition || !MultiSampler) return;
    TFormLogFileDefinition& dialog = *Forms->FormLogFileDefinition;
    // Dialogs that the definition dialog runs itself go through the form's ShowModal as well.
    dialog.RunModal = [this](QDialog& modal) { return ShowModal(modal); };
    // The dialog is reused, so the former definition is removed before sources, folder and free
    // index are filled in.
    dialog.ClearDefinition();
    dialog.SetSessions(SessionList());
    dialog.Folder = Settings->GetLogRootFolder();
    dialog.DefIndex = MultiSampler->GetFreeDefinitionIndex();
    if (ShowModal(dialog) != QDialog::Accepted) return;
    std::unique_ptr<TLogDefinition> definition = dialog.GetLogDefinition();
    if (!definition) return;
    // Remembered before the move empties definition. The sampler has the object from then on, and
    // this pointer may be used only if the returned index is not negative.
    const TLogDefinition* added = definition.get();
    const std::int32_t index = MultiSampler->BaseAddDefinition(std::move(definition));
    if (index < 0) {
        // The sampler refused and freed it: no submenu may point at it.
        TDebugConf::DebugLogError(CUserInput, "TMainForm.LogNewDefExecute: no free definition slot");
        return;
    }
    SessionMenus().MenuLogAddDefinition(Logging1, index, *added);
    MenuLogUpdate();
    UpdateLogIndicator();
}

// Applies the debug selection in steps: the log ids of the sampler, the sessions and their copies,
// then the main log file, then the debug settings of each session with its info panel.
void TMainForm::DebugFilesExecute(TMainAction&) {
    if (!Forms || !Forms->FormDebugSelection) return;
    TFormDebugSelection& dialog = *Forms->FormDebugSelection;
    dialog.ReadDebugConf();
    if (ShowModal(dialog) != QDialog::Accepted) return;
    // Comes first, because MainLogId and the switches read below are taken from the reloaded
    // configuration.
    DebugConf->Reload();
    TDebugConf::DebugLog(CUserInput, "TMainForm.DebugFilesExecute");
    const std::int32_t mainLogId = DebugConf->MainLogId;

    // -1 stands for no log, here and for the sessions below.
    const std::int32_t samplerLogId = DebugConf->ReadBool("Sampler", false) ? mainLogId : -1;
    if (MultiSampler && samplerLogId != MultiSampler->GetLogId()) {
        TDebugConf::DebugLog(CUserInput, "TMainForm.DebugFilesExecute change MultiSampler.LogId=" +
                                             std::to_string(samplerLogId));
        MultiSampler->SetLogId(samplerLogId);
    }
    const std::vector<TSessionItem*> sessions = SessionList();
    // Looks up "Source" plus the session's index, such as "Source3", and falls back to category 9
    // when the key is missing. The copy flag only shows in the log line; a copy is looked up by
    // its own index.
    auto applyLogId = [&](TSessionItem* session, bool copy) {
        if (!session) return;
        const bool wanted =
            DebugConf->ReadBool("Source" + std::to_string(session->Index), DebugConf->IsEnabled(9));
        const std::int32_t logId = wanted ? mainLogId : -1;
        if (logId == session->LogId) return;
        TDebugConf::DebugLog(CUserInput, "TMainForm.DebugFilesExecute change Session[" +
                                             std::to_string(session->Index) + "/" +
                                             (copy ? "True" : "False") + "].LogId=" + std::to_string(logId));
        session->SetLogId(logId);
    };
    for (TSessionItem* session : sessions)
        applyLogId(session, false);
    if (TSessionRegistry* registry = GetSessionRegistry())
        for (TSessionItem* session : sessions)
            if (session) applyLogId(registry->FindCopy(session->Index), true);

    const std::string mainFile = Settings->GetDebugRootFolder() + ExeBaseName + ".txt";
    // 1 and 2 name the same file and differ only in the last flag; 0 passes no name. Any other
    // value leaves the main log as it is.
    switch (Settings->GetDebugLogMain()) {
    case 0:
        SetLogFile(mainLogId, std::string(), false);
        break;
    case 1:
        SetLogFile(mainLogId, mainFile, true);
        break;
    case 2:
        SetLogFile(mainLogId, mainFile, false);
        break;
    default:
        break;
    }

    // The dialog counts sources by the list position n, while messages and info panels go by
    // session->Index.
    for (std::size_t n = 0; n < sessions.size(); ++n) {
        TSessionItem* session = sessions[n];
        if (!session) continue;
        const auto source = static_cast<std::int32_t>(n);
        std::string pathError;
        // Set before Debug, so a changed level already finds the current folder.
        session->SetDebugPath(pathError, Settings->GetDebugRootFolder());
        const std::int32_t level = dialog.GetSourceDebugLevel(source);
        if (level != session->DebugLevel) {
            std::string error;
            session->Debug(error, level);
            // One session's failure is its own message; the others are still handled.
            if (!error.empty()) AddError(session->Index, 85, 0, "Session debug log failed: " + error);
        }
        session->DebugFlags(dialog.GetSourceReports(source), dialog.GetSourceLowLevel(source));
        auto* info = dynamic_cast<TInfoChild*>(GetInfoPanel(session->Index));
        if (auto* counter = dynamic_cast<TOVNSessionItem*>(session)) {
            if (dialog.GetSourceTestDataBin(source) != counter->FSaveBinaryData)
                counter->SetSaveBinaryData(dialog.GetSourceTestDataBin(source));
            if (dialog.GetSourceTestDataReport(source) != counter->FSaveReportData)
                counter->SetSaveReportData(dialog.GetSourceTestDataReport(source));
            if (dialog.GetSourceStreamLevel(source) != counter->FDebugStream)
                counter->SetDebugStream(dialog.GetSourceStreamLevel(source));
            // Shows what the counter holds now, not what the dialog asked for.
            if (info)
                info->SetDebugSelection(counter->DebugLevel, counter->FDebugStream, counter->FSaveReportData);
        } else if (info) {
            // Other sessions have no stream level or test reports, so the panel gets 0 and false.
            info->SetDebugSelection(session->DebugLevel, 0, false);
        }
    }
    UpdateLogIndicator();
}

// Sets the debug options of one session directly, without the selection dialog. Stream level and
// test reports apply to counters only, and a setter is called only when its value differs.
void TMainForm::DebugEnable(std::int32_t sessionIndex, std::int32_t debugLevel, std::int32_t streamLevel,
                            bool testReports) {
    TDebugConf::DebugLog(CUserInput, "TMainForm.DebugEnable: sIndex=" + std::to_string(sessionIndex) +
                                         " aDebug=" + std::to_string(debugLevel) +
                                         " aStream=" + std::to_string(streamLevel) +
                                         " aTest=" + (testReports ? "True" : "False"));
    TSessionItem* session = GetSession(sessionIndex);
    if (!session) return;
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    if (OpeningByUser(sessionIndex)) {
        // The source's layer waits for the open before it changes its debug
        // files: refused at once, and the controls show what still holds.
        const char* control = debugLevel != session->DebugLevel                 ? "Debug"
                              : counter && streamLevel != counter->FDebugStream ? "Stream"
                                                                                : "Test Reports";
        // One control is named, the first that differs in the order Debug, Stream, Test Reports.
        RefuseWhileOpening(sessionIndex, control, "TMainForm.DebugEnable");
        if (auto* info = dynamic_cast<TInfoChild*>(GetInfoPanel(sessionIndex)))
            info->SetDebugSelection(session->DebugLevel, counter ? counter->FDebugStream : 0,
                                    counter && counter->FSaveReportData);
        return;
    }
    if (debugLevel != session->DebugLevel) {
        std::string error;
        session->Debug(error, debugLevel);
        if (!error.empty()) AddError(session->Index, 85, 0, "Session debug log failed: " + error);
    }
    if (counter) {
        if (streamLevel != counter->FDebugStream) counter->SetDebugStream(streamLevel);
        if (testReports != counter->FSaveReportData) counter->SetSaveReportData(testReports);
    }
    // The selection dialog covers the same sessions, so its sources are set again after the
    // change.
    if (Forms && Forms->FormDebugSelection) Forms->FormDebugSelection->SetSources(GetSessionRegistry());
    UpdateLogIndicator();
}
