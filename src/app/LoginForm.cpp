/*
 * Turns a password typed as hexadecimal digits into an 8-byte login token. okBtnClick parses the
 * text into LoginNumber and closes the dialog by accept, which passes through done and empties the
 * field. BuildLoginToken is called after that: it reads the constant and the byte order from the
 * deployment file, mixes the number with a random value and sets LoginNumber back to zero, so each
 * token needs a newly accepted input.
 */
#include "app/LoginForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <charconv>
#include <filesystem>
#include <random>

#include "app/Main.h"
#include "core/AppPaths.h"
#include "core/App_Settings.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
// Inclusive upper end of the random value. BuildLoginToken reduces modulo this value plus one,
// which still fits into 32 bits.
constexpr std::uint32_t CRandomLimit = 2147483646;

// Compares plain ASCII ranges, so digits of other scripts, which QChar::isDigit would take, are
// refused.
bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// The whole text as one 32-bit hexadecimal number.
bool ParseHex32(const std::string& text, std::uint32_t& value) {
    // Eight digits are exactly 32 bits, so the conversion below cannot overflow.
    if (text.empty() || text.size() > 8) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
    // The end test refuses trailing characters: "12G4" stops at the G. By then value already holds
    // 0x12, so callers must go by the result and not by value.
    return ec == std::errc() && ptr == end;
}

std::uint32_t DrawRandom() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> range(0, CRandomLimit);
    return range(device);
}

} // namespace

// Protocol is assigned only after both values have passed; on failure the caller's structure stays
// as it was.
bool ReadLoginProtocol(const std::string& deployFile, TLoginProtocol& protocol, std::string& errorText) {
    errorText.clear();
    std::error_code ec;
    TAppSettings deployment;
    // A missing file is no case of its own: the settings stay empty and the key test below reports
    // it.
    if (std::filesystem::is_regular_file(deployFile, ec)) deployment.LoadFromFile(deployFile);
    if (deployment.IndexOfName(CLoginXorKey) < 0 || deployment.IndexOfName(CLoginOrderKey) < 0) {
        errorText = std::string(CLoginXorKey) + " or " + CLoginOrderKey + " missing in " + deployFile;
        return false;
    }
    std::uint32_t constant = 0;
    if (!ParseHex32(deployment.ReadString(CLoginXorKey, ""), constant)) {
        errorText = std::string(CLoginXorKey) + " of " + deployFile + " is no 32-bit hexadecimal number";
        return false;
    }
    const std::string order = deployment.ReadString(CLoginOrderKey, "");
    TLoginProtocol result;
    result.XorConstant = constant;
    // One bit for each digit already seen. Eight characters, each in 0 to 7 and none repeated,
    // make a full permutation: "01234567" passes, while "00123456" fails at its second 0 because
    // bit 0 is set.
    unsigned used = 0;
    bool valid = order.size() == result.Order.size();
    for (std::size_t i = 0; valid && i < order.size(); ++i) {
        const int digit = order[i] - '0';
        // The range is tested before the shift, because shifting by a negative count is undefined.
        valid = digit >= 0 && digit < 8 && (used & (1u << digit)) == 0;
        if (!valid) break;
        used |= 1u << digit;
        result.Order[i] = static_cast<std::uint8_t>(digit);
    }
    if (!valid) {
        errorText = std::string(CLoginOrderKey) + " of " + deployFile + " is no order of the digits 0 to 7";
        return false;
    }
    protocol = result;
    return true;
}

// A combined number 0x11223344 and random 0x55667788 give the bytes 44 33 22 11 88 77 66 55. An
// order beginning 4, 0, 5, 1 then starts the token with 88 44 77 33.
std::string BuildLoginToken(std::uint32_t number, const TLoginProtocol& protocol, std::uint32_t random) {
    const std::uint32_t combined = number ^ protocol.XorConstant;
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(combined >> (8 * i));
        bytes[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(random >> (8 * i));
    }
    std::string token(8, '\0');
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = static_cast<char>(bytes[protocol.Order[i]]);
    // The token is binary and may hold zero bytes, so its length must come from size(), not from a
    // terminator.
    return token;
}

