/*
 * Keeps the application's settings in fields that mirror keys of a key-value store, and takes the
 * default mail account from a separate installation file. The TQTRSettings constructor loads the
 * store and fills the fields in a fixed order, because some later keys depend on the number
 * formats read first; afterwards the setters of these fields change field and key together. Log
 * options are also published as unchanging snapshots behind an atomic pointer, so another thread
 * can read them without a lock. Mail accounts are built from prefixed keys, and one without a host
 * counts as none.
 */
#include "core/QTR_Settings.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/AppPaths.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"

std::unique_ptr<TQTRSettings> Settings;

namespace {

constexpr const char* CDeploymentFile = "QTR_Deploy.ini";
constexpr const char* CDefaultPrefix = "eMail_Default_";
constexpr const char* CConfigPrefix = "eMail_Config_";
// A store that reports version 0 is given this number. Older numbered stores keep theirs, and with
// it the Boolean form of "Debug_LogMain".
constexpr std::int32_t CCurrentIniVersion = 7;

// First channel of each nominal frequency key; each key holds four channels.
constexpr std::array<const char*, 6> CNomFreqKeys = {"NomFreq1_4",   "NomFreq5_8",   "NomFreq9_12",
                                                     "NomFreq13_16", "NomFreq17_20", "NomFreq21_24"};

char OtherSeparator(char separator) {
    return separator == '.' ? ',' : '.';
}

// An empty password passes, so an installation without one causes no error entry; other text
// passes only when HexToBytes yields bytes for it.
bool IsEncipheredForm(const std::string& pass) {
    return pass.empty() || !HexToBytes(pass).empty();
}

} // namespace

std::unique_ptr<TEMailServerLogin> TEMailServerLogin::CreateFromSettings(TAppSettings& settings,
                                                                         const std::string& prefix,
                                                                         const std::string& defaultSender) {
    auto login = std::make_unique<TEMailServerLogin>();
    login->Host = settings.ReadString(prefix + "Host", "");
    // Host is read first, so an absent account stops here before the remaining keys are looked at.
    if (login->Host.empty()) throw EMailServerLoginError("EMailServerLogin settings error");
    login->User = settings.ReadString(prefix + "User", "");
    login->Pass = settings.ReadString(prefix + "Pass", "");
    // Without a stored key, authentication is on only when both user and password are present. The
    // default account does not depend on this, because the constructor writes its Auth key
    // beforehand.
    login->Auth = settings.ReadBool(prefix + "Auth", !login->User.empty() && !login->Pass.empty());
    login->Sender = settings.ReadString(prefix + "Sender", defaultSender);
    login->Port = static_cast<std::uint16_t>(settings.ReadIntegerOr(prefix + "Port", 25, 1, 65535));
    return login;
}

void TEMailServerLogin::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    settings.WriteString(prefix + "User", User);
    settings.WriteString(prefix + "Host", Host);
    settings.WriteString(prefix + "Pass", Pass);
    settings.WriteString(prefix + "Sender", Sender);
    settings.WriteInteger(prefix + "Port", Port);
}

TMailDeployment ReadMailDeployment() {
    TMailDeployment result;
    const std::string fileName = GetAppDir() + CDeploymentFile;
    std::error_code ec;
    // The error-code overload returns false instead of throwing, so a path that cannot be examined
    // gives empty values, like a missing file.
    if (!std::filesystem::is_regular_file(fileName, ec)) return result;
    TAppSettings deployment;
    deployment.LoadFromFile(fileName);
    result.Host = deployment.ReadString(std::string(CDefaultPrefix) + "Host", "");
    result.User = deployment.ReadString(std::string(CDefaultPrefix) + "User", "");
    result.Pass = deployment.ReadString(std::string(CDefaultPrefix) + "Pass", "");
    result.Sender = deployment.ReadString("DefaultSenderAddress", "");
    if (!IsEncipheredForm(result.Pass)) {
        // A clear password must never reach the settings file.
        TDebugConf::DebugLogError(0, "ReadMailDeployment: the default mail password of " + fileName +
                                         " is not in enciphered form and is not used");
        result.Pass.clear();
    }
    return result;
}

