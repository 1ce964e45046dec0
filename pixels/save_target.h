// Where a save of pixel data goes: the file kind chosen by the end of the name, and the
// directories on the way to the file.
#pragma once

#include <string>
#include <string_view>

namespace brix {

enum class PixelFileKind {
    None,    // a name that is not a data file: nothing is written
    Raw,     // "t3r": the raw packets
    Text,    // "t3pa": one text line per hit
    Binary,  // "t3p": one 16-byte record per hit
};

// The kind by the exact (case-sensitive) end of the name.
PixelFileKind pixelFileKindOf(std::string_view name);

// Creates the directory named by every prefix of name that ends in '/', with mode 0700.
// Failures, existing directories included, are left to the open that follows.
void createDirectoriesFor(const std::string& name);

}  // namespace brix
