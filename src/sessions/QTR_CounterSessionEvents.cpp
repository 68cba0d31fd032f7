// What the status reports of a counter do to its session: version, generation
// and hardware features, calibration and correction data, device errors, and
// the data header with its mode, interval, PPI and scrambler.

#include <cmath>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string Hex(const char* format, std::uint32_t value) {
    return FormatNumberText('.', format, value);
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Blanks and control characters off both ends.
std::string TrimControl(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    // The cast keeps bytes above 127 out of the trimming: as a signed char they would be negative
    // and count as smaller than a blank.
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    // Stopping at b means a text of blanks only ends with e equal to b and gives an empty string,
    // not a negative length.
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

// With 13 as the top index, 0x6000 + index * 256 ends at 0x6D00, so the index never carries into
// the mode digit of the header word.
constexpr std::int32_t CLastRawIntervalIndex = 13;

// Guards both the table access, where an index is cast to an unsigned type, and the building of a
// header word. It also rejects -1, the mark for an interval not yet set.
bool RawIndexUsable(std::int32_t index) {
    return index >= 0 && index <= CLastRawIntervalIndex;
}

constexpr std::array<const char*, 4> CScramblerTexts = {"off", "Auto", "Trim", "used"};

} // namespace

// ---------------------------------------------------------------- status reports

void TOVNSessionItem::ApplyHardFeature(const char* where) {
    // Works on FHardFeature, so callers store the new word first. Word 0x0001 sets FPHMOnly,
    // 0x0002 sets FIVCOnly. With both bits set, as in 0x0003, there is no restriction to announce
    // and nothing happens; with neither, the word is only logged.
    const bool phm = (FHardFeature & 0x0001) != 0;
    const bool ivc = (FHardFeature & 0x0002) != 0;
    if (phm && !ivc) {
        FPHMOnly = true;
        PostSync(11, 0, 0);
    } else if (!phm && ivc) {
        FIVCOnly = true;
        PostSync(12, 0, 0);
    } else if (!phm && !ivc) {
        Log(LogId,
            Name + ".ThreadEvent_Report " + where + ": unknown HardFeature " + Hex("%04X", FHardFeature));
    }
}

