// A program starts from the settings file a program with a simulator source,
// its windows, a log definition and clock warnings saved, with its numbers
// damaged one at a time: the start goes on, the damaged number leaves one error
// line and reads as its default, and every other value comes back as it was.

#include <QDialog>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/ClockAlarmDefs.h"
#include "logging/App_LogDefinition.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/Notifications.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"

namespace {

using TLines = std::vector<std::string>;

TLines SplitLines(const std::string& text) {
    TLines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string Joined(const TLines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A program started from the given file, ended when the object goes.
class TProgram {
public:
    // Folder is the program folder the lines were saved in; its paths move to this one's.
    // A version line, when given, goes first instead of the current version's.
    explicit TProgram(const TLines& lines, const std::string& folder = std::string(),
                      const std::string& versionLine = std::string())
        : FFrom(folder) {
        Multi_Initialize();
        TLines moved = lines;
        if (!folder.empty())
            for (std::string& line : moved)
                line = Replaced(line, folder, App.Folder.Dir());
        // LoadSettings puts its own version line first; the file's one then never matches.
        App.LoadSettings(Joined(moved));
        if (!versionLine.empty()) {
            App.Folder.Write("QTR_App_64.ini", versionLine + "\n" + Joined(moved));
            Settings = std::make_unique<TQTRSettings>(App.Folder.File("QTR_App_64.ini"));
        }
        Loaded = Settings->Count();
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog&) {
            ++Asked;
            return int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Forms->MainForm->LosGehts();
    }
    ~TProgram() {
        Forms.reset();
        Multi_Finalize();
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    TMainForm& Form() { return *Forms->MainForm; }
    // The file as the program saves it, with the paths of the folder it came from.
    TLines Saved() {
        Form().SaveSettings(true);
        TLines lines = SplitLines(App.Folder.Read("QTR_App_64.ini"));
        if (!FFrom.empty())
            for (std::string& line : lines)
                line = Replaced(line, App.Folder.Dir(), FFrom);
        return lines;
    }
    static std::string Replaced(std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    TAppFolder App{"damage"};
    std::unique_ptr<TAppForms> Forms;
    int Asked = 0;
    // Lines of the store as loaded, before the start read it.
    int Loaded = 0;

private:
    std::string FFrom;
};

std::string KeyOf(const std::string& line) {
    return line.substr(0, line.find('='));
}
std::string ValueOf(const std::string& line) {
    const std::size_t at = line.find('=');
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

bool IsInteger(const std::string& value) {
    std::size_t i = value.size() > 1 && value[0] == '-' ? 1 : 0;
    return i < value.size() &&
           std::all_of(value.begin() + static_cast<std::ptrdiff_t>(i), value.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}
bool IsFloat(const std::string& value) {
    if (value.empty() || IsInteger(value)) return false;
    std::size_t used = 0;
    try {
        std::stod(value, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == value.size();
}

// The settings file of a program that ran a simulator source with the first
// start's windows, an Allan window and a digital-input window, one log
// definition and clock warnings, saved as it closes.
struct TSavedFile {
    TLines Lines;
    std::string Folder;
};
const TSavedFile& RealisticFile() {
    static const TSavedFile file = [] {
        TProgram program({"Debug_LogMain=2", "SessionCount=1", "Session_0_OpenString=DemoData",
                          "Session_0_ConnectionType=" + std::to_string(ctDemoNone)});
        TMainForm& form = program.Form();
        auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        if (!counter) return TSavedFile{};
        form.CreateChildView(vtAllan, counter, false);
        form.CreateChildView(vtDGX, counter, false);
        TLogChannelGroups groups{};
        groups[0][0] = groups[0][2] = groups[1][1] = true;
        auto definition = std::make_unique<TLogDefinition>(
            std::make_unique<TSimpleLogDefinition>(0, 0x5u, false, sscStandard, groups));
        definition->SetFileName(program.App.Folder.File("logs/run, 1=a.txt"));
        definition->SetFileSize(1000000);
        form.MultiSampler->BaseAddDefinition(std::move(definition));
        TClockAlarmDefs& alarms = *counter->GetClockAlarms();
        alarms.SetEps(2, 0.25);
        alarms.SetAlarm(2, true);
        alarms.Repeat = 3;
        alarms.Idle = 7;
        return TSavedFile{program.Saved(), program.App.Folder.Dir()};
    }();
    return file;
}

// Keys whose whole value is one number; switch rows ("0110...") are texts.
std::vector<std::size_t> NumericLines(const TLines& lines) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string value = ValueOf(lines[i]);
        const bool switches = value.size() > 1 && value.find_first_not_of("01") == std::string::npos &&
                              (value[0] == '0' || value.size() >= 6);
        if (KeyOf(lines[i]) != "INI_Version" && !switches && (IsInteger(value) || IsFloat(value)))
            found.push_back(i);
    }
    return found;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts and window types: read as their default they decide which other keys
// are read at all (no window, no scale, no contribution), so the keys they
// govern are not kept by design.
bool Governs(const std::string& key) {
    return EndsWith(key, "Count") || EndsWith(key, "_Id") || key.find("_RangeChannels") != std::string::npos;
}

// Written for the next start, never read: the message window shows no session.
bool NeverRead(const std::string& key) {
    return key == "ViewMessage_Session";
}

const std::string CForms[] = {"", "abc", "1e999", "1234567890123456789012345678901234567890"};

// One start from the file with the given lines damaged: it goes on, each damaged
// key leaves one error line (a float key may take an empty or long value), and
// when Kept is set every other line is saved again as it was.
void StartDamaged(const std::vector<std::pair<std::size_t, std::string>>& damage, bool kept) {
    const TLines& original = RealisticFile().Lines;
    TLines damaged = original;
    std::string version;
    for (const auto& [line, form] : damage) {
        damaged[line] = KeyOf(original[line]) + "=" + form;
        if (KeyOf(original[line]) == "INI_Version") version = damaged[line];
    }
    TProgram program(damaged, RealisticFile().Folder, version);
    EXPECT_FALSE(program.Form().AppCanceled);
    EXPECT_EQ(program.Asked, 0);
    const std::string log = program.App.DebugText();
    std::set<std::size_t> damagedLines;
    for (const auto& [line, form] : damage) {
        damagedLines.insert(line);
        const std::string key = KeyOf(original[line]);
        if (NeverRead(key)) continue;
        const std::string errorLine = ": " + key + "=\"" + form + "\" is damaged";
        std::size_t count = 0;
        for (std::size_t at = log.find(errorLine); at != std::string::npos; at = log.find(errorLine, at + 1))
            ++count;
        if (IsFloat(ValueOf(original[line])) && (form.empty() || form.size() > 10))
            EXPECT_LE(count, 1u) << key << "=" << form;
        else
            EXPECT_EQ(count, 1u) << key << "=" << form;
    }
    if (!kept) return;

    std::map<std::string, std::string> saved;
    for (const std::string& l : program.Saved())
        saved.emplace(KeyOf(l), ValueOf(l));
    std::string changed;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (damagedLines.count(i)) continue;
        const auto found = saved.find(KeyOf(original[i]));
        if (found == saved.end())
            changed += " " + KeyOf(original[i]) + " lost;";
        else if (found->second != ValueOf(original[i]))
            changed += " " + original[i] + " -> " + found->second + ";";
    }
    EXPECT_EQ(changed, "");
}

// A start for every damaged key alone would take minutes in the checking build:
// the keys that govern others are damaged one per start; the rest in two
// interleaved halves per form, the forms rotating over the keys, so that every
// key meets all four forms and every start keeps half the numbers intact.
TEST(SettingsDamage, EachDamagedNumberReadsAsItsDefaultWithOneErrorLineTheRestStays) {
    const TLines& original = RealisticFile().Lines;
    ASSERT_FALSE(original.empty());
    const std::vector<std::size_t> numeric = NumericLines(original);
    ASSERT_GT(numeric.size(), 40u);
    std::vector<std::size_t> governing, plain;
    for (const std::size_t line : numeric)
        (Governs(KeyOf(original[line])) ? governing : plain).push_back(line);

    for (std::size_t k = 0; k < governing.size(); ++k) {
        SCOPED_TRACE(original[governing[k]]);
        StartDamaged({{governing[k], CForms[k % std::size(CForms)]}}, false);
    }
    for (std::size_t round = 0; round < std::size(CForms); ++round) {
        for (std::size_t half = 0; half < 2; ++half) {
            SCOPED_TRACE("round " + std::to_string(round) + ", half " + std::to_string(half));
            std::vector<std::pair<std::size_t, std::string>> damage;
            for (std::size_t k = half; k < plain.size(); k += 2)
                damage.emplace_back(plain[k], CForms[(k / 2 + round) % std::size(CForms)]);
            StartDamaged(damage, true);
        }
    }
}

// The version is read before anything else, by the settings' constructor.
TEST(SettingsDamage, ADamagedIniVersionReadsAsNoneAndTheRestStays) {
    const TLines& original = RealisticFile().Lines;
    const auto version = std::find_if(original.begin(), original.end(),
                                      [](const std::string& line) { return KeyOf(line) == "INI_Version"; });
    ASSERT_NE(version, original.end());
    for (const std::string& form : CForms) {
        SCOPED_TRACE(form);
        StartDamaged({{static_cast<std::size_t>(version - original.begin()), form}}, true);
    }
}

// A count beyond what is stored, in range: the start must not add three keys
// for each missing notification to a store searched line by line.
TEST(SettingsDamage, AHugeNotificationCountStartsWithWhatIsStored) {
    // As the program start builds it: the stored items are checked against it.
    BuildMessageCatalogue();
    struct TFree {
        ~TFree() { FreeMessageCatalogue(); }
    } freeCatalogue;
    TLines lines;
    for (const std::string& line : RealisticFile().Lines)
        if (KeyOf(line).rfind("Notification", 0) != 0) lines.push_back(line);
    lines.push_back("Notification_Count=1");
    lines.push_back("Notification_1=True, 2, -2, 1, -, -, 0");
    lines.push_back("Notification_1_Codes=41");
    lines.push_back("Notification_1_LinesCount=90000");
    lines.push_back("Notification_1_Line1=Counter not reachable");
    int added = 0;
    {
        TProgram plain(lines, RealisticFile().Folder);
        ASSERT_EQ(plain.Form().NotificationList->Count(), 1u);
        added = Settings->Count() - plain.Loaded;
    }
    for (std::string& line : lines)
        if (KeyOf(line) == "Notification_Count") line = "Notification_Count=90000";
    TProgram program(lines, RealisticFile().Folder);
    EXPECT_FALSE(program.Form().AppCanceled);
    EXPECT_EQ(Settings->Count() - program.Loaded, added) << "keys were added for missing notifications";
    const std::vector<TNotification> items = program.Form().NotificationList->Snapshot();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Lines, std::vector<std::string>{"Counter not reachable"});
    EXPECT_NE(program.App.DebugText().find("Notification_Count=90000, but Notification_2 is missing"),
              std::string::npos);
}

} // namespace
