// The HEX reader on arbitrary file contents: no crash, no read outside the
// map, the file released on every path.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "image/hex_reader.h"
#include "loader/display.h"

namespace {

class NullDisplay final : public proshivon::Display {
 public:
  void showStatus(const std::string&) override {}
  void showPortInfo(const std::string&) override {}
  void showAddress(const std::string&) override {}
  void showProgressText(const std::string&) override {}
  void showLoaderInfo(const std::string&) override {}
  void showState(proshivon::StatePicture) override {}
  void setLoadCaption(const std::string&) override {}
  void enableCommands(bool) override {}
  void setProgressRange(std::uint32_t, std::uint32_t) override {}
  void setProgressPos(std::uint32_t) override {}
  std::uint32_t getProgressPos() override { return 0; }
  void messageBox(const std::string&, const std::string&, proshivon::IconKind) override {}
  void signalActivity(proshivon::Direction) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/proshivon_hex_fuzz_" + std::to_string(::getpid()) + ".hex";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  // The first byte picks the sector size, the rest is the file.
  const std::uint32_t sectorSize = size ? 1u << (data[0] % 12) : 256;
  if (size) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  NullDisplay display;
  proshivon::HexReader reader(path, sectorSize, display);
  if (reader.readFile()) {
    const auto& map = reader.map();
    if (map.firstAddress > map.lastAddress || map.lastAddress >= proshivon::kMemorySize ||
        map.firstAddress % sectorSize != 0 || (map.lastAddress + 1) % sectorSize != 0)
      __builtin_trap();
  }
  return 0;
}
