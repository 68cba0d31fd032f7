/*
 * Runs the configuration worker against scripted counters and checks reading, writing, the wait
 * for a device reset and an early stop. A test sets up a TConfigSourceRig, takes a job from it,
 * edits the job's FlashVars and lets the worker run to its done call. It then compares the outcome
 * with the commands the store recorded, the dialog's notes and the clock. Peer and Firmware have
 * to be set before Connect or Job, because the fake device and the job copy them at that moment.
 * Time is simulated except in the test with a free-running hot-plug thread, so waits can be
 * checked to the millisecond, and hooks on the store's commands place events relative to the
 * reset.
 */
#include "config/ConfigDevice.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigDeviceRig.h"
#include "core/OVN_Utils.h"
#include "fakes/ByteString.h"
#include "fakes/Deadline.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/PtyPair.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// The flash block of a ColdFire counter: nick name, addresses, port 1024, the
// hardware word of a PHM with CAN, both CAN identifiers and the extension.
std::string ColdFireBlock() {
    // Numbers stand high byte first, so the port bytes 04 00 are 1024. The whole block is 80
    // bytes: 40 for the name, 8 kept ones and eight words of 4 bytes. Without the last word, the
    // extension, it is 76 bytes, and the tests below rely on both lengths.
    std::string block = "LAB-7";
    block.push_back('\0');
    block.resize(40, '\xFF');
    block += Bytes({1, 2, 3, 4, 5, 6, 7, 8}); // 40..47, kept as read
    block += Bytes({0x00, 0x00, 0x00, 0x2A}); // 48
    block += Bytes({192, 168, 1, 10});        // IP address
    block += Bytes({255, 255, 255, 0});       // subnet mask
    block += Bytes({192, 168, 1, 1});         // gateway
    block += Bytes({0x04, 0x00, 0x00, 0x21}); // port, hardware word
    block += Bytes({0x80, 0x00, 0x01, 0x23}); // CAN receive, extended
    block += Bytes({0x00, 0x00, 0x04, 0x56}); // CAN transmit
    block += Bytes({0x00, 0x00, 0x00, 0x07}); // extension
    return block;
}

// Four bytes, lowest first, as the NVS integers travel. The detour through an unsigned type keeps
// the shifts free of sign bits for negative values. LE(96) gives 60 00 00 00, and LE(0x1401A8C0)
// gives C0 A8 01 14, which read as an address is 192.168.1.20.
std::string LE(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return Bytes({static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                  static_cast<int>((u >> 16) & 0xFF), static_cast<int>(u >> 24)});
}

// An ESP32 counter's NVS: address item 2 unset, a static address elsewhere.
void FillNvs(TFakeConfigStore& store) {
    store.Integers = {
        {0, 0x11},       {1, 0x22},       {2, -1},         {3, 0x00FFFFFF},
        {4, 0x0101A8C0}, {5, 0x29000068}, {6, 0x456},      {7, static_cast<std::int32_t>(0x80000123)},
        {8, 5},          {9, 1152},       {10, 0x000981F4}};
    // Asked for with 0x73 instead of 0x69. String 0 ends up in NickName, string 1 in
    // StoredHostName.
    store.Strings = {{0, "lab-phm2"}, {1, "extra"}};
}

// Hot-plug notices as the hot-plug thread sends them, at times after the reset command.
void NoticesAfterReset(TConfigSourceRig& rig, int detachMs, int attachMs) {
    // The two times are captured by value, since the hook runs long after this function has
    // returned; rig is captured by reference and has to outlive the worker. Both reset commands,
    // 0x50 and 0x51, start the notices, so the helper serves either kind of counter.
    rig.Store->OnCommand = [&rig, detachMs, attachMs](const std::string& cmd) {
        if (cmd != Bytes({0x85, 0x50}) && cmd != Bytes({0x85, 0x51})) return;
        const std::uint64_t now = rig.Clock.NowMs();
        // A negative time means that this notice does not come. The action runs on the thread that
        // moves the clock, usually the worker inside a wait, so the notice is sent from a
        // short-lived thread of its own. Joining it makes sure that the notice has arrived before
        // the worker looks again.
        if (detachMs >= 0)
            rig.Clock.At(now + static_cast<std::uint64_t>(detachMs),
                         [&rig] { std::thread([&rig] { rig.UsbWait.UsbDetached(0x1234, 0x0001); }).join(); });
        if (attachMs >= 0)
            rig.Clock.At(now + static_cast<std::uint64_t>(attachMs),
                         [&rig] { std::thread([&rig] { rig.UsbWait.UsbAttached(0x1234, 0x0001); }).join(); });
    };
}

// Compares whole entries, not parts of them. Entries from Notes() therefore need their prefix,
// such as "error " or "phase ", while those from Texts() come without one.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

TEST(ConfigDeviceTexts, NamesOfTasksResultsAndStates) {
    EXPECT_EQ(ConfigTaskToStr(tt_readConfig), "ReadConfig");
    EXPECT_EQ(ConfigTaskToStr(tt_getConected), "GetConnected");
    EXPECT_EQ(ConfigTaskToStr(tt_writeConfig), "WriteConfig");
    // A number outside the known range must give a text with the number in it instead of failing,
    // since these names go into notes and logs.
    EXPECT_EQ(ConfigTaskToStr(3), "unknown 3");
    const std::vector<std::string> results = {
        "NoErr",      "Error",   "NotSupported", "OpenError",     "ReadError",
        "WriteError", "Timeout", "ResetFailed",  "HardwareFault", "LibraryException"};
    // The index is the numeric result code, so this fixes the order of the enumeration as well as
    // the names. A new code put in the middle would shift the ones after it and fail here.
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(ConfigResultToStr(static_cast<int>(i)), results[i]);
    EXPECT_EQ(ConfigResultToStr(10), "unknown 10");
    EXPECT_EQ(ConfigStateToStr(2), "Finished");
    EXPECT_EQ(ConfigStateToStr(-1), "unknown -1");
}

