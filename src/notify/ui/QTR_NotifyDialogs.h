#pragma once

// The notification and alarm dialogs as the main window uses them: created once
// at start, preset before each modal use and read back after OK. For now they
// hand back what they were preset with.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "notify/Notifications.h"
#include "notify/ui/ClockAlarmForm.h"
#include "notify/ui/SensorRangeForm.h"

class TNotification;
class TNotificationList;
class TSessionItem;
class TSessionRegistry;

class TFormBigMessage : public QDialog, public TPopupWindow {
public:
    explicit TFormBigMessage(QWidget* parent = nullptr);
    // Keeps what it was asked to show, shows nothing yet.
    void ShowNotification(const TPopupNotice& notice, const std::string& caption) override {
        Notice = notice;
        Caption = caption;
    }
    TPopupNotice Notice;
    std::string Caption;
};

class TFormBigNotify : public QDialog {
public:
    explicit TFormBigNotify(QWidget* parent = nullptr);
    void SetNotifications(TNotificationList* list) { Notifications = list; }
    TNotificationList* Notifications = nullptr; // borrowed
};

class TFormEmailNotify2 : public QDialog {
public:
    explicit TFormEmailNotify2(QWidget* parent = nullptr);
    void SetNotifications(TNotificationList* list) { Notifications = list; }
    // None: the dialog holds no edited notifications yet.
    TNotification* GetNotification(std::int32_t) const { return nullptr; }
    void SetSessions(TSessionRegistry* sessions) { Sessions = sessions; }
    TNotificationList* Notifications = nullptr; // borrowed
    TSessionRegistry* Sessions = nullptr;       // borrowed
};

class TFormConfigEmailServer : public QDialog {
public:
    explicit TFormConfigEmailServer(QWidget* parent = nullptr);
    bool UseDefault = true;
    std::string Host;
    std::string UserName;
    bool Auth = false;
    std::string Password;
    std::string Sender;
};
