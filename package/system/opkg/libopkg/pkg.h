// Package records, their dependency expressions, the version order and the
// control-file parser and writer.
//
// Strings of a package record are NUL-terminated copies held in the package
// arena (pkg_arena_*); they live until opkg_conf_deinit releases the
// indexes.  Records themselves are allocated by pkg_new and released with
// the indexes too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

struct pkg_dest;
struct pkg_src;
struct abstract_pkg;

// Control fields; a set bit in conf->field_mask makes the parser skip the
// field.
enum pkg_field_mask : uint32_t {
	PFM_ARCHITECTURE = 1u << 0,
	PFM_AUTO_INSTALLED = 1u << 1,
	PFM_CONFFILES = 1u << 2,
	PFM_CONFLICTS = 1u << 3,
	PFM_ABIVERSION = 1u << 4,
	PFM_DEPENDS = 1u << 5,
	PFM_DESCRIPTION = 1u << 6,
	PFM_ESSENTIAL = 1u << 7,
	PFM_FILENAME = 1u << 8,
	PFM_INSTALLED_SIZE = 1u << 9,
	PFM_INSTALLED_TIME = 1u << 10,
	PFM_MD5SUM = 1u << 11,
	PFM_MAINTAINER = 1u << 12,
	PFM_PACKAGE = 1u << 13,
	PFM_PRE_DEPENDS = 1u << 14,
	PFM_PRIORITY = 1u << 15,
	PFM_PROVIDES = 1u << 16,
	PFM_RECOMMENDS = 1u << 17,
	PFM_REPLACES = 1u << 18,
	PFM_SECTION = 1u << 19,
	PFM_SHA256SUM = 1u << 20,
	PFM_SIZE = 1u << 21,
	PFM_OTHER = 1u << 22, // fields this program does not know
	PFM_SOURCE = 1u << 23,
	PFM_STATUS = 1u << 24,
	PFM_SUGGESTS = 1u << 25,
	PFM_VERSION = 1u << 27,
};

enum pkg_state_want : uint8_t {
	SW_UNKNOWN = 1,
	SW_INSTALL,
	SW_DEINSTALL,
	SW_PURGE,
};

enum pkg_state_flag : uint32_t {
	SF_OK = 0,
	SF_REINSTREQ = 1,
	SF_HOLD = 2,
	SF_REPLACE = 4,
	SF_NOPRUNE = 8,
	SF_PREFER = 16,
	SF_OBSOLETE = 32,
	SF_MARKED = 64,
	SF_FILELIST_CHANGED = 128,
	SF_USER = 256,
	SF_NEED_DETAIL = 512,
};
// Flags that belong to the status file; the others are run-time marks.
constexpr uint32_t SF_NONVOLATILE_FLAGS =
        SF_REINSTREQ | SF_HOLD | SF_REPLACE | SF_NOPRUNE | SF_PREFER | SF_OBSOLETE | SF_USER;

enum pkg_state_status : uint8_t {
	SS_NOT_INSTALLED = 1,
	SS_UNPACKED,
	SS_HALF_CONFIGURED,
	SS_INSTALLED,
	SS_HALF_INSTALLED,
	SS_CONFIG_FILES,
	SS_POST_INST_FAILED,
	SS_REMOVAL_FAILED,
};

enum version_constraint : uint8_t {
	NONE = 0,
	EARLIER,       // <<
	EARLIER_EQUAL, // <=  (and the old "<")
	EQUAL,         // =
	LATER_EQUAL,   // >=  (and the old ">")
	LATER,         // >>
};

// The relations a package declares, in the order they are kept.
enum pkg_relation : uint8_t {
	REL_PRE_DEPENDS = 0,
	REL_DEPENDS,
	REL_RECOMMENDS,
	REL_SUGGESTS,
	REL_CONFLICTS,
	REL_REPLACES,
	REL_PROVIDES,
	REL_COUNT,
};

// One alternative of a dependency entry: a name, optionally with a version
// constraint.
struct depend {
	abstract_pkg *pkg;
	const char *version; // none without a constraint
	version_constraint constraint;
};

// One entry of a relation: "a (>= 1) | b" has two possibilities.
struct compound_depend {
	depend *possibilities;
	uint32_t possibility_count;
	pkg_relation type;
};

struct conffile {
	const char *name;  // absolute path as installed
	const char *value; // recorded checksum (md5 or sha256, hex), may be none
};

// A control field this program does not interpret, kept for info.
struct pkg_extra_field {
	const char *name;
	const char *value;
};

