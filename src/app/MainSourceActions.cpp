/*
 * Carries out the menu actions on measuring sources, from creating one to editing its channels and
 * alarms. A handler finds its session through the Tag of the action, gives up quietly if the
 * session or dialog is not there, and where there is something to ask runs a modal dialog before
 * it writes the result to the session. Removals, and changes that touch the session type or open
 * string, are not carried out in the handler: they wait in SourceRequests, keyed by session index.
 * Lighter changes go straight to ApplySourceChange. A new source is put into the registry first
 * and opened after that, and it is taken out again if the open fails. Clock alarm definitions are
 * shared with the report thread, so they are read and written under the registry lock.
 */
#include <QComboBox>
#include <QDialog>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/allan/AllanConfigForm.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/TextWin.h"

namespace {

// SourceNewExecute logs under CMain when it restores a source and under CSource when the user asks
// for a new one.
constexpr TDebugCategory CMain = 5;
constexpr TDebugCategory CSource = 12;
constexpr std::int32_t CCodeNoOpenString = 86;
// The two reasons are passed to MultiSampler->UpdateSession: CReasonHeader after names change,
// CReasonVirtual after virtual channel definitions change.
constexpr std::int32_t CReasonHeader = 2;
constexpr std::int32_t CReasonVirtual = 6;
// Exclusive bound for the Allan decay: 99 is taken, 100 is refused.
constexpr std::int32_t CDecayLimit = 100;
// Cyan, magenta, teal, dark red in blue-green-red order.
constexpr std::array<std::int32_t, 4> CNewSourceColors{0xFFFF00, 0xFF00FF, 0x808000, 0x000080};

// Gives the lowest slot without a session, so the gap left by a removed source is filled before
// the registry grows. With slots 0 and 2 taken and a count of 3 the result is 1; with no gap it is
// the count itself, one past the last slot.
std::int32_t FirstFreeIndex(TSessionRegistry& sessions) {
    const std::int32_t count = sessions.Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (!sessions.Get(i)) return i;
    return count;
}

// The name is used for more than logging: SourceVirtualChannelsExecute picks the channel set by
// it.
std::string Sender(const TMainAction& action) {
    return action.objectName().toStdString();
}

// Accepts a null session, so handlers can log before they check it. "3/False" therefore stands for
// a session 3 that is no copy as well as for no session at all.
std::string SessionAndCopy(std::int32_t n, const TSessionItem* session) {
    return std::to_string(n) + "/" + (session && session->IsCopy ? "True" : "False");
}

// The transmit choice that leaves the device as it is: 1..23 for that many
// channels, 0 (all) otherwise.
std::int32_t CurrentTransmitChoice(TSessionItem& session) {
    // A session without a data manager counts as 0 channels. A count of 8 gives 8, while 24 is
    // outside the range and gives 0.
    TDataManagement* data = session.GetDataManager();
    const std::int32_t count = data ? data->GetChannelCount() : 0;
    return count >= 1 && count <= 23 ? count : 0;
}

// A connection whose devices this build lacks would give a source that never
// gets data: the text that says so, empty when the devices exist.
std::string MissingDevices(std::int32_t connectionType) {
    // Only the two connection types tested here depend on an optional device factory; any other
    // type yields the empty text and passes.
    const TSourceDeviceFactory& factory = DefaultSourceDeviceFactory();
    if (connectionType == ctTCPServer && !factory.TcpDevice) return "TCP client devices are not available";
    if (connectionType == ctArchive && !factory.ArchiveDevice) return "TCP archive devices are not available";
    return std::string();
}

// True when the dialog's connection can be had; otherwise the user is told.
bool ConnectionAvailable(const TFormConnectionSettings& dialog, TDebugCategory category, const char* caller) {
    // Called once the dialog has been accepted and before anything is written to a session, so a
    // refusal leaves the source as it was.
    const std::string missing = MissingDevices(dialog.GetConnectionType());
    if (missing.empty()) return true;
    TDebugConf::DebugLog(category, std::string("TMainForm.") + caller + ": " + missing);
    ShowErrorBox(missing, CAppName);
    return false;
}

// Stacks the windows of a column downwards from (Left, Top) and returns the
// column's width. A frame the platform has not drawn yet is taken as the
// window plus a title bar of TitleHeight and side borders of SideBorders.
std::int32_t StackColumn(const std::vector<TMDIChild*>& column, std::int32_t left, std::int32_t top,
                         std::int32_t titleHeight, std::int32_t sideBorders) {
    // For a window of 400 by 300 whose frame is not drawn yet, with a title height of 20 and
    // borders of 8, the next window starts 320 lower and the column is at least 408 wide.
    std::int32_t width = 0;
    for (TMDIChild* window : column) {
        // Callers pass windows that could not be created as null. They take no room, and a column
        // of nulls has width 0.
        if (!window) continue;
        window->move(left, top);
        const QRect frame = window->frameGeometry();
        top += std::max(frame.height(), window->height() + titleHeight);
        width = std::max({width, frame.width(), window->width() + sideBorders});
    }
    return width;
}

// What the source is now, as its connection dialog shows it.
TSourceChange SourceStateOf(TSessionItem& session) {
    // Null for a session that is not a counter; the three counter options below then read as
    // false.
    const auto* counter = dynamic_cast<const TOVNSessionItem*>(&session);
    TSourceChange state;
    state.SessionType = session.SessionType;
    state.OpenString = session.GetOpenString();
    state.ConnectionType = session.ConnectionType;
    state.Color = session.GetColor();
    state.FriendlyName = session.GetFriendlyName();
    state.ClearBuffer = counter && counter->ClearBuffer;
    state.UseDeviceCalibration = counter && counter->UseDeviceCalibration;
    state.Ref20MHz = counter && counter->Ref20MHz;
    // An untouched choice must not send a channel selection to a running
    // device; a served source has none to choose: it shows "all".
    state.TransmitChannels = TakesDeviceCommands(state.OpenString) ? CurrentTransmitChoice(session) : 0;
    return state;
}

} // namespace

