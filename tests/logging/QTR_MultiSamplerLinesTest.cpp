// What reaches a log file when samples come from several streams and sessions:
// one whole line per sample of the main contribution, columns that stay under
// their captions, every sample once across file changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "logging/LogEngineRig.h"

namespace {

// The device time text of second k, counted from 12:00:00.
std::string DeviceTime(std::int64_t k) {
    char text[32];
    std::snprintf(text, sizeof text, "250307 %02d%02d%02d.000", static_cast<int>(12 + k / 3600),
                  static_cast<int>(k / 60 % 60), static_cast<int>(k % 60));
    return text;
}

// The number in a field, rounded; -1 for a placeholder.
std::int64_t FieldNumber(const std::string& field, double scale = 1.0) {
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    return end == field.c_str() ? -1 : std::llround(value / scale);
}

// The whole number right-aligned in a field of Width characters; -1 for none.
std::int64_t Whole(const char* field, std::size_t width) {
    const char* end = field + width;
    while (field < end && *field == ' ')
        ++field;
    std::int64_t value = -1;
    const auto [at, error] = std::from_chars(field, end, value);
    return error == std::errc() && at == end ? value : -1;
}

// The second k of a frequency field of FeedFrequency: (10000 + k) kHz.
std::int64_t SecondOfFrequency(const std::string& field) {
    const std::int64_t khz = FieldNumber(field, 1000.0);
    return khz < 0 ? -1 : khz - 10000;
}

std::string Right(const std::string& value, std::size_t width) {
    return std::string(width - value.size(), ' ') + value;
}

// Every pairing of streams the log dialog makes: the main contribution and a
// second one that reads another stream or another session. Whichever arrives
// last, each main sample gives exactly one line, under the caption lines.
TEST(LogLines, MixedStreamsWriteOneWholeLinePerMainSample) {
    struct Case {
        const char* what;
        std::function<void(TLogEngineRig&)> build;
        std::function<void(TLogEngineRig&, std::int64_t)> feed;
        // The second contribution's fields of sample k, "" when not checked.
        std::function<std::string(std::int64_t)> second;
    };
    const TVirtualFactors difference = [] {
        TVirtualFactors row{};
        row[0] = 1.0;
        row[1] = -1.0;
        return row;
    }();
    const auto interval = [](std::int64_t k) { return Right(std::to_string(k + 1) + ".00", 15); };
    const std::vector<Case> cases = {
        {"Interval IVC with IVC Virtual of one counter",
         [&](TLogEngineRig& rig) {
             TOVNSessionItem& a = rig.AddCounter(0);
             a.IVC_DM->SetVirtualFactors(1, difference);
             rig.AddIvcCopy(a);
             rig.Log("Mixed.txt", {TSimpleLogDefinition(0, 1u << 4, true, sscStandard, RigChannels({1, 2})),
                                   TSimpleLogDefinition(0, 1u << 14, true, sscVirtual, RigChannels({1}))});
         },
         [](TLogEngineRig& rig, std::int64_t k) {
             TLogEngineRig::FeedInterval(*rig.Counters[0], k, DeviceTime(k));
         },
         nullptr},
        {"Phase+Frequency PHM with IVC Virtual",
         [&](TLogEngineRig& rig) {
             TOVNSessionItem& a = rig.AddCounter(0);
             a.IVC_DM->SetVirtualFactors(1, difference);
             rig.AddIvcCopy(a);
             rig.Log("Mixed.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2})),
                                   TSimpleLogDefinition(0, 1u << 14, true, sscVirtual, RigChannels({1}))});
         },
         [](TLogEngineRig& rig, std::int64_t k) {
             TLogEngineRig::FeedFrequency(*rig.Counters[0], k, DeviceTime(k));
             TLogEngineRig::FeedInterval(*rig.Counters[0], k, DeviceTime(k));
         },
         nullptr},
        {"PHM Virtual with Interval IVC",
         [&](TLogEngineRig& rig) {
             TOVNSessionItem& a = rig.AddCounter(0);
             a.PHM_DM->SetVirtualFactors(1, difference);
             rig.AddIvcCopy(a);
             rig.Log("Mixed.txt", {TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1})),
                                   TSimpleLogDefinition(0, 1u << 4, true, sscStandard, RigChannels({1, 2}))});
         },
         [](TLogEngineRig& rig, std::int64_t k) {
             // The interval counter's sample of a second comes first on odd seconds.
             if (k % 2) TLogEngineRig::FeedInterval(*rig.Counters[0], k, DeviceTime(k));
             TLogEngineRig::FeedFrequency(*rig.Counters[0], k, DeviceTime(k));
             if (!(k % 2)) TLogEngineRig::FeedInterval(*rig.Counters[0], k, DeviceTime(k));
         },
         [&](std::int64_t k) { return interval(k) + Right(std::to_string(k + 2) + ".00", 15); }},
        {"PHM Virtual with a demo sensor",
         [&](TLogEngineRig& rig) {
             TOVNSessionItem& a = rig.AddCounter(0);
             a.PHM_DM->SetVirtualFactors(1, difference);
             rig.AddSensor(1);
             rig.Log("Mixed.txt", {TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1})),
                                   TSimpleLogDefinition(1, 1u << 0, false, sscStandard, RigChannels({1}))});
         },
         [](TLogEngineRig& rig, std::int64_t k) {
             if (k % 2) TLogEngineRig::FeedSensor(*rig.Sensors[0], 20.0 + static_cast<double>(k));
             TLogEngineRig::FeedFrequency(*rig.Counters[0], k, DeviceTime(k));
             if (!(k % 2)) TLogEngineRig::FeedSensor(*rig.Sensors[0], 20.0 + static_cast<double>(k));
         },
         nullptr},
    };
    constexpr std::int64_t CSamples = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        c.build(rig);
        for (std::int64_t k = 0; k < CSamples; ++k)
            c.feed(rig, k);
        ASSERT_THAT(rig.Files("Mixed_"), ::testing::SizeIs(1));
        const TLogFileText file = rig.Read(rig.Files("Mixed_")[0]);
        EXPECT_EQ(file.Broken, 0);
        const std::string label = file.LabelLine();
        ASSERT_FALSE(label.empty());
        const std::vector<std::string> data = file.Data();
        EXPECT_EQ(data.size(), static_cast<std::size_t>(CSamples)) << ::testing::PrintToString(file.Lines);
        if (data.size() != static_cast<std::size_t>(CSamples)) continue;
        for (std::int64_t k = 0; k < CSamples; ++k) {
            const std::string& line = data[static_cast<std::size_t>(k)];
            EXPECT_EQ(line.size(), label.size()) << line;
            EXPECT_EQ(line.substr(0, 17), DeviceTime(k)) << line;
            EXPECT_EQ(line.find("---"), std::string::npos) << line;
            if (c.second) {
                EXPECT_THAT(line, ::testing::EndsWith(c.second(k)));
            }
        }
    }
}

