// Refusals of oversized and over-expanding configuration documents.
#include "config/document_limits.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <stdexcept>

namespace brix::config {
namespace {

// Refuses documents that are too large, hold too many nodes or cost too much to convert, each time
// with std::length_error. CheckDocumentNodeCount feeds parser events to NodeCounter, whose
// exception abandons the parse at the first node over the limit. ConversionBudget covers what that
// count cannot show: an alias is a single event here, yet its target is converted again at every
// use.
class NodeCounter : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { Count(); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { Count(); }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {
        Count();
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        Count();
    }
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        Count();
    }
    void OnMapEnd() override {}

private:
    void Count() {
        // Incremented before the comparison, so node 131,072 still passes and node 131,073 throws.
        if (++nodes_ > kMaxDocumentNodes) {
            throw std::length_error("configuration document holds more than the limit of " +
                                    std::to_string(kMaxDocumentNodes) + " nodes");
        }
    }
    std::size_t nodes_ = 0;
};

}  // namespace

void CheckDocumentSize(std::size_t bytes, const std::string& what) {
    if (bytes > kMaxDocumentBytes) {
        throw std::length_error(what + " is larger than the limit of " +
                                std::to_string(kMaxDocumentBytes) + " bytes");
    }
}

void CheckDocumentNodeCount(const std::string& text) {
    std::istringstream stream(text);
    YAML::Parser parser(stream);
    NodeCounter counter;
    // Handles one document only; text without any document leaves the count at zero and passes.
    parser.HandleNextDocument(counter);
}

void ConversionBudget::Charge(std::size_t units) {
    // Compared before subtracting, since left_ is unsigned and would wrap to a huge allowance.
    // Zeroing it makes every later charge above zero fail too.
    if (units > left_) {
        left_ = 0;
        throw std::length_error(
            "configuration document expands beyond the limit of " +
            std::to_string(kMaxConversionWork) +
            " nodes and characters while converting (aliases repeating large nodes?)");
    }
    left_ -= units;
}

void ConversionBudget::ChargeNode(const YAML::Node& node, std::size_t times) {
    // The key "matrix" charged for 4 lookups costs 4 * (1 + 6) = 28 units; a map or sequence costs
    // 1 per visit, its children being charged separately.
    Charge(times * (1 + (node.IsScalar() ? node.Scalar().size() : 0)));
}

}  // namespace brix::config
