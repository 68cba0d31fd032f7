#pragma once

// User messages: the message item with its repeat test and display line, the
// catalogue of message codes the user can subscribe to, connection type names and
// the three kinds of modal message box.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"

// 0 error, 1 warning, 2 information.
using TMessageClass = std::uint8_t;

class TMessageItem {
public:
    std::int32_t SessionId = 0; // -2 for the application itself
    std::int32_t Color = 0;     // $BBGGRR
    std::string Text;
    TMessageClass MessageClass = 0;
    std::int32_t Code = 0;
    std::int32_t SubCode = 0;
    TDateTime Time = 0;
    std::int32_t Count = 1; // equal messages merged into this one
    bool ViaThread = false;
    // Id of the popup item the notifications made for the message, 0 for none;
    // valid only while the item is in the notification list, which checks it.
    std::uint64_t PopupNotification = 0;

    // Codes whose messages merge whatever their text.
    bool MatchesAnyText() const;
    bool IsSameMessage(const TMessageItem& other) const;
    // Date, time, class and session are blanked where they repeat those of the
    // previous line.
    std::string ToText(const TMessageItem* previous) const;
};

struct TMessageRecord {
    TMessageClass MessageClass;
    std::int32_t Code;
    std::string Text;
};
// A group; its first entry has a negative code and stands for the whole group.
using TMessArray = std::vector<TMessageRecord>;

// Which columns of a text view are shown.
using TTextColumnEnabled = std::vector<bool>;

enum TNotifyClass : std::uint8_t { ncErrorWarning = 0, ncInfo = 1, ncHW = 2, ncSW = 3 };

struct TMessageGroup {
    const TMessArray* Messages = nullptr;
    std::int32_t Count = 0; // real entries, without the group's pseudo-entry
};

// Filled by BuildMessageCatalogue at start, emptied by FreeMessageCatalogue at the
// end, never changed in between.
extern TMessArray ErrorWarningMessages;
extern TMessArray InfoMessages;
extern TMessArray HardwareErrorMessages;
extern TMessArray SoftwareErrorMessages;
extern std::array<TMessageGroup, 4> MessageGroups;

void BuildMessageCatalogue();
void FreeMessageCatalogue();
// True when an entry of the group, its pseudo-entry included, has the code.
bool IsErrorWarningCode(std::int32_t code);
bool IsHardwareErrorCode(std::int32_t code);
bool IsSoftwareErrorCode(std::int32_t code);

enum TConnectionType : std::uint8_t {
    ctUSB = 0,
    ctSerial = 1,
    ctNetwork = 2,
    ctTCPServer = 3,
    ctFile = 4,
    ctCAN = 5,
    ctArchive = 6,
    ctBlueTooth = 7,
    ctDemoNone = 8
};
// Empty for a value that is no connection type.
std::string ConnectionTypeToStr(std::int32_t connectionType);

std::int32_t ContrastColor(std::int32_t color);
// 'A' for session 0, modulo 256.
char SessionLetter(std::int32_t sessionIndex);
// Bits 8 to 15.
std::uint8_t HiByteOf(std::uint32_t value);

// Button codes the message boxes return.
constexpr int mrOk = 1;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// The modal message boxes, given by the GUI layer. Callers pass the caption (the
// application uses its own name).
class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // Only an OK button, no icon.
    virtual int ShowInfoBox(const std::string& text, const std::string& caption) = 0;
    // Only an OK button, the error icon.
    virtual int ShowErrorBox(const std::string& text, const std::string& caption) = 0;
    // Yes and No buttons, the question icon; mrYes or mrNo.
    virtual int AskYesNo(const std::string& text, const std::string& caption) = 0;
};

// Borrowed; none (the default) until the GUI layer installs its boxes. Without
// boxes the text goes to the debug log, an information or error box answers mrOk
// and a question mrNo.
void SetMessageBoxes(TMessageBoxes* boxes);
int ShowInfoBox(const std::string& text, const std::string& caption);
int ShowErrorBox(const std::string& text, const std::string& caption);
int AskYesNo(const std::string& text, const std::string& caption);
