// The boot image's ELF container: ELF header, one program header, zero
// fill to 0x1000, the loader image, .symtab (six symbols), .strtab,
// .shstrtab and the five section headers, last. Every field big-endian.
#ifndef LOADER_HOST_BOOT_IMAGE_H
#define LOADER_HOST_BOOT_IMAGE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

// The segment is loaded at LOADER_IMAGE_LOAD_ADDR. The linked loader image
// and the payload each fit below the link base.
constexpr uint32_t BOOT_IMAGE_SEGMENT_OFFSET = 0x1000u;
constexpr uint32_t BOOT_IMAGE_MAX_LOADER = LOADER_MAX_SIZE; // 24,772,608 bytes
constexpr uint32_t BOOT_IMAGE_MAX_PAYLOAD = LOADER_MAX_SIZE;

// File offsets of the container's parts for a loader image of len bytes.
struct boot_image_layout {
	uint32_t image_len;
	uint32_t symtab_off; // after the segment, aligned to 4
	uint32_t strtab_off;
	uint32_t shstrtab_off;
	uint32_t shoff;    // aligned to 4
	uint32_t file_len; // shoff + 5 * 40
};
boot_image_layout boot_image_layout_for(uint32_t image_len);

// The whole boot image around a loader image.
std::vector<uint8_t> boot_image_container(std::span<const uint8_t> loader_image);

// A minimal reader of 32-bit big-endian ELF files (the linked loader).
struct elf32_section {
	std::string name;
	uint32_t type, flags, addr, offset, size;
};
struct elf32_symbol {
	std::string name;
	uint32_t value;
};
struct elf32_file {
	std::vector<uint8_t> bytes;
	uint32_t entry = 0;
	std::vector<elf32_section> sections;
	std::vector<elf32_symbol> symbols;

	const elf32_section *section(std::string_view name) const;
	std::optional<uint32_t> symbol(std::string_view name) const;
};
// Parses bytes as a big-endian 32-bit MIPS ELF file; -1 with err set when
// it is not one or a table lies outside the file.
int elf32_parse(std::vector<uint8_t> bytes, elf32_file &out, std::string &err);

#endif
