#pragma once

// A main window with sessions in its list, for the per-session menus and the
// device commands: counter sessions that record the commands they are given
// instead of sending them, and sensor sessions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Menu.h"
#include "core/OVN_DeviceInfo.h"
#include "core/QTR_Sync.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"

class TRecordingCounter : public TOVNSessionItem {
public:
    using TOVNSessionItem::TOVNSessionItem;
    struct TCommand {
        std::string Bytes;
        std::string Caption;
    };
    void SetCommand(const std::string& command, const std::string& caption) override {
        Commands.push_back({command, caption});
        if (OnCommand) OnCommand();
    }
    std::vector<TCommand> Commands;
    std::function<void()> OnCommand;
};

// The global device list, made for the test when the source layer has none.
class TDeviceListScope {
public:
    TDeviceListScope() {
        if (!DeviceInfoList) {
            FOwn = std::make_unique<TOVN_DeviceInfoList>();
            DeviceInfoList = FOwn.get();
        }
    }
    ~TDeviceListScope() {
        if (FOwn) DeviceInfoList = nullptr;
    }
    TDeviceListScope(const TDeviceListScope&) = delete;
    TDeviceListScope& operator=(const TDeviceListScope&) = delete;
    std::int32_t Add(std::int32_t serial) {
        auto info = std::make_unique<TOVN_DeviceInfo>();
        info->SetSerialNumber(serial);
        return DeviceInfoList->AddOrMerge(info, true);
    }

private:
    std::unique_ptr<TOVN_DeviceInfoList> FOwn;
};

class TSessionMenuRig : public ::testing::Test {
protected:
    void SetUp() override {
        App.LoadSettings("Debug_LogMain=2\n");
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            Shown.push_back(dialog.objectName().toStdString());
            return User ? User(dialog) : int(QDialog::Accepted);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
    }
    void TearDown() override { Forms.reset(); }

    TRecordingCounter* AddCounter(const std::string& friendlyName = {}) {
        const std::int32_t index = GetSessionRegistry()->Count();
        auto session = std::make_unique<TRecordingCounter>(0, index, nullptr, nullptr);
        session->SetOpenParams("none", -1, 0x00FFFF, friendlyName);
        auto* raw = session.get();
        GetSessionRegistry()->Add(std::move(session));
        return raw;
    }
    TSessionItem* AddSensor(std::int32_t sessionType, std::int32_t minRate) {
        const std::int32_t index = GetSessionRegistry()->Count();
        auto session = std::make_unique<TSensorSessionItem>(0, index, nullptr, nullptr);
        session->SessionType = sessionType;
        session->MinRateIndex = minRate;
        auto* raw = session.get();
        GetSessionRegistry()->Add(std::move(session));
        return raw;
    }
    TRecordingCounter* Counter(std::int32_t index) {
        return dynamic_cast<TRecordingCounter*>(GetSession(index));
    }

    // What the main window does for a new session.
    void AddSessionMenus(std::int32_t index) {
        TSessionMenus& menus = Form->SessionMenus();
        menus.MenuActionAddSession(Form->Action1, index, nullptr);
        menus.MenuLoggingAddSession(Form->cmdLogShowInfo, index, nullptr);
        menus.MenuSourceAddSession(Form->Source1, index, nullptr);
    }

    TAppFolder App;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    // Names of the dialogs shown modally.
    std::vector<std::string> Shown;
    // Plays the user in a modal dialog and returns its result; none accepts at once.
    std::function<int(QDialog& dialog)> User;

    // A simulator counter session (100 ms reports) opened as session 0 with
    // its menus; the source layer must be initialised. Null when it does not open.
    TOVNSessionItem* OpenSimulatorSession() {
        auto owned = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        TOVNSessionItem* session = owned.get();
        session->SetOpenParams("DemoData", ctDemoNone, 0, "");
        session->DemoRate = 6;
        std::string error;
        if (!session->OpenDevice(error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        GetSessionRegistry()->Add(std::move(owned));
        AddSessionMenus(0);
        while (TakeSync()) {
        }
        return session;
    }
};
