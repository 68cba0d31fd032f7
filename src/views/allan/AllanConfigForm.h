#pragma once

// The modal dialog in which the user sets the decay constant (0..99, 0 = no
// decay) of a counter session's on-line Allan deviation. The main window presets
// it from the session's data manager and hands the value back after "Ok"
// (ConfigureAllanDecay).

#include <QDialog>

#include <cstdint>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TPHM_DataManagement;

class TFormAllanConfig : public QDialog {
public:
    explicit TFormAllanConfig(QWidget* parent = nullptr);

    // Values outside 0..99 leave the field as it is.
    void SetDecay(std::int32_t value);
    // Throws EConvertError when the field holds no number.
    std::int32_t GetDecay() const;

    void btnOkClick();

    QLabel* CaptionPanel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* DecayInput = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The system beep; tests count it.
    std::function<void()> Beep;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
};

// Presets the dialog with the data manager's decay constant, shows it modally
// and, after "Ok", gives the entered value to all three Allan quantities.
// True when the constant was set.
bool ConfigureAllanDecay(TFormAllanConfig& dialog, TPHM_DataManagement& data);
