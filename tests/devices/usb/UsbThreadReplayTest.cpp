/*
 * Replays stored byte streams through the USB thread, once as they are and then with random edits.
 * A .bin fixture is the input; a file of the same name ending in .expected, where present, holds
 * the exact text of the rings. CheckResult runs on both paths and asks that an ESP32 user's
 * receive ring splits into complete reports with nothing left over.
 */
#include "devices/usb/UsbThreadReplay.h"

#include "core/OVN_TransmitReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path FixtureFolder() {
    // The environment variable takes precedence over the folder compiled in.
    const char* data = std::getenv("QTR_TEST_DATA");
    return fs::path(data != nullptr ? data : QTR_TEST_DATA_DIR) / "usbthread";
}

// An ESP32 user's receive ring holds whole transmit reports, one after the other.
bool WholeReports(const std::string& ring) {
    std::size_t pos = 0;
    while (pos < ring.size()) {
        TTransmitReport report;
        if (!report.LoadFromString(ring.substr(pos), false)) return false;
        pos += static_cast<std::size_t>(report.GetSize());
    }
    return true;
}

void CheckResult(const std::string& input, const TUsbThreadReplayResult& result) {
    const bool esp = !input.empty() && (static_cast<std::uint8_t>(input[0]) & 0x01) != 0;
    // Only the ESP32 stream is made of transmit reports, so ColdFire results pass unchecked here.
    if (!esp) return;
    for (const std::string& ring : result.Receive)
        EXPECT_TRUE(WholeReports(ring)) << "a user received a broken report";
}

} // namespace

// The byte streams behind faults once found: what each user's rings receive.
TEST(UsbThreadReplay, FixturesGiveEveryUserWhatItMustReceive) {
    const fs::path folder = FixtureFolder();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    int replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".bin") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string input = ReadFile(entry.path());
        const TUsbThreadReplayResult result = ReplayUsbThreadBytes(input);
        CheckResult(input, result);
        fs::path expected = entry.path();
        expected.replace_extension(".expected");
        // Without an .expected file only the report check applies; the overflow flags are not
        // looked at either.
        if (fs::exists(expected)) {
            EXPECT_EQ(UsbThreadReplayText(result), ReadFile(expected));
            for (bool overflow : result.Overflow)
                EXPECT_FALSE(overflow);
        }
        ++replayed;
    }
    // A folder without fixtures would otherwise pass without testing anything.
    EXPECT_GT(replayed, 0);
}

// Mutated fixtures: whatever the bytes, no read outside a buffer (the
// sanitizers watch) and an ESP32 user never receives a broken report.
TEST(UsbThreadReplay, MutatedFixturesStaySafe) {
    // One generator serves all fixtures, so the edits a fixture gets depend on the order in which
    // the folder is listed.
    std::mt19937 rng(17);
    for (const fs::directory_entry& entry : fs::directory_iterator(FixtureFolder())) {
        if (entry.path().extension() != ".bin") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string seed = ReadFile(entry.path());
        for (int round = 0; round < 20; ++round) {
            std::string input = seed;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits && input.size() > 1; ++e) {
                // Starts at 1 to keep the mode byte: 10 bytes give offsets 1 to 9. The size check
                // in the loop avoids a modulo by zero. An edit that hits a length byte shifts the
                // borders of the transfers behind it.
                const std::size_t at = 1 + rng() % (input.size() - 1);
                switch (rng() % 3) {
                case 0:
                    input[at] = static_cast<char>(rng() & 0xFF);
                    break;
                case 1:
                    input.erase(at, 1 + rng() % 8);
                    break;
                default:
                    input.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng() & 0xFF)));
                    break;
                }
            }
            CheckResult(input, ReplayUsbThreadBytes(input));
        }
    }
}
