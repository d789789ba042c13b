// The commands that change the package state: upgrade, install, remove,
// configure, flag and download, with the engine behind them
// (dependency resolution, unpacking, configuration files, maintainer
// scripts, removal).
#include "opkg_cmd_install.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_extract.h"
#include "pkg_fetch.h"
#include "pkg_hash.h"
#include "pkg_verify.h"
#include "xfuncs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Small helpers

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

void install_sigint_handler()
{
	struct sigaction sa {};
	sa.sa_handler = sigint_handler;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
}

bool name_matches(const char *pattern, const char *name)
{
	return !pattern || opkg_pattern_match(pattern, name);
}

std::string offline_prefix()
{
	std::string r = conf->offline_root ? conf->offline_root : "";
	while (!r.empty() && r.back() == '/')
		r.pop_back();
	return r;
}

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

bool read_whole(const std::string &p, std::string *out)
{
	int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	out->clear();
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out->append(buf, (size_t)n);
	close(fd);
	return n == 0;
}

int write_whole(const std::string &p, const std::string &body, mode_t mode)
{
	std::string tmp = p + ".tmp";
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
	if (fd < 0)
		return -1;
	size_t off = 0;
	while (off < body.size()) {
		ssize_t w = write(fd, body.data() + off, body.size() - off);
		if (w <= 0) {
			close(fd);
			unlink(tmp.c_str());
			return -1;
		}
		off += (size_t)w;
	}
	fchmod(fd, mode);
	if (close(fd) < 0 || rename(tmp.c_str(), p.c_str()) < 0) {
		unlink(tmp.c_str());
		return -1;
	}
	return 0;
}

// The record whose feed fields (file name, checksums, feed) apply.
pkg_t *feed_view(pkg_t *p)
{
	return p->feed_twin ? p->feed_twin : p;
}

std::vector<pkg_t *> all_installed()
{
	std::vector<pkg_t *> v;
	pkg_hash_fetch_all_installed(&v);
	return v;
}

std::string make_temp_dir(const std::string &tmpl)
{
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		return {};
	return buf.data();
}

