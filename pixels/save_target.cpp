/*
 * Picks the pixel file format from the end of a name and makes the directories leading to it,
 * parents first, ignoring failures.
 */
#include "pixels/save_target.h"

#include <sys/stat.h>

namespace brix {

PixelFileKind pixelFileKindOf(std::string_view name) {
    if (name.ends_with("t3r")) return PixelFileKind::Raw;
    if (name.ends_with("t3pa")) return PixelFileKind::Text;
    if (name.ends_with("t3p")) return PixelFileKind::Binary;
    return PixelFileKind::None;
}

void createDirectoriesFor(const std::string& name) {
    // "a/b/c.t3r" makes "a/", then "a/b/".
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        ::mkdir(name.substr(0, slash + 1).c_str(), 0700);
    }
}

}  // namespace brix
