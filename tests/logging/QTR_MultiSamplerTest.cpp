#include "logging/QTR_MultiSampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/DateTimeUtils.h"
#include "fakes/TempFolder.h"
#include "logging/SamplerTestKit.h"
#include "sessions/FakeSession.h"

using ::testing::ElementsAre;

namespace {

TLogChannelGroups Group1(std::initializer_list<int> channels) {
    TLogChannelGroups groups{};
    for (int c : channels)
        groups[0][static_cast<std::size_t>(c - 1)] = true;
    return groups;
}

std::string Field(const std::string& value, std::size_t width) {
    return std::string(width - value.size(), ' ') + value;
}

// The counter sampler with fake sessions, its PC clock fixed, and the messages
// it posts kept.
class TSamplerRig {
public:
    explicit TSamplerRig(TDateTime localTime) {
        Sampler = std::make_unique<TQTR_MultiSampler>(-1, [this](std::int32_t session, std::int32_t code,
                                                                 std::int32_t, const std::string& text,
                                                                 std::int32_t kind, bool viaThread) {
            Messages.push_back(std::to_string(session) + " " + std::to_string(code) + " " +
                               std::to_string(kind) + (viaThread ? " T " : " - ") + text);
        });
        Sampler->Clock = FixedClock(localTime);
        Sampler->Options.TimeFormat = "YYMMDD HHNNSS,ZZZ";
        Sampler->Options.FormatSettings.DecimalSeparator = ',';
    }
    ~TSamplerRig() { Sampler.reset(); }

    TFakeSession& Add(std::int32_t index, std::int32_t sessionType = stCounter, std::int32_t channels = 2) {
        Fakes.push_back(std::make_unique<TFakeSession>(-1, index, sessionType));
        TFakeSession& session = *Fakes.back();
        session.DataManager->BaseSetChannelCount(channels);
        Sampler->AddSession(&session);
        return session;
    }
    std::int32_t Log(const std::string& fileName, std::initializer_list<TSimpleLogDefinition> parts,
                     bool addHeader = false) {
        auto log = std::make_unique<TLogDefinition>(fileName);
        for (const TSimpleLogDefinition& part : parts)
            log->AddSimple(std::make_unique<TSimpleLogDefinition>(part));
        log->AddHeader = addHeader;
        log->Enabled = true;
        return Sampler->BaseAddDefinition(std::move(log));
    }
    // A PHM sample: sync mark and one phase field per channel, one frequency field per channel.
    void Feed(std::int32_t session, const std::string& value, std::int32_t channels = 2) {
        TMultiSamplerStrings strings;
        strings[0] = "1";
        for (std::int32_t c = 0; c < channels; ++c) {
            strings[0] += Field(value, 26);
            strings[1] += Field(value, 22);
        }
        Sampler->BaseAddStrings(session, false, strings);
    }

    std::vector<std::unique_ptr<TFakeSession>> Fakes;
    std::unique_ptr<TQTR_MultiSampler> Sampler;
    std::vector<std::string> Messages;
};

TDateTime ExampleTime() {
    TDateTime t = 0;
    TryEncodeDateTime(2023, 12, 13, 21, 43, 57, 123, t);
    return t;
}

TEST(TQTR_MultiSampler, WritesTheWorkedExampleByteForByte) {
    TTempFolder folder("qms_example");
    TSamplerRig rig(ExampleTime());
    TFakeSession& lab = rig.Add(0);
    lab.SetOpenParams("usb:4711", 0, 0, "Lab");
    TOVN_ChannelData channels;
    channels.Count = 2;
    channels.SetName(1, "Ref");
    channels.SetName(2, "DUT");
    lab.SetChannels(channels);
    lab.DataManager->SetHeader(0x2900); // Frequency, 1s, scrambler off
    const std::string fileName = folder.File("Freq_A_1.txt");
    rig.Log(fileName, {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, Group1({1, 2}))}, true);

