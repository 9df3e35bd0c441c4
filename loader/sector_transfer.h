#pragma once

namespace proshivon {

struct LoaderContext;
struct MemoryMap;

// Sends every sector of the map's used range in ascending order, then the end
// of load. endLoadFailed is set when, and only when, the end of load failed.
bool writeSectors(LoaderContext& ctx, const MemoryMap& map, bool& endLoadFailed);

}  // namespace proshivon
