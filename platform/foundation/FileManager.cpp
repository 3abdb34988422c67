#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/foundation/EndedProcessFiles.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

std::atomic<FileManager::WriteObserver> writeObserver{nullptr};

// The failures tests asked for; `anyFailures` spares every write the lock when there are none.
struct FailureRule {
    std::string prefix;
    int err;
    int times;  // negative: every write
};
std::atomic<bool> anyFailures{false};
plat::Mutex& failureLock() {
    static auto* lock = new plat::Mutex;
    return *lock;
}
std::vector<FailureRule>& failureRules() {
    static auto* rules = new std::vector<FailureRule>;
    return *rules;
}

// The write is done: tell the observer, and answer the caller's success.
bool written(const std::string& path) {
    FileManager::noteWrite(path);
    return true;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool report(kx::Ref<kx::Error>* error, int err, bool writing, const std::string& path) {
    if (error) *error = FileManager::errorFor(err, writing, path);
    return false;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A path holding a NUL byte would name only its part before the NUL at the system's calls,
// which may be a file outside any folder check made on the whole: refused everywhere.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// A name in the same folder that no other writer picks.
// Temporary siblings made before this moment belong to a process that is gone.
const struct timespec kProcessStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool madeBeforeThisProcess(const struct stat& st) {
    return st.st_mtim.tv_sec < kProcessStart.tv_sec ||
           (st.st_mtim.tv_sec == kProcessStart.tv_sec && st.st_mtim.tv_nsec < kProcessStart.tv_nsec);
}

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffixDigits = 16;

// A temporary sibling's name, ".<name>.tmp-<writer's process id>-<16 hex digits>" as
// temporarySibling makes it: `writer` is the id, or 0 for a name of the earlier form
// ".<name>.tmp-<16 hex digits>", which names no writer. False for any other name.
bool parseTemporarySiblingName(std::string_view name, pid_t& writer) {
    if (name.size() < 1 + 1 + kTemporaryMark.size() + kTemporarySuffixDigits || name.front() != '.') return false;
    const std::string_view suffix = name.substr(name.size() - kTemporarySuffixDigits);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    std::string_view head = name.substr(0, name.size() - kTemporarySuffixDigits);
    if (head.ends_with(kTemporaryMark)) {
        writer = 0;
        return true;
    }
    if (!head.ends_with('-')) return false;
    head.remove_suffix(1);
    const std::size_t digitsStart = head.find_last_not_of("0123456789") + 1;
    const std::string_view digits = head.substr(digitsStart);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' || !head.substr(0, digitsStart).ends_with(kTemporaryMark) ||
        digitsStart < 1 + 1 + kTemporaryMark.size())
        return false;
    writer = static_cast<pid_t>(std::stol(std::string(digits)));
    return true;
}

// Whether the process that wrote a file has ended: its id is not running, or is this process's
// own while the file was last written before this process started (the id was reused).
bool writerEnded(pid_t writer, const struct stat& st);

std::string temporarySibling(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[48];
    // The writer is named: a later process sweeps the file only once this one has ended, however
    // long the write takes.
    std::snprintf(suffix, sizeof suffix, "%ld-%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(rng()));
    return parentOf(path) + "/." + baseName(path) + std::string(kTemporaryMark) + suffix;
}

// An absolute path without empty, "." or ".." components: its text is its file's name once
// no link lies on the way.
bool isPlainAbsolute(const std::string& path) {
    if (path.size() < 2 || path.front() != '/' || hasNul(path)) return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Opens refusing any link on the way; -1 (errno set) when there is one, or when the kernel
// cannot refuse them.
int openWithoutLinks(const std::string& path, int flags) {
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
#else
    (void)path;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// Makes a rename durable: the folder entry itself is flushed.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool copyTree(const std::string& from, const std::string& to, std::error_code& ec) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

}  // namespace

kx::Ref<kx::Error> FileManager::errorFor(int err, bool writing, const std::string& path) {
    std::int64_t code;
    switch (err) {
        case ENOENT: code = writing ? kNoSuchFileError : kReadNoSuchFileError; break;
        case EACCES:
        case EPERM: code = writing ? kWriteNoPermissionError : kReadNoPermissionError; break;
        case EEXIST: code = kWriteFileExistsError; break;
        case ENOSPC:
        case EDQUOT: code = kWriteOutOfSpaceError; break;
        case EROFS: code = kWriteVolumeReadOnlyError; break;
        case EFBIG: code = writing ? kWriteUnknownError : kReadTooLargeError; break;
        default: code = writing ? kWriteUnknownError : kReadUnknownError; break;
    }
    auto posix = kx::Error::make("NSPOSIXErrorDomain", err, std::string(std::strerror(err)));
    return kx::Error::make("NSCocoaErrorDomain", code,
                           "\"" + path + "\": " + std::strerror(err), posix);
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) {
    struct stat st {};
    if (path.empty() || hasNul(path) || ::stat(path.c_str(), &st) != 0) {
        if (isDirectory) *isDirectory = false;
        return false;
    }
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

namespace {

kx::Date dateOf(const struct timespec& t) {
    return kx::Date::fromUnix(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
}

FileAttributes attributesOf(const struct stat& st) {
    FileAttributes a;
    a.size = static_cast<std::uint64_t>(st.st_size);
    a.isDirectory = S_ISDIR(st.st_mode);
    a.modificationDate = dateOf(st.st_mtim);
    a.accessDate = dateOf(st.st_atim);
    return a;
}

}  // namespace

std::optional<FileAttributes> FileManager::attributesOfItemAtPath(const std::string& path,
                                                                  kx::Ref<kx::Error>* error) {
    struct stat st {};
    if (hasNul(path) || ::stat(path.c_str(), &st) != 0) {
        report(error, hasNul(path) ? EINVAL : errno, false, path);
        return std::nullopt;
    }
    return attributesOf(st);
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        kx::Ref<kx::Error>* error) {
    if (path.empty()) return report(error, ENOENT, true, path);
    if (hasNul(path)) return report(error, EINVAL, true, path);
    // A folder already there is made on a full disk too.
    if (bool isDir = false; !(fileExistsAtPath(path, &isDir) && isDir)) {
        if (const int failure = writeFailureFor(path)) return report(error, failure, true, path);
    }
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), 0755) != 0) return report(error, errno, true, path);
        return true;
    }
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return report(error, errno, true, partial);
    }
    bool isDir = false;
    if (!fileExistsAtPath(path, &isDir) || !isDir) return report(error, EEXIST, true, path);
    return true;
}

