// Configuring: unpacked packages configured in dependency order (their
// postinst scripts), the intercept directory, and the configure
// sub-command.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <hostsys/run.h>
#include <hostsys/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace opkg_install;

// mkdtemp fills in the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy of
// tmpl. An empty result means failure.
std::string make_temp_dir(const std::string &tmpl)
{
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		return {};
	return buf.data();
}

// Depth-first walk that appends p after its dependencies. Marking p in seen before descending is
// what ends cycles: if a and b depend on each other and the walk starts at a, out gets b, then a.
void order_deps_first(pkg_t *p, std::set<pkg_t *> *seen, std::vector<pkg_t *> *out)
{
	if (!seen->insert(p).second)
		return;
	static const std::set<pkg_t *> none;
	for (pkg_relation rel : { REL_PRE_DEPENDS, REL_DEPENDS })
		for (compound_depend &cd : pkg_relation_entries(p, rel))
			for (uint32_t i = 0; i < cd.possibility_count; i++)
				if (pkg_t *d = installed_for(&cd.possibilities[i], none))
					order_deps_first(d, seen, out);
	out->push_back(p);
}

// Returns 0 without running anything in offline root mode, and the caller then marks the package
// installed. On an upgrade the script gets the old version as a second argument.
int postinst(pkg_t *p)
{
	if (conf->offline_root && !conf->force_postinstall) {
		opkg_message(OPKG_INFO, "Offline root mode: not running %s.postinst.\n", p->name);
		return 0;
	}
	std::vector<std::string> args{ "configure" };
	auto ov = old_versions.find(p->name);
	if (ov != old_versions.end())
		args.push_back(ov->second);
	return run_installed_script(p, "postinst", args);
}

void run_intercepts(const std::string &dir)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	// Names are collected first because readdir gives no fixed order; sorted, 10-x runs before
	// 20-y.
	std::vector<std::string> names;
	while (dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	for (const std::string &n : names) {
		std::string path = dir + "/" + n;
		struct stat st;
		// stat follows symlinks, so a link to an executable regular file qualifies too.
		if (stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111))
			continue;
		opkg_message(OPKG_INFO, "%s: Running %s.\n", "opkg_finalize_intercepts",
		             path.c_str());
		fflush(stdout);
		// The path is handed over as an argument, never parsed as shell text.
		int status;
		hostsys_run_shell("\"$0\"", std::span(&path, 1), {}, &status);
	}
}

} // namespace

using namespace opkg_install;

int opkg_configure_packages(const char *pattern)
{
	opkg_message(OPKG_INFO, "%s: Configuring unpacked packages.\n", "opkg_configure_packages");
	opkg_message(OPKG_INFO, "%s: Reordering packages before configuring them...\n",
	             "opkg_configure_packages");
	std::vector<pkg_t *> all, ordered;
	pkg_hash_fetch_available(&all);
	std::set<pkg_t *> seen;
	// Ordering covers every installed package; the pattern is applied only in the later loop, so a
	// dependency that does not match it is not configured along.
	for (pkg_t *p : all)
		if (p->dest && pkg_is_installed(p))
			order_deps_first(p, &seen, &ordered);

	std::string tmpl = std::string(conf->tmp_dir) + "/opkg-intercept-XXXXXX";
	std::string intercept = make_temp_dir(tmpl);
	if (intercept.empty()) {
		opkg_message(OPKG_ERROR, "%s: Failed to make temp dir %s: %s.\n",
		             "opkg_prep_intercepts", tmpl.c_str(), strerror(errno));
		return -1;
	}
	const char *old_path_env = getenv("PATH");
	// Copied because setenv below may invalidate the pointer getenv returned.
	std::string old_path = old_path_env ? old_path_env : "";
	setenv("OPKG_INTERCEPT_DIR", intercept.c_str(), 1);
	std::string path = std::string("/usr/share") + "/opkg/intercept:" +
	                   (old_path_env ? old_path : std::string("/usr/sbin:/usr/bin:/sbin:/bin"));
	setenv("PATH", path.c_str(), 1);

	int err = 0;
	for (pkg_t *p : ordered) {
		if (p->state_status != SS_UNPACKED || !name_matches(pattern, p->name))
			continue;
		opkg_message(OPKG_NOTICE, "Configuring %s.\n", p->name);
		if (postinst(p) == 0) {
			sigint_guard g;
			p->state_status = SS_INSTALLED;
			opkg_state_changed = 1;
		} else {
			// The package stays SS_UNPACKED, so a later run tries it again, and the loop goes on
			// with the rest.
			err = -1;
		}
	}
	// PATH goes back before the intercepts run, so they don't find the wrappers directory first,
	// while OPKG_INTERCEPT_DIR stays set for them. A PATH that was unset is unset again.
	if (old_path_env)
		setenv("PATH", old_path.c_str(), 1);
	else
		unsetenv("PATH");
	run_intercepts(intercept);
	unsetenv("OPKG_INTERCEPT_DIR");
	hostsys_remove_tree(intercept.c_str());
	return err;
}

int opkg_configure_and_write_status(const char *pattern)
{
	int r = opkg_configure_packages(pattern);
	// Written even after a failure, since other packages may have reached SS_INSTALLED.
	if (write_status_files_if_changed() < 0)
		r = -1;
	return r;
}

int opkg_configure_cmd(int argc, char **argv)
{
	return opkg_configure_and_write_status(argc > 0 ? argv[0] : nullptr);
}
