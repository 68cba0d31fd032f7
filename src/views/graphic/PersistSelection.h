#pragma once

// The modal dialog in which the time-plot window switches the channels of its
// active base on and off, switches their persistence display, and marks channels
// whose persistence picture is to be cleared. The window presets the three grids
// from its own channel grid and reads them back after "Ok". It cannot be left
// while every channel is switched off.

#include <QDialog>

#include <cstdint>
#include <functional>

#include "core/OVN_ChannelData.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class TOVN_Channels;

class TFormPersistSelection : public QDialog {
public:
    explicit TFormPersistSelection(QWidget* parent = nullptr);

    // True: 12 x 2 cells of 19 pixels; False: 6 x 4 cells of 40 pixels.
    void SetSmallLayout(bool value);
    void SetChannelCount(int count);
    void SetChannels(const TOVN_ChannelData& channels);
    void FitHeight();

    void done(int result) override;

    QWidget* ColorPanel = nullptr;
    QLabel* LabelChildCaption = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* tsChannel = nullptr;
    QWidget* tsPersist = nullptr;
    QWidget* tsClear = nullptr;
    TOVN_Channels* ChannelOnOff = nullptr;
    TOVN_Channels* PersistOnOff = nullptr;
    TOVN_Channels* ClearPersist = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* btnAll = nullptr;
    QPushButton* btnNone = nullptr;
    QPushButton* btnOk = nullptr;

    bool Updating = false;
    std::int32_t EnabledCount = 0;
    bool SmallLayout = false;
    std::int32_t PageControlHeight = 0;

    // The system beep of a refused close; tests count it.
    std::function<void()> Beep;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void ApplyLayout();
    void btnSelectClick(bool all);
    void EnableChannel(int channel, bool value);
    void ChannelMouseMove(TOVN_Channels* grid, const QPoint& pos);
};
