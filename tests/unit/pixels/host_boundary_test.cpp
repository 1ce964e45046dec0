// Every host-callable operation of the pixel data object hands the host a status, also when
// something inside throws (here: the host's own log, and a host list that cannot grow).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "host/kit/quorin.h"
#include "pixels/tpx3pixels.h"
#include "qn/data_types.h"
#include "qn/status_codes.h"
#include "tests/support/throwing_host.h"

namespace {

TEST(PixelDataHostBoundary, FailuresInsideBecomeStatuses) {
    testsupport::ThrowingLogHost host(".");
    auto* pixels = new brix::Tpx3Pixels(&host);
    testsupport::ThrowingStrList names;
    const std::uint32_t value = 7;
    ASSERT_EQ(pixels->addMetaData("Item", "an item", qn::kTypeU32, &value, sizeof value), 0);
    std::uint32_t out = 0;

    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"rawPixels", [&] { return pixels->rawPixels(nullptr, 1); }},
        {"pixels", [&] { return pixels->pixels(nullptr, 1); }},
        {"unlock", [&] { return pixels->unlock(); }},
        {"metaDataNamesList", [&] { return pixels->metaDataNamesList(&names); }},
        {"addMetaData", [&] { return pixels->addMetaData(nullptr, "d", qn::kTypeU32, &value, 4); }},
        {"removeMetaData", [&] { return pixels->removeMetaData("Missing"); }},
        {"metaDataRaw", [&] { return pixels->metaDataRaw("Missing", &out, sizeof out); }},
        {"setMetaDataRaw", [&] { return pixels->setMetaDataRaw("Missing", &value, sizeof value); }},
        {"save", [&] { return pixels->save(nullptr, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        int status = 0;
        EXPECT_NO_THROW(status = c.call());
        EXPECT_NE(status, qn::status::kOk);
    }
    qn::IMetaData* item = pixels->metaData("Item");
    EXPECT_NO_THROW(item = pixels->metaData("Missing"));
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(pixels->destroy(), 0);
}

// The plain object holds decoded hits only: its pixel file gets the pixel array, and a raw
// file is refused rather than written empty.
TEST(PixelDataHostBoundary, PlainObjectSavesItsArrayAndRefusesRaw) {
    hostkit::Quorin host(".");
    brix::Tpx3Pixels plain(&host);
    ASSERT_EQ(plain.setPixDataSize(2), 0);
    const qn::_RawTpx3Pixel hit{{1, 0, 0}, 5, 2 << 6};
    ASSERT_EQ(plain.addPixels(&hit, 1), 0);
    const auto dir =
        std::filesystem::temp_directory_path() / ("plain_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_EQ(plain.save((dir / "a.t3pa").c_str(), 0, 0), 0);
    std::ifstream text(dir / "a.t3pa");
    std::string header, line;
    std::getline(text, header);
    std::getline(text, line);
    EXPECT_EQ(line, "0\t1\t5\t2\t0\t0");
    EXPECT_EQ(plain.save((dir / "a.t3r").c_str(), 0, 0), qn::status::kNotSupported);
    std::filesystem::remove_all(dir);
}

}  // namespace
