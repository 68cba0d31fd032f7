/*
 * Tests TMultiSamplerSession, which keeps the sample texts of one session in a ring per stream and
 * a reading position per log definition. AddSample appends ten texts, GetNextDataIndex tells where
 * a definition's next sample starts or gives -1, and SetLogDone moves on by the report factor and
 * releases samples that all readers have finished. A release shifts the remaining positions, so
 * the tests recognise samples by their time texts and not by index.
 */
#include "logging/App_MultiSamplerSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fakes/LogCapture.h"
#include "logging/App_LogDefinition.h"
#include "sessions/FakeSession.h"

namespace {

// Sample k: ten texts "k/0" .. "k/8" and the time text "t<k>".
TMultiSamplerStrings Sample(int k) {
    TMultiSamplerStrings strings;
    for (std::size_t i = 0; i < 9; ++i)
        strings[i] = std::to_string(k) + "/" + std::to_string(i);
    strings[9] = "t" + std::to_string(k);
    return strings;
}

// The factor is the number of samples one line uses up: 1 takes a new sample per line, 0.5 writes
// two lines from each. Column type set 2 is bit 1, which a later HasLog[1] check relies on.
TSimpleLogDefinition Reader(double factor, TSamplerStringClass stream = sscStandard) {
    TSimpleLogDefinition simple(0, 2, false, stream, TLogChannelGroups{});
    simple.ReportFactor = factor;
    return simple;
}

struct TRig {
    explicit TRig(int logId = -1) : Session(logId, 0), Multi(logId, &Session) {}
    // Adds the samples from "from" up to but not including "to".
    void Add(int from, int to) {
        for (int k = from; k < to; ++k)
            Multi.AddSample(sscStandard, Sample(k));
    }
    // The time text of the sample the definition reads next; empty for none.
    std::string Next(std::int32_t def) {
        // The index names the first of a sample's ten texts; the time text is the last, hence + 9.
        const std::int32_t at = Multi.GetNextDataIndex(def, sscStandard);
        return at < 0 ? "" : Multi.Strings.Get(at + 9);
    }
    // Works only after AddProtocolItem for this definition, as the found pointer is used
    // unchecked.
    TMultiProtocolItem& Item(std::int32_t def) { return *Multi.FindProtocolItem(def, sscStandard); }
    std::int32_t Count() { return Multi.Strings.GetCount(); }

