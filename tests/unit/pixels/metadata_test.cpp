/*
 * Exercises the metadata items that a pixel object keeps by name: adding, reading, overwriting,
 * listing, removing and copying them. Most calls go through the pixel object as a host would make
 * them, and a refused call is checked by its status and often also by the last line in the host's
 * log. The final tests cover copying between items, including a source that throws and a copy that
 * runs while another thread reads.
 */
#include "pixels/tpx3pixels.h"

#include "host/kit/quorin.h"
#include "qn/containers.h"
#include "qn/status_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The framework builds a new fixture for each test, so items and log lines never carry over from
// one test to the next.
class MetaDataTest : public testing::Test {
protected:
    std::string lastLog() const {
        // An empty log gives an empty string, so a message that was never logged shows up as a
        // failed comparison instead of a read from an empty list.
        const auto lines = host_.logLines();
        return lines.empty() ? std::string() : lines.back().text;
    }

    // Must stay declared before pixels_, which is given its address: members are built in this
    // order and destroyed in reverse, so the host outlives the pixel object.
    hostkit::Quorin host_;
    brix::Tpx3Pixels pixels_{&host_};
};

TEST_F(MetaDataTest, AddedItemReadsBackThroughTheInterface) {
    const double values[2] = {2.5, 1e-6};
    ASSERT_EQ(pixels_.addMetaData("gain", "gain of chip", 9, values, sizeof values), 0);
    ASSERT_TRUE(pixels_.hasMetaData("gain"));
    qn::IMetaData* item = pixels_.metaData("gain");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name(), "gain");
    EXPECT_STREQ(item->desc(), "gain of chip");
    EXPECT_EQ(item->type(), 9);
    // Sizes count bytes, not elements: two doubles make 16.
    EXPECT_EQ(item->size(), sizeof values);
    EXPECT_EQ(std::memcmp(item->data(), values, sizeof values), 0);
    EXPECT_EQ(pixels_.metaDataCount(), 1u);
}

TEST_F(MetaDataTest, InvalidTypeAndDuplicateNameAreRefused) {
    const std::uint32_t value = 7;
    // A bad type shares its status with null arguments; only the log line tells the two apart.
    EXPECT_EQ(pixels_.addMetaData("x", "", 12, &value, 4), qn::status::kNullPointer);
    EXPECT_EQ(lastLog(), "Invalid data type (12)");
    ASSERT_EQ(pixels_.addMetaData("x", "first", 5, &value, 4), 0);
    const std::uint32_t other = 9;
    EXPECT_EQ(pixels_.addMetaData("x", "second", 5, &other, 4), qn::status::kAlreadyExists);
    EXPECT_EQ(lastLog(), "Frame metaData with name x already exists.");
    // The refused second add must leave the first value and description in place.
    std::uint32_t read = 0;
    ASSERT_EQ(pixels_.metaDataRaw("x", &read, 4), 0);
    EXPECT_EQ(read, 7u);
    EXPECT_STREQ(pixels_.metaData("x")->desc(), "first");
}

TEST_F(MetaDataTest, RawReadNeedsRoomForTheWholeItem) {
    const std::uint64_t value = 0x1122334455667788;
    ASSERT_EQ(pixels_.addMetaData("v", "", 7, &value, 8), 0);
    unsigned char buffer[8] = {};
    // One byte too few refuses the read as a whole; there is no partial copy to rely on.
    EXPECT_EQ(pixels_.metaDataRaw("v", buffer, 7), qn::status::kBadRequest);
    EXPECT_EQ(lastLog(), "Buffer size is small 7 < 8");
    ASSERT_EQ(pixels_.metaDataRaw("v", buffer, 8), 0);
    EXPECT_EQ(std::memcmp(buffer, &value, 8), 0);
    EXPECT_EQ(pixels_.metaDataRaw("v", nullptr, 8), qn::status::kNullPointer);
    EXPECT_EQ(lastLog(), "data cannot be NULL");
}

