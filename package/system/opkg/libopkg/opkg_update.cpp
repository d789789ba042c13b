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

#include <hostsys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Every temporary of update in a lists directory begins with this.
constexpr char kTempPrefix[] = ".opkg-update-";

std::string temp_path(const std::string &dir, const char *feed, const char *suffix)
{
	return dir + "/" + kTempPrefix + std::to_string(getpid()) + "-" + feed + suffix;
}

// Downloads url (decompressing it when gunzip is set) into the temporary
// tmp that is to replace path, bounded by o.  On success r holds the
// temporary, synced and closed, for install_file; on failure it is gone
// and *why says why.
int fetch_to_temporary(const std::string &url, const std::string &path, const std::string &tmp,
                       bool gunzip, const pkg_fetch_opts &o, hostsys_replace *r, std::string *why)
{
	if (hostsys_replace_open(r, path.c_str(), tmp.c_str(), 0644, 0) < 0) {
		*why = tmp + ": " + strerror(errno);
		return -1;
	}
	pkg_fd_sink file;
	pkg_fd_sink_init(&file, r->fd);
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
	if (rc < 0) {
		hostsys_replace_abort(r);
		return -1;
	}
	if (hostsys_replace_close(r) < 0) {
		*why = std::string("write failed: ") + strerror(errno);
		return -1;
	}
	return 0;
}

// Puts a checked temporary under its final name, then syncs the
// directory; 0 or -1 (reported).
int install_file(hostsys_replace *r)
{
	std::string from = r->tmp;
	if (hostsys_replace_install(r) == 0)
		return 0;
	if (r->tmp.empty()) {
		// In place; only the directory could not be synced.
		opkg_message(OPKG_ERROR, "%s: Couldn't sync %s: %s.\n", "opkg_update_cmd",
		             hostsys_dir_of(r->path).c_str(), strerror(errno));
		return 0;
	}
	opkg_message(OPKG_ERROR, "%s: Couldn't rename %s to %s: %s.\n", "opkg_update_cmd",
	             from.c_str(), r->path.c_str(), strerror(errno));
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
				opkg_message(OPKG_INFO, "%s: Removed %s/%s.\n",
				             "opkg_remove_stale_list_temporaries", dir.c_str(),
				             e->d_name);
			else
				opkg_message(OPKG_INFO, "%s: Couldn't remove %s/%s: %s.\n",
				             "opkg_remove_stale_list_temporaries", dir.c_str(),
				             e->d_name, strerror(errno));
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
			opkg_message(OPKG_ERROR, "%s: Couldn't create directory %s: %s.\n",
			             "opkg_update_cmd", dir, strerror(errno));
			return -1;
		}
	} else if (!S_ISDIR(st.st_mode)) {
		opkg_message(OPKG_ERROR, "%s: %s exists, but is not a directory.\n",
		             "opkg_update_cmd", dir);
		return -1;
	}
	std::string tmp = std::string(conf->tmp_dir) + "/update-XXXXXX";
	if (!mkdtemp(tmp.data())) {
		opkg_message(OPKG_ERROR, "%s: Failed to make temp dir %s: %s.\n", "opkg_update_cmd",
		             tmp.c_str(), strerror(errno));
		return -1;
	}
	int failures = 0;
	for (pkg_src *src : conf->src_list) {
		std::string url =
		        std::string(src->value) + "/" + (src->gzip ? "Packages.gz" : "Packages");
		std::string list = std::string(dir) + "/" + src->name;
		hostsys_replace fresh;
		std::string why;
		pkg_fetch_opts io = opkg_conf_fetch_opts();
		io.max_bytes = OPKG_INDEX_MAX_DOWNLOAD;
		io.limit_name = "the bound on a feed index";
		if (fetch_to_temporary(url, list, temp_path(dir, src->name, ""), src->gzip != 0, io,
		                       &fresh, &why) < 0) {
			opkg_message(OPKG_INFO, "%s: %s: %s.\n", "opkg_update_cmd", url.c_str(),
			             why.c_str());
			opkg_message(OPKG_NOTICE,
			             "*** Failed to download the package list from %s\n\n",
			             url.c_str());
			failures++;
			continue;
		}
		if (!conf->check_signature) {
			if (install_file(&fresh) < 0) {
				failures++;
				continue;
			}
			opkg_message(OPKG_NOTICE, "Updated list of available packages in %s\n",
			             list.c_str());
			continue;
		}
		opkg_message(OPKG_NOTICE, "Updated list of available packages in %s\n",
		             list.c_str());
		std::string sig_url = std::string(src->value) + "/" + "Packages.sig";
		std::string sig = list + ".sig";
		hostsys_replace fresh_sig;
		pkg_fetch_opts o = opkg_conf_fetch_opts();
		o.max_bytes = OPKG_SIGNATURE_MAX_DOWNLOAD;
		o.limit_name = "the bound on a signature file";
		bool bad = true;
		bool have_sig = fetch_to_temporary(sig_url, sig, temp_path(dir, src->name, ".sig"),
		                                   false, o, &fresh_sig, &why) == 0;
		if (!have_sig) {
			opkg_message(OPKG_INFO, "%s: %s: %s.\n", "opkg_update_cmd", sig_url.c_str(),
			             why.c_str());
			opkg_message(OPKG_NOTICE, "Signature file download failed.\n");
			failures++;
		} else if (pkg_verify_signature(conf->verify_program, fresh.tmp.c_str(),
		                                fresh_sig.tmp.c_str()) == 0) {
			opkg_message(OPKG_NOTICE, "Signature check passed.\n");
			bad = false;
		} else {
			opkg_message(OPKG_NOTICE, "Signature check failed.\n");
		}
		if (bad && !conf->force_signature) {
			opkg_message(OPKG_NOTICE, "Remove wrong Signature file.\n");
			hostsys_replace_abort(&fresh_sig);
			hostsys_replace_abort(&fresh);
			unlink(sig.c_str());
			unlink(list.c_str());
			hostsys_sync_dir(dir);
			continue;
		}
		// The index first: a signature beside it is only ever kept for
		// reference, never trusted on its own.
		if (install_file(&fresh) < 0 || (have_sig && install_file(&fresh_sig) < 0))
			failures++;
		hostsys_replace_abort(&fresh_sig); // when it did not take its name
	}
	rmdir(tmp.c_str());
	return failures;
}
