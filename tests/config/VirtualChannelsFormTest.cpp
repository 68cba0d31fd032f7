/*
 * Drives the virtual channel dialog through its own widgets and compares what it shows with what
 * ends up in the counter session. The fixture owns a session with four phase and three interval
 * channels; Define fills the phase set, SetSession loads a set into the form, and the tests then
 * type and click. An edit travels in two steps: Apply takes the fields over into the current row
 * of the definition grid, and Ok writes the rows to the session. Before Ok or Delete All the
 * session keeps its old contents. Grid rows count from 0, while channel numbers, SelectRow and
 * GetCurrentRow count from 1.
 */
#include "config/ui/VirtualChannelsForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/App_CommonTypes.h"
#include "fakes/DebugLogCapture.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Swaps each point for the decimal separator of the default format settings, so that an expected
// text also fits a machine with a decimal comma: "0.5;" becomes "0,5;" there.
std::string Num(const char* text) {
    std::string s = text;
    for (char& c : s)
        if (c == '.') c = DefaultFormatSettings().DecimalSeparator;
    return s;
}

// Sets the leading factors from the list and leaves the others at 0 through the value
// initialisation, so Row({1, -1}) equals what the cells 1, -1, 0, 0 give. Nothing checks the index
// here, so a list must not be longer than a factor row.
TVirtualFactors Row(std::initializer_list<double> values) {
    TVirtualFactors f{};
    std::size_t i = 0;
    for (double v : values)
        f[i++] = v;
    return f;
}

// Members are destroyed in reverse order, so the form goes before the session whose pointer it was
// given, and the log capture, built first, outlives both.
class VirtualChannelsFormTest : public ::testing::Test {
public:
    VirtualChannelsFormTest() : Session(std::make_unique<TOVNSessionItem>(0, 0, nullptr, nullptr)) {
        // The two counts differ so that a form which took its columns from the wrong set would
        // show the wrong number of them.
        Session->PHM_DM->BaseSetChannelCount(4);
        Session->IVC_DM->BaseSetChannelCount(3);
    }

    // PHM definitions: rows of factors with their ids and names.
    void Define(const std::vector<TVirtualFactors>& rows, const std::vector<std::string>& names) {
        // Edits a copy of the session's table, so whatever Define does not set, such as the
        // colours, is handed back unchanged.
        TOVN_ChannelData table = Session->VirtualChannels;
        // Factors go straight to the session, while ids and names wait in the copy until
        // SetVirtualChannels. There must be a name for each row, as names is indexed without a
        // check.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            Session->SetVirtualFactors(n, rows[i]);
            table.SetId(n, "v" + std::to_string(n));
            table.SetName(n, names[i]);
        }
        table.Count = static_cast<std::int32_t>(rows.size());
        Session->SetVirtualChannels(table);
        Session->VirtualDescription = "Differences";
    }

    std::string Cell(int row, int col) const {
        const QTableWidgetItem* item = Form.DefGrid->item(row - 1, col);
        return item ? item->text().toStdString() : "<none>";
    }
    // Fills the cells from the left and leaves columns beyond the list as they were. There must be
    // no more texts than real channels, since item() returns null past the last column. The
    // definition row does not change until Apply.
    void SetFactors(const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c)
            Form.FactorGrid->item(0, static_cast<int>(c))->setText(QString::fromStdString(cells[c]));
    }
    std::vector<std::string> FactorCells() const {
        std::vector<std::string> cells;
        for (int c = 0; c < Form.FactorGrid->columnCount(); ++c)
            cells.push_back(Form.FactorGrid->item(0, c)->text().toStdString());
        return cells;
    }
    // The column comes first here, unlike in Cell. A release alone is sent, without a press before
    // it, because the palette picks its colour on the release.
    void ClickPalette(int col, int row) {
        const QPointF at = Form.ColorBox->CellRect(col, row).center();
        QMouseEvent release(QEvent::MouseButtonRelease, at, Form.ColorBox->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and the colour is picked when the call returns.
        QApplication::sendEvent(Form.ColorBox, &release);
    }
    std::string Error() const { return Form.LabelError->text().toStdString(); }

    TDebugLogCapture Debug;
    std::unique_ptr<TOVNSessionItem> Session;
    TFormVirtualChannels Form;
};

