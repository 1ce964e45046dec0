// The two cluster files: binary records, or comma-separated text when the name ends in ".csv".
//
// Binary: no header; 44-byte little-endian records, in NumPy terms
//   numpy.dtype([("t", "<i8"), ("x", "<f8"), ("y", "<f8"), ("tot", "<u8"), ("size", "<u8"),
//                ("index", "<u4")])
// CSV: the header line below, then one line per cluster: the earliest time in ns (exact, up to
// four decimals), x and y (the shortest text that reads back as the same double), ToT sum,
// size and smallest matrix index.
#pragma once

#include "cluster/cluster.h"

#include <cstddef>
#include <string_view>

namespace brix::cluster {

enum class ClusterFileKind { Binary, Csv };

inline constexpr std::size_t kClusterRecordBytes = 44;
inline constexpr std::string_view kClusterCsvHeader = "t_ns,x,y,tot,size,index\n";
// The longest line: a time of 20 digits with its sign and fraction, two doubles, two 20-digit
// counts and a 10-digit index, with separators.
inline constexpr std::size_t kMaxClusterCsvLineBytes = 26 + 2 * 24 + 2 * 20 + 10 + 6;

// Csv when the name ends in ".csv" (letter case counts), else Binary.
ClusterFileKind clusterFileKindOf(std::string_view name);

// Each writes one cluster at out and returns the end of what it wrote.
char* storeClusterRecord(char* out, const Cluster& cluster);
char* formatClusterCsvLine(char* out, const Cluster& cluster);

}  // namespace brix::cluster
