/*
 * Checks how report bytes become text lines and numbers, by comparing them with literal lines,
 * with printf, and with the reader that parses a field back. A test builds a conversion state with
 * a fake host, sets the report code, separator or earlier values in it, runs a converter, then
 * looks at the text and at what the call left in the state. Last values and period offsets carry
 * over and shape the next phase, so tests either take a new state per case or depend on the order
 * of their calls. Randomised tests use fixed seeds.
 */
#include "protocol/OVN_ReportText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fakes/FakeReportHost.h"
#include "fakes/LogCapture.h"
#include "protocol/OVN_FixedForm.h"
#include "protocol/ReportTestBytes.h"

namespace {

// Conversion state wired to its own fake host. State.Host points into the same object, so a copied
// TSource would still refer to the host of the first one; build it in place. Tests that read the
// log pass the id of their TLogCapture.
struct TSource {
    TFakeReportHost Host;
    TReportConversionState State;
    explicit TSource(int logId = -1) {
        State.Name = "TSourceItem[0]";
        State.LogId = logId;
        State.Host = &Host;
    }
};

using TFormatter = void (*)(TReportConversionState&, const std::string&, std::string&);

struct TPackedCase {
    const char* Name;
    std::int32_t Header;
    TFormatter Format;
    const char* Payload;
    char Separator;
    std::string Fields;
};

// A packed phase field as printf's fixed form gives it, with the channel's
// wraps added to the periods and cut behind 25 characters.
std::string PrintfPhaseField(double value, int decimals, std::int64_t offset, char sep) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    const std::string fixed = text;
    const std::size_t dot = fixed.find('.');
    // The offset is added after printf has rounded, so a carry out of the decimals is already in
    // the whole part. With 3.25, 11 decimals and offset 262144 the text becomes 262147, the
    // separator and 25000000000.
    std::string f = std::to_string(std::stoll(fixed.substr(0, dot)) + offset) + sep + fixed.substr(dot + 1);
    if (f.size() > 25) f.resize(25);
    return ";" + std::string(26 - f.size(), ' ') + f;
}

} // namespace

TEST(OVN_ReportText, PackedValuesBecomeFixedWidthFields) {
    // The first nibble e of a packed value is its exponent and the other 52 bits are the mantissa,
    // scaled by 2^(e-35). 10 00 0D 00 00 00 00 has e = 1 and mantissa 13 * 2^32, so it reads 13 /
    // 4 = 3.25; with nibble 0 a mantissa of 1 is 2^-19, or 0.0000019. Averaging at key 9
    // multiplies by 1.024, so 3.25 becomes 3.328. The frequency bytes hold 1e7, which the 1 s
    // interval divides down to 10000.
    const TPackedCase cases[] = {
        {"phase", 0x0000, FormatPackedPhases, "10 00 0D 00 00 00 00", '.', ";" + Right("3.25000000000", 26)},
        {"phase with comma", 0x0000, FormatPackedPhases, "10 00 0D 00 00 00 00", ',',
         ";" + Right("3,25000000000", 26)},
        {"exponent nibble 0 is 16", 0x0000, FormatPackedPhases, "00 00 00 00 00 00 01", '.',
         ";" + Right("0.0000019", 26)},
        {"averaged phase, key 9", 0x1900, FormatPackedPhases, "10 00 0D 00 00 00 00", '.',
         ";" + Right("3.32800000000", 26)},
        {"frequency over 1 s", 0x2900, FormatPackedFrequencies, "00 04 C4 B4 00 00 00", '.',
         ";" + Right("10000.000000000000", 26)},
        {"averaged frequency", 0x3900, FormatPackedFrequencies, "00 04 C4 B4 00 00 00", '.',
         ";" + Right("10240.000000000000", 26)},
        {"signed -1 mantissa keeps -0", 0x4000, FormatPackedSigned, "0F FF FF FF FF FF FF", '.',
         ";                -0.0000019"},
        {"signed -0 with comma", 0x4000, FormatPackedSigned, "0F FF FF FF FF FF FF", ',',
         ";                -0,0000019"},
        {"signed -1.5", 0x4000, FormatPackedSigned, "1F FF FA 00 00 00 00", '.',
         ";            -1.50000000000"},
        {"channel 1 of a difference stays unaveraged", 0x5900, FormatPackedSigned,
         "10 00 0D 00 00 00 00 10 00 0D 00 00 00 00", '.',
         ";             3.25000000000;             3.32800000000"},
        {"raw words", 0x6000, FormatPackedRawData, "01 02 03 04 05 06 07 11 12 13 14 15 16 17", '.',
         "; 0102,0304,0506; 1112,1314,1516"},
    };
    for (const TPackedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new state per row, so that no row takes a value smaller than the previous row's for a
        // wrap.
        TSource src;
        src.State.ReportCode = c.Header;
        src.State.FormatSettings.DecimalSeparator = c.Separator;
        std::string line;
        c.Format(src.State, Bytes(c.Payload), line);
        EXPECT_EQ(line, c.Fields);
    }
}

