/*
 * Opens real modal message boxes and answers them from within their own event loop, because each
 * call returns only after its box has closed. A callback queued beforehand copies the box's
 * properties into a TSeenBox and then answers it; the test compares that copy and the returned
 * code with a table of cases.
 */
#include "app/QtMessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds copies, so the checks can run after the box has closed.
struct TSeenBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    Qt::TextFormat Format = Qt::AutoText;
};

// Looks at the modal box once it is shown and answers it with the given button
// (or Escape when none is given).
void AnswerNextBox(TSeenBox& seen, QMessageBox::StandardButton answer) {
    // A zero timer fires only once an event loop runs, here that of the box, so it must be queued
    // before the box is shown. The reference to seen has to stay valid until then.
    QTimer::singleShot(0, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no modal message box";
            return;
        }
        // Everything is read before the answer, since the answer closes the box.
        seen.Title = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = box->icon();
        seen.Buttons = box->standardButtons();
        seen.Format = box->textFormat();
        if (answer == QMessageBox::NoButton)
            box->reject();
        else
            box->button(answer)->click();
    });
}

} // namespace

TEST(TQtMessageBoxes, ThreeKindsWithTheirButtonsIconsAndCodes) {
    TQtMessageBoxes boxes;
    struct TCase {
        // Wrapped in a function so that the blocking call starts only after its answer is queued.
        std::function<int()> Show;
        QMessageBox::StandardButton Answer;
        int Result;
        QMessageBox::Icon Icon;
        QMessageBox::StandardButtons Buttons;
    };
    // In the last case no button is clicked: dismissing a question counts as mrNo.
    const TCase cases[] = {
        {[&] { return boxes.ShowInfoBox("Info <b>text</b>", "QTR_App_64"); }, QMessageBox::Ok, mrOk,
         QMessageBox::NoIcon, QMessageBox::Ok},
        {[&] { return boxes.ShowErrorBox("Info <b>text</b>", "QTR_App_64"); }, QMessageBox::Ok, mrOk,
         QMessageBox::Critical, QMessageBox::Ok},
        {[&] { return boxes.AskYesNo("Info <b>text</b>", "QTR_App_64"); }, QMessageBox::Yes, mrYes,
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {[&] { return boxes.AskYesNo("Info <b>text</b>", "QTR_App_64"); }, QMessageBox::No, mrNo,
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
        {[&] { return boxes.AskYesNo("Info <b>text</b>", "QTR_App_64"); }, QMessageBox::NoButton, mrNo,
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No},
    };
    for (const TCase& c : cases) {
        TSeenBox seen;
        AnswerNextBox(seen, c.Answer);
        EXPECT_EQ(c.Show(), c.Result);
        EXPECT_EQ(seen.Title.toStdString(), "QTR_App_64");
        EXPECT_EQ(seen.Text.toStdString(), "Info <b>text</b>");
        EXPECT_EQ(seen.Icon, c.Icon);
        EXPECT_EQ(seen.Buttons, c.Buttons);
        // Texts may carry device or user input: never read as markup.
        EXPECT_EQ(seen.Format, Qt::PlainText);
    }
}
