#include "host/cli/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace hostcli {

namespace {

// libpng reports errors by longjmp: nothing here owns a resource or changes after setjmp.
bool writeImage(std::FILE* file, std::uint32_t width, std::uint32_t height, const Rgb* pixels) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Previews are rewritten several times a second while data streams in: choosing a filter
    // per row and the default compression took most of a preview's time. These flat images
    // shrink about as well with one fixed filter and the fastest level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
        png_write_row(png, pixels[std::size_t{y} * width].data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writeRgbPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                 const std::vector<Rgb>& pixels) {
    if (pixels.size() != std::size_t{width} * height || pixels.empty()) {
        throw std::runtime_error("image size does not match " + path);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    errno = 0;
    if (!writeImage(file.get(), width, height, pixels.data()) || std::fflush(file.get()) != 0) {
        throw std::runtime_error("cannot write " + path + ": " +
                                 (errno != 0 ? std::strerror(errno) : "the image encoder failed"));
    }
}

}  // namespace hostcli
