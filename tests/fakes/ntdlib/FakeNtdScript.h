#pragma once

// Script and call record of the fake network-counter client library. The
// fake is a shared library of its own, found by its file name on the tests'
// library path; a test reaches its script through the one extra export
// "fake_ntd_script".

#include <climits>
#include <cstdint>

// Reports back the bytes actually copied.
constexpr std::int32_t CFakeNtdCopied = INT32_MIN;

struct TFakeNtdBlock {
    std::uint8_t Result = 0;
    // Values the fake copies into the caller's buffer (never past its size).
    std::int32_t Count = 0;
    double Values[256] = {};
    // The size reported back.
    std::int32_t Written = CFakeNtdCopied;
};

struct TFakeNtdScript {
    // Counts since the library was loaded; a reset keeps it.
    std::int32_t InitCalls = 0;

    std::int32_t NextLibId = 7;
    std::int32_t CreateCalls = 0;
    std::int32_t OpenCalls = 0;
    std::int32_t CloseCalls = 0;
    std::int32_t StartCalls = 0;
    std::int32_t GetDataCalls = 0;
    std::int32_t ErrorTextCalls = 0;
    // Library id of the last call that takes one.
    std::int32_t LastLibId = -1;
    char LastAddress[2048] = {};
    std::int32_t LastDataSizeIn = -1;
    std::int32_t LastTextSizeIn = -1;

    std::uint8_t OpenResult = 0;
    std::uint8_t CloseResult = 0;
    std::uint8_t StartResult = 0;
    std::uint8_t ErrorTextResult = 0;
    // Bytes of ErrorText written; a NUL follows when the buffer has room.
    // -1 writes nothing at all.
    char ErrorText[2048] = {};
    std::int32_t ErrorTextLength = 0;
    std::int32_t LastError = 0;
    std::int32_t LastOSError = 0;

    // get_data answers in turn; after the last one it writes nothing.
    TFakeNtdBlock Blocks[8];
    std::int32_t BlockCount = 0;
    std::int32_t BlockPos = 0;
};

extern "C" TFakeNtdScript* fake_ntd_script();

// Environment variable counting how often the fake was loaded into the
// process; the count survives an unload.
constexpr const char CFakeNtdLoadsVariable[] = "QTR_FAKE_NTD_LOADS";
