// The grid's numbering, layout and cell rules, without a widget.
#include "components/OVN_Channels.h"

#include <gtest/gtest.h>

// Positions run row by row or column by column, and each takes the next visible channel; bit n-1
// of the mask stands for channel n. A position past the visible ones still gives a number above
// MaxChannels, so it can be told from a real channel. Column 4, row 3 with channels 2 and 3 hidden
// is position 3 * 6 + 4 + 1 = 23, beyond the 22 visible, and gives 23 + 2 = 25.
TEST(ChannelsGeometry, CellsShowTheVisibleChannelsInNumberingOrder) {
    struct TCase {
        int Col, Row;
        bool Horizontal;
        int MaxChannels;
        std::uint32_t Mask;
        int Expected;
    };
    const TCase cases[] = {
        {0, 0, true, 24, 0xFFFFFFFF, 1},
        {5, 0, true, 24, 0xFFFFFFFF, 6},
        {0, 1, true, 24, 0xFFFFFFFF, 7},
        {0, 1, false, 24, 0xFFFFFFFF, 2}, // column by column: 4 rows
        {1, 0, false, 24, 0xFFFFFFFF, 5},
        {5, 3, true, 24, 0xFFFFFFFF, 24},
        // Channels 2 and 3 hidden: the cells close up.
        {0, 0, true, 24, ~0x6u, 1},
        {1, 0, true, 24, ~0x6u, 4},
        {3, 3, true, 24, ~0x6u, 24},
        // Beyond the visible ones: the position plus every hidden channel.
        {4, 3, true, 24, ~0x6u, 25},
        {4, 0, true, 4, 0xFFFFFFFF, 5},
        {2, 0, true, 4, ~0x1u, 4},
        {3, 0, true, 4, ~0x1u, 5},
        {0, 0, true, 24, 0, 25},
    };
    for (const TCase& c : cases) {
        const TChannelCellMap map{6, 4, c.Horizontal, c.MaxChannels, c.Mask};
        EXPECT_EQ(CellToChannel(map, c.Col, c.Row), c.Expected)
            << c.Col << "," << c.Row << " mask " << std::hex << c.Mask;
    }
    EXPECT_EQ(CountVisibleChannels(24, ~0x6u), 22);
    EXPECT_EQ(CountVisibleChannels(4, ~0x6u), 2);
    // Bits above the table never count.
    EXPECT_EQ(CountVisibleChannels(99, 0xFF000000u), 0);
}

// The cells share the control less two pixels of border, so 602 gives 600 div 24 = 25. A fixed
// grid takes the smaller of both directions: 242x100 with 6x4 cells gives min(240 div 6, 98 div 4)
// = 24. Zero columns or rows count as one, hence 98 for 100x100 instead of a division by zero.
TEST(ChannelsGeometry, CellSizeFollowsTheOrientationAndNeverFallsBelow15) {
    struct TCase {
        TOVN_ChannelOrientation Orientation;
        int Width, Height, Cols, Rows, Expected;
    };
    const TCase cases[] = {
        {coHorizontal, 200, 40, 24, 1, 15},                                      // 198 div 24 = 8
        {coHorizontal, 602, 40, 24, 1, 25},  {coHorizontal, 602, 22, 24, 1, 20}, // the height limits
        {coHorizontal, 482, 100, 12, 2, 20},                                     // (480 div 12) div 2
        {coVertical, 40, 602, 1, 24, 25},    {coVertical, 22, 602, 1, 24, 20},
        {coVertical, 100, 482, 2, 12, 20},   {coFixed, 92, 62, 6, 4, 15},
        {coFixed, 242, 100, 6, 4, 24},       {coFixed, 242, 42, 6, 1, 40},
        {coFixed, 5, 5, 6, 4, 15},           {coFixed, 100, 100, 0, 0, 98},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GridCalculateCellSize(c.Orientation, c.Width, c.Height, c.Cols, c.Rows), c.Expected)
            << c.Orientation << " " << c.Width << "x" << c.Height;
}

