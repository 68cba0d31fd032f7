#include "components/QTR_GuiCalls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the GUI thread's events until done() holds or 10 s have passed.
template <typename TDone> bool RunUntil(TDone done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(GuiCalls, CallsOfSeveralThreadsRunOnTheGuiThreadEachInItsPostingOrder) {
    constexpr int CThreads = 4;
    constexpr int CCalls = 500;
    TGuiCalls calls;
    // Touched by the calls only, so on the GUI thread only: no lock.
    std::array<std::vector<std::string>, CThreads> ran;
    int offThread = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < CThreads; ++t) {
        workers.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < CCalls; ++i) {
                // Made on the worker, read on the GUI thread.
                std::string text = std::to_string(t) + ":" + std::to_string(i);
                calls.Post([&, t, text = std::move(text)] {
                    if (QThread::currentThread() != qApp->thread()) ++offThread;
                    ran[static_cast<std::size_t>(t)].push_back(text);
                });
            }
        });
    }
    go = true;
    // The GUI thread runs the calls while the workers still post.
    const bool all = RunUntil([&] {
        for (const auto& list : ran)
            if (list.size() < CCalls) return false;
        return true;
    });
    for (std::thread& worker : workers)
        worker.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < CThreads; ++t) {
        const auto& list = ran[static_cast<std::size_t>(t)];
        ASSERT_EQ(list.size(), static_cast<std::size_t>(CCalls)) << t;
        for (int i = 0; i < CCalls; ++i)
            ASSERT_EQ(list[static_cast<std::size_t>(i)], std::to_string(t) + ":" + std::to_string(i));
    }
}

TEST(GuiCalls, ACallInAModalLoopLetsTheLaterCallsRunInsideIt) {
    TGuiCalls calls;
    std::vector<std::string> order;
    calls.Post([&] {
        order.push_back("modal begins");
        // As a modal dialog would: its own loop until the user's answer.
        EXPECT_TRUE(RunUntil([&] { return order.size() == 3; }));
        order.push_back("modal ends");
    });
    std::thread worker([&] {
        calls.Post([&] { order.push_back("second"); });
        calls.Post([&] { order.push_back("third"); });
    });
    worker.join();
    ASSERT_TRUE(RunUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"modal begins", "second", "third", "modal ends"}));
}

TEST(GuiCalls, CallsStillQueuedWhenTheQueueGoesAreDropped) {
    auto calls = std::make_unique<TGuiCalls>();
    auto ran = std::make_shared<int>(0);
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            calls->Post([ran] { ++*ran; });
    });
    worker.join();
    calls.reset();
    QApplication::processEvents();
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(ran.use_count(), 1); // the calls went with the queue
}
