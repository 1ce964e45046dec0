// Reference host parameter list: typed adds, lookup, flags, and read callbacks.
#include "host/kit/param_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "qn/status_codes.h"

namespace {

using hostkit::ParamList;

// Checks the list that devices fill with their settings and read-outs. Each add fixes a
// parameter's type, default, flags and optional callback under a unique name. Later reads go
// through that callback first, and later writes are converted to the fixed type.
TEST(ParamList, SevenTypedAddsKeepTypeDefaultAndFlags) {
    ParamList list;
    EXPECT_EQ(list.count(), 0u);
    list.addByte("b", "byte", 3, nullptr, 0, qn::kParamSetting);
    list.addBool("o", "bool", true, nullptr, 0, qn::kParamSetting);
    list.addU16("s", "u16", 24831, nullptr, 0, qn::kParamSetting);
    list.addU32("u", "u32", 50, nullptr, 0, qn::kParamSetting);
    list.addFloat("f", "float", 1.5f, nullptr, 0, qn::kParamReadOnly);
    list.addDouble("d", "double", -273.15, nullptr, 0, qn::kParamReadOnly);
    list.addString("t", "text", "Yes", nullptr, 0, qn::kParamReadOnly);
    ASSERT_EQ(list.count(), 7u);

    EXPECT_EQ(list.get("b")->getByte(), 3);
    EXPECT_TRUE(list.get("o")->getBool());
    EXPECT_EQ(list.get("s")->getU16(), 24831);
    EXPECT_EQ(list.get("u")->getU32(), 50u);
    EXPECT_FLOAT_EQ(list.get("f")->getFloat(), 1.5f);
    EXPECT_DOUBLE_EQ(list.get("d")->getDouble(), -273.15);
    EXPECT_STREQ(list.get("t")->getString(), "Yes");
    EXPECT_EQ(list.get("u")->type(), qn::ParamType::U32);
    EXPECT_EQ(list.get("t")->type(), qn::ParamType::String);
    EXPECT_EQ(list.get("f")->flags(), qn::kParamReadOnly);
    EXPECT_STREQ(list.get("s")->description(), "u16");
    EXPECT_STREQ(list.at(6)->name(), "t");
    // With seven entries the last index is 6; one past the end gives null.
    EXPECT_EQ(list.at(7), nullptr);
}

// A refused duplicate leaves the first entry untouched, so "x" still reads 1 and not 2. Looking up
// an unknown name gives null and does not create it.
TEST(ParamList, UnknownNameAndDuplicateAreRefused) {
    ParamList list;
    EXPECT_EQ(list.get("missing"), nullptr);
    EXPECT_EQ(list.addU32("x", "", 1, nullptr, 0, 2), qn::status::kOk);
    EXPECT_EQ(list.addU32("x", "", 2, nullptr, 0, 2), qn::status::kAlreadyExists);
    EXPECT_EQ(list.get("x")->getU32(), 1u);
    list.clear();
    EXPECT_EQ(list.count(), 0u);
}

// A device refreshes its read-outs from inside the read callback; the value read must be
// the one the callback stored.
TEST(ParamList, ReadCallbackRunsBeforeTheValueIsRead) {
    // Declared before the list, so it outlives the parameter that holds its address.
    struct Device {
        int reads = 0;
    } device;
    auto onRead = [](qn::IParam* param, bool isRead, long user) -> int {
        // The list carries user data as a long, so the round trip needs a long as wide as a
        // pointer.
        auto* dev = reinterpret_cast<Device*>(user);
        // Does nothing unless the call is for a read, so the counter follows reads alone. The
        // stored values are 1 * 10 and then 2 * 10.
        if (isRead) param->setDouble(++dev->reads * 10.0);
        return 0;
    };
    ParamList list;
    list.addDouble("T", "temp", 0.0, onRead, reinterpret_cast<long>(&device), 1);
    EXPECT_DOUBLE_EQ(list.get("T")->getDouble(), 10.0);
    EXPECT_DOUBLE_EQ(list.get("T")->getDouble(), 20.0);
    // One callback per getDouble(): nothing is cached at this level.
    EXPECT_EQ(list.find("T")->readCallbacks(), 2);
}

TEST(ParamList, SettersConvertToTheParametersOwnType) {
    ParamList list;
    list.addU32("BlockCount", "", 0, nullptr, 0, 2);
    list.addString("Name", "", "a", nullptr, 0, 1);
    // The fraction is cut off, not rounded: 7.9 becomes 7, and the parameter stays a U32.
    list.get("BlockCount")->setDouble(7.9);
    EXPECT_EQ(list.get("BlockCount")->getU32(), 7u);
    EXPECT_EQ(list.get("BlockCount")->type(), qn::ParamType::U32);
    // A numeric set on a text parameter leaves the old text in place.
    list.get("Name")->setU32(3);  // no numeric value on a text parameter
    EXPECT_STREQ(list.get("Name")->getString(), "a");
    EXPECT_EQ(list.find("BlockCount")->text(), "7");
}

}  // namespace
