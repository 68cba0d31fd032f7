/*
 * Drives TQTR_MultiSampler with made-up samples and compares the log files and messages it
 * produces with exact expected text. TSamplerRig holds the sampler, its sessions and the posted
 * messages; a test adds sessions, adds log definitions that pick types and channels from them,
 * then feeds strings through the sampler's Base methods. A log is not open once it is defined: it
 * opens when a first line can be written, so IsOpen tells whether a line came through. The fixed
 * clock makes times and file names predictable, and a number at the end of the name rises with
 * each file.
 */
#include "logging/QTR_MultiSampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/DateTimeUtils.h"
#include "fakes/TempFolder.h"
#include "logging/SamplerTestKit.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_CounterSession.h"

using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Channels are given 1-based and stored 0-based: Group1({1, 2}) sets groups[0][0] and groups[0][1]
// and leaves the other groups empty. A channel of 0 must not be passed, as the subtraction would
// wrap to a huge index.
TLogChannelGroups Group1(std::initializer_list<int> channels) {
    TLogChannelGroups groups{};
    for (int c : channels)
        groups[0][static_cast<std::size_t>(c - 1)] = true;
    return groups;
}

// Right-aligns a value as the log columns do: Field("9", 22) gives 21 blanks and the 9. The value
// must not be longer than the width, because the unsigned difference would wrap and the string
// constructor would throw.
std::string Field(const std::string& value, std::size_t width) {
    return std::string(width - value.size(), ' ') + value;
}

// The counter sampler with fake sessions, its PC clock fixed, and the messages
// it posts kept.
class TSamplerRig {
public:
    // The callback captures this, so a rig must stay where it was built. Each message is flattened
    // to one string of session, code, kind, T or - for the thread flag, and text, for example "-2
    // 91 2 T Log opened ...", which lets tests compare whole messages. The third number of the
    // callback is dropped.
    explicit TSamplerRig(TDateTime localTime) {
        Sampler = std::make_unique<TQTR_MultiSampler>(-1, [this](std::int32_t session, std::int32_t code,
                                                                 std::int32_t, const std::string& text,
                                                                 std::int32_t kind, bool viaThread) {
            Messages.push_back(std::to_string(session) + " " + std::to_string(code) + " " +
                               std::to_string(kind) + (viaThread ? " T " : " - ") + text);
        });
        // Clock and formats are set before any sample arrives, since they shape both the time
        // column and the date in the file names.
        Sampler->Clock = FixedClock(localTime);
        Sampler->Options.TimeFormat = "YYMMDD HHNNSS,ZZZ";
        Sampler->Options.FormatSettings.DecimalSeparator = ',';
    }
    // Members are destroyed in reverse order, so Messages would go before Sampler. Resetting the
    // sampler first means a message posted while it shuts down still finds the vector, and the
    // sessions it was given by pointer still exist.
    ~TSamplerRig() { Sampler.reset(); }

    // A counter session that is not connected; its data managers are real.
    TOVNSessionItem& AddCounter(std::int32_t index, const std::string& friendlyName = "") {
        // The vector holds pointers rather than sessions, so the address given to the sampler and
        // the returned reference stay valid when later calls make the vector grow.
        Counters.push_back(std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr));
        TOVNSessionItem& counter = *Counters.back();
        counter.SetOpenParams("usb:" + std::to_string(index), 0, 0, friendlyName);
        Sampler->AddSession(&counter);
        return counter;
    }
    // The interval-counter copy of Owner, the session that carries its interval data.
    TOVNSessionItem& AddIvcCopy(TOVNSessionItem& owner) {
        Counters.push_back(TOVNSessionItem::CopyIVCPart(owner));
        Sampler->AddSession(Counters.back().get());
        return *Counters.back();
    }

    TFakeSession& Add(std::int32_t index, std::int32_t sessionType = stCounter, std::int32_t channels = 2) {
        Fakes.push_back(std::make_unique<TFakeSession>(-1, index, sessionType));
        TFakeSession& session = *Fakes.back();
        session.DataManager->BaseSetChannelCount(channels);
        Sampler->AddSession(&session);
        return session;
    }
    // Builds a definition from copies of the parts, enables it and hands it over. The returned
    // index is what GetDefinition and GetLogDefinition take. Tests that need DifferentDevices or
    // SyncTime build the definition themselves, because those are set before it is handed over.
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
        // The same value goes into each channel and both strings. With two channels strings[0] is
        // 1 + 2 * 26 = 53 characters long and strings[1] is 2 * 22 = 44, so the column widths in
        // the files follow from these.
        strings[0] = "1";
        for (std::int32_t c = 0; c < channels; ++c) {
            strings[0] += Field(value, 26);
            strings[1] += Field(value, 22);
        }
        // The second argument is false for the session itself; tests pass true to reach its
        // interval-counter copy under the same index.
        Sampler->BaseAddStrings(session, false, strings);
    }

    std::vector<std::unique_ptr<TFakeSession>> Fakes;
    std::vector<std::unique_ptr<TOVNSessionItem>> Counters;
    std::unique_ptr<TQTR_MultiSampler> Sampler;
    std::vector<std::string> Messages;
};

