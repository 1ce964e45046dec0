// The detector-configuration API as an outside C++ program uses it: linked against the
// shared plug-in and its public header only, exceptions caught by type across the boundary.
#include "brix/config/configurationData.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigApiThroughPlugin, ParsesLooksUpAndThrowsTheDocumentedExceptions) {
    const auto data = KoraYamlParser::ConfigurationData::ParseFromData(
        "chip:\n  - id: C1\n    dacs: {Ikrum: 10}\n    params: {A: 1.5}\n    matrix: '1 2 3'\n");
    EXPECT_EQ(data.getIkrum("c1"), 10u);
    EXPECT_DOUBLE_EQ(data.getA("C1"), 1.5);
    EXPECT_EQ(data.getPixelConfig("C1").size(), 3u);
    EXPECT_THROW(data.getIkrum("C2"), KoraYamlParser::NodeMissingException);
    EXPECT_THROW(KoraYamlParser::ConfigurationData::ParseFromData("chip: [unclosed"),
                 KoraYamlParser::ParseException);
}

}  // namespace
