/*
 * Compares user messages, turns them into display lines, looks up message codes in four fixed
 * groups and shows modal boxes. BuildMessageCatalogue copies the constant tables into the global
 * groups and points MessageGroups at them; the code lookups search these globals, so they find
 * nothing before that call or after FreeMessageCatalogue. The box functions do not depend on the
 * catalogue: they hand the text to the boxes installed through SetMessageBoxes, or log it and
 * return a fixed answer.
 */
#include "core/QTR_Messages.h"

#include <atomic>
#include <string_view>

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"

TMessArray ErrorWarningMessages;
TMessArray InfoMessages;
TMessArray HardwareErrorMessages;
TMessArray SoftwareErrorMessages;
std::array<TMessageGroup, 4> MessageGroups;

namespace {

// Text views a string literal, which lets the tables be constexpr; Fill makes the owning copies.
struct TCatalogueEntry {
    TMessageClass MessageClass;
    std::int32_t Code;
    std::string_view Text;
};

// The pseudo-entry with the negative code must stay in each table, because BuildMessageCatalogue
// takes one off the size for it. The array size is written by hand: one too large would add
// entries with code 0 and an empty text. A code may stand in more than one group, as 92 does here
// and in CInfo.
constexpr std::array<TCatalogueEntry, 15> CErrorWarning = {{
    {0, -1, "E - All Errors, Warnings"},
    {0, 92, "E - Logfile closed"},
    {0, 102, "E - RSX Data missing"},
    {0, 0x7FF9, "E - 10MHz Reference Invalid"},
    {0, 0x7FF7, "E - No measurements, check reference clock"},
    {0, 0x7FF3, "E - Performance Limitation: 10ms"},
    {0, 0x7FF23, "E - Scrambler in use"},
    {0, 0x7FF0, "E - Unsupported mode"},
    {0, 95, "E - Transmit calibration data to device failed"},
    {1, 17, "W - PPI Offset"},
    {1, 41, "W - Clock Supervisor Warning"},
    {1, 43, "W - Clock Supervisor End Warning"},
    {1, 42, "W - Sensor Supervisor Warning"},
    {1, 45, "W - PHM time resetted"},
    {1, 0x7F22, "W - Measurement or Timestamp Count Failure"},
}};

constexpr std::array<TCatalogueEntry, 18> CInfo = {{
    {2, -2, "I - All Infos"},
    {2, 13, "I - Mode, Interval Settings Changed"},
    {2, 14, "I - Scrambler Settings Changed"},
    {2, 15, "I - PPI Settings Changed"},
    {2, 16, "I - Phase Difference Resetted"},
    {2, 23, "I - Interrupted connection is running again"},
    {2, 71, "I - Connected, Disconnected"},
    {2, 75, "I - Sending Command"},
    {2, 82, "I - Start/Stop Local Server"},
    {2, 91, "I - Logfile opened"},
    {2, 92, "I - Logfile closed"},
    {2, 96, "I - IVC calibration changed"},
    {2, 101, "I - RSX Data Changed"},
    {2, 105, "I - ADEV Configuration Changed"},
    {2, 151, "I - Compatibility adjustments"},
    {2, 0x7001, "I - Device Version "},
    {2, 0x7F51, "I - Device Measurement interval (re-)synchronized"},
    {2, 0x7FF8, "I - 10MHz Reference Clock Ok"},
}};

// Here and in CSoftwareError the pseudo-entry has class 2 while the real entries have class 0, so
// the class of the first entry does not tell that of the others.
constexpr std::array<TCatalogueEntry, 10> CHardwareError = {{
    {2, -3, "E - All Internal Hardware Errors"},
    {0, 0x7FFF, "E - PLL unlocked"},
    {0, 0x7FFE, "E - VBX: 10MHz PLL unlocked"},
    {0, 0x7FFD, "E - WKB: 5MHz:10MHz PLL unlocked"},
    {0, 0x7FFB, "E - QPX: Dithering/Scrambling is obsolete"},
    {0, 0x7FF4, "E - FPGA Data Format Error"},
    {0, 0x7FF21, "E - Input Data Overrun Error"},
    {0, 0x7FF11, "E - PHM: T2 underflow"},
    {0, 0x7FF12, "E - PHM: T2 d4>=2"},
    {0, 0x7F90, "E - Sync Error with IVC data"},
}};

constexpr std::array<TCatalogueEntry, 13> CSoftwareError = {{
    {2, -4, "E - All Internal Software Errors"},
    {0, 12, "E - Device Reports Invalid Mode, Interval"},
    {0, 22, "E - Reading Report Failed, Connection Closed"},
    {0, 51, "E - Internal Exception Error"},
    {0, 61, "E - Error INI File"},
    {0, 0x7FF22, "E - Raw Data Reception Error"},
    {0, 0x7FF24, "E - Transmit Buffer Overflow"},
    {0, 21, "E - Reading Report Failed"},
    {0, 31, "E - Data Loss"},
    {0, 72, "E - Connect Source Failed"},
    {0, 76, "E - Send Command Failed"},
    {0, 77, "E - Send Command Failed, Connection Closed"},
    {0, 81, "E - Local TCP Server Start/Stop Error"},
}};

// N is deduced from the table, so one template serves all four sizes. Clearing first makes a
// second build replace the entries instead of doubling them.
template <std::size_t N> void Fill(TMessArray& group, const std::array<TCatalogueEntry, N>& entries) {
    group.clear();
    group.reserve(N);
    for (const TCatalogueEntry& e : entries)
        group.push_back({e.MessageClass, e.Code, std::string(e.Text)});
}

bool GroupHasCode(const TMessArray& group, std::int32_t code) {
    for (const TMessageRecord& r : group)
        if (r.Code == code) return true;
    return false;
}

// Indexed by the TConnectionType value, so the order must follow that enum: 6 gives "ctArchive".
constexpr std::array<std::string_view, 9> CConnectionTypeNames = {"ctUSB",       "ctSerial",    "ctNetwork",
                                                                  "ctTCPServer", "ctFile",      "ctCAN",
                                                                  "ctArchive",   "ctBlueTooth", "ctDemoNone"};

// Atomic, so boxes can be installed while other threads ask for them. The object is not owned and
// must outlive its use here.
std::atomic<TMessageBoxes*> gMessageBoxes{nullptr};

} // namespace

