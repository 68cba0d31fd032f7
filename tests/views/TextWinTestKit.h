#pragma once

// What the value-table tests bind: a counter-like session whose phase and
// interval-counter data managers are the real ones, fed with report lines as a
// counter sends them, an interval-counter copy of it, the answers a counter
// session gives the table windows, and a fixed-width font measure, so that
// sizes come out exact.

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildWin.h"
#include "views/tables/TextWinCounter.h"
#include "views/tables/TextWinGrid.h"

class TTableSession : public TSessionItem {
public:
    explicit TTableSession(int index) {
        PHM = std::make_shared<TPHM_DataManagement>(-1, index, false);
        IVC = std::make_shared<TIVC_DataManagement>(-1, index, true);
        BaseCreate(-1, index);
        DataManager = PHM;
        IVCChannels.Init(3);
        IVCVirtualChannels.Init(5);
    }
    // The interval-counter copy of Owner.
    explicit TTableSession(TTableSession& owner) : PHM(owner.PHM), IVC(owner.IVC) {
        BaseCreateCopy(owner);
        DataManager = IVC;
        IVCChannels = owner.IVCChannels;
        IVCVirtualChannels = owner.IVCVirtualChannels;
        Owner = &owner;
        owner.Twin = this;
    }
    ~TTableSession() override {
        if (Owner) Owner->Twin = nullptr;
        if (Twin) Twin->Owner = nullptr;
        BaseDestroy();
    }

    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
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
                   TColor color = 0x00FF00) {
        SetOpenParams(openString, 0, color, friendlyName);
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

    std::shared_ptr<TPHM_DataManagement> PHM;
    std::shared_ptr<TIVC_DataManagement> IVC;
    bool PHMOnly = false;
    bool IVCOnly = false;
    TTableSession* Twin = nullptr;
    TTableSession* Owner = nullptr;
    TOVN_ChannelData IVCChannels;
    TOVN_ChannelData IVCVirtualChannels;
    std::string IVCVirtualDescription;
    std::array<bool, CChannelDataChannels + 1> RSXActive{};

private:
    std::int64_t FMs = 0;
};

// Answers for TTableSession as a counter session answers them, installed
// while the object lives.
class TTableSessionScope : public TCounterViewAccess {
public:
    TTableSessionScope() {
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            if (auto* s = dynamic_cast<TTableSession*>(session)) {
                parts.Session = s;
                parts.PHM = s->PHM.get();
                parts.IVC = s->IVC.get();
            }
            return parts;
        });
        SetCounterViewAccess(this);
    }
    ~TTableSessionScope() override {
        SetCounterViewAccess(nullptr);
        SetCounterPartsFunc(nullptr);
    }
    TTableSessionScope(const TTableSessionScope&) = delete;
    TTableSessionScope& operator=(const TTableSessionScope&) = delete;

    bool ShowsOnlyPHM(TSessionItem& s) override { return Of(s).PHMOnly; }
    bool ShowsOnlyIVC(TSessionItem& s) override { return Of(s).IVCOnly; }
    TSessionItem* IVCSession(TSessionItem& s) override {
        TTableSession& t = Of(s);
        return t.IsCopy || t.IVCOnly ? &t : t.Twin;
    }
    TOVN_ChannelData IVCChannels(TSessionItem& s, bool isVirtual) override {
        return isVirtual ? Of(s).IVCVirtualChannels : Of(s).IVCChannels;
    }
    std::string IVCVirtualDescription(TSessionItem& s) override { return Of(s).IVCVirtualDescription; }
    bool RSXActive(TSessionItem& s, std::int32_t channel) override {
        return channel >= 1 && channel <= CChannelDataChannels &&
               Of(s).RSXActive[static_cast<std::size_t>(channel)];
    }

private:
    static TTableSession& Of(TSessionItem& s) { return dynamic_cast<TTableSession&>(s); }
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
    image.save(QDir::current().filePath(QString::fromStdString(fileName)));
    return image;
}
