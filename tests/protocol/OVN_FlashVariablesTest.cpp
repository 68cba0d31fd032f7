/*
 * Checks how a flash block, a byte string of 76 or 80 bytes, is read into a TOVN_FlashVariables
 * record and written back. A helper builds a known block; the tests read it, sometimes edit one
 * field, write it out and compare bytes at fixed offsets. Other tests cover the repair of bad
 * words, the refusal of wrong lengths, the texts made from type bits, equality and the packed-word
 * accessors. Writing follows a successful read, and the extended form has to be requested in
 * between.
 */
#include "protocol/OVN_FlashVariables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A block as a counter sends it: "PHM01", $00, $FF padding, recognisable bytes 40..47 and
// distinct numbers in every field.
std::string MakeBlock(std::size_t size = FlashBlockSize) {
    // The name field fills bytes 0..39: 5 + 1 + 34 = 40. Every later offset depends on that sum.
    std::string b = std::string("PHM01") + '\x00' + std::string(34, '\xFF');
    b += std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8); // 40..47
    // The explicit length keeps the zero bytes; without it the string would end at the first one.
    // Numbers are stored high byte first: 0x012C = 300.
    b += std::string("\x00\x00\x01\x2C", 4);                 // 48 Value48 = 300
    b += std::string("\xC0\xA8\x01\x0A", 4);                 // 52 192.168.1.10
    b += std::string("\xFF\xFF\xFF\x00", 4);                 // 56 255.255.255.0
    b += std::string("\xFF\xFF\xFF\xFF", 4);                 // 60 no gateway
    b += std::string("\x04\x00", 2);                         // 64 FixedWord
    b += std::string("\x00\x0B", 2);                         // 66 PHM, IVC, bit 3
    b += std::string("\x80\x00\x01\x23", 4);                 // 68 extended CAN id
    b += std::string("\x00\x00\x04\x56", 4);                 // 72
    // Only the extended size adds these four bytes; any other argument yields the 76-byte form, so
    // tests needing odd lengths resize the result themselves.
    if (size == FlashBlockSizeExtended) b += std::string("\xDE\xAD\xBE\xEF", 4);
    return b;
}

// Compares only the common length, so a caller must check separately that the sizes match.
std::vector<std::size_t> DifferingOffsets(const std::string& a, const std::string& b) {
    std::vector<std::size_t> diff;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) diff.push_back(i);
    return diff;
}

} // namespace

TEST(TOVN_FlashVariables, ReadsEveryFieldOfABlock) {
    TOVN_FlashVariables f;
    ASSERT_TRUE(f.ReadFromBlock(MakeBlock()));
    EXPECT_TRUE(f.Valid);
    EXPECT_EQ(f.ChangeFlags, 0);
    EXPECT_EQ(f.NickName, "PHM01");
    EXPECT_EQ(f.Value48.Value, 300);
    EXPECT_EQ(f.IPAddress.Text, "192.168.1.10");
    // 0xC0A8010A is above the int32 maximum, so the cast expresses the same bits as the negative
    // number the record holds.
    EXPECT_EQ(f.IPAddress.Value, static_cast<std::int32_t>(0xC0A8010A));
    EXPECT_EQ(f.SubnetMask.Text, "255.255.255.0");
    EXPECT_EQ(f.Gateway.Text, "");
    // Four $FF bytes mean no address: the text is empty while the number reads as -1.
    EXPECT_EQ(f.Gateway.Value, -1);
    EXPECT_EQ(f.FixedWord.Value, 1024);
    EXPECT_EQ(f.HardwareType.Value, 0x0B);
    EXPECT_EQ(f.HardFeature32, 0x0B);
    EXPECT_EQ(f.CANRxID.Value, static_cast<std::int32_t>(0x80000123));
    EXPECT_EQ(f.CANTxID.Value, 0x456);
    // A 76-byte block ends before offset 76, and the field then holds -1.
    EXPECT_EQ(f.Value76.Value, -1);
    EXPECT_FALSE(f.Extended);
}

