/*
 * Writes text log files one whole line at a time and decides when a file ends and the next one
 * begins. Lines go through WriteData to WriteLine, which counts the bytes that CheckNewFile
 * compares with the size limit; OpenWithHeader finds a free name and creates the file. Each
 * contribution to a log has its own entry in several lists that run in parallel by index, and
 * these entries outlive a file unless Close is told to rewind. Write and open failures come out as
 * ELogFileError, with the file already closed and the header due again after a failed write. The
 * protocol item keeps a read position in tenths of a sample, together with its time stamp
 * counters.
 */
#include "logging/App_MultiSamplerDefinition.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/AppPaths.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "logging/App_MultiSampler.h"
#include "logging/App_MultiSamplerSession.h"

namespace {

// More files of one day and name than anyone keeps: the search for a free name
// ends there.
constexpr std::int32_t CMaxFileNumber = 1000000;

// The smallest denominator q of a fraction p/q that gives the factor; 0 when
// there is none up to CMaxDenominator. A factor is the quotient of two
// intervals in milliseconds.
std::int64_t FactorDenominator(double factor) {
    // Limits the search to denominators that still leave a double enough digits for the products
    // made with them in OnGrid and GetDataIndex.
    constexpr std::int64_t CMaxDenominator = 100000000;
    // Written as a negated comparison so that NaN is refused too, along with zero, negative and
    // infinite factors.
    if (!(factor > 0) || !std::isfinite(factor)) return 0;
    // Convergents of the continued fraction.
    double x = factor;
    // For 0.4 the parts are 0, 2 and 2, which give the fractions 0/1, 1/2 and 2/5; the last one
    // matches and the result is 5. For 2.5 they give 2/1 and 5/2, so the result is 2.
    double p0 = 1, p1 = 0, q0 = 0, q1 = 1;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(x);
        const double p = a * p0 + p1;
        const double q = a * q0 + q1;
        if (q > CMaxDenominator) return 0;
        // The tolerance is relative to the factor, a few units in its last place, because the
        // factor is itself a rounded quotient and seldom equals p/q to the last bit.
        if (std::abs(p / q - factor) <= 4 * std::numeric_limits<double>::epsilon() * factor)
            return static_cast<std::int64_t>(q);
        p1 = p0;
        p0 = p;
        q1 = q0;
        q0 = q;
        // No remainder is left to invert, and going on would divide by zero.
        if (x - a <= 0) return 0;
        x = 1 / (x - a);
    }
    return 0;
}

// Fifteen significant digits hide the rounding noise of a sum: 0.1 + 0.2 prints as 0.3.
std::string GeneralText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

} // namespace

// Builds the reason from the system's text and then keeps the number, which OpenWithHeader needs
// to tell a name already taken from other failures.
ELogFileError::ELogFileError(const std::string& fileName, int errorNumber)
    : ELogFileError(fileName, std::strerror(errorNumber)) {
    ErrorNumber = errorNumber;
}

ELogFileError::ELogFileError(const std::string& fileName, const std::string& reason)
    : std::runtime_error(reason + ": " + fileName), FileName(fileName), Reason(reason) {}

// ---------------------------------------------------------------- protocol item

bool TMultiProtocolItem::HasLogType(std::int32_t n) const {
    // The range is checked before the shift, since shifting a 32-bit value by 32 or more, or by a
    // negative count, is undefined. Type 5 tests the mask 32.
    return n >= 0 && n <= 31 && (LogTypes & (std::uint32_t{1} << n)) != 0;
}

// A denominator of 0 means that no usable fraction was found; OnGrid then returns values unchanged
// and GetDataIndex works from the rounded position itself.
void TMultiProtocolItem::SetPositionGrid(double reportFactor) {
    Denominator = FactorDenominator(reportFactor);
}

// Moves a position to the nearest multiple of 1/Denominator, so that errors do not pile up over
// many additions. With denominator 3, 3.3333333 becomes 10/3. Negative values pass unchanged,
// which preserves the -1 that marks a position not yet set.
double TMultiProtocolItem::OnGrid(double value) const {
    if (Denominator <= 0 || value < 0) return value;
    return std::round(value * static_cast<double>(Denominator)) / static_cast<double>(Denominator);
}

