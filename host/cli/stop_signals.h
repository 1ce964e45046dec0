// SIGINT and SIGTERM as a request to stop: the first one is noted for the command to stop its
// acquisition and finish its files; a second one ends the process at once.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

namespace hostcli {

class StopSignals {
public:
    /// Catches SIGINT and SIGTERM until destroyed. endNow runs on a thread of this object when
    /// a second signal arrives, with that signal's number; it must end the process.
    explicit StopSignals(std::function<void(int)> endNow);
    /// Restores the dispositions that were in place before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// The first signal caught, 0 while none was.
    static int first();

private:
    void watch();

    std::function<void(int)> endNow_;
    int pipe_[2] = {-1, -1};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    std::thread watcher_;
};

}  // namespace hostcli
