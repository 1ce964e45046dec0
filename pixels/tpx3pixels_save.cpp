// Saving the pixel data object: the data file chosen by the name, its metadata file, and the
// pixel array as a pixel file.
#include "pixels/tpx3pixels.h"

#include "pixels/info_file.h"
#include "pixels/pixel_file_writer.h"
#include "pixels/save_target.h"

#include "device/base/guarded.h"
#include "qn/status_codes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace brix {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

const char* openMode(PixelFileKind kind, bool append) {
    if (kind == PixelFileKind::Text) return append ? "a" : "w";
    return append ? "ab" : "wb";
}

std::string errorText(int error) { return std::generic_category().message(error); }

}  // namespace

int Tpx3Pixels::save(const char* name, std::uint32_t, std::uint32_t options) {
    return guarded(host_, qn::status::kDataWriteFailed, [&] {
        if (name == nullptr) return logError(qn::status::kNullPointer, "File name cannot be NULL");
        const std::string path(name);
        createDirectoriesFor(path);
        const PixelFileKind kind = pixelFileKindOf(path);
        if (kind == PixelFileKind::None) return qn::status::kOk;
        savedState_ = kind == PixelFileKind::Raw ? 1 : 2;

        const bool append = exists(path);
        File file(std::fopen(path.c_str(), openMode(kind, append)));
        if (!file)
            return logError(qn::status::kCannotOpenFile, "Cannot save data to file %s", name);
        // Unbuffered: the writers stage big pieces themselves, and a write that falls short
        // shows where it happens instead of at the close.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);

        // The first failure is returned; the steps after it still run.
        int failure = qn::status::kOk;
        const auto note = [&](int status) {
            const bool failed =
                status == qn::status::kDataWriteFailed || status == qn::status::kNotSupported;
            if (failed && failure == qn::status::kOk) failure = status;
        };
        if (!append) {
            if (kind == PixelFileKind::Raw) {
                note(saveRawDataHeader(file.get()));
            } else if (kind == PixelFileKind::Text &&
                       std::fwrite(kTextPixelFileHeader.data(), 1, kTextPixelFileHeader.size(),
                                   file.get()) != kTextPixelFileHeader.size()) {
                note(logError(qn::status::kDataWriteFailed,
                              "Cannot write the header line to file %s (%s)", name,
                              errorText(errno).c_str()));
            }
            createInfoFile(name);
        }
        note(kind == PixelFileKind::Raw
                 ? saveRawDataToFile(file.get(), (options & 1u) != 0)
                 : saveRawDataToPixelFile(file.get(), kind == PixelFileKind::Text));
        if (std::fclose(file.release()) != 0 && failure == qn::status::kOk) {
            return logError(qn::status::kDataWriteFailed, "Cannot write data to file %s (%s)", name,
                            errorText(errno).c_str());
        }
        return failure;
    });
}

int Tpx3Pixels::createInfoFile(const char* name) {
    if (name == nullptr) return logError(qn::status::kNullPointer, "File name cannot be NULL");
    const std::string infoName = std::string(name) + ".info";
    File file(std::fopen(infoName.c_str(), "w"));
    if (!file)
        return logError(qn::status::kCannotOpenFile, "Cannot save data to info file %s",
                        infoName.c_str());
    std::string text(kInfoFileHeading);
    {
        // An acquisition may clear the map meanwhile.
        std::lock_guard guard(metaDataLock_);
        for (const auto& [itemName, item] : metaData_) text += infoFileBlock(*item);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        return logError(qn::status::kInfoWriteFailed, "Cannot save to info file %s",
                        infoName.c_str());
    }
    return qn::status::kOk;
}

// The plain object holds decoded hits only: its pixel files hold the pixel array, and it has
// no raw packets to save.
int Tpx3Pixels::saveRawDataToPixelFile(std::FILE* file, bool text) {
    return savePixelDataToPixelFile(file, text);
}

int Tpx3Pixels::saveRawDataToFile(std::FILE*, bool) {
    return logError(qn::status::kNotSupported, "This pixel data holds no raw packets to save");
}

// Refused without a word: saveRawDataToFile, which follows, tells the host why.
int Tpx3Pixels::saveRawDataHeader(std::FILE*) { return qn::status::kNotSupported; }

int Tpx3Pixels::savePixelDataToPixelFile(std::FILE* file, bool text) {
    PixelFileWriter writer(file, text, fileRowIndex_);
    {
        std::lock_guard guard(pixelArrayLock_);
        writer.add(std::span<const qn::_RawTpx3Pixel>(rawPixels_.data(), pixelCount_.load()));
        writer.flush();
    }
    // Binary records carry no row: the index only counts text lines here.
    if (text) fileRowIndex_ += writer.written();
    return writer.error() == 0 ? qn::status::kOk
                               : reportUnsavedHits(writer.unwritten(), writer.error());
}

int Tpx3Pixels::reportUnsavedHits(std::uint64_t hits, int error) const {
    return logError(qn::status::kDataWriteFailed,
                    "Cannot write data to the file (%s): %llu hits not saved",
                    errorText(error).c_str(), static_cast<unsigned long long>(hits));
}

}  // namespace brix
