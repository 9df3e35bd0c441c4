#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/recording_display.h"
#include "link/serial_port.h"
#include "loader/settings_store.h"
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
    port.setDevicePath(device.slavePath());
  }
  ~SimRig() { port.close(); }

  sim::SimDevice device;
  MemorySettings settings;
  test::RecordingDisplay display;
  SerialPort port{settings, display};
};

}  // namespace proshivon
