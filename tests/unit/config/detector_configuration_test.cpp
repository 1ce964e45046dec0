// Reading configuration documents: what each document yields, or which error it raises.
#include "brix/config/DetectorConfiguration.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using RiriDetectorConfig::ChipConfiguration;
using RiriDetectorConfig::DetectorConfiguration;

// Feeds YAML text to DeserializeFromData and compares the resulting chip list, or the exception
// raised, with what is expected. Two tables drive most of the work: one pairs documents with their
// chips, the other pairs broken documents with a type check and, where it is fixed, the message.
// The last two tests use one configuration object across states, to show what a read does to chips
// that were already there.
void ExpectSameChips(const std::vector<ChipConfiguration>& actual,
                     const std::vector<ChipConfiguration>& expected) {
    // Stops the helper before the loop can index past the shorter list. ASSERT returns from this
    // function only; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("chip " + std::to_string(i));
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].dacs, expected[i].dacs);
        // Compared exactly, without a tolerance. This works because the params in the table, such
        // as 1.5 and -0.25, have exact binary forms.
        EXPECT_EQ(actual[i].params, expected[i].params);
        EXPECT_EQ(actual[i].matrix, expected[i].matrix);
    }
}

struct ReadCase {
    const char* name;
    const char* yaml;
    std::vector<ChipConfiguration> chips;
};

// DACs pass through int into an unsigned value, so -1 becomes 4294967295. Matrix tokens are cut to
// their low 8 bits: 300 - 256 = 44, and -1 gives 255. A token needs only a leading number, so 7x
// reads as 7. For a repeated key the first value stays, and a null id written as ~ arrives as the
// text null.
const ReadCase kReadCases[] = {
    {"EmptyDocument", "", {}},
    {"NoChipKey", "other: 1\n", {}},
    {"EmptyChipSequence", "chip: []\n", {}},
    {"ChipWithoutDacsAndParams", "chip:\n  - id: C1\n    matrix: ''\n", {{"C1", {}, {}, {}}}},
    {"RepeatedDacKeepsFirstValue",
     "chip:\n  - id: C1\n    dacs: {Ikrum: 10, Ikrum: 20}\n    matrix: ''\n",
     {{"C1", {{"Ikrum", 10u}}, {}, {}}}},
    {"RepeatedParamKeepsFirstValue",
     "chip:\n  - id: C1\n    params: {A: 1.5, A: 2.5}\n    matrix: ''\n",
     {{"C1", {}, {{"A", 1.5}}, {}}}},
    {"NegativeDacKeepsItsBitPattern",
     "chip:\n  - id: C1\n    dacs: {Ikrum: -1}\n    matrix: ''\n",
     {{"C1", {{"Ikrum", 4294967295u}}, {}, {}}}},
    {"IntMaxDac",
     "chip:\n  - id: C1\n    dacs: {Hist: 2147483647}\n    matrix: ''\n",
     {{"C1", {{"Hist", 2147483647u}}, {}, {}}}},
    {"MatrixTokensKeepLow8Bits",
     "chip:\n  - id: C1\n    matrix: '1 2 300 -1'\n",
     {{"C1", {}, {}, {1, 2, 44, 255}}}},
    {"MatrixTokenWithTrailingJunkReadsLeadingNumber",
     "chip:\n  - id: C1\n    matrix: '7x'\n",
     {{"C1", {}, {}, {7}}}},
    {"MatrixSplitsOnAnyWhitespace",
     "chip:\n  - id: C1\n    matrix: \"  3\\t4\\n5  \"\n",
     {{"C1", {}, {}, {3, 4, 5}}}},
    {"KeysInAnyOrderAndUnknownKeysIgnored",
     "chip:\n  - matrix: '9'\n    note: x\n    params: {W: -0.25}\n    dacs: {THS: 5}\n    id: "
     "C1\n",
     {{"C1", {{"THS", 5u}}, {{"W", -0.25}}, {9}}}},
    {"ChipsKeepDocumentOrder",
     "chip:\n  - {id: B, matrix: '1'}\n  - {id: A, matrix: '2'}\n",
     {{"B", {}, {}, {1}}, {"A", {}, {}, {2}}}},
    {"NullIdAndMatrixReadAsTheirText",
     "chip:\n  - {id: C1, matrix: ''}\n  - {id: ~, matrix: ''}\n",
     {{"C1", {}, {}, {}}, {"null", {}, {}, {}}}},
};

TEST(DetectorConfigurationRead, DocumentsGiveTheirChips) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        DetectorConfiguration config;
        // A row that throws ends the whole test here, so the rows after it are not run.
        ASSERT_NO_THROW(config.DeserializeFromData(c.yaml));
        ExpectSameChips(config.GetConfig(), c.chips);
    }
}

