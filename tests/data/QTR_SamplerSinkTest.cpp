/*
 * Checks that calls made through the global sampler access reach an installed sampler and go
 * nowhere when none is installed. A recording sampler turns each call into one line of text, and
 * the same batch of calls is sent before installation, during it and after removal. The recorded
 * list must then hold exactly the batch from the middle.
 */
#include "data/QTR_SamplerSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each string method records a different element of the array (0, 9 or 1), so a call that ends up
// in the wrong method shows in the text as well as in the name.
class TRecordingSampler : public TMultiSamplerSink {
public:
    void BaseAddStrings(std::int32_t i, bool c, const TMultiSamplerStrings& s) override {
        Add("strings", i, c, s[0]);
    }
    void BaseAddStringsVirtual(std::int32_t i, bool c, const TMultiSamplerStrings& s) override {
        Add("virtual", i, c, s[9]);
    }
    void BaseAddStringsSpecial(std::int32_t i, bool c, const TMultiSamplerStrings& s) override {
        Add("special", i, c, s[1]);
    }
    void BaseAddTimeStamp(std::int32_t i, bool c, std::int64_t v) override {
        Add("stamp", i, c, std::to_string(v));
    }
    void BaseAddWarning(std::int32_t i, bool c, const std::string& t) override { Add("warning", i, c, t); }
    void SetSessionSyncTime(std::int32_t i, bool c, const std::string& t) override { Add("sync", i, c, t); }
    void UpdateSession(std::int32_t i, bool c, std::int32_t e, const std::string& t) override {
        Add("update" + std::to_string(e), i, c, t);
    }
    void Add(const std::string& what, std::int32_t i, bool c, const std::string& t) {
        // The flag becomes a "c" behind the number: number 1 with true and text s9 is recorded as
        // "virtual 1c s9".
        Calls.push_back(what + " " + std::to_string(i) + (c ? "c " : " ") + t);
    }
    std::vector<std::string> Calls;
};

void FeedEverything() {
    TMultiSamplerStrings s;
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = "s" + std::to_string(i);
    MultiSampler().BaseAddStrings(0, false, s);
    MultiSampler().BaseAddStringsVirtual(1, true, s);
    MultiSampler().BaseAddStringsSpecial(2, false, s);
    // This value does not fit into 32 bits, so a truncated time stamp would show.
    MultiSampler().BaseAddTimeStamp(0, false, 12345678901LL);
    MultiSampler().BaseAddWarning(0, false, "Reference clock error");
    MultiSampler().SetSessionSyncTime(3, true, "12:00:00");
    MultiSampler().UpdateSession(0, false, 4, "Data cleared");
}

} // namespace

TEST(TMultiSamplerSink, InertUntilInstalledAndAgainAfterRemoval) {
    // The installed sampler is global state, so the test first makes sure that no other test has
    // left one behind.
    ASSERT_FALSE(IsMultiSamplerInstalled());
    FeedEverything(); // reaches nobody

    TRecordingSampler sampler;
    SetMultiSampler(&sampler);
    EXPECT_TRUE(IsMultiSamplerInstalled());
    FeedEverything();
    // Only a pointer to the local sampler was handed over, so it has to be removed before the
    // sampler goes out of scope.
    SetMultiSampler(nullptr);
    FeedEverything();

    EXPECT_FALSE(IsMultiSamplerInstalled());
    // One batch in its calling order. Calls from the first or third batch would make the list
    // longer.
    EXPECT_EQ(sampler.Calls,
              (std::vector<std::string>{"strings 0 s0", "virtual 1c s9", "special 2 s1",
                                        "stamp 0 12345678901", "warning 0 Reference clock error",
                                        "sync 3c 12:00:00", "update4 0 Data cleared"}));
}
