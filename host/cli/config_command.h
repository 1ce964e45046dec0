// qnhost command that prints a detector-configuration file chip by chip.
#pragma once

#include <iosfwd>
#include <string>

namespace hostcli {

/// Prints each chip of the configuration file at path to out: its id, its DACs, its
/// parameters and the size of its matrix. A file that cannot be read is reported on err with
/// the reader's error text, and so is a document that holds no chips. Returns the process exit
/// code: 0 on success, 1 on a bad file.
int printDetectorConfiguration(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace hostcli
