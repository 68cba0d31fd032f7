#include "notify/Notifications.h"

void TNotificationList::NotifyMessage(TMessageItem&) {}

void TNotificationList::UpdateSessions(TSessionRegistry*) {}

void TNotificationList::ReadSettings(TAppSettings&) {}

void TNotificationList::SaveSettings(TAppSettings&) {}

void TNotificationList::Add(std::unique_ptr<TNotification> notification) {
    if (notification) FItems.push_back(std::move(notification));
}

void TNotificationList::Clear() {
    FItems.clear();
}
