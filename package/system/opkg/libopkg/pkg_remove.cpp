// Removal: a package's files and info files, the packages that depend on
// it, orphaned dependencies (--autoremove), and the remove sub-command.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace opkg_install
{

// Besides stopping repeated work, the set tells dependents_of and installed_for which installed
// packages no longer count. Refusals take their entry out again, while a completed removal leaves
// it, so top-level callers clear the set between independent removals.
std::set<pkg_t *> removing;

namespace
{

void remove_info_files(pkg_t *p)
{
	// Without a destination there is no info directory to build the paths from.
	if (!p->dest)
		return;
	for (const char *m : control_members)
		if (unlink(info_file(p, m).c_str()) == 0)
			opkg_kill_point();
	// The list goes last: it names the files as long as any may be left.
	unlink(info_file(p, "list").c_str());
	opkg_kill_point();
}

} // namespace

// Deletes the files of p that no other package owns, keeping changed
// configuration files.  For an upgrade, keep holds the new version's paths.
void remove_files(pkg_t *p, const std::set<std::string> *keep)
{
	// The ownership test below needs the index. A path with no entry in it is treated as belonging
	// to p.
	build_owners();
	std::vector<const char *> *files = pkg_get_installed_files(p);
	if (!files)
		return;
	std::vector<std::string> dirs;
	for (auto it = files->rbegin(); it != files->rend(); ++it) {
		std::string target = *it;
		if (keep && keep->count(target))
			continue;
		auto o = owners.find(target);
		if (o != owners.end() && o->second != p)
			continue; // another package has it now
		std::string disk = disk_path(target);
		const conffile *cf = find_conffile(p, target);
		if (cf && conffile_modified(*cf)) {
			opkg_message(OPKG_NOTICE, "Not deleting modified conffile %s.\n",
			             target.c_str());
			continue;
		}
		struct stat st;
		// lstat looks at a symbolic link itself, so a link to a directory is unlinked like a file
		// and its target stays. Paths already gone are skipped.
		if (lstat(disk.c_str(), &st) < 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			dirs.push_back(disk);
			continue;
		}
		unlink(disk.c_str());
		opkg_kill_point();
	}
	// A directory's path is longer than its parent's, so sorting by length empties the tree from
	// the bottom: "/etc/foo/bar" (12 characters) is tried before "/etc/foo" (8). Directories that
	// still hold something make rmdir fail and stay.
	std::sort(dirs.begin(), dirs.end(),
	          [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
	for (const std::string &d : dirs)
		rmdir(d.c_str()); // only empty ones go
}

namespace
{

// Changes the record in memory only; the caller writes the status file. The owner entries must go
// too, or a later remove_files would spare a shared path on behalf of a package that is no longer
// installed.
void mark_not_installed(pkg_t *p)
{
	p->state_status = SS_NOT_INSTALLED;
	p->state_want = SW_DEINSTALL;
	p->state_flag &= ~SF_NONVOLATILE_FLAGS;
	forget_owner(p);
	opkg_state_changed = 1;
}

// Installed packages with a Depends/Pre-Depends entry that p satisfies and
// no other installed package (outside going) does.
std::vector<pkg_t *> dependents_of(pkg_t *p, const std::set<pkg_t *> &going)
{
	std::vector<pkg_t *> out;
	// p joins the excluded set so that installed_for cannot offer p itself as the other provider.
	std::set<pkg_t *> g = going;
	g.insert(p);
	for (pkg_t *q : all_installed()) {
		if (q == p || going.count(q))
			continue;
		bool needs = false;
		for (pkg_relation rel : { REL_PRE_DEPENDS, REL_DEPENDS }) {
			for (compound_depend &cd : pkg_relation_entries(q, rel)) {
				bool by_p = false, by_other = false;
				for (uint32_t i = 0; i < cd.possibility_count; i++) {
					const depend *d = &cd.possibilities[i];
					if (pkg_satisfies(p, d))
						by_p = true;
					if (installed_for(d, g))
						by_other = true;
				}
				// Entries must all hold, but one possibility is enough for each. With "Depends: a
				// | b" and both installed, removing a sets by_p and by_other, so the package is
				// not a dependent; without b it is.
				if (by_p && !by_other)
					needs = true;
			}
		}
		if (needs)
			out.push_back(q);
	}
	return out;
}

// Called once p is marked not installed, so p no longer keeps its dependencies alive. Only
// packages marked auto_installed that no remaining package needs are removed. Each goes through
// remove_pkg, which comes back here for its own dependencies, so a whole orphaned chain goes.
void autoremove_deps_of(pkg_t *p)
{
	for (pkg_relation rel : { REL_PRE_DEPENDS, REL_DEPENDS }) {
		for (compound_depend &cd : pkg_relation_entries(p, rel)) {
			for (uint32_t i = 0; i < cd.possibility_count; i++) {
				pkg_t *dep = installed_for(&cd.possibilities[i], removing);
				if (!dep || !dep->auto_installed || removing.count(dep))
					continue;
				if (!dependents_of(dep, removing).empty())
					continue;
				opkg_message(
				        OPKG_NOTICE,
				        "%s was autoinstalled and is now orphaned, removing.\n",
				        dep->name);
				remove_pkg(dep, false);
			}
		}
	}
}

} // namespace

int remove_pkg(pkg_t *p, bool replaced_by_other)
{
	// Can happen when dependents are removed too: if q and r both need p and r also needs q,
	// removing q already takes r, and the caller's loop then reaches r again. That counts as
	// success.
	if (removing.count(p))
		return 0;
	if (p->essential && !conf->force_removal_of_essential_packages && !replaced_by_other) {
		opkg_message(OPKG_ERROR,
		             "%s: Refusing to remove essential package %s.\n"
		             "\tForce it with --force-removal-of-essential-packages.\n",
		             "opkg_remove_pkg", p->name);
		return -1;
	}
	// Must come before dependents_of and the recursion, so that nested removals see p as already
	// going.
	removing.insert(p);
	if (!replaced_by_other) {
		std::vector<pkg_t *> deps = dependents_of(p, removing);
		if (!deps.empty()) {
			// Dependents go before p, while what they need is still there for their prerm scripts.
			// If one cannot be removed, p stays, but dependents removed before it are not brought
			// back.
			if (conf->force_removal_of_dependent_packages) {
				for (pkg_t *q : deps) {
					if (remove_pkg(q, false) < 0) {
						removing.erase(p);
						return -1;
					}
				}
			} else if (!conf->force_depends) {
				std::string names;
				for (pkg_t *q : deps)
					names += std::string("\t") + q->name + "\n";
				opkg_message(OPKG_ERROR,
				             "%s: Package %s is depended upon by packages:\n%s"
				             "\tRemove them too with "
				             "--force-removal-of-dependent-packages,\n"
				             "\tor force the removal with --force-depends.\n",
				             "opkg_remove_pkg", p->name, names.c_str());
				removing.erase(p);
				return -1;
			}
		}
	}
	opkg_message(OPKG_NOTICE, "Removing package %s from %s...\n", p->name,
	             p->dest ? p->dest->name : "root");
	// A dry run has passed the same checks and printed the same messages, including those for
	// dependents, but stops before any script runs or file changes.
	if (conf->noaction)
		return 0;
	// prerm runs while the package is still complete, so a failure here can stop the removal with
	// nothing to undo.
	if (run_installed_script(p, "prerm", { "remove" }) < 0 && !conf->force_remove) {
		opkg_message(OPKG_ERROR,
		             "%s: not removing package \"%s\", prerm script failed\n"
		             "\tYou can force removal of packages with failed prerm scripts with\n"
		             "\t--force-remove.\n",
		             "opkg_remove_pkg", p->name);
		removing.erase(p);
		return -1;
	}
	// postrm runs from a copy: the info files go together with the files.
	std::string postrm = keep_script_copy(p, "postrm");
	pkg_dest *dest = p->dest;
	{
		// Recorded half-installed before the first file goes, so that a
		// killed removal never leaves a record that claims missing files;
		// the record goes once the files and the list are gone.
		sigint_guard g;
		if (dest)
			opkg_dest_mark_unfinished(dest);
		// If the half-installed mark cannot be written, memory is put back to match the file on
		// disk, and no file has been deleted yet.
		saved_state before(p);
		mark_half_installed(p, SW_DEINSTALL);
		if (pkg_write_status_files() < 0) {
			before.restore(p);
			opkg_message(OPKG_ERROR,
			             "%s: Not removing %s: the status file could not be written.\n",
			             "opkg_remove_pkg", p->name);
			removing.erase(p);
			if (!postrm.empty())
				unlink(postrm.c_str());
			return -1;
		}
		// The order matters: remove_files may have to read the path list from the info directory,
		// which remove_info_files deletes. The record is marked not installed only after both, so
		// an interrupted run still finds it half-installed.
		remove_files(p, nullptr);
		remove_info_files(p);
		mark_not_installed(p);
		// No restore here, unlike the first write: the files are already gone, so the old state
		// would no longer be true.
		if (pkg_write_status_files() < 0) {
			if (!postrm.empty())
				unlink(postrm.c_str());
			return -1;
		}
		opkg_kill_point();
	}
	// The guard's scope has ended, so SIGINT is deliverable again while the script runs. Its
	// result is not checked, since the removal is already recorded.
	if (!postrm.empty()) {
		run_script_file(p->name, dest, postrm, "postrm", { "remove" });
		unlink(postrm.c_str());
	}
	if (conf->autoremove)
		autoremove_deps_of(p);
	return 0;
}

} // namespace opkg_install

using namespace opkg_install;

int opkg_remove_cmd(int argc, char **argv)
{
	install_sigint_handler();
	int err = 0, removed = 0;
	for (int i = 0; i < argc; i++) {
		// Fetched anew for each argument, because the previous one may have removed packages.
		// Sorting makes the order of removal and messages follow the names.
		std::vector<pkg_t *> inst = all_installed();
		std::sort(inst.begin(), inst.end(),
		          [](pkg_t *a, pkg_t *b) { return strcmp(a->name, b->name) < 0; });
		for (pkg_t *cand : inst) {
			if (!name_matches(argv[i], cand->name))
				continue;
			// The list is a snapshot: removing an earlier match may have taken this package along
			// as a dependent or an orphan, so it is looked up again.
			pkg_t *p = opkg_installed_by_name(cand->name);
			if (!p) {
				opkg_message(OPKG_ERROR, "%s: Package %s is not installed.\n",
				             "opkg_remove_cmd", cand->name);
				continue;
			}
			if (p->state_status == SS_NOT_INSTALLED) {
				opkg_message(OPKG_ERROR, "%s: Package %s not installed.\n",
				             "opkg_remove_cmd", cand->name);
				continue;
			}
			// Counts only packages matched by an argument; dependents and orphans removed along
			// with them are not added. One failure does not stop the remaining matches.
			if (remove_pkg(p, false) < 0)
				err = -1;
			else
				removed++;
			removing.clear();
		}
	}
	if (!removed)
		opkg_message(OPKG_NOTICE, "No packages removed.\n");
	if (write_status_files_if_changed() < 0)
		err = -1;
	return err;
}