// The user removes the virtual channels of a log's second contribution, and
// later puts one back, with the event the main window then sends (or, for the
// interval counter's copy in older versions, none reaching it). The log goes
// on in the files this starts: every main sample stands in exactly one line,
// in order, each line as wide as its file's captions and every field from the
// sample of the line's own second.
TEST(LogLines, RemovedAndRestoredVirtualChannelsNeitherStopNorShiftTheLog) {
    struct Case {
        const char* what;
        bool synchronised;
        bool eventToCopy;
    };
    const Case cases[] = {
        {"Interval IVC with IVC Virtual", false, true},
        {"Interval IVC with IVC Virtual, no event for the copy", false, false},
        {"Phase+Frequency PHM with PHM Virtual, synchronised", true, false},
    };
    constexpr std::int64_t CSamples = 15;
    // Removed after sample 4, back after sample 9.
    const auto virtualIn = [](std::int64_t k) { return k < 5 || k >= 10; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        TOVNSessionItem& a = rig.AddCounter(0);
        // The virtual channel reads channel 1: the value names its sample.
        TVirtualFactors channel1{};
        channel1[0] = 1.0;
        TDataManagement& manager = c.synchronised ? static_cast<TDataManagement&>(*a.PHM_DM)
                                                  : static_cast<TDataManagement&>(*a.IVC_DM);
        manager.SetVirtualFactors(1, channel1);
        std::int32_t d = -1;
        if (c.synchronised) {
            d = rig.Log("Virt.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                     TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1}))});
            ASSERT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
        } else {
            rig.AddIvcCopy(a);
            d = rig.Log("Virt.txt", {TSimpleLogDefinition(0, 1u << 4, true, sscStandard, RigChannels({1, 2})),
                                     TSimpleLogDefinition(0, 1u << 14, true, sscVirtual, RigChannels({1}))});
        }
        const auto virtualChannels = [&](bool on) {
            manager.SetVirtualFactors(1, on ? channel1 : TVirtualFactors{});
            // What the main window reports after the virtual channels dialog.
            rig.Sampler->UpdateSession(0, false, 6, "Virtual definitions changed");
            if (c.eventToCopy) rig.Sampler->UpdateSession(0, true, 6, "Virtual definitions changed");
        };
        for (std::int64_t k = 0; k < CSamples; ++k) {
            if (k == 5) virtualChannels(false);
            if (k == 10) virtualChannels(true);
            if (c.synchronised) {
                rig.Sampler->BaseAddTimeStamp(0, false, 10 * k);
                TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
            } else {
                TLogEngineRig::FeedInterval(a, k, DeviceTime(k));
            }
        }

        const std::vector<std::string> files = rig.Files("Virt_");
        EXPECT_EQ(files.size(), 3u);
        std::int64_t k = 0;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const TLogFileText file = rig.Read(files[f]);
            EXPECT_EQ(file.Broken, 0);
            // The main window's text, or the one of the columns that changed.
            if (f > 0) {
                EXPECT_EQ(file.Lines[1], std::string("#Message:   ") + (c.synchronised || c.eventToCopy ? "" : "Source A ") +
                                             "Virtual definitions changed")
                    << files[f];
            }
            const std::string label = file.LabelLine();
            // Time, then the main columns; the virtual column where there is one.
            const std::size_t mainWidth = c.synchronised ? 2 + 22 : 2 * 15;
            const std::size_t virtualWidth = c.synchronised ? 2 + (f == 1 ? 0 : 22) : (f == 1 ? 0 : 15);
            EXPECT_EQ(label.size(), 17 + mainWidth + virtualWidth) << files[f] << ": " << label;
            for (const std::string& line : file.Data()) {
                SCOPED_TRACE(files[f] + ": " + line);
                EXPECT_EQ(line.size(), label.size());
                if (line.size() != label.size() || line.size() < 17 + mainWidth) break;
                EXPECT_EQ(line.substr(0, 17), DeviceTime(k));
                if (c.synchronised) {
                    EXPECT_EQ(SecondOfFrequency(line.substr(17 + 2, 22)), k);
                    if (f == 1) {
                        EXPECT_EQ(line.substr(17 + 24), " -");
                    } else {
                        EXPECT_EQ(SecondOfFrequency(line.substr(17 + 24 + 2, 22)), k);
                    }
                } else {
                    EXPECT_EQ(FieldNumber(line.substr(17, 15)), k + 1);
                    EXPECT_EQ(FieldNumber(line.substr(17 + 15, 15)), k + 2);
                    if (f != 1) {
                        EXPECT_EQ(FieldNumber(line.substr(17 + 30, 15)), k + 1);
                    }
                }
                EXPECT_EQ(virtualIn(k), f != 1);
                ++k;
            }
        }
        EXPECT_EQ(k, CSamples);
        EXPECT_THAT(rig.Messages, ::testing::Not(::testing::Contains(::testing::HasSubstr("No data"))));
    }
}