// Fills the same fields from the dialog that SourceStateOf fills from the session. A field added
// to TSourceChange has to be set in both, or a change would carry its default instead of the real
// value.
TSourceChange SourceChangeOf(const TFormConnectionSettings& dialog) {
    TSourceChange change;
    change.SessionType = dialog.GetSessionType();
    change.OpenString = dialog.GetOpenString();
    change.ConnectionType = dialog.GetConnectionType();
    change.Color = dialog.GetColor();
    change.FriendlyName = dialog.GetFriendlyName();
    change.ClearBuffer = dialog.ClearTransmitBuffer;
    change.UseDeviceCalibration = dialog.UseDefaultCalib;
    change.Ref20MHz = dialog.Ref20MHz;
    change.TransmitChannels = dialog.GetTransmitChannels();
    return change;
}

// Queues the removal by index and destroys nothing, so the session reference stays usable for the
// caller. Asking twice for the same source leaves a single removal in the queue.
void TMainForm::RequestSourceRemove(const TSessionItem& session) {
    const std::int32_t n = session.Index;
    if (RemovalRequested(n)) return;
    // The source goes: a change of it still waiting has nothing left to change.
    std::erase_if(SourceRequests, [n](const TSourceRequest& r) { return r.Index == n; });
    SourceRequests.push_back(TSourceRequest{n, true, {}});
}

// Appends without merging, so several changes of one source can wait at once, in the order they
// were asked for.
void TMainForm::RequestSourceChange(const TSessionItem& session, TSourceChange change) {
    SourceRequests.push_back(TSourceRequest{session.Index, false, std::move(change)});
}

bool TMainForm::RemovalRequested(std::int32_t index) const {
    return std::any_of(SourceRequests.begin(), SourceRequests.end(),
                       [index](const TSourceRequest& r) { return r.Index == index && r.Remove; });
}

// Searches from the back, so the newest of several waiting changes is found; removals are passed
// over. The pointer leads into SourceRequests and must not be kept across anything that may alter
// that list. SourceChangeExecute copies the value before it opens its dialog for this reason.
const TSourceChange* TMainForm::WaitingChange(std::int32_t index) const {
    const auto at = std::find_if(SourceRequests.rbegin(), SourceRequests.rend(),
                                 [index](const TSourceRequest& r) { return r.Index == index && !r.Remove; });
    return at == SourceRequests.rend() ? nullptr : &at->Change;
}

// Counts changes and removals alike, unlike RemovalRequested, which looks for removals only.
bool TMainForm::RequestWaiting(std::int32_t index) const {
    return std::any_of(SourceRequests.begin(), SourceRequests.end(),
                       [index](const TSourceRequest& r) { return r.Index == index; });
}