// With the rig's time format this prints as "231213 214357,123", and file names carry its date as
// "_231213_".
TDateTime ExampleTime() {
    TDateTime t = 0;
    TryEncodeDateTime(2023, 12, 13, 21, 43, 57, 123, t);
    return t;
}

// Pins the complete file, header and line ends included, so a shift of a single blank fails. The
// names, open parameters and mode come from the session and its data manager, so they are set
// before the first sample causes the header to be written.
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
    // The types are a bit mask: 1u << 1 selects type 1, which appears as the Frequency columns
    // here.
    rig.Log(fileName, {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, Group1({1, 2}))}, true);

    TMultiSamplerStrings strings;
    // One sync mark and two blank phase fields of 26 characters. The log takes only type 1, so
    // nothing but the mark is used from this string.
    strings[0] = "1" + std::string(52, ' ');
    // Two fields of 22 characters each, padding included: 2 + 8 + 1 + 11 for the first and 3 + 7 +
    // 1 + 11 for the second. They must reach the file unchanged.
    strings[1] = "  10000000,12500000000   9999999,50000000000";
    rig.Sampler->BaseAddStrings(0, false, strings);

    // The Filename line shows the name from the definition, while the file on disk has the date
    // and number added. Header lines with nothing to say are kept as a bare "#", so the header
    // keeps its line count. The type title stands over the first channel only, and the second
    // channel gets 22 blanks.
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

// Checks the texts on their own, without files. Session index 1 is shown as Source B; events 15,
// 16 and 17 name no source, and event 8 yields an empty text.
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

    // DoLogClosed posts kind 0 and DoLogClosedText kind 2, both with code 92. With an empty reason
    // the brackets and the colon go as well, leaving "Log closed f".
    rig.Sampler->DoLogClosed("f", "No space left on device");
    rig.Sampler->DoLogClosedText("f", "New Day");
    rig.Sampler->DoLogClosedText("f", "");
    EXPECT_THAT(rig.Messages, ElementsAre("-2 92 0 T Log closed (No space left on device): f",
                                          "-2 92 2 T Log closed (New Day): f", "-2 92 2 T Log closed f"));
}