// A second contribution whose stream never delivers: a stored contribution of
// the short averages (nothing feeds them), another counter that sends nothing,
// a raw-data contribution of a counter that measures frequencies, the interval
// counter of a counter without one. A line for every main sample all the same,
// the silent columns with placeholders (or none when it has no columns), and
// the user told once when the file closes, never once per line nor again for
// the next file while it stays silent.
TEST(LogLines, ASecondStreamThatNeverDeliversGivesPlaceholdersAndOneWarning) {
    struct Case {
        const char* what;
        TSimpleLogDefinition second;
        // What the second contribution appends to a line.
        std::string fields;
        // The warning naming it, empty for none.
        std::string warning;
    };
    const std::string dashes26 = " " + std::string(25, '-');
    const std::string dashes22 = " " + std::string(21, '-');
    const Case cases[] = {
        {"short averages", TSimpleLogDefinition(0, 1u << 8, false, sscAvgShort, RigChannels({1, 2})),
         " -" + dashes26 + dashes26, "No data from Source A (Short avg)"},
        {"another counter", TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1, 2})),
         " -" + dashes22 + dashes22, "No data from Source B (Frequency [Hz])"},
        {"raw data of a counter measuring frequencies",
         TSimpleLogDefinition(0, 1u << 3, false, sscSpecial, RigChannels({1, 2})), " -", ""},
        {"interval counter of a counter without one",
         TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1, 2})), "", ""},
    };
    constexpr std::int64_t CSamples = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
        TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
        b.PHM_DM->BaseSetChannelCount(2);
        rig.AddIvcCopy(b);
        const std::int32_t d = rig.Log(
            "Silent.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2})), c.second},
            true, true);
        // Two files: the log switched off and on again.
        for (std::int64_t k = 0; k < 2 * CSamples; ++k) {
            if (k == CSamples) rig.Sampler->BaseSetEnabled(d, true);
            rig.Sampler->BaseAddTimeStamp(0, false, 10 * k);
            TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
            if (k == CSamples - 1 || k == 2 * CSamples - 1) rig.Sampler->BaseSetEnabled(d, false);
        }

        const std::vector<std::string> files = rig.Files("Silent_");
        EXPECT_EQ(files.size(), 2u);
        std::int64_t k = 0;
        for (const std::string& name : files) {
            const TLogFileText file = rig.Read(name);
            const std::vector<std::string> data = file.Data();
            EXPECT_EQ(data.size(), static_cast<std::size_t>(CSamples)) << ::testing::PrintToString(file.Lines);
            for (const std::string& line : data) {
                EXPECT_EQ(line.size(), file.LabelLine().size()) << line;
                EXPECT_EQ(line.substr(0, 17), DeviceTime(k)) << line;
                EXPECT_EQ(SecondOfFrequency(line.substr(17 + 2, 22)), k) << line;
                EXPECT_EQ(line.size() > 17 + 2 + 44 ? line.substr(17 + 2 + 44) : "", c.fields) << line;
                ++k;
            }
        }
        EXPECT_EQ(k, 2 * CSamples);
        if (files.empty()) continue;
        const std::string name = files[0];
        std::vector<std::string> warnings;
        for (const std::string& message : rig.Messages)
            if (message.find("No data") != std::string::npos) warnings.push_back(message);
        if (c.warning.empty()) {
            EXPECT_THAT(warnings, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(warnings, ::testing::ElementsAre("92 1 " + c.warning +
                                                         " in the whole file: " + rig.Folder.File(name)));
        }
    }
}

// The log in PC time: a line that waited for a silent stream carries the time
// its main sample came at, not the time it was written with the lines after it.
TEST(LogLines, ALineThatWaitedKeepsTheTimeItsSampleCameAt) {
    TLogEngineRig rig;
    TDateTime now = At(2025, 3, 7, 12);
    rig.Sampler->Clock = [&now] { return DateTimeToSystemClock(now, true); };
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.Log("Held.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2})),
                         TSimpleLogDefinition(0, 1u << 8, false, sscAvgShort, RigChannels({1, 2}))});
    constexpr std::int64_t CSamples = 5;
    for (std::int64_t k = 0; k < CSamples; ++k) {
        now = At(2025, 3, 7, 12, 0, static_cast<int>(k));
        TLogEngineRig::FeedFrequency(a, k, "");
    }
    const TLogFileText file = rig.Read(rig.Files("Held_")[0]);
    const std::vector<std::string> data = file.Data();
    ASSERT_EQ(data.size(), static_cast<std::size_t>(CSamples));
    for (std::int64_t k = 0; k < CSamples; ++k)
        EXPECT_EQ(data[static_cast<std::size_t>(k)].substr(0, 17), DeviceTime(k));
}

