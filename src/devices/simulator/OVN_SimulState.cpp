/*
 * Keeps the simulator's flash image, demo switches, serial counters and random generator behind
 * one mutex. Callers reach the object through SimulState(), and each accessor takes the lock
 * itself, so none may be called by code that already holds it. Construction runs Reset with seed
 * 0, which draws a seed from the system.
 */
#include "devices/simulator/OVN_SimulState.h"

#include <algorithm>
#include <cmath>

TOVN_SimulState::TOVN_SimulState() { Reset(); }

void TOVN_SimulState::Reset(std::uint64_t seed)
{
    // Drawn before the lock is taken. Seed, unlike Reset, uses a 0 as it stands.
    if (seed == 0)
        seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    std::lock_guard<std::mutex> g(FLock);
    FFlash.assign(FlashImageSize, '\0');
    FDemoDGX = true;
    FDemoIVC = true;
    FSimulSerial = FirstSimulSerial;
    FFileSerial = FirstFileSerial;
    FRandom.seed(seed);
}

void TOVN_SimulState::Seed(std::uint64_t seed)
{
    std::lock_guard<std::mutex> g(FLock);
    FRandom.seed(seed);
}

void TOVN_SimulState::SetDemoOptions(bool dgx, bool ivc)
{
    std::lock_guard<std::mutex> g(FLock);
    FDemoDGX = dgx;
    FDemoIVC = ivc;
}

bool TOVN_SimulState::DemoDGX() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FDemoDGX;
}

bool TOVN_SimulState::DemoIVC() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FDemoIVC;
}

std::int32_t TOVN_SimulState::NextSimulSerial()
{
    std::lock_guard<std::mutex> g(FLock);
    return ++FSimulSerial;
}

std::int32_t TOVN_SimulState::NextFileSerial()
{
    std::lock_guard<std::mutex> g(FLock);
    return ++FFileSerial;
}

void TOVN_SimulState::WriteFlash(std::size_t offset, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(FLock);
    if (offset >= FFlash.size())
        return;
    // Cuts the write at the end of the image: 100 bytes at offset 600 of 640 leave n = 40.
    // Replacing n bytes by n keeps the image's length.
    const std::size_t n = std::min(bytes.size(), FFlash.size() - offset);
    FFlash.replace(offset, n, bytes, 0, n);
}

std::string TOVN_SimulState::ReadFlash(std::size_t offset, std::size_t count) const
{
    std::lock_guard<std::mutex> g(FLock);
    if (offset >= FFlash.size())
        return {};
    return FFlash.substr(offset, count);
}

double TOVN_SimulState::Gauss(double sigma)
{
    // Polar method, in extended precision.
    std::uniform_real_distribution<long double> uniform(-1.0L, 1.0L);
    long double u = 0;
    long double s = 0;
    {
        std::lock_guard<std::mutex> g(FLock);
        // Points outside the unit circle are drawn again, and so is s = 0, since the result takes
        // log(s) and divides by s.
        do {
            u = uniform(FRandom);
            const long double v = uniform(FRandom);
            s = u * u + v * v;
        } while (s >= 1.0L || s == 0.0L);
    }
    return static_cast<double>(static_cast<long double>(sigma) * u * std::sqrt(-2.0L * std::log(s) / s));
}

TOVN_SimulState& SimulState()
{
    static TOVN_SimulState state;
    return state;
}
