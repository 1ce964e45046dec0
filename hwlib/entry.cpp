// The plug-in's one exported C entry.
#include "hwlib/hwlib.h"

extern "C" __attribute__((visibility("default"))) qn::IHwLib* qnGetHwLib() noexcept {
    static HwCyp::HwLib library;
    return &library;
}
