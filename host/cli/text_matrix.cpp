/*
 * Formats the whole matrix in memory and opens the file only afterwards, so a size mismatch throws
 * before an existing file is truncated.
 */
#include "host/cli/text_matrix.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace hostcli {

void writeTextMatrix(const std::string& path, std::uint32_t width, std::uint32_t height,
                     const std::vector<double>& values) {
    // Widened before multiplying, so that a product past 32 bits does not wrap.
    if (values.size() != std::size_t{width} * height) {
        throw std::runtime_error("matrix size does not match " + path);
    }
    fmt::memory_buffer text;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            fmt::format_to(std::back_inserter(text), "{}{:g}", x == 0 ? "" : " ",
                           values[std::size_t{y} * width + x]);
        }
        text.push_back('\n');
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "w"),
                                                         std::fclose);
    // fwrite may only fill the stdio buffer: the flush makes a full disk show here, as the deleter
    // drops what fclose returns.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace hostcli
