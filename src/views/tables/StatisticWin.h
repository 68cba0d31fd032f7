#pragma once

// The statistics window of a counter session's connection: fill levels and
// peaks of the program's receive buffer and the device's transmit buffer, their
// overflows, the bytes received, re-synchronisations, the device's running time
// and the state of the session's local data server.
//
// It keeps the record it showed last and rewrites its labels only when the
// session's record differs from it. GUI thread only.

#include <functional>

#include "core/OVN_CommonTypes.h"
#include "views/ChildWin.h"

class QLabel;
class TChildRegistry;

// How a window reads the transfer statistics of a counter session. The counter
// session unit installs it; without one every record reads cleared.
using TCounterStatisticsFunc = std::function<void(TSessionItem* counterSession, TOVN_Statistics& statistics)>;
// Empty restores the default.
void SetCounterStatisticsFunc(TCounterStatisticsFunc func);

// Equal in every field the window shows; the peak-changed marks are left out,
// because the window clears its own copy's marks once it has shown the peaks.
bool SameStatistics(const TOVN_Statistics& a, const TOVN_Statistics& b);

class TStatisticChild : public TMDIChild {
public:
    static constexpr int CDesignWidth = 829;
    static constexpr int CDesignHeight = 246;

    TStatisticChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);

    void UpdateDisplay(TMessageList* messages) override;
    // A replaced session is taken as it is: its changed mark is cleared, so that
    // the window shows the new session's statistics.
    void UpdateSession(std::int32_t baseNo) override;

    // The record last shown; all zero (device time too) until the first one arrives.
    TOVN_Statistics Statistics{};

    QWidget* ColorPanel = nullptr;
    QLabel* LabelRunningSince = nullptr;
    QLabel* LabelRunningSinceMs = nullptr;
    QLabel* LabelReSyncCount = nullptr;
    QLabel* LabelReSyncDateTime = nullptr;
    QLabel* LabelRBufferAmount = nullptr;
    QLabel* LabelRBufferHigh = nullptr;
    QLabel* LabelRBufferAllTimeHigh = nullptr;
    QLabel* LabelRBufferHighDateTime = nullptr;
    QLabel* LabelRBufferOverflowCount = nullptr;
    QLabel* LabelRBufferOverflowDateTime = nullptr;
    QLabel* LabelTotalReceived = nullptr;
    QLabel* LabelTBufferAmount = nullptr;
    QLabel* LabelTBufferHigh = nullptr;
    QLabel* LabelTBufferAllTimeHigh = nullptr;
    QLabel* LabelTBufferHighDateTime = nullptr;
    QLabel* LabelTBufferOverflowCount = nullptr;
    QLabel* LabelTBufferOverflowDateTime = nullptr;
    QLabel* LabelServerRunning = nullptr;
    QLabel* LabelServerClientCount = nullptr;
    QLabel* LabelServerDataPerClient = nullptr;

private:
    struct TBufferLabels {
        QLabel* Amount;
        QLabel* High;
        QLabel* AllTimeHigh;
        QLabel* HighDateTime;
        QLabel* OverflowCount;
        QLabel* OverflowDateTime;
    };
    void BuildForm();
    void ShowStatistics();
    void ShowBuffer(TOVN_BufferStatistic& stored, const TBufferLabels& labels);
    void DebugLine(const std::string& text) const;
};

// View type 11.
void RegisterStatisticView(TChildRegistry& registry);
