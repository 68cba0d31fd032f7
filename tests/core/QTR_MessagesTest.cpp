/*
 * Checks the message catalogue, the comparison and display of single messages, and the small
 * helpers and message boxes around them. The catalogue is global and exists only between
 * BuildMessageCatalogue and FreeMessageCatalogue, so tests that need it hold a TCatalogue for a
 * scope. Display tests take their date and time texts from the default format settings, so they do
 * not depend on one fixed format. The installed message box implementation is global as well and
 * is taken out again at the end of its test.
 */
#include "core/QTR_Messages.h"

#include <gtest/gtest.h>

#include "core/DateTimeUtils.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/RecordingMessageBoxes.h"

namespace {

TDateTime At(int day, int hour, int minute, int second) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(2024, 3, day, hour, minute, second, 0, dt));
    return dt;
}

// SubCode, Count and ViaThread keep the defaults of TMessageItem; a test that needs other values
// sets them afterwards.
TMessageItem Message(std::int32_t session, TMessageClass cls, std::int32_t code, const std::string& text,
                     TDateTime time = 0) {
    TMessageItem m;
    m.SessionId = session;
    m.MessageClass = cls;
    m.Code = code;
    m.Text = text;
    m.Time = time;
    return m;
}

std::string DateText(TDateTime t) {
    return FormatDateTime(DefaultFormatSettings().ShortDateFormat, t, DefaultFormatSettings());
}
std::string TimeText(TDateTime t) {
    return FormatDateTime(DefaultFormatSettings().LongTimeFormat, t, DefaultFormatSettings());
}
// A blanked column keeps the width of the text it replaces, so the expected lines are built with
// as many blanks.
std::string Blanks(const std::string& s) {
    return std::string(s.size(), ' ');
}

// The catalogue exists for the lifetime of the object, as during a program run.
class TCatalogue {
public:
    TCatalogue() { BuildMessageCatalogue(); }
    ~TCatalogue() { FreeMessageCatalogue(); }
    // A copy would free the catalogue a second time, possibly while another object still relies on
    // it.
    TCatalogue(const TCatalogue&) = delete;
    TCatalogue& operator=(const TCatalogue&) = delete;
};

} // namespace

TEST(QTR_Messages, CatalogueGroupsAndTheirCounts) {
    TCatalogue catalogue;
    struct TCase {
        TNotifyClass Group;
        std::int32_t Count;
        std::int32_t PseudoCode;
        TMessageClass PseudoClass;
        const char* PseudoText;
    };
    const TCase cases[] = {{ncErrorWarning, 14, -1, 0, "E - All Errors, Warnings"},
                           {ncInfo, 17, -2, 2, "I - All Infos"},
                           {ncHW, 9, -3, 2, "E - All Internal Hardware Errors"},
                           {ncSW, 12, -4, 2, "E - All Internal Software Errors"}};
    for (const TCase& c : cases) {
        const TMessageGroup& group = MessageGroups[c.Group];
        ASSERT_NE(group.Messages, nullptr);
        EXPECT_EQ(group.Count, c.Count);
        // The first entry is the pseudo message that stands for the whole group and is not part of
        // Count: 14 messages make 15 entries. Pseudo codes are negative and the codes of real
        // messages positive, so the loop below starts at 1.
        ASSERT_EQ(static_cast<std::int32_t>(group.Messages->size()), c.Count + 1);
        const TMessageRecord& pseudo = group.Messages->front();
        EXPECT_EQ(pseudo.Code, c.PseudoCode);
        EXPECT_EQ(pseudo.MessageClass, c.PseudoClass);
        EXPECT_EQ(pseudo.Text, c.PseudoText);
        for (std::size_t i = 1; i < group.Messages->size(); ++i)
            EXPECT_GT((*group.Messages)[i].Code, 0);
    }
    EXPECT_EQ(InfoMessages[15].Text, "I - Device Version ");
    EXPECT_EQ(InfoMessages[15].Code, 28673);
}

