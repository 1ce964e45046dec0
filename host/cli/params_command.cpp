/*
 * Lists or changes the parameters, bias and DACs of one chosen device while the library is open.
 * The typed options are first checked into a ParamsRequests; if that stays empty the parameter
 * table is printed, otherwise the requests are applied in a fixed order: parameters, bias, all
 * DACs at once, single DACs. A status from the device is turned into a bool and an error line, and
 * a refusal travels up as exit code 1.
 */
#include "host/cli/params_command.h"

#include <string>

#include "host/cli/device_choice.h"
#include "host/cli/last_error.h"
#include "host/cli/param_table.h"
#include "host/cli/param_value.h"
#include "host/cli/params_requests.h"

namespace hostcli {
namespace {

// The text in what completes "the device did not ...", so callers pass a verb phrase such as
// "sense the bias". The device's last error is fetched here, before another call is made on it.
bool succeeded(int status, const std::string& what, const qn::IHwDev& dev, std::ostream& err) {
    if (status == 0) return true;
    err << "qnhost: the device did not " << what << " (" << StatusText{status}
        << "): " << lastErrorText(dev) << "\n";
    return false;
}

// Other devices get a null pointer for the current, and the output then leaves the current out.
bool showBias(qn::IHwDevMpx& dev, std::ostream& out, std::ostream& err) {
    // Only the Timepix3 device senses the bias current.
    const bool current = dev.deviceType() == qn::kDeviceTypeTpx3;
    double volts = 0.0, amperes = 0.0;
    if (!succeeded(dev.biasVoltageCurrentSense(&volts, current ? &amperes : nullptr),
                   "sense the bias", dev, err))
        return false;
    out << "bias = " << volts << " V sensed";
    if (current) out << ", current " << amperes;
    out << "\n";
    return true;
}

// Sensing takes two calls in this order: senseDac selects the DAC, analogValue then fetches the
// voltage. Index 5 with value 100 prints "DAC 5 = 100, sensed ... V"; without a value nothing is
// set and the line is "DAC 5 sensed ... V".
bool applyDac(qn::IHwDevTpx3& dev, const DacRequest& dac, std::ostream& out, std::ostream& err) {
    const std::string name = "DAC " + std::to_string(dac.index);
    if (dac.value && !succeeded(dev.setDac(0, dac.index, *dac.value),
                                "set " + name + " to " + std::to_string(*dac.value), dev, err))
        return false;
    double volts = 0.0;
    if (!succeeded(dev.senseDac(0, dac.index), "sense " + name, dev, err) ||
        !succeeded(dev.analogValue(0, &volts), "read the sensed " + name, dev, err))
        return false;
    out << name;
    if (dac.value) out << " = " << *dac.value << ",";
    out << " sensed " << volts << " V\n";
    return true;
}

// Makes the requests in order and prints what the device reports back; stops at the first the
// device refuses, since later ones may rely on it.
int apply(qn::IHwDev& dev, const ParamsRequests& requests, std::ostream& out, std::ostream& err) {
    for (const ParamAssignment& assignment : requests.assignments) {
        storeParamValue(*assignment.param, assignment.value);
        // The value is read back through the getter, so the line shows what the device reports and
        // not what was typed.
        out << assignment.param->name() << " = " << paramValueText(*assignment.param) << "\n";
    }
    auto& mpx = static_cast<qn::IHwDevMpx&>(dev);
    if (requests.bias && !succeeded(mpx.setBias(*requests.bias), "set the bias", dev, err))
        return 1;
    // Comes after setBias, so a new bias is sensed once it has been requested.
    if (requests.showBias && !showBias(mpx, out, err)) return 1;
    if (!requests.allDacs.empty()) {
        if (!succeeded(mpx.setDacs(requests.allDacs.data(), requests.allDacs.size(), 0),
                       "set the DACs", dev, err))
            return 1;
        out << "DACs: " << requests.allDacs.size() << " values set\n";
    }
    // The downcast holds because checkParamsRequests refuses single DACs on any device other than
    // a Timepix3.
    for (const DacRequest& dac : requests.dacs)
        if (!applyDac(static_cast<qn::IHwDevTpx3&>(dev), dac, out, err)) return 1;
    return 0;
}

// A non-zero code from the check returns before anything is set. The table is printed only when no
// request was made at all.
int run(qn::IHwDev& dev, const ParamsOptions& options, std::ostream& out, std::ostream& err) {
    ParamsRequests requests;
    if (const int code = checkParamsRequests(dev, options, requests, err)) return code;
    if (!requests.empty()) return apply(dev, requests, out, err);
    if (qn::IParamList* list = dev.parameters()) {
        writeParamTable(*list, out);
    } else {
        out << "the device has no parameters\n";
    }
    return 0;
}

}  // namespace

int params(qn::IHwLib& library, qn::IQuorin& host, const ParamsOptions& options, std::ostream& out,
           std::ostream& err) {
    if (int status = library.open(&host)) {
        err << "qnhost: the plug-in cannot enumerate readouts (" << StatusText{status} << ")\n";
        return 1;
    }
    int code = 2;  // an index that holds no device is a bad argument
    if (qn::IHwDev* dev = chooseDevice(library, options.device, 0)) {
        out << "device:    " << dev->deviceName() << "\n";
        code = run(*dev, options, out, err);
    } else {
        err << "qnhost: " << noDeviceText(library, options.device, 0) << "\n";
    }
    // Closed after run has returned: its requests hold pointers to the device's parameters and are
    // gone by now.
    library.close();
    return code;
}

}  // namespace hostcli