// The user switches the decimal separator between the interval counter's
// sample of a second and the frequency sample that makes its line, in PC time:
// no line mixes the two, the time text included, and the switched line starts
// the next file.
TEST(LogLines, ALineKeepsOneDecimalSeparatorAcrossItsStreams) {
    TLogEngineRig rig;
    TDateTime now = At(2025, 3, 7, 12);
    rig.Sampler->Clock = [&now] { return DateTimeToSystemClock(now, true); };
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.AddIvcCopy(a);
    rig.Log("Sep.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                        TSimpleLogDefinition(0, 1u << 4, true, sscStandard, RigChannels({1}))});
    constexpr std::int64_t CSamples = 6;
    for (std::int64_t k = 0; k < CSamples; ++k) {
        now = At(2025, 3, 7, 12, 0, static_cast<int>(k));
        TLogEngineRig::FeedInterval(a, k, "");
        if (k == 3) Settings->SetDecSepLog(',');
        TLogEngineRig::FeedFrequency(a, k, "");
    }
    const std::vector<std::string> files = rig.Files("Sep_");
    ASSERT_EQ(files.size(), 2u);
    std::int64_t k = 0;
    for (const std::string& name : files) {
        const TLogFileText file = rig.Read(name);
        const char separator = name == files[0] ? '.' : ',';
        const char other = separator == '.' ? ',' : '.';
        for (const std::string& line : file.Data()) {
            EXPECT_EQ(line.find(other), std::string::npos) << name << ": " << line;
            EXPECT_EQ(line.substr(0, 13), DeviceTime(k).substr(0, 13)) << line;
            EXPECT_EQ(line[13], separator) << line;
            ++k;
        }
    }
    EXPECT_EQ(k, CSamples);
    EXPECT_EQ(rig.Read(files[1]).Lines[1], "#Message:   Floating point format changed");
}

// Data of the main session cleared while another stream keeps feeding the
// file: no line until the main contribution has a sample again, and then whole
// lines under the same captions.
TEST(LogLines, MainDataClearedWhileASensorFeedsTheLog) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    TVirtualFactors row{};
    row[0] = 1.0;
    a.PHM_DM->SetVirtualFactors(1, row);
    TSensorSessionItem& sensor = rig.AddSensor(1);
    rig.Log("Reset.txt", {TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1})),
                          TSimpleLogDefinition(1, 1u << 0, false, sscStandard, RigChannels({1}))});
    for (std::int64_t k = 0; k < 3; ++k) {
        TLogEngineRig::FeedSensor(sensor, 20.0);
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
    }
    rig.Sampler->UpdateSession(0, false, 4, "");
    for (int s = 0; s < 3; ++s)
        TLogEngineRig::FeedSensor(sensor, 21.0);
    for (std::int64_t k = 3; k < 6; ++k) {
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
        TLogEngineRig::FeedSensor(sensor, 22.0);
    }
    const TLogFileText file = rig.Read(rig.Files("Reset_")[0]);
    const std::vector<std::string> data = file.Data();
    ASSERT_EQ(data.size(), 6u) << ::testing::PrintToString(file.Lines);
    for (std::size_t k = 0; k < data.size(); ++k) {
        EXPECT_EQ(data[k].size(), file.LabelLine().size()) << data[k];
        EXPECT_EQ(data[k].substr(0, 17), DeviceTime(static_cast<std::int64_t>(k))) << data[k];
    }
}

// Logs of two counter contributions wait for the devices' time stamps, in
// 100 ms units: a device that counts every 100 ms steps by 1, one that sends
// whole seconds only (and every session received over TCP) by 10. An hour of
// one sample a second gives one line a second, the samples of one second side
// by side.
TEST(LogLines, SynchronisedLogsWriteEverySecondOfAnHour) {
    constexpr std::int64_t CSeconds = 3600;
    struct Case {
        const char* what;
        bool differentDevices;
        // Stamps of device A between two of its whole seconds (0: whole seconds only).
        int aSubStamps;
        // Stamps of A that come before B's sample of the same second.
        int aEarly;
        // PHM Virtual only, B's first sample a second before A's.
        bool virtualOnly;
    };
    const Case cases[] = {
        {"one device, stamps step by 1", false, 9, 0, false},
        {"one device, stamps step by 10", false, 0, 0, false},
        {"two devices, step by 1 and by 10", true, 9, 0, false},
        {"two devices, the whole-second one 300 ms late", true, 9, 3, false},
        {"two devices, PHM Virtual only, B a second ahead", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
        TVirtualFactors row{};
        row[0] = 1.0;
        a.PHM_DM->SetVirtualFactors(1, row);
        std::vector<TSimpleLogDefinition> parts;
        TOVNSessionItem* b = nullptr;
        if (c.differentDevices) {
            b = &rig.AddCounter(1, 0x2222);
            b->PHM_DM->SetVirtualFactors(1, row);
            const std::uint32_t types = c.virtualOnly ? 1u << 11 : 1u << 1;
            const TSamplerStringClass stream = c.virtualOnly ? sscVirtual : sscStandard;
            parts = {TSimpleLogDefinition(0, types, false, stream, RigChannels({1})),
                     TSimpleLogDefinition(1, types, false, stream, RigChannels({1}))};
        } else {
            // The frequencies of a counter and its virtual channel: one device.
            parts = {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                     TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1}))};
        }
        const std::int32_t d = rig.Log("Sync.txt", parts, false, c.differentDevices);
        ASSERT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);

        const auto stamp = [&](std::int32_t session, std::int64_t value) {
            rig.Sampler->BaseAddTimeStamp(session, false, value);
        };
        std::int64_t first = 0;
        if (c.virtualOnly) {
            stamp(1, 0);
            TLogEngineRig::FeedFrequency(*b, 0, DeviceTime(0), 1);
            first = 1;
        }
        for (std::int64_t k = first; k < CSeconds; ++k) {
            // The first line starts with both devices in step; B falls behind later.
            const int early = k == first ? 0 : c.aEarly;
            stamp(0, 10 * k);
            if (b && !early) stamp(1, 10 * k);
            TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
            for (int s = 1; s <= early; ++s)
                stamp(0, 10 * k + s);
            if (b) {
                if (early) stamp(1, 10 * k);
                TLogEngineRig::FeedFrequency(*b, k, DeviceTime(k), 1);
            }
            for (int s = early + 1; s <= c.aSubStamps; ++s)
                stamp(0, 10 * k + s);
        }
        ASSERT_THAT(rig.Files("Sync_"), ::testing::SizeIs(1));
        const TLogFileText file = rig.Read(rig.Files("Sync_")[0]);
        const std::vector<std::string> data = file.Data();
        EXPECT_EQ(data.size(), static_cast<std::size_t>(CSeconds - first));
        // Both fields of a line hold the frequency of the same second.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::int64_t k = first + static_cast<std::int64_t>(i);
            const std::string& line = data[i];
            // Time, then per contribution the sync mark and one frequency field.
            const bool whole = line.size() == 17 + 2 * (2 + 22);
            const std::string field = whole ? line.substr(17 + 2, 22) : std::string();
            const bool right = whole && line.substr(0, 17) == DeviceTime(k) &&
                               line.substr(17 + 24 + 2) == field &&
                               field.find(" " + std::to_string(10000 + k) + "000.0") != std::string::npos;
            if (!right && ++wrong < 4) ADD_FAILURE() << "second " << k << ": " << line;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A new day of the main session and the size limit start the next file in the
