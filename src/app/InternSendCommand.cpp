/*
 * A small dialog that sends a hand-typed hexadecimal command to one of the open counter sessions.
 * SetSources fills the list and must run before anything can be sent, since the constructor leaves
 * input and button disabled. The selected entry sets Session, a pointer the dialog borrows from
 * the registry and checks again at each click. Keys are filtered while typing, but the conversion
 * to bytes at sending decides whether the text is usable.
 */
#include "app/InternSendCommand.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Main.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CUserInput = 12;

bool IsHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

} // namespace

TFormIntern::TFormIntern(QWidget* parent) : QDialog(parent) {
    setObjectName("FormIntern");
    setWindowTitle("FormIntern");
    setFixedSize(266, 86);
    QFont formFont("Tahoma");
    formFont.setPixelSize(11);
    setFont(formFont);

    Label1 = new QLabel("Source auswählen:", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(6, 8, 104, 22);
    ComboSource = new QComboBox(this);
    ComboSource->setObjectName("ComboSource");
    ComboSource->setGeometry(112, 8, 146, 22);
    connect(ComboSource, &QComboBox::currentIndexChanged, this, [this] { ComboSourceChange(); });

    Label2 = new QLabel("HEX-Kommando:", this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(6, 34, 104, 22);
    CmdInput = new QLineEdit("02", this);
    CmdInput->setObjectName("CmdInput");
    CmdInput->setGeometry(112, 34, 146, 22);
    CmdInput->installEventFilter(this);

    BtnSend = new QPushButton("Absenden", this);
    BtnSend->setObjectName("BtnSend");
    BtnSend->setGeometry(178, 60, 80, 22);
    connect(BtnSend, &QPushButton::clicked, this, [this] { BtnSendClick(); });

    CmdInput->setEnabled(false);
    BtnSend->setEnabled(false);
}

void TFormIntern::SetSources(TSessionRegistry* sessions) {
    FSessions = sessions;
    Session = nullptr;
    {
        // Without the blocker, clear and the first addItem would each fire currentIndexChanged and
        // run ComboSourceChange on a half-built list.
        const QSignalBlocker block(ComboSource);
        ComboSource->clear();
        for (std::int32_t i = 0; sessions && i < sessions->Count(); ++i) {
            TSessionItem* session = sessions->Get(i);
            if (!session || session->SessionType != stCounter) continue;
            std::string text(1, SessionLetter(session->Index));
            const std::string name = session->GetFriendlyName();
            if (!name.empty()) text += ": " + name;
            ComboSource->addItem(QString::fromStdString(text),
                                 QVariant::fromValue(static_cast<void*>(session)));
        }
    }
    const bool any = ComboSource->count() > 0;
    if (any) {
        ComboSource->setCurrentIndex(0);
        // Called by hand because the first added item is already current, so setCurrentIndex(0)
        // changes nothing and emits no signal. With an empty list Session stays null from above.
        ComboSourceChange();
    }
    CmdInput->setEnabled(any);
    BtnSend->setEnabled(any);
}

void TFormIntern::ComboSourceChange() {
    const int i = ComboSource->currentIndex();
    Session = i < 0 ? nullptr : static_cast<TSessionItem*>(ComboSource->itemData(i).value<void*>());
}

bool TFormIntern::CmdInputKeyPress(QChar key) {
    if (key == QChar('\b') || key == QChar('\r') || key == QChar(0x1B) || IsHexDigit(key)) return true;
    if (Beep)
        Beep();
    else
        QApplication::beep();
    return false;
}

bool TFormIntern::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CmdInput && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Only printable characters are judged: "G" (0x47) or a space is swallowed with a beep.
        // Arrow keys carry no text and Ctrl+V arrives as a control character, so both reach the
        // edit field, and pasted text is first checked in BtnSendClick.
        if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F &&
            !CmdInputKeyPress(text[0]))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Compares addresses only and never dereferences Session, which may point to a session that has
// since been destroyed.
bool TFormIntern::SessionStillListed() const {
    if (!Session || !FSessions) return false;
    for (std::int32_t i = 0; i < FSessions->Count(); ++i)
        if (FSessions->Get(i) == Session) return true;
    return false;
}

void TFormIntern::BtnSendClick() {
    const std::string text = CmdInput->text().toStdString();
    // The console stays open while sessions come and go.
    if (!SessionStillListed()) {
        ShowErrorBox("The chosen source is no longer open", CAppName);
        // Rebuilding selects the first remaining counter, so returning here keeps the command from
        // going to a source the user did not choose.
        SetSources(FSessions);
        return;
    }
    const std::string bytes = HexToBytes(text);
    // An empty field ends here too, as it yields no bytes.
    if (bytes.empty()) {
        TDebugConf::DebugLog(CUserInput, "TFormIntern.BtnSendClick not sent: \"" + text + "\"");
        ShowErrorBox("Nothing sent: \"" + text + "\" is not two hexadecimal digits per byte", CAppName);
        return;
    }
    Session->SetCommand(bytes, "Test-Kommando: " + text);
}
