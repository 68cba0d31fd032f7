// The display cycle of the graphic window: new samples from the data managers'
// rings to the plot and the persistence pictures, and full redraws.

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <span>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "core/QTR_DebugConf.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/App_Sessions.h"
#include "views/graphic/GraphicWin.h"

namespace {

constexpr std::int32_t CRingMask = CAlignRingMask;

const char* FlagText(bool value) {
    return value ? "True" : "False";
}

std::string PairText(std::int32_t a, std::int32_t b) {
    return std::to_string(a) + "/" + std::to_string(b);
}

// Null for a missing manager as well as for one of another kind, so the result also answers
// whether a base has stamps.
TPHM_DataManagement* PhmOf(TDataManagement* dm) {
    return dynamic_cast<TPHM_DataManagement*>(dm);
}

} // namespace

// Runs one display cycle in fixed stages: settle channels and scales, find or repair the start,
// count new samples, re-sample base 2, write persistence, draw strip and lines, then move the read
// and plot positions. Base 1 sets the pace: without new samples there nothing is drawn. Errors are
// logged per stage and thrown on.
void TGraphicChild::UpdateDisplay(TMessageList*) {
    if (Base[1].SessionChanged || !GraphInfo[1].Session) return;
    const std::int32_t l = GetSampleLevel();
    TGraphInfo& g1 = GraphInfo[1];
    TGraphInfo& g2 = GraphInfo[2];

    // A serial number of -1 is not known yet; once both are there the pairing rules are worked out
    // again.
    if (SerialUnknown && g1.OVNSession && g2.OVNSession && g1.OVNSession->GetSerialNumber() != -1 &&
        g2.OVNSession->GetSerialNumber() != -1) {
        TestSerialNumbers();
        DebugLine(".UpdateDisplay SerialNumber=" +
                  PairText(g1.OVNSession->GetSerialNumber(), g2.OVNSession->GetSerialNumber()) +
                  ", SameTimestampsNeeded=" + FlagText(FSameTimestampsNeeded));
    }
    const int n = g2.ModeDataManager ? 2 : 1;

    std::array<std::int32_t, 3> c{};
    for (int b = 1; b <= 2; ++b) {
        TGraphInfo& info = GraphInfo[b];
        c[b] = info.GetChannelCount(VirtualChannels);
        if (info.SignalPending) SetSignalIndex(b, 1);
        // An empty unit name on a sensor base means that the device's names are still to be taken
        // over, which is possible as soon as the session has a device.
        if (info.Scale(1).UnitName.empty() && info.SensorSession && info.SensorSession->GetSensorDevice()) {
            ReadDeviceUnitName(b);
            UpdateAxes();
        }
    }
    if (c[1] > 0) {
        try {
            for (int b = 1; b <= 2; ++b) {
                TGraphInfo& info = GraphInfo[b];
                if (c[b] != info.ScaleChannelCount) {
                    DebugLine(".UpdateDisplay: base=" + std::to_string(b) + " ScaleChannelCount old=" +
                              std::to_string(info.ScaleChannelCount) + " new=" + std::to_string(c[b]));
                    info.ScaleChannelCount = c[b];
                    // Outside the sensor mode newly arrived channels inherit channel 1's scale:
                    // going from 1 to 4 channels sets channels 2 to 4. Sensor channels keep their
                    // own.
                    if (info.GraphicMode != gmSensor && c[b] > 1) {
                        const TScaleInfo first = info.Scale(1);
                        for (int ch = 2; ch <= std::min(c[b], CChannelDataChannels); ++ch)
                            info.Scale(ch).SetScale(first.DivFactor, first.DivExponent);
                    }
                }
                if (c[b] > 0) Grid(b)->SetMaxChannels(c[b]);
            }
        } catch (const std::exception& e) {
            ErrorLine(".UpdateDisplay Kanalanzahl failed: " + std::string(e.what()));
            throw;
        }
    } else {
        DebugLine(".UpdateDisplay: no channels");
        if (g1.Session->GetOpenString() == "none") {
            DebugLine(".UpdateDisplay(1) no connection");
            Grafik->DrawMessage(1, "no connection");
        }
        return;
    }

    try {
        bool realign = false;
        if (n == 2) {
            if (FDataX[1][l] == -1 && FDataX[2][l] == -1) {
                DebugLine(".UpdateDisplay FDataX=-1/-1");
                realign = true;
            } else {
                for (int b = 1; b <= 2 && !realign; ++b) {
                    TGraphInfo& info = GraphInfo[b];
                    auto* phm = PhmOf(info.ModeDataManager);
                    if (!phm || info.LastTimeStamp == -1) continue;
                    const std::int64_t newest = phm->GetLastTimeStamp();
                    const std::int64_t interval = info.Session ? info.Session->GetInterval() / 1000 : 0;
                    // A base lagging too far behind is started again rather than caught up. The
                    // interval counts in whole seconds: with 10000 ms and a last stamp of 100 a
                    // newest stamp of 115 is tolerated, while 116 clears the plot and realigns.
                    if (info.LastTimeStamp + interval + 5 < newest) {
                        DebugLine(".UpdateDisplay zu viele Daten: base=" + std::to_string(b) +
                                  ", LastTimeStamp=" + std::to_string(info.LastTimeStamp) +
                                  ", aktuell=" + std::to_string(newest));
                        // GrafikDrawMeasurement does nothing while Updating is set, so clearing
                        // cannot start a redraw through it in the middle of the cycle.
                        const bool wasUpdating = std::exchange(Updating, true);
                        ClearGraph();
                        Updating = wasUpdating;
                        realign = true;
                    }
                }
            }
        }
        if (realign) {
            DebugLine(".UpdateDisplay: SetCommonStartPosition");
            for (auto& base : FPlotX)
                base.fill(0);
            SetCommonStartPosition();
            // The positions stay at -1, so the next cycle tries again.
            if (FDataX[1][l] == -1 && FDataX[2][l] == -1) {
                DebugLine(".UpdateDisplay: Abbruch, SetCommonStartPosition meldet keine Daten");
                return;
            }
            FFirstZoomIndex = FDataX[1][l];
            DebugLine(".UpdateDisplay: SetCommonStartPosition FirstZoomIndex=" +
                      std::to_string(FFirstZoomIndex));
        }
        // Base 1 starts without a partner here: at its last stamp if it has stamps on level 0,
        // otherwise at the oldest stored sample. Going back from the write index, write 10 and 30
        // samples give (10 - 30) & 2047 = 2028.
        if (FDataX[1][l] == -1 && g1.ModeDataManager) {
            TDataManagement* dm = g1.ModeDataManager;
            std::int32_t k = 0;
            std::int32_t write = 0;
            {
                // Count, stamp and write index are read under one hold; a sample arriving between
                // them would shift the start.
                dm->Lock();
                struct TRelease {
                    TDataManagement* Dm;
                    ~TRelease() { Dm->Unlock(); }
                } release{dm};
                auto* phm = PhmOf(dm);
                if (phm && l == 0) {
                    k = phm->GetNewCountTimeStamp(-1);
                    g1.LastTimeStamp = static_cast<std::int32_t>(phm->GetLastTimeStamp());
                } else {
                    k = dm->GetSampleCount(-1, l);
                }
                write = dm->GetWriteIndex(l);
            }
            if (PhmOf(dm) && l == 0)
                DebugLine(".UpdateDisplay base=1, LastTimeStamp=" + std::to_string(g1.LastTimeStamp));
            FDataX[1][l] = (write - k) & CRingMask;
            FFirstZoomIndex = FDataX[1][l];
            DebugLine(".UpdateDisplay Hauptsession FDataX=FFirstZoomIndex=" + std::to_string(FDataX[1][l]));
        }
    } catch (const std::exception& e) {
        ErrorLine(".UpdateDisplay Start-Koordinate Datenhaltung failed: " + std::string(e.what()));
        throw;
    }
    if (FDataX[1][l] == -1) return;

    std::array<std::int32_t, 3> m{};
    for (int b = 1; b <= 2; ++b) {
        TGraphInfo& info = GraphInfo[b];
        if (!info.Available || !info.ModeDataManager || FDataX[b][l] == -1) continue;
        // A reset that shrank the ring below the read position counts nothing.
        m[b] = std::clamp(info.ModeDataManager->GetSampleCount(FDataX[b][l], l), 0, CAlignRingSize);
    }
    // Base 2's samples wait until base 1 has a column for them. Its stamp is noted all the same,
    // otherwise the wait could count as a lag in the check above and force a realignment.
    if (m[1] == 0) {
        if (auto* phm = PhmOf(g2.ModeDataManager))
            g2.LastTimeStamp = static_cast<std::int32_t>(phm->GetLastTimeStamp());
        return;
    }

    TZoomResult zoom;
    const bool zoomed = n == 2 && FDataX[2][l] != -1;
    // This moves the zoom state on, so it runs once per cycle; its result serves both the
    // persistence and the lines.
    if (zoomed) zoom = CalculateZoom(m[1], m[2]);

    const bool wasUpdating = std::exchange(Updating, true);
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } restore{Updating, wasUpdating};

    // Columns written per base this cycle.
    std::array<std::int32_t, 3> columns{0, m[1], zoomed ? zoom.Columns : 0};
    try {
        // Persistence is written before the drawing below, so that the strip already contains the
        // new points. Channels without columns have not been equipped by CheckPersistBuffer and
        // are skipped.
        for (int b = 1; b <= n; ++b) {
            if (columns[b] == 0) continue;
            TPersistInfo& persist = PersistInfo[b];
            for (int j = 1; j <= CChannelDataChannels; ++j) {
                if (persist.Columns[static_cast<std::size_t>(j - 1)].empty()) continue;
                if (b == 1) {
                    FetchValues(1, j, FDataX[1][l], FPlotX[1][l], m[1]);
                } else {
                    // From the first column's sample on, as for drawing: a
                    // repeated newest value lies before the read position.
                    FetchValues(2, j, zoom.Values.front(), FPlotX[2][l], zoom.Span);
                    ZoomResultArray(zoom.Values.front());
                }
                // The pixel offsets go into a copy; ResultArray keeps the values in their own
                // unit.
                FScaled.assign(ResultArray.begin(), ResultArray.end());
                ScaleValues(b, j, FScaled);
                WritePersist(b, j, FPlotX[b][l], FScaled);
            }
        }
    } catch (const std::exception& e) {
        ErrorLine(".UpdateDisplay write persist buffer failed: " + std::string(e.what()));
        throw;
    }

    try {
        for (int b = 1; b <= n; ++b) {
            const std::int32_t w = columns[b];
            if (w == 0) continue;
            std::int32_t start = FPlotX[b][l];
            std::int32_t width = w;
            // More new columns than the plot has: the whole width is repainted. With 800 columns
            // and 1000 new samples start is 0 and width 800.
            if (FAnzX < w) {
                start = 0;
                width = FAnzX;
            }
            // The strip is wiped once, before the persistence of both bases goes in; the lines
            // follow in the next loop and lie on top. Wiping again for base 2 would erase base 1's
            // part.
            if (b == 1) Grafik->ClearStrip(start, width);
            DrawPersist(b, start, width);
        }
    } catch (const std::exception& e) {
        ErrorLine(".UpdateDisplay draw persist buffer failed: " + std::string(e.what()));
        throw;
    }

    for (int b = 1; b <= n; ++b) {
        try {
            if (b == 1) {
                DrawChannels(1, FDataX[1][l], FPlotX[1][l], m[1]);
                FDataX[1][l] = (FDataX[1][l] + m[1]) & CRingMask;
            } else {
                if (!zoomed) continue;
                if (!zoom.Values.empty()) {
                    FZoomValues = zoom.Values;
                    DrawChannels(2, zoom.Values.front(), FPlotX[2][l], zoom.Span);
                } else {
                    ResultArray.clear();
                }
                // Base 2 moves by the samples used up, not by the columns: a slow sample finished
                // after three columns moves it by 1, one still held by 0.
                FDataX[2][l] = (FDataX[2][l] + zoom.Consumed) & CRingMask;
            }
            // The plot position runs around the width: 790 plus 20 new columns on 800 gives 10.
            // The first wrap ends FirstPass, after which Redraw covers the full width. A width of
            // 0 has to stay out, since the loop would not end.
            if (FAnzX > 0) {
                FPlotX[b][l] += columns[b];
                while (FPlotX[b][l] >= FAnzX) {
                    FPlotX[b][l] -= FAnzX;
                    FirstPass = false;
                }
            }
            if (auto* phm = PhmOf(GraphInfo[b].ModeDataManager))
                GraphInfo[b].LastTimeStamp = static_cast<std::int32_t>(phm->GetLastTimeStamp());
        } catch (const std::exception& e) {
            ErrorLine(".UpdateDisplay draw last page failed, base=" + std::to_string(b) + ": " + e.what());
            throw;
        }
    }
    try {
        Grafik->DrawPositionLine(FPlotX[1][l]);
        Grafik->PaintBitmap();
    } catch (const std::exception& e) {
        ErrorLine(".UpdateDisplay draw last page failed: " + std::string(e.what()));
        throw;
    }
    FZoomValues.clear();

    // Both steps run within the same cycle: the window grows and moves by 2 pixels, then goes back
    // by 2. At 2 the loop is done, so later cycles skip it.
    while (FLinuxSpecial < 2) {
        DebugLine(".UpdateDisplay FLinuxSpecial=" + std::to_string(FLinuxSpecial) +
                  " Bounds=" + BoundsText());
        // Moved by the frame: until the window manager has framed the window, a
        // place given for the client is where the frame was asked to go, and the
        // frame would end up a title bar higher.
        const int step = FLinuxSpecial == 0 ? 2 : -2;
        const QPoint frame = pos();
        resize(width() + step, height() + step);
        MoveFrameTo(*this, frame + QPoint(step, step));
        if (FLinuxSpecial == 0) {
            FLinuxSpecial = 1;
            DebugLine(".UpdateDisplay Bounds ändern");
        } else {
            FLinuxSpecial = 2;
            DebugLine(".UpdateDisplay Bounds zurückändern");
        }
        DebugLine(".UpdateDisplay Bounds=" + BoundsText());
    }
}

