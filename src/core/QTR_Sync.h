#pragma once

// The queue by which worker threads tell the GUI thread what changed in a
// session: records posted with AddSync, taken out in posting order by the main
// window's display tick.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What the queue needs of a posting session. Sessions derive from it; when one is
// destroyed its queued records go with it, so the GUI never handles a record whose
// sender no longer exists. Senders are destroyed on the GUI thread, the thread that
// handles the records.
class TSyncSender {
public:
    TSyncSender() = default;
    TSyncSender(const TSyncSender&) = default;
    TSyncSender& operator=(const TSyncSender&) = default;
    virtual ~TSyncSender();

    virtual std::int32_t GetSyncIndex() const = 0;
    virtual bool GetSyncIsCopy() const = 0;
};

class TMainSyncData {
public:
    std::int32_t What = 0;
    std::int32_t Code = 0;
    std::int32_t aInt = 0;
    std::string Text;
    TSyncSender* Sender = nullptr; // borrowed

    std::string ToString() const;
};

// Kind names by What 1 to 21.
inline constexpr std::array<std::string_view, 21> CSyncWhatNames = {"DataReset",
                                                                    "DataResetIVC",
                                                                    "ChannelCount",
                                                                    "IVCChannels",
                                                                    "DGXCards",
                                                                    "RateIndex",
                                                                    "Mode",
                                                                    "Scrambler",
                                                                    "PhaseDiffReset",
                                                                    "ReSync",
                                                                    "PHM only",
                                                                    "IVC only",
                                                                    "IVC Calibration",
                                                                    "Peer",
                                                                    "RSX Data",
                                                                    "Clock Precedence",
                                                                    "PLL State",
                                                                    "Operating Mode",
                                                                    "IVC MasterClock",
                                                                    "PPI",
                                                                    "Devices"};

std::string SyncWhatToText(std::int32_t what);

// The main window creates the queue before any session can post and frees it,
// with the records still in it, when it is destroyed.
void CreateSyncList();
void FreeSyncList();

// Any thread. The queue owns the record from now on; without a queue the record
// is dropped.
void AddSync(std::unique_ptr<TMainSyncData> record);
// A record without text.
void AddSync(std::int32_t what, std::int32_t code, std::int32_t value, TSyncSender* sender);
// GUI thread: the oldest record, or none. It is handled outside the queue's lock,
// so a handler may post further records.
std::unique_ptr<TMainSyncData> TakeSync();
std::size_t SyncCount();
