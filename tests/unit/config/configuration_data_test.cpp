// Lookups through ConfigurationData: matching, messages, parse failures and ownership.
#include "brix/config/DetectorConfigFactory.h"
#include "brix/config/DetectorConfiguration.h"
#include "brix/config/configurationData.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using KoraYamlParser::ConfigurationData;
using KoraYamlParser::NodeMissingException;
using KoraYamlParser::ParseException;

// C1 holds every DAC with a distinct value and every parameter; c1 differs from it only in
// the case of its id; X2 stores its Ikrum as IKRUM and lacks THS and A.
const char* const kDocument = R"(
chip:
  - id: C1
    dacs: {Ikrum: 1, Disc: 2, Preamp: 3, BuffAnalogA: 4, BuffAnalogB: 5, Hist: 6, THLFine: 7,
           THLCoarse: 8, Vcas: 9, FBK: 10, GND: 11, THS: 12, BiasLVDS: 13, RefLVDS: 14}
    params: {A: 0.5, B: 1.5, W: 2.5, T: 3.5, MinTHL: 4.5}
    matrix: '1 2 3'
  - id: c1
    dacs: {Ikrum: 100}
    params: {A: 100.5}
    matrix: '9'
  - id: X2
    dacs: {IKRUM: 77}
    params: {B: 8.25}
    matrix: ''
)";

// Pointer to a const getter that takes a chip id. T must be the exact return type: unsigned int
// for DACs, double for parameters.
template <typename T>
using Getter = T (ConfigurationData::*)(const std::string&) const;

