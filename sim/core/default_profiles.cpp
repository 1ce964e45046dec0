// Realistic defaults of a Timepix3 and a Timepix readout.
#include "sim/core/profile.h"

namespace brix::sim {
namespace {

// The order matters beyond this list: defaultProfile copies the names in turn into the sense DACs,
// so a row inserted here shifts the indices of both.
std::vector<DacSetup> timepix3Dacs() {
    return {{"Ibias_Preamp_ON", 128, 255},
            {"Ibias_Preamp_OFF", 8, 15},
            {"VPreamp_NCAS", 128, 255},
            {"Ibias_Ikrum", 15, 255},
            {"Vfbk", 164, 255},
            {"Vthreshold_fine", 256, 511},
            {"Vthreshold_coarse", 7, 15},
            {"Ibias_DiscS1_ON", 100, 255},
            {"Ibias_DiscS1_OFF", 8, 15},
            {"Ibias_DiscS2_ON", 128, 255},
            {"Ibias_DiscS2_OFF", 8, 15},
            {"Ibias_PixelDAC", 128, 255},
            {"Ibias_TPbufferIn", 128, 255},
            {"Ibias_TPbufferOut", 128, 255},
            {"VTP_coarse", 128, 255},
            {"VTP_fine", 256, 511},
            {"Ibias_CP_PLL", 128, 255},
            {"PLL_Vcntrl", 128, 255}};
}

// The threshold register holds the fine part in bits 0..9 and the coarse part above.
std::vector<DacSetup> timepixDacs() {
    // THL packs coarse 7 and fine 400 into 7 * 1024 + 400 = 7568; its limit 16383 is 14 bits,
    // which leaves four for the coarse part.
    return {{"IKrum", 5, 255},
            {"Disc", 127, 255},
            {"Preamp", 255, 255},
            {"BuffAnalogA", 127, 255},
            {"BuffAnalogB", 127, 255},
            {"Hist", 0, 255},
            {"THL", 7 << 10 | 400, 16383},
            {"Vcas", 130, 255},
            {"FBK", 128, 255},
            {"GND", 80, 255},
            {"THS", 100, 255},
            {"BiasLVDS", 128, 255},
            {"RefLVDS", 128, 255}};
}

// Shared by both chip kinds, so a change here shows in either readout.
std::vector<MonitorSetup> monitors() {
    return {{"T_SENS", false, 38.5, false},      {"T_FPGA", true, 47.0, false},
            {"U_BIAS", false, 0.0, true},        {"I_BIAS", false, 0.0, true},
            {"U_TPX_DAC_OUT", false, 0.0, true}, {"VDD", false, 1.5, false},
            {"VDDA", false, 1.5, false},         {"FAN_SPEED", true, 3200.0, false}};
}

// The text after the last colon: "sim:1a2b" gives "1a2b". Without a colon the whole connection
// serves as the serial, and a trailing colon gives an empty one.
std::string serialOf(const std::string& connection) {
    const auto colon = connection.rfind(':');
    return colon == std::string::npos ? connection : connection.substr(colon + 1);
}

}  // namespace

// Fills what both kinds share, then the chip's own part. Any kind other than Timepix3 gets the
// Timepix values.
ReadoutProfile defaultProfile(ChipKind kind, const std::string& connection) {
    ReadoutProfile p;
    p.kind = kind;
    p.connection = connection;
    p.manufacturer = "BrixSim Instruments";
    p.serialNumber = serialOf(connection);
    p.superSpeed = true;
    p.usbFirmware = "3.1.4";
    p.fpgaFirmware = "5.2.0";
    p.boards = {"Readout", "Chipboard"};
    p.monitors = monitors();
    p.triggerModes = {"internal", "external_rising", "external_falling"};
    p.channels = {"DATA", "CONF"};
    if (kind == ChipKind::Timepix3) {
        p.product = "Timepix3 USB3 Readout";
        p.chipId = "W0005_E08";
        p.dacs = timepix3Dacs();
        // "Off" takes index 0, so a sense DAC's index is its DAC's index plus one: Ibias_Preamp_ON
        // is DAC 0 but sense DAC 1. The 18 DACs end at 18 and the four extra outputs follow at 19
        // to 22. The loop below reads p.dacs, which must be filled first.
        p.senseDacs.push_back("Off");
        for (const auto& dac : p.dacs) p.senseDacs.push_back(dac.name);
        p.senseDacs.insert(p.senseDacs.end(),
                           {"BandGap_output", "BandGap_Temp", "Ibias_dac", "Ibias_dac_cas"});
        p.biasSupply = "HV";
        p.biasMin = -200.0f;
        p.biasMax = 200.0f;
        p.chipModes = {"0:tpx3-seq-toa-tot", "0:tpx3-seq-itot-event", "0:tpx3-dd-toa-tot"};
        p.source.hitRate = 2.0e6;
    } else {
        p.product = "Timepix USB Readout";
        p.chipId = "I10-W0033";
        p.dacs = timepixDacs();
        // No "Off" entry here, so sense DAC and DAC indices agree: THL is 6 in both.
        for (const auto& dac : p.dacs) p.senseDacs.push_back(dac.name);
        p.biasSupply = "HV";
        // This supply goes one way only, unlike the Timepix3 range, which spans both signs.
        p.biasMin = 0.0f;
        p.biasMax = 100.0f;
        p.chipModes = {"0:tpx-counting"};
        p.source.hitRate = 2.0e5;
    }
    return p;
}

// The connections differ so that each readout gets its own serial, 1a2b and 2c3d.
std::vector<ReadoutProfile> defaultSetup() {
    return {defaultProfile(ChipKind::Timepix3, "sim:1a2b"),
            defaultProfile(ChipKind::Timepix, "sim:2c3d")};
}

}  // namespace brix::sim
