// The metadata file written beside a new data file: a heading, then one block per metadata
// item in name order, each with its type, element count and value text.
#pragma once

#include "qn/idata.h"

#include <string>
#include <string_view>

namespace brix {

inline constexpr std::string_view kInfoFileHeading = "[FileInfo]\n";
// Longest value text of one item; numbers that would pass it are left out whole.
inline constexpr std::size_t kMaxValueTextLength = 16383;

// The item's value as text: numbers one after the other, each followed by a blank; characters
// up to the first NUL. Empty when the item has no value to write (too short for one element,
// an unknown type, an empty text).
std::string metaDataValueText(qn::IMetaData& item);

// The item's block of the metadata file, or empty when its value text is empty.
std::string infoFileBlock(qn::IMetaData& item);

}  // namespace brix
