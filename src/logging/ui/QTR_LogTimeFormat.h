#pragma once

// The three settings that shape the time column of every log file: the format
// text, the time zone and the time source. The dialog checks nothing itself; the
// log writer takes the format text as it stands.

#include <QDialog>

#include <string>

class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFormLogTimeFormat : public QDialog {
public:
    explicit TFormLogTimeFormat(QWidget* parent = nullptr);

    std::string GetFormat() const;
    void SetFormat(const std::string& format);
    bool GetPHMTime() const;
    // Off unchecks "PHM Time" without checking "PC Time".
    void SetPHMTime(bool on);
    bool GetUTC() const;
    // Off unchecks "UTC+0" without checking "Local".
    void SetUTC(bool on);

    QFrame* CaptionPanel = nullptr;
    QLineEdit* FormatInput = nullptr;
    QRadioButton* RbZoneLocal = nullptr;
    QRadioButton* RbZoneUTC = nullptr;
    QRadioButton* RbPCTime = nullptr;
    QRadioButton* RbPHMTime = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};
