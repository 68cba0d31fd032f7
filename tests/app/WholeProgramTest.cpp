// The whole program as a lab user meets it, in a program folder of its own:
// a first start on the simulator, a frequency log, the source served to a
// second program started as a process of its own, a clock warning that reaches
// a local mail server and the popup window, a demo sensor beside the counter,
// and a second start that finds it all again. Every step goes through the
// menus and dialogs; the simulator runs on the test's clock.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ProgramState.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "app/RunningCopy.h"
#include "app/SimulatedProgram.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Settings.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/LogFileDefinition.h"
#include "notify/LocalSmtpServer.h"
#include "notify/Notifications.h"
#include "notify/ui/ClockAlarmForm.h"
#include "notify/ui/QTR_EmailDialogs.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "sensors/QTR_BaseSensorDevice.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/QTR_CounterSession.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/tables/TextSensorWin.h"

namespace {

// Header word of the phase averages every second that the session asks for.
constexpr std::uint16_t CPhaseAverage1s = 0x1900;
// The user message of a clock warning.
constexpr std::int32_t CClockWarning = 41;

// The lines of every file in the folder whose name starts with the stem, the
// files in name order, each line without its line end; CrLf counts the lines
// that ended in carriage return and line feed.
struct TLogText {
    std::vector<std::string> Lines;
    std::size_t CrLf = 0;
    std::vector<std::string> Data() const {
        std::vector<std::string> data;
        for (const std::string& line : Lines)
            if (!line.empty() && line[0] != '#') data.push_back(line);
        return data;
    }
};

TLogText ReadLog(const std::filesystem::path& folder, const std::string& stem) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(stem, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    TLogText log;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                ++log.CrLf;
            }
            log.Lines.push_back(line);
        }
    }
    return log;
}

// A data line of a frequency log of two channels: the time text, the sync
// column and two frequency fields.
struct TFrequencyLine {
    std::string Time;
    std::string Sync;
    std::string Field1;
    std::string Field2;
};

constexpr std::size_t CTimeWidth = 17; // "YYMMDD HHNNSS,ZZZ"
constexpr std::size_t CFieldWidth = 22;

bool SplitFrequencyLine(const std::string& line, TFrequencyLine& parts) {
    if (line.size() != CTimeWidth + 2 + 2 * CFieldWidth) return false;
    parts.Time = line.substr(0, CTimeWidth);
    parts.Sync = line.substr(CTimeWidth, 2);
    parts.Field1 = line.substr(CTimeWidth + 2, CFieldWidth);
    parts.Field2 = line.substr(CTimeWidth + 2 + CFieldWidth, CFieldWidth);
    return true;
}

