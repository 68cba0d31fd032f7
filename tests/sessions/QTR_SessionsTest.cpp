/*
 * Checks the session lists through the free lookup functions, which answer null or an empty
 * caption when the lists do not exist or a position is outside them. Tests that add sessions hold
 * a scope object that creates the global lists and frees them again, so one test leaves nothing to
 * the next. Sessions are handed over as owned pointers, while copies are entered by plain address
 * and stay owned by the test.
 */
#include "sessions/QTR_Sessions.h"

#include <gtest/gtest.h>

#include "core/QTR_Messages.h"
#include "sessions/FakeSession.h"

namespace {

// The lists exist for the lifetime of the object, as while the main window lives.
class TSessionLists {
public:
    TSessionLists() { CreateSessionLists(); }
    ~TSessionLists() { FreeSessionLists(); }
    // A copied guard would free the global lists twice.
    TSessionLists(const TSessionLists&) = delete;
    TSessionLists& operator=(const TSessionLists&) = delete;
    // Dereferences the global pointer, which is null unless the lists exist.
    TSessionRegistry& Registry() { return *GetSessionRegistry(); }
};

} // namespace

TEST(TSessionRegistry, NothingIsFoundBeforeTheListsExistOrAfterTheyAreFreed) {
    EXPECT_EQ(GetSessionRegistry(), nullptr);
    EXPECT_EQ(GetSession(0), nullptr);
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    EXPECT_EQ(SessionCaption(0, true), "");
    {
        TSessionLists lists;
        lists.Registry().Add(std::make_unique<TFakeSession>(-1, 0));
        EXPECT_NE(GetSession(0), nullptr);
    }
    EXPECT_EQ(GetSession(0), nullptr);
}

TEST(TSessionRegistry, SessionsByPositionWithinTheList) {
    TSessionLists lists;
    // Plain pointers are kept for comparison; ownership moves to the registry with Add.
    auto* a = new TFakeSession(-1, 0);
    auto* b = new TFakeSession(-1, 1);
    EXPECT_EQ(lists.Registry().Add(std::unique_ptr<TSessionItem>(a)), 0);
    EXPECT_EQ(lists.Registry().Add(std::unique_ptr<TSessionItem>(b)), 1);
    EXPECT_EQ(GetSession(-1), nullptr);
    EXPECT_EQ(GetSession(0), a);
    EXPECT_EQ(GetSession(1), b);
    EXPECT_EQ(GetSession(2), nullptr);

    // Extract returns ownership and closes the gap, so b moves from position 1 to 0.
    std::unique_ptr<TSessionItem> taken = lists.Registry().Extract(0);
    EXPECT_EQ(taken.get(), a);
    EXPECT_EQ(GetSession(0), b);
    EXPECT_EQ(lists.Registry().Extract(5), nullptr);
    lists.Registry().Delete(0);
    EXPECT_EQ(lists.Registry().Count(), 0);
}

TEST(TSessionRegistry, CaptionsWithAndWithoutLetter) {
    TSessionLists lists;
    lists.Registry().Add(std::make_unique<TFakeSession>(-1, 0));
    lists.Registry().Add(std::make_unique<TFakeSession>(-1, 1));
    struct TCase {
        const char* FriendlyName;
        bool WithLetter;
        const char* Expected;
    };
    // Session 1 has the letter B. Without a friendly name the letter is shown even where the
    // caller asks for none.
    const TCase cases[] = {
        {"Lab", true, "Source B: Lab"},
        {"Lab", false, "Source Lab"},
        {"", true, "Source B"},
        {"", false, "Source B"},
    };
    for (const TCase& c : cases) {
        GetSession(1)->SetOpenParams("USB:1", ctUSB, 0xFFFF00, c.FriendlyName);
        EXPECT_EQ(SessionCaption(1, c.WithLetter), c.Expected);
    }
    EXPECT_EQ(SessionCaption(2, true), "");
    EXPECT_EQ(SessionCaption(-1, false), "");
}

TEST(TSessionRegistry, CopyIsFoundByIndexOnlyWhenItIsACopy) {
    TSessionLists lists;
    auto* original = new TFakeSession(-1, 0);
    lists.Registry().Add(std::unique_ptr<TSessionItem>(original));
    // An entry that is no copy, under the same index, comes first in the list.
    lists.Registry().AddCopy(original);
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    TFakeSession copy(*original);
    // The lookup has to pass over the original, which has index 0 too, and reach this entry.
    lists.Registry().AddCopy(&copy);
    EXPECT_EQ(GetSessionCopy(0), &copy);
    EXPECT_EQ(GetSessionCopy(1), nullptr);
    lists.Registry().RemoveCopy(&copy);
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    // Extracting a session also drops it from the copy list.
    lists.Registry().AddCopy(&copy);
    lists.Registry().Delete(0);
    EXPECT_EQ(GetSessionCopy(0), &copy);
    // copy is a local that is destroyed before lists, so its address must leave the copy list
    // first.
    lists.Registry().RemoveCopy(&copy);
}

TEST(TSessionRegistry, SessionsOfAClassAndItsDescendants) {
    TSessionLists lists;
    lists.Registry().Add(std::make_unique<TFakeSession>(-1, 0));
    lists.Registry().Add(std::make_unique<TFakeSensorSession>(1));
    lists.Registry().Add(std::make_unique<TFakeLabJackSession>(2));
    EXPECT_EQ(GetSessionAs<TFakeSensorSession>(0), nullptr);
    EXPECT_NE(GetSessionAs<TFakeSensorSession>(1), nullptr);
    // Position 2 holds a TFakeLabJackSession, which also matches its base class; position 1 does
    // not match the derived one.
    EXPECT_NE(GetSessionAs<TFakeSensorSession>(2), nullptr);
    EXPECT_EQ(GetSessionAs<TFakeLabJackSession>(1), nullptr);
    EXPECT_EQ(GetSessionAs<TFakeSensorSession>(3), nullptr);
}
