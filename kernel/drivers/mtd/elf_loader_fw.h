// Flash partition splitter for a partition that begins with a boot image
// (an ELF file): the boot image's end is found from its ELF header, the
// root file system at that end or at a later erase-block boundary, and the
// partition is split into "kernel" and "rootfs" ("ubi" for a UBI image).
#ifndef KERNEL_ELF_LOADER_FW_H
#define KERNEL_ELF_LOADER_FW_H

#include "mtd_device.h"

enum mtd_rootfs_type {
	MTD_ROOTFS_NONE = 0,
	MTD_ROOTFS_SQUASHFS = 1,
	MTD_ROOTFS_JFFS2 = 2,
	MTD_ROOTFS_UBI = 3,
};

// 0 when the four bytes at offset are a root file system magic (the type
// stored when type is not null); -EINVAL for anything else; a read error
// as it comes, -EIO for a short read.
int mtd_check_rootfs_magic(mtd_info *mtd, uint64_t offset, mtd_rootfs_type *type);

// Tests from, then each following erase-block boundary below limit; the
// first hit is stored in *ret_offset (and its type in *type). -ENODEV when
// from is not below limit or nothing is found.
int mtd_find_rootfs_from(mtd_info *mtd, uint64_t from, uint64_t limit, uint64_t *ret_offset,
                         mtd_rootfs_type *type);

// The splitter's parse operation: 2 with *parts holding "kernel" and
// "rootfs"/"ubi" (release with kfree), or a negative error number.
int elf_loader_fw_parse(mtd_info *mtd, const mtd_partition **parts, void *data);

// Where the boot image ends by its ELF header (0 or a negative error).
int elf_loader_fw_image_end(mtd_info *mtd, uint64_t *end);

// The splitter record "elf-loader-fw", bound by "basilex,elf".
extern const mtd_part_parser elf_loader_fw_parser;

#endif
