#include "cli/png_writer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace hostcli {

namespace {

std::vector<png_byte> greyLevels(const std::vector<double>& values) {
    const double peak = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    const double scale = peak > 0.0 ? 255.0 / std::sqrt(peak) : 0.0;
    std::vector<png_byte> grey(values.size());
    std::transform(values.begin(), values.end(), grey.begin(), [scale](double v) {
        return static_cast<png_byte>(v > 0.0 ? std::min(255.0, std::sqrt(v) * scale) : 0.0);
    });
    return grey;
}

// libpng reports errors by longjmp: nothing here owns a resource or changes after setjmp.
bool writeImage(std::FILE* file, std::uint32_t width, std::uint32_t height,
                const png_byte* grey) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, grey + std::size_t{y} * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writeGreyPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<double>& values) {
    if (values.size() != std::size_t{width} * height) {
        throw std::runtime_error("preview size does not match " + path);
    }
    const std::vector<png_byte> grey = greyLevels(values);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file || !writeImage(file.get(), width, height, grey.data())) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace hostcli
