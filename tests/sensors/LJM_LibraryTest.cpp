/*
 * Checks the binding to the LabJack library at its edges: loading and unloading, refusal of calls
 * while nothing is loaded, and the results passed on from a scripted library. The load test goes
 * through the real loader and a search path set before the process starts. The other tests create
 * a TFakeLJMLibrary first, set results through it, call a wrapper and then read back what the
 * wrapper passed in. Refusal is checked on the bare wrappers and on TLabJack_Device, which turns
 * the exception into an error text.
 */
#include "sensors/LJM_Library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/ljmlib/FakeLJMLibrary.h"
#include "sensors/LabJack_Device.h"

using ::testing::ElementsAre;

namespace {

// Every wrapper, called as a user of the binding would.
const std::vector<std::pair<std::string, std::function<void()>>>& Wrappers() {
    // Static, because the caller gets a reference and loops over it after the function has
    // returned.
    static const std::vector<std::pair<std::string, std::function<void()>>> wrappers = {
        {"ListAll",
         [] {
             std::int32_t found = 0;
             TLJMList a, b, c, d;
             LJM_ListAll(CLJMDeviceT4, CLJMConnectionAny, found, a, b, c, d);
         }},
        {"Open",
         [] {
             std::int32_t handle = 0;
             LJM_Open(CLJMDeviceT4, CLJMConnectionUSB, "470012345", handle);
         }},
        {"Close", [] { LJM_Close(1); }},
        {"ReadAddresses",
         [] {
             const std::int32_t address = 0;
             const std::int32_t type = CLJMFloat32;
             double value = 0;
             std::int32_t errorAddress = 0;
             LJM_eReadAddresses(1, {&address, 1}, {&type, 1}, {&value, 1}, errorAddress);
         }},
        {"ErrorToString", [] { LJM_ErrorToString(1); }},
    };
    return wrappers;
}

// ADD_FAILURE does not leave the function, so a wrapper that fails to throw is reported under its
// name and the loop still tries the rest.
void ExpectEveryWrapperRefuses() {
    for (const auto& [name, call] : Wrappers()) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ELabJackException& e) {
            EXPECT_STREQ(e.what(), "Library libLabJackM.so not loaded");
        }
    }
}

// The device catches what the wrapper throws and puts its own prefix before the text, so the
// caller gets an error string and the handle stays at -1, the value for no connection.
void ExpectOpenRefused() {
    TLabJack_Device device;
    std::string error;
    device.OpenConnection(error, "470012345");
    EXPECT_EQ(error, "Open 470012345 failed: Library libLabJackM.so not loaded");
    EXPECT_EQ(device.GetHandle(), -1);
    EXPECT_FALSE(device.IsOpen());
}

} // namespace

// The search path is fixed at process start, so CTest runs this test once per
// fake build and names the case in QTR_LJM_LOAD_CASE; without it the complete
// fake is on the path.
TEST(LJM_LibraryLoad, LoadedOnlyWithAllSevenEntryPoints) {
    const char* variable = std::getenv("QTR_LJM_LOAD_CASE");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const std::string loadCase = variable != nullptr ? variable : "";
    if (loadCase.empty()) {
        ASSERT_TRUE(LJM_LoadLibrary());
        EXPECT_TRUE(LJM_LoadLibrary()); // again: nothing changes
        EXPECT_TRUE(LJM_IsLoaded());
        EXPECT_EQ(LJM_LoadError(), "");
        LJM_UnloadLibrary();
        EXPECT_FALSE(LJM_IsLoaded());
        // Unloaded, the wrappers refuse as they do without any library.
        ExpectEveryWrapperRefuses();
        ExpectOpenRefused();
        return;
    }
    ASSERT_TRUE(loadCase == "missing" || loadCase == "noreadname") << loadCase;
    // A failed load leaves nothing behind, so a second try fails the same way.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_FALSE(LJM_LoadLibrary());
        EXPECT_FALSE(LJM_IsLoaded());
        if (loadCase == "missing")
            EXPECT_NE(LJM_LoadError().find(CLJMLibraryName), std::string::npos) << LJM_LoadError();
        else
            EXPECT_EQ(LJM_LoadError(), "Entry point missing: LJM_eReadName");
    }
    ExpectEveryWrapperRefuses();
    ExpectOpenRefused();
}