// Handles one report in text form, which starts with its code as four hex digits. Reports that
// arrive as a struct are turned into this form by ThreadEvent_ReportStruct and end up here too.
void TOVNSessionItem::ThreadEvent_Report(std::uint16_t code, const std::string& text) {
    Log(LogId, Name + ".ThreadEvent_Report: " + text);
    // The version follows 7001 directly, while the other codes have a semicolon in between. "7019;
    // $00000003" thus loses five characters and, after trimming, leaves "$00000003". A text no
    // longer than the skip gives an empty payload.
    const std::size_t skip = code == 0x7001 ? 4 : 5;
    const std::string payload = TrimControl(text.size() > skip ? text.substr(skip) : std::string());
    switch (code) {
    case 0x7001: {
        AddInfo(0x7001, 0, text);
        FVersionText = text.size() > 4 ? text.substr(4) : std::string();
        const bool demo = Contains(text, "Simulator");
        const std::int32_t firmware = GetFirmwareVersion();
        FIsPHM2 = Contains(text, "VERSION PHM2");
        // PPI needs both the second generation and firmware 114 or later; a PHM2 with 113 is
        // treated as having none.
        FHasPPI = FIsPHM2 && firmware >= 114;
        Log(LogId, Name + ".ThreadEvent_Report 7001:" + " is Demo=" + BoolText(demo) +
                       ", is PHM2=" + BoolText(FIsPHM2) + ", has PPI=" + BoolText(FHasPPI));
        // A second-generation counter does not confirm the clearing.
        if (FIsPHM2 && FWaitBufferCleared) ResetWaitBufferCleared();
        PostSync(14, FIsPHM2 ? 1 : 0, 0);
        FHardFeature = GetHardFeature();
        // The twin gets the same word, but ApplyHardFeature runs only for this session.
        if (FTwin) FTwin->FHardFeature = FHardFeature;
        ApplyHardFeature("7001");
        // Calibration is requested only while none has been received. Simulator and PHM2 qualify
        // at once; other counters need firmware 62 and feature bit 0x0002. Firmware 65 with word
        // 0x0003 is asked for calibration here, but not for the RSX data below, which needs 67.
        if (IVC_DM && !IVC_DM->GetCalibrationReceived() &&
            (demo || FIsPHM2 || (firmware >= 62 && (FHardFeature & 0x0002) != 0))) {
            Log(LogId, Name + ".ThreadEvent_Report 7001: -> ReadDeviceCalibration");
            ReadDeviceCalibration();
        }
        const bool tools = Multi_IsToolsContext(MultiID);
        // If this condition fails, the else branch ends the wait for RSX data on firmware below
        // 67, which would otherwise be left waiting for data nobody requested.
        if (PHM_DM && !PHM_DM->GetRSXReceived() && !tools &&
            (demo || FIsPHM2 || (firmware >= 67 && (FHardFeature & 0x0001) != 0))) {
            Log(LogId, Name + ".ThreadEvent_Report 7001: -> Multi_ReadRSXData");
            const std::int32_t result = Multi_ReadRSXData(MultiID);
            // A refused request ends the wait at once. An accepted one starts the time monitoring
            // from a fresh tick and a repeat count of zero, so earlier attempts do not count
            // against it.
            if (result != msrOk) {
                LogError(LogId, Name + ".ThreadEvent_Report 7001: Multi_ReadRSXData failed " + Num(result));
                ResetWaitRSXData();
            } else if (FWaitRSXData) {
                FRSXWaitStart = Tick();
                FRSXRepeatCount = 0;
                Log(LogId, Name + ".ThreadEvent_Report Multi_ReadRSXData: start time monitoring");
            }
        } else if (firmware < 67) {
            ResetWaitRSXData();
        }
        PostSync(21, 0, 0);
        break;
    }
    case 0x7019: {
        if (GetSessionProfi()) AddInfo(0x7019, 0, text);
        // Only the low 16 bits hold the feature word. A word equal to the stored one stops here,
        // so a repeated report does not post the restriction again.
        const auto word = static_cast<std::uint16_t>(ReportFieldNumber(payload) & 0xFFFF);
        if (word == FHardFeature) break;
        FHardFeature = word;
        if (FTwin) FTwin->FHardFeature = word;
        ApplyHardFeature("7019");
        break;
    }
    case 0x7901: {
        if (GetSessionProfi()) AddInfo(0x7901, 0, text);
        const bool changed = IVC_DM && IVC_DM->AddCalibration(text);
        // Taken over if the report changed the calibration or the session has none yet, and only
        // if device calibration is in use. The second test of IVC_DM is needed because an unknown
        // calibration passes the first part even without a data object.
        if ((changed || !FCalibrationKnown) && UseDeviceCalibration && IVC_DM) {
            SetCalibrationData(IVC_DM->GetCalibration());
            IVC_DM->SetAddLogStrings(true);
        }
        break;
    }
    case 0x7902:
        if (GetSessionProfi()) AddInfo(0x7902, 0, text);
        AddDeviceRSXData(text);
        break;
    case 0x7F40:
        Log(LogId, Name + ".ThreadEvent_Report: TCP-AppData received: " + text);
        // Filed under the current header word, unlike the other reports, which use their own code.
        AddInfo(static_cast<std::int32_t>(FHeaderWord), 0, text);
        break;
    case 0x7F51:
        Log(LogId, Name + ".ThreadEvent_Report Re-Sync: " + text);
        AddInfo(0x7F51, 0, text);
        PostSync(10, 0, 0);
        break;
    case 0x7FF1: {
        // The phrase found becomes the last hex digit of the error number: "PHM: T2 underflow"
        // gives 0x7FF11, and a text with neither phrase gives 0x7FF10.
        const std::int32_t sub = Contains(text, "PHM: T2 underflow") ? 1
                                 : Contains(text, "PHM: T2 d4>=2")   ? 2
                                                                     : 0;
        AddError(0x7FF1 * 16 + sub, 0, text);
        break;
    }
    case 0x7FF2: {
        // The position in this list plus one is the sub-code, so the order is part of the error
        // numbers: "Scrambler in use" gives 0x7FF23. The first phrase found wins, and 0 means none
        // matched.
        static constexpr std::array<const char*, 4> phrases = {"Input Data Overrun Error",
                                                               "Raw Data Reception Error", "Scrambler in use",
                                                               "Transmit Buffer Overflow"};
        std::int32_t sub = 0;
        for (std::size_t i = 0; i < phrases.size() && sub == 0; ++i)
            if (Contains(text, phrases[i])) sub = static_cast<std::int32_t>(i) + 1;
        const std::int32_t error = 0x7FF2 * 16 + sub;
        if (PHM_DM) PHM_DM->DataLoss(error);
        AddError(error, 0, text);
        break;
    }
    case 0x7FF3:
        AddError(0x7FF3, 0, text);
        // Runs the last device header through SetDataHeader again. It counts as a repeat, so
        // settings that differ are reported as changes, but not as a header report, so a pending
        // phase reset stays pending. Before the first header there is nothing to repeat.
        if (FLastHeaderWord != CNoHeader)
            SetDataHeader(static_cast<std::uint16_t>(FLastHeaderWord), true, false);
        break;
    default:
        break;
    }
}