TEST(TOVN_FlashVariables, UnchangedRecordWritesTheBlockBackByteForByte) {
    for (std::size_t size : {FlashBlockSize, FlashBlockSizeExtended}) {
        SCOPED_TRACE(size);
        const std::string block = MakeBlock(size);
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.ReadFromBlock(block));
        // Reading never sets the extended form; the user asks for it before writing.
        EXPECT_FALSE(f.Extended);
        // Must come between reading and writing: the flag selects the 80-byte output, and without
        // it the longer block could not compare equal.
        f.Extended = size == FlashBlockSizeExtended;
        std::string written;
        f.WriteToBlock(written);
        EXPECT_EQ(written, block);
    }
}

TEST(TOVN_FlashVariables, ChangingOneFieldChangesOnlyItsBytes) {
    struct Case {
        const char* name;
        void (*edit)(TOVN_FlashVariables&);
        std::vector<std::size_t> expected;
    };
    // "PHM02" differs from "PHM01" at offset 4 only. The longer name puts 'x' over the $00 at 5
    // and moves the terminator onto the $FF at 6. Type 0x49 fits the low byte at 67, so byte 66
    // stays zero.
    const Case cases[] = {
        {"nick name", [](TOVN_FlashVariables& f) { f.NickName = "PHM02"; }, {4}},
        {"longer nick name", [](TOVN_FlashVariables& f) { f.NickName = "PHM01x"; }, {5, 6}},
        {"hardware type", [](TOVN_FlashVariables& f) { EXPECT_TRUE(f.SetHardwareType(0x49)); }, {67}},
    };
    const std::string block = MakeBlock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.ReadFromBlock(block));
        c.edit(f);
        std::string written;
        f.WriteToBlock(written);
        ASSERT_EQ(written.size(), block.size());
        EXPECT_EQ(DifferingOffsets(block, written), c.expected);
        // Bytes 40..47 have to survive an edit elsewhere.
        EXPECT_EQ(written.substr(40, 8), block.substr(40, 8));
    }
}

