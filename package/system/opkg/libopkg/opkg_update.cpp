// The update command.  Each feed's index is downloaded, and decompressed
// as it arrives, to a temporary name in the lists directory; only a whole
// stream (and, with check_signature, a verified one) is renamed to the
// feed's name, so a failed, refused or interrupted download leaves the
// stored index as it was.  A temporary name carries the pid of its run;
// an interrupt can leave one behind, and the next run that holds the lock
// removes it.
#include "opkg_update.h"

#include "opkg_cmd_install.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "opkg_limits.h"
#include "pkg_fetch.h"
#include "pkg_gunzip.h"
#include "pkg_verify.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every temporary of update in a lists directory begins with this.
constexpr char kTempPrefix[] = ".opkg-update-";

std::string temp_path(const std::string &dir, const char *feed, const char *suffix)
{
	return dir + "/" + kTempPrefix + std::to_string(getpid()) + "-" + feed + suffix;
}

void sync_dir(const std::string &dir)
{
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

// Downloads the index at url into path (a new file), decompressing it when
// gunzip is set.  On failure path is gone and *why says why.
int fetch_index(const std::string &url, const std::string &path, bool gunzip, std::string *why)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		*why = path + ": " + strerror(errno);
		return -1;
	}
	pkg_fd_sink file;
	pkg_fd_sink_init(&file, fd);
	pkg_fetch_opts o = opkg_conf_fetch_opts();
	o.max_bytes = OPKG_INDEX_MAX_DOWNLOAD;
	o.limit_name = "the bound on a feed index";
	int rc;
	if (gunzip) {
		pkg_gunzip g;
		rc = pkg_gunzip_init(&g, &file.sink, OPKG_INDEX_MAX_SIZE);
		if (rc < 0)
			*why = "cannot decompress";
		else
			rc = pkg_fetch_stream(url.c_str(), &g.sink, o, why);
		if (rc == 0)
			rc = pkg_gunzip_finish(&g, why);
		pkg_gunzip_free(&g);
	} else {
		rc = pkg_fetch_stream(url.c_str(), &file.sink, o, why);
	}
	if (rc == 0 && fsync(fd) < 0) {
		*why = std::string("write failed: ") + strerror(errno);
		rc = -1;
	}
	if (close(fd) < 0 && rc == 0) {
		*why = std::string("write failed: ") + strerror(errno);
		rc = -1;
	}
	if (rc < 0)
		unlink(path.c_str());
	return rc;
}

// Puts a checked temporary under its final name; 0 or -1 (reported).
int install_file(const std::string &from, const std::string &to)
{
	if (rename(from.c_str(), to.c_str()) == 0)
		return 0;
	opkg_message(OPKG_ERROR, "%s: Couldn't rename %s to %s: %s.\n", "opkg_update_cmd", from.c_str(),
	             to.c_str(), strerror(errno));
	unlink(from.c_str());
	return -1;
}

} // namespace

void opkg_remove_stale_list_temporaries(const opkg_conf *c)
{
	std::set<std::string> dirs;
	if (c->lists_dir)
		dirs.insert(c->lists_dir);
	for (const pkg_dest *d : c->dest_list)
		if (d->lists_dir)
			dirs.insert(d->lists_dir);
	for (const std::string &dir : dirs) {
		DIR *d = opendir(dir.c_str());
		if (!d)
			continue;
		while (dirent *e = readdir(d)) {
			if (strncmp(e->d_name, kTempPrefix, sizeof(kTempPrefix) - 1) != 0)
				continue;
			if (unlinkat(dirfd(d), e->d_name, 0) == 0)
				opkg_message(OPKG_INFO, "%s: Removed %s/%s.\n", "opkg_remove_stale_list_temporaries",
				             dir.c_str(), e->d_name);
			else
				opkg_message(OPKG_INFO, "%s: Couldn't remove %s/%s: %s.\n",
				             "opkg_remove_stale_list_temporaries", dir.c_str(), e->d_name,
				             strerror(errno));
		}
		closedir(d);
	}
}

