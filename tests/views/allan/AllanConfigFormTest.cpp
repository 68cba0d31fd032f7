/*
 * Drives the dialog that asks for the decay of the Allan calculation, from single key strokes up
 * to the modal call that stores the result. The fixture redirects the dialog's beep to a counter
 * and the program's message boxes to a recorder, so a refusal can be checked by its sound, its
 * text and the dialog staying open. Input is tested at three gates: keys and insertions at the
 * field, presets through SetDecay, and the final range check behind "Ok". The last test runs
 * ConfigureAllanDecay, where queued callbacks operate the dialog while the call is waiting.
 */
#include "views/allan/AllanConfigForm.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/App_CommonTypes.h"
#include "data/PHM_DataManagement.h"
#include "fakes/RecordingMessageBoxes.h"

namespace {

// SetMessageBoxes installs the recorder for the whole program, not just for this dialog. The
// destructor therefore takes it back before Boxes is destroyed, or later tests would report into a
// dead object.
class AllanConfigFormTest : public ::testing::Test {
protected:
    AllanConfigFormTest() {
        // Qt treats the dialog as shown without putting it on the screen, so isVisible() still
        // tells whether it is open.
        Dialog.setAttribute(Qt::WA_DontShowOnScreen);
        Dialog.Beep = [this] { ++Beeps; };
        SetMessageBoxes(&Boxes);
    }
    ~AllanConfigFormTest() override { SetMessageBoxes(nullptr); }

    // Sends press and release straight to the field. sendEvent returns after the event was
    // handled, so the text and the beep count can be checked at once, without focus or an event
    // loop.
    void Type(Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(Dialog.DecayInput, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(Dialog.DecayInput, &release);
    }
    std::string Text() const { return Dialog.DecayInput->text().toStdString(); }

    TRecordingMessageBoxes Boxes;
    TFormAllanConfig Dialog;
    int Beeps = 0;
};

TEST_F(AllanConfigFormTest, OnlyDigitsBackspaceAndEnterPassTheField) {
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "Configure Allan Calculation");
    EXPECT_EQ(Dialog.height(), 141 - 32) << "the hidden caption panel takes no room";
    Dialog.DecayInput->clear();
    struct Case {
        Qt::Key Key;
        QString Text;
        bool Passes;
    };
    // Each of the six keys must leave the field empty and beep once, which gives the count of 6
    // below. The "e" is included because it is part of a number in exponent form.
    for (const Case& c :
         {Case{Qt::Key_A, "a", false}, Case{Qt::Key_Minus, "-", false}, Case{Qt::Key_Plus, "+", false},
          Case{Qt::Key_Period, ".", false}, Case{Qt::Key_Space, " ", false}, Case{Qt::Key_E, "e", false}}) {
        Type(c.Key, c.Text);
        EXPECT_EQ(Text(), "") << c.Text.toStdString();
    }
    EXPECT_EQ(Beeps, 6);
    Type(Qt::Key_4, "4");
    Type(Qt::Key_2, "2");
    EXPECT_EQ(Text(), "42");
    Type(Qt::Key_Backspace, "\b");
    EXPECT_EQ(Text(), "4");
    EXPECT_EQ(Beeps, 6);
    // insert() bypasses the key events, so the refusal has to come from the field's check of the
    // resulting text. "-5" is dropped as a whole; its digit is not kept.
    Dialog.DecayInput->insert("-5");
    EXPECT_EQ(Text(), "4") << "pasted signs are refused as well";
}

TEST_F(AllanConfigFormTest, PresetOutsideTheRangeKeepsTheField) {
    // -1 and 100 lie directly outside the two ends of the range 0 to 99. The 98 expected
    // afterwards is what the field held before, so a refused preset neither clears nor clips it.
    for (const int value : {-1, 100, 250})
        Dialog.SetDecay(value);
    EXPECT_EQ(Text(), "98");
    Dialog.SetDecay(0);
    EXPECT_EQ(Text(), "0");
    Dialog.SetDecay(99);
    EXPECT_EQ(Text(), "99");
}

// What "Ok" says to a decay typed into the field, and whether the dialog closes.
TEST_F(AllanConfigFormTest, OkNamesWhatTheDecayTakesAndAcceptsZeroToNinetyNine) {
    // Begins with the quote that closes the typed text: "150" yields Decay: "150" is not accepted,
    // and an empty field yields two quotes in a row.
    const std::string takes = "\" is not accepted; enter a whole number from 0 to 99.";
    const struct {
        const char* Text;
        std::string Error; // empty: accepted
    } cases[] = {
        {"150", "Decay: \"150" + takes},
        {"100", "Decay: \"100" + takes},
        {"", "Decay: \"" + takes},
        {"99", ""},
        {"0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // The cases share one dialog, recorder and counter, so the traces of the previous case are
        // removed first. show() is needed again because an accepted case has closed the dialog.
        Boxes.Calls.clear();
        Beeps = 0;
        Dialog.show();
        Dialog.DecayInput->setText(c.Text);
        // Moves the focus away from the field, so finding it there after a refusal proves that
        // "Ok" put it back.
        Dialog.btnCancel->setFocus();
        Dialog.btnOk->click();
        if (c.Error.empty()) {
            EXPECT_FALSE(Dialog.isVisible());
            EXPECT_EQ(Dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(Boxes.Calls.empty());
            EXPECT_EQ(Beeps, 0);
            continue;
        }
        EXPECT_TRUE(Dialog.isVisible());
        EXPECT_EQ(Dialog.focusWidget(), Dialog.DecayInput);
        ASSERT_EQ(Boxes.Calls.size(), 1u);
        EXPECT_EQ(Boxes.Calls[0].Text, c.Error);
        EXPECT_EQ(Boxes.Calls[0].Caption, "Configure Allan Calculation");
        EXPECT_EQ(Beeps, 1);
    }
}

TEST_F(AllanConfigFormTest, EmptyFieldReportsTheConversionErrorAndKeepsTheConstant) {
    TPHM_DataManagement data(-1, 0, false);
    data.SetAllanDecayConst(42);
    // ConfigureAllanDecay returns only after the dialog is closed. The callback is queued
    // beforehand and runs while the dialog is open; its final Cancel is what lets the call return.
    QTimer::singleShot(0, &Dialog, [this] {
        EXPECT_EQ(Text(), "42");
        Dialog.DecayInput->clear();
        Dialog.btnOk->click();
        EXPECT_TRUE(Dialog.isVisible()) << "stays open";
        Dialog.btnCancel->click();
    });
    EXPECT_FALSE(ConfigureAllanDecay(Dialog, data));
    EXPECT_EQ(data.GetAllanDecayConst(), 42);
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Kind, "error");
    // The field is still empty from the callback, so asking for the decay directly shows the
    // exception that lies behind the reported error.
    EXPECT_THROW(Dialog.GetDecay(), EConvertError);

    QTimer::singleShot(0, &Dialog, [this] {
        Dialog.DecayInput->setText("0");
        Dialog.btnOk->click();
    });
    EXPECT_TRUE(ConfigureAllanDecay(Dialog, data));
    EXPECT_EQ(data.GetAllanDecayConst(), 0) << "0 means no decay";
    Dialog.grab().toImage().save(QDir::current().filePath("AllanConfigForm.png"), "PNG");
}

} // namespace