void TMainForm::BindSourceActions() {
    // Bound apart from the table because it takes a flag instead of the action; false marks a
    // request by the user, not a restore.
    SetActionHandler(THandlerId::SourceNewExecute, [this](TMainAction&) { SourceNewExecute(false); });
    const std::pair<THandlerId, void (TMainForm::*)(TMainAction&)> handlers[] = {
        {THandlerId::SourceChangeExecute, &TMainForm::SourceChangeExecute},
        {THandlerId::SourceRemoveExecute, &TMainForm::SourceRemoveExecute},
        {THandlerId::SourceReOpenExecute, &TMainForm::SourceReOpenExecute},
        {THandlerId::SourceChannelExecute, &TMainForm::SourceChannelExecute},
        {THandlerId::SourceClockAlarmExecute, &TMainForm::SourceClockAlarmExecute},
        {THandlerId::SourceDigitalInputsExecute, &TMainForm::SourceDigitalInputsExecute},
        {THandlerId::SourceAllanRestartExecute, &TMainForm::SourceAllanRestartExecute},
        {THandlerId::SourceAllanClearPersistExecute, &TMainForm::SourceAllanClearPersistExecute},
        {THandlerId::SourceAllanConfigExecute, &TMainForm::SourceAllanConfigExecute},
        {THandlerId::SourceSensorAlarmExecute, &TMainForm::SourceSensorAlarmExecute},
        {THandlerId::SourceVirtualChannelsExecute, &TMainForm::SourceVirtualChannelsExecute},
    };
    // The member pointer is captured by value, so the stored handlers do not depend on the local
    // table, which is gone when this method returns.
    for (const auto& [id, handler] : handlers)
        SetActionHandler(id, [this, handler](TMainAction& action) { (this->*handler)(action); });
}

// Returns null when the forms or this dialog do not exist, so callers have to check the result
// before use.
TFormConnectionSettings* TMainForm::ConnectionSettings() const {
    TFormConnectionSettings* dialog = Forms ? Forms->FormConnectionSettings.get() : nullptr;
    // Sensor types are offered only when sensor sessions can be made; picking
    // one that cannot be created would leave the user with nothing.
    if (dialog && dialog->ComboSession) {
        // The list is rebuilt only when its length does not fit what can be created: at most one
        // entry stands for counters alone, more for a list with sensors. The argument is a bit
        // mask of session types, with one bit for the counter against the three lowest bits.
        const bool sensors = static_cast<bool>(SensorSessionFactory);
        const int listed = dialog->ComboSession->count();
        if (!sensors && listed > 1) dialog->UpdateComboSession(1u << stCounter);
        if (sensors && listed <= 1) dialog->UpdateComboSession(7u);
    }
    return dialog;
}