// Since the values in C1 are distinct, a getter wired to the wrong name returns a wrong number.
// The rows must stay in the document's value order, because the expected values are counted up
// rather than stored in the tables.
TEST(ConfigurationData, EachGetterReadsItsOwnName) {
    const struct {
        const char* dac;
        Getter<unsigned int> get;
    } dacGetters[] = {
        {"Ikrum", &ConfigurationData::getIkrum},
        {"Disc", &ConfigurationData::getDisc},
        {"Preamp", &ConfigurationData::getPreamp},
        {"BuffAnalogA", &ConfigurationData::getBuffAnalogA},
        {"BuffAnalogB", &ConfigurationData::getBuffAnalogB},
        {"Hist", &ConfigurationData::getHist},
        {"THLFine", &ConfigurationData::getTHLFine},
        {"THLCoarse", &ConfigurationData::getTHLCoarse},
        {"Vcas", &ConfigurationData::getVcas},
        {"FBK", &ConfigurationData::getFBK},
        {"GND", &ConfigurationData::getGND},
        {"THS", &ConfigurationData::getTHS},
        {"BiasLVDS", &ConfigurationData::getBiasLVDS},
        {"RefLVDS", &ConfigurationData::getRefLVDS},
    };
    const struct {
        const char* param;
        Getter<double> get;
    } paramGetters[] = {
        {"A", &ConfigurationData::getA},           {"B", &ConfigurationData::getB},
        {"W", &ConfigurationData::getW},           {"T", &ConfigurationData::getT},
        {"MinTHL", &ConfigurationData::getMinTHL},
    };
    const ConfigurationData data = ConfigurationData::ParseFromData(kDocument);
    unsigned int expectedDac = 1;  // the document numbers the DACs in getter order
    for (const auto& g : dacGetters) {
        EXPECT_EQ((data.*g.get)("C1"), expectedDac++) << g.dac;
    }
    // Parameters run from 0.5 to 4.5 in steps of 1.0. These values are exact in binary, so plain
    // equality works.
    double expectedParam = 0.5;
    for (const auto& g : paramGetters) {
        EXPECT_EQ((data.*g.get)("C1"), expectedParam) << g.param;
        expectedParam += 1.0;
    }
    EXPECT_EQ(data.getPixelConfig("C1"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ConfigurationData, IdsAndNamesMatchIgnoringCaseFirstChipWins) {
    const ConfigurationData data = ConfigurationData::ParseFromData(kDocument);
    EXPECT_EQ(data.getIkrum("C1"), 1u);
    EXPECT_EQ(data.getIkrum("c1"), 1u);  // not the later chip whose id is spelt c1
    // The later chip c1 has A 100.5, so 0.5 shows that the parameter lookup also stops at the
    // first chip.
    EXPECT_EQ(data.getA("c1"), 0.5);
    EXPECT_EQ(data.getPixelConfig("c1"), (std::vector<uint8_t>{1, 2, 3}));
    // Case is ignored twice here: in the chip id and in the DAC name.
    EXPECT_EQ(data.getIkrum("x2"), 77u);  // stored as IKRUM
    EXPECT_EQ(data.getB("X2"), 8.25);
}

// Ids must match as a whole. C1 comes first and is a prefix of c10, so a prefix match would answer
// 1 instead of 2; likewise C must not find either chip.
TEST(ConfigurationData, SameIdLengthButDifferentTextIsNoMatch) {
    const ConfigurationData data = ConfigurationData::ParseFromData(
        "chip: [{id: C1, dacs: {Ikrum: 1}, matrix: ''}, {id: C10, dacs: {Ikrum: 2}, matrix: ''}]");
    EXPECT_EQ(data.getIkrum("c10"), 2u);
    EXPECT_THROW(data.getIkrum("C"), NodeMissingException);
    EXPECT_THROW(data.getIkrum(""), NodeMissingException);
}

// Comparing addresses proves that both spellings reach the same stored vector; comparing contents
// would also pass for two equal copies.
TEST(ConfigurationData, PixelConfigIsTheHeldMatrixNotACopy) {
    const ConfigurationData data = ConfigurationData::ParseFromData(kDocument);
    EXPECT_EQ(&data.getPixelConfig("C1"), &data.getPixelConfig("c1"));
}

// Requires the exact message. Because text is a std::string, the comparison is by characters and
// not by pointer. An exception of another type leaves this helper and is reported by GoogleTest.
void ExpectNodeMissing(const std::function<void()>& lookup, const std::string& text) {
    try {
        lookup();
        ADD_FAILURE() << "no exception";
    } catch (const NodeMissingException& e) {
        EXPECT_EQ(e.what(), text);
    }
}

TEST(ConfigurationData, MissingEntriesThrowNodeMissingWithTheirMessage) {
    const ConfigurationData data = ConfigurationData::ParseFromData(kDocument);
    const std::string chipX = "Chip configuration for id \"Xs\" not found";
    ExpectNodeMissing([&] { data.getIkrum("X"); }, chipX);
    ExpectNodeMissing([&] { data.getA("X"); }, chipX);
    ExpectNodeMissing([&] { data.getPixelConfig("X"); }, chipX);
    // Here the chip is found but the entry is not. The message repeats the id as the caller spelt
    // it, x2, not as the document stores it.
    ExpectNodeMissing([&] { data.getTHS("x2"); }, "DAC \"THS\" for chip id \"x2\" is missing");
    ExpectNodeMissing([&] { data.getA("X2"); }, "Parameter \"A\" for chip id \"X2\" is missing");
}

// Counterpart of ExpectNodeMissing for failures while reading a document, again with an exact
// message.
void ExpectParseError(const std::function<void()>& parse, const std::string& text) {
    try {
        parse();
        ADD_FAILURE() << "no exception";
    } catch (const ParseException& e) {
        EXPECT_EQ(e.what(), text);
    }
}

TEST(ConfigurationData, UnreadableDocumentsThrowParseExceptionWithTheCauseText) {
    ExpectParseError([] { ConfigurationData::ParseFromData("chip:\n  - id: C1\n"); },
                     "invalid node; first invalid key: \"matrix\"");
    // The expected text is what libstdc++ puts into the exception of std::stoi, passed on
    // unchanged. Another standard library may word it differently and fail this check.
    ExpectParseError([] { ConfigurationData::ParseFromData("chip: [{id: C1, matrix: x}]"); },
                     "stoi");
    ExpectParseError([] { ConfigurationData::ParseFromFile("/no/such/config.yaml"); },
                     "bad file: /no/such/config.yaml");
}

// On Linux a directory can be opened as a file and only reading it fails, so checking the open
// alone would let it pass as empty text.
TEST(ConfigurationData, DirectoryIsNotReadAsAnEmptyConfiguration) {
    brix::test::TempDir dir;
    EXPECT_THROW(ConfigurationData::ParseFromFile(dir.path().string()), ParseException);
}

// Round trip through a real file: the name is the prefix plus the chip id plus .yaml, so a change
// to how Serialize names files breaks the read here.
TEST(ConfigurationData, ReadsAFileWrittenBySerialize) {
    brix::test::TempDir dir;
    RiriDetectorConfig::DetectorConfiguration written;
    written.SetConfig({{"W7", {{"THS", 5}}, {{"MinTHL", 12.5}}, {4, 5}}});
    written.Serialize(dir.prefix(), "");
    const ConfigurationData data = ConfigurationData::ParseFromFile(dir.prefix() + "W7.yaml");
    EXPECT_EQ(data.getTHS("w7"), 5u);
    EXPECT_EQ(data.getMinTHL("W7"), 12.5);
    EXPECT_EQ(data.getPixelConfig("W7"), (std::vector<uint8_t>{4, 5}));
}

// Builds the object without the parser, which lets the ownership tests depend on nothing but the
// configuration handed over. The chip has no parameters and an empty matrix.
ConfigurationData WithOneChip(const std::string& id, unsigned int ikrum) {
    auto config = RiriDetectorConfig::DetectorConfigFactory::Create();
    config->SetConfig({{id, {{"Ikrum", ikrum}}, {}, {}}});
    return ConfigurationData(std::move(config));
}

TEST(ConfigurationData, MoveConstructionLeavesSourceEmpty) {
    ConfigurationData a = WithOneChip("A", 1);
    ConfigurationData b(std::move(a));
    EXPECT_EQ(b.getIkrum("A"), 1u);
    // A moved-from object must still answer a lookup, with its own message instead of the one for
    // an unknown chip.
    ExpectNodeMissing([&] { a.getIkrum("A"); },  // NOLINT(bugprone-use-after-move)
                      "Configuration data holds no configuration");
}

// Unlike move construction, assignment leaves the source usable: it takes over the target's old
// configuration. The last check shows that b gave B away rather than merging the two.
TEST(ConfigurationData, MoveAssignmentExchangesConfigurations) {
    ConfigurationData a = WithOneChip("A", 1);
    ConfigurationData b = WithOneChip("B", 2);
    b = std::move(a);
    EXPECT_EQ(b.getIkrum("A"), 1u);
    EXPECT_EQ(a.getIkrum("B"), 2u);  // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(b.getIkrum("B"), NodeMissingException);
}

// An object can start out without a configuration, and lookups on it must throw rather than
// dereference the null pointer.
TEST(ConfigurationData, EmptyPointerAnswersWithNodeMissing) {
    const ConfigurationData data{nullptr};
    EXPECT_THROW(data.getPixelConfig("A"), NodeMissingException);
}

// Getters must stay pure reads: several threads query one object (checked under TSan).
TEST(ConfigurationData, ConcurrentReadersSeeTheSameAnswers) {
    const ConfigurationData data = ConfigurationData::ParseFromData(kDocument);
    // Sized before the threads start, so the references they capture stay valid, and each thread
    // adds to its own element without a lock.
    std::vector<unsigned int> sums(4, 0);
    {
        // The inner scope ends the jthreads, whose destructors join, before the sums are read
        // below.
        std::vector<std::jthread> readers;
        for (size_t t = 0; t < sums.size(); ++t) {
            readers.emplace_back([&data, &sum = sums[t]] {
                for (int i = 0; i < 500; ++i) {
                    sum += data.getIkrum("c1") + data.getRefLVDS("C1") +
                           static_cast<unsigned int>(data.getPixelConfig("x2").size());
                }
            });
        }
    }
    for (const unsigned int sum : sums) {
        // One pass adds 1 for Ikrum, as c1 resolves to the first chip, and 14 for RefLVDS; the
        // matrix size of X2 adds 0. After 500 passes that makes 7500.
        EXPECT_EQ(sum, 500u * 15u);
    }
}

}  // namespace