// Two logs share the counter, and one also takes the sensor. Comparing which of them closes shows
// whether an event or option reaches just the logs that depend on it.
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
    // The sensor goes first so that its sample is already waiting when the counter's arrives; one
    // call then brings a line to both logs and reopens those that were closed.
    const auto write = [&] {
        rig.Feed(1, "7", 1);
        rig.Feed(0, "1");
    };

    struct Case {
        const char* what;
        std::function<void()> act;
        bool counterOnlyOpen, withSensorOpen;
    };
    // The two flags say which logs remain open. Event 17 on session 1 closes neither, since that
    // session contributes type 4 only, while the same event on session 0 closes both. The cases
    // run in order on one sampler, and the file number expected further down depends on how many
    // of them close a log.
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
        // Reopens whatever the previous case closed, so each case starts with both logs open.
        write();
        ASSERT_TRUE(open(counterOnly));
        ASSERT_TRUE(open(withSensor));
        // Reopening posts messages of its own, so they are dropped here and only those of the act
        // are counted.
        rig.Messages.clear();
        c.act();
        EXPECT_EQ(open(counterOnly), c.counterOnlyOpen);
        EXPECT_EQ(open(withSensor), c.withSensorOpen);
        // Exactly one message per closed log: 2 when both close, 1 when just the sensor's log
        // does, 0 when neither does.
        EXPECT_EQ(rig.Messages.size(), (c.counterOnlyOpen ? 0u : 1u) + (c.withSensorOpen ? 0u : 1u));
        for (const std::string& m : rig.Messages)
            EXPECT_THAT(m, ::testing::StartsWith("-2 92 2 T Log closed ("));
    }

    // The sensor keeps its newest sample for the next lines; clearing its data
    // empties the ring and leaves the logs open, closing it also closes its log.
    write();
    // Shows that the ring holds something beforehand, as the check for 0 after clearing would
    // otherwise prove nothing.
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
    // The number 6 follows from the table: five cases close the sensor log (closed, reference
    // clock, RSX, temperature unit, time settings), using up files 1 to 5, and the write after the
    // loop opened the sixth.
    EXPECT_THAT(rig.Messages,
                ElementsAre("-2 92 2 T Log closed (Loss of data): " + folder.File("S_231213_6.txt")));

    // Lines lost close only open logs, with the event's text.
    write();
    // Closes both logs first, so that event 7 meets no open log and must post nothing. After the
    // next write both are open and both take session 0, hence two messages.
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

    // Interval calibration and first create concern only logs that take type 4
    // or 5 from the session: here the sensor's. The first closes with a
    // message, the second without one, and the next header gives its reason.
    write();
    rig.Messages.clear();
    rig.Sampler->UpdateSession(1, false, 14, "");
    EXPECT_TRUE(open(counterOnly));
    EXPECT_FALSE(open(withSensor));
    EXPECT_THAT(rig.Messages, ElementsAre(::testing::HasSubstr("(Source B IVC Calibration Data changed)")));
    write();
    rig.Messages.clear();
    rig.Sampler->UpdateSession(1, false, 15, "");
    EXPECT_TRUE(open(counterOnly));
    EXPECT_FALSE(open(withSensor));
    EXPECT_TRUE(rig.Messages.empty());
    EXPECT_EQ(rig.Sampler->GetDefinition(withSensor)->Reason, "First create");
    // The same event on session 0 leaves the counter log open, because that log takes type 1 from
    // it and neither 4 nor 5.
    rig.Sampler->UpdateSession(0, false, 15, "");
    EXPECT_TRUE(open(counterOnly));
}

// The first log has one counter and a sensor, the second has two counters. Only the second gets
// TimeSynchro, so only it may hold back lines for want of time stamps.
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
    // One fresh sample is not enough: the sample session 0 delivered before the recompute does not
    // complete the pair, so the log opens only after the next feed.
    rig.Feed(1, "2");
    EXPECT_FALSE(rig.Sampler->GetDefinition(both)->IsOpen());
    rig.Feed(0, "2");
    EXPECT_TRUE(rig.Sampler->GetDefinition(both)->IsOpen());
}

// Two counters taken as one device: a line waits until the time stamps of
// both lie in their common range.
TEST(TQTR_MultiSampler, OneDeviceWaitsForACommonTimeStampRange) {
    TTempFolder folder("qms_onedevice");
    TSamplerRig rig(ExampleTime());
    // Equal serial numbers make the two sessions one device, whose stamps can be compared
    // directly.
    rig.Add(0).SerialNumber = 0x1111;
    rig.Add(1).SerialNumber = 0x1111;
    const std::int32_t d =
        rig.Log(folder.File("One.txt"), {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, Group1({1})),
                                         TSimpleLogDefinition(1, 1u << 1, false, sscStandard, Group1({1}))});
    ASSERT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
    // A stands at 100 and B at 105, so there is no stamp that both have reached and the samples
    // fed next must not produce a line.
    rig.Sampler->BaseAddTimeStamp(0, false, 100);
    rig.Sampler->BaseAddTimeStamp(1, false, 105);
    rig.Feed(1, "1");
    rig.Feed(0, "1");
    EXPECT_FALSE(rig.Sampler->GetDefinition(d)->IsOpen());
    // Session A counts on to 105: both now lie in 105..105.
    for (std::int64_t t = 101; t <= 105; ++t)
        rig.Sampler->BaseAddTimeStamp(0, false, t);
    // Only A is fed again. The sample B delivered earlier is still held and completes the line.
    rig.Feed(0, "2");
    EXPECT_TRUE(rig.Sampler->GetDefinition(d)->IsOpen());
}

