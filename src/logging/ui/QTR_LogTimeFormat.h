#pragma once

// The three settings that shape the time column of every log file: the format
// text, the time zone and the time source. The log writer takes the format text
// as it stands, so "Ok" refuses a text that would write no time at all.

#include <QDialog>

#include <string>

class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;

// True for an empty text (the general date and time form) and for one that holds
// a date or time letter (Y, M, D, H, N, S, Z, C in either case) outside quotes.
bool LogTimeFormatShowsTime(const std::string& format);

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
    // Closes with Ok unless the format shows no time; then it says so and stays.
    void btnOkClick();

    QFrame* CaptionPanel = nullptr;
    QLineEdit* FormatInput = nullptr;
    QRadioButton* RbZoneLocal = nullptr;
    QRadioButton* RbZoneUTC = nullptr;
    QRadioButton* RbPCTime = nullptr;
    QRadioButton* RbPHMTime = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};
