/*
 * Turns a flash partition that starts with an ELF image into a two-entry partition table. The
 * parse operation first asks for the image end, taken from the section table if the header gives
 * one and from the program headers otherwise. That end is where the search for a root file system
 * magic starts, and the hit becomes the border between the two records. The reads go through one
 * helper that treats a short read as an error.
 */
#include "elf_loader_fw.h"

#include <algorithm>

namespace
{

constexpr uint32_t ELF_MAGIC = 0x7F454C46u; // 0x7F 'E' 'L' 'F'
constexpr size_t ELF_HEADER_READ = 64;
constexpr size_t PHDR32_READ = 28;
constexpr size_t PHDR64_READ = 48;

// Header fields in the processor's byte order (big-endian), whatever the
// data-encoding byte says.
uint16_t be16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
	// Each byte is widened before the shift: as a promoted int, a first byte of 0x80 or more would
	// not fit after moving up 24 bits.
	return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
	       static_cast<uint32_t>(p[2]) << 8 | p[3];
}
// Low 32 bits of a 64-bit big-endian field.
uint32_t be64_low(const uint8_t *p)
{
	return be32(p + 4);
}

// Makes a short read fail with -EIO, so callers never interpret bytes of their uninitialised
// buffers.
int read_exact(mtd_info *mtd, uint64_t from, size_t len, uint8_t *buf)
{
	size_t got = 0;
	int err = mtd_read(mtd, from, len, &got, buf);
	if (err)
		return err;
	return got < len ? -EIO : 0;
}

// One table per ELF class lets the same code walk both; wide selects between 4-byte and 8-byte
// address fields.
struct elf_layout {
	size_t phoff, shoff, phentsize, phnum, shentsize, shnum; // header offsets
	size_t phdr_read, p_offset, p_filesz;                    // program header
	bool wide;
};

constexpr elf_layout ELF32 = { 0x1C, 0x20, 0x2A, 0x2C, 0x2E, 0x30, PHDR32_READ, 0x04, 0x10, false };
constexpr elf_layout ELF64 = { 0x20, 0x28, 0x36, 0x38, 0x3A, 0x3C, PHDR64_READ, 0x08, 0x20, true };

} // namespace

int elf_loader_fw_image_end(mtd_info *mtd, uint64_t *end)
{
	uint8_t hdr[ELF_HEADER_READ];
	int err = read_exact(mtd, 0, sizeof(hdr), hdr);
	if (err)
		return err;
	if (be32(hdr) != ELF_MAGIC || (hdr[4] != 1 && hdr[4] != 2))
		return -EINVAL;
	const elf_layout &l = hdr[4] == 1 ? ELF32 : ELF64;
	auto word = [&](const uint8_t *p, size_t off) {
		return l.wide ? be64_low(p + off) : be32(p + off);
	};

	// 64-bit sums: header values near 2^32 must not wrap to a small end.
	uint64_t shoff = word(hdr, l.shoff);
	// The section table is taken as the last thing in the image: offset 0x4000 with 5 entries of
	// 40 bytes ends at 0x40C8.
	if (shoff != 0) {
		*end = shoff + static_cast<uint64_t>(be16(hdr + l.shentsize)) * be16(hdr + l.shnum);
		return 0;
	}
	uint64_t phoff = word(hdr, l.phoff);
	unsigned phentsize = be16(hdr + l.phentsize);
	unsigned phnum = be16(hdr + l.phnum);
	uint64_t last = 0;
	for (unsigned i = 0; i < phnum; ++i) {
		uint8_t ph[PHDR64_READ];
		// phentsize from the header is the stride, while the number of bytes read is fixed by the
		// class.
		err = read_exact(mtd, phoff + static_cast<uint64_t>(i) * phentsize, l.phdr_read,
		                 ph);
		if (err)
			return err;
		last = std::max<uint64_t>(last, static_cast<uint64_t>(word(ph, l.p_offset)) +
		                                        word(ph, l.p_filesz));
	}
	*end = last;
	return 0;
}

int mtd_check_rootfs_magic(mtd_info *mtd, uint64_t offset, mtd_rootfs_type *type)
{
	uint8_t buf[4];
	int err = read_exact(mtd, offset, sizeof(buf), buf);
	if (err)
		return err;
	mtd_rootfs_type t;
	if (buf[0] == 0x68 && buf[1] == 0x73 && buf[2] == 0x71 && buf[3] == 0x73)
		t = MTD_ROOTFS_SQUASHFS; // "hsqs"
	else if (be32(buf) == 0x19852003u)
		t = MTD_ROOTFS_JFFS2; // magic and clean-marker node type
	else if (buf[0] == 0x55 && buf[1] == 0x42 && buf[2] == 0x49 && buf[3] == 0x23)
		t = MTD_ROOTFS_UBI; // "UBI#", erase-counter header
	else
		return -EINVAL;
	if (type)
		*type = t;
	return 0;
}

int mtd_find_rootfs_from(mtd_info *mtd, uint64_t from, uint64_t limit, uint64_t *ret_offset,
                         mtd_rootfs_type *type)
{
	uint64_t offset = from;
	while (offset < limit) {
		// A failed read counts as no match, so an unreadable block does not end the search.
		if (mtd_check_rootfs_magic(mtd, offset, type) == 0) {
			*ret_offset = offset;
			return 0;
		}
		// Rounds down, then adds a block: with 0x10000 blocks 0x40C8 goes to 0x10000, and 0x10000
		// to 0x20000.
		offset = offset / mtd->erasesize * mtd->erasesize + mtd->erasesize;
	}
	return -ENODEV;
}

int elf_loader_fw_parse(mtd_info *mtd, const mtd_partition **parts, void *)
{
	uint64_t end = 0;
	int err = elf_loader_fw_image_end(mtd, &end);
	if (err)
		return err;
	uint64_t rootfs = 0;
	mtd_rootfs_type type = MTD_ROOTFS_NONE;
	err = mtd_find_rootfs_from(mtd, end, mtd->size, &rootfs, &type);
	if (err)
		return err;
	auto *p = static_cast<mtd_partition *>(kzalloc(2 * sizeof(mtd_partition)));
	if (!p)
		return -ENOMEM;
	p[0].name = "kernel";
	p[0].offset = 0;
	p[0].size = rootfs;
	p[1].name = type == MTD_ROOTFS_UBI ? "ubi" : "rootfs";
	p[1].offset = rootfs;
	// Cannot go below zero, because the search only reports offsets below mtd->size.
	p[1].size = mtd->size - rootfs;
	*parts = p;
	return 2;
}

namespace
{
const char *const elf_loader_fw_of_match[] = { "basilex,elf", nullptr };
}

const mtd_part_parser elf_loader_fw_parser = { "elf-loader-fw", elf_loader_fw_of_match,
	                                       elf_loader_fw_parse };
