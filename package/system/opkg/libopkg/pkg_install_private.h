// Shared by the files of the installation side (install, upgrade, remove,
// configure, flag and download): where a destination's files lie, the
// run's state, and the steps that one sub-command hands to another.  Private
// to libopkg.
#pragma once

#include "opkg_conf.h"
#include "pkg.h"
#include "pkg_extract.h"

#include <csignal>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace opkg_install
{

// ---------------------------------------------------------------------------
// Run state and paths (pkg_install_state.cpp)

// Blocks SIGINT while the in-memory package state and the files on disk are
// brought in step, so that the interrupt handler only ever writes a
// consistent database.
struct sigint_guard {
	sigset_t old;
	sigint_guard()
	{
		sigset_t s;
		sigemptyset(&s);
		sigaddset(&s, SIGINT);
		sigprocmask(SIG_BLOCK, &s, &old);
	}
	~sigint_guard() { release(); }
	void release()
	{
		if (held)
			sigprocmask(SIG_SETMASK, &old, nullptr);
		held = false;
	}
	bool held = true;
};

// Installs sigint_handler for SIGINT (install, upgrade, remove and flag).
void install_sigint_handler();

// Whether name matches pattern; without a pattern every name does.
bool name_matches(const char *pattern, const char *name);

// The destination's root as the installed system sees it ("/", "/mnt/usb/").
std::string target_root(const pkg_dest *d);
// Where a target-system path lies on this machine.
std::string disk_path(const std::string &target);
bool file_exists(const std::string &p);

std::vector<pkg_t *> all_installed();

// Package names become file names in the info directory: refuse any that
// could name another place.
bool safe_pkg_name(const char *name);

// The members of a package's control archive that the info directory keeps.
extern const char *const control_members[6];
std::string info_file(const pkg_dest *d, const char *name, const char *what);
std::string info_file(const pkg_t *p, const char *what);

// Package files given on the command line or fetched from a URL, by record.
extern std::unordered_map<pkg_t *, std::string> local_files;
// Records read from package files named on the command line.
extern std::vector<pkg_t *> explicit_pkgs;
// Versions that were replaced during this run (for the scripts' arguments).
extern std::unordered_map<std::string, std::string> old_versions;

// Owner of each installed path (target form), built on first use.
extern std::unordered_map<std::string, pkg_t *> owners;
extern bool owners_built;
void build_owners();
void forget_owner(pkg_t *p);

// What a state change replaces, to put it back when the change cannot be
// recorded.
struct saved_state {
	pkg_dest *dest = nullptr;
	pkg_state_status status = SS_NOT_INSTALLED;
	pkg_state_want want = SW_UNKNOWN;
	uint32_t flag = 0;
	saved_state() = default;
	explicit saved_state(const pkg_t *p)
	    : dest(p->dest), status(p->state_status), want(p->state_want), flag(p->state_flag)
	{
	}
	void restore(pkg_t *p) const
	{
		p->dest = dest;
		p->state_status = status;
		p->state_want = want;
		p->state_flag = flag;
	}
};

void mark_half_installed(pkg_t *p, pkg_state_want want);

// ---------------------------------------------------------------------------
// Maintainer scripts (pkg_scripts.cpp)

// Runs script (a file on this machine) through /bin/sh with its arguments,
// with PKG_ROOT (and OFFLINE_ROOT for an offline root) in the environment.
// A missing script counts as success.
int run_script_file(const char *pkg_name, const pkg_dest *dest, const std::string &script,
                    const char *what, const std::vector<std::string> &args);
int run_installed_script(const pkg_t *p, const char *what, const std::vector<std::string> &args);
// A copy of an installed script in the run's temporary directory, for
// scripts that run after the package's info files are gone ("" when none).
std::string keep_script_copy(const pkg_t *p, const char *what);

// ---------------------------------------------------------------------------
// Candidates and dependencies (pkg_depends.cpp)

bool pkg_is_candidate(const pkg_t *p);
bool better_candidate(const pkg_t *a, const pkg_t *b);
// Installed record satisfying a possibility (none of those in going), or none.
pkg_t *installed_for(const depend *d, const std::set<pkg_t *> &going);
bool replaces(pkg_t *p, pkg_t *other);
bool conflicts_with(pkg_t *p, pkg_t *other);

struct plan_item {
	pkg_t *pkg;
	bool autoinst;
};

// Collects what an install needs, dependencies first.
struct planner {
	std::vector<plan_item> order;
	std::set<pkg_t *> planned;
	std::set<pkg_t *> visiting;
	std::set<pkg_t *> replaced; // installed records that planned ones replace
	std::vector<std::string> errors;

	bool in_plan_satisfies(const depend *d);
	void add(pkg_t *p, bool autoinst);
};

// ---------------------------------------------------------------------------
// Fetching (pkg_download.cpp)

// Prepares each word: a URL is fetched into the run's temporary directory,
// a package file is read; the word is replaced by the package name.
int prepare_sources(int argc, char **argv);
// Where an install puts the package files it downloads.
std::string download_dir();
// Brings the package file of p to this machine into dir; returns its path
// or "".  A file that fails its checksums is deleted.
std::string obtain_package_file(pkg_t *p, const std::string &dir);

// ---------------------------------------------------------------------------
// Configuration files (pkg_conffiles.cpp)

const conffile *find_conffile(pkg_t *p, const std::string &target);
// Whether the file on disk differs from the checksum the package recorded.
bool conffile_modified(const conffile &c);
// Target paths named by a "conffiles" member.
std::vector<std::string> parse_conffiles(const std::string &text, const std::string &root);
// Decides, for each configuration file of the new package staged in st,
// whether it replaces the file on disk or goes beside it as "<file>-opkg";
// appends what the package records for each to recorded.
void stage_conffiles(pkg_staged *st, const std::vector<std::string> &conffiles,
                     const std::string &troot, pkg_t *old, std::vector<conffile> *recorded);

// ---------------------------------------------------------------------------
// Removal (pkg_remove.cpp)

extern std::set<pkg_t *> removing; // packages being removed in this call chain
// Deletes the files of p that no other package owns, keeping changed
// configuration files.  For an upgrade, keep holds the new version's paths.
void remove_files(pkg_t *p, const std::set<std::string> *keep);
int remove_pkg(pkg_t *p, bool replaced_by_other);

// ---------------------------------------------------------------------------
// Unpacking (pkg_unpack.cpp)

struct unpack_ctx {
	pkg_t *pkg;
	pkg_t *old;       // installed record of the same name, or none
	std::string file; // package file on this machine
	bool autoinst;
};

// Unpacks the packages of one plan in order (see pkg_unpack.cpp for the
// step order that keeps the database true through a kill).
int unpack_plan(std::vector<unpack_ctx> &todo);

// ---------------------------------------------------------------------------
// Installing (pkg_install.cpp)

// Installs or upgrades the package of that name (or of a package file read
// by prepare_sources) with what it needs.  Returns 0 or -1.
int install_by_name(const char *name);

// ---------------------------------------------------------------------------
// Upgrade (pkg_upgrade.cpp)

// Packages that this run installs again although their version is
// installed: left half-installed, or with recorded files missing.
extern std::set<pkg_t *> redo;
// Sets old to the installed record of cand's name and weighs cand against
// it (downgrade, half-installed, missing files, up to date, held); cand may
// change, old becomes none when the package is to be installed afresh.
// Returns 1 when nothing is to be done, else 0.
int weigh_installed(pkg_t *&cand, pkg_t *&old);

} // namespace opkg_install