// Builds the text that ThreadEvent_Report expects for each code, so both report forms share one
// handling. Codes not listed return before anything is logged.
void TOVNSessionItem::ThreadEvent_ReportStruct(const TOVN_ReportStruct& report) {
    const std::uint16_t code = report.GetHeader();
    const std::string data = report.GetDataString();
    std::string text;
    switch (code) {
    case 0x7001:
        text = "7001" + data;
        break;
    case 0x7019: {
        std::uint32_t word = 0;
        // Puts the word together with the lowest byte first and takes bytes that were not received
        // as zero. Data 03 00 with DataLen 2 becomes "7019; $00000003".
        for (int i = 3; i >= 0; --i)
            word = (word << 8) | (i < report.DataLen ? report.Data[static_cast<std::size_t>(i)] : 0);
        text = "7019; $" + Hex("%08X", word);
        break;
    }
    case 0x7901: {
        // Without settings the point is used as separator.
        const char separator = Settings ? Settings->LogOptions().FormatSettings.DecimalSeparator : '.';
        text = "7901; " + NormalizeDecimalSeparator(report.DoublesToText(), separator);
        break;
    }
    case 0x7902:
    case 0x7F40:
    case 0x7F51:
    case 0x7FF1:
    case 0x7FF2:
    case 0x7FF3:
        text = Hex("%04X", code) + "; " + data;
        break;
    default:
        return;
    }
    ThreadEvent_Report(code, text);
}

// ---------------------------------------------------------------- data header

