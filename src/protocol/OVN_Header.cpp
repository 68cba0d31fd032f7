/*
 * Decodes a header word in one pass and keeps the results as plain state that the name getters
 * read afterwards. Bit 15 is split off as a flag. Mode and interval codes outside the accepted
 * ranges give an empty name instead of an index past a table.
 */
#include "protocol/OVN_Header.h"

// An override in a derived class does not run during construction, so such a class has to decode
// again itself.
TOVNHeader::TOVNHeader(std::uint16_t word) : HeaderWord(word) {
    TOVNHeader::Decode();
}

void TOVNHeader::SetHeader(std::uint16_t word) {
    HeaderWord = word;
    Decode();
}

void TOVNHeader::Decode() {
    const std::uint16_t w = HeaderWord;
    ModeValid = w != 0xFFFF;
    IntervalValid = w != 0xFFFF;

    Flag15 = (w & 0x8000) != 0;
    // The stored word loses bit 15 here, so decoding HeaderWord a second time would clear Flag15.
    HeaderWord = w & 0x7FFF;

    Mode = static_cast<std::uint8_t>((w >> 12) & 0x07);
    ModeValid = Mode < 7;

    const bool extended = (w & 0x0002) != 0;
    IntervalIndex = (w >> 8) & 0x0F;
    // The extended range continues the table: nibble 1 with bit 1 set gives index 14, which is
    // 50s. Nibble 0 is refused there, and 7 or more runs past the names.
    if ((IntervalIndex == 0 && extended) || IntervalIndex > 13) IntervalValid = false;
    if (extended) IntervalIndex += 13;
    if (IntervalIndex >= static_cast<std::int32_t>(IntervalNames.size())) IntervalValid = false;

    // Index at most 28, so 2 * 10^9 is the largest product and still fits.
    static constexpr std::int32_t steps125[3] = {1, 2, 5};
    IntervalMs = steps125[IntervalIndex % 3];
    for (int i = 0; i < IntervalIndex / 3; ++i) IntervalMs *= 10;

    PPIValue = (w >> 6) & 0x03;
    Bit5Factor = (w & 0x0020) ? 5 : 10;
    PPIIndex = static_cast<std::uint8_t>((w >> 6) & 0x03);
    Bit4Set = (w & 0x0010) != 0;
    ScramblerIndex = static_cast<std::uint8_t>((w >> 4) & 0x03);
    Bit3Set = (w & 0x0008) != 0;

    ScaleBit = (w & 0x0001) != 0;
    Scale = ScaleBit ? 100000.0 : 1000.0;

    if (w & 0x0004) {
        KindText = "BB";
        PPIValue = 0;
        Bit5Factor = 0;
        Scale = 1.0;
    } else {
        KindText = "NB";
    }
}

std::string TOVNHeader::GetModeName() const {
    return Mode < ModeNames.size() ? std::string(ModeNames[Mode]) : std::string();
}

std::string TOVNHeader::GetIntervalName() const {
    return IntervalValid ? std::string(IntervalNames[static_cast<std::size_t>(IntervalIndex)]) : std::string();
}

std::string TOVNHeader::GetPPIName() const {
    return std::string(PPINames[PPIIndex & 0x03]);
}

std::string TOVNHeader::GetScramblerName() const {
    return std::string(ScramblerNames[ScramblerIndex & 0x03]);
}

bool TOVNHeader::IsMeasurementHeader() const {
    return (HeaderWord & 0x7FFF) < 0x7000;
}
