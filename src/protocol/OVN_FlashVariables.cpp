/*
 * Translates a flash block of settings to and from TOVN_FlashVariables and gives access to values
 * packed into single words. ReadFromBlock takes the fields from fixed offsets, replaces words it
 * cannot accept and notes that in ChangeFlags. WriteToBlock appends the fields in the same order,
 * so the two must change together. Numeric fields are held twice, as the raw bytes that are
 * written back and as a decoded value. The PPI and baud rate accessors work on members that the
 * block does not carry.
 */
#include "protocol/OVN_FlashVariables.h"

#include <algorithm>

#include "core/OVN_Utils.h"

namespace {

constexpr std::size_t NickNameSize = 40;

// What each bit of the hardware type adds: as hardware of a ColdFire device, as options of a
// network module. Bits 0 (and 3 for the hardware) only name the device kind.
constexpr std::array<const char*, 8> HardwareBitTexts = {"", ", U", ", S", "", ", Bit4", ", Bit5", ", Bit6", ", Bit7"};
constexpr std::array<const char*, 8> OptionBitTexts = {"",       ", IVC", ", VBX",       ", serial",
                                                       ", analog", ", CAN", ", static IP", ", Bit7"};

template <std::size_t N>
void ReadRaw(const std::string& block, std::size_t offset, std::array<std::uint8_t, N>& raw) {
    // The array's size decides how many bytes are read. Nothing is bounds-checked here; the size
    // test at the start of ReadFromBlock has to cover the offsets.
    for (std::size_t i = 0; i < N; ++i) raw[i] = static_cast<std::uint8_t>(block[offset + i]);
}

std::int32_t BigEndian32(const std::array<std::uint8_t, 4>& b) {
    return static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                     (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
}

void ReadLong(const std::string& block, std::size_t offset, TFlashLong& item) {
    ReadRaw(block, offset, item.Bytes);
    item.Value = BigEndian32(item.Bytes);
}

void ReadIPv4(const std::string& block, std::size_t offset, TFlashIPv4& item) {
    ReadRaw(block, offset, item.Bytes);
    item.Value = BigEndian32(item.Bytes);
    const std::string raw = block.substr(offset, 4);
    // Four FF bytes count as no address and give an empty text. The raw bytes stay FF, so writing
    // the block restores them.
    item.Text = raw == std::string(4, '\xFF') ? std::string() : BytesToIPv4(raw);
}

void ReadWord(const std::string& block, std::size_t offset, TFlashWord& item) {
    ReadRaw(block, offset, item.Bytes);
    item.Value = static_cast<std::uint16_t>((item.Bytes[0] << 8) | item.Bytes[1]);
}

// Keeps both forms in step, since WriteToBlock uses only the bytes: 1024 becomes 04 00.
void SetWord(TFlashWord& item, std::uint16_t value) {
    item.Value = value;
    item.Bytes = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

template <std::size_t N>
void Put(std::string& block, const std::array<std::uint8_t, N>& raw) {
    block.append(reinterpret_cast<const char*>(raw.data()), N);
}

} // namespace

void TOVN_FlashVariables::Clear() {
    *this = TOVN_FlashVariables{};
}

bool TOVN_FlashVariables::ReadFromBlock(const std::string& Block) {
    // Clearing first means a block of the wrong size leaves default values behind, not those of an
    // earlier read.
    Clear();
    if (Block.size() != FlashBlockSize && Block.size() != FlashBlockSizeExtended) return false;

    // The name ends at the first 00 or FF; with neither found, the minimum turns npos into 40. The
    // explicit length 2 keeps the zero byte in the search set.
    const std::size_t nameEnd = std::min(Block.find_first_of(std::string("\x00\xFF", 2)), NickNameSize);
    NickName = Block.substr(0, nameEnd);
    ReadRaw(Block, 40, Bytes40);

    ReadLong(Block, 48, Value48);
    ReadIPv4(Block, 52, IPAddress);
    ReadIPv4(Block, 56, SubnetMask);
    ReadIPv4(Block, 60, Gateway);

    ReadWord(Block, 64, FixedWord);
    if (FixedWord.Value != 1024) {
        SetWord(FixedWord, 1024);
        ChangeFlags |= FlashChangedFixedWord;
    }

    ReadWord(Block, 66, HardwareType);
    // 0 and words from 256 to 0xFFFE are refused and become 0xFFFF, the mark for unknown.
    if (!SetHardwareType(HardwareType.Value)) {
        SetWord(HardwareType, 0xFFFF);
        ChangeFlags |= FlashChangedHardwareType;
    }
    // Taken after the correction above, so it can be 0xFFFF but not a refused word.
    HardFeature32 = HardwareType.Value;

    ReadLong(Block, 68, CANRxID);
    ReadLong(Block, 72, CANTxID);
    if (Block.size() > FlashBlockSize) ReadLong(Block, 76, Value76);

    Valid = true;
    return true;
}

void TOVN_FlashVariables::WriteToBlock(std::string& Block) const {
    Block.clear();
    Block.reserve(FlashBlockSizeExtended);
    Block = NickName.substr(0, NickNameSize);
    // A short name gets one zero byte and then FF up to 40 bytes: "ABC" is followed by 00 and 36
    // times FF. A name of 40 characters has no terminator.
    if (Block.size() < NickNameSize) {
        Block.push_back('\x00');
        Block.resize(NickNameSize, '\xFF');
    }
    Put(Block, Bytes40);
    Put(Block, Value48.Bytes);
    Put(Block, IPAddress.Bytes);
    Put(Block, SubnetMask.Bytes);
    Put(Block, Gateway.Bytes);
    Put(Block, FixedWord.Bytes);
    Put(Block, HardwareType.Bytes);
    Put(Block, CANRxID.Bytes);
    Put(Block, CANTxID.Bytes);
    if (Extended) Put(Block, Value76.Bytes);
}

bool TOVN_FlashVariables::Equals(const TOVN_FlashVariables& Other) const {
    // Bytes40, FixedWord, Valid and ChangeFlags take no part, so objects differing only there are
    // equal. Addresses are compared by their text.
    return NickName == Other.NickName && Value48.Value == Other.Value48.Value &&
           IPAddress.Text == Other.IPAddress.Text && SubnetMask.Text == Other.SubnetMask.Text &&
           Gateway.Text == Other.Gateway.Text && HardwareType.Value == Other.HardwareType.Value &&
           CANRxID.Value == Other.CANRxID.Value && CANTxID.Value == Other.CANTxID.Value &&
           Value76.Value == Other.Value76.Value && ModuleItem8 == Other.ModuleItem8 &&
           HardFeature32 == Other.HardFeature32 && BaudRate100 == Other.BaudRate100 &&
           StoredHostName == Other.StoredHostName && PPIWord == Other.PPIWord;
}

bool TOVN_FlashVariables::SetHardwareType(std::uint16_t Word) {
    if (Word == 0xFFFF) return true;
    // The word is stored even when the result is false; the caller has to replace it, as
    // ReadFromBlock does. 0xFFFF passes without being stored.
    SetWord(HardwareType, Word);
    return Word >= 1 && Word <= 255;
}

std::string TOVN_FlashVariables::GetHardwareTypeText() const {
    if (HardwareType.Value == 0xFFFF) return "unknown";
    // The first matching kind gives the name. The parentheses are needed because + binds tighter
    // than the conditional operator.
    return (IsPHM() ? "PHM" : IsZR9() ? "ZR9" : IsIVC() ? "IVC" : "") + BitTexts(HardwareBitTexts);
}

std::string TOVN_FlashVariables::GetOptionText() const {
    if (HardwareType.Value == 0xFFFF) return "unknown";
    return (IsPHM() ? "PHM" : IsIVC() ? "IVC" : "") + BitTexts(OptionBitTexts);
}

std::string TOVN_FlashVariables::BitTexts(const std::array<const char*, 8>& texts) const {
    std::string text;
    // Bits 1 and 2 together add ", U, S" from the hardware table and ", IVC, VBX" from the option
    // table.
    for (int bit = 0; bit < 8; ++bit)
        if (Bit(bit)) text += texts[static_cast<std::size_t>(bit)];
    return text;
}

std::uint8_t TOVN_FlashVariables::IsStartUserDefined() const {
    // The top byte is moved down as unsigned, so a negative value does not drag its sign along.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(HardFeature32) >> 24);
}

std::int32_t TOVN_FlashVariables::GetPPIInterval() const {
    return (PPIWord >> 16) & 0x0F;
}

void TOVN_FlashVariables::SetPPIInterval(std::int32_t Value) {
    // PPIWord holds the offset in bits 0 to 14, the user flag in bit 15 and the interval in bits
    // 16 to 19. Each setter leaves the other bits alone. Values above 15 lose their upper bits: 18
    // is stored as 2.
    PPIWord = (PPIWord & ~0x000F0000) | ((Value & 0x0F) << 16);
}

std::int32_t TOVN_FlashVariables::GetPPIOffset() const {
    return PPIWord & 0x7FFF;
}

void TOVN_FlashVariables::SetPPIOffset(std::int32_t Value) {
    // Only 15 bits are kept, so 40000 would be stored as 7232 and the user flag stays untouched.
    PPIWord = (PPIWord & ~0x7FFF) | (Value & 0x7FFF);
}

bool TOVN_FlashVariables::GetPPIUser() const {
    return (PPIWord & 0x8000) != 0;
}

void TOVN_FlashVariables::SetPPIUser(bool Value) {
    PPIWord = Value ? (PPIWord | 0x8000) : (PPIWord & ~0x8000);
}

std::uint32_t TOVN_FlashVariables::GetBaudRate() const {
    return BaudRate100 * 100u;
}

void TOVN_FlashVariables::SetBaudRate(std::uint32_t Value) {
    // The rate is kept in units of 100 and the remainder is dropped: 115200 comes back unchanged,
    // 9650 comes back as 9600.
    BaudRate100 = Value / 100u;
}
