/*
 * Registers the live view's options on a subcommand and writes their values straight into the
 * caller's LiveOptions, which therefore has to outlive the parsing.
 */
#include "host/cli/live_options.h"

#include "host/live/listen_address.h"

namespace hostcli {

void addLiveOptions(CLI::App& command, LiveOptions& options) {
    auto* live =
        command
            .add_option("--live", options.address,
                        "serve a live view of the run in a browser on [ADDRESS:]PORT (127.0.0.1 "
                        "unless an address is given; port 0 picks a free one)")
            ->type_name("[ADDRESS:]PORT")
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string problem;
                    // An empty text means accepted. LiveFeed::open() uses the same parser, so a
                    // refusal comes before the run starts.
                    return hostlive::parseListenAddress(text, problem) ? std::string() : problem;
                },
                "[ADDRESS:]PORT"));
    command
        .add_flag("--live-hold", options.hold,
                  "keep serving the live view after the run, until Ctrl-C")
        ->needs(live);
}

}  // namespace hostcli
