#pragma once

// What all simulated counters and played-back files of the process share: the
// simulated flash image, the two demo switches, the serial-number counters and
// the random generator of the simulated noise. One guarded object, so that the
// simulator threads, the command senders and the sources that create devices
// may reach it at the same time, and tests can put it back to its start state.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

class TOVN_SimulState {
public:
    static constexpr std::size_t FlashImageSize = 640;
    static constexpr std::size_t FlashBlockSize = 128;
    static constexpr std::int32_t FirstSimulSerial = 0x10000000;
    static constexpr std::int32_t FirstFileSerial = 0x11000000;

    TOVN_SimulState();
    TOVN_SimulState(const TOVN_SimulState&) = delete;
    TOVN_SimulState& operator=(const TOVN_SimulState&) = delete;

    // Zero flash, both switches on, both counters at their start values and a
    // generator seeded afresh (from the system when seed is 0).
    void Reset(std::uint64_t seed = 0);
    void Seed(std::uint64_t seed);

    void SetDemoOptions(bool dgx, bool ivc);
    bool DemoDGX() const;
    bool DemoIVC() const;

    // Each call gives the counter's next value: the first is one above the start.
    std::int32_t NextSimulSerial();
    std::int32_t NextFileSerial();

    // Bytes beyond the image are cut off, never written or read.
    void WriteFlash(std::size_t offset, const std::string& bytes);
    std::string ReadFlash(std::size_t offset, std::size_t count) const;

    // A normally distributed value with mean 0 and standard deviation sigma.
    double Gauss(double sigma);

private:
    mutable std::mutex FLock;
    std::string FFlash;
    bool FDemoDGX = true;
    bool FDemoIVC = true;
    std::int32_t FSimulSerial = FirstSimulSerial;
    std::int32_t FFileSerial = FirstFileSerial;
    std::mt19937_64 FRandom;
};

// The one object of the process.
TOVN_SimulState& SimulState();