// Creates a source in the first free slot and returns it, or null when the user cancels, the
// connection is unavailable or the device does not open. The registry owns the returned session.
// The restore flag changes only the log category and keeps the default windows from being opened;
// whether the dialog appears depends on the open string.
TSessionItem* TMainForm::SourceNewExecute(bool restore) {
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions || !Settings) return nullptr;
    const TDebugCategory category = restore ? CMain : CSource;
    const std::int32_t n = FirstFreeIndex(*sessions);
    const std::string prefix = "Session_" + std::to_string(n) + "_";
    TDebugConf::DebugLog(category, "TMainForm.SourceNewExecute sIndex=" + std::to_string(n));
    try {
        // For slot 2 this reads "Session_2_SessionType", with the counter type as the fallback.
        const std::int32_t storedType = Settings->ReadIntegerOr(prefix + "SessionType", stCounter);
        // Owned locally until Put, so each early return and each exception before that point frees
        // the session and leaves the slot empty.
        std::unique_ptr<TSessionItem> session(CreateSession(storedType, n));
        if (!session) return nullptr;
        TFormConnectionSettings* dialog = nullptr;
        // A session that already has an open string needs no questions. The dialog pointer then
        // stays null, which also skips the error entry and the channel transmit further down.
        if (session->GetOpenString().empty()) {
            dialog = ConnectionSettings();
            if (!dialog) return nullptr;
            std::int32_t color = session->GetColor();
            // A colour still at its default is replaced by one picked by slot, so neighbouring
            // sources differ: slot 5 gives 5 % 4 = 1, the second entry, and slot 4 starts again
            // with the first.
            if (color == CDefaultSessionColor) color = CNewSourceColors[static_cast<std::size_t>(n % 4)];
            const std::int32_t connectionType = session->ConnectionType == -1 ? 0 : session->ConnectionType;
            dialog->SetOpenParams(session->GetOpenString(), connectionType, color, session->GetFriendlyName(),
                                  session->SessionType);
            dialog->SetTransmitChannels(0);
            dialog->UseDefaultCalib = false;
            dialog->Ref20MHz = false;
            dialog->ClearTransmitBuffer = session->SessionType == stCounter;
            dialog->SetProfiMode(Profi);
            if (ShowModal(*dialog) != QDialog::Accepted) {
                TDebugConf::DebugLog(category, "TMainForm.SourceNewExecute: cancel");
                return nullptr;
            }
            if (!ConnectionAvailable(*dialog, category, "SourceNewExecute")) return nullptr;
            // The type is fixed when a session is created, so another choice needs a new object.
            // The old one is destroyed first and the stored keys of the slot are deleted before
            // the new one is made, so that it cannot start from values saved for the former type.
            if (dialog->GetSessionType() != session->SessionType) {
                session.reset();
                Settings->DeleteKeysWithPrefix(prefix);
                session.reset(CreateSession(dialog->GetSessionType(), n));
                if (!session) return nullptr;
            }
            session->SetOpenParams(dialog->GetOpenString(), dialog->GetConnectionType(),
                                   static_cast<TColor>(dialog->GetColor()), dialog->GetFriendlyName());
            // These options exist on counter sessions only; for another type the dialog's values
            // are dropped.
            if (auto* counter = dynamic_cast<TOVNSessionItem*>(session.get())) {
                counter->ClearBuffer = dialog->ClearTransmitBuffer;
                counter->SetUseDeviceCalibration(dialog->UseDefaultCalib);
                counter->SetRef20MHz(dialog->Ref20MHz);
            }
        }
        // The plain pointer is taken before the move, which leaves the unique_ptr empty.
        TSessionItem* created = session.get();
        sessions->Put(n, std::move(session));
        // An accepted dialog can still give no open string. That is recorded as an error with the
        // dialog's own explanation, and the source stays registered.
        if (dialog && created->GetOpenString().empty())
            AddError(n, CCodeNoOpenString, 0, dialog->GetOpenStringError());
        CreateSessionControls(*created);
        // Before the program has started, the source is only registered and given its controls; no
        // device is opened and no windows are made here.
        if (!Started) return created;

        if (!OpenDevice(*created, false)) {
            TDebugConf::DebugLogError(0, "TMainForm.SourceNewExecute: Open failed -> remove session");
            // Undoes the Put above. The session must not be touched after this call.
            RemoveSession(*created, nullptr);
            return nullptr;
        }
        const std::string openString = created->GetOpenString();
        // A choice of 0 stands for all channels and sends nothing to a newly opened device; only
        // an explicit count is transmitted.
        if (dialog && dialog->GetTransmitChannels() > 0 && !openString.empty() && openString != "none")
            DoChannelTransmit(n, dialog->GetTransmitChannels());
        UpdateSessionDependents();
        if (!restore && openString != "none") OpenDefaultWindows(*created);
        return created;
    } catch (const std::exception&) {
        TDebugConf::DebugLog(category, "TMainForm.SourceNewExecute sIndex=" + std::to_string(n) + " failed");
        throw;
    }
}

