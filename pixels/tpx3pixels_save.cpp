// Saving the pixel data object: the data file chosen by the name, its metadata file, and the
// pixel array as a pixel file.
#include "pixels/tpx3pixels.h"

#include "pixels/info_file.h"
#include "pixels/pixel_file_writer.h"
#include "pixels/save_target.h"
#include "pixels/whole_records.h"

#include "base/guarded.h"
#include "qn/status_codes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace brix {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr const char* kNoRawPackets = "This pixel data holds no raw packets to save";

std::string errorText(int error) { return std::generic_category().message(error); }

// A data file opened for a save.
struct DataFile {
    File file;
    // A regular file is read back before anything is appended to it, and cut back after a
    // write that fell short. A pipe or a device is neither: it is appended to as it is.
    bool regular = false;
    std::uint64_t size = 0;
};

DataFile openDataFile(const std::string& path, PixelFileKind kind) {
    const bool text = kind == PixelFileKind::Text;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return {File(std::fopen(path.c_str(), text ? "a" : "ab")), false, 0};
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return {};
    File file(::fdopen(fd, text ? "a+" : "ab+"));
    if (!file) {
        ::close(fd);
        return {};
    }
    if (::fstat(fd, &info) != 0) return {};
    return {std::move(file), S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

// The metadata file is written again beside a data file that is appended to when it is
// missing or empty: a metadata write that failed leaves it so.
bool infoFileWanted(const std::string& infoName) {
    struct stat info {};
    if (::stat(infoName.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode) && info.st_size == 0;
}

// The raw file header exactly as saveRawDataHeader writes it: an existing file must begin
// with it, and a new one gets it in one write.
int rawFileHeaderOf(Tpx3Pixels& pixels, std::string& header) {
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&bytes, &size);
    if (memory == nullptr) throw std::bad_alloc();
    const int status = pixels.saveRawDataHeader(memory);
    const bool closed = std::fclose(memory) == 0;
    if (closed && bytes != nullptr) header.assign(bytes, size);
    std::free(bytes);
    if (!closed) throw std::bad_alloc();
    return status;
}

}  // namespace

int Tpx3Pixels::save(const char* name, std::uint32_t, std::uint32_t options) {
    return guarded(host_, qn::status::kDataWriteFailed, [&] {
        if (name == nullptr) return logError(qn::status::kNullPointer, "File name cannot be NULL");
        const std::string path(name);
        createDirectoriesFor(path);
        const PixelFileKind kind = pixelFileKindOf(path);
        if (kind == PixelFileKind::None) return qn::status::kOk;
        if (savedState_.exchange(kind == PixelFileKind::Raw ? 1 : 2) == 0) {
            // Nothing saved in this frame yet: event 3 may have decoded into the array since
            // the pixel saves of an earlier frame, so what they wrote of it counts no more.
            std::lock_guard guard(pixelArrayLock_);
            savedPixelCount_ = 0;
        }

        std::string header;
        if (kind == PixelFileKind::Raw) {
            const int status = rawFileHeaderOf(*this, header);
            if (status == qn::status::kNotSupported)
                return logError(qn::status::kNotSupported, "%s", kNoRawPackets);
            if (status != qn::status::kOk) return status;  // reported by saveRawDataHeader
        } else if (kind == PixelFileKind::Text) {
            header = kTextPixelFileHeader;
        }

        DataFile data = openDataFile(path, kind);
        if (!data.file)
            return logError(qn::status::kCannotOpenFile, "Cannot save data to file %s", name);
        std::FILE* const file = data.file.get();
        const int fd = ::fileno(file);
        // Unbuffered: the writers stage big pieces themselves, and a write that falls short
        // shows where it happens, so that the file is cut back to its last whole record there.
        std::setvbuf(file, nullptr, _IONBF, 0);

        // Appended to only when it holds this object's header and whole records.
        bool fresh = false;
        if (data.regular) {
            const DataFileState state = examineDataFile(fd, data.size, kind, header);
            if (state != DataFileState::Empty && state != DataFileState::Whole) {
                return logError(qn::status::kAlreadyExists,
                                "Cannot append to file %s: %s; nothing was written to it", name,
                                refusalReason(state, kind));
            }
            fresh = state == DataFileState::Empty;
            if (fresh && data.size != 0 && ::ftruncate(fd, 0) != 0) {
                return logError(qn::status::kDataWriteFailed,
                                "Cannot empty file %s, which holds only the start of a header "
                                "(%s); nothing was written to it",
                                name, errorText(errno).c_str());
            }
        }
        if (fresh) {
            errno = 0;
            const std::size_t stored = std::fwrite(header.data(), 1, header.size(), file);
            if (stored < header.size()) {
                // No data without its header: the ring keeps it for the next save.
                const int error = errno != 0 ? errno : EIO;
                const bool cut = cutBackShortWrite(file, stored, 0);
                return logError(qn::status::kDataWriteFailed,
                                "Cannot write the header to file %s (%s)%s; no data was saved",
                                name, errorText(error).c_str(),
                                cut ? "" : ", and the part written could not be cut back");
            }
            createInfoFile(name);
        } else if (data.regular && infoFileWanted(path + ".info")) {
            createInfoFile(name);
        }

        const int result = kind == PixelFileKind::Raw
                               ? saveRawDataToFile(file, (options & 1u) != 0)
                               : saveRawDataToPixelFile(file, kind == PixelFileKind::Text);
        const bool failed =
            result == qn::status::kDataWriteFailed || result == qn::status::kNotSupported;
        if (std::fclose(data.file.release()) != 0 && !failed) {
            return logError(qn::status::kDataWriteFailed, "Cannot write data to file %s (%s)", name,
                            errorText(errno).c_str());
        }
        return failed ? result : qn::status::kOk;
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
    // Unbuffered: nothing is left to write at the close once a write has failed.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // A metadata file that was not written whole is left empty (or, failing that,
    // removed), and the next save to its data file writes it again.
    bool emptied = written || ::ftruncate(::fileno(file.get()), 0) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    if (written && !closed) emptied = ::truncate(infoName.c_str(), 0) == 0;
    if (!emptied) std::remove(infoName.c_str());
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
    return logError(qn::status::kNotSupported, "%s", kNoRawPackets);
}

// Refused without a word: save tells the host why.
int Tpx3Pixels::saveRawDataHeader(std::FILE*) { return qn::status::kNotSupported; }

int Tpx3Pixels::savePixelDataToPixelFile(std::FILE* file, bool text) {
    return writePixelArray(file, text, false);
}

int Tpx3Pixels::saveUnsavedPixelsToPixelFile(std::FILE* file, bool text) {
    return writePixelArray(file, text, true);
}

int Tpx3Pixels::writePixelArray(std::FILE* file, bool text, bool unsavedOnly) {
    PixelFileWriter writer(file, text, fileRowIndex_);
    {
        std::lock_guard guard(pixelArrayLock_);
        const std::uint64_t count = pixelCount_;
        // More saved than held: the array was emptied since (event 4, reinit).
        const std::uint64_t from =
            unsavedOnly && savedPixelCount_ <= count ? savedPixelCount_ : std::uint64_t{0};
        writer.add(std::span<const qn::_RawTpx3Pixel>(rawPixels_.data() + from, count - from));
        writer.flush();
        if (unsavedOnly) savedPixelCount_ = count;
    }
    // Binary records carry no row: the index only counts text lines here.
    if (text) fileRowIndex_ += writer.written();
    return writer.error() == 0
               ? qn::status::kOk
               : reportUnsavedHits(writer.unwritten(), writer.error(), writer.cutError());
}

int Tpx3Pixels::reportUnsavedHits(std::uint64_t hits, int error, int cutError) const {
    if (cutError != 0) {
        return logError(qn::status::kDataWriteFailed,
                        "Cannot write data to the file (%s): %llu hits not saved; the file "
                        "could not be cut back to its last whole record (%s), later saves "
                        "refuse it",
                        errorText(error).c_str(), static_cast<unsigned long long>(hits),
                        errorText(cutError).c_str());
    }
    return logError(qn::status::kDataWriteFailed,
                    "Cannot write data to the file (%s): %llu hits not saved",
                    errorText(error).c_str(), static_cast<unsigned long long>(hits));
}

}  // namespace brix
