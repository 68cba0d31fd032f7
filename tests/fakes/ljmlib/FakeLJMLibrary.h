/*
 * Gives a test control of the fake LabJack library through the script that lives inside it. The
 * constructor loads the binding first, then opens the library itself, looks up the exported script
 * and resets it; the destructor lets go of both. References from Script() and operator-> point
 * into the loaded library and must not outlive this object.
 */
#pragma once

// Test side of the fake LabJack library: loads the binding, holds the fake
// for the test's life, resets its script and reads its call record.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/ljmlib/FakeLJMScript.h"
#include "sensors/LJM_Library.h"

class TFakeLJMLibrary {
public:
    TFakeLJMLibrary() {
        if (!LJM_LoadLibrary())
            throw std::runtime_error("fake LabJack library not loaded: " + LJM_LoadError());
        FHandle = dlopen(CLJMLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) throw std::runtime_error("fake LabJack library not on the library path");
        using TScriptFn = TFakeLJMScript* (*)();
        FScript = reinterpret_cast<TScriptFn>(dlsym(FHandle, "fake_ljm_script"))();
        // The atomics keep TFakeLJMScript from being assigned as a whole, so they are reset one by
        // one after the plain data.
        FScript->Data = TFakeLJMData{};
        FScript->HoldReads.store(0);
        FScript->ReadsEntered.store(0);
    }
    ~TFakeLJMLibrary() {
        LJM_UnloadLibrary();
        dlclose(FHandle);
    }
    TFakeLJMLibrary(const TFakeLJMLibrary&) = delete;
    TFakeLJMLibrary& operator=(const TFakeLJMLibrary&) = delete;

    TFakeLJMData* operator->() { return &FScript->Data; }
    TFakeLJMScript& Script() { return *FScript; }

    void SetErrorText(const std::string& text) {
        // Cut at the 300 bytes of ErrorText. No terminator is stored; the length marks the end.
        const std::size_t n = std::min(text.size(), sizeof(FScript->Data.ErrorText));
        text.copy(FScript->Data.ErrorText, n);
        FScript->Data.ErrorTextLength = static_cast<std::int32_t>(n);
    }
    void ScriptReads(std::initializer_list<std::int32_t> results) {
        // Replaces the earlier script and starts at its first entry: after {0, 5} the reads return
        // 0, 5 and then 0 again. At most 16 results fit.
        FScript->Data.ReadResultCount = 0;
        FScript->Data.ReadResultPos = 0;
        for (const std::int32_t r : results)
            FScript->Data.ReadResults[FScript->Data.ReadResultCount++] = r;
    }
    // The kinds of the recorded calls, in order.
    std::vector<std::int32_t> CallKinds() const {
        // A read still held by HoldReads shows as fljReadBegin without its fljReadEnd.
        std::vector<std::int32_t> kinds;
        for (std::int32_t i = 0; i < FScript->Data.CallCount; ++i)
            kinds.push_back(FScript->Data.Calls[i].Kind);
        return kinds;
    }

private:
    void* FHandle = nullptr;
    TFakeLJMScript* FScript = nullptr;
};
