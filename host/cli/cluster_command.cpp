/*
 * Runs clustering over a finished hit file and turns the result into text and an exit code. The
 * options are checked first, then a ClusterRun follows the input on its own thread until it is
 * told to end, and its outcome is reported. The checks come before the ClusterRun because
 * constructing one already creates the cluster file.
 */
#include "host/cli/cluster_command.h"

#include "host/cli/output_paths.h"
#include "recorded/hit_file_reader.h"

namespace hostcli {

std::string checkClusterOptions(const ClusterOptions& options) {
    if (std::string problem = brix::cluster::settingsProblem(options.settings); !problem.empty())
        return "clustering: " + problem;
    if (std::string problem = checkNewFile(options.file); !problem.empty()) return problem;
    if (!options.centroidImage.empty()) return checkWritableFile(options.centroidImage);
    return {};
}

bool reportClusters(const ClusterOptions& options, const ClusterOutcome& outcome, std::ostream& out,
                    std::ostream& err) {
    out << "clusters:  " << outcome.written << " in " << options.file << " from "
        << outcome.counts.hits << " hits, " << outcome.counts.lateHits << " late hits\n";
    if (!options.centroidImage.empty() && outcome.problem.empty())
        out << "centroids: " << options.centroidImage << "\n";
    if (!outcome.problem.empty()) err << "qnhost: clustering: " << outcome.problem << "\n";
    return outcome.problem.empty();
}

int clusterFile(const std::string& input, const ClusterOptions& options, std::ostream& out,
                std::ostream& err) {
    if (!brix::recorded::hitFileKindOf(input)) {
        err << "qnhost: " << input << " is not a hit file: its name must end in .t3r, .t3p or "
            << ".t3pa\n";
        return 2;
    }
    if (std::string problem = checkClusterOptions(options); !problem.empty()) {
        err << "qnhost: " << problem << "\n";
        return 2;
    }
    ClusterRun run(options);
    // The constructor reports a file it could not create through problem(), so this is asked
    // before the thread starts.
    if (!run.problem().empty()) {
        err << "qnhost: " << run.problem() << "\n";
        return 1;
    }
    run.startFollowing(input);
    // Ending right after the start loses no hits: the follower notes the end before a read and
    // stops only once a read then takes nothing.
    const ClusterOutcome outcome = run.end();
    return reportClusters(options, outcome, out, err) ? 0 : 1;
}

}  // namespace hostcli
