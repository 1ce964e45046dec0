// qnhost stopped by SIGINT or SIGTERM while it streams to a file: the acquisition is stopped,
// the summary says so, the exit code names the signal and the file ends on a whole record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);  // generous: CI is a busy 2-core machine
constexpr std::string_view kTextHeader = "Index\tMatrix Index\tToA\tToT\tFToA\tOverflow\n";
constexpr std::uint64_t kRawHeaderBytes = 16;
constexpr std::uint64_t kRawPacketBytes = 6;

std::uint64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Waits, with a deadline, for something written into folder to make done() true.
bool waitForWrites(const fs::path& folder, const std::function<bool()>& done) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE);
    const auto deadline = Clock::now() + kDeadline;
    bool met = done();
    while (!met && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wake{watch, POLLIN, 0};
        if (poll(&wake, 1, static_cast<int>(left.count()) + 1) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {}
        }
        met = done();
    }
    close(watch);
    return met;
}

class QnhostProcess {
public:
    QnhostProcess(const fs::path& dir, const std::vector<std::string>& arguments)
        : out_(dir / "out"), err_(dir / "err") {
        std::vector<std::string> words = {QNHOST_FILE, "--log-dir", (dir / "logs").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    QnhostProcess(const QnhostProcess&) = delete;
    QnhostProcess& operator=(const QnhostProcess&) = delete;
    ~QnhostProcess() {
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) const { kill(pid_, number); }
    /// The exit code as a shell shows it (128 + N for death by signal N), or -1 when the
    /// process did not exit in time.
    int waitForExit() {
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd exited{handle, POLLIN, 0};
        const bool done =
            handle >= 0 && poll(&exited, 1, static_cast<int>(kDeadline.count()) * 1000) > 0;
        if (handle >= 0) close(handle);
        if (!done) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exitCode_;
    }
    std::string out() const { return brix::test::ReadWholeFile(out_); }
    std::string err() const { return brix::test::ReadWholeFile(err_); }
    const fs::path& errPath() const { return err_; }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// A raw file is its header and whole packets; a text file its header line and whole lines of
// six numbers.
::testing::AssertionResult holdsWholeRecords(const fs::path& file) {
    const std::string bytes = brix::test::ReadWholeFile(file);
    if (file.extension() == ".t3r") {
        if (bytes.size() < kRawHeaderBytes || static_cast<unsigned char>(bytes[0]) != 0xDA)
            return ::testing::AssertionFailure() << "no raw header";
        if ((bytes.size() - kRawHeaderBytes) % kRawPacketBytes != 0)
            return ::testing::AssertionFailure() << "a torn packet: " << bytes.size() << " bytes";
        return ::testing::AssertionSuccess();
    }
    if (bytes.compare(0, kTextHeader.size(), kTextHeader) != 0)
        return ::testing::AssertionFailure() << "no header line";
    if (bytes.back() != '\n') return ::testing::AssertionFailure() << "a torn last line";
    std::istringstream lines(bytes.substr(kTextHeader.size()));
    std::uint64_t row = 0;
    for (std::string line; std::getline(lines, line); ++row) {
        std::istringstream fields(line);
        int count = 0;
        for (std::string field; std::getline(fields, field, '\t'); ++count) {
            if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
                return ::testing::AssertionFailure() << "line " << row << ": " << line;
        }
        if (count != 6) return ::testing::AssertionFailure() << "line " << row << ": " << line;
    }
    return ::testing::AssertionSuccess();
}

class QnhostInterruptTest : public ::testing::Test {
protected:
    // Arguments of a stream far longer than any test waits.
    static std::vector<std::string> longStream(const fs::path& file) {
        return {"stream",      "--time", "600",   "--buffer-mib", "16",
                "--block-mib", "4",      "--out", file.string()};
    }
    // Waits until qnhost has saved data beyond the file's header: the acquisition runs.
    ::testing::AssertionResult saving(const QnhostProcess& qnhost, const fs::path& file) {
        if (!qnhost.started()) return ::testing::AssertionFailure() << "qnhost did not start";
        const std::uint64_t header =
            file.extension() == ".t3r" ? kRawHeaderBytes : kTextHeader.size();
        if (waitForWrites(dir_, [&] { return sizeOf(file) > header; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "nothing saved:\n" << qnhost.err();
    }

    brix::test::TempDir temp_;
    const fs::path dir_ = temp_.path();
};

struct InterruptCase {
    const char* name;
    const char* file;
    int signal;
    int exitCode;
    const char* summary;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class QnhostSignalTest : public QnhostInterruptTest,
                         public ::testing::WithParamInterface<InterruptCase> {};

// One case per test: each run decodes and reads back its file, slow under the sanitizers.
TEST_P(QnhostSignalTest, SignalStopsTheAcquisitionAndLeavesAWholeFile) {
    const InterruptCase& c = GetParam();
    const fs::path file = dir_ / c.file;
    QnhostProcess qnhost(dir_, longStream(file));
    ASSERT_TRUE(saving(qnhost, file));
    qnhost.signal(c.signal);
    ASSERT_EQ(qnhost.waitForExit(), c.exitCode) << qnhost.err();
    const std::string out = qnhost.out();
    EXPECT_NE(out.find(c.summary), std::string::npos) << out;
    EXPECT_NE(out.find("lost:"), std::string::npos) << out;
    EXPECT_TRUE(holdsWholeRecords(file));
}

INSTANTIATE_TEST_SUITE_P(
    RawAndText, QnhostSignalTest,
    ::testing::Values(InterruptCase{"IntRaw", "int.t3r", SIGINT, 130, "interrupted by SIGINT"},
                      InterruptCase{"IntText", "int.t3pa", SIGINT, 130, "interrupted by SIGINT"},
                      InterruptCase{"TermRaw", "term.t3r", SIGTERM, 143, "interrupted by SIGTERM"},
                      InterruptCase{"TermText", "term.t3pa", SIGTERM, 143,
                                    "interrupted by SIGTERM"}),
    [](const ::testing::TestParamInfo<InterruptCase>& run) { return run.param.name; });

TEST_F(QnhostInterruptTest, SecondSignalEndsAtOnceBetweenWholeRecords) {
    for (const char* name : {"twice.t3r", "twice.t3pa"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / name;
        QnhostProcess qnhost(dir_, longStream(file));
        ASSERT_TRUE(saving(qnhost, file));
        qnhost.signal(SIGINT);
        ASSERT_TRUE(waitForWrites(
            dir_, [&] { return qnhost.err().find("second signal") != std::string::npos; }));
        // The stop may have finished first (130, or SIGTERM's own death once qnhost no longer
        // catches it after its last write); either way the file must be whole.
        qnhost.signal(SIGTERM);
        const int code = qnhost.waitForExit();
        EXPECT_TRUE(code == 130 || code == 143) << code << "\n" << qnhost.err();
        EXPECT_TRUE(holdsWholeRecords(file));
    }
}

}  // namespace
