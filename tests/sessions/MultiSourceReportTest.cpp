/*
 * Exercises report retrieval, commands and tools data on sources backed by played text files or
 * fake devices, checking the delivered text together with the result code and, in places, the
 * source's log. Where a retrieval must still be running, its first device read waits in a TLatch
 * on another thread while the test thread makes further calls. AwaitWaiting has to come before
 * those calls and Open before the joins, or the joins would wait for threads still in the gate.
 * Refused and swallowed retrievals return msrOk with empty text, so the log is what tells them
 * from a source that has nothing to deliver.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/CircularBuffer.h"
#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"
#include "sessions/MultiSource.h"
#include "sessions/MultiSourceRig.h"

TEST_F(MultiSourceTest, SecondReaderOfASourceGetsNothingWhileOtherSourcesGoOn) {
    TLatch latch;
    const std::int32_t held = OpenTextFile({"7015; 5"}, &latch);
    const std::int32_t free = OpenTextFile({"7015; 9"});
    TSourceLog log(*Multi_GetSource(held));

    std::string first;
    std::int32_t firstResult = -1;
    std::thread reader([&] { first = Report(held, &firstResult); });
    // Only once the reader is inside the device read is its order surely placed; without this wait
    // the call below could be the one that gets the line.
    EXPECT_TRUE(latch.AwaitWaiting(1));

    std::int32_t result = -1;
    EXPECT_EQ(Report(held, &result), "");
    EXPECT_EQ(result, msrOk);
    EXPECT_TRUE(log.Has("GetReportEx is running yet"));
    // Neither the lock nor the order table holds up another source.
    EXPECT_EQ(Report(free, &result), "7015; 9");
    EXPECT_EQ(result, msrOk);
    // A record order for the same source may be placed meanwhile; it is read
    // once the text read is done.
    TOVN_ReportStruct record;
    // The latched file waits on its first read only, so this thread is held up by the running text
    // order and not by the gate.
    std::thread recordReader([&] { Multi_GetReportStruct(record, held); });

    latch.Open();
    reader.join();
    recordReader.join();
    // The reader thread writes first and firstResult, so they may be looked at only after its
    // join.
    EXPECT_EQ(first, "7015; 5");
    EXPECT_EQ(firstResult, msrOk);
    // The file's single line went to the text read, which leaves nothing for the record.
    EXPECT_EQ(record.GetKind(), rkNone);
    // The collected order no longer counts as running.
    Multi_GetSource(held)->FProcessStringReceived_ASCII = "7015; 6";
    EXPECT_EQ(Report(held), "7015; 6");
}

TEST_F(MultiSourceTest, HundredUncollectedOrdersFillTheTable) {
    TLatch latch;
    std::vector<std::int32_t> ids;
    // One latch is shared by all these files, so its waiting count is the number of orders in
    // progress.
    for (int i = 0; i < CmaxOrder; ++i)
        ids.push_back(OpenTextFile({"7015; 1"}, &latch));
    // This source has no latch; a full order table is all that can keep its text back.
    const std::int32_t extra = OpenTextFile({"7015; 2", "7015; 3"});
    TSourceLog log(*Multi_GetSource(extra));

    std::vector<std::thread> readers;
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> texts(ids.size());
    // The index is captured by copy because the loop goes on changing i while the threads run.
    for (std::size_t i = 0; i < ids.size(); ++i)
        readers.emplace_back([&, i] { texts[i] = Report(ids[i]); });
    EXPECT_TRUE(latch.AwaitWaiting(CmaxOrder));

    std::int32_t result = -1;
    EXPECT_EQ(Report(extra, &result), "");
    EXPECT_EQ(result, msrOk);
    EXPECT_TRUE(log.Has("GetReportEx OrderCount = CmaxOrder 100"));
    // The record table is a table of its own.
    TOVN_ReportStruct record;
    Multi_GetReportStruct(record, extra);
    // The refused text order took no line from the file: the record gets "7015; 2", and the text
    // read at the end gets "7015; 3".
    EXPECT_EQ(record.GetHeader(), 0x7015);
    EXPECT_FALSE(log.Has("Multi_GetReportStruct OrderCount"));

    latch.Open();
    for (std::thread& t : readers)
        t.join();
    for (const std::string& text : texts)
        EXPECT_EQ(text, "7015; 1");
    EXPECT_EQ(Report(extra), "7015; 3");
}

TEST_F(MultiSourceTest, RetrievalThatThrowsIsPassedOnAndTheNextOneWorks) {
    int failures = 1;
    // The hook must be set before OpenTextFile, which copies Factory.F into the default factory.
    // With failures at 1 the first call throws and later ones return.
    Factory.F.SetPlaybackWaitMs = [&](TOVN_BaseDevice&, std::uint32_t) {
        if (failures-- > 0) throw std::runtime_error("pacing failed");
    };
    const std::int32_t id = OpenTextFile({"7F40; one", "7F40; two"});
    TSourceLog log(*Multi_GetSource(id));

    std::string text;
    std::int64_t ms = 0;
    EXPECT_THROW(Multi_GetReportEx(id, text, ms), std::runtime_error);
    EXPECT_TRUE(log.Has("Multi_GetReportEx Exception bei GetReport: i=1, count=1"));
    std::int32_t result = -1;
    // The line being read when the exception came is lost: "7F40; one" is not delivered again.
    EXPECT_EQ(Report(id, &result), "7F40; two");
    EXPECT_EQ(result, msrOk);
}

TEST_F(MultiSourceTest, RetrievalThatThrowsAfterItsSourceClosedIsOnlyLogged) {
    // Declared ahead of the hook, which captures it by reference and needs the value assigned by
    // the open further down.
    std::int32_t id = -1;
    Factory.F.SetPlaybackWaitMs = [&](TOVN_BaseDevice&, std::uint32_t) {
        // The source is closed from within its own retrieval, so by the time the exception arrives
        // there is no connection left. That turns the rethrow of the previous test into a log
        // entry and msrOk.
        Multi_GetSource(id)->CloseConnection();
        throw std::runtime_error("link gone");
    };
    id = OpenTextFile({"7F40; one"});
    TSourceLog log(*Multi_GetSource(id));
    std::int32_t result = -1;
    EXPECT_EQ(Report(id, &result), "");
    EXPECT_EQ(result, msrOk);
    EXPECT_TRUE(log.Has("Multi_GetReportEx ignore exception(connection closed): "));
    EXPECT_TRUE(log.Has("link gone"));
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
}

TEST_F(MultiSourceTest, ReportTextsOfTheBufferSizeOrMoreAreCutWithResultSix) {
    // A text of exactly 1024 characters arrives whole and still gives msrTextCut; 1023 is the
    // longest that gives msrOk.
    const struct {
        std::size_t Length;
        std::int32_t Result;
        std::size_t Delivered;
    } cases[] = {{1023, msrOk, 1023}, {1024, msrTextCut, 1024}, {1500, msrTextCut, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Length);
        // The prefix "7F40; " has 6 characters, so the line is exactly Length long.
        const std::string line = "7F40; " + std::string(c.Length - 6, 'a');
        const std::int32_t id = OpenTextFile({line});
        std::int32_t result = -1;
        const std::string text = Report(id, &result);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(text, line.substr(0, c.Delivered));
    }
}

TEST_F(MultiSourceTest, RecordRetrievalDeliversTheSourcesRecords) {
    const std::int32_t id = OpenTextFile({});
    Multi_GetSource(id)->FProcessStringReceived_ASCII = "continuity lost";
    TOVN_ReportStruct record;
    // The record starts out filled with an error, so the checks below also show that a retrieval
    // replaces old content.
    record.SetError(OVN_Err_Exception, "left over");
    Multi_GetReportStruct(record, id);
    EXPECT_EQ(record.GetKind(), rkMessage);
    EXPECT_EQ(record.GetHeader(), 0x7F22);
    EXPECT_EQ(record.GetDataString(), "continuity lost");
    // The pending string is handed out once; the second retrieval finds nothing.
    Multi_GetReportStruct(record, id);
    EXPECT_EQ(record.GetKind(), rkNone);
}

TEST_F(MultiSourceTest, CommandsAndToolsData) {
    // The length is checked before the id.
    for (const std::size_t length : {0u, 128u}) {
        std::string command(length, '\x01');
        EXPECT_EQ(Multi_SetCommand(99, command), msrCmdIgnored);
        EXPECT_EQ(command, "Invalid command length = " + std::to_string(length) + ", valid: 1..127");
    }

    const std::int32_t closed = Multi_CreateSource();
    std::string command = "\x01";
    EXPECT_EQ(Multi_SetCommand(closed, command), msrCmdIgnored);
    EXPECT_EQ(command, "No connection, Command ignored: 01");
    std::string bytes;
    // Multi_GetToolsBytes returns a byte count, so it gives its failures as negated codes;
    // Multi_GetToolsData returns the plain code and has the length apart.
    EXPECT_EQ(Multi_GetToolsBytes(closed, 10, bytes), -msrNotConnected);
    EXPECT_EQ(bytes, "No connection");
    std::int32_t length = 0;
    EXPECT_EQ(Multi_GetToolsData(closed, bytes, length), msrNotConnected);
    EXPECT_EQ(bytes, "No connection");
    EXPECT_EQ(length, 13);

    TFakeDevice* device = nullptr;
    const std::int32_t id = OpenFake(OVN_HID, ptColdfire, 70, &device);
    command = "\x01";
    EXPECT_EQ(Multi_SetCommand(id, command), msrOk);
    EXPECT_EQ(command, "\x01");
    command = std::string(1, '\x7E');
    EXPECT_EQ(Multi_SetCommand(id, command), msrCmdIgnored);
    // A refused command is overwritten with a text, while an accepted one comes back unchanged.
    EXPECT_NE(command, "\x7E");

    const std::string pending(1500, 'c');
    ASSERT_TRUE(device->ToolsBuffer->WriteString(pending.substr(0, 20)));
    EXPECT_EQ(Multi_GetToolsBytes(id, 10, bytes), 10);
    EXPECT_EQ(bytes, pending.substr(0, 10));
    ASSERT_TRUE(device->ToolsBuffer->WriteString(pending.substr(20)));
    EXPECT_EQ(Multi_GetToolsData(id, bytes, length), msrTextCut);
    // Of the first 20 bytes 10 were taken, and 1480 more were written, so 1490 were pending. The
    // length tells that full number although only 1024 are delivered; the other 466 are dropped,
    // as the next call shows.
    EXPECT_EQ(length, 1490);
    EXPECT_EQ(bytes, pending.substr(0, 1024));
    EXPECT_EQ(Multi_GetToolsData(id, bytes, length), msrOk);
    EXPECT_EQ(bytes, "");
}

// The phases of a packed phase line come back with it; a read that fails
// leaves the caller's phases dropped.
TEST_F(MultiSourceTest, ReportTextComesWithTheLinePhases) {
    TFakeDevice* device = nullptr;
    const std::int32_t id = OpenFake(OVN_HID, ptColdfire, 70, &device);
    ASSERT_NE(device, nullptr);
    device->Feed(UsbFrame(Bytes({0x09, 0x00, 0x10, 0x00, 0x0D, 0, 0, 0, 0, 0x10, 0x0F, 0xA2, 0, 0, 0, 0})));
    TLinePhases phases;
    std::string text;
    std::int64_t ms = 0;
    ASSERT_EQ(Multi_GetReportEx(id, text, ms, &phases), msrOk);
    ASSERT_TRUE(phases.Usable) << text;
    ASSERT_EQ(phases.Count, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        int decimals = 0;
        // The phase texts start at character 5 and repeat every 27: the first covers 5 to 30, the
        // second 32 to 57, with one character between them.
        const TOVN_PhaseValue read = StrToPhase(std::string_view(text).substr(5 + 27 * i, 26), decimals);
        EXPECT_EQ(phases.Phases[i].Periods, read.Periods) << text;
        EXPECT_EQ(phases.Phases[i].Fraction, read.Fraction) << text;
        EXPECT_EQ(phases.Decimals[i], decimals) << text;
    }
    // The phases are still usable from the read above, so this shows that even an unknown id
    // resets them.
    EXPECT_EQ(Multi_GetReportEx(id + 100, text, ms, &phases), msrSourceNotFound);
    EXPECT_FALSE(phases.Usable);
}
