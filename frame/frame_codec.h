#pragma once
#include <cstddef>
#include <cstdint>

namespace proshivon {

// Size of the port's transmit and receive buffers; nothing in the frame layer
// reads or writes past it.
inline constexpr std::uint32_t kFrameBufferSize = 4096;
inline constexpr std::uint8_t kFlag = 0x7E;
inline constexpr std::uint8_t kEscape = 0x7D;
// Bytes of a reply header: flag, status, command echo, address echo (2).
inline constexpr std::uint32_t kReplyHeaderLength = 5;

// Escapes the body of the unescaped frame in buf[0..length) (first and last
// bytes are flags and are not looked at) and frames it again with flags.
// Returns the new length, or 0 when the result would not fit in `capacity`
// (buf is then unchanged).
std::uint32_t stuffFrame(std::uint8_t* buf, std::uint32_t length, std::uint32_t capacity = kFrameBufferSize);

// Removes the escapes from the body of a found frame in place; the result
// keeps a flag at each end. Returns the unescaped length.
std::uint32_t unstuffFrame(std::uint8_t* buf, std::uint32_t length);

}  // namespace proshivon
