/*
 * Builds the boot image around a raw loader image and reads linked 32-bit big-endian MIPS ELF
 * files. For writing, boot_image_layout_for derives the file offsets from the image length, and
 * boot_image_container fills a zeroed buffer at those offsets, so the headers and the tables they
 * point to agree. For reading, elf32_parse checks the tables against the file size before it
 * follows their offsets, then fills the lists that the two lookups search by name. No state is
 * kept between calls.
 */
#include "boot_image.h"

#include "be.h"

namespace
{

constexpr uint32_t EHDR_SIZE = 52, PHDR_SIZE = 32, SHDR_SIZE = 40, SYM_SIZE = 16;
constexpr uint32_t NUM_SECTIONS = 5, NUM_SYMBOLS = 6;

// Names, each NUL-terminated, behind a leading NUL.
constexpr char STRTAB[] =
        "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr uint32_t STRTAB_SIZE = sizeof STRTAB; // 81, the final NUL included
// Byte offsets into STRTAB: startup takes 1 to 8 with its NUL, so the next name starts at 9, then
// 9 + 24 = 33 and 33 + 25 = 58. A changed name means recounting them.
constexpr uint32_t STR_STARTUP = 1, STR_SIZE = 9, STR_START = 33, STR_END = 58;

constexpr char SHSTRTAB[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t SHSTRTAB_SIZE = sizeof SHSTRTAB; // 33
constexpr uint32_t SHSTR_SYMTAB = 1, SHSTR_STRTAB = 9, SHSTR_SHSTRTAB = 17, SHSTR_TEXT = 27;

static_assert(STRTAB_SIZE == 81 && SHSTRTAB_SIZE == 33);

constexpr uint32_t align4(uint32_t v)
{
	return (v + 3u) & ~3u;
}

void put_section(uint8_t *p, const uint32_t (&f)[10])
{
	for (int i = 0; i < 10; ++i)
		be_put32(p + 4 * i, f[i]);
}

void put_symbol(uint8_t *p, uint32_t name, uint32_t value, uint8_t info, uint16_t shndx)
{
	be_put32(p, name);
	be_put32(p + 4, value);
	be_put32(p + 8, 0); // size
	p[12] = info;
	p[13] = 0; // other
	be_put16(p + 14, shndx);
}

} // namespace

// For 5 bytes the segment ends at 0x1005, so the symbols start at 0x1008, their 96 bytes lead to
// the names at 0x1068, the section names run from 0x10b9 to 0x10da, the headers start at 0x10dc
// and the file ends at 0x11a4.
boot_image_layout boot_image_layout_for(uint32_t image_len)
{
	boot_image_layout l{};
	l.image_len = image_len;
	l.symtab_off = align4(BOOT_IMAGE_SEGMENT_OFFSET + image_len);
	l.strtab_off = l.symtab_off + NUM_SYMBOLS * SYM_SIZE;
	l.shstrtab_off = l.strtab_off + STRTAB_SIZE;
	l.shoff = align4(l.shstrtab_off + SHSTRTAB_SIZE);
	l.file_len = l.shoff + NUM_SECTIONS * SHDR_SIZE;
	return l;
}

std::vector<uint8_t> boot_image_container(std::span<const uint8_t> img)
{
	const uint32_t len = static_cast<uint32_t>(img.size());
	const boot_image_layout l = boot_image_layout_for(len);
	// Zeroed, so the fill before the segment and the alignment gaps need no writes of their own.
	std::vector<uint8_t> f(l.file_len, 0);
	uint8_t *p = f.data();

	// ELF header.
	p[0] = 0x7f;
	p[1] = 'E';
	p[2] = 'L';
	p[3] = 'F';
	p[4] = 1;              // 32-bit
	p[5] = 2;              // big-endian
	p[6] = 1;              // version
	be_put16(p + 0x10, 2); // executable
	be_put16(p + 0x12, 8); // MIPS
	be_put32(p + 0x14, 1);
	be_put32(p + 0x18, LOADER_IMAGE_LOAD_ADDR);
	be_put32(p + 0x1c, EHDR_SIZE);
	be_put32(p + 0x20, l.shoff);
	be_put32(p + 0x24, 0);
	be_put16(p + 0x28, EHDR_SIZE);
	be_put16(p + 0x2a, PHDR_SIZE);
	be_put16(p + 0x2c, 1);
	be_put16(p + 0x2e, SHDR_SIZE);
	be_put16(p + 0x30, NUM_SECTIONS);
	// Index of .shstrtab in the section table written below; it must follow any change of that
	// order.
	be_put16(p + 0x32, 4);

	// The one program header.
	uint8_t *ph = p + EHDR_SIZE;
	be_put32(ph + 0, 1); // loadable
	be_put32(ph + 4, BOOT_IMAGE_SEGMENT_OFFSET);
	be_put32(ph + 8, LOADER_IMAGE_LOAD_ADDR);
	be_put32(ph + 12, LOADER_IMAGE_LOAD_ADDR);
	be_put32(ph + 16, len);
	be_put32(ph + 20, len);
	be_put32(ph + 24, 5); // readable, executable
	be_put32(ph + 28, 0x1000);

	std::copy(img.begin(), img.end(), p + BOOT_IMAGE_SEGMENT_OFFSET);

	uint8_t *sym = p + l.symtab_off;
	put_symbol(sym + 0 * SYM_SIZE, 0, 0, 0, 0);
	// The local section symbol stands before the global ones, as ELF requires; the 2 in the
	// .symtab header below is the index of the first global.
	put_symbol(sym + 1 * SYM_SIZE, 0, LOADER_IMAGE_LOAD_ADDR, 0x03, 1);
	put_symbol(sym + 2 * SYM_SIZE, STR_STARTUP, LOADER_IMAGE_LOAD_ADDR, 0x10, 1);
	put_symbol(sym + 3 * SYM_SIZE, STR_SIZE, len, 0x10, 0xfff1);
	put_symbol(sym + 4 * SYM_SIZE, STR_START, LOADER_IMAGE_LOAD_ADDR, 0x10, 1);
	put_symbol(sym + 5 * SYM_SIZE, STR_END, LOADER_IMAGE_LOAD_ADDR + len, 0x10, 1);

	std::copy(STRTAB, STRTAB + STRTAB_SIZE, p + l.strtab_off);
	std::copy(SHSTRTAB, SHSTRTAB + SHSTRTAB_SIZE, p + l.shstrtab_off);

	uint8_t *sh = p + l.shoff;
	// name, type, flags, addr, offset, size, link, info, align, entsize
	put_section(sh + 0 * SHDR_SIZE, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
	put_section(sh + 1 * SHDR_SIZE, { SHSTR_TEXT, 1, 6, LOADER_IMAGE_LOAD_ADDR,
	                                  BOOT_IMAGE_SEGMENT_OFFSET, len, 0, 0, 1, 0 });
	put_section(sh + 2 * SHDR_SIZE, { SHSTR_SYMTAB, 2, 0, 0, l.symtab_off,
	                                  NUM_SYMBOLS * SYM_SIZE, 3, 2, 4, SYM_SIZE });
	put_section(sh + 3 * SHDR_SIZE,
	            { SHSTR_STRTAB, 3, 0, 0, l.strtab_off, STRTAB_SIZE, 0, 0, 1, 0 });
	put_section(sh + 4 * SHDR_SIZE,
	            { SHSTR_SHSTRTAB, 3, 0, 0, l.shstrtab_off, SHSTRTAB_SIZE, 0, 0, 1, 0 });
	return f;
}

// The pointer leads into sections, so it holds only while that vector is unchanged; of equal names
// the first wins.
const elf32_section *elf32_file::section(std::string_view name) const
{
	for (const auto &s : sections)
		if (s.name == name)
			return &s;
	return nullptr;
}

std::optional<uint32_t> elf32_file::symbol(std::string_view name) const
{
	for (const auto &s : symbols)
		if (s.name == name)
			return s.value;
	return std::nullopt;
}

namespace
{

bool in_file(const std::vector<uint8_t> &b, uint64_t off, uint64_t len)
{
	// Subtracting after the first test keeps a huge off or len from wrapping round.
	return off <= b.size() && len <= b.size() - off;
}

std::string c_string(const std::vector<uint8_t> &b, uint32_t tab_off, uint32_t tab_size,
                     uint32_t at)
{
	std::string s;
	if (!in_file(b, tab_off, tab_size))
		return s; // a string table of no bits, or outside the file
	// Stops at the table's end when a name has no NUL; an at beyond the table gives an empty
	// string.
	for (uint32_t i = at; i < tab_size && b[tab_off + i] != 0; ++i)
		s.push_back(static_cast<char>(b[tab_off + i]));
	return s;
}

} // namespace

// Reads and checks all section headers before naming any, since the names lie in a section whose
// own header may come late in the table. out is reset only after the identification checks, and a
// later failure leaves it with the entry but no sections.
int elf32_parse(std::vector<uint8_t> bytes, elf32_file &out, std::string &err)
{
	const auto &b = bytes;
	if (b.size() < EHDR_SIZE || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
		err = "not an ELF file";
		return -1;
	}
	if (b[4] != 1 || b[5] != 2 || be_get16(&b[0x12]) != 8) {
		err = "not a 32-bit big-endian MIPS ELF file";
		return -1;
	}
	out = elf32_file{};
	out.entry = be_get32(&b[0x18]);
	uint32_t shoff = be_get32(&b[0x20]);
	uint32_t shentsize = be_get16(&b[0x2e]), shnum = be_get16(&b[0x30]);
	uint32_t shstrndx = be_get16(&b[0x32]);
	// A file without section headers is accepted, with no sections or symbols listed.
	if (shoff == 0 || shnum == 0) {
		out.bytes = std::move(bytes);
		return 0;
	}
	if (shentsize < SHDR_SIZE || !in_file(b, shoff, uint64_t{ shentsize } * shnum) ||
	    shstrndx >= shnum) {
		err = "section header table outside the file";
		return -1;
	}
	struct raw {
		uint32_t name, type, flags, addr, off, size, link;
	};
	std::vector<raw> raws;
	for (uint32_t i = 0; i < shnum; ++i) {
		const uint8_t *s = &b[shoff + i * shentsize];
		raw r{ be_get32(s),      be_get32(s + 4),  be_get32(s + 8), be_get32(s + 12),
		       be_get32(s + 16), be_get32(s + 20), be_get32(s + 24) };
		if (r.type != 8 /* no bits */ && r.type != 0 && !in_file(b, r.off, r.size)) {
			err = "section outside the file";
			return -1;
		}
		raws.push_back(r);
	}
	const raw &names = raws[shstrndx];
	for (const raw &r : raws)
		out.sections.push_back({ c_string(b, names.off, names.size, r.name), r.type,
		                         r.flags, r.addr, r.off, r.size });
	for (const raw &r : raws) {
		if (r.type != 2 || r.link >= raws.size())
			continue;
		const raw &str = raws[r.link];
		for (uint32_t at = 0; at + SYM_SIZE <= r.size; at += SYM_SIZE) {
			const uint8_t *s = &b[r.off + at];
			out.symbols.push_back(
			        { c_string(b, str.off, str.size, be_get32(s)), be_get32(s + 4) });
		}
	}
	// b refers to bytes, so the move has to come after the last read through it.
	out.bytes = std::move(bytes);
	return 0;
}
