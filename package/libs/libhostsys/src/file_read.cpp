/*
 * Reads whole files or descriptors into a string or byte vector, and writes full buffers. The path
 * readers open and check the file, then share one read loop with the descriptor readers. Reads and
 * writes interrupted by a signal are retried; other failures return -1 with errno set.
 */
#include "hostsys/fd.h"
#include "hostsys/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace
{

template <typename Bytes> int read_fd_into(int fd, Bytes *out, size_t limit)
{
	out->clear();
	// One byte over the limit lets a caller tell too long from just fitting: limit 1000 yields at
	// most 1001 bytes. SIZE_MAX plus one would wrap to 0.
	const size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
	struct stat st;
	// The size only saves reallocations; the loop reads to end of file even if the file grew.
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
		out->reserve(std::min(static_cast<size_t>(st.st_size), want));
	char buf[1 << 16];
	while (out->size() < want) {
		ssize_t n = read(fd, buf, std::min(sizeof buf, want - out->size()));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		out->insert(out->end(), buf, buf + n);
	}
	return 0;
}

template <typename Bytes> int read_file_into(const char *path, Bytes *out, size_t limit)
{
	hostsys_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd)
		return -1;
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return -1;
	if (!S_ISREG(st.st_mode)) {
		errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
		return -1;
	}
	return read_fd_into(fd.get(), out, limit);
}

} // namespace

int hostsys_write_all(int fd, const void *data, size_t n)
{
	const char *p = static_cast<const char *>(data);
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0)
			return -1;
		// Without this, a write that makes no progress would loop forever.
		if (w == 0) {
			errno = EIO;
			return -1;
		}
		p += w;
		n -= static_cast<size_t>(w);
	}
	return 0;
}

int hostsys_read_fd(int fd, std::string *out, size_t limit)
{
	return read_fd_into(fd, out, limit);
}

int hostsys_read_fd(int fd, std::vector<uint8_t> *out, size_t limit)
{
	return read_fd_into(fd, out, limit);
}

int hostsys_read_file(const char *path, std::string *out, size_t limit)
{
	return read_file_into(path, out, limit);
}

int hostsys_read_file(const char *path, std::vector<uint8_t> *out, size_t limit)
{
	return read_file_into(path, out, limit);
}
