/*
 * Turns the typed options into a ParamsRequests, reading from the device but setting nothing on
 * it. Each kind of request has its own check, which either adds the parsed result or writes the
 * reason to err and returns false. Checking goes on after a bad request, so one run reports the
 * mistakes together. The requests may then be partly filled, and the caller must use them only
 * when the returned code is 0.
 */
#include "host/cli/params_requests.h"

#include <limits>
#include <string>
#include <string_view>

#include "host/cli/closest_names.h"
#include "host/cli/strict_number.h"

namespace hostcli {
namespace {

// DAC values are stored as unsigned short; this limit keeps the casts below from cutting a number
// off.
constexpr std::uint64_t kDacMost = std::numeric_limits<unsigned short>::max();

std::vector<std::string> namesOf(qn::IParamList& list) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < list.count(); ++i)
        if (qn::IParam* param = list.at(i)) names.emplace_back(param->name());
    return names;
}

// Finishes the line the caller began. Two names read "a or b", three read "a, b or c"; with none
// close enough the user is pointed to the full list.
void suggestNames(const std::vector<std::string>& close, std::ostream& err) {
    if (close.empty()) {
        err << "; `qnhost params` lists them\n";
        return;
    }
    err << "; did you mean ";
    for (std::size_t i = 0; i < close.size(); ++i)
        err << (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ") << close[i];
    err << "?\n";
}

// Splits at the first '=', so "A=B=C" assigns "B=C" to A, and the value may be empty. A device
// without a parameter list is reported like an unknown name, with no names to suggest.
bool checkAssignment(qn::IParamList* list, const std::string& text, ParamsRequests& requests,
                     std::ostream& err) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        err << "qnhost: --set takes NAME=VALUE, not \"" << text << "\"\n";
        return false;
    }
    const std::string name = text.substr(0, equals);
    const std::string_view valueText = std::string_view(text).substr(equals + 1);
    qn::IParam* param = list != nullptr ? list->get(name.c_str()) : nullptr;
    if (param == nullptr) {
        err << "qnhost: the device has no parameter \"" << name << "\"";
        suggestNames(
            list != nullptr ? closestNames(name, namesOf(*list)) : std::vector<std::string>{}, err);
        return false;
    }
    // Tested before the value is parsed, so that the user is not asked to correct a value that
    // could not be set anyway.
    if ((param->flags() & qn::kParamReadOnly) != 0) {
        err << "qnhost: " << name << " is information from the device, not a setting\n";
        return false;
    }
    auto value = parseParamValue(param->type(), valueText);
    if (!value) {
        err << "qnhost: " << name << " takes " << paramTypeRule(param->type()) << " ("
            << paramTypeName(param->type()) << "), not \"" << valueText << "\"\n";
        return false;
    }
    // Only the pointer is kept, so the device's parameter has to outlive the requests.
    requests.assignments.push_back({param, std::move(*value)});
    return true;
}

bool checkBias(qn::IHwDevMpx& dev, const std::string& text, ParamsRequests& requests,
               std::ostream& err) {
    // Set for both forms: an empty text just senses the bias, a number sets it and senses it
    // afterwards.
    requests.showBias = true;
    if (text.empty()) return true;
    const auto volts = parseFinite(text);
    if (!volts) {
        err << "qnhost: --bias takes a number of volts, not \"" << text << "\"\n";
        return false;
    }
    // The device would clamp the request to its range and say nothing. A device that never
    // read its range (both limits 0) refuses every request itself.
    qn::_DevMpxInfo info{};
    // One limit other than 0 is enough: with 0 to 100 the range counts as known and 150 is refused
    // here. If the info cannot be read, the range check is skipped and the device decides.
    const bool rangeKnown =
        dev.devMpxInfo(&info) == 0 && (info.biasMin != 0.0 || info.biasMax != 0.0);
    if (rangeKnown && (*volts < info.biasMin || *volts > info.biasMax)) {
        err << "qnhost: " << *volts << " V is outside the device's bias range, " << info.biasMin
            << " to " << info.biasMax << " V\n";
        return false;
    }
    requests.bias = volts;
    return true;
}

// Takes one value per round from the front. For "10,20,30" the rest shrinks to "20,30" and then
// "30", where no comma is found: substr then yields the whole rest and the loop ends after it.
// Values before a bad one stay in the list.
bool checkAllDacs(const std::string& text, ParamsRequests& requests, std::ostream& err) {
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        const auto value = parseUnsigned(rest.substr(0, comma), kDacMost);
        if (!value) {
            err << "qnhost: --dacs takes whole numbers from 0 to " << kDacMost
                << " separated by commas, not \"" << text << "\"\n";
            return false;
        }
        requests.allDacs.push_back(static_cast<unsigned short>(*value));
        if (comma == std::string_view::npos) return true;
        // A trailing comma leaves an empty rest, which the next round still hands to the parser as
        // a value.
        rest.remove_prefix(comma + 1);
    }
}

// Without '=' the position is npos and substr takes the whole text as the index. "5" asks to sense
// DAC 5, "5=100" to set it to 100 first.
bool checkDac(const std::string& text, ParamsRequests& requests, std::ostream& err) {
    const auto equals = text.find('=');
    const std::string_view typed = text;
    const auto index =
        parseUnsigned(typed.substr(0, equals), std::numeric_limits<std::uint32_t>::max());
    // An empty optional can mean that no value was typed or that it did not parse; the test below
    // tells them apart by whether there was an '='.
    const auto value = equals == std::string::npos
                           ? std::optional<std::uint64_t>{}
                           : parseUnsigned(typed.substr(equals + 1), kDacMost);
    if (!index || (equals != std::string::npos && !value)) {
        err << "qnhost: --dac takes INDEX or INDEX=VALUE, whole numbers with a value from 0 to "
            << kDacMost << ", not \"" << text << "\"\n";
        return false;
    }
    requests.dacs.push_back(
        {static_cast<std::uint32_t>(*index),
         value ? std::optional(static_cast<unsigned short>(*value)) : std::nullopt});
    return true;
}

}  // namespace

// The wrong kind of device ends the check at once with 1, before any text is parsed. A request
// that fails its own check gives 2.
int checkParamsRequests(qn::IHwDev& dev, const ParamsOptions& options, ParamsRequests& requests,
                        std::ostream& err) {
    if (!options.dacs.empty() && dev.deviceType() != qn::kDeviceTypeTpx3) {
        err << "qnhost: --dac needs a Timepix3 device; a Timepix device takes all its DACs at "
               "once (--dacs)\n";
        return 1;
    }
    // In the lines below the check stands left of &&, so it runs even when valid is already false.
    bool valid = true;
    for (const std::string& text : options.assignments)
        valid = checkAssignment(dev.parameters(), text, requests, err) && valid;
    if (options.bias)
        valid = checkBias(static_cast<qn::IHwDevMpx&>(dev), *options.bias, requests, err) && valid;
    if (!options.allDacs.empty()) valid = checkAllDacs(options.allDacs, requests, err) && valid;
    for (const std::string& text : options.dacs) valid = checkDac(text, requests, err) && valid;
    return valid ? 0 : 2;
}

}  // namespace hostcli
