// `qnhost cluster`: clusters a recorded run (.t3r, .t3p or .t3pa) as the live stream would be.
#pragma once

#include <ostream>
#include <string>

#include "host/cli/cluster_run.h"

namespace hostcli {

/// Why the cluster options cannot be used (settings, files), empty when they can.
std::string checkClusterOptions(const ClusterOptions& options);

/// One line of what a clustered run came to; the problem goes to err. False when not every hit
/// was clustered and stored.
bool reportClusters(const ClusterOptions& options, const ClusterOutcome& outcome, std::ostream& out,
                    std::ostream& err);

/// Returns the exit code: 0 when every hit of input was clustered and every cluster written, 2
/// for options that cannot be used, 1 otherwise.
int clusterFile(const std::string& input, const ClusterOptions& options, std::ostream& out,
                std::ostream& err);

}  // namespace hostcli
