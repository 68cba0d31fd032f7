#include "views/ChildGridAdapter.h"

void TChildGridAdapter::TakeColorsIdsNames(const TOVN_ChannelData& data) {
    // The user's on/off and persistence choices stay; only the look follows the session.
    const TOVN_ChannelData current = FGrid.GetChannelData();
    TOVN_ChannelData table = current;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        table.SetColor(n, data.GetColor(n));
        table.SetId(n, data.GetId(n));
        table.SetName(n, data.GetName(n));
    }
    FGrid.SetChannelDataWithStates(table, current);
}
