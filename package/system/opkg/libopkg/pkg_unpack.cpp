// Unpacking: the files of an install or upgrade staged, put in place and
// recorded, in batches, in an order that keeps the status file true
// whenever the run is killed.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <hostsys/file.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace opkg_install
{

// Step order of an install or upgrade, so that whenever a run is killed the
// status file (always replaced whole) claims nothing that is not on disk.
// The packages of one install are taken in batches (a batch ends before a
// package with a preinst script, so that the script sees every package
// before it unpacked):
//
//  1. For each package "<name>.list.new" names every path of the old and
//     the new version: it tells a later run's clean-up where staging files
//     may lie.
//  2. Everything that needs space is staged under ".opkg-new.*" names beside
//     its final name (data files and the package's info files).  A full
//     disk fails here, before anything live has changed.
//  3. One status replace records every package of the batch half-installed
//     (the old record for an upgrade); each "<name>.list.new" becomes the
//     list.  A half-installed record claims none of its files.
//  4. The staged files take their final names; files of the old version
//     that the new one lacks are deleted; the list of the new version is
//     written.
//  5. One sync of the destination makes files and lists durable, and one
//     status replace records the batch unpacked (old records go in the same
//     replace).  This is the only sync besides the status file's own:
//     nothing before it claims a file.
//
// The next install, upgrade or removal of a half-installed package finishes
// the job: it installs the package again, or removes every file of the list.
// A fresh install that fails after step 3 deletes what it put in place and
// writes the status back as it was.

namespace
{

// Makes everything written under a destination durable: one call for all
// the files of one step.
int sync_dest(const pkg_dest *dest)
{
	if (hostsys_sync_fs(dest->root_dir) < 0) {
		opkg_message(OPKG_ERROR, "%s: Couldn't sync %s: %s.\n", "opkg_install_pkg",
		             dest->root_dir, strerror(errno));
		return -1;
	}
	return 0;
}

// Takes back a fresh install that failed once its files were put in place.
void undo_fresh_install(pkg_t *p, pkg_dest *dest, pkg_staged *st,
                        const std::vector<std::string> &made_dirs, const saved_state &before)
{
	pkg_staged_abort(st);
	for (auto f = st->committed.rbegin(); f != st->committed.rend(); ++f)
		unlink(f->c_str());
	for (auto d = made_dirs.rbegin(); d != made_dirs.rend(); ++d)
		rmdir(d->c_str());
	for (const char *m : control_members)
		unlink(info_file(dest, p->name, m).c_str());
	std::string list = info_file(dest, p->name, "list");
	unlink((list + ".new").c_str());
	unlink(list.c_str());
	before.restore(p);
	pkg_write_status_files();
}

// One package of an unpack batch, from its checks to its record.
struct unpack_job {
	unpack_ctx u;
	pkg_dest *dest = nullptr;
	std::string troot;
	std::map<std::string, std::string> ctl;
	std::vector<pkg_member> members;
	std::vector<std::string> new_conffiles;
	std::string old_postrm;
	std::vector<const char *> *files = nullptr; // the new list
	std::set<std::string> new_paths;
	std::vector<const char *> both; // old and new paths
	std::string list_path, plan_path;
	pkg_staged st;
	std::vector<std::string> made_dirs;
	std::vector<conffile> recorded;
	pkg_t *rec = nullptr; // the half-installed record
	saved_state rec_before, p_before;
	bool has_preinst() const { return ctl.count("preinst") != 0; }
};

// Paths that packages of the open batch will own, for clash checks.
std::unordered_map<std::string, pkg_t *> batch_owners;

// Reads the package file and checks it against the installed packages.
// Returns 0, 1 when nothing is to be done (noaction), or -1.
int unpack_check(unpack_job &j)
{
	unpack_ctx &u = j.u;
	pkg_t *p = u.pkg;
	j.dest = conf->default_dest;
	pkg_dest *dest = j.dest;
	if (!safe_pkg_name(p->name)) {
		opkg_message(OPKG_ERROR,
		             "%s: Refusing to install a package with the unusable name '%s'.\n",
		             "opkg_install_pkg", p->name);
		return -1;
	}
	pkg_source src{ u.file.c_str() };
	std::string why;
	if (pkg_archive_read_control(src, &j.ctl, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: %s.\n", "opkg_install_pkg",
		             u.file.c_str(), why.c_str());
		return -1;
	}
	if (pkg_archive_list_data(src, &j.members, &why) < 0 ||
	    pkg_paths_check(dest->root_dir, j.members, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Refusing to install %s: %s.\n", "opkg_install_pkg",
		             p->name, why.c_str());
		return -1;
	}
	j.troot = target_root(dest);
	auto cf_member = j.ctl.find("conffiles");
	if (cf_member != j.ctl.end())
		j.new_conffiles = parse_conffiles(cf_member->second, j.troot);

	// Files that another installed package owns, or another of the batch.
	build_owners();
	bool clash = false;
	for (const pkg_member &m : j.members) {
		if (m.type == PKG_MEMBER_DIR)
			continue;
		std::string target = j.troot + m.path;
		pkg_t *owner = nullptr;
		auto b = batch_owners.find(target);
		if (b != batch_owners.end() && b->second != p) {
			owner = b->second;
		} else {
			auto o = owners.find(target);
			if (o == owners.end() || o->second == u.old || o->second == p ||
			    !pkg_is_installed(o->second) || !strcmp(o->second->name, p->name))
				continue;
			owner = o->second;
		}
		if (replaces(p, owner))
			continue;
		if (conf->force_overwrite) {
			opkg_message(OPKG_NOTICE, "Overwriting %s of package %s.\n", target.c_str(),
			             owner->name);
			continue;
		}
		opkg_message(OPKG_ERROR,
		             "%s: Package %s wants to install file %s\n"
		             "\tBut that file is already provided by package  * %s\n",
		             "check_data_file_clashes", p->name, target.c_str(), owner->name);
		clash = true;
	}
	if (clash)
		return -1;

	if (u.old)
		opkg_message(OPKG_NOTICE, "Upgrading %s on %s from %s to %s...\n", p->name,
		             dest->name, u.old->version, p->version);
	else
		opkg_message(OPKG_NOTICE, "Installing %s (%s) to %s...\n", p->name, p->version,
		             dest->name);
	if (conf->noaction)
		return 1;
	for (const pkg_member &m : j.members)
		if (m.type != PKG_MEMBER_DIR)
			batch_owners[j.troot + m.path] = p;
	return 0;
}

// The old version's prerm and the new one's preinst.
int unpack_scripts(unpack_job &j)
{
	unpack_ctx &u = j.u;
	pkg_t *p = u.pkg;
	// The new package's preinst runs from its control archive, kept apart
	// in the run's temporary directory.
	std::string old_version = u.old ? u.old->version : "";
	if (u.old && u.old->state_status != SS_HALF_INSTALLED)
		run_installed_script(u.old, "prerm", { "upgrade", p->version });
	auto pre = j.ctl.find("preinst");
	if (pre != j.ctl.end()) {
		std::string script = std::string(conf->tmp_dir) + "/" + p->name + ".preinst.new";
		// No sync: it lives in the run's temporary directory.
		if (hostsys_replace_file(script.c_str(), pre->second, 0700, HOSTSYS_REPLACE_BATCH) <
		    0) {
			opkg_message(OPKG_ERROR, "%s: Cannot write %s: %s.\n", "opkg_install_pkg",
			             script.c_str(), strerror(errno));
			return -1;
		}
		std::vector<std::string> args =
		        u.old ? std::vector<std::string>{ "upgrade", old_version }
		              : std::vector<std::string>{ "install" };
		int rc = run_script_file(p->name, j.dest, script, "preinst", args);
		unlink(script.c_str());
		if (rc < 0) {
			opkg_message(OPKG_ERROR, "%s: Aborting installation of %s.\n",
			             "opkg_install_pkg", p->name);
			return -1;
		}
	}
	if (u.old && u.old != p)
		j.old_postrm = keep_script_copy(u.old, "postrm");
	return 0;
}

// Steps 1 and 2 for one package: the plan list, then everything staged.
int unpack_stage(unpack_job &j)
{
	unpack_ctx &u = j.u;
	pkg_t *p = u.pkg;
	pkg_dest *dest = j.dest;
	std::string why;
	j.list_path = info_file(dest, p->name, "list");
	j.plan_path = j.list_path + ".new";
	opkg_dest_mark_unfinished(dest);
	mkdir(dest->info_dir, 0755);

	j.files = new std::vector<const char *>();
	for (const pkg_member &m : j.members) {
		std::string target = j.troot + m.path;
		if (j.new_paths.insert(target).second)
			j.files->push_back(pkg_arena_strdup(target));
	}
	if (u.old)
		j.both = *pkg_get_installed_files(u.old);
	{
		std::set<std::string> old_set(j.both.begin(), j.both.end());
		for (const char *f : *j.files)
			if (!old_set.count(f))
				j.both.push_back(f);
	}
	if (pkg_write_path_list(j.plan_path, j.both) < 0)
		return -1;

	pkg_source src{ u.file.c_str() };
	auto fail = [&]() {
		opkg_message(OPKG_ERROR, "%s: Failed to unpack %s: %s.\n", "opkg_install_pkg",
		             p->name, why.c_str());
		return -1;
	};
	if (pkg_archive_stage_data(
	            src, dest->root_dir, j.members, [](const pkg_member &m) { return m.path; },
	            &j.st, &why) < 0)
		return fail();

	pkg_staged &st = j.st;
	stage_conffiles(&st, j.new_conffiles, j.troot, u.old, &j.recorded);
	for (const char *m : control_members) {
		auto it = j.ctl.find(m);
		if (it == j.ctl.end())
			continue;
		mode_t mode = strcmp(m, "control") && strcmp(m, "conffiles") ? 0755 : 0644;
		if (pkg_staged_add_file(&st, info_file(dest, p->name, m), it->second, mode, &why) <
		    0)
			return fail();
	}
	j.made_dirs = st.made_dirs;
	return 0;
}

// Takes back a batch that failed before anything live changed.
void unstage_batch(std::vector<unpack_job> &batch)
{
	for (unpack_job &j : batch) {
		pkg_staged_abort(&j.st);
		if (!j.plan_path.empty())
			unlink(j.plan_path.c_str());
		delete j.files;
		j.files = nullptr;
		if (!j.old_postrm.empty())
			unlink(j.old_postrm.c_str());
	}
	batch.clear();
	batch_owners.clear();
}

// Steps 3 to 5 for every package of the batch: one status replace for the
// half-installed records, the files of each package in place, one sync,
// one status replace for the unpacked records.
int unpack_commit_batch(std::vector<unpack_job> &batch)
{
	batch_owners.clear();
	if (batch.empty())
		return 0;
	for (unpack_job &j : batch) {
		j.rec = j.u.old ? j.u.old : j.u.pkg;
		j.rec_before = saved_state(j.rec);
		j.p_before = saved_state(j.u.pkg);
	}
	for (unpack_job &j : batch) {
		if (!j.u.old)
			j.u.pkg->dest = j.dest;
		mark_half_installed(j.rec, SW_INSTALL);
	}
	if (pkg_write_status_files() < 0) {
		for (unpack_job &j : batch) {
			j.rec_before.restore(j.rec);
			j.p_before.restore(j.u.pkg);
		}
		opkg_message(OPKG_ERROR,
		             "%s: Failed to unpack %s: the status file could not be written.\n",
		             "opkg_install_pkg", batch.front().u.pkg->name);
		unstage_batch(batch);
		return -1;
	}
	opkg_state_changed = 1;

	// On a later failure: fresh installs are taken back, upgrades stay
	// half-installed for the next run to redo.
	auto fail_late = [&](unpack_job &at, const std::string &what) {
		opkg_message(OPKG_ERROR, "%s: Failed to unpack %s: %s.\n", "opkg_install_pkg",
		             at.u.pkg->name, what.c_str());
		bool any_fresh = false;
		for (unpack_job &j : batch) {
			pkg_staged_abort(&j.st);
			if (j.u.old) {
				unlink(j.plan_path.c_str()); // when it did not become the list
				continue;
			}
			any_fresh = true;
			forget_owner(j.u.pkg);
			if (j.u.pkg->installed_files == j.files)
				j.u.pkg->installed_files = nullptr;
			undo_fresh_install(j.u.pkg, j.dest, &j.st, j.made_dirs, j.p_before);
		}
		if (any_fresh)
			pkg_write_status_files();
		for (unpack_job &j : batch) {
			if (j.u.pkg->installed_files != j.files)
				delete j.files;
			if (!j.old_postrm.empty())
				unlink(j.old_postrm.c_str());
		}
		batch.clear();
		owners.clear();
		owners_built = false;
		return -1;
	};

	std::set<pkg_dest *> dests;
	std::string why;
	for (unpack_job &j : batch) {
		pkg_t *p = j.u.pkg;
		unpack_ctx &u = j.u;
		dests.insert(j.dest);
		// The plan list, complete since step 1, becomes the list; the sync
		// of step 5 covers it.
		hostsys_replace plan;
		plan.path = j.list_path;
		plan.tmp = j.plan_path;
		plan.flags = HOSTSYS_REPLACE_BATCH;
		if (hostsys_replace_install(&plan) < 0)
			return fail_late(j, j.list_path + ": " + strerror(errno));
		opkg_kill_point();
		if (pkg_staged_commit(&j.st, &why) < 0)
			return fail_late(j, why);
		if (u.old) {
			remove_files(u.old, &j.new_paths);
			for (const char *m : control_members)
				if (!j.ctl.count(m))
					unlink(info_file(j.dest, p->name, m).c_str());
			old_versions[p->name] = u.old->version;
			if (u.old != p) {
				p->auto_installed = u.old->auto_installed;
				p->state_flag = u.old->state_flag & SF_NONVOLATILE_FLAGS;
			}
		} else {
			p->auto_installed = u.autoinst ? 1 : 0;
		}
		if (j.both.size() != j.files->size() &&
		    pkg_write_path_list(j.list_path, *j.files) < 0)
			return fail_late(j, "the file list could not be written");
	}
	for (pkg_dest *d : dests)
		if (sync_dest(d) < 0)
			return fail_late(batch.front(), "sync failed");

	long now = (long)time(nullptr);
	for (unpack_job &j : batch) {
		pkg_t *p = j.u.pkg;
		if (j.u.old && j.u.old != p) {
			j.u.old->state_status = SS_NOT_INSTALLED;
			j.u.old->state_want = SW_DEINSTALL;
			j.u.old->state_flag &= ~SF_NONVOLATILE_FLAGS;
			forget_owner(j.u.old);
		}
		forget_owner(p);
		for (const char *f : *j.files)
			owners[f] = p;
		p->dest = j.dest;
		if (p->installed_files != j.files)
			delete p->installed_files;
		p->installed_files = j.files;
		pkg_get_details(p)->conffiles = j.recorded;
		p->state_status = SS_UNPACKED;
		p->state_want = SW_INSTALL;
		p->state_flag &= ~SF_REINSTREQ;
		p->installed_time = now;
	}
	if (pkg_write_status_files() < 0) {
		// The records on disk stay half-installed and claim nothing; the
		// files are complete, so a later write may still record them.
		// Fresh installs are taken back instead.
		for (unpack_job &j : batch)
			if (!j.u.old) {
				forget_owner(j.u.pkg);
				j.u.pkg->installed_files = nullptr;
				delete j.files;
				undo_fresh_install(j.u.pkg, j.dest, &j.st, j.made_dirs, j.p_before);
			}
		for (unpack_job &j : batch)
			if (!j.old_postrm.empty())
				unlink(j.old_postrm.c_str());
		batch.clear();
		return -1;
	}
	opkg_kill_point();
	for (unpack_job &j : batch) {
		if (!j.old_postrm.empty()) {
			run_script_file(j.u.pkg->name, j.dest, j.old_postrm, "postrm",
			                { "upgrade", j.u.pkg->version });
			unlink(j.old_postrm.c_str());
		}
	}
	batch.clear();
	return 0;
}

} // namespace

// Unpacks the packages of one plan in order.  Packages are staged and
// recorded in batches; a batch ends before a package with a preinst
// script, so that the script finds every package before it unpacked.
int unpack_plan(std::vector<unpack_ctx> &todo)
{
	std::vector<unpack_job> batch;
	batch.reserve(todo.size());
	batch_owners.clear();
	std::optional<sigint_guard> guard;
	for (unpack_ctx &u : todo) {
		unpack_job j;
		j.u = u;
		int r = unpack_check(j);
		if (r < 0) {
			unstage_batch(batch);
			return -1;
		}
		if (r > 0)
			continue;
		if (j.has_preinst() && !batch.empty()) {
			int c = unpack_commit_batch(batch);
			guard.reset();
			if (c < 0)
				return -1;
		}
		if (j.has_preinst())
			guard.reset();
		if (unpack_scripts(j) < 0) {
			unstage_batch(batch);
			return -1;
		}
		// From the first staged file until the batch is recorded an
		// interrupt waits, so that it never leaves staged files or a
		// half-recorded package behind.
		if (!guard)
			guard.emplace();
		batch.push_back(std::move(j));
		if (unpack_stage(batch.back()) < 0) {
			unstage_batch(batch);
			return -1;
		}
	}
	return unpack_commit_batch(batch);
}

} // namespace opkg_install
