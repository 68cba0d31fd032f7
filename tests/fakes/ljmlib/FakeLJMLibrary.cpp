// The LabJack library as the binding sees it: the seven entry points,
// answering from a script. Built twice: the second build lacks LJM_eReadName.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fakes/ljmlib/FakeLJMScript.h"

namespace {

TFakeLJMScript GScript;

void Record(std::int32_t kind, std::int32_t handle) {
    TFakeLJMData& d = GScript.Data;
    if (d.CallCount < CFakeLJMMaxCalls) d.Calls[d.CallCount++] = {kind, handle};
}

} // namespace

extern "C" {

TFakeLJMScript* fake_ljm_script() {
    return &GScript;
}

int LJM_ListAll(int deviceType, int connectionType, int* numFound, int* deviceTypes, int* connectionTypes,
                int* serialNumbers, int* ipAddresses) {
    TFakeLJMData& d = GScript.Data;
    Record(fljListAll, -1);
    d.LastListDeviceType = deviceType;
    d.LastListConnectionType = connectionType;
    const int written = d.ListWritten < CFakeLJMListSize ? d.ListWritten : CFakeLJMListSize;
    for (int i = 0; i < written; ++i) {
        deviceTypes[i] = d.ListDeviceTypes[i];
        connectionTypes[i] = d.ListConnectionTypes[i];
        serialNumbers[i] = d.ListSerials[i];
        ipAddresses[i] = d.ListIPs[i];
    }
    *numFound = d.ListFound;
    return d.ListResult;
}

int LJM_Open(int deviceType, int connectionType, const char* identifier, int* handle) {
    TFakeLJMData& d = GScript.Data;
    d.LastOpenDeviceType = deviceType;
    d.LastOpenConnectionType = connectionType;
    std::strncpy(d.LastOpenIdentifier, identifier, sizeof(d.LastOpenIdentifier) - 1);
    *handle = d.OpenResult == 0 ? d.NextHandle++ : 0;
    Record(fljOpen, *handle);
    return d.OpenResult;
}

int LJM_Close(int handle) {
    Record(fljClose, handle);
    GScript.Data.LastCloseHandle = handle;
    return GScript.Data.CloseResult;
}

int LJM_eReadAddress(int, int, int, double* value) {
    *value = 0.0;
    return 0;
}

int LJM_eReadAddresses(int handle, int frames, const int* addresses, const int* types, double* values,
                       int* errorAddress) {
    TFakeLJMData& d = GScript.Data;
    Record(fljReadBegin, handle);
    GScript.ReadsEntered.fetch_add(1);
    // Polled, not waited on: an atomic's wait and notify would each use the
    // waiter table of their own module, and the test's notify would never come.
    while (GScript.HoldReads.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d.LastReadHandle = handle;
    d.LastReadFrames = frames;
    int result = 0;
    if (d.ReadResultPos < d.ReadResultCount) result = d.ReadResults[d.ReadResultPos++];
    for (int i = 0; i < frames && i < CFakeLJMMaxFrames; ++i) {
        d.LastReadAddresses[i] = addresses[i];
        d.LastReadTypes[i] = types[i];
        const int slot = addresses[i] / 2;
        values[i] = slot >= 0 && slot < CFakeLJMMaxFrames ? d.Volts[slot] : -1.0;
    }
    *errorAddress = result != 0 ? d.ReadErrorAddress : -1;
    Record(fljReadEnd, handle);
    return result;
}

void LJM_ErrorToString(int errorCode, char* text) {
    TFakeLJMData& d = GScript.Data;
    Record(fljErrorToString, -1);
    d.LastErrorCode = errorCode;
    if (d.ErrorTextLength == 0) {
        std::snprintf(text, 256, "LJME %d", errorCode);
        return;
    }
    // The library's buffer holds 256 bytes; a longer script is cut there, and a
    // text of 256 bytes or more leaves no room for the terminator.
    const int length = d.ErrorTextLength < 256 ? d.ErrorTextLength : 256;
    std::memcpy(text, d.ErrorText, static_cast<std::size_t>(length));
    if (length < 256) text[length] = '\0';
}

#ifndef FAKE_LJM_WITHOUT_READ_NAME
int LJM_eReadName(int, const char*, double* value) {
    *value = 0.0;
    return 0;
}
#endif

} // extern "C"
