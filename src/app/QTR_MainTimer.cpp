#include "app/QTR_MainTimer.h"

#include <QTimer>

namespace {

class TQtMainTimer final : public TMainTimer {
public:
    TQtMainTimer() {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (OnTimer) OnTimer();
        });
    }
    void SetInterval(std::int32_t ms) override { FTimer.setInterval(ms); }
    void Start() override { FTimer.start(); }
    void Stop() override { FTimer.stop(); }
    bool IsActive() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

} // namespace

std::unique_ptr<TMainTimer> CreateQtMainTimer() {
    return std::make_unique<TQtMainTimer>();
}