// Gives the start of the sample that holds the position, as a multiple of ten, or -1 while there
// is no position.
std::int32_t TMultiProtocolItem::GetDataIndex() const {
    if (NextDataIndex < 0) return -1;
    if (Denominator > 0) {
        // On the grid: the sample the position lies in, exactly.
        const auto units = std::llround(NextDataIndex * static_cast<double>(Denominator));
        // Integer division drops the part inside the sample. With denominator 3, position
        // 29.9999999 is 90 units, 90 / 30 is 3 and the index is 30; position 25 is 75 units and
        // gives 20.
        return static_cast<std::int32_t>(10 * (units / (10 * Denominator)));
    }
    // Fractional factors add up with rounding errors: a position a hair below a
    // sample boundary means that boundary.
    const double q = NextDataIndex / 10;
    const double fraction = NextDataIndex - std::trunc(NextDataIndex);
    const double sample = fraction > 0.9 ? std::nearbyint(q) : std::trunc(q);
    return static_cast<std::int32_t>(10 * sample);
}

// Starts the item over completely. Unlike ResetProgress it also forgets the learned stamp step,
// makes the first line due again and sets whether the item uses time stamps and waits for
// synchronisation.
void TMultiProtocolItem::StartTimeSynchro(bool on) {
    UsesTimeStamps = on;
    SynchroWait = on;
    TimeIndex = -1;
    TimeStampCount = 0;
    TimeStampStartValue = -1;
    TimeStampLastValue = -1;
    TimeStampStep = 0;
    LineStampStart = -1;
    StampCountBase = std::numeric_limits<double>::quiet_NaN();
    FirstLineDone = false;
    NextDataIndex = -1;
    Done = 0;
    Paired = false;
    LinePosition = -1;
}

// Takes back position and counters but leaves UsesTimeStamps, SynchroWait, TimeStampStep and
// FirstLineDone as they are. The -1 values and the NaN mean not known yet, so zero stays usable as
// a real value.
void TMultiProtocolItem::ResetProgress() {
    LineStampStart = -1;
    StampCountBase = std::numeric_limits<double>::quiet_NaN();
    Paired = false;
    LinePosition = -1;
    NextDataIndex = -1;
    Done = 0;
    TimeIndex = -1;
    TimeStampCount = 0;
    TimeStampStartValue = -1;
    TimeStampLastValue = -1;
}

// Learns the step as the smallest positive gap between neighbouring stamps. Stamps 100, 110, 115,
// 115 give step 10, then 5, and the repeated stamp changes nothing but the count, which ends at 4.
void TMultiProtocolItem::CountTimeStamp(std::int64_t value) {
    if (TimeStampLastValue >= 0 && value > TimeStampLastValue &&
        (TimeStampStep == 0 || value - TimeStampLastValue < TimeStampStep))
        TimeStampStep = value - TimeStampLastValue;
    TimeStampLastValue = value;
    ++TimeStampCount;
}

std::string TMultiProtocolItem::ToString() const {
    if (!Valid) return "TMultiProtocolItem not valid";
    // Eight hexadecimal digits and the closing zero.
    char types[9];
    std::snprintf(types, sizeof types, "%08X", static_cast<unsigned>(LogTypes));
    std::string text = "TMultiProtocolItem: FDefIndex=" + std::to_string(FDefIndex) +
                       " StringClass=" + SamplerStringClassName(StringClass) + " LogTypes=" + types +
                       " Needed=" + FloatToNumberText(Needed) +
                       " NextDataIndex=" + GeneralText(NextDataIndex) + "/" + std::to_string(GetDataIndex()) +
                       " Done=" + FloatToNumberText(Done);
    if (!FirstLineDone) text += " FirstLine";
    if (UsesTimeStamps)
        text += " TimeIndex=" + std::to_string(TimeIndex) +
                " TimeStampCount=" + std::to_string(TimeStampCount) +
                " SynchroWait=" + (SynchroWait ? "True" : "False") +
                ", TimeStampStartValue=" + std::to_string(TimeStampStartValue) +
                ", TimeStampLastValue=" + std::to_string(TimeStampLastValue);
    return text + " ";
}

