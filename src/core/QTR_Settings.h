#pragma once

// The application settings file: number formats for windows and log files, log
// time format and source, debug and log folders, the nominal frequencies of the 24
// channels and the two mail accounts of the notifications. Other parts read and
// write their own keys in the same store.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/App_Settings.h"

// One SMTP account as kept in a settings store under a key prefix. The password
// is kept only in its enciphered hexadecimal form (Pass); the clear form stays
// empty until the mail cipher deciphers it.
class TEMailServerLogin {
public:
    std::string Host;
    std::string User;
    std::string ClearPassword;
    bool Auth = false;
    std::string Pass;
    std::string Sender;
    // SMTP port; accounts stored without one use 25.
    std::uint16_t Port = 25;

    // Reads Host, User, Pass, Auth, Sender and Port in this order, adding missing keys
    // with their defaults. An empty host throws EMailServerLoginError right after
    // it was read.
    static std::unique_ptr<TEMailServerLogin>
    CreateFromSettings(TAppSettings& settings, const std::string& prefix, const std::string& defaultSender);
    // Writes User, Host, Pass, Sender and Port; never Auth, which keeps its first value.
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;
};

class EMailServerLoginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the installation gives for the default mail account: the keys
// "eMail_Default_Host", "eMail_Default_User", "eMail_Default_Pass" (enciphered,
// hexadecimal) and "DefaultSenderAddress" of the file "QTR_Deploy.ini" beside the
// executable. Nothing of it is built in; a missing file gives empty values.
struct TMailDeployment {
    std::string Host;
    std::string User;
    std::string Pass;
    std::string Sender;
};
TMailDeployment ReadMailDeployment();

// The options of the measurement log files as one whole. The report thread
// reads them while the user may change them: a published snapshot is never
// changed, so a time format and its decimal separator always belong together.
struct TLogOptions {
    std::string TimeFormat = "YYMMDD HHNNSS.ZZZ";
    bool PHMTime = false;
    bool UTC = false;
    TFormatSettings FormatSettings;
};

class TQTRSettings : public TAppSettings {
public:
    // Loads the file when a name is given and reads the keys held in fields. The
    // file is written readable by its owner only: it holds enciphered passwords.
    explicit TQTRSettings(const std::string& fileName);

    // "Debug_LogMain": 0 no main debug log file, 1 error-log mode, 2 always.
    std::int32_t GetDebugLogMain();
    void SetDebugLogMain(std::int32_t mode);
    std::string GetDebugRootFolder();
    void SetDebugRootFolder(const std::string& folder);
    std::string GetLogRootFolder();
    void SetLogRootFolder(const std::string& folder);

    // Only '.' and ',' change anything.
    void SetDecSepWin(char separator);
    // Only '.' and ','; true when the log time format changed with it.
    bool SetDecSepLog(char separator);
    void SetLogTimeFormat(const std::string& format);
    void SetLogTimeSourcePHM(bool value);
    void SetLogTimeZoneSystem(bool value);
    // The log options as last set through the setters above, for any thread;
    // valid as long as these settings exist.
    const TLogOptions& LogOptions() const;
    void SetTempUnit(std::int32_t value);
    std::string GetTempUnitText() const;
    void SetEMailIsDefault(bool value);

    // The installation's default account, none when the installation gives no
    // host (a log line then says so).
    const TEMailServerLogin* GetEMailDefaultLogin() const;
    // The user's account, built from its keys on first use; none while that fails,
    // and the next call tries again.
    TEMailServerLogin* GetEMailConfigLogin();
    // Takes the account and saves it under "eMail_Config_"; none is ignored.
    void SetEMailConfigLogin(std::unique_ptr<TEMailServerLogin> login);

    void SetGlobalNomFrequ(bool value);
    // Channels 1 to 24; 0 for any other channel.
    double GetNomFreq(int channel) const;
    // Channels 1 to 24 (others are ignored); rewrites all six keys.
    void SetNomFreq(int channel, double value);
    void ReadNomFreqs();
    void WriteNomFreqs();

    std::string AppDir;
    bool EMailIsDefault = true;
    std::unique_ptr<TEMailServerLogin> EMailDefaultLogin;
    std::unique_ptr<TEMailServerLogin> EMailConfigLogin;
    TFormatSettings WinFormatSettings;
    TFormatSettings LogFormatSettings;
    std::int32_t TempUnit = 0;
    std::string LogTimeFormat;
    bool LogTimeSourcePHM = false;
    bool LogTimeZoneSystem = false;
    std::array<double, 24> NomFreq{}; // channel 1 at index 0
    bool GlobalNomFrequ = false;
    std::uint8_t TestOptions = 0;
    // Expert mode, set by the main window before anything reads "Debug_LogMain".
    bool Profi = false;

private:
    // After each change of a log option, on the GUI thread.
    void PublishLogOptions();

    TMailDeployment FDeployment;
    std::atomic<const TLogOptions*> FLogOptions{nullptr};
    // Every snapshot published, kept for readers that still hold one; a few per
    // change the user makes.
    std::vector<std::unique_ptr<const TLogOptions>> FLogOptionsKept;
};

// Created by the program start from the application's name with ".ini" in the
// executable's folder, before any window exists.
extern std::unique_ptr<TQTRSettings> Settings;