TEST(TOVN_FlashVariables, NickNameRoundTripsThroughTheFortyByteField) {
    struct Case {
        std::string field;
        std::string name;
    };
    // The cases cover a padded name, 39 characters with the terminator in the last byte, 40
    // characters with no room for a terminator, and an empty name.
    const Case cases[] = {
        {std::string("ABCDE") + '\x00' + std::string(34, '\xFF'), "ABCDE"},
        {std::string(39, 'n') + '\x00', std::string(39, 'n')},
        {std::string(40, 'n'), std::string(40, 'n')},
        {std::string("\x00", 1) + std::string(39, '\xFF'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A field of any other length would shift everything behind it when replaced into the
        // block.
        ASSERT_EQ(c.field.size(), 40u);
        std::string block = MakeBlock();
        block.replace(0, 40, c.field);
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.ReadFromBlock(block));
        EXPECT_EQ(f.NickName, c.name);
        std::string written;
        f.WriteToBlock(written);
        EXPECT_EQ(written.substr(0, 40), c.field);
    }
    // An $FF ends the name as well; the name is written back with the usual $00 terminator.
    std::string block = MakeBlock();
    block.replace(0, 40, std::string("AB") + std::string(38, '\xFF'));
    TOVN_FlashVariables f;
    ASSERT_TRUE(f.ReadFromBlock(block));
    EXPECT_EQ(f.NickName, "AB");

    // A name over 40 characters is cut to 40 without a terminator, so it can't spill into byte 40
    // or lengthen the block.
    f.NickName = std::string(45, 'z');
    std::string written;
    f.WriteToBlock(written);
    EXPECT_EQ(written.substr(0, 40), std::string(40, 'z'));
    EXPECT_EQ(written.size(), FlashBlockSize);
}

TEST(TOVN_FlashVariables, InvalidHardwareTypeAndFixedWordAreRepairedAndFlagged) {
    struct Case {
        std::string hardware;
        std::string fixed;
        std::uint16_t flags;
        std::uint16_t type;
    };
    // A type whose low byte is zero (0x0000, 0x0100) becomes 0xFFFF and is flagged, while a stored
    // 0xFFFF is kept unflagged. A fixed word other than 0x0400 becomes 1024. With both bad, the
    // flags are combined.
    const Case cases[] = {
        {std::string("\x00\x00", 2), std::string("\x04\x00", 2), FlashChangedHardwareType, 0xFFFF},
        {std::string("\x01\x00", 2), std::string("\x04\x00", 2), FlashChangedHardwareType, 0xFFFF},
        {std::string("\xFF\xFF", 2), std::string("\x04\x00", 2), 0, 0xFFFF},
        {std::string("\x00\xFF", 2), std::string("\x04\x00", 2), 0, 0x00FF},
        {std::string("\x00\x01", 2), std::string("\x00\x50", 2), FlashChangedFixedWord, 0x0001},
        {std::string("\x00\x00", 2), std::string("\xFF\xFF", 2), FlashChangedFixedWord | FlashChangedHardwareType,
         0xFFFF},
    };
    for (const auto& c : cases) {
        std::string block = MakeBlock();
        block.replace(64, 2, c.fixed);
        block.replace(66, 2, c.hardware);
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.ReadFromBlock(block));
        SCOPED_TRACE(testing::Message() << std::hex << "type 0x" << c.type);
        EXPECT_EQ(f.ChangeFlags, c.flags);
        EXPECT_EQ(f.HardwareType.Value, c.type);
        EXPECT_EQ(f.FixedWord.Value, 1024);
        // Writing puts out the repaired values, not the bytes that were read.
        std::string written;
        f.WriteToBlock(written);
        EXPECT_EQ(written.substr(64, 2), std::string("\x04\x00", 2));
        // Plain char may be signed, in which case $FF would compare as -1 without the cast.
        EXPECT_EQ(static_cast<std::uint8_t>(written[66]), c.type >> 8);
        EXPECT_EQ(static_cast<std::uint8_t>(written[67]), c.type & 0xFF);
        if (c.type == 0xFFFF) {
            EXPECT_EQ(f.GetHardwareTypeText(), "unknown");
            EXPECT_EQ(f.GetOptionText(), "unknown");
        }
    }
}

TEST(TOVN_FlashVariables, SetHardwareTypeAcceptsOneTo255) {
    struct Case {
        std::uint16_t word;
        bool accepted;
        std::uint16_t stored;
    };
    // The result alone doesn't tell what was stored: 0xFFFF is accepted but leaves the block's
    // 0x0B in place, while 0 and 256 return false and are stored all the same.
    const Case cases[] = {{0xFFFF, true, 0x0B}, {0, false, 0}, {1, true, 1}, {255, true, 255}, {256, false, 256}};
    for (const auto& c : cases) {
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.ReadFromBlock(MakeBlock()));
        EXPECT_EQ(f.SetHardwareType(c.word), c.accepted) << c.word;
        EXPECT_EQ(f.HardwareType.Value, c.stored) << c.word;
    }
}

TEST(TOVN_FlashVariables, HardwareAndOptionTextsFollowTheTypeBits) {
    struct Case {
        std::uint16_t type;
        const char* hardware;
        const char* option;
    };
    // Bit 0 gives PHM in both texts. With it clear, bit 3 selects ZR9 over IVC as hardware: 0x0A
    // gives "ZR9, U", 0x02 gives "IVC, U". Type 0x08 has neither bit 0 nor bit 1, so its option
    // text starts with an empty part. 0xF5 sets bits 0, 2 and 4 to 7.
    const Case cases[] = {
        {0x0B, "PHM, U", "PHM, IVC, serial"},
        {0x01, "PHM", "PHM"},
        {0x08, "ZR9", ", serial"},
        {0x0A, "ZR9, U", "IVC, IVC, serial"},
        {0x02, "IVC, U", "IVC, IVC"},
        {0xF5, "PHM, S, Bit4, Bit5, Bit6, Bit7", "PHM, VBX, analog, CAN, static IP, Bit7"},
    };
    for (const auto& c : cases) {
        TOVN_FlashVariables f;
        ASSERT_TRUE(f.SetHardwareType(c.type));
        EXPECT_EQ(f.GetHardwareTypeText(), c.hardware) << c.type;
        EXPECT_EQ(f.GetOptionText(), c.option) << c.type;
    }
}