// Gives a new source its first set of windows. A sensor gets a table above a plot in one column; a
// counter gets its plots in a left column and its tables in a right one, with the phase or
// interval half left out when the device has only the other.
void TMainForm::OpenDefaultWindows(TSessionItem& session) {
    // Every window made here is shown once placed: a new source must be seen at once.
    std::vector<TMDIChild*> made;
    auto create = [&](std::int32_t viewId, TSessionItem* base) {
        TMDIChild* window = CreateChildView(viewId, base, false);
        if (!window) return window;
        made.push_back(window);
        // The keys of its position first (cascade by session, grid sizes, the
        // prefix it saves under); without keys of its own the window stays where
        // new windows open. Columns and mode are set on top of them.
        if (Settings) {
            try {
                // The prefix index is one below the window's tag, so tag 1 reads the keys of
                // prefix 0. If reading fails, the window is kept and the source still gets the
                // rest of its set.
                window->ReadSettings(*Settings, ViewSettingsPrefix(window->Tag() - 1));
            } catch (const std::exception& e) {
                TDebugConf::DebugLogException("TMainForm.OpenDefaultWindows ReadSettings", e);
            }
        }
        return window;
    };
    // The first window made sets the corner for the whole group; with none made it is (0, 0).
    auto anchor = [&made]() { return made.empty() ? QPoint() : made.front()->pos(); };
    // The bar's side borders stand for those the windows get once shown.
    const std::int32_t borders = frameGeometry().width() - width();
    // Shown first: a shown window's frame tells how far the next one stands.
    auto showAll = [&made] {
        for (TMDIChild* window : made)
            window->show();
    };
    if (session.SessionType != stCounter) {
        TMDIChild* table = create(vtTextSensor, &session);
        // The cast also turns a failed creation into null, which StackColumn skips.
        auto* graphic = dynamic_cast<TGraphicChild*>(create(vtGraphic, &session));
        if (graphic) graphic->SetGraphicMode(gmSensor);
        showAll();
        StackColumn({table, graphic}, anchor().x(), anchor().y(), FCYCaption, borders);
    } else {
        auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
        // The channel counts come with the first data; only a fixed part counts here.
        const bool phase = !counter || !counter->FIVCOnly;
        const bool intervals = !counter || !counter->FPHMOnly;
        TMDIChild* text = nullptr;
        if (phase) {
            text = create(vtText, &session);
            if (text) text->SetColumns(TTextChild::GetDefaultColumns());
        }
        TMDIChild* ivc = intervals ? create(vtIvc, &session) : nullptr;
        TGraphicChild* freq = nullptr;
        if (phase) {
            freq = dynamic_cast<TGraphicChild*>(create(vtGraphic, &session));
            if (freq) {
                freq->SetGraphicMode(gmFreqAbs);
                // Without a positive interval the plot keeps the one it already has.
                if (session.GetInterval() > 0) freq->SetIntervalMs(session.GetInterval());
            }
        }
        TGraphicChild* diff = nullptr;
        if (intervals) {
            diff = dynamic_cast<TGraphicChild*>(create(vtGraphic, &session));
            if (diff) diff->SetGraphicMode(gmIVCdiff);
        }
        // The plots on the left, the tables to their right, as at a first start.
        const QPoint at = anchor();
        showAll();
        // With the corner at x = 10 and plots 408 wide, the tables start at x = 418. If no plot
        // was made the width is 0 and the tables move to the corner itself.
        const std::int32_t plots = StackColumn({freq, diff}, at.x(), at.y(), FCYCaption, borders);
        StackColumn({text, ivc}, at.x() + plots, at.y(), FCYCaption, borders);
        if (Profi) {
            // Made after showAll has run, so it has to be shown here by itself, and it stands
            // outside both columns.
            if (TMDIChild* beat = create(vtDebug, &session)) {
                beat->move(x(), StatusLabelTop());
                beat->show();
            }
        }
    }
}

void TMainForm::SourceChangeExecute(TMainAction& sender) {
    TDebugConf::DebugLog(CSource, "TMainForm.SourceChangeExecute.Sender=" + Sender(sender));
    const std::int32_t n = SessionOfTag(sender.Tag);
    TSessionItem* session = GetSession(n);
    TFormConnectionSettings* dialog = ConnectionSettings();
    if (!session || !dialog || RefusedDuringConfigWrite(*session, "Change Source")) return;
    // A change still waiting is what the source becomes: the user goes on from there.
    const TSourceChange* waiting = WaitingChange(n);
    // Copied by value because the waiting change may leave the queue while the dialog is open.
    const TSourceChange shown = waiting ? *waiting : SourceStateOf(*session);
    dialog->SetOpenParams(shown.OpenString, shown.ConnectionType, shown.Color, shown.FriendlyName,
                          shown.SessionType);
    dialog->ClearTransmitBuffer = shown.ClearBuffer;
    dialog->UseDefaultCalib = shown.UseDeviceCalibration;
    dialog->Ref20MHz = shown.Ref20MHz;
    dialog->SetTransmitChannels(shown.TransmitChannels);
    dialog->SetProfiMode(Profi);
    if (ShowModal(*dialog) != QDialog::Accepted) {
        TDebugConf::DebugLog(CSource, "TMainForm.SourceChangeExecute canceled");
        return;
    }
    if (!ConnectionAvailable(*dialog, CSource, "SourceChangeExecute")) return;
    // The dialog's event loop may have closed the program, or carried out
    // what waited for this source.
    session = FClosed ? nullptr : GetSession(n);
    if (!session) return;

    // A counter and not a flag, so that overlapping holders do not release each other.
    ++LockDisplayTimer;
    TDebugConf::DebugLog(CSource, "TMainForm.SourceChangeExecute LockDisplayTimer=" +
                                      std::to_string(LockDisplayTimer));
    struct TUnlock {
        TMainForm& Form;
        // Lowers the count on every way out below, whether by return or by exception.
        ~TUnlock() {
            --Form.LockDisplayTimer;
            TDebugConf::DebugLog(CSource, "TMainForm.SourceChangeExecute UnLockDisplayTimer=" +
                                              std::to_string(Form.LockDisplayTimer));
        }
    } unlock{*this};

    // Read once: the open below runs event loops, in which the dialog may serve another source.
    const TSourceChange change = SourceChangeOf(*dialog);
    // Behind what still waits for this source, in the order asked: the last
    // word wins. A source being opened is changed once its open has ended.
    if (OpeningByUser(n) || RequestWaiting(n) || change.SessionType != session->SessionType ||
        change.OpenString != session->GetOpenString()) {
        RequestSourceChange(*session, change);
        if (DisplayTimer) DisplayTimer->Start();
        TDebugConf::DebugLog(CSource, "TMainForm.SourceChangeExecute exit");
        return;
    }
    ApplySourceChange(*session, change, true);
}