// ResultArray is emptied first, so a mode whose data manager is of another kind gives no values,
// which DrawChannels reports as missing data. The plot column x matters just for gmPhaseTrim, and
// the sample level picks averaged values in gmIVCdiff and gmPhaseTheo.
void TGraphicChild::FetchValues(std::int32_t baseNo, std::int32_t channel, std::int32_t start, std::int32_t x,
                                std::int32_t count) {
    ResultArray.clear();
    if (baseNo < 1 || baseNo > 2 || count <= 0) return;
    const TGraphInfo& info = GraphInfo[baseNo];
    const std::int32_t level = GetSampleLevel();
    const bool v = VirtualChannels;
    auto* phm = PhmOf(info.ModeDataManager);
    auto* ivc = dynamic_cast<TIVC_DataManagement*>(info.ModeDataManager);
    switch (info.GraphicMode) {
    case gmPhase:
        if (phm) phm->GetPhaseDiffValues(ResultArray, v, channel, start, count);
        break;
    case gmFreqAbs:
        if (phm) phm->GetFreqAbsValues(ResultArray, v, channel, start, count);
        break;
    case gmFreqRel:
        if (phm) phm->GetFreqRelValues(ResultArray, v, channel, start, count);
        break;
    case gmSensor:
        if (auto* sensor = dynamic_cast<TQTR_SensorDM*>(info.ModeDataManager)) {
            // Under the lock: the report thread writes the ring meanwhile.
            sensor->Lock();
            sensor->GetValues(ResultArray, channel, start, count);
            sensor->Unlock();
        }
        break;
    case gmPhaseTrim:
        if (phm) phm->GetPhaseTrim(ResultArray, channel, start, x, count);
        break;
    case gmIVCdiff:
        if (!ivc) break;
        if (level == 1)
            ResultArray = ivc->GetShortAvgValues(v, channel, start, count);
        else if (level == 2)
            ResultArray = ivc->GetLongAvgValues(v, channel, start, count);
        else
            ResultArray = ivc->GetDiffValues(v, channel, start, count);
        break;
    case gmPhaseTheo:
        if (!phm) break;
        if (level == 1)
            phm->GetShortAvgValues(ResultArray, v, channel, start, count);
        else if (level == 2)
            phm->GetLongAvgValues(ResultArray, v, channel, start, count);
        else
            phm->GetTheoPhaseDiffPs(ResultArray, v, channel, start, count);
        break;
    case gmPhasePredecessor:
        if (phm) phm->GetPhasePrevValues(ResultArray, v, channel, start, count);
        break;
    default:
        break;
    }
}