void TOVNSessionItem::SetDataHeader(std::uint16_t word, bool hadHeader, bool fromHeaderReport) {
    // Decodes the word in the shared header object, which h refers to, so this must come before
    // any field is read. Mode, interval, PPI and scrambler are then compared with the session's
    // values, stored and posted. hadHeader false keeps the first header from being reported as a
    // change.
    FHeader->SetHeader(word);
    const TOVNHeader& h = *FHeader;
    // The raw-data modes measure at 1 ms whatever interval the program takes.
    const bool rawStart = DemoMode >= 6;
    // Start mode 6 or 7 is satisfied by device mode 6 at any interval, since the device knows only
    // one raw mode. Other start modes also wait for the interval to match DemoRate.
    if (FWaitStartSettings && h.ModeValid && (rawStart ? h.Mode == 6 : h.Mode == DemoMode) &&
        (rawStart || (h.IntervalValid && h.IntervalIndex == DemoRate))) {
        FWaitStartSettings = false;
        EnableLogStrings(".SetDataHeader start settings in -> enable PHM.AddLogStrings");
    }
    // What the GUI thread asks about the header, published whole.
    FHeaderMode = h.ModeValid ? h.Mode : CNoHeaderMode;
    // These fields hold what the device reported, with 0 and -1 for an invalid interval. In raw
    // mode they can differ from Interval and FIntervalIndex, which follow the program's choice.
    FHeaderIntervalMs = h.IntervalValid ? h.IntervalMs : 0;
    FHeaderIntervalIndex = h.IntervalValid ? h.IntervalIndex : -1;
    FHadHeader = true;
    // The word handed to the data object. It starts as the device's word and in raw mode may be
    // rebuilt with the program's interval.
    std::uint16_t appWord = word;
    // An invalid part is reported and its block below skipped, so the session keeps its previous
    // value. PPI and scrambler are still taken over.
    if (!h.ModeValid) AddError(12, 0, "Device reports invalid mode");
    if (!h.IntervalValid) AddError(12, 0, "Device reports invalid interval");
    bool rawChanged = false;
    const bool raw = h.ModeValid && h.Mode == 6;

    if (h.ModeValid) {
        bool modeChanged = false;
        if (raw) {
            // The device reports 6 for both raw modes and RawAvg decides between 6 and 7.
            // Comparing the mapped value keeps a repeated device mode 6 from looking like a change
            // while the session is in 7.
            const std::uint8_t mode = RawAvg ? 7 : 6;
            modeChanged = FModeIndex != mode;
            FModeIndex = mode;
            if (modeChanged) {
                // Interval can still be the previous one here; the interval part below calls
                // SetRawParams again when it sets another.
                if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
                rawChanged = true;
            }
        } else {
            modeChanged = h.Mode != FModeIndex;
            FModeIndex = h.Mode;
        }
        Log(LogId, Name + " SetMode: " + Num(FModeIndex));
        if (hadHeader && modeChanged)
            AddInfo(13, 0,
                    "Mode setting changed to " +
                        (FModeIndex == 7 ? std::string("Raw Data Avg.") : h.GetModeName()));
    }

    if (h.IntervalValid) {
        bool intervalChanged = false;
        if (raw) {
            // The device measures at 1 ms; the interval is the program's choice.
            if (FIntervalIndex == -1) {
                // Only the first raw header without a stored index comes here. The program's
                // RawIntervalIndex goes first, and -1 falls back to the device's index. A choice
                // of 5 makes the word 0x6500 and takes Interval from entry 5 of the table.
                const std::int32_t chosen = RawIntervalIndex != -1 ? RawIntervalIndex : h.IntervalIndex;
                if (RawIndexUsable(chosen)) {
                    FIntervalIndex = chosen;
                    appWord = static_cast<std::uint16_t>(0x6000 + FIntervalIndex * 256);
                    Interval = CIntervalMs[static_cast<std::size_t>(FIntervalIndex)];
                    Log(LogId, Name + ".SetDataHeader RawMode set FIntervalIndex=" + Num(FIntervalIndex) +
                                   ", FIntervalMs=" + Num(Interval));
                    if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
                } else {
                    LogError(LogId, Name + ".SetDataHeader RawMode interval index " + Num(chosen) +
                                        " outside 0.." + Num(CLastRawIntervalIndex) + ", FIntervalMs stays " +
                                        Num(Interval));
                }
            }
            // With a nonzero device index the word is not rebuilt, and the raw parameters are
            // passed on again only for a header report.
            if (h.IntervalIndex != 0) {
                if (fromHeaderReport) {
                    Log(LogId, Name + ".SetDataHeader RawMode 7020 FIntervalMs=" + Num(Interval));
                    if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
                }
            } else if (RawIndexUsable(FIntervalIndex)) {
                // Rebuilt for each such header, not just the first. With FIntervalIndex 4, device
                // word 0x6000 becomes 0x6400 and matches what the data object already has; left as
                // 0x6000 it would look like a new header.
                appWord = static_cast<std::uint16_t>(0x6000 + FIntervalIndex * 256);
                const std::int32_t ms = CIntervalMs[static_cast<std::size_t>(FIntervalIndex)];
                // Brings Interval back in line with the stored index, and passes the parameters on
                // only if the milliseconds really differ.
                if (ms != Interval) {
                    Interval = ms;
                    Log(LogId, Name + ".SetDataHeader RawMode set FIntervalMs=" + Num(Interval) + " Header=" +
                                   Hex("%04X", appWord) + " FIntervalIndex=" + Num(FIntervalIndex));
                    if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
                }
            }
            Log(LogId, Name + ".SetDataHeader RawMode Header" + " Device=" + Hex("%04X", h.HeaderWord) +
                           " App=" + Hex("%04X", appWord));
        } else {
            // Outside raw mode the device's interval is binding. Only this branch sets
            // intervalChanged, so raw mode never reports an interval change.
            intervalChanged = h.IntervalIndex != FIntervalIndex;
            FIntervalIndex = h.IntervalIndex;
            Interval = h.IntervalMs;
            Log(LogId, Name + " SetRateIndex: " + Num(FIntervalIndex) + ", FIntervalMs=" + Num(Interval));
        }
        PostSync(6, FIntervalIndex, Interval);
        if (hadHeader && intervalChanged)
            AddInfo(13, 0, "Interval setting changed to " + h.GetIntervalName());
    }

    // Compared before FPPI is overwritten, or the change could not be seen; the scrambler below
    // follows the same order.
    const bool ppiChanged = h.PPIIndex != FPPI;
    FPPI = h.PPIIndex;
    FPPIText = h.GetPPIName();
    Log(LogId, Name + " SetPPI: " + FPPIText);
    PostSync(20, FPPI, 0);
    if (hadHeader && ppiChanged) AddInfo(15, 0, "PPI setting changed to " + FPPIText);

    const bool scramblerChanged = h.ScramblerIndex != FScrambler;
    FScrambler = h.ScramblerIndex;
    // The mask keeps the index within the four texts; FScrambler itself keeps the full value.
    FScramblerText = CScramblerTexts[FScrambler & 3];
    Log(LogId, Name + " SetScrambler: " + FScramblerText);
    PostSync(8, FScrambler, 0);
    if (hadHeader && scramblerChanged) AddInfo(14, 0, "Scrambler setting changed to " + FScramblerText);

    // The GUI thread sets the request at any moment; it is taken once.
    if (fromHeaderReport && FReCenterPending.exchange(false)) {
        // The condition tests fromHeaderReport first, so a header repeated from elsewhere does not
        // use up the request. Reading and clearing in one exchange means a request set just
        // afterwards is kept for the next header report.
        if (PHM_DM) PHM_DM->ResetPhaseDiff();
        if (hadHeader)
            AddInfo(16, 0, "Phase difference resetted");
        else
            Log(LogId, Name + " Phase difference resetted");
        PostSync(9, 0, 0);
    }

    if (h.ModeValid && h.IntervalValid && PHM_DM && appWord != PHM_DM->GetHeaderWord()) {
        // Called only for a valid word that differs from the data object's own. A switch between
        // raw modes 6 and 7 can leave the word the same, so the branch below has the log files
        // reopened for it.
        PHM_DM->SetNewHeader(appWord);
    } else if (rawChanged) {
        Log(LogId, Name + ".SetDataHeader RawMode changed -> re-open logfiles");
        MultiSampler().UpdateSession(Index, IsCopy, 3, std::string());
    }
    // The windows caption their columns by the data's mode: told of the mode
    // once the data has it, they cannot read the mode before.
    if (h.ModeValid) PostSync(7, FModeIndex, 0);
    // Keeps the device's word, not appWord, so that a repeat goes through the same raw-mode
    // translation again.
    FLastHeaderWord = h.HeaderWord;
}