// "YYMMDD HHNNSS,ZZZ" as milliseconds of the calendar (the zone does not matter
// for differences).
std::int64_t TimeTextMs(const std::string& text) {
    std::tm tm{};
    tm.tm_year = 100 + std::stoi(text.substr(0, 2));
    tm.tm_mon = std::stoi(text.substr(2, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(4, 2));
    tm.tm_hour = std::stoi(text.substr(7, 2));
    tm.tm_min = std::stoi(text.substr(9, 2));
    tm.tm_sec = std::stoi(text.substr(11, 2));
    return std::int64_t{::timegm(&tm)} * 1000 + std::stoi(text.substr(14, 3));
}

std::string FrequencyField(double hz, char separator) {
    char text[64];
    std::snprintf(text, sizeof text, "%22.11f", hz);
    std::string field = text;
    std::replace(field.begin(), field.end(), '.', separator);
    return field;
}

// A copy of the log files in the build folder, to look at after the run.
void KeepLog(const std::filesystem::path& folder, const std::string& stem, const std::string& copy) {
    std::ofstream out(QDir::current().filePath(QString::fromStdString(copy)).toStdString(), std::ios::binary);
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(stem, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        out << "==> " << file.filename().string() << "\n" << in.rdbuf();
    }
}

struct TWindowState {
    std::int32_t ViewId;
    std::int32_t Session;
    QRect Bounds;
    bool operator==(const TWindowState&) const = default;
};

void PrintTo(const TWindowState& w, std::ostream* os) {
    *os << "{view " << w.ViewId << ", session " << w.Session << ", " << w.Bounds.x() << "," << w.Bounds.y()
        << " " << w.Bounds.width() << "x" << w.Bounds.height() << "}";
}

struct TNotificationState {
    bool Enabled;
    std::int32_t Mode;
    std::int32_t Source;
    std::vector<std::int32_t> Codes;
    std::string Address;
    bool operator==(const TNotificationState&) const = default;
};

void PrintTo(const TNotificationState& n, std::ostream* os) {
    *os << "{" << (n.Enabled ? "on" : "off") << ", mode " << n.Mode << ", source " << n.Source << ", codes";
    for (std::int32_t code : n.Codes)
        *os << " " << code;
    *os << ", " << n.Address << "}";
}

class WholeProgram : public TSimulatedProgram {
protected:
    // The widget after a display tick, saved in the build folder for a look.
    QImage SavePng(QWidget& widget, const QString& name) {
        widget.grab();
        Tick();
        const QImage image = widget.grab().toImage();
        image.save(QDir::current().filePath(name), "PNG");
        return image;
    }

    // "None / Demo" with "Demo Data" on a counter, or the sensor type's demo.
    void ChooseDemo(bool sensor) {
        WhenAsked<TFormConnectionSettings>([sensor](TFormConnectionSettings& d) {
            const int wanted = d.ComboSession->findData(sensor ? stSensor : stCounter);
            EXPECT_GE(wanted, 0);
            d.ComboSession->setCurrentIndex(wanted);
            emit d.ComboSession->activated(wanted);
            d.rbNoConnectionDemo->click();
            d.rbDemo->click();
            d.OkBtn->click();
            return d.result();
        });
    }

    static std::vector<TSessionState> Sessions() { return SessionStates(); }
    std::vector<TWindowState> Windows() const {
        std::vector<TWindowState> result;
        for (const TChildItem& item : Form->ChildRegistry().Items()) {
            if (!item.Child || item.ViewId == vtMessage) continue;
            const TSessionItem* session = item.Child->GetSession();
            result.push_back({item.ViewId, session ? session->Index.load() : -1,
                              QRect(item.Child->pos(), item.Child->size())});
        }
        return result;
    }
    std::vector<TNotificationState> MailNotifications() const {
        std::vector<TNotificationState> result;
        for (const TNotification& n : Form->NotificationList->Snapshot())
            if (n.Mode != nmBig) result.push_back({n.Enabled, n.Mode, n.Source, n.Codes, n.Address});
        return result;
    }
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Form->MultiSampler->DefinitionCount(); ++i)
            if (const TLogDefinition* d = Form->MultiSampler->GetLogDefinition(i))
                names.push_back(d->GetFileName() + (d->Enabled ? " on" : " off") +
                                (d->AddHeader ? " header" : ""));
        return names;
    }

    // Simulated seconds until the predicate holds, with real time between
    // them for the other processes; false when the deadline passed first.
    bool RunUntil(const std::function<bool()>& done, const TDeadline& deadline = TDeadline()) {
        return PollUntil(
            [&] {
                if (done()) return true;
                Run(1);
                return false;
            },
            deadline, TPoll::Sleep, std::chrono::milliseconds(50));
    }

    void Connect();
    void LogFrequencies();
    void ServeASecondProgram();
    void ClockWarning();
    void DemoSensor();

    TOVNSessionItem* Demo = nullptr;
    std::string LogName;
    TLocalSmtpServer Smtp;

    std::vector<TSessionState> SessionsBefore;
    std::vector<TWindowState> WindowsBefore;
    std::vector<TNotificationState> NotificationsBefore;
    std::vector<std::string> LogsBefore;
};

void WholeProgram::Connect() {
    EXPECT_EQ(Asked, 1);
    Demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
    ASSERT_NE(Demo, nullptr) << "no session after the first start";
    EXPECT_TRUE(Demo->Connected);
    EXPECT_EQ(Demo->GetOpenString(), "DemoData");
    EXPECT_EQ(Demo->GetFriendlyName(), "Demo PHM");
    std::vector<std::int32_t> ids;
    for (const TChildItem& item : Form->ChildRegistry().Items())
        if (item.Child) {
            ids.push_back(item.ViewId);
            EXPECT_TRUE(item.Child->isVisible()) << item.Child->windowTitle().toStdString();
        }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}));

    // The simulator starts in mode 0; the session's commands switch it to
    // phase averages every second, a few seconds on, which resets the data.
    auto running = [&] { return Demo->PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(*Demo) > 0; };
    for (int second = 0; second < 15 && !running(); ++second) {
        Run(1);
        AwaitDrained(*Demo);
    }
    ASSERT_TRUE(running()) << std::hex << Demo->PHM_DM->GetHeaderWord();
}