TQTRSettings::TQTRSettings(const std::string& fileName) : AppDir(GetAppDir()) {
    // LogOptions dereferences its pointer without a check, so a first snapshot must exist before
    // anything else happens.
    PublishLogOptions();
    OwnerOnly = true;
    if (!fileName.empty()) LoadFromFile(fileName);
    if (GetINIVersion() == 0) SetINIVersion(CCurrentIniVersion);

    WinFormatSettings = FormatSettings;
    LogFormatSettings = FormatSettings;
    WinFormatSettings.DecimalSeparator = ReadChar("DecSepWin", WinFormatSettings.DecimalSeparator);
    LogFormatSettings.DecimalSeparator = ReadChar("DecSepLog", LogFormatSettings.DecimalSeparator);
    SetDecSepWin(WinFormatSettings.DecimalSeparator);
    // The field already holds this separator, so SetDecSepLog finds no change and leaves the time
    // format, still empty here, alone. For '.' or ',' it sets the thousand separator and writes
    // the key.
    SetDecSepLog(LogFormatSettings.DecimalSeparator);
    // Every float of this store uses the log separator; the nominal frequencies
    // are written with the window separator and normalised when read.
    FormatSettings = LogFormatSettings;

    LogTimeSourcePHM = ReadBool("LogTimeSourcePHM", false);
    // Must come after the log separator, which the default contains: with ',' it is "YYMMDD
    // HHNNSS,ZZZ".
    LogTimeFormat = ReadString("LogTimeFormat",
                               std::string("YYMMDD HHNNSS") + LogFormatSettings.DecimalSeparator + "ZZZ");
    LogTimeZoneSystem = ReadBool("LogTimeZoneSystem", false);
    PublishLogOptions();
    TempUnit = ReadIntegerOr("TempUnit", 0);
    EMailIsDefault = ReadBool("eMail_isDefault", true);

    // The default account is the installation's; its keys follow it at every start,
    // so an installation without one also clears what an earlier one left.
    FDeployment = ReadMailDeployment();
    const std::string prefix = CDefaultPrefix;
    WriteString(prefix + "Host", FDeployment.Host);
    WriteString(prefix + "Auth", "True");
    WriteString(prefix + "User", FDeployment.User);
    WriteString(prefix + "Pass", FDeployment.Pass);
    try {
        // Reads back the keys just written; Port and Sender are not among them and come from the
        // store or their defaults. With an empty host the exception leaves the default account
        // null.
        EMailDefaultLogin = TEMailServerLogin::CreateFromSettings(*this, prefix, FDeployment.Sender);
    } catch (const EMailServerLoginError&) {
        EMailDefaultLogin.reset();
    }

    GlobalNomFrequ = ReadBool("GlobalNomFrequ", false);
    // Needs FormatSettings in its final state, because its decimal separator decides how the
    // stored texts are parsed.
    ReadNomFreqs();
    const std::string options = ReadString("TestOptions", "00000000");
    TestOptions = 0;
    // Character i sets bit i, so the leftmost character is the lowest bit: "10100000" gives 1 + 4
    // = 5. Characters after the eighth are ignored.
    for (std::size_t i = 0; i < options.size() && i < 8; ++i)
        if (options[i] == '1') TestOptions |= static_cast<std::uint8_t>(1u << i);
}

// From version 7 on the key is a number; before that it is a Boolean, where True means 2 and False
// means 1. Profi picks the default in both forms.
std::int32_t TQTRSettings::GetDebugLogMain() {
    if (IniVersion >= CCurrentIniVersion) return ReadIntegerOr("Debug_LogMain", Profi ? 2 : 1);
    return ReadBool("Debug_LogMain", Profi) ? 2 : 1;
}

void TQTRSettings::SetDebugLogMain(std::int32_t mode) {
    // Files of an older version keep the key as a Boolean; a number there would
    // read back as "False" at the next start.
    if (IniVersion >= CCurrentIniVersion)
        WriteInteger("Debug_LogMain", mode);
    else
        WriteBool("Debug_LogMain", mode == 2);
}

std::string TQTRSettings::GetDebugRootFolder() {
    return ReadString("DebugRootFolder", AppDir + "Debug/");
}

void TQTRSettings::SetDebugRootFolder(const std::string& folder) {
    WriteString("DebugRootFolder", folder);
}

std::string TQTRSettings::GetLogRootFolder() {
    return ReadString("LogRootFolder", AppDir + "Logs/");
}

void TQTRSettings::SetLogRootFolder(const std::string& folder) {
    WriteString("LogRootFolder", folder);
}

void TQTRSettings::SetDecSepWin(char separator) {
    if (separator != '.' && separator != ',') return;
    WinFormatSettings.DecimalSeparator = separator;
    WinFormatSettings.ThousandSeparator = OtherSeparator(separator);
    WriteString("DecSepWin", std::string(1, separator));
}

bool TQTRSettings::SetDecSepLog(char separator) {
    if (separator != '.' && separator != ',') return false;
    const char previous = LogFormatSettings.DecimalSeparator;
    // The old separator is searched before the field changes, and only its first occurrence is
    // replaced. Going from '.' to ',', "YYMMDD HHNNSS.ZZZ" has it at index 13 and becomes "YYMMDD
    // HHNNSS,ZZZ". An equal separator or a format without the old one gives npos.
    const std::size_t at = previous == separator ? std::string::npos : LogTimeFormat.find(previous);
    LogFormatSettings.DecimalSeparator = separator;
    LogFormatSettings.ThousandSeparator = OtherSeparator(separator);
    WriteString("DecSepLog", std::string(1, separator));
    if (at != std::string::npos) {
        LogTimeFormat[at] = separator;
        WriteString("LogTimeFormat", LogTimeFormat);
    }
    // The separator and the time format that carries it, in one snapshot.
    PublishLogOptions();
    return at != std::string::npos;
}

void TQTRSettings::SetLogTimeFormat(const std::string& format) {
    LogTimeFormat = format;
    WriteString("LogTimeFormat", format);
    PublishLogOptions();
}