// ---------------------------------------------------------------- start time, users, requests

void TOVNSessionItem::PHMtimePlausibilityCheck() {
    // NaN means there is no start time yet. FPHMtimeCheckNeeded stays set, so the check is still
    // due later.
    if (std::isnan(FPHMDateTimeStart)) return;
    const std::string stored = LogTimeText(FPHMDateTimeStartINI);
    const std::string now = LogTimeText(FPHMDateTimeStart);
    // Compared as formatted text, so differences too small to show in LogTimeText do not count as
    // a mismatch.
    if (stored == now) {
        Log(LogId, Name + ".PHMtimePlausibilityCheck: ok");
    } else {
        LogError(LogId, Name + ".PHMtimePlausibilityCheck failed" + " DateTimeStart: INI=" + stored +
                            " jetzt=" + now);
        // The mismatch is always logged, but the recalculation warning depends on the PHMTime
        // option.
        if (Settings && Settings->LogOptions().PHMTime) {
            LogError(LogId, Name + ".PHMtimePlausibilityCheck Warning PHM time recalculated");
            AddWarning(45, 0, "PHM Time recalculated, plausibility check failed");
        }
    }
    // Cleared after either outcome, so a failed check is not repeated.
    FPHMtimeCheckNeeded = false;
}

// Splits the text at its slot numbers. "1: lab 2: office 3: 4: desk" gives "lab", "office", an
// empty text and "desk". Empty means the slot was listed without a user, "unknown" that its number
// was not found.
std::array<std::string, 4> TOVNSessionItem::ParseConnectedUsers(const std::string& text) {
    std::array<std::string, 4> slots;
    std::string rest = text;
    for (int i = 1; i <= 4; ++i) {
        const std::size_t p = rest.find(std::to_string(i) + ": ");
        if (p == std::string::npos) {
            slots[static_cast<std::size_t>(i - 1)] = "unknown";
            continue;
        }
        // A slot ends where the next number starts. For slot 4 the search is for "5: ", and
        // without it the slot runs to the end of the text.
        const std::size_t q = rest.find(std::to_string(i + 1) + ": ");
        const std::size_t end = q == std::string::npos ? rest.size() : q;
        // A later slot listed before this one leaves its text empty.
        slots[static_cast<std::size_t>(i - 1)] =
            end > p + 3 ? Trim(rest.substr(p + 3, end - p - 3)) : std::string();
        // The text already used is dropped, so later numbers are searched for only in what
        // remains.
        rest.erase(0, std::min(end, rest.size()));
    }
    return slots;
}

