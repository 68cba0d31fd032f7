#include "app/Main.h"

#include "core/QTR_Messages.h"
#include "notify/Notifications.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr std::int32_t CApplicationSession = -2;
constexpr std::int32_t CApplicationColor = 0xFFFFFF;

} // namespace

void TMainForm::AddMessage(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                           const std::string& text, std::int32_t kind, bool viaThread) {
    auto item = std::make_unique<TMessageItem>();
    TSessionItem* session = sessionIndex >= 0 ? GetSession(sessionIndex) : nullptr;
    item->SessionId = session ? sessionIndex : CApplicationSession;
    item->Color = session ? session->GetColor() : CApplicationColor;
    item->Text = text;
    item->MessageClass = static_cast<TMessageClass>(kind);
    item->Code = code;
    item->SubCode = subCode;
    item->Time = FOptions.Now();
    item->ViaThread = viaThread;
    // The notifications are told outside the list's lock.
    if (NotificationList) NotificationList->NotifyMessage(*item);
    std::lock_guard<std::mutex> guard(FMessageLock);
    FMessageList.push_back(std::move(item));
}

void TMainForm::AddErrorIntern(std::int32_t code, std::int32_t subCode, const std::string& text) {
    AddMessage(CApplicationSession, code, subCode, text, 0, false);
}

std::vector<TMessageItem> TMainForm::MessagesCopy() {
    std::lock_guard<std::mutex> guard(FMessageLock);
    std::vector<TMessageItem> copy;
    for (const auto& item : FMessageList)
        copy.push_back(*item);
    return copy;
}
