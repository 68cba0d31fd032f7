#pragma once

// The notification windows: the popup message window and the popup list, and
// (QTR_EmailDialogs.h) the mail account and mail notification dialogs. All are
// created once at start and used on the GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QWindow>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "components/QTR_GuiCalls.h"
#include "notify/Notifications.h"
#include "notify/ui/ClockAlarmForm.h"
#include "notify/ui/QTR_EmailDialogs.h"
#include "notify/ui/SensorRangeForm.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The popup's text: a device status message (code above 0x7000) loses its
// leading code ("7FF8: " or "7F51" with its ";n;" sub-code field), and the
// source's letter goes first ("?" for the application's own messages).
std::string PopupText(const TPopupNotice& notice);
// One line below 81 characters, otherwise wrapped at 80.
std::vector<std::string> PopupLines(const std::string& text);
// The first line of the greatest length.
std::string LongestLine(const std::vector<std::string>& lines);

// Text measures at a font size, so that the fit can be checked without fonts.
class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    virtual int TextWidth(const std::string& text, int size) const = 0;
    virtual int LineHeight(int size) const = 0;
};

constexpr int CPopupMinFontSize = 10;
// Only a bound for the growth; the window's size stops it long before.
constexpr int CPopupMaxFontSize = 400;

// The largest size at which the lines fit wMax x hMax, starting the search at
// size; never below CPopupMinFontSize, even when the text then does not fit.
int FitFontSize(const TTextMeasurer& measurer, const std::vector<std::string>& lines, int size, int wMax,
                int hMax);

// Where the popup's frame goes so that it covers no part of the frames of the
// modal boxes (a dialog and the boxes it opened): beside, below or above them,
// inside the work area, the nearest such place; where it stands when it covers
// nothing of them; the place that covers least when none is clear.
QPoint PopupClearOf(const QRect& popup, const std::vector<QRect>& boxes, const QRect& area);
inline QPoint PopupClearOf(const QRect& popup, const QRect& box, const QRect& area) {
    return PopupClearOf(popup, std::vector<QRect>{box}, area);
}

class TFormBigMessage : public QDialog, public TPopupWindow {
public:
    explicit TFormBigMessage(QWidget* parent = nullptr);

    // Borrowed: "Don't Show This Message Again" switches the shown item there.
    void SetNotifications(TNotificationList* list) { FList = list; }
    // Lays the window out for the item and shows it without blocking. An empty
    // caption keeps the window's own. Called from another thread, it is passed
    // on to the GUI thread.
    void ShowNotification(const TPopupNotice& notice, const std::string& caption) override;

    void BtnOkClick();
    void CbDisableClick();
    void AdjustFont();
    std::string LongestLine() const;
    std::vector<std::string> Lines() const;
    int FontSize() const;
    // The item shown; 0 none.
    std::uint64_t ShownId() const { return FNotice.Id; }

    QPlainTextEdit* Memo1 = nullptr;
    QWidget* PanelBottom = nullptr;
    QCheckBox* CbDisable = nullptr;
    QPushButton* BtnOk = nullptr;
    QLabel* CaptionPanel = nullptr;
    int Margin = 20;
    bool InternalCall = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // Watches every modal window of the application: shown, moved, resized or
    // closed, it may call for the popup to move.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(const TPopupNotice& notice, const std::string& caption);
    void FollowModalWindow();
    // A popup stays on top of other windows, also of the modal windows: it
    // stands at the place nearest its own that covers none of them, so that no
    // box the user must answer is hidden, nor the dialog beneath a box. With
    // none open it stands at its own place again.
    void KeepClearOfModals();
    // Follows the modal window on top and keeps clear once more when the event
    // loop is back: a closed window has then left the application's modal ones.
    void KeepClearLater();
    void DebugLine(const std::string& text) const;
    void PlaceBottom();

    TNotificationList* FList = nullptr;
    // The popup's own place (the top left of its inside): where the window
    // manager or the user put it; moved aside from there only while modal
    // windows are open.
    QPoint FHome;
    bool FHomeKnown = false;
    bool FPlacing = false;
    // The places it moved itself to since it was last put somewhere, the
    // latest last: the window manager's late word of such a move is no
    // new place of its own.
    static constexpr std::size_t CPlacesRemembered = 8;
    std::vector<QPoint> FPlacedAt;
    bool FKeepClearQueued = false;
    TPopupNotice FNotice;
    std::vector<std::string> FLines;
    // Popups of other threads, shown on the GUI thread; those still queued go
    // with the window.
    TGuiCalls FGuiCalls;
};

class TFormBigNotify : public QDialog {
public:
    explicit TFormBigNotify(QWidget* parent = nullptr);

    // Fills the rows with the popup items of the list (borrowed) and grows the
    // window to show them; it never shrinks.
    void SetNotifications(TNotificationList* list);

    QTreeWidget* ListView = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* btnOk = nullptr;
    QLabel* CaptionPanel = nullptr;
    int HeaderHeight = 28;
    int RowHeight = 17;

private:
    void AddRow(const TNotification& item);
    void ListViewItemChecked(QTreeWidgetItem* row);
    void PaintRow(QTreeWidgetItem* row, const TNotification* item);

    TNotificationList* FList = nullptr;
    bool FFilling = false;
};
