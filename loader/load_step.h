#pragma once

namespace proshivon {

// The protocol step; selects the status text, reply parser and time-out rule.
enum class LoadStep { Identify = 0, SetParameters = 1, WriteSectors = 2, EndLoad = 3 };

enum class StatePicture { Blank, Loading, Completed, Failed, Attention, Ready };

}  // namespace proshivon