    TMultiSamplerStrings strings;
    strings[0] = "1" + std::string(52, ' ');
    strings[1] = "  10000000,12500000000   9999999,50000000000";
    rig.Sampler->BaseAddStrings(0, false, strings);

    const std::string expected = "#Filename:  " + fileName +
                                 "\r\n"
                                 "#Message:   First create\r\n"
                                 "#Time:      PC time, time zone local\r\n"
                                 "#\r\n"
                                 "#Source:    [A: Lab]\r\n"
                                 "#Device:    usb:4711\r\n"
                                 "#Mode:      Frequency\r\n"
                                 "#Interval:  1s\r\n"
                                 "#Scrambler: off\r\n"
                                 "#\r\n"
                                 "#\r\n"
                                 "#\r\n"
                                 "#zone local                Frequency [Hz]" +
                                 std::string(22, ' ') +
                                 "\r\n"
                                 "#PC time          S                 1:Ref                 2:DUT\r\n"
                                 "231213 214357,123 1  10000000,12500000000   9999999,50000000000\r\n";
    EXPECT_EQ(folder.Read("Freq_A_1_231213_1.txt"), expected);
    EXPECT_THAT(rig.Messages, ElementsAre("-2 91 2 T Log opened " + folder.File("Freq_A_1_231213_1.txt")));
}