// The divisions by 1e12 and 1e9 bring the value into the unit of DivValue. In gmPhase a distance
// of 500 from the centre at a DivValue of 1e-9 gives 50 pixels, and in gmIVCdiff 500 at 1e-6 gives
// 50 as well. gmSensor measures from BaseValue instead of CenterValue.
double GraphicPixelOffset(TGraphicMode mode, const TScaleInfo& scale, double value) {
    // NaN marks a gap and has to get through, so that WritePersist can break its line there.
    if (std::isnan(value)) return value;
    switch (mode) {
    case gmPhase:
    case gmPhaseTrim:
    case gmPhaseTheo:
    case gmPhasePredecessor:
        return (value - scale.CenterValue) / 1e12 * 100.0 / scale.DivValue;
    case gmIVCdiff:
        return (value - scale.CenterValue) / 1e9 * 100.0 / scale.DivValue;
    case gmSensor:
        return (value - scale.BaseValue) / scale.DivValue * 100.0;
    default:
        return (value - scale.CenterValue) * 100.0 / scale.DivValue;
    }
}

void TGraphicChild::ScaleValues(std::int32_t baseNo, std::int32_t channel, std::vector<double>& values) {
    TGraphInfo& info = GraphInfo[baseNo];
    const TScaleInfo& scale = info.Scale(channel);
    for (double& value : values)
        value = GraphicPixelOffset(info.GraphicMode, scale, value);
}

