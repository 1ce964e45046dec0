// Set-up documents: a list of readouts, each starting from the defaults of its kind.
#include "sim/core/setup_yaml.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace brix::sim {
namespace {

// Throws a plain runtime_error, which the YAML::Exception handlers below do not catch, so the
// message reaches the caller without their prefix. As it never returns, kindOf needs no value
// after its last test.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// Refuses unknown keys so that a misspelt one is reported instead of silently leaving a default in
// place. Required keys and value types are left to the caller.
void checkKeys(const YAML::Node& node, const std::set<std::string>& allowed,
               const std::string& where) {
    if (!node.IsMap()) fail(where, "expected a map");
    for (const auto& entry : node) {
        const auto key = entry.first.as<std::string>();
        if (!allowed.count(key)) fail(where, "unknown key '" + key + "'");
    }
}

ChipKind kindOf(const std::string& text, const std::string& where) {
    if (text == "timepix3") return ChipKind::Timepix3;
    if (text == "timepix") return ChipKind::Timepix;
    fail(where, "kind must be timepix3 or timepix, not '" + text + "'");
}

// Overwrites only the fields whose keys are present; the others keep what the source already held.
void readSource(const YAML::Node& node, SourceSetup& source, const std::string& where) {
    checkKeys(node, {"kind", "rate", "seed", "file", "start_ticks"}, where);
    if (node["kind"]) {
        const auto kind = node["kind"].as<std::string>();
        if (kind == "uniform")
            source.kind = SourceKind::Uniform;
        else if (kind == "clusters")
            source.kind = SourceKind::Clusters;
        else if (kind == "replay")
            source.kind = SourceKind::Replay;
        else if (kind == "pool")
            source.kind = SourceKind::Pooled;
        else
            fail(where, "source kind must be uniform, clusters, replay or pool");
    }
    if (node["rate"]) source.hitRate = node["rate"].as<double>();
    // Tests the value in force, given or default, and refuses NaN as well, since NaN fails the
    // comparison.
    if (!(source.hitRate >= 0.0)) fail(where, "rate must not be negative");
    if (node["seed"]) source.seed = node["seed"].as<std::uint64_t>();
    if (node["file"]) source.replayPath = node["file"].as<std::string>();
    if (node["start_ticks"]) source.startTicks = node["start_ticks"].as<std::uint64_t>();
    // Checked once both keys are read, so their order in the document does not matter.
    if (source.kind == SourceKind::Replay && source.replayPath.empty())
        fail(where, "a replay source needs a file");
}

// Accepts either a bare number or a map with type and value for each monitor. A name the defaults
// lack adds a monitor, whereas readDacs refuses an unknown name.
void readMonitors(const YAML::Node& node, ReadoutProfile& p, const std::string& where) {
    if (!node.IsMap()) fail(where, "monitors must be a map");
    for (const auto& entry : node) {
        const auto name = entry.first.as<std::string>();
        auto it = std::find_if(p.monitors.begin(), p.monitors.end(),
                               [&](const MonitorSetup& m) { return m.name == name; });
        // The insertion may move the vector's elements, so the iterator it returns has to replace
        // the old one. The new monitor starts as a float of value 0.
        if (it == p.monitors.end()) it = p.monitors.insert(p.monitors.end(), MonitorSetup{name});
        if (entry.second.IsMap()) {
            checkKeys(entry.second, {"type", "value"}, where + "." + name);
            if (entry.second["type"]) {
                const auto type = entry.second["type"].as<std::string>();
                if (type != "int" && type != "float") fail(where, name + ": type is int or float");
                it->isInt = type == "int";
            }
            // With only a type given, the value from the defaults stays.
            if (entry.second["value"]) it->value = entry.second["value"].as<double>();
        } else {
            it->value = entry.second.as<double>();
        }
        // Being listed is enough to fix a monitor, even if only its type is given: U_BIAS: 50
        // reads 50 whatever bias is set later, until a new value is set.
        it->derived = false;
    }
}

// Changes the start values of DACs the chip kind already has; names and maxima come from the
// defaults and cannot be changed here.
void readDacs(const YAML::Node& node, ReadoutProfile& p, const std::string& where) {
    if (!node.IsMap()) fail(where, "dacs must be a map");
    for (const auto& entry : node) {
        const auto name = entry.first.as<std::string>();
        auto it = std::find_if(p.dacs.begin(), p.dacs.end(),
                               [&](const DacSetup& d) { return d.name == name; });
        if (it == p.dacs.end()) fail(where, "no DAC named '" + name + "' on this chip");
        const int value = entry.second.as<int>();
        if (value < 0 || value > it->max) fail(where, name + " out of range");
        it->value = value;
    }
}

// Builds one profile by laying the given keys over the defaults. The position counts from 0 and
// serves only to name the readout in error messages.
ReadoutProfile readReadout(const YAML::Node& node, std::size_t position) {
    const std::string where = "readouts[" + std::to_string(position) + "]";
    checkKeys(node,
              {"kind", "connection", "product", "manufacturer", "serial", "super_speed", "firmware",
               "boards", "chip_id", "bias", "monitors", "dacs", "bad_pixels", "source", "pacing",
               "readout_buffer_mib"},
              where);
    if (!node["kind"] || !node["connection"]) fail(where, "kind and connection are required");
    const auto connection = node["connection"].as<std::string>();
    // Has to come before the other keys are read, because they overwrite its fields; a given
    // serial thus replaces the one derived from the connection.
    ReadoutProfile p = defaultProfile(kindOf(node["kind"].as<std::string>(), where), connection);
    if (node["product"]) p.product = node["product"].as<std::string>();
    if (node["manufacturer"]) p.manufacturer = node["manufacturer"].as<std::string>();
    if (node["serial"]) p.serialNumber = node["serial"].as<std::string>();
    if (node["super_speed"]) p.superSpeed = node["super_speed"].as<bool>();
    // A key written without a value still counts as present, and checkKeys then refuses it as not
    // being a map.
    if (const auto fw = node["firmware"]) {
        checkKeys(fw, {"usb", "fpga"}, where + ".firmware");
        if (fw["usb"]) p.usbFirmware = fw["usb"].as<std::string>();
        if (fw["fpga"]) p.fpgaFirmware = fw["fpga"].as<std::string>();
    }
    // Replaces the default list as a whole; nothing is merged.
    if (node["boards"]) p.boards = node["boards"].as<std::vector<std::string>>();
    if (node["chip_id"]) p.chipId = node["chip_id"].as<std::string>();
    if (const auto bias = node["bias"]) {
        checkKeys(bias, {"name", "min", "max"}, where + ".bias");
        if (bias["name"]) p.biasSupply = bias["name"].as<std::string>();
        if (bias["min"]) p.biasMin = bias["min"].as<float>();
        if (bias["max"]) p.biasMax = bias["max"].as<float>();
        // Compares the merged limits, so a document that gives only min is checked against the
        // default max.
        if (p.biasMin > p.biasMax) fail(where, "bias min above max");
    }
    if (node["monitors"]) readMonitors(node["monitors"], p, where + ".monitors");
    if (node["dacs"]) readDacs(node["dacs"], p, where + ".dacs");
    if (node["bad_pixels"]) {
        p.badPixels = node["bad_pixels"].as<std::vector<int>>();
        // Valid indices run from 0 to 65535, one for each of the 65536 pixels.
        for (int pixel : p.badPixels)
            if (pixel < 0 || pixel > 65535) fail(where, "bad pixel outside the matrix");
    }
    if (node["source"]) readSource(node["source"], p.source, where + ".source");
    if (node["pacing"]) {
        const auto pacing = node["pacing"].as<std::string>();
        if (pacing == "realtime")
            p.pacing = Pacing::Realtime;
        else if (pacing == "fast")
            p.pacing = Pacing::Fast;
        else
            fail(where, "pacing must be realtime or fast");
    }
    if (node["readout_buffer_mib"]) {
        const double mib = node["readout_buffer_mib"].as<double>();
        // Refuses NaN and keeps the product below within 64 bits: the upper limit comes to 2^40
        // bytes. Zero is allowed.
        if (!(mib >= 0.0 && mib <= 1 << 20)) fail(where, "readout_buffer_mib out of range");
        // Multiplied before the cast so that fractions count: 0.5 gives 524288 bytes.
        p.readoutBufferBytes = static_cast<std::uint64_t>(mib * (1 << 20));
    }
    return p;
}

std::vector<ReadoutProfile> parse(const YAML::Node& root) {
    // An empty document means no readouts. This must precede checkKeys, which would refuse a null
    // node as not being a map.
    if (root.IsNull()) return {};
    checkKeys(root, {"readouts"}, "set-up");
    std::vector<ReadoutProfile> readouts;
    const auto list = root["readouts"];
    if (!list) return readouts;
    if (!list.IsSequence()) fail("readouts", "expected a list");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        readouts.push_back(readReadout(list[i], i));
        // The connection string must be unique within a set-up; insert reports a repeated one
        // through its second member.
        if (!seen.insert(readouts.back().connection).second)
            fail("readouts", "connection '" + readouts.back().connection + "' given twice");
    }
    return readouts;
}

}  // namespace

// Syntax errors and failed conversions are both YAML::Exception, so rethrowing them here leaves
// callers a single kind of error to handle, runtime_error.
std::vector<ReadoutProfile> parseSetupText(const std::string& yaml) {
    try {
        return parse(YAML::Load(yaml));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(std::string("YAML: ") + e.what());
    }
}

// A file that cannot be opened also raises a YAML::Exception, so it is reported with its path in
// the same way.
std::vector<ReadoutProfile> parseSetupFile(const std::string& path) {
    try {
        return parse(YAML::LoadFile(path));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace brix::sim