// middle of a log; the data go on: every sample of every contribution stands
// in exactly one line of one file, and no line is a placeholder.
TEST(LogLines, NextFileTakesTheDataOnWhereThePreviousOneStopped) {
    constexpr std::int64_t CSamples = 150;
    struct Case {
        const char* what;
        bool synchronised;
        bool newDay;
    };
    const Case cases[] = {
        {"synchronised log, new day", true, true},
        {"synchronised log, size limit", true, false},
        {"two sessions, new day", false, true},
        {"two sessions, size limit", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
        TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
        // Synchronised: both counters' frequencies. Otherwise the interval
        // counter of the second one, whose samples come ahead and in pairs
        // every other second (a link that bunches them).
        std::vector<TSimpleLogDefinition> parts = {
            TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
            c.synchronised ? TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))
                           : TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))};
        if (!c.synchronised) rig.AddIvcCopy(b);
        auto log = std::make_unique<TLogDefinition>(rig.Folder.File("Next.txt"));
        for (const TSimpleLogDefinition& part : parts)
            log->AddSimple(std::make_unique<TSimpleLogDefinition>(part));
        log->AddHeader = true;
        log->DifferentDevices = true;
        log->Enabled = true;
        if (!c.newDay) log->SetFileSize(4096);
        const std::int32_t d = rig.Sampler->BaseAddDefinition(std::move(log));
        ASSERT_EQ(rig.Sampler->GetDefinition(d)->TimeSynchro, c.synchronised);

        const TDateTime start = c.newDay ? At(2025, 3, 7, 23, 59, 0) : At(2025, 3, 7, 12, 0, 0);
        if (!c.synchronised) {
            TLogEngineRig::FeedInterval(b, 0, "", 1);
            TLogEngineRig::FeedInterval(b, 1, "", 1);
        }
        for (std::int64_t k = 0; k < CSamples; ++k) {
            a.FPHMDateTime = start + static_cast<double>(k) / 86400.0;
            if (c.synchronised) {
                rig.Sampler->BaseAddTimeStamp(0, false, 10 * k);
                rig.Sampler->BaseAddTimeStamp(1, false, 10 * k);
                TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
                TLogEngineRig::FeedFrequency(b, k, DeviceTime(k), 1);
            } else {
                if (k % 2 == 0) {
                    TLogEngineRig::FeedInterval(b, k + 2, "", 1);
                    TLogEngineRig::FeedInterval(b, k + 3, "", 1);
                }
                TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
            }
        }
        const std::vector<std::string> files = rig.Files("Next_");
        ASSERT_GE(files.size(), 2u);
        if (c.newDay) {
            EXPECT_EQ(files, (std::vector<std::string>{"Next_250307_1.txt", "Next_250308_1.txt"}));
        }
        // The main sample of each line, and the second contribution's sample.
        std::vector<std::int64_t> mains, seconds;
        for (const std::string& name : files) {
            const TLogFileText file = rig.Read(name);
            EXPECT_EQ(file.Lines[1], "#Message:   " + std::string(name == files[0] ? "First create"
                                                                  : c.newDay       ? "New Day"
                                                                                   : "File size reached"));
            for (const std::string& line : file.Data()) {
                EXPECT_EQ(line.find("---"), std::string::npos) << name << ": " << line;
                EXPECT_EQ(line.size(), file.LabelLine().size()) << name << ": " << line;
                if (line.size() != file.LabelLine().size()) continue;
                // Time, " 1" and the main frequency; then the second contribution.
                mains.push_back(SecondOfFrequency(line.substr(17 + 2, 22)));
                seconds.push_back(c.synchronised ? SecondOfFrequency(line.substr(17 + 24 + 2, 22))
                                                 : FieldNumber(line.substr(17 + 24)));
                EXPECT_EQ(line.substr(0, 17), DeviceTime(mains.back())) << line;
            }
        }
        ASSERT_FALSE(seconds.empty());
        for (std::size_t i = 0; i < mains.size(); ++i) {
            EXPECT_EQ(mains[i], static_cast<std::int64_t>(i)) << "line " << i;
            EXPECT_EQ(seconds[i], seconds[0] + static_cast<std::int64_t>(i)) << "line " << i;
        }
        // Unsynchronised, the last second still waits for its interval sample.
        EXPECT_EQ(mains.size(), static_cast<std::size_t>(c.synchronised ? CSamples : CSamples - 1));
    }
}

