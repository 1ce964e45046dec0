// Documents that would never finish: aliases that expand while converting, and files, texts
// or node counts larger than any configuration. They are refused with ParseException; real
// documents pass.
#include "brix/config/configurationData.h"
#include "config/document_limits.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using brix::config::kMaxDocumentBytes;
using brix::config::kMaxDocumentNodes;
using brix::test::TempDir;
using brix::test::WriteWholeFile;
using KoraYamlParser::ConfigurationData;
using KoraYamlParser::ParseException;

// One entry for each of 65536 pixels at two characters apiece: 131072 characters.
std::string FullMatrixText() {
    std::string text;
    for (int pixel = 0; pixel < 65536; ++pixel) {
        text += "0 ";
    }
    return text;
}

// Chips that all refer to one anchored node: a few hundred kilobytes of text.
std::string AliasedChips(const std::string& anchor, const std::string& chipBody, int chips) {
    // YAML resolves an alias only after its anchor, so the shared node has to come before the
    // chips.
    std::string document = "shared: &shared " + anchor + "\nchip:\n";
    for (int chip = 0; chip < chips; ++chip) {
        document += "  - {id: C" + std::to_string(chip) + ", " + chipBody + "}\n";
    }
    return document;
}

std::string ManyDacs(int count) {
    std::string dacs = "{";
    for (int dac = 0; dac < count; ++dac) {
        // The names differ so that the entries stay separate keys. The comma left before the
        // closing brace is legal in a YAML flow map.
        dacs += "D" + std::to_string(dac) + ": 1, ";
    }
    return dacs + "}";
}

// Looks for the reason as a part of the message, so the surrounding wording may change.
void ExpectRefused(const std::function<void()>& parse, const std::string& reason) {
    try {
        parse();
        ADD_FAILURE() << "accepted";
    } catch (const ParseException& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
}

TEST(ConfigurationLimits, AliasExpansionIsRefusedInsteadOfConvertedForever) {
    struct Case {
        const char* name;
        std::string document;
    };
    // Small texts that grow when aliases are followed: 4000 matrices of 131072 characters make
    // about 524 million, 4000 maps of 1000 DACs make 4 million entries, and 1000 keys of 65536
    // characters make about 65 million. The space in "*shared :" keeps the colon out of the alias
    // name.
    const Case cases[] = {
        {"MatrixAliases", AliasedChips("'" + FullMatrixText() + "'", "matrix: *shared", 4000)},
        {"DacMapAliases", AliasedChips(ManyDacs(1000), "dacs: *shared, matrix: ''", 4000)},
        {"KeyAliases",
         AliasedChips("'" + std::string(1 << 16, 'k') + "'", "*shared : 1, matrix: ''", 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far below the byte limit, so the refusal has to come from the expansion and not from the
        // size of the text.
        ASSERT_LT(c.document.size(), 300'000u);
        ExpectRefused([&] { (void)ConfigurationData::ParseFromData(c.document); },
                      "expands beyond the limit of 16777216");
    }
}

// The other side of the limit: 16 matrices of 131072 characters come to 2097152, an eighth of
// 16777216. C15 is the last chip, so the sharing worked to the end.
TEST(ConfigurationLimits, DocumentsSharingOneFullMatrixAmongAFewChipsAreRead) {
    const auto data = ConfigurationData::ParseFromData(
        AliasedChips("'" + FullMatrixText() + "'", "matrix: *shared", 16));
    EXPECT_EQ(data.getPixelConfig("C15").size(), 65536u);
}

TEST(ConfigurationLimits, OversizedInputIsRefusedWithoutReadingItAll) {
    // /dev/zero has no end, so a reader that looked for the end of the file before checking the
    // size would not return.
    ExpectRefused([] { (void)ConfigurationData::ParseFromFile("/dev/zero"); },
                  "configuration file \"/dev/zero\" is larger than the limit of 16777216 bytes");
    ExpectRefused(
        [] { (void)ConfigurationData::ParseFromData(std::string(kMaxDocumentBytes + 1, ' ')); },
        "configuration text is larger than the limit");
    // Small in bytes, but yaml-cpp would build every one of these nodes.
    std::string manyNodes = "chip: [";
    // The <= makes one element more than the limit. At two bytes each the text is only about 256
    // KiB, so the byte limit does not trigger first.
    for (std::size_t node = 0; node <= kMaxDocumentNodes; ++node) {
        manyNodes += "0,";
    }
    ExpectRefused([&] { (void)ConfigurationData::ParseFromData(manyNodes + "]"); },
                  "holds more than the limit of 131072 nodes");

    TempDir dir;
    // "chip: []" has 8 characters, so the padding brings the file to exactly the limit, which must
    // still be accepted.
    WriteWholeFile(dir.path() / "limit.yaml", "chip: []" + std::string(kMaxDocumentBytes - 8, ' '));
    EXPECT_NO_THROW((void)ConfigurationData::ParseFromFile((dir.path() / "limit.yaml").string()));
}

}  // namespace
