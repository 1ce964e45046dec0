// Malformed and random documents: parsing either succeeds or fails with ParseException, and
// lookups on whatever was parsed fail only with NodeMissingException.
#include "brix/config/configurationData.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using KoraYamlParser::ConfigurationData;
using KoraYamlParser::NodeMissingException;
using KoraYamlParser::ParseException;

// Mutations start from this text, so its variety decides what a small edit can reach: a negative
// DAC, matrix numbers outside a byte (300 and -1), an exponent, an anchor, a quoted id and a block
// scalar.
const char* const kValidDocument =
    "chip:\n"
    "  - id: C1\n"
    "    dacs: {Ikrum: 10, THS: -1}\n"
    "    params:\n"
    "      A: 1.5\n"
    "      MinTHL: 2e3\n"
    "    matrix: '1 2 300 -1'\n"
    "  - &second\n"
    "    id: \"c2\"\n"
    "    matrix: |\n"
    "      7 8\n"
    "      9\n";

// Pieces that steer the parser into its odd corners: flow and block syntax, anchors,
// aliases, tags, quoting, numbers at the edges, control and non-UTF-8 bytes.
const std::vector<std::string> kPieces = {
    "chip",
    "id",
    "dacs",
    "params",
    "matrix",
    "Ikrum",
    ": ",
    ":",
    "- ",
    "-",
    "[",
    "]",
    "{",
    "}",
    ",",
    "\n",
    "  ",
    "    ",
    "\t",
    "&a ",
    "*a",
    "&b ",
    "*b",
    "!!int ",
    "!!str ",
    "!!binary ",
    "!<x> ",
    "'",
    "\"",
    "\\",
    "#",
    "|",
    ">",
    "? ",
    "---\n",
    "...\n",
    "%YAML 1.2\n",
    "-1",
    "300",
    "2147483648",
    "99999999999",
    "1e999",
    ".nan",
    ".inf",
    "~",
    "null",
    "0x1F",
    "x7",
    "7x",
    "",
    std::string(1, '\0'),
    "\xff\xfe",
    "\xc3",
    "\r\n",
    "<<: *a",
    "=",
};

// Lookups have their own try block, so a NodeMissingException is accepted from them but not from
// parsing. Other standard exceptions from either stage end in the last handler and fail the test.
void ParseAndQuery(const std::string& document) {
    try {
        const ConfigurationData data = ConfigurationData::ParseFromData(document);
        for (const char* id : {"C1", "c2", "null", ""}) {
            // The first getter that throws skips the rest for this id, so getA is reached only if
            // the matrix and Ikrum were both found.
            try {
                (void)data.getPixelConfig(id);
                (void)data.getIkrum(id);
                (void)data.getA(id);
            } catch (const NodeMissingException&) {}
        }
    } catch (const ParseException&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "escaped: " << typeid(e).name() << ": " << e.what();
    }
}

TEST(ConfigurationFuzz, HandPickedNastyDocumentsOnlyRaiseTheApiExceptions) {
    // The entry starting with a NUL needs its explicit length of 9, or the string would end at the
    // NUL. The byte order mark is a separate literal because the c of chip would otherwise be read
    // as another hex digit of the escape.
    const std::vector<std::string> documents = {
        std::string(100000, '['),  // deeper than the parser allows
        std::string(100000, '{'),
        "chip: &a [*a]",                            // a sequence that contains itself
        "chip: [&c {id: A, matrix: '1'}, *c, *c]",  // one chip node reached three times
        "chip: [{id: A, matrix: *undefined}]",
        "chip: [{<<: {id: A}, matrix: ''}]",
        "chip: !!binary aGVsbG8=",
        "chip: [{id: A, dacs: [1, 2], params: x, matrix: ''}]",
        "chip: [{id: A, dacs: {[1]: 2}, matrix: ''}]",
        "chip: [{id: A, matrix: '" + std::string(200000, '9') + "'}]",
        "chip: [{id: A, matrix: '" + std::string(10000, '-') + "'}]",
        "chip: [{id: \"\\0\\x01\", matrix: ''}]",
        "chip:\n- id: A\n  matrix: ''\n---\nchip: []\n",
        std::string("\0chip: []", 9),
        "\xef\xbb\xbf"
        "chip: [{id: A, matrix: ''}]",
    };
    for (const std::string& document : documents) {
        // Cut to 60 characters because some of these documents have 100000 or more.
        SCOPED_TRACE(document.substr(0, 60));
        ParseAndQuery(document);
    }
}

TEST(ConfigurationFuzz, RandomDocumentsOnlyRaiseTheApiExceptions) {
    const std::string valid = kValidDocument;
    // A fixed seed makes a failing round repeatable with the same standard library; distributions
    // may draw differently in another one.
    constexpr unsigned kSeed = 20240611;
    std::mt19937 random(kSeed);
    // The upper bound is inclusive, hence n - 1. n must not be 0, as the subtraction would wrap to
    // the largest size_t.
    const auto below = [&](size_t n) {
        return std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    // Even rounds damage the valid document, odd rounds string together random pieces.
    for (int round = 0; round < 10000; ++round) {
        std::string document;
        if (round % 2 == 0) {
            // Mutations of a valid document: overwrite, insert and cut.
            document = valid;
            const size_t edits = 1 + below(4);
            // A cut at position 0 empties the document, and then below() would have no valid
            // range, so editing stops.
            for (size_t e = 0; e < edits && !document.empty(); ++e) {
                const size_t at = below(document.size());
                switch (below(3)) {
                    case 0:
                        document[at] = static_cast<char>(below(256));
                        break;
                    case 1:
                        document.insert(at, kPieces[below(kPieces.size())]);
                        break;
                    default:
                        document.resize(at);
                        break;
                }
            }
        } else {
            // Draws 0 to 39 pieces, so an empty document is tried too.
            const size_t count = below(40);
            for (size_t p = 0; p < count; ++p) {
                document += kPieces[below(kPieces.size())];
            }
        }
        SCOPED_TRACE("seed " + std::to_string(kSeed) + " round " + std::to_string(round));
        ParseAndQuery(document);
        // Stops at the first bad document and prints it in full with unprintable bytes escaped,
        // instead of repeating the failure for later rounds.
        if (HasFailure()) {
            ADD_FAILURE() << "document: " << ::testing::PrintToString(document);
            return;
        }
    }
}

}  // namespace
