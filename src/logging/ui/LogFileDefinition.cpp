#include "logging/ui/LogFileDefinition.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "data/App_DataManagement.h"
#include "data/IVC_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr const char* CClass = "TFormLogFileDefinition";

constexpr TLogTypeBoxTemplate CPHMBoxes[] = {
    {"cbPhase", "Phase", 0, lboYes, false},
    {"cbFrequency", "Frequency", 1, lboYes, false},
    {"cbPhaseDiff", "Phase Difference ( \xCE\x94 Chan. 1)", 2, lboYes, false},
    {"cbPhasePredecessor", "Phase Difference ( \xCE\x94 Chan. n-1)", 6, lboYes, false},
    {"cbAvgShort", "AvgShort", 8, lboNo, false},
    {"cbAvgLong", "AvgLong", 9, lboNo, false},
    {"cbADEV", "ADEV", 7, lboNo, false},
    {"cbRaw1ms", "Raw Data 1ms", 3, lboExpert, false},
    {"cbPhaseResiduum", "Phase Residual", 15, lboYes, false},
};
constexpr TLogTypeBoxTemplate CSensorBoxes[] = {
    {"cbSensor", "Sensor", 0, lboYes, true},
};
constexpr TLogTypeBoxTemplate CIVCBoxes[] = {
    {"cbIVC", "Time Interval", 4, lboYes, false},
    {"cbIVCdiff", "Interval Difference", 5, lboYes, false},
    {"cbIVCAvgShort", "AvgShort", 8, lboNo, false},
    {"cbIVCAvgLong", "AvgLong", 9, lboNo, false},
};
constexpr TLogTypeBoxTemplate CPHMVirtualBoxes[] = {
    {"cbPhaseResVirtual", "Phase Residual", 10, lboYes, false},
    {"cbADEVVirtual", "ADEV", 13, lboYes, false},
    {"cbFreqAbsVirtual", "Frequency", 11, lboYes, false},
    {"cbFreqRelVirtual", "Relative Frequency", 12, lboYes, false},
    {"cbPhaseDiffVirtual", "Phase Difference ( \xCE\x94 Chan. 1)", 16, lboYes, false},
    {"cbPhasePrevVirtual", "Phase Difference ( \xCE\x94 Chan. n-1)", 17, lboYes, false},
};
constexpr TLogTypeBoxTemplate CIVCVirtualBoxes[] = {
    {"cbIVCVirtual", "Time Interval", 14, lboYes, false},
};

template <std::size_t N> constexpr std::int32_t Count(const TLogTypeBoxTemplate (&)[N]) {
    return static_cast<std::int32_t>(N);
}

constexpr std::array<TLogPanelTemplate, CLogPanelKinds> CTemplates = {{
    {lpkPHM, "PHM_", "gbPHMTypes", "Type:", true, CPHMBoxes, Count(CPHMBoxes), "phmChannels", 6, 4, true,
     true},
    {lpkSensor, "", "gbSensorTypes", "Type:", false, CSensorBoxes, Count(CSensorBoxes), "sensorChannels", 12,
     2, true, false},
    {lpkIVC, "IVC_", "gbIVCTypes", "Type:", true, CIVCBoxes, Count(CIVCBoxes), "ivcChannels", 12, 2, true,
     false},
    {lpkPHMVirtual, "PHMV_", "gbPHMTypesVirtual", "Type:", true, CPHMVirtualBoxes, Count(CPHMVirtualBoxes),
     "phmChannels", 6, 4, true, false},
    {lpkIVCVirtual, "IVCV_", "gbIVCTypesVirtual", "Type:", true, CIVCVirtualBoxes, Count(CIVCVirtualBoxes),
     "ivcChannels", 12, 2, true, false},
}};
static_assert(CTemplates[lpkPHM].Kind == lpkPHM && CTemplates[lpkSensor].Kind == lpkSensor &&
              CTemplates[lpkIVC].Kind == lpkIVC && CTemplates[lpkPHMVirtual].Kind == lpkPHMVirtual &&
              CTemplates[lpkIVCVirtual].Kind == lpkIVCVirtual);

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool IsAverageTag(std::int32_t tag) {
    return tag == 8 || tag == 9;
}

std::string Hex8(std::int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<std::uint32_t>(value));
    return buffer;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

void BlockedCheck(QCheckBox* box, bool on) {
    const bool blocked = box->blockSignals(true);
    box->setChecked(on);
    box->blockSignals(blocked);
}

TOVNSessionItem* AsCounter(TSessionItem* session) {
    return session && session->SessionType == stCounter ? dynamic_cast<TOVNSessionItem*>(session) : nullptr;
}

std::int32_t DataChannels(TDataManagement* data) {
    return data ? data->GetChannelCount() : 0;
}

} // namespace

// ---------------------------------------------------------------- templates

const TLogPanelTemplate& LogPanelTemplate(TLogPanelKind kind) {
    return CTemplates[static_cast<std::size_t>(kind)];
}

bool IsLogBoxOffered(const TLogTypeBoxTemplate& box, bool profiMode) {
    return box.Offer == lboYes || (box.Offer == lboExpert && profiMode);
}

std::string LogPanelPrefix(char letter, TLogPanelKind kind) {
    return std::string(1, letter) + "_" + LogPanelTemplate(kind).NamePart;
}

// ---------------------------------------------------------------- rules

TLogTypeFacts LogTypeFactsOf(TSessionItem* session) {
    TLogTypeFacts facts;
    TOVNSessionItem* counter = AsCounter(session);
    if (!counter) return facts;
    facts.Counter = true;
    facts.PhaseTheoData = counter->HasPhaseTheoData();
    facts.FrequencyData = counter->HasFrequencyData();
    facts.PhaseData = counter->HasPhaseData();
    facts.RawDataMode = counter->IsRawDataMode();
    TOVNSessionItem* ivc = counter->GetIVCSession();
    TIVC_DataManagement* data = ivc && ivc->IVC_DM ? ivc->IVC_DM : counter->IVC_DM;
    facts.IVCChannels = data ? data->GetChannelCount() : 0;
    return facts;
}

