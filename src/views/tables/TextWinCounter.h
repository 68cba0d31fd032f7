#pragma once

// What the value and interval-counter tables read of a counter session beyond
// the session base and the data managers that TBaseInfo binds: which part the
// session shows, the session that carries its interval-counter data, the
// interval-counter channel tables and the correction-data (RSX) entries. The
// unit of the counter session class installs the answers; without them no
// session shows only one part, a session carries its own interval data, and
// no channel has active correction data. GUI thread only.

#include <cstdint>
#include <string>

#include "core/OVN_ChannelData.h"

class TSessionItem;

class TCounterViewAccess {
public:
    virtual ~TCounterViewAccess() = default;
    virtual bool ShowsOnlyPHM(TSessionItem& session) = 0;
    virtual bool ShowsOnlyIVC(TSessionItem& session) = 0;
    // The session whose interval-counter data the windows show; null when none.
    virtual TSessionItem* IVCSession(TSessionItem& session) = 0;
    // The interval-counter channels, or the virtual ones.
    virtual TOVN_ChannelData IVCChannels(TSessionItem& session, bool isVirtual) = 0;
    virtual std::string IVCVirtualDescription(TSessionItem& session) = 0;
    // Channel 1..24 has an active correction-data entry.
    virtual bool RSXActive(TSessionItem& session, std::int32_t channel) = 0;
};

// Borrowed; null restores the answers above.
void SetCounterViewAccess(TCounterViewAccess* access);
TCounterViewAccess& CounterViewAccess();
