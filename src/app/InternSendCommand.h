#pragma once

// The expert console: sends a command typed in hexadecimal to one counter
// session, shown beside the main window while the user works.

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TSessionItem;
class TSessionRegistry;

class TFormIntern : public QDialog {
public:
    explicit TFormIntern(QWidget* parent = nullptr);

    // One entry per counter session ("A: Lab"); input and button are enabled
    // exactly when there is one. Sessions is borrowed.
    void SetSources(TSessionRegistry* sessions);
    void ComboSourceChange();
    // Key filter of CmdInput: true when the character may be typed.
    bool CmdInputKeyPress(QChar key);
    // Sends the bytes of CmdInput to Session; text that gives no bytes is not sent.
    void BtnSendClick();
    // Signals a refused key.
    std::function<void()> Beep;

    QLabel* Label1 = nullptr;
    QComboBox* ComboSource = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* CmdInput = nullptr;
    QPushButton* BtnSend = nullptr;
    // Borrowed: the session list owns it.
    TSessionItem* Session = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool SessionStillListed() const;

    TSessionRegistry* FSessions = nullptr;
};
