// Event codes the devices hand to the host's event callback.
#pragma once

namespace brix {

enum HwEvent : unsigned int {
    FrameReady = 1,     ///< data: frame index (sequential) or 0 (data-driven)
    AcqFinished = 2,    ///< data: 0
    DataReady = 3,      ///< data: 0; always queued
    AcqError = 4,       ///< data: failing status, or 0 for the shutter thread
    AcqAborted = 6,     ///< data: 0
    StatusChanged = 8,  ///< data: the new status
};

}  // namespace brix
