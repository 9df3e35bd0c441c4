#pragma once

namespace proshivon {

// What a call of the system came to: done, or refused with the system's code
// (errno; GetLastError on Windows), which systemErrorText tells. The layers
// report every failure of the system so, never as -1 with errno to be read
// after the call.
struct SystemResult {
  static SystemResult done() { return {}; }
  // `code` is never 0: a failure without a code of its own is given one.
  static SystemResult failed(int code) { return SystemResult{code}; }

  int error = 0;
  bool ok() const { return error == 0; }
};

}  // namespace proshivon
