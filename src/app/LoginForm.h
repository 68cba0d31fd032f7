#pragma once

// The password dialog of a network-connected counter and the login token built
// from its number. The password never reaches a log or a message in clear, and
// the dialog forgets it once the token is built.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// How the counter's login protocol wants its token: the 32-bit constant the
// number is combined with, and for each of the 8 token bytes which byte goes
// there (0..3: bytes of the combined number, 4..7: bytes of the random value,
// least significant first). Both come from the installation, not the program.
struct TLoginProtocol {
    std::uint32_t XorConstant = 0;
    std::array<std::uint8_t, 8> Order{};
};

// Keys of "QTR_Deploy.ini": 8 hexadecimal digits, and 8 digits 0..7 each used once.
inline constexpr const char* CLoginXorKey = "LoginXorConstant";
inline constexpr const char* CLoginOrderKey = "LoginTokenOrder";

// False with ErrorText when the file lacks either key or a value is malformed.
bool ReadLoginProtocol(const std::string& deployFile, TLoginProtocol& protocol, std::string& errorText);

// The 8 token bytes of (Number xor constant) and Random in the protocol's order.
std::string BuildLoginToken(std::uint32_t number, const TLoginProtocol& protocol, std::uint32_t random);

class TFormLogin : public QDialog {
public:
    explicit TFormLogin(QWidget* parent = nullptr);
    ~TFormLogin() override;

    // Key filter of NumberInput: true when the character may be typed.
    bool NumberInputKeyPress(QChar key);
    // Accepts a non-empty hexadecimal input into LoginNumber; otherwise says why
    // and stays open.
    void okBtnClick();
    // The token for the number last accepted; LoginNumber is wiped. Empty when
    // the installation gives no valid login protocol (a log line says so).
    std::string BuildLoginToken();

    QPlainTextEdit* Memo1 = nullptr;
    QLineEdit* NumberInput = nullptr;
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;
    std::uint32_t LoginNumber = 0;

    // The random part of the token: 0..2147483646. std::random_device when empty.
    std::function<std::uint32_t()> Random;
    // Signals a refused key.
    std::function<void()> Beep;

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
