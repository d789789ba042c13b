// The status database: each destination's status file, replaced whole
// through a synced temporary and a rename, and the packages' file lists.
#include "pkg_status.h"

#include <hostsys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg_extract.h"
#include "pkg_hash.h"

int opkg_state_changed;

int pkg_write_status_file(pkg_dest *dest)
{
	std::vector<pkg_t *> pkgs;
	for (abstract_pkg *ab : pkg_hash_abstracts())
		for (pkg_t *p : ab->pkgs)
			if (p->dest == dest &&
			    (p->state_status != SS_NOT_INSTALLED || p->state_want == SW_INSTALL ||
			     (p->state_flag & SF_NONVOLATILE_FLAGS)))
				pkgs.push_back(p);
	std::sort(pkgs.begin(), pkgs.end(), [](pkg_t *a, pkg_t *b) {
		int r = strcmp(a->name, b->name);
		return r ? r < 0 : pkg_compare_versions(a, b) < 0;
	});

	// "status.XXXXXX" beside the status file; a run killed before the
	// rename leaves it for the next run's clean-up.  The content is synced
	// before the rename (a status file replaced by one whose content is not
	// on disk yet could come back empty after a power cut), the directory
	// after it.
	hostsys_replace r;
	FILE *fp = nullptr;
	if (hostsys_replace_open(&r, dest->status_file_name, nullptr, 0644, 0) < 0 ||
	    !(fp = hostsys_replace_stream(&r))) {
		opkg_message(OPKG_ERROR, "%s: Can't open status file %s: %s.\n",
		             "pkg_write_status_file", dest->status_file_name, strerror(errno));
		hostsys_replace_abort(&r);
		return -1;
	}
	for (pkg_t *p : pkgs) {
		pkg_write_fields(fp, p, PKG_FORMAT_STATUS);
		fputc('\n', fp);
	}
	opkg_kill_point();
	if (hostsys_replace_commit(&r) < 0) {
		opkg_message(OPKG_ERROR, "%s: Couldn't write status file %s: %s.\n",
		             "pkg_write_status_file", dest->status_file_name, strerror(errno));
		return -1;
	}
	opkg_kill_point();
	return 0;
}

int pkg_write_path_list(const std::string &path, const std::vector<const char *> &files)
{
	// "<name>.list.XXXXXX" beside the list, which the next run's clean-up
	// knows.  Not synced here: the installer syncs the destination once for
	// every file of a step.
	hostsys_replace r;
	FILE *fp = nullptr;
	if (hostsys_replace_open(&r, path.c_str(), nullptr, 0644, HOSTSYS_REPLACE_BATCH) < 0 ||
	    !(fp = hostsys_replace_stream(&r))) {
		opkg_message(OPKG_ERROR, "%s: Failed to open %s: %s.\n", "pkg_write_filelist",
		             path.c_str(), strerror(errno));
		hostsys_replace_abort(&r);
		return -1;
	}
	for (const char *f : files) {
		fputs(f, fp);
		fputc('\n', fp);
	}
	bool ok = hostsys_replace_close(&r) == 0;
	opkg_kill_point();
	if (!ok || hostsys_replace_install(&r) < 0) {
		opkg_message(OPKG_ERROR, "%s: Failed to write %s: %s.\n", "pkg_write_filelist",
		             path.c_str(), strerror(errno));
		hostsys_replace_abort(&r);
		return -1;
	}
	return 0;
}

int pkg_write_filelist(pkg_t *pkg)
{
	if (!pkg->dest)
		return -1;
	std::vector<const char *> *files = pkg_get_installed_files(pkg);
	return pkg_write_path_list(std::string(pkg->dest->info_dir) + "/" + pkg->name + ".list",
	                           *files);
}

int pkg_write_status_files(void)
{
	if (conf->noaction)
		return 0;
	int rc = 0;
	for (pkg_dest *dest : conf->dest_list)
		if (pkg_write_status_file(dest) < 0)
			rc = -1;
	return rc;
}

int write_status_files_if_changed(void)
{
	int rc = 0;
	if (opkg_state_changed && !conf->noaction) {
		opkg_message(OPKG_INFO, "%s: Writing status file.\n",
		             "write_status_files_if_changed");
		std::vector<pkg_t *> all;
		pkg_hash_fetch_available(&all);
		// Lists first: a status record never names a list that is not
		// complete on disk.
		for (pkg_t *p : all)
			if (p->dest && (p->state_flag & SF_FILELIST_CHANGED)) {
				if (pkg_write_filelist(p) == 0)
					p->state_flag &= ~SF_FILELIST_CHANGED;
				else
					rc = -1;
			}
		if (rc == 0 && pkg_write_status_files() < 0)
			rc = -1;
		if (rc == 0)
			opkg_state_changed = 0;
	} else {
		opkg_message(OPKG_DEBUG, "%s: Nothing to be done.\n",
		             "write_status_files_if_changed");
	}
	return rc;
}