// Each device counts its stamps from its own start, at its own phase of the
// second: how many stamps two devices have counted says nothing of their
// samples, which are paired by their own counts. Unequal counts hold no line.
TEST(TQTR_MultiSampler, TwoDevicesAreNotHeldBackByUnequalTimeStampCounts) {
    TTempFolder folder("qms_twodevices");
    TSamplerRig rig(ExampleTime());
    rig.Add(0).SerialNumber = 0x1111;
    rig.Add(1).SerialNumber = 0x2222;
    auto two = std::make_unique<TLogDefinition>(folder.File("Two.txt"));
    two->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, Group1({1})));
    two->AddSimple(std::make_unique<TSimpleLogDefinition>(1, 1u << 1, false, sscStandard, Group1({1})));
    two->DifferentDevices = true;
    two->Enabled = true;
    const std::int32_t d = rig.Sampler->BaseAddDefinition(std::move(two));
    // These rows come without a header, so the number of line feeds equals the number of data
    // lines.
    const auto lines = [&] {
        std::string text = folder.Read("Two_231213_1.txt");
        return std::count(text.begin(), text.end(), '\n');
    };
    // A has counted two stamps and B one, yet the first line must appear. The gap then widens to A
    // at 103 against B at 101, and narrows to 103 against 102, with one more line expected each
    // time.
    rig.Sampler->BaseAddTimeStamp(0, false, 100);
    rig.Sampler->BaseAddTimeStamp(0, false, 101);
    rig.Sampler->BaseAddTimeStamp(1, false, 100);
    rig.Feed(1, "1");
    rig.Feed(0, "1");
    ASSERT_TRUE(rig.Sampler->GetDefinition(d)->IsOpen());
    EXPECT_EQ(lines(), 1);
    // Open: A counts two more stamps, B one.
    rig.Sampler->BaseAddTimeStamp(0, false, 102);
    rig.Sampler->BaseAddTimeStamp(0, false, 103);
    rig.Sampler->BaseAddTimeStamp(1, false, 101);
    rig.Feed(1, "2");
    rig.Feed(0, "2");
    EXPECT_EQ(lines(), 2);
    rig.Sampler->BaseAddTimeStamp(1, false, 102);
    rig.Feed(1, "3");
    rig.Feed(0, "3");
    EXPECT_EQ(lines(), 3);
    // Besides the line counts, no message may complain that the devices have drifted apart.
    EXPECT_THAT(rig.Messages, Not(Contains(HasSubstr("out of step"))));
}

