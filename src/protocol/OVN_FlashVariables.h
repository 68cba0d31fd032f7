#pragma once

// A device's flash configuration block (76 bytes, 80 in the extended form), kept both as the raw
// block bytes and as values, so that a block written back changes only what the user edited.

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::size_t FlashBlockSize = 76;
inline constexpr std::size_t FlashBlockSizeExtended = 80;
inline constexpr std::uint16_t FlashChangedHardwareType = 0x0020;
inline constexpr std::uint16_t FlashChangedFixedWord = 0x0200;

// A 32-bit block number: its raw bytes (block order) and its value.
struct TFlashLong {
    std::array<std::uint8_t, 4> Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    std::int32_t Value = -1;
};

// An IPv4 block item: dotted text (empty for none), raw bytes and value.
struct TFlashIPv4 {
    std::string Text;
    std::array<std::uint8_t, 4> Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    std::int32_t Value = -1;
};

struct TFlashWord {
    std::uint16_t Value = 0;
    std::array<std::uint8_t, 2> Bytes{0, 0};
};

struct TOVN_FlashVariables {
    bool Valid = false;
    std::uint16_t ChangeFlags = 0;
    std::uint8_t Reserved = 0;
    std::string NickName;
    TFlashLong Value48;
    TFlashIPv4 IPAddress;
    TFlashIPv4 SubnetMask;
    TFlashIPv4 Gateway;
    TFlashWord FixedWord{1024, {0x04, 0x00}};
    TFlashWord HardwareType{0xFFFF, {0xFF, 0xFF}};
    TFlashLong CANRxID;
    TFlashLong CANTxID;
    TFlashLong Value76;
    bool Extended = false;
    std::int32_t ModuleItem8 = 0;
    std::int32_t HardFeature32 = 0;
    std::uint32_t BaudRate100 = 0;
    std::string StoredHostName;
    std::int32_t PPIWord = 0;
    // Block bytes 40 to 47 carry nothing we interpret; they go back to the device as they came.
    std::array<std::uint8_t, 8> Bytes40{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    void Clear();
    // False (and the record stays cleared) for a block that is neither 76 nor 80 bytes long.
    bool ReadFromBlock(const std::string& Block);
    void WriteToBlock(std::string& Block) const;
    bool Equals(const TOVN_FlashVariables& Other) const;

    bool SetHardwareType(std::uint16_t Word);
    std::string GetHardwareTypeText() const;
    std::string GetOptionText() const;

    bool IsPHM() const { return Bit(0); }
    bool IsIVC() const { return Bit(1); }
    bool HasBit2() const { return Bit(2); }
    bool IsZR9() const { return Bit(3); }
    bool HasSerialOption() const { return Bit(3); }
    bool HasBit4() const { return Bit(4); }
    bool HasAnalogOption() const { return Bit(4); }
    bool HasBit5() const { return Bit(5); }
    bool HasCANOption() const { return Bit(5); }
    bool HasBit6() const { return Bit(6); }
    bool HasStaticIP() const { return Bit(6); }
    bool HasBit7() const { return Bit(7); }

    std::uint8_t IsStartUserDefined() const;
    std::int32_t GetPPIInterval() const;
    void SetPPIInterval(std::int32_t Value);
    std::int32_t GetPPIOffset() const;
    void SetPPIOffset(std::int32_t Value);
    bool GetPPIUser() const;
    void SetPPIUser(bool Value);
    std::uint32_t GetBaudRate() const;
    void SetBaudRate(std::uint32_t Value);

private:
    bool Bit(int n) const { return (HardwareType.Value >> n) & 1; }
    std::string BitTexts(const std::array<const char*, 8>& texts) const;
};