// With open false only the stored parameters are written: no device is opened, no channel choice
// is sent and no view is refreshed. With open true an unconnected source is opened as well, and
// the menus and windows follow.
void TMainForm::ApplySourceChange(TSessionItem& session, const TSourceChange& change, bool open) {
    const std::int32_t n = session.Index;
    auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
    // Read before the open below, which can change the connection state.
    const bool reopen = !session.Connected;
    // The old name is needed for this comparison, so it has to come before SetOpenParams
    // overwrites it.
    if (open && change.FriendlyName != session.GetFriendlyName() && MultiSampler)
        MultiSampler->UpdateSession(n, false, CReasonHeader, "Header changed");
    session.SetOpenParams(change.OpenString, change.ConnectionType, static_cast<TColor>(change.Color),
                          change.FriendlyName);
    if (counter) {
        counter->ClearBuffer = change.ClearBuffer;
        counter->SetUseDeviceCalibration(change.UseDeviceCalibration);
        counter->SetRef20MHz(change.Ref20MHz);
    }
    if (!open) return;
    bool opened = true;
    if (reopen) {
        // A failed open does not remove the source, unlike in SourceNewExecute; it only skips the
        // channel choice, and the views are still refreshed.
        opened = OpenDevice(session, false);
        // Closed while the open waited: the close has saved the source.
        if (FClosed) return;
        if (ReportThread) ReportThread->RemoveSession(nullptr);
    }
    const std::int32_t choice = change.TransmitChannels;
    if (opened && change.OpenString != "none") {
        // After a reopen an explicit count is sent in any case. Otherwise the choice goes out only
        // if it differs from what the device delivers: with 8 channels running, 4 is sent and 8 is
        // not.
        if (reopen && choice > 0)
            DoChannelTransmit(n, choice);
        else if (TDataManagement* data = session.GetDataManager(); data && choice != data->GetChannelCount())
            DoChannelTransmit(n, choice);
    }
    UpdateSessionDependents();
    // Name and colour show in the menus, the info window and the captions.
    UpdateSession(session);
}

void TMainForm::SourceRemoveExecute(TMainAction& sender) {
    TDebugConf::DebugLog(CSource, "TMainForm.SourceRemoveExecute.Sender=" + Sender(sender));
    TSessionItem* session = GetSession(SessionOfTag(sender.Tag));
    if (!session || RefusedDuringConfigWrite(*session, "Remove Source")) return;
    // Only queues the request, so the session still exists when this handler returns.
    RequestSourceRemove(*session);
    // A timer that is already running is left alone, and DisplayTimerLastRun is set only when the
    // timer had to be started for this request.
    if (DisplayTimer && !DisplayTimer->IsActive()) {
        TDebugConf::DebugLog(CSource, "TMainForm.SourceRemoveExecute enable DisplayTimerLastRun");
        DisplayTimer->Start();
        DisplayTimerLastRun = true;
    }
}

void TMainForm::SourceReOpenExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    TDebugConf::DebugLog(CSource, "TMainForm.SourceReOpenExecute.Session=" + std::to_string(n));
    TSessionItem* session = GetSession(n);
    if (!session || RefusedDuringConfigWrite(*session, "Re-Open Source")) return;
    std::string names;
    Multi_GetDeviceList(names, 2);
    // The same session object is closed and opened again, so its index, settings and windows stay
    // attached. The result of the open is not evaluated here, and a failure does not remove the
    // source.
    session->CloseDevice(false);
    OpenDevice(*session, false);
}