// ---------------------------------------------------------------- definition

TMultiSamplerDefinition::TMultiSamplerDefinition(std::int32_t logId,
                                                 std::unique_ptr<TLogDefinition> logDefinition,
                                                 TMultiSampler* sampler, const std::string& name)
    : LogId(logId),
      LogDefinition(logDefinition ? std::move(logDefinition) : std::make_unique<TLogDefinition>()),
      Sampler(sampler), Name(name) {
    Reason = "First create";
    // A null definition was replaced by a default one above, so the constructor body can use
    // LogDefinition without a check.
    WriteHeaderPending = LogDefinition->AddHeader;
    SplitFileName();
    Log(LogId, Name + ".Create: " + LogDefinition->GetFileName());
}

TMultiSamplerDefinition::~TMultiSamplerDefinition() {
    Log(LogId, Name + ".Destroy : " + LogDefinition->GetFileName());
    // Keeps ReportContributionsWithoutData from telling the sampler about silent contributions
    // while this object is going away.
    FDestroying = true;
    try {
        // An exception that left a destructor would end the program, so it is logged instead.
        Close();
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".Destroy", e);
    }
}

void TMultiSamplerDefinition::SetIndex(std::int32_t index) {
    // Close passes this index to the sessions so that they reset the item belonging to this
    // definition.
    Index = index;
    Name += "[" + std::to_string(index) + "]";
}

// Cuts the configured name into the parts that FileNameFor joins again. "/data/run.csv" gives
// "/data/", "run" and ".csv"; a plain "run" gets the application directory and ".txt".
void TMultiSamplerDefinition::SplitFileName() {
    // Remembered so that GetNewFileName and OpenWithHeader notice a changed name and split it
    // again.
    FSplitFrom = LogDefinition->GetFileName();
    const std::filesystem::path path(FSplitFrom);
    Dir = path.parent_path().string();
    if (Dir.empty())
        Dir = GetAppDir();
    else if (Dir.back() != '/')
        Dir += '/';
    Ext = path.extension().string();
    if (Ext.empty()) Ext = ".txt";
    BaseName = path.stem().string();
}

// Prefers the clock of the session behind the first simple definition and falls back to the PC
// clock when there is no such definition, no session or no finite time.
TDateTime TMultiSamplerDefinition::GetDateTime() {
    TDateTime t = std::nan("");
    if (const TSimpleLogDefinition* main = LogDefinition->GetSimple(0))
        if (TMultiSamplerSession* session = Sampler->FindSession(*main)) t = session->GetDateTime();
    // A counter without device time yet answers NaN; names and day changes need a date.
    if (!std::isfinite(t)) t = Sampler->PCDateTime(false);
    return t;
}

// The time of the line being made, if one is set, otherwise the current time; file names and day
// changes are both judged by it.
TDateTime TMultiSamplerDefinition::GetLineDateTime() {
    return std::isfinite(LineDateTime) ? LineDateTime : GetDateTime();
}

// The day is six digits: two each for year, month and day. With base name "run" and number 2 the
// name is run_, the day and _2.txt, or with PrependDate the day and _2_run.txt.
std::string TMultiSamplerDefinition::FileNameFor(TDateTime date, std::int32_t number) const {
    TSystemTime st;
    DecodeDateTime(date, st);
    char day[16];
    std::snprintf(day, sizeof day, "%02u%02u%02u", static_cast<unsigned>(st.Year % 100),
                  static_cast<unsigned>(st.Month), static_cast<unsigned>(st.Day));
    const std::string n = std::to_string(number);
    if (LogDefinition->PrependDate) return Dir + day + "_" + n + "_" + BaseName + Ext;
    return Dir + BaseName + "_" + day + "_" + n + Ext;
}

// Counts number up in the caller's variable, so OpenWithHeader can go on from there when the name
// is lost to another writer. A symbolic link counts as taken even if its target does not exist,
// which agrees with the exclusive open in OpenFile.
std::string TMultiSamplerDefinition::FreeFileName(TDateTime date, std::int32_t& number) const {
    for (; number < CMaxFileNumber; ++number) {
        const std::string name = FileNameFor(date, number);
        struct stat st;
        // Only a name that surely is free is passed over as taken; for any other
        // failure the open that follows tells the real reason.
        if (::lstat(name.c_str(), &st) != 0) return name;
    }
    // At the limit the name is returned unchecked; the exclusive open decides whether it can be
    // used.
    return FileNameFor(date, number);
}