// Fields are written by integer work on the exact binary value; they must read
// as printf's fixed form of the decoded value, rounding ties to even, for every
// exponent, with and without averaging (whose division leaves no short binary
// fraction), and with a wrap offset on the periods.
TEST(OVN_ReportText, PackedPhaseFieldsArePrintfsFixedForm) {
    std::mt19937_64 gen(5);
    std::string payload(7, '\0');
    for (const std::int32_t header : {0x0000, 0x1900, 0x1302}) {
        for (int exponent = 0; exponent < 16; ++exponent) {
            for (int i = 0; i < 400; ++i) {
                std::uint64_t mantissa = gen() & ((std::uint64_t{1} << 52) - 1);
                // Short mantissas end in ties at the last decimal, or are whole.
                if (i % 4 == 1) mantissa &= ~((std::uint64_t{1} << (gen() % 52)) - 1);
                if (i == 0) mantissa = 0;
                // The exponent nibble and the top four mantissa bits share the first byte; the
                // other 48 bits follow, most significant byte first.
                payload[0] = static_cast<char>(exponent << 4 | static_cast<int>(mantissa >> 48));
                for (int k = 1; k < 7; ++k)
                    payload[static_cast<std::size_t>(k)] = static_cast<char>(mantissa >> (48 - 8 * k) & 0xFF);
                TSource src;
                src.State.ReportCode = header;
                // Wraps, and offsets that make the periods negative or the text
                // longer than its field (cut behind the 25th character).
                static constexpr std::int64_t offsets[] = {0, 5LL << 40, -(5LL << 40) - 3, -1,
                                                           123456789012345678LL};
                src.State.PeriodOffset[0] = offsets[static_cast<std::size_t>(i) % 5];
                const char sep = i % 2 == 0 ? '.' : ',';
                src.State.FormatSettings.DecimalSeparator = sep;
                std::string line;
                FormatPackedPhases(src.State, payload, line);
                // The expected text is made from the value and decimals the call has just left in
                // the state, so this proves how a number is written, not how it is decoded.
                ASSERT_EQ(line, PrintfPhaseField(src.State.LastValue[0], src.State.ChannelDecimals[0],
                                                 src.State.PeriodOffset[0], sep))
                    << std::hexfloat << src.State.LastValue[0] << " header " << header;
            }
        }
    }
}

// Periods of every width, 1 to 19 digits, both signs, around each power of
// ten, for every exponent, plain and averaged, in lines of up to 24 fields
// mixing every width (a long field must leave nothing behind for the next) or
// only widths that fit: each field is printf's, and the phases beside the line
// are what the reader parses from it, there exactly when every field fits.
TEST(OVN_ReportText, PackedPhaseFieldsOfEveryPeriodWidth) {
    std::mt19937_64 gen(29);
    std::vector<std::int64_t> periods;
    for (std::size_t k = 0; k <= 18; ++k) {
        // For p = 100 the five periods are 99, 100, 150, -100 and -99. The last power, 10^18, has
        // 19 digits, and one and a half times it still fits in 64 bits.
        const auto p = static_cast<std::int64_t>(CFixedPow10[k]);
        periods.insert(periods.end(), {p - 1, p, p + p / 2, -p, -(p - 1)});
    }
    int plainLines = 0;
    for (int exponent = 0; exponent < 16; ++exponent) {
        const int decimals = DecimalsByExponent[static_cast<std::size_t>(exponent == 0 ? 16 : exponent)];
        // Whole parts short enough to fit for certain. With 11 decimals the limit is 10^10: a
        // sign, ten digits, the separator and eleven decimals take 23 of the 25 characters, which
        // leaves room for a carry from rounding.
        std::vector<std::int64_t> fitting;
        for (const std::int64_t t : periods)
            if (std::llabs(t) < CFixedPow10[static_cast<std::size_t>(21 - decimals)]) fitting.push_back(t);
        // The first pass mixes long and short periods, where one field that is too long makes the
        // whole line unusable; the second takes fitting periods alone, so that usable lines occur
        // too.
        for (std::vector<std::int64_t>* targets : {&periods, &fitting}) {
            std::shuffle(targets->begin(), targets->end(), gen);
            for (std::size_t first = 0; first < targets->size(); first += 24) {
                const std::size_t n = std::min<std::size_t>(24, targets->size() - first);
                std::string payload;
                for (std::size_t c = 0; c < n; ++c) {
                    std::uint64_t mantissa = gen() & ((std::uint64_t{1} << 52) - 1);
                    if (gen() % 3 == 0) mantissa &= ~((std::uint64_t{1} << (gen() % 52)) - 1);
                    payload.push_back(static_cast<char>(exponent << 4 | static_cast<int>(mantissa >> 48)));
                    for (int k = 1; k < 7; ++k)
                        payload.push_back(static_cast<char>(mantissa >> (48 - 8 * k) & 0xFF));
                }
                TSource src;
                src.State.ReportCode = exponent % 2 == 0 ? 0x0000 : 0x1900;
                const char sep = first % 48 == 0 ? '.' : ',';
                src.State.FormatSettings.DecimalSeparator = sep;
                // Offsets that bring each value's whole part to its target; no wraps.
                ReadPackedPhases(src.State, payload);
                // The read above filled LastValue, so the offset can be chosen as target minus
                // whole part: target 100 with value 3.25 needs an offset of 97.
                for (std::size_t c = 0; c < n; ++c) {
                    src.State.PeriodOffset[c] =
                        (*targets)[first + c] - static_cast<std::int64_t>(src.State.LastValue[c]);
                    // Cleared so that the second read of the same payload finds no fall, as a fall
                    // would add a wrap to the offset just set.
                    src.State.LastValue[c] = 0;
                }
                std::string line = "0000";
                FormatPackedPhases(src.State, payload, line);
                ASSERT_EQ(line.size(), 4 + 27 * n);
                bool allFit = true;
                for (std::size_t c = 0; c < n; ++c) {
                    const double value = src.State.LastValue[c];
                    const std::int64_t offset = src.State.PeriodOffset[c];
                    ASSERT_EQ(src.State.ChannelDecimals[c], decimals);
                    ASSERT_EQ(line.substr(4 + 27 * c, 27), PrintfPhaseField(value, decimals, offset, sep))
                        << std::hexfloat << value << " offset " << offset;
                    // Works out the length of the uncut field, which the text in the line no
                    // longer shows once it has been cut.
                    char text[128];
                    std::snprintf(text, sizeof text, "%.*f", decimals, value);
                    const std::string periodsText = std::to_string(std::stoll(text) + offset);
                    allFit = allFit && periodsText.size() + 1 + static_cast<std::size_t>(decimals) <= 25;
                }
                ASSERT_EQ(src.State.LinePhases.Usable, allFit) << line;
                if (!allFit) continue;
                ++plainLines;
                for (std::size_t c = 0; c < n; ++c) {
                    // Skips the code, the earlier fields and this field's semicolon: the start is
                    // 5 for the first channel and 32 for the second.
                    const std::string field = line.substr(5 + 27 * c, 26);
                    int read = -1;
                    const TOVN_PhaseValue phase = StrToPhase(field, read);
                    const TLinePhases& phases = src.State.LinePhases;
                    ASSERT_EQ(phases.Phases[c].Periods, phase.Periods) << field;
                    // Compared apart from the value because -0.0 == 0.0 would hide a lost sign.
                    ASSERT_EQ(std::signbit(phases.Phases[c].Fraction), std::signbit(phase.Fraction)) << field;
                    ASSERT_EQ(phases.Phases[c].Fraction, phase.Fraction) << field;
                    ASSERT_EQ(phases.Decimals[c], read) << field;
                }
            }
        }
    }
    EXPECT_GT(plainLines, 16);
}

