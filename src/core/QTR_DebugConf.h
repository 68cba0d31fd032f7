#pragma once

// The debug configuration: one switch per debug category, read from its own
// settings file, and the front-ends that write debug lines to the main debug
// logger when their category is on.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/App_Settings.h"

// 0 means always; 1 to 15 are switched by the keys of CDebugCategories.
using TDebugCategory = std::int32_t;

struct TDebugCategoryKey {
    std::string_view Key;
    bool Default;
};
// Categories 1 to 15 in order.
inline constexpr std::array<TDebugCategoryKey, 15> CDebugCategories = {{{"AllanChild", false},
                                                                        {"ChildWin", false},
                                                                        {"GraphicChild", false},
                                                                        {"InfoChild", true},
                                                                        {"Main", true},
                                                                        {"Menu", false},
                                                                        {"Messages", true},
                                                                        {"Sampler", false},
                                                                        {"Source", true},
                                                                        {"Sync", true},
                                                                        {"TextChild", false},
                                                                        {"UserInput", true},
                                                                        {"ReportThread", true},
                                                                        {"Steering", true},
                                                                        {"AllanData", false}}};

class TDebugConf : public TAppSettings {
public:
    // Loads the file when a name is given; the categories are read separately.
    explicit TDebugConf(const std::string& fileName);

    void ReadCategories();
    // The switch of categories 1 to 15; false for any other number.
    bool IsEnabled(TDebugCategory category) const;
    // Loads the file again and reads the categories again.
    void Reload();

    // Safe whether or not the global DebugConf exists: without it they do nothing.
    static void DebugLog(TDebugCategory category, const std::string& text);
    // Category 0 lines written while the main log has no file are kept (at most
    // 100) until FlushPendingErrors writes them into it.
    static void DebugLogError(TDebugCategory category, const std::string& text);
    static void FlushPendingErrors();
    static void DebugLogException(const std::string& text, const std::exception& e);

    std::atomic<std::int32_t> MainLogId{0};

private:
    // Read by any thread while Reload may change them on the GUI thread.
    std::array<std::atomic<bool>, 15> FCategories{};
};

// Created by the program start right after the application settings, freed at
// its end after every worker thread has been stopped.
extern std::unique_ptr<TDebugConf> DebugConf;

// Writes the closing line in category 5 and frees DebugConf.
void FreeDebugConf();
