/*
 * Takes a log file definition apart into folder, name and options for the dialog and puts a new
 * one together from them.
 */
#include "logging/ui/QTR_LogDialogs.h"

#include <filesystem>

TFormLogFileDefinition::TFormLogFileDefinition(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogFileDefinition");
}

void TFormLogFileDefinition::ClearDefinition() {
    FileName.clear();
    Changed = false;
    AddHeader = true;
    EnabledChoice = false;
}

void TFormLogFileDefinition::SetLogDefinition(std::int32_t index, const TLogDefinition& definition) {
    DefIndex = index;
    const std::filesystem::path path(definition.GetFileName());
    // Joining with "" leaves a separator at the end: "/logs/a.txt" gives "/logs/" and "a.txt", so
    // GetLogDefinition can simply add the two texts.
    Folder = path.has_parent_path() ? (path.parent_path() / "").string() : std::string();
    FileName = path.filename().string();
    AddHeader = definition.AddHeader;
    EnabledChoice = definition.Enabled;
    Changed = false;
}

std::unique_ptr<TLogDefinition> TFormLogFileDefinition::GetLogDefinition() const {
    if (FileName.empty()) return nullptr;
    auto definition = std::make_unique<TLogDefinition>(Folder + FileName);
    definition->AddHeader = AddHeader;
    return definition;
}