// The disk fills up while a log writes and has room again later: the user is
// told once, no file is announced before a line stands in it, the cut line is
// taken back, and the log goes on in a new file by itself.
TEST(LogLines, FullDiskIsToldOnceAndTheLogGoesOnWhenThereIsRoomAgain) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.Log("Disk.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2}))});
    bool full = false;
    int failed = 0;
    rig.Sampler->FileWrite = [&](int file, const void* data, std::size_t size) -> ssize_t {
        if (!full) return ::write(file, data, size);
        // The first write that meets the full disk still gets half its bytes in.
        if (failed++ == 0 && size > 1) return ::write(file, data, size / 2);
        errno = ENOSPC;
        return -1;
    };
    std::int64_t k = 0;
    for (; k < 5; ++k)
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
    full = true;
    for (; k < 25; ++k)
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
    EXPECT_GT(failed, 10);
    full = false;
    for (; k < 30; ++k)
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));

    const std::string first = rig.Folder.File("Disk_250307_1.txt");
    const std::string second = rig.Folder.File("Disk_250307_2.txt");
    EXPECT_THAT(rig.Messages, ::testing::ElementsAre("91 2 Log opened " + first,
                                                     "92 0 Log closed (No space left on device): " + first,
                                                     "91 2 Log opened " + second));
    EXPECT_EQ(rig.Files("Disk_"), (std::vector<std::string>{"Disk_250307_1.txt", "Disk_250307_2.txt"}));
    const std::string text = rig.Folder.Read("Disk_250307_1.txt");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const TLogFileText before = SplitLogText(text);
    const TLogFileText after = rig.Read("Disk_250307_2.txt");
    EXPECT_EQ(before.Broken, 0);
    EXPECT_EQ(after.Lines[1], "#Message:   No space left on device");
    ASSERT_EQ(before.Data().size(), 5u);
    ASSERT_EQ(after.Data().size(), 5u);
    for (std::int64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(before.Data()[static_cast<std::size_t>(i)].size(), before.LabelLine().size());
        EXPECT_EQ(before.Data()[static_cast<std::size_t>(i)].substr(0, 17), DeviceTime(i));
        EXPECT_EQ(after.Data()[static_cast<std::size_t>(i)].substr(0, 17), DeviceTime(25 + i));
    }
}

// "PHM only": the interval counter's copy session leaves the session list. A
// log that took a column from it keeps the others, in a new file whose
// captions say what its lines hold.
TEST(LogLines, ALogThatLosesAContributionGoesOnInANewFile) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.AddIvcCopy(a);
    rig.Log("Lost.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2})),
                         TSimpleLogDefinition(0, 1u << 4, true, sscStandard, RigChannels({1, 2}))});
    std::int64_t k = 0;
    for (; k < 3; ++k) {
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
        TLogEngineRig::FeedInterval(a, k, DeviceTime(k));
    }
    std::unique_ptr<TOVNSessionItem> copy = std::move(rig.Copies.back());
    rig.Copies.pop_back();
    rig.HandOver();
    copy.reset();
    for (; k < 6; ++k)
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));

    ASSERT_EQ(rig.Files("Lost_"), (std::vector<std::string>{"Lost_250307_1.txt", "Lost_250307_2.txt"}));
    for (const std::string& name : rig.Files("Lost_")) {
        const TLogFileText file = rig.Read(name);
        EXPECT_EQ(file.Data().size(), 3u) << name;
        for (const std::string& line : file.Data())
            EXPECT_EQ(line.size(), file.LabelLine().size()) << name << ": " << line;
    }
    const TLogFileText after = rig.Read("Lost_250307_2.txt");
    EXPECT_EQ(after.Lines[1], "#Message:   Definition changed");
    EXPECT_EQ(std::count(after.Lines.begin(), after.Lines.end(), "#Source:    [A]"), 1);
    EXPECT_THAT(rig.Messages, ::testing::Contains("92 2 Log closed (Definition changed): " +
                                                  rig.Folder.File("Lost_250307_1.txt")));
}

