// What one run of the installation side knows: where a destination's files
// lie, the package files and replaced versions of this run, the file-owner
// index, and the helpers that change a record's state.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace opkg_install
{

namespace
{

std::string offline_prefix()
{
	std::string r = conf->offline_root ? conf->offline_root : "";
	while (!r.empty() && r.back() == '/')
		r.pop_back();
	return r;
}

} // namespace

// The destination's root as the installed system sees it ("/", "/mnt/usb/").
std::string target_root(const pkg_dest *d)
{
	std::string root = d->root_dir;
	std::string off = offline_prefix();
	if (!off.empty() && root.compare(0, off.size(), off) == 0)
		root = root.substr(off.size());
	if (root.empty() || root[0] != '/')
		root = "/" + root;
	if (root.back() != '/')
		root += '/';
	return root;
}

// Where a target-system path lies on this machine.
std::string disk_path(const std::string &target)
{
	return offline_prefix() + target;
}

bool file_exists(const std::string &p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0;
}

std::vector<pkg_t *> all_installed()
{
	std::vector<pkg_t *> v;
	pkg_hash_fetch_all_installed(&v);
	return v;
}

// Package names become file names in the info directory: refuse any that
// could name another place.
bool safe_pkg_name(const char *name)
{
	if (!name || !*name || name[0] == '.' || name[0] == '-')
		return false;
	for (const char *c = name; *c; c++) {
		unsigned char u = (unsigned char)*c;
		if (u <= ' ' || u >= 0x7f || u == '/' || u == '\\')
			return false;
	}
	return strlen(name) <= 255;
}

const char *const control_members[6] = { "control",  "conffiles", "preinst",
	                                 "postinst", "prerm",     "postrm" };

std::string info_file(const pkg_dest *d, const char *name, const char *what)
{
	return std::string(d->info_dir) + "/" + name + "." + what;
}

std::string info_file(const pkg_t *p, const char *what)
{
	return info_file(p->dest, p->name, what);
}

// Package files given on the command line or fetched from a URL, by record.
std::unordered_map<pkg_t *, std::string> local_files;
// Records read from package files named on the command line.
std::vector<pkg_t *> explicit_pkgs;
// Versions that were replaced during this run (for the scripts' arguments).
std::unordered_map<std::string, std::string> old_versions;

// Owner of each installed path (target form), built on first use.
std::unordered_map<std::string, pkg_t *> owners;
bool owners_built;

void build_owners()
{
	if (owners_built)
		return;
	owners_built = true;
	for (pkg_t *p : all_installed()) {
		std::vector<const char *> *files = pkg_get_installed_files(p);
		if (!files)
			continue;
		for (const char *f : *files)
			owners[f] = p;
	}
}

void forget_owner(pkg_t *p)
{
	for (auto o = owners.begin(); o != owners.end();)
		o = o->second == p ? owners.erase(o) : std::next(o);
}

void mark_half_installed(pkg_t *p, pkg_state_want want)
{
	p->state_status = SS_HALF_INSTALLED;
	p->state_want = want;
	p->state_flag |= SF_REINSTREQ;
}

void install_sigint_handler()
{
	struct sigaction sa {
	};
	sa.sa_handler = sigint_handler;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
}

bool name_matches(const char *pattern, const char *name)
{
	return !pattern || opkg_pattern_match(pattern, name);
}

} // namespace opkg_install

// The interrupt handler of install, upgrade, remove and flag.
void sigint_handler(int sig)
{
	signal(sig, SIG_DFL);
	opkg_message(OPKG_NOTICE, "Interrupted. Writing out status database.\n");
	write_status_files_if_changed();
	fflush(stdout);
	_exit(128 + sig);
}
