/*
 * Clusters are formatted into a memory stage, which is flushed when the next one might not fit and
 * again at finish. The end offset of each staged cluster is kept so that a short write can be
 * translated into whole clusters. A failed write closes the descriptor, and from then on a
 * negative descriptor means that clusters are only counted.
 */
#include "cluster/cluster_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace brix::cluster {

namespace {

// Big enough that each write moves a lot; small enough to stay in the outer cache.
constexpr std::size_t kStageBytes = std::size_t{1} << 19;

}  // namespace

ClusterFileWriter::ClusterFileWriter(const std::string& path, ClusterFileKind kind)
    : kind_(kind), stage_(new char[kStageBytes]) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    if (kind_ == ClusterFileKind::Csv) {
        std::memcpy(stage_.get(), kClusterCsvHeader.data(), kClusterCsvHeader.size());
        // The header is staged like data, so a file without clusters still gets it at finish.
        staged_ = headerBytes_ = kClusterCsvHeader.size();
    }
}

ClusterFileWriter::~ClusterFileWriter() { finish(); }

void ClusterFileWriter::add(std::span<const Cluster> clusters) {
    // Counted up front, so clusters dropped below show up as unwritten.
    added_ += clusters.size();
    const std::size_t widest =
        kind_ == ClusterFileKind::Csv ? kMaxClusterCsvLineBytes : kClusterRecordBytes;
    for (const Cluster& cluster : clusters) {
        // Reserves the widest possible form, because the formatters do not check bounds.
        if (staged_ + widest > kStageBytes) writeStage();
        // Tested after the flush, which may just have closed the file.
        if (fd_ < 0) return;
        char* const at = stage_.get() + staged_;
        char* const end = kind_ == ClusterFileKind::Csv ? formatClusterCsvLine(at, cluster)
                                                        : storeClusterRecord(at, cluster);
        staged_ = static_cast<std::size_t>(end - stage_.get());
        ends_.push_back(staged_);
    }
}

bool ClusterFileWriter::finish() {
    if (fd_ >= 0) {
        if (staged_ != 0) writeStage();
        if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
        // Makes a repeated call harmless, such as the destructor's after an explicit finish.
        fd_ = -1;
    }
    return error_ == 0 && unwritten() == 0;
}

std::size_t ClusterFileWriter::writeOut(std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd_, stage_.get() + done, bytes - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that stores nothing without an error would loop forever, so it counts as an
            // I/O error.
            error_ = n < 0 ? errno : EIO;
            break;
        }
    }
    return done;
}

void ClusterFileWriter::writeStage() {
    const std::size_t stored = writeOut(staged_);
    if (stored == staged_) {
        written_ += ends_.size();
        fileBytes_ += staged_;
    } else {
        // Counts the ends at or before the stored bytes: with ends 44, 88, 132 and 100 bytes
        // stored, 2 clusters are whole and 88 bytes are kept.
        const auto whole = static_cast<std::size_t>(
            std::upper_bound(ends_.begin(), ends_.end(), stored) - ends_.begin());
        // With no whole cluster, a completely stored header is still kept.
        const std::size_t keep =
            whole != 0 ? ends_[whole - 1] : (stored >= headerBytes_ ? headerBytes_ : 0);
        written_ += whole;
        fileBytes_ += keep;
        // Pipes and devices cannot be cut; they are left as they are.
        if (stored > keep && ::ftruncate(fd_, static_cast<off_t>(fileBytes_)) != 0)
            cutError_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    // After a failure this discards the clusters that did not make it; they remain in the added
    // count.
    staged_ = 0;
    headerBytes_ = 0;
    ends_.clear();
}

}  // namespace brix::cluster
