#pragma once

// The log root folder dialog, and the folder choice it shares with the debug
// files dialog: a chosen folder is created when missing and taken only when a
// file can be written into it.

#include <QDialog>

#include <functional>
#include <string>

class QFrame;
class QLineEdit;
class QPushButton;

// What the folder choice needs of the world outside; an empty function means
// the real thing (Qt's folder chooser, the write test of the logging services,
// the system beep).
struct TFolderChoiceHooks {
    // Empty when the user cancels.
    std::function<std::string(const std::string& title, const std::string& start)> ChooseFolder;
    std::function<bool(const std::string& folder)> CanWrite;
    std::function<void()> Beep;
};

// Fills the empty hooks with the real thing; parent is the chooser's parent.
void SetDefaultFolderChoiceHooks(TFolderChoiceHooks& hooks, QWidget* parent);

// Opens the chooser at start. Gives the chosen folder with a trailing '/' once
// it exists and can be written, else empty (after the beep; a cancel is silent).
// owner names the dialog in the debug lines.
std::string ChooseWritableFolder(const TFolderChoiceHooks& hooks, const std::string& title,
                                 const std::string& start, const std::string& owner);

// '/' appended unless the text ends with one; empty stays empty.
std::string WithTrailingDelimiter(const std::string& folder);

class TFormFolderSelection : public QDialog {
public:
    explicit TFormFolderSelection(QWidget* parent = nullptr, TFolderChoiceHooks hooks = {});

    void SetFolder(const std::string& folder);
    std::string GetFolder() const;
    void btnBrowseClick();

    QFrame* CaptionPanel = nullptr;
    QLineEdit* FolderName = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    std::string Folder;

private:
    TFolderChoiceHooks FHooks;
};
