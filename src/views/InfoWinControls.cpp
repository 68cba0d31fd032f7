// The steering controls of the info window: they run the bound session actions
// and show what the device confirmed.

#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <charconv>
#include <cstdio>

#include "components/OVN_Colors.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_CounterSession.h"
#include "views/InfoWin.h"
#include "views/InfoWinStatus.h"

namespace {

constexpr int CPanelWidth = 158;
constexpr int CHeaderHeight = 16;
constexpr std::int32_t CPPILimit = 20000;
// The step buttons stop one short of the typed range: from 19999 a click on plus gives 20000,
// which is refused, while 20000 itself can still be typed.
constexpr std::int32_t CPPIStepLimit = 19999;

// Tells the window that the user just closed the drop-down list.
class TInfoCombo : public QComboBox {
public:
    TInfoCombo(QWidget* parent, std::function<void()> onCloseUp)
        : QComboBox(parent), OnCloseUp(std::move(onCloseUp)) {}
    // Also called when the window hides its children; only a shown list counts.
    void hidePopup() override {
        // Asked before the base class hides the list, since afterwards the view would no longer
        // count as visible and the callback would not run.
        if (view()->isVisible()) OnCloseUp();
        QComboBox::hidePopup();
    }

private:
    std::function<void()> OnCloseUp;
};

// The combo sits below the header: 16 + 4 puts it 20 down, 158 - 8 makes it 150 wide, and with 24
// in height it ends at 44 of the panel's 49. The parent widget owns it.
QComboBox* MakeCombo(QWidget* parent, const char* name, std::function<void()> onCloseUp) {
    auto* combo = new TInfoCombo(parent, std::move(onCloseUp));
    combo->setObjectName(name);
    QFont font = combo->font();
    font.setBold(true);
    combo->setFont(font);
    combo->setGeometry(4, CHeaderHeight + 4, CPanelWidth - 8, 24);
    return combo;
}

// Tells typed characters from cursor and editing keys: those carry no text or a control character,
// so they give false and the key handler lets them through.
bool IsUserKey(const QString& text) {
    return text.size() == 1 && text[0].isPrint();
}

} // namespace

// Scope guard for changes made by the program: while it lives, the change handlers return at once
// and no request goes out. It restores the former value instead of false, because guards nest:
// SetPPIindex holds one while SyncPPIBox opens and ends another.
class TInfoChild::TUpdating {
public:
    explicit TUpdating(TInfoChild& window) : Window(window), Was(window.Updating) { Window.Updating = true; }
    ~TUpdating() { Window.Updating = Was; }

private:
    TInfoChild& Window;
    bool Was;
};

void TInfoChild::BuildModeRate() {
    PanelMode = MakeInfoPanel(this, "PanelMode", 1, 49, LabelMode, "LabelMode", "Mode");
    ComboMode = MakeCombo(PanelMode, "ComboMode", [this] { ComboClosed = true; });
    ComboMode->addItems(
        {"Phase", "Phase Average", "Frequency", "Frequency Avg.", "Phase Difference", "Phase Avg Diff."});
    // Adding the first items selects one. The handler is connected only after this reset, so
    // filling the list never looks like a user's choice.
    ComboMode->setCurrentIndex(-1);
    connect(ComboMode, &QComboBox::currentIndexChanged, this, [this](int p) { ComboModeChange(p); });

    PanelRate = MakeInfoPanel(this, "PanelRate", 2, 49, LabelRate, "LabelRate", "Interval");
    ComboRate = MakeCombo(PanelRate, "ComboRate", [this] { ComboClosed = true; });
    // The position in this full list is the rate index, 0 for 1ms up to 13 for 20s, matching the
    // slots of RateActions. CutRateList later shifts the positions and records the shift in
    // RateOffset.
    ComboRate->addItems({"  1ms", "  2ms", "  5ms", " 10ms", " 20ms", " 50ms", "100ms", "200ms", "500ms",
                         "   1s", "   2s", "   5s", "  10s", "  20s"});
    ComboRate->setMaxVisibleItems(14);
    ComboRate->setCurrentIndex(-1);
    connect(ComboRate, &QComboBox::currentIndexChanged, this, [this](int p) { ComboRateChange(p); });
}

