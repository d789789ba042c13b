// The package indexes: every name (real or provided) has one abstract_pkg
// that holds the records of that name and the records that provide it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg.h"

struct abstract_pkg {
	const char *name;
	std::vector<pkg_t *> pkgs;        // records of this name, in load order
	std::vector<pkg_t *> provided_by; // records whose Provides name it
	uint32_t state_flag = 0;          // run-time marks of the queries
	size_t name_len = 0;
};

// The file-owner and obsolete-file indexes (and the package index's entry
// in the configuration record): a name and the bucket count it was created
// with, which the statistics at high verbosity report.
struct hash_table {
	const char *name = nullptr;
	size_t n_buckets = 0;
	size_t n_elements = 0;
	std::vector<std::vector<std::pair<std::string, void *>>> buckets;
};

void hash_table_init(hash_table *t, const char *name, size_t n_buckets);
void hash_table_deinit(hash_table *t);
void hash_table_print_stats(const hash_table *t);

// --- package index -----------------------------------------------------------
void pkg_hash_init(void);
void pkg_hash_deinit(void);
void pkg_hash_print_stats(void);

abstract_pkg *abstract_pkg_fetch_by_name(std::string_view name);  // none when unknown
abstract_pkg *ensure_abstract_pkg_by_name(std::string_view name); // creates
// Every abstract package, in the order they were created.
const std::vector<abstract_pkg *> &pkg_hash_abstracts(void);

// Adds a record to the index (its name's list and the lists of the names it
// provides).  A status record that equals a feed record (name, version,
// architecture) takes the feed record's place and keeps it as feed_twin;
// a second feed record equal to a known one is dropped (returns none).
pkg_t *pkg_hash_insert_pkg(pkg_t *pkg);

// Every known record (feed or installed), and the installed ones.
void pkg_hash_fetch_available(std::vector<pkg_t *> *out);
void pkg_hash_fetch_all_installed(std::vector<pkg_t *> *out);
pkg_t *pkg_hash_fetch_installed_by_name(std::string_view name);
pkg_t *pkg_hash_fetch_installed_by_name_dest(std::string_view name, pkg_dest *dest);
// The record that an install of name would take: installable architecture
// (highest priority first), then the highest version.  Records of the name
// come before providers.
pkg_t *pkg_hash_fetch_best_installation_candidate_by_name(std::string_view name);
// Architecture priority from conf->arch_list, 0 when not listed.
int pkg_arch_priority(const char *arch);

// --- reading -----------------------------------------------------------------
typedef int (*pkg_load_cb)(pkg_t *pkg, void *ctx);

// Reads one control file (feed index or status file; gzip-compressed files
// are recognised).  Records go to the index, or with a callback to it
// instead (the record and its strings are valid only during the call; the
// callback gets the fields that resolving uses and, of the details, the
// description; no relations).
// Returns 0, or -1 when the file cannot be read.
int pkg_hash_add_from_file(const char *file_name, pkg_src *src, pkg_dest *dest,
                           uint32_t state_flags, pkg_load_cb cb, void *ctx);
// Same, from text in memory (used for package control files and tests).
int pkg_hash_add_from_buffer(std::string_view text, const char *origin, pkg_src *src,
                             pkg_dest *dest, uint32_t state_flags, pkg_load_cb cb, void *ctx);

int pkg_hash_load_feeds(uint32_t state_flags, pkg_load_cb cb, void *ctx);
int pkg_hash_load_status_files(pkg_load_cb cb, void *ctx);
int pkg_hash_load_package_details(void);

// Re-reads the details of a feed record from its index.
bool pkg_feed_file_read(pkg_feed_file *f, uint64_t off, uint32_t len, std::string *out);

// --- file lists ----------------------------------------------------------------
// File list of an installed package, read from "<info_dir>/<name>.list" on
// first use.  Paths are absolute as installed.
std::vector<const char *> *pkg_get_installed_files(pkg_t *pkg);
