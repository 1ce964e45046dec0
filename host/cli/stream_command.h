// `qnhost stream` (and `measure`, the same without files): one data-driven measurement on a
// Timepix3 device, saved block by block as it arrives, with progress, previews and a summary.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/cli/cluster_run.h"
#include "host/cli/live_feed.h"
#include "qn/ihwlib.h"
#include "qn/iquorin.h"

namespace hostcli {

struct PreviewOptions {
    std::string path;           ///< empty: no image
    double everySeconds = 0.0;  ///< 0: only at the end
    bool sums = true;           ///< all hits since the start, else the fading last hits
    bool tot = false;           ///< colour by ToT instead of hit counts
    bool logScale = false;
};

struct StreamOptions {
    double seconds = 1.0;
    std::optional<std::uint32_t> device;  ///< index in `qnhost list`; default the first Timepix3
    std::string file;  ///< saved block by block: raw (.t3r), text (.t3pa) or binary (.t3p) pixels
    std::string replayFile;  ///< .t3r streamed by the simulated readout
    PreviewOptions preview;
    /// Clusters the hits as they arrive: those read, or those of the file as it is written.
    ClusterOptions clusters;
    std::uint32_t bufferMiB = 0;  ///< ring size; 0 keeps the device's setting
    /// Read block size; 0 keeps the device's setting (50 MiB). A small one reaches the host
    /// several times a second even at low rates, where a block fills only as the data comes.
    std::uint32_t blockMiB = 4;
    bool progress = false;  ///< a live progress line (for terminals)
    LiveOptions live;
};

/// Returns the exit code: 0 when the measurement finished, nothing was lost or refused and
/// every file was written.
int stream(qn::IHwLib& library, qn::IQuorin& host, const StreamOptions& options, std::ostream& out,
           std::ostream& err);

}  // namespace hostcli
