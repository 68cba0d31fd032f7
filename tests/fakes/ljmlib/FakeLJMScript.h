#pragma once

// Script and call record of the fake LabJack library. The fake is a shared
// library of its own, found by its file name on the tests' library path; a
// test reaches its script through the one extra export "fake_ljm_script".

#include <atomic>
#include <cstdint>

enum TFakeLJMCallKind : std::int32_t {
    fljListAll = 1,
    fljOpen,
    fljClose,
    fljReadBegin,
    fljReadEnd,
    fljErrorToString
};

struct TFakeLJMCall {
    std::int32_t Kind = 0;
    std::int32_t Handle = -1;
};

constexpr int CFakeLJMListSize = 128;
constexpr int CFakeLJMMaxFrames = 16;
constexpr int CFakeLJMMaxCalls = 1024;

// Plain data: a test resets it by assignment.
struct TFakeLJMData {
    // LJM_ListAll reports ListFound devices and fills ListWritten entries of
    // each array (never more than the library's list size).
    std::int32_t ListResult = 0;
    std::int32_t ListFound = 0;
    std::int32_t ListWritten = 0;
    std::int32_t ListDeviceTypes[CFakeLJMListSize] = {};
    std::int32_t ListConnectionTypes[CFakeLJMListSize] = {};
    std::int32_t ListSerials[CFakeLJMListSize] = {};
    std::int32_t ListIPs[CFakeLJMListSize] = {};
    std::int32_t LastListDeviceType = -1;
    std::int32_t LastListConnectionType = -1;

    std::int32_t OpenResult = 0;
    std::int32_t NextHandle = 7;
    std::int32_t LastOpenDeviceType = -1;
    std::int32_t LastOpenConnectionType = -1;
    char LastOpenIdentifier[256] = {};

    std::int32_t CloseResult = 0;
    std::int32_t LastCloseHandle = -1;

    // LJM_eReadAddresses answers ReadResults in turn, then 0; a read writes
    // Volts[address / 2] for each frame it is asked for.
    std::int32_t ReadResults[16] = {};
    std::int32_t ReadResultCount = 0;
    std::int32_t ReadResultPos = 0;
    std::int32_t ReadErrorAddress = 0;
    double Volts[CFakeLJMMaxFrames] = {};
    std::int32_t LastReadHandle = -1;
    std::int32_t LastReadFrames = -1;
    std::int32_t LastReadAddresses[CFakeLJMMaxFrames] = {};
    std::int32_t LastReadTypes[CFakeLJMMaxFrames] = {};

    // LJM_ErrorToString copies ErrorTextLength bytes of ErrorText (a zero
    // follows when there is room); with length 0 it writes "LJME <code>".
    char ErrorText[300] = {};
    std::int32_t ErrorTextLength = 0;
    std::int32_t LastErrorCode = 0;

    TFakeLJMCall Calls[CFakeLJMMaxCalls] = {};
    std::int32_t CallCount = 0;
};

struct TFakeLJMScript {
    TFakeLJMData Data;
    // While set, a read waits inside the library until it is cleared.
    std::atomic<std::int32_t> HoldReads{0};
    std::atomic<std::int32_t> ReadsEntered{0};
};

extern "C" TFakeLJMScript* fake_ljm_script();