// For base 2 count is a span of ring samples, not of columns: the values are fetched from start on
// and spread by ZoomResultArray, so FZoomValues must match start before the call.
void TGraphicChild::DrawChannels(std::int32_t baseNo, std::int32_t start, std::int32_t x,
                                 std::int32_t count) {
    TOVN_Channels* grid = Grid(baseNo);
    const std::int32_t channels =
        std::min(GraphInfo[baseNo].GetChannelCount(VirtualChannels), CChannelDataChannels);
    std::int32_t firstShown = 0;
    bool anyValues = false;
    for (int i = 1; i <= channels; ++i) {
        if (!grid->GetEnabled(i) || !grid->IsChannelVisible(i)) continue;
        if (firstShown == 0) firstShown = i;
        FetchValues(baseNo, i, start, x, count);
        if (baseNo == 2) ZoomResultArray(start);
        if (!ResultArray.empty()) {
            anyValues = true;
            FScaled.assign(ResultArray.begin(), ResultArray.end());
            ScaleValues(baseNo, i, FScaled);
            Grafik->DrawValues(baseNo, FScaled, x, i, static_cast<std::uint32_t>(grid->GetColor(i)));
        } else if (count > 0) {
            DebugLine(".DrawChannels base=" + std::to_string(baseNo) + ", kanal=" + std::to_string(i) +
                      ", ResultArray=nil");
        }
    }
    // The message appears when none of the shown channels has values, with the hint for the first
    // of them. One empty channel among others is just logged, and with no channel shown there is
    // no message.
    if (count > 0 && firstShown != 0 && !anyValues) {
        NoDataText = GetNoDataText(baseNo, firstShown);
        DebugLine(".DrawChannels base=" + std::to_string(baseNo) + ", no data for GraphicMode=" +
                  std::to_string(static_cast<int>(GraphInfo[baseNo].GraphicMode)) + ": " + NoDataText);
        // The scales that the lines so far crossed come first, as without a batch.
        Grafik->FlushScales();
        Grafik->DrawMessage(baseNo, NoDataText);
    } else {
        NoDataText.clear();
    }
}