TEST(TQTR_MultiSampler, SyncTimeColumnAndLinearCombinations) {
    TTempFolder folder("qms_sync");
    TSamplerRig rig(ExampleTime());
    rig.Add(0);
    // Without a definition the sync time is not kept.
    rig.Sampler->SetSessionSyncTime(0, false, "1,0");
    EXPECT_EQ(static_cast<TQTR_MultiSamplerSession*>(rig.Sampler->GetMultiSession(0, false))->SyncTime, "");
    auto log = std::make_unique<TLogDefinition>(folder.File("Sync.txt"));
    log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, Group1({1})));
    log->SyncTime = true;
    log->Enabled = true;
    rig.Sampler->BaseAddDefinition(std::move(log));
    // The sync time stands between the PC time and the values, and these rows have no sync mark. A
    // short text is padded on the left, while the 14-character one is written whole with a single
    // blank before it, so long times widen the column instead of being cut.
    rig.Sampler->SetSessionSyncTime(0, false, "1234,5");
    rig.Feed(0, "9");
    rig.Sampler->SetSessionSyncTime(0, false, "12345678901234");
    rig.Feed(0, "9");
    EXPECT_EQ(folder.Read("Sync_231213_1.txt"), "231213 214357,123       1234,5" + Field("9", 22) +
                                                    "\r\n231213 214357,123 12345678901234" + Field("9", 22) +
                                                    "\r\n");

    // Both numbers 0: group 2 of the old contribution is cleared, a Virtual one of type 11 appended.
    TLogChannelGroups old = Group1({1});
    // Indexes are 0-based here, so old[1] is group 2, the one read back below with
    // GetEnabledString(2).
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
    // Looked up again because the call above put a new object in place of the definition that
    // converted refers to.
    auto* changed = rig.Sampler->GetLogDefinition(d);
    changed->GetSimple(0)->Enabled = again;
    // The Virtual contribution from the first call is reused, so the count stays 2. Numbers 3 and
    // 5 come out as ones at the third and fifth place of the 24-character string.
    rig.Sampler->TransformLinComb(0, 3, 5);
    EXPECT_EQ(changed->SimpleCount(), 2);
    EXPECT_EQ(changed->GetSimple(1)->GetEnabledString(1), "001010000000000000000000");
}

// The interval counter's copy session: its own channel table and channel
// count, the applied calibration in the header, types 8 and 9 as wide as its
// fields, no sync column and no sync mark; its virtual channels under type 14.
TEST(TQTR_MultiSampler, IntervalCounterColumnsCalibrationAndVirtualChannels) {
    TTempFolder folder("qms_ivc");
    TSamplerRig rig(ExampleTime());
    TOVNSessionItem& owner = rig.AddCounter(0, "Lab");
    TChannelValues calibration{};
    // The header shows the first two entries, 0 and 1,5; the third lies past the channel count of
    // 2 and must not appear.
    calibration[1] = 1.5;
    calibration[2] = -0.25; // beyond the channel count
    owner.IVC_DM->SetCalibrationData(calibration);
    owner.IVC_DM->BaseSetChannelCount(2);
    // Factors 1 and -1 make virtual channel 1 the difference of channels 1 and 2. It is the only
    // row set, which is why the second channel selected in the virtual log gets no column.
    TVirtualFactors row{};
    row[0] = 1.0;
    row[1] = -1.0;
    owner.IVC_DM->SetVirtualFactors(1, row);
    TOVNSessionItem& copy = rig.AddIvcCopy(owner);
    copy.FIVCVirtualChannels.SetName(1, "Loop");
    rig.Log(folder.File("Ivc.txt"),
            {TSimpleLogDefinition(0, 1u << 4 | 1u << 8, true, sscStandard, Group1({1, 2}))}, true);
    rig.Log(folder.File("IvcV.txt"), {TSimpleLogDefinition(0, 1u << 14, true, sscVirtual, Group1({1, 2}))},
            true);

    // After this one sample the Short avg columns show the same 12,34 and -5,60 as the IVC
    // columns. The values in strings[1] turn up in neither file.
    TMultiSamplerStrings strings;
    strings[0] = Field("12,34", 15) + Field("-5,60", 15);
    strings[1] = Field("0,00", 15) + Field("-17,94", 15);
    rig.Sampler->BaseAddStrings(0, true, strings);
    TMultiSamplerStrings virtualStrings;
    virtualStrings[0] = Field("7,00", 15);
    rig.Sampler->BaseAddStringsVirtual(0, true, virtualStrings);

    // "#zone local" has 11 characters and the time 17, so 6 blanks bring the titles over their
    // columns. Nothing is added for a sync mark, as this session has none.
    const std::string start(6, ' ');
    const std::string block = "#Source:    [A: Lab]\r\n"
                              "#Device:    usb:0\r\n"
                              "#Mode:      IVC\r\n"
                              "#\r\n"
                              "#\r\n";
    EXPECT_EQ(folder.Read("Ivc_231213_1.txt"),
              "#Filename:  " + folder.File("Ivc.txt") +
                  "\r\n"
                  "#Message:   First create\r\n"
                  "#Time:      PC time, time zone local\r\n"
                  "#\r\n" +
                  block +
                  "#IVC-Calib: 0  1,5  \r\n"
                  "#\r\n"
                  "#\r\n"
                  "#zone local" +
                  start + Field("IVC", 15) + std::string(15, ' ') + Field("Short avg", 15) +
                  std::string(15, ' ') + "\r\n#PC time   " + start + Field("1:IVC_A1", 15) +
                  Field("2:IVC_A2", 15) + Field("1:IVC_A1", 15) + Field("2:IVC_A2", 15) +
                  "\r\n"
                  "231213 214357,123" +
                  Field("12,34", 15) + Field("-5,60", 15) + Field("12,34", 15) + Field("-5,60", 15) + "\r\n");
    // One virtual channel is defined, so the second selected one has no column.
    EXPECT_EQ(folder.Read("IvcV_231213_1.txt"), "#Filename:  " + folder.File("IvcV.txt") +
                                                    "\r\n"
                                                    "#Message:   First create\r\n"
                                                    "#Time:      PC time, time zone local\r\n"
                                                    "#\r\n" +
                                                    block +
                                                    "#\r\n"
                                                    "#\r\n"
                                                    "#\r\n"
                                                    "#zone local" +
                                                    start + Field("V IVC", 15) + "\r\n#PC time   " + start +
                                                    Field("1:Loop", 15) +
                                                    "\r\n"
                                                    "231213 214357,123" +
                                                    Field("7,00", 15) + "\r\n");
}