// Whether a line fits is judged with the smallest cell, 15 pixels: seven cells need 105, a width
// of 90 leaves 88, so they split into 4 columns and 2 rows. The orientation overrides the
// Horizontal argument, except in a fixed grid, where that argument decides which count stays.
TEST(ChannelsGeometry, ARowOrColumnThatDoesNotFitBreaksInTwo) {
    struct TCase {
        TOVN_ChannelOrientation Orientation;
        bool Horizontal;
        int Visible, Cols, Rows, Width, Height;
        TChannelGridDims Expected;
    };
    const TCase cases[] = {
        {coHorizontal, false, 24, 6, 4, 200, 40, {12, 2, true}},
        {coHorizontal, true, 24, 6, 4, 602, 40, {24, 1, true}},
        {coHorizontal, true, 5, 6, 4, 200, 40, {5, 1, true}},
        {coHorizontal, true, 7, 6, 4, 90, 40, {4, 2, true}},
        {coHorizontal, true, 0, 6, 4, 200, 40, {1, 1, true}},
        {coVertical, true, 24, 6, 4, 40, 200, {2, 12, false}},
        {coVertical, true, 24, 6, 4, 40, 602, {1, 24, false}},
        // Fixed: the columns (rows) stay, the rows (columns) follow.
        {coFixed, true, 4, 6, 4, 92, 62, {6, 1, true}},
        {coFixed, true, 13, 6, 1, 92, 62, {6, 3, true}},
        {coFixed, false, 10, 6, 4, 92, 62, {3, 4, false}},
        {coFixed, true, 24, 0, 4, 92, 62, {1, 24, true}},
    };
    for (const TCase& c : cases) {
        const TChannelGridDims d =
            GridCalculateColsRows(c.Orientation, c.Horizontal, c.Visible, c.Cols, c.Rows, c.Width, c.Height);
        EXPECT_EQ(d.ColCount, c.Expected.ColCount) << c.Orientation << " v" << c.Visible;
        EXPECT_EQ(d.RowCount, c.Expected.RowCount) << c.Orientation << " v" << c.Visible;
        EXPECT_EQ(d.Horizontal, c.Expected.Horizontal) << c.Orientation << " v" << c.Visible;
    }
}

TEST(ChannelsGeometry, FontSizesOfCellsAndPersistMark) {
    EXPECT_EQ(AdjustedChannelFontSize(15, 12), 7);
    EXPECT_EQ(AdjustedChannelFontSize(16, 7), 8);
    EXPECT_EQ(AdjustedChannelFontSize(40, 14), 14);
    // Halves round to the even neighbour: 4.5 gives 4 but 5.5 gives 6, and 0.5 gives 0. Plain
    // rounding up would fail on 9, 5 and 1.
    const int halves[][2] = {{7, 4}, {9, 4}, {14, 7}, {8, 4}, {5, 2}, {11, 6}, {1, 0}};
    for (const auto& h : halves)
        EXPECT_EQ(PersistMarkFontSize(h[0]), h[1]) << h[0];
}

TEST(ChannelsGeometry, CellStyleAndSelectionFrameColour) {
    TOVN_ChannelData d;
    d.Init(0);
    d.SetEnabled(3, false);
    d.SetColor(5, 0xFFFFFF);
    d.Count = 6;
    struct TCase {
        int Channel;
        bool HasChannel;
        TChannelCellStyle Expected;
    };
    const TCase cases[] = {
        {1, true, {0x3F3F3F, 0xFFFFFF, false}},
        {5, true, {0xFFFFFF, 0x000000, false}},
        {3, true, {0xC0C0C0, 0x808080, true}},
        {7, false, {0x808080, 0xFFFFFF, false}}, // enabled but above the count
        {30, false, {0x808080, 0xFFFFFF, false}},
    };
    for (const TCase& c : cases) {
        const TChannelCellStyle s = ChannelCellStyle(d, c.Channel, c.HasChannel);
        EXPECT_EQ(s.Fill, c.Expected.Fill) << c.Channel;
        EXPECT_EQ(s.Text, c.Expected.Text) << c.Channel;
        EXPECT_EQ(s.Bold, c.Expected.Bold) << c.Channel;
    }
    EXPECT_EQ(SelectionFrameColor(0x0000FF, clRed, clYellow), clYellow);
    // Orange is not equal to red and still gets the second colour, so likeness and not equality
    // decides. Red sits in the low byte: 0x0080FF is red 255, green 128.
    EXPECT_EQ(SelectionFrameColor(0x0080FF, clRed, clYellow), clYellow);
    EXPECT_EQ(SelectionFrameColor(0x00FF00, clRed, clYellow), clRed);
    EXPECT_EQ(SelectionFrameColor(0x00FF00, 0x00FF00, 0xFF0000), 0xFF0000);
}

// One pixel of frame precedes the cells, so the index is (pixel - 1) div size: 90 gives 5, and 91
// gives 6, which is past the count. Negative pixels need their own test because integer division
// truncates towards zero, and -6 div 15 would land in cell 0. A cell size of 0 has to be caught
// before the division.
TEST(ChannelsGeometry, PixelsMapToCellsInsideTheFrameOnly) {
    const int cases[][4] = {
        // pixel, cell size, count, cell
        {0, 15, 6, -1}, {1, 15, 6, 0},   {15, 15, 6, 0},  {16, 15, 6, 1},
        {90, 15, 6, 5}, {91, 15, 6, -1}, {-5, 15, 6, -1}, {10, 0, 6, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellAt(c[0], c[1], c[2]), c[3]) << c[0];
}