TEST_F(MetaDataTest, RawWriteChangesSizeAndKeepsNameDescriptionAndType) {
    const std::uint64_t value = 1;
    ASSERT_EQ(pixels_.addMetaData("v", "d", 7, &value, 8), 0);
    const std::uint16_t smaller = 0xBEEF;
    // The new size is not held to the item's type: 2 bytes replace 8 while the type stays 7, which
    // the item was added with.
    ASSERT_EQ(pixels_.setMetaDataRaw("v", &smaller, 2), 0);
    qn::IMetaData* item = pixels_.metaData("v");
    EXPECT_EQ(item->size(), 2u);
    EXPECT_EQ(item->type(), 7);
    EXPECT_STREQ(item->desc(), "d");
    std::uint16_t read = 0;
    ASSERT_EQ(pixels_.metaDataRaw("v", &read, 2), 0);
    EXPECT_EQ(read, 0xBEEF);
    EXPECT_EQ(pixels_.setMetaDataRaw("w", &smaller, 2), qn::status::kNotFound);
    EXPECT_EQ(pixels_.setMetaDataRaw("v", nullptr, 2), qn::status::kNullPointer);
}

TEST_F(MetaDataTest, NamesAreListedInByteOrder) {
    // Uppercase letters come before lowercase ones in byte order, and a name comes before a longer
    // one that starts with it, hence B, a, ab whatever the order of adding.
    for (const char* name : {"ab", "a", "B"})
        ASSERT_EQ(pixels_.addMetaData(name, "", 0, "z", 1), 0);
    qn::StrList names;
    ASSERT_EQ(pixels_.metaDataNamesList(&names), 0);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names.get(0), "B");
    EXPECT_STREQ(names.get(1), "a");
    EXPECT_STREQ(names.get(2), "ab");
    EXPECT_EQ(pixels_.metaDataNamesList(nullptr), qn::status::kNullPointer);
    EXPECT_EQ(lastLog(), "metaDataNames cannot be NULL");
}

TEST_F(MetaDataTest, NullDataGivesAnItemOfTheRequestedSize) {
    // Null data is accepted here, unlike in setMetaDataRaw. The test relies only on the size and
    // on a successful read, not on what the bytes hold.
    ASSERT_EQ(pixels_.addMetaData("n", "", 5, nullptr, 4), 0);
    EXPECT_EQ(pixels_.metaData("n")->size(), 4u);
    std::uint32_t read = 1;
    EXPECT_EQ(pixels_.metaDataRaw("n", &read, 4), 0);
}

TEST_F(MetaDataTest, MissingItemsAreReportedAndRemovalWorks) {
    EXPECT_EQ(pixels_.metaData("none"), nullptr);
    EXPECT_EQ(lastLog(), "Frame metaData with name none not found.");
    EXPECT_EQ(pixels_.removeMetaData("none"), qn::status::kNotFound);
    ASSERT_EQ(pixels_.addMetaData("a", "", 1, "x", 1), 0);
    ASSERT_EQ(pixels_.addMetaData("b", "", 1, "y", 1), 0);
    EXPECT_EQ(pixels_.removeMetaData("a"), 0);
    EXPECT_FALSE(pixels_.hasMetaData("a"));
    // Item b is still stored at this point, so the zero count below comes from this call.
    EXPECT_EQ(pixels_.removeAllMetaData(), 0);
    EXPECT_EQ(pixels_.metaDataCount(), 0u);
}

TEST_F(MetaDataTest, NullNamesAndDescriptionsAreRefusedWithoutThrowing) {
    const std::uint32_t value = 1;
    std::uint32_t read = 0;
    EXPECT_EQ(pixels_.addMetaData(nullptr, "d", 5, &value, 4), qn::status::kNullPointer);
    EXPECT_EQ(lastLog(), "Metadata name cannot be NULL");
    EXPECT_EQ(pixels_.addMetaData("n", nullptr, 5, &value, 4), qn::status::kNullPointer);
    EXPECT_EQ(lastLog(), "Metadata description cannot be NULL");
    EXPECT_EQ(pixels_.removeMetaData(nullptr), qn::status::kNullPointer);
    EXPECT_EQ(pixels_.metaDataRaw(nullptr, &read, 4), qn::status::kNullPointer);
    EXPECT_EQ(pixels_.setMetaDataRaw(nullptr, &value, 4), qn::status::kNullPointer);
    EXPECT_EQ(pixels_.metaData(nullptr), nullptr);
    EXPECT_FALSE(pixels_.hasMetaData(nullptr));
    // Neither of the two refused adds may leave an item behind.
    EXPECT_EQ(pixels_.metaDataCount(), 0u);
}

