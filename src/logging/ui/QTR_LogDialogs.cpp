#include "logging/ui/QTR_LogDialogs.h"

TFormLogFileDefinition::TFormLogFileDefinition(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogFileDefinition");
}

void TFormLogFileDefinition::ClearDefinition() {
    FFileName.clear();
    Changed = false;
    AddHeader = true;
    EnabledChoice = false;
}

void TFormLogFileDefinition::SetLogDefinition(std::int32_t index, const TLogDefinition& definition) {
    DefinitionNumber = index + 1;
    FFileName = definition.GetFileName();
    AddHeader = definition.AddHeader;
    EnabledChoice = definition.Enabled;
    Changed = false;
}

std::unique_ptr<TLogDefinition> TFormLogFileDefinition::GetLogDefinition() const {
    if (FFileName.empty()) return nullptr;
    auto definition = std::make_unique<TLogDefinition>(FFileName);
    definition->AddHeader = AddHeader;
    return definition;
}

TFormLogTimeFormat::TFormLogTimeFormat(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogTimeFormat");
}

TFormDebugSelection::TFormDebugSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDebugSelection");
}

TFormFolderSelection::TFormFolderSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormFolderSelection");
}