TEST(VirtualFactorText, RowsOfFactors) {
    // The count decides how many factors are written, zeroes included, with a semicolon after each
    // one. With a count of 1 the 2 in the next row is left out.
    EXPECT_EQ(VirtualFactorsToText(Row({1, -1, 0}), 3), "1;-1;0;");
    EXPECT_EQ(VirtualFactorsToText(Row({0.5, 2}), 1), Num("0.5;"));
    EXPECT_EQ(VirtualFactorsToText(Row({}), 0), "");
    // A channel count from the device never reads past the 24 factors.
    std::string all;
    for (int c = 0; c < 24; ++c)
        all += "0;";
    EXPECT_EQ(VirtualFactorsToText(Row({}), 1000), all);
}

// What a user types into the factor cell of real channel 2: the value taken,
// or the message shown in the dialog's error label.
TEST(VirtualFactorText, TypedFactorsAreTakenOrRefusedNamingTheCell) {
    struct TCase {
        std::string Text;
        // Compared only when Taken is true; refused cases carry a 0 that is not looked at.
        double Value;
        bool Taken;
    };
    // Blank text counts as 0, blanks around a number are dropped and the exponent may be written
    // with e or E. Refused are words, nan, a second sign or point, and numbers too large for a
    // double, such as 1e400.
    const std::vector<TCase> cases = {
        {Num("2.5"), 2.5, true}, {" -1 ", -1, true},  {"", 0, true},       {"-0", 0, true},
        {"1e-9", 1e-9, true},    {"1E3", 1000, true}, {"abc", 0, false},   {"nan", 0, false},
        {"1e999", 0, false},     {"1e400", 0, false}, {"2.5.1", 0, false}, {"--1", 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // No case expects -7, so a match shows that the value was really written.
        double v = -7;
        std::string message;
        EXPECT_EQ(VirtualFactorFromText(c.Text, 2, v, message), c.Taken);
        if (c.Taken) {
            EXPECT_EQ(v, c.Value);
            // -0 compares equal to 0, so the check above would let it pass. The sign bit shows
            // that a typed "-0" is turned into a plain 0.
            EXPECT_FALSE(std::signbit(v) && v == 0);
        } else {
            // The message quotes the text without its outer blanks and names the channel number
            // passed in, here 2.
            EXPECT_EQ(message,
                      "Factor of real channel 2: \"" + Trim(c.Text) + "\" is not accepted; enter a number.");
        }
    }
}

// An empty set still gets one row to edit, with a default id and a default description equal to
// the window title. Ok stays off because nothing has been applied to the row, and Delete because
// it is the only one.
TEST_F(VirtualChannelsFormTest, ASessionWithoutVirtualChannelsOpensWithOneNewRow) {
    for (const bool ivc : {false, true}) {
        SCOPED_TRACE(ivc);
        // The same form is loaded twice, so the second round also shows that the four phase
        // columns are replaced by three interval columns.
        Form.SetSession(Session.get(), ivc);
        const std::string caption = ivc ? "Virtual IVC Channels" : "Virtual PHM Channels";
        EXPECT_EQ(Form.windowTitle().toStdString(), caption);
        EXPECT_EQ(Form.DescriptionInput->text().toStdString(), caption);
        ASSERT_EQ(Form.DefGrid->rowCount(), 1);
        EXPECT_EQ(Cell(1, 0), "1");
        EXPECT_EQ(Cell(1, 1), "V1");
        EXPECT_EQ(Form.IdInput->text().toStdString(), "V1");
        EXPECT_EQ(Form.DefGrid->currentRow(), 0);
        EXPECT_EQ(Form.lblVnumber->text().toStdString(), "Virtual channel number: 1");
        EXPECT_FALSE(Form.OkBtn->isEnabled());
        EXPECT_FALSE(Form.DeleteBtn->isEnabled());
        const int real = ivc ? 3 : 4;
        ASSERT_EQ(Form.FactorGrid->columnCount(), real);
        // Headers carry the real channel number, so the last column's header equals the channel
        // count.
        EXPECT_EQ(Form.FactorGrid->horizontalHeaderItem(real - 1)->text().toStdString(),
                  std::to_string(real));
        EXPECT_EQ(FactorCells(), std::vector<std::string>(static_cast<std::size_t>(real), "0"));
    }
}

// Each case leaves one thing incomplete and fills in the others again, so that nothing carries
// over from the case before. Factors that are all 0 count as missing, and a blank cell is read as
// 0, so "0", "", "0", "0" defines nothing.
TEST_F(VirtualChannelsFormTest, ApplyRefusesIncompleteDefinitionsAndStoresNothing) {
    Form.SetSession(Session.get(), false);
    struct TCase {
        std::vector<std::string> Factors;
        std::string Id;
        std::string Name;
        std::string Error;
    };
    for (const TCase& c : {TCase{{"0", "", "0", "0"}, "V1", "Diff", "Missing Factors"},
                           TCase{{"1", "0", "0", "0"}, "", "Diff", "Missing Id"},
                           TCase{{"1", "0", "0", "0"}, "V1", "", "Missing Name"}}) {
        SCOPED_TRACE(c.Error + " " + c.Factors[0]);
        SetFactors(c.Factors);
        Form.IdInput->setText(QString::fromStdString(c.Id));
        Form.NameInput->setText(QString::fromStdString(c.Name));
        Form.ApplyBtn->click();
        EXPECT_EQ(Error(), c.Error);
        // The name and factor columns are filled by a successful Apply only; if a refusal wrote to
        // them, a half-finished definition could reach Ok.
        EXPECT_EQ(Cell(1, 2), "");
        EXPECT_EQ(Cell(1, 3), "");
        EXPECT_FALSE(Form.OkBtn->isEnabled());
    }
    EXPECT_TRUE(Debug.Contains("Missing Name"));

    // A factor that is no number is named and nothing is stored; it never counts as 0.
    SetFactors({"1", "abc", Num("-0.5"), ""});
    // The last case left the name empty. With it filled in again, the bad factor is the one thing
    // that stands in the way.
    Form.NameInput->setText("Diff");
    Form.ApplyBtn->click();
    EXPECT_EQ(Error(), "Factor of real channel 2: \"abc\" is not accepted; enter a number.");
    // The cursor moves to the refused cell: real channel 2 is column 1.
    EXPECT_EQ(Form.FactorGrid->currentColumn(), 1);
    EXPECT_EQ(Cell(1, 3), "");
    EXPECT_FALSE(Form.OkBtn->isEnabled());
    EXPECT_EQ(FactorCells()[1], "abc") << "the typed text stays for the user to mend";
    // Emptying the cell is enough to mend it. The two blank cells are stored as 0, which gives
    // 1;0;-0.5;0; for the row.
    SetFactors({"1", "", Num("-0.5"), ""});
    Form.ApplyBtn->click();
    // A successful Apply also takes away the message of the refusal before it.
    EXPECT_EQ(Error(), "");
    EXPECT_EQ(Cell(1, 2), "Diff");
    EXPECT_EQ(Cell(1, 3), Num("1;0;-0.5;0;"));
    EXPECT_TRUE(Form.OkBtn->isEnabled());
}

// Deleting is possible only from the end and only while another row remains, which keeps the
// channel numbers free of gaps. The test goes from two rows down to one and then up to the limit
// of 24.
TEST_F(VirtualChannelsFormTest, AddStopsAtTwentyFourAndDeleteOnlyTakesTheLastRow) {
    Define({Row({1, -1}), Row({0, 1, -1})}, {"A-B", "B-C"});
    Form.SetSession(Session.get(), false);
    ASSERT_EQ(Form.DefGrid->rowCount(), 2);
    EXPECT_EQ(Cell(2, 3), "0;1;-1;0;");
    EXPECT_FALSE(Form.DeleteBtn->isEnabled()); // row 1 of 2 selected
    Form.DefGrid->setCurrentCell(1, 2);        // a click on row 2
    // Selecting the row in the grid itself is enough to load its number, name and factors into the
    // edit fields; SelectRow is not needed for that.
    EXPECT_EQ(Form.lblVnumber->text().toStdString(), "Virtual channel number: 2");
    EXPECT_EQ(Form.NameInput->text().toStdString(), "B-C");
    EXPECT_TRUE(Form.DeleteBtn->isEnabled());
    EXPECT_EQ(FactorCells(), (std::vector<std::string>{"0", "1", "-1", "0"}));

    Form.DeleteBtn->click();
    ASSERT_EQ(Form.DefGrid->rowCount(), 1);
    // The row above the deleted one becomes the current one, with its definition unchanged.
    EXPECT_EQ(Form.GetCurrentRow(), 1);
    EXPECT_EQ(Cell(1, 2), "A-B");
    EXPECT_EQ(Cell(1, 3), "1;-1;0;0;");
    EXPECT_FALSE(Form.DeleteBtn->isEnabled()); // the only row

    // The row added where the deleted one was starts empty.
    Form.AddBtn->click();
    // The id is made afresh from the row number. The deleted row was called "v2", so an upper case
    // "V2" shows that nothing was left behind.
    EXPECT_EQ(Cell(2, 1), "V2");
    EXPECT_EQ(Cell(2, 3), "");
    EXPECT_EQ(FactorCells(), std::vector<std::string>(4, "0"));
    // One undefined row is enough to switch Ok off, although row 1 is complete.
    EXPECT_FALSE(Form.OkBtn->isEnabled());

    // The count is read once, before the first click. It is 2 here, so 22 clicks follow. Add does
    // not ask for the current row to be complete first.
    for (int row = Form.GetVirtualCount(); row < 24; ++row)
        Form.AddBtn->click();
    EXPECT_EQ(Cell(24, 1), "V24");
    // At the limit a further click adds no row and does not move the selection.
    Form.AddBtn->click();
    EXPECT_EQ(Form.GetVirtualCount(), 24);
    EXPECT_EQ(Form.DefGrid->rowCount(), 24);
    EXPECT_EQ(Form.GetCurrentRow(), 24);
}

TEST_F(VirtualChannelsFormTest, ARefusalPutsTheFocusOnTheFieldToMend) {
    Define({Row({1, -1})}, {"A-B"});
    Form.SetSession(Session.get(), false);
    // Qt reports a focus widget only for an active window, so the form has to be shown and
    // activated, and the events this raises handled, before focusWidget can be asked.
    Form.show();
    QApplication::setActiveWindow(&Form);
    QApplication::processEvents();
    struct TCase {
        const char* Field;
        std::function<void()> Spoil;
        QWidget* Focus;
    };
    for (const TCase& c : {TCase{"factors",
                                 [&] {
                                     SetFactors({"0", "0", "0", "0"});
                                 },
                                 Form.FactorGrid},
                           TCase{"id", [&] { Form.IdInput->clear(); }, Form.IdInput},
                           TCase{"name", [&] { Form.NameInput->clear(); }, Form.NameInput}}) {
        SCOPED_TRACE(c.Field);
        // Loads the stored definition of row 1 into the fields again. This undoes what the case
        // before spoiled, since its refused Apply stored nothing.
        Form.SelectRow(1);
        // Focus is parked on a field that no case expects, so it cannot be in the right place by
        // chance.
        Form.DescriptionInput->setFocus();
        c.Spoil();
        Form.ApplyBtn->click();
        // The factor grid may hand its focus to a cell editor at once.
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == c.Focus || c.Focus->isAncestorOf(focus));
    }
    Form.DescriptionInput->clear();
    Form.OkBtn->click();
    EXPECT_EQ(QApplication::focusWidget(), Form.DescriptionInput);
    Form.AddBtn->click();
    EXPECT_EQ(QApplication::focusWidget(), Form.IdInput);
    Form.hide();
}