void TMainForm::SourceChannelExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    TSessionItem* session = GetSession(n);
    TDebugConf::DebugLog(CSource, "TMainForm.SourceChannelExecute.Session=" + SessionAndCopy(n, session));
    TFormChannelColorName* dialog = Forms ? Forms->FormChannelColorName.get() : nullptr;
    if (!session || !dialog) return;
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    dialog->SetSession(session);
    if (ShowModal(*dialog) != QDialog::Accepted) return;
    TOVN_ChannelData channels;
    dialog->GetPHMChannels(channels);
    // When the dialog shows the interval channels first, the list returned by GetPHMChannels holds
    // interval channels. It must go to SetIVCChannels then, or it would overwrite the phase
    // channels.
    if (dialog->FirstIsIVC) {
        if (counter) counter->SetIVCChannels(channels);
    } else {
        session->SetChannels(channels);
        if (counter) {
            TOVN_ChannelData ivc;
            dialog->GetIVCChannels(ivc);
            counter->SetIVCChannels(ivc);
            // The session's copy keeps its own interval channels, so it has to be given the same
            // set to stay in step.
            if (auto* copy = dynamic_cast<TOVNSessionItem*>(GetSessionCopy(n))) copy->SetIVCChannels(ivc);
        }
    }
    // Only changed names touch the logged header; a change of colour alone needs just the refresh
    // below.
    if (dialog->NamesChanged && MultiSampler)
        MultiSampler->UpdateSession(n, false, CReasonHeader, "Header changed");
    UpdateSession(*session);
}

void TMainForm::SourceClockAlarmExecute(TMainAction& sender) {
    TOVNSessionItem* counter = GetOVNSession(SessionOfTag(sender.Tag));
    TFormClockAlarm* dialog = Forms ? Forms->FormClockAlarm.get() : nullptr;
    if (!counter || !counter->GetClockAlarms() || !dialog) return;
    const std::int32_t count = counter->PHM_DM ? counter->PHM_DM->GetChannelCount() : 0;
    std::vector<TColor> colors;
    // Channel numbers start at 1, so channel n lands at index n - 1. The list ends at the smaller
    // of the channel count and ItemCount, and is empty without phase data.
    for (std::int32_t n = 1; n <= count && n <= TClockAlarmDefs::ItemCount; ++n)
        colors.push_back(counter->Channels.GetColor(n));
    // The report thread checks every sample against these while it holds the lock.
    TSessionRegistry* sessions = GetSessionRegistry();
    {
        // Starts out unlocked and takes the mutex only if there is a registry. The inner block
        // releases it before the modal dialog, which would otherwise hold up the report thread for
        // as long as the user edits.
        std::unique_lock<std::recursive_mutex> lock;
        if (sessions) lock = std::unique_lock<std::recursive_mutex>(sessions->Lock());
        dialog->SetSession(TAlarmSession{counter->Index, counter->GetColor()}, colors,
                           *counter->GetClockAlarms());
    }
    if (ShowModal(*dialog) != QDialog::Accepted) return;
    // Taken again for the write, so the report thread cannot check a sample against half-copied
    // definitions. The user's edits are in the dialog's Defs until then, and a cancel leaves the
    // session's alarms unchanged.
    std::unique_lock<std::recursive_mutex> lock;
    if (sessions) lock = std::unique_lock<std::recursive_mutex>(sessions->Lock());
    dialog->Defs.AssignTo(*counter->GetClockAlarms());
}

void TMainForm::SourceDigitalInputsExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    TDebugConf::DebugLog(CSource, "TMainForm.SourceDigitalInputsExecute.Session=" + std::to_string(n));
    TOVNSessionItem* counter = GetOVNSession(n);
    TFormDigitalInputName* dialog = Forms ? Forms->FormDigitalInputName.get() : nullptr;
    if (!counter || !dialog) return;
    // SetSession paints ColorPanel in the session colour.
    dialog->SetSession(counter);
    // Nothing is copied back here; accepting only makes the views of the session show the result.
    if (ShowModal(*dialog) == QDialog::Accepted) UpdateSession(*counter);
}

void TMainForm::SourceAllanRestartExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    TOVNSessionItem* counter = GetOVNSession(n);
    // Logged before the check, so a request for a missing session leaves a trace too.
    TDebugConf::DebugLog(CSource,
                         "TMainForm.SourceAllanRestartExecute.Session=" + SessionAndCopy(n, counter));
    if (counter && counter->PHM_DM) counter->PHM_DM->ResetAllan();
}

void TMainForm::SourceAllanClearPersistExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    TOVNSessionItem* counter = GetOVNSession(n);
    TDebugConf::DebugLog(CSource,
                         "TMainForm.SourceAllanClearPersistExecute.Session=" + SessionAndCopy(n, counter));
    if (counter && counter->PHM_DM) counter->PHM_DM->ResetAllanPersist(-1);
}

// Created at first use and then reused, so it still holds the values of its last showing. A caller
// has to set the decay each time before it shows the dialog.
TFormAllanConfig& TMainForm::AllanConfig() {
    // Parented to this window, which frees it.
    if (!FFormAllanConfig) FFormAllanConfig = new TFormAllanConfig(this);
    return *FFormAllanConfig;
}

