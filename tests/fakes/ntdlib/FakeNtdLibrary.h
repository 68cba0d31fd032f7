/*
 * Keeps the fake network-counter library loaded while a test scripts it. The constructor finds the
 * script through the library's extra export and resets it; AddBlock then queues what get_data
 * hands out, one block a call in the order added. The script lives in the library, so pointers to
 * it must not outlive this object.
 */
#pragma once

// Test side of the fake network-counter client library: holds the library
// loaded for the test's life, resets its script and fills it.

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "fakes/ntdlib/FakeNtdScript.h"

class TFakeNtdLibrary {
public:
    TFakeNtdLibrary() {
        FHandle = dlopen("libovnm_cdylib.so", RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr)
            throw std::runtime_error("fake network-counter library not on the library path");
        using TScriptFn = TFakeNtdScript* (*)();
        FScript = reinterpret_cast<TScriptFn>(dlsym(FHandle, "fake_ntd_script"))();
        // Carried over the reset, so that InitCalls counts init_lib since the library was loaded,
        // not since this object was made.
        const std::int32_t initCalls = FScript->InitCalls;
        *FScript = TFakeNtdScript{};
        FScript->InitCalls = initCalls;
    }
    ~TFakeNtdLibrary() { dlclose(FHandle); }
    TFakeNtdLibrary(const TFakeNtdLibrary&) = delete;
    TFakeNtdLibrary& operator=(const TFakeNtdLibrary&) = delete;

    TFakeNtdScript* operator->() { return FScript; }
    TFakeNtdScript& Script() { return *FScript; }

    void AddBlock(std::uint8_t result, std::initializer_list<double> values,
                  std::int32_t written = CFakeNtdCopied) {
        TFakeNtdBlock& block = FScript->Blocks[FScript->BlockCount++];
        block.Result = result;
        block.Count = 0;
        for (double v : values)
            block.Values[block.Count++] = v;
        block.Written = written;
    }
    void SetErrorText(const std::string& text) {
        // The text must fit ErrorText; it is stored without a terminator, and the length marks its
        // end.
        std::memcpy(FScript->ErrorText, text.data(), text.size());
        FScript->ErrorTextLength = static_cast<std::int32_t>(text.size());
    }

private:
    void* FHandle = nullptr;
    TFakeNtdScript* FScript = nullptr;
};