// Copies `from` beside `to` and renames the copy into place, so that `to` never appears half
// copied; what is left of a failed copy goes. The error is the copy's or the rename's own (taken
// before the clean-up, whose own result would hide it).
static bool copiedIntoPlace(const std::string& from, const std::string& to, kx::Ref<kx::Error>* error) {
    const std::string temp = temporarySibling(to);
    std::error_code ec;
    int failure = 0;
    if (!copyTree(from, temp, ec)) failure = ec.value() ? ec.value() : EIO;
    else if (::rename(temp.c_str(), to.c_str()) != 0) failure = errno;
    if (!failure) return true;
    fs::remove_all(temp, ec);
    return report(error, failure, true, to);
}

bool FileManager::removeItemAtPath(const std::string& path, kx::Ref<kx::Error>* error) {
    struct stat st {};
    if (hasNul(path)) return report(error, EINVAL, true, path);
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return report(error, path.empty() ? ENOENT : errno, true, path);
    if (const int failure = writeFailureFor(path)) return report(error, failure, true, path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return report(error, ec.value(), true, path);
    return true;
}

bool FileManager::moveItemAtPath(const std::string& from, const std::string& to, kx::Ref<kx::Error>* error) {
    struct stat st {};
    if (hasNul(from)) return report(error, EINVAL, false, from);
    if (hasNul(to)) return report(error, EINVAL, true, to);
    if (::lstat(from.c_str(), &st) != 0) return report(error, errno, false, from);
    if (::lstat(to.c_str(), &st) == 0) return report(error, EEXIST, true, to);
    if (const int failure = writeFailureFor(to)) return report(error, failure, true, to);
    if (::rename(from.c_str(), to.c_str()) == 0) return written(to);
    if (errno != EXDEV) return report(error, errno, true, to);
    // Another file system: copied into place, then the source dropped.
    if (!copiedIntoPlace(from, to, error)) return false;
    std::error_code ec;
    fs::remove_all(from, ec);
    return written(to);
}

bool FileManager::replaceItemAtPath(const std::string& from, const std::string& to, kx::Ref<kx::Error>* error) {
    struct stat st {};
    if (hasNul(from)) return report(error, EINVAL, false, from);
    if (hasNul(to)) return report(error, EINVAL, true, to);
    if (::lstat(from.c_str(), &st) != 0) return report(error, errno, false, from);
    if (const int failure = writeFailureFor(to)) return report(error, failure, true, to);
    if (::rename(from.c_str(), to.c_str()) == 0) return written(to);
    if (errno != EXDEV) return report(error, errno, true, to);
    if (!copiedIntoPlace(from, to, error)) return false;
    std::error_code ec;
    fs::remove_all(from, ec);
    return written(to);
}

bool FileManager::copyItemAtPath(const std::string& from, const std::string& to, kx::Ref<kx::Error>* error) {
    struct stat st {};
    if (hasNul(from)) return report(error, EINVAL, false, from);
    if (hasNul(to)) return report(error, EINVAL, true, to);
    if (::lstat(from.c_str(), &st) != 0) return report(error, errno, false, from);
    if (::lstat(to.c_str(), &st) == 0) return report(error, EEXIST, true, to);
    if (const int failure = writeFailureFor(to)) return report(error, failure, true, to);
    if (!copiedIntoPlace(from, to, error)) return false;
    return written(to);
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                               kx::Ref<kx::Error>* error) {
    DIR* dir = hasNul(path) ? nullptr : ::opendir(path.c_str());
    if (!dir) {
        report(error, hasNul(path) ? EINVAL : errno, false, path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<kx::Data> FileManager::contentsAtPath(const std::string& path, kx::Ref<kx::Error>* error) {
    FileAttributes attributes;
    return contentsAtPath(path, error, attributes);
}

std::optional<kx::Data> FileManager::contentsAtPath(const std::string& path, kx::Ref<kx::Error>* error,
                                                    FileAttributes& attributes, bool keepAccessDate,
                                                    bool (*admit)(const std::string& opened), std::uint64_t limit) {
    int fd = -1;
    // A plain path opened with no link on the way names the file it opened: the check needs
    // no question to the kernel about the name. A link anywhere sends the open the long way.
    bool named = false;
    if (admit && isPlainAbsolute(path)) {
        fd = openWithoutLinks(path, O_RDONLY | O_CLOEXEC | (keepAccessDate ? O_NOATIME : 0));
        if (fd < 0 && keepAccessDate && errno == EPERM) fd = openWithoutLinks(path, O_RDONLY | O_CLOEXEC);
        named = fd >= 0;
    }
    if (fd < 0 && !hasNul(path)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (keepAccessDate ? O_NOATIME : 0));
        // Only the file's owner may ask that; anyone else reads it the usual way.
        if (fd < 0 && keepAccessDate && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        report(error, hasNul(path) ? EINVAL : errno, false, path);
        return std::nullopt;
    }
    if (admit && named && !admit(path)) {
        ::close(fd);
        report(error, EACCES, false, path);
        return std::nullopt;
    }
    if (admit && !named) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char opened[PATH_MAX];
        const ssize_t n = ::readlink(link, opened, sizeof opened);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof opened ||
            !admit(std::string(opened, static_cast<std::size_t>(n)))) {
            ::close(fd);
            report(error, EACCES, false, path);
            return std::nullopt;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        report(error, EISDIR, false, path);
        return std::nullopt;
    }
    attributes = attributesOf(st);
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (S_ISREG(st.st_mode) && size > limit) {
        ::close(fd);
        report(error, EFBIG, false, path);
        return std::nullopt;
    }
    // Read straight into the buffer, sized by the file's length plus room to see its end; a
    // file that grows meanwhile (or reports no length) gets more room as it goes, never more
    // than one byte past the limit (which shows the limit passed).
    const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size > 0 ? size + 1 : 4096, most)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) {
                ::close(fd);
                report(error, EFBIG, false, path);
                return std::nullopt;
            }
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, most)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            report(error, err, false, path);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        // A regular file that gave exactly its length and left the extra byte unfilled has
        // ended: no second read to hear so.
        if (S_ISREG(st.st_mode) && st.st_size > 0 && filled == static_cast<std::size_t>(st.st_size) &&
            filled < bytes.size())
            break;
    }
    ::close(fd);
    if (filled > limit) {
        report(error, EFBIG, false, path);
        return std::nullopt;
    }
    bytes.resize(filled);
    return kx::Data(std::move(bytes));
}

