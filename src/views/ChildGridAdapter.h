#pragma once

// Hands a channel selector grid to the window base, which knows grids only
// through TChildChannelGrid. The grid is borrowed: the window owns both.

#include "views/ChildWin.h"

class TOVN_Channels;

class TChildGridAdapter : public TChildChannelGrid {
public:
    explicit TChildGridAdapter(TOVN_Channels& grid) : FGrid(grid) {}

    TOVN_ChannelData GetChannelData() const override;
    void TakeColorsIdsNames(const TOVN_ChannelData& data) override;
    std::int32_t GetMaxChannels() const override;
    void SetMaxChannels(std::int32_t count) override;
    void RepaintGrid() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

private:
    TOVN_Channels& FGrid;
};
