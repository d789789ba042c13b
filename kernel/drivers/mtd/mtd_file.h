// A flash partition stood in for by a file (or a memory buffer in tests).
#ifndef KERNEL_MTD_FILE_H
#define KERNEL_MTD_FILE_H

#include "mtd_device.h"

// Opens path read-only as a partition of the file's size. 0 or -errno.
int mtd_file_open(mtd_info *mtd, const char *path, uint32_t erasesize);
void mtd_file_close(mtd_info *mtd);

#endif
