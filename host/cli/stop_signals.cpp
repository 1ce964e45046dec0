/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, so that the reaction runs on an ordinary thread
 * and not inside the handler. The handler notes the first signal's number and writes each number
 * to the pipe; the watcher thread blocks on the other end and counts what it reads. The handler
 * reaches the pipe through globals, so only one StopSignals can be in use at a time.
 */
#include "host/cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace hostcli {

namespace {

// The handler may only touch lock-free atomics and write(2).
std::atomic<int> firstSignal{0};
std::atomic<int> wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The byte the destructor sends to end the watcher; signals send their (nonzero) numbers.
constexpr unsigned char kStopWatching = 0;

void onSignal(int signal) {
    // The write below may change errno under the interrupted code.
    const int savedErrno = errno;
    int none = 0;
    // Succeeds only while firstSignal is 0: SIGINT (2) followed by SIGTERM (15) leaves first() at
    // 2.
    firstSignal.compare_exchange_strong(none, signal);
    const auto byte = static_cast<unsigned char>(signal);
    const int fd = wakeFd.load();
    if (fd >= 0) {
        const auto written = ::write(fd, &byte, 1);
        (void)written;  // a full pipe already holds a wake-up
    }
    errno = savedErrno;
}

void writeByte(int fd, unsigned char byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {}
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> endNow) : endNow_(std::move(endNow)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot catch signals");
    firstSignal = 0;
    wakeFd = pipe_[1];
    // The pipe and its reader come before the handlers, so a signal caught at once finds both.
    watcher_ = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
}

// The old dispositions return first; the pipe closes only after the join, as the watcher reads
// from it until then.
StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    wakeFd = -1;
    writeByte(pipe_[1], kStopWatching);
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

int StopSignals::first() { return firstSignal.load(); }

void StopSignals::watch() {
    int caught = 0;
    for (unsigned char byte = 0;;) {
        const auto got = ::read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == kStopWatching) return;
        if (++caught == 1) {
            constexpr char kNotice[] = "qnhost: stopping; a second signal ends at once\n";
            const auto written = ::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
            (void)written;  // only a notice
        } else if (caught == 2) {
            endNow_(byte);
        }
    }
}

}  // namespace hostcli
