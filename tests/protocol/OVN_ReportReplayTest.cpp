/*
 * Feeds byte streams to ReplayReportBytes and checks that what comes back is well formed, whatever
 * the input was. An input is one leading byte, with the path number in its two low bits and flags
 * above them, then reports that each stand behind a one-byte length. The seed stream is replayed
 * on the four paths, random bytes and mutated seeds then go through the same result check, and
 * last come empty and cut-off input.
 */
#include "protocol/OVN_ReportReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "protocol/ReportTestBytes.h"

namespace {

// Reports that reach every decoder, one stream per path.
std::string SeedReports() {
    const std::string v = Bytes("10 00 0D 00 00 00 00");
    const std::string d = Bytes("00 00 00 00 00 00 08 40");
    const std::string fpga = Bytes("0C 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 3F");
    const std::string reports[] = {
        Report(0x0900, v + v),
        Report(0x2900, v),
        Report(0x4000, v + v),
        Report(0x6000, v),
        Bytes("F2 80 00") + v + v + v,
        Report(0x0000, d + d),
        Report(0x0000, fpga),
        Report(0x7016, Bytes("00 00 00 7D")),
        Report(0x7015, Bytes("00 00 00 01")),
        Report(0x7114, Bytes("00 00 00 01")),
        Report(0x7900, Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00")),
        Report(0x7900, Bytes("E8 87 74 03 0A 00 00 00 D0 0F 68 07 00 00 00 00")),
        Report(0x7900, Bytes("E8 43 1F 0A 00 00")),
        Report(0x7901, std::string(96, '\x01')),
        Report(0x7001, "VERSION 1.0 User1"),
        Report(0x7030, std::string(16, '\x02')),
        Report(0x7055, std::string(15, '\x03')),
        Report(0x79A0, std::string(11, '\x04')),
        Report(0x7ADD, std::string(16, '\x05')),
        Report(0x7E1A, std::string(11, '\x06')),
        Report(0x7F51, "sync"),
        Report(0x7FFA, "busy"),
        "7902; 0000",
    };
    std::string stream;
    for (const std::string& r : reports)
        stream += static_cast<char>(r.size()) + r;
    return stream;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// What every replay must keep, whatever the bytes were.
void CheckResult(const TReportReplayResult& result) {
    // The ASSERTs leave only this function, so a caller that loops has to test for failures
    // itself.
    for (const std::string& line : result.Lines) {
        // The length comes first because the next check reads four characters, and the hex check
        // comes before stoi, which throws when it finds no digit.
        ASSERT_GE(line.size(), 4u) << line;
        ASSERT_TRUE(std::all_of(line.begin(), line.begin() + 4, IsHex)) << line;
        const int code = std::stoi(line.substr(0, 4), nullptr, 16);
        // Bit 15 is masked away: 0x8000 counts as mode 0 and is held to 24 fields, while 0x7F51
        // gives 7 and is exempt.
        if (((code >> 12) & 7) != 7) {
            EXPECT_LE(std::count(line.begin(), line.end(), ';'), 24) << line;
        }
    }
    // Raw and status records other than interval-counter values pass unchanged.
    for (const TOVN_ReportStruct& r : result.Records) {
        const bool converted = r.GetHeader() < 0x6000 || r.GetHeader() == 0x7900;
        if (converted && (r.GetKind() == rkPhase || r.GetKind() == rkDouble)) {
            EXPECT_LE(r.GetValueCount(), 24);
        }
    }
}

// Applies one to eight random edits: a flipped bit, an inserted byte, one to four bytes erased, or
// the tail cut off. Positions start at 1, so the leading path byte stays as it is until the string
// has shrunk to that single byte. Then it can be flipped or erased, and the loop ends on an empty
// string because the modulo would divide by zero.
std::string Mutate(std::string s, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const std::size_t at = 1 + rng() % s.size();
        switch (rng() % 4) {
        case 0:
            s[std::min(at, s.size() - 1)] ^= static_cast<char>(1 << (rng() % 8));
            break;
        case 1:
            s.insert(std::min(at, s.size()), 1, static_cast<char>(byte(rng)));
            break;
        case 2:
            s.erase(std::min(at, s.size() - 1), 1 + rng() % 4);
            break;
        default:
            s.resize(std::max<std::size_t>(1, at));
            break;
        }
    }
    return s;
}

} // namespace

TEST(ReplayReportBytes, SeedsGiveTheirLinesOnEveryPath) {
    for (char path = 0; path < 4; ++path) {
        // None of the flag values touches the two low bits, so OR-ing in the path keeps both parts
        // apart.
        for (const char flags : {'\x00', '\x3C', '\xC0', '\x7C'}) {
            SCOPED_TRACE(static_cast<int>(path | flags));
            const TReportReplayResult result =
                ReplayReportBytes(std::string(1, path | flags) + SeedReports());
            CheckResult(result);
            EXPECT_GE(result.Lines.size(), 10u);
        }
    }
    const TReportReplayResult coldFire = ReplayReportBytes(std::string(1, '\0') + SeedReports());
    ASSERT_FALSE(coldFire.Lines.empty());
    EXPECT_EQ(coldFire.Lines[0], "0900;" + Right("3.25000000000", 26) + ";" + Right("3.25000000000", 26));
    EXPECT_EQ(coldFire.ConversionErrors, 0);
}

TEST(ReplayReportBytes, SurvivesRandomAndMutatedStreams) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string seed = SeedReports();
    for (int round = 0; round < 2000; ++round) {
        std::string input(1, static_cast<char>(byte(rng)));
        const std::size_t length = rng() % 600;
        for (std::size_t i = 0; i < length; ++i)
            input += static_cast<char>(byte(rng));
        CheckResult(ReplayReportBytes(input));
        // Stops at the first bad round and names it; the fixed seed lets that round be run again.
        if (HasFatalFailure() || HasNonfatalFailure()) FAIL() << "random round " << round;
    }
    for (int round = 0; round < 2000; ++round) {
        const std::string input = Mutate(std::string(1, static_cast<char>(byte(rng))) + seed, rng);
        CheckResult(ReplayReportBytes(input));
        if (HasFatalFailure() || HasNonfatalFailure()) FAIL() << "mutated round " << round;
    }
}

TEST(ReplayReportBytes, EmptyAndTruncatedInput) {
    EXPECT_TRUE(ReplayReportBytes("").Lines.empty());
    // A length byte that promises more than follows.
    const TReportReplayResult r = ReplayReportBytes(std::string("\x00\x20\x70\x03", 4));
    EXPECT_EQ(r.Lines, std::vector<std::string>{"7003; Block done"});
}