void TInfoChild::BuildScrambler() {
    PanelScrambler =
        MakeInfoPanel(this, "PanelScrambler", 3, 60, LabelScrambler, "LabelScrambler", "Scrambler");
    const char* names[] = {"rbScramblerOff", "rbScramblerAuto", "rbScramblerTrim"};
    const char* captions[] = {"Off", "Auto", "Trim"};
    // Slots in ScramblerActions, not button positions: buttons 0, 1 and 2 stand for slots 0, 14
    // and 15. SetScramblerIndex holds the same mapping, so the two must be changed together.
    const int tags[] = {0, 14, 15};
    for (std::size_t i = 0; i < ScramblerButtons.size(); ++i) {
        auto* button = new QRadioButton(captions[i], PanelScrambler);
        button->setObjectName(names[i]);
        button->setProperty("tag", tags[i]);
        button->setGeometry(6 + static_cast<int>(i) * 50, CHeaderHeight + 12, 50, 20);
        // Qt emits clicked for user clicks but not for setChecked, so a state set by
        // SetScramblerIndex does not come back as a request.
        connect(button, &QRadioButton::clicked, this, [this, button] { ScramblerClick(button); });
        ScramblerButtons[i] = button;
    }
    ScramblerButtons[0]->setChecked(true);
}

void TInfoChild::BuildPPI() {
    PanelPPI = MakeInfoPanel(this, "PanelPPI", 7, 82, LabelPPI, "LabelPPI", "PPI");
    cbUsePPI = new QCheckBox("Control PPI", PanelPPI);
    cbUsePPI->setObjectName("cbUsePPI");
    cbUsePPI->setGeometry(6, CHeaderHeight + 6, 140, 20);
    connect(cbUsePPI, &QCheckBox::clicked, this, [this] { PPIClick(); });
    LabelOffset = new QLabel("Offset", PanelPPI);
    LabelOffset->setObjectName("LabelOffset");
    LabelOffset->setGeometry(6, 52, 40, 17);
    btnMinus = new QPushButton("-", PanelPPI);
    btnMinus->setObjectName("btnMinus");
    btnMinus->setGeometry(48, 52, 17, 17);
    PPIoffsetInput = new QLineEdit("20000", PanelPPI);
    PPIoffsetInput->setObjectName("PPIoffsetInput");
    PPIoffsetInput->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PPIoffsetInput->setGeometry(68, 50, 62, 21);
    // Lets eventFilter see each key before the line edit does, so that a refused character never
    // reaches the text.
    PPIoffsetInput->installEventFilter(this);
    btnPlus = new QPushButton("+", PanelPPI);
    btnPlus->setObjectName("btnPlus");
    btnPlus->setGeometry(133, 52, 17, 17);
    connect(btnPlus, &QPushButton::clicked, this, [this] { PPIoffsetClick(btnPlus); });
    connect(btnMinus, &QPushButton::clicked, this, [this] { PPIoffsetClick(btnMinus); });
}

// Narrows the interval list to the session's range. With MinRateIndex 3 and MaxRateIndex 10 it
// keeps 10ms to 2s, eight entries, and position 0 then means rate 3. It expects the full list: a
// second run would take three more entries from the front while RateOffset stayed 3.
void TInfoChild::CutRateList() {
    if (!Session) return;
    const std::int32_t high = Session->MaxRateIndex;
    const std::int32_t low = std::max<std::int32_t>(0, Session->MinRateIndex);
    TUpdating updating(*this);
    // The upper end goes first, while positions still equal rate indices; after the front is cut,
    // the comparison with high would be off by low.
    while (ComboRate->count() > 0 && ComboRate->count() - 1 > high)
        ComboRate->removeItem(ComboRate->count() - 1);
    RateOffset = low;
    for (std::int32_t i = 0; i < low && ComboRate->count() > 0; ++i)
        ComboRate->removeItem(0);
    ComboRate->setCurrentIndex(-1);
}

// False gives back the header text colour that MakeInfoPanel set; the rest of the label's palette
// stays as it is.
void TInfoChild::SetLabelPending(QLabel* label, bool pending) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ColorToQColor(pending ? clRed : clHighlightText));
    label->setPalette(pal);
}

