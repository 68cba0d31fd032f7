#pragma once

// The main time-plot window: the channels of up to two sessions in one
// scrolling plot, base 1 on the left value axis and an optional second session
// on the right one. Each base has its own grid, quantity, per-channel scales
// and selected channel.
//
// Sessions and data managers are borrowed from the main window; the window owns
// its controls and persistence pictures. GUI thread only.

#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/OVN_PlotPersistStamps.h"
#include "views/ChildWin.h"
#include "views/graphic/GraphicWinAlign.h"
#include "views/graphic/GraphicWinModes.h"

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QDialog;
class QImage;
class TChildRegistry;
class TFormGraphCenterOVN;
class TFormGraphCenterSensor;
class TFormPersistSelection;
class TOVN_Channels;
class TOVN_Plot;

// What the window reads of a counter session's state. Installed by the counter
// session unit; without it no session reports data of any kind.
struct TGraphicCounterState {
    bool HasFrequencyData = false;
    bool HasPhaseData = false;
    bool HasPhaseTheoData = false;
    bool HasIVCDiffData = false;
    bool IsAverageMode = false;
    // The session shows only its phase part / only its interval-counter part.
    bool PHMOnly = false;
    bool IVCOnly = false;
    // Colours and names of the interval-counter channels.
    TOVN_ChannelData IVCChannels;
};
using TGraphicCounterStateFunc = std::function<TGraphicCounterState(TSessionItem* counterSession)>;
// Empty restores the default.
void SetGraphicCounterStateFunc(TGraphicCounterStateFunc func);
TGraphicCounterState GraphicCounterState(TSessionItem* counterSession);

// Geometries of the screen and every monitor; the first is the screen.
using TScreenListFunc = std::function<std::vector<QRect>()>;
// Empty restores the default: the application's screens.
void SetGraphicScreenListFunc(TScreenListFunc func);

struct TGraphInfo {
    TGraphicMode GraphicMode = gmPhase;
    std::string SignalName;
    std::int32_t SignalIndex = 1;
    bool SignalPending = false;
    // 0 nothing yet, 1 the sensor device's defaults, 2 the settings.
    std::int32_t ScaleSource = 0;
    double UnitsPerDiv = 0.0;
    std::int32_t ScaleChannelCount = 0;
    TScaleInfoArray Scales{};
    std::int32_t SelectedChannel = 1;
    std::int32_t LastTimeStamp = -1;
    std::int32_t TimeCountOffset = 0;
    bool Available = false;
    TSessionItem* Session = nullptr;
    TDataManagement* DataManager = nullptr;
    TSessionItem* OVNSession = nullptr;
    TDataManagement* PHMDataManager = nullptr;
    TIVC_DataManagement* IVCDataManager = nullptr;
    TSensorSessionItem* SensorSession = nullptr;
    TQTR_SensorDM* SensorDataManager = nullptr;
    TDataManagement* ModeDataManager = nullptr;

    void AssignBaseInfo(const TBaseInfo& base);
    TDataManagement* GetModeDataManager() const;
    void UpdateAvailable();
    std::int32_t GetChannelCount(bool virtualChannels) const;
    // Channels 1..24; channel 1 for any other number.
    TScaleInfo& Scale(std::int32_t channel);
};

struct TPersistInfo {
    using TColumn = std::vector<std::uint32_t>;
    std::array<std::vector<TColumn>, CChannelDataChannels> Columns;
    std::array<std::int32_t, CChannelDataChannels> LastRow{};
    std::array<bool, CChannelDataChannels> HasHistory{};
    // Every change to Columns is stamped here: the plot keeps the composited
    // picture until then.
    TOVN_PlotPersistStamps Stamps;
};

class TGraphicChild : public TMDIChild {
public:
    static constexpr int CZoomRingSize = 2048;

    TGraphicChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TGraphicChild() override;

    static TGraphicChild* CreateChild(QWidget* owner, std::int32_t index, TSessionItem* session,
                                      TChildEvent onEvent);

    virtual void SetGraphicMode(TGraphicMode mode);
    virtual void SetGraphicModeRight(TGraphicMode mode);
    virtual std::string GetModeCaption();
    virtual std::string GetAxisCaption(std::int32_t baseNo);

    void UpdateCaption() override;
    // The window's keys after those of the base.
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    // Whatever option changed, the plot takes the window number format again.
    void UpdateOptions(std::uint32_t changes) override;
    // Sample level of the (hidden) horizontal scale buttons: 0, 1 or 2.
    void SetHorizontalScale(std::int32_t level);

    // The main window's centre command: the user edits the values first.
    void Center();
    // The "Center" button: counter bases take the newest values at once.
    void BtnCenterClick();
    void CenterCounter(std::int32_t baseNo, bool direct);
    void CenterSensor();
    void SetSensorCenter(double value, std::int32_t offset);
    // The newest value of every channel of the base for its mode, and the value
    // kind for the centre dialog's number format.
    std::vector<double> NewestValues(std::int32_t baseNo, std::int32_t& kind);

