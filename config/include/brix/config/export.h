// Marks the detector-configuration API as part of the plug-in's exported interface.
#pragma once

// The plug-in is built with hidden visibility; these classes (and the typeinfo of the
// exceptions, so callers can catch them by type) must stay visible.
#define BRIX_CONFIG_API __attribute__((visibility("default")))