    // Must stay above Multi: members are built in this order and destroyed in reverse, and Multi
    // is given this object's address.
    TFakeSession Session;
    TMultiSamplerSession Multi;
};

TEST(TMultiSamplerSession, ReadingAndReleasingTheRings) {
    const struct {
        const char* name;
        std::function<void(TRig&)> run;
    } cases[] = {
        {"first line reads the newest sample, then releases what is done",
         [](TRig& r) {
             // Three samples make 30 texts, so the newest starts at 20. Writing it moves the
             // position to 30; one finished sample is then released, which leaves 20 texts,
             // position 20 and Done 0. That position is just past the end, so nothing is due until
             // another sample arrives.
             r.Multi.AddProtocolItem(0, Reader(1));
             r.Add(0, 3);
             EXPECT_EQ(r.Multi.GetNextDataIndex(0, sscStandard), 20);
             r.Multi.SetLogDone(0, sscStandard, 1);
             EXPECT_EQ(r.Count(), 20);
             EXPECT_EQ(r.Item(0).NextDataIndex, 20);
             EXPECT_EQ(r.Item(0).Done, 0);
             EXPECT_EQ(r.Next(0), ""); // waits for the fourth sample
             r.Add(3, 4);
             EXPECT_EQ(r.Next(0), "t3");
         }},
        {"two readers release only after both wrote",
         [](TRig& r) {
             r.Multi.AddProtocolItem(0, Reader(1));
             r.Multi.AddProtocolItem(1, Reader(1));
             r.Add(0, 1);
             EXPECT_EQ(r.Next(0), "t0");
             r.Multi.SetLogDone(0, sscStandard, 1);
             EXPECT_EQ(r.Count(), 10);
             EXPECT_EQ(r.Next(1), "t0");
             r.Multi.SetLogDone(1, sscStandard, 1);
             EXPECT_EQ(r.Count(), 0);
             // The faster writer runs ahead; nothing goes while the other lags.
             r.Add(1, 3);
             EXPECT_EQ(r.Next(0), "t1");
             r.Multi.SetLogDone(0, sscStandard, 1);
             EXPECT_EQ(r.Next(0), "t2");
             r.Multi.SetLogDone(0, sscStandard, 1);
             // Reader 0 is two samples ahead, but reader 1 has finished none, so all 20 texts
             // stay. Once reader 1 finishes one, only that one goes.
             EXPECT_EQ(r.Item(0).Done, 2);
             EXPECT_EQ(r.Count(), 20);
             EXPECT_EQ(r.Next(1), "t1");
             r.Multi.SetLogDone(1, sscStandard, 1);
             EXPECT_EQ(r.Count(), 10);
             // Both still name the samples they named before the release.
             EXPECT_EQ(r.Next(1), "t2");
             r.Add(3, 4);
             EXPECT_EQ(r.Next(0), "t3");
         }},
        {"half a sample per line keeps the newest sample, releases the older of two",
         [](TRig& r) {
             r.Multi.AddProtocolItem(0, Reader(0.5));
             EXPECT_TRUE(r.Item(0).KeepLastReport);
             r.Add(0, 1);
             for (int line = 0; line < 2; ++line) {
                 EXPECT_EQ(r.Next(0), "t0");
                 r.Multi.SetLogDone(0, sscStandard, 0.5);
             }
             // The sample is used up, yet it stays because it is the newest and this reader may
             // have to repeat it. It goes when a newer one has come and is in use.
             EXPECT_EQ(r.Item(0).Done, 1.0);
             EXPECT_EQ(r.Count(), 10);
             r.Add(1, 2);
             EXPECT_EQ(r.Next(0), "t1");
             r.Multi.SetLogDone(0, sscStandard, 0.5);
             EXPECT_EQ(r.Count(), 10);
             EXPECT_EQ(r.Next(0), "t1");
         }},
        {"waiting for a time stamp reads from its sample",
         [](TRig& r) {
             r.Multi.AddProtocolItem(0, Reader(1));
             // While synchronising, the reader gets no position, even though five samples wait,
             // until TimeIndex names the one to start from.
             r.Item(0).StartTimeSynchro(true);
             r.Add(0, 5);
             EXPECT_EQ(r.Multi.GetNextDataIndex(0, sscStandard), -1);
             r.Item(0).TimeIndex = 40;
             EXPECT_EQ(r.Multi.GetNextDataIndex(0, sscStandard), 40);
         }},
        {"only five streams",
         [](TRig& r) {
             // Stream numbers outside 0 to 4 give null, and a definition without an item gives -1,
             // so callers can test for both.
             EXPECT_EQ(r.Multi.GetStrings(5), nullptr);
             EXPECT_EQ(r.Multi.GetStrings(-1), nullptr);
             EXPECT_EQ(r.Multi.GetStrings(sscVirtual), &r.Multi.VirtualStrings);
             EXPECT_EQ(r.Multi.GetNextDataIndex(7, sscStandard), -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig rig;
        c.run(rig);
    }
}

// A log that cannot keep up lets the ring fill; once full, the oldest samples go
// and every position moves with them, so no definition reads a wrong sample.
TEST(TMultiSamplerSession, FullRingDropsTheOldestSampleAndKeepsPositionsOnTheirSamples) {
    TLogCapture log;
    TRig r(log.Id());
    // A ring takes no memory before its first sample, so unused streams cost nothing.
    for (std::int32_t s = 0; s < CSamplerStringClassCount; ++s)
        EXPECT_EQ(r.Multi.GetStrings(s)->GetAllocated(), 0) << s;

    r.Multi.AddProtocolItem(0, Reader(1)); // keeps up
    r.Multi.AddProtocolItem(1, Reader(1)); // stalls after sample 4
    // The ring's size counts texts; divided by ten it counts samples.
    constexpr int Capacity = TMultiSamplerSession::CRingCapacity / 10;
    int added = 0;
    // Both readers finish samples 0 to 4, so the ring is empty when reader 1 stops.
    for (; added < 5; ++added) {
        r.Add(added, added + 1);
        for (std::int32_t def : {0, 1}) {
            ASSERT_EQ(r.Next(def), "t" + std::to_string(added));
            r.Multi.SetLogDone(def, sscStandard, 1);
        }
    }
    // Three samples more than fit are added while reader 1 holds all of them back. Each one too
    // many pushes out the oldest, and reader 0 must still find its own sample after every shift.
    for (; added < 5 + Capacity + 3; ++added) {
        r.Add(added, added + 1);
        ASSERT_EQ(r.Next(0), "t" + std::to_string(added));
        r.Multi.SetLogDone(0, sscStandard, 1);
    }
    EXPECT_EQ(r.Count(), TMultiSamplerSession::CRingCapacity);
    EXPECT_EQ(r.Multi.Strings.GetAllocated(), TMultiSamplerSession::CRingCapacity);
    // Samples 5, 6 and 7 are gone; the stalled reader goes on with the oldest left.
    EXPECT_EQ(r.Next(1), "t8");
    // Finishing t8 lets one sample go, so the next one added fits without another loss.
    r.Multi.SetLogDone(1, sscStandard, 1);
    EXPECT_EQ(r.Next(1), "t9");
    r.Add(added, added + 1);
    EXPECT_EQ(r.Next(0), "t" + std::to_string(added));

    const std::string text = log.Text();
    std::size_t losses = 0;
    for (std::size_t at = text.find("ring full"); at != std::string::npos;
         at = text.find("ring full", at + 1))
        ++losses;
    // Three samples were dropped but the message came once; a stalled log must not flood the
    // program's log.
    EXPECT_EQ(losses, 1u);
}

TEST(TMultiSamplerSession, ItemsOfOneDefinitionAndStreamAreShared) {
    TFakeSession session(-1, 2);
    TFakeSensorSession sensor(3);
    TMultiSamplerSession counter(-1, &session);
    TMultiSamplerSession other(-1, &sensor);
    EXPECT_EQ(counter.Name, "TMultiSamplerSession[2/False]");

    TSimpleLogDefinition first = Reader(1);
    TSimpleLogDefinition second = Reader(2);
    second.LogTypes = 0x30;
    counter.AddProtocolItem(4, first);
    // The same definition and stream share one item, and the later call replaces its types: 0x30
    // and not 0x32. The virtual stream gets an item of its own, which makes two.
    counter.AddProtocolItem(4, second);
    counter.AddProtocolItem(4, Reader(1, sscVirtual));
    EXPECT_EQ(counter.ProtocolCount(), 2);
    EXPECT_EQ(counter.FindProtocolItem(4, sscStandard)->LogTypes, 0x30u);
    EXPECT_EQ(counter.FindProtocolItem(4, sscStandard)->Needed, 2);
    EXPECT_FALSE(counter.FindProtocolItem(4, sscStandard)->KeepLastReport);

    other.AddProtocolItem(4, Reader(3));
    EXPECT_TRUE(other.FindProtocolItem(4, sscStandard)->KeepLastReport); // a sensor keeps its newest

    // A recomputation keeps what it makes valid again and drops the rest.
    counter.SetProtocolsInvalid();
    counter.AddProtocolItem(4, first);
    // Has to follow the renewals, as it drops what is still invalid. The standard item was renewed
    // with set 2, so bit 1 is on and bit 4 is gone; the virtual item was not renewed.
    counter.UpdateHasLogCount();
    EXPECT_TRUE(counter.HasStringClass(sscStandard));
    EXPECT_FALSE(counter.HasStringClass(sscVirtual));
    EXPECT_TRUE(counter.HasLog[1]);
    EXPECT_FALSE(counter.HasLog[4]);
    counter.RemoveProtocolItems(4);
    EXPECT_FALSE(counter.HasProtocolItems(4));
}

// A slower session's position moves by a fraction of a sample per line; over
// a million lines each line still reads the sample of its own time, not the
// one before a boundary that rounding left a hair short.
TEST(TMultiSamplerSession, SlowPositionsStayOnTheirSamplesOverAMillionLines) {
    constexpr std::int64_t CLines = 1000000;
    // 0.01, 0.02 and 0.1 are inexact in binary, so adding them up gathers rounding errors; 0.5 is
    // exact.
    for (const double factor : {0.01, 0.02, 0.1, 0.5}) {
        SCOPED_TRACE(factor);
        TRig r;
        r.Multi.AddProtocolItem(0, Reader(factor));
        // Lines per sample, rounded because the quotient need not come out as a whole number: 0.01
        // gives 100.
        const auto per = static_cast<std::int64_t>(std::llround(1 / factor));
        std::int64_t wrong = 0;
        for (std::int64_t n = 0; n < CLines; ++n) {
            if (n % per == 0) r.Add(static_cast<int>(n / per), static_cast<int>(n / per) + 1);
            const std::string due = "t" + std::to_string(n / per);
            const std::string read = r.Next(0);
            // Counts all wrong lines but reports only the first three, so that a failure does not
            // print a million messages.
            if (read != due && ++wrong < 4)
                ADD_FAILURE() << "line " << n << " read " << read << ", due " << due;
            r.Multi.SetLogDone(0, sscStandard, factor);
        }
        EXPECT_EQ(wrong, 0);
        // At most two samples remain, so a slow reader that keeps its newest sample does not let
        // the ring grow.
        EXPECT_LE(r.Count(), 20);
    }
}

} // namespace
