#pragma once

// The modal dialog in which the user sets the centre value of a sensor base of
// the time-plot window and moves it by up to four divisions down or up.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

class TFormGraphCenterSensor : public QDialog {
public:
    explicit TFormGraphCenterSensor(QWidget* parent = nullptr);

    void SetCenter(double value);
    // An offset outside -4..4 becomes 0.
    void SetOffset(int offset);
    // A text that is no number gives the centre handed in, and the edit shows it again.
    double GetCenter();
    int GetOffset() const;
    // Closes with Ok only for a centre that is a number; otherwise says why.
    void btnOkClick();

    QWidget* ColorPanel = nullptr;
    QLabel* LabelChildCaption = nullptr;
    QLineEdit* EditCenterValue = nullptr;
    QSlider* TrackBarOffset = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    double OldCenter = 0.0;
};
