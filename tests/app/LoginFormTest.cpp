/*
 * Tests the login dialog and the token built from the number typed into it. The fixture puts a
 * form on an application folder of its own, counts beeps instead of sounding them and captures the
 * debug log. Typed hex text becomes LoginNumber when OK is clicked, and the form's BuildLoginToken
 * then combines that number with the protocol read from the ini file and a random value, wiping
 * the number. The plain LoginToken tests check the reading and the combining separately through
 * free functions.
 */
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/AppFixture.h"
#include "app/KeyTyping.h"
#include "app/LoginForm.h"
#include "fakes/DebugLogCapture.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// The loop variable must be unsigned: a signed 0xDD would widen to a negative int and print as
// FFFFFFDD, which the buffer would cut to "FF". Two digits and the terminator fill the three bytes
// exactly.
std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

class LoginFormTest : public ::testing::Test {
protected:
    // Declared first, so the folder exists before the log capture and the form are built and goes
    // only after them.
    TAppFolder App{"login"};
    TDebugLogCapture Log;
    TFormLogin Form;
    int Beeps = 0;

    void SetUp() override {
        Form.Beep = [this] { ++Beeps; };
    }
};

} // namespace

TEST_F(LoginFormTest, OnlyHexadecimalKeysReachTheInputAndAnyOtherBeeps) {
    // Backspace reaches the filter as a character too, so it has to be accepted or typed digits
    // could not be deleted.
    for (QChar c : QString("09AFaf\b")) {
        EXPECT_TRUE(Form.NumberInputKeyPress(c)) << static_cast<int>(c.unicode());
    }
    EXPECT_EQ(Beeps, 0);
    for (QChar c : QString("gGxz $-.")) {
        EXPECT_FALSE(Form.NumberInputKeyPress(c)) << static_cast<int>(c.unicode());
    }
    EXPECT_EQ(Beeps, 8);

    Beeps = 0;
    // The same filter through typed keys: the g is swallowed with one beep and its neighbours
    // stay.
    TypeText(Form.NumberInput, "1g2");
    EXPECT_EQ(Form.NumberInput->text(), "12");
    EXPECT_EQ(Beeps, 1);
    TypeText(Form.NumberInput, "\b");
    EXPECT_EQ(Form.NumberInput->text(), "1");
    // Echoed as a password, and never more than 8 digits.
    EXPECT_EQ(Form.NumberInput->echoMode(), QLineEdit::Password);
    TypeText(Form.NumberInput, "\bFFFFFFFFF");
    EXPECT_EQ(Form.NumberInput->text(), "FFFFFFFF");
}

TEST_F(LoginFormTest, OkAcceptsEightFsAndForgetsTheTypedText) {
    Form.show();
    // The largest 32-bit value, 4294967295, does not fit a signed 32-bit integer, so this is the
    // upper edge of the conversion.
    TypeText(Form.NumberInput, "FFFFFFFF");
    Form.okBtn->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(Form.LoginNumber, 0xFFFFFFFFu);
    EXPECT_TRUE(Form.NumberInput->text().isEmpty());
    EXPECT_TRUE(App.Boxes.Calls.empty());
}

TEST_F(LoginFormTest, EmptyOrMalformedInputKeepsTheDialogOpenAndCancelKeepsTheNumber) {
    // A number set beforehand shows whether a refused OK or a Cancel touches it.
    Form.LoginNumber = 0x1234;
    Form.show();
    Form.okBtn->click();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_NE(Form.result(), QDialog::Accepted);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "Password input is missing");
    EXPECT_EQ(Form.focusWidget(), Form.NumberInput);

    // Text set past the key filter: refused, and the message does not repeat it.
    Form.NumberInput->setValidator(nullptr);
    Form.NumberInput->setText("12 4");
    Form.okBtn->click();
    EXPECT_TRUE(Form.isVisible());
    ASSERT_EQ(App.Boxes.Calls.size(), 2u);
    EXPECT_EQ(App.Boxes.Calls[1].Text.find("12 4"), std::string::npos);
    EXPECT_EQ(Form.LoginNumber, 0x1234u);

    Form.cancelBtn->click();
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_EQ(Form.LoginNumber, 0x1234u);
    EXPECT_TRUE(Form.NumberInput->text().isEmpty());
}

