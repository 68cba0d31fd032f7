#pragma once

// What the window tests bind: a counter-like session whose phase and
// interval-counter data managers are the real ones, fed with report lines as a
// counter sends them, with an interval-counter copy of it; the answers a
// counter session gives the windows; a grid that records what the window asks
// of it; a small window class built the way every window class builds on the
// base; and the helpers that measure and save what a window shows.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataFixture.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildWin.h"
#include "views/tables/TextWinCounter.h"

// A phase data manager whose channel count and raw texts a test can set.
class TTestPhmDM : public TPHM_DataManagement {
public:
    explicit TTestPhmDM(int index) : TPHM_DataManagement(-1, index, false) {}
    void SetCount(int count) { BaseSetChannelCount(count); }
    // Channels 1..24; used instead of the converter's texts once FakeRaw is set.
    std::array<std::string, 25> RawTexts;
    bool FakeRaw = false;
    // Reading a raw text fails.
    bool BrokenRaw = false;

protected:
    std::string RawDataText(std::int32_t c) override {
        if (BrokenRaw) throw std::runtime_error("raw words unreadable");
        if (!FakeRaw) return TPHM_DataManagement::RawDataText(c);
        return c >= 1 && c <= 24 ? RawTexts[static_cast<std::size_t>(c)] : std::string();
    }
};

// Stands in for a counter session: a phase data manager and an interval-counter
// data manager shared with its copy, which answers the latter as its own. A
// session made with Counter False stands in for a sensor or network-counter
// session: it has no counter parts.
class TTestCounterSession : public TSessionItem {
public:
    explicit TTestCounterSession(int index, bool counter = true) : Counter(counter) {
        PHM = std::make_shared<TTestPhmDM>(index);
        IVC = std::make_shared<TIVC_DataManagement>(-1, index, true);
        BaseCreate(-1, index);
        DataManager = PHM;
        IVCChannels.Init(3);
        IVCVirtualChannels.Init(5);
    }
    // The interval-counter copy of Owner.
    explicit TTestCounterSession(TTestCounterSession& owner) : PHM(owner.PHM), IVC(owner.IVC) {
        BaseCreateCopy(owner);
        DataManager = IVC;
        IVCChannels = owner.IVCChannels;
        IVCVirtualChannels = owner.IVCVirtualChannels;
        Owner = &owner;
        owner.Twin = this;
    }
    ~TTestCounterSession() override {
        if (Owner) Owner->Twin = nullptr;
        if (Twin) Twin->Owner = nullptr;
        BaseDestroy();
    }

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

    void SetParams(const std::string& openString, const std::string& friendlyName = "",
                   TColor color = 0x0000FF) {
        SetOpenParams(openString, 0, color, friendlyName);
    }

    // Samples of noisy frequencies (kHz around 10 MHz) on Channels channels at 1 s.
    void Feed(int samples, int channels, std::uint16_t header = phmtest::CFrequency1s) {
        std::normal_distribution<double> noise(0.0, 1e-6);
        for (int s = 0; s < samples; ++s) {
            std::vector<double> kHz;
            for (int c = 0; c < channels; ++c)
                kHz.push_back(10000.0 * (1.0 + (c + 1) * 1e-9) + noise(FGen));
            PHM->ExtractData(phmtest::FrequencyLine(header, kHz), (FMs += 1000));
        }
    }
    // One phase report line: per channel the periods with that many decimals.
    struct TPhaseField {
        double Periods;
        int Decimals;
    };
    void FeedPhases(int mode, const std::vector<TPhaseField>& fields) {
        std::string line = FormatNumberText('.', "%04X", Header(mode));
        for (const TPhaseField& f : fields)
            line +=
                ";" + FormatNumberText('.', ("%26." + std::to_string(f.Decimals) + "f").c_str(), f.Periods);
        PHM->ExtractData(line, FMs += 1000);
    }
    // One frequency report line, values in kHz.
    void FeedFrequencies(int mode, const std::vector<double>& kHz) {
        std::string line = FormatNumberText('.', "%04X", Header(mode));
        for (const double f : kHz)
            line += ";" + FormatNumberText('.', "%26.9f", f);
        PHM->ExtractData(line, FMs += 1000);
    }
    // One interval report line, values in ns.
    void FeedIntervals(const std::vector<double>& ns) {
        std::string line = "7900;";
        for (const double v : ns)
            line += FormatNumberText('.', "%13.3f;", v);
        IVC->ExtractData(line);
    }
    static std::uint16_t Header(int mode) { return static_cast<std::uint16_t>(mode << 12 | 0x0900); }