bool LogTypeAvailable(const TLogTypeFacts& facts, std::int32_t type) {
    if (!facts.Counter || type < 0) return true;
    switch (type) {
    case 0:
    case 15:
        return facts.PhaseTheoData;
    case 1:
        return facts.FrequencyData;
    case 2:
    case 6:
        return facts.PhaseData;
    case 3:
        return facts.RawDataMode;
    case 4:
        return facts.IVCChannels >= 1;
    case 5:
        return facts.IVCChannels >= 2;
    default:
        return true;
    }
}

std::string LogTypeNames(const std::vector<TLogTypeBoxState>& boxes, bool phmPanel) {
    static constexpr const char* CNames[] = {
        "Phase",     "Freq",     "PhaseDiff", "Raw1ms",   "IVC",   "IVCdiff",    "PhaseDiff", "ADEV",
        nullptr,     nullptr,    "PhaseResV", "FreqAbsV", "FreqRelV", "ADEVV",   "IVCV",      "PhaseRes",
        "PhaseDiffV", "PhaseDiffV"};
    std::string names;
    for (const TLogTypeBoxState& box : boxes) {
        if (!box.Checked || !box.Enabled) continue;
        if (Contains(box.Name, "Sensor")) {
            names += "Sensor";
        } else if (box.Tag == 8) {
            names += phmPanel ? "AvgShort" : "IVCAvgShort";
        } else if (box.Tag == 9) {
            names += phmPanel ? "AvgLong" : "IVCAvgLong";
        } else if (box.Tag >= 0 && box.Tag < static_cast<std::int32_t>(std::size(CNames))) {
            names += CNames[box.Tag];
        }
    }
    return names;
}

std::string AutoLogFileName(const std::string& typeNames, const std::string& sourceLetters,
                            std::int32_t defIndex) {
    if (typeNames.empty() || sourceLetters.empty()) return std::string();
    return typeNames + "_" + sourceLetters + "_" + std::to_string(defIndex + 1) + ".txt";
}

std::string LogPanelNamePrefix(const std::string& panelName) {
    std::size_t length = 2;
    if (Contains(panelName, "PHMV_") || Contains(panelName, "IVCV_"))
        length = 7;
    else if (Contains(panelName, "PHM_") || Contains(panelName, "IVC_"))
        length = 6;
    return panelName.substr(0, std::min(length, panelName.size()));
}

TSimpleLogDefinition LogContribution(const TLogPanelContent& panel) {
    const std::string prefix = LogPanelNamePrefix(panel.PanelName);
    const bool isVirtual = Contains(prefix, "PHMV_") || Contains(prefix, "IVCV_");
    TSimpleLogDefinition simple;
    simple.SessionIndex = panel.SessionIndex;
    simple.SourceCopy = panel.SourceCopy;
    simple.StringClass = isVirtual ? sscVirtual : sscStandard;
    for (const TLogTypeBoxState& box : panel.Boxes) {
        if (!box.Enabled || !box.Checked) continue;
        simple.LogTypes |= 1u << (static_cast<std::uint32_t>(box.Tag) % 32u);
        if (box.Tag == 8)
            simple.StringClass = sscAvgShort;
        else if (box.Tag == 9)
            simple.StringClass = sscAvgLong;
        else if (Contains(box.Name, "cbRaw1ms"))
            simple.StringClass = sscSpecial;
    }
    simple.Enabled[0] = panel.Channels;
    for (std::size_t k = 0; k < panel.DigitalInputs.size() && k < CLogGroupChannels; ++k)
        simple.Enabled[2][k] = panel.DigitalInputs[k];
    return simple;
}

std::string ShortenLogPath(const std::string& path, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(Q(path), Qt::ElideMiddle, std::max(width, 0)).toStdString();
}

// ---------------------------------------------------------------- panels

struct TFormLogFileDefinition::TSourcePanel {
    QFrame* Panel = nullptr;
    TLogPanelKind Kind = lpkPHM;
    std::int32_t ComboPosition = 0;
    std::string Prefix;
    QGroupBox* Types = nullptr;
    std::vector<QCheckBox*> Boxes;
    TOVN_Channels* Grid = nullptr;
    std::vector<QCheckBox*> DigitalInputs;
    std::int32_t Serial = -1;
};