bool TMessageItem::MatchesAnyText() const {
    return Code == 152 || Code == 0x7F22 || Code == 0x7FF4;
}

// Time, Color, Count and ViaThread play no part. Two messages with code 0x7F22 that agree in
// session, class and SubCode are the same even with different texts; with code 31 the texts must
// be equal too.
bool TMessageItem::IsSameMessage(const TMessageItem& other) const {
    return SessionId == other.SessionId && MessageClass == other.MessageClass && Code == other.Code &&
           SubCode == other.SubCode && (MatchesAnyText() || Text == other.Text);
}

std::string TMessageItem::ToText(const TMessageItem* previous) const {
    const TFormatSettings& fs = DefaultFormatSettings();
    std::string date = FormatDateTime(fs.ShortDateFormat, Time, fs);
    std::string time = FormatDateTime(fs.LongTimeFormat, Time, fs);
    if (previous) {
        // The formatted texts are compared, not the time values, so times that differ by less than
        // the format shows count as repeated. Blanks of the same length keep the columns in line.
        if (FormatDateTime(fs.ShortDateFormat, previous->Time, fs) == date) date.assign(date.size(), ' ');
        if (FormatDateTime(fs.LongTimeFormat, previous->Time, fs) == time) time.assign(time.size(), ' ');
    }
    std::string kind;
    // Five blanks, as wide as "ERR  " or "WARN ", so the fields after it stay in place.
    if (previous && previous->MessageClass == MessageClass)
        kind = "     ";
    else if (MessageClass == 0)
        kind = "ERR  ";
    else if (MessageClass == 1)
        kind = "WARN ";
    else if (MessageClass == 2)
        kind = "INFO ";
    if (ViaThread) kind += " via thread";
    // Messages of the application itself (-2) have no letter and show a blank even on a first
    // line.
    const bool sameSession = (previous && previous->SessionId == SessionId) || SessionId == -2;
    const std::string session = sameSession ? std::string(" ") : std::string(1, SessionLetter(SessionId));
    // An error of session 0 merged three times, with no previous line, gives date, time, "ERR  ",
    // "A", the text and " (3)".
    std::string line = date + " " + time + " " + kind + " " + session + " " + Text;
    if (Count > 1) line += " (" + std::to_string(Count) + ")";
    return line;
}

