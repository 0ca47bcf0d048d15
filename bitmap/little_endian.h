#pragma once

// Little-endian fields at a byte pointer, whatever the host's byte order.
// The caller has checked that the bytes lie within its source.

#include <cstdint>

namespace tovrin::le {

inline std::uint16_t u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

inline std::uint32_t u32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

inline std::int32_t i32(const std::uint8_t* at) { return static_cast<std::int32_t>(u32(at)); }

}  // namespace tovrin::le