// Fields that are not needed to resolve and order packages.  Records from
// feed indexes get them on first use (pkg_details); records from status
// files and package files carry them from the start.
struct pkg_details {
	const char *description = nullptr;
	const char *section = nullptr;
	const char *maintainer = nullptr;
	const char *priority = nullptr;
	const char *filename = nullptr;
	const char *md5sum = nullptr;
	const char *sha256sum = nullptr;
	const char *source = nullptr;
	unsigned long installed_size = 0;
	int have_installed_size = 0;
	std::vector<pkg_extra_field> extra;
	std::vector<conffile> conffiles;
};

struct pkg_feed_file; // a feed index kept open for on-demand details

struct pkg_t {
	abstract_pkg *parent = nullptr; // the name
	const char *name = nullptr;     // same text as parent->name
	const char *version = nullptr;  // full version text ("" when missing)
	const char *architecture = nullptr;
	unsigned long size = 0;
	long installed_time = 0;
	const char *abi_version = nullptr;

	pkg_dest *dest = nullptr; // destination it is installed in (status)
	pkg_src *src = nullptr;   // feed it came from

	// All relation entries, ordered by relation; rel_start[r] .. rel_start[r+1].
	// Feed records keep their relation text until first use
	// (pkg_relation_entries parses it); Provides are always parsed.
	compound_depend *relations = nullptr;

	pkg_details *details = nullptr;
	pkg_feed_file *details_file = nullptr;
	uint64_t details_offset = 0;

	pkg_t *feed_twin = nullptr; // the same package as a feed offers it
	std::vector<const char *> *installed_files = nullptr; // on demand

	int arch_priority = 0; // 0: not installable here
	uint32_t state_flag = SF_OK;
	uint32_t details_length = 0;
	uint16_t rel_start[REL_COUNT + 1] = {};
	pkg_state_want state_want = SW_UNKNOWN;
	pkg_state_status state_status = SS_NOT_INSTALLED;
	uint8_t have_size = 0;
	uint8_t essential = 0;
	uint8_t auto_installed = 0;
	uint8_t rel_pending = 0;
	uint8_t details_merged = 0; // what feed_twin adds is in details
};

// --- arena -----------------------------------------------------------------
const char *pkg_arena_strndup(const char *s, size_t n);
inline const char *pkg_arena_strdup(std::string_view s)
{
	return pkg_arena_strndup(s.data(), s.size());
}
void *pkg_arena_alloc(size_t n); // aligned to 8, zero-filled
// One shared copy, in the main arena also between scratch_begin and
// scratch_end, of a text that takes few distinct values (architectures).
const char *pkg_arena_intern_few(std::string_view s);
void pkg_arena_release(void);
// Between these, arena strings go to a scratch area that the end releases
// (used for records handed to load callbacks).
void pkg_arena_scratch_begin(void);
void pkg_arena_scratch_end(void);
size_t pkg_arena_bytes(void);

// --- records ---------------------------------------------------------------
pkg_t *pkg_new(void);
// Releases everything pkg_new and the setters attached to every record.
void pkg_release_all(void);

std::span<compound_depend> pkg_relation_entries(const pkg_t *pkg, pkg_relation rel);
// Calls fn for every entry of the relations in rel_mask (bit 1 << rel),
// in relation order, without keeping what a feed record's index says (for
// queries over every package).  Names that no record carries are left out
// of the entries.  Not reentrant.
void pkg_relation_scan(const pkg_t *pkg, uint32_t rel_mask,
                       const std::function<void(const compound_depend &)> &fn);
// Replaces a relation's entries by those parsed from text ("a (>= 1) | b, c").
void pkg_set_relation(pkg_t *pkg, pkg_relation rel, std::string_view text);

// Details of a record, loaded on first use; never none.
pkg_details *pkg_get_details(pkg_t *pkg);

bool pkg_is_installed(const pkg_t *pkg);

// --- versions --------------------------------------------------------------
// Debian version order: epoch, upstream version, revision; '~' sorts before
// everything, letters before other characters, digit runs numerically.
int version_compare(const char *a, const char *b);
int pkg_compare_versions(const pkg_t *a, const pkg_t *b);
bool version_constraint_satisfied(const char *have, version_constraint c, const char *want);
const char *version_constraint_string(version_constraint c); // "<<", ... ; "" for NONE
// Parses "<<", "<=", "<", "=", ">=", ">", ">>"; returns false for others.
bool version_constraint_parse(std::string_view op, version_constraint *c);
// Whether pkg (by its own version or through a versioned Provides) fulfils
// a possibility.
bool pkg_satisfies(const pkg_t *pkg, const depend *d);