TEST(MetaDataItem, CopyTakesEverythingFromTheOther) {
    brix::MetaData source("name", "desc", 4, "\x01\x02\x03\x04", 4);
    // The target starts out different in name, description, type and size, so a field that the
    // copy skipped would show.
    brix::MetaData target("old", "", 0, nullptr, 1);
    target.copy(&source);
    EXPECT_STREQ(target.name(), "name");
    EXPECT_STREQ(target.desc(), "desc");
    EXPECT_EQ(target.type(), 4);
    ASSERT_EQ(target.size(), 4u);
    EXPECT_EQ(std::memcmp(target.data(), "\x01\x02\x03\x04", 4), 0);
    // The target must hold its own bytes; sharing the source's storage would tie the two lifetimes
    // together.
    EXPECT_NE(target.data(), source.data());
}

// A host's item whose bytes cannot be read.
class BrokenItem final : public qn::IMetaData {
public:
    const char* name() const override { return "broken"; }
    const char* desc() const override { return ""; }
    std::uint8_t type() const override { return 1; }
    std::uint64_t size() const override { return 4; }
    // Name, type and size can still be read, so the failure comes only when the copy asks for the
    // bytes, perhaps after it has read the other fields.
    void* data() override { throw std::runtime_error("the item's bytes are gone"); }
    void copy(const qn::IMetaData*) override {}
};

TEST_F(MetaDataTest, FailedCopyLeavesTheItemAsItWasAndTellsTheHost) {
    const std::uint32_t value = 7;
    ASSERT_EQ(pixels_.addMetaData("v", "d", 5, &value, 4), 0);
    qn::IMetaData* item = pixels_.metaData("v");
    BrokenItem broken;
    // The exception must not reach the host; its text goes to the log instead, and the item keeps
    // its old name, type and value.
    EXPECT_NO_THROW(item->copy(&broken));
    EXPECT_EQ(lastLog(), "the item's bytes are gone");
    EXPECT_STREQ(item->name(), "v");
    EXPECT_EQ(item->type(), 5);
    std::uint32_t read = 0;
    EXPECT_EQ(pixels_.metaDataRaw("v", &read, 4), 0);
    EXPECT_EQ(read, 7u);
}

// A host copying into an item while another thread reads it: the copy holds the metadata lock
// (ThreadSanitizer reports a race otherwise), and a reader sees either value, never a mix.
TEST_F(MetaDataTest, CopyIntoAnItemIsLockedAgainstItsReaders) {
    // The two values differ in every bit, so a read that mixes bytes from both equals neither.
    const std::uint64_t zeros = 0;
    const std::uint64_t ones = ~std::uint64_t{0};
    ASSERT_EQ(pixels_.addMetaData("v", "", 10, &zeros, 8), 0);
    ASSERT_EQ(pixels_.addMetaData("z", "", 10, &zeros, 8), 0);
    ASSERT_EQ(pixels_.addMetaData("o", "", 10, &ones, 8), 0);
    qn::IMetaData* item = pixels_.metaData("v");
    std::thread copier([&] {
        // Even rounds copy the ones and odd rounds the zeros, so the value keeps changing under
        // the reader.
        for (int i = 0; i < 2000; ++i) item->copy(pixels_.metaData(i % 2 == 0 ? "o" : "z"));
    });
    int mixed = 0;
    for (int i = 0; i < 2000; ++i) {
        // The start value 1 is neither of the two valid ones, so a read that succeeds without
        // filling it is counted too.
        std::uint64_t read = 1;
        if (pixels_.metaDataRaw("v", &read, 8) != 0 || (read != zeros && read != ones)) ++mixed;
    }
    // The copier uses the fixture's pixel object, so it has to end before the test does.
    copier.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
