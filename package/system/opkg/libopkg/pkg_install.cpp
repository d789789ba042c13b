// Installing: a package by name with what it needs, from the plan through
// conflicts and downloads to the unpacking, and the install sub-command.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <cstring>

namespace opkg_install
{

namespace
{

// Finds a record read from a package file on the command line. By the time names get here,
// prepare_sources has put the package name in place of the file or URL, so the match is by name,
// and the first record in the list wins.
pkg_t *explicit_pkg(const char *name)
{
	for (pkg_t *p : explicit_pkgs)
		if (!strcmp(p->name, name))
			return p;
	return nullptr;
}

} // namespace

int install_by_name(const char *name)
{
	// A package file named by the user comes before whatever the index would choose for the same
	// name.
	pkg_t *cand = explicit_pkg(name);
	if (!cand)
		cand = pkg_hash_fetch_best_installation_candidate_by_name(name);
	if (!cand) {
		opkg_message(OPKG_ERROR, "%s: Unknown package '%s'.\n", "opkg_install_cmd", name);
		return -1;
	}
	if (!pkg_is_candidate(cand)) {
		opkg_message(
		        OPKG_ERROR,
		        "%s: Package %s (%s) has architecture %s, which is not installable here.\n",
		        "opkg_install_cmd", cand->name, cand->version,
		        cand->architecture ? cand->architecture : "(none)");
		return -1;
	}
	pkg_t *old = nullptr;
	// Both arguments are references: cand may be exchanged here and old may become none, so
	// nothing learnt about them earlier holds after this call. Having nothing to do counts as
	// success.
	if (weigh_installed(cand, old) > 0)
		return 0;
	planner pl;
	if (old)
		pl.replaced.insert(old);
	pl.add(cand, false);
	if (!pl.errors.empty()) {
		std::string list;
		for (auto &e : pl.errors)
			list += "\t" + e + "\n";
		if (!conf->force_depends) {
			opkg_message(OPKG_ERROR,
			             "%s: Cannot satisfy the following dependencies for %s:\n%s",
			             "satisfy_dependencies_for", cand->name, list.c_str());
			return -1;
		}
		opkg_message(OPKG_NOTICE, "Installing %s despite unsatisfied dependencies:\n%s",
		             cand->name, list.c_str());
	}
	// Conflicts, both ways; a conflicting package that is replaced goes.
	std::set<pkg_t *> to_remove;
	bool bad = false;
	std::vector<pkg_t *> inst = all_installed();
	// Everything is checked before returning, so one run reports all conflicts. Against installed
	// packages both directions are tested here. Among planned ones the two loops meet each pair
	// twice: if only B declares a conflict with A, the pass for A finds nothing and the pass for B
	// reports it.
	for (auto &it : pl.order) {
		pkg_t *q = it.pkg;
		for (pkg_t *r : inst) {
			if (pl.replaced.count(r) || r == q || !strcmp(r->name, q->name))
				continue;
			if (!conflicts_with(q, r) && !conflicts_with(r, q))
				continue;
			if (replaces(q, r)) {
				to_remove.insert(r);
				continue;
			}
			opkg_message(OPKG_ERROR,
			             "%s: Package %s conflicts with installed package %s.\n",
			             "check_conflicts_for", q->name, r->name);
			bad = true;
		}
		for (auto &other : pl.order) {
			if (other.pkg != q && conflicts_with(q, other.pkg)) {
				opkg_message(OPKG_ERROR,
				             "%s: Package %s conflicts with %s, which is to be "
				             "installed too.\n",
				             "check_conflicts_for", q->name, other.pkg->name);
				bad = true;
			}
		}
	}
	if (bad)
		return -1;

	if (conf->noaction) {
		for (auto &it : pl.order) {
			pkg_t *p = it.pkg;
			pkg_t *o = opkg_installed_by_name(p->name);
			if (o == p)
				continue;
			if (o)
				opkg_message(OPKG_NOTICE, "Upgrading %s on %s from %s to %s...\n",
				             p->name, conf->default_dest->name, o->version,
				             p->version);
			else
				opkg_message(OPKG_NOTICE, "Installing %s (%s) to %s...\n", p->name,
				             p->version, conf->default_dest->name);
		}
		return 0;
	}
	// files runs parallel to pl.order. All package files are obtained before the first removal, so
	// a failed download ends the install with the installed packages untouched.
	std::vector<std::string> files(pl.order.size());
	{
		std::string dir = download_dir();
		for (size_t i = 0; i < pl.order.size(); i++) {
			files[i] = obtain_package_file(pl.order[i].pkg, dir);
			if (files[i].empty())
				return -1;
		}
		if (conf->download_only) {
			for (size_t i = 0; i < pl.order.size(); i++)
				opkg_message(OPKG_NOTICE, "Downloaded %s as %s.\n",
				             pl.order[i].pkg->name, files[i].c_str());
			return 0;
		}
	}
	for (pkg_t *r : to_remove) {
		opkg_message(OPKG_NOTICE, "Package %s replaces %s: removing it.\n", cand->name,
		             r->name);
		// Passing true skips the essential and dependents checks in remove_pkg, as a planned
		// package takes this one's place.
		if (remove_pkg(r, true) < 0)
			return -1;
	}
	// A successful remove_pkg leaves its entry in the set, and a later call for the same record
	// would then return at once without removing it.
	removing.clear();
	std::vector<unpack_ctx> todo;
	for (size_t i = 0; i < pl.order.size(); i++) {
		pkg_t *p = pl.order[i].pkg;
		// The installed record is looked up only now, because the removals above may have changed
		// what is installed. A planned package that is its own installed record is skipped unless
		// a reinstall is forced or redo lists it.
		unpack_ctx u{ p, opkg_installed_by_name(p->name), files[i], pl.order[i].autoinst };
		if (u.old == p && !conf->force_reinstall && !redo.count(p))
			continue;
		todo.push_back(u);
	}
	return unpack_plan(todo);
}

} // namespace opkg_install

using namespace opkg_install;

int opkg_install_cmd(int argc, char **argv)
{
	install_sigint_handler();
	for (int i = 0; i < argc; i++)
		opkg_message(OPKG_DEBUG2, "%s: %s\n", "opkg_install_cmd", argv[i]);
	if (prepare_sources(argc, argv) < 0)
		return -1;
	// Nothing may change on a database that was not read whole: a status
	// rewritten from part of it would lose the rest.
	if (pkg_hash_load_package_details() < 0 || pkg_hash_load_status_files(nullptr, nullptr) < 0)
		return -1;
	if (conf->force_reinstall) {
		// The old packages go first. force_depends is raised for this one call so that packages
		// depending on them do not stop the removal, then put back so that the install itself
		// still checks dependencies as the user asked.
		int saved = conf->force_depends;
		conf->force_depends = 1;
		opkg_remove_cmd(argc, argv);
		conf->force_depends = saved;
		conf->force_reinstall = 0;
	}
	int err = 0;
	for (int i = 0; i < argc; i++) {
		if (install_by_name(argv[i]) < 0) {
			opkg_message(OPKG_ERROR, "%s: Cannot install package %s.\n",
			             "opkg_install_cmd", argv[i]);
			err = -1;
		}
	}
	// Runs even when some names failed, so that the packages which did get unpacked are still
	// configured and recorded.
	if (opkg_configure_and_write_status(nullptr) < 0)
		err = -1;
	return err;
}
