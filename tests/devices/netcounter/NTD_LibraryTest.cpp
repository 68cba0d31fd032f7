/*
 * Checks a wrapper that loads a counter library at run time and hands out its values one per call.
 * A fake library supplies queued blocks, results and texts and records what it was called with, so
 * a case prepares the fake, calls the wrapper and then looks at both sides. The wrapper keeps a
 * fetched block between calls, which makes the number of library calls as important as the values.
 * Loading depends on the search path of the process, so that part picks its expectations from an
 * environment variable.
 */
#include "devices/netcounter/NTD_Library.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/LogCapture.h"
#include "fakes/ntdlib/FakeNtdLibrary.h"

namespace {

// Stands for "no value" in the expected lists. NaN is unequal even to itself, so it has to be
// checked with std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The load count is kept in the environment because that survives the unloading of the library,
// unlike the library's own data. An unset variable counts as no load.
std::string Loads() {
    const char* loads = std::getenv(CFakeNtdLoadsVariable);
    return loads != nullptr ? loads : "0";
}

bool LibraryLoaded() {
    // RTLD_NOLOAD gives a handle only if the library is already in the process. Such a handle adds
    // a reference, so it must be closed again or this probe would itself keep the library loaded.
    void* handle = dlopen(CNTDLibraryName, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// The search path is fixed at process start, so CTest runs this test once
// per fake build and names the case in QTR_NTD_LOAD_CASE; without it the
// complete fake is on the path.
TEST(NTD_LibraryLoad, FollowsWhatTheSearchPathHolds) {
    const char* variable = std::getenv("QTR_NTD_LOAD_CASE");
    const std::string loadCase = variable != nullptr ? variable : "";
    if (loadCase.empty()) {
        TNTDLib first;
        const std::string loadsAfterFirst = Loads();
        TNTDLib second;
        // The second object shares the loaded library, so the load count stays as it was and
        // initialisation runs once. The objects are told apart by their library ids.
        EXPECT_EQ(Loads(), loadsAfterFirst);
        EXPECT_NE(first.GetLibId(), second.GetLibId());
        TFakeNtdLibrary fake;
        EXPECT_EQ(fake->InitCalls, 1);
        EXPECT_EQ(NTDLastLoadError(), "");
        return;
    }
    // An unknown case name would otherwise be tested against the expectation for "noversion".
    ASSERT_TRUE(loadCase == "missing" || loadCase == "noversion") << loadCase;
    const std::string expected = loadCase == "missing"
                                     ? "Load error libovnm_cdylib.so: not found"
                                     : "Load error libovnm_cdylib.so: get_version_date: not found";
    TLogCapture log;
    // Used as a base because the variable may already hold a count when the test starts.
    const int loadsBefore = std::stoi(Loads());
    // A failed load leaves nothing behind, so the next object tries again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            TNTDLib lib(log.Id());
            ADD_FAILURE() << "loaded";
        } catch (const ENTDLibException& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(NTDLastLoadError(), expected);
        EXPECT_FALSE(LibraryLoaded());
        // A missing file is never loaded, so the count stays. In the other case the file loads but
        // lacks a symbol and is dropped again, so the count grows by one per attempt.
        EXPECT_EQ(std::stoi(Loads()), loadsBefore + (loadCase == "missing" ? 0 : attempt));
    }
    EXPECT_NE(log.Text().find("ERROR: TNTDLib.LoadLibrary: " + expected), std::string::npos);
}

// Member order matters: the fake and the log exist before Lib is built and, as members are
// destroyed in reverse, are still there when Lib goes away.
class NTD_Library : public ::testing::Test {
protected:
    TFakeNtdLibrary Fake;
    TLogCapture Log;
    TNTDLib Lib{Log.Id()};

    // Each call's value (NaN compared as NaN) and result.
    std::vector<std::pair<double, TNTDLibResult>> Take(int calls) {
        std::vector<std::pair<double, TNTDLibResult>> taken;
        for (int i = 0; i < calls; ++i) {
            double value = 0.0;
            const TNTDLibResult result = Lib.GetData(value);
            taken.emplace_back(value, result);
        }
        return taken;
    }
};

void ExpectTaken(const std::vector<std::pair<double, TNTDLibResult>>& taken,
                 const std::vector<std::pair<double, TNTDLibResult>>& expected) {
    // A difference in length must stop this helper, since the loop uses one index for both lists.
    ASSERT_EQ(taken.size(), expected.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        if (std::isnan(expected[i].first))
            EXPECT_TRUE(std::isnan(taken[i].first)) << taken[i].first;
        else
            EXPECT_EQ(taken[i].first, expected[i].first);
        EXPECT_EQ(taken[i].second, expected[i].second);
    }
}

TEST_F(NTD_Library, HandsOutABlockOneValuePerCallBeforeAskingAgain) {
    Fake.AddBlock(EcNoError, {1.5, 2.5, 3.5});
    Fake.AddBlock(EcNoError, {4.5});

    ExpectTaken(Take(1), {{1.5, EcNoError}});
    EXPECT_EQ(Fake->GetDataCalls, 1);
    // The wrapper offers 1024 bytes, room for 128 doubles of 8 bytes.
    EXPECT_EQ(Fake->LastDataSizeIn, 1024);
    EXPECT_EQ(Fake->LastLibId, Lib.GetLibId());

    // Both values come from the block fetched by the first call, so the library call count stays
    // at 1 until the block is used up.
    ExpectTaken(Take(2), {{2.5, EcNoError}, {3.5, EcNoError}});
    EXPECT_EQ(Fake->GetDataCalls, 1);

    ExpectTaken(Take(1), {{4.5, EcNoError}});
    EXPECT_EQ(Fake->GetDataCalls, 2);
}

TEST_F(NTD_Library, AnswersOfTheLibrary) {
    struct TCase {
        const char* name;
        TNTDLibResult result;
        std::vector<double> values;
        // The size in bytes that the fake reports, set apart from the values so that a row can
        // claim 7 or -8 bytes.
        std::int32_t written;
        std::vector<std::pair<double, TNTDLibResult>> expected;
        int libraryCalls;
    };
    // In the first row calls 1 and 2 give the values without an error, and call 3 gives NaN with
    // EcBufferTooSmall from what the wrapper remembered. Call 4 asks the library again and finds
    // nothing, which makes two library calls for four results.
    const std::vector<TCase> cases{
        {"buffer too small: the block, then the loss marker",
         EcBufferTooSmall,
         {1.0, 2.0},
         CFakeNtdCopied,
         {{1.0, EcNoError}, {2.0, EcNoError}, {NaN, EcBufferTooSmall}, {NaN, EcNoError}},
         2},
        {"seven bytes are no value", EcNoError, {9.0}, 7, {{NaN, EcNoError}}, 1},
        {"no value yet", EcTimedOut, {}, 0, {{NaN, EcNoError}}, 1},
        {"a lost connection without values is passed on", EcNotConnected, {}, 0, {{NaN, EcNotConnected}}, 1},
        {"negative size counts as nothing", EcNoError, {9.0}, -8, {{NaN, EcNoError}}, 1},
        {"other results come with the first value",
         EcError,
         {5.0, 6.0},
         CFakeNtdCopied,
         {{5.0, EcError}, {6.0, EcNoError}},
         1},
        // A NaN the counter sent is no value, not a loss.
        {"a NaN value is not taken for the loss marker",
         EcNoError,
         {1.0, NaN, 3.0},
         CFakeNtdCopied,
         {{1.0, EcNoError}, {NaN, EcNoError}, {3.0, EcNoError}},
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake and wrapper per row start the call count at zero and keep leftover values
        // of one row out of the next.
        TFakeNtdLibrary fake;
        TNTDLib lib;
        TFakeNtdBlock& block = fake->Blocks[fake->BlockCount++];
        block.Result = c.result;
        block.Count = static_cast<std::int32_t>(c.values.size());
        std::copy(c.values.begin(), c.values.end(), block.Values);
        block.Written = c.written;
        std::vector<std::pair<double, TNTDLibResult>> taken;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            double value = 0.0;
            const TNTDLibResult r = lib.GetData(value);
            taken.emplace_back(value, r);
        }
        ExpectTaken(taken, c.expected);
        EXPECT_EQ(fake->GetDataCalls, c.libraryCalls);
    }
}

TEST_F(NTD_Library, ClampsAWrittenSizeBeyondTheBufferAndLogsIt) {
    TFakeNtdBlock& block = Fake->Blocks[Fake->BlockCount++];
    // 200 doubles need 1600 bytes, more than the 1024 offered. The claimed 4096 bytes must be cut
    // to 1024, or the wrapper would read past its buffer.
    block.Count = 200;
    for (int i = 0; i < block.Count; ++i)
        block.Values[i] = i;
    block.Written = 4096;
    Fake.AddBlock(EcNoError, {1.0, 2.0}, 4096);

    // Call 129 empties the first block and fetches the second, which claims the same wrong size
    // and so tests that the message is not repeated.
    const auto taken = Take(129);
    // The fake copies at most the 1024 bytes it was given: 128 values.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(taken[i].first, i);
    EXPECT_EQ(Fake->GetDataCalls, 2);
    const std::string text = Log.Text();
    const std::string line = "ERROR: TNTDLib.GetData: written size 4096 outside 0..1024, clamped";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The search starts one character behind the first hit, so finding nothing proves that the
    // line was logged once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "repeated size logged again";
}

TEST_F(NTD_Library, ErrorTextIsCutAtTheNulOrTheBufferEnd) {
    // Fills the text buffer completely and leaves no room for a NUL, so the wrapper must stop at
    // the buffer end by itself.
    const std::string full(1024, 'e');
    const struct {
        std::string written;
        std::uint8_t result;
        std::string expected;
    } cases[] = {
        {"connection lost", EcNoError, "connection lost"}, {"", EcNoError, ""},
        {std::string("ab\0cd", 5), EcNoError, "ab"},       {full, EcNoError, full},
        {"partial", EcBufferTooSmall, "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.size());
        Fake.SetErrorText(c.written);
        Fake->ErrorTextResult = c.result;
        // The old content has to be replaced in every row, also by an empty text and when the
        // result is an error.
        std::string text = "stale";
        EXPECT_EQ(Lib.GetErrorText(text), c.result);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(Fake->LastTextSizeIn, 1024);
    }
    // A call that writes nothing leaves no text of the call before.
    Fake.SetErrorText(full);
    std::string text;
    Lib.GetErrorText(text);
    // With a length of -1 the fake writes nothing. The 1024 characters of the call before must not
    // show through, so the buffer has to be cleared before each call.
    Fake->ErrorTextLength = -1;
    Lib.GetErrorText(text);
    EXPECT_EQ(text, "");
}

TEST_F(NTD_Library, AddressReachesTheLibraryNulTerminatedAndCut) {
    // The address is copied into a limited buffer with a closing NUL: 2000 characters are cut to
    // 1023. A NUL inside the string ends the address there.
    const struct {
        std::string address;
        std::string expected;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"", ""},
        {std::string("10.0.0.1\0", 9), "10.0.0.1"},
        {std::string(2000, '1'), std::string(1023, '1')},
    };
    Fake->OpenResult = EcConnectionRefused;
    for (const auto& c : cases) {
        EXPECT_EQ(Lib.OpenConnectionIpV4(c.address), EcConnectionRefused);
        EXPECT_EQ(std::string(Fake->LastAddress), c.expected);
        EXPECT_EQ(Fake->LastLibId, Lib.GetLibId());
    }
}

TEST_F(NTD_Library, CallsPassTheirResultsAndTheObjectsLibraryId) {
    TNTDLib other;
    ASSERT_NE(other.GetLibId(), Lib.GetLibId());
    Fake->CloseResult = EcNotConnected;
    Fake->StartResult = EcNotNTDDevice;
    Fake->LastError = 1234;
    Fake->LastOSError = 113;
    // The calls alternate between the two objects, so the recorded id must change with each one
    // and an id left from the call before cannot pass.
    EXPECT_EQ(other.CloseConnection(), EcNotConnected);
    EXPECT_EQ(Fake->LastLibId, other.GetLibId());
    EXPECT_EQ(Lib.StartJob(), EcNotNTDDevice);
    EXPECT_EQ(Fake->LastLibId, Lib.GetLibId());
    EXPECT_EQ(other.GetLastError(), 1234);
    EXPECT_EQ(Fake->LastLibId, other.GetLibId());
    EXPECT_EQ(Lib.GetLastOSError(), 113);
    EXPECT_EQ(Fake->LastLibId, Lib.GetLibId());
}

// The position in the list is the numeric result, 0 to 11. The first value behind it and the
// largest byte must give an empty name.
TEST(NTD_ResultName, NamesTheTwelveResultsAndNothingElse) {
    const std::vector<std::string> names{
        "EcNoError",      "EcBufferTooSmall", "EcBadFormat",        "EcLibIdNotFound",
        "EcLastError",    "EcSystemError",    "EcAlreadyConnected", "EcNotNTDDevice",
        "EcNotConnected", "EcError",          "EcTimedOut",         "EcConnectionRefused"};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(NTDResultName(static_cast<std::uint8_t>(i)), names[i]);
    EXPECT_EQ(NTDResultName(12), "");
    EXPECT_EQ(NTDResultName(255), "");
}

} // namespace