// Red marks text that is being edited and not yet taken into PPIOffset. Taking the text, resetting
// it or a state from the device ends the marking.
void TInfoChild::SetInputColor(bool editing) {
    QPalette pal = PPIoffsetInput->palette();
    pal.setColor(QPalette::Text, ColorToQColor(editing ? clRed : clWindowText));
    PPIoffsetInput->setPalette(pal);
}

// Binding

void TInfoChild::SetModeAction(std::int32_t index, QAction* action) {
    // The mask also makes the index non-negative, so the upper bound is the only check needed: -1
    // becomes 255 and is ignored.
    const std::int32_t i = index & 0xFF;
    if (i < CModeCount) ModeActions[static_cast<std::size_t>(i)] = action;
}

void TInfoChild::SetRateAction(std::int32_t index, QAction* action) {
    const std::int32_t i = index & 0xFF;
    if (i < CRateCount) RateActions[static_cast<std::size_t>(i)] = action;
}

void TInfoChild::SetScramblerAction(std::int32_t index, QAction* action) {
    const std::int32_t i = index & 0xFF;
    // All sixteen slots can be bound, though the three radio buttons reach only 0, 14 and 15.
    if (i < CScramblerCount) ScramblerActions[static_cast<std::size_t>(i)] = action;
}

// Stores the action without connecting to it; a kind outside 2 to 5 changes nothing. The members
// are QPointers and turn null when an action is deleted, which is why SyncEnableBoxChange tests
// SyncAction before it triggers it.
void TInfoChild::SetCommandAction(std::int32_t kind, QAction* action) {
    switch (kind & 0xFF) {
    case 2:
        ReCenterAction = action;
        break;
    case 3:
        SyncAction = action;
        break;
    case 4:
        ShowDebugAction = action;
        break;
    case 5:
        ShowStatisticsAction = action;
        break;
    default:
        break;
    }
}

void TInfoChild::SetAllanAction(std::int32_t kind, QAction* action) {
    switch (kind & 0xFF) {
    case 1:
        AllanRestartAction = action;
        break;
    case 2:
        AllanClearAction = action;
        break;
    default:
        break;
    }
    // The captions are fixed here and not taken from the actions, and they are set whatever kind
    // was passed.
    btnAllanRestart->setText("Restart");
    btnAllanClearPersist->setText("Clear");
}

void TInfoChild::SetPPIAction(QAction* action) {
    // Cuts the old action off first, or its later changes would go on calling SyncPPIBox for an
    // action that is no longer bound.
    if (PPIAction) disconnect(PPIAction, nullptr, this, nullptr);
    PPIAction = action;
    // Changes made through the menu reach the check box by this signal. A null action is allowed:
    // the box then keeps its last state, as SyncPPIBox returns early.
    if (action) connect(action, &QAction::changed, this, [this] { SyncPPIBox(); });
    SyncPPIBox();
}

void TInfoChild::SyncPPIBox() {
    if (!PPIAction) return;
    TUpdating updating(*this);
    cbUsePPI->setChecked(PPIAction->isChecked());
    cbUsePPI->setEnabled(PPIAction->isEnabled());
    cbUsePPI->setText(PPIAction->text());
}

// State operations

void TInfoChild::SetMode(std::int32_t mode) {
    char hex[8];
    // The mask keeps the output at two digits, which fit the buffer: a mode of -1 is logged as FF.
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(mode & 0xFF));
    DebugLine(std::string(".SetMode: ") + hex);
    TUpdating updating(*this);
    // Keeps the reported value even when the list has no entry for it; ComboModeChange falls back
    // on it to undo a change that was not the user's.
    ModeIndex = mode;
    // The list has six entries but there are eight action slots: mode 6 empties the combo and
    // still checks ModeActions[6] below.
    ComboMode->setCurrentIndex(mode >= 0 && mode < ComboMode->count() ? mode : -1);
    SetLabelPending(LabelMode, false);
    if (mode >= 0 && mode < CModeCount) {
        // setChecked does not emit triggered, so ticking the menu entry sends no new request.
        if (QAction* action = ModeActions[static_cast<std::size_t>(mode)]) action->setChecked(true);
    }
}