// Ok looks at the rows and the description, and the message left standing is that of the last
// problem found: row 3 wins over row 2, and the description over both. A row at fault becomes the
// current one.
TEST_F(VirtualChannelsFormTest, OkReportsTheLastProblemAndStaysOpen) {
    // Row 3 has no factor at all; it is shown because row 4 has some.
    Define({Row({1}), Row({0, 1}), Row({}), Row({0, 0, 1})}, {"One", "", "Three", "Four"});
    Form.SetSession(Session.get(), false);
    ASSERT_EQ(Form.GetVirtualCount(), 4);
    Form.setResult(QDialog::Rejected);

    Form.OkBtn->click();
    EXPECT_EQ(Error(), "Virtual channel 3: missing Factors");
    EXPECT_EQ(Form.GetCurrentRow(), 3);
    EXPECT_EQ(Form.DefGrid->currentRow(), 2);
    EXPECT_NE(Form.result(), QDialog::Accepted);

    // Row 2's empty name is the only problem left once row 3 is mended.
    SetFactors({"0", "0", "2", "0"});
    Form.ApplyBtn->click();
    Form.OkBtn->click();
    EXPECT_EQ(Error(), "Virtual channel 2: missing Name");
    EXPECT_EQ(Form.GetCurrentRow(), 2);

    Form.DescriptionInput->clear();
    Form.OkBtn->click();
    EXPECT_EQ(Error(), "Missing Description");
    EXPECT_NE(Form.result(), QDialog::Accepted);
    EXPECT_EQ(Session->VirtualChannels.GetName(3), "Three");
    TVirtualFactors f;
    // Row 3 was mended in the dialog, but no Ok has gone through since, so the session still holds
    // no factors for it.
    Session->GetVirtualFactors(3, f);
    EXPECT_EQ(f, Row({}));
}

