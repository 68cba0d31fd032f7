#pragma once

// What the program start decides before the main window exists: the single
// running instance, the expert mode and the accepted version of the
// source-management layer.

#include <string>
#include <vector>

// The executable's full path with its extension replaced by ".lock".
std::string LockFileName(const std::string& exePath);

// The lock file that keeps a second start of the same executable from running.
// The file stays on disk while the program runs and is held with an exclusive
// lock: a file left behind by a crash carries no lock and is taken over.
class TLockFile {
public:
    enum TResult { lfAcquired, lfTakenOver, lfRunning, lfFailed };

    TLockFile() = default;
    // Release.
    ~TLockFile();
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // lfRunning: another process holds the lock; its file is left untouched.
    // lfFailed: the file could not be opened (ErrorNumber says why).
    TResult Acquire(const std::string& fileName);
    // Deletes the file while still holding the lock, then lets the lock go.
    void Release();
    bool Held() const { return FFd >= 0; }

    int ErrorNumber = 0;

private:
    int FFd = -1;
    std::string FFileName;
};

// The key of "QTR_Deploy.ini" that holds the SHA-256 (64 hexadecimal digits) of
// the expert access code; without it the installation's default code applies.
inline constexpr const char* CProfiCodeHashKey = "ExpertAccessCodeSHA256";

// The hash a parameter must match, in lower-case hexadecimal. A value of the key
// that is no SHA-256 gives an empty text: then no parameter matches. ErrorText
// says so.
std::string ReadProfiCodeHash(const std::string& deployFile, std::string& errorText);

// Expert mode: the executable's file name contains "Profi" (exact case), or a
// parameter as a whole has the given hash. Parameters are compared by their hash
// in constant time and never logged.
bool IsProfiMode(const std::string& exeFileName, const std::vector<std::string>& params,
                 const std::string& codeHashHex);

inline constexpr const char* CMinLibraryVersion = "20.2.0";
// At least 20.2.0 by the text before the first blank, with all three parts
// present at 20.2; a part that is no number rejects it.
bool IsLibraryVersionOK(const std::string& dllInfo);
