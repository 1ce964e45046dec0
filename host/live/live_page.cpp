/*
 * Writes the colours into the built-in page as decimal numbers, each followed by a comma, in place
 * of the first mark; without one, the page stays unchanged.
 */
#include "host/live/live_page.h"

namespace hostlive {

namespace {

constexpr std::string_view kColoursMark = "/*COLOURS*/";

}  // namespace

std::string livePage(const std::vector<std::uint32_t>& colours) {
    std::string list;
    for (std::uint32_t colour : colours) list += std::to_string(colour & 0xFFFFFFu) + ",";
    std::string page(livePageTemplate());
    if (const auto at = page.find(kColoursMark); at != std::string::npos)
        page.replace(at, kColoursMark.size(), list);
    return page;
}

}  // namespace hostlive
