// Event codes a device hands to the host's event callback. A data-driven host also hands
// FrameReady, DataReady and AcqError on to the pixel data object: a new acquisition, decode the
// ready blocks, the hits were taken.
#pragma once

namespace qn {

enum HwEvent : unsigned int {
    FrameReady = 1,     ///< data: frame index (sequential) or 0 (data-driven)
    AcqFinished = 2,    ///< data: 0
    DataReady = 3,      ///< data: 0; always queued
    AcqError = 4,       ///< data: failing status, or 0 for the shutter thread
    AcqAborted = 6,     ///< data: 0
    StatusChanged = 8,  ///< data: the new status
};

}  // namespace qn
