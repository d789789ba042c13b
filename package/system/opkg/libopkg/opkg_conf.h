// The package manager's configuration record, its destinations and feeds,
// and the configuration loader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "opkg_message.h"
#include "pkg_fetch.h"
#include "pkg_hash.h"

// A feed.
struct pkg_src {
	char *name;
	char *value; // URL
	int gzip;    // on for "src/gz" lines
};

// An installation destination.
struct pkg_dest {
	char *name;
	char *root_dir;         // ends with "/"
	char *opkg_dir;         // root + "/usr/lib/opkg"
	char *lists_dir;        // absolute
	char *info_dir;         // opkg_dir + "/info"
	char *status_file_name; // opkg_dir + "/status"
};

struct nv_pair {
	char *name;
	char *value;
};
typedef std::vector<nv_pair *> nv_pair_list;

void nv_pair_list_append(nv_pair_list *list, const char *name, const char *value);
void nv_pair_list_deinit(nv_pair_list *list);

pkg_src *pkg_src_new(const char *name, const char *url, int gzip);
void pkg_src_free(pkg_src *src);
// Creates the record and the root, package, lists and info directories
// (mode 0755).  Returns none when a directory cannot be made.
pkg_dest *pkg_dest_new(const char *name, const char *root_dir, const char *lists_dir);
void pkg_dest_free(pkg_dest *dest);

struct opkg_conf {
	std::vector<pkg_src *> src_list;
	std::vector<pkg_dest *> dest_list;
	nv_pair_list pending_dests;
	nv_pair_list arch_list;

	int dest_restricted;
	pkg_dest *default_dest;
	char *dest_name;

	char *conf_file;
	char *tmp_dir;
	char *lists_dir;

	uint32_t field_mask;
	opkg_message_hook_fn message_hook;

	int autoremove;
	int force_depends;
	int force_defaults;
	int force_maintainer;
	int force_overwrite;
	int force_downgrade;
	int force_reinstall;
	int force_space;
	int force_removal_of_essential_packages;
	int force_removal_of_dependent_packages;
	int force_postinstall;
	int force_remove;
	int force_checksum;
	int check_signature;
	int force_signature;
	int no_check_certificate;
	int nodeps;
	int nocase;

	char *offline_root;
	char *overlay_root;
	int query_all;
	int verbosity;
	char *verify_program;

	int noaction;
	int size;
	int strip_abi;
	int download_only;
	char *cache;

	char *http_proxy;
	char *http_timeout;
	char *ftp_proxy;
	char *no_proxy;
	char *proxy_user;
	char *proxy_passwd;

	hash_table pkg_hash;
	hash_table file_hash;
	hash_table obs_file_hash;

	// Lock held between opkg_conf_load and opkg_conf_deinit.
	int lock_fd;
	char *lock_file;
};

extern opkg_conf *conf;

enum opkg_option_type { OPKG_OPT_TYPE_BOOL = 0, OPKG_OPT_TYPE_INT = 1, OPKG_OPT_TYPE_STRING = 2 };

struct opkg_option_t {
	const char *name;
	opkg_option_type type;
	void *value; // int* or char**
};

// The settings a configuration file may give with "option" lines; ends with
// a row without a name.
extern const opkg_option_t options[];

int opkg_conf_init(void);
int opkg_conf_load(void);
void opkg_conf_deinit(void);
int opkg_conf_parse_file(const char *filename, opkg_conf *c);
int opkg_conf_set_option(const char *name, const char *value);
int resolve_pkg_dest_list(void);
int glob_errfunc(const char *epath, int eerrno);

// Run by opkg_conf_load once the lock is held: removes what runs that
// ended without tear-down (killed, power lost) left behind: "status.XXXXXX"
// beside every status file, and, in a destination marked unfinished,
// list temporaries and the staging files ".opkg-new.*" beside every file
// that a recorded or an interrupted file list names.  Nothing with
// noaction.
void opkg_clean_stale_temporaries(void);
// Marks a destination as being changed by this run (before its first
// staging file or deletion); tear-down removes the mark, the clean-up of a
// later run acts on a mark left by a killed run.
void opkg_dest_mark_unfinished(pkg_dest *dest);

// Lists directory that feed indexes are read from and written to.
const char *opkg_conf_lists_dir(void);

// The download settings of the configuration, as every fetch takes them.
pkg_fetch_opts opkg_conf_fetch_opts(void);
