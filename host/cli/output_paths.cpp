/*
 * Tries out an output path before a run and answers in text: an empty string for yes, otherwise
 * the reason. Both checks make the missing folders first and, when nothing has the name yet,
 * create and remove a trial file; they differ in how they treat a file that exists. Folders made
 * on the way stay.
 */
#include "host/cli/output_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace hostcli {

namespace {

// A bare file name has no parent folder and passes at once. create_directories resets error, so
// the result of the is_directory probe does not leak into the message.
std::string makeFolders(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    std::filesystem::create_directories(folder, error);
    return error ? "cannot create the folder " + folder.string() + ": " + error.message() : "";
}

// Creating the file is the one test that asks everything the system will ask at the save.
std::string tryCreate(const std::string& path) {
    // O_EXCL makes the open fail if the name has been taken meanwhile, so the unlink below does
    // not remove somebody's existing file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return {};
}

}  // namespace

std::string checkNewFile(const std::string& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return path + " exists; saving appends to a file, choose a new name";
    if (std::string problem = makeFolders(path); !problem.empty()) return problem;
    return tryCreate(path);
}

std::string checkWritableFile(const std::string& path) {
    if (std::string problem = makeFolders(path); !problem.empty()) return problem;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return tryCreate(path);
    // Needs its own test, since access would also accept a writable folder.
    if (std::filesystem::is_directory(path, error)) return "cannot write " + path + ": a folder";
    if (::access(path.c_str(), W_OK) != 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    return {};
}

}  // namespace hostcli