std::optional<kx::Data> FileManager::contentsAtPathWithin(const std::string& path, std::uint64_t limit,
                                                          kx::Ref<kx::Error>* error) {
    FileAttributes attributes;
    return contentsAtPath(path, error, attributes, false, nullptr, limit);
}

bool FileManager::writeData(const kx::Data& data, const std::string& path, bool atomically,
                            kx::Ref<kx::Error>* error, unsigned mode) {
    if (path.empty()) return report(error, ENOENT, true, path);
    if (hasNul(path)) return report(error, EINVAL, true, path);
    if (const int failure = writeFailureFor(path)) return report(error, failure, true, path);
    if (!atomically) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) return report(error, errno, true, path);
        const bool ok = writeAll(fd, data.bytes(), data.size());
        const int err = errno;
        if (::close(fd) != 0 && ok) return report(error, errno, true, path);
        return ok ? written(path) : report(error, err, true, path);
    }

    bool isDir = false;
    if (fileExistsAtPath(path, &isDir) && isDir) return report(error, EISDIR, true, path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporarySibling(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return report(error, errno, true, path);
    }
    if (fd < 0) return report(error, EEXIST, true, path);
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return report(error, err, true, path);
    };
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    if (!writeAll(fd, data.bytes(), data.size())) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return report(error, err, true, path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return report(error, err, true, path);
    }
    syncFolder(parentOf(path));
    return written(path);
}

