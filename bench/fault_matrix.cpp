// A seeded run of whole loads into the simulated device, each under a random
// fault plan. Every load must end in success with the device's memory equal
// to the image, or in failure with a text for the operator; never success
// with a mismatch, never a hang past its bound, never a crash.
//   fault_matrix [--loads N] [--seed S]      exit 0 when every load kept the rule
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/hex_builder.h"
#include "bench/sim_rig.h"
#include "loader/load_controller.h"
#include "loader/load_state.h"
#include "sim/sim_device.h"

using namespace proshivon;

namespace {

struct Counts {
  int success = 0, failure = 0, violations = 0;
};

sim::Fault randomFault(std::mt19937& rng) {
  static const sim::Fault::Kind kinds[] = {sim::Fault::Kind::Drop,    sim::Fault::Kind::Status,
                                           sim::Fault::Kind::BadFcs,  sim::Fault::Kind::Trickle,
                                           sim::Fault::Kind::Garbage, sim::Fault::Kind::WrongEcho,
                                           sim::Fault::Kind::Vanish};
  static const std::uint8_t commands[] = {0, 0x20, 0x21, 0x22, 0x24, 0x30};
  sim::Fault f;
  f.kind = kinds[rng() % (sizeof kinds / sizeof kinds[0])];
  if (f.kind == sim::Fault::Kind::Vanish) {
    f.first = f.last = 1 + rng() % 12;
    return f;
  }
  f.command = commands[rng() % sizeof commands];
  f.first = 1 + rng() % 6;
  f.last = f.first + rng() % 6;
  f.status = static_cast<std::uint8_t>(0xF0 + rng() % 9);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = 300;
  unsigned seed = 20261212;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--loads") loads = std::atoi(argv[i + 1]);
    if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
  }
  std::mt19937 rng(seed);
  const std::string hexPath = "/tmp/proshivon_fault_matrix_" + std::to_string(::getpid()) + ".hex";
  Counts counts;
  int byKind[8] = {};

  for (int n = 0; n < loads; ++n) {
    sim::SimOptions options;
    options.sectorSizeLog2 = static_cast<std::uint8_t>(7 + rng() % 4);
    options.features = static_cast<std::uint8_t>(rng() % 2 ? 0x05 : 0x04);
    const int faults = static_cast<int>(rng() % 4);
    for (int k = 0; k < faults; ++k) {
      options.faults.push_back(randomFault(rng));
      ++byKind[static_cast<int>(options.faults.back().kind)];
    }
    const auto image = test::demoImage(0x400 + rng() % 0x1800, rng());
    {
      std::FILE* f = std::fopen(hexPath.c_str(), "wb");
      const std::string text = test::hexText(image);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }

    SimRig rig(options);
    LoadState state;
    state.hexFilePath = hexPath;
    LoadResult result;
    bool hung = false;
    {
      LoadController controller(state, rig.port, rig.display, Timing{0.1});
      controller.start();
      // Worst case: every exchange times out or is refused to its limit.
      hung = !controller.waitFinished(std::chrono::seconds(120));
      if (hung) controller.requestStop();
      result = controller.lastResult();
    }
    rig.port.close();
    const bool ok = result.ok();
    // Told: a failure that the operator sees as one, in a message box or in
    // the failed state with its status text.
    const auto states = rig.display.statesCopy();
    const bool told = !ok && (!rig.display.boxesCopy().empty() ||
                              (!states.empty() && states.back() == StatePicture::Failed &&
                               !rig.display.statusCopy().empty()));
    std::string verdict;
    if (hung) {
      verdict = "hang";
    } else if (ok && rig.device.memory() != image) {
      verdict = "success with a memory mismatch";
    } else if (ok && rig.device.endLoads() < 1) {
      verdict = "success without an end of load";
    } else if (!ok && !told) {
      verdict = "failure without a text for the operator";
    }
    if (!verdict.empty()) {
      ++counts.violations;
      std::printf("load %d: %s (seed %u)\n", n, verdict.c_str(), seed);
    }
    (ok ? counts.success : counts.failure)++;
  }
  std::remove(hexPath.c_str());
  std::printf(
      "fault matrix: %d loads, seed %u: %d succeeded with the memory equal to the image, "
      "%d failed with a text for the operator, %d broke the rule\n",
      loads, seed, counts.success, counts.failure, counts.violations);
  std::printf("faults planned: drop %d, status %d, fcs %d, trickle %d, garbage %d, echo %d, vanish %d\n",
              byKind[0], byKind[1], byKind[2], byKind[3], byKind[4], byKind[5], byKind[6]);
  std::printf("%d passed, %d failed\n", loads - counts.violations, counts.violations);
  return counts.violations == 0 ? 0 : 1;
}