// Only looks for a name and reserves nothing. It can be taken before the file is made, which is
// why OpenWithHeader searches again.
std::string TMultiSamplerDefinition::GetNewFileName() {
    if (LogDefinition->GetFileName() != FSplitFrom) SplitFileName();
    std::int32_t number = 1;
    return FreeFileName(GetLineDateTime(), number);
}

void TMultiSamplerDefinition::OpenFile(const std::string& fileName) {
    Log(LogId, Name + ".OpenFile: " + fileName);
    // Taken from the line's time, because CheckNewFile later compares this value with the day of
    // each line.
    OpenDateTime = GetLineDateTime();
    // Never an existing file: a name taken meanwhile fails with EEXIST.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw ELogFileError(fileName, errno);
    // The lock does not wait: if another holder has it, opening fails at once rather than stalling
    // the logging.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close and unlink may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(fileName.c_str());
        throw ELogFileError(fileName, error);
    }
    // The descriptor and the counters are taken over only after both open and lock succeeded, so a
    // failed attempt leaves no half-open file behind.
    FFile = fd;
    FHandedOn = false;
    FSize = 0;
    FAnnounced = false;
    CurrentFileName = fileName;
}

// Creates a file if none is open and then writes the given lines without a time prefix; with null
// it only opens. An open file is kept and gets the lines added.
void TMultiSamplerDefinition::OpenWithHeader(const std::vector<std::string>* lines) {
    if (!IsOpen()) {
        if (LogDefinition->GetFileName() != FSplitFrom) SplitFileName();
        const TDateTime date = GetLineDateTime();
        std::int32_t number = 1;
        // If 1 and 2 exist, the search stops at 3; should another writer create 3 first, number
        // becomes 4 and the search goes on from there. Errors other than EEXIST go straight to the
        // caller.
        for (;;) {
            CurrentFileName = FreeFileName(date, number);
            try {
                OpenFile(CurrentFileName);
                break;
            } catch (const ELogFileError& e) {
                // Another writer took the name between the look and the open.
                if (e.ErrorNumber != EEXIST || ++number >= CMaxFileNumber) throw;
            }
        }
    }
    if (lines)
        for (const std::string& line : *lines)
            WriteLine(line);
    // Reached only when all the lines were written. If one fails, WriteLine throws and has already
    // set the flag for the next file.
    WriteHeaderPending = false;
}

