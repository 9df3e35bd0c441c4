/*
 * Widens a byte-exact image to whole sectors, sends it sector by sector, then ends the load, each
 * step through runTransaction. writeSectors takes the sector size from the load state, so it runs
 * after the parameters were agreed. It sets ctx.sector and sectorAddress before each send so that
 * a failure records its place.
 */
#include "loader/sector_transfer.h"

#include <algorithm>
#include <cstring>

#include "image/memory_map.h"
#include "loader/load_events.h"
#include "loader/load_observer.h"
#include "loader/load_state.h"
#include "loader/packet_set.h"
#include "loader/transaction.h"

namespace proshivon {

MemoryMap alignToSectors(const MemoryMap& bytes, std::uint32_t sectorSize) {
  MemoryMap map = bytes;
  map.sectorSize = sectorSize;
  map.firstAddress = bytes.firstAddress - bytes.firstAddress % sectorSize;
  // sectorSize must be nonzero. Bytes 0x105 to 0x2FA at 0x100 give 0x100 to 0x2FF, and an end
  // already on a sector's last byte stays where it is.
  map.lastAddress = bytes.lastAddress + (sectorSize - bytes.lastAddress % sectorSize) - 1;
  return map;
}

Outcome writeSectors(LoaderContext& ctx, const MemoryMap& map) {
  LoadState& state = ctx.state;
  const std::uint32_t sectorSize = state.sectorSize;
  const std::uint32_t total = map.lastAddress - map.firstAddress;
  ctx.events.sectorsStarted(total);
  std::uint32_t progress = 0;

  std::uint8_t sector[kSectorBufferSize];
  std::uint8_t request[kMaxRequestLength];
  // Up to and including the last sector's start, so a range of one 1-byte
  // sector is sent too.
  for (std::uint32_t address = map.firstAddress; address <= map.lastAddress; address += sectorSize) {
    if (state.stopRequested) return Outcome::Stopped;
    std::memset(sector, 0xFF, sizeof sector);
    std::memcpy(sector, map.image.data() + address, sectorSize);
    const std::uint32_t number = address / sectorSize;
    const std::uint32_t length = buildSectorRequest(state, static_cast<std::uint16_t>(number), sector, request);
    ctx.sector = number;
    ctx.sectorAddress = address;
    if (const Outcome o = runTransaction(ctx, request, length); o != Outcome::Success) return o;
    if (ctx.observer) ctx.observer->onSector(address, request[1] == CmdBlankSector);

    // total is one less than the byte count, so the last step is capped: 0 to 0x7FF at 0x400
    // reports 0x400, then 0x7FF.
    progress = std::min(progress + sectorSize, total);
    ctx.events.progress({number, address, progress, total, sectorSize});
  }

  // The sector is cleared so the end of load names none. The step is set before the send so the 5
  // s wait and the give-up rule for negatives apply, and a failure here reports EndLoad.
  ctx.sector.reset();
  state.loadStep = LoadStep::EndLoad;
  const std::uint32_t length = buildEndLoadRequest(request);
  return runTransaction(ctx, request, length);
}

}  // namespace proshivon
