// A counter session shared by the two threads that meet in it all day: the
// report thread feeds it a 1 ms stream of the simulator (phases, digital
// inputs, interval-counter frames) while the GUI thread opens, resets, reads and
// sets up its data managers, as windows, menus and dialogs do. Each case runs a
// few seconds; in the thread-checking build an unguarded access on either side
// is reported and fails the suite.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/OVN_CommonTypes.h"
#include "core/OVN_RSXSettings.h"
#include "core/QTR_Sync.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "fakes/TempFolder.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"

namespace {

using namespace std::chrono_literals;

struct TGuiAction {
    const char* Name;
    // One round of what the GUI thread does; Round counts from 0.
    std::function<void(TOVNSessionItem& s, int round)> Run;
};

void PrintTo(const TGuiAction& action, std::ostream* os) {
    *os << action.Name;
}

class CounterSessionThreads : public ::testing::TestWithParam<TGuiAction> {
protected:
    void SetUp() override {
        Multi_Finalize();
        Multi_Initialize();
        Multi_SetReceiveEvent(&Event, 0);
        CreateSyncList();
        CreateSessionLists();
        auto owned = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        Session = owned.get();
        Session->SetOpenParams("DemoData", ctDemoNone, 0, "");
        Session->DemoRate = 0; // 1 ms
        std::string error;
        ASSERT_TRUE(Session->OpenDevice(error)) << error;
        GetSessionRegistry()->Add(std::move(owned));
        Thread = std::make_unique<TQTR_ReportThread>(&Event, *GetSessionRegistry());
    }
    void TearDown() override {
        Thread.reset();
        if (Session) Session->CloseDevice(true);
        FreeSessionLists();
        FreeSyncList();
        Multi_Finalize();
    }

