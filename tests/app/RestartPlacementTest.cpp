// Windows stay where the user left them: a first start on the simulator, the
// bar moved away from the screen's edge, then three restarts that each save at
// the end and restore at the start. The program is ended as a user ends it:
// by the main window's X, or by SIGTERM. Every frame (the bar, the status
// label, the info window, the message window, the measurement windows) comes
// back to the pixel, and the interval table keeps its whole columns at its
// size. The offscreen platform draws a frame of 2 pixels around each window.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/QTR_Splash.h"
#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "fakes/Deadline.h"
#include "sessions/QTR_CounterSession.h"
#include "views/InfoWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/TextWinGrid.h"

namespace {

struct TFrames {
    // Window name (object name, or the window's caption) to its frame.
    std::map<std::string, QRect> Frames;
    // Interval table: the column widths and what each needs for its header.
    std::vector<int> IvcWidths;
    std::vector<int> IvcNeeded;
};

void PrintTo(const TFrames& f, std::ostream* os) {
    for (const auto& [name, r] : f.Frames)
        *os << "\n  " << name << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

std::map<std::string, QPoint> TopLefts(const TFrames& f) {
    std::map<std::string, QPoint> result;
    for (const auto& [name, r] : f.Frames)
        result[name] = r.topLeft();
    return result;
}

// The heights the info windows have when they are shown, in order.
class TShownHeights : public QObject {
public:
    TShownHeights() { qApp->installEventFilter(this); }
    ~TShownHeights() override { qApp->removeEventFilter(this); }
    TShownHeights(const TShownHeights&) = delete;
    TShownHeights& operator=(const TShownHeights&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* info = dynamic_cast<TInfoChild*>(watched)) Heights.push_back(info->height());
        return false;
    }

    std::vector<int> Heights;
};

enum class TEnding { WindowX, Sigterm };

class RestartPlacement : public TSimulatedProgram {
protected:
    TFrames Frames() const {
        TFrames result;
        result.Frames["main"] = Form->frameGeometry();
        if (Form->Forms && Form->Forms->SplashForm && Form->Forms->SplashForm->isVisible())
            result.Frames["status label"] = Form->Forms->SplashForm->frameGeometry();
        for (const auto& info : Form->InfoList)
            if (info) result.Frames[info->objectName().toStdString()] = info->frameGeometry();
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child)
                result.Frames[item.Child->objectName().toStdString()] = item.Child->frameGeometry();
        if (auto* ivc = FirstWindow<TIvcChild>()) {
            for (int col = 1; col < ivc->DataGrid->ColCount(); ++col) {
                result.IvcWidths.push_back(ivc->DataGrid->columnWidth(col));
                result.IvcNeeded.push_back(
                    ivc->DataGrid->MeasureText(ivc->DataGrid->Cell(col, 0), ivc->HeaderFontSize));
            }
        }
        return result;
    }

    // The simulator in its running mode, its values in the tables.
    void Measure() {
        auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        ASSERT_NE(demo, nullptr);
        ASSERT_TRUE(RunUntilPhaseAverages(*demo));
        Run(2);
        AwaitDrained(*demo);
        Tick();
    }

    void SavePng(QWidget& widget, const std::string& name) {
        widget.grab().toImage().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // The screen as the user sees it: every shown window at its place, its
    // frame drawn around it.
    static void SaveScreenPng(const std::string& name) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(QColor(90, 110, 130));
        QPainter painter(&image);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            painter.fillRect(window->frameGeometry(), Qt::darkGray);
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
        }
        painter.end();
        image.save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // The user ends the program: the window manager turns a click on the main
    // window's X into a close request, SIGTERM comes through the handler.
    void End(TEnding ending) {
        if (ending == TEnding::WindowX) {
            ASSERT_NE(Form->windowHandle(), nullptr);
            Form->windowHandle()->close();
            return;
        }
        ASSERT_EQ(::raise(SIGTERM), 0);
        AwaitWithEvents([&] { return !Form->isVisible(); }, TDeadline(), std::chrono::milliseconds(1));
        ASSERT_FALSE(Form->isVisible())
            << "SIGTERM did not close the program within " << CLoadedMachineWait.count() << " ms";
    }

