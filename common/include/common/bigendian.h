// Big-endian load and store: the one place where byte order is handled.
// Every binary file of the system is big-endian; data are native in memory
// and converted only here, when they are read or written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace be {

inline uint16_t load_u16(const unsigned char *p)
{
    // p[0] and p[1] are promoted to int before the shift, so bytes 0x12 0x34 give 0x1234.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline int16_t load_i16(const unsigned char *p)
{
    // The unsigned value converts modulo 2^16: bytes 0xFF 0xFE give 65534, which reads as -2.
    return static_cast<int16_t>(load_u16(p));
}

inline uint32_t load_u32(const unsigned char *p)
{
    // Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more never lands
    // in the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline int32_t load_i32(const unsigned char *p)
{
    return static_cast<int32_t>(load_u32(p));
}

inline float load_f32(const unsigned char *p)
{
    // The bits are reinterpreted, not converted: the four bytes are the float's own bit pattern.
    return std::bit_cast<float>(load_u32(p));
}

inline void store_u16(unsigned char *p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void store_i16(unsigned char *p, int16_t v)
{
    store_u16(p, static_cast<uint16_t>(v));
}

inline void store_u32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void store_i32(unsigned char *p, int32_t v)
{
    store_u32(p, static_cast<uint32_t>(v));
}

inline void store_f32(unsigned char *p, float v)
{
    store_u32(p, std::bit_cast<uint32_t>(v));
}

// Bulk conversions of data arrays. n counts values, not bytes.

// int16 values widened to int32 with sign extension.
inline void load_i16_array(const unsigned char *src, int32_t *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint16_t u;
        // memcpy reads from any address, so src needs no alignment; the byte swap is chosen at
        // compile time and happens only on little-endian hosts.
        std::memcpy(&u, src + 2 * i, 2);
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap16(u);
        // Narrowing to int16_t before the store into int32_t sign-extends the value: bytes 0x80
        // 0x00 give -32768, not 32768.
        dst[i] = static_cast<int16_t>(u);
    }
}

inline void load_i32_array(const unsigned char *src, int32_t *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t u;
        std::memcpy(&u, src + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap32(u);
        dst[i] = static_cast<int32_t>(u);
    }
}

inline void load_f32_array(const unsigned char *src, float *dst, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t u;
        std::memcpy(&u, src + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap32(u);
        dst[i] = std::bit_cast<float>(u);
    }
}

// int32 values narrowed to their low 16 bits (no clipping).
inline void store_i16_array(unsigned char *dst, const int32_t *src, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // Taken modulo 2^16: 70000 is stored as 4464 (0x1170), and -1 as 0xFF 0xFF.
        uint16_t u = static_cast<uint16_t>(static_cast<uint32_t>(src[i]));
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap16(u);
        std::memcpy(dst + 2 * i, &u, 2);
    }
}

inline void store_i32_array(unsigned char *dst, const int32_t *src, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        // Negative values keep their two's-complement bits: -1 is stored as four 0xFF bytes.
        uint32_t u = static_cast<uint32_t>(src[i]);
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap32(u);
        std::memcpy(dst + 4 * i, &u, 4);
    }
}

inline void store_f32_array(unsigned char *dst, const float *src, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t u = std::bit_cast<uint32_t>(src[i]);
        if constexpr (std::endian::native == std::endian::little)
            u = __builtin_bswap32(u);
        std::memcpy(dst + 4 * i, &u, 4);
    }
}

} // namespace be