std::string TGraphicChild::GetNoDataText(std::int32_t baseNo, std::int32_t channel) {
    auto* phm = PhmOf(GraphInfo[baseNo].ModeDataManager);
    if (!phm) return {};
    switch (GraphInfo[baseNo].GraphicMode) {
    case gmPhase:
    case gmPhasePredecessor:
        return phm->GetPhaseDiffHint(channel);
    case gmFreqAbs:
    case gmFreqRel:
        return phm->GetFrequencyHint();
    case gmPhaseTheo:
        return phm->GetPhaseTheoHint(channel);
    default:
        return {};
    }
}

// A column is a bit map of rows counted from the top: row 70 is bit 6 of word 2. Bits are added to
// those of earlier passes and stay until the channel is cleared. LastRow lives on between calls
// and joins the last point of one cycle to the first of the next.
void TGraphicChild::WritePersist(std::int32_t baseNo, std::int32_t channel, std::int32_t x,
                                 const std::vector<double>& offsets) {
    TPersistInfo& persist = PersistInfo[baseNo];
    const auto c = static_cast<std::size_t>(channel - 1);
    std::vector<TPersistInfo::TColumn>& columns = persist.Columns[c];
    // Clipped channels stay on separate rows: with Mitte 300 channel 3 is held to rows 3 to 597
    // and channel 4 to rows 4 to 596.
    const double limit = static_cast<double>(Mitte - channel);
    const std::uint64_t time = persist.Stamps.BeginWrite();
    for (const double value : offsets) {
        if (std::isnan(value)) {
            // A gap: the next point starts a new run.
            persist.LastRow[c] = -1;
        } else if (x >= 0 && static_cast<std::size_t>(x) < columns.size()) {
            const double v = std::clamp(value, -limit, limit);
            const auto y = static_cast<std::int32_t>(std::nearbyint(Mitte - v));
            TPersistInfo::TColumn& column = columns[static_cast<std::size_t>(x)];
            // A bit set before this write means that the column has been passed before.
            // DrawPersist leaves the channel out until then, as its persistence would merely
            // repeat the current line.
            if (std::any_of(column.begin(), column.end(), [](std::uint32_t word) { return word != 0; }))
                persist.HasHistory[c] = true;
            // The rows from the previous point to the new one are filled, so a jump leaves an
            // unbroken vertical stroke; after a gap the point stands alone.
            const std::int32_t from = persist.LastRow[c] == -1 ? y : std::min(persist.LastRow[c], y);
            const std::int32_t to = persist.LastRow[c] == -1 ? y : std::max(persist.LastRow[c], y);
            const auto rows = static_cast<std::int32_t>(column.size() * 32);
            for (std::int32_t row = std::max(from, 0); row <= std::min(to, rows - 1); ++row)
                column[static_cast<std::size_t>(row / 32)] |= 1u << (row % 32);
            persist.Stamps.Stamp(static_cast<std::size_t>(x), time);
            persist.LastRow[c] = y;
        }
        ++x;
        if (x >= FAnzX) x = 0;
    }
}