TEST(ConfigDeviceTexts, NetworkAddressOfAnOpenString) {
    const struct {
        const char* Open;
        const char* Address;
        const char* Host;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10", ""},
        {"192.168.1.10:5000 USERID=2", "192.168.1.10", ""},
        {"HOST:/lab-phm2:5000 USERID=2", "lab-phm2", "lab-phm2"},
        {"HOST:/lab-phm2", "lab-phm2", "lab-phm2"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case: the function hands back the host name through it, and a
        // plain IPv4 string must leave it empty. Port and parameters are cut off in both forms.
        std::string host;
        EXPECT_EQ(NetworkAddressOf(c.Open, host), c.Address) << c.Open;
        EXPECT_EQ(host, c.Host) << c.Open;
    }
}

// One request is sent and then the reply is polled for until it is complete, wrong or too late.
// The length 75 is one byte less than the 76 of a plain block, and so the case for a read error
// rather than a timeout.
TEST(ConfigDeviceRead, ColdFireFlashBlockByLengthReplyAndTime) {
    const struct {
        bool Extended;
        int ReplyLength;
        std::uint64_t DelayMs;
        bool Silent;
        TConfigResult Result;
        const char* Text;
    } cases[] = {
        {false, -1, 0, false, TConfigResult::NoErr, "Reading configuration successful"},
        {true, -1, 0, false, TConfigResult::NoErr, "Reading configuration successful"},
        {false, 75, 0, false, TConfigResult::ReadError, "Reading configuration failed: Read error"},
        {false, -1, 0, true, TConfigResult::Timeout, "Reading configuration failed: Timeout"},
        // The last try is made when the limit is reached, not after it.
        {false, -1, 5000, false, TConfigResult::NoErr, "Reading configuration successful"},
        {false, -1, 5010, false, TConfigResult::Timeout, "Reading configuration failed: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Extended) + "/" + std::to_string(c.ReplyLength) + "/" +
                     std::to_string(c.DelayMs) + "/" + std::to_string(c.Silent));
        TConfigSourceRig rig;
        rig.Store->Flash = ColdFireBlock();
        rig.Store->FlashReplyLength = c.ReplyLength;
        rig.Store->ReplyDelayMs = c.DelayMs;
        rig.Store->Silent = c.Silent;
        TConfigJob job = rig.Connect(tt_readConfig, "PHM-0042", ctUSB);
        // Set after Connect, because the rig clears FlashVars when it makes the job. The flag
        // decides how many bytes are asked for.
        job.FlashVars.Extended = c.Extended;
        const TConfigOutcome out = rig.Run(job);

        EXPECT_EQ(out.ResultCode, c.Result);
        // The last byte of the request is the wanted length: 0x4C is 76 bytes without the
        // extension, 0x50 is 80 with it. Comparing the whole list also shows that the request is
        // not repeated while the worker polls.
        EXPECT_EQ(rig.Store->Commands(), std::vector<std::string>{Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00,
                                                                         c.Extended ? 0x50 : 0x4C})});
        const std::vector<std::string> notes = rig.Dialog.Notes();
        // An assertion and not an expectation, because the index size() - 2 below would wrap
        // around on a shorter list. The order matters too: the result text has to reach the dialog
        // before the done call.
        ASSERT_GE(notes.size(), 3u);
        EXPECT_EQ(notes.front(), "phase Reading configuration... /500");
        EXPECT_EQ(notes[notes.size() - 2], std::string("text ") + c.Text);
        EXPECT_EQ(notes.back(), "done " + ConfigResultToStr(c.Result));
        if (c.Result == TConfigResult::NoErr) {
            EXPECT_EQ(out.FlashVars.NickName, "LAB-7");
            EXPECT_EQ(out.FlashVars.IPAddress.Text, "192.168.1.10");
            EXPECT_EQ(out.FlashVars.CANRxID.Value, static_cast<std::int32_t>(0x80000123));
            // The block in the store always has the extension, so -1 shows that the plain reading
            // did not take it along.
            EXPECT_EQ(out.FlashVars.Value76.Value, c.Extended ? 7 : -1);
            EXPECT_EQ(out.FlashVars.Extended, c.Extended);
            EXPECT_TRUE(out.FlashVars.Valid);
        } else {
            EXPECT_FALSE(out.FlashVars.Valid);
        }
        if (c.Result == TConfigResult::Timeout) {
            // Tries every 10 ms up to 5000 ms, each without answer a progress step.
            EXPECT_EQ(rig.Clock.NowMs(), 5010u);
            // Tries at 0, 10, 20 and so on up to 5000 ms are 501, one more than the maximum of 500
            // given to the phase. The pause after the last try is still made, which leaves the
            // clock at 5010. A reply due at 5000 is therefore found and one due at 5010 is not.
            EXPECT_EQ(rig.Dialog.Steps(), 501);
        }
    }
}

