#pragma once

// The virtual channels of a counter session: up to 24 linear combinations of
// its real channels, each with an Id, a name, a colour and one factor per real
// channel. One set at a time (phase/frequency or interval counter). The dialog
// works on copies and writes them into the session only on Ok.

#include <QDialog>
#include <QRect>

#include <array>
#include <cstdint>
#include <string>

#include "core/OVN_ChannelData.h"
#include "data/App_DataManagement.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;
class TOVN_Channels;
class TSessionItem;

// "1;-1;0;": the first realCount factors (at most 24) in the default number
// format, each followed by ';'.
std::string VirtualFactorsToText(const TVirtualFactors& factors, std::int32_t realCount);

// The factor typed for real channel 1..24: an empty cell is 0; text that is
// no finite number is refused (false) with the message naming the cell.
bool VirtualFactorFromText(const std::string& text, std::int32_t realChannel, double& value,
                           std::string& message);

class TFormVirtualChannels : public QDialog {
public:
    static constexpr std::int32_t CMaxVirtual = MaxChannels;

    explicit TFormVirtualChannels(QWidget* parent = nullptr);

    // Borrowed; the IVC set needs a counter session.
    void SetSession(TSessionItem* session, bool isIVC);

    // The button handlers; byUser gives the id edit the focus after Add.
    void AddClick(bool byUser);
    void DeleteClick();
    void ApplyClick();
    void DeleteAllClick();
    void OkClick();
    // Rows count from 1.
    void SelectRow(std::int32_t row);

    std::int32_t GetVirtualCount() const { return VirtualCount; }
    std::int32_t GetRealCount() const { return RealCount; }
    std::int32_t GetCurrentRow() const { return CurrentRow; }

    TSessionItem* Session = nullptr; // borrowed
    bool IsIVC = false;
    // Set by Ok when the count, a factor row or a name changed.
    bool Changed = false;
    bool DeletedAll = false;

    QLineEdit* DescriptionInput = nullptr;
    QTableWidget* DefGrid = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QLabel* lblVnumber = nullptr;
    QLineEdit* IdInput = nullptr;
    QLineEdit* NameInput = nullptr;
    QWidget* VColorPanel = nullptr;
    TOVN_Channels* ColorBox = nullptr;
    QTableWidget* FactorGrid = nullptr;
    QLabel* LabelError = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* DeleteAllBtn = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    const TOVN_ChannelData& GetVirtualTable() const { return VirtualTable; }

private:
    void BuildForm();
    void SetSampleColor(TColor color);
    void ColorSelected(int channel);
    // The row's cells from the table and Factors.
    void ShowRow(std::int32_t row);
    void SetRowCells(std::int32_t row, const std::string& id, const std::string& name,
                     const std::string& factors);
    void UpdateDeleteEnabled();
    // Empty when every row is complete; otherwise the last problem found, with
    // its row selected and its field focused.
    std::string CheckDefinitions();
    void WriteToSession();
    std::string CellText(int row, int col) const;

    TOVN_ChannelData VirtualTable;
    std::array<TVirtualFactors, MaxChannels> Factors{};
    TVirtualFactors CurrentFactors{};
    std::int32_t RealCount = 0;
    std::int32_t VirtualCount = 0;
    std::int32_t CurrentRow = 1;
    std::string ZeroText;
    // While the grids are filled, their selection changes are not the user's.
    bool Loading = false;
    // The colour shown in the sample, taken into the table on Apply.
    TColor FSampleColor = 0;
};