void TGraphicChild::DrawPersist(std::int32_t baseNo, std::int32_t x, std::int32_t w) {
    TOVN_Channels* grid = Grid(baseNo);
    const TPersistInfo& persist = PersistInfo[baseNo];
    const std::int32_t channels =
        std::min(GraphInfo[baseNo].GetChannelCount(VirtualChannels), CChannelDataChannels);
    std::array<TOVN_Plot::TPersistLayer, CChannelDataChannels> layers;
    std::size_t n = 0;
    for (int i = 1; i <= channels; ++i) {
        const auto c = static_cast<std::size_t>(i - 1);
        if (!grid->IsPersist(i) || !grid->IsChannelVisible(i) || persist.Columns[c].empty() ||
            !persist.HasHistory[c])
            continue;
        const TColor color = grid->GetColor(i) == 0x3F3F3F ? grid->GetLightColor(i) : grid->GetDarkColor(i);
        layers[n++] = {&persist.Columns[c], static_cast<std::uint32_t>(color)};
    }
    if (n == 0) return;
    const std::span<const TOVN_Plot::TPersistLayer> shown(layers.data(), n);
    // A stretch across the right edge is drawn in two parts: x 790 and w 20 on 800 columns give 10
    // at 790 and 10 at 0.
    if (x + w > FAnzX) {
        Grafik->DrawPersistLayers(baseNo, shown, x, FAnzX - x, &persist.Stamps);
        Grafik->DrawPersistLayers(baseNo, shown, 0, w - (FAnzX - x), &persist.Stamps);
    } else {
        Grafik->DrawPersistLayers(baseNo, shown, x, w, &persist.Stamps);
    }
}

