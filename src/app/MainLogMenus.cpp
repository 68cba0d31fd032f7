/*
 * Keeps the Logging menu, the log definitions of MultiSampler and the logging indicator in step.
 * Each definition's entry behind the separator cmdLineLogFile carries a tag, the index that leads
 * to its definition. The click handlers change MultiSampler first and then redraw captions from
 * it, so the menu never decides by itself whether a log is open. When a source goes, the file
 * names collected beforehand tell which logs went with it.
 */
#include <QAction>
#include <QMenu>

#include "app/Main.h"
#include "app/MainCommands.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Splash.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/QTR_Sessions.h"
#include "views/ChildWin.h"
#include "views/InfoWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CMenu = 6;
constexpr TDebugCategory CUserInput = 12;
// "Logfile closed" of the message catalogue.
constexpr std::int32_t CMessageLogClosed = 92;

// The "&Logging" entries below the separator: one submenu per log definition.
std::vector<QAction*> LogDefinitionEntries(QMenu* logging, QAction* separator) {
    // The result is a copy, so callers can take entries out of the menu while they walk it. It
    // stays empty when the menu is null or does not hold the separator. With the separator at
    // position 5, the entries start at position 6.
    std::vector<QAction*> entries;
    if (!logging) return entries;
    const QList<QAction*> actions = logging->actions();
    const qsizetype start = actions.indexOf(separator);
    if (start < 0) return entries;
    for (qsizetype i = start + 1; i < actions.size(); ++i)
        entries.push_back(actions[i]);
    return entries;
}

// Gives -1 when the property is missing or not a number. Zero could not mark that case, because 0
// is the index of the first definition.
std::int32_t EntryTag(const QAction* entry) {
    bool ok = false;
    const int tag = entry->property(CMenuTagProperty).toInt(&ok);
    return ok ? tag : -1;
}

// Empties the entry's submenu and takes the entry out of the menu.
void RemoveLogEntry(QMenu* logging, QAction* entry) {
    // removeAction only detaches the entry from the menu and deletes nothing; the deletion follows
    // below.
    logging->removeAction(entry);
    if (QMenu* sub = entry->menu()) {
        sub->clear();
        sub->deleteLater();
    }
    // Only an entry owned by the menu is deleted here. One with another parent, such as the
    // menuAction of a submenu, is left to that parent.
    if (entry->parent() == logging) entry->deleteLater();
}

} // namespace

void TMainForm::MenuLogUpdate() {
    for (const auto& panel : InfoList)
        if (auto* info = dynamic_cast<TInfoChild*>(panel.get())) info->CreateLogBoxes();
    for (QAction* entry : LogDefinitionEntries(Logging1, cmdLineLogFile)) {
        const std::int32_t tag = EntryTag(entry);
        const TLogDefinition* definition = MultiSampler->GetLogDefinition(tag);
        // An entry without a definition keeps its old caption here; taking it out is the work of
        // MenuLogCheckRemovedDefinitions.
        if (!definition) continue;
        entry->setText(
            QString::fromStdString(LogMenuCaption(tag, definition->GetFileName(), Settings->AppDir)));
        // The submenu's first action must be the one that toggles the log, since it is found by
        // position. Its caption names what a click will do, so an enabled log offers "Close Log
        // File".
        if (QMenu* sub = entry->menu(); sub && !sub->actions().isEmpty())
            sub->actions().first()->setText(definition->Enabled ? "Close Log File" : "Open Log File");
    }
    RequestSaveSettings();
}

void TMainForm::MenuLogChangeDef(std::int32_t index) {
    const TLogDefinition* definition = MultiSampler->GetLogDefinition(index);
    if (!definition || !Forms) {
        TDebugConf::DebugLogError(CUserInput, "TMainForm.MenuLogChangeDef failed: Def " +
                                                  std::to_string(index) + " not found");
        return;
    }
    TFormLogFileDefinition& dialog = *Forms->FormLogFileDefinition;
    dialog.RunModal = [this](QDialog& modal) { return ShowModal(modal); };
    dialog.SetSessions(GetSessionRegistry());
    // The dialog object is shared between calls, so the sessions and the definition are set each
    // time before it is shown.
    dialog.SetLogDefinition(index, *definition);
    if (ShowModal(dialog) != QDialog::Accepted) return;
    bool changed = false;
    if (dialog.Changed) {
        // The dialog may hand back null; the old definition then stays, and the two switches below
        // are still applied to it.
        if (std::unique_ptr<TLogDefinition> replacement = dialog.GetLogDefinition()) {
            MultiSampler->BaseChangeDefinition(index, std::move(replacement));
            changed = true;
        }
    }
    // Fetched again because the replacement may have made the earlier pointer invalid.
    definition = MultiSampler->GetLogDefinition(index);
    if (!definition) return;
    // The header switch shows in no caption, so it does not count as a change for the menu.
    if (dialog.GetAddHeader() != definition->AddHeader)
        MultiSampler->BaseSetAddHeader(index, dialog.GetAddHeader());
    if (dialog.GetEnabled() != definition->Enabled) {
        MultiSampler->BaseSetEnabled(index, dialog.GetEnabled());
        changed = true;
    }
    if (changed) MenuLogUpdate();
}

