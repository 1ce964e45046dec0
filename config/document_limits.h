// Bounds on reading a configuration document, so that a mistaken or hostile file can neither
// exhaust memory nor keep a reader busy for minutes.
#pragma once

#include <cstddef>
#include <string>

namespace YAML {
class Node;
}

namespace brix::config {

/// Largest document read from a file or parsed from text: 16 MiB, room for 64 chips with a
/// full matrix each (up to four characters per pixel).
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{16} << 20;

/// Most nodes (scalars, sequences, mappings, aliases) a document may hold. yaml-cpp spends
/// about half a kilobyte and tens of microseconds on each node it builds, so a document of
/// tiny nodes costs far more than its size; real documents hold a few dozen nodes per chip.
inline constexpr std::size_t kMaxDocumentNodes = std::size_t{1} << 17;

/// Work allowed while converting a parsed document into chips: one unit per chip, DAC and
/// parameter entry and per chip key looked through, plus one per character of text converted.
/// yaml-cpp shares the node behind every alias, so parsing stays cheap while each alias is
/// converted anew: this bound is what stops a few kilobytes of aliases from expanding into
/// gigabytes of chips.
inline constexpr std::size_t kMaxConversionWork = std::size_t{16} << 20;

/// @throws std::length_error when text is larger than kMaxDocumentBytes.
void CheckDocumentSize(std::size_t bytes, const std::string& what);

/// Counts the nodes of the first document of text in a parse that builds nothing.
/// @throws std::length_error past kMaxDocumentNodes; the parser's exception on bad syntax.
void CheckDocumentNodeCount(const std::string& text);

/// Counts conversion work against kMaxConversionWork.
class ConversionBudget {
public:
    /// @throws std::length_error once the total exceeds the bound.
    void Charge(std::size_t units);
    /// One unit for the node and one per character of its text when it is a scalar, for
    /// each of times visits.
    void ChargeNode(const YAML::Node& node, std::size_t times = 1);

private:
    std::size_t left_ = kMaxConversionWork;
};

}  // namespace brix::config