// The digital-input cards of the counter and the interval of a sensor come
// from the sessions and their data managers.
TEST(TQTR_MultiSampler, DigitalInputCardsAndSensorIntervalFromTheSessions) {
    TTempFolder folder("qms_cards");
    TSamplerRig rig(ExampleTime());
    TOVNSessionItem& counter = rig.AddCounter(0);
    counter.PHM_DM->SetHeader(0x2900);
    counter.PHM_DM->BaseSetChannelCount(1);
    counter.FDGXCount = 2;
    TFakeSession& sensor = rig.Add(1, stSensor, 1);
    sensor.Interval = 1000;
    sensor.DataManager->SetHeader(12 * 256); // 10 s
    sensor.DataManager->BaseSetChannelCount(1);
    // Group 3, at index 2, selects digital-input cards instead of channels. Three are asked for,
    // but FDGXCount is 2, so two columns are expected.
    TLogChannelGroups cards = Group1({1});
    cards[2][0] = cards[2][1] = cards[2][2] = true; // card 3 is not there
    rig.Log(folder.File("Cards.txt"),
            {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, cards),
             TSimpleLogDefinition(1, 1u << 0, false, sscStandard, Group1({1}))},
            true);

    // The sensor's sample is fed first so that the counter's sample below can complete the line.
    TMultiSamplerStrings sensorStrings;
    sensorStrings[0] = Field("21,5", 26);
    rig.Sampler->BaseAddStrings(1, false, sensorStrings);
    TMultiSamplerStrings strings;
    strings[0] = "1" + Field("0,5", 26);
    strings[1] = Field("10,0", 22);
    // Each card takes 9 characters, a blank and eight digits, and the text goes into the line
    // directly after the sync mark.
    strings[5] = " 0000000A 000000B0";
    rig.Sampler->BaseAddStrings(0, false, strings);

    const std::string text = folder.Read("Cards_231213_1.txt");
    std::vector<std::string> lines;
    // Only text that ends in a carriage return and line feed becomes a line; a remainder without
    // them would be dropped and show up as a wrong count.
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    // Four opening lines, eight for each of the two sources, two title lines and one data line: 23
    // in all.
    ASSERT_EQ(lines.size(), 4u + 8u + 8u + 3u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.begin() + 20),
                ElementsAre("#Source:    [A]", "#Device:    usb:0", "#Mode:      Frequency", "#Interval:  1s",
                            "#Scrambler: off", "#", "#", "#", "#Source:    [B]", "#Device:    ", "#",
                            "#Interval:  10s", "#", "#", "#", "#"));
    // The gap is 6 blanks up to the width of the time, 2 for the sync mark and 18 for two cards of
    // 9. The sensor column is 26 wide, the counter's 22.
    EXPECT_EQ(lines[20], "#zone local" + std::string(6 + 2 + 18, ' ') + Field("Frequency [Hz]", 22) +
                             Field("Sensor", 26));
    EXPECT_EQ(lines[21], "#PC time   " + std::string(6, ' ') + " S  DGX1     DGX2   " +
                             Field("1:PHM_A1", 22) + Field("1:Channel_B1", 26));
    EXPECT_EQ(lines[22], "231213 214357,123 1 0000000A 000000B0" + Field("10,0", 22) + Field("21,5", 26));
}

