// qnhost as a user runs it: arguments in, exit code, printed lines and files out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Holds copies of the captured text, so one run's result stays readable after the next call
// truncates the shared out and err files; the replay test compares three runs this way.
struct QnhostRun {
    // -1 when the process std::system waited for did not exit normally; no test expects that
    // value, so such an end fails the exit code check.
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the real program through a shell and hands back what it printed. Captures, logs, set-up
// file and outputs share one temporary folder per test, so runs inside one test see each other's
// files, while separate tests do not.
class QnhostTest : public ::testing::Test {
protected:
    /// shellSetUp runs in the shell first (limits, signal dispositions qnhost inherits).
    QnhostRun qnhost(const std::string& arguments, const std::string& shellSetUp = "") {
        // shellSetUp is pasted directly in front of the program. It must therefore end either in a
        // space after a VAR='x' assignment, which then applies to this one command, or in "; "
        // after complete statements. The fixture quotes its own paths, but arguments go in as they
        // are, so a test that passes a path puts the single quotes around it itself.
        const std::string command = shellSetUp + std::string(QNHOST_FILE) + " --log-dir '" +
                                    (dir_ / "logs").string() + "' " + arguments + " > '" +
                                    (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() +
                                    "'";
        // Blocks until qnhost has ended, so both capture files are complete when they are read
        // below. The result is a wait status, not an exit code: exit code 2 arrives as 512 and
        // needs WEXITSTATUS to become 2 again.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                brix::test::ReadWholeFile(dir_ / "out"), brix::test::ReadWholeFile(dir_ / "err")};
    }

    /// Shell text that runs qnhost on one simulated Timepix3 readout with these extra set-up
    /// lines (YAML, indented as the entry's keys).
    std::string simulatedReadout(const std::string& lines) {
        // There is one set-up file per test, and a later call overwrites it. A prefix returned
        // earlier then names the new contents, so a run that needs the earlier set-up has to
        // happen before the next call.
        const fs::path setUp = dir_ / "setup.yaml";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a shell can start qnhost on the file. The extra lines need four leading spaces to become
        // keys of the list entry opened here.
        std::ofstream(setUp) << "readouts:\n  - kind: timepix3\n    connection: \"sim:1a2b\"\n"
                             << lines;
        // The trailing space makes this an environment assignment for the command that follows it
        // in the same string.
        return "BRIX_SIM_SETUP='" + setUp.string() + "' ";
    }

    // Must stay declared before dir_, which is initialised from it; members are constructed in
    // declaration order.
    brix::test::TempDir temp_;
    const fs::path dir_ = temp_.path();
};

// What follows "name:" and its padding on the summary line of that name; empty when none.
std::string summaryLine(const std::string& out, const std::string& name) {
    // Takes the first line that matches. A name without a line and a name with nothing but padding
    // behind it both give an empty string, so callers cannot tell the two apart.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The colon is part of the match, so a name does not match a longer label that merely
        // begins with it.
        if (!line.starts_with(name + ":")) continue;
        // The search starts just after the colon. For "hits:      100000" it starts at 5, skips
        // six spaces and stops at 11, which leaves "100000".
        const auto begin = line.find_first_not_of(' ', name.size() + 1);
        return begin == std::string::npos ? std::string() : line.substr(begin);
    }
    return {};
}

// The printed rate is the printed hits over the printed time from the start to the stream's
// end (which the shutter line shows too), whatever the shutter was set to.
::testing::AssertionResult rateIsHitsOverTheTimeTaken(const std::string& out) {
    // Everything starts at zero and a failed extraction leaves or stores zero, so a missing line
    // or an unreadable number ends up in the "no hits, rate or time" failure below instead of in
    // the arithmetic.
    double hits = 0, rate = 0, over = 0, shutter = 0, took = 0;
    std::string mhits, overThe, seconds, openParenthesis;
    std::istringstream(summaryLine(out, "hits")) >> hits;
    // overThe is read twice to step over two words between the unit and the time. A line that
    // begins "1.953 Mhits/s over the 0.0512" gives rate 1.953 and over 0.0512.
    std::istringstream(summaryLine(out, "rate")) >> rate >> mhits >> overThe >> overThe >> over;
    std::istringstream(summaryLine(out, "shutter")) >> shutter >> seconds >> openParenthesis;
    // The third word of the shutter line carries its opening parenthesis, as in "(0.0512", so the
    // number begins at 1. The length test keeps a missing or bare parenthesis away from std::stod,
    // which throws when it finds no number.
    if (openParenthesis.size() > 1) took = std::stod(openParenthesis.substr(1));
    // The unit is compared as well, because the 1e6 in the calculation below holds for Mhits/s and
    // no other unit.
    if (hits <= 0 || rate <= 0 || over <= 0 || took <= 0 || mhits != "Mhits/s")
        return ::testing::AssertionFailure() << "no hits, rate or time in:\n" << out;
    // Printed to 4 (rate), 6 (its time) and 3 (the shutter line's time) significant digits.
    if (std::abs(rate * 1e6 * over - hits) > 1e-3 * hits || std::abs(over - took) > 5e-3 * took)
        return ::testing::AssertionFailure() << "the rate is not hits over the time:\n" << out;
    // Both tolerances are relative and follow from the rounding. With 100000 hits, 1.953 Mhits/s
    // over 0.0512 s gives 99993.6, which is 6.4 off where 100 is allowed. Three significant digits
    // can be off by half a unit in the last place, at worst 0.5 % (1.00 for 1.005), hence 5e-3 for
    // the shutter line's time.
    return ::testing::AssertionSuccess();
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& path) {
    // A PNG starts with an 8-byte signature whose bytes 1 to 3 spell "PNG", then the length and
    // type of the first chunk (8 bytes), then width and height (4 each): 24 bytes in all. Anything
    // shorter or different gives {0, 0}, which the tests take as "no image".
    const std::string bytes = brix::test::ReadWholeFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // PNG numbers are stored with the highest byte first: 00 00 04 00 becomes 1024. The cast to
    // unsigned char matters, since a negative char would be sign-extended and overwrite the bytes
    // already shifted in.
    auto be32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {be32(16), be32(20)};
}

// Exit code 2 is what the tests in this file expect for a request qnhost itself refuses, against 1
// for a run or device that fails.
TEST_F(QnhostTest, BadArgumentsExitWithTwoAndSayWhy) {
    // The row that combines --replay with --time replays the qnhost binary itself: the path
    // exists, so the conflict between the options is the reason reported, not a missing file. Its
    // text is joined from adjacent literals, so QNHOST_FILE has to be a string literal macro.
    const struct {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {"measure --time nan", "--time"},
        {"measure --time -1", "--time"},
        {"frames --count 2", "--out"},
        {"stream --replay /no/such.t3r", "--replay"},
        {"launch", "not expected: launch"},
        {"", "a subcommand is required"},
        {"strem", "unknown subcommand strem; did you mean stream?"},
        {"lsit", "did you mean list?"},
        {"stream --replay " QNHOST_FILE " --time 1", "--time excludes --replay"},
        {"stream --tme 1", "unknown option --tme; did you mean --time?"},
        {"measure --preview-every 1", "--preview-every requires --preview"},
        {"measure --buffer-mib 0", "--buffer-mib"},
        {"measure --live 65536", "not a port from 0 to 65535"},
        {"stream --live localhost:8080", "'localhost' is not a numeric IPv4 or IPv6 address"},
        {"measure --live-hold", "--live-hold requires --live"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const QnhostRun run = qnhost(c.arguments);
        // EXPECT rather than ASSERT, so one wrong row does not hide the result of the rows after
        // it.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

// What a run would only find out at its end, refused before any shutter opens, with the reason.
TEST_F(QnhostTest, RunsThatCannotSucceedAreRefusedBeforeTheShutterOpens) {
    // The file has known contents so that the end of the test can show that the refused --out left
    // it as it was.
    const fs::path existing = dir_ / "old.t3p";
    std::ofstream(existing) << "an earlier run";
    const fs::path readOnly = dir_ / "read-only";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write whatever the mode bits say, and CI containers often run as root. The
    // permission row cannot produce "Permission denied" there and is skipped in the loop.
    const bool rootIgnoresPermissions = ::access(readOnly.c_str(), W_OK) == 0;
    const struct {
        std::string arguments;
        std::string reason;
    } cases[] = {
        {"stream --out /proc/x.t3r", "cannot write /proc/x.t3r: No such file or directory"},
        {"stream --out '" + existing.string() + "'", existing.string() + " exists"},
        {"measure --preview '" + dir_.string() + "'", "cannot write " + dir_.string()},
        {"measure --buffer-mib 4 --block-mib 8", "the read block (--block-mib) must fit the ring"},
        {"stream --device 1", "device 1 is a Timepix (serial 2c3d), not a Timepix3 device"},
        {"measure --device 9", "no device 9: there are 2 devices"},
        {"measure --preview '" + (readOnly / "x.png").string() + "'",
         "cannot write " + (readOnly / "x.png").string() + ": Permission denied"},
    };
    for (const auto& c : cases) {
        if (rootIgnoresPermissions && c.reason.ends_with("Permission denied")) continue;
        SCOPED_TRACE(c.arguments);
        const QnhostRun run = qnhost(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // The log folder is shared by the rows, so each pass looks through the logs of the earlier
        // runs too. directory_iterator throws when the folder does not exist, so this also relies
        // on a refused run having created it.
        for (const auto& log : fs::directory_iterator(dir_ / "logs")) {
            EXPECT_EQ(brix::test::ReadWholeFile(log.path()).find("shutter open"), std::string::npos)
                << log.path();
        }
    }
    EXPECT_EQ(brix::test::ReadWholeFile(existing), "an earlier run");
}

// The live view's address is checked before the shutter opens; a free one is printed with the
// token that Stop needs.
TEST_F(QnhostTest, LiveViewListensOnLoopbackOrRefusesItsPortBeforeTheShutterOpens) {
    // Occupies a port for qnhost to collide with. Binding with port 0 lets the kernel choose a
    // free one, so the test does not depend on a fixed number being available on the machine.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Passed by value to bind, then by pointer to getsockname, which needs the buffer's size on
    // entry and overwrites it with the size of the address it stored.
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // getsockname has replaced the 0 with the port that was chosen, in network byte order; ntohs
    // turns it into the number the command line takes.
    const std::string port = std::to_string(ntohs(address.sin_port));
    // Has to run while the listening socket is still open; once it is closed the port is free
    // again and the refusal would not happen.
    const QnhostRun refused = qnhost("measure --time 0.05 --live " + port);
    ::close(taken);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("cannot listen on 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(summaryLine(refused.out, "device"), "") << "refused before the device was used";

    // Port 0 asks for any free port, so this run cannot collide with another process. The address
    // is then known from the printed line alone.
    const QnhostRun served = qnhost("measure --time 0.05 --live 0");
    EXPECT_EQ(served.exitCode, 0) << served.err;
    const std::string url = summaryLine(served.out, "live");
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << served.out;
    const auto token = url.find("/#token=");
    // Stops here when there is no token: npos + 8 wraps around to 7, and the checks below would
    // examine the wrong part of the address.
    ASSERT_NE(token, std::string::npos) << url;
    // The 8 is the length of "/#token=". An empty token would pass this test for lower-case
    // hexadecimal digits; the next line rules it out by asking for exactly 32 of them, which spell
    // 16 bytes.
    EXPECT_EQ(url.substr(token + 8).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(url.size() - token - 8, 32u);
    EXPECT_EQ(served.err.find("warning"), std::string::npos) << "loopback needs no warning";
}

// Neither "new/folder" nor "other" exists beforehand, so both the preview and the output path
// depend on qnhost creating their parents, in the first case two levels deep.
TEST_F(QnhostTest, MissingPreviewFoldersAreMadeAsTheOutputFilesAre) {
    const fs::path preview = dir_ / "new" / "folder" / "hits.png";
    const fs::path file = dir_ / "other" / "run.t3p";
    const QnhostRun run = qnhost("stream --time 0.05 --buffer-mib 16 --block-mib 4 --preview '" +
                                 preview.string() + "' --out '" + file.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(pngSize(preview), std::make_pair(0u, 0u));
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(QnhostTest, VersionNamesQnhostThePluginAndTheSdk) {
    const QnhostRun run = qnhost("--version");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The newline right after the version makes the match end there, so a longer version that
    // merely starts with the expected one is not accepted.
    EXPECT_NE(run.out.find("qnhost " BRIX_VERSION "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("libBrixHwlib.so, Version "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("libBrixSdk.so.0 (the simulated readout)"), std::string::npos)
        << run.out;
}

TEST_F(QnhostTest, OptionsOfQnhostItselfAreTakenAfterTheSubcommandToo) {
    const QnhostRun run = qnhost("list --plugin /no/such/plugin.so");
    // 1 and not 2: the option was recognised after the subcommand, and it was loading the plugin
    // that failed.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("/no/such/plugin.so"), std::string::npos) << run.err;
}

TEST_F(QnhostTest, ReplayOfAFifoOrFolderIsRefusedBeforeAnythingRuns) {
    // A FIFO without a writer used to block the simulated readout, and qnhost with it.
    const fs::path fifo = dir_ / "pipe.t3r";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One path of each kind. Both exist, so a plain check for existence would let them through;
    // the refusal has to look at the type of the file.
    for (const fs::path& input : {fifo, dir_}) {
        SCOPED_TRACE(input);
        const QnhostRun run = qnhost("stream --replay '" + input.string() + "'");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
}

TEST_F(QnhostTest, RefusedReplayShowsTheReadoutsReasonAndNoMissingMetadata) {
    const fs::path notRaw = dir_ / "notes.t3r";
    // The name ends in .t3r but the contents do not follow the format. The argument checks accept
    // it, and the readout refuses it when the run starts, hence exit code 1 below.
    std::ofstream(notRaw) << "these are notes, not a recording of packets\n";
    const QnhostRun run = qnhost("stream --replay '" + notRaw.string() + "' --out '" +
                                 (dir_ / "replay.t3pa").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(notRaw.string() + " is not a raw packet file"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("not found"), std::string::npos) << run.err;
}

TEST_F(QnhostTest, SavesCutShortByAFullDiskAreCountedAsLost) {
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    const std::string smallDisk = "trap '' XFSZ; ulimit -f 1024; ";
    // The ignored XFSZ signal is inherited by qnhost; without the trap, the signal's default
    // action would kill it at the first write past the limit. The limit is 1 MiB at most (1024
    // blocks of 512 or 1024 bytes, depending on the shell). 0.2 s at 2 Mhits/s make 400000 hits,
    // and even the raw file's 6 bytes per packet take 2.4 million bytes, so each of the three
    // kinds runs into it.
    for (const char* name : {"full.t3r", "full.t3pa", "full.t3p"}) {
        SCOPED_TRACE(name);
        const QnhostRun run = qnhost("stream --time 0.2 --buffer-mib 16 --block-mib 4 --out '" +
                                         (dir_ / name).string() + "'",
                                     smallDisk);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out.find("lost:      nothing"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" not saved"), std::string::npos) << run.out;
    }
}

TEST_F(QnhostTest, MeasurementCountsEveryHitAndDrawsAPreview) {
    // The default simulated Timepix3 readout sends 2 Mhits/s: 50 ms make exactly 100000 hits.
    // Previews drawn while it runs read the ring beside the host and change none of its hits.
    const QnhostRun run = qnhost("measure --time 0.05 --buffer-mib 16 --block-mib 4 --preview '" +
                                 (dir_ / "p.png").string() + "' --preview-every 0.01");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The newline closes the number: without it 1000000 would match as well.
    EXPECT_NE(run.out.find("hits:      100000\n"), std::string::npos) << run.out;
    EXPECT_TRUE(rateIsHitsOverTheTimeTaken(run.out));
    EXPECT_NE(run.out.find("lag:       "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("received:  100000 hits, the same as sent"), std::string::npos)
        << run.out;
    const auto [width, height] = pngSize(dir_ / "p.png");
    EXPECT_GT(width, 3u * 256u);  // enlarged, with the scale beside it
    EXPECT_GT(height, 3u * 256u);
    EXPECT_FALSE(fs::is_empty(dir_ / "logs"));
}

// Dividing by the 2 s setting would print 2 Mhits/s however quickly the hits came, so the check
// ties the printed rate to the time the run took.
TEST_F(QnhostTest, FastPacedRunReportsTheRateOverTheTimeTakenNotTheShutter) {
    // Fast pacing streams the 2 s shutter's 4 million hits as fast as the host takes them.
    const QnhostRun run = qnhost("measure --time 2 --buffer-mib 16 --block-mib 4",
                                 simulatedReadout("    pacing: fast\n"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("hits:      4000000\n"), std::string::npos) << run.out;
    EXPECT_TRUE(rateIsHitsOverTheTimeTaken(run.out));
}

TEST_F(QnhostTest, DataTheReadoutDroppedWhileTheHostLaggedFailsTheRun) {
    // Ten billion hits a second into a readout that holds one chunk: no host keeps up.
    const QnhostRun run = qnhost("measure --time 0.05 --buffer-mib 16 --block-mib 4",
                                 simulatedReadout("    source: { kind: pool, rate: 1.0e10 }\n"
                                                  "    pacing: realtime\n"
                                                  "    readout_buffer_mib: 0\n"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("dropped by the readout while the host lagged"), std::string::npos)
        << run.err;
    // The readout's count, in its line and in what was lost; what did arrive is all there.
    std::uint64_t sent = 0, dropped = 0;
    // The readout's line starts with the number sent; the words up to and including "sent," are
    // skipped, and the next number is the count dropped. If "sent," is missing the stream fails,
    // the loop ends, and dropped keeps its 0, which the EXPECT_GT below reports.
    std::string word;
    std::istringstream readout(summaryLine(run.out, "readout"));
    readout >> sent;
    while (readout >> word && word != "sent,") {}
    readout >> dropped;
    EXPECT_GT(dropped, 0u) << run.out;
    EXPECT_NE(summaryLine(run.out, "lost").find(std::to_string(dropped) + " hits ("),
              std::string::npos)
        << run.out;
    // Sent and dropped are separate counts: the dropped hits are not part of sent, so received can
    // equal sent although the run lost data.
    EXPECT_NE(run.out.find("received:  " + std::to_string(sent) + " hits, the same as sent"),
              std::string::npos)
        << run.out;
}

TEST_F(QnhostTest, RefusedAcquisitionExitsWithOneAndTheDevicesReason) {
    // Four billion MiB are about 3.7 PiB, more than a machine can provide. The number itself
    // passes the argument checks, unlike the 0 in the table of bad arguments, so the failure comes
    // from setting up the acquisition and gives 1.
    const QnhostRun run = qnhost("measure --time 0.05 --buffer-mib 4000000000");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("aborted"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot be set up"), std::string::npos) << run.err;
}

TEST_F(QnhostTest, FrameSeriesSavesAnImageAndAMatrixPerFrameOnBothDeviceKinds) {
    // Each string is pasted behind --device at the end of the command, which is how "0 --tot" adds
    // an option to the same device.
    for (const char* device : {"0", "0 --tot", "1"}) {
        SCOPED_TRACE(device);
        const fs::path out = dir_ / "frames";
        // The folder is reused by the three passes, and qnhost refuses one that already holds
        // frames.
        fs::remove_all(out);
        const QnhostRun run =
            qnhost("frames --count 2 --time 0.01 --out '" + out.string() + "' --device " + device);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("frames:    2 of 2 saved"), std::string::npos) << run.out;
        for (const char* stem : {"frame_0000", "frame_0001"}) {
            EXPECT_GT(pngSize(out / (std::string(stem) + ".png")).first, 768u);
            std::istringstream matrix(
                brix::test::ReadWholeFile(out / (std::string(stem) + ".txt")));
            std::string row;
            int rows = 0;
            double sum = 0;
            while (std::getline(matrix, row)) {
                std::istringstream values(row);
                int columns = 0;
                // Extraction stops at the first word that is not a number, so a damaged value
                // shows up as a row with fewer than 256 columns.
                for (double v; values >> v; ++columns) sum += v;
                EXPECT_EQ(columns, 256);
                ++rows;
            }
            EXPECT_EQ(rows, 256);
            // Without this, a matrix of 256 by 256 zeros would pass the shape checks.
            EXPECT_GT(sum, 0.0);
        }
    }
}

TEST_F(QnhostTest, TimepixRefusesToTFrames) {
    // Device 1 of the default simulated set-up is the Timepix; device 0 is the Timepix3 that
    // accepts the same option in the test above.
    const QnhostRun run = qnhost("frames --device 1 --tot --out '" + (dir_ / "f").string() + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--tot needs a Timepix3"), std::string::npos) << run.err;
}

TEST_F(QnhostTest, FramesDifferFromEachOtherAndASeriesRepeatsWithItsSeed) {
    // Both series use one set-up text, seed included, so whatever differs between them would come
    // from something other than the seed.
    const std::string seeded =
        simulatedReadout("    source: { kind: clusters, rate: 1.0e6, seed: 7 }\n");
    for (const char* series : {"a", "b"}) {
        const QnhostRun run =
            qnhost("frames --count 2 --time 0.01 --out '" + (dir_ / series).string() + "'", seeded);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    auto matrix = [&](const char* series, const char* frame) {
        return brix::test::ReadWholeFile(dir_ / series / frame);
    };
    // Guards the comparison below: a simulator that sent the same picture for each frame would
    // repeat perfectly and prove nothing about the seed.
    EXPECT_NE(matrix("a", "frame_0000.txt"), matrix("a", "frame_0001.txt"));
    for (const char* frame : {"frame_0000.txt", "frame_0001.txt"}) {
        // Two empty texts would compare equal, so a missing or empty matrix is ruled out first.
        EXPECT_FALSE(matrix("a", frame).empty());
        EXPECT_EQ(matrix("a", frame), matrix("b", frame)) << frame;
    }
}

TEST_F(QnhostTest, FramesRefuseAFolderThatHoldsFramesAndKeepThem) {
    const fs::path out = dir_ / "frames";
    fs::create_directories(out);
    // Neither name is one that a series of one frame would write, since that starts at frame_0000.
    // The refusal therefore has to come from finding frames in the folder, not from a clash of
    // names; a matrix and an image each suffice.
    for (const char* earlier : {"frame_0003.txt", "frame_0012.png"}) {
        SCOPED_TRACE(earlier);
        fs::remove_all(out);
        fs::create_directories(out);
        brix::test::WriteWholeFile(out / earlier, "earlier series");
        const QnhostRun run = qnhost("frames --count 1 --out '" + out.string() + "'");
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("already holds frames"), std::string::npos) << run.err;
        EXPECT_EQ(brix::test::ReadWholeFile(out / earlier), "earlier series");
        EXPECT_FALSE(fs::exists(out / "frame_0000.txt"));
    }
    // Other files are no earlier series.
    fs::remove_all(out);
    fs::create_directories(out);
    // Has the prefix and extension of a frame but no number, so it shows that the check looks at
    // the whole name.
    brix::test::WriteWholeFile(out / "frame_notes.txt", "notes");
    EXPECT_EQ(qnhost("frames --count 1 --time 0.01 --out '" + out.string() + "'").exitCode, 0);
}

TEST_F(QnhostTest, ConfigRefusesADocumentWithoutChips) {
    // Three ways to have no chip: a readable document of another kind, no document at all, and the
    // right key with an empty list.
    const struct {
        const char* name;
        const char* text;
    } documents[] = {{"other.yaml", "readouts:\n  - kind: timepix3\n"},
                     {"empty.yaml", ""},
                     {"no_chips.yaml", "chip: []\n"}};
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        brix::test::WriteWholeFile(dir_ / document.name, document.text);
        const QnhostRun run = qnhost("config '" + (dir_ / document.name).string() + "'");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("holds no detector configuration"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("chips"), std::string::npos) << run.out;
    }
    // The layout the README shows.
    brix::test::WriteWholeFile(dir_ / "chips.yaml",
                               "chip:\n"
                               "  - id: W0005_E08\n"
                               "    dacs: { Ibias_Ikrum: 15, Vthreshold_fine: 256 }\n"
                               "    params: { Temperature: 38.5 }\n"
                               "    matrix: \"0 0 63 0\"\n");
    const QnhostRun run = qnhost("config '" + (dir_ / "chips.yaml").string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("1 chip\nchip W0005_E08\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DACs: Ibias_Ikrum=15 Vthreshold_fine=256"), std::string::npos)
        << run.out;
    // The matrix text "0 0 63 0" holds four numbers, and each is counted as one byte.
    EXPECT_NE(run.out.find("matrix: 4 bytes"), std::string::npos) << run.out;
}

// The columns of `qnhost params`' table: name, type, access, value, description.
std::vector<std::string> tableRow(const std::string& out, const std::string& name) {
    // Gives an empty vector when no line starts with the name, which makes a comparison with a
    // whole row fail.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The space ends the name, so "Firmware" does not match a longer parameter name that
        // begins the same way.
        if (!line.starts_with(name + " ")) continue;
        std::vector<std::string> columns;
        std::istringstream words(line);
        // The size is tested before the extraction, so the fifth word is still in the stream when
        // the loop ends. The first four columns are taken as single words: a value with a space in
        // it is split, and its remainder lands in the description.
        for (std::string word; columns.size() < 4 && words >> word;) columns.push_back(word);
        std::string description;
        // std::ws drops the padding in front of the description; the rest of the line, spaces
        // included, is one column. A line without a description adds an empty string.
        std::getline(words >> std::ws, description);
        columns.push_back(description);
        return columns;
    }
    return {};
}

TEST_F(QnhostTest, ParamsListsEveryParameterInAlignedColumns) {
    const QnhostRun run = qnhost("params");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    using Row = std::vector<std::string>;
    EXPECT_EQ(tableRow(run.out, "DDBlockSize"),
              (Row{"DDBlockSize", "u32", "setting", "50", "Data Driven Read Block Size"}));
    EXPECT_EQ(tableRow(run.out, "TrgStg")[1], "byte");
    EXPECT_EQ(tableRow(run.out, "Firmware"),
              (Row{"Firmware", "string", "read-only", "5.2.0", "Fimware version"}));
    EXPECT_EQ(tableRow(run.out, "T_SENS"), (Row{"T_SENS", "float", "read-only", "38.5", "T_SENS"}));
    // Every value starts in the same column as its heading.
    const auto heading = run.out.substr(run.out.find("\nname") + 1);
    // The headings mark where the columns begin, so the offset of "value" in the first line is
    // where the value has to start in each line below it.
    const auto valueColumn = heading.find("value");
    std::istringstream lines(heading);
    for (std::string line; std::getline(lines, line);) {
        // ASSERT, because the next two lines index into this one. It also means that whatever
        // qnhost prints after the heading has to be a table row: a blank or short line ends the
        // test here.
        ASSERT_GT(line.size(), valueColumn) << line;
        EXPECT_NE(line[valueColumn], ' ') << line;
        EXPECT_EQ(line[valueColumn - 1], ' ') << line;
    }
    const QnhostRun timepix = qnhost("params --device 1");
    EXPECT_EQ(timepix.exitCode, 0) << timepix.err;
    EXPECT_EQ(tableRow(timepix.out, "DeviceName")[3], "KORA");  // "KORA Timepix1"
}

TEST_F(QnhostTest, ParamsSetThroughTheDeviceAndReadBack) {
    // The expected lines are what qnhost reports after setting, which need not repeat the input:
    // ProcessData=0 comes back as false. The two --dac options on one index both have to appear,
    // so a later request does not replace an earlier one.
    const struct {
        const char* arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {"--set DDBlockSize=8 --set ProcessData=0 --set DDHostSilence=2.5 --set TrgStg=255",
         {"DDBlockSize = 8", "ProcessData = false", "DDHostSilence = 2.5", "TrgStg = 255"}},
        {"--bias -50", {"bias = -50 V sensed, current 0.2"}},
        {"--dac 1=15 --dac 1=0", {"DAC 1 = 15, sensed 1.2 V", "DAC 1 = 0, sensed 0.2 V"}},
        {"--device 1 --bias 20", {"bias = 20 V sensed"}},
        {"--device 1 --dacs 5,127,255,127,127,0,400,7,130,128,80,100,128,128",
         {"DACs: 14 values set"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const QnhostRun run = qnhost(std::string("params ") + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << " in\n" << run.out;
    }
}

TEST_F(QnhostTest, ParamsRequestsThatCannotBeMadeChangeNothingAndSayWhy) {
    // Several values sit just past a limit: 4294967296 is 2^32, one more than a u32 holds, and 256
    // is one more than a byte holds, while the test above sets 255. The exit code tells who
    // refused: 70000 for a DAC is turned down by qnhost (2), whereas 16 gets as far as the device
    // and fails there (1).
    const struct {
        const char* arguments;
        int exitCode;
        const char* reason;
    } cases[] = {
        // Checked before anything is set: a later bad request keeps the good ones unset.
        {"--set DDBlockSize=8 --set DDBlokSize=8", 2,
         "no parameter \"DDBlokSize\"; did you mean DDBlockSize or DDBuffSize?"},
        {"--set ddblocksize=8", 2, "did you mean DDBlockSize?"},
        {"--set zzzzzzzz=1", 2, "`qnhost params` lists them"},
        {"--set DDBlockSize=4294967296", 2,
         "DDBlockSize takes a whole number from 0 to 4294967295"},
        {"--set DDBlockSize=-1", 2, "(u32), not \"-1\""},
        {"--set TrgStg=256", 2, "TrgStg takes a whole number from 0 to 255 (byte)"},
        {"--set ProcessData=yes", 2, "true, false, 1 or 0"},
        {"--set DDHostSilence=nan", 2, "a finite number (double)"},
        {"--set DDBlockSize=8x", 2, "not \"8x\""},
        {"--set HwLibVer=1", 2, "HwLibVer is information from the device, not a setting"},
        {"--set DDBlockSize", 2, "--set takes NAME=VALUE"},
        {"--set DDBlockSize=8 --bias 300", 2, "outside the device's bias range, -200 to 200 V"},
        {"--bias 5V", 2, "--bias takes a number of volts"},
        {"--dac 1=70000", 2, "--dac takes INDEX or INDEX=VALUE"},
        {"--device 1 --dacs 1,,2", 2, "--dacs takes whole numbers"},
        // The device's own refusals, with its status and last error.
        {"--dac 1=16", 1, "did not set DAC 1 to 16 (status -4: a status of the device SDK)"},
        {"--dacs 1,2", 1, "did not set the DACs (status -1026: not supported): no error text"},
        {"--device 1 --dac 1", 1, "--dac needs a Timepix3 device"},
        {"--device 7", 2, "no device 7: there are 2 devices"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const QnhostRun run = qnhost(std::string("params ") + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // A parameter that was set is printed as "NAME = value", so no " = " means that none was
        // reported as set, including the valid DDBlockSize=8 that precedes a bad request in two of
        // the rows.
        EXPECT_EQ(run.out.find(" = "), std::string::npos) << run.out;
    }
}

TEST_F(QnhostTest, ParamsBiasOfADeviceThatNeverReadItsRangeIsRefusedByTheDevice) {
    // With a range of 0 to 0, qnhost's own range check does not stop the 10 V, so the request
    // reaches the device. Compare the 300 V in the test above, refused by qnhost with 2 because
    // that device reports -200 to 200 V.
    const QnhostRun run =
        qnhost("params --bias 10", simulatedReadout("    bias: { name: HV, min: 0, max: 0 }\n"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("did not set the bias (status -1018: " +
                           std::string("value out of range or mode not supported): ") +
                           "Bias out of bounds"),
              std::string::npos)
        << run.err;
}

}  // namespace

namespace {

// The values that the text and binary formats have in common, all widened to 64 bits so that
// records from either reader compare directly. The defaulted operator== is what lets whole vectors
// be compared in one expression.
struct PixelRecord {
    std::uint64_t index, toa, tot, ftoa;
    bool operator==(const PixelRecord&) const = default;
};

std::vector<PixelRecord> readBinaryPixels(const fs::path& path) {
    const std::string bytes = brix::test::ReadWholeFile(path);
    std::vector<PixelRecord> records;
    // Records are 16 bytes without a header: index at 0 (4 bytes), toa at 4 (8), ftoa at 13 (1)
    // and tot at 14 (2); the byte at 12 is not read. The condition ends the loop before an
    // incomplete last record, so 40 bytes give two records.
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        // The locals have the exact widths stored in the file. memcpy is needed because toa starts
        // at an offset that is not a multiple of 8; it takes the bytes in the machine's own order,
        // so this reader assumes that the file uses the same one.
        std::uint32_t index;
        std::uint64_t toa;
        std::uint16_t tot;
        std::memcpy(&index, bytes.data() + at, 4);
        std::memcpy(&toa, bytes.data() + at + 4, 8);
        std::memcpy(&tot, bytes.data() + at + 14, 2);
        records.push_back({index, toa, tot, static_cast<unsigned char>(bytes[at + 13])});
    }
    return records;
}

std::vector<PixelRecord> readTextPixels(const fs::path& path) {
    std::istringstream in(brix::test::ReadWholeFile(path));
    std::string line;
    std::getline(in, line);  // the column names
    std::vector<PixelRecord> records;
    // row and overflow exist to step over the first and last columns; they have no place in
    // PixelRecord and are dropped.
    for (std::uint64_t row, overflow; std::getline(in, line);) {
        PixelRecord r{};
        // The text columns run toa, tot, ftoa, while the binary record has ftoa before tot. Naming
        // each field here keeps the two readers in agreement.
        std::istringstream(line) >> row >> r.index >> r.toa >> r.tot >> r.ftoa >> overflow;
        records.push_back(r);
    }
    return records;
}

TEST_F(QnhostTest, StreamedFilesHoldEveryPacketAndHitTheReadoutSent) {
    for (const char* name : {"run.t3r", "run.t3pa", "run.t3p"}) {
        SCOPED_TRACE(name);
        const QnhostRun run = qnhost("stream --time 0.05 --buffer-mib 16 --block-mib 4 --out '" +
                                     (dir_ / "a" / name).string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string(name) + ": "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("the same as sent"), std::string::npos) << run.out;
        // The description's name is the complete file name plus ".info", so run.t3r, run.t3pa and
        // run.t3p do not overwrite each other's in the shared folder.
        EXPECT_TRUE(fs::exists(dir_ / "a" / (std::string(name) + ".info")));
    }
    // A second run never appends to the first one's file.
    const QnhostRun again =
        qnhost("stream --time 0.05 --out '" + (dir_ / "a" / "run.t3p").string() + "'");
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
}

TEST_F(QnhostTest, ReplayedRawFileDecodesToTheHitsOfTheOriginalRun) {
    const fs::path raw = dir_ / "run.t3r";
    const QnhostRun original =
        qnhost("stream --time 0.05 --buffer-mib 16 --block-mib 4 --out '" + raw.string() + "'");
    ASSERT_EQ(original.exitCode, 0) << original.err;
    // Cuts out the whole readout line, label and padding included. Finding that text in a replay's
    // output means that every number in it agrees, not just the hits.
    const auto sentLine = original.out.substr(original.out.find("readout:"));
    const std::string sent = sentLine.substr(0, sentLine.find('\n'));

    // No --time here: it cannot be combined with --replay, and the recording sets the length.
    const QnhostRun text = qnhost("stream --buffer-mib 16 --block-mib 4 --replay '" + raw.string() +
                                  "' --out '" + (dir_ / "replay.t3pa").string() + "'");
    const QnhostRun binary =
        qnhost("stream --buffer-mib 16 --block-mib 4 --replay '" + raw.string() + "' --out '" +
               (dir_ / "replay.t3p").string() + "'");
    for (const QnhostRun* replay : {&text, &binary}) {
        EXPECT_EQ(replay->exitCode, 0) << replay->err;
        EXPECT_NE(replay->out.find(sent), std::string::npos) << replay->out;  // the same hits
        EXPECT_NE(replay->out.find("the same as sent"), std::string::npos) << replay->out;
    }
    const auto fromText = readTextPixels(dir_ / "replay.t3pa");
    // 2 Mhits/s for 0.05 s. The count is checked first, because two empty vectors would also be
    // equal.
    EXPECT_EQ(fromText.size(), 100000u);
    // Compares record by record in file order, so a hit that is missing, repeated or moved in one
    // of the formats fails the test.
    EXPECT_EQ(fromText, readBinaryPixels(dir_ / "replay.t3p"));
}

// The items of a .info file: each block is `"Name" ("description"):`, the type, the value.
std::map<std::string, std::string> readInfoItems(const fs::path& path) {
    std::istringstream in(brix::test::ReadWholeFile(path));
    std::map<std::string, std::string> items;
    std::string heading, type, value;
    std::getline(in, heading);  // [FileInfo]
    // A block takes four lines: three are read here and the blank one at the end of the body. When
    // the file ends, one of these reads fails and the loop stops.
    while (std::getline(in, heading) && std::getline(in, type) && std::getline(in, value)) {
        if (heading.size() < 2 || heading[0] != '"') break;
        // The name lies between the first two quotes. In a heading that starts with "AcqTime" in
        // quotes, the closing quote is at 8, so 7 characters are taken from 1. Trailing spaces are
        // cut from the value; if it is nothing but spaces, npos + 1 wraps to 0 and the result is
        // empty.
        items[heading.substr(1, heading.find('"', 1) - 1)] =
            value.substr(0, value.find_last_not_of(' ') + 1);
        // The text read here is not used: the loop condition overwrites heading with the next
        // block's first line.
        std::getline(in, heading);  // the blank line between blocks
    }
    return items;
}

// Every file kind's .info says which device and run made it, and what the run saved and lost.
TEST_F(QnhostTest, InfoFilesDescribeTheRunThatWroteThem) {
    for (const char* name : {"run.t3r", "run.t3pa", "run.t3p"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / name;
        const auto before = std::chrono::system_clock::now();
        const QnhostRun run = qnhost("stream --time 0.05 --buffer-mib 16 --block-mib 4 --out '" +
                                     file.string() + "'");
        const auto after = std::chrono::system_clock::now();
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Not const, since operator[] inserts an empty string for an absent key. A missing item
        // therefore fails its comparison, while std::stod throws on it.
        auto items = readInfoItems(file.string() + ".info");
        EXPECT_EQ(items["DeviceKind"], "Timepix3");
        EXPECT_EQ(items["SerialNumber"], "1a2b");
        EXPECT_FALSE(items["ChipID"].empty());
        // Exact equality holds because the text 0.05 and the literal 0.05 convert to the same
        // double.
        EXPECT_EQ(std::stod(items["AcqTime"]), 0.05);
        EXPECT_EQ(items["RingSize"], "16");
        EXPECT_EQ(items["ReadBlockSize"], "4");
        EXPECT_EQ(items["QnhostVersion"], BRIX_VERSION);
        EXPECT_NE(items["PluginVersion"].find("Version "), std::string::npos);
        EXPECT_NE(items["SdkLibrary"].find("libBrixSdk.so.0"), std::string::npos);
        // The start time, to the second, lies within the run.
        std::tm utc{};
        // strptime stops after the seconds; what follows them in the text is checked separately by
        // the test for the "Z".
        ASSERT_NE(::strptime(items["StartTime"].c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr)
            << items["StartTime"];
        // timegm reads the fields as UTC, so the result does not depend on the time zone of the
        // machine; mktime would shift it by the local offset.
        const auto started = std::chrono::system_clock::from_time_t(::timegm(&utc));
        // StartTime has whole seconds, so it can be earlier than the moment the test noted. With
        // before at 12:00:00.7 and a start at 12:00:00.8 the file says 12:00:00, which passes once
        // before is rounded down too.
        EXPECT_GE(started, std::chrono::floor<std::chrono::seconds>(before));
        EXPECT_LE(started, after);
        EXPECT_TRUE(items["StartTime"].ends_with("Z"));

        std::uint64_t sentHits = 0, sentPackets = 0;
        std::istringstream(summaryLine(run.out, "readout")) >> sentHits;
        const std::string readout = summaryLine(run.out, "readout");
        // The packet count is the number after " in ", whose four characters are skipped; the hit
        // count was the first number of the same line.
        std::istringstream(readout.substr(readout.find(" in ") + 4)) >> sentPackets;
        EXPECT_EQ(items["SimulatorHits"], std::to_string(sentHits));
        // A raw file stores packets as they came, so its description counts packets; the other two
        // kinds store decoded hits and also give a hit rate.
        if (std::string(name).ends_with("t3r")) {
            EXPECT_EQ(items["SavedPackets"], std::to_string(sentPackets));
        } else {
            EXPECT_EQ(items["SavedHits"], std::to_string(sentHits));
            EXPECT_GT(std::stod(items["HitRate"]), 0.0);
        }
        EXPECT_EQ(items["Losses"], "nothing");
        for (const char* count : {"FailedDeliveries", "DroppedRawPackets", "DroppedPixels"})
            EXPECT_EQ(items[count], "0") << count;
    }
}

// What the progress line shows comes with each DataReady: at a low rate, where blocks fill
// slowly, and at a high one, saving or not, data reaches qnhost at least twice a second of
// shutter time. Counted in events, which the readout's chunking fixes, not in wall-clock time.
TEST_F(QnhostTest, DataReachesTheHostAtLeastTwiceASecondAtLowAndHighRates) {
    const struct {
        const char* source;
        double seconds;
    } rates[] = {{"    source: {kind: uniform, rate: 1.0e5, seed: 3}\n    pacing: realtime\n", 1.0},
                 {"    source: {kind: pool, rate: 2.0e7, seed: 3}\n    pacing: fast\n", 0.5}};
    for (const auto& rate : rates) {
        // The empty name stands for a run without --out, the "saving or not" of the comment above.
        for (const std::string file : {"", "run.t3r", "run.t3p"}) {
            SCOPED_TRACE(rate.source + file);
            // The second rate uses the same names again, and qnhost refuses to write to a file
            // that exists.
            if (!file.empty()) fs::remove(dir_ / file);
            const std::string out = file.empty() ? "" : " --out '" + (dir_ / file).string() + "'";
            const QnhostRun run = qnhost("stream --time " + std::to_string(rate.seconds) + out,
                                         simulatedReadout(rate.source));
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::uint64_t events = 0;
            std::istringstream(summaryLine(run.out, "DataReady")) >> events;
            // At least 2 events for the 1 s run and 1 for the 0.5 s run.
            EXPECT_GE(static_cast<double>(events), 2.0 * rate.seconds) << run.out;
        }
    }
}

// A replay runs for as long as its recording, whatever its length, and reports the recording's
// span and rate rather than a shutter time the user never chose.
TEST_F(QnhostTest, ReplayLastsAsLongAsItsRecording) {
    for (const double seconds : {0.05, 0.4}) {
        SCOPED_TRACE(seconds);
        // std::to_string prints six decimals, giving run0.050000.t3r and run0.400000.t3r: distinct
        // names, so the second pass does not meet the first one's files.
        const fs::path raw = dir_ / ("run" + std::to_string(seconds) + ".t3r");
        const QnhostRun original =
            qnhost("stream --time " + std::to_string(seconds) +
                   " --buffer-mib 16 --block-mib 4 --out '" + raw.string() + "'");
        ASSERT_EQ(original.exitCode, 0) << original.err;
        const QnhostRun replay = qnhost("stream --buffer-mib 16 --block-mib 4 --replay '" +
                                        raw.string() + "' --out '" + raw.string() + ".t3p'");
        ASSERT_EQ(replay.exitCode, 0) << replay.err;
        const std::string shutter = summaryLine(replay.out, "shutter");
        const auto recorded = shutter.find("the recording's ");
        ASSERT_NE(recorded, std::string::npos) << replay.out;
        // "the recording's " is 16 characters long, so the number starts right behind it;
        // std::stod stops at the unit.
        const double span = std::stod(shutter.substr(recorded + 16));
        // The hits are spread evenly over the original shutter: the first to the last is all of it.
        EXPECT_NEAR(span, seconds, 0.01 * seconds);
        double hits = 0, rate = 0;
        std::istringstream(summaryLine(replay.out, "hits")) >> hits;
        std::istringstream(summaryLine(replay.out, "rate")) >> rate;
        // For the 0.05 s recording, 2 Mhits/s times 0.05 s gives 100000 hits, with 100 allowed for
        // the rounding of the printed numbers.
        EXPECT_NEAR(rate * 1e6 * span, hits, 1e-3 * hits) << replay.out;
        EXPECT_NE(summaryLine(replay.out, "rate").find("over the recording's"), std::string::npos)
            << replay.out;
        EXPECT_NE(replay.out.find("the same as sent"), std::string::npos) << replay.out;
    }
}

}  // namespace

// Clusters of one recording are the same whether qnhost clusters what it reads live, follows
// the file it saves, or reads a file afterwards, of every kind. The recording is made in real
// time, in short chunks, and is longer than a read block: the replay, cut into chunks of its
// own, has blocks that begin between two time packets.
TEST_F(QnhostTest, LiveAndOfflineClustersOfOneRecordingAreEqual) {
    const std::string recording = (dir_ / "run.t3r").string();
    // One second at 1.0e6 hits/s is a million hits, about 6 million bytes at 6 bytes per packet,
    // against 4194304 in a read block of 4 MiB.
    const QnhostRun original =
        qnhost("stream --time 1 --block-mib 4 --out '" + recording + "'",
               simulatedReadout(
                   "    source: {kind: clusters, rate: 1.0e6, seed: 5}\n    pacing: realtime\n"));
    ASSERT_EQ(original.exitCode, 0) << original.err;
    // Replaces the set-up file used for the recording, so it must come after that run. The seed is
    // no longer needed, as the hits now come from the recorded file.
    const std::string clusters = simulatedReadout("    pacing: fast\n");

    const std::string replay = "stream --block-mib 4 --replay '" + recording + "' ";
    // The order of the rows matters: the second and third write run.t3p and run.t3pa, which the
    // last two read. The one-thread and three-thread rows compare a single pass with a file split
    // between threads.
    const struct {
        std::string arguments;
        const char* clusterFile;
    } runs[] = {
        {replay + "--clusters '" + (dir_ / "live.bin").string() + "'", "live.bin"},
        {replay + "--out '" + (dir_ / "run.t3p").string() + "' --clusters '" +
             (dir_ / "followed.bin").string() + "'",
         "followed.bin"},
        {replay + "--out '" + (dir_ / "run.t3pa").string() + "' --clusters '" +
             (dir_ / "followed.csv").string() + "'",
         "followed.csv"},
        {"cluster '" + recording + "' --out '" + (dir_ / "raw.bin").string() + "'", "raw.bin"},
        {"cluster '" + recording + "' --cluster-threads 1 --out '" +
             (dir_ / "one-pass.bin").string() + "'",
         "one-pass.bin"},
        {"cluster '" + recording + "' --cluster-threads 3 --out '" +
             (dir_ / "ranges.bin").string() + "'",
         "ranges.bin"},
        {"cluster '" + (dir_ / "run.t3p").string() + "' --out '" + (dir_ / "t3p.bin").string() +
             "'",
         "t3p.bin"},
        {"cluster '" + (dir_ / "run.t3pa").string() + "' --out '" + (dir_ / "t3pa.csv").string() +
             "'",
         "t3pa.csv"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.arguments);
        const QnhostRun run = qnhost(r.arguments, clusters);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(summaryLine(run.out, "clusters").find(" hits, 0 late hits"), std::string::npos)
            << run.out;
    }
    const std::string binary = brix::test::ReadWholeFile(dir_ / "live.bin");
    const std::string text = brix::test::ReadWholeFile(dir_ / "followed.csv");
    // A cluster source: most hits share their cluster with others.
    EXPECT_GT(binary.size() / 44, 5000u);
    // A binary cluster record takes 44 bytes. Fewer than 500000 clusters from about a million hits
    // means more than two hits per cluster on average; the lower bound of 5000 rules out an almost
    // empty file that would match the others trivially.
    EXPECT_LT(binary.size() / 44, 1000000u / 2);
    // Byte for byte against the live result, so the order of the clusters has to agree too,
    // whatever the number of threads.
    for (const char* name : {"followed.bin", "raw.bin", "one-pass.bin", "ranges.bin", "t3p.bin"})
        EXPECT_EQ(brix::test::ReadWholeFile(dir_ / name), binary) << name;
    // The text form cannot be compared with the binary one byte by byte, so the two CSV files are
    // compared with each other.
    EXPECT_EQ(brix::test::ReadWholeFile(dir_ / "t3pa.csv"), text);
}

// In real time, where the readout never waits, clustering beside the acquisition still takes
// every hit that arrived, and draws where the clusters were.
TEST_F(QnhostTest, ClusteringInRealTimeTakesEveryHitThatArrived) {
    const std::string clusters = simulatedReadout(
        "    source: {kind: clusters, rate: 2.0e6, seed: 3}\n    pacing: realtime\n");
    const QnhostRun run = qnhost("stream --time 0.3 --clusters '" + (dir_ / "c.bin").string() +
                                     "' --centroid-image '" + (dir_ / "c.png").string() + "'",
                                 clusters);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(summaryLine(run.out, "lost"), "nothing");
    // Kept as text and placed into the expected phrase, so the clustering's count has to match the
    // printed number of hits digit for digit.
    const std::string hits = summaryLine(run.out, "hits");
    EXPECT_NE(summaryLine(run.out, "clusters").find("from " + hits + " hits"), std::string::npos)
        << run.out;
    // 1024 is four times the 256 pixels of the matrix, so the image has to be drawn finer than one
    // dot per pixel.
    EXPECT_GE(pngSize(dir_ / "c.png").first, 1024u);
}

TEST_F(QnhostTest, ClusteringThatCannotBeDoneIsRefusedAndSaysWhy) {
    std::ofstream(dir_ / "notes.txt") << "hello";
    // 20 zero bytes are one 16-byte record and 4 bytes of a second, which makes the file torn.
    // Building a std::string with a length is what gets the zeros written; a C string would end at
    // the first one.
    std::ofstream(dir_ / "torn.t3p") << std::string(20, '\0');
    std::ofstream(dir_ / "taken.bin") << "";
    const std::string dir = dir_.string() + "/";
    // The torn file is also the input of the rows about taken.bin and the negative window. Those
    // expect 2, not the 1 that reading it gives, so they show that the output path and the options
    // are checked before the input is read.
    const struct {
        std::string arguments;
        int exitCode;
        const char* reason;
    } cases[] = {
        {"cluster '" + dir + "notes.txt' --out '" + dir + "a.bin'", 2, "is not a hit file"},
        {"cluster '" + dir + "torn.t3p' --out '" + dir + "b.bin'", 1, "torn record"},
        {"cluster '" + dir + "torn.t3p' --out '" + dir + "taken.bin'", 2, "exists"},
        {"cluster '" + dir + "torn.t3p' --out '" + dir + "c.bin' --cluster-window-ns -5", 2,
         "--cluster-window-ns"},
        {"stream --centroid-image '" + dir + "c.png'", 2, "requires --clusters"},
        {"stream --clusters '" + dir + "x.t3p'", 2, "must not end like a hit file"},
        {"stream --clusters '" + dir + "taken.bin'", 2, "exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const QnhostRun run = qnhost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}
