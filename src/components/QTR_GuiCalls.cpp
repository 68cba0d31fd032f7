#include "components/QTR_GuiCalls.h"

#include <QAbstractEventDispatcher>

#include <utility>

TGuiCalls::TGuiCalls(QObject* parent) : QObject(parent) {}

void TGuiCalls::Post(std::function<void()> call) {
    // The wake-up is posted under the same lock as the call: the GUI thread takes
    // the lock before it runs the calls, so the call and its wake-up reach it in
    // order, whichever thread posted them.
    std::lock_guard<std::mutex> g(FLock);
    FCalls.push_back(std::move(call));
    QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void TGuiCalls::RunPosted() {
    for (;;) {
        std::function<void()> call;
        bool more = false;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FCalls.empty()) return;
            call = std::move(FCalls.front());
            FCalls.pop_front();
            more = !FCalls.empty();
        }
        // The call may wait in a loop of its own (a modal dialog). The wake-ups of
        // the calls behind it were posted before that loop began, and the glib
        // dispatcher looks at posted events again only after a new wake-up.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (more && dispatcher) dispatcher->wakeUp();
        call();
    }
}