// Both failures must end the task without a retry. They differ in what the dialog gets: a refused
// read adds an error note with its reason before the result text, a failed send has only the
// result text.
TEST(ConfigDeviceRead, ASendFailureOrALostLinkEndsTheReadingAtOnce) {
    const struct {
        bool SendFails;
        TConfigResult Result;
        std::vector<std::string> Notes;
    } cases[] = {
        {true,
         TConfigResult::WriteError,
         {"phase Reading configuration... /500", "text Reading configuration failed: WriteError",
          "done WriteError"}},
        // A read the source refuses will not mend within the limit.
        {false,
         TConfigResult::ReadError,
         {"phase Reading configuration... /500", "error Read failed: No connection",
          "text Reading configuration failed: Read error", "done ReadError"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SendFails);
        TConfigSourceRig rig;
        if (c.SendFails)
            rig.Store->FailingCommands = {0x40};
        else
            rig.Store->DropAfterCommand = true;
        rig.Store->Silent = true;
        const TConfigOutcome out = rig.Run(rig.Connect(tt_readConfig, "PHM-0042", ctUSB));
        EXPECT_EQ(out.ResultCode, c.Result);
        EXPECT_EQ(rig.Dialog.Notes(), c.Notes);
        // The clock moves only when the worker pauses or waits, so zero proves that it did neither
        // after the failure.
        EXPECT_EQ(rig.Clock.NowMs(), 0u);
    }
}

// From firmware 109 on the integer requests go out together and their answers are collected
// afterwards. Before that each request waits for its answer. Item 1 is asked for only in the
// extended reading and item 10 only from 109 on; the two strings follow the integers in every
// case.
TEST(ConfigDeviceRead, NvsInBulkFrom109AndOneByOneBefore) {
    const struct {
        std::int32_t Firmware;
        bool Extended;
        std::vector<int> Items;
        bool Bulk;
    } cases[] = {
        {109, false, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {109, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {108, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {108, false, {0, 2, 3, 4, 5, 6, 7, 8, 9}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Firmware) + "/" + std::to_string(c.Extended));
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = c.Firmware;
        FillNvs(*rig.Store);
        // Each answer comes 30 ms after its request.
        rig.Store->ReplyDelayMs = 30;
        std::vector<std::uint64_t> requestTimes;
        rig.Store->OnCommand = [&](const std::string& cmd) {
            // Four bytes with 'i' (0x69) in third place are an integer request. String requests
            // have 's' there and are left out, since they do not take part in the bulk comparison
            // below.
            if (cmd.size() == 4 && cmd[2] == 'i') requestTimes.push_back(rig.Clock.NowMs());
        };
        TConfigJob job = rig.Connect(tt_readConfig, "PHM2-0007", ctUSB);
        job.FlashVars.Extended = c.Extended;
        const TConfigOutcome out = rig.Run(job);

        ASSERT_EQ(out.ResultCode, TConfigResult::NoErr);
        std::vector<std::string> expected;
        for (int item : c.Items)
            expected.push_back(Bytes({0x85, 0x45, 0x69, item}));
        expected.push_back(Bytes({0x85, 0x45, 0x73, 0}));
        expected.push_back(Bytes({0x85, 0x45, 0x73, 1}));
        EXPECT_EQ(rig.Store->Commands(), expected);
        // Has to hold before the loop: with too few recorded times the loop would check less than
        // it claims, or nothing at all.
        ASSERT_EQ(requestTimes.size(), c.Items.size());
        // In bulk every request goes out before the first answer; one by one
        // each waits for the answer before.
        for (std::size_t i = 1; i < requestTimes.size(); ++i) {
            if (c.Bulk)
                EXPECT_EQ(requestTimes[i], 0u);
            else
                EXPECT_GE(requestTimes[i], requestTimes[i - 1] + 30);
        }
        const TOVN_FlashVariables& v = out.FlashVars;
        EXPECT_TRUE(v.Valid);
        EXPECT_EQ(v.Value48.Value, 0x11);
        // Item 1 is the source of this value. Where it was not requested the field keeps -1, even
        // though the store holds 0x22.
        EXPECT_EQ(v.Value76.Value, c.Extended ? 0x22 : -1);
        EXPECT_EQ(v.IPAddress.Text, "");
        EXPECT_EQ(v.SubnetMask.Text, "255.255.255.0");
        EXPECT_EQ(v.Gateway.Text, "192.168.1.1");
        EXPECT_EQ(v.HardFeature32, 0x29000068);
        // The hardware type is the low half of the 32-bit feature word: 0x29000068 gives 0x0068.
        EXPECT_EQ(v.HardwareType.Value, 0x0068);
        EXPECT_TRUE(v.HasStaticIP());
        EXPECT_EQ(v.CANRxID.Value, static_cast<std::int32_t>(0x80000123));
        EXPECT_EQ(v.BaudRate100, 1152u);
        // Firmware 108 is not asked for item 10, so the word stays 0 although the store has a
        // value for it.
        EXPECT_EQ(v.PPIWord, c.Firmware >= 109 ? 0x000981F4 : 0);
        EXPECT_EQ(v.NickName, "lab-phm2");
        EXPECT_EQ(v.StoredHostName, "extra");
        // The maximum is the number of requests, strings included. For 109 extended that is 11
        // integers and 2 strings, 13 in all; for 108 without the extension it is 9 and 2, thus 11.
        EXPECT_EQ(rig.Dialog.Notes().front(),
                  "phase Reading configuration... /" +
                      std::to_string(c.Firmware >= 109 ? (c.Extended ? 13 : 12) : (c.Extended ? 12 : 11)));
    }
}

TEST(ConfigDeviceRead, NvsAnswerOfTheWrongLengthEndsTheReading) {
    for (const std::int32_t firmware : {109, 108}) {
        SCOPED_TRACE(firmware);
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = firmware;
        FillNvs(*rig.Store);
        // Item 4 lies in the middle of the list, so in both ways of reading there are good answers
        // before the bad one. Those must not make the result valid.
        rig.Store->ShortIntegers = {4};
        const TConfigOutcome out = rig.Run(rig.Connect(tt_readConfig, "PHM2-0007", ctUSB));
        EXPECT_EQ(out.ResultCode, TConfigResult::ReadError);
        EXPECT_EQ(rig.Dialog.Texts(), std::vector<std::string>{"Reading configuration failed"});
        // The request for string 1 is the last one of a complete reading. Its absence shows that
        // the worker gave up on the way and did not just report the error at the end.
        EXPECT_TRUE(rig.Store->Commands(0x45).back() != Bytes({0x85, 0x45, 0x73, 1}));
        EXPECT_FALSE(out.FlashVars.Valid);
    }
}

// The reply is handed on in Data as raw bytes, without being taken apart. After a timeout Data has
// to be empty, so that the dialog cannot show part of a list.
TEST(ConfigDeviceRead, ConnectedUsersOrTheirTimeout) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = 114;
        rig.Store->Users = Bytes({2, 0, 0, 0, 192, 168, 1, 50, 0, 0, 0, 0, 0, 0, 0, 0});
        rig.Store->Silent = silent;
        const TConfigOutcome out = rig.Run(rig.Connect(tt_getConected, "PHM2-0007", ctUSB));

        EXPECT_EQ(rig.Store->Commands(), std::vector<std::string>{Bytes({0x85, 0x42, 0x01})});
        EXPECT_EQ(rig.Dialog.Notes().front(), "phase Read user logins... /10");
        if (silent) {
            EXPECT_EQ(out.ResultCode, TConfigResult::Timeout);
            EXPECT_EQ(out.Data, "");
            EXPECT_EQ(rig.Dialog.Texts(), std::vector<std::string>{"Reading user logins failed: Timeout"});
            // Every 100 ms up to 1000 ms.
            EXPECT_EQ(rig.Clock.NowMs(), 1100u);
            // Tries at 0, 100 and so on up to 1000 ms are 11, and the pause after the last one
            // brings the clock to 1100. As with the flash block, this is one step more than the
            // phase's maximum.
            EXPECT_EQ(rig.Dialog.Steps(), 11);
        } else {
            EXPECT_EQ(out.ResultCode, TConfigResult::NoErr);
            EXPECT_EQ(out.Data, rig.Store->Users);
            EXPECT_EQ(rig.Dialog.Texts(), std::vector<std::string>{"Read user logins successful"});
        }
    }
}

// The refusal has to come before the worker closes or sends anything. Serial connections are tried
// with 116, just below the firmware 1.17 that the text asks for; the other two kinds are refused
// with 120 as well.
TEST(ConfigDeviceWrite, RefusedConnectionsTouchNothing) {
    const struct {
        std::int32_t Connection;
        std::int32_t Firmware;
        const char* Text;
    } cases[] = {
        {ctSerial, 116, "Writing configuration via serial connection needs Firmware version 1.17 or higher"},
        {ctTCPServer, 120, "Writing configuration only possible with USB, serial or network connections"},
        {ctFile, 120, "Writing configuration only possible with USB, serial or network connections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Connection);
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = c.Firmware;
        TConfigJob job = rig.Connect(tt_writeConfig, "PHM2-0007", c.Connection);
        const std::int32_t id = job.MultiID;
        // A change is pending, so the refusal can only come from the connection and the firmware,
        // not from a lack of work.
        job.FlashVars.ChangeFlags = 0x0800;
        const TConfigOutcome out = rig.Run(job);
        EXPECT_EQ(out.ResultCode, TConfigResult::NotSupported);
        EXPECT_EQ(rig.Dialog.Texts(), std::vector<std::string>{c.Text});
        EXPECT_TRUE(rig.Store->Commands().empty());
        // The measuring connection stays as it was.
        EXPECT_NE(Multi_GetActualDevice(id), nullptr);
    }
}

TEST(ConfigDeviceWrite, EspWritesOnlyTheChangedItemsThenResets) {
    TConfigSourceRig rig;
    rig.Peer = ptESP;
    rig.Firmware = 114;
    NoticesAfterReset(rig, 300, 2000);
    TConfigJob job = rig.Connect(tt_writeConfig, "PHM2-0007", ctUSB);
    job.VersionText = "PHM2 V1.14";
    job.FlashVars.BaudRate100 = 96;
    job.FlashVars.PPIWord = 0x000901F4;
    // Edited but without its flag 0x0004 in ChangeFlags. No write of item 2 may show up below,
    // because the flags and not the values decide what is sent.
    job.FlashVars.IPAddress.Value = 0x0A01A8C0;
    job.FlashVars.ChangeFlags = 0x2000 | 0x0800;
    const TConfigOutcome out = rig.Run(job);

    EXPECT_EQ(out.ResultCode, TConfigResult::NoErr);
    // 0x0800 stands behind the write of item 9 and 0x2000 behind that of item 10. The items go out
    // in the order of their numbers, and the reset has to be last, since the counter goes down
    // with it.
    EXPECT_EQ(rig.Store->Commands(), (std::vector<std::string>{Bytes({0x85, 0x25, 0x69, 9}) + LE(96),
                                                               Bytes({0x85, 0x25, 0x69, 10}) + LE(0x000901F4),
                                                               Bytes({0x85, 0x51})}));
    // The attach follows 1.7 s after the detach, early enough that the text about a device being
    // installed is not shown.
    EXPECT_EQ(rig.Dialog.Texts(),
              (std::vector<std::string>{"Writing configuration successful", "Reset device...", "...announced",
                                        "Configuration changed sucessfully"}));
    // The flags are cleared once the changes are written. Left set, they would mark values as
    // unsaved that the counter already has.
    EXPECT_EQ(out.FlashVars.ChangeFlags, 0);
    EXPECT_EQ(rig.UsbWait.waitState, waitAttached);
}

TEST(ConfigDeviceWrite, EmptyNamesAsTheStoragesKeepThem) {
    // The NVS takes an empty host name as one zero byte. (The dialog lets no
    // empty host name through, and the command rules refuse so short a write,
    // which therefore never starts.)
    {
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = 120;
        NoticesAfterReset(rig, 100, 200);
        TConfigJob job = rig.Connect(tt_writeConfig, "PHM2-0007", ctUSB);
        job.FlashVars.ChangeFlags = 0x0100;
        EXPECT_EQ(rig.Run(job).ResultCode, TConfigResult::WriteError);
        EXPECT_TRUE(Contains(rig.Dialog.Notes(), "error Ignore invalid command: 8525730000"));
        EXPECT_TRUE(rig.Store->Commands().empty());
    }
    // The flash block takes an empty nick name as forty $FF, in either length.
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        TConfigSourceRig rig;
        NoticesAfterReset(rig, 100, 200);
        TOVN_FlashVariables read;
        ASSERT_TRUE(read.ReadFromBlock(ColdFireBlock()));
        TConfigJob job = rig.Connect(tt_writeConfig, "PHM-0042", ctUSB);
        // The flash block is written as a whole, so the job starts from values read before; fields
        // left cleared would overwrite the counter's own. The assignment replaces all of
        // FlashVars, which is why Extended, the name and the flags are set after it.
        job.FlashVars = read;
        job.FlashVars.Extended = extended;
        job.FlashVars.NickName.clear();
        job.FlashVars.ChangeFlags = 0x0100;
        const TConfigOutcome out = rig.Run(job);

        EXPECT_EQ(out.ResultCode, TConfigResult::NoErr);
        const std::vector<std::string> writes = rig.Store->Commands(0x22);
        ASSERT_EQ(writes.size(), 1u);
        const std::string& w = writes[0];
        // Two command bytes and the block: 2 + 80 = 82 with the extension, 2 + 76 = 78 without.
        ASSERT_EQ(w.size(), extended ? 82u : 78u);
        EXPECT_EQ(w.substr(0, 2), Bytes({0x85, 0x22}));
        EXPECT_EQ(w.substr(2, 40), std::string(40, '\xFF'));
        // Everything the user did not edit goes back as it came.
        EXPECT_EQ(w.substr(42), ColdFireBlock().substr(40, extended ? 40 : 36));
        EXPECT_EQ(rig.Store->Commands().back(), Bytes({0x85, 0x50}));
        EXPECT_EQ(out.FlashVars.NickName, "");
    }
}

// Only a PHM2 from firmware 114 on gets 0x51. Firmware 113 is the last one below that limit, the
// mark E1 in the version text brings 0x50 back despite firmware 120, and a ColdFire counter gets
// 0x50 whatever its number.
TEST(ConfigDeviceWrite, ResetCommandByFirmwareAndVersionText) {
    const struct {
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        const char* Version;
        int Command;
    } cases[] = {
        {ptESP, 114, "PHM2 V1.14", 0x51},
        {ptESP, 120, "PHM2 V1.20 E1", 0x50},
        {ptESP, 113, "PHM2 V1.13", 0x50},
        {ptColdfire, 120, "PHM V120", 0x50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        TConfigSourceRig rig;
        rig.Peer = c.Peer;
        rig.Firmware = c.Firmware;
        NoticesAfterReset(rig, 100, 200);
        TConfigJob job = rig.Connect(tt_writeConfig, "DEV", ctUSB);
        job.VersionText = c.Version;
        job.FlashVars.ChangeFlags = 0x0800;
        EXPECT_EQ(rig.Run(job).ResultCode, TConfigResult::NoErr);
        EXPECT_EQ(rig.Store->Commands().back(), Bytes({0x85, c.Command}));
    }
}

// A detach followed by an attach is success. Without a detach the counter has not gone down, which
// is ResetFailed; a detach without an attach is Timeout, because the reset did begin.
TEST(ConfigDeviceReset, UsbWaitByTheHotPlugNotices) {
    const struct {
        int DetachMs;
        int AttachMs;
        TConfigResult Result;
        const char* LastText;
    } cases[] = {
        {-1, -1, TConfigResult::ResetFailed, "Reset device..."},
        {300, -1, TConfigResult::Timeout, "Device will be installed. This may take some time"},
        {300, 2000, TConfigResult::NoErr, "Configuration changed sucessfully"},
        // Notices that come before the wait began are not lost.
        {0, 0, TConfigResult::NoErr, "Configuration changed sucessfully"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.DetachMs) + "/" + std::to_string(c.AttachMs));
        TConfigSourceRig rig;
        // The helper would hold a notice for time 0 until the clock next moves, which happens
        // inside the wait. Here both notices arrive while the reset command is still being sent,
        // and the join makes sure of it. The wait must therefore be armed before the command goes
        // out, and beginning to wait must not clear what has come.
        if (c.DetachMs == 0) {
            rig.Store->OnCommand = [&rig](const std::string& cmd) {
                if (cmd != Bytes({0x85, 0x50})) return;
                std::thread([&rig] {
                    rig.UsbWait.UsbDetached(0x1234, 1);
                    rig.UsbWait.UsbAttached(0x1234, 1);
                }).join();
            };
        } else {
            NoticesAfterReset(rig, c.DetachMs, c.AttachMs);
        }
        TConfigJob job = rig.Connect(tt_writeConfig, "PHM-0042", ctUSB);
        const std::int32_t id = job.MultiID;
        job.FlashVars.ChangeFlags = 0x0100;
        job.FlashVars.NickName = "LAB-8";
        const TConfigOutcome out = rig.Run(job);

        EXPECT_EQ(out.ResultCode, c.Result);
        EXPECT_EQ(rig.Dialog.Texts().back(), c.LastText);
        // The configuration is written whatever the reset did.
        EXPECT_EQ(out.FlashVars.ChangeFlags, 0);
        EXPECT_TRUE(Contains(rig.Dialog.Notes(), "phase Waiting for device reset... /50"));
        // Closed for the reset; the main window opens it again.
        EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
        if (c.Result == TConfigResult::ResetFailed) {
            // Writing does not move the clock, so the 5000 ms are all spent waiting for a detach
            // notice.
            EXPECT_EQ(rig.Clock.NowMs(), 5000u);
        }
    }
}

// The notices race with the worker here, before, during or after the start of its wait, and each
// order has to end well. The lockstep of the other tests cannot show this.
TEST(ConfigDeviceReset, UsbNoticesFromAFreeRunningHotPlugThread) {
    TConfigSourceRig rig;
    std::thread hotPlug;
    rig.Store->OnCommand = [&](const std::string& cmd) {
        if (cmd != Bytes({0x85, 0x50})) return;
        hotPlug = std::thread([&rig] {
            rig.UsbWait.UsbDetached(0x1234, 1);
            rig.UsbWait.UsbAttached(0x1234, 1);
        });
    };
    TConfigJob job = rig.Connect(tt_writeConfig, "PHM-0042", ctUSB);
    job.FlashVars.ChangeFlags = 0x0100;
    // Built without the rig's clock and ping network, so the worker uses its defaults and the
    // notices meet a wait that is not simulated.
    auto worker = std::make_unique<TConfigThread>(rig.Dialog, job, rig.UsbWait);
    ASSERT_TRUE(rig.Dialog.WaitDone());
    // The worker goes first: hotPlug is assigned on its thread, inside the command hook, so the
    // thread object is touched here only after the worker is gone.
    worker.reset();
    hotPlug.join();
    EXPECT_EQ(rig.Dialog.Outcome().ResultCode, TConfigResult::NoErr);
    EXPECT_TRUE(Contains(rig.Dialog.Texts(), "...announced"));
}

// Two ways to fail before any wait for the device: the command is refused, or it is accepted but
// stays in the send queue. In both the configuration has already been written, so the flags are
// cleared, and the connection is closed all the same.
TEST(ConfigDeviceReset, ResetThatCannotBeSentOrDoesNotLeaveTheQueue) {
    const struct {
        std::int32_t Connection;
        bool SendFails;
        const char* Text;
        TConfigResult Result;
    } cases[] = {
        {ctUSB, true, "Reset failed: WriteError", TConfigResult::WriteError},
        {ctUSB, false, "Reset failed: Timeout", TConfigResult::Timeout},
        {ctSerial, false, "Reset failed: Timeout", TConfigResult::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + "/" + std::to_string(c.Connection));
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = 120;
        if (c.SendFails)
            rig.Store->FailingCommands = {0x50, 0x51};
        else
            rig.Store->OnCommand = [&rig](const std::string& cmd) {
                if (cmd.size() == 2 && cmd[1] == 0x51) {
                    // The hook takes the store's lock itself. That lock is not recursive, so the
                    // store has to call OnCommand without holding it, or the worker would block
                    // here for good.
                    std::lock_guard<std::mutex> g(rig.Store->Lock);
                    rig.Store->QueueStuck = true;
                }
            };
        TConfigJob job = rig.Connect(tt_writeConfig, "PHM2-0007", c.Connection);
        const std::int32_t id = job.MultiID;
        job.FlashVars.ChangeFlags = 0x0800;
        const std::uint64_t before = rig.Clock.NowMs();
        const TConfigOutcome out = rig.Run(job);

        EXPECT_EQ(out.ResultCode, c.Result);
        EXPECT_EQ(rig.Dialog.Texts().back(), c.Text);
        EXPECT_EQ(out.FlashVars.ChangeFlags, 0);
        EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
        // One command queued: (1 + 2) s.
        if (!c.SendFails) {
            EXPECT_GE(rig.Clock.NowMs() - before, 3000u);
        }
    }
}

// Follows a serial reset from end to end: the far side of a real terminal pair is closed at a
// simulated time, the session notices it while polling, and the worker learns of it through
// TakeDeviceInterruptedError. Then it waits on before it calls the reset done.
TEST(ConfigDeviceReset, SerialLineHungUpThreeSecondsAfterTheReset) {
    TPtyPair pty;
    TConfigSourceRig rig;
    rig.Peer = ptESP;
    rig.Firmware = 117;
    rig.List(pty.SlavePath(), OVN_Serial);
    rig.LinePath = pty.SlavePath();

    // Guards messages, which the session's callback fills from the report thread and the test
    // reads on its own.
    std::mutex lock;
    std::vector<std::string> messages;
    TOVNSessionItem session(
        0, 0, [](TSessionItem*) {},
        [&](std::int32_t, std::int32_t, std::int32_t, const std::string& text, std::int32_t, bool) {
            std::lock_guard<std::mutex> g(lock);
            messages.push_back(text);
        });
    const auto interruptedSeen = [&] {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string& m : messages)
            if (m.find("Data transfer interrupted") != std::string::npos) return true;
        return false;
    };
    std::uint64_t resetAt = 0;
    std::uint64_t closedAt = 0;
    rig.Store->OnCommand = [&](const std::string& cmd) {
        if (cmd != Bytes({0x85, 0x51})) return;
        resetAt = rig.Clock.NowMs();
        // This action runs on the worker's thread within a pause. Simulated time stands still
        // until the report thread has been joined, so however long the real polling takes, the
        // hang-up counts as seen at exactly 3000 ms.
        rig.Clock.At(resetAt + 3000, [&] {
            pty.CloseMaster();
            // The report thread goes on polling the session, which notes the hang-up.
            std::thread reportThread([&] {
                PollUntil(
                    [&] {
                        // Looked at before each further poll, so the polling stops as soon as the
                        // message is there. The interruption itself is left for the worker to
                        // take.
                        if (interruptedSeen()) return true;
                        session.GetReport();
                        return false;
                    },
                    TDeadline(), TPoll::Sleep, std::chrono::milliseconds(5));
            });
            reportThread.join();
        });
    };
    const std::string open = pty.SlavePath() + ":115200";
    // Job and not Connect, which would make a source of its own. The worker has to act on the
    // source the session polls, or the hang-up would be noted for another one.
    TConfigJob job = rig.Job(tt_writeConfig, session.MultiID, ctSerial, open);
    job.FlashVars.ChangeFlags = 0x0800;
    job.TakeDeviceInterruptedError = [&session] { return session.TakeDeviceInterruptedError(); };
    auto worker = rig.Start(job);
    ASSERT_TRUE(rig.Dialog.WaitDone());
    closedAt = rig.Clock.NowMs();
    worker.reset();

    ASSERT_TRUE(interruptedSeen());
    EXPECT_EQ(rig.Dialog.Outcome().ResultCode, TConfigResult::NoErr);
    EXPECT_TRUE(Contains(rig.Dialog.Notes(), "phase Waiting for device reset... /600"));
    // Noticed at the first poll after 3 s, then 5 s more.
    EXPECT_GE(closedAt - resetAt, 8000u);
    // The 100 ms above 3000 + 5000 leave room for the worker's poll interval, as the hang-up falls
    // somewhere between two polls.
    EXPECT_LE(closedAt - resetAt, 8100u);
    EXPECT_EQ(Multi_GetActualDevice(session.MultiID), nullptr);
}