// Holding the sampler's lock, the header and the lines read no data
// manager's lock: a thread that holds them (a window copying values, or a data
// manager handing over a sample) never waits for a header being written.
TEST(TQTR_MultiSampler, HeaderAndLinesTakeNoDataManagerLock) {
    TTempFolder folder("qms_locks");
    TSamplerRig rig(ExampleTime());
    TOVNSessionItem& owner = rig.AddCounter(0);
    owner.PHM_DM->SetHeader(0x2900);
    owner.PHM_DM->BaseSetChannelCount(1);
    owner.IVC_DM->BaseSetChannelCount(1);
    owner.FDGXCount = 1;
    TVirtualFactors row{};
    row[0] = 1.0;
    owner.PHM_DM->SetVirtualFactors(1, row);
    owner.IVC_DM->SetVirtualFactors(1, row);
    rig.AddIvcCopy(owner);
    TLogChannelGroups card = Group1({1});
    card[2][0] = true;
    rig.Log(folder.File("Locks.txt"),
            {TSimpleLogDefinition(0, 1u << 1 | 1u << 11, false, sscStandard, card),
             TSimpleLogDefinition(0, 1u << 4 | 1u << 14, true, sscStandard, Group1({1}))},
            true);
    TMultiSamplerStrings ivcStrings;
    ivcStrings[0] = Field("2,00", 15);
    // Fed before the locks are taken, so the interval data is waiting and the counter's sample
    // alone completes the line.
    rig.Sampler->BaseAddStrings(0, true, ivcStrings);

    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    // Takes both data manager locks, reports that, and keeps them until told to release. Waiting
    // on cv gives up only m, so the main thread can still set release while the two locks stay
    // held.
    std::thread holder([&] {
        TDataManagementLock phm(*owner.PHM_DM);
        TDataManagementLock ivc(*owner.IVC_DM);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The feed must not start before the locks are really held, or it could finish early and
        // the test would pass without showing anything. The predicate also covers a notification
        // sent before this wait began.
        cv.wait(lock, [&] { return held; });
    }
    // Runs on its own thread so that a blocked feed shows as a timeout after 10 seconds instead of
    // hanging the test.
    auto written = std::async(std::launch::async, [&] { rig.Feed(0, "3", 1); });
    const bool done = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        // Released whether or not the feed finished. A blocked feed can then go on, and the holder
        // can be joined; destroying a thread that is still joinable would end the program.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    // Waits for the feed to end and passes on an exception from it. The file is read only after
    // this, so it is complete.
    written.get();
    EXPECT_TRUE(done) << "the header waited for a data manager's lock";
    const std::string text = folder.Read("Locks_231213_1.txt");
    EXPECT_THAT(text, ::testing::HasSubstr("#Mode:      Frequency\r\n#Interval:  1s\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr(" S  DGX1   " + Field("1:PHM_A1", 22) + Field("1:VPHM_A1", 22) +
                                           Field("1:IVC_A1", 15) + Field("1:VIVC_A1", 15) + "\r\n"));
    // No card text was fed, so the column is filled with eight dashes. With the single factor 1,0
    // the virtual columns repeat their channels, 3 and 2,00, although no virtual strings were fed.
    EXPECT_THAT(text, ::testing::EndsWith(" 1 --------" + Field("3", 22) + Field("3", 22) +
                                          Field("2,00", 15) + Field("2,00", 15) + "\r\n"));
}

} // namespace