// The interval counters of counters of 1 s, 500 ms, 100 ms and 20 ms beside a
// main session of 10 ms (report factors 0.01, 0.02, 0.1 and 0.5): a line every
// 10 ms, each slow sample serving the lines of its own time. Line n shows
// sample n * factor of each, rounded down (ten minutes here; the positions
// alone run a million lines in the session's test).
TEST(LogLines, SlowerSessionsGiveEachLineTheSampleOfItsTime) {
    constexpr std::int64_t CLines = 60000;
    constexpr std::int64_t CSlowMs[] = {1000, 500, 100, 20};
    TLogEngineRig rig;
    rig.AddPlainCounter(0, 10);
    std::vector<TSimpleLogDefinition> parts = {
        TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1}))};
    for (std::int32_t i = 0; i < 4; ++i) {
        rig.AddPlainCounter(i + 1, static_cast<std::int32_t>(CSlowMs[i]));
        parts.emplace_back(i + 1, 1u << 4, false, sscStandard, RigChannels({1}));
    }
    const std::int32_t d = rig.Log("Slow.txt", parts, false);
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(rig.Sampler->GetLogDefinition(d)->GetSimple(i + 1)->ReportFactor, 10.0 / CSlowMs[i]);
    EXPECT_FALSE(rig.Sampler->GetDefinition(d)->TimeSynchro);
    TMultiSamplerStrings main, slow;
    main[0] = "1";
    main[9] = "t";
    char field[32];
    for (std::int64_t n = 0; n < CLines; ++n) {
        for (std::int32_t i = 0; i < 4; ++i) {
            const std::int64_t per = CSlowMs[i] / 10;
            if (n % per) continue;
            std::snprintf(field, sizeof field, "1%15lld", static_cast<long long>(n / per));
            slow[0] = field;
            rig.Sampler->BaseAddStrings(i + 1, false, slow);
        }
        std::snprintf(field, sizeof field, "%22lld", static_cast<long long>(n));
        main[1] = field;
        rig.Sampler->BaseAddStrings(0, false, main);
    }
    // "t", " 1" and the main sample n; then " 1" and the sample of each slow one.
    ASSERT_THAT(rig.Files("Slow_"), ::testing::SizeIs(1));
    const std::string text = rig.Folder.Read(rig.Files("Slow_")[0]);
    constexpr std::size_t CLine = 1 + 24 + 4 * 17 + 2;
    ASSERT_EQ(text.size(), CLine * CLines);
    std::int64_t wrong[4] = {};
    for (std::int64_t n = 0; n < CLines; ++n) {
        const char* line = text.data() + CLine * static_cast<std::size_t>(n);
        bool right = Whole(line + 3, 22) == n;
        for (std::int32_t i = 0; i < 4; ++i) {
            const bool sample = Whole(line + 27 + 17 * i, 15) == n / (CSlowMs[i] / 10);
            wrong[i] += !sample;
            right = right && sample;
        }
        if (!right && wrong[0] + wrong[1] + wrong[2] + wrong[3] < 4)
            ADD_FAILURE() << "line " << n << ": " << std::string(line, CLine - 2);
    }
    EXPECT_THAT(wrong, ::testing::Each(0));
}

// Names the file system and the dialogs allow may hold line breaks: in the
// header they stay on their own line, so that nothing after a break reads as a
// data line.
TEST(LogLines, LineBreaksInNamesStayInTheirHeaderLine) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    a.SetOpenParams("usb:0\r\n1", 0, 0, "Lab\nroom");
    rig.Log("Freq\nA.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2}))});
    TLogEngineRig::FeedFrequency(a, 0, DeviceTime(0));
    rig.Sampler->BaseAddWarning(0, false, "Clock\r\nwarning");
    TLogEngineRig::FeedFrequency(a, 1, DeviceTime(1));

    const std::vector<std::string> files = rig.Files("Freq");
    ASSERT_EQ(files.size(), 2u);
    const TLogFileText first = rig.Read(files[0]);
    const TLogFileText second = rig.Read(files[1]);
    EXPECT_EQ(first.Lines[0], "#Filename:  " + rig.Folder.File("Freq A.txt"));
    EXPECT_EQ(first.Lines[4], "#Source:    [A: Lab room]");
    EXPECT_EQ(first.Lines[5], "#Device:    usb:0  1");
    EXPECT_EQ(second.Lines[1], "#Message:   Clock  warning");
    for (const TLogFileText* file : {&first, &second}) {
        EXPECT_EQ(file->Broken, 0);
        ASSERT_EQ(file->Lines.size(), 4u + 8u + 2u + 1u);
        EXPECT_EQ(file->Data().size(), 1u);
    }
}

// A warning or message text from a device or sensor may hold line breaks; in
// a log without header it is a comment line, and stays one.
TEST(LogLines, LineBreaksInWarningsAndMessagesStayInTheirCommentLine) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.Log("Plain.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2}))}, false);
    TLogEngineRig::FeedFrequency(a, 0, DeviceTime(0));
    rig.Sampler->BaseAddWarning(0, false, "Clock\r\nwarning\n");
    rig.Sampler->UpdateSession(0, false, 5, "Sensor says\rhello\nagain");
    TLogEngineRig::FeedFrequency(a, 1, DeviceTime(1));

    const std::vector<std::string> files = rig.Files("Plain");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = rig.Folder.Read(files[0]);
    const TLogFileText file = SplitLogText(text);
    EXPECT_EQ(file.Broken, 0) << text;
    // Every line begins with its time text, as a reader expects.
    for (const std::string& line : file.Lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_TRUE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << line;
    }
    ASSERT_EQ(file.Lines.size(), 4u) << text;
    EXPECT_NE(file.Lines[1].find("# # Clock  warning  #"), std::string::npos) << file.Lines[1];
    EXPECT_NE(file.Lines[2].find("# # Sensor says hello again #"), std::string::npos) << file.Lines[2];
}

// The text of a device time in the rig's format.
std::string DeviceTimeOf(TDateTime time) {
    TFormatSettings format;
    format.DecimalSeparator = '.';
    return FormatDateTime("YYMMDD HHNNSS.ZZZ", time, format);
}