    // A first start and three restarts, each ended as given.
    void RestartThreeTimes(TEnding ending, const std::string& name) {
        Answer = [](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Demo PHM", stCounter);
            return int(QDialog::Accepted);
        };
        std::vector<TFrames> atEnd;
        std::vector<TFrames> atStart;
        TShownHeights shown;
        std::vector<int> infoHeights;
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            TStartOptions options = Options([&](TAppForms&) {
                QApplication::processEvents();
                if (run > 0) atStart.push_back(Frames());
                Measure();
                if (run == 0) {
                    // Away from the screen's edges, where nothing could be cut back.
                    Form->move(Form->x() + 37, Form->y() + 53);
                    Form->resize(Form->width() - 200, Form->height());
                    for (const auto& info : Form->InfoList)
                        if (info) info->move(info->x() - 31, info->y() + 43);
                    QApplication::processEvents();
                }
                atEnd.push_back(Frames());
                if (!Form->InfoList.empty() && Form->InfoList[0])
                    infoHeights.push_back(Form->InfoList[0]->height());
                if (auto* ivc = FirstWindow<TIvcChild>())
                    SavePng(*ivc, "RestartIvcTable" + std::to_string(run + 1) + ".png");
                if (run == 3) SaveScreenPng("RestartScreen" + name + ".png");
                End(ending);
                return 0;
            });
            options.MainForm.InstallSignalHandler = ending == TEnding::Sigterm;
            const int result = RunProgram(std::move(options));
            EXPECT_EQ(result, 0);
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(atEnd.size(), 4u);
        ASSERT_EQ(atStart.size(), 3u);
        EXPECT_EQ(Asked, 1) << "only the first start asks for a source";
        // Each start shows the info window before its session has bound all
        // its panels: it grows while shown, which under a window manager once
        // moved it up by its title bar.
        ASSERT_EQ(shown.Heights.size(), 4u);
        ASSERT_EQ(infoHeights.size(), 4u);
        for (std::size_t k = 0; k < infoHeights.size(); ++k)
            EXPECT_NE(shown.Heights[k], infoHeights[k]) << "start " << k + 1;
        for (std::size_t k = 0; k < atStart.size(); ++k) {
            SCOPED_TRACE("restart " + std::to_string(k + 1));
            // Each window opens where the last run left it; the info window's
            // height follows what it shows. The message window keeps its top and
            // lines up with the bar's right end, wherever the user moved the bar.
            std::map<std::string, QPoint> saved = TopLefts(atEnd[k]);
            const QRect bar = atStart[k].Frames["main"];
            const QRect messages = atStart[k].Frames["MessageChild_1"];
            EXPECT_EQ(messages.right(), bar.right());
            saved["MessageChild_1"].setX(messages.x());
            EXPECT_EQ(TopLefts(atStart[k]), saved)
                << ::testing::PrintToString(atStart[k]) << "\nsaved as" << ::testing::PrintToString(atEnd[k]);
            if (k > 0) {
                EXPECT_EQ(atEnd[k + 1].Frames, atEnd[1].Frames) << ::testing::PrintToString(atEnd[k + 1]);
                EXPECT_EQ(atEnd[k + 1].IvcWidths, atEnd[1].IvcWidths);
            }
        }
        // The interval table shows each header whole.
        const TFrames& last = atEnd.back();
        ASSERT_EQ(last.IvcWidths.size(), last.IvcNeeded.size());
        ASSERT_FALSE(last.IvcWidths.empty());
        for (std::size_t c = 0; c < last.IvcWidths.size(); ++c)
            EXPECT_GE(last.IvcWidths[c], last.IvcNeeded[c]) << "column " << c + 1;
    }
};

TEST_F(RestartPlacement, EveryFrameComesBackToThePixelAtEachOfThreeRestarts) {
    RestartThreeTimes(TEnding::WindowX, "WindowX");
}

TEST_F(RestartPlacement, EveryFrameComesBackToThePixelAtEachOfThreeRestartsEndedBySigterm) {
    RestartThreeTimes(TEnding::Sigterm, "Sigterm");
}

} // namespace