std::size_t FileManager::removeStaleTemporarySiblings(const std::string& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    // Links are not followed: only what lies in the folder itself is swept.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t writer = 0;
        if (!parseTemporarySiblingName(name, writer)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // A name that names no writer is an earlier version's: it goes when made before this
        // process started, as no writer of this version makes one.
        if (writer ? !writerEnded(writer, st) : !madeBeforeThisProcess(st)) continue;
        if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
        std::error_code removeError;
        if (fs::remove_all(it->path(), removeError) > 0 && !removeError) ++removed;
    }
    return removed;
}

std::size_t removeFilesOfEndedProcesses(const std::string& folder, std::string_view prefix, std::string_view suffix) {
    std::size_t removed = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) continue;
        const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        const std::size_t digits = std::min(rest.find('-'), rest.size());
        if (digits == 0 || digits > 9 ||
            !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(digits),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
        const std::string path = folder + "/" + std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (writerEnded(pid, st) && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace {
bool writerEnded(pid_t writer, const struct stat& st) {
    if (writer <= 0) return madeBeforeThisProcess(st);
    if (writer == ::getpid()) return madeBeforeThisProcess(st);
    return ::kill(writer, 0) != 0 && errno == ESRCH;
}
}  // namespace

void FileManager::setWriteObserver(WriteObserver observer) { writeObserver.store(observer); }

void FileManager::noteWrite(const std::string& path) {
    if (WriteObserver observer = writeObserver.load()) observer(path);
}

void FileManager::failWritesUnder(std::string prefix, int err, int times) {
    std::lock_guard guard(failureLock());
    failureRules().push_back({std::move(prefix), err, times});
    anyFailures.store(true);
}

void FileManager::clearWriteFailures() {
    std::lock_guard guard(failureLock());
    failureRules().clear();
    anyFailures.store(false);
}

int FileManager::writeFailureFor(const std::string& path) {
    if (!anyFailures.load()) return 0;
    std::lock_guard guard(failureLock());
    auto& rules = failureRules();
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (!path.starts_with(it->prefix) || it->times == 0) continue;
        const int err = it->err;
        if (it->times > 0 && --it->times == 0) rules.erase(it);
        anyFailures.store(!rules.empty());
        return err;
    }
    return 0;
}

}  // namespace plat
