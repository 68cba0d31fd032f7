#pragma once

// Application settings whose log format uses '.' and window format ',', so that
// a test sees which format a text took. Removed again with the object.

#include <memory>
#include <string>

#include "core/AppPaths.h"
#include "core/QTR_Settings.h"
#include "fakes/TempFolder.h"

class TSeparators {
public:
    TSeparators() : FFolder("separators") {
        SetAppDir(FFolder.Dir());
        Settings = std::make_unique<TQTRSettings>(std::string());
        Settings->SetDecSepLog('.');
        Settings->WinFormatSettings.DecimalSeparator = ',';
    }
    ~TSeparators() {
        Settings.reset();
        SetAppDir(std::string());
    }
    TSeparators(const TSeparators&) = delete;
    TSeparators& operator=(const TSeparators&) = delete;

private:
    TTempFolder FFolder;
};