void WholeProgram::LogFrequencies() {
    // "Time settings...": the counter's own time in the log.
    WhenAsked<TFormLogTimeFormat>([](TFormLogTimeFormat& d) {
        d.RbPHMTime->click();
        d.btnOk->click();
        return d.result();
    });
    Click("cmdLogTimeSettings");
    ASSERT_TRUE(Settings->LogTimeSourcePHM);

    const std::string folder = Settings->GetLogRootFolder();
    // "Define Log Configuration": source A's counter part, "Frequency",
    // channels 1 and 2, the header on as the dialog offers it.
    WhenAsked<TFormLogFileDefinition>([](TFormLogFileDefinition& d) {
        const bool chosen = ChooseFrequencyOfA(d);
        EXPECT_TRUE(chosen);
        if (!chosen) return int(QDialog::Rejected);
        EXPECT_TRUE(d.cbAddHeader->isChecked());
        EXPECT_TRUE(d.cbEnabled->isChecked());
        d.btnOk->click();
        return d.result();
    });
    Click("cmdLogNewDef");
    ASSERT_GE(Form->MultiSampler->DefinitionCount(), 1);
    const TLogDefinition* defined = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(defined, nullptr);
    LogName = defined->GetFileName();
    EXPECT_EQ(LogName, folder + "Freq_A_1.txt");

    const std::int32_t first = Samples(*Demo);
    Run(12);
    ASSERT_TRUE(AwaitSamples(*Demo, first + 11)) << Samples(*Demo);
    AwaitDrained(*Demo);
    // The report thread hands the samples to the sampler after the data manager.
    TLogText log;
    PollUntil([&] {
        log = ReadLog(folder, "Freq_A");
        return log.Data().size() >= 10;
    });
    ASSERT_GE(log.Data().size(), 10u) << ::testing::PrintToString(log.Lines);
    EXPECT_EQ(log.CrLf, log.Lines.size());

    const std::vector<std::string> header = {
        "#Filename:  " + LogName,
        "#Message:   First create",
        "#Time:      PHM time, time zone local",
        "#",
        "#Source:    [A: Demo PHM]",
        "#Device:    DemoData",
        "#Mode:      Phase Average",
        "#Interval:  1s",
        "#Scrambler: off",
        "#",
        "#",
        "#",
        "#zone local" + std::string(16, ' ') + "Frequency [Hz]" + std::string(22, ' '),
        "#PHM time" + std::string(8, ' ') + " S" + std::string(14, ' ') + "1:PHM_A1" + std::string(14, ' ') + "2:PHM_A2",
    };
    ASSERT_GT(log.Lines.size(), header.size());
    for (std::size_t i = 0; i < header.size(); ++i)
        EXPECT_EQ(log.Lines[i], header[i]) << "line " << i + 1;

    // Every data line: the device time, the sync mark and the frequencies of
    // one sample of the data manager.
    const char separator = Settings->LogFormatSettings.DecimalSeparator;
    std::set<std::pair<std::string, std::string>> samples;
    {
        TDataManagementLock lock(*Demo->PHM_DM);
        const std::int32_t count = std::min(Samples(*Demo), RingSize);
        const std::int32_t newest = TDataManagement::AddRingIndex(Demo->PHM_DM->GetWriteIndex(hsNone), -1);
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t pos = TDataManagement::AddRingIndex(newest, -k);
            samples.insert({FrequencyField(Demo->PHM_DM->GetRingValues(1, pos).Frequency, separator),
                            FrequencyField(Demo->PHM_DM->GetRingValues(2, pos).Frequency, separator)});
        }
    }
    const std::regex time(R"(\d{6} \d{6}[.,]\d{3})");
    std::set<std::string> times;
    for (const std::string& line : log.Data()) {
        TFrequencyLine parts;
        ASSERT_TRUE(SplitFrequencyLine(line, parts)) << "[" << line << "]";
        EXPECT_TRUE(std::regex_match(parts.Time, time)) << line;
        EXPECT_TRUE(times.insert(parts.Time).second) << "time twice: " << line;
        EXPECT_EQ(parts.Sync[0], ' ') << line;
        EXPECT_NE(parts.Sync[1], ' ') << line;
        EXPECT_EQ(samples.count({parts.Field1, parts.Field2}), 1u) << line;
    }
}