void TInfoChild::SetRateIndex(std::int32_t rateIndex) {
    DebugLine(".SetRateIndex: " + std::to_string(rateIndex));
    TUpdating updating(*this);
    // From device index to list position: with RateOffset 3, rate 5 is position 2. Rate 1 gives
    // -2, so the combo shows nothing, while RateActions[1] is still checked.
    RateComboIndex = rateIndex - RateOffset;
    ComboRate->setCurrentIndex(RateComboIndex >= 0 && RateComboIndex < ComboRate->count() ? RateComboIndex
                                                                                          : -1);
    SetLabelPending(LabelRate, false);
    if (rateIndex >= 0 && rateIndex < CRateCount) {
        if (QAction* action = RateActions[static_cast<std::size_t>(rateIndex)]) action->setChecked(true);
    }
}

void TInfoChild::SetScramblerIndex(std::int32_t state) {
    TUpdating updating(*this);
    LabelScrambler->setText("Scrambler");
    // States 0 to 2 are button positions. State 3 keeps the last choice visible and only disables
    // the buttons; a later call with another state enables them again.
    if (state >= 0 && state <= 2) ScramblerButtons[static_cast<std::size_t>(state)]->setChecked(true);
    if (state == 3) LabelScrambler->setText("Scrambler (in use)");
    SetLabelPending(LabelScrambler, false);
    for (QRadioButton* button : ScramblerButtons)
        button->setEnabled(state != 3);
    if (state >= 0 && state <= 2) {
        // Turns the button position into the action slot, as the buttons' tags do: 1 becomes 14
        // and 2 becomes 15.
        const std::size_t code = state == 0 ? 0 : (state == 1 ? 14 : 15);
        if (QAction* action = ScramblerActions[code]) action->setChecked(true);
    }
}

void TInfoChild::SetPPIindex(std::int32_t state) {
    // With no action bound nothing is updated, the label and the offset controls included.
    if (!PPIAction) return;
    TUpdating updating(*this);
    const bool enabled = state != 3;
    PPIAction->setChecked(state == 1);
    PPIAction->setEnabled(enabled);
    LabelPPI->setText(state == 3 ? "PPI (in use)" : "PPI");
    PPIAction->setText(state == 3 ? "in use" : "control PPI");
    // Qt emits changed only on a real change. This call also covers the case where the action
    // already had the reported state but the user's click had moved the box.
    SyncPPIBox();
    LabelOffset->setEnabled(enabled);
    PPIoffsetInput->setEnabled(enabled);
    btnPlus->setEnabled(enabled);
    btnMinus->setEnabled(enabled);
    SetLabelPending(LabelPPI, false);
    SetInputColor(false);
}

// Takes back the colour that SyncEnableBoxChange gave the button; whether the button is checked is
// not touched.
void TInfoChild::SetReSync() {
    DebugLine(".SetReSync");
    QPalette pal = SyncEnableBox->palette();
    pal.setColor(QPalette::Button, ColorToQColor(clBtnFace));
    SyncEnableBox->setPalette(pal);
}

void TInfoChild::SetDebugSelection(std::int32_t debug, std::int32_t stream, bool test) {
    TUpdating updating(*this);
    // The level is the button's id in its group. An unknown id finds no button and leaves the
    // selection as it was.
    if (QAbstractButton* button = DebugGroup->button(debug)) button->setChecked(true);
    if (QAbstractButton* button = StreamGroup->button(stream)) button->setChecked(true);
    cbTestReports->setChecked(test);
}

// Handlers

void TInfoChild::ComboModeChange(std::int32_t position) {
    if (Updating) return;
    // A change with neither the focus nor a just closed list is not taken as the user's. The combo
    // goes back to the last reported mode, under a guard so that this step does not re-enter the
    // handler.
    if (!ComboMode->hasFocus() && !ComboClosed) {
        TUpdating updating(*this);
        ComboMode->setCurrentIndex(ModeIndex >= 0 && ModeIndex < ComboMode->count() ? ModeIndex : -1);
        return;
    }
    // One closing of the list covers one change; left set, it would let a later change without
    // focus through.
    ComboClosed = false;
    DebugLine(".ComboModeChange " + std::to_string(position));
    SetLabelPending(LabelMode, true);
    if (position >= 0 && position < CModeCount) {
        if (QAction* action = ModeActions[static_cast<std::size_t>(position)]) action->trigger();
    }
}