    bool Counter = true;
    std::shared_ptr<TTestPhmDM> PHM;
    std::shared_ptr<TIVC_DataManagement> IVC;
    bool PHMOnly = false;
    bool IVCOnly = false;
    TTestCounterSession* Twin = nullptr;
    TTestCounterSession* Owner = nullptr;
    TOVN_ChannelData IVCChannels;
    TOVN_ChannelData IVCVirtualChannels;
    std::string IVCVirtualDescription;
    std::array<bool, CChannelDataChannels + 1> RSXActive{};

private:
    std::mt19937_64 FGen{11};
    std::int64_t FMs = 0;
};

// Answers for TTestCounterSession as a counter session answers them, installed
// while the object lives.
class TCounterPartsScope : public TCounterViewAccess {
public:
    TCounterPartsScope() {
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            auto* counter = dynamic_cast<TTestCounterSession*>(session);
            if (counter && counter->Counter) {
                parts.Session = counter;
                parts.PHM = counter->PHM.get();
                parts.IVC = counter->IVC.get();
            }
            return parts;
        });
        SetCounterViewAccess(this);
    }
    ~TCounterPartsScope() override {
        SetCounterViewAccess(nullptr);
        SetCounterPartsFunc(nullptr);
    }
    TCounterPartsScope(const TCounterPartsScope&) = delete;
    TCounterPartsScope& operator=(const TCounterPartsScope&) = delete;

    // Other sessions get the answers of a program without counter sessions.
    bool ShowsOnlyPHM(TSessionItem& s) override { return Of(s) && Of(s)->PHMOnly; }
    bool ShowsOnlyIVC(TSessionItem& s) override { return Of(s) && Of(s)->IVCOnly; }
    TSessionItem* IVCSession(TSessionItem& s) override {
        TTestCounterSession* t = Of(s);
        if (!t) return &s;
        return t->IsCopy || t->IVCOnly ? t : t->Twin;
    }
    TOVN_ChannelData IVCChannels(TSessionItem& s, bool isVirtual) override {
        if (TTestCounterSession* t = Of(s)) return isVirtual ? t->IVCVirtualChannels : t->IVCChannels;
        TOVN_ChannelData data;
        data.Init(isVirtual ? 5 : 3);
        return data;
    }
    std::string IVCVirtualDescription(TSessionItem& s) override {
        return Of(s) ? Of(s)->IVCVirtualDescription : std::string();
    }
    bool RSXActive(TSessionItem& s, std::int32_t channel) override {
        return Of(s) && channel >= 1 && channel <= CChannelDataChannels &&
               Of(s)->RSXActive[static_cast<std::size_t>(channel)];
    }

private:
    static TTestCounterSession* Of(TSessionItem& s) { return dynamic_cast<TTestCounterSession*>(&s); }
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

// Every character is `size` pixels wide.
inline int FixedWidth(const std::string& text, int size) {
    return static_cast<int>(text.size()) * size;
}

inline void ProcessDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The window's picture, also saved in the build folder for a look.
inline QImage Rendered(QWidget& window, const std::string& fileName) {
    const QImage image = window.grab().toImage();
    image.save(QDir::current().filePath(QString::fromStdString(fileName)), "PNG");
    return image;
}

// The window as shown, saved in the build folder for a look.
inline QImage SaveWindowPng(QWidget& window, const QString& name) {
    window.show();
    QApplication::processEvents();
    return Rendered(window, name.toStdString());
}