// Which exception a failing document raises, checked by type and text.
struct FailCase {
    const char* name;
    const char* yaml;
    std::function<bool(const std::exception&)> isExpectedType;
    const char* text;  // nullptr: the library's text is not pinned down
};

// Builds a check for one exception type, so that a table row can carry the type as a value. Types
// derived from E match too.
template <typename E>
std::function<bool(const std::exception&)> Is() {
    // The pointer form of dynamic_cast gives null for another type, where the reference form would
    // throw.
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Several rows sit just past a limit that the read table accepts: 2147483648 is one above the
// largest int, and x7 has no leading number while 7x does. A null matrix fails because its text,
// null, is taken as a token that std::stoi cannot convert. The message "stoi" is what libstdc++
// puts into the exceptions of that function.
const FailCase kFailCases[] = {
    {"MissingMatrix", "chip:\n  - id: C1\n", Is<YAML::InvalidNode>(),
     "invalid node; first invalid key: \"matrix\""},
    {"MissingId", "chip:\n  - matrix: '1'\n", Is<YAML::InvalidNode>(),
     "invalid node; first invalid key: \"id\""},
    {"MatrixTokenWithoutLeadingNumber", "chip:\n  - id: C1\n    matrix: '1 x7'\n",
     Is<std::invalid_argument>(), "stoi"},
    {"MatrixTokenBeyondInt", "chip:\n  - id: C1\n    matrix: '99999999999'\n",
     Is<std::out_of_range>(), "stoi"},
    {"NullMatrix", "chip:\n  - {id: C1, matrix: ~}\n", Is<std::invalid_argument>(), "stoi"},
    {"FractionalDac", "chip:\n  - {id: C1, dacs: {Ikrum: 1.5}, matrix: ''}\n",
     Is<YAML::TypedBadConversion<int>>(), nullptr},
    {"DacBeyondInt", "chip:\n  - {id: C1, dacs: {Ikrum: 2147483648}, matrix: ''}\n",
     Is<YAML::TypedBadConversion<int>>(), nullptr},
    {"TextParam", "chip:\n  - {id: C1, params: {A: abc}, matrix: ''}\n",
     Is<YAML::TypedBadConversion<double>>(), nullptr},
    {"SyntaxError", "chip: [\n", Is<YAML::ParserException>(), nullptr},
    {"ScalarChipElement", "chip: [abc]\n", Is<YAML::BadSubscript>(), nullptr},
    {"ScalarRoot", "just text", Is<YAML::BadSubscript>(), nullptr},
    {"MappingIdIsNotAScalar", "chip:\n  - {id: {a: 1}, matrix: ''}\n",
     Is<YAML::TypedBadConversion<std::string>>(), nullptr},
    {"ChipIsAMapping", "chip: {id: C1, matrix: ''}\n", Is<YAML::InvalidNode>(), nullptr},
};

TEST(DetectorConfigurationRead, BadDocumentsRaiseTheUnderlyingError) {
    for (const FailCase& c : kFailCases) {
        SCOPED_TRACE(c.name);
        DetectorConfiguration config;
        try {
            config.DeserializeFromData(c.yaml);
            // Not fatal and not an exception, so the loop continues with the next row.
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // Catching by reference keeps the object's real type, which both the check and typeid
            // depend on.
            EXPECT_TRUE(c.isExpectedType(e)) << typeid(e).name() << ": " << e.what();
            if (c.text != nullptr) {
                EXPECT_STREQ(e.what(), c.text);
            }
        }
    }
}

TEST(DetectorConfigurationRead, FailedReadKeepsOnlyTheChipsBeforeTheBadOne) {
    DetectorConfiguration config;
    config.SetConfig({{"Old", {}, {}, {}}});
    // B has no matrix and raises the error between two complete chips, so the result shows what
    // happens to those before and after it.
    EXPECT_THROW(config.DeserializeFromData("chip:\n"
                                            "  - {id: A, matrix: '1'}\n"
                                            "  - {id: B}\n"
                                            "  - {id: C, matrix: '3'}\n"),
                 YAML::InvalidNode);
    // The old list is gone although the read failed, A was added before the error, and C was not
    // reached. A caller that needs the former list after a failure must keep its own copy.
    ExpectSameChips(config.GetConfig(), {{"A", {}, {}, {1}}});
}

TEST(DetectorConfigurationRead, EachReadReplacesTheWholeList) {
    DetectorConfiguration config;
    config.DeserializeFromData("chip: [{id: A, matrix: ''}, {id: B, matrix: ''}]");
    // Shorter than the first document on purpose: if chips were appended or overwritten by
    // position, A or B would remain.
    config.DeserializeFromData("chip: [{id: C, matrix: ''}]");
    ExpectSameChips(config.GetConfig(), {{"C", {}, {}, {}}});
}

}  // namespace