    // Grid events; the clicked grid's base becomes the active base.
    void ChannelEnabled(TOVN_Channels* grid, std::int32_t channel, bool on);
    void ChannelSelected(TOVN_Channels* grid, std::int32_t n, bool flag);
    void ChannelsPersistEnabled(TOVN_Channels* grid, std::int32_t channel, bool on);
    // The hint of a grid names the channel of the cell at pos.
    void ChannelsMouseMove(TOVN_Channels* grid, const QPoint& pos);
    // Frames the active base's grid (counter) or selected channel (sensor).
    void ShowSelection(TOVN_Channels* grid);
    std::int32_t ActiveBase() const { return FBaseIndex == 2 ? 2 : 1; }
    // "Persist...": channel, persistence and clearing choices of the active base.
    void EditPersist();
    std::function<TFormPersistSelection*()> PersistDialogProvider;

    // The plot with title and channel legend, as saved by SaveImage.
    QImage ExportImage();
    // "Save Image": proposes ImageName + "_YYMMDD_HHNNSS.jpg" in the log root folder.
    void SaveImage();
    // Folder and proposed name in, chosen path out; empty when cancelled.
    // Unset: DefaultChooseImageFile.
    std::function<std::string(const std::string& folder, const std::string& name)> ChooseImageFile;
    // A file dialog shown through RunModal.
    std::string DefaultChooseImageFile(const std::string& folder, const std::string& name);
    std::function<TDateTime()> ImageNow;

    // The shared dialogs; when unset (or giving none) the window makes its own
    // on first use.
    std::function<TFormGraphCenterOVN*()> CenterOVNDialogProvider;
    std::function<TFormGraphCenterSensor*()> CenterSensorDialogProvider;
    // Shows a modal dialog and gives its result; unset runs exec().
    std::function<int(QDialog& dialog)> RunModal;
    bool IsIntervalBase(std::int32_t baseNo) override;
    void SetSecondSession(TSessionItem* session) override;
    void UpdateSession(std::int32_t baseNo) override;
    void SetInactiveChild() override;

    TGraphicMode GetGraphicMode() const { return GraphInfo[1].GraphicMode; }
    TGraphicMode GetGraphicModeRight() const { return GraphInfo[2].GraphicMode; }
    bool GetAdjustWidth256() const { return FAdjustWidth256; }
    void SetAdjustWidth256(bool value);

    void SetIntervalMs(std::int32_t ms);
    std::int32_t GetSampleLevel() const;
    // From the range buttons: diff one 1-2-5 step, decades one decade.
    void DoRange(std::int32_t diff, std::int32_t decades);
    void SetUnitsPerDiv(std::int32_t baseNo, double value);
    void UpdateAxes();
    void SetSignalIndex(std::int32_t baseNo, std::int32_t kind);
    void ReadDeviceDefaults(std::int32_t baseNo);
    void ReadDeviceUnitName(std::int32_t baseNo);

    // The 100 ms display cycle: fetch what arrived, draw only the new columns.
    void UpdateDisplay(TMessageList* messages) override;
    // The session's data were reset: both bases start again.
    void DataReset() override;
    void ChannelCount() override;
    void ChannelCount2nd() override;
    // The phase differences were re-zeroed: old lines and persistence no longer fit.
    virtual void PhaseDiffResetted();

    // Erases picture and persistence, keeps the read positions.
    virtual void ClearGraph();
    // Channel 0 or -1 clears all channels of the base; then redraws.
    virtual void ClearPersist(std::int32_t baseNo, std::int32_t channel);
    void ClearPersistIntern(std::int32_t baseNo, std::int32_t channel);
    // Makes the persistence columns of channels switched to persistence.
    void CheckPersistBuffer(std::int32_t baseNo);
    // Draws everything stored again.
    virtual void Redraw();
    void GrafikDrawMeasurement();

    // ResultArray := count values of a channel from ring index start on.
    void FetchValues(std::int32_t baseNo, std::int32_t channel, std::int32_t start, std::int32_t x,
                     std::int32_t count);
    void DrawChannels(std::int32_t baseNo, std::int32_t start, std::int32_t x, std::int32_t count);
    void DrawPersist(std::int32_t baseNo, std::int32_t x, std::int32_t w);
    std::string GetNoDataText(std::int32_t baseNo, std::int32_t channel);
    // Pixel offsets into the persistence columns from column x on.
    void WritePersist(std::int32_t baseNo, std::int32_t channel, std::int32_t x,
                      const std::vector<double>& offsets);

    // Pairs the bases once both counter sessions know their serial numbers.
    void TestSerialNumbers();

