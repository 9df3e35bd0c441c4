#pragma once
#include <cstdint>

#include "image/memory_map.h"
#include "loader/outcome.h"

namespace proshivon {

struct LoaderContext;

// The image parsed at sector size 1 (its range is the bytes set), with its
// range widened to whole sectors of `sectorSize`, as a parse at that size
// would give it.
MemoryMap alignToSectors(const MemoryMap& bytes, std::uint32_t sectorSize);

// Sends every sector of the map's used range in ascending order, then the end
// of load. On failure the load state's step tells where: EndLoad when, and
// only when, the end of load failed.
Outcome writeSectors(LoaderContext& ctx, const MemoryMap& map);

}  // namespace proshivon
