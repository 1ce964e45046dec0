// Identity and configuration records that host and device exchange by value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

/// Device identity (24 bytes).
struct _DevInfo {
    const char* familyName;
    std::uint32_t modelCode;
    std::uint32_t interfaceCode;
    std::uint32_t serialNumber;
    std::uint32_t reserved;
};

/// Chip, bias and timing limits of a pixel device (104 bytes).
struct _DevMpxInfo {
    std::uint32_t pixelCount;
    std::uint32_t chipCount;
    std::uint32_t chipType;
    std::uint32_t reserved12;
    double biasMin;     ///< V
    double biasMax;     ///< V
    double acqTimeMin;  ///< s
    double acqTimeMax;  ///< s
    std::uint32_t acqModes;
    std::uint32_t triggerTypes;
    std::uint32_t reserved56;
    std::uint32_t interfaceFlags;
    std::uint32_t chipFlags;
    std::uint32_t reserved68[9];
};

/// Timepix3-specific device facts; devices of this library report it zero-filled.
struct _DevTpx3Info {
    double clockMHz;
    std::uint32_t chipRevision;
    std::uint32_t reserved[5];
};

/// Timepix-specific device facts; devices of this library report it zero-filled.
struct _DevMpx2Info {
    double clockMHz;
    std::uint32_t timepix;
    std::uint32_t reserved[5];
};

/// Timepix3 general configuration (10 bytes, passed by value).
struct _Tpx3GeneralConfig {
    std::uint8_t polarity;  ///< bit 0: 1 = positive
    std::uint8_t operationMode;
    std::uint8_t vcoEnabled;
    std::uint8_t reserved[6];
    std::uint8_t dataDriven;
};

static_assert(sizeof(_DevInfo) == 24);
static_assert(offsetof(_DevInfo, modelCode) == 8);
static_assert(offsetof(_DevInfo, interfaceCode) == 12);
static_assert(offsetof(_DevInfo, serialNumber) == 16);
static_assert(offsetof(_DevInfo, reserved) == 20);

static_assert(sizeof(_DevMpxInfo) == 104);
static_assert(offsetof(_DevMpxInfo, chipCount) == 4);
static_assert(offsetof(_DevMpxInfo, chipType) == 8);
static_assert(offsetof(_DevMpxInfo, biasMin) == 16);
static_assert(offsetof(_DevMpxInfo, biasMax) == 24);
static_assert(offsetof(_DevMpxInfo, acqTimeMin) == 32);
static_assert(offsetof(_DevMpxInfo, acqTimeMax) == 40);
static_assert(offsetof(_DevMpxInfo, acqModes) == 48);
static_assert(offsetof(_DevMpxInfo, triggerTypes) == 52);
static_assert(offsetof(_DevMpxInfo, interfaceFlags) == 60);
static_assert(offsetof(_DevMpxInfo, chipFlags) == 64);

static_assert(sizeof(_DevTpx3Info) == 32);
static_assert(sizeof(_DevMpx2Info) == 32);

static_assert(sizeof(_Tpx3GeneralConfig) == 10);
static_assert(offsetof(_Tpx3GeneralConfig, operationMode) == 1);
static_assert(offsetof(_Tpx3GeneralConfig, vcoEnabled) == 2);
static_assert(offsetof(_Tpx3GeneralConfig, dataDriven) == 9);

}  // namespace qn
