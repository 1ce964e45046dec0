// Reference host core: formatted log lines, owned parameter lists, optional frame factory.
#include "host/kit/quorin.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Quorin, LogKeepsFormattedLines) {
    hostkit::Quorin host("/tmp/logs");
    // The text goes in as an argument of "%s", so its percent sign must stay plain data. A second
    // formatting pass over the finished line would read "% s" as a conversion.
    host.logMsg(0, 0, "%s", "100% sure");
    host.logMsg(0, 2, "code %d", -1035);
    const auto lines = host.logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "100% sure");
    EXPECT_EQ(lines[1].text, "code -1035");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_STREQ(host.logDirectory(), "/tmp/logs");
}

TEST(Quorin, ParamListsBelongToTheCallerAndFactoryCanBeAbsent) {
    hostkit::Quorin host;
    // The caller owns what createParamList returns, so the unique_ptr deletes it through the
    // interface pointer.
    std::unique_ptr<qn::IParamList> params(host.createParamList());
    EXPECT_EQ(params->count(), 0u);
    EXPECT_NE(host.frameFactory(), nullptr);
    // The switch takes effect on a host that has already handed out a factory.
    host.setFrameFactoryEnabled(false);
    EXPECT_EQ(host.frameFactory(), nullptr);
    host.messenger()->message("Cap", "Text", 1);
    ASSERT_EQ(host.messages().messages().size(), 1u);
    EXPECT_EQ(host.messages().messages()[0].text, "Text");
}

}  // namespace
