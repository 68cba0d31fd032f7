/*
 * Splits a header word into public fields through Decode, which the constructor and SetHeader both
 * run, and turns the indexes among them into display names from the four tables. The fields mirror
 * the last decoded word. Assigning HeaderWord directly leaves the others stale, so a new word has
 * to go through SetHeader.
 */
#pragma once

// The 16-bit measurement header word that opens every counter report, and its decoded settings.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::array<std::string_view, 7> ModeNames = {
    "Phase", "Phase Average", "Frequency", "Frequency Avg.", "Phase Difference", "Phase Avg Diff.", "Raw Data"};

// The steps run 1, 2, 5 in each decade, and entry i must agree with the milliseconds Decode
// computes for the same index: entry 14 is 50s, or 5 * 10^4 ms.
inline constexpr std::array<std::string_view, 20> IntervalNames = {
    "1ms", "2ms",  "5ms",  "10ms", "20ms", "50ms", "100ms", "200ms", "500ms", "1s",
    "2s",  "5s",   "10s",  "20s",  "50s",  "100s", "200s",  "500s",  "1000s", "2000s"};

inline constexpr std::array<std::string_view, 4> PPINames = {"default", "control PPI", "----", "used"};

inline constexpr std::array<std::string_view, 4> ScramblerNames = {"off", "Auto", "Trim", "used"};

class TOVNHeader {
public:
    explicit TOVNHeader(std::uint16_t word);
    virtual ~TOVNHeader() = default;

    void SetHeader(std::uint16_t word);
    virtual void Decode();

    std::string GetModeName() const;
    std::string GetIntervalName() const;
    std::string GetPPIName() const;
    std::string GetScramblerName() const;
    bool IsMeasurementHeader() const;

    bool Flag15 = false;
    std::int32_t IntervalMs = 0;
    std::uint16_t HeaderWord = 0;
    bool ModeValid = false;
    bool IntervalValid = false;
    std::uint8_t Mode = 0;
    std::int32_t IntervalIndex = 0;
    std::int32_t PPIValue = 0;
    bool ScaleBit = false;
    std::uint8_t Bit5Factor = 0;
    bool Bit4Set = false;
    bool Bit3Set = false;
    std::string KindText;
    double Scale = 0.0;
    std::uint8_t PPIIndex = 0;
    std::uint8_t ScramblerIndex = 0;
};