void remove_dir_tree(const std::string &path)
{
	DIR *d = opendir(path.c_str());
	if (d) {
		while (dirent *e = readdir(d)) {
			if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
				continue;
			std::string c = path + "/" + e->d_name;
			struct stat st;
			if (lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
				remove_dir_tree(c);
			else
				unlink(c.c_str());
		}
		closedir(d);
	}
	rmdir(path.c_str());
}

// ---------------------------------------------------------------------------
// Run state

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

// ---------------------------------------------------------------------------
// Maintainer scripts

const char *const control_members[] = {"control", "conffiles", "preinst", "postinst",
                                       "prerm", "postrm"};

std::string info_file(const pkg_dest *d, const char *name, const char *what)
{
	return std::string(d->info_dir) + "/" + name + "." + what;
}

std::string info_file(const pkg_t *p, const char *what)
{
	return info_file(p->dest, p->name, what);
}

// Runs script (a file on this machine) through /bin/sh with its arguments,
// with PKG_ROOT (and OFFLINE_ROOT for an offline root) in the environment.
// A missing script counts as success.
int run_script_file(const char *pkg_name, const pkg_dest *dest, const std::string &script,
                    const char *what, const std::vector<std::string> &args)
{
	if (!file_exists(script) || conf->noaction)
		return 0;
	opkg_message(OPKG_INFO, "%s: Running script %s.\n", "pkg_run_script", script.c_str());
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		opkg_message(OPKG_ERROR, "%s: fork failed: %s.\n", "pkg_run_script", strerror(errno));
		return -1;
	}
	if (pid == 0) {
		signal(SIGINT, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		setenv("PKG_ROOT", dest ? dest->root_dir : "/", 1);
		if (conf->offline_root)
			setenv("OFFLINE_ROOT", conf->offline_root, 1);
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>("sh"));
		argv.push_back(const_cast<char *>(script.c_str()));
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv("/bin/sh", argv.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return 0;
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	opkg_message(OPKG_ERROR, "%s: package \"%s\" %s script returned status %d.\n", "pkg_run_script",
	             pkg_name, what, code);
	return -1;
}

int run_installed_script(const pkg_t *p, const char *what, const std::vector<std::string> &args)
{
	if (!p->dest)
		return 0;
	return run_script_file(p->name, p->dest, info_file(p, what), what, args);
}

// A copy of an installed script in the run's temporary directory, for
// scripts that run after the package's info files are gone.
std::string keep_script_copy(const pkg_t *p, const char *what)
{
	if (!p->dest)
		return {};
	std::string src = info_file(p, what);
	std::string body;
	if (!file_exists(src) || !read_whole(src, &body))
		return {};
	std::string copy = std::string(conf->tmp_dir) + "/" + p->name + "." + what + ".saved";
	if (write_whole(copy, body, 0700) < 0)
		return {};
	return copy;
}

// ---------------------------------------------------------------------------
// Candidates and dependency resolution

bool pkg_is_candidate(const pkg_t *p)
{
	return p->arch_priority > 0 || local_files.count(const_cast<pkg_t *>(p));
}

bool better_candidate(const pkg_t *a, const pkg_t *b)
{
	if (!b)
		return true;
	if (a->arch_priority != b->arch_priority)
		return a->arch_priority > b->arch_priority;
	return pkg_compare_versions(a, b) > 0;
}

// Best installable record that satisfies one possibility; records of the
// name come before providers.
pkg_t *best_for(const depend *d)
{
	abstract_pkg *ab = d->pkg;
	if (!ab)
		return nullptr;
	pkg_t *best = nullptr;
	for (pkg_t *p : ab->pkgs)
		if (pkg_is_candidate(p) && pkg_satisfies(p, d) && better_candidate(p, best))
			best = p;
	if (best)
		return best;
	for (pkg_t *p : ab->provided_by)
		if (pkg_is_candidate(p) && pkg_satisfies(p, d) && better_candidate(p, best))
			best = p;
	return best;
}

// Installed record satisfying a possibility (none of those in going), or none.
pkg_t *installed_for(const depend *d, const std::set<pkg_t *> &going)
{
	abstract_pkg *ab = d->pkg;
	if (!ab)
		return nullptr;
	for (auto *list : {&ab->pkgs, &ab->provided_by})
		for (pkg_t *p : *list)
			if (p->dest && pkg_is_installed(p) && p->state_status != SS_HALF_INSTALLED &&
			    !going.count(p) && pkg_satisfies(p, d))
				return p; // a half-installed one is redone, not relied on
	return nullptr;
}

std::string depend_text(const compound_depend &cd)
{
	std::string s;
	pkg_compound_depend_to_str(&cd, &s);
	return s;
}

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

	bool in_plan_satisfies(const depend *d)
	{
		for (auto &it : order)
			if (pkg_satisfies(it.pkg, d))
				return true;
		for (pkg_t *p : visiting)
			if (pkg_satisfies(p, d))
				return true;
		return false;
	}

	void add(pkg_t *p, bool autoinst)
	{
		if (planned.count(p) || visiting.count(p))
			return;
		visiting.insert(p);
		if (!conf->nodeps) {
			for (pkg_relation rel : {REL_PRE_DEPENDS, REL_DEPENDS}) {
				for (compound_depend &cd : pkg_relation_entries(p, rel)) {
					bool ok = false;
					for (uint32_t i = 0; i < cd.possibility_count && !ok; i++) {
						const depend *d = &cd.possibilities[i];
						if (installed_for(d, replaced) || in_plan_satisfies(d))
							ok = true;
					}
					for (uint32_t i = 0; i < cd.possibility_count && !ok; i++) {
						pkg_t *c = best_for(&cd.possibilities[i]);
						if (!c)
							continue;
						pkg_t *inst = opkg_installed_by_name(c->name);
						if (inst && inst != c && pkg_compare_versions(inst, c) > 0 &&
						    !conf->force_downgrade)
							continue;
						if (inst && inst != c)
							replaced.insert(inst);
						add(c, true);
						ok = true;
					}
					if (!ok)
						errors.push_back(depend_text(cd));
				}
			}
		}
		visiting.erase(p);
		planned.insert(p);
		order.push_back({p, autoinst});
	}
};

bool relation_hits(pkg_t *p, pkg_relation rel, pkg_t *other)
{
	for (compound_depend &cd : pkg_relation_entries(p, rel))
		for (uint32_t i = 0; i < cd.possibility_count; i++)
			if (pkg_satisfies(other, &cd.possibilities[i]))
				return true;
	return false;
}

bool replaces(pkg_t *p, pkg_t *other) { return relation_hits(p, REL_REPLACES, other); }

bool conflicts_with(pkg_t *p, pkg_t *other) { return relation_hits(p, REL_CONFLICTS, other); }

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

// ---------------------------------------------------------------------------
// Install sources

// Reads the control member of a package file into a new record.
pkg_t *pkg_from_file(const std::string &path)
{
	pkg_source src{path.c_str()};
	std::map<std::string, std::string> ctl;
	std::string why;
	if (pkg_archive_read_control(src, &ctl, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: %s.\n", "pkg_init_from_file",
		             path.c_str(), why.c_str());
		return nullptr;
	}
	pkg_t *p = pkg_new();
	if (!pkg_parse_stanza(p, ctl["control"], 0, PKG_PARSE_DETAILS | PKG_PARSE_RELATIONS) ||
	    !p->name || !*p->name) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: no Package field.\n",
		             "pkg_init_from_file", path.c_str());
		return nullptr;
	}
	if (!safe_pkg_name(p->name)) {
		opkg_message(OPKG_ERROR, "%s: Package file %s has an unusable package name.\n",
		             "pkg_init_from_file", path.c_str());
		return nullptr;
	}
	if (!p->version)
		p->version = pkg_arena_strdup("");
	p->arch_priority = pkg_arch_priority(p->architecture);
	pkg_t *in = pkg_hash_insert_pkg(p);
	if (in)
		p = in;
	local_files[p] = path;
	return p;
}

