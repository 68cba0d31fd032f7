#pragma once

// Message boxes that show nothing: they record each call and answer questions
// with the preset Answer (mrYes or mrNo).

#include <string>
#include <vector>

#include "core/QTR_Messages.h"

class TRecordingMessageBoxes : public TMessageBoxes {
public:
    struct TCall {
        std::string Kind; // "info", "error" or "question"
        std::string Text;
        std::string Caption;
    };

    int ShowInfoBox(const std::string& text, const std::string& caption) override {
        Calls.push_back({"info", text, caption});
        return mrOk;
    }
    int ShowErrorBox(const std::string& text, const std::string& caption) override {
        Calls.push_back({"error", text, caption});
        return mrOk;
    }
    int AskYesNo(const std::string& text, const std::string& caption) override {
        Calls.push_back({"question", text, caption});
        return Answer;
    }

    int Answer = mrNo;
    std::vector<TCall> Calls;
};