TEST(LJM_Library, ErrorTextsEndInsideTheirBuffer) {
    TFakeLJMLibrary fake;
    struct TCase {
        std::string Script;
        std::string Expected;
    };
    // The explicit length 8 keeps the zero byte and the text after it; built from the bare
    // literal, the string would end at "cut".
    const std::vector<TCase> cases = {
        {"LJME_DEVICE_NOT_FOUND", "LJME_DEVICE_NOT_FOUND"},
        {std::string("cut\0here", 8), "cut"},
        // A full buffer without terminator: the last byte is not taken.
        {std::string(256, 'x'), std::string(255, 'x')},
        {std::string(255, 'y'), std::string(255, 'y')},
        // The library never writes past its 256 bytes; the fake cuts there.
        {std::string(300, 'z'), std::string(255, 'z')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script.size());
        fake.SetErrorText(c.Script);
        EXPECT_EQ(LJM_ErrorToString(1227), c.Expected);
        EXPECT_EQ(fake->LastErrorCode, 1227);
    }
}

TEST(LJM_Library, ListAllNeverCountsPastItsArrays) {
    TFakeLJMLibrary fake;
    struct TCase {
        std::int32_t Found;
        std::int32_t Written;
        std::int32_t Expected;
    };
    // 500 reported with 128 written must come back as 128, and -3 as 0. The last serial for the
    // 500 case is then 470000000 + 127.
    for (const TCase& c : std::vector<TCase>{{2, 2, 2}, {500, 128, 128}, {-3, 0, 0}, {0, 0, 0}}) {
        SCOPED_TRACE(c.Found);
        fake->ListFound = c.Found;
        fake->ListWritten = c.Written;
        for (int i = 0; i < c.Written; ++i) {
            fake->ListConnectionTypes[i] = i % 2 == 0 ? 1 : 3;
            fake->ListSerials[i] = 470000000 + i;
        }
        // Starts at -1 so that an expected 0 proves the count was written.
        std::int32_t found = -1;
        TLJMList types, connections, serials, ips;
        EXPECT_EQ(LJM_ListAll(CLJMDeviceT4, CLJMConnectionAny, found, types, connections, serials, ips), 0);
        EXPECT_EQ(found, c.Expected);
        EXPECT_EQ(fake->LastListDeviceType, 4);
        EXPECT_EQ(fake->LastListConnectionType, 0);
        // With nothing found, found - 1 would index before the array.
        if (found >= 2) {
            EXPECT_EQ(connections[1], 3);
            EXPECT_EQ(serials[found - 1], 470000000 + found - 1);
        }
    }
}

TEST(LJM_Library, AFailedOpenGivesNoHandle) {
    TFakeLJMLibrary fake;
    std::int32_t handle = 99;
    EXPECT_EQ(LJM_Open(CLJMDeviceT4, CLJMConnectionEthernet, "10.1.2.3", handle), 0);
    EXPECT_EQ(handle, 7);
    EXPECT_STREQ(fake->LastOpenIdentifier, "10.1.2.3");
    // The handle still holds 7 from the good open, so -1 below shows that a failure overwrites it.
    fake->OpenResult = 1314;
    EXPECT_EQ(LJM_Open(CLJMDeviceT4, CLJMConnectionUSB, "470012345", handle), 1314);
    EXPECT_EQ(handle, -1);
    // No fljErrorToString appears: the wrapper returns the code and leaves fetching the text to
    // its caller.
    EXPECT_THAT(fake.CallKinds(), ElementsAre(fljOpen, fljOpen));
}