TFormLogFileDefinition::TFormLogFileDefinition(QWidget* parent, TLogDefinitionHooks hooks)
    : QDialog(parent), FHooks(std::move(hooks)) {
    setObjectName("FormLogFileDefinition");
    setWindowTitle(CTitle);
    if (!FHooks.Beep) FHooks.Beep = [] { QApplication::beep(); };
    if (!FHooks.ErrorBox)
        FHooks.ErrorBox = [](const std::string& text, const std::string& caption) { ::ShowErrorBox(text, caption); };
    if (!FHooks.ChooseFile)
        FHooks.ChooseFile = [this](const std::string& folder, const std::string& fileName) {
            QFileDialog chooser(this, "Log File", Q(folder));
            chooser.setObjectName("OpenDialog");
            chooser.setOption(QFileDialog::DontUseNativeDialog);
            chooser.setFileMode(QFileDialog::AnyFile);
            chooser.setNameFilters({"text files (*.txt)", "all files (*)"});
            chooser.selectFile(Q(fileName));
            const int result = RunModal ? RunModal(chooser) : chooser.exec();
            if (result != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::string();
            return chooser.selectedFiles().first().toStdString();
        };

    auto* layout = new QVBoxLayout(this);

    panelSource = new QFrame(this);
    panelSource->setObjectName("panelSource");
    auto* source = new QGridLayout(panelSource);
    source->setContentsMargins(0, 0, 0, 0);
    auto* sourceLabel = new QLabel("Source:", panelSource);
    comboSource = new QComboBox(panelSource);
    comboSource->setObjectName("comboSource");
    comboSource->setMinimumWidth(220);
    btnAdd = new QPushButton("Add", panelSource);
    btnAdd->setObjectName("btnAdd");
    btnRemove = new QPushButton("Remove", panelSource);
    btnRemove->setObjectName("btnRemove");
    cbSourcePHM = new QCheckBox("Phase+Frequency PHM", panelSource);
    cbSourcePHM->setObjectName("cbSourcePHM");
    cbSourcePHMVirtual = new QCheckBox("PHM Virtual", panelSource);
    cbSourcePHMVirtual->setObjectName("cbSourcePHMVirtual");
    cbSourceIVC = new QCheckBox("Interval IVC", panelSource);
    cbSourceIVC->setObjectName("cbSourceIVC");
    cbSourceIVCVirtual = new QCheckBox("IVC Virtual", panelSource);
    cbSourceIVCVirtual->setObjectName("cbSourceIVCVirtual");
    source->addWidget(sourceLabel, 0, 0);
    source->addWidget(comboSource, 0, 1, 1, 2);
    source->addWidget(btnAdd, 0, 3);
    source->addWidget(btnRemove, 0, 4);
    source->addWidget(cbSourcePHM, 1, 1);
    source->addWidget(cbSourcePHMVirtual, 1, 2);
    source->addWidget(cbSourceIVC, 2, 1);
    source->addWidget(cbSourceIVCVirtual, 2, 2);
    source->setColumnStretch(5, 1);
    layout->addWidget(panelSource);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    // The dialog is as wide as its widest panel.
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its height comes from the panels alone (FitHeight).
    ScrollBox1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* panels = new QWidget(ScrollBox1);
    FPanelLayout = new QVBoxLayout(panels);
    FPanelLayout->setContentsMargins(0, 0, 0, 0);
    FPanelLayout->setSpacing(4);
    FPanelLayout->addStretch(1);
    ScrollBox1->setWidget(panels);
    layout->addWidget(ScrollBox1, 1);

    panelFile = new QFrame(this);
    panelFile->setObjectName("panelFile");
    auto* file = new QGridLayout(panelFile);
    file->setContentsMargins(0, 0, 0, 0);
    file->addWidget(new QLabel("Filename:", panelFile), 0, 0);
    editFileName = new QLineEdit(panelFile);
    editFileName->setObjectName("editFileName");
    editFileName->setToolTip("Actual date string yymmdd will be added");
    editFileName->installEventFilter(this);
    file->addWidget(editFileName, 0, 1, 1, 2);
    btnBrowse = new QPushButton("Browse", panelFile);
    btnBrowse->setObjectName("btnBrowse");
    file->addWidget(btnBrowse, 0, 3);

    rgFileDate = new QGroupBox("Name format ", panelFile);
    rgFileDate->setObjectName("rgFileDate");
    FFileDate = new QButtonGroup(this);
    auto* dateLayout = new QVBoxLayout(rgFileDate);
    const char* dates[] = {"Name__Date", "Date__Name"};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QRadioButton(dates[i], rgFileDate);
        button->setObjectName(Q("rgFileDate_" + std::to_string(i)));
        FFileDate->addButton(button, i);
        dateLayout->addWidget(button);
    }
    file->addWidget(rgFileDate, 1, 0, 2, 1);

    rgFileSize = new QGroupBox("Limit file size", panelFile);
    rgFileSize->setObjectName("rgFileSize");
    rgFileSize->setToolTip("At least one log file per day");
    FFileSize = new QButtonGroup(this);
    auto* sizeLayout = new QGridLayout(rgFileSize);
    const char* sizes[] = {"unlimited", "128 MB", "256 MB", "512 MB", "1 GB", "2 GB"};
    for (int i = 0; i < 6; ++i) {
        auto* button = new QRadioButton(sizes[i], rgFileSize);
        button->setObjectName(Q("rgFileSize_" + std::to_string(i)));
        FFileSize->addButton(button, i);
        sizeLayout->addWidget(button, i / 3, i % 3);
    }
    file->addWidget(rgFileSize, 1, 1, 2, 1);

    auto* options = new QVBoxLayout;
    cbFileNameAuto = new QCheckBox("Generate file name automatically", panelFile);
    cbFileNameAuto->setObjectName("cbFileNameAuto");
    cbAddHeader = new QCheckBox("Add Header", panelFile);
    cbAddHeader->setObjectName("cbAddHeader");
    cbEnabled = new QCheckBox("Open immediatly", panelFile);
    cbEnabled->setObjectName("cbEnabled");
    cbSyncTime = new QCheckBox("Sync Time", panelFile);
    cbSyncTime->setObjectName("cbSyncTime");
    for (QCheckBox* box : {cbFileNameAuto, cbAddHeader, cbEnabled, cbSyncTime})
        options->addWidget(box);
    file->addLayout(options, 1, 2, 2, 2);
    file->setColumnStretch(2, 1);
    layout->addWidget(panelFile);

    auto* bottom = new QHBoxLayout;
    labelWarning = new QLabel("Warning: Different PHM Devices", this);
    labelWarning->setObjectName("labelWarning");
    QFont bold = labelWarning->font();
    bold.setBold(true);
    labelWarning->setFont(bold);
    bottom->addWidget(labelWarning);
    bottom->addStretch(1);
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);

    connect(comboSource, &QComboBox::currentIndexChanged, this, [this] { comboSourceChange(); });
    for (QCheckBox* box : {cbSourcePHM, cbSourcePHMVirtual, cbSourceIVC, cbSourceIVCVirtual})
        connect(box, &QCheckBox::clicked, this, [this] { cbSourceClick(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(cbFileNameAuto, &QCheckBox::clicked, this, [this] { cbFileNameAutoClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnEndClick(true); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnEndClick(false); });

    // Form defaults.
    FFileDate->button(0)->setChecked(true);
    FFileSize->button(0)->setChecked(true);
    cbFileNameAuto->setChecked(true);
    cbAddHeader->setChecked(true);
    cbEnabled->setChecked(true);
    cbSyncTime->setChecked(false);
    editFileName->setEnabled(false);
    btnBrowse->setEnabled(false);
    labelWarning->hide();
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(false);
    btnOk->setEnabled(false);

    resize(640, 0);
    BaseClientHeight = layout->sizeHint().height();
    FitHeight();
}

TFormLogFileDefinition::~TFormLogFileDefinition() = default;

QFrame* TFormLogFileDefinition::PanelAt(std::int32_t panel) const {
    if (panel < 0 || panel >= PanelCount()) return nullptr;
    return FPanels[static_cast<std::size_t>(panel)]->Panel;
}

TSessionItem* TFormLogFileDefinition::ComboSession(std::int32_t position) const {
    if (position < 0 || position >= static_cast<std::int32_t>(FComboSessions.size())) return nullptr;
    return FComboSessions[static_cast<std::size_t>(position)];
}

char TFormLogFileDefinition::ComboLetter(std::int32_t position) const {
    TSessionItem* session = ComboSession(position);
    return session ? SessionLetter(session->Index) : '?';
}

bool TFormLogFileDefinition::IsTypeAvailable(TSessionItem* session, std::int32_t columnType) {
    return LogTypeAvailable(LogTypeFactsOf(session), columnType);
}

std::int32_t TFormLogFileDefinition::FileSizeIndex() const {
    return std::max(FFileSize->checkedId(), 0);
}

void TFormLogFileDefinition::SetFileSizeIndex(std::int32_t index) {
    if (QAbstractButton* button = FFileSize->button(index)) button->setChecked(true);
}

bool TFormLogFileDefinition::DateFirst() const {
    return FFileDate->checkedId() == 1;
}

std::int64_t TFormLogFileDefinition::ChosenFileSize() const {
    return TLogDefinition::CFileSizes[static_cast<std::size_t>(
        std::clamp(FileSizeIndex(), 0, static_cast<std::int32_t>(TLogDefinition::CFileSizes.size()) - 1))];
}

bool TFormLogFileDefinition::GetAddHeader() const {
    return cbAddHeader->isChecked();
}

bool TFormLogFileDefinition::GetEnabled() const {
    return cbEnabled->isChecked();
}

// ---------------------------------------------------------------- reset and sessions

void TFormLogFileDefinition::RemoveAllPanels() {
    for (auto& panel : FPanels)
        delete panel->Panel;
    FPanels.clear();
}

void TFormLogFileDefinition::ClearDefinition() {
    RemoveAllPanels();
    LoadedIndex = -1;
    FirstSerial = -1;
    DifferentDevices = false;
    Changed = false;
    HiddenTypeLoaded = false;
    FLoadedDefinition.reset();
    labelWarning->hide();
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(false);
    btnOk->setEnabled(false);
    SourceLetters.clear();
    TypeNames.clear();
    FileName.clear();
    ShowFileName();
    for (QCheckBox* box : {cbSourcePHM, cbSourcePHMVirtual, cbSourceIVC, cbSourceIVCVirtual})
        box->setEnabled(true);
    FitHeight();
}

void TFormLogFileDefinition::SetSessions(TSessionRegistry* registry) {
    std::vector<TSessionItem*> sessions;
    if (registry)
        for (std::int32_t i = 0; i < registry->Count(); ++i)
            sessions.push_back(registry->Get(i));
    SetSessions(sessions);
}

void TFormLogFileDefinition::SetSessions(const std::vector<TSessionItem*>& sessions) {
    RemoveAllPanels();
    FitHeight();
    FComboSessions.clear();
    const bool blocked = comboSource->blockSignals(true);
    comboSource->clear();
    for (TSessionItem* session : sessions) {
        if (!session) continue;
        FComboSessions.push_back(session);
        std::string text(1, SessionLetter(session->Index));
        if (!session->GetFriendlyName().empty()) text += ": " + session->GetFriendlyName();
        comboSource->addItem(Q(text));
    }
    comboSource->setCurrentIndex(comboSource->count() > 0 ? 0 : -1);
    comboSource->blockSignals(blocked);
    btnAdd->setEnabled(true);
    comboSourceChange();
    LoadedIndex = -1;
}

// ---------------------------------------------------------------- choosing and adding sources

void TFormLogFileDefinition::comboSourceChange() {
    TSessionItem* session = ComboSession(comboSource->currentIndex());
    if (!session) {
        btnAdd->setEnabled(false);
        btnRemove->setEnabled(false);
        UpdateOkButton();
        return;
    }
    TOVNSessionItem* counter = AsCounter(session);
    bool checked = false;
    cbSourcePHM->setVisible(counter != nullptr);
    cbSourceIVC->setVisible(counter != nullptr);
    cbSourcePHMVirtual->setVisible(counter && counter->GetVirtualChannelCount() > 0);
    cbSourceIVCVirtual->setVisible(counter && counter->GetIVCVirtualChannelCount() > 0);
    if (counter) {
        cbSourcePHM->setEnabled(counter->HasPHMPart());
        cbSourceIVC->setEnabled(counter->HasIVCPart());
        cbSourcePHMVirtual->setEnabled(true);
        cbSourceIVCVirtual->setEnabled(true);
        for (QCheckBox* box : {cbSourcePHM, cbSourcePHMVirtual, cbSourceIVC, cbSourceIVCVirtual})
            BlockedCheck(box, false);
        if (!cbSourcePHMVirtual->isVisibleTo(this) && !cbSourceIVCVirtual->isVisibleTo(this) &&
            cbSourcePHM->isEnabled() != cbSourceIVC->isEnabled()) {
            BlockedCheck(cbSourcePHM->isEnabled() ? cbSourcePHM : cbSourceIVC, true);
            checked = true;
        }
    }
    if (IsSourceAdded()) {
        btnAdd->setEnabled(false);
        btnRemove->setEnabled(true);
        for (QCheckBox* box : {cbSourcePHM, cbSourcePHMVirtual, cbSourceIVC, cbSourceIVCVirtual})
            box->setEnabled(false);
    } else {
        btnRemove->setEnabled(false);
        btnAdd->setEnabled(checked || !counter);
    }
    UpdateOkButton();
}

void TFormLogFileDefinition::cbSourceClick() {
    btnAdd->setEnabled(cbSourcePHM->isChecked() || cbSourcePHMVirtual->isChecked() ||
                       cbSourceIVC->isChecked() || cbSourceIVCVirtual->isChecked());
}

bool TFormLogFileDefinition::IsSourceAdded() {
    const std::int32_t position = comboSource->currentIndex();
    TSessionItem* session = ComboSession(position);
    if (!session) return false;
    const bool counter = AsCounter(session) != nullptr;
    const std::string own = std::string(1, SessionLetter(session->Index)) + "_";
    for (const auto& panel : FPanels) {
        if (panel->ComboPosition != position) continue;
        const std::string name = panel->Panel->objectName().toStdString();
        if (counter ? (Contains(name, "PHM_") || Contains(name, "IVC_")) : Contains(name, own.c_str()))
            return true;
    }
    return false;
}

void TFormLogFileDefinition::btnAddClick() {
    const std::int32_t position = comboSource->currentIndex();
    TSessionItem* session = ComboSession(position);
    if (!session) return;
    SourceLetters += SessionLetter(session->Index);
    TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".btnAddClick " + SourceLetters);
    if (AsCounter(session)) {
        if (cbSourcePHM->isChecked()) AddSourcePanel(lpkPHM, position);
        if (cbSourcePHMVirtual->isChecked()) AddSourcePanel(lpkPHMVirtual, position);
        if (cbSourceIVC->isChecked()) AddSourcePanel(lpkIVC, position);
        if (cbSourceIVCVirtual->isChecked()) AddSourcePanel(lpkIVCVirtual, position);
    } else {
        AddSourcePanel(lpkSensor, position);
    }
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(true);
    UpdateFileName();
    UpdateOkButton();
}

void TFormLogFileDefinition::AddSourcePanel(TLogPanelKind kind, std::int32_t comboPosition) {
    TSessionItem* session = ComboSession(comboPosition);
    if (!session) return;
    const TLogPanelTemplate& t = LogPanelTemplate(kind);
    const std::string prefix = LogPanelPrefix(SessionLetter(session->Index), kind);
    if (FindPanel(prefix + "Panel")) return;
    TOVNSessionItem* counter = AsCounter(session);

    auto entry = std::make_unique<TSourcePanel>();
    TSourcePanel& p = *entry;
    p.Kind = kind;
    p.ComboPosition = comboPosition;
    p.Prefix = prefix;
    auto name = [&prefix](const std::string& part) { return Q(prefix + part); };

    p.Panel = new QFrame(ScrollBox1->widget());
    p.Panel->setObjectName(name("Panel"));
    p.Panel->setProperty("Tag", comboPosition);
    p.Panel->setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(p.Panel);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(2);

    // The caption strip in the session's colour.
    auto* strip = new QFrame(p.Panel);
    strip->setObjectName(name("PanelCaption"));
    strip->setAutoFillBackground(true);
    QPalette stripPalette = strip->palette();
    stripPalette.setColor(QPalette::Window, ColorToQColor(session->GetColor()));
    strip->setPalette(stripPalette);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(4, 1, 4, 1);
    std::string text = comboSource->itemText(comboPosition).toStdString();
    switch (kind) {
    case lpkPHM:
        text += " - Phase+Frequency PHM";
        break;
    case lpkIVC:
        text += " - Interval IVC";
        break;
    case lpkPHMVirtual:
        text += " - " + session->VirtualDescription;
        break;
    case lpkIVCVirtual:
        text += " - " + (counter ? counter->FIVCVirtualDescription : std::string());
        break;
    case lpkSensor:
        break;
    }
    if (counter) {
        p.Serial = counter->GetSerialNumber();
        text += " (" + Hex8(p.Serial) + ")";
    }
    auto* caption = new QLabel(Q(text), strip);
    caption->setObjectName(name("SourceCaption"));
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, ColorToQColor(ContrastTextColor(session->GetColor())));
    caption->setPalette(captionPalette);
    QFont captionFont = caption->font();
    captionFont.setBold(true);
    caption->setFont(captionFont);
    stripLayout->addWidget(caption);
    stripLayout->addStretch(1);
    outer->addWidget(strip);

    auto* body = new QHBoxLayout;
    outer->addLayout(body);

    // Types.
    p.Types = new QGroupBox(t.TypesCaption, p.Panel);
    p.Types->setObjectName(name("LogTypes"));
    auto* types = new QVBoxLayout(p.Types);
    types->setContentsMargins(4, 2, 4, 2);
    types->setSpacing(1);
    for (std::int32_t i = 0; i < t.BoxCount; ++i) {
        const TLogTypeBoxTemplate& box = t.Boxes[i];
        if (!IsLogBoxOffered(box, ProfiMode)) continue;
        auto* check = new QCheckBox(QString::fromUtf8(box.Caption), p.Types);
        check->setObjectName(name(box.Name));
        check->setProperty("Tag", box.Tag);
        check->setChecked(box.Checked);
        if (counter) check->setEnabled(IsTypeAvailable(session, box.Tag));
        connect(check, &QCheckBox::clicked, this, [this, &p, check] { logTypeClick(p, check); });
        types->addWidget(check);
        p.Boxes.push_back(check);
    }
    types->addStretch(1);
    p.Types->setEnabled(t.TypesEnabled);
    body->addWidget(p.Types);

    // Channels.
    auto* group = new QGroupBox("Channels", p.Panel);
    group->setObjectName(name("ChannelGroup"));
    auto* channels = new QGridLayout(group);
    channels->setContentsMargins(4, 2, 4, 2);
    p.Grid = new TOVN_Channels(group);
    p.Grid->setObjectName(name("Channels"));
    TOVN_ChannelData table;
    std::int32_t count = 0;
    switch (kind) {
    case lpkPHM:
    case lpkSensor:
        table = session->Channels;
        count = DataChannels(session->GetDataManager());
        break;
    case lpkIVC: {
        table = counter ? counter->FIVCChannels : session->Channels;
        TOVNSessionItem* ivc = counter ? counter->GetIVCSession() : nullptr;
        count = ivc && ivc->IVC_DM ? ivc->IVC_DM->GetChannelCount()
                                   : (counter && counter->IVC_DM ? counter->IVC_DM->GetChannelCount() : 0);
        break;
    }
    case lpkPHMVirtual:
        table = session->VirtualChannels;
        count = session->GetVirtualChannelCount();
        break;
    case lpkIVCVirtual:
        table = counter ? counter->FIVCVirtualChannels : session->VirtualChannels;
        count = counter ? counter->GetIVCVirtualChannelCount() : 0;
        break;
    }
    table.Count = count > 0 ? std::min(count, CChannelDataChannels) : CChannelDataChannels;
    table.Enabled.fill(false);
    table.Persist.fill(false);
    table.Selected = 0;
    p.Grid->SetOrientation(coFixed);
    p.Grid->SetColRowCount(t.GridCols, t.GridRows);
    p.Grid->SetHorizontal(t.GridHorizontal);
    p.Grid->SetChannelData(table);
    p.Grid->SetFixedSize(true);
    const int cell = kind == lpkPHM || kind == lpkPHMVirtual ? 22 : CChannelMinCellSize + 3;
    p.Grid->SetCellSize(cell);
    p.Grid->setFixedSize(t.GridCols * cell + 2 * CChannelBorder, t.GridRows * cell + 2 * CChannelBorder);
    p.Grid->OnChannelEnabled = [this, &p](TOVN_Channels*, int n, bool on) { ChannelsChannelEnabled(p, n, on); };
    channels->addWidget(p.Grid, 0, 0, 1, 3);

    // Digital-input cards.
    if (t.DigitalInputs) {
        auto* label = new QLabel("DGXs:", group);
        label->setObjectName(name("Label_2"));
        auto* cards = new QHBoxLayout;
        cards->addWidget(label);
        const std::int32_t present = counter ? counter->FDGXCount.load() : 0;
        for (int k = 1; k <= 4; ++k) {
            auto* card = new QCheckBox(Q("DGX card " + std::to_string(k)), group);
            card->setObjectName(name("DGX_" + std::to_string(k)));
            card->setEnabled(present >= k);
            connect(card, &QCheckBox::clicked, this, [this] {
                Changed = true;
                UpdateOkButton();
            });
            cards->addWidget(card);
            p.DigitalInputs.push_back(card);
        }
        cards->addStretch(1);
        channels->addLayout(cards, 1, 0, 1, 3);
    }

    auto* buttons = new QVBoxLayout;
    for (int i = 0; i < 2; ++i) {
        auto* button = new QPushButton(i == 0 ? "Select All" : "Select None", group);
        button->setObjectName(name("Select_" + std::to_string(i + 1)));
        button->setProperty("Tag", 2 * comboPosition + i);
        connect(button, &QPushButton::clicked, this, [this, &p, i] { btnSelectClick(p, i == 0); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    channels->addLayout(buttons, 0, 3, 2, 1);
    channels->setColumnStretch(2, 1);
    body->addWidget(group, 1);

    // Serial numbers of the counters.
    if (counter) {
        if (FirstSerial == -1) {
            FirstSerial = p.Serial;
        } else if (p.Serial != FirstSerial) {
            DifferentDevices = true;
            labelWarning->show();
        }
    }

    FPanelLayout->insertWidget(FPanelLayout->count() - 1, p.Panel);
    FPanels.push_back(std::move(entry));
    if (TypeNames.empty()) BuildTypeNames(p);
    FitHeight();
}

TFormLogFileDefinition::TSourcePanel* TFormLogFileDefinition::FindPanel(const std::string& name) {
    for (auto& panel : FPanels)
        if (panel->Panel->objectName().toStdString() == name) return panel.get();
    return nullptr;
}

// ---------------------------------------------------------------- file name

std::vector<TLogTypeBoxState> TFormLogFileDefinition::BoxStates(const TSourcePanel& panel) const {
    std::vector<TLogTypeBoxState> states;
    for (QCheckBox* box : panel.Boxes)
        // The box's own state: the sensor's whole group is disabled.
        states.push_back({box->objectName().toStdString(), box->property("Tag").toInt(), box->isChecked(),
                          box->isEnabledTo(panel.Types)});
    return states;
}

void TFormLogFileDefinition::BuildTypeNames(const TSourcePanel& panel) {
    TypeNames = LogTypeNames(BoxStates(panel), panel.Kind == lpkPHM);
    UpdateFileName();
}

void TFormLogFileDefinition::UpdateFileName() {
    // A loaded definition keeps its own name until the panels change.
    const std::string automatic = AutoLogFileName(TypeNames, SourceLetters, DefIndex);
    if (!automatic.empty() && !FLoading) FileName = automatic;
    ShowFileName();
}

void TFormLogFileDefinition::ShowFileName() {
    // While the user may type, the box holds the whole path: a shortened one
    // would make its "..." part of the folder of whatever name is typed.
    const int width = std::max(editFileName->width() - 8, 40);
    FShownText = FileName.empty() ? std::string()
                 : !cbFileNameAuto->isChecked()
                     ? Folder + FileName
                     : ShortenLogPath(Folder + FileName, editFileName->font(), width);
    editFileName->setText(Q(FShownText));
}

bool TFormLogFileDefinition::eventFilter(QObject* watched, QEvent* event) {
    // Only a shown name that the user has not edited follows the box's width.
    if (watched == editFileName && event->type() == QEvent::Resize &&
        editFileName->text().toStdString() == FShownText)
        ShowFileName();
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- clicks

void TFormLogFileDefinition::logTypeClick(TSourcePanel& panel, QCheckBox* box) {
    Changed = true;
    TSessionItem* session = ComboSession(panel.ComboPosition);
    const bool average = IsAverageTag(box->property("Tag").toInt());
    TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".logTypeClick " + box->objectName().toStdString() +
                                         "=" + (box->isChecked() ? "True" : "False"));
    if (box->isChecked()) {
        for (QCheckBox* other : panel.Boxes)
            if (other != box && (average || IsAverageTag(other->property("Tag").toInt())))
                other->setEnabled(false);
    } else if (average) {
        for (QCheckBox* other : panel.Boxes)
            if (other != box) other->setEnabled(IsTypeAvailable(session, other->property("Tag").toInt()));
    } else {
        const bool anyChecked =
            std::any_of(panel.Boxes.begin(), panel.Boxes.end(), [](QCheckBox* b) { return b->isChecked(); });
        if (!anyChecked)
            for (QCheckBox* other : panel.Boxes)
                if (IsAverageTag(other->property("Tag").toInt()))
                    other->setEnabled(IsTypeAvailable(session, other->property("Tag").toInt()));
    }
    if (!FPanels.empty() && FPanels.front().get() == &panel) BuildTypeNames(panel);
    UpdateOkButton();
}

void TFormLogFileDefinition::ChannelsChannelEnabled(TSourcePanel& panel, int channel, bool on) {
    if (on && channel > panel.Grid->GetMaxChannels())
        panel.Grid->SetEnabled(channel, false);
    else
        Changed = true;
    UpdateOkButton();
}

void TFormLogFileDefinition::btnSelectClick(TSourcePanel& panel, bool all) {
    TSessionItem* session = ComboSession(panel.ComboPosition);
    std::int32_t n = 0;
    if (all && session) {
        TOVNSessionItem* counter = AsCounter(session);
        switch (panel.Kind) {
        case lpkPHM:
        case lpkSensor:
            n = DataChannels(session->GetDataManager());
            break;
        case lpkIVC: {
            TOVNSessionItem* ivc = counter ? counter->GetIVCSession() : nullptr;
            n = ivc && ivc->IVC_DM ? ivc->IVC_DM->GetChannelCount() : 0;
            break;
        }
        case lpkPHMVirtual:
        case lpkIVCVirtual:
            n = panel.Grid->GetMaxChannels();
            break;
        }
        if (n <= 0) n = CChannelDataChannels;
    }
    for (int c = 1; c <= CChannelDataChannels; ++c)
        panel.Grid->SetEnabled(c, c <= n);
}

void TFormLogFileDefinition::UpdateOkButton() {
    bool ok = !FPanels.empty();
    for (std::int32_t i = 0; ok && i < PanelCount(); ++i) {
        const TSimpleLogDefinition simple = GetSimpleDefinition(i);
        bool any = false;
        for (std::int32_t g = 1; g <= CLogChannelGroups && !any; ++g)
            any = simple.AnyEnabled(g);
        ok = simple.LogTypes != 0 && any;
    }
    btnOk->setEnabled(ok);
}

TSimpleLogDefinition TFormLogFileDefinition::GetSimpleDefinition(std::int32_t index) {
    if (index < 0 || index >= PanelCount()) return TSimpleLogDefinition();
    const TSourcePanel& panel = *FPanels[static_cast<std::size_t>(index)];
    TLogPanelContent content;
    content.PanelName = panel.Panel->objectName().toStdString();
    TSessionItem* session = ComboSession(panel.ComboPosition);
    if (session) {
        content.SessionIndex = session->Index;
        content.SourceCopy = session->IsCopy;
        TOVNSessionItem* counter = AsCounter(session);
        if (counter && (panel.Kind == lpkIVC || panel.Kind == lpkIVCVirtual)) {
            // Interval data come through the twin copy, unless the session has nothing else.
            if (TOVNSessionItem* ivc = counter->GetIVCSession()) {
                content.SessionIndex = ivc->Index;
                content.SourceCopy = ivc->IsCopy;
            } else {
                content.SourceCopy = true;
            }
        }
    }
    content.Boxes = BoxStates(panel);
    for (int c = 1; c <= CLogGroupChannels; ++c)
        content.Channels[static_cast<std::size_t>(c - 1)] = panel.Grid->GetEnabled(c);
    for (QCheckBox* card : panel.DigitalInputs)
        content.DigitalInputs.push_back(card->isChecked());
    return LogContribution(content);
}

void TFormLogFileDefinition::RecomputeSerials() {
    FirstSerial = -1;
    DifferentDevices = false;
    for (const auto& panel : FPanels) {
        if (!AsCounter(ComboSession(panel->ComboPosition))) continue;
        if (FirstSerial == -1)
            FirstSerial = panel->Serial;
        else if (panel->Serial != FirstSerial)
            DifferentDevices = true;
    }
    labelWarning->setVisible(DifferentDevices);
}

void TFormLogFileDefinition::btnRemoveClick() {
    const std::int32_t position = comboSource->currentIndex();
    TSessionItem* session = ComboSession(position);
    if (!session) return;
    const char letter = SessionLetter(session->Index);
    const bool counter = AsCounter(session) != nullptr;
    bool removedFirst = false;
    for (std::size_t i = FPanels.size(); i-- > 0;) {
        TSourcePanel& panel = *FPanels[i];
        if (panel.ComboPosition != position) continue;
        if (counter == (panel.Kind == lpkSensor)) continue;
        removedFirst = removedFirst || i == 0;
        delete panel.Panel;
        FPanels.erase(FPanels.begin() + static_cast<std::ptrdiff_t>(i));
        Changed = true;
    }
    TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".btnRemoveClick " + std::string(1, letter));
    btnRemove->setEnabled(false);
    btnAdd->setEnabled(false);
    FitHeight();
    SourceLetters.erase(std::remove(SourceLetters.begin(), SourceLetters.end(), letter), SourceLetters.end());
    // The type names follow the first panel.
    if (FPanels.empty()) {
        SourceLetters.clear();
        TypeNames.clear();
        FileName.clear();
    } else if (removedFirst) {
        BuildTypeNames(*FPanels.front());
    }
    RecomputeSerials();
    UpdateFileName();
    comboSourceChange();
}

void TFormLogFileDefinition::btnBrowseClick() {
    const std::string chosen = FHooks.ChooseFile(Folder, FileName);
    if (chosen.empty()) return;
    const std::filesystem::path path(chosen);
    Folder = path.has_parent_path() ? (path.parent_path() / "").string() : Folder;
    const std::string name = path.filename().string();
    if (!name.empty() && name != FileName) {
        FileName = name;
        SourceLetters.clear();
        TypeNames.clear();
    }
    TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".btnBrowseClick " + Folder + FileName);
    ShowFileName();
}

void TFormLogFileDefinition::cbFileNameAutoClick() {
    const bool manual = !cbFileNameAuto->isChecked();
    editFileName->setEnabled(manual);
    btnBrowse->setEnabled(manual);
    ShowFileName();
}

// ---------------------------------------------------------------- building and loading

std::unique_ptr<TLogDefinition> TFormLogFileDefinition::GetLogDefinition() {
    if (FPanels.empty()) return nullptr;
    auto definition = std::make_unique<TLogDefinition>(std::make_unique<TSimpleLogDefinition>(GetSimpleDefinition(0)));
    for (std::int32_t i = 1; i < PanelCount(); ++i)
        definition->AddSimple(std::make_unique<TSimpleLogDefinition>(GetSimpleDefinition(i)));
    definition->AddHeader = cbAddHeader->isChecked();
    definition->Enabled = cbEnabled->isChecked();
    definition->SyncTime = cbSyncTime->isChecked();
    definition->SetFileName(Folder + FileName);
    definition->DifferentDevices = DifferentDevices;
    definition->SetFileSize(ChosenFileSize());
    definition->SetPrependDate(DateFirst());
    LoadedIndex = DefIndex;
    return definition;
}

void TFormLogFileDefinition::SetLogDefinition(std::int32_t index, const TLogDefinition& definition) {
    if (index == LoadedIndex) return;
    ClearDefinition();
    DefIndex = index;
    FLoading = true;
    cbAddHeader->setChecked(definition.AddHeader);
    cbEnabled->setChecked(definition.Enabled);
    cbSyncTime->setChecked(definition.SyncTime);
    std::int32_t size = 0;
    for (std::size_t i = 1; i < TLogDefinition::CFileSizes.size(); ++i)
        if (definition.GetFileSize() == TLogDefinition::CFileSizes[i]) size = static_cast<std::int32_t>(i);
    SetFileSizeIndex(size);
    FFileDate->button(definition.PrependDate ? 1 : 0)->setChecked(true);
    const std::filesystem::path path(definition.GetFileName());
    Folder = path.has_parent_path() ? (path.parent_path() / "").string() : std::string();
    FileName = path.filename().string();

    for (std::int32_t i = 0; i < definition.SimpleCount(); ++i) {
        const TSimpleLogDefinition& c = *definition.GetSimple(i);
        std::int32_t position = -1;
        for (std::size_t k = 0; k < FComboSessions.size() && position < 0; ++k)
            if (FComboSessions[k]->Index == c.SessionIndex) position = static_cast<std::int32_t>(k);
        if (position < 0) {
            TDebugConf::DebugLogError(CUserInput, std::string(CClass) + ".SetLogDefinition: session " +
                                                      std::to_string(c.SessionIndex) + " not found, skipped");
            continue;
        }
        const bool blocked = comboSource->blockSignals(true);
        comboSource->setCurrentIndex(position);
        comboSource->blockSignals(blocked);
        TSessionItem* session = FComboSessions[static_cast<std::size_t>(position)];
        TLogPanelKind kind = lpkSensor;
        if (TOVNSessionItem* counter = AsCounter(session)) {
            const bool isVirtual = c.StringClass == sscVirtual;
            const bool ivc = c.SourceCopy || (counter->HasIVCPart() && !counter->HasPHMPart());
            kind = ivc ? (isVirtual ? lpkIVCVirtual : lpkIVC) : (isVirtual ? lpkPHMVirtual : lpkPHM);
            for (QCheckBox* box : {cbSourcePHM, cbSourcePHMVirtual, cbSourceIVC, cbSourceIVCVirtual})
                BlockedCheck(box, false);
            QCheckBox* boxes[] = {cbSourcePHM, cbSourceIVC, cbSourcePHMVirtual, cbSourceIVCVirtual};
            BlockedCheck(boxes[kind == lpkPHM ? 0 : kind == lpkIVC ? 1 : kind == lpkPHMVirtual ? 2 : 3], true);
        }
        btnAddClick();
        // The panel of this contribution, wherever skipped contributions left it.
        TSourcePanel* panel = FindPanel(LogPanelPrefix(SessionLetter(session->Index), kind) + "Panel");
        if (!panel) continue;
        for (QCheckBox* box : panel->Boxes) {
            const bool on = c.HasLogType(box->property("Tag").toInt());
            box->setChecked(on);
            if (on && !box->isEnabledTo(panel->Types)) HiddenTypeLoaded = true;
        }
        for (int ch = 1; ch <= CLogGroupChannels; ++ch)
            panel->Grid->SetEnabled(ch, c.Enabled[0][static_cast<std::size_t>(ch - 1)]);
        for (std::size_t k = 0; k < panel->DigitalInputs.size(); ++k)
            panel->DigitalInputs[k]->setChecked(c.Enabled[2][k]);
        if (FPanels.front().get() == panel) BuildTypeNames(*panel);
    }
    FLoading = false;
    // A name that is not the automatic one stays until the panels change, as after "Browse".
    if (AutoLogFileName(TypeNames, SourceLetters, DefIndex) != FileName) {
        SourceLetters.clear();
        TypeNames.clear();
    }
    ShowFileName();
    Changed = HiddenTypeLoaded;
    FLoadedDefinition = std::make_unique<TLogDefinition>(definition);
    LoadedIndex = index;
    comboSourceChange();
}

void TFormLogFileDefinition::btnEndClick(bool ok) {
    if (!ok) {
        TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".btnEndClick Cancel");
        done(QDialog::Rejected);
        return;
    }
    // A name typed into the box becomes the log's folder and name.
    std::string folder = Folder;
    std::string name = FileName;
    const std::string typed = editFileName->text().toStdString();
    if (typed != FShownText) {
        const std::filesystem::path path(typed);
        folder = path.has_parent_path() ? (path.parent_path() / "").string() : std::string();
        if (!path.filename().empty()) name = path.filename().string();
    }
    std::error_code ec;
    bool valid = !folder.empty();
    if (valid && !std::filesystem::is_directory(folder, ec)) {
        ec.clear();
        std::filesystem::create_directories(folder, ec);
        valid = !ec && std::filesystem::is_directory(folder, ec);
    }
    valid = valid && CheckWritePermission(folder);
    if (!valid) {
        TDebugConf::DebugLogError(CUserInput, std::string(CClass) + ".btnEndClick invalid path " + folder);
        FHooks.Beep();
        FHooks.ErrorBox("Invalid path " + folder, CTitle);
        editFileName->setFocus();
        return;
    }
    Folder = folder;
    FileName = name;
    if (typed != FShownText) ShowFileName();
    if (FLoadedDefinition) {
        const TLogDefinition& d = *FLoadedDefinition;
        if (cbAddHeader->isChecked() != d.AddHeader || cbEnabled->isChecked() != d.Enabled ||
            Folder + FileName != d.GetFileName() || ChosenFileSize() != d.GetFileSize() ||
            DateFirst() != d.PrependDate || cbSyncTime->isChecked() != d.SyncTime)
            Changed = true;
    }
    TDebugConf::DebugLog(CUserInput, std::string(CClass) + ".btnEndClick Ok " + Folder + FileName +
                                         " Changed=" + (Changed ? "True" : "False"));
    done(QDialog::Accepted);
}

// ---------------------------------------------------------------- height

void TFormLogFileDefinition::FitHeight() {
    int content = 0;
    int widest = 0;
    for (const auto& panel : FPanels) {
        content += panel->Panel->sizeHint().height() + FPanelLayout->spacing();
        widest = std::max(widest, panel->Panel->sizeHint().width());
    }
    ScrollBox1->setMinimumWidth(widest > 0 ? widest + ScrollBox1->verticalScrollBar()->sizeHint().width() : 0);
    int wanted = BaseClientHeight + content;
    if (const QScreen* screen = this->screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        wanted = std::min(wanted, screen->availableGeometry().height() - std::max(frame, 0));
    }
    ScrollBox1->setMinimumHeight(std::max(0, std::min(content, wanted - BaseClientHeight)));
    resize(std::max(width(), minimumSizeHint().width()), std::max(wanted, minimumSizeHint().height()));
}