TEST(LoginToken, CombinedNumberAndRandomValueInTheProtocolsOrder) {
    // The source bytes are the XOR result and then the random value, each lowest byte first: DD F3
    // 91 B7 04 03 02 01 in the first row. Digit i of Order names the source byte that goes to
    // position i of the token, so "40516273" starts with byte 4 (04), byte 0 (DD), byte 5 (03).
    const struct {
        std::uint32_t Number;
        std::uint32_t Constant;
        const char* Order;
        std::uint32_t Random;
        std::string Token;
    } cases[] = {
        // 0x12345678 ^ 0xA5A5A5A5 = 0xB791F3DD
        {0x12345678, 0xA5A5A5A5, "01234567", 0x01020304,
         Bytes({0xDD, 0xF3, 0x91, 0xB7, 0x04, 0x03, 0x02, 0x01})},
        {0x12345678, 0xA5A5A5A5, "32107654", 0x01020304,
         Bytes({0xB7, 0x91, 0xF3, 0xDD, 0x01, 0x02, 0x03, 0x04})},
        {0x12345678, 0xA5A5A5A5, "40516273", 0x01020304,
         Bytes({0x04, 0xDD, 0x03, 0xF3, 0x02, 0x91, 0x01, 0xB7})},
        {0xFFFFFFFF, 0x0000FFFF, "01234567", 0x7FFFFFFE,
         Bytes({0x00, 0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F})},
        {0, 0, "76543210", 0, std::string(8, '\0')},
    };
    for (const auto& c : cases) {
        TLoginProtocol protocol;
        protocol.XorConstant = c.Constant;
        for (std::size_t i = 0; i < 8; ++i)
            protocol.Order[i] = static_cast<std::uint8_t>(c.Order[i] - '0');
        EXPECT_EQ(Hex(BuildLoginToken(c.Number, protocol, c.Random)), Hex(c.Token)) << c.Order;
    }
}

TEST(LoginToken, TheInstallationMustGiveAValidProtocol) {
    TTempFolder folder("loginproto");
    // Both keys are required. The constant must be hex and fit 32 bits, so a G or a ninth digit is
    // refused, while lower case is accepted. The order must use each digit from 0 to 7 once: seven
    // digits, a second 6 or an 8 are refused.
    const struct {
        const char* Content;
        bool Valid;
        const char* Error;
    } cases[] = {
        {nullptr, false, "missing"},
        {"LoginXorConstant=A5A5A5A5\n", false, "missing"},
        {"LoginTokenOrder=01234567\n", false, "missing"},
        {"LoginXorConstant=A5A5A5G5\nLoginTokenOrder=01234567\n", false, "no 32-bit"},
        {"LoginXorConstant=1A5A5A5A5\nLoginTokenOrder=01234567\n", false, "no 32-bit"},
        {"LoginXorConstant=A5A5A5A5\nLoginTokenOrder=0123456\n", false, "no order"},
        {"LoginXorConstant=A5A5A5A5\nLoginTokenOrder=01234566\n", false, "no order"},
        {"LoginXorConstant=A5A5A5A5\nLoginTokenOrder=01234568\n", false, "no order"},
        {"LoginXorConstant=a5a5a5a5\nLoginTokenOrder=76543210\n", true, ""},
    };
    for (const auto& c : cases) {
        // Each row starts without the previous row's file; the row with a null Content depends on
        // that.
        std::remove(folder.File("QTR_Deploy.ini").c_str());
        if (c.Content) folder.Write("QTR_Deploy.ini", c.Content);
        TLoginProtocol protocol;
        std::string error;
        EXPECT_EQ(ReadLoginProtocol(folder.File("QTR_Deploy.ini"), protocol, error), c.Valid)
            << (c.Content ? c.Content : "no file");
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        if (c.Valid) {
            EXPECT_EQ(protocol.XorConstant, 0xA5A5A5A5u);
            EXPECT_EQ(protocol.Order[0], 7);
            EXPECT_EQ(protocol.Order[7], 0);
        }
    }
}

TEST_F(LoginFormTest, TheFormsTokenWipesTheNumberAndNeverReachesTheLog) {
    App.Folder.Write("QTR_Deploy.ini", "LoginXorConstant=A5A5A5A5\nLoginTokenOrder=01234567\n");
    Form.Random = [] { return 0x01020304u; };
    Form.show();
    TypeText(Form.NumberInput, "12345678");
    Form.okBtn->click();
    ASSERT_EQ(Form.LoginNumber, 0x12345678u);
    const std::string token = Form.BuildLoginToken();
    EXPECT_EQ(Hex(token), "DDF391B704030201");
    EXPECT_EQ(Form.LoginNumber, 0u);

    // Without a protocol no token, a log line, and the number is wiped all the same.
    std::remove(App.Folder.File("QTR_Deploy.ini").c_str());
    // Set directly, because the first token has already wiped the typed number.
    Form.LoginNumber = 0x12345678;
    EXPECT_TRUE(Form.BuildLoginToken().empty());
    EXPECT_EQ(Form.LoginNumber, 0u);
    EXPECT_TRUE(Log.Contains("TFormLogin.BuildLoginToken no login token: LoginXorConstant or LoginTokenOrder "
                             "missing"));

    const std::string log = Log.Text();
    // The number in hex and in decimal (305419896), the combined half of the token in either case,
    // and the random half. The raw token bytes are searched for separately below.
    for (const char* secret : {"12345678", "DDF391B7", "ddf391b7", "04030201", "305419896"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(LoginFormTest, RendersItsDesign) {
    EXPECT_EQ(Form.windowTitle(), "Remote login");
    EXPECT_EQ(Form.size(), QSize(317, 143));
    EXPECT_TRUE(Form.okBtn->isDefault());
    EXPECT_FALSE(Form.Memo1->isEnabled());
    TypeText(Form.NumberInput, "ABC");
    Form.show();
    Form.grab().save(QDir::current().filePath("FormLogin.png"), "PNG");
}
