// Writes finished clusters to a cluster file (see cluster_file_format.h). Clusters are
// formatted into a stage written in big pieces; a write that falls short is counted to the
// cluster, the file is cut back to its last whole record or line, and nothing more is written.
#pragma once

#include "cluster/cluster.h"
#include "cluster/cluster_file_format.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace brix::cluster {

class ClusterFileWriter {
public:
    // Creates the file, or empties an existing one; a CSV file starts with its header line.
    // error() tells whether it could be opened.
    ClusterFileWriter(const std::string& path, ClusterFileKind kind);
    ClusterFileWriter(const ClusterFileWriter&) = delete;
    ClusterFileWriter& operator=(const ClusterFileWriter&) = delete;
    // Writes what is staged and closes the file.
    ~ClusterFileWriter();

    void add(std::span<const Cluster> clusters);
    // Writes what is staged and closes the file; true when every cluster reached it whole.
    bool finish();

    // Clusters whose record or line reached the file whole.
    std::uint64_t written() const { return written_; }
    // Clusters added but not written, because the file could not be opened or a write fell
    // short.
    std::uint64_t unwritten() const { return added_ - written_; }
    // errno of the open or the write that failed, 0 while all went through.
    int error() const { return error_; }
    // errno of a failed cut back after a short write: the file then ends on a torn record (a
    // pipe or device is never cut, and reads EINVAL here).
    int cutError() const { return cutError_; }

private:
    void writeStage();
    // Writes the first bytes of the stage, all of them unless a write fails; returns how many
    // were stored.
    std::size_t writeOut(std::size_t bytes);

    const ClusterFileKind kind_;
    int fd_ = -1;
    std::unique_ptr<char[]> stage_;
    std::size_t staged_ = 0;  // bytes
    // Where each staged cluster's record or line ends; the header line is not one.
    std::vector<std::size_t> ends_;
    std::size_t headerBytes_ = 0;
    std::uint64_t fileBytes_ = 0;  // whole records and lines written
    std::uint64_t added_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
    int cutError_ = 0;
};

}  // namespace brix::cluster
