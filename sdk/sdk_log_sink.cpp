#include "sdk/sdk_log_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace brix {

namespace {

std::FILE* openLog(const std::string& path) {
    // O_NONBLOCK: opening a FIFO planted under the name must not wait for a reader; it has no
    // effect on the regular files that pass the check below.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The lock lives as long as this sink. Whoever cannot take it shares the file with a live
    // sink (a throw-away device built while refreshing the list for a readout already listed):
    // it appends, so the live log keeps its lines. O_APPEND keeps every writer at the end.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

std::string logFilePath(std::string_view directory, std::string_view fileName) {
    std::string path(directory);
    if (!path.empty()) path += '/';
    return path.append(fileName);
}

SdkLogSink::SdkLogSink(std::string_view path)
    : file_(path.empty() ? stdout : openLog(std::string(path))) {}

SdkLogSink::~SdkLogSink() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void SdkLogSink::write(const char* text, Severity severity, void* user) noexcept {
    if (severity == BRIX_SEVERITY_CHATTER || user == nullptr) return;
    auto* self = static_cast<SdkLogSink*>(user);
    if (self->file_ == nullptr) return;
    try {
        std::lock_guard lock(self->mutex_);
        if (text != nullptr) std::fputs(text, self->file_);
        std::fflush(self->file_);
    } catch (const std::system_error& e) {
        // The lock failed. Logging must never throw into the SDK's thread: the line is lost,
        // and standard error hears of it once.
        if (!self->lineLostReported_.exchange(true)) {
            std::fprintf(stderr, "SDK log: a line was lost (%s)\n", e.what());
        }
    }
}

}  // namespace brix
