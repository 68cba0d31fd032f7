/*
 * Supplies a session that gets its samples from the test instead of a device. Feed builds report
 * lines of noisy frequencies and passes them to a real TPHM_DataManagement, which windows reach
 * through GetDataManager or the counter parts. TAllanPartsScope registers itself and a lookup
 * function in global hooks, so questions about a TAllanTestSession are answered from that session.
 * The scope object has to exist for as long as such windows ask.
 */
#pragma once

// A counter-like session whose phase data manager is the real one, fed with
// frequency report lines, for the Allan windows.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/PHM_DataFixture.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildWin.h"
#include "views/tables/TextWinCounter.h"

class TAllanTestSession : public TSessionItem {
public:
    explicit TAllanTestSession(int index) {
        // Made before BaseCreate, so GetDataManager has an object to return from then on.
        PHM = std::make_shared<TPHM_DataManagement>(-1, index, false);
        BaseCreate(-1, index);
    }
    // BaseDestroy runs while PHM is still alive, because members are destroyed after this body.
    ~TAllanTestSession() override { BaseDestroy(); }

    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    TDataManagement* GetDataManager() override { return PHM.get(); }
    void AddError(std::int32_t, std::int32_t, const std::string&) override {}
    void AddInfo(std::int32_t, std::int32_t, const std::string&) override {}
    void AddWarning(std::int32_t, std::int32_t, const std::string&) override {}
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    void Debug(std::string&, std::int32_t) override {}
    void DebugFlags(bool, bool) override {}
    bool OpenDevice(std::string&) override { return true; }
    void CloseDevice(bool) override {}
    bool GetReport() override { return false; }

    void SetParams(const std::string& openString, const std::string& friendlyName, TColor color = 0x0000FF) {
        SetOpenParams(openString, 0, color, friendlyName);
    }

    // Samples of noisy frequencies (kHz around 10 MHz) on Channels channels at 1 s.
    void Feed(int samples, int channels, std::uint16_t header = phmtest::CFrequency1s) {
        // Channels get different offsets: the first lies at 10000.00001 kHz and the second at
        // 10000.00002, with a noise deviation of 0.000001. Time advances 1000 ms per sample
        // whatever the header, and a second call goes on where the first stopped.
        std::normal_distribution<double> noise(0.0, 1e-6);
        for (int s = 0; s < samples; ++s) {
            std::vector<double> kHz;
            for (int c = 0; c < channels; ++c)
                kHz.push_back(10000.0 * (1.0 + (c + 1) * 1e-9) + noise(FGen));
            PHM->ExtractData(phmtest::FrequencyLine(header, kHz), (FMs += 1000));
        }
    }

    std::shared_ptr<TPHM_DataManagement> PHM;
    // The counter shows only its interval-counter part.
    bool IVCOnly = false;

private:
    // A fixed seed, so the noise repeats from run to run.
    std::mt19937_64 FGen{11};
    std::int64_t FMs = 0;
};

// Installs the counter answers for TAllanTestSession while it lives.
class TAllanPartsScope : public TCounterViewAccess {
public:
    TAllanPartsScope() {
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            // A session of another class gets a default TCounterParts.
            if (auto* counter = dynamic_cast<TAllanTestSession*>(session)) {
                parts.Session = counter;
                parts.PHM = counter->PHM.get();
            }
            return parts;
        });
        SetCounterViewAccess(this);
    }
    ~TAllanPartsScope() override {
        // Sets the hooks to null instead of restoring earlier ones, so two scopes must not
        // overlap.
        SetCounterViewAccess(nullptr);
        SetCounterPartsFunc(nullptr);
    }
    TAllanPartsScope(const TAllanPartsScope&) = delete;
    TAllanPartsScope& operator=(const TAllanPartsScope&) = delete;

    bool ShowsOnlyPHM(TSessionItem&) override { return false; }
    bool ShowsOnlyIVC(TSessionItem& session) override {
        const auto* counter = dynamic_cast<const TAllanTestSession*>(&session);
        return counter && counter->IVCOnly;
    }
    TSessionItem* IVCSession(TSessionItem& session) override { return &session; }
    TOVN_ChannelData IVCChannels(TSessionItem&, bool) override { return TOVN_ChannelData(); }
    std::string IVCVirtualDescription(TSessionItem&) override { return std::string(); }
    bool RSXActive(TSessionItem&, std::int32_t) override { return false; }
};
