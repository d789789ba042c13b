/*
 * Backs a partition with a regular file: opening stores the descriptor as an integer in priv,
 * reads use it with pread, and closing releases it. No memory is allocated.
 */
#include "mtd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int mtd_file_read(mtd_info *mtd, uint64_t from, size_t len, size_t *retlen, uint8_t *buf)
{
	int fd = static_cast<int>(reinterpret_cast<intptr_t>(mtd->priv));
	*retlen = 0;
	if (from >= mtd->size)
		return 0;
	while (*retlen < len) {
		ssize_t n =
		        pread(fd, buf + *retlen, len - *retlen, static_cast<off_t>(from + *retlen));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -EIO;
		}
		// The file ended early, perhaps because it shrank after opening; the short count in
		// *retlen tells the caller.
		if (n == 0)
			break;
		*retlen += static_cast<size_t>(n);
	}
	return 0;
}

} // namespace

int mtd_file_open(mtd_info *mtd, const char *path, uint32_t erasesize)
{
	if (erasesize == 0)
		return -EINVAL;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	struct stat st {
	};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		// st starts zeroed, so a failed fstat also ends up as -EINVAL.
		int err = S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
		close(fd);
		return err;
	}
	mtd->name = "firmware";
	mtd->size = static_cast<uint64_t>(st.st_size);
	mtd->erasesize = erasesize;
	mtd->read = mtd_file_read;
	mtd->priv = reinterpret_cast<void *>(static_cast<intptr_t>(fd));
	return 0;
}

void mtd_file_close(mtd_info *mtd)
{
	close(static_cast<int>(reinterpret_cast<intptr_t>(mtd->priv)));
	// Leaves an invalid descriptor behind, so a later read fails instead of reaching a reused one.
	mtd->priv = reinterpret_cast<void *>(static_cast<intptr_t>(-1));
}
