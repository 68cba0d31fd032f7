#pragma once

// A counter-like session whose phase data manager is a real phase-counter data
// manager, for the windows that read raw words and heartbeats from it. Its raw
// texts can be set by the test; a session marked as no counter stands in for a
// sensor or network-counter session.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildWin.h"

class TPhmTestDM : public TPHM_DataManagement {
public:
    explicit TPhmTestDM(int index) : TPHM_DataManagement(-1, index, false) {}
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

class TPhmTestSession : public TSessionItem {
public:
    explicit TPhmTestSession(int index, bool counter = true) : Counter(counter) {
        PHM = std::make_shared<TPhmTestDM>(index);
        IVC = std::make_shared<TIVC_DataManagement>(-1, index, true);
        BaseCreate(-1, index);
    }
    ~TPhmTestSession() override { BaseDestroy(); }

    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    TDataManagement* GetDataManager() override { return PHM.get(); }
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

    void SetParams(const std::string& openString, const std::string& friendlyName, TColor color = 0x00FF00) {
        SetOpenParams(openString, 0, color, friendlyName);
    }

    bool Counter;
    std::shared_ptr<TPhmTestDM> PHM;
    std::shared_ptr<TIVC_DataManagement> IVC;
};

// Answers the counter parts of TPhmTestSession while it lives.
class TPhmPartsScope {
public:
    TPhmPartsScope() {
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            auto* counter = dynamic_cast<TPhmTestSession*>(session);
            if (counter && counter->Counter) {
                parts.Session = counter;
                parts.PHM = counter->PHM.get();
                parts.IVC = counter->IVC.get();
            }
            return parts;
        });
    }
    ~TPhmPartsScope() { SetCounterPartsFunc(nullptr); }
    TPhmPartsScope(const TPhmPartsScope&) = delete;
    TPhmPartsScope& operator=(const TPhmPartsScope&) = delete;
};

// The window as shown, saved in the build folder for a look.
inline QImage SaveWindowPng(QWidget& window, const QString& name) {
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    image.save(QDir::current().filePath(name), "PNG");
    return image;
}
