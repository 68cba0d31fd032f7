#include "sessions/MultiSource.h"

std::string Multi_GetDllInfo() {
    return "21.1.0 25-06-03";
}
