/*
 * Turns one metadata item into readable text. infoFileBlock gets the value from metaDataValueText
 * and puts name, description, type and element count in front of it. metaDataValueText picks a C++
 * type by the item's type code and hands the raw bytes to a helper, which converts them element by
 * element or, for text, takes them up to a NUL. An empty result means there is nothing to write,
 * and infoFileBlock then returns an empty block too.
 */
#include "pixels/info_file.h"

#include "qn/data_types.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace brix {

namespace {

// Characters up to the first NUL, never past the end of the data.
std::string characters(const char* data, std::size_t size) {
    const void* nul = data != nullptr ? std::memchr(data, '\0', size) : nullptr;
    // Without a NUL the full size counts, so text that fills its buffer exactly is kept whole.
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : size;
    return std::string(data, std::min(length, kMaxValueTextLength));
}

template <class T>
T elementAt(const unsigned char* data, std::size_t i) {
    T value;
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));  // the bytes need not be aligned
    return value;
}

// One element with its trailing blank.
template <class T>
std::string elementText(T value) {
    if constexpr (std::is_same_v<T, double>) {
        // Small values keep their significant digits; "%f" would print them as 0.000000.
        return value < 1e-5 ? fmt::format("{:.8g} ", value) : fmt::format("{:f} ", value);
    } else if constexpr (std::is_same_v<T, float>) {
        return fmt::format("{:f} ", static_cast<double>(value));
    } else {
        // fmt prints an 8-bit unsigned value as a number: the byte 65 gives "65 ", not "A ".
        return fmt::format("{} ", value);
    }
}

template <class T>
std::string numbers(const unsigned char* data, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string element = elementText(elementAt<T>(data, i));
        // The trailing blank counts too: after 16380 characters "1234 " would make 16385, over
        // 16383, so the loop ends. It stops instead of skipping, since a shorter later element
        // would otherwise hide the gap.
        if (text.size() + element.size() > kMaxValueTextLength) break;
        text += element;
    }
    return text;
}

std::string bools(const unsigned char* data, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // An element is four bytes wide here, and any nonzero value reads as TRUE.
        const std::string_view element =
            elementAt<std::uint32_t>(data, i) != 0 ? "TRUE " : "FALSE ";
        if (text.size() + element.size() > kMaxValueTextLength) break;
        text += element;
    }
    return text;
}

}  // namespace

std::string metaDataValueText(qn::IMetaData& item) {
    const std::uint8_t type = item.type();
    // Must come before the type is used as an index into sizeofType.
    if (type >= qn::kDataTypeCount) return {};
    const auto* data = static_cast<const unsigned char*>(item.data());
    const std::size_t size = data != nullptr ? static_cast<std::size_t>(item.size()) : 0;
    // Rounds down, so trailing bytes short of an element are ignored: 5 bytes of a 2-byte type
    // give 2 elements.
    const std::size_t count = size / qn::sizeofType[type];
    switch (type) {
        case qn::kTypeChar:
        case qn::kTypeString:
            return characters(reinterpret_cast<const char*>(data), size);
        case qn::kTypeByte:
            return numbers<std::uint8_t>(data, count);
        case qn::kTypeI16:
            return numbers<std::int16_t>(data, count);
        case qn::kTypeU16:
            return numbers<std::uint16_t>(data, count);
        case qn::kTypeI32:
            return numbers<std::int32_t>(data, count);
        case qn::kTypeU32:
            return numbers<std::uint32_t>(data, count);
        case qn::kTypeI64:
            return numbers<std::int64_t>(data, count);
        case qn::kTypeU64:
            return numbers<std::uint64_t>(data, count);
        case qn::kTypeFloat:
            return numbers<float>(data, count);
        case qn::kTypeDouble:
            return numbers<double>(data, count);
        case qn::kTypeBool:
            return bools(data, count);
        default:
            return {};
    }
}

std::string infoFileBlock(qn::IMetaData& item) {
    const std::string value = metaDataValueText(item);
    if (value.empty()) return {};
    const std::uint8_t type = item.type();
    // A non-empty value proves that the type passed the range check. The count covers the whole
    // item, even when its text was cut at the limit or at a NUL.
    const auto count = static_cast<std::uint32_t>(item.size() / qn::sizeofType[type]);
    return fmt::format(
        "\"{}\" (\"{}\"):\n{}[{}]\n{}\n\n", item.name() != nullptr ? item.name() : "",
        item.desc() != nullptr ? item.desc() : "", qn::typeNames[type], count, value);
}

}  // namespace brix
