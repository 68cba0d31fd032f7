#include "sensors/LJM_Library.h"

#include <gtest/gtest.h>

// The LabJack library is not installed here: the start goes on without it.
TEST(LJM_Library, AMissingLibraryLeavesItUnloaded) {
    EXPECT_FALSE(LJM_LoadLibrary());
    EXPECT_FALSE(LJM_IsLoaded());
    EXPECT_NE(LJM_LoadError().find(CLJMLibraryName), std::string::npos);
    LJM_UnloadLibrary();
    EXPECT_FALSE(LJM_IsLoaded());
}