// The phases a packed line carries beside its text are what the reader would
// parse from the text, bit for bit; a line with any field not in the plain form
// (cut behind 25 characters, a separator the reader's plain form does not
// know) carries none.
TEST(OVN_ReportText, PackedLinePhasesEqualTheParseOfTheirFields) {
    std::mt19937_64 gen(17);
    // Short wraps, negative periods, and periods long enough that a field
    // reaches, or passes, its 25 characters at 7 to 11 decimals.
    static constexpr std::int64_t shortOffsets[] = {0, 1LL << 18, 3LL << 25, -1, -(1LL << 25) - 7, 999999};
    static constexpr std::int64_t longOffsets[] = {99999999999LL,        999999999999LL,  9999999999999LL,
                                                   -99999999999LL,       -999999999999LL, -9999999999999LL,
                                                   123456789012345678LL, -(5LL << 40) - 3};
    static constexpr std::int32_t headers[] = {0x0000, 0x0900, 0x1900, 0x1302, 0x5900};
    int usable = 0;
    int unusable = 0;
    for (int report = 0; report < 6000; ++report) {
        TSource src;
        src.State.ReportCode = headers[report % 5];
        // One report in 23 uses an apostrophe, which must make its line unusable however short the
        // fields are.
        const char sep = report % 23 == 0 ? '\'' : (report % 2 == 0 ? '.' : ',');
        src.State.FormatSettings.DecimalSeparator = sep;
        const int n = 1 + static_cast<int>(gen() % 24);
        // Long offsets are kept to every third report, and there to about one channel in eight,
        // because a single field that does not fit spoils the whole line.
        const bool mayBeLong = report % 3 == 0;
        std::string payload;
        for (int c = 0; c < n; ++c) {
            // Every exponent nibble (0 is 16); short mantissas end in ties or are whole.
            const int exponent = static_cast<int>(gen() % 16);
            std::uint64_t mantissa = gen() & ((std::uint64_t{1} << 52) - 1);
            if (gen() % 4 == 0) mantissa &= ~((std::uint64_t{1} << (gen() % 52)) - 1);
            payload.push_back(static_cast<char>(exponent << 4 | static_cast<int>(mantissa >> 48)));
            for (int k = 1; k < 7; ++k)
                payload.push_back(static_cast<char>(mantissa >> (48 - 8 * k) & 0xFF));
            src.State.PeriodOffset[static_cast<std::size_t>(c)] =
                mayBeLong && gen() % 8 == 0 ? longOffsets[gen() % std::size(longOffsets)]
                                            : shortOffsets[gen() % std::size(shortOffsets)];
        }
        std::string line = "0900";
        FormatPackedPhases(src.State, payload, line);
        ASSERT_EQ(line.size(), 4 + 27 * static_cast<std::size_t>(n));
        const TLinePhases& phases = src.State.LinePhases;

        // Plain: every field's full fixed form fits its 25 characters.
        bool plain = sep == '.' || sep == ',';
        for (int c = 0; c < n; ++c) {
            const auto i = static_cast<std::size_t>(c);
            char text[128];
            std::snprintf(text, sizeof text, "%.*f", src.State.ChannelDecimals[i], src.State.LastValue[i]);
            const std::string fixed = text;
            const std::string whole =
                std::to_string(std::stoll(fixed.substr(0, fixed.find('.'))) + src.State.PeriodOffset[i]);
            // With 11 decimals a whole part may take 13 characters, sign included: 13 + 1 + 11 =
            // 25. A 14th makes the line unusable.
            plain = plain && whole.size() + 1 + src.State.ChannelDecimals[i] <= 25;
        }
        ASSERT_EQ(phases.Usable, plain) << line;
        if (!plain) {
            ++unusable;
            continue;
        }
        ++usable;
        ASSERT_EQ(phases.Count, n);
        for (int c = 0; c < n; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const std::string field = line.substr(5 + 27 * i, 26);
            int decimals = -1;
            const TOVN_PhaseValue read = StrToPhase(field, decimals);
            ASSERT_EQ(phases.Phases[i].Periods, read.Periods) << field;
            ASSERT_EQ(std::signbit(phases.Phases[i].Fraction), std::signbit(read.Fraction)) << field;
            ASSERT_EQ(phases.Phases[i].Fraction, read.Fraction) << std::hexfloat << field;
            ASSERT_EQ(phases.Decimals[i], decimals) << field;
        }
    }
    // Both kinds were seen often.
    EXPECT_GT(usable, 3000);
    EXPECT_GT(unusable, 500);

    // Fields behind anything but a bare report code are not where a reader
    // looks for them.
    TSource src;
    // With an empty line no code precedes the field, which is enough to withdraw the phases.
    std::string line;
    FormatPackedPhases(src.State, Bytes("10 00 0D 00 00 00 00"), line);
    EXPECT_FALSE(src.State.LinePhases.Usable);
}

