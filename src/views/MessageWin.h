#pragma once

// The message window: the application's user messages as a list, one row per
// message, grouped by date, newest at the bottom, coloured by session and class.
// It owns no message: each refresh copies what its rows draw out of the main
// window's list, so a merged or cleared message can never be drawn. Clearing
// and saving are the main window's actions, reached from its two buttons.
// Closing only hides it. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "views/ChildWin.h"
#include "views/QTR_MessageList.h"

class QPushButton;
class QTreeWidget;

// Date and time texts of the rows.
struct TMessageTimeTexts {
    std::function<std::string(TDateTime)> Date;
    std::function<std::string(TDateTime)> Time;
};
// The locale's short date and long time (without a time zone).
TMessageTimeTexts LocaleTimeTexts();

// One row as the view draws it.
struct TMessageRow {
    // False: a date row, its date in Text.
    bool IsMessage = false;
    // The session letter, " " for the application.
    std::string Letter;
    std::int32_t Color = 0;
    // Empty where it repeats the time of the row before.
    std::string Time;
    // With " (n)" for a message merged from n repeats.
    std::string Text;
    TMessageClass MessageClass = 0;
    std::int32_t Code = 0;
};

// The rows for Messages (oldest first, shown classes only): from the newest
// backwards until Limit rows are reached (0 = all), each day opened by a date
// row.
std::vector<TMessageRow> BuildMessageRows(const std::vector<TMessageItem>& messages, std::int32_t limit,
                                          const TMessageTimeTexts& texts);

class TMessageChild : public TMDIChild {
public:
    static constexpr const char* CCaption = "Orvane QTR : Messages";
    // The information "Compatibility adjustments" stands out in bold.
    static constexpr std::int32_t CCodeBold = 151;

    TMessageChild(std::int32_t index, TChildEvent onEvent);
    ~TMessageChild() override;

    // Rebuilds the rows from the list; null does nothing. A new error or warning
    // shows the window and scrolls to its end; otherwise the view keeps the
    // newest row in sight unless the user scrolled back to older ones.
    void UpdateDisplay(TMessageList* messages) override;
    void SetInactiveChild() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

    std::int32_t GetLimit() const { return FLimit; }
    // Negative values are ignored; a lower limit drops the oldest rows at once.
    void SetLimit(std::int32_t value);
    // The buttons run these actions and take their captions; borrowed.
    void SetMessageActions(QAction* clear, QAction* save);

    std::int32_t LastCount = 0;
    std::string SaveFileName;
    bool AutoSave = false;
    TMessageClasses ShownClasses = CAllMessageClasses;
    TMessageTimeTexts TimeTexts;

    QTreeWidget* ListView = nullptr;
    QPushButton* BtnClear = nullptr;
    QPushButton* BtnSave = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void WindowDebugLine(const std::string& text) const;

    std::int32_t FLimit = 0;
    // The view stands at its newest row; the user scrolling back clears it.
    bool FFollowNewest = true;
};