bool looks_like_file(const char *word)
{
	size_t n = strlen(word);
	if (n > 4 && strcmp(word + n - 4, ".ipk") == 0)
		return true;
	return strchr(word, '/') != nullptr && file_exists(word);
}

// Prepares each word: a URL is fetched into the run's temporary directory,
// a package file is read; the word is replaced by the package name.
int prepare_sources(int argc, char **argv)
{
	for (int i = 0; i < argc; i++) {
		std::string word = argv[i];
		std::string file;
		if (pkg_fetch_is_url(word.c_str())) {
			std::string base = pkg_fetch_basename(word);
			if (base.empty())
				base = "download.ipk";
			file = std::string(conf->tmp_dir) + "/" + base;
			std::string why;
			if (pkg_fetch_url(word.c_str(), file.c_str(), opkg_conf_fetch_opts(), &why) < 0) {
				opkg_message(OPKG_ERROR, "%s: Failed to download %s: %s.\n",
				             "opkg_prepare_url_for_install", word.c_str(), why.c_str());
				return -1;
			}
		} else if (looks_like_file(word.c_str())) {
			if (!file_exists(word)) {
				opkg_message(OPKG_ERROR, "%s: %s: %s.\n", "opkg_prepare_url_for_install",
				             word.c_str(), strerror(ENOENT));
				return -1;
			}
			file = word;
		} else {
			continue;
		}
		pkg_t *p = pkg_from_file(file);
		if (!p)
			return -1;
		explicit_pkgs.push_back(p);
		argv[i] = const_cast<char *>(p->name);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Fetching package files

std::string download_dir()
{
	if (conf->cache) {
		mkdir(conf->cache, 0755);
		return conf->cache;
	}
	// A download that is all the run does must outlive it, as with
	// download: into the current directory.
	if (conf->download_only)
		return ".";
	return conf->tmp_dir;
}

// Brings the package file of p to this machine into dir; returns its path
// or "".  A file that fails its checksums is deleted.
std::string obtain_package_file(pkg_t *p, const std::string &dir)
{
	auto lf = local_files.find(p);
	if (lf != local_files.end())
		return lf->second;
	pkg_t *fv = feed_view(p);
	pkg_details *d = pkg_get_details(fv);
	if (!d->filename || !fv->src) {
		opkg_message(OPKG_ERROR, "%s: Package %s has no known file to download.\n",
		             "opkg_download_pkg", p->name);
		return {};
	}
	std::string base = pkg_fetch_basename(d->filename);
	if (base.empty()) {
		opkg_message(OPKG_ERROR, "%s: Package %s has a bad file name %s.\n", "opkg_download_pkg",
		             p->name, d->filename);
		return {};
	}
	std::string dest = dir == "." ? base : dir + "/" + base;
	std::string sha = d->sha256sum ? d->sha256sum : "";
	std::string md5 = d->md5sum ? d->md5sum : "";
	unsigned long long size = fv->have_size ? fv->size : 0;
	std::string why;
	if (conf->cache && dir == conf->cache && file_exists(dest) &&
	    pkg_verify_file(dest.c_str(), size, sha, md5, &why) == 0)
		return dest;
	std::string url = std::string(fv->src->value) + "/" + d->filename;
	opkg_message(OPKG_NOTICE, "Downloading %s.\n", url.c_str());
	pkg_fetch_opts o = opkg_conf_fetch_opts();
	if (size) {
		o.max_bytes = size;
		o.limit_name = "the size its feed index gives";
	}
	if (pkg_fetch_url(url.c_str(), dest.c_str(), o, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Failed to download %s: %s.\n", "opkg_download_pkg",
		             url.c_str(), why.c_str());
		return {};
	}
	if (pkg_verify_file(dest.c_str(), size, sha, md5, &why) < 0) {
		if (conf->force_checksum) {
			opkg_message(OPKG_NOTICE, "Ignoring checksum mismatch of %s: %s.\n", dest.c_str(),
			             why.c_str());
		} else {
			opkg_message(OPKG_ERROR, "%s: Package %s: %s; deleted %s.\n", "opkg_verify_pkg",
			             p->name, why.c_str(), dest.c_str());
			unlink(dest.c_str());
			return {};
		}
	}
	return dest;
}

// ---------------------------------------------------------------------------
// Removal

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

void mark_half_installed(pkg_t *p, pkg_state_want want)
{
	p->state_status = SS_HALF_INSTALLED;
	p->state_want = want;
	p->state_flag |= SF_REINSTREQ;
}

std::set<pkg_t *> removing; // packages being removed in this call chain

const conffile *find_conffile(pkg_t *p, const std::string &target)
{
	for (const conffile &c : pkg_get_details(p)->conffiles)
		if (c.name && target == c.name)
			return &c;
	return nullptr;
}

bool conffile_modified(const conffile &c)
{
	std::string disk = disk_path(c.name);
	if (!file_exists(disk))
		return false;
	if (!c.value || !*c.value)
		return true;
	return pkg_file_md5(disk.c_str()) != c.value;
}

void remove_info_files(pkg_t *p)
{
	if (!p->dest)
		return;
	for (const char *m : control_members)
		if (unlink(info_file(p, m).c_str()) == 0)
			opkg_kill_point();
	// The list goes last: it names the files as long as any may be left.
	unlink(info_file(p, "list").c_str());
	opkg_kill_point();
}

// Deletes the files of p that no other package owns, keeping changed
// configuration files.  For an upgrade, keep holds the new version's paths.
void remove_files(pkg_t *p, const std::set<std::string> *keep)
{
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
			opkg_message(OPKG_NOTICE, "Not deleting modified conffile %s.\n", target.c_str());
			continue;
		}
		struct stat st;
		if (lstat(disk.c_str(), &st) < 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			dirs.push_back(disk);
			continue;
		}
		unlink(disk.c_str());
		opkg_kill_point();
	}
	std::sort(dirs.begin(), dirs.end(),
	          [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
	for (const std::string &d : dirs)
		rmdir(d.c_str()); // only empty ones go
}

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
	std::set<pkg_t *> g = going;
	g.insert(p);
	for (pkg_t *q : all_installed()) {
		if (q == p || going.count(q))
			continue;
		bool needs = false;
		for (pkg_relation rel : {REL_PRE_DEPENDS, REL_DEPENDS}) {
			for (compound_depend &cd : pkg_relation_entries(q, rel)) {
				bool by_p = false, by_other = false;
				for (uint32_t i = 0; i < cd.possibility_count; i++) {
					const depend *d = &cd.possibilities[i];
					if (pkg_satisfies(p, d))
						by_p = true;
					if (installed_for(d, g))
						by_other = true;
				}
				if (by_p && !by_other)
					needs = true;
			}
		}
		if (needs)
			out.push_back(q);
	}
	return out;
}

int remove_pkg(pkg_t *p, bool replaced_by_other);

void autoremove_deps_of(pkg_t *p)
{
	for (pkg_relation rel : {REL_PRE_DEPENDS, REL_DEPENDS}) {
		for (compound_depend &cd : pkg_relation_entries(p, rel)) {
			for (uint32_t i = 0; i < cd.possibility_count; i++) {
				pkg_t *dep = installed_for(&cd.possibilities[i], removing);
				if (!dep || !dep->auto_installed || removing.count(dep))
					continue;
				if (!dependents_of(dep, removing).empty())
					continue;
				opkg_message(OPKG_NOTICE, "%s was autoinstalled and is now orphaned, removing.\n",
				             dep->name);
				remove_pkg(dep, false);
			}
		}
	}
}

int remove_pkg(pkg_t *p, bool replaced_by_other)
{
	if (removing.count(p))
		return 0;
	if (p->essential && !conf->force_removal_of_essential_packages && !replaced_by_other) {
		opkg_message(OPKG_ERROR,
		             "%s: Refusing to remove essential package %s.\n"
		             "\tForce it with --force-removal-of-essential-packages.\n",
		             "opkg_remove_pkg", p->name);
		return -1;
	}
	removing.insert(p);
	if (!replaced_by_other) {
		std::vector<pkg_t *> deps = dependents_of(p, removing);
		if (!deps.empty()) {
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
				             "\tRemove them too with --force-removal-of-dependent-packages,\n"
				             "\tor force the removal with --force-depends.\n",
				             "opkg_remove_pkg", p->name, names.c_str());
				removing.erase(p);
				return -1;
			}
		}
	}
	opkg_message(OPKG_NOTICE, "Removing package %s from %s...\n", p->name,
	             p->dest ? p->dest->name : "root");
	if (conf->noaction)
		return 0;
	if (run_installed_script(p, "prerm", {"remove"}) < 0 && !conf->force_remove) {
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
		saved_state before(p);
		mark_half_installed(p, SW_DEINSTALL);
		if (pkg_write_status_files() < 0) {
			before.restore(p);
			opkg_message(OPKG_ERROR, "%s: Not removing %s: the status file could not be written.\n",
			             "opkg_remove_pkg", p->name);
			removing.erase(p);
			if (!postrm.empty())
				unlink(postrm.c_str());
			return -1;
		}
		remove_files(p, nullptr);
		remove_info_files(p);
		mark_not_installed(p);
		if (pkg_write_status_files() < 0) {
			if (!postrm.empty())
				unlink(postrm.c_str());
			return -1;
		}
		opkg_kill_point();
	}
	if (!postrm.empty()) {
		run_script_file(p->name, dest, postrm, "postrm", {"remove"});
		unlink(postrm.c_str());
	}
	if (conf->autoremove)
		autoremove_deps_of(p);
	return 0;
}