// Writes the line completely or takes it back, closes the file and throws ELogFileError. Does
// nothing without an open file.
void TMultiSamplerDefinition::WriteLine(const std::string& text) {
    if (!IsOpen()) return;
    FLineBuffer.assign(text);
    FLineBuffer.append("\r\n");
    std::size_t written = 0;
    while (written < FLineBuffer.size()) {
        // A write may accept only part of the data, so the loop sends the rest until the whole
        // line is out.
        const ssize_t n =
            Sampler->FileWrite(FFile, FLineBuffer.data() + written, FLineBuffer.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Kept before the calls below can change errno. A write that returns 0 sets no error, so
        // it counts as an I/O error rather than being repeated forever.
        const int error = n < 0 ? errno : EIO;
        // A file holds whole lines only: cut a part of this one away again. A
        // header without data goes whole; the next try writes it afresh.
        const std::int64_t keep = FAnnounced ? FSize : 0;
        // With 500 bytes of whole lines and 30 bytes of a broken one, the file goes back to 500.
        // Before the first data or comment line it goes back to 0, and Close then deletes the
        // empty file.
        if ((written > 0 || keep < FSize) && ::ftruncate(FFile, keep) != 0)
            LogError(LogId, Name + ".WriteLine cannot cut a partial line: " + CurrentFileName);
        const std::string fileName = CurrentFileName;
        // No rewind: the progress of the contributions stays, so the data can go on in the next
        // file.
        Close(false);
        Reason = std::strerror(error);
        WriteHeaderPending = LogDefinition->AddHeader;
        throw ELogFileError(fileName, error);
    }
    // Counted only after the whole line is out, so FSize is always a line boundary to cut back to.
    FSize += static_cast<std::int64_t>(written);
}

// Returns true when the line was not written because its decimal separator differs from the
// file's; the file is then closed and the caller still holds the line. False means written, or no
// file open.
bool TMultiSamplerDefinition::WriteData(const std::string& line, bool comment) {
    if (!IsOpen()) return false;
    if (!comment) {
        // A comma wins over a point when both occur, and a line with neither does not settle the
        // format. Comments are not examined, since their punctuation says nothing about numbers.
        const char separator = line.find(',') != std::string::npos   ? ','
                               : line.find('.') != std::string::npos ? '.'
                                                                     : 0;
        if (separator != 0) {
            if (DecimalSep == 0) {
                DecimalSep = separator;
            } else if (DecimalSep != separator) {
                Sampler->DoLogClosedText(CurrentFileName, "Floating point format changed");
                Close(false);
                Reason = "Floating point format changed";
                WriteHeaderPending = LogDefinition->AddHeader;
                // The next file learns its separator from its own first line that has one.
                DecimalSep = 0;
                return true;
            }
        }
    }
    // Fetched only when empty, so a prefix that is already set stays with its line.
    if (TimePrefix.empty()) TimePrefix = Sampler->GetTimeString();
    WriteLine(TimePrefix + line);
    if (!comment) {
        ++FDataLines;
        // Expected and Delivered stay set until the file is closed, so one line is enough for
        // each. A new sample clears Told, so a later silence can be reported again.
        for (TContributionProgress& progress : FProgress) {
            progress.Expected = progress.Expected || (progress.Fills && !progress.Excused);
            progress.Delivered = progress.Delivered || progress.Sampled;
            progress.Told = progress.Told && !progress.Sampled;
        }
    }
    if (!FAnnounced) {
        // Set after the first successful write, so the opening is told once per file and not for a
        // file that holds only a header.
        FAnnounced = true;
        Sampler->DoLogOpened(CurrentFileName);
    }
    return false;
}

void TMultiSamplerDefinition::CloseForNewFile(const std::string& reason) {
    // Told before closing, while CurrentFileName still names the file that ends.
    Sampler->DoLogClosedText(CurrentFileName, reason);
    Close(false);
    CurrentFileName = GetNewFileName();
    Reason = reason;
    WriteHeaderPending = LogDefinition->AddHeader;
}

bool TMultiSamplerDefinition::CheckNewFile() {
    // The day of the line, not of the moment it is written: a line that waited
    // across midnight belongs to the day before.
    const TDateTime t = GetLineDateTime();
    // The whole part of a date is its day. A file opened at 100.9 stays for a line at 100.99 but
    // ends for one at 101.01, because 100.9 is less than 101.
    if (OpenDateTime < std::trunc(t)) {
        Log(LogId, Name + ".CheckNewFile True");
        CloseForNewFile("New Day");
        return true;
    }
    const std::int64_t limit = LogDefinition->GetFileSize();
    // A limit of 0 means no limit. The size is that of lines already written, so a file may exceed
    // the limit by its last line.
    if (limit != 0 && FSize >= limit) {
        Log(LogId, Name + ".CheckNewFile file size reached: limit=" + IntToGroupedStr(limit, '.') +
                       ", size=" + IntToGroupedStr(FSize, '.'));
        CloseForNewFile("File size reached");
        return true;
    }
    return false;
}

// Resets one contribution except for the fields copied back below. An index outside the list is
// ignored.
void TMultiSamplerDefinition::ClearSilent(std::int32_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= FProgress.size()) return;
    TContributionProgress& progress = FProgress[static_cast<std::size_t>(i)];
    const TContributionProgress kept = progress;
    progress = TContributionProgress();
    // What the file and the line being made have had of it stays.
    progress.Absent = kept.Absent;
    progress.Sampled = kept.Sampled;
    progress.Fills = kept.Fills;
    progress.Expected = kept.Expected;
    progress.Delivered = kept.Delivered;
    progress.Told = kept.Told;
    progress.Excused = kept.Excused;
    progress.Gone = kept.Gone;
}

