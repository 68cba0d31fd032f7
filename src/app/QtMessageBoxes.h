#pragma once

#include "core/QTR_Messages.h"

// The three modal message boxes on Qt widgets. Installed with SetMessageBoxes by
// the program start; used on the GUI thread only.
class TQtMessageBoxes : public TMessageBoxes {
public:
    int ShowInfoBox(const std::string& text, const std::string& caption) override;
    int ShowErrorBox(const std::string& text, const std::string& caption) override;
    int AskYesNo(const std::string& text, const std::string& caption) override;
};
