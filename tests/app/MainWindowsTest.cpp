/*
 * Follows child windows of a TMainForm from creation to destruction: the registry slot and Window1
 * entry they get, the actions their activation switches, and what stays after a delete. The
 * fixture registers factories that build TTestChild windows, so CreateChildView gives the tests
 * objects whose calls they can count. Activation is driven by calling FormActivate directly, which
 * keeps the results independent of the window system's focus.
 */
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_MainAction.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

namespace {

class MainWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App.LoadSettings();
        Form = std::make_unique<TMainForm>(App.Options());
        for (std::int32_t type : {vtGraphic, vtStatistic}) {
            // type is captured by value because the form calls the factory long after this loop
            // step has ended.
            Form->ChildRegistry().SetViewFactory(
                type, [type](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
                    TTestChildOptions options;
                    options.ViewText = type == vtGraphic ? "Graphic" : "Statistics";
                    return new TTestChild(index, session, std::move(onEvent), options);
                });
        }
    }

    std::vector<std::string> WindowEntries() const {
        std::vector<std::string> entries;
        for (const QAction* item : Form->Window1->actions())
            if (item->objectName().startsWith("ShowView_"))
                entries.push_back(item->objectName().toStdString() + " " + item->text().toStdString());
        return entries;
    }
    bool Enabled(const char* action) const { return Form->ActionByName(action)->isEnabled(); }

    TAppFolder App;
    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    // Declared last and so destroyed first: the form goes while the session, the parts and the
    // settings folder still exist.
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(MainWindowsTest, AWindowCreatedThroughTheMainWindowHasItsMenuEntryUntilItGoes) {
    TMDIChild* statistics = Form->CreateChildView(vtStatistic, &Session, false);
    ASSERT_NE(statistics, nullptr);
    // The object name counts one higher than the registry position: position 1 gives
    // StatisticChild_2 but ShowView_1.
    EXPECT_EQ(statistics->objectName(), "StatisticChild_2");
    EXPECT_EQ(Form->ChildRegistry().ChildAt(1), statistics);
    EXPECT_EQ(WindowEntries(), std::vector<std::string>{"ShowView_1 [A] Statistics"});

    TMDIChild* graphic = Form->CreateChildView(vtGraphic, &Session, false);
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(WindowEntries(),
              (std::vector<std::string>{"ShowView_1 [A] Statistics", "ShowView_2 [A] Graphic"}));

    // The entry goes with its window; the other windows keep theirs.
    delete statistics;
    // Entries are not renumbered: the second window stays ShowView_2 although it is now the sole
    // one.
    EXPECT_EQ(WindowEntries(), std::vector<std::string>{"ShowView_2 [A] Graphic"});
    EXPECT_EQ(Form->ChildRegistry().ChildAt(1), nullptr);

    // An unknown view type gives no window and no entry.
    EXPECT_EQ(Form->CreateChildView(CViewTypeCount + 1, &Session, false), nullptr);
    EXPECT_EQ(WindowEntries(), std::vector<std::string>{"ShowView_2 [A] Graphic"});
}

TEST_F(MainWindowsTest, ActivationReachesTheMainWindowsActions) {
    TMDIChild* statistics = Form->CreateChildView(vtStatistic, &Session, false);
    TMDIChild* graphic = Form->CreateChildView(vtGraphic, &Session, false);
    statistics->FormActivate();
    EXPECT_EQ(Form->ActiveChild(), statistics->Tag());
    EXPECT_FALSE(Enabled("GraphCenter"));
    EXPECT_FALSE(Enabled("ViewChange"));
    EXPECT_FALSE(Enabled("MessageClear"));
    EXPECT_FALSE(Enabled("MessageSave"));
    // The menu items follow their actions.
    EXPECT_FALSE(Form->Window1->findChild<QAction*>("cmdGraphCenter")->isEnabled());

    graphic->FormActivate();
    EXPECT_EQ(Form->ActiveChild(), graphic->Tag());
    EXPECT_TRUE(Enabled("GraphCenter"));
    EXPECT_TRUE(Enabled("ViewChange"));
    EXPECT_TRUE(Form->Window1->findChild<QAction*>("cmdGraphCenter")->isEnabled());
    // Activating the graphic window told the one active before it, exactly once.
    EXPECT_EQ(static_cast<TTestChild*>(statistics)->InactiveCalls, 1);

    // The tag is copied first because graphic dangles after the delete; the form goes on reporting
    // the deleted window's tag as active.
    const std::int32_t tag = graphic->Tag();
    delete graphic;
    EXPECT_EQ(Form->ActiveChild(), tag);
}

TEST_F(MainWindowsTest, WindowsStillOpenGoWithTheMainWindow) {
    // A QPointer turns null when its object is destroyed, so the check after Form.reset() touches
    // no freed memory.
    QPointer<TMDIChild> graphic = Form->CreateChildView(vtGraphic, &Session, false);
    ASSERT_FALSE(graphic.isNull());
    Form.reset();
    EXPECT_TRUE(graphic.isNull());
}