void TOVNSessionItem::SetConnectedUsers(const std::string& text) {
    const std::array<std::string, 4> slots = ParseConnectedUsers(text);
    if (TOVN_DeviceInfo* info = Multi_FindDeviceInfo(SerialNumber)) {
        // A second-generation counter connected by USB has its users kept in the separate
        // alternative texts.
        const bool alt = FIsPHM2 && GetConnectionType() == ctUSB;
        for (int i = 1; i <= 4; ++i) {
            if (alt)
                info->SetUserTextAlt(i, slots[static_cast<std::size_t>(i - 1)]);
            else
                info->SetUserText(i, slots[static_cast<std::size_t>(i - 1)]);
        }
    }
    // Posted even if no device info was found for the serial number and nothing was stored.
    PostSync(21, 0, 0);
}

// The result tells only whether the request was accepted; the user texts are stored through
// SetConnectedUsers.
bool TOVNSessionItem::RequestConnectedUser() {
    const std::int32_t result = Multi_RequestConnectedUser(MultiID);
    if (result != msrOk) LogError(LogId, Name + ".RequestConnectedUser failed=" + Num(result));
    return result == msrOk;
}

// Changes no session field itself; a refusal is logged and returned as false.
bool TOVNSessionItem::ResetDevice() {
    const std::int32_t result = Multi_ResetDevice(MultiID);
    if (result != msrOk) LogError(LogId, Name + ".ResetDevice failed=" + Num(result));
    return result == msrOk;
}
