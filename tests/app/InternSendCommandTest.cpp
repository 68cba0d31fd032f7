/*
 * Checks the form that sends hex commands to a counter session, without any device. The fixture
 * fills the global session registry with fake sessions, which record each command instead of
 * passing it on. SetSources hands that registry to the form, and the tests then work its widgets
 * and compare the recorded bytes, the beeps and the message boxes. The registry has to exist
 * before a session is added, and SetSources has to run again before the form shows a later
 * addition.
 */
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/InternSendCommand.h"
#include "app/KeyTyping.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

class TCommandSession : public TFakeSession {
public:
    TCommandSession(int index, std::int32_t type, const std::string& name) : TFakeSession(-1, index, type) {
        SetOpenParams("USB:1", 0, 0xFFFF00, name);
    }
    void SetCommand(const std::string& command, const std::string& caption) override {
        Sent.push_back({command, caption});
    }
    std::vector<std::pair<std::string, std::string>> Sent;
};

class InternSendCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateSessionLists();
        Form.Beep = [this] { ++Beeps; };
    }
    void TearDown() override { FreeSessionLists(); }

    // The index is the count before the insertion, so it equals the position the session gets. The
    // registry owns the session; the returned pointer is good only until the registry deletes it.
    TCommandSession* Add(std::int32_t type, const std::string& name) {
        TSessionRegistry* list = GetSessionRegistry();
        auto session = std::make_unique<TCommandSession>(list->Count(), type, name);
        TCommandSession* raw = session.get();
        list->Add(std::move(session));
        return raw;
    }

    TAppFolder App{"intern"};
    TFormIntern Form;
    int Beeps = 0;
};

} // namespace

TEST_F(InternSendCommandTest, ListsCounterSessionsOnly) {
    TCommandSession* a = Add(stCounter, "Lab");
    Add(stSensor, "Room");
    TCommandSession* c = Add(stCounter, "");
    Add(stNetCounter, "Net");
    Form.SetSources(GetSessionRegistry());
    ASSERT_EQ(Form.ComboSource->count(), 2);
    EXPECT_EQ(Form.ComboSource->itemText(0), "A: Lab");
    // The letter follows the registry index, not the row: the second counter has index 2, after
    // the sensor at 1, so it is C. With an empty name the colon goes too.
    EXPECT_EQ(Form.ComboSource->itemText(1), "C");
    EXPECT_EQ(Form.Session, a);
    EXPECT_TRUE(Form.CmdInput->isEnabled());
    EXPECT_TRUE(Form.BtnSend->isEnabled());
    Form.ComboSource->setCurrentIndex(1);
    EXPECT_EQ(Form.Session, c);
}

TEST_F(InternSendCommandTest, WithoutCounterSessionNothingCanBeSent) {
    Add(stSensor, "Room");
    Form.SetSources(GetSessionRegistry());
    EXPECT_EQ(Form.ComboSource->count(), 0);
    EXPECT_EQ(Form.Session, nullptr);
    EXPECT_FALSE(Form.CmdInput->isEnabled());
    EXPECT_FALSE(Form.BtnSend->isEnabled());
    // A later list with a counter enables them again.
    Add(stCounter, "Lab");
    Form.SetSources(GetSessionRegistry());
    EXPECT_TRUE(Form.BtnSend->isEnabled());
}

TEST_F(InternSendCommandTest, SendsTheTypedBytesWithTheirCaptionAndRefusesTextWithoutBytes) {
    TCommandSession* a = Add(stCounter, "Lab");
    Form.SetSources(GetSessionRegistry());
    EXPECT_EQ(Form.CmdInput->text(), "02");
    Form.CmdInput->clear();
    TypeText(Form.CmdInput, "0g1");
    EXPECT_EQ(Form.CmdInput->text(), "01");
    // Of the three keys only g is refused, with one beep; 0 and 1 stay and make the single byte
    // 0x01.
    EXPECT_EQ(Beeps, 1);
    Form.BtnSend->click();
    ASSERT_EQ(a->Sent.size(), 1u);
    EXPECT_EQ(a->Sent[0].first, std::string(1, '\x01'));
    EXPECT_EQ(a->Sent[0].second, "Test-Kommando: 01");

    // setText sends no key events, so the key filter is bypassed and the click has to parse the
    // text itself: 85, 12, 0A give three bytes.
    Form.CmdInput->setText("85120A");
    Form.BtnSend->click();
    ASSERT_EQ(a->Sent.size(), 2u);
    EXPECT_EQ(a->Sent[1].first, "\x85\x12\x0A");

    // One digit, nothing, or a character the key filter did not see: not sent, and said why.
    for (const char* text : {"7", "", "0g"}) {
        // Emptied on each pass, so that the count of 1 below belongs to this text alone.
        App.Boxes.Calls.clear();
        Form.CmdInput->setText(text);
        Form.BtnSend->click();
        EXPECT_EQ(a->Sent.size(), 2u) << text;
        ASSERT_EQ(App.Boxes.Calls.size(), 1u) << text;
        EXPECT_NE(App.Boxes.Calls[0].Text.find("Nothing sent"), std::string::npos);
    }
}

TEST_F(InternSendCommandTest, ASessionRemovedWhileTheConsoleIsOpenIsNotReached) {
    Add(stCounter, "Lab");
    TCommandSession* b = Add(stCounter, "Bench");
    Form.SetSources(GetSessionRegistry());
    Form.ComboSource->setCurrentIndex(0);
    // The form is not told of the removal and finds out only at the click.
    GetSessionRegistry()->Delete(0);
    Form.BtnSend->click();
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "The chosen source is no longer open");
    // The list is refilled with what is left.
    ASSERT_EQ(Form.ComboSource->count(), 1);
    EXPECT_EQ(Form.Session, b);
    // The refill selects Bench, but the command meant for Lab must not go there instead.
    EXPECT_TRUE(b->Sent.empty());
}

TEST_F(InternSendCommandTest, RendersItsDesign) {
    Add(stCounter, "Lab");
    Form.SetSources(GetSessionRegistry());
    EXPECT_EQ(Form.windowTitle(), "FormIntern");
    EXPECT_EQ(Form.size(), QSize(266, 86));
    EXPECT_EQ(Form.Label1->text(), "Source auswählen:");
    EXPECT_EQ(Form.Label2->text(), "HEX-Kommando:");
    EXPECT_EQ(Form.BtnSend->text(), "Absenden");
    Form.show();
    Form.grab().save(QDir::current().filePath("FormIntern.png"), "PNG");
}
