/*
 * Draws a detector image, a colour bar beside it and its labels into one pixel buffer, and writes
 * that buffer as a PNG. The largest value sets the top of the scale; pixels and bar labels go
 * through the same scale object, so a colour and the number beside it agree. The layout is worked
 * out before the canvas is made, because the canvas has a fixed size and drops whatever falls
 * outside it.
 */
#include "host/cli/preview_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "host/cli/colour_map.h"
#include "host/cli/png_writer.h"
#include "host/cli/tiny_font.h"

namespace hostcli {

namespace {

constexpr int kMargin = 8, kGap = 12, kBarWidth = 20, kTextScale = 2;
constexpr Rgb kBackground{24, 24, 24}, kInk{235, 235, 235};

// Maps a value to [0, 1] of the colour scale, and a scale position back to its value.
class Scale {
public:
    // A negative peak becomes 0, which position() takes as a scale with no extent.
    Scale(double peak, bool logarithmic) : peak_(std::max(peak, 0.0)), log_(logarithmic) {}
    double position(double value) const {
        // The negated comparison also catches NaN, which lands at 0 like negative values; the peak
        // test keeps the divisions below from dividing by zero.
        if (peak_ <= 0.0 || !(value > 0.0)) return 0.0;
        return log_ ? std::log1p(value) / std::log1p(peak_) : value / peak_;
    }
    // The inverse of position() for values from 0 to the peak. With a logarithmic scale and a peak
    // of 99, position 0.5 is expm1(0.5 * log(100)) = 9, where a linear scale gives 49.5.
    double valueAt(double position) const {
        return log_ ? std::expm1(position * std::log1p(peak_)) : position * peak_;
    }

private:
    double peak_;
    bool log_;
};

// Three significant digits keep labels short: 1234 becomes 1.23e+03.
std::string label(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

class Canvas {
public:
    Canvas(int width, int height)
        : width_(width),
          height_(height),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kBackground) {
    }
    // Clips, so text and blocks may run over an edge without writing outside the buffer.
    void set(int x, int y, Rgb colour) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
            pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(x)] = colour;
        }
    }
    void text(const std::string& s, int x, int y) {
        drawText(s, x, y, kTextScale, [this](int px, int py) { set(px, py, kInk); });
    }
    void save(const std::string& path) const {
        writeRgbPng(path, static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_),
                    pixels_);
    }

private:
    int width_, height_;
    std::vector<Rgb> pixels_;
};

}  // namespace

void writeImagePng(const std::string& path, std::uint32_t width, std::uint32_t height,
                   const std::vector<double>& values, const ImageStyle& style) {
    // Empty input must stop here: max_element below would return the end iterator, which cannot be
    // dereferenced.
    if (values.size() != std::size_t{width} * height || values.empty()) {
        throw std::runtime_error("image size does not match " + path);
    }
    const int zoom = std::clamp(style.zoom, 1, 16);
    const double peak = *std::max_element(values.begin(), values.end());
    const Scale scale(peak, style.logScale);
    // Both scales map position 0 to value 0, so the lowest label is fixed text.
    const std::string ticks[] = {label(scale.valueAt(1.0)), label(scale.valueAt(0.5)), "0"};
    const std::string quantity = style.quantity + (style.logScale ? " log" : "");
    int labelWidth = textWidth(quantity, kTextScale);
    for (const auto& tick : ticks) labelWidth = std::max(labelWidth, textWidth(tick, kTextScale));

    const int imageWidth = static_cast<int>(width) * zoom,
              imageHeight = static_cast<int>(height) * zoom;
    // Left to right: margin, image, gap, bar, 6 pixels, labels. A width of 256 at zoom 3 puts the
    // bar at 8 + 768 + 12 = 788 and the labels at 814.
    const int barX = kMargin + imageWidth + kGap, textX = barX + kBarWidth + 6;
    const int textHeight = kGlyphHeight * kTextScale;
    Canvas canvas(textX + labelWidth + kMargin,
                  kMargin + imageHeight + kGap + textHeight + kMargin);

    // One colour per detector pixel, drawn zoom x zoom times.
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t column = 0; column < width; ++column) {
            const Rgb colour = colourAt(scale.position(values[std::size_t{row} * width + column]));
            for (int dy = 0; dy < zoom; ++dy) {
                for (int dx = 0; dx < zoom; ++dx) {
                    canvas.set(kMargin + static_cast<int>(column) * zoom + dx,
                               kMargin + static_cast<int>(row) * zoom + dy, colour);
                }
            }
        }
    }
    for (int y = 0; y < imageHeight; ++y) {
        // The top row gets position 1 and the last row 0, the way the labels run. The lower bound
        // of 1 avoids 0 / 0 for an image one pixel high.
        const Rgb colour = colourAt(1.0 - static_cast<double>(y) / std::max(imageHeight - 1, 1));
        for (int x = 0; x < kBarWidth; ++x) canvas.set(barX + x, kMargin + y, colour);
    }
    const int tickY[] = {kMargin, kMargin + imageHeight / 2 - textHeight / 2,
                         kMargin + imageHeight - textHeight};
    for (int i = 0; i < 3; ++i) canvas.text(ticks[i], textX, tickY[i]);
    canvas.text(quantity, barX, kMargin + imageHeight + kGap);

    canvas.save(path);
}

}  // namespace hostcli