TEST(TQTR_MultiSampler, EventTextsAndMessages) {
    TSamplerRig rig(ExampleTime());
    struct Case {
        std::int32_t event;
        const char* text;
    };
    const Case cases[] = {
        {1, "Source B Header changed"},
        {3, "Source B Measurement settings changed"},
        {7, "Source B One or more lines lost due to PHM transmit buffer overflow"},
        {9, "Source B Device error message received"},
        {10, "Source B IVC Channels changed"},
        {11, "Source B IVC Data cleared"},
        {12, "Source B closed"},
        {13, "Source B Reference clock error"},
        {14, "Source B IVC Calibration Data changed"},
        {15, "First create"},
        {16, "Loss of data"},
        {17, "RSX Data changed"},
        {8, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.Sampler->GetEventText(1, c.event), c.text) << c.event;

    rig.Sampler->DoLogClosed("f", "No space left on device");
    rig.Sampler->DoLogClosedText("f", "New Day");
    rig.Sampler->DoLogClosedText("f", "");
    EXPECT_THAT(rig.Messages, ElementsAre("-2 92 0 T Log closed (No space left on device): f",
                                          "-2 92 2 T Log closed (New Day): f", "-2 92 2 T Log closed f"));
}

TEST(TQTR_MultiSampler, SessionEventsAndOptionsCloseWhatTheyConcern) {
    TTempFolder folder("qms_events");
    TSamplerRig rig(ExampleTime());
    rig.Add(0);
    rig.Add(1, stSensor, 1);
    const TSimpleLogDefinition phm(0, 1u << 1, false, sscStandard, Group1({1}));
    // The sensor logs no PHM type.
    const TSimpleLogDefinition sensor(1, 1u << 4, false, sscStandard, Group1({1}));
    const std::int32_t counterOnly = rig.Log(folder.File("C.txt"), {phm});
    const std::int32_t withSensor = rig.Log(folder.File("S.txt"), {phm, sensor});
    const auto open = [&](std::int32_t d) { return rig.Sampler->GetDefinition(d)->IsOpen(); };
    const auto write = [&] {
        rig.Feed(1, "7", 1);
        rig.Feed(0, "1");
    };

    struct Case {
        const char* what;
        std::function<void()> act;
        bool counterOnlyOpen, withSensorOpen;
    };
    const Case cases[] = {
        {"data cleared", [&] { rig.Sampler->UpdateSession(0, false, 4, ""); }, true, true},
        {"IVC data cleared", [&] { rig.Sampler->UpdateSession(0, false, 11, ""); }, true, true},
        {"closed", [&] { rig.Sampler->UpdateSession(0, false, 12, ""); }, false, false},
        {"reference clock", [&] { rig.Sampler->UpdateSession(0, false, 13, ""); }, false, false},
        {"RSX of a session without PHM types", [&] { rig.Sampler->UpdateSession(1, false, 17, ""); }, true,
         true},
        {"RSX", [&] { rig.Sampler->UpdateSession(0, false, 17, ""); }, false, false},
        {"temperature unit", [&] { rig.Sampler->OptionsChanged(4); }, true, false},
        {"decimal separator only", [&] { rig.Sampler->OptionsChanged(2); }, true, true},
        {"time settings", [&] { rig.Sampler->OptionsChanged(8); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write();
        ASSERT_TRUE(open(counterOnly));
        ASSERT_TRUE(open(withSensor));
        rig.Messages.clear();
        c.act();
        EXPECT_EQ(open(counterOnly), c.counterOnlyOpen);
        EXPECT_EQ(open(withSensor), c.withSensorOpen);
        EXPECT_EQ(rig.Messages.size(), (c.counterOnlyOpen ? 0u : 1u) + (c.withSensorOpen ? 0u : 1u));
        for (const std::string& m : rig.Messages)
            EXPECT_THAT(m, ::testing::StartsWith("-2 92 2 T Log closed ("));
    }

    // The sensor keeps its newest sample for the next lines; clearing its data
    // empties the ring and leaves the logs open, closing it also closes its log.
    write();
    EXPECT_GT(rig.Sampler->GetMultiSession(1, false)->Strings.GetCount(), 0);
    rig.Sampler->UpdateSession(1, false, 4, "");
    EXPECT_EQ(rig.Sampler->GetMultiSession(1, false)->Strings.GetCount(), 0);
    EXPECT_TRUE(open(withSensor));
    write();
    rig.Messages.clear();
    rig.Sampler->UpdateSession(1, false, 16, "");
    EXPECT_EQ(rig.Sampler->GetMultiSession(1, false)->Strings.GetCount(), 0);
    EXPECT_TRUE(open(counterOnly));
    EXPECT_FALSE(open(withSensor));
    EXPECT_THAT(rig.Messages,
                ElementsAre("-2 92 2 T Log closed (Loss of data): " + folder.File("S_231213_6.txt")));

    // Lines lost close only open logs, with the event's text.
    write();
    rig.Sampler->UpdateSession(0, false, 12, "");
    rig.Messages.clear();
    rig.Sampler->UpdateSession(0, false, 7, "");
    EXPECT_TRUE(rig.Messages.empty());
    write();
    rig.Messages.clear();
    rig.Sampler->UpdateSession(0, false, 7, "");
    EXPECT_EQ(rig.Messages.size(), 2u);
    EXPECT_THAT(
        rig.Messages[0],
        ::testing::HasSubstr("(Source A One or more lines lost due to PHM transmit buffer overflow)"));
}

TEST(TQTR_MultiSampler, OneCounterNeverWaitsForTimeStampsTwoDevicesCountThem) {
    TTempFolder folder("qms_synchro");
    TSamplerRig rig(ExampleTime());
    TFakeSession& a = rig.Add(0);
    TFakeSession& b = rig.Add(1);
    rig.Add(2, stSensor, 1);
    const TSimpleLogDefinition pa(0, 1u << 1, false, sscStandard, Group1({1}));
    const TSimpleLogDefinition pb(1, 1u << 1, false, sscStandard, Group1({1}));
    const TSimpleLogDefinition sensor(2, 1u << 1, false, sscStandard, Group1({1}));
    const std::int32_t single = rig.Log(folder.File("One.txt"), {pa, sensor});
    auto two = std::make_unique<TLogDefinition>(folder.File("Two.txt"));
    two->AddSimple(std::make_unique<TSimpleLogDefinition>(pa));
    two->AddSimple(std::make_unique<TSimpleLogDefinition>(pb));
    two->DifferentDevices = true;
    two->Enabled = true;
    const std::int32_t both = rig.Sampler->BaseAddDefinition(std::move(two));
    EXPECT_FALSE(rig.Sampler->GetDefinition(single)->TimeSynchro);
    EXPECT_TRUE(rig.Sampler->GetDefinition(both)->TimeSynchro);

    // No serial numbers, no time stamps: the single counter log writes anyway.
    rig.Feed(2, "5", 1);
    rig.Feed(1, "1");
    rig.Feed(0, "1");
    EXPECT_TRUE(rig.Sampler->GetDefinition(single)->IsOpen());
    EXPECT_FALSE(rig.Sampler->GetDefinition(both)->IsOpen());

    // Serial numbers and a time stamp on each device, then one sample each.
    a.SerialNumber = 0x1111;
    b.SerialNumber = 0x2222;
    rig.Sampler->UpdateSession(0, false, 3, ""); // recompute: the items restart their synchronisation
    rig.Sampler->BaseAddTimeStamp(0, false, 100);
    rig.Sampler->BaseAddTimeStamp(1, false, 100);
    rig.Feed(1, "2");
    EXPECT_FALSE(rig.Sampler->GetDefinition(both)->IsOpen());
    rig.Feed(0, "2");
    EXPECT_TRUE(rig.Sampler->GetDefinition(both)->IsOpen());
}

TEST(TQTR_MultiSampler, SyncTimeColumnAndLinearCombinations) {
    TTempFolder folder("qms_sync");
    TSamplerRig rig(ExampleTime());
    rig.Add(0);
    auto log = std::make_unique<TLogDefinition>(folder.File("Sync.txt"));
    log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, Group1({1})));
    log->SyncTime = true;
    log->Enabled = true;
    rig.Sampler->BaseAddDefinition(std::move(log));
    rig.Sampler->SetSessionSyncTime(0, false, "1234,5");
    rig.Feed(0, "9");
    rig.Sampler->SetSessionSyncTime(0, false, "12345678901234");
    rig.Feed(0, "9");
    EXPECT_EQ(folder.Read("Sync_231213_1.txt"), "231213 214357,123       1234,5" + Field("9", 22) +
                                                    "\r\n231213 214357,123 12345678901234" + Field("9", 22) +
                                                    "\r\n");

    // Both numbers 0: group 2 of the old contribution is cleared, a Virtual one of type 11 appended.
    TLogChannelGroups old = Group1({1});
    old[1][0] = old[1][1] = true;
    rig.Log(folder.File("Lin.txt"), {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, old)});
    const std::int32_t d = rig.Sampler->DefinitionCount() - 1;
    rig.Sampler->TransformLinComb(0, 0, 0);
    const TLogDefinition& converted = *rig.Sampler->GetLogDefinition(d);
    ASSERT_EQ(converted.SimpleCount(), 2);
    EXPECT_EQ(converted.GetSimple(0)->GetEnabledString(2), std::string(24, '0'));
    EXPECT_EQ(converted.GetSimple(1)->StringClass, sscVirtual);
    EXPECT_EQ(converted.GetSimple(1)->LogTypes, 1u << 11);
    EXPECT_EQ(converted.GetSimple(1)->GetEnabledString(1), std::string(24, '0'));
    // With numbers the channels are enabled in the existing Virtual contribution.
    TLogChannelGroups again = Group1({});
    again[1][1] = true;
    rig.Sampler->BaseChangeDefinition(d, std::make_unique<TLogDefinition>(converted));
    auto* changed = rig.Sampler->GetLogDefinition(d);
    changed->GetSimple(0)->Enabled = again;
    rig.Sampler->TransformLinComb(0, 3, 5);
    EXPECT_EQ(changed->SimpleCount(), 2);
    EXPECT_EQ(changed->GetSimple(1)->GetEnabledString(1), "001010000000000000000000");
}

} // namespace