// Buffers that exist are kept with their history, so the call may be repeated whenever channels
// change. Nothing is freed here for channels taken off persistence.
void TGraphicChild::CheckPersistBuffer(std::int32_t baseNo) {
    if (baseNo < 1 || baseNo > 2) return;
    TOVN_Channels* grid = Grid(baseNo);
    const std::int32_t count =
        std::min(GraphInfo[baseNo].GetChannelCount(VirtualChannels), CChannelDataChannels);
    std::int32_t persistCount = 0;
    for (int k = 1; k <= count; ++k)
        if (grid->GetEnabled(k) && grid->IsPersist(k)) ++persistCount;
    if (persistCount == 0) return;
    DebugLine(".CheckPersistBuffer TransmittedChannels=" + std::to_string(count) +
              ", PersistChannelCount=" + std::to_string(persistCount));
    // A word holds 32 rows, and one extra covers the remainder: a MaxPixelY of 600 gives 19 words
    // for 608 rows.
    const auto words = static_cast<std::size_t>(MaxPixelY / 32 + 1);
    for (int k = 1; k <= count; ++k) {
        if (!grid->GetEnabled(k) || !grid->IsPersist(k)) continue;
        auto& columns = PersistInfo[baseNo].Columns[static_cast<std::size_t>(k - 1)];
        if (!columns.empty()) continue;
        DebugLine(".CheckPersistBuffer erzeuge Array zu Kanal " + std::to_string(k) +
                  ", anz=" + std::to_string(words));
        columns.assign(static_cast<std::size_t>(std::max(MaxPixelX, 0)), TPersistInfo::TColumn(words, 0u));
        PersistInfo[baseNo].Stamps.TouchAll();
    }
}

// Zeroes the columns without freeing them or redrawing, so callers can clear both bases and decide
// on the redraw themselves. LastRow goes to -1 so that the next point is not joined to a wiped
// one. A base without data manager is left alone.
void TGraphicChild::ClearPersistIntern(std::int32_t baseNo, std::int32_t channel) {
    if (baseNo < 1 || baseNo > 2 || !GraphInfo[baseNo].DataManager) return;
    TPersistInfo& persist = PersistInfo[baseNo];
    persist.Stamps.TouchAll();
    auto clear = [&](std::size_t c) {
        for (auto& column : persist.Columns[c])
            std::fill(column.begin(), column.end(), 0u);
        persist.LastRow[c] = -1;
    };
    if (channel <= 0) {
        DebugLine(".ClearPersistIntern(base=" + std::to_string(baseNo) + "): all channels");
        for (std::size_t c = 0; c < persist.Columns.size(); ++c)
            clear(c);
        return;
    }
    if (channel > CChannelDataChannels) return;
    DebugLine(".ClearPersistIntern(base=" + std::to_string(baseNo) + ").Channel: " + std::to_string(channel));
    clear(static_cast<std::size_t>(channel - 1));
}

void TGraphicChild::ClearPersist(std::int32_t baseNo, std::int32_t channel) {
    ClearPersistIntern(baseNo, channel);
    Redraw();
}

// New columns start at 0 again while FDataX stays, so samples already read do not come back.
// FirstPass is set because a redraw may cover just the columns written from now on.
void TGraphicChild::ClearGraph() {
    for (int b = 1; b <= 2; ++b) {
        ClearPersistIntern(b, -1);
        FPlotX[b].fill(0);
    }
    FirstPass = true;
    const bool wasUpdating = std::exchange(Updating, true);
    Grafik->ResetDraw();
    Updating = wasUpdating;
    const std::int32_t l = GetSampleLevel();
    DebugLine(".ClearGraph END FDataX=" + PairText(FDataX[1][l], FDataX[2][l]) +
              ", FPlotX=" + PairText(FPlotX[1][l], FPlotX[2][l]));
}

// The old zoom entries and read positions refer to samples from before the reset. With one session
// the common start leaves -1, and the next UpdateDisplay looks for base 1's start.
void TGraphicChild::DataReset() {
    DebugLine(".DataReset");
    for (auto& base : FPlotX)
        base.fill(0);
    ZoomRing.fill(0);
    SetCommonStartPosition();
    ClearGraph();
    const std::int32_t l = GetSampleLevel();
    DebugLine(".DataReset END FDataX=" + PairText(FDataX[1][l], FDataX[2][l]) +
              ", FPlotX=" + PairText(FPlotX[1][l], FPlotX[2][l]));
}

// A changed count can bring in channels already set to persistence, which need their columns
// before the next write.
void TGraphicChild::ChannelCount() {
    DebugLine(".ChannelCount");
    GraphInfo[1].UpdateAvailable();
    CheckPersistBuffer(1);
}