// Changed reports a different count, factor or name. A new colour or id is written to the session
// as well but leaves the flag off. Each case makes one edit in a new session, and the checks then
// cover the other properties too, to show that they kept their values.
TEST_F(VirtualChannelsFormTest, OkWritesTheSetAndFlagsOnlyCountFactorAndNameChanges) {
    struct TCase {
        const char* Edit;
        // Receives the fixture as an argument, so the lambdas in the table need no capture.
        std::function<void(VirtualChannelsFormTest&)> Act;
        bool Changed;
    };
    const std::vector<TCase> cases = {
        {"nothing", [](VirtualChannelsFormTest&) {}, false},
        {"colour",
         [](VirtualChannelsFormTest& t) {
             t.ClickPalette(3, 1); // channel 16
             t.Form.ApplyBtn->click();
         },
         false},
        {"id",
         [](VirtualChannelsFormTest& t) {
             t.Form.IdInput->setText("d1");
             t.Form.ApplyBtn->click();
         },
         false},
        {"name",
         [](VirtualChannelsFormTest& t) {
             t.Form.NameInput->setText("AminusB");
             t.Form.ApplyBtn->click();
         },
         true},
        {"factor",
         [](VirtualChannelsFormTest& t) {
             t.SetFactors({"1", "-2", "0", "0"});
             t.Form.ApplyBtn->click();
         },
         true},
        {"count",
         [](VirtualChannelsFormTest& t) {
             // The dialog opens on row 1, where Delete is off, so the last row has to be selected
             // first.
             t.Form.SelectRow(2);
             t.Form.DeleteBtn->click();
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Edit);
        // This destroys the session the form was given last, so SetSession has to run again before
        // the form is used.
        Session = std::make_unique<TOVNSessionItem>(0, 0, nullptr, nullptr);
        // The fixture's constructor prepared only the first session. The interval count is left
        // out because no case opens that set.
        Session->PHM_DM->BaseSetChannelCount(4);
        Define({Row({1, -1}), Row({0, 1, -1})}, {"A-B", "B-C"});
        // A copy from before the dialog opens, needed because the colours come from the session
        // and not from Define.
        const TOVN_ChannelData before = Session->VirtualChannels;
        Form.SetSession(Session.get(), false);
        c.Act(*this);
        // The case before left the result at Accepted; without this reset an Ok that did nothing
        // would pass.
        Form.setResult(QDialog::Rejected);
        Form.OkBtn->click();
        EXPECT_EQ(Form.result(), QDialog::Accepted);
        EXPECT_EQ(Form.Changed, c.Changed);
        EXPECT_EQ(Session->VirtualDescription, "Differences");
        const std::string edit = c.Edit;
        // Makes sure that the palette cell differs from the old colour, as otherwise an ignored
        // click would go unnoticed in the check below.
        if (edit == "colour") {
            EXPECT_NE(Form.ColorBox->GetCellColor(3, 1), before.GetColor(1));
        }
        EXPECT_EQ(Session->VirtualChannels.GetColor(1),
                  edit == "colour" ? Form.ColorBox->GetCellColor(3, 1) : before.GetColor(1));
        EXPECT_EQ(Session->VirtualChannels.GetId(1), edit == "id" ? "d1" : "v1");
        EXPECT_EQ(Session->VirtualChannels.GetName(1), edit == "name" ? "AminusB" : "A-B");
        TVirtualFactors f;
        Session->GetVirtualFactors(1, f);
        EXPECT_EQ(f, edit == "factor" ? Row({1, -2}) : Row({1, -1}));
        // Deleting row 2 has to clear its factors in the session, and not just lower the count.
        Session->GetVirtualFactors(2, f);
        EXPECT_EQ(f, edit == "count" ? Row({}) : Row({0, 1, -1}));
        // The counter and the channel table both report a count, and the two have to agree after
        // Ok.
        EXPECT_EQ(Session->GetVirtualChannelCount(), edit == "count" ? 1 : 2);
        EXPECT_EQ(Session->VirtualChannels.Count, edit == "count" ? 1 : 2);
    }
}

TEST_F(VirtualChannelsFormTest, TheIntervalSetGoesToTheIntervalCounterOnly) {
    Define({Row({1, -1})}, {"A-B"});
    Form.SetSession(Session.get(), true);
    Form.DescriptionInput->setText("Intervals");
    Form.NameInput->setText("I1-I3");
    // Three cells, one for each interval channel set up in the fixture.
    SetFactors({"1", "0", "-1"});
    Form.ApplyBtn->click();
    Form.OkBtn->click();
    ASSERT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_TRUE(Form.Changed);
    EXPECT_EQ(Session->GetIVCVirtualChannelCount(), 1);
    TVirtualFactors f;
    Session->GetIVCVirtualFactors(1, f);
    EXPECT_EQ(f, Row({1, 0, -1}));
    // The id was not typed: it is the default of a new row, and it does not come from the phase
    // set, whose id is "v1".
    EXPECT_EQ(Session->FIVCVirtualChannels.GetId(1), "V1");
    EXPECT_EQ(Session->FIVCVirtualChannels.GetName(1), "I1-I3");
    EXPECT_EQ(Session->FIVCVirtualDescription, "Intervals");
    // The phase set is untouched.
    EXPECT_EQ(Session->VirtualChannels.GetName(1), "A-B");
    EXPECT_EQ(Session->VirtualDescription, "Differences");
    Session->GetVirtualFactors(1, f);
    EXPECT_EQ(f, Row({1, -1}));
}

// Delete All needs neither Apply nor Ok. It empties factors, names and description in the session
// and closes the dialog as accepted, with both flags set.
TEST_F(VirtualChannelsFormTest, DeleteAllClosesAndLeavesNoVirtualChannels) {
    Define({Row({1, -1}), Row({0, 1, -1})}, {"A-B", "B-C"});
    Form.SetSession(Session.get(), false);
    Form.setResult(QDialog::Rejected);
    Form.DeleteAllBtn->click();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_TRUE(Form.DeletedAll);
    EXPECT_TRUE(Form.Changed);
    EXPECT_EQ(Session->GetVirtualChannelCount(), 0);
    EXPECT_EQ(Session->VirtualChannels.Count, 0);
    EXPECT_EQ(Session->VirtualDescription, "");
    // Goes through all 24 rows and not just the two defined ones, so anything left beyond the
    // count would show.
    for (int row = 1; row <= 24; ++row) {
        TVirtualFactors f;
        Session->GetVirtualFactors(row, f);
        EXPECT_EQ(f, Row({})) << row;
        EXPECT_EQ(Session->VirtualChannels.GetName(row), "") << row;
    }

    // Opened again, the dialog starts a new definition.
    Form.SetSession(Session.get(), false);
    EXPECT_FALSE(Form.DeletedAll);
    EXPECT_EQ(Form.GetVirtualCount(), 1);
    EXPECT_EQ(Form.DescriptionInput->text().toStdString(), "Virtual PHM Channels");
}

// Apply and Add change only the dialog's own rows. Cancel drops them, and the next SetSession
// reads the session afresh, so the name "changed", the factor 3 and the added row must all be gone
// from the same form.
TEST_F(VirtualChannelsFormTest, CancelKeepsTheSessionAndTheNextOpeningStartsFromIt) {
    Define({Row({1, -1})}, {"A-B"});
    Form.SetSession(Session.get(), false);
    Form.NameInput->setText("changed");
    SetFactors({"3", "0", "0", "0"});
    Form.ApplyBtn->click();
    Form.AddBtn->click();
    EXPECT_FALSE(Form.OkBtn->isEnabled());
    Form.CancelBtn->click();
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_EQ(Session->VirtualChannels.GetName(1), "A-B");
    EXPECT_EQ(Session->GetVirtualChannelCount(), 1);

    Form.SetSession(Session.get(), false);
    EXPECT_EQ(Form.GetVirtualCount(), 1);
    EXPECT_EQ(Cell(1, 2), "A-B");
    EXPECT_EQ(Cell(1, 3), "1;-1;0;0;");
    EXPECT_EQ(Form.NameInput->text().toStdString(), "A-B");
    // What the session already holds can be confirmed at once.
    EXPECT_TRUE(Form.OkBtn->isEnabled());
}

TEST_F(VirtualChannelsFormTest, RendersReadably) {
    Define({Row({1, -1}), Row({0, 1, -1}), Row({0.5, 0.5, -1})}, {"A-B", "B-C", "Mean AB - C"});
    Form.SetSession(Session.get(), false);
    // The selection is put on row 3, away from row 1, whose pixel is read further down.
    Form.SelectRow(3);
    Form.show();
    QApplication::processEvents();
    const QImage image = Form.grab().toImage();
    EXPECT_TRUE(image.save(QDir::current().filePath("VirtualChannelsForm.png")));
    // The number square of row 1 is in the virtual channel's colour.
    const QRect cell = Form.DefGrid->visualItemRect(Form.DefGrid->item(0, 0));
    // visualItemRect counts from the corner of the viewport, so the viewport is grabbed and not
    // the whole grid with its headers.
    const QImage grid = Form.DefGrid->viewport()->grab().toImage();
    // One pixel in from the corner, to be inside the square and not on its edge.
    const QColor at = grid.pixelColor(ChannelSquareRect(cell).topLeft() + QPoint(1, 1));
    const TColor c = Session->VirtualChannels.GetColor(1);
    // TColor keeps red in the lowest byte, then green, then blue: 0x0000FF is QColor(255, 0, 0).
    EXPECT_EQ(at, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    Form.hide();
}

} // namespace