TEST(QTR_Messages, CodesBelongToTheirGroupsOnlyWhileTheCatalogueExists) {
    struct TCase {
        std::int32_t Code;
        bool ErrorWarning;
        bool Hardware;
        bool Software;
    };
    // The pseudo codes -1 and -3 belong to their own groups, while 91, 0 and 152 belong to none of
    // the three. Neighbours can differ: 524066 is a software error and 524067 an error or warning.
    const TCase cases[] = {
        {-1, true, false, false},     {92, true, false, false}, {32546, true, false, false},
        {524067, true, false, false}, {-3, false, true, false}, {32756, false, true, false},
        {524049, false, true, false}, {51, false, false, true}, {524066, false, false, true},
        {91, false, false, false},    {0, false, false, false}, {152, false, false, false}};
    for (const TCase& c : cases) {
        // Without a catalogue each test function answers false instead of reading a missing list.
        // As every case builds and frees the catalogue anew, this also covers building it
        // repeatedly.
        EXPECT_FALSE(IsErrorWarningCode(c.Code) || IsHardwareErrorCode(c.Code) ||
                     IsSoftwareErrorCode(c.Code));
        {
            TCatalogue catalogue;
            EXPECT_EQ(IsErrorWarningCode(c.Code), c.ErrorWarning) << c.Code;
            EXPECT_EQ(IsHardwareErrorCode(c.Code), c.Hardware) << c.Code;
            EXPECT_EQ(IsSoftwareErrorCode(c.Code), c.Software) << c.Code;
        }
        EXPECT_FALSE(IsErrorWarningCode(c.Code) || IsHardwareErrorCode(c.Code) ||
                     IsSoftwareErrorCode(c.Code));
    }
    EXPECT_EQ(MessageGroups[ncInfo].Messages, nullptr);
}

TEST(TMessageItem, SameMessageAndTheCodesThatMergeWhateverTheirText) {
    struct TCase {
        TMessageItem A;
        TMessageItem B;
        bool Same;
    };
    TMessageItem otherSub = Message(1, 0, 152, "x");
    otherSub.SubCode = 3;
    // The codes 152, 32546 and 32756 match whatever their texts are, whereas 151 and 7 need equal
    // text, including upper and lower case. Session, class and sub code must agree even for a code
    // that ignores the text.
    const TCase cases[] = {
        {Message(1, 0, 152, "first"), Message(1, 0, 152, "second"), true},
        {Message(1, 1, 32546, "a"), Message(1, 1, 32546, "b"), true},
        {Message(1, 0, 32756, "a"), Message(1, 0, 32756, "b"), true},
        {Message(1, 2, 151, "first"), Message(1, 2, 151, "second"), false},
        {Message(1, 2, 151, "same"), Message(1, 2, 151, "same"), true},
        {Message(1, 0, 152, "x"), Message(2, 0, 152, "x"), false},
        {Message(1, 0, 152, "x"), Message(1, 1, 152, "x"), false},
        {Message(1, 0, 152, "x"), otherSub, false},
        {Message(1, 0, 7, "Text"), Message(1, 0, 7, "text"), false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.A.IsSameMessage(c.B), c.Same) << c.A.Code << " " << c.A.Text << " / " << c.B.Text;
        // The comparison must give the same answer in both directions.
        EXPECT_EQ(c.B.IsSameMessage(c.A), c.Same);
    }
}

TEST(TMessageItem, DisplayLineBlanksWhatRepeatsThePreviousLine) {
    const TDateTime t = At(14, 13, 5, 9);
    const TMessageItem first = Message(0, 0, 92, "Logfile closed", t);
    EXPECT_EQ(first.ToText(nullptr), DateText(t) + " " + TimeText(t) + " ERR   A Logfile closed");

    // Date, time, class and session letter all equal those of the previous line, so all four are
    // blanked, although the code differs. The nine blanks before the text are as wide as " ERR   A
    // ", and a Count of 3 is appended as (3).
    TMessageItem repeat = Message(0, 0, 95, "again", t);
    repeat.Count = 3;
    EXPECT_EQ(repeat.ToText(&first), Blanks(DateText(t)) + " " + Blanks(TimeText(t)) + "         again (3)");

    // One second later the date is still blanked but the time is shown. Class and session have
    // changed too, so INFO and the letter B appear, with the thread remark between them.
    const TDateTime later = At(14, 13, 5, 10);
    TMessageItem info = Message(1, 2, 13, "Mode", later);
    info.ViaThread = true;
    EXPECT_EQ(info.ToText(&first), Blanks(DateText(t)) + " " + TimeText(later) + " INFO  via thread B Mode");

    // Date and time are compared separately: a day later at the same clock time the date is shown
    // and the time blanked. Session -2 has no letter, so its column stays blank.
    const TDateTime nextDay = At(15, 13, 5, 10);
    const TMessageItem app = Message(-2, 1, 45, "PHM time resetted", nextDay);
    EXPECT_EQ(app.ToText(&info),
              DateText(nextDay) + " " + Blanks(TimeText(nextDay)) + " WARN    PHM time resetted");
    EXPECT_EQ(app.ToText(nullptr),
              DateText(nextDay) + " " + TimeText(nextDay) + " WARN    PHM time resetted");
}