    TOVN_Event Event;
    TOVNSessionItem* Session = nullptr;
    std::unique_ptr<TQTR_ReportThread> Thread;
};

TEST_P(CounterSessionThreads, GuiThreadWorksOnTheDataManagersWhileTheReportThreadFeedsThem) {
    TOVNSessionItem& s = *Session;
    // The stream is running before the GUI starts on it.
    for (int i = 0; i < 2000 && s.PHM_DM->GetSampleCount(-1, hsNone) < 10; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(s.PHM_DM->GetSampleCount(-1, hsNone), 10);

    const auto end = std::chrono::steady_clock::now() + 3s;
    int rounds = 0;
    std::int64_t lastMs = s.PHM_DM->GetDeviceMs();
    int advanced = 0;
    while (std::chrono::steady_clock::now() < end) {
        GetParam().Run(s, rounds++);
        const std::int64_t ms = s.PHM_DM->GetDeviceMs();
        if (ms != lastMs) ++advanced;
        lastMs = ms;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(rounds, 100);
    // The report thread kept delivering.
    EXPECT_GT(advanced, 10) << rounds << " rounds";
}

TRSXSettings RSXOf(int round) {
    TRSXSettings rsx;
    rsx.Channels[0].NominalFrequency = 10e6;
    rsx.Channels[0].LOFrequency = 10e6 + round % 7;
    rsx.Channels[0].Active = true;
    rsx.ActiveCount = 1;
    rsx.Calculate();
    return rsx;
}

const TGuiAction CActions[] = {
    // The main window opens a source again: its data managers are reset and
    // told that the device was opened.
    {"OpenAgain",
     [](TOVNSessionItem& s, int round) {
         if (round % 60 != 59) return;
         s.CloseDevice(false);
         s.PHM_DM->Reset();
         s.IVC_DM->Reset();
         std::string error;
         EXPECT_TRUE(s.OpenDevice(error)) << error;
     }},
    // The reset actions of the menus and the Allan windows.
    {"Reset",
     [](TOVNSessionItem& s, int round) {
         switch (round % 5) {
         case 0:
             s.PHM_DM->Reset();
             break;
         case 1:
             s.PHM_DM->ResetAllan();
             break;
         case 2:
             s.PHM_DM->ResetAllanPersist(-1);
             break;
         case 3:
             s.PHM_DM->ResetPhaseDiff();
             break;
         default:
             s.IVC_DM->Reset();
             break;
         }
     }},
    // A display tick of the windows: tables, plots, Allan views, raw data,
    // digital inputs, the interval counter and the info window.
    {"Read",
     [](TOVNSessionItem& s, int) {
         TPHM_DataManagement& d = *s.PHM_DM;
         TDoubleArray values;
         TPersistArray persist;
         std::int32_t readerCount = 0;
         const std::int32_t start = d.GetSampleStart(hsNone);
         const std::int32_t count = d.GetSampleCount(-1, hsNone);
         d.GetNewSampleCount(readerCount, d.GetWriteIndex(hsNone), hsNone);
         for (std::int32_t c = 1; c <= 4; ++c) {
             d.GetFreqAbsValues(values, false, c, start, count);
             d.GetFreqRelValues(values, false, c, start, count);
             d.GetPhaseDiffValues(values, false, c, start, count);
             d.GetTheoPhaseDiffPs(values, false, c, start, count);
             d.GetValueString(vkPhase, c);
             d.GetValueString(vkFreqAbs, c);
             d.GetChannelValues(c);
             d.GetRingValues(c, start);
             d.GetRawDataString(c);
             d.GetAllanValues(values, 0, c);
             d.GetAllanPersist(persist, 1, c);
             d.GetAllanActualScaleMinMax(2, c);
             d.IsClockAlarm(c);
             d.GetNom_Frequ(c);
             d.GetRSXFactor(c);
             s.IVC_DM->GetValueString(0, c);
             s.IVC_DM->GetDiffValues(false, c, 0, 10);
         }
         d.GetLastFreqAbsValues(values, false);
         d.GetLastPhaseDiffValues(values, false);
         d.GetAllanTauCount(0);
         d.GetDeviceMsAt(start);
         d.GetSyncTime();
         d.GetDGXText();
         d.GetDGXValue(1);
         d.GetTimeStampCount();
         d.GetNewCountTimeStamp(start);
         d.GetLostCount();
         d.GetRSXReceived();
         d.GetCaption(vkPhase);
         d.TakeDebugText();
         s.IVC_DM->GetLastDiffValues(false);
         s.GetInterval();
         s.GetLastTimeStamp();
     }},
    // The dialogs take over their values: nominal frequencies, correction data,
    // virtual channels, the Allan decay.
    {"SetUp",
     [](TOVNSessionItem& s, int round) {
         TPHM_DataManagement& d = *s.PHM_DM;
         switch (round % 4) {
         case 0:
             d.SetNom_Frequ(1 + round % 4, 10e6 + round % 3);
             break;
         case 1:
             d.AddRSXData(RSXOf(round));
             break;
         case 2: {
             TVirtualFactors row{};
             row[0] = 1.0;
             row[1] = round % 2 ? -1.0 : 0.0;
             s.SetVirtualFactors(1, row);
             break;
         }
         default:
             d.SetAllanDecayConst(round % 2 ? 100 : 0);
             break;
         }
     }},
    // The device menus: mode, interval, re-centre, version, transmit cleared.
    {"Commands",
     [](TOVNSessionItem& s, int round) {
         static const char* const commands[] = {"\x41", "\x21", "\x0A", "\x40", "\x20", "\x01", "\x80"};
         // The windows ask for the interval on every tick.
         s.GetInterval();
         if (round % 40 != 0) return;
         const std::string command = commands[(round / 40) % 7];
         s.SetCommand(command, "Cmd");
         if (command == "\x0A") s.FReCenterPending = true;
     }},
    // The statistics and info windows and the menus ask the source about its device.
    {"Source",
     [](TOVNSessionItem& s, int) {
         TOVN_Statistics statistics;
         Multi_GetStatistics(statistics, s.MultiID);
         Multi_GetFirmwareVersion(s.MultiID);
         Multi_GetSerialNumber(s.MultiID);
         Multi_GetHardFeature(s.MultiID);
         Multi_GetUserID(s.MultiID);
         Multi_GetDeviceStartState(s.MultiID);
         Multi_GetPendingCmdCount(s.MultiID);
         Multi_IsFileDevice(s.MultiID);
         Multi_GetLastError();
         s.GetOpenString();
         s.ToString();
     }},
};

// A played file has its reports ready the moment it opens: the report thread
// polls the session while the GUI thread is still setting it up.
TEST(CounterSessionThreadsFile, APlayedFileOpenedAgainAndAgainIsNeverEvaluatedHalfwayThroughItsOpening) {
    Multi_Finalize();
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    CreateSyncList();
    CreateSessionLists();
    TTempFolder folder("threadsfile");
    std::string lines;
    for (int n = 1; n <= 500; ++n)
        lines += "7016; " + std::to_string(n) + "\r\n";
    folder.Write("Played_OVN_ReportData.txt", lines);
    {
        auto owned = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        TOVNSessionItem& s = *owned;
        s.SetOpenParams(folder.File("Played_OVN_ReportData.txt") + " LOOP_FOR_EVER", ctFile, 0, "");
        GetSessionRegistry()->Add(std::move(owned));
        TQTR_ReportThread thread(&event, *GetSessionRegistry());
        const auto end = std::chrono::steady_clock::now() + 3s;
        int opened = 0;
        int evaluated = 0;
        while (std::chrono::steady_clock::now() < end) {
            std::string error;
            ASSERT_TRUE(s.OpenDevice(error)) << error;
            ++opened;
            // A closed session let the thread fall into its long wait.
            event.SetEvent();
            for (int i = 0; i < 1000 && !s.FReportRead; ++i)
                std::this_thread::sleep_for(1ms);
            if (s.FReportRead) ++evaluated;
            s.CloseDevice(false);
        }
        EXPECT_GT(opened, 10);
        // Each opening was followed by reports.
        EXPECT_EQ(evaluated, opened);
    }
    FreeSessionLists();
    FreeSyncList();
    Multi_Finalize();
}

INSTANTIATE_TEST_SUITE_P(Cases, CounterSessionThreads, ::testing::ValuesIn(CActions),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
