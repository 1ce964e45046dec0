// Temporary-file-and-rename writer for configuration files.
#include "config/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace brix::config {
namespace {

[[noreturn]] void ThrowWriteError(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(),
                            "cannot write configuration file \"" + path + "\"");
}

// The file a write to path lands in: renaming over a symbolic link would replace the link
// itself, so follow it (and any chain of links) to its target, which need not exist yet.
std::string FollowLinks(const std::string& path) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;  // as the kernel's own loop limit
    fs::path target = path;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error))) {
            return target.string();
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            ThrowWriteError(error.value(), path);
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    ThrowWriteError(ELOOP, path);
}

// Permission bits of an existing file, which its new contents keep.
std::optional<mode_t> ExistingMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & 07777;
}

// O_EXCL with a per-process counter instead of mkstemp: mkstemp creates mode 0600, while a
// new configuration file should get the ordinary 0666 & ~umask like any other file we write.
int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
    static std::atomic<unsigned> counter{0};
    constexpr int kAttempts = 100;  // stale leftovers of crashed writers are skipped over
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        tempPath = path + ".tmp." + std::to_string(::getpid()) + "." +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        contents.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view contents) {
    const std::string target = FollowLinks(path);
    const std::optional<mode_t> mode = ExistingMode(target);
    std::string tempPath;
    const int fd = CreateTemporaryBeside(target, tempPath);
    if (fd < 0) {
        ThrowWriteError(errno, path);
    }
    int error = 0;
    // Set before any content is written, so a private file's contents are never exposed.
    if ((mode && ::fchmod(fd, *mode) != 0) || !WriteAll(fd, contents) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(tempPath.c_str());
        ThrowWriteError(error, path);
    }
}

}  // namespace brix::config
