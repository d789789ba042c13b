// Replacing a file through a temporary beside it.  Order of the steps, for
// a power cut at any point: the temporary's content is synced before the
// rename (a target renamed over by a file whose blocks are not on disk yet
// can come back empty), and the directory after it (so the new name
// survives).  A run killed before the rename leaves the temporary, which
// the caller's clean-up recognises by the name its template gave.
#include "hostsys/fd.h"
#include "hostsys/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace
{

constexpr std::string_view unique_marker = "XXXXXX";

// Six letters or digits for a unique name: random where the pool is
// ready; early in boot it may not be, and then the clock and a counter
// still vary the name (O_EXCL keeps it unique).
void unique_tag(char *tag)
{
	static constexpr char alphabet[] =
	        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char rnd[unique_marker.size()];
	if (getrandom(rnd, sizeof(rnd), GRND_NONBLOCK) != ssize_t(sizeof(rnd))) {
		static std::atomic<unsigned> counter;
		struct timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
		                       (static_cast<unsigned long long>(ts.tv_sec) << 30) ^
		                       (++counter * 0x9e3779b97f4a7c15ull);
		for (size_t i = 0; i < sizeof(rnd); i++)
			rnd[i] = static_cast<unsigned char>(x >> (8 * i));
	}
	for (size_t i = 0; i < sizeof(rnd); i++)
		tag[i] = alphabet[rnd[i] % (sizeof(alphabet) - 1)];
}

// Creates the temporary named by templ (see hostsys_replace_open); its
// name goes to *name.  The descriptor, or -1.
int create_temporary(const std::string &templ, mode_t create_mode, std::string *name)
{
	*name = templ;
	const bool unique = templ.size() >= unique_marker.size() &&
	                    std::string_view(templ).substr(templ.size() - unique_marker.size()) ==
	                            unique_marker;
	if (!unique)
		return open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
		            create_mode);
	for (int attempt = 0; attempt < 100; attempt++) {
		unique_tag(name->data() + name->size() - unique_marker.size());
		int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
		              create_mode);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	errno = EEXIST;
	return -1;
}

void drop_temporary(hostsys_replace *r)
{
	int saved = errno;
	if (r->stream)
		fclose(r->stream);
	else if (r->fd >= 0)
		close(r->fd);
	r->stream = nullptr;
	r->fd = -1;
	if (!r->tmp.empty())
		unlink(r->tmp.c_str());
	r->tmp.clear();
	errno = saved;
}

} // namespace

std::string hostsys_dir_of(std::string_view path)
{
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos)
		return ".";
	if (slash == 0)
		return "/";
	return std::string(path.substr(0, slash));
}

int hostsys_replace_open(hostsys_replace *r, const char *path, const char *tmp_template,
                         mode_t mode, unsigned flags)
{
	*r = hostsys_replace{};
	if (!path || !*path) {
		errno = EINVAL;
		return -1;
	}
	r->path = path;
	r->flags = flags;
	struct stat old;
	if ((flags & HOSTSYS_REPLACE_KEEP_MODE) && stat(path, &old) == 0)
		mode = old.st_mode & 07777;
	const bool by_umask = mode == HOSTSYS_MODE_UMASK;
	std::string templ = tmp_template ? std::string(tmp_template) : r->path + ".XXXXXX";
	r->fd = create_temporary(templ, by_umask ? 0666 : 0600, &r->tmp);
	if (r->fd < 0) {
		r->tmp.clear();
		return -1;
	}
	// The mode exactly as asked, whatever the umask takes away.
	if (!by_umask && fchmod(r->fd, mode) != 0) {
		drop_temporary(r);
		return -1;
	}
	return 0;
}

int hostsys_replace_write(hostsys_replace *r, const void *data, size_t n)
{
	if (r->stream) {
		if (n && fwrite(data, 1, n, r->stream) != n)
			return -1;
		return 0;
	}
	return hostsys_write_all(r->fd, data, n);
}

FILE *hostsys_replace_stream(hostsys_replace *r)
{
	if (!r->stream && r->fd >= 0)
		r->stream = fdopen(r->fd, "w");
	return r->stream;
}

int hostsys_replace_close(hostsys_replace *r)
{
	if (r->fd < 0 || r->tmp.empty()) {
		errno = EBADF;
		return -1;
	}
	bool ok = true;
	int saved = 0;
	auto fail = [&] {
		if (ok)
			saved = errno;
		ok = false;
	};
	if (r->stream) {
		if (fflush(r->stream) != 0 || ferror(r->stream)) {
			if (errno == 0)
				errno = EIO;
			fail();
		}
	}
	if (ok && !(r->flags & HOSTSYS_REPLACE_BATCH) && fsync(r->fd) != 0)
		fail();
	int closed = r->stream ? fclose(r->stream) : close(r->fd);
	r->stream = nullptr;
	r->fd = -1;
	if (closed != 0)
		fail();
	if (!ok) {
		drop_temporary(r);
		errno = saved;
		return -1;
	}
	return 0;
}

int hostsys_replace_install(hostsys_replace *r)
{
	if (r->fd >= 0 || r->tmp.empty()) {
		errno = EBADF;
		return -1;
	}
	if (rename(r->tmp.c_str(), r->path.c_str()) != 0) {
		drop_temporary(r);
		return -1;
	}
	r->tmp.clear();
	if (r->flags & HOSTSYS_REPLACE_BATCH)
		return 0;
	return hostsys_sync_dir(hostsys_dir_of(r->path).c_str());
}

int hostsys_replace_commit(hostsys_replace *r)
{
	if (hostsys_replace_close(r) != 0)
		return -1;
	return hostsys_replace_install(r);
}

void hostsys_replace_abort(hostsys_replace *r)
{
	drop_temporary(r);
}

int hostsys_replace_file(const char *path, std::string_view body, mode_t mode, unsigned flags,
                         const char *tmp_template)
{
	hostsys_replace r;
	if (hostsys_replace_open(&r, path, tmp_template, mode, flags) != 0)
		return -1;
	if (hostsys_replace_write(&r, body.data(), body.size()) != 0) {
		hostsys_replace_abort(&r);
		return -1;
	}
	return hostsys_replace_commit(&r);
}

int hostsys_sync_dir(const char *dir)
{
	hostsys_fd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!fd || fsync(fd.get()) != 0)
		return -1;
	return 0;
}

int hostsys_sync_fs(const char *path)
{
	hostsys_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
	if (!fd || syncfs(fd.get()) != 0)
		return -1;
	return 0;
}