// Exponent nibbles 1, 0 and 4 give 11, 7 and 10 decimals, and nibble 0 is stored as 16. The third
// value has mantissa 6.375 * 2^32 and scale 2^-31, which makes 12.75.
TEST(OVN_ReportText, PackedDecimalsFollowTheExponent) {
    TSource src;
    const std::string payload = Bytes("10 00 0D 00 00 00 00 00 00 00 00 00 00 01 40 00 06 60 00 00 00");
    ASSERT_EQ(ReadPackedPhases(src.State, payload), 3);
    EXPECT_EQ(src.State.ChannelDecimals[0], 11);
    EXPECT_EQ(src.State.ChannelDecimals[1], 7);
    EXPECT_EQ(src.State.LastExponent[1], 16);
    EXPECT_EQ(src.State.ChannelDecimals[2], 10);
    EXPECT_DOUBLE_EQ(src.State.LastValue[2], 12.75);

    // Read as a frequency under 0x2000, the first value gets 16 decimals where it got 11 as a
    // phase.
    src.State.ReportCode = 0x2000;
    ReadPackedFrequencies(src.State, payload);
    EXPECT_EQ(src.State.ChannelDecimals[0], 16);
}

// Phases count up to a limit set by the exponent, 2^18 = 262144 at exponent 1, and then start
// again from zero. A value that falls at the same exponent, or at one grown by one, adds 2^18 to
// the offset here, while a jump of two sets it back to 0. The steps share one state and each
// relies on the value and exponent of the step before, so their order cannot be changed.
TEST(OVN_ReportText, PackedPhaseTracksWraps) {
    struct TStep {
        const char* Value;
        std::int64_t Offset;
    };
    // 1000.5, 3.25 (e 1); 5.5 (e 3); 200000 (e 1); 100, 300000 (e 2); 50 (e 1).
    const TStep steps[] = {
        {"10 0F A2 00 00 00 00", 0},               // first value: nothing to compare
        {"10 00 0D 00 00 00 00", 1LL << 18},       // fell with the same exponent
        {"30 00 05 80 00 00 00", 0},               // exponent jumped by two
        {"1C 35 00 00 00 00 00", 0},               // exponent fell by two
        {"20 00 C8 00 00 00 00", 1LL << 18},       // exponent grew by one and the value fell
        {"29 27 C0 00 00 00 00", 1LL << 18},       // same exponent, rising
        {"10 00 C8 00 00 00 00", 2 * (1LL << 18)}, // exponent shrank, last top bits 10xx
    };
    TSource src;
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Value);
        ReadPackedPhases(src.State, Bytes(s.Value));
        EXPECT_EQ(src.State.PeriodOffset[0], s.Offset);
    }

    // The same wrap as it shows in the text: 262144 + 3.25. The line is cleared between the calls
    // because the formatter appends to it.
    TSource shown;
    std::string line;
    FormatPackedPhases(shown.State, Bytes("10 0F A2 00 00 00 00"), line);
    line.clear();
    FormatPackedPhases(shown.State, Bytes("10 00 0D 00 00 00 00"), line);
    EXPECT_EQ(line, ";" + Right("262147.25000000000", 26));
}

