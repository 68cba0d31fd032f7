/*
 * Gives the form a factory that makes sensor sessions whose callbacks lead back to the form's
 * state and message methods.
 */
#include "app/Main.h"
#include "sensors/QTR_SensorSession.h"

void InstallSensorSessionFactory(TMainForm& form) {
    // Stored in the form, which it and the sessions' callbacks hold by reference, so no session
    // may call back once the form is gone.
    form.SensorSessionFactory = [&form](std::int32_t type, std::int32_t logId,
                                        std::int32_t index) -> std::unique_ptr<TSessionItem> {
        auto onState = [&form](TSessionItem* session) { form.SessionStateChanged(session); };
        auto onMessage = [&form](std::int32_t session, std::int32_t code, std::int32_t subCode,
                                 const std::string& text, std::int32_t kind, bool viaThread) {
            form.AddMessage(session, code, subCode, text, kind, viaThread);
        };
        switch (type) {
        case stSensor:
            return std::make_unique<TSensorSessionItem>(logId, index, onState, onMessage);
        case stLabJack:
            return std::make_unique<TLabJackSessionItem>(logId, index, onState, onMessage);
        // Types other than these two get null.
        default:
            return nullptr;
        }
    };
}
