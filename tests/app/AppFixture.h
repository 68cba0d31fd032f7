#pragma once

// A program folder of its own for main-window tests: the settings and debug
// configuration on files there, message boxes that only record, and a hot-plug
// source that is driven by hand.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Main.h"
#include "core/AppPaths.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "fakes/RecordingMessageBoxes.h"
#include "fakes/TempFolder.h"

class TFakeHotplug : public TUsbHotplug {
public:
    struct TState {
        int Registered = 0;
        int Unregistered = 0;
        bool Refuse = false;
        TUsbHotplugHandler Attached;
        TUsbHotplugHandler Detached;
        // Checked at Unregister: what must still exist while a handler may run.
        std::function<void()> OnUnregister;
    };
    explicit TFakeHotplug(TState& state) : FState(state) {}
    bool Register(TUsbHotplugHandler attached, TUsbHotplugHandler detached) override {
        if (FState.Refuse) return false;
        ++FState.Registered;
        FState.Attached = std::move(attached);
        FState.Detached = std::move(detached);
        return true;
    }
    void Unregister() override {
        ++FState.Unregistered;
        if (FState.OnUnregister) FState.OnUnregister();
        FState.Attached = nullptr;
        FState.Detached = nullptr;
    }

private:
    TState& FState;
};

class TAppFolder {
public:
    explicit TAppFolder(const std::string& tag = "qtrapp") : Folder(tag) {
        SetAppDir(Folder.Dir());
        SetMessageBoxes(&Boxes);
    }
    ~TAppFolder() {
        if (DebugConf) FreeDebugConf();
        Settings.reset();
        SetMessageBoxes(nullptr);
        SetAppDir(std::string());
    }
    TAppFolder(const TAppFolder&) = delete;
    TAppFolder& operator=(const TAppFolder&) = delete;

    // What the program start does before the main window: settings, debug
    // configuration and the main debug logger. Settings lines are written to the
    // file first.
    void LoadSettings(const std::string& settingsLines = "Debug_LogMain=2\n") {
        Folder.Write("QTR_App_64.ini", "INI_Version=7\n" + settingsLines);
        Settings = std::make_unique<TQTRSettings>(Folder.File("QTR_App_64.ini"));
        DebugConf = std::make_unique<TDebugConf>(Folder.File("QTR_DebugConf.ini"));
        DebugConf->ReadCategories();
        DebugConf->MainLogId = CreateLogger();
    }

    TMainFormOptions Options(const std::string& exeName = "QTR_App_64",
                             const std::vector<std::string>& params = {}) {
        TMainFormOptions options;
        options.ExePath = Folder.File(exeName);
        options.Params = params;
        options.GetDllInfo = [this] { return DllInfo; };
        options.CreateHotplug = [this] { return std::make_unique<TFakeHotplug>(Hotplug); };
        options.CreateTimer = CreateQtMainTimer;
        options.Now = [] { return 46000.5; };
        options.InstallSignalHandler = false;
        return options;
    }

    // Everything the main debug logger wrote so far.
    std::string DebugText() const {
        const std::string name = GetLogFileName(DebugConf->MainLogId);
        if (name.empty()) return std::string();
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TTempFolder Folder;
    TRecordingMessageBoxes Boxes;
    TFakeHotplug::TState Hotplug;
    std::string DllInfo = "21.1.0 25-06-03";
};
