#pragma once

// The modal dialog "Digital Input Names": names the 32 inputs of each of the
// four digital-input cards of a counter session. It edits a working copy; only
// Ok writes the names back into the session, Cancel leaves it as it was.

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTableWidget;
class TSessionItem;

class TFormDigitalInputName : public QDialog {
public:
    static constexpr int CCards = 4;
    static constexpr int CInputs = 32;
    static constexpr int CRowsPerGrid = 8;

    explicit TFormDigitalInputName(QWidget* parent = nullptr);

    // Borrowed until the next call; a session that is no counter has no cards
    // and shows empty names.
    void SetSession(TSessionItem* session);
    // Card 1..4, input 1..32 of the working copy; empty outside.
    const std::string& InputName(int card, int input) const;

    // Handlers, public so that the main window's tests can act as the user.
    void RgSelectBoardClick(int itemIndex);
    void BtnOkClick();

    TSessionItem* Session = nullptr; // borrowed
    std::array<std::array<std::string, CInputs>, CCards> InputNames;
    std::int32_t CurrentCard = 1;

    QWidget* ColorPanel = nullptr;
    QGroupBox* RgSelectBoard = nullptr;
    QButtonGroup* BoardButtons = nullptr;
    std::array<QTableWidget*, 4> NameGrids{};
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    void StoreCard();
    void ShowCard();
};
