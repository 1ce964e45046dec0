// Refusals of oversized and over-expanding configuration documents.
#include "document_limits.h"

#include <yaml-cpp/yaml.h>

#include <stdexcept>

namespace brix::config {

void CheckDocumentSize(std::size_t bytes, const std::string& what) {
    if (bytes > kMaxDocumentBytes) {
        throw std::length_error(what + " is larger than the limit of " +
                                std::to_string(kMaxDocumentBytes) + " bytes");
    }
}

void ConversionBudget::Charge(std::size_t units) {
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
    Charge(times * (1 + (node.IsScalar() ? node.Scalar().size() : 0)));
}

}  // namespace brix::config
