/*
 * Lets the user pick a folder and hands it on once it exists and has passed a write test. A dialog
 * fills its hooks with SetDefaultFolderChoiceHooks in the constructor, calls ChooseWritableFolder
 * on Browse and keeps its old folder when the result is empty. The folder dialog holds the choice
 * twice, in Folder as the chooser's next start and in the disabled field that GetFolder reads.
 */
#include "logging/ui/QTR_FolderSelection.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CUserInput = 12;

} // namespace

// Hooks set by the caller are kept. The default chooser stores the parent pointer, so the parent
// must live as long as the hooks; a dialog that passes itself and owns them meets this.
void SetDefaultFolderChoiceHooks(TFolderChoiceHooks& hooks, QWidget* parent) {
    if (!hooks.ChooseFolder)
        hooks.ChooseFolder = [parent](const std::string& title, const std::string& start) {
            return QFileDialog::getExistingDirectory(parent, QString::fromStdString(title),
                                                     QString::fromStdString(start))
                .toStdString();
        };
    if (!hooks.CanWrite)
        hooks.CanWrite = [](const std::string& folder) { return CheckWritePermission(folder); };
    if (!hooks.Beep) hooks.Beep = [] { QApplication::beep(); };
}

// "/data/logs" becomes "/data/logs/". Empty must stay empty, or "no folder" would turn into "/",
// the root of the file system.
std::string WithTrailingDelimiter(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

std::string ChooseWritableFolder(const TFolderChoiceHooks& hooks, const std::string& title,
                                 const std::string& start, const std::string& owner) {
    const std::string chosen = hooks.ChooseFolder(title, start);
    if (chosen.empty()) return std::string();
    const std::string folder = WithTrailingDelimiter(chosen);
    std::error_code ec;
    // The error_code form reports failure without throwing, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(folder, ec);
    // The write test runs only after creation succeeded. A folder created here stays on disk when
    // the test then fails.
    if (ec || !hooks.CanWrite(folder)) {
        TDebugConf::DebugLogError(CUserInput, owner + ": no write access to " + folder +
                                                  (ec ? " (" + ec.message() + ")" : std::string()));
        hooks.Beep();
        return std::string();
    }
    TDebugConf::DebugLog(CUserInput, owner + ": " + folder);
    return folder;
}

TFormFolderSelection::TFormFolderSelection(QWidget* parent, TFolderChoiceHooks hooks)
    : QDialog(parent), FHooks(std::move(hooks)) {
    SetDefaultFolderChoiceHooks(FHooks, this);
    setObjectName("FormFolderSelection");
    setWindowTitle("Select Folder");

    CaptionPanel = new QFrame(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->hide();
    FolderName = new QLineEdit(this);
    FolderName->setObjectName("FolderName");
    // Only the chooser sets the folder: it is created and write-tested there.
    FolderName->setEnabled(false);
    FolderName->setMinimumWidth(360);
    btnBrowse = new QPushButton("Browse ...", this);
    btnBrowse->setObjectName("btnBrowse");
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CaptionPanel);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(FolderName, 1);
    folderRow->addWidget(btnBrowse);
    layout->addLayout(folderRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // The dialog keeps the size its layout asks for, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Sets both copies together; changing just one would let the chooser start somewhere else than the
// folder GetFolder returns.
void TFormFolderSelection::SetFolder(const std::string& folder) {
    Folder = folder;
    FolderName->setText(QString::fromStdString(folder));
}

// Adds the delimiter on reading, so a folder preset without one still comes back with it and can
// differ from Folder.
std::string TFormFolderSelection::GetFolder() const {
    return WithTrailingDelimiter(FolderName->text().toStdString());
}

void TFormFolderSelection::btnBrowseClick() {
    const std::string folder = ChooseWritableFolder(FHooks, "Select Root Folder for Log Files", Folder,
                                                    "TFormFolderSelection.btnBrowseClick");
    if (!folder.empty()) SetFolder(folder);
}
