/*
 * Turns running totals into one status line that overwrites itself. Each print takes its count
 * either from the hits passed in or, for a raw file, from the file's size, and feeds it to the
 * rate window, so the speed shown depends on how often print is called.
 */
#include "host/cli/progress_line.h"

#include <iomanip>

#include "host/cli/saved_files.h"

namespace hostcli {

double RecentRate::add(Clock::time_point when, std::uint64_t count) {
    samples_.emplace_back(when, count);
    // Keep one sample at or before the window's start, so that the span covers the window.
    while (samples_.size() > 2 && samples_[1].first <= when - window_) samples_.pop_front();
    // With a 1 s window and samples at 0, 0.4, 0.9 and 1.5 s, the first is dropped and the rate
    // spans 0.4 to 1.5 s. Counts must not fall, since the subtraction is unsigned.
    const auto& [since, before] = samples_.front();
    const std::chrono::duration<double> span = when - since;
    return span.count() > 0.0 ? static_cast<double>(count - before) / span.count() : 0.0;
}

// raw_ reads the member file_, as the parameter has been moved from by then; this needs file_
// declared before raw_.
ProgressLine::ProgressLine(Clock::time_point start, double requestedSeconds, std::string file)
    : start_(start),
      requestedSeconds_(requestedSeconds),
      file_(std::move(file)),
      raw_(file_.ends_with("t3r")) {}

void ProgressLine::print(Clock::time_point now, std::uint64_t hits, std::uint64_t dataReady,
                         std::ostream& out, std::optional<ClusterProgress> clusters) {
    const std::chrono::duration<double> elapsed = now - start_;
    const std::uint64_t count = raw_ ? rawPacketsOnDisk(file_) : hits;
    const double rate = rate_.add(now, count);
    out << "\r" << std::fixed << std::setprecision(1) << elapsed.count() << " / "
        << requestedSeconds_ << " s  " << std::setprecision(2) << static_cast<double>(count) / 1e6
        << (raw_ ? " M packets  " : " M hits  ") << rate / 1e6
        << (raw_ ? " Mpackets/s  " : " Mhits/s  ");
    if (!file_.empty()) out << static_cast<double>(bytesOnDisk(file_)) / 1e6 << " MB  ";
    if (clusters) {
        out << static_cast<double>(clusters->clusters) / 1e6 << " M clusters  ";
        if (clusters->lateHits != 0) out << clusters->lateHits << " late  ";
    }
    // The stream belongs to the caller, so its float notation is put back; the precision stays at
    // 2.
    out << dataReady << " DataReady   " << std::defaultfloat << std::flush;
}

}  // namespace hostcli