TFormLogin::TFormLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogin");
    setWindowTitle("Remote login");
    setFixedSize(317, 143);
    QFont formFont("Tahoma");
    formFont.setPixelSize(11);
    setFont(formFont);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setPlainText("Please enter password for remote login\nat your Orvane device (8 hex digits):");
    Memo1->setReadOnly(true);
    Memo1->setEnabled(false);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setGeometry(16, 8, 285, 46);

    NumberInput = new QLineEdit(this);
    NumberInput->setObjectName("NumberInput");
    NumberInput->setMaxLength(8);
    NumberInput->setEchoMode(QLineEdit::Password);
    // Pasted text gets the same filter as typed keys.
    NumberInput->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,8}"), NumberInput));
    NumberInput->setGeometry(16, 62, 285, 24);
    // The filter sees a key before the field does, so a refused one can beep; the validator alone
    // would drop it silently.
    NumberInput->installEventFilter(this);

    okBtn = new QPushButton("Ok", this);
    okBtn->setObjectName("okBtn");
    okBtn->setDefault(true);
    okBtn->setGeometry(136, 104, 80, 26);
    connect(okBtn, &QPushButton::clicked, this, [this] { okBtnClick(); });

    cancelBtn = new QPushButton("Cancel", this);
    cancelBtn->setObjectName("cancelBtn");
    cancelBtn->setGeometry(221, 104, 80, 26);
    connect(cancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    NumberInput->setFocus();
}

// Covers a dialog that was accepted but never asked for its token.
TFormLogin::~TFormLogin() {
    LoginNumber = 0;
}

bool TFormLogin::NumberInputKeyPress(QChar key) {
    if (key == QChar('\b') || IsHexDigit(key)) return true;
    if (Beep)
        Beep();
    else
        QApplication::beep();
    return false;
}

// Returning true swallows the key. Control characters are below 0x20, so Backspace and Ctrl+V pass
// without being asked about.
bool TFormLogin::eventFilter(QObject* watched, QEvent* event) {
    if (watched == NumberInput && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Keys without a printable character (Enter, Tab, arrows) keep their meaning.
        if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F &&
            !NumberInputKeyPress(text[0]))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormLogin::okBtnClick() {
    const std::string input = NumberInput->text().toStdString();
    std::string errorText;
    if (input.empty()) {
        errorText = "Password input is missing";
    } else {
        // Parsed into a local first, since a failed parse may leave a partial value that must not
        // reach LoginNumber.
        std::uint32_t number = 0;
        // The input is a password: the message never repeats it.
        if (ParseHex32(input, number))
            LoginNumber = number;
        else
            errorText = "The password must be 1 to 8 hexadecimal digits";
    }
    if (!errorText.empty()) {
        // Sets the result code without closing, so the user can correct the input.
        setResult(0);
        TDebugConf::DebugLog(CUserInput, "TFormLogin.okBtnClick " + errorText);
        ShowErrorBox(errorText, CAppName);
        NumberInput->setFocus();
        return;
    }
    accept();
}

// In Qt both accept and reject end here, so one place clears the field for either way out.
void TFormLogin::done(int result) {
    // The clear password stays in the dialog no longer than needed.
    NumberInput->clear();
    QDialog::done(result);
}

std::string TFormLogin::BuildLoginToken() {
    const std::string deployFile = GetAppDir() + "QTR_Deploy.ini";
    TLoginProtocol protocol;
    std::string errorText;
    std::string token;
    if (ReadLoginProtocol(deployFile, protocol, errorText)) {
        // A Random hook may return the full 32-bit range, so it is reduced here: 2147483647
        // becomes 0. Values of DrawRandom are already in range and stay unchanged.
        const std::uint32_t random = (Random ? Random() : DrawRandom()) % (CRandomLimit + 1);
        token = ::BuildLoginToken(LoginNumber, protocol, random);
    } else {
        TDebugConf::DebugLogError(CUserInput, "TFormLogin.BuildLoginToken no login token: " + errorText);
    }
    // Wiped on the failing path too.
    LoginNumber = 0;
    return token;
}