TEST(QTR_Messages, ConnectionTypeNames) {
    const char* names[] = {"ctUSB", "ctSerial",  "ctNetwork",   "ctTCPServer", "ctFile",
                           "ctCAN", "ctArchive", "ctBlueTooth", "ctDemoNone"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ConnectionTypeToStr(i), names[i]);
    EXPECT_EQ(ConnectionTypeToStr(ctDemoNone), "ctDemoNone");
    // The numbers on either side of the table, 9 and -1, must not index into it.
    EXPECT_EQ(ConnectionTypeToStr(9), "");
    EXPECT_EQ(ConnectionTypeToStr(-1), "");
}

TEST(QTR_Messages, SmallHelpers) {
    // The letter is 'A' plus the index, cut to one byte: 65 + 190 = 255 gives \xFF, 65 + 191 = 256
    // gives 0, and 65 + 255 = 320 leaves 64, which is '@'.
    const std::pair<std::int32_t, char> letters[] = {{0, 'A'},      {1, 'B'},    {25, 'Z'},
                                                     {190, '\xFF'}, {191, '\0'}, {255, '@'}};
    for (const auto& [index, letter] : letters)
        EXPECT_EQ(SessionLetter(index), letter) << index;
    // Only the low 16 bits count: 0x12345678 leaves 0x5678, whose upper byte is 0x56.
    EXPECT_EQ(HiByteOf(0x12345678), 0x56);
    EXPECT_EQ(HiByteOf(0x00FF), 0x00);
    EXPECT_EQ(ContrastColor(0xFFFFFF), 0x000000);
    EXPECT_EQ(ContrastColor(0x000080), 0xFFFFFF);
}

TEST(QTR_Messages, MessageBoxesGoThroughTheInstalledImplementation) {
    TDebugLogCapture log;
    // With no implementation installed a question counts as answered with no, so nothing is
    // confirmed without a user, and the text of an error box goes to the log.
    SetMessageBoxes(nullptr);
    EXPECT_EQ(AskYesNo("Close application?", "QTR_App_64"), mrNo);
    EXPECT_EQ(ShowErrorBox("Application is still running", "QTR_App_64"), mrOk);
    EXPECT_TRUE(log.Contains("Application is still running"));

    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    // Trying both answers shows that the result comes from the installed object and is not fixed.
    for (int answer : {mrYes, mrNo}) {
        boxes.Answer = answer;
        EXPECT_EQ(AskYesNo("Close application?", "QTR_App_64"), answer);
    }
    // Answer is still mrNo from the loop, yet boxes that only inform must return mrOk.
    EXPECT_EQ(ShowInfoBox("", "QTR_App_64"), mrOk);
    EXPECT_EQ(ShowErrorBox("No write permission for /x App will be canceled", "QTR_App_64"), mrOk);
    // The object is local, so it has to be taken out before it goes out of scope; the checks below
    // only read what it recorded.
    SetMessageBoxes(nullptr);

    ASSERT_EQ(boxes.Calls.size(), 4u);
    EXPECT_EQ(boxes.Calls[0].Kind, "question");
    EXPECT_EQ(boxes.Calls[0].Text, "Close application?");
    EXPECT_EQ(boxes.Calls[2].Kind, "info");
    EXPECT_EQ(boxes.Calls[2].Text, "");
    EXPECT_EQ(boxes.Calls[3].Kind, "error");
    EXPECT_EQ(boxes.Calls[3].Caption, "QTR_App_64");
}