void WholeProgram::ServeASecondProgram() {
    // "Run Local Server..." with the port the system chooses.
    WhenAsked<TFormLocalServerSelection>([](TFormLocalServerSelection& d) {
        EXPECT_EQ(d.LocalTcpServerPort->text(), "auto");
        d.cbRunLocalTcpServer->setChecked(true);
        d.OkBtn->click();
        return d.result();
    });
    Click("cmdSourceLocalServer_0");
    ASSERT_TRUE(Demo->RunLocalTcpServer);
    const std::uint16_t port = Demo->LocalTcpServerPort;
    ASSERT_NE(port, 0);

    // The second program: a source on A's server and a frequency log of its
    // own, the counter's time in both.
    TTempFolder second("qtrsecond");
    const std::string remoteLog = second.Dir() + "Freq_Remote.txt";
    second.Write("QTR_App_64.ini", "INI_Version=7\n"
                                   "Debug_LogMain=2\n"
                                   "SessionCount=1\n"
                                   "Session_0_SessionType=0\n"
                                   "Session_0_OpenString=TCP:127.0.0.1:" +
                                       std::to_string(port) +
                                       "\n"
                                       "Session_0_ConnectionType=3\n"
                                       "Session_0_FriendlyName=Remote\n"
                                       "ChildCount=0\n"
                                       "LogTimeSourcePHM=True\n"
                                       "Log_DefsCount=1\n"
                                       "Log_1_AddHeader=True\n"
                                       "Log_1_Enabled=True\n"
                                       "Log_1_FileName=" +
                                       remoteLog +
                                       "\n"
                                       "Log_1_Count=1\n"
                                       "Log_1_Simple1_SessionIndex=0\n"
                                       "Log_1_Simple1_LogTypes=2\n"
                                       "Log_1_Simple1_Enabled1=110000000000000000000000\n");
    TRunningCopy program(second);
    ASSERT_GT(program.Pid(), 0);
    TLogText remote;
    auto enough = [&] {
        remote = ReadLog(second.Dir(), "Freq_Remote");
        return remote.Data().size() >= 6 || !program.Running();
    };
    // Real time for the other program, which starts slowly in a checking build.
    EXPECT_TRUE(RunUntil(enough, TDeadline(CProgramWait)))
        << "six lines of the other program's log within " << CProgramWait.count() << " ms"
        << program.DebugLog();
    ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
    EXPECT_EQ(program.WaitForEnd(), 0) << program.DebugLog();
    remote = ReadLog(second.Dir(), "Freq_Remote");
    KeepLog(second.Dir(), "Freq_Remote", "WholeProgramRemoteLog.txt");
    KeepLog(Settings->GetLogRootFolder(), "Freq_A", "WholeProgramLog.txt");
    ASSERT_GE(remote.Data().size(), 6u) << program.DebugLog();
    EXPECT_NE(std::find(remote.Lines.begin(), remote.Lines.end(), "#Time:      PHM time, time zone local"),
              remote.Lines.end());

    // The same device seconds carry the same frequencies in both logs. Each
    // program counts the device time from its own start of the time base, so
    // the two time texts of a device second stand a whole number of seconds
    // apart, the same for every line.
    AwaitDrained(*Demo);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<std::int64_t, TFrequencyLine> own;
    for (const std::string& line : ReadLog(Settings->GetLogRootFolder(), "Freq_A").Data()) {
        TFrequencyLine parts;
        if (SplitFrequencyLine(line, parts)) own[TimeTextMs(parts.Time)] = parts;
    }
    std::vector<TFrequencyLine> received;
    for (const std::string& line : remote.Data()) {
        TFrequencyLine parts;
        ASSERT_TRUE(SplitFrequencyLine(line, parts)) << "[" << line << "]";
        // The first sample of a receiver has no frequency yet.
        if (parts.Field1.find("---") == std::string::npos) received.push_back(parts);
    }
    ASSERT_GE(received.size(), 4u);
    std::int64_t offset = 0;
    bool found = false;
    for (const auto& [ms, parts] : own)
        if (parts.Field1 == received.front().Field1 && parts.Field2 == received.front().Field2) {
            offset = TimeTextMs(received.front().Time) - ms;
            found = true;
        }
    ASSERT_TRUE(found) << received.front().Time << received.front().Field1;
    EXPECT_EQ(offset % 1000, 0);
    for (const TFrequencyLine& parts : received) {
        const auto it = own.find(TimeTextMs(parts.Time) - offset);
        ASSERT_NE(it, own.end()) << parts.Time;
        EXPECT_EQ(parts.Field1, it->second.Field1) << parts.Time;
        EXPECT_EQ(parts.Field2, it->second.Field2) << parts.Time;
    }
}

