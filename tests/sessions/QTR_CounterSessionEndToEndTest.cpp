// The whole road on the real simulator: the session opens it through the source
// layer, the report thread polls the session, and samples arrive in the data
// manager.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/QTR_Sync.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"

namespace {

TEST(CounterSessionEndToEnd, SimulatorSamplesReachTheDataManagerThroughTheReportThread) {
    Multi_Finalize();
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    CreateSyncList();
    {
        TSessionRegistry registry;
        auto owned = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        TOVNSessionItem& s = *owned;
        s.SetOpenParams("DemoData", ctDemoNone, 0, "");
        s.DemoRate = 6; // 100 ms
        std::string error;
        ASSERT_TRUE(s.OpenDevice(error)) << error;
        registry.Add(std::move(owned));

        constexpr std::int32_t wanted = 5;
        std::int32_t samples = 0;
        {
            TQTR_ReportThread thread(&event, registry);
            // The bound only keeps a broken build from hanging the run.
            for (int round = 0; round < 6000 && samples < wanted; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                samples = s.PHM_DM->GetSampleCount(-1, hsNone);
            }
        }
        EXPECT_GE(samples, wanted);
        EXPECT_EQ(s.PHM_DM->GetChannelCount(), 4);
        EXPECT_TRUE(s.Connected);
        EXPECT_GT(s.FDeviceMs, 0);
        s.CloseDevice(true);
        EXPECT_FALSE(s.Connected);
    }
    FreeSyncList();
    Multi_Finalize();
}

} // namespace