// Removes the same index from each parallel list so that the later entries still match one
// another. A list too short to have the entry is left alone.
void TMultiSamplerDefinition::ForgetContribution(std::int32_t i) {
    if (i < 0) return;
    const auto erase = [i](auto& list) {
        if (static_cast<std::size_t>(i) < list.size()) list.erase(list.begin() + i);
    };
    erase(FProgress);
    erase(ItemShape);
    erase(KnownColumns);
    FileShape.clear();
    ContributionsRemoved = true;
}

// Drops the kept state of a session for that source, whatever its string class.
void TMultiSamplerDefinition::ForgetRemembered(std::int32_t sessionIndex, bool isCopy) {
    std::erase_if(Remembered, [&](const TRemembered& r) {
        return r.SessionIndex == sessionIndex && r.SourceCopy == isCopy;
    });
}

// Forgets the remembered streams, the progress of each contribution and what was noted of the main
// stream's timing.
void TMultiSamplerDefinition::ClearSilent() {
    Remembered.clear();
    for (std::size_t i = 0; i < FProgress.size(); ++i)
        ClearSilent(static_cast<std::int32_t>(i));
    MainNoted = 0;
    MainCountTime = std::numeric_limits<double>::quiet_NaN();
    MainSteady = std::numeric_limits<double>::quiet_NaN();
    MainFirstSeq = 0;
    MainFirstCountTime = 0;
    MainFirstArrival = 0;
    MainFirstBegins = false;
    MainSecondSeq = 0;
    SynchroLost = false;
}

// Judges the finished file: a contribution that was expected but delivered nothing and was not yet
// told is reported, provided the sampler lets this definition claim the telling. A file without
// data lines reports nothing.
void TMultiSamplerDefinition::ReportContributionsWithoutData() {
    if (FDataLines > 0 && !FDestroying)
        for (std::size_t i = 0; i < FProgress.size(); ++i) {
            TContributionProgress& progress = FProgress[i];
            if (!progress.Expected || progress.Delivered || progress.Told) continue;
            if (Sampler->ClaimTelling(*this, static_cast<std::int32_t>(i)))
                Sampler->ContributionWithoutData(*this, static_cast<std::int32_t>(i));
        }
    // These flags describe one file, so they are cleared even when nothing was reported.
    for (TContributionProgress& progress : FProgress)
        progress.Expected = progress.Delivered = false;
    FDataLines = 0;
    FileShape.clear();
}

// With rewind the reading starts over: progress and pairing are dropped and the sessions reset
// their items. Without it only the file ends and the data continue in the next one.
void TMultiSamplerDefinition::Close(bool rewind) {
    if (rewind) {
        // The waiting lines are gone with the progress.
        FHandedOn = false;
        ClearSilent();
        MainSamplesSinceLine = 0;
        SynchroWaitFrom = -1;
        SynchroPairing = false;
    }
    if (!IsOpen()) return;
    Log(LogId, Name + ".Close: " + CurrentFileName);
    // Must come before the next file starts, since it uses and then clears the counters of this
    // one.
    ReportContributionsWithoutData();
    struct stat st;
    // Asked while the descriptor is still open. If the size cannot be read, the file is kept.
    const bool empty = ::fstat(FFile, &st) == 0 && st.st_size == 0;
    ::close(FFile);
    FFile = -1;
    FSize = 0;
    if (empty) ::unlink(CurrentFileName.c_str());
    if (!rewind) return;
    for (std::int32_t i = 0; i < LogDefinition->SimpleCount(); ++i)
        if (TMultiSamplerSession* session = Sampler->FindSession(*LogDefinition->GetSimple(i)))
            session->ResetProtocolItem(Index);
}

void TMultiSamplerDefinition::SetEnabled(bool value, const std::string& text) {
    if (value == LogDefinition->Enabled) return;
    if (IsOpen()) {
        if (text.empty())
            Sampler->DoLogClosedText(CurrentFileName, "");
        else
            Sampler->DoLogClosed(CurrentFileName, text);
    }
    // The listeners have been told by now, while the file was still open and its name valid.
    Close();
    LogDefinition->Enabled = value;
    Reason = "First create";
    WriteHeaderPending = LogDefinition->AddHeader;
}

