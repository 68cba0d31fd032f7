#pragma once

// The notification and alarm dialogs as the main window uses them: created once
// at start, preset before each modal use and read back after OK. For now they
// hand back what they were preset with.

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "data/ClockAlarmDefs.h"

class TNotification;
class TNotificationList;
class TSessionItem;
class TSessionRegistry;

class TFormBigMessage : public QDialog {
public:
    explicit TFormBigMessage(QWidget* parent = nullptr);
    // Borrowed.
    void ShowNotification(TNotification* notification) { Notification = notification; }
    TNotification* Notification = nullptr;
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

class TFormClockAlarm : public QDialog {
public:
    explicit TFormClockAlarm(QWidget* parent = nullptr);
    // The counter session's own definitions are copied in; the caller hands
    // them over, as this layer does not know counter sessions.
    void SetSession(TSessionItem* session, const TClockAlarmDefs* definitions = nullptr);
    TSessionItem* Session = nullptr; // borrowed
    // What the dialog edits; the caller copies them back after OK.
    TClockAlarmDefs Definitions;
};

struct TSensorRangeRow {
    double Min = 0;
    double Max = 0;
    bool Warning = false;
};

class TFormSensorRange : public QDialog {
public:
    explicit TFormSensorRange(QWidget* parent = nullptr);
    void SetSession(TSessionItem* session) { Session = session; }
    // An empty row outside the rows.
    TSensorRangeRow GetRange(std::int32_t row) const;
    std::int32_t GetRangeCount() const { return static_cast<std::int32_t>(Rows.size()); }

    TSessionItem* Session = nullptr; // borrowed
    std::vector<TSensorRangeRow> Rows;
    std::int32_t RepeatCount = 0;
    std::int32_t IdleMinutes = 0;
    bool LogAlarms = false;
};