void TQTRSettings::SetLogTimeSourcePHM(bool value) {
    LogTimeSourcePHM = value;
    WriteBool("LogTimeSourcePHM", value);
    PublishLogOptions();
}

void TQTRSettings::SetLogTimeZoneSystem(bool value) {
    LogTimeZoneSystem = value;
    WriteBool("LogTimeZoneSystem", value);
    PublishLogOptions();
}

void TQTRSettings::PublishLogOptions() {
    auto options = std::make_unique<TLogOptions>();
    options->TimeFormat = LogTimeFormat;
    options->PHMTime = LogTimeSourcePHM;
    options->UTC = LogTimeZoneSystem;
    options->FormatSettings = LogFormatSettings;
    // The release store pairs with the acquire load in LogOptions, so a reader that sees the
    // pointer also sees the filled snapshot. Moving the unique_ptr afterwards changes the owner,
    // not the address.
    FLogOptions.store(options.get(), std::memory_order_release);
    FLogOptionsKept.push_back(std::move(options));
}

const TLogOptions& TQTRSettings::LogOptions() const {
    return *FLogOptions.load(std::memory_order_acquire);
}

void TQTRSettings::SetTempUnit(std::int32_t value) {
    TempUnit = value;
    WriteInteger("TempUnit", value);
}

// The bytes C2 B0 are the degree sign in UTF-8. The literals are split because C and F are
// hexadecimal digits and would otherwise be read as part of the escape.
std::string TQTRSettings::GetTempUnitText() const {
    return TempUnit == 0 ? "\xC2\xB0"
                           "C"
                         : "\xC2\xB0"
                           "F";
}

void TQTRSettings::SetEMailIsDefault(bool value) {
    EMailIsDefault = value;
    WriteBool("eMail_isDefault", value);
}

const TEMailServerLogin* TQTRSettings::GetEMailDefaultLogin() const {
    // An installation without one is a normal state, not an error.
    if (!EMailDefaultLogin)
        TDebugConf::DebugLog(0, "TQTRSettings: no default mail account, the installation gives no host in " +
                                    AppDir + CDeploymentFile);
    return EMailDefaultLogin.get();
}

TEMailServerLogin* TQTRSettings::GetEMailConfigLogin() {
    if (!EMailConfigLogin) {
        try {
            EMailConfigLogin =
                TEMailServerLogin::CreateFromSettings(*this, CConfigPrefix, FDeployment.Sender);
        } catch (const EMailServerLoginError&) {
            EMailConfigLogin.reset();
        }
    }
    return EMailConfigLogin.get();
}

void TQTRSettings::SetEMailConfigLogin(std::unique_ptr<TEMailServerLogin> login) {
    if (!login) return;
    // The previous account is destroyed here, so pointers obtained earlier from
    // GetEMailConfigLogin become invalid.
    EMailConfigLogin = std::move(login);
    EMailConfigLogin->SaveSettings(*this, CConfigPrefix);
}

void TQTRSettings::SetGlobalNomFrequ(bool value) {
    GlobalNomFrequ = value;
    WriteBool("GlobalNomFrequ", value);
}

double TQTRSettings::GetNomFreq(int channel) const {
    if (channel < 1 || channel > static_cast<int>(NomFreq.size())) return 0;
    return NomFreq[static_cast<std::size_t>(channel - 1)];
}

void TQTRSettings::SetNomFreq(int channel, double value) {
    if (channel >= 1 && channel <= static_cast<int>(NomFreq.size()))
        NomFreq[static_cast<std::size_t>(channel - 1)] = value;
    // Also runs for an ignored channel and then rewrites the keys from unchanged values.
    WriteNomFreqs();
}

void TQTRSettings::ReadNomFreqs() {
    for (std::size_t key = 0; key < CNomFreqKeys.size(); ++key) {
        const std::vector<std::string> pieces = SplitToList(ReadString(CNomFreqKeys[key], ""), "; ");
        for (std::size_t k = 0; k < 4; ++k) {
            double value = 0;
            // Missing, empty or unparsable pieces count as 0; the assignment after a failed parse
            // ensures that whatever TryStrToFloat left in value. Normalising comes first because
            // the text carries the window separator, which may differ from the one used for
            // parsing.
            if (k < pieces.size() && !pieces[k].empty() &&
                !TryStrToFloat(NormalizeDecimalSeparator(pieces[k], FormatSettings.DecimalSeparator), value,
                               FormatSettings.DecimalSeparator))
                value = 0;
            // Key 2 with k = 1 fills index 9, which is channel 10, the second of "NomFreq9_12".
            NomFreq[key * 4 + k] = value;
        }
    }
}

// Each value is followed by "; ", the last one too. ReadNomFreqs uses only the first four pieces,
// so the closing separator adds no value.
void TQTRSettings::WriteNomFreqs() {
    for (std::size_t key = 0; key < CNomFreqKeys.size(); ++key) {
        std::string text;
        for (std::size_t k = 0; k < 4; ++k)
            text += StoredFloatText(NomFreq[key * 4 + k], WinFormatSettings.DecimalSeparator) + "; ";
        WriteString(CNomFreqKeys[key], text);
    }
}