void TMainForm::SourceAllanConfigExecute(TMainAction& sender) {
    TOVNSessionItem* counter = GetOVNSession(SessionOfTag(sender.Tag));
    if (!counter || !counter->PHM_DM) return;
    TFormAllanConfig& dialog = AllanConfig();
    dialog.SetDecay(counter->PHM_DM->GetAllanDecayConst());
    if (ShowModal(dialog) != QDialog::Accepted) return;
    const std::int32_t decay = dialog.GetDecay();
    // The engines take any number; the dialog offers 0..99 only.
    if (decay < 0 || decay >= CDecayLimit) {
        TDebugConf::DebugLogError(CSource, "TMainForm.SourceAllanConfigExecute decay " +
                                               std::to_string(decay) + " out of range");
        return;
    }
    counter->PHM_DM->SetAllanDecayConst(decay);
}

void TMainForm::SourceSensorAlarmExecute(TMainAction& sender) {
    auto* sensor = GetSessionAs<TSensorSessionItem>(SessionOfTag(sender.Tag));
    TFormSensorRange* dialog = Forms ? Forms->FormSensorRange.get() : nullptr;
    if (!sensor || !dialog) return;
    // The dialog's layer cannot read a sensor session: it gets what it shows.
    TSensorRangeSource source;
    source.Session = TAlarmSession{sensor->Index, sensor->GetColor()};
    // Without a device the signal list stays empty, but the alarm options below can still be
    // edited.
    if (const auto device = sensor->GetSensorDevice()) {
        source.HasDevice = true;
        // Channels count from 1 and stop at CMaxRanges, the most a session keeps; the entry at
        // index 0 describes channel 1.
        for (std::int32_t n = 1; n <= device->ChannelCount && n <= TSensorSessionItem::CMaxRanges; ++n) {
            const TSensorRangeInfo range = sensor->GetRangeInfo(n);
            const std::int32_t kind = device->GetChannelKind(n);
            source.Signals.push_back(TSensorRangeSignal{
                sensor->Channels.GetColor(n), device->GetKindName(kind), device->GetSignalInfo(kind).UnitName,
                range.Min, range.Max, range.Warning});
        }
    }
    const TSensorAlarmParams alarm = sensor->GetAlarmParams();
    source.RepeatCount = alarm.RepeatCount;
    source.IdleMinutes = alarm.IdleMinutes;
    source.LogAlarms = alarm.AddToLog;
    dialog->SetSession(source);
    if (ShowModal(*dialog) != QDialog::Accepted) return;
    for (std::int32_t n = 1; n <= dialog->GetRangeCount(); ++n) {
        double min = 0.0;
        double max = 0.0;
        bool warning = false;
        // A range for which the dialog returns false is skipped, and the session keeps its former
        // limits for that channel.
        if (dialog->GetRange(n, min, max, warning)) sensor->SetRangeInfo(n, {min, max, warning});
    }
    std::int32_t repeatCount = 0;
    std::int32_t idleMinutes = 0;
    bool addLog = false;
    dialog->GetOptions(repeatCount, idleMinutes, addLog);
    sensor->SetAlarmParams(repeatCount, idleMinutes, addLog);
}

void TMainForm::SourceVirtualChannelsExecute(TMainAction& sender) {
    const std::int32_t n = SessionOfTag(sender.Tag);
    // One handler serves both channel sets and tells them apart by the capital letters "IVC" in
    // the action's object name. Renaming such an action would make it edit the other set.
    const bool ivcSet = Sender(sender).find("IVC") != std::string::npos;
    TOVNSessionItem* counter = GetOVNSession(n);
    TFormVirtualChannels* dialog = Forms ? Forms->FormVirtualChannels.get() : nullptr;
    if (!counter || !dialog) return;
    dialog->SetSession(counter, ivcSet);
    if (ShowModal(*dialog) != QDialog::Accepted) return;
    // The views are refreshed after every accepted dialog; the sampler is told only if a
    // definition really changed.
    UpdateSession(*counter);
    if (!dialog->Changed || !MultiSampler) return;
    MultiSampler->UpdateSession(n, false, CReasonVirtual, "Virtual definitions changed");
    // The interval-counter copy logs the same virtual channels under its own name.
    TOVNSessionItem* ivc = ivcSet ? counter->GetIVCSession() : nullptr;
    // The comparison keeps a session that is its own interval session from being reported twice.
    if (ivc && ivc != counter)
        MultiSampler->UpdateSession(ivc->Index, ivc->IsCopy, CReasonVirtual, "Virtual definitions changed");
}