int opkg_update_cmd(int, char **)
{
	const char *dir = opkg_conf_lists_dir();
	struct stat st;
	if (stat(dir, &st) < 0) {
		if (mkdir(dir, 0755) < 0) {
			opkg_message(OPKG_ERROR, "%s: Couldn't create directory %s: %s.\n", "opkg_update_cmd", dir,
			             strerror(errno));
			return -1;
		}
	} else if (!S_ISDIR(st.st_mode)) {
		opkg_message(OPKG_ERROR, "%s: %s exists, but is not a directory.\n", "opkg_update_cmd", dir);
		return -1;
	}
	std::string tmp = std::string(conf->tmp_dir) + "/update-XXXXXX";
	if (!mkdtemp(tmp.data())) {
		opkg_message(OPKG_ERROR, "%s: Failed to make temp dir %s: %s.\n", "opkg_update_cmd", tmp.c_str(),
		             strerror(errno));
		return -1;
	}
	int failures = 0;
	for (pkg_src *src : conf->src_list) {
		std::string url = std::string(src->value) + "/" + (src->gzip ? "Packages.gz" : "Packages");
		std::string list = std::string(dir) + "/" + src->name;
		std::string fresh = temp_path(dir, src->name, "");
		std::string why;
		if (fetch_index(url, fresh, src->gzip != 0, &why) < 0) {
			opkg_message(OPKG_INFO, "%s: %s: %s.\n", "opkg_update_cmd", url.c_str(), why.c_str());
			opkg_message(OPKG_NOTICE, "*** Failed to download the package list from %s\n\n", url.c_str());
			failures++;
			continue;
		}
		if (!conf->check_signature) {
			if (install_file(fresh, list) < 0) {
				failures++;
				continue;
			}
			sync_dir(dir);
			opkg_message(OPKG_NOTICE, "Updated list of available packages in %s\n", list.c_str());
			continue;
		}
		opkg_message(OPKG_NOTICE, "Updated list of available packages in %s\n", list.c_str());
		std::string sig_url = std::string(src->value) + "/" + "Packages.sig";
		std::string sig = list + ".sig";
		std::string fresh_sig = temp_path(dir, src->name, ".sig");
		pkg_fetch_opts o = opkg_conf_fetch_opts();
		o.max_bytes = OPKG_SIGNATURE_MAX_DOWNLOAD;
		o.limit_name = "the bound on a signature file";
		bool bad = true;
		bool have_sig = pkg_fetch_url(sig_url.c_str(), fresh_sig.c_str(), o, &why) == 0;
		if (!have_sig) {
			opkg_message(OPKG_INFO, "%s: %s: %s.\n", "opkg_update_cmd", sig_url.c_str(), why.c_str());
			opkg_message(OPKG_NOTICE, "Signature file download failed.\n");
			failures++;
		} else if (pkg_verify_signature(conf->verify_program, fresh.c_str(), fresh_sig.c_str()) == 0) {
			opkg_message(OPKG_NOTICE, "Signature check passed.\n");
			bad = false;
		} else {
			opkg_message(OPKG_NOTICE, "Signature check failed.\n");
		}
		if (bad && !conf->force_signature) {
			opkg_message(OPKG_NOTICE, "Remove wrong Signature file.\n");
			unlink(fresh_sig.c_str());
			unlink(fresh.c_str());
			unlink(sig.c_str());
			unlink(list.c_str());
			sync_dir(dir);
			continue;
		}
		// The index first: a signature beside it is only ever kept for
		// reference, never trusted on its own.
		if (install_file(fresh, list) < 0 || (have_sig && install_file(fresh_sig, sig) < 0))
			failures++;
		unlink(fresh_sig.c_str());
		sync_dir(dir);
	}
	rmdir(tmp.c_str());
	return failures;
}
