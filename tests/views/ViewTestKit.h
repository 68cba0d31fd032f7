#pragma once

// What the window tests bind: a counter-like session with an interval-counter
// data manager and a copy of it, a grid that records what the window asks of it,
// and a small window class in the way every window class builds on the base.

#include <QFrame>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "data/IVC_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildWin.h"

class TPlainDataManagement : public TDataManagement {
public:
    TPlainDataManagement(int logId, int index, bool isCopy) { BaseCreate(logId, index, isCopy); }
    void SetCount(int count) { BaseSetChannelCount(count); }
};

// Stands in for the counter session: a phase data manager and an interval-counter
// data manager shared with its copy, which answers the latter as its own.
class TTestCounterSession : public TSessionItem {
public:
    explicit TTestCounterSession(int index) {
        PHM = std::make_shared<TPlainDataManagement>(-1, index, false);
        IVC = std::make_shared<TIVC_DataManagement>(-1, index, true);
        BaseCreate(-1, index);
    }
    // The interval-counter copy of Original.
    explicit TTestCounterSession(TTestCounterSession& original) : PHM(original.PHM), IVC(original.IVC) {
        BaseCreateCopy(original);
        DataManager = IVC;
    }
    ~TTestCounterSession() override { BaseDestroy(); }

    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    TDataManagement* GetDataManager() override {
        if (IsCopy) return IVC.get();
        return PHM.get();
    }
    void AddError(std::int32_t, std::int32_t, const std::string&) override {}
    void AddInfo(std::int32_t, std::int32_t, const std::string&) override {}
    void AddWarning(std::int32_t, std::int32_t, const std::string&) override {}
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    void Debug(std::string&, std::int32_t) override {}
    void DebugFlags(bool, bool) override {}
    bool OpenDevice(std::string&) override { return true; }
    void CloseDevice(bool) override {}
    bool GetReport() override { return false; }

    void SetParams(const std::string& openString, const std::string& friendlyName, TColor color = 0x0000FF) {
        SetOpenParams(openString, 0, color, friendlyName);
    }

    std::shared_ptr<TPlainDataManagement> PHM;
    std::shared_ptr<TIVC_DataManagement> IVC;
};

// Installs the counter-part answer for TTestCounterSession while it lives.
class TCounterPartsScope {
public:
    TCounterPartsScope() {
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            if (auto* counter = dynamic_cast<TTestCounterSession*>(session)) {
                parts.Session = counter;
                parts.PHM = counter->PHM.get();
                parts.IVC = counter->IVC.get();
            }
            return parts;
        });
    }
    ~TCounterPartsScope() { SetCounterPartsFunc(nullptr); }
    TCounterPartsScope(const TCounterPartsScope&) = delete;
    TCounterPartsScope& operator=(const TCounterPartsScope&) = delete;
};

class TRecordingGrid : public TChildChannelGrid {
public:
    TOVN_ChannelData GetChannelData() const override { return Data; }
    void TakeColorsIdsNames(const TOVN_ChannelData& data) override {
        for (int n = 1; n <= CChannelDataChannels; ++n) {
            Data.SetColor(n, data.GetColor(n));
            Data.SetId(n, data.GetId(n));
            Data.SetName(n, data.GetName(n));
        }
        Calls.push_back("Take");
    }
    std::int32_t GetMaxChannels() const override { return Data.Count; }
    void SetMaxChannels(std::int32_t count) override {
        Data.Count = count;
        Calls.push_back("Max=" + std::to_string(count));
    }
    void RepaintGrid() override { Calls.push_back("Repaint"); }
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override {
        Data.ReadStates(settings, prefix);
        Calls.push_back("Read " + prefix);
    }
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override {
        Data.SaveStates(settings, prefix);
        Calls.push_back("Save " + prefix);
    }

    TOVN_ChannelData Data;
    std::vector<std::string> Calls;
};

struct TTestChildOptions {
    bool Strip = true;
    bool Grid1 = false;
    bool Grid2 = false;
    bool Bottom = false;
    bool AnchoredBottom = false;
    std::string ViewText = "Statistics";
};

// A window class as the real ones are built: controls first, then FormCreate.
class TTestChild : public TMDIChild {
public:
    TTestChild(std::int32_t index, TSessionItem* session, TChildEvent onEvent,
               const TTestChildOptions& options = TTestChildOptions())
        : TMDIChild(nullptr, index, session, std::move(onEvent)) {
        ViewText = options.ViewText;
        AnchoredBottom = options.AnchoredBottom;
        if (options.Strip) {
            auto* strip = new QFrame(this);
            strip->setObjectName("ColorStrip1");
            strip->setFixedHeight(12);
            FormLayout->addWidget(strip);
            ColorStrips[1] = strip;
        }
        auto* body = new QFrame(this);
        body->setObjectName("Body");
        FormLayout->addWidget(body, 1);
        if (options.Grid1) ChannelGrids[1] = &Grid1;
        if (options.Grid2) ChannelGrids[2] = &Grid2;
        if (options.Bottom) {
            auto* bottom = new QFrame(this);
            bottom->setObjectName("BottomPanel");
            bottom->setFixedHeight(40);
            bottom->setFrameShape(QFrame::Box);
            FormLayout->addWidget(bottom);
            BottomPanel = bottom;
        }
        FormCreate();
    }

    void SetInactiveChild() override { ++InactiveCalls; }
    void DGXCount() override { ++DGXCalls; }
    void UpdateDisplay(TMessageList* messages) override {
        ++DisplayCalls;
        LastMessages = messages;
    }
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override {
        ReadPrefixes.push_back(prefix);
        TMDIChild::ReadSettings(settings, prefix);
    }

    TRecordingGrid Grid1;
    TRecordingGrid Grid2;
    int InactiveCalls = 0;
    int DGXCalls = 0;
    int DisplayCalls = 0;
    TMessageList* LastMessages = nullptr;
    std::vector<std::string> ReadPrefixes;
};