void TInfoChild::ComboRateChange(std::int32_t position) {
    if (Updating) return;
    if (!ComboRate->hasFocus() && !ComboClosed) {
        TUpdating updating(*this);
        ComboRate->setCurrentIndex(RateComboIndex >= 0 && RateComboIndex < ComboRate->count() ? RateComboIndex
                                                                                              : -1);
        return;
    }
    ComboClosed = false;
    DebugLine(".ComboRateChange " + std::to_string(position));
    SetLabelPending(LabelRate, true);
    // From list position to action slot, the reverse of SetRateIndex: in a list that starts at
    // 10ms, RateOffset is 3, so position 2 is 50ms and runs RateActions[5].
    const std::int32_t index = RateOffset + position;
    if (position >= 0 && index < CRateCount) {
        if (QAction* action = RateActions[static_cast<std::size_t>(index)]) action->trigger();
    }
}

void TInfoChild::ScramblerClick(QRadioButton* sender) {
    if (Updating) return;
    DebugLine(".ScramblerClick");
    SetLabelPending(LabelScrambler, true);
    const int code = sender->property("tag").toInt();
    if (code >= 0 && code < CScramblerCount) {
        if (QAction* action = ScramblerActions[static_cast<std::size_t>(code)]) action->trigger();
    }
}

void TInfoChild::DebugClick(QObject* sender) {
    if (Updating || !Session) return;
    // Starts from the session's present levels and replaces only the one whose group was clicked,
    // so the hook gets a complete set each time. A session that is no TOVNSessionItem counts as
    // stream level 0.
    std::int32_t debug = Session->DebugLevel;
    auto* counter = dynamic_cast<TOVNSessionItem*>(Session);
    std::int32_t stream = counter ? counter->FDebugStream : 0;
    if (sender == RgDebug) {
        debug = DebugGroup->checkedId();
    } else if (sender == RgStream) {
        stream = StreamGroup->checkedId();
    } else if (sender != cbTestReports) {
        return;
    }
    const TInfoHooks& hooks = InfoHooks();
    if (hooks.DebugEnable) hooks.DebugEnable(Session->Index, debug, stream, cbTestReports->isChecked());
}

bool TInfoChild::TakePPIInput(std::string& error) {
    const std::string text = PPIoffsetInput->text().toStdString();
    error = CheckPPIOffset(text);
    if (!error.empty()) {
        // Puts the last accepted offset back into the field. The refused text survives in the
        // error message, which was built before.
        ResetPPIInput();
        return false;
    }
    // The check has passed, so stoi cannot throw and the cast loses nothing: 20000 is well within
    // the 32767 of 16 bits.
    PPIOffset = static_cast<std::int16_t>(std::stoi(text));
    SetInputColor(false);
    return true;
}

void TInfoChild::ResetPPIInput() {
    PPIoffsetInput->setText(QString::number(PPIOffset));
    SetInputColor(false);
}

// The box mirrors the action's checked state; the action then runs as the
// menu's handler would, without being toggled a second time.
void TInfoChild::PPIClick() {
    if (Updating) return;
    DebugLine(".PPIClick ");
    SetLabelPending(LabelPPI, true);
    // The offset is taken before the action runs, so GetPPIoffset already returns the new value by
    // then. Unticking the box does not read the field.
    if (cbUsePPI->isChecked()) {
        std::string error;
        if (!TakePPIInput(error)) {
            ShowErrorBox(error, "PPI offset");
            // The click has already moved the tick; this sets it back to the action's state, since
            // the action does not run.
            SyncPPIBox();
            return;
        }
        DebugLine(".PPIClick PPIoffset=" + PPIoffsetInput->text().toStdString());
    }
    if (!PPIAction || !PPIAction->isEnabled()) return;
    if (PPIAction->isCheckable()) PPIAction->setChecked(cbUsePPI->isChecked());
    emit PPIAction->triggered(PPIAction->isChecked());
}

