#pragma once
#include "loader/outcome.h"

namespace proshivon {

struct LoaderContext;
struct MemoryMap;

// Sends every sector of the map's used range in ascending order, then the end
// of load. On failure the load state's step tells where: EndLoad when, and
// only when, the end of load failed.
Outcome writeSectors(LoaderContext& ctx, const MemoryMap& map);

}  // namespace proshivon