// --- state words -----------------------------------------------------------
const char *pkg_state_want_to_str(pkg_state_want w);
const char *pkg_state_status_to_str(pkg_state_status s);
// Parses "install ok installed"; returns false when the text is malformed
// (the record keeps its defaults then).
bool pkg_parse_status_field(pkg_t *pkg, std::string_view text);
// Comma-separated words of the flag part ("hold,user"), "ok" for none.
void pkg_state_flag_to_str(uint32_t flags, char *buf, size_t len);
bool pkg_state_flag_from_str(std::string_view word, uint32_t *flag);

// --- control-file text -----------------------------------------------------
// One field of a stanza as it appears in the text: the value runs from after
// "Name:" and blanks to the end of the last continuation line (without the
// final newline).
struct pkg_field_view {
	std::string_view name;
	std::string_view value;
};

// Splits a stanza into fields.  Lines that are neither "Name: value" nor a
// continuation are counted in *bad_lines and skipped.  Calls fn for every
// field; stops early when fn returns false.
template <typename Fn> void pkg_foreach_field(std::string_view stanza, Fn fn, unsigned *bad_lines);

// Fills a record from one stanza.  Every field whose bit is in mask is
// skipped.  With PKG_PARSE_DETAILS the details are kept as well (in
// pkg->details when the caller set one, else a new one); otherwise only the
// fields needed for resolving are, and the record remembers nothing about
// where the details are (the caller does that).  With PKG_PARSE_RELATIONS
// the relation fields are parsed (their names enter the package index).
// Returns false when the stanza has no Package field.
// PKG_PARSE_LAZY_RELATIONS keeps the relation text for later instead
// (only Provides are parsed at once).
enum { PKG_PARSE_DETAILS = 1, PKG_PARSE_RELATIONS = 2, PKG_PARSE_LAZY_RELATIONS = 4 };
bool pkg_parse_stanza(pkg_t *pkg, std::string_view stanza, uint32_t mask, unsigned parse_flags);
// Fills only the details of an existing record from its stanza.
void pkg_parse_details(pkg_t *pkg, pkg_details *d, std::string_view stanza, uint32_t mask);

// Writes a record in control-file form.  The status form holds what the
// status file keeps; the info form everything known.
enum pkg_format { PKG_FORMAT_STATUS, PKG_FORMAT_INFO };
void pkg_write_fields(FILE *fp, pkg_t *pkg, pkg_format form);
// "a (>= 1) | b" for one entry.
void pkg_compound_depend_to_str(const compound_depend *cd, std::string *out);

// --- templates ---------------------------------------------------------------
template <typename Fn> void pkg_foreach_field(std::string_view stanza, Fn fn, unsigned *bad_lines)
{
	const char *p = stanza.data();
	const char *end = p + stanza.size();
	while (p < end) {
		if (*p == '\n') { // empty line
			p++;
			continue;
		}
		if (*p == ' ' || *p == '\t') { // stray continuation
			const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
			if (bad_lines)
				(*bad_lines)++;
			p = nl ? nl + 1 : end;
			continue;
		}
		// The name is short: it is walked byte by byte up to its colon,
		// and only the rest of the line is searched for its end.
		const char *colon = p;
		while (colon < end && *colon != ':' && *colon != '\n')
			colon++;
		if (colon == end || *colon != ':' || colon == p) {
			const char *nl = colon < end && *colon == '\n'
			                         ? colon
			                         : static_cast<const char *>(
			                                   memchr(colon, '\n', end - colon));
			if (bad_lines)
				(*bad_lines)++;
			p = nl ? nl + 1 : end;
			continue;
		}
		const char *nl = static_cast<const char *>(memchr(colon, '\n', end - colon));
		const char *le = nl ? nl : end;
		std::string_view name(p, colon - p);
		const char *v = colon + 1;
		while (v < le && (*v == ' ' || *v == '\t'))
			v++;
		// Continuation lines belong to the value.
		const char *vend = le;
		const char *q = nl ? nl + 1 : end;
		while (q < end && (*q == ' ' || *q == '\t')) {
			const char *n2 = static_cast<const char *>(memchr(q, '\n', end - q));
			vend = n2 ? n2 : end;
			q = n2 ? n2 + 1 : end;
		}
		while (vend > v && (vend[-1] == ' ' || vend[-1] == '\t' || vend[-1] == '\r'))
			vend--;
		if (!fn(pkg_field_view{ name, std::string_view(v, vend - v) }))
			return;
		p = q;
	}
}