void BuildMessageCatalogue() {
    Fill(ErrorWarningMessages, CErrorWarning);
    Fill(InfoMessages, CInfo);
    Fill(HardwareErrorMessages, CHardwareError);
    Fill(SoftwareErrorMessages, CSoftwareError);
    // Same order as the values of TNotifyClass, so ncHW (2) picks the hardware errors.
    const std::array<const TMessArray*, 4> groups = {&ErrorWarningMessages, &InfoMessages,
                                                     &HardwareErrorMessages, &SoftwareErrorMessages};
    // Runs after the fills because it takes the final sizes: the 15 entries of the first group
    // give a Count of 14.
    for (std::size_t i = 0; i < groups.size(); ++i)
        MessageGroups[i] = {groups[i], static_cast<std::int32_t>(groups[i]->size()) - 1};
}

void FreeMessageCatalogue() {
    ErrorWarningMessages.clear();
    InfoMessages.clear();
    HardwareErrorMessages.clear();
    SoftwareErrorMessages.clear();
    // Sets the pointers to null and the counts to 0, so no old count remains for an emptied group.
    MessageGroups = {};
}

bool IsErrorWarningCode(std::int32_t code) {
    return GroupHasCode(ErrorWarningMessages, code);
}
bool IsHardwareErrorCode(std::int32_t code) {
    return GroupHasCode(HardwareErrorMessages, code);
}
bool IsSoftwareErrorCode(std::int32_t code) {
    return GroupHasCode(SoftwareErrorMessages, code);
}

std::string ConnectionTypeToStr(std::int32_t connectionType) {
    if (connectionType < 0 || connectionType >= static_cast<std::int32_t>(CConnectionTypeNames.size()))
        return {};
    return std::string(CConnectionTypeNames[static_cast<std::size_t>(connectionType)]);
}

std::int32_t ContrastColor(std::int32_t color) {
    return ContrastTextColor(color);
}

char SessionLetter(std::int32_t sessionIndex) {
    // The sum is unsigned, so a negative index wraps instead of overflowing: -1 gives 64, which is
    // '@'. Letters end at session 25 with 'Z'; 26 gives '['.
    return static_cast<char>(static_cast<std::uint8_t>(65 + static_cast<std::uint32_t>(sessionIndex)));
}

std::uint8_t HiByteOf(std::uint32_t value) {
    // The cast drops all bits above 15: 0x7F22 gives 0x7F and 0x7FF23 gives 0xFF.
    return static_cast<std::uint8_t>(value >> 8);
}

void SetMessageBoxes(TMessageBoxes* boxes) {
    gMessageBoxes.store(boxes);
}

int ShowInfoBox(const std::string& text, const std::string& caption) {
    // Loaded once, so the test and the call use the same pointer even if SetMessageBoxes runs in
    // between.
    if (TMessageBoxes* boxes = gMessageBoxes.load()) return boxes->ShowInfoBox(text, caption);
    TDebugConf::DebugLog(0, "ShowInfoBox without message boxes: " + text);
    return mrOk;
}

int ShowErrorBox(const std::string& text, const std::string& caption) {
    if (TMessageBoxes* boxes = gMessageBoxes.load()) return boxes->ShowErrorBox(text, caption);
    // Logged as a category 0 error, which DebugLogError also keeps while the main log has no file;
    // the plain DebugLog of the other two boxes does not.
    TDebugConf::DebugLogError(0, "ShowErrorBox without message boxes: " + text);
    return mrOk;
}

int AskYesNo(const std::string& text, const std::string& caption) {
    if (TMessageBoxes* boxes = gMessageBoxes.load()) return boxes->AskYesNo(text, caption);
    TDebugConf::DebugLog(0, "AskYesNo without message boxes, answered No: " + text);
    // With nobody to ask, the answer is No, so a caller that acts only on mrYes does nothing
    // unconfirmed.
    return mrNo;
}