TEST(ConfigDeviceReset, NetworkWaitByPings) {
    const struct {
        const char* Name;
        const char* Open;
        bool SendFails;
        std::string NewHostName;
        std::string NewIPAddress;
        bool NslookupRuns;
        // (host, n-th ping) -> answered
        std::function<bool(const std::string&, int)> Answers;
        TConfigResult Result;
        std::string FinalIP;
        std::string PingedHost;
        // Pings of that host in all.
        int Pings;
    } cases[] = {
        {"send failed, answers throughout", "192.168.1.10", true, "", "", true,
         [](const std::string&, int) { return true; }, TConfigResult::NoErr, "", "192.168.1.10", 350},
        {"sent, answers throughout", "192.168.1.10", false, "", "", true,
         [](const std::string&, int) { return true; }, TConfigResult::ResetFailed, "", "192.168.1.10", 350},
        {"down, back at the same address", "192.168.1.10:5000 USERID=2", false, "", "", true,
         [](const std::string&, int n) { return n != 2 && n != 3; }, TConfigResult::NoErr, "", "192.168.1.10",
         4},
        {"down, never back", "192.168.1.10", false, "", "", true,
         [](const std::string&, int n) { return n == 1; }, TConfigResult::ResetFailed, "", "192.168.1.10",
         32},
        {"to DHCP: first answering address of the new name", "192.168.1.10", false, "lab-phm2", "", true,
         [](const std::string& h, int n) { return (h == "192.168.1.10" && n == 1) || h == "10.0.0.6"; },
         TConfigResult::NoErr, "10.0.0.6", "10.0.0.5", 30},
        {"new name not resolvable: the new address", "192.168.1.10", false, "lab-phm2", "10.0.0.9", false,
         [](const std::string& h, int) { return h == "10.0.0.9"; }, TConfigResult::NoErr, "10.0.0.9",
         "10.0.0.9", 1},
        {"by host name", "HOST:/lab-phm2:5000 USERID=2", false, "", "", true,
         [](const std::string& h, int n) { return h == "10.0.0.5" && n > 1; }, TConfigResult::NoErr, "",
         "10.0.0.5", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TConfigSourceRig rig;
        rig.Peer = ptESP;
        rig.Firmware = 120;
        rig.Net.Hosts = {{"lab-phm2", {"10.0.0.5", "10.0.0.6"}}};
        if (std::string(c.Open).rfind("HOST:/", 0) == 0) rig.Net.Hosts = {{"lab-phm2", {"10.0.0.5"}}};
        rig.Net.Answers = c.Answers;
        if (c.SendFails) rig.Store->FailingCommands = {0x50, 0x51};
        TConfigJob job = rig.Connect(tt_writeConfig, c.Open, ctNetwork);
        // Switched only after Connect, so opening the connection still finds a working nslookup
        // and just the worker's own lookup fails.
        rig.Net.NslookupRuns = c.NslookupRuns;
        job.LoginText = "ABCDEFGH";
        job.NewHostName = c.NewHostName;
        job.NewIPAddress = c.NewIPAddress;
        job.FlashVars.ChangeFlags = 0x0100;
        job.FlashVars.NickName = "lab-phm2";
        const TConfigOutcome out = rig.Run(job);

        EXPECT_EQ(out.ResultCode, c.Result);
        // Filled only when the counter was found at another address than before; the main window
        // can then open the new one. It stays empty if the address did not change.
        EXPECT_EQ(out.NewIPAddress, c.FinalIP);
        EXPECT_EQ(rig.Net.PingsOf(c.PingedHost), c.Pings);
        if (c.Result == TConfigResult::NoErr) {
            EXPECT_EQ(rig.Dialog.Texts().back(), "Configuration changed sucessfully");
        }
    }
}

TEST(ConfigDeviceWrite, NetworkLoginGoesFirstAndItsTokenIsNeverLogged) {
    TDebugLogCapture debug;
    TConfigSourceRig rig;
    rig.Peer = ptESP;
    rig.Firmware = 120;
    // The old address answers its first ping only, as a counter does that goes down and comes back
    // elsewhere. The new one answers from the start.
    rig.Net.Answers = [](const std::string& h, int n) { return h == "192.168.1.20" || n == 1; };
    TConfigJob job = rig.Connect(tt_writeConfig, "192.168.1.10", ctNetwork);
    // Bytes that are unlikely to turn up in the log by chance, so a match below would really be
    // the token.
    const std::string token = Bytes({0x5A, 0xA5, 0x13, 0x37, 0xC3, 0x3C, 0x01, 0xFE});
    job.LoginText = token;
    job.NewIPAddress = "192.168.1.20";
    job.FlashVars.IPAddress.Value = 0x1401A8C0;
    job.FlashVars.ChangeFlags = 0x0004;
    const TConfigOutcome out = rig.Run(job);

    EXPECT_EQ(out.ResultCode, TConfigResult::NoErr);
    EXPECT_EQ(rig.Store->Commands(),
              (std::vector<std::string>{Bytes({0x85, 0x12}) + token,
                                        Bytes({0x85, 0x25, 0x69, 2}) + LE(0x1401A8C0), Bytes({0x85, 0x51})}));
    // Eight token bytes are 16 hex digits, hence 16 stars after the command 8512. The command and
    // the length stay readable in the log, the token does not, neither as hex digits nor as raw
    // bytes.
    EXPECT_TRUE(debug.Contains("TFormConfigDevice.SendCommand 8512****************"));
    EXPECT_FALSE(debug.Contains(BufferToHex(token)));
    EXPECT_FALSE(debug.Contains(token));
    EXPECT_EQ(out.NewIPAddress, "192.168.1.20");
}

TEST(ConfigDeviceWrite, AnExceptionInAStepEndsTheTaskWithItsDoneCall) {
    TConfigSourceRig rig;
    rig.Peer = ptESP;
    rig.Firmware = 120;
    // The exception comes out of the first ping, in the middle of the worker's task. It must be
    // caught on the worker's thread, since one that leaves a thread function ends the whole
    // program.
    rig.Net.Throw = true;
    TConfigJob job = rig.Connect(tt_writeConfig, "192.168.1.10", ctNetwork);
    const std::int32_t id = job.MultiID;
    job.LoginText = "ABCDEFGH";
    job.FlashVars.ChangeFlags = 0x0800;
    const TConfigOutcome out = rig.Run(job);
    EXPECT_EQ(out.ResultCode, TConfigResult::LibraryException);
    // Exactly one: a dialog without the done call would wait forever, and a second one would
    // finish the same task twice.
    EXPECT_EQ(rig.Dialog.DoneCalls(), 1);
    EXPECT_EQ(Multi_GetActualDevice(id), nullptr);
}

TEST(ConfigDeviceStop, AStopEndsAReadAtItsNextPollWithTheDoneCall) {
    TConfigSourceRig rig;
    rig.Store->Silent = true;
    std::promise<void> reached;
    std::promise<void> stopped;
    // Set before the worker starts, as the clock may run from then on. The action holds the worker
    // inside its pause at 1000 ms: reached tells the test that it is there, stopped lets it go on.
    // Terminate thus falls at a known moment and not somewhere in a race.
    rig.Clock.At(1000, [&] {
        reached.set_value();
        stopped.get_future().wait();
    });
    auto worker = rig.Start(rig.Connect(tt_readConfig, "PHM-0042", ctUSB));
    reached.get_future().wait();
    worker->Terminate();
    stopped.set_value();
    ASSERT_TRUE(rig.Dialog.WaitDone());
    worker.reset();

    const TConfigOutcome out = rig.Dialog.Outcome();
    EXPECT_TRUE(out.Stopped);
    // A stop has no result code of its own. Only Stopped tells it from a real failure, so it has
    // to be looked at first.
    EXPECT_EQ(out.ResultCode, TConfigResult::Error);
    EXPECT_EQ(rig.Dialog.DoneCalls(), 1);
    // No poll and no pause after the stop; no failure text either.
    EXPECT_EQ(rig.Clock.NowMs(), 1000u);
    EXPECT_TRUE(rig.Dialog.Texts().empty());
}

TEST(ConfigDeviceStop, AStoppedWorkerNeverWaitsForABusyDialog) {
    TConfigSourceRig rig;
    rig.Store->Silent = true;
    TConfigJob job = rig.Connect(tt_readConfig, "PHM-0042", ctUSB);
    // The dialog's thread is busy: the worker's first call waits for it.
    rig.Dialog.Hold(true);
    auto worker = rig.Start(job);
    ASSERT_TRUE(rig.Dialog.WaitQueued(1));
    // Released on another thread, so that a worker hanging on the dialog fails the test after ten
    // real seconds instead of blocking it. This is what happens when the GUI thread itself
    // destroys the worker: it cannot serve the queue at the same time.
    auto released = std::async(std::launch::async, [&worker] { worker.reset(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(rig.Dialog.DoneCalls(), 0);
    // Once free, the dialog still gets the done call.
    rig.Dialog.Hold(false);
    ASSERT_TRUE(rig.Dialog.WaitDone());
    EXPECT_TRUE(rig.Dialog.Outcome().Stopped);
    EXPECT_EQ(rig.Dialog.Notes().front(), "phase Reading configuration... /500");
}

TEST(ConfigDeviceRead, LateRepliesLeftInTheRingAreNotTakenForTheAnswers) {
    const struct {
        const char* Name;
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        TConfigTask Task;
    } cases[] = {
        {"ColdFire flash block", ptColdfire, 62, tt_readConfig},
        {"PHM2 in bulk", ptESP, 109, tt_readConfig},
        {"PHM2 one by one", ptESP, 108, tt_readConfig},
        {"connected users", ptESP, 114, tt_getConected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDebugLogCapture debug;
        TConfigSourceRig rig;
        rig.Peer = c.Peer;
        rig.Firmware = c.Firmware;
        rig.Store->Flash = ColdFireBlock();
        FillNvs(*rig.Store);
        rig.Store->Users = Bytes({2, 0, 0, 0, 192, 168, 1, 50, 0, 0, 0, 0, 0, 0, 0, 0});
        TConfigJob job = rig.Connect(c.Task, "DEV", ctUSB);
        // The full length makes the reading use every item, or all 80 bytes of the block, so a
        // shift would show in whichever field it hits.
        job.FlashVars.Extended = true;
        // Replies of an earlier reading that gave up on them.
        Multi_GetSource(job.MultiID)->GetDevice()->ToolsBuffer->WriteString(LE(0x22) + LE(0x29000000) + "ab");
        const TConfigOutcome out = rig.Run(job);

        ASSERT_EQ(out.ResultCode, TConfigResult::NoErr);
        EXPECT_TRUE(debug.Contains("10 late reply bytes dropped"));
        const TOVN_FlashVariables& v = out.FlashVars;
        if (c.Task == tt_getConected) {
            EXPECT_EQ(out.Data, rig.Store->Users);
        } else if (c.Peer == ptColdfire) {
            EXPECT_EQ(out.Block, ColdFireBlock());
            EXPECT_EQ(v.NickName, "LAB-7");
            EXPECT_EQ(v.HardwareType.Value, 0x21);
        } else {
            EXPECT_EQ(v.Value48.Value, 0x11);
            EXPECT_EQ(v.Value76.Value, 0x22);
            EXPECT_EQ(v.SubnetMask.Text, "255.255.255.0");
            EXPECT_EQ(v.HardFeature32, 0x29000068);
            EXPECT_EQ(v.BaudRate100, 1152u);
            EXPECT_EQ(v.NickName, "lab-phm2");
            EXPECT_EQ(v.StoredHostName, "extra");
        }
    }
}

// All commands of a write are checked before the first is sent. Checked one at a time, the login,
// the address and the PPI word would already be in the counter when the name is refused, and it
// would be left with half a configuration.
TEST(ConfigDeviceWrite, AWriteWhoseLastCommandTheRulesRefuseSendsNothing) {
    TConfigSourceRig rig;
    rig.Peer = ptESP;
    rig.Firmware = 120;
    TConfigJob job = rig.Connect(tt_writeConfig, "192.168.1.10", ctNetwork);
    const std::int32_t id = job.MultiID;
    job.LoginText = "ABCDEFGH";
    job.FlashVars.IPAddress.Value = 0x1401A8C0;
    job.FlashVars.PPIWord = 0x000901F4;
    // Address and PPI would go out before the host name, which no module takes.
    job.FlashVars.NickName = "x";
    job.FlashVars.ChangeFlags = 0x0004 | 0x2000 | 0x0100;
    const TConfigOutcome out = rig.Run(job);

    EXPECT_EQ(out.ResultCode, TConfigResult::WriteError);
    EXPECT_FALSE(out.Written);
    EXPECT_TRUE(rig.Store->Commands().empty());
    // A single text: no reset is announced, as there is nothing new for the counter to start with.
    EXPECT_EQ(rig.Dialog.Texts(), std::vector<std::string>{"Writing configuration failed: WriteError"});
    EXPECT_TRUE(Contains(rig.Dialog.Notes(), "error Ignore invalid command: 8525730078"))
        << testing::PrintToString(rig.Dialog.Notes());
    // The measuring connection was not touched.
    EXPECT_NE(Multi_GetActualDevice(id), nullptr);
}
