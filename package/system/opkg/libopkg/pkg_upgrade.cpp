// Upgrading: an installable record weighed against the installed version
// of its name (newer, older, the same, held, left half-installed or with
// files missing), and the upgrade sub-command.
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

std::set<pkg_t *> redo;

namespace
{

bool files_missing(pkg_t *p)
{
	for (const char *f : *pkg_get_installed_files(p))
		if (!file_exists(disk_path(f)))
			return true;
	return false;
}

} // namespace

int weigh_installed(pkg_t *&cand, pkg_t *&old)
{
	old = opkg_installed_by_name(cand->name);
	if (old && old == cand && conf->force_downgrade) {
		// The installed version is the highest known; a downgrade asks
		// for the best one the feeds offer.
		pkg_t *alt = nullptr;
		if (abstract_pkg *ab = abstract_pkg_fetch_by_name(cand->name))
			for (pkg_t *p : ab->pkgs)
				if (p != old && !p->dest && pkg_is_candidate(p) &&
				    better_candidate(p, alt))
					alt = p;
		if (alt)
			cand = alt;
	}
	if (old && old->state_status == SS_HALF_INSTALLED) {
		// A run was stopped while it changed this package: do it again.
		opkg_message(OPKG_NOTICE,
		             "Package %s (%s) was left half-installed: installing %s again.\n",
		             old->name, old->version, cand->version);
		redo.insert(old);
		redo.insert(cand);
		old = nullptr;
	}
	if (old) {
		int cmp = old == cand ? 0 : pkg_compare_versions(old, cand);
		if (cmp == 0 && !conf->force_reinstall && files_missing(old)) {
			opkg_message(OPKG_NOTICE,
			             "Package %s (%s) has files missing: installing it again.\n",
			             old->name, old->version);
			redo.insert(old);
		} else if (cmp == 0 && !conf->force_reinstall) {
			opkg_message(OPKG_NOTICE,
			             "Package %s (%s) installed in %s is up to date.\n", old->name,
			             old->version, old->dest->name);
			if (old->auto_installed) {
				old->auto_installed = 0;
				opkg_state_changed = 1;
			}
			return 1;
		}
		if (cmp > 0 && !conf->force_downgrade) {
			opkg_message(OPKG_NOTICE,
			             "Not downgrading package %s on %s from %s to %s.\n", old->name,
			             old->dest->name, old->version, cand->version);
			return 1;
		}
		if (old->state_flag & SF_HOLD) {
			opkg_message(OPKG_NOTICE,
			             "Package %s is held: not changing it from %s to %s.\n",
			             old->name, old->version, cand->version);
			return 1;
		}
	}
	return 0;
}

} // namespace opkg_install

using namespace opkg_install;

int opkg_upgrade_cmd(int argc, char **argv)
{
	install_sigint_handler();
	if (prepare_sources(argc, argv) < 0)
		return -1;
	int err = 0;
	for (int i = 0; i < argc; i++) {
		if (conf->dest_restricted &&
		    !pkg_hash_fetch_installed_by_name_dest(argv[i], conf->default_dest)) {
			opkg_message(OPKG_NOTICE, "Package %s not installed in %s.\n", argv[i],
			             conf->default_dest->name);
			continue;
		}
		if (install_by_name(argv[i]) < 0)
			err = -1;
	}
	if (opkg_configure_and_write_status(nullptr) < 0)
		err = -1;
	return err;
}
