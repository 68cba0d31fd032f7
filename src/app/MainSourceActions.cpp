#include <QDialog>

#include <array>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/GraphicWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/TextWin.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr TDebugCategory CSource = 12;
constexpr std::int32_t CCodeNoOpenString = 86;
// Cyan, magenta, teal, dark red in blue-green-red order.
constexpr std::array<std::int32_t, 4> CNewSourceColors{0xFFFF00, 0xFF00FF, 0x808000, 0x000080};

std::int32_t FirstFreeIndex(TSessionRegistry& sessions) {
    const std::int32_t count = sessions.Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (!sessions.Get(i)) return i;
    return count;
}

void PlaceBelow(TMDIChild* window, const TMDIChild* above) {
    if (!window) return;
    window->move(window->x(), above ? above->y() + above->height() : 0);
}

} // namespace

void TMainForm::BindSourceActions() {
    SetActionHandler(THandlerId::SourceNewExecute, [this](TMainAction&) { SourceNewExecute(false); });
}

TFormConnectionSettings* TMainForm::ConnectionSettings() const {
    if (ConnectionDialog) return ConnectionDialog;
    return Forms ? Forms->FormConnectionSettings.get() : nullptr;
}

TSessionItem* TMainForm::SourceNewExecute(bool restore) {
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions || !Settings) return nullptr;
    const TDebugCategory category = restore ? CMain : CSource;
    const std::int32_t n = FirstFreeIndex(*sessions);
    const std::string prefix = "Session_" + std::to_string(n) + "_";
    TDebugConf::DebugLog(category, "TMainForm.SourceNewExecute sIndex=" + std::to_string(n));
    try {
        const std::int32_t storedType = Settings->ReadInteger(prefix + "SessionType", stCounter);
        std::unique_ptr<TSessionItem> session(CreateSession(storedType, n));
        if (!session) return nullptr;
        TFormConnectionSettings* dialog = nullptr;
        if (session->GetOpenString().empty()) {
            dialog = ConnectionSettings();
            if (!dialog) return nullptr;
            std::int32_t color = session->GetColor();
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
            if (dialog->GetSessionType() != session->SessionType) {
                session.reset();
                Settings->DeleteKeysWithPrefix(prefix);
                session.reset(CreateSession(dialog->GetSessionType(), n));
                if (!session) return nullptr;
            }
            session->SetOpenParams(dialog->GetOpenString(), dialog->GetConnectionType(),
                                   static_cast<TColor>(dialog->GetColor()), dialog->GetFriendlyName());
            if (auto* counter = dynamic_cast<TOVNSessionItem*>(session.get())) {
                counter->ClearBuffer = dialog->ClearTransmitBuffer;
                counter->SetUseDeviceCalibration(dialog->UseDefaultCalib);
                counter->SetRef20MHz(dialog->Ref20MHz);
            }
        }
        TSessionItem* created = session.get();
        sessions->Put(n, std::move(session));
        if (dialog && created->GetOpenString().empty())
            AddError(n, CCodeNoOpenString, 0, dialog->GetOpenStringError());
        CreateSessionControls(*created);
        if (!Started) return created;

        if (!OpenDevice(*created, false)) {
            TDebugConf::DebugLogError(0, "TMainForm.SourceNewExecute: Open failed -> remove session");
            RemoveSession(*created, nullptr);
            return nullptr;
        }
        const std::string openString = created->GetOpenString();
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

void TMainForm::OpenDefaultWindows(TSessionItem& session) {
    if (session.SessionType != stCounter) {
        TMDIChild* table = CreateChildView(vtTextSensor, &session, false);
        if (auto* graphic = dynamic_cast<TGraphicChild*>(CreateChildView(vtGraphic, &session, false))) {
            graphic->SetGraphicMode(gmSensor);
            PlaceBelow(graphic, table);
        }
        return;
    }
    auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
    // The channel counts come with the first data; only a fixed part counts here.
    const bool phase = !counter || !counter->FIVCOnly;
    const bool intervals = !counter || !counter->FPHMOnly;
    TMDIChild* text = nullptr;
    if (phase) {
        text = CreateChildView(vtText, &session, false);
        if (text) text->SetColumns(TTextChild::GetDefaultColumns());
    }
    if (intervals) PlaceBelow(CreateChildView(vtIvc, &session, false), text);
    TGraphicChild* freq = nullptr;
    if (phase) {
        freq = dynamic_cast<TGraphicChild*>(CreateChildView(vtGraphic, &session, false));
        if (freq) {
            freq->SetGraphicMode(gmFreqAbs);
            if (session.GetInterval() > 0) freq->SetIntervalMs(session.GetInterval());
        }
    }
    if (intervals) {
        if (auto* diff = dynamic_cast<TGraphicChild*>(CreateChildView(vtGraphic, &session, false))) {
            diff->SetGraphicMode(gmIVCdiff);
            PlaceBelow(diff, freq);
        }
    }
    if (Profi) {
        if (TMDIChild* beat = CreateChildView(vtDebug, nullptr, false)) beat->move(x(), 0);
    }
}
