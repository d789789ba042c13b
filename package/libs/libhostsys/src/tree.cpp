#include "hostsys/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// First failure's errno, kept while the removal goes on.
struct removal {
	int err = 0;
	void note(int e)
	{
		if (e != ENOENT && err == 0)
			err = e;
	}
};

// Empties the directory open as dfd (the descriptor is consumed).
void empty_dir(int dfd, removal *rm)
{
	DIR *d = fdopendir(dfd);
	if (!d) {
		rm->note(errno);
		close(dfd);
		return;
	}
	while (dirent *e = readdir(d)) {
		const char *n = e->d_name;
		if (!strcmp(n, ".") || !strcmp(n, ".."))
			continue;
		if (unlinkat(dirfd(d), n, 0) == 0 || errno == ENOENT)
			continue;
		if (errno != EISDIR && errno != EPERM) {
			rm->note(errno);
			continue;
		}
		// A directory (unlink of one fails with EISDIR, or EPERM on some
		// systems): O_NOFOLLOW keeps a link swapped in meanwhile from
		// being entered.
		int sub = openat(dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (sub < 0) {
			rm->note(errno == ENOTDIR || errno == ELOOP ? EPERM : errno);
			continue;
		}
		empty_dir(sub, rm);
		if (unlinkat(dirfd(d), n, AT_REMOVEDIR) != 0)
			rm->note(errno);
	}
	closedir(d);
}

} // namespace

int hostsys_remove_tree(const char *path)
{
	struct stat st;
	if (lstat(path, &st) != 0)
		return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
	removal rm;
	if (!S_ISDIR(st.st_mode)) {
		if (unlink(path) != 0)
			rm.note(errno);
	} else {
		int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (dfd < 0)
			rm.note(errno);
		else
			empty_dir(dfd, &rm);
		if (rmdir(path) != 0)
			rm.note(errno);
	}
	if (rm.err) {
		errno = rm.err;
		return -1;
	}
	return 0;
}
