#include "logging/App_LogDefinition.h"

void TLogDefinition::SetFileName(const std::string& fileName) {
    FFileName = fileName;
}