    // Sets FDataX of both bases to a common start, or to -1 when there is none yet.
    void SetCommonStartPosition();
    // Re-samples the new samples of base 2 onto base 1's columns; fills
    // FZoomValues and advances FFirstZoomIndex by the columns written.
    TZoomResult CalculateZoom(std::int32_t m1, std::int32_t m2);
    // ResultArray, fetched from ring index start on, becomes one value per column.
    void ZoomResultArray(std::int32_t start);

    // Set instead of closing when a session no longer suits the window; the
    // window is then deleted by the event loop.
    bool Closing() const { return FClosing; }

    // Controls, named as in the form.
    QFrame* TopPanel = nullptr;
    QFrame* ColorPanel = nullptr;
    QFrame* ColorPanel2 = nullptr;
    QFrame* LeftPanel = nullptr;
    QFrame* RightPanel = nullptr;
    TOVN_Channels* LeftChannels = nullptr;
    TOVN_Channels* RightChannels = nullptr;
    TOVN_Plot* Grafik = nullptr;
    QFrame* BottomPanelLeft = nullptr;
    QFrame* BottomPanelRight = nullptr;
    QPushButton* BtnGraphClear = nullptr;
    QPushButton* BtnSaveImage = nullptr;
    QFrame* HorzRangePanel = nullptr;
    QRadioButton* Radio1 = nullptr;
    QRadioButton* RadioShort = nullptr;
    QRadioButton* RadioLong = nullptr;
    QPushButton* BtnGraphPersist = nullptr;
    QPushButton* BtnCenter = nullptr;
    QPushButton* BtnRange_mm = nullptr;
    QPushButton* BtnRange_m = nullptr;
    QPushButton* BtnRange_p = nullptr;
    QPushButton* BtnRange_pp = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

    std::int32_t FLinuxSpecial = 0;
    std::string ImageName;
    std::vector<double> ResultArray;
    // ResultArray as pixel offsets; kept between cycles so that drawing allocates nothing.
    std::vector<double> FScaled;
    std::string NoDataText;
    bool SensorOnCounter = false;
    std::int32_t ZoomCarry = 0;
    std::int32_t ZoomTime = 0;
    bool ZoomColumnDue = false;
    std::uint8_t HScale = 0;
    std::int32_t IntervalMs = 0;
    bool SerialUnknown = false;
    bool FSameTimestampsNeeded = false;
    bool FSameTimeCountNeeded = false;
    std::int32_t MaxPixelX = 0;
    std::int32_t MaxPixelY = 0;
    std::int32_t Mitte = 0;
    // Indexed by base 1 and 2; entry 0 is unused.
    std::array<TPersistInfo, 3> PersistInfo;
    // [base][level], base 1 and 2.
    std::array<std::array<std::int32_t, 3>, 3> FDataX{};
    std::array<std::array<std::int32_t, 3>, 3> FPlotX{};
    std::int32_t FAnzX = 0;
    bool FirstPass = true;
    bool Updating = false;
    std::vector<std::int32_t> FZoomValues;
    std::array<std::int32_t, CZoomRingSize> ZoomRing{};
    std::int32_t FFirstZoomIndex = 0;
    std::array<TGraphInfo, 3> GraphInfo;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class TGridAdapter;

    void BuildForm();
    void FormCreate();
    void FormResize();
    void FormDestroy();
    void ApplyGraphicMode(std::int32_t baseNo, TGraphicMode mode);
    void ResetBase(std::int32_t baseNo);
    void ResetScales(std::int32_t baseNo);
    void CloseWindow(const std::string& reason, const char* kind);
    TOVN_Channels* Grid(std::int32_t baseNo) const;
    bool Averaging(std::int32_t baseNo) const;
    void SetLabelColor(QLabel* label, TColor color);
    void ScaleValues(std::int32_t baseNo, std::int32_t channel, std::vector<double>& values);
    void DebugLine(const std::string& text) const;
    void ErrorLine(const std::string& text) const;
    std::string BoundsText() const;

    void ConnectButtons();
    int RunDialog(QDialog& dialog);
    TFormGraphCenterOVN* CenterOVNDialog();
    TFormGraphCenterSensor* CenterSensorDialog();

    std::array<std::unique_ptr<TGridAdapter>, 3> FGridAdapters;
    std::unique_ptr<TFormGraphCenterOVN> FOwnCenterOVN;
    std::unique_ptr<TFormGraphCenterSensor> FOwnCenterSensor;
    std::unique_ptr<TFormPersistSelection> FOwnPersist;
    std::unique_ptr<QObject> FGridHintFilter;
    bool FAdjustWidth256 = false;
    bool FClosing = false;
};

// A value as pixel offset above the centre line, 100 pixels per division; NaN stays.
double GraphicPixelOffset(TGraphicMode mode, const TScaleInfo& scale, double value);

// JPEG (quality 95) for ".jpg"/".jpeg", PNG for ".png", any other name BMP;
// the extension in any letter case. False when the file cannot be written.
bool WriteGraphicImage(const QImage& image, const std::string& fileName);

// Registers the window class for view type 1.
void RegisterGraphicView(TChildRegistry& registry);
