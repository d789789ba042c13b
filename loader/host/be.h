// Big-endian field access for the boot image's ELF container.
#ifndef LOADER_HOST_BE_H
#define LOADER_HOST_BE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Bits above the low 16 are dropped: 0x12345 is stored as 23 45.
inline void be_put16(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v >> 8);
	p[1] = static_cast<uint8_t>(v);
}
inline void be_put32(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v >> 24);
	p[1] = static_cast<uint8_t>(v >> 16);
	p[2] = static_cast<uint8_t>(v >> 8);
	p[3] = static_cast<uint8_t>(v);
}
inline uint32_t be_get16(const uint8_t *p)
{
	return (uint32_t{ p[0] } << 8) | p[1];
}
inline uint32_t be_get32(const uint8_t *p)
{
	// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
	// reach the sign bit.
	return (uint32_t{ p[0] } << 24) | (uint32_t{ p[1] } << 16) | (uint32_t{ p[2] } << 8) | p[3];
}

#endif