void TMainForm::MenuLogChangeDefClick(std::int32_t tag) {
    MenuLogChangeDef(tag);
}

void TMainForm::MenuLogEnableClick(std::int32_t tag) {
    ToggleLogDefinition(tag);
}

void TMainForm::MenuLogRemoveClick(std::int32_t tag) {
    MultiSampler->BaseRemoveDefinition(tag);
    // The definition is gone by now, so its entry is found by tag alone.
    for (QAction* entry : LogDefinitionEntries(Logging1, cmdLineLogFile))
        if (EntryTag(entry) == tag) RemoveLogEntry(Logging1, entry);
    MenuLogUpdate();
    UpdateLogIndicator();
}

void TMainForm::MenuLogCheckRemovedDefinitions() {
    const std::vector<QAction*> entries = LogDefinitionEntries(Logging1, cmdLineLogFile);
    // The number logged as item counts from the first entry behind the separator. With tags 0, 1,
    // 2 and definition 1 gone, the walk keeps 2, removes item 1 and keeps 0.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const std::int32_t tag = EntryTag(entries[i]);
        if (MultiSampler->GetLogDefinition(tag)) continue;
        TDebugConf::DebugLog(CMenu, "TMainForm.MenuLogCheckRemovedDefinitions removed definition " +
                                        std::to_string(tag) + " -> remove Logging item " + std::to_string(i));
        RemoveLogEntry(Logging1, entries[i]);
    }
    UpdateLogIndicator();
}

std::vector<std::string> TMainForm::LogDefinitionFiles() {
    std::vector<std::string> files;
    for (std::int32_t i = 0; i < MultiSampler->DefinitionCount(); ++i) {
        const TLogDefinition* definition = MultiSampler->GetLogDefinition(i);
        // An empty name holds the place of a missing definition, so that a position in the result
        // equals the definition's index.
        files.push_back(definition ? definition->GetFileName() : std::string());
    }
    return files;
}

void TMainForm::MenuLogSourceGone(std::int32_t sessionIndex, const std::vector<std::string>& filesBefore) {
    MenuLogCheckRemovedDefinitions();
    // A definition without contributions is removed with the source: logging
    // stops, which the user must not learn from an empty menu only.
    for (std::size_t i = 0; i < filesBefore.size(); ++i) {
        // Needs the list taken by LogDefinitionFiles before the source went. With "a.log", "" and
        // "c.log" before and only definition 0 left, just "c.log" gives a warning.
        if (filesBefore[i].empty() || MultiSampler->GetLogDefinition(static_cast<std::int32_t>(i))) continue;
        AddWarning(sessionIndex, CMessageLogClosed, 0,
                   std::string("Log configuration removed with Source ") + SessionLetter(sessionIndex) +
                       ": " + filesBefore[i]);
    }
}

void TMainForm::UpdateLogIndicator() {
    bool debugOn = Settings->GetDebugLogMain() > 0;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count() && !debugOn; ++i) {
            TSessionItem* session = sessions->Get(i);
            if (!session) continue;
            // One session is enough, and the loop ends at the first hit. A counter session can
            // also count through the CounterWritesDebugData callback, which may be unset.
            debugOn = session->DebugLevel > 0 || (session->SessionType == stCounter &&
                                                  CounterWritesDebugData && CounterWritesDebugData(*session));
        }
    }
    // Stored before the early return, so the flag is right even while there is no splash form to
    // show it.
    DebugLoggingActive = debugOn;
    const bool logging = LoggingActive();
    if (!Forms || !Forms->SplashForm) return;
    // Debug logging wins over normal logging when both are on; an empty text means neither is.
    Forms->SplashForm->ShowText(DebugLoggingActive ? "Debug Logging" : logging ? "Logging" : "");
    FormChangeBounds();
}

void TMainForm::ToggleLogDefinition(std::int32_t index) {
    const TLogDefinition* definition = MultiSampler->GetLogDefinition(index);
    if (!definition) return;
    // Flips the state read just now; MenuLogUpdate must come after it to show the new one.
    MultiSampler->BaseSetEnabled(index, !definition->Enabled);
    MenuLogUpdate();
    UpdateLogIndicator();
}

void TMainForm::UpdateOptions(std::uint32_t changes) {
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (TSessionItem* session = sessions->Get(i)) session->UpdateOptions(changes);
    }
    for (const TChildItem& item : FChildRegistry->Items())
        if (item.Child != nullptr) item.Child->UpdateOptions(changes);
    MultiSampler->UpdateOptions(changes);
}