void WholeProgram::ClockWarning() {
    ASSERT_TRUE(Smtp.Running()) << "aiosmtpd did not start";
    // "Config Email Server...": the local server, no login.
    WhenAsked<TFormConfigEmailServer>([this](TFormConfigEmailServer& d) {
        d.SetDefaultServer(false);
        d.HostNameInput->setText("127.0.0.1");
        d.PortInput->setText(QString::number(Smtp.Port));
        d.cbAuthNeeded->setChecked(false);
        d.SenderNameInput->setText("lab@lab.example");
        d.btnOk->click();
        return d.result();
    });
    Click("cmdConfigEmailServer");

    // "Email Notifications...": always a mail for clock warnings of every source.
    WhenAsked<TFormEmailNotify2>([](TFormEmailNotify2& d) {
        d.EmailInput->setText("ops@lab.example");
        d.ComboNotify->setCurrentIndex(d.ComboNotify->findText("Always"));
        const std::vector<std::int32_t>& codes = d.SelectedGroup().Codes;
        const auto at = std::find(codes.begin(), codes.end(), CClockWarning);
        if (at == codes.end()) {
            ADD_FAILURE() << "no clock warning in the group";
            return int(QDialog::Rejected);
        }
        d.ClickCode(static_cast<int>(at - codes.begin()));
        d.btnAdd->click();
        d.btnOk->click();
        return d.result();
    });
    Click("cmdEmailNotifications");
    ASSERT_EQ(MailNotifications(),
              (std::vector<TNotificationState>{{true, nmAlways, -1, {CClockWarning}, "ops@lab.example"}}));

    // "Clock Warnings..." of A: channel 1 expects 5 MHz and warns.
    WhenAsked<TFormClockAlarm>([](TFormClockAlarm& d) {
        d.SetCell(1, 1, "5000000");
        if (d.GetCell(3, 1) != "Yes") d.GridSelectCell(3, 1);
        EXPECT_EQ(d.GetCell(3, 1), "Yes");
        d.btnOk->click();
        return d.result();
    });
    Click("cmdSourceClockAlarm_0");

    const auto received = [this] { return !Smtp.Received().empty(); };
    EXPECT_TRUE(RunUntil(received)) << "no mail within " << CLoadedMachineWait.count() << " ms";
    // No second mail for the same warning.
    Run(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> mails = Smtp.Received();
    ASSERT_EQ(mails.size(), 1u);
    std::string subject;
    std::istringstream lines(mails[0]);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Subject: ", 0) == 0) subject = line;
    if (!subject.empty() && subject.back() == '\r') subject.pop_back();
    EXPECT_TRUE(subject.ends_with("Frequency warning on channel 1")) << subject;
    EXPECT_NE(mails[0].find("To: ops@lab.example"), std::string::npos) << mails[0];

    TFormBigMessage& popup = *Form->Forms->FormBigMessage;
    EXPECT_TRUE(popup.isVisible());
    EXPECT_NE(popup.Memo1->toPlainText().toStdString().find("A: Frequency warning on channel 1"),
              std::string::npos)
        << popup.Memo1->toPlainText().toStdString();
    SavePng(popup, "WholeProgramPopup.png");
    popup.BtnOk->click();
}

void WholeProgram::DemoSensor() {
    // "New Source...": the sensor type's demo beside the counter.
    ChooseDemo(true);
    Click("cmdSourceNew");
    auto* sensor = dynamic_cast<TSensorSessionItem*>(GetSession(1));
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetOpenString(), "DemoSensor");
    EXPECT_TRUE(sensor->Connected);
    TTextSensorChild* table = nullptr;
    TGraphicChild* plot = nullptr;
    for (const TChildItem& item : Form->ChildRegistry().Items()) {
        if (!item.Child || item.Child->GetSession() != sensor) continue;
        if (auto* t = dynamic_cast<TTextSensorChild*>(item.Child)) table = t;
        if (auto* g = dynamic_cast<TGraphicChild*>(item.Child)) plot = g;
    }
    ASSERT_NE(table, nullptr);
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->GetGraphicMode(), gmSensor);

    // The sensor polls once a second on its own clock; a few values, bounded.
    const bool enough = PollUntil(
        [&] {
            Tick();
            return sensor->GetSensorDM()->GetSampleCount(-1, hsNone) >= 4;
        },
        TDeadline(), TPoll::Sleep, std::chrono::milliseconds(100));
    ASSERT_TRUE(enough) << "four sensor values within " << CLoadedMachineWait.count() << " ms";
    SavePng(*table, "WholeProgramSensorTable.png");
    ASSERT_EQ(table->DataGrid->RowCount(), 7);
    const std::shared_ptr<TQTR_BaseSensorDevice> device = sensor->GetSensorDevice();
    ASSERT_NE(device, nullptr);
    for (int row = 1; row <= 6; ++row) {
        const QString value = QString::fromStdString(table->DataGrid->Cell(1, row)).trimmed();
        bool number = false;
        value.toDouble(&number);
        if (!number) QString(value).replace(',', '.').toDouble(&number);
        EXPECT_TRUE(number) << row << ": " << value.toStdString();
        EXPECT_EQ(table->DataGrid->Cell(2, row), device->GetChannelUnit(row)) << row;
        EXPECT_FALSE(device->GetChannelUnit(row).empty()) << row;
    }
    SavePng(*plot, "WholeProgramSensorWindowNew.png");
    // The user centres the first channel's scale on the value the table shows.
    const std::string shown = QString::fromStdString(table->DataGrid->Cell(1, 1)).trimmed().toStdString();
    WhenAsked<TFormGraphCenterSensor>([&](TFormGraphCenterSensor& d) {
        d.EditCenterValue->setText(QString::fromStdString(shown));
        d.btnOk->click();
        return d.result();
    });
    auto* center = plot->findChild<QPushButton*>("BtnCenter");
    ASSERT_NE(center, nullptr);
    center->click();
    SavePng(*plot, "WholeProgramSensorWindow.png");
    const QImage drawn = SavePng(*plot->Grafik, "WholeProgramSensorPlot.png");
    // The first channel's curve on its scale now, not clipped at the top or
    // bottom (the few seconds of the sensor stand at the left end of the axis).
    const QImage onScale = drawn.copy(0, drawn.height() / 10, drawn.width(), drawn.height() * 8 / 10);
    EXPECT_GT(CountColors(onScale, {ToQColor(plot->GetChannelData().GetColor(1))})[0], 3);
}

