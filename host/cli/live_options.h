// The command-line options of the live view, shared by `measure` and `stream`.
#pragma once

#include <CLI/CLI.hpp>

#include "host/cli/live_feed.h"

namespace hostcli {

void addLiveOptions(CLI::App& command, LiveOptions& options);

}  // namespace hostcli