void TInfoChild::PPIoffsetClick(QObject* sender) {
    std::int32_t step = 0;
    if (sender == btnPlus)
        step = 1;
    else if (sender == btnMinus)
        step = -1;
    else
        return;
    // Steps from the accepted offset, not from the text: with PPIOffset 10 and an unconfirmed 500
    // in the field, plus gives 11 and the 500 is dropped.
    const std::int32_t next = PPIOffset + step;
    if (next < -CPPIStepLimit || next > CPPIStepLimit) {
        ResetPPIInput();
        return;
    }
    PPIOffset = static_cast<std::int16_t>(next);
    // Must come before PPIClick, which reads the offset back from the field: the old text would
    // overwrite the new step.
    ResetPPIInput();
    // With PPI control off the step is only stored; ticking the box later takes it from the field.
    if (cbUsePPI->isChecked()) PPIClick();
}

bool TInfoChild::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PPIoffsetInput) {
        // Returning true swallows the key, hence the negation: accepted keys go to the line edit,
        // while Enter, Escape and refused characters end here.
        if (event->type() == QEvent::KeyPress) return !PPIoffsetInputKeyPress(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::MouseButtonPress) {
            DebugLine(".PPIoffsetInputMouseDown -> SetFocus");
            PPIoffsetInput->setFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TInfoChild::PPIoffsetInputKeyPress(QKeyEvent* key) {
    // Each key marks the field first; the Enter and Escape branches clear the mark again through
    // TakePPIInput or ResetPPIInput.
    SetInputColor(true);
    const int code = key->key();
    if (code == Qt::Key_Return || code == Qt::Key_Enter) {
        std::string error;
        if (!TakePPIInput(error)) {
            TDebugConf::DebugLogError(CInfoChildCategory, LogName + ".PPIoffsetInputKeyPress " + error);
            ShowErrorBox(error, windowTitle().toStdString());
            return false;
        }
        DebugLine(".PPIoffsetInputKeyPress Enter PPIoffset=" + PPIoffsetInput->text().toStdString());
        if (cbUsePPI->isChecked()) PPIClick();
        return false;
    }
    if (code == Qt::Key_Escape) {
        ResetPPIInput();
        DebugLine(".PPIoffsetInputKeyPress ESC PPIoffset=" + std::to_string(PPIOffset));
        return false;
    }
    const QString text = key->text();
    // Backspace is tested by code because its text is no digit. Digits and minus pass at any
    // position, so 5-3 can be typed and is refused only on Enter.
    const bool accepted =
        code == Qt::Key_Backspace || (text.size() == 1 && (text[0].isDigit() || text[0] == QLatin1Char('-')));
    if (accepted) {
        // The label turns red at the first edit, before anything is sent, because the shown offset
        // no longer matches the one in use.
        if (cbUsePPI->isChecked()) SetLabelPending(LabelPPI, true);
        return true;
    }
    if (!IsUserKey(text)) return true; // cursor and editing keys
    TDebugConf::DebugLogError(CInfoChildCategory,
                              LogName + ".PPIoffsetInputKeyPress invalid key '" + text.toStdString() + "'");
    if (Beep) Beep();
    return false;
}

std::string TInfoChild::CheckPPIOffset(const std::string& text) {
    std::int32_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be consumed: 12a stops at the letter, and from_chars takes neither a
    // leading blank nor a plus sign, so +5 is refused too. A number too big for 32 bits fails
    // through ec.
    if (text.empty() || ec != std::errc() || end != last || value < -CPPILimit || value > CPPILimit)
        return "Invalid input PPI offset: " + text;
    return {};
}

void TInfoChild::SyncEnableBoxChange(bool checked) {
    DebugLine(std::string(".SyncEnableBoxChange checked=") + (checked ? "True" : "False"));
    // Only pressing the button makes a request; its release is logged and changes nothing else.
    if (!checked) return;
    QPalette pal = SyncEnableBox->palette();
    pal.setColor(QPalette::Button, ColorToQColor(CSyncPressedColor));
    SyncEnableBox->setPalette(pal);
    if (SyncAction) SyncAction->trigger();
}
