#pragma once

// The base of every measurement and service window: a top-level window bound to
// up to two sessions and their data managers, with a caption built from the
// session and the window kind, its bounds and common options under a settings
// prefix chosen by the main window, a callback to the main window on activation
// and destruction, and bounds freezing while windows are restored.
//
// Sessions, data managers, colour strips and grids are borrowed: the main window
// owns the sessions, the sessions own their data managers, the window's own
// widgets own its controls. GUI thread only; the base reads no data and takes no
// lock.

#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/App_Settings.h"
#include "core/OVN_ChannelData.h"

class QAction;
class QLabel;
class QVBoxLayout;
class TDataManagement;
class TIVC_DataManagement;
class TMessageList;
class TQTR_SensorDM;
class TSensorSessionItem;
class TSessionItem;

// The property of an action that names the window running it (a QObject*) for
// as long as its handlers run; unset when it runs from a menu.
inline constexpr const char* CActionComponentProperty = "ActionComponent";

// Kind 1 = window activated, 0 = window destroyed; Index = the window's tag.
using TChildEvent = std::function<void(std::int32_t kind, std::int32_t index)>;

// The parts of a session that only a counter session has. The counter session
// and its phase data manager are held by their bases until those classes exist;
// the counter session unit installs the function that answers them.
struct TCounterParts {
    TSessionItem* Session = nullptr;
    TDataManagement* PHM = nullptr;
    TIVC_DataManagement* IVC = nullptr;
};
using TCounterPartsFunc = std::function<TCounterParts(TSessionItem* session)>;
// Empty restores the default: no session is a counter session.
void SetCounterPartsFunc(TCounterPartsFunc func);

// A window's binding to one session.
struct TBaseInfo {
    bool Changed = false;
    std::string OpenString;
    bool SessionChanged = false;
    std::int32_t SessionIndex = -1;
    TSessionItem* Session = nullptr;
    TDataManagement* DataManager = nullptr;
    TSessionItem* OVNSession = nullptr;
    TDataManagement* PHMDataManager = nullptr;
    TIVC_DataManagement* IVCDataManager = nullptr;
    TSensorSessionItem* SensorSession = nullptr;
    TQTR_SensorDM* SensorDataManager = nullptr;

    void ClearChanged();
    // Session and data managers from S; the SessionIndex stays.
    void Bind(TSessionItem* session);
    // The typed references again from Session.
    void BindParts();
};

// What the base needs of a channel grid; the window class hands in its grids.
class TChildChannelGrid {
public:
    virtual ~TChildChannelGrid() = default;
    virtual TOVN_ChannelData GetChannelData() const = 0;
    // Colour, Id and name of channels 1..24 from the table; the grid derives the shades.
    virtual void TakeColorsIdsNames(const TOVN_ChannelData& data) = 0;
    virtual std::int32_t GetMaxChannels() const = 0;
    virtual void SetMaxChannels(std::int32_t count) = 0;
    virtual void RepaintGrid() = 0;
    virtual void ReadSettings(TAppSettings& settings, const std::string& prefix) = 0;
    virtual void SaveSettings(TAppSettings& settings, const std::string& prefix) = 0;
};

// One channel's axis scale in the graphic window.
struct TScaleInfo {
    // Sensor axes: the value centred on, its distance above the centre line in
    // divisions, and the value at the centre line.
    double AvgValue = 0.0;
    std::int32_t OffsetDiv = 0;
    double BaseValue = 0.0;
    // Other axes: the value drawn on the centre line.
    double CenterValue = 0.0;
    std::int32_t DivFactor = 1;
    std::int32_t DivExponent = 0;
    double DivValue = 1.0;

    std::string UnitName;

    void SetScale(std::int32_t factor, std::int32_t exponent);
};
using TScaleInfoArray = std::array<TScaleInfo, CChannelDataChannels>;

// "[C: Lab] Statistics", "[C] Statistics", or the title when there is one.
std::string BuildChildCaption(std::int32_t sessionIndex, const std::string& friendlyName,
                              const std::string& viewText, const std::string& title);
// The caption with "   (n)" when n is above 0.
std::string NumberedCaption(const std::string& caption, std::int32_t number);
// Moves the window so that its frame, as drawn around it once it is shown,
// lies inside the work area of its screen.
void KeepFrameOnScreen(QWidget& window);
// Puts the window's frame, not its client area, at Pos: where x() and y() were
// saved is where the window comes back. A shown window's frame may not be
// known yet; the platform then places the frame itself.
void MoveFrameTo(QWidget& window, const QPoint& pos);