// ---------------------------------------------------------------------------
// Unpacking

struct unpack_ctx {
	pkg_t *pkg;
	pkg_t *old;        // installed record of the same name, or none
	std::string file;  // package file on this machine
	bool autoinst;
};

// Target paths named by a "conffiles" member.
std::vector<std::string> parse_conffiles(const std::string &text, const std::string &root)
{
	std::vector<std::string> out;
	size_t i = 0;
	while (i < text.size()) {
		size_t j = text.find('\n', i);
		if (j == std::string::npos)
			j = text.size();
		std::string line = text.substr(i, j - i);
		i = j + 1;
		while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
			line.pop_back();
		size_t k = line.find_first_not_of(" \t/");
		if (k == std::string::npos)
			continue;
		std::string rel;
		if (pkg_member_name(line.c_str() + k, &rel) < 0 || rel.empty())
			continue;
		out.push_back(root + rel);
	}
	return out;
}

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

// Makes everything written under a destination durable: one call for all
// the files of one step.
int sync_dest(const pkg_dest *dest)
{
	int fd = open(dest->root_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int r = syncfs(fd);
	int saved = errno;
	close(fd);
	if (r < 0) {
		opkg_message(OPKG_ERROR, "%s: Couldn't sync %s: %s.\n", "opkg_install_pkg", dest->root_dir,
		             strerror(saved));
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
	std::vector<const char *> *files = nullptr;   // the new list
	std::set<std::string> new_paths;
	std::vector<const char *> both;                // old and new paths
	std::string list_path, plan_path;
	pkg_staged st;
	std::vector<std::string> made_dirs;
	std::vector<conffile> recorded;
	pkg_t *rec = nullptr;                          // the half-installed record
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
		opkg_message(OPKG_ERROR, "%s: Refusing to install a package with the unusable name '%s'.\n",
		             "opkg_install_pkg", p->name);
		return -1;
	}
	pkg_source src{u.file.c_str()};
	std::string why;
	if (pkg_archive_read_control(src, &j.ctl, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: %s.\n", "opkg_install_pkg",
		             u.file.c_str(), why.c_str());
		return -1;
	}
	if (pkg_archive_list_data(src, &j.members, &why) < 0 ||
	    pkg_paths_check(dest->root_dir, j.members, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Refusing to install %s: %s.\n", "opkg_install_pkg", p->name,
		             why.c_str());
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
			opkg_message(OPKG_NOTICE, "Overwriting %s of package %s.\n", target.c_str(), owner->name);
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
		opkg_message(OPKG_NOTICE, "Upgrading %s on %s from %s to %s...\n", p->name, dest->name,
		             u.old->version, p->version);
	else
		opkg_message(OPKG_NOTICE, "Installing %s (%s) to %s...\n", p->name, p->version, dest->name);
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
		run_installed_script(u.old, "prerm", {"upgrade", p->version});
	auto pre = j.ctl.find("preinst");
	if (pre != j.ctl.end()) {
		std::string script = std::string(conf->tmp_dir) + "/" + p->name + ".preinst.new";
		if (write_whole(script, pre->second, 0700) < 0) {
			opkg_message(OPKG_ERROR, "%s: Cannot write %s: %s.\n", "opkg_install_pkg", script.c_str(),
			             strerror(errno));
			return -1;
		}
		std::vector<std::string> args = u.old ? std::vector<std::string>{"upgrade", old_version}
		                                      : std::vector<std::string>{"install"};
		int rc = run_script_file(p->name, j.dest, script, "preinst", args);
		unlink(script.c_str());
		if (rc < 0) {
			opkg_message(OPKG_ERROR, "%s: Aborting installation of %s.\n", "opkg_install_pkg", p->name);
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

	pkg_source src{u.file.c_str()};
	auto fail = [&]() {
		opkg_message(OPKG_ERROR, "%s: Failed to unpack %s: %s.\n", "opkg_install_pkg", p->name,
		             why.c_str());
		return -1;
	};
	if (pkg_archive_stage_data(src, dest->root_dir, j.members,
	                           [](const pkg_member &m) { return m.path; }, &j.st, &why) < 0)
		return fail();

	// Configuration files: one the user changed stays, the new one goes
	// beside it as "<file>-opkg".  The checksum recorded is the package's.
	pkg_staged &st = j.st;
	for (const std::string &cf : j.new_conffiles) {
		std::string disk = st.root + (st.root == "/" ? "" : "/") + cf.substr(j.troot.size());
		pkg_staged::item *item = nullptr;
		for (auto &it : st.items)
			if (it.dest == disk)
				item = &it;
		if (!item)
			continue;
		std::string new_md5 = pkg_file_md5(item->tmp.c_str());
		j.recorded.push_back({pkg_arena_strdup(cf), pkg_arena_strdup(new_md5)});
		struct stat sb;
		if (lstat(disk.c_str(), &sb) < 0 || conf->force_maintainer)
			continue;
		std::string disk_md5 = pkg_file_md5(disk.c_str());
		if (disk_md5 == new_md5)
			continue;
		const conffile *old_cf = u.old ? find_conffile(u.old, cf) : nullptr;
		if (old_cf && old_cf->value && disk_md5 == old_cf->value)
			continue; // untouched since the old version: replace it
		item->dest = disk + "-opkg";
		opkg_message(OPKG_NOTICE,
		             "Existing conffile %s is different from the conffile in the new package.\n"
		             " The new conffile will be placed at %s-opkg.\n",
		             cf.c_str(), cf.c_str());
	}
	for (const char *m : control_members) {
		auto it = j.ctl.find(m);
		if (it == j.ctl.end())
			continue;
		mode_t mode = strcmp(m, "control") && strcmp(m, "conffiles") ? 0755 : 0644;
		if (pkg_staged_add_file(&st, info_file(dest, p->name, m), it->second, mode, &why) < 0)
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
		opkg_message(OPKG_ERROR, "%s: Failed to unpack %s: the status file could not be written.\n",
		             "opkg_install_pkg", batch.front().u.pkg->name);
		unstage_batch(batch);
		return -1;
	}
	opkg_state_changed = 1;

	// On a later failure: fresh installs are taken back, upgrades stay
	// half-installed for the next run to redo.
	auto fail_late = [&](unpack_job &at, const std::string &what) {
		opkg_message(OPKG_ERROR, "%s: Failed to unpack %s: %s.\n", "opkg_install_pkg", at.u.pkg->name,
		             what.c_str());
		bool any_fresh = false;
		for (unpack_job &j : batch) {
			pkg_staged_abort(&j.st);
			if (j.u.old) {
				unlink(j.plan_path.c_str());  // when it did not become the list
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
		if (rename(j.plan_path.c_str(), j.list_path.c_str()) < 0)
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
		if (j.both.size() != j.files->size() && pkg_write_path_list(j.list_path, *j.files) < 0)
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
			run_script_file(j.u.pkg->name, j.dest, j.old_postrm, "postrm", {"upgrade", j.u.pkg->version});
			unlink(j.old_postrm.c_str());
		}
	}
	batch.clear();
	return 0;
}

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

// ---------------------------------------------------------------------------
// Installing by name

// Packages that this run installs again although their version is
// installed: left half-installed, or with recorded files missing.
std::set<pkg_t *> redo;

bool files_missing(pkg_t *p)
{
	for (const char *f : *pkg_get_installed_files(p))
		if (!file_exists(disk_path(f)))
			return true;
	return false;
}

pkg_t *explicit_pkg(const char *name)
{
	for (pkg_t *p : explicit_pkgs)
		if (!strcmp(p->name, name))
			return p;
	return nullptr;
}

int install_by_name(const char *name)
{
	pkg_t *cand = explicit_pkg(name);
	if (!cand)
		cand = pkg_hash_fetch_best_installation_candidate_by_name(name);
	if (!cand) {
		opkg_message(OPKG_ERROR, "%s: Unknown package '%s'.\n", "opkg_install_cmd", name);
		return -1;
	}
	if (!pkg_is_candidate(cand)) {
		opkg_message(OPKG_ERROR, "%s: Package %s (%s) has architecture %s, which is not installable here.\n",
		             "opkg_install_cmd", cand->name, cand->version,
		             cand->architecture ? cand->architecture : "(none)");
		return -1;
	}
	pkg_t *old = opkg_installed_by_name(cand->name);
	if (old && old == cand && conf->force_downgrade) {
		// The installed version is the highest known; a downgrade asks
		// for the best one the feeds offer.
		pkg_t *alt = nullptr;
		if (abstract_pkg *ab = abstract_pkg_fetch_by_name(cand->name))
			for (pkg_t *p : ab->pkgs)
				if (p != old && !p->dest && pkg_is_candidate(p) && better_candidate(p, alt))
					alt = p;
		if (alt)
			cand = alt;
	}
	if (old && old->state_status == SS_HALF_INSTALLED) {
		// A run was stopped while it changed this package: do it again.
		opkg_message(OPKG_NOTICE, "Package %s (%s) was left half-installed: installing %s again.\n",
		             old->name, old->version, cand->version);
		redo.insert(old);
		redo.insert(cand);
		old = nullptr;
	}
	if (old) {
		int cmp = old == cand ? 0 : pkg_compare_versions(old, cand);
		if (cmp == 0 && !conf->force_reinstall && files_missing(old)) {
			opkg_message(OPKG_NOTICE, "Package %s (%s) has files missing: installing it again.\n",
			             old->name, old->version);
			redo.insert(old);
		} else if (cmp == 0 && !conf->force_reinstall) {
			opkg_message(OPKG_NOTICE, "Package %s (%s) installed in %s is up to date.\n", old->name,
			             old->version, old->dest->name);
			if (old->auto_installed) {
				old->auto_installed = 0;
				opkg_state_changed = 1;
			}
			return 0;
		}
		if (cmp > 0 && !conf->force_downgrade) {
			opkg_message(OPKG_NOTICE, "Not downgrading package %s on %s from %s to %s.\n", old->name,
			             old->dest->name, old->version, cand->version);
			return 0;
		}
		if (old->state_flag & SF_HOLD) {
			opkg_message(OPKG_NOTICE, "Package %s is held: not changing it from %s to %s.\n",
			             old->name, old->version, cand->version);
			return 0;
		}
	}
	planner pl;
	if (old)
		pl.replaced.insert(old);
	pl.add(cand, false);
	if (!pl.errors.empty()) {
		std::string list;
		for (auto &e : pl.errors)
			list += "\t" + e + "\n";
		if (!conf->force_depends) {
			opkg_message(OPKG_ERROR, "%s: Cannot satisfy the following dependencies for %s:\n%s",
			             "satisfy_dependencies_for", cand->name, list.c_str());
			return -1;
		}
		opkg_message(OPKG_NOTICE, "Installing %s despite unsatisfied dependencies:\n%s", cand->name,
		             list.c_str());
	}
	// Conflicts, both ways; a conflicting package that is replaced goes.
	std::set<pkg_t *> to_remove;
	bool bad = false;
	std::vector<pkg_t *> inst = all_installed();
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
			opkg_message(OPKG_ERROR, "%s: Package %s conflicts with installed package %s.\n",
			             "check_conflicts_for", q->name, r->name);
			bad = true;
		}
		for (auto &other : pl.order) {
			if (other.pkg != q && conflicts_with(q, other.pkg)) {
				opkg_message(OPKG_ERROR, "%s: Package %s conflicts with %s, which is to be installed too.\n",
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
				opkg_message(OPKG_NOTICE, "Upgrading %s on %s from %s to %s...\n", p->name,
				             conf->default_dest->name, o->version, p->version);
			else
				opkg_message(OPKG_NOTICE, "Installing %s (%s) to %s...\n", p->name, p->version,
				             conf->default_dest->name);
		}
		return 0;
	}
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
				opkg_message(OPKG_NOTICE, "Downloaded %s as %s.\n", pl.order[i].pkg->name,
				             files[i].c_str());
			return 0;
		}
	}
	for (pkg_t *r : to_remove) {
		opkg_message(OPKG_NOTICE, "Package %s replaces %s: removing it.\n", cand->name, r->name);
		if (remove_pkg(r, true) < 0)
			return -1;
	}
	removing.clear();
	std::vector<unpack_ctx> todo;
	for (size_t i = 0; i < pl.order.size(); i++) {
		pkg_t *p = pl.order[i].pkg;
		unpack_ctx u{p, opkg_installed_by_name(p->name), files[i], pl.order[i].autoinst};
		if (u.old == p && !conf->force_reinstall && !redo.count(p))
			continue;
		todo.push_back(u);
	}
	return unpack_plan(todo);
}

// ---------------------------------------------------------------------------
// Configuring

void order_deps_first(pkg_t *p, std::set<pkg_t *> *seen, std::vector<pkg_t *> *out)
{
	if (!seen->insert(p).second)
		return;
	static const std::set<pkg_t *> none;
	for (pkg_relation rel : {REL_PRE_DEPENDS, REL_DEPENDS})
		for (compound_depend &cd : pkg_relation_entries(p, rel))
			for (uint32_t i = 0; i < cd.possibility_count; i++)
				if (pkg_t *d = installed_for(&cd.possibilities[i], none))
					order_deps_first(d, seen, out);
	out->push_back(p);
}

int postinst(pkg_t *p)
{
	if (conf->offline_root && !conf->force_postinstall) {
		opkg_message(OPKG_INFO, "Offline root mode: not running %s.postinst.\n", p->name);
		return 0;
	}
	std::vector<std::string> args{"configure"};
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
	std::vector<std::string> names;
	while (dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	for (const std::string &n : names) {
		std::string path = dir + "/" + n;
		struct stat st;
		if (stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111))
			continue;
		opkg_message(OPKG_INFO, "%s: Running %s.\n", "opkg_finalize_intercepts", path.c_str());
		fflush(stdout);
		pid_t pid = fork();
		if (pid == 0) {
			// The path is handed over as an argument, never parsed as shell text.
			execl("/bin/sh", "sh", "-c", "\"$0\"", path.c_str(), (char *)nullptr);
			_exit(127);
		}
		int status;
		if (pid > 0)
			while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
			}
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void sigint_handler(int sig)
{
	signal(sig, SIG_DFL);
	opkg_message(OPKG_NOTICE, "Interrupted. Writing out status database.\n");
	write_status_files_if_changed();
	fflush(stdout);
	_exit(128 + sig);
}

int opkg_configure_packages(const char *pattern)
{
	opkg_message(OPKG_INFO, "%s: Configuring unpacked packages.\n", "opkg_configure_packages");
	opkg_message(OPKG_INFO, "%s: Reordering packages before configuring them...\n",
	             "opkg_configure_packages");
	std::vector<pkg_t *> all, ordered;
	pkg_hash_fetch_available(&all);
	std::set<pkg_t *> seen;
	for (pkg_t *p : all)
		if (p->dest && pkg_is_installed(p))
			order_deps_first(p, &seen, &ordered);

	std::string tmpl = std::string(conf->tmp_dir) + "/opkg-intercept-XXXXXX";
	std::string intercept = make_temp_dir(tmpl);
	if (intercept.empty()) {
		opkg_message(OPKG_ERROR, "%s: Failed to make temp dir %s: %s.\n", "opkg_prep_intercepts",
		             tmpl.c_str(), strerror(errno));
		return -1;
	}
	const char *old_path_env = getenv("PATH");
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
			err = -1;
		}
	}
	if (old_path_env)
		setenv("PATH", old_path.c_str(), 1);
	else
		unsetenv("PATH");
	run_intercepts(intercept);
	unsetenv("OPKG_INTERCEPT_DIR");
	remove_dir_tree(intercept);
	return err;
}

int opkg_configure_cmd(int argc, char **argv)
{
	int r = opkg_configure_packages(argc > 0 ? argv[0] : nullptr);
	if (write_status_files_if_changed() < 0)
		r = -1;
	return r;
}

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
		int saved = conf->force_depends;
		conf->force_depends = 1;
		opkg_remove_cmd(argc, argv);
		conf->force_depends = saved;
		conf->force_reinstall = 0;
	}
	int err = 0;
	for (int i = 0; i < argc; i++) {
		if (install_by_name(argv[i]) < 0) {
			opkg_message(OPKG_ERROR, "%s: Cannot install package %s.\n", "opkg_install_cmd", argv[i]);
			err = -1;
		}
	}
	if (opkg_configure_packages(nullptr) < 0)
		err = -1;
	if (write_status_files_if_changed() < 0)
		err = -1;
	return err;
}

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
	if (opkg_configure_packages(nullptr) < 0)
		err = -1;
	if (write_status_files_if_changed() < 0)
		err = -1;
	return err;
}

