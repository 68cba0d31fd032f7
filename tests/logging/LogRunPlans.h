#pragma once

// Plans of two counters in one log as a user runs them: both connected and on
// time, the log defined before the first sample or while both deliver; and a
// runner that reads each plan's files back and tells what went wrong where.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/LogScheduleRig.h"

inline constexpr std::int32_t CIntervals[] = {100, 500, 1000};

inline std::string IntervalName(std::int32_t ms) {
    return ms == 1000 ? "1 s" : "0." + std::to_string(ms / 100) + " s";
}

inline std::int64_t Counts(double seconds, std::int32_t ms) {
    return static_cast<std::int64_t>(std::ceil(seconds * 1000 / ms - 1e-9));
}

// When the log is defined: before the first sample, or mid-stream as the
// first definition of the run or beside an earlier one.
enum class TDefined { Before, FirstWhileRunning, LaterWhileRunning };

inline std::string DefinedName(TDefined defined) {
    switch (defined) {
    case TDefined::Before:
        return "defined before the first sample";
    case TDefined::FirstWhileRunning:
        return "first definition of the run, defined at 10 s";
    case TDefined::LaterWhileRunning:
        return "defined at 10 s beside an earlier log";
    }
    return std::string();
}

// Both counters connected and on time; nothing told, one file. A log defined
// while running may lack B in its first lines while it is being aligned
// (up to a second and a half of them).
inline TSchedule Plan(const std::string& what, std::int32_t ms, bool synchronised, TDefined defined) {
    TSchedule plan;
    plan.What = what + ", " + IntervalName(ms) + (synchronised ? ", synchronised" : ", PC time") + ", " +
                DefinedName(defined);
    plan.IntervalMs = ms;
    plan.Synchronised = synchronised;
    plan.Connected = true;
    plan.Bounded = true;
    plan.Settle = 0;
    plan.StartLines = Counts(1.5, ms) + 4;
    // B's samples of A's last instants come, whichever of its samples they are.
    plan.BExtra = Counts(2, ms);
    plan.FirstLineBy = synchronised ? std::max<std::int64_t>(3, 2500 / ms) : 0;
    if (defined != TDefined::Before) {
        // Its first line is A's next sample.
        plan.DefineAfter = Counts(10, ms);
        plan.FirstLineBy += plan.DefineAfter + 1;
        plan.Earlier = defined == TDefined::LaterWhileRunning;
    }
    return plan;
}

struct TRun {
    TSchedule Plan;
    std::int64_t Samples;
    // The pairs never move.
    bool Fixed = true;
    // The files the log writes: one, and one more for each event that begins
    // one; 0: as many as the plan's bounds allow.
    std::size_t Files = 1;
};

// Runs each plan; tells what went wrong where, and the lines checked.
inline void RunAll(const std::vector<TRun>& runs, const char* what) {
    std::int64_t lines = 0;
    std::int64_t filled = 0;
    int failed = 0;
    for (const TRun& run : runs) {
        // By hand: RIG_ONLY=<part of a plan's text> runs those plans only.
        if (std::getenv("RIG_ONLY") && run.Plan.What.find(std::getenv("RIG_ONLY")) == std::string::npos)
            continue;
        const TScheduleResult r = RunSchedule(run.Plan, run.Samples);
        EXPECT_EQ(r.Failures, 0) << run.Plan.What;
        EXPECT_GT(r.Filled, 0) << run.Plan.What;
        if (run.Fixed) {
            EXPECT_LE(r.Offsets.size(), 1u) << run.Plan.What << ": pairs moved";
        }
        const bool files = run.Files == 0 || r.Files == run.Files;
        EXPECT_TRUE(files) << run.Plan.What << ": " << r.Files << " files, " << run.Files << " due";
        lines += r.Lines;
        filled += r.Filled;
        if (r.Failures > 0 || (run.Fixed && r.Offsets.size() > 1) || !files) {
            ++failed;
            std::printf(
                "[ wrong    ] %s: %lld of %lld lines beside another sample of B, %lld dashed, %lld main "
                "off, %zu files, %zu \"out of step\", %zu \"realigned\", %zu pairings\n",
                run.Plan.What.c_str(), static_cast<long long>(r.Wrong), static_cast<long long>(r.Lines),
                static_cast<long long>(r.Dashed), static_cast<long long>(r.MainOff), r.Files, r.OutOfStep,
                r.Realigned, r.Offsets.size());
        }
    }
    std::printf(
        "[ lines    ] %lld lines of %zu schedules (%s) checked, %lld with both counters, %d schedules "
        "failed\n",
        static_cast<long long>(lines), runs.size(), what, static_cast<long long>(filled), failed);
}

// Events while a log runs, as the main window reports them to the sampler:
// the first source renamed ("Change Source..." with a new name only), the
// time zone made UTC, the log decimal separator made a comma (with the time
// format that carries it), the temperature unit changed.
inline void RenameFirstSource(TLogEngineRig& rig) {
    rig.Sampler->UpdateSession(0, false, 2, "Header changed");
}
inline void TimeZoneToUtc(TLogEngineRig& rig) {
    Settings->SetLogTimeZoneSystem(true);
    rig.Sampler->UpdateOptions(32);
}
inline void DecimalComma(TLogEngineRig& rig) {
    Settings->SetDecSepLog(',');
    for (const auto& counter : rig.Counters)
        counter->SetDecimalSeparator(',');
    rig.Sampler->UpdateOptions(2 | 8);
}
inline void OtherTemperatureUnit(TLogEngineRig& rig) {
    Settings->SetTempUnit(1);
    rig.Sampler->UpdateOptions(4);
}
