/*
 * Checks that the application folder is the executable's own until SetAppDir moves it, and that it
 * ends in a slash whether or not the given path did.
 */
#include "core/AppPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(AppPaths, PointsAtTheExecutablesFolderUnlessMoved) {
    const std::string own = GetAppDir();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(own + "test_core")) << own;

    SetAppDir("/tmp/qtr-elsewhere");
    EXPECT_EQ(GetAppDir(), "/tmp/qtr-elsewhere/");
    SetAppDir("/tmp/qtr-other/");
    EXPECT_EQ(GetAppDir(), "/tmp/qtr-other/");
    SetAppDir("");
    EXPECT_EQ(GetAppDir(), own);
}