TEST(TOVN_FlashVariables, BlocksOfOtherLengthsAreRefused) {
    for (std::size_t size : {0, 1, 40, 75, 77, 79, 81, 200}) {
        // Starting from a well-formed block leaves the length as the reason for refusal at 75, 77
        // or 79 bytes.
        std::string block = MakeBlock(FlashBlockSizeExtended);
        block.resize(size, '\x00');
        TOVN_FlashVariables f;
        // A refused read also has to clear what the record held before.
        f.NickName = "stale";
        EXPECT_FALSE(f.ReadFromBlock(block)) << size;
        EXPECT_FALSE(f.Valid);
        EXPECT_EQ(f.NickName, "");
        EXPECT_EQ(f.HardwareType.Value, 0xFFFF);
    }
}

TEST(TOVN_FlashVariables, EqualsComparesValuesOnly) {
    TOVN_FlashVariables a;
    ASSERT_TRUE(a.ReadFromBlock(MakeBlock()));
    TOVN_FlashVariables b = a;
    // None of these five members takes part in the comparison, not even the address bytes, whose
    // text and number stay as read.
    b.Valid = false;
    b.ChangeFlags = 0xFFFF;
    b.Extended = true;
    b.FixedWord.Value = 7;
    b.IPAddress.Bytes = {1, 2, 3, 4};
    EXPECT_TRUE(a.Equals(b));

    const std::vector<void (*)(TOVN_FlashVariables&)> edits = {
        [](TOVN_FlashVariables& f) { f.NickName += "x"; },
        [](TOVN_FlashVariables& f) { f.Gateway.Text = "10.0.0.1"; },
        [](TOVN_FlashVariables& f) { f.CANTxID.Value = 1; },
        [](TOVN_FlashVariables& f) { f.SetBaudRate(9600); },
        [](TOVN_FlashVariables& f) { f.StoredHostName = "host"; },
        [](TOVN_FlashVariables& f) { f.SetPPIUser(true); },
        [](TOVN_FlashVariables& f) { f.ModuleItem8 = 3; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each edit gets a fresh copy, so a difference can't come from an earlier one.
        TOVN_FlashVariables c = a;
        edits[i](c);
        EXPECT_FALSE(a.Equals(c)) << "edit " << i;
    }
}

TEST(TOVN_FlashVariables, PPIWordAndBaudRateAccessorsKeepTheOtherBits) {
    TOVN_FlashVariables f;
    // The steps below build on this word, so their order matters. Only the low four bits of 0x13
    // are taken, and they land in bits 16..19: 0x7FF0FFFF becomes 0x7FF3FFFF.
    f.PPIWord = static_cast<std::int32_t>(0x7FF0FFFF);
    f.SetPPIInterval(0x13);
    EXPECT_EQ(f.GetPPIInterval(), 3);
    EXPECT_EQ(f.PPIWord, static_cast<std::int32_t>(0x7FF3FFFF));
    // The bits of 0x18001 above the offset are dropped: it reads back as 1 and the interval 3
    // survives.
    f.SetPPIOffset(0x18001);
    EXPECT_EQ(f.GetPPIOffset(), 1);
    EXPECT_TRUE(f.GetPPIUser());
    f.SetPPIUser(false);
    EXPECT_EQ(f.PPIWord, static_cast<std::int32_t>(0x7FF30001));

    // The rate is kept in hundreds, rounded down: 115299 / 100 = 1152, read back as 115200.
    f.SetBaudRate(115299);
    EXPECT_EQ(f.GetBaudRate(), 115200u);
    EXPECT_EQ(f.BaudRate100, 1152u);

    // The result is the top byte of the word, 0x7F, rather than a plain 0 or 1.
    f.HardFeature32 = static_cast<std::int32_t>(0x7F000001);
    EXPECT_EQ(f.IsStartUserDefined(), 0x7F);
}
