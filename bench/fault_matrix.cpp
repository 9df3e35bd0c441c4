// A seeded run of whole loads into the simulated device, each under a random
// fault plan. Every load must end in success with the device's memory equal
// to the image, or in failure with a text for the operator; never success
// with a mismatch, never a hang past its bound, never a crash.
//   fault_matrix [--loads N] [--seed S]      exit 0 when every load kept the rule
#include <unistd.h>

#include <cerrno>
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

// Every kind the simulator can inject, in Fault::Kind's order, with the name
// its --fault option gives it.
constexpr struct {
  sim::Fault::Kind kind;
  const char* name;
} kKinds[] = {
    {sim::Fault::Kind::Drop, "drop"},       {sim::Fault::Kind::Status, "status"},
    {sim::Fault::Kind::BadFcs, "fcs"},      {sim::Fault::Kind::Trickle, "trickle"},
    {sim::Fault::Kind::Garbage, "garbage"}, {sim::Fault::Kind::WrongEcho, "echo"},
    {sim::Fault::Kind::Short, "short"},     {sim::Fault::Kind::Vanish, "vanish"},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
constexpr bool inKindOrder() {
  for (int k = 0; k < kKindCount; ++k)
    if (static_cast<int>(kKinds[k].kind) != k) return false;
  return static_cast<int>(sim::Fault::Kind::Vanish) == kKindCount - 1;
}
static_assert(inKindOrder(), "kKinds must list every fault kind in its order");

sim::Fault randomFault(std::mt19937& rng) {
  static const std::uint8_t commands[] = {0, 0x20, 0x21, 0x22, 0x24, 0x30};
  sim::Fault f;
  f.kind = kKinds[rng() % kKindCount].kind;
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

constexpr const char* kUsage =
    "Usage: fault_matrix [--loads N] [--seed S]\n"
    "Whole loads into the simulated device, each under a random plan of 0 to 3\n"
    "faults (drop, status, fcs, trickle, garbage, echo, short, vanish). Every load\n"
    "must end in success with the device's memory equal to the image, or in\n"
    "failure with a text for the operator.\n"
    "\n"
    "  --loads N   how many loads (default 300; 40 in the test suite)\n"
    "  --seed S    seed of the plans and images (default 20261212): a run is\n"
    "              repeated exactly by its seed\n"
    "  --help      this text\n"
    "\n"
    "Exit status: 0 every load kept the rule, 1 some load broke it, 2 bad usage.\n";

[[noreturn]] void usageError(const std::string& what) {
  std::fprintf(stderr, "fault_matrix: %s\nTry 'fault_matrix --help'.\n", what.c_str());
  std::exit(2);
}

// A whole decimal (or 0x hexadecimal) number up to max, or a usage error.
unsigned long number(const char* option, const char* text, unsigned long max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || v > max)
    usageError(std::string("bad value '") + text + "' for " + option);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = 300;
  unsigned seed = 20261212;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a != "--loads" && a != "--seed") usageError("unknown option '" + a + "'");
    if (i + 1 >= argc) usageError(a + " needs a value");
    const char* value = argv[++i];
    if (a == "--loads")
      loads = static_cast<int>(number("--loads", value, 1000000));
    else
      seed = static_cast<unsigned>(number("--seed", value, 0xFFFFFFFF));
  }
  std::mt19937 rng(seed);
  const std::string hexPath = "/tmp/proshivon_fault_matrix_" + std::to_string(::getpid()) + ".hex";
  Counts counts;
  int byKind[kKindCount] = {};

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
      rig.attach(controller);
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
  std::printf("faults planned:");
  for (int k = 0; k < kKindCount; ++k) std::printf("%s %s %d", k ? "," : "", kKinds[k].name, byKind[k]);
  std::printf("\n");
  std::printf("%d passed, %d failed\n", loads - counts.violations, counts.violations);
  return counts.violations == 0 ? 0 : 1;
}