TEST_F(WholeProgram, ConnectLogServeWarnSenseAndStartAgain) {
    ChooseDemo(false);
    const int firstRun = RunProgram(Options([&](TAppForms&) {
        // Closed whatever an assertion ends; the user agrees to end the logging.
        struct TClose {
            TMainForm* Form;
            TRecordingMessageBoxes& Boxes;
            ~TClose() {
                Boxes.Answer = mrYes;
                Form->close();
            }
        } closer{Form, App.Boxes};
        Connect();
        if (HasFatalFailure()) return 0;
        LogFrequencies();
        if (HasFatalFailure()) return 0;
        ServeASecondProgram();
        if (HasFatalFailure()) return 0;
        ClockWarning();
        if (HasFatalFailure()) return 0;
        DemoSensor();
        SessionsBefore = Sessions();
        WindowsBefore = Windows();
        NotificationsBefore = MailNotifications();
        LogsBefore = LogFiles();
        return 0;
    }));
    EXPECT_EQ(firstRun, 0);
    if (HasFatalFailure()) return;
    // The one question of the first run, and no error on the way.
    std::vector<std::string> boxes;
    for (const TRecordingMessageBoxes::TCall& call : App.Boxes.Calls)
        boxes.push_back(call.Kind + ": " + call.Text);
    EXPECT_EQ(boxes, std::vector<std::string>{"question: Logging is active\r\nClose application?"});
    EXPECT_EQ(SessionsBefore.size(), 2u);
    EXPECT_EQ(LogsBefore, std::vector<std::string>{LogName + " on header"});

    const int asked = Asked;
    std::vector<TSessionState> sessions;
    std::vector<TWindowState> windows;
    std::vector<TNotificationState> notifications;
    std::vector<std::string> logs;
    const int secondRun = RunProgram(Options([&](TAppForms&) {
        sessions = Sessions();
        windows = Windows();
        notifications = MailNotifications();
        logs = LogFiles();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(secondRun, 0);
    EXPECT_EQ(Asked, asked);
    EXPECT_EQ(sessions, SessionsBefore);
    EXPECT_EQ(windows, WindowsBefore);
    EXPECT_EQ(notifications, NotificationsBefore);
    EXPECT_EQ(logs, LogsBefore);
}

} // namespace