void TMultiSamplerDefinition::SetAddHeader(bool value) {
    if (value == LogDefinition->AddHeader) return;
    if (IsOpen()) Sampler->DoLogClosedText(CurrentFileName, "Header changed");
    // The data go on in the next file.
    Close(false);
    Reason = "Header changed";
    LogDefinition->AddHeader = value;
    WriteHeaderPending = value;
}

namespace {

// Two definitions read the same stream when session, source copy and string class agree; their
// columns may differ. A null on either side never matches.
bool SameStream(const TSimpleLogDefinition* a, const TSimpleLogDefinition* b) {
    return a && b && a->SessionIndex == b->SessionIndex && a->SourceCopy == b->SourceCopy &&
           a->StringClass == b->StringClass;
}

} // namespace

// Rebuilds the parallel lists in the order of the new definition, carrying over the state of
// streams that stay. LogDefinition must still be the old one here.
void TMultiSamplerDefinition::KeepContributions(const TLogDefinition& next) {
    const TLogDefinition& before = *LogDefinition;
    std::vector<bool> taken(static_cast<std::size_t>(before.SimpleCount()), false);
    std::vector<TContributionProgress> progress;
    std::vector<TContributionShape> shape;
    std::vector<TKnownColumns> known;
    for (std::int32_t j = 0; j < next.SimpleCount(); ++j) {
        const TSimpleLogDefinition& simple = *next.GetSimple(j);
        std::size_t from = taken.size();
        // Each old entry is used once, so repeated streams pair in order: old A, B, B and new B,
        // A, B take entries 1, 0 and 2. An index equal to the list size means no match.
        for (std::size_t i = 0; i < taken.size() && from == taken.size(); ++i)
            if (!taken[i] && SameStream(before.GetSimple(static_cast<std::int32_t>(i)), &simple)) from = i;
        if (from < taken.size()) taken[from] = true;
        progress.push_back(from < FProgress.size() ? FProgress[from] : TContributionProgress());
        known.push_back(from < KnownColumns.size() ? KnownColumns[from] : TKnownColumns());
        // Its item and its alignment serve other columns of the stream as
        // well: the shape it was made with takes its new columns.
        TContributionShape made;
        if (from < ItemShape.size()) {
            made = ItemShape[from];
            made.LogTypes = simple.LogTypes;
            made.Enabled = simple.Enabled;
        }
        // A stream the log had before: it goes on as it was paired then.
        const auto again = std::find_if(Remembered.begin(), Remembered.end(), [&](const TRemembered& r) {
            return r.SessionIndex == simple.SessionIndex && r.SourceCopy == simple.SourceCopy &&
                   r.StringClass == simple.StringClass;
        });
        // Kept state is used only for a stream that the old definition lacked, and it is then
        // removed from the list so that no second contribution takes it.
        if (from == taken.size() && again != Remembered.end()) {
            progress.back() = again->Progress;
            progress.back().Restored = true;
            known.back() = again->Known;
            Remembered.erase(again);
        }
        shape.push_back(made);
    }
    // Streams the log no longer reads: what was known of them is kept.
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const TSimpleLogDefinition* simple = before.GetSimple(static_cast<std::int32_t>(i));
        // Only secondary streams that were already aligned are worth keeping; the others would
        // have to be aligned anew anyway.
        if (taken[i] || i == 0 || !simple || i >= FProgress.size() || !FProgress[i].Aligned) continue;
        // An older entry of the same stream is replaced, so the list holds at most one for each.
        std::erase_if(Remembered, [&](const TRemembered& r) {
            return r.SessionIndex == simple->SessionIndex && r.SourceCopy == simple->SourceCopy &&
                   r.StringClass == simple->StringClass;
        });
        TRemembered kept;
        kept.SessionIndex = simple->SessionIndex;
        kept.SourceCopy = simple->SourceCopy;
        kept.StringClass = simple->StringClass;
        kept.Progress = FProgress[i];
        // What belonged to the old line or file is cleared; the alignment is what is kept.
        kept.Progress.Fills = kept.Progress.Sampled = kept.Progress.Absent = kept.Progress.Excused = false;
        kept.Progress.Expected = kept.Progress.Delivered = false;
        kept.Known = i < KnownColumns.size() ? KnownColumns[i] : TKnownColumns();
        Remembered.push_back(kept);
    }
    // The old lists are replaced only now, because both loops above read from them.
    FProgress = std::move(progress);
    ItemShape = std::move(shape);
    KnownColumns = std::move(known);
    FileShape.clear();
    // No first line waits at a sample any more: the next file's first line is
    // placed anew.
    SynchroWaitFrom = -1;
    SynchroPairing = false;
    // Decided again for the contributions as they are now; those that kept
    // their items go on synchronised as they were.
    ContributionsRemoved = true;
}