// A synchronised log whose first contribution, a virtual channel, is removed
// by the user while the frequencies go on: no line can come, and the user is
// told once, until a line is written again.
TEST(LogLines, AFirstContributionThatLosesItsColumnsIsToldOnce) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    TVirtualFactors channel1{};
    channel1[0] = 1.0;
    a.PHM_DM->SetVirtualFactors(1, channel1);
    rig.Log("Main.txt", {TSimpleLogDefinition(0, 1u << 11, false, sscVirtual, RigChannels({1})),
                         TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1}))});
    const auto virtualChannels = [&](bool on) {
        a.PHM_DM->SetVirtualFactors(1, on ? channel1 : TVirtualFactors{});
        rig.Sampler->UpdateSession(0, false, 6, "Virtual definitions changed");
    };
    std::int64_t k = 0;
    const auto feed = [&](int seconds) {
        for (int s = 0; s < seconds; ++s, ++k) {
            rig.Sampler->BaseAddTimeStamp(0, false, 10 * k);
            TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
        }
    };
    feed(3);
    virtualChannels(false);
    feed(10);
    virtualChannels(true);
    feed(3);
    virtualChannels(false);
    feed(3);
    std::vector<std::string> told;
    for (const std::string& message : rig.Messages)
        if (message.find("No lines") != std::string::npos) told.push_back(message);
    const std::string text = "92 1 No lines: Source A (V FreqAbs), the first contribution, has no columns: " +
                             rig.Folder.File("Main.txt");
    EXPECT_THAT(told, ::testing::ElementsAre(text, text));
    std::size_t lines = 0;
    for (const std::string& name : rig.Files("Main_"))
        lines += rig.Read(name).Data().size();
    EXPECT_EQ(lines, 6u);
}

// A line that waits for a late stream past midnight of the main session's
// clock still belongs to the day of its own time.
TEST(LogLines, ALineThatWaitedAcrossMidnightGoesIntoTheFileOfItsDay) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
    TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
    rig.AddIvcCopy(b);
    rig.Log("Night.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                          TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))},
            true, true);
    const TDateTime start = At(2025, 3, 7, 23, 59, 57);
    const auto time = [&](std::int64_t k) { return start + static_cast<double>(k) / 86400.0; };
    for (std::int64_t k = 0; k < 6; ++k) {
        a.FPHMDateTime = time(k);
        TLogEngineRig::FeedFrequency(a, k, DeviceTimeOf(time(k)), 1);
        // The interval counter's sample of 23:59:59 comes after the main one
        // of midnight.
        if (k != 2) TLogEngineRig::FeedInterval(b, k == 3 ? 2 : k, DeviceTimeOf(time(k == 3 ? 2 : k)), 1);
        if (k == 3) TLogEngineRig::FeedInterval(b, 3, DeviceTimeOf(time(3)), 1);
    }
    ASSERT_EQ(rig.Files("Night_"), (std::vector<std::string>{"Night_250307_1.txt", "Night_250308_1.txt"}));
    const std::vector<std::string> before = rig.Read("Night_250307_1.txt").Data();
    const std::vector<std::string> after = rig.Read("Night_250308_1.txt").Data();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before.back().substr(0, 17), "250307 235959.000");
    EXPECT_EQ(FieldNumber(before.back().substr(17 + 24)), 3) << before.back();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().substr(0, 17), "250308 000000.000");
}

// Lines that wait for a late stream when the log is closed go out first, with
// placeholders for what did not come: at the program's end, when the log is
// switched off, and when the late source closes. (A changed log keeps them
// waiting in its file: LogDefinitionChanges.)
TEST(LogLines, LinesWaitingForALateStreamAreWrittenAtAClose) {
    struct Case {
        const char* what;
        std::function<void(TLogEngineRig&, std::int32_t)> close;
    };
    const Case cases[] = {
        {"program ends", [](TLogEngineRig& rig, std::int32_t) { rig.Sampler->FlushHeldLines(); }},
        {"log switched off", [](TLogEngineRig& rig, std::int32_t d) { rig.Sampler->BaseSetEnabled(d, false); }},
        {"late source closed",
         [](TLogEngineRig& rig, std::int32_t) {
             rig.Sampler->UpdateSession(1, true, 12, "");
             rig.Sampler->UpdateSession(1, false, 12, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLogEngineRig rig;
        TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
        TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
        rig.AddIvcCopy(b);
        const std::int32_t d =
            rig.Log("Held.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                 TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))},
                    true, true);
        // In step for three seconds; then the interval counter is late.
        for (std::int64_t k = 0; k < 5; ++k) {
            TLogEngineRig::FeedFrequency(a, k, DeviceTime(k), 1);
            if (k < 3) TLogEngineRig::FeedInterval(b, k, DeviceTime(k), 1);
        }
        ASSERT_EQ(rig.Read(rig.Files("Held_")[0]).Data().size(), 3u);
        c.close(rig, d);
        std::vector<std::string> lines;
        for (const std::string& name : rig.Files("Held_"))
            for (const std::string& line : rig.Read(name).Data())
                lines.push_back(line);
        ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
        for (std::int64_t k = 0; k < 5; ++k) {
            const std::string& line = lines[static_cast<std::size_t>(k)];
            EXPECT_EQ(line.substr(0, 17), DeviceTime(k));
            EXPECT_EQ(line.find("---") != std::string::npos, k >= 3) << line;
        }
    }
}

// A stored contribution that nothing feeds (the short averages) has no
// sample ever due: each line goes out with the main sample it belongs to.
TEST(LogLines, AStreamThatNothingFeedsHoldsNoLine) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0);
    rig.Log("Avg.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1, 2})),
                        TSimpleLogDefinition(0, 1u << 8, false, sscAvgShort, RigChannels({1, 2}))});
    for (std::int64_t k = 0; k < 4; ++k) {
        TLogEngineRig::FeedFrequency(a, k, DeviceTime(k));
        ASSERT_THAT(rig.Files("Avg_"), ::testing::SizeIs(1));
        EXPECT_EQ(rig.Read(rig.Files("Avg_")[0]).Data().size(), static_cast<std::size_t>(k + 1));
    }
}

} // namespace