// The key is logged and the value stays unscaled: 3.25 is not multiplied, and the frequency
// appears as 10000000, the number that a 1 s interval would divide down to 10000.
TEST(OVN_ReportText, AveragingKeyPastTheTablesIsLoggedAndUnscaled) {
    TLogCapture log;
    TSource src(log.Id());
    // Bit 1 and interval bits 14: key 28, the tables hold 21 entries.
    src.State.ReportCode = 0x1E02;
    std::string line;
    FormatPackedPhases(src.State, Bytes("10 00 0D 00 00 00 00"), line);
    EXPECT_EQ(line, ";" + Right("3.25000000000", 26));
    EXPECT_NE(log.Text().find("TSourceItem[0].ReadPackedPhases interval key 28"), std::string::npos);

    // Frequencies divide by the interval even outside the averaging modes.
    src.State.ReportCode = 0x2E02;
    line.clear();
    FormatPackedFrequencies(src.State, Bytes("00 04 C4 B4 00 00 00"), line);
    EXPECT_EQ(line, ";" + Right("10000000.000000000000", 26));
    EXPECT_NE(log.Text().find("TSourceItem[0].ReadPackedFrequencies interval key 28"), std::string::npos);
}

// The double carries a range number in four of its exponent bits, mask 0x3C00 of the top two
// bytes. 3.0 begins with 0x4008 and arrives as 0x7C08 with range 15. A value below 2 needs those
// four bits set again: 0.5 is 0x3FE0 but arrives as 0x0FE0 with range 3. Range 0 gives 11
// decimals, range 3 gives 10 and range 15 gives 7.
TEST(OVN_ReportText, ESPPhaseRestoresRangeBitsAndWraps) {
    struct TCase {
        const char* Name;
        double LastPhase;
        const char* Value;
        std::int64_t Offset;
        std::string Field;
    };
    const TCase cases[] = {
        {"range 0 wraps after 2^18", 262143.5, "00 00 00 00 00 00 08 40", 1LL << 18,
         "; " + Right("262147.00000000000", 25)},
        {"range 15 never wraps", 262143.5, "00 00 00 00 00 00 08 7C", 0, "; " + Right("3.0000000", 25)},
        {"value below 2 gets its exponent bits back", 0, "00 00 00 00 00 00 E0 0F", 0,
         "; " + Right("0.5000000000", 25)},
        {"rising value", 2.0, "00 00 00 00 00 00 29 40", 0, "; " + Right("12.50000000000", 25)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSource src;
        // Plays the part of an earlier report: 3 after 262143.5 is a fall, which range 0 takes as
        // a wrap and range 15 does not.
        src.State.LastPhase[0] = c.LastPhase;
        EXPECT_EQ(ReadESPPhase(src.State, Bytes(c.Value)), c.Field);
        EXPECT_EQ(src.State.PeriodOffset[0], c.Offset);
    }
}

// The log counts channels from 1, so index 0 appears as [1], and Mask is the wrap in hexadecimal:
// 40000 is 2^18. The second call passes the double -1.5, which starts with 0xBFF8 in its top
// bytes.
TEST(OVN_ReportText, ESPPhaseLogsOverflowAndNegativeValues) {
    TLogCapture log;
    TSource src(log.Id());
    src.State.LastPhase[0] = 262143.5;
    ReadESPPhase(src.State, Bytes("00 00 00 00 00 00 08 40"));
    ReadESPPhase(src.State, Bytes("00 00 00 00 00 00 F8 BF"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("TSourceItem[0]ReadESPPhase[1] Overflow old=262143.5 new=3 Mask=0000040000"),
              std::string::npos);
    EXPECT_NE(text.find("TSourceItem[0]ReadESPPhase[1] Double < 0 =-1.5"), std::string::npos);
}

TEST(OVN_ReportText, ESPPhaseThatDoesNotSplitBecomesZero) {
    // The four range bits of the NaN below are all set, so the zero that replaces it is written
    // with the 7 decimals of range 15.
    TSource src;
    // A NaN: all exponent bits set.
    const std::string field = ReadESPPhase(src.State, Bytes("01 00 00 00 00 00 F8 7F"));
    EXPECT_EQ(field, "; " + Right("0.0000000", 25));
}

TEST(OVN_ReportText, ESPFrequenciesAndDoublesTakeDecimalsFromTheRange) {
    TSource src;
    std::string line;
    // The payload is the double 1e7, low byte first, and comes out as 10000 with the 11 decimals
    // of range 0.
    FormatESPFrequencies(src.State, Bytes("00 00 00 00 D0 12 63 41"), line);
    EXPECT_EQ(line, ";" + Right("10000.00000000000", 26));
    EXPECT_EQ(src.State.ChannelDecimals[0], 11);

    // The whole part is zero here, so the minus sign has to come from the value itself and not
    // from the integer in front of the separator.
    EXPECT_EQ(FormatESPDoubles(src.State, Bytes("00 00 00 00 00 00 D0 BF")), ";" + Right("-0.2500000", 26));
    // 1e30: far too long for the field, cut to 25 characters.
    EXPECT_EQ(FormatESPDoubles(src.State, Bytes("EA 8C A0 39 59 3E 29 46")), "; 1000000000000000019884624");

    src.State.FormatSettings.DecimalSeparator = ',';
    EXPECT_EQ(FormatESPDoubles(src.State, Bytes("00 00 00 00 00 00 D0 3F")), ";" + Right("0,2500000", 26));
    // Six of the eight bytes are shown, from the sixth back to the first; the last two are left
    // out.
    EXPECT_EQ(FormatESPRawData(src.State, Bytes("01 02 03 04 05 06 07 08")), "; 0605,0403,0201");
}

// A phase takes 16 bytes: a 64-bit whole number and a double fraction, both low byte first. A
// whole part of zero must not lose the minus sign of the fraction. The report begins with 00 01,
// yet the line starts with 0000, the code passed as second argument.
TEST(OVN_ReportText, FPGAPhasesAreNormalisedEightDecimalTexts) {
    // 12 + 0.5, then 5 - 0.25 (normalises to 4.75), then 0 - 0.25.
    const std::string report = Bytes("00 01"
                                     " 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 3F"
                                     " 05 00 00 00 00 00 00 00 00 00 00 00 00 00 D0 BF"
                                     " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 D0 BF");
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(ConvertFPGAPhaseReport(report, 0x0000, comma), "0000;" + Right("12,50000000", 26) + ";" +
                                                                 Right("4,75000000", 26) + ";" +
                                                                 Right("-0,25000000", 26));
}

TEST(OVN_ReportText, FPGALineKeepsTwentyFourPhasesAndLogsTheCut) {
    TLogCapture log;
    std::string report = Bytes("00 01");
    for (int i = 0; i < 30; ++i)
        report += Bytes("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    const std::string line = ConvertFPGAPhaseReport(report, 0x0000, TFormatSettings{}, log.Id());
    // Four characters of code and 24 fields of 27 make 652. The six phases past the limit show up
    // in the log and do not lengthen the line.
    EXPECT_EQ(line.size(), 4u + 24 * 27);
    EXPECT_NE(log.Text().find("ERROR: .ConvertFPGAPhaseReport Measured data too long, 30 channels reported, "
                              "truncated to 24 channels"),
              std::string::npos);
}

// The results fit 100 * c + (s - t) / 20, where s and t take two bytes each with seven bits per
// byte and c fills the last three, low byte first. E8 87 74 03 0A 00 00 holds s = 1000, t = 500
// and c = 10, so 1000 + 25 = 1025. The top bits are markers: set in the first byte, clear in the
// third, and in the second clear for channel 1 but set for channel 2. A zero s or t yields -9.99,
// and large results stop at 999999999.999.
TEST(OVN_ReportText, IntervalCounterValueChecksMarkersAndLimits) {
    struct TCase {
        const char* Name;
        const char* Bytes;
        int Channel;
        double Expected; // NaN: refused
    };
    const double nan = std::nan("");
    const TCase cases[] = {
        {"channel 2", "E8 87 74 03 0A 00 00", 2, 1025.0},
        {"channel 2 marker read as channel 1", "E8 87 74 03 0A 00 00", 1, nan},
        {"channel 1", "D0 0F 68 07 00 00 00", 1, 50.0},
        {"channel 1 marker read as channel 3", "D0 0F 68 07 00 00 00", 3, nan},
        {"start interpolator 0", "80 00 68 07 0A 00 00", 1, -9.99},
        {"stop interpolator 0", "D0 0F 00 00 0A 00 00", 1, -9.99},
        {"coarse count capped", "D0 0F 68 07 FF FF FF", 1, 999999999.999},
        {"coarse count most significant last", "D0 0F 68 07 00 00 01", 1, 6553650.0},
        {"start marker missing", "50 0F 68 07 00 00 00", 1, nan},
        {"stop byte marker set", "D0 0F E8 07 00 00 00", 1, nan},
        {"too short", "D0 0F 68 07 00 00", 1, nan},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const double v = ReadIVCValue(Bytes(c.Bytes), c.Channel);
        // NaN equals nothing, itself included, so a refused value needs its own check.
        if (std::isnan(c.Expected))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_DOUBLE_EQ(v, c.Expected);
    }
    // s = 1000, t = 500, c = 10 in the one-channel form.
    EXPECT_DOUBLE_EQ(ReadIVCSixByteValue(Bytes("E8 43 1F 0A 00 00")), 1025.0);
    // In six bytes s and t share the second byte: E8 43 1F splits into 0x3E8 = 1000 and 0x1F4 =
    // 500, with the low nibble going to s. The cap is the same as in the longer form.
    EXPECT_DOUBLE_EQ(ReadIVCSixByteValue(Bytes("E8 43 1F FF FF FF")), 999999999.999);
}

TEST(OVN_ReportText, ReadIVCPutsTheLastValueIntoChannelOne) {
    TSource src;
    // Values arrive from the highest channel down, so the first seven bytes are channel 2 and the
    // last seven channel 1.
    ASSERT_EQ(ReadIVC(src.State, Bytes("E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00")), 2);
    EXPECT_DOUBLE_EQ(src.State.IVCValue[0], 50.0);
    EXPECT_DOUBLE_EQ(src.State.IVCValue[1], 1025.0);
    EXPECT_EQ(src.State.ChannelDecimals[1], 2);
    EXPECT_EQ(src.Host.ReceivedSecWrites, std::vector<std::uint32_t>{1});

    // Emptied so that the next read can be shown to write nothing, now that the time stamp is no
    // longer 0.
    src.Host.ReceivedSecWrites.clear();
    ASSERT_EQ(ReadIVC(src.State, Bytes("E8 43 1F 0A 00 00")), 1);
    EXPECT_DOUBLE_EQ(src.State.IVCValue[0], 1025.0);
    EXPECT_TRUE(src.Host.ReceivedSecWrites.empty()) << "only a time-stamp value of 0 is raised to 1";
}

// 15 bytes do not divide into seven-byte values, and the other payload has a channel 1 marker
// where channel 2 is due. Before any data was seen the report is dropped with a log line and keeps
// code 7900; afterwards its code changes to 7F90. Either way the value count is 0.
TEST(OVN_ReportText, ReadIVCSyncErrors) {
    struct TCase {
        const char* Name;
        const char* Payload;
        bool Seen;
        std::int32_t Code;
        const char* Log;
    };
    const TCase cases[] = {
        {"15 bytes, first report", "E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00 00", false, 0x7900,
         ".ReadIVC: ignore first 7900 SyncError (Length): E887"},
        {"15 bytes after data", "E8 87 74 03 0A 00 00 D0 0F 68 07 00 00 00 00", true, 0x7F90, nullptr},
        {"wrong marker, first report", "D0 0F 68 07 00 00 00 D0 0F 68 07 00 00 00", false, 0x7900,
         ".ReadIVC: ignore first 7900 SyncError D00F"},
        {"wrong marker after data", "D0 0F 68 07 00 00 00 D0 0F 68 07 00 00 00", true, 0x7F90, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TSource src(log.Id());
        src.State.ReportCode = 0x7900;
        src.State.IVCDataSeen = c.Seen;
        EXPECT_EQ(ReadIVC(src.State, Bytes(c.Payload)), 0);
        EXPECT_EQ(src.State.ReportCode, c.Code);
        if (c.Log) {
            EXPECT_NE(log.Text().find(c.Log), std::string::npos);
        }
    }
}

TEST(OVN_ReportText, ReadIVCKeepsTwentyFourChannels) {
    TLogCapture log;
    TSource src(log.Id());
    // 25 values, channel 25 first, channel 1 last.
    std::string payload;
    // Channels above 1 share one marker, so the same bytes serve for channels 25 down to 2. The
    // value dropped is channel 25, the first in the payload, and channel 1 is still read.
    for (int i = 0; i < 24; ++i)
        payload += Bytes("E8 87 74 03 0A 00 00");
    payload += Bytes("D0 0F 68 07 00 00 00");
    EXPECT_EQ(ReadIVC(src.State, payload), 24);
    EXPECT_DOUBLE_EQ(src.State.IVCValue[0], 50.0);
    EXPECT_DOUBLE_EQ(src.State.IVCValue[23], 1025.0);
    EXPECT_NE(
        log.Text().find("ReadIVC Measured data too long, 25 channels reported, truncated to 24 channels"),
        std::string::npos);
}

// F2 announces three reports and F1 two, one more than the low nibble, and 42 data bytes over
// three reports make 14 each. Code 8000 has the lost-data bit set: the host counts one overflow,
// and the data header is stored without that bit as 0000.
TEST(OVN_ReportText, CheckHeaderTakesTheCodeAndCutsPackedGroups) {
    TSource src;
    // Three reports of two values each, marker $F2.
    const std::string value = Bytes("10 00 0D 00 00 00 00");
    const std::string payload =
        CheckHeader(src.State, Bytes("F2 80 00") + value + value + value + value + value + value, false);
    EXPECT_TRUE(src.State.PackedActive);
    EXPECT_EQ(src.State.PackedCount, 3);
    EXPECT_EQ(src.State.PackedLength, 14);
    EXPECT_EQ(src.State.ReportCode, 0x8000);
    EXPECT_EQ(src.State.DataHeader, 0x0000);
    EXPECT_EQ(payload.size(), 42u);
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 1);
    EXPECT_EQ(src.Host.DataChecksResets, 1);

    const std::string status = CheckHeader(src.State, Bytes("70 20 12 34"), false);
    EXPECT_FALSE(src.State.PackedActive);
    EXPECT_FALSE(src.State.IsMeasurement);
    EXPECT_EQ(src.State.ReportCode, 0x7020);
    EXPECT_EQ(src.State.DataHeader, 0x0000) << "a status report keeps the last data header";
    EXPECT_EQ(status, Bytes("12 34"));
}

// The binary report road keeps one payload string for every report: a longer,
// truncated or packed report before must leave nothing in the next payload.
TEST(OVN_ReportText, CheckHeaderIntoAReusedPayloadEqualsTheReturnedOne) {
    std::string values30;
    for (int i = 0; i < 30; ++i)
        values30 += Bytes("10 00 0D 00 00 00 ") + static_cast<char>(i);
    // Short reports stand behind longer ones, down to a bare code and a single byte, so that bytes
    // kept from the report before would show.
    const std::vector<std::string> reports = {
        Report(0x0000, values30),
        Report(0x0000, values30.substr(0, 14)),
        Bytes("F2 80 00") + values30.substr(0, 42),
        Bytes("70 20 12 34"),
        Bytes("00 00"),
        Bytes("00"),
        Report(0x1000, values30.substr(7, 21)),
    };
    // Both states see the same reports in the same order; what differs is whether the payload
    // string is reused or returned new.
    TSource reused;
    TSource fresh;
    std::string payload = "left over from before";
    for (std::size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(k);
        CheckHeader(reused.State, reports[k], false, payload);
        EXPECT_EQ(payload, CheckHeader(fresh.State, reports[k], false));
        EXPECT_EQ(reused.State.ReportCode, fresh.State.ReportCode);
        EXPECT_EQ(reused.State.PackedActive, fresh.State.PackedActive);
        EXPECT_EQ(reused.State.PackedData, fresh.State.PackedData);
        EXPECT_EQ(reused.State.DataHeader, fresh.State.DataHeader);
    }
}

TEST(OVN_ReportText, MoreThanTwentyFourValuesAreTruncated) {
    TLogCapture log;
    TSource src(log.Id());
    std::string values30;
    for (int i = 0; i < 30; ++i)
        values30 += Bytes("10 00 0D 00 00 00 00");
    EXPECT_EQ(CheckHeader(src.State, Report(0x0000, values30), false).size(), 24u * 7);

    // A packed group of two reports of 30 values: each keeps its first 24.
    std::string group = Bytes("F1 00 00") + values30;
    // The second report is filled with 0x20, so a cut that took 48 values from the start of the
    // group, and not 24 from each report, would give different bytes.
    group += std::string(values30.size(), '\x20');
    CheckHeader(src.State, group, false);
    EXPECT_EQ(src.State.PackedLength, 24 * 7);
    EXPECT_EQ(src.State.PackedData, values30.substr(0, 24 * 7) + std::string(24 * 7, '\x20'));

    // Doubles are 8 bytes wide, so the limit of 24 channels leaves 192 bytes here against 168 for
    // packed values.
    std::string doubles30(30 * 8, '\0');
    EXPECT_EQ(ExtractReportHeader(src.State, Report(0x2000, doubles30)).size(), 24u * 8);
    const std::string text = log.Text();
    EXPECT_NE(
        text.find("TSourceItem[0].CheckHeader Measured data too long, 30 channels reported, truncated to 24 "
                  "channels"),
        std::string::npos);
    EXPECT_NE(text.find(".ExtractReportHeader Measured data too long, 30 channels reported"),
              std::string::npos);
}

// Here 0x8000 is simply a code above 0x7000 and so no measurement, where CheckHeader reads it as
// data 0000 with the lost-data bit. The data header is then 0x10000, one past the largest two-byte
// code, so it cannot be mistaken for a received one.
TEST(OVN_ReportText, ExtractReportHeaderCountsOnlyCodesBelow7000AsData) {
    TSource src;
    ExtractReportHeader(src.State, Bytes("80 00 00 00"));
    EXPECT_FALSE(src.State.IsMeasurement) << "ESP32 headers have no lost-data bit";
    EXPECT_EQ(src.State.DataHeader, 0x10000);
    ExtractReportHeader(src.State, Bytes("21 00"));
    EXPECT_TRUE(src.State.IsMeasurement);
    EXPECT_EQ(src.State.DataHeader, 0x2100);
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 0);
}

TEST(OVN_ReportText, CheckASCIIHeaderReturnsTheTrimmedRest) {
    TSource src;
    EXPECT_EQ(CheckASCIIHeader(src.State, "0000;  12.5"), "12.5");
    EXPECT_EQ(src.State.ReportCode, 0);
    EXPECT_TRUE(src.State.IsMeasurement);
    EXPECT_EQ(CheckASCIIHeader(src.State, "7F51: Sync \r\n"), ": Sync");
    EXPECT_EQ(src.State.ReportCode, 0x7F51);
    EXPECT_EQ(src.State.DataHeader, 0);

    // The lost-data bit works as in CheckHeader: 8100 is stored as header 0100 and counted as an
    // overflow.
    EXPECT_EQ(CheckASCIIHeader(src.State, "8100;1.5"), "1.5");
    EXPECT_EQ(src.State.DataHeader, 0x0100);
    EXPECT_EQ(src.Host.TransmitBufferOverflows, 1);

    // A character that is not a hex digit, or fewer than four characters, makes the call throw, so
    // no half-read code comes back.
    EXPECT_THROW(CheckASCIIHeader(src.State, "70G1; x"), EConvertError);
    EXPECT_THROW(CheckASCIIHeader(src.State, "70"), EConvertError);
}

// The mode picks the decimals: 11 for codes 0000 and 4000, 15 for 2000, and 2 for 7900, whose
// field is 13 wide and closed by a semicolon. The line starts empty, so the expected text holds no
// report code.
TEST(OVN_ReportText, DemoValuesUseFixedDecimalsByMode) {
    struct TCase {
        std::int32_t Code;
        const char* Value;
        std::string Line;
    };
    const TCase cases[] = {
        {0x0000, "00 00 00 00 00 00 D0 BF", ";" + Right("-0.25000000000", 26)},
        {0x2000, "00 00 00 00 00 00 29 40", ";" + Right("12.500000000000000", 26)},
        {0x4000, "00 00 00 00 00 00 F8 BF", ";" + Right("-1.50000000000", 26)},
        {0x7900, "00 00 00 00 00 00 29 40", ";" + Right("12.50", 13) + ";"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        TSource src;
        src.State.ReportCode = c.Code;
        std::string line;
        ConvertDemoValues(src.State, Bytes(c.Value), line);
        EXPECT_EQ(line, c.Line);
    }
}
