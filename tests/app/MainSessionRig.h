#pragma once

// A main window with its sessions: timers stepped by hand, a scripted session
// whose open result and data-manager resets are visible, windows that count
// what the main window tells them, and a sensor session that waits for a counter.

#include <QDialog>
#include <QPointer>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "data/App_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

class TStepTimer : public TMainTimer {
public:
    void SetInterval(std::int32_t ms) override { Interval = ms; }
    // Every call counts: a real timer restarts its interval on each.
    void Start() override {
        ++Starts;
        Active = true;
    }
    void Stop() override { Active = false; }
    bool IsActive() const override { return Active; }
    std::int32_t Interval = 0;
    bool Active = false;
    int Starts = 0;
};

class TCountingData : public TDataManagement {
public:
    TCountingData(int index) { BaseCreate(-1, index, false); }
    void Reset() override {
        ++Resets;
        TDataManagement::Reset();
    }
    int Resets = 0;
};

// Opens with the scripted error texts, one per call; connected on success.
class TScriptSession : public TSessionItem {
public:
    TScriptSession(int index, const std::string& openString, std::int32_t type = stCounter) {
        SessionType = type;
        BaseCreate(-1, index);
        auto data = std::make_shared<TCountingData>(index);
        Data = data.get();
        DataManager = data;
        SetOpenParams(openString, 0, 0x00FF00, "");
    }
    ~TScriptSession() override { BaseDestroy(); }
    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    void AddError(std::int32_t, std::int32_t, const std::string&) override {}
    void AddInfo(std::int32_t, std::int32_t, const std::string&) override {}
    void AddWarning(std::int32_t, std::int32_t, const std::string&) override {}
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string& command, const std::string& caption) override {
        Commands.push_back(caption + ":" + command);
    }
    void Debug(std::string&, std::int32_t) override {}
    void DebugFlags(bool, bool) override {}
    bool OpenDevice(std::string& errorText) override {
        ++Opens;
        errorText =
            Opens <= static_cast<int>(Errors.size()) ? Errors[static_cast<std::size_t>(Opens - 1)] : "";
        Connected = errorText.empty() && !RefuseSilently;
        return Connected;
    }
    void CloseDevice(bool) override { Connected = false; }
    bool GetReport() override { return false; }

    TCountingData* Data = nullptr;
    std::vector<std::string> Errors;
    std::vector<std::string> Commands;
    int Opens = 0;
    // Refuses without saying why.
    bool RefuseSilently = false;
};

class TWaitingSensor : public TSensorSessionItem {
public:
    TWaitingSensor(std::int32_t index, TSessionStateHandler onState, TSessionMessageHandler onMessage)
        : TSensorSessionItem(-1, index, std::move(onState), std::move(onMessage)) {
        NeedsCounterSession = true;
        SetOpenParams("SNMP:lab", 0, 0x0000FF, "");
    }
    bool OpenDevice(std::string&) override {
        Connected = true;
        return true;
    }
    void CloseDevice(bool) override { Connected = false; }
};

// Counts the calls of the main window; Throwing makes UpdateSession fail.
class TCountingChild : public TTestChild {
public:
    using TTestChild::TTestChild;
    void ChannelCount() override { ++ChannelCounts; }
    void ChannelCount2nd() override { ++ChannelCounts2nd; }
    void DataReset() override { ++DataResets; }
    void UpdateSession(std::int32_t baseNo) override {
        if (Throwing) throw std::runtime_error("rebind failed");
        TTestChild::UpdateSession(baseNo);
    }
    int ChannelCounts = 0;
    int ChannelCounts2nd = 0;
    int DataResets = 0;
    bool Throwing = false;
};

// Timers stepped by hand; each one made is recorded in Timers.
inline TMainTimerFactory StepTimers(std::vector<TStepTimer*>& timers) {
    return [&timers]() -> std::unique_ptr<TMainTimer> {
        auto timer = std::make_unique<TStepTimer>();
        timers.push_back(timer.get());
        return timer;
    };
}

// Graphic windows of the form become counting windows.
inline void UseCountingGraphics(TMainForm& form) {
    form.ChildRegistry().SetViewFactory(vtGraphic,
                                        [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
                                            return new TCountingChild(index, session, std::move(onEvent));
                                        });
}

// The removals and changes waiting, oldest first: "remove 1", "change 0".
inline std::vector<std::string> Requests(const TMainForm& form) {
    std::vector<std::string> requests;
    for (const TSourceRequest& r : form.SourceRequests)
        requests.push_back((r.Remove ? "remove " : "change ") + std::to_string(r.Index));
    return requests;
}

class TMainSessionRig {
public:
    TMainSessionRig() {
        Multi_Initialize();
        App.LoadSettings();
        TMainFormOptions options = App.Options();
        options.CreateTimer = StepTimers(Timers);
        options.Now = [this] { return Clock; };
        // A dialog without an answer is cancelled instead of waiting for a user.
        options.RunModal = [this](QDialog& dialog) {
            return ModalAnswer ? ModalAnswer(dialog) : int(QDialog::Rejected);
        };
        Form = std::make_unique<TMainForm>(options);
        UseCountingGraphics(*Form);
        Form->SensorSessionFactory = [this](std::int32_t type, std::int32_t,
                                            std::int32_t index) -> std::unique_ptr<TSessionItem> {
            if (type != stSensor) return nullptr;
            return std::make_unique<TWaitingSensor>(
                index, [this](TSessionItem* s) { Form->SessionStateChanged(s); },
                [this](std::int32_t session, std::int32_t code, std::int32_t subCode, const std::string& text,
                       std::int32_t kind,
                       bool viaThread) { Form->AddMessage(session, code, subCode, text, kind, viaThread); });
        };
    }
    ~TMainSessionRig() {
        Form.reset();
        Multi_Finalize();
    }

    TStepTimer& DisplayTimer() { return *static_cast<TStepTimer*>(Form->DisplayTimer.get()); }
    TStepTimer& CheckTimer() { return *static_cast<TStepTimer*>(Form->CheckTimer.get()); }

    // Listed and given its controls, as "New Source..." does.
    template <class T> T* List(std::unique_ptr<T> session) {
        T* raw = session.get();
        GetSessionRegistry()->Put(raw->Index, std::move(session));
        Form->CreateSessionControls(*raw);
        return raw;
    }
    TSessionItem* NewSession(std::int32_t type, std::int32_t index) {
        return List(std::unique_ptr<TSessionItem>(Form->CreateSession(type, index)));
    }
    TCountingChild* Window(TSessionItem* session) {
        return static_cast<TCountingChild*>(Form->CreateChildView(vtGraphic, session, false));
    }
    // "A", "A'" (a copy) and so on, in list order.
    std::vector<std::string> CopyList() const {
        std::vector<std::string> names;
        for (const TSessionItem* s : Form->SessionListCopy)
            names.push_back(std::string(1, SessionLetter(s->Index)) + (s->IsCopy ? "'" : ""));
        return names;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const TMessageItem& m : Form->MessagesCopy())
            texts.push_back(std::to_string(m.Code) + " " + m.Text);
        return texts;
    }

    TAppFolder App;
    TCounterPartsScope Parts;
    // What the window takes for the time of day.
    TDateTime Clock = 46000.5;
    std::vector<TStepTimer*> Timers;
    std::function<int(QDialog& dialog)> ModalAnswer;
    std::unique_ptr<TMainForm> Form;
};
