/*
 * Converts parameter values between text and their own types, in both directions. Typed text goes
 * through a parser chosen by the parameter's type into a variant, and the variant's alternative
 * then picks the setter; for display, the type picks the getter and the result becomes text. Text
 * that does not fit its type gives no value instead of a rounded-off or wrapped one, and the rule
 * texts explain the refusal to the user.
 */
#include "host/cli/param_value.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/cli/strict_number.h"

namespace hostcli {
namespace {

// Each qn::ParamType's name and what a value of it must look like, in the type's order.
struct TypeText {
    const char* name;
    const char* rule;
};
// Looked up by the enum's numeric value, so a new type needs its row at the matching position.
constexpr std::array<TypeText, 7> kTypeTexts{{
    {"byte", "a whole number from 0 to 255"},
    {"bool", "true, false, 1 or 0"},
    {"u16", "a whole number from 0 to 65535"},
    {"u32", "a whole number from 0 to 4294967295"},
    {"float", "a finite number within the range of a float"},
    {"double", "a finite number"},
    {"string", "any text"},
}};

// A parameter type from the device that qnhost does not know has no value text of its own.
constexpr TypeText kUnknownType{"unknown", "a value of a type qnhost does not know"};

// The bound check also catches a negative value, which the cast turns into a very large index.
const TypeText& typeText(qn::ParamType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < kTypeTexts.size() ? kTypeTexts[index] : kUnknownType;
}

// The type's own maximum is the parser's limit, so the cast cannot wrap: "300" for a byte gives
// nothing, not 44. The alternative is named outright rather than left to the variant's converting
// constructor.
template <typename Unsigned>
std::optional<ParamValue> unsignedValue(std::string_view text) {
    const auto value = parseUnsigned(text, std::numeric_limits<Unsigned>::max());
    if (!value) return std::nullopt;
    return ParamValue(std::in_place_type<Unsigned>, static_cast<Unsigned>(*value));
}

std::optional<ParamValue> boolValue(std::string_view text) {
    if (text == "true" || text == "1") return ParamValue(true);
    if (text == "false" || text == "0") return ParamValue(false);
    return std::nullopt;
}

// Checked as a double before narrowing, because converting a value beyond the float range is
// undefined. "1e38" passes, "1e39" is refused.
std::optional<ParamValue> floatValue(std::string_view text) {
    const auto value = parseFinite(text);
    if (!value || std::fabs(*value) > FLT_MAX) return std::nullopt;
    return ParamValue(static_cast<float>(*value));
}

// Without a precision, to_chars writes the fewest digits that read back as the same value of the
// same type, so a float set to 0.1 shows as 0.1 and not with the digits of its double. 64
// characters hold any float or double in this form.
template <typename Number>
std::string shortestText(Number value) {
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

}  // namespace

const char* paramTypeName(qn::ParamType type) { return typeText(type).name; }

// There is no default case: a type outside the known ones falls through to the last line and gives
// nothing.
std::optional<ParamValue> parseParamValue(qn::ParamType type, std::string_view text) {
    switch (type) {
        case qn::ParamType::Byte:
            return unsignedValue<std::uint8_t>(text);
        case qn::ParamType::Bool:
            return boolValue(text);
        case qn::ParamType::U16:
            return unsignedValue<std::uint16_t>(text);
        case qn::ParamType::U32:
            return unsignedValue<std::uint32_t>(text);
        case qn::ParamType::Float:
            return floatValue(text);
        case qn::ParamType::Double:
            if (const auto value = parseFinite(text)) return ParamValue(*value);
            return std::nullopt;
        case qn::ParamType::String:
            return ParamValue(std::string(text));
    }
    return std::nullopt;
}

std::string paramTypeRule(qn::ParamType type) { return typeText(type).rule; }

// The setter follows from the variant's alternative, not from param.type(), so the value must have
// been parsed for this parameter's type.
void storeParamValue(qn::IParam& param, const ParamValue& value) {
    struct Store {
        qn::IParam& param;
        void operator()(std::uint8_t v) const { param.setByte(v); }
        void operator()(bool v) const { param.setBool(v); }
        void operator()(std::uint16_t v) const { param.setU16(v); }
        void operator()(std::uint32_t v) const { param.setU32(v); }
        void operator()(float v) const { param.setFloat(v); }
        void operator()(double v) const { param.setDouble(v); }
        void operator()(const std::string& v) const { param.setString(v.c_str()); }
    };
    std::visit(Store{param}, value);
}

// Numbers are formatted by type, and strings pass through oneLine since the device may put line
// breaks in them. A type not listed here shows as "?".
std::string paramValueText(qn::IParam& param) {
    switch (param.type()) {
        case qn::ParamType::Byte:
            return std::to_string(param.getByte());
        case qn::ParamType::Bool:
            return param.getBool() ? "true" : "false";
        case qn::ParamType::U16:
            return std::to_string(param.getU16());
        case qn::ParamType::U32:
            return std::to_string(param.getU32());
        case qn::ParamType::Float:
            return shortestText(param.getFloat());
        case qn::ParamType::Double:
            return shortestText(param.getDouble());
        case qn::ParamType::String:
            return oneLine(param.getString());
    }
    return "?";
}

// Null becomes an empty string. The unsigned comparison matters where char is signed: bytes from
// 0x80 up, as in UTF-8 text, would otherwise be negative and turn into '?'.
std::string oneLine(const char* text) {
    std::string shown = text != nullptr ? text : "";
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

}  // namespace hostcli
