/*
 * Passes the window base's grid calls on to a channel selector grid; only TakeColorsIdsNames does
 * work of its own, merging a table into the grid's.
 */
#include "views/ChildGridAdapter.h"

#include "components/OVN_Channels.h"

TOVN_ChannelData TChildGridAdapter::GetChannelData() const {
    return FGrid.GetChannelData();
}

void TChildGridAdapter::TakeColorsIdsNames(const TOVN_ChannelData& data) {
    // The grid's own on/off and persist states stay; SetColor derives the shades.
    TOVN_ChannelData table = FGrid.GetChannelData();
    // Channels count from 1. The copy is changed first and handed back once, so the grid gets the
    // merged table in one step.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        table.SetColor(n, data.GetColor(n));
        table.SetId(n, data.GetId(n));
        table.SetName(n, data.GetName(n));
    }
    FGrid.SetChannelData(table);
}

std::int32_t TChildGridAdapter::GetMaxChannels() const {
    return FGrid.GetMaxChannels();
}

void TChildGridAdapter::SetMaxChannels(std::int32_t count) {
    FGrid.SetMaxChannels(count);
}

void TChildGridAdapter::RepaintGrid() {
    // Schedules a paint event rather than painting now; Qt merges repeated calls.
    FGrid.update();
}

void TChildGridAdapter::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    FGrid.ReadSettings(settings, prefix);
}

void TChildGridAdapter::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    FGrid.SaveSettings(settings, prefix);
}
