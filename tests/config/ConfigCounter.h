#pragma once

// A counter session with its data managers and no device, and application
// settings whose window format is chosen by the test.

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <memory>
#include <string>

#include "core/AppPaths.h"
#include "core/QTR_Settings.h"
#include "fakes/TempFolder.h"
#include "sessions/QTR_CounterSession.h"

class TConfigCounter : public TOVNSessionItem {
public:
    explicit TConfigCounter(std::int32_t index)
        : TOVNSessionItem(
              0, index, [](TSessionItem*) {},
              [](std::int32_t, std::int32_t, std::int32_t, const std::string&, std::int32_t, bool) {}) {
        SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Lab");
        FDataManager = CreateDatamanager();
    }
    ~TConfigCounter() override {
        PHM_DM = nullptr;
        FDataManager.reset();
    }
    // Whole ns, so that every wrapped value fits the device's range.
    std::int32_t GetCalibrationScale() override { return 1; }
    // As the device reports them.
    void TakeRSX(TRSXSettings settings) {
        settings.FormatSettings.DecimalSeparator = DecimalSeparator;
        AddDeviceRSXData("790200" + settings.ToText());
    }

private:
    std::unique_ptr<TDataManagement> FDataManager;
};

class TWindowFormat {
public:
    TWindowFormat(char decimal, char thousands) : FFolder("configdlg") {
        SetAppDir(FFolder.Dir());
        Settings = std::make_unique<TQTRSettings>(std::string());
        Settings->WinFormatSettings.DecimalSeparator = decimal;
        Settings->WinFormatSettings.ThousandSeparator = thousands;
    }
    ~TWindowFormat() {
        Settings.reset();
        SetAppDir(std::string());
    }

private:
    TTempFolder FFolder;
};

// Renders the dialog into a PNG in the build folder for a look by eye.
inline void SaveRendering(QWidget& widget, const QString& name) {
    widget.show();
    QApplication::processEvents();
    widget.grab().save(QDir::current().filePath(name));
    widget.hide();
}
