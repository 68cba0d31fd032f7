/*
 * Holds the checks made at program start: a lock file for a single instance, the test for expert
 * mode and the minimum library version. The lock is a flock on an open descriptor, so the system
 * drops it when the process ends, however it ends. For expert mode, ReadProfiCodeHash supplies the
 * hash that IsProfiMode compares with the hash of each parameter.
 */
#include "app/QTR_StartChecks.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/App_Settings.h"

namespace {

// The hash of the installation's default access code; the code itself is not
// kept in the program.
constexpr const char* CDefaultProfiCodeHash =
    "ac08e8b8cc7cefa6f970f534213326987d410463c0940d0b0572275780bd8026";

std::string Sha256Hex(const std::string& text) {
    const QByteArray hash = QCryptographicHash::hash(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return hash.toHex().toStdString();
}

// Gathers the differences of all characters instead of stopping at the first, so the time does not
// tell how many matched. Only a difference in length returns early.
bool EqualInConstantTime(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A whole decimal number, nothing before or after it.
bool ParseNumber(const std::string& text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Compares device and inode, which identify a file whatever its name. A name that no longer exists
// counts as a different file.
bool SameFile(int fd, const std::string& fileName) {
    struct stat open {};
    struct stat named {};
    if (fstat(fd, &open) != 0 || stat(fileName.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

// Only the last extension is replaced: "/opt/app" gives "/opt/app.lock", but "/opt/app-1.2" gives
// "/opt/app-1.lock".
std::string LockFileName(const std::string& exePath) {
    return std::filesystem::path(exePath).replace_extension(".lock").string();
}

TLockFile::~TLockFile() {
    Release();
}

TLockFile::TResult TLockFile::Acquire(const std::string& fileName) {
    Release();
    // A previous holder may delete the file between our open and our lock; the
    // lock then sits on a file nobody else sees, so it is taken again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        // Must be asked before open, which creates the file; it later tells a leftover file from a
        // new one.
        const bool existed = std::filesystem::exists(fileName, ec);
        // O_CLOEXEC keeps a program started from here from inheriting the descriptor, and with it
        // the lock.
        const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            ErrorNumber = errno;
            return lfFailed;
        }
        // LOCK_NB makes a second start fail at once with EWOULDBLOCK instead of waiting for the
        // first to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ErrorNumber = errno;
            ::close(fd);
            if (ErrorNumber == EWOULDBLOCK) return lfRunning;
            return lfFailed;
        }
        if (!SameFile(fd, fileName)) {
            ::close(fd);
            continue;
        }
        // A failed truncation is only noted in ErrorNumber; the lock is held all the same.
        if (::ftruncate(fd, 0) != 0) ErrorNumber = errno;
        FFd = fd;
        FFileName = fileName;
        return existed ? lfTakenOver : lfAcquired;
    }
    ErrorNumber = EAGAIN;
    return lfFailed;
}

// Unlinking comes before closing: the other way round, a new process could lock the file in
// between and then lose its name. Without a held lock nothing happens, so repeated calls do no
// harm.
void TLockFile::Release() {
    if (FFd < 0) return;
    ::unlink(FFileName.c_str());
    ::close(FFd);
    FFd = -1;
}

std::string ReadProfiCodeHash(const std::string& deployFile, std::string& errorText) {
    errorText.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(deployFile, ec)) return CDefaultProfiCodeHash;
    TAppSettings deployment;
    deployment.LoadFromFile(deployFile);
    if (deployment.IndexOfName(CProfiCodeHashKey) < 0) return CDefaultProfiCodeHash;
    std::string value = deployment.ReadString(CProfiCodeHashKey, "");
    if (!IsSha256Hex(value)) {
        errorText = std::string(CProfiCodeHashKey) + " of " + deployFile +
                    " is no SHA-256 in hexadecimal: no access code is accepted";
        return std::string();
    }
    // Sha256Hex yields lower-case digits and the comparison is exact, so upper-case input has to
    // be folded.
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
}

bool IsProfiMode(const std::string& exeFileName, const std::vector<std::string>& params,
                 const std::string& codeHashHex) {
    // The name is tested first, so it counts even when the hash is empty.
    if (exeFileName.find("Profi") != std::string::npos) return true;
    if (codeHashHex.empty()) return false;
    bool found = false;
    // Every parameter is hashed and compared, even after a match.
    for (const std::string& param : params)
        found |= EqualInConstantTime(Sha256Hex(param), codeHashHex);
    return found;
}

// "20.2.0 x" and "21" pass, "20.2" and "20.1.9" fail, and "20.3" passes without a third part.
// Parts after the third are not looked at.
bool IsLibraryVersionOK(const std::string& dllInfo) {
    const std::string version = dllInfo.substr(0, dllInfo.find(' '));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    int numbers[3] = {0, 0, 0};
    const std::size_t count = std::min<std::size_t>(parts.size(), 3);
    for (std::size_t i = 0; i < count; ++i)
        if (!ParseNumber(parts[i], numbers[i])) return false;
    const int major = numbers[0];
    if (major > 20) return true;
    if (major < 20 || count < 2) return false;
    if (numbers[1] >= 3) return true;
    // from_chars accepts a minus sign, so "20.2.-1" is parsed and must be turned down here.
    return numbers[1] == 2 && count == 3 && numbers[2] >= 0;
}
