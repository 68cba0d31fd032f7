/*
 * Checks the text and binary parsing of the TCP protocol by calling its functions directly,
 * without opening a socket. Request lines go first through ParseRequest, whose Data part is the
 * kind of text ParseConnectOptions and ParseArchiveStamp then take apart; the parsed options in
 * turn steer TcpTimePrefix. Archive blocks are encoded, cut into pieces and decoded again. The
 * tests share no state, and the random ones use fixed seeds, so a failing round comes back on the
 * next run.
 */
#include "service/OVN_TcpProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/DateTimeUtils.h"
#include "service/DataServiceKit.h"

namespace {

struct TRequestCase {
    const char* Line;
    // Address the line is taken to come from; the address inside the request must equal it.
    const char* Peer;
    const char* Response; // empty: parsed
};

TEST(ParseRequest, AnswersEveryMalformedLineExactly) {
    // A line needs a seven-character word and a blank, or it is echoed whole as unknown: CONNEC is
    // too short, CONNECTX too long. FOOBARX has the right shape and a matching address, so only
    // its keyword is refused and echoed. Port 0 passes, 65536 does not.
    const TRequestCase cases[] = {
        {"CONNEC 10.0.0.1:5000", "10.0.0.1", "ERR unknown request: CONNEC 10.0.0.1:5000"},
        {"CONNECTX 10.0.0.1:5000", "10.0.0.1", "ERR unknown request: CONNECTX 10.0.0.1:5000"},
        {"CONNECT", "10.0.0.1", "ERR unknown request: CONNECT"},
        {"CONNECT 1.2.3:5000", "1.2.3.4", "ERR bad format (IP:Port): 1.2.3:5000"},
        {"CONNECT 10.0.0.1:65536", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1:65536"},
        {"CONNECT 10.0.0.1:x", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1:x"},
        {"CONNECT 10.0.0.1:-1", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1:-1"},
        {"CONNECT 10.0.0.1: 5000", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1: 5000"},
        {"CONNECT 10.0.0.1", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1"},
        {"CONNECT 10.0.0.256:5000", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.256:5000"},
        {"CONNECT 10.0.0.1.1:5000", "10.0.0.1", "ERR bad format (IP:Port): 10.0.0.1.1:5000"},
        // A request acts only for the client that sends it.
        {"CONNECT 10.0.0.1:5000", "10.0.0.2", "ERR bad format (IP:Port): 10.0.0.1:5000"},
        {"FOOBARX 1.2.3.4:5", "1.2.3.4", "ERR request not supported: FOOBARX"},
        {"connect 1.2.3.4:5", "1.2.3.4", "ERR request not supported: connect"},
        {"CONNECT 1.2.3.4:5000", "1.2.3.4", ""},
        {"TRYBABY 192.168.100.200:0", "192.168.100.200", ""},
    };
    for (const TRequestCase& c : cases) {
        const TTcpParsedRequest r = ParseRequest(c.Line, c.Peer);
        EXPECT_EQ(r.Ok, *c.Response == '\0') << c.Line;
        // For an accepted line this also requires that Response stays empty.
        EXPECT_EQ(r.Response, c.Response) << c.Line;
    }
}

TEST(ParseRequest, SplitsAddressPortAndData) {
    const TTcpParsedRequest r =
        ParseRequest("CONNECT 192.168.1.20:40123 UTC-Time=yyyy-mm-dd hh:nn:ss MODE=FREQLOG", "192.168.1.20");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Request.Keyword, "CONNECT");
    EXPECT_EQ(r.Request.Address, "192.168.1.20");
    EXPECT_EQ(r.Request.Port, 40123);
    EXPECT_EQ(r.Request.Data, "UTC-Time=yyyy-mm-dd hh:nn:ss MODE=FREQLOG");

    // Highest port allowed. One blank after the port is the separator; the second one, the inner
    // pair and the trailing blank belong to Data and must survive.
    const TTcpParsedRequest a = ParseRequest("APPDATA 1.2.3.4:65535  two  blanks ", "1.2.3.4");
    ASSERT_TRUE(a.Ok);
    EXPECT_EQ(a.Request.Port, 65535);
    EXPECT_EQ(a.Request.Data, " two  blanks ");
}

// Every mutation of a valid line is either a request or one of the refusals.
TEST(ParseRequest, MutatedLinesGetOneOfTheKnownAnswers) {
    const std::string seeds[] = {"CONNECT 127.0.0.1:5000 MODE=PHASELOG",
                                 "GETDATA 127.0.0.1:4000 20240131_103000", "APPDATA 127.0.0.1:1 hello"};
    std::mt19937 random(42);
    for (int round = 0; round < 5000; ++round) {
        std::string line = seeds[round % 3];
        // One to four changes per line. As 3 and 4 share no factor, each seed meets each number of
        // changes.
        for (int n = 0; n < 1 + round % 4; ++n) {
            // The position may be one past the end, so that an insertion can append. The added 1
            // also keeps the modulus above zero once a line has become empty.
            const std::size_t at = random() % (line.size() + 1);
            switch (random() % 3) {
            case 0:
                line.insert(at, 1, static_cast<char>(random() % 256));
                break;
            case 1:
                if (at < line.size()) line.erase(at, 1);
                break;
            default:
                // Writing a non-zero byte at line[size()] would be undefined, so that position is
                // left out.
                if (at < line.size()) line[at] = static_cast<char>(random() % 256);
                break;
            }
        }
        const TTcpParsedRequest r = ParseRequest(line, "127.0.0.1");
        if (r.Ok) {
            EXPECT_TRUE(IsTcpRequestKeyword(r.Request.Keyword)) << line;
            EXPECT_EQ(r.Request.Address, "127.0.0.1");
            continue;
        }
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool known = r.Response.rfind("ERR unknown request: ", 0) == 0 ||
                           r.Response.rfind("ERR bad format (IP:Port): ", 0) == 0 ||
                           r.Response.rfind("ERR request not supported: ", 0) == 0;
        EXPECT_TRUE(known) << r.Response;
    }
}

TEST(ParseConnectOptions, TokensPatternsAndRefusals) {
    // The same object is used for every call, so values left by an earlier parse must not show
    // through in a later one.
    TTcpConnectOptions o;
    ASSERT_TRUE(ParseConnectOptions("MODE=FREQLOG", o));
    EXPECT_EQ(o.LogType, 1);
    // For both log types checked with a number, Mode is LogType plus 16: 1 gives 17 here, 7 gives
    // 23 below.
    EXPECT_EQ(o.Mode, 17);
    EXPECT_FALSE(o.UTCTime || o.PHMTime);

    // A later MODE token replaces an earlier one; empty tokens are skipped.
    ASSERT_TRUE(ParseConnectOptions("MODE=PHASELOG  MODE=USERLOG2", o));
    EXPECT_EQ(o.LogType, 7);
    EXPECT_EQ(o.Mode, 23);

    ASSERT_TRUE(ParseConnectOptions("UTC-Time=yyyy-mm-dd hh:nn:ss PHM-Time=hh:nn:ss.zzz", o));
    // Without a MODE token the mode returns to reports, although the previous call left 23.
    EXPECT_EQ(o.Mode, CTcpModeReports);
    EXPECT_TRUE(o.UTCTime && o.PHMTime);
    EXPECT_EQ(o.UTCPattern, "yyyy-mm-dd hh:nn:ss");
    EXPECT_EQ(o.PHMPattern, "hh:nn:ss.zzz");

    // Both patterns wait: the UTC pattern takes the first continuation.
    ASSERT_TRUE(ParseConnectOptions("UTC-Time=a PHM-Time=b c MODE=IVCLOG d", o));
    EXPECT_EQ(o.UTCPattern, "a c");
    // The MODE token in between does not end the waiting: c completed the UTC pattern, so d goes
    // to the PHM pattern.
    EXPECT_EQ(o.PHMPattern, "b d");
    EXPECT_EQ(o.LogType, 3);

    // A pattern takes one continuation only; anything else is refused.
    EXPECT_FALSE(ParseConnectOptions("UTC-Time=hh:nn:ss ss zzz", o));
    EXPECT_FALSE(ParseConnectOptions("MODE=freqlog", o));
    EXPECT_FALSE(ParseConnectOptions("MODE=FREQLOG extra", o));
    EXPECT_TRUE(ParseConnectOptions("   ", o));
}

TEST(TcpTimePrefix, ServerTimeDeviceTimeAndPlaceholder) {
    TTcpConnectOptions o;
    ASSERT_TRUE(ParseConnectOptions("UTC-Time=yyyy-mm-dd hh:nn:ss PHM-Time=hh:nn:ss.zzz", o));
    const TDateTime now = At(31, 10, 30, 5);
    // A report line has no device time: one '-' per pattern character.
    EXPECT_EQ(TcpTimePrefix(o, now, NAN), "2024-01-31 10:30:05  ------------ ");
    // Two blanks separate the two times and one ends the prefix. The pattern hh:nn:ss.zzz has 12
    // characters, hence the 12 dashes above, which keep the columns aligned.
    EXPECT_EQ(TcpTimePrefix(o, now, At(31, 9, 1, 2, 345)), "2024-01-31 10:30:05  09:01:02.345 ");

    ASSERT_TRUE(ParseConnectOptions("PHM-Time=hh:nn:ss", o));
    EXPECT_EQ(TcpTimePrefix(o, now, At(31, 9, 1, 2)), "09:01:02 ");
    ASSERT_TRUE(ParseConnectOptions("MODE=FREQLOG", o));
    EXPECT_EQ(TcpTimePrefix(o, now, At(31, 9, 1, 2)), "");
}

TEST(TcpClientModeName, NamesByMode) {
    // A mode without a name is shown as two upper-case hex digits: 255 as FF, 24 as 18, 1 as 01.
    const std::pair<std::uint8_t, const char*> cases[] = {{0, "PHASE"},     {2, "FREQ"},
                                                          {4, "PHASEDIFF"}, {7, "all Reports"},
                                                          {16, "PHASELOG"}, {21, "PHASEPREDECESSORLOG"},
                                                          {23, "USERLOG2"}, {255, "FF"},
                                                          {1, "01"},        {24, "18"}};
    // The failure message casts the mode to int, since a uint8_t would be printed as a character.
    for (const auto& [mode, name] : cases)
        EXPECT_EQ(TcpClientModeName(mode), name) << int(mode);
}

TEST(ParseArchiveStamp, AcceptsOnlyTheFullForm) {
    TDateTime t = 0;
    ASSERT_TRUE(ParseArchiveStamp("20240131_140500", t));
    EXPECT_DOUBLE_EQ(t, At(31, 14, 5, 0));
    // Besides wrong separators and lengths, these cover a day and an hour that do not exist, and a
    // plus sign where a digit belongs, which common number conversions would accept.
    for (const char* bad : {"20240131-140500", "2024013_1140500", "20240131_1405", "20240131_14050x",
                            "20240231_140500", "20240131_250000", "", "20240131_+40500"})
        EXPECT_FALSE(ParseArchiveStamp(bad, t)) << bad;
}

TEST(ArchiveBlocks, DecodeFromAStreamSplitAnywhere) {
    std::vector<TStoreDataRecord> records(3);
    // The length is passed explicitly because the data hold a zero byte. The CR and LF bytes show
    // that blocks are not split at line ends.
    records[0] = {At(31, 10, 0, 0), At(31, 10, 1, 0), std::string("\x03\x00\x0A\x0D", 4)};
    records[1] = {At(31, 10, 1, 0), NAN, ""};
    // 300 bytes need more than one byte of the length field.
    records[2] = {At(31, 10, 2, 0), At(31, 10, 3, 0), std::string(300, '\x02')};
    std::string stream;
    for (const TStoreDataRecord& r : records)
        stream += EncodeArchiveBlock(r);
    EXPECT_EQ(EncodeArchiveBlock(records[1]).size(), CStoreRecordHeaderSize);
    // The data length, 4 here, sits at offset 16 of the header with its low byte first.
    EXPECT_EQ(stream.substr(16, 4), std::string("\x04\x00\x00\x00", 4));

    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{20}, std::size_t{333}, stream.size()}) {
        // Moves the first cut through each of the offsets 0 to 45; the rest follows in equal
        // pieces. Offset 0 feeds an empty view, after which Next must simply find nothing.
        for (std::size_t first = 0; first <= std::min<std::size_t>(stream.size(), 45); ++first) {
            TArchiveBlockStream decoder;
            std::vector<TStoreDataRecord> out;
            TStoreDataRecord r;
            decoder.Feed(std::string_view(stream).substr(0, first));
            // One Feed can complete several blocks, so Next is called until it returns false.
            while (decoder.Next(r))
                out.push_back(r);
            for (std::size_t at = first; at < stream.size(); at += piece) {
                decoder.Feed(std::string_view(stream).substr(at, piece));
                while (decoder.Next(r))
                    out.push_back(r);
            }
            // Must stop the test on a mismatch, because the loop below indexes out up to 2.
            ASSERT_EQ(out.size(), 3u) << piece << "/" << first;
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(out[i].StartTime, records[i].StartTime);
                // NaN never equals itself, so an open end can be recognised only through isnan.
                EXPECT_EQ(std::isnan(out[i].EndTime), std::isnan(records[i].EndTime));
                EXPECT_EQ(out[i].Data, records[i].Data);
            }
            EXPECT_EQ(decoder.Pending(), 0u);
        }
    }
    // A truncated tail stays pending and is never taken as a block.
    TArchiveBlockStream cut;
    cut.Feed(std::string_view(stream).substr(0, stream.size() - 1));
    TStoreDataRecord r;
    int n = 0;
    while (cut.Next(r))
        ++n;
    EXPECT_EQ(n, 2);
    // The unfinished third block counts in full: its header and 299 of its 300 data bytes.
    EXPECT_EQ(cut.Pending(), CStoreRecordHeaderSize + 299);
}

TEST(WholeItemsLength, StopsBeforeAnItemCutShort) {
    EXPECT_EQ(WholeItemsLength(""), 0u);
    // A length byte of zero is a complete item without data.
    EXPECT_EQ(WholeItemsLength(std::string("\x00", 1)), 1u);
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the \x02 escape. The items take 3 and 2 bytes, 5 together.
    EXPECT_EQ(WholeItemsLength(std::string("\x02"
                                           "ab"
                                           "\x01"
                                           "x",
                                           5)),
              5u);
    // The second item announces 3 bytes but only 2 follow, so the result ends after the first
    // item, at 3.
    EXPECT_EQ(WholeItemsLength(std::string("\x02"
                                           "ab"
                                           "\x03"
                                           "xy",
                                           6)),
              3u);
    // The length byte counts as 255, not as a negative char, and nothing follows it.
    EXPECT_EQ(WholeItemsLength(std::string("\xFF", 1)), 0u);
}

TEST(ReplayTcpProtocolBytes, SeedsAndRandomStreams) {
    const std::string seed = "CONNECT 127.0.0.1:5000 MODE=PHASELOG\r\n"
                             "CONNECT 127.0.0.1:5000 UTC-Time=hh:nn:ss ss zzz\n"
                             "ARCHIVE 127.0.0.1:5000 20240131_103000\n"
                             "GETDATA 127.0.0.1:5000 2024\n\nDISCONN 10.0.0.1:1\n";
    const TTcpReplayResult r = ReplayTcpProtocolBytes(seed);
    EXPECT_EQ(r.Responses,
              (std::vector<std::string>{"PHASELOG", "ERR mode not available: UTC-Time=hh:nn:ss ss zzz",
                                        "20240131_103000", "ERR bad format (StartTime): 2024",
                                        "ERR bad format (IP:Port): 10.0.0.1:1"}));

    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 600, '\0');
        // About a quarter of the bytes come from the 11 characters that give a line its structure,
        // so that line ends and separators turn up far more often than in pure noise.
        for (char& c : bytes)
            c = static_cast<char>(random() % 4 == 0 ? "\n :._MODE=1"[random() % 11] : random() % 256);
        const TTcpReplayResult out = ReplayTcpProtocolBytes(bytes);
        std::size_t blockBytes = 0;
        for (const TStoreDataRecord& b : out.Blocks)
            blockBytes += CStoreRecordHeaderSize + b.Data.size();
        // Blocks can hold no more than was fed in; a length field believed without its bytes being
        // there would break this bound.
        EXPECT_LE(blockBytes, bytes.size());
    }
}

} // namespace