class TMDIChild : public QWidget {
public:
    static constexpr int CDesignWidth = 900;
    static constexpr int CDesignHeight = 564;

    // Index is the window's tag (registry position + 1); Session goes to base 1.
    // The window classes build their controls, hand them to ColorStrips,
    // ChannelGrids and BottomPanel and then call FormCreate.
    TMDIChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TMDIChild() override;
    TMDIChild(const TMDIChild&) = delete;
    TMDIChild& operator=(const TMDIChild&) = delete;

    virtual TOVN_ChannelData GetChannelData();
    virtual TOVN_ChannelData GetChannelData2nd();
    virtual void SetSecondSession(TSessionItem* session);
    virtual void SetVirtualChannels(bool value);
    virtual void ChannelCount() {}
    virtual void ChannelCount2nd() {}
    virtual void DataReset() {}
    virtual void DGXCount() {}
    virtual std::vector<bool> GetColumns() { return {}; }
    virtual bool IsIntervalBase(std::int32_t) { return false; }
    virtual void ReadSettings(TAppSettings& settings, const std::string& prefix);
    virtual void SaveSettings(TAppSettings& settings, const std::string& prefix);
    virtual void SessionChanged(TSessionItem* newSession);
    virtual void SetColumns(const std::vector<bool>&) {}
    virtual void SetInactiveChild() {}
    virtual void UpdateCaption();
    // Messages: the main window's message list for the message window, else null.
    virtual void UpdateDisplay(TMessageList*) {}
    virtual void UpdateOptions(std::uint32_t) {}
    virtual void UpdateSession(std::int32_t baseNo);

    TSessionItem* GetSession() const { return Base[1].Session; }
    TSessionItem* GetSecondSession() const { return Base[2].Session; }
    TDataManagement* GetDataManager() const { return Base[1].DataManager; }
    std::int32_t GetSameCaptionNumber() const { return FSameCaptionNumber; }
    void SetSameCaptionNumber(std::int32_t number);
    void SetTitle(const std::string& value);
    void MarkBasesChanged();
    void FreezeBounds();
    std::int32_t Tag() const { return FTag; }

    // Form handlers; the window classes call them from their own.
    void FormActivate();
    void FormDeactivate();
    void FormChangeBounds();
    bool FormCloseQuery();
    void FormClose();

    QLabel* CaptionPanel = nullptr;
    bool DefaultSettings = true;
    std::string Title;
    QRect FrozenBounds;
    bool Frozen = false;
    TChildEvent OnEvent;
    std::string LogName;
    // Indexed 1 and 2; entry 0 is unused.
    std::array<TBaseInfo, 3> Base;
    std::int32_t FBaseIndex = 1;
    std::array<QWidget*, 3> ColorStrips{};
    std::array<TChildChannelGrid*, 3> ChannelGrids{};
    bool VirtualChannels = false;
    std::string CaptionText;
    std::string ViewText;
    QWidget* BottomPanel = nullptr;
    std::int32_t SecondSessionIndex = -1;
    std::int32_t ShownChannelCount = 0;
    std::string SettingsPrefix;
    // The main window's "New Text Window..." action, handed to the table windows
    // right after construction; borrowed, null for the other kinds.
    QAction* ViewTextAction = nullptr;
    // Runs ViewTextAction with this window as the component that runs it, so
    // that the main window changes this window instead of making a new one.
    void RunViewTextAction();
    // The form keeps its distance to the screen's bottom: the cascade offset
    // moves it up instead of down.
    bool AnchoredBottom = false;

protected:
    // Ends the window class's construction: ".BaseFormCreate" and UpdateSession(1).
    void FormCreate();
    // The window classes put their controls below the caption panel.
    QVBoxLayout* FormLayout = nullptr;
    // Closing frees the window; a window that only hides clears it.
    bool FreeOnClose = true;

    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void DebugLine(const std::string& text) const;
    std::string BoundsText() const;
    // The grid's table from the session's channels, or its virtual channels.
    void FillGrid(std::int32_t baseNo, bool setMaxChannels);

    std::int32_t FTag = 0;
    std::int32_t FSameCaptionNumber = 0;
    bool FMovingBack = false;
};
