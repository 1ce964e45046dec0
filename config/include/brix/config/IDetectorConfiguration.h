// Per-chip detector configuration: the record, the document key names and the abstract
// configuration object.
//
// Errors: every operation of this API reports failure by throwing an exception (derived from
// std::exception); nothing returns a status. Callers are C++ programs that link the library.
#pragma once

#include "brix/config/export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace RiriDetectorConfig {

/// Settings of one chip.
struct BRIX_CONFIG_API ChipConfiguration {
    std::string id;                            ///< chip identifier
    std::map<std::string, unsigned int> dacs;  ///< DAC name -> value
    std::map<std::string, double> params;      ///< parameter name -> value
    std::vector<uint8_t> matrix;               ///< pixel configuration, one byte per pixel
};

/// Key names of the YAML document. Each including unit has its own copy.
namespace DetectorConfigFileNodes {
const std::string Chip = "chip";
const std::string ChipId = "id";
const std::string ChipDacs = "dacs";
const std::string ChipParameters = "params";
const std::string ChipMatrix = "matrix";
}  // namespace DetectorConfigFileNodes

/// A list of chip configurations that can be read from and written to a YAML document.
class BRIX_CONFIG_API IDetectorConfiguration {
public:
    virtual ~IDetectorConfiguration();

    /// The stored chip list; changes made through it are what the next Serialize writes.
    virtual std::vector<ChipConfiguration>& GetConfig() = 0;

    /// Replaces the list by a copy of chips, unchecked.
    virtual void SetConfig(const std::vector<ChipConfiguration>& chips) = 0;

    /// Replaces the list by the chips of the YAML file at path. At most 16 MiB are read, a
    /// document may hold at most 131,072 nodes, and converting the chips may take at most
    /// 16 Mi units of work (one per chip, DAC and parameter entry, one per character of text
    /// converted; every alias counts anew).
    /// @throws std::exception (the YAML library's load, parse and conversion errors,
    ///         std::invalid_argument / std::out_of_range "stoi" for bad matrix tokens,
    ///         std::length_error past any of these limits).
    ///         On failure the list holds the chips read before the failing one.
    virtual void DeserializeFromFile(const std::string& path) = 0;

    /// Replaces the list by the chips of a YAML text; fails as DeserializeFromFile.
    virtual void DeserializeFromData(const std::string& text) = 0;

    /// Writes the list to pathPrefix + fileName; no separator is inserted. An empty fileName
    /// means the first chip's id + ".yaml". A symbolic link there is written through to its
    /// target; an existing file keeps its permission bits.
    /// @throws std::invalid_argument when there is no file name to use (empty fileName and
    ///         no chips, or a default name from an id that holds a '/') or the path holds a
    ///         NUL byte; std::runtime_error when the YAML emitter rejects the content;
    ///         std::system_error naming the path when the file cannot be written.
    ///         A failed write leaves any earlier file under that path untouched.
    virtual void Serialize(const std::string& pathPrefix, const std::string& fileName) = 0;
};

}  // namespace RiriDetectorConfig
