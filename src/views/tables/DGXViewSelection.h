#pragma once

// The dialog that picks the counter session of a new digital-input window. It
// offers only counter sessions whose counter reports digital-input cards. The
// sessions of its entries are borrowed from the main window's list.

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class TSessionItem;

// "B: Lab", or "B" without a friendly name.
std::string DGXSourceEntry(const TSessionItem& session);

class TFormDGXViewSelection : public QDialog {
public:
    explicit TFormDGXViewSelection(QWidget* parent = nullptr);

    void FillSources(const std::vector<TSessionItem*>& sessions);
    void ComboSourceChange();

    // Borrowed; null while the list is empty.
    TSessionItem* SelectedSession = nullptr;

    QWidget* ColorPanel = nullptr;
    QComboBox* ComboSource = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    std::vector<TSessionItem*> FSessions;
};