int opkg_remove_cmd(int argc, char **argv)
{
	install_sigint_handler();
	int err = 0, removed = 0;
	for (int i = 0; i < argc; i++) {
		std::vector<pkg_t *> inst = all_installed();
		std::sort(inst.begin(), inst.end(),
		          [](pkg_t *a, pkg_t *b) { return strcmp(a->name, b->name) < 0; });
		for (pkg_t *cand : inst) {
			if (!name_matches(argv[i], cand->name))
				continue;
			pkg_t *p = opkg_installed_by_name(cand->name);
			if (!p) {
				opkg_message(OPKG_ERROR, "%s: Package %s is not installed.\n", "opkg_remove_cmd",
				             cand->name);
				continue;
			}
			if (p->state_status == SS_NOT_INSTALLED) {
				opkg_message(OPKG_ERROR, "%s: Package %s not installed.\n", "opkg_remove_cmd",
				             cand->name);
				continue;
			}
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

int opkg_flag_cmd(int argc, char **argv)
{
	install_sigint_handler();
	if (argc < 1)
		return 0;
	const char *flag = argv[0];
	struct flag_word {
		const char *word;
		uint32_t flag;
		pkg_state_status status; // SS_NOT_INSTALLED: a state flag word
	};
	static const flag_word words[] = {
		{"hold", SF_HOLD, SS_NOT_INSTALLED},   {"noprune", SF_NOPRUNE, SS_NOT_INSTALLED},
		{"user", SF_USER, SS_NOT_INSTALLED},   {"ok", SF_OK, SS_NOT_INSTALLED},
		{"installed", 0, SS_INSTALLED},        {"unpacked", 0, SS_UNPACKED},
	};
	const flag_word *w = nullptr;
	for (const flag_word &x : words)
		if (!strcmp(x.word, flag))
			w = &x;
	if (!w) {
		opkg_message(OPKG_ERROR, "%s: Unknown flag %s: use hold, noprune, user, ok, installed or unpacked.\n",
		             "opkg_flag_cmd", flag);
		return 0;
	}
	for (int i = 1; i < argc; i++) {
		pkg_t *p = opkg_installed_by_name(argv[i]);
		if (!p) {
			opkg_message(OPKG_ERROR, "%s: Package %s is not installed.\n", "opkg_flag_cmd", argv[i]);
			continue;
		}
		{
			sigint_guard g;
			if (w->status != SS_NOT_INSTALLED)
				p->state_status = w->status;
			else
				p->state_flag = w->flag;
			opkg_state_changed = 1;
		}
		opkg_message(OPKG_NOTICE, "Setting flags for package %s to %s.\n", p->name, flag);
	}
	return write_status_files_if_changed() < 0 ? -1 : 0;
}

int opkg_download_cmd(int argc, char **argv)
{
	int err = 0;
	for (int i = 0; i < argc; i++) {
		pkg_t *p = pkg_hash_fetch_best_installation_candidate_by_name(argv[i]);
		if (!p) {
			opkg_message(OPKG_ERROR, "%s: Cannot find package %s.\n", "opkg_download_cmd", argv[i]);
			continue;
		}
		std::string f = obtain_package_file(p, ".");
		if (f.empty()) {
			opkg_message(OPKG_ERROR, "%s: Failed to download %s.\n", "opkg_download_cmd", p->name);
			err = -1;
			continue;
		}
		opkg_message(OPKG_NOTICE, "Downloaded %s as %s.\n", p->name, f.c_str());
	}
	return err;
}
