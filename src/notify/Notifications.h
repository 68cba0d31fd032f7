#pragma once

// The notifications the user defined for messages: for now a list that keeps
// its entries and notifies nobody.

#include <memory>
#include <string>
#include <vector>

class TAppSettings;
class TEMailSender;
class TMessageItem;
class TSessionRegistry;

class TNotification {
public:
    TNotification() = default;
    TNotification(const TNotification& other) = default;
    TNotification& operator=(const TNotification& other) = default;
    virtual ~TNotification() = default;

    bool Enabled = false;
    // The popup was raised from a worker thread and waits for the GUI thread.
    bool ViaThread = false;
};

class TNotificationList {
public:
    TNotificationList() = default;
    TNotificationList(const TNotificationList&) = delete;
    TNotificationList& operator=(const TNotificationList&) = delete;

    void NotifyMessage(TMessageItem& message);
    // Borrowed.
    void UpdateSessions(TSessionRegistry* sessions);
    void ReadSettings(TAppSettings& settings);
    void SaveSettings(TAppSettings& settings);
    void Add(std::unique_ptr<TNotification> notification);
    void Clear();
    std::size_t Count() const { return FItems.size(); }

    TEMailSender* MailSender = nullptr; // borrowed
    std::string SenderAddress;

private:
    std::vector<std::unique_ptr<TNotification>> FItems;
};