void TGraphicChild::ChannelCount2nd() {
    DebugLine(".ChannelCount2nd");
    GraphInfo[2].UpdateAvailable();
    CheckPersistBuffer(2);
}

// Without line starts the next line is not joined to values measured from the old zero. The
// picture is not redrawn here; new columns replace it as they come.
void TGraphicChild::PhaseDiffResetted() {
    DebugLine(".PhaseDiffResetted");
    ClearPersistIntern(1, -1);
    ClearPersistIntern(2, -1);
    Grafik->ResetLineStarts();
}

void TGraphicChild::GrafikDrawMeasurement() {
    // While its session is replaced the window holds no data to draw.
    if (!Updating && !Base[1].Changed) Redraw();
}

// Rebuilds the picture from the rings without moving the read or plot positions. Base 1 has to be
// handled first, as its s1 also chooses base 2's zoom entries.
void TGraphicChild::Redraw() {
    const std::int32_t l = GetSampleLevel();
    if (!Grafik || FDataX[1][l] == -1 || !GraphInfo[1].ModeDataManager) return;
    // A second base that has not started yet has nothing in the zoom ring.
    const int bases = GraphInfo[2].Session && FDataX[2][l] != -1 ? 2 : 1;
    const bool wasUpdating = std::exchange(Updating, true);
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } restore{Updating, wasUpdating};
    // Scales crossed by the lines are drawn once, after the last channel.
    struct TScaleBatch {
        TOVN_Plot& Plot;
        explicit TScaleBatch(TOVN_Plot& plot) : Plot(plot) { Plot.BeginScaleBatch(); }
        ~TScaleBatch() { Plot.EndScaleBatch(); }
    };
    std::optional<TScaleBatch> batch(std::in_place, *Grafik);
    std::int32_t s1 = 0;
    for (int b = 1; b <= bases; ++b) {
        // In the first pass just the columns left of the plot position hold data; later the full
        // width does.
        std::int32_t w = FirstPass ? FPlotX[b][l] : FAnzX;
        std::int32_t start = 0;
        std::int32_t count = 0;
        if (b == 1) {
            TDataManagement* dm = GraphInfo[1].ModeDataManager;
            const std::int32_t stored = dm->GetSampleCount(-1, l);
            // The ring may hold fewer samples than there are columns; the redraw then begins at
            // the oldest one. Otherwise it goes back w samples from the read position: position
            // 100 and 800 columns give (100 - 800) & 2047 = 1348.
            if (stored < w) {
                w = stored;
                s1 = dm->GetSampleStart(l);
            } else {
                s1 = (FDataX[1][l] - w) & CRingMask;
            }
            start = s1;
            count = w;
        }
        // A full width begins at the plot position, where the oldest column stands, and wraps
        // around; a shorter stretch begins at column 0.
        const std::int32_t x0 = w < FAnzX ? 0 : FPlotX[b][l];
        if (b == 2) {
            FZoomValues.clear();
            // Zoom entries sit at the ring indices of base 1's samples, so s1 + k finds the base 2
            // sample for the same column. The span to fetch is then worked out as in
            // CalculateZoomState.
            for (std::int32_t k = 0; k < w; ++k)
                FZoomValues.push_back(ZoomRing[static_cast<std::size_t>((s1 + k) & CRingMask)]);
            if (FZoomValues.empty()) continue;
            start = FZoomValues.front();
            std::int32_t last = 0;
            for (const std::int32_t v : FZoomValues)
                last = std::max(last, (v - start) & CRingMask);
            count = last + 1;
        }
        if (count <= 0) continue;
        // The plot is emptied once, before base 1; doing it again for base 2 would wipe base 1's
        // lines.
        if (b == 1) {
            Grafik->ResetLineStarts();
            Grafik->ResetDraw();
        }
        DrawPersist(b, x0, w);
        DrawChannels(b, start, x0, count);
        if (b == 2) Grafik->ResetLineStarts();
    }
    // Ending the batch draws the crossed scales, which has to happen before the bitmap is painted
    // for them to show.
    batch.reset();
    FZoomValues.clear();
    Grafik->DrawPositionLine(FPlotX[1][l]);
    Grafik->PaintBitmap();
}