// Takes ownership of the new definition; null changes nothing. If the first stream is the same,
// the other contributions keep their state, otherwise everything starts over.
void TMultiSamplerDefinition::ChangeDef(std::unique_ptr<TLogDefinition> newDefinition) {
    if (!newDefinition) return;
    Log(LogId, Name + ".ChangeDef : " + LogDefinition->GetFileName());
    if (IsOpen()) Sampler->DoLogClosedText(CurrentFileName, "Definition changed");
    const bool goOn = SameStream(LogDefinition->GetSimple(0), newDefinition->GetSimple(0));
    // Done with the old definition in place, because reporting and resetting the sessions go by
    // its contributions.
    Close(!goOn);
    Reason =
        newDefinition->GetFileName() == LogDefinition->GetFileName() ? "Definition changed" : "First create";
    if (goOn)
        KeepContributions(*newDefinition);
    else
        ForgetContributions();
    // Moved only after KeepContributions has compared old and new.
    LogDefinition = std::move(newDefinition);
    WriteHeaderPending = LogDefinition->AddHeader;
    CurrentFileName.clear();
    SplitFileName();
    TimeSynchro = false;
}

// Moves the open file and its line state here from the other definition. This object must have no
// open file of its own, as its descriptor is overwritten without being closed. The definition and
// the remembered streams are not moved.
void TMultiSamplerDefinition::TakeLinesFrom(TMultiSamplerDefinition& from) {
    // The file and what its lines are made and judged with.
    FFile = from.FFile;
    FSize = from.FSize;
    FDataLines = from.FDataLines;
    FAnnounced = from.FAnnounced;
    CurrentFileName = from.CurrentFileName;
    OpenDateTime = from.OpenDateTime;
    DecimalSep = from.DecimalSep;
    Reason = from.Reason;
    WriteHeaderPending = from.WriteHeaderPending;
    FileShape = from.FileShape;
    KnownColumns = from.KnownColumns;
    FProgress = from.FProgress;
    TimeSynchro = from.TimeSynchro;
    Failing = from.Failing;
    MainSamplesSinceLine = from.MainSamplesSinceLine;
    SynchroWaitFrom = from.SynchroWaitFrom;
    SynchroPairing = from.SynchroPairing;
    SynchroLost = from.SynchroLost;
    MainColumnsTold = from.MainColumnsTold;
    MainNoted = from.MainNoted;
    MainCountTime = from.MainCountTime;
    MainSteady = from.MainSteady;
    MainFirstSeq = from.MainFirstSeq;
    MainFirstCountTime = from.MainFirstCountTime;
    MainFirstArrival = from.MainFirstArrival;
    MainFirstBegins = from.MainFirstBegins;
    MainSecondSeq = from.MainSecondSeq;
    ArrivalsWithoutMain = from.ArrivalsWithoutMain;
    ItemShape = from.ItemShape;
    ItemsMade = from.ItemsMade;
    // The file goes: the next one of From begins afresh, its lines judged
    // from their own samples on.
    from.FFile = -1;
    from.FHandedOn = true;
    from.FSize = 0;
    from.FDataLines = 0;
    from.FAnnounced = false;
    from.FileShape.clear();
    // Only the flags about the file are cleared; the alignment of its contributions stays for its
    // next file.
    for (TContributionProgress& progress : from.FProgress)
        progress.Expected = progress.Delivered = false;
    from.MainSamplesSinceLine = 0;
    from.SynchroWaitFrom = -1;
    from.SynchroPairing = false;
}
