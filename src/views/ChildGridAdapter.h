#pragma once

// Binds a channel selector grid to the window base: the base hands it the
// session's channel table and asks it for the states the user chose.
// The grid is borrowed; the window owns both.

#include "components/OVN_Channels.h"
#include "views/ChildWin.h"

class TChildGridAdapter : public TChildChannelGrid {
public:
    explicit TChildGridAdapter(TOVN_Channels& grid) : FGrid(grid) {}

    TOVN_ChannelData GetChannelData() const override { return FGrid.GetChannelData(); }
    void TakeColorsIdsNames(const TOVN_ChannelData& data) override;
    std::int32_t GetMaxChannels() const override { return FGrid.GetMaxChannels(); }
    void SetMaxChannels(std::int32_t count) override { FGrid.SetMaxChannels(count); }
    void RepaintGrid() override { FGrid.update(); }
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override {
        FGrid.ReadSettings(settings, prefix);
    }
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override {
        FGrid.SaveSettings(settings, prefix);
    }

private:
    TOVN_Channels& FGrid;
};
