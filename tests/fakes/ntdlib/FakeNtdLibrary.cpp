// The network-counter client library as the binding sees it: the eleven
// entry points, answering from a script. Built twice: the second build
// lacks get_version_date.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes/ntdlib/FakeNtdScript.h"

namespace {

TFakeNtdScript GScript;

// Runs whenever the library is loaded. The count is kept in the environment because GScript starts
// afresh after an unload, while the variable lasts as long as the process: unset becomes "1", and
// a second load makes it "2".
__attribute__((constructor)) void CountLoad() {
    const char* loads = std::getenv(CFakeNtdLoadsVariable);
    const int count = loads != nullptr ? std::atoi(loads) : 0;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", count + 1);
    setenv(CFakeNtdLoadsVariable, text, 1);
}

} // namespace

extern "C" {

TFakeNtdScript* fake_ntd_script() {
    return &GScript;
}

void init_lib() {
    ++GScript.InitCalls;
}

std::int32_t create_lib_id() {
    ++GScript.CreateCalls;
    return GScript.NextLibId++;
}

// Does nothing and records no call; it only provides the name.
void enumerate_ntd_ipV4() {}

std::uint8_t get_error_text(std::int32_t libId, char* buffer, std::int32_t size) {
    ++GScript.ErrorTextCalls;
    GScript.LastLibId = libId;
    GScript.LastTextSizeIn = size;
    // A negative length leaves the caller's buffer untouched and returns just the result.
    if (GScript.ErrorTextLength < 0) return GScript.ErrorTextResult;
    const std::int32_t length = GScript.ErrorTextLength < size ? GScript.ErrorTextLength : size;
    std::memcpy(buffer, GScript.ErrorText, length);
    // A text that fills the buffer gets no terminator: with size 5, four characters are followed
    // by a zero, five are not.
    if (length < size) buffer[length] = '\0';
    return GScript.ErrorTextResult;
}

std::int32_t get_last_error(std::int32_t libId) {
    GScript.LastLibId = libId;
    return GScript.LastError;
}

std::int32_t get_last_os_error(std::int32_t libId) {
    GScript.LastLibId = libId;
    return GScript.LastOSError;
}

#ifndef FAKE_NTD_WITHOUT_VERSION_DATE
void get_version_date() {}
#endif

std::uint8_t open_connection_ipV4(std::int32_t libId, const char* address) {
    ++GScript.OpenCalls;
    GScript.LastLibId = libId;
    // At most one byte less than the array is copied, so the last one keeps the zero from the
    // script's reset.
    std::strncpy(GScript.LastAddress, address, sizeof(GScript.LastAddress) - 1);
    return GScript.OpenResult;
}

std::uint8_t close_connection(std::int32_t libId) {
    ++GScript.CloseCalls;
    GScript.LastLibId = libId;
    return GScript.CloseResult;
}

std::uint8_t start_job(std::int32_t libId) {
    ++GScript.StartCalls;
    GScript.LastLibId = libId;
    return GScript.StartResult;
}

std::uint8_t get_data(std::int32_t libId, std::uint8_t* buffer, std::int32_t* size) {
    ++GScript.GetDataCalls;
    GScript.LastLibId = libId;
    GScript.LastDataSizeIn = *size;
    // Once the scripted blocks are used up, each call reports no bytes and result 0.
    if (GScript.BlockPos >= GScript.BlockCount) {
        *size = 0;
        return 0;
    }
    const TFakeNtdBlock& block = GScript.Blocks[GScript.BlockPos++];
    std::int32_t bytes = block.Count * static_cast<std::int32_t>(sizeof(double));
    // Three values make 24 bytes; a caller with room for 16 gets two of them. The block is used up
    // all the same, so the third is not delivered later.
    if (bytes > *size) bytes = *size;
    // Written changes only the size reported below, not the bytes copied here, so a script can
    // report a size that does not match the data.
    std::memcpy(buffer, block.Values, bytes);
    *size = block.Written != CFakeNtdCopied ? block.Written : bytes;
    return block.Result;
}

} // extern "C"
