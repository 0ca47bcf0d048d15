#pragma once

// Little-endian fields at a byte pointer, whatever the host's byte order.
// The caller has checked that the bytes lie within its source.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tovrin::le {

inline std::uint16_t u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

inline std::uint32_t u32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

inline std::int32_t i32(const std::uint8_t* at) { return static_cast<std::int32_t>(u32(at)); }

inline std::uint64_t u64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = (value & 0x00000000FFFFFFFFull) << 32 | value >> 32;
        value = (value & 0x0000FFFF0000FFFFull) << 16 | (value >> 16 & 0x0000FFFF0000FFFFull);
        value = (value & 0x00FF00FF00FF00FFull) << 8 | (value >> 8 & 0x00FF00FF00FF00FFull);
    }
    return value;
}

}  // namespace tovrin::le
