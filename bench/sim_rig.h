#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/recording_display.h"
#include "link/serial_port.h"
#include "loader/load_controller.h"
#include "loader/port_reporter.h"
#include "sim/sim_device.h"

namespace proshivon {

// A simulated device and the loader's line to it, as the bench programs use
// them. A device that cannot start ends the program: its figures would be
// meaningless.
struct SimRig {
  explicit SimRig(sim::SimOptions options) : device(std::move(options)) {
    std::string error;
    if (!device.start(error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      std::exit(2);
    }
    port.setListener(&reporter);
  }
  ~SimRig() {
    port.close();
    port.setListener(nullptr);
  }

  // A controller's line: the device's end of the pseudo-terminal.
  void attach(LoadController& controller) const { controller.setPortPath(device.slavePath()); }

  sim::SimDevice device;
  test::RecordingDisplay display;
  PortReporter reporter{display};
  SerialPort port;
};

}  // namespace proshivon
