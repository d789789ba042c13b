/*
 * Turns control-file stanzas into package records, answers questions about their versions,
 * relations and state, and writes them back as text. Records and their texts come from arenas that
 * are released as a whole, while details objects live on the heap and are listed for deletion. A
 * feed record can be parsed with just its Provides; its other relations and its details are then
 * read from the index file at the stored offset when first asked for. Relation parsing goes
 * through shared scratch lists before the result is copied into an arena, so the order in which
 * pending relations are resolved matters.
 */
#include "pkg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>

#include "opkg_conf.h"
#include "pkg_hash.h"
#include "xfuncs.h"

#include <libubox/arena.h>

// --- arena -----------------------------------------------------------------

namespace
{

// Package records and texts live in main_arena until the whole database is
// released; a parse whose results are dropped right after uses the scratch
// arena, emptied after each use.
arena main_arena{ .block_size = 256 * 1024, .align = 8, .block_alloc = xmalloc };
arena scratch_arena{ .block_size = 256 * 1024, .align = 8, .block_alloc = xmalloc };
// Where pkg_arena_alloc and pkg_arena_strndup take memory from. Parsing code does not name an
// arena, so switching this pointer redirects all the texts it copies.
arena *cur_arena = &main_arena;

// Records are built in arena memory, which runs no destructors, so this list is what lets
// pkg_release_all destroy them. It reads the records themselves and therefore has to run before
// pkg_arena_release.
std::vector<pkg_t *> all_pkgs;
std::vector<pkg_details *> all_details;
// Texts of which a database holds a handful of distinct values (the
// architectures), one copy each in the main arena.
std::vector<std::string_view> interned_few;

// The arenas take their blocks from xmalloc, so only a size that no memory
// can hold fails: xmalloc reports that as memory running out and ends the
// run.
[[noreturn]] void arena_exhausted(size_t n)
{
	xmalloc(n);
	abort();
}

} // namespace

// Does not return null. The memory lasts as long as the arena that was current at the time of the
// call.
void *pkg_arena_alloc(size_t n)
{
	void *p = arena_alloc(cur_arena, n);
	if (!p)
		arena_exhausted(n);
	return p;
}

const char *pkg_arena_strndup(const char *s, size_t n)
{
	if (!s)
		return nullptr;
	char *p = arena_strndup(cur_arena, s, n);
	if (!p)
		arena_exhausted(n);
	return p;
}

// Returns the stored copy when an equal text is known, so callers share one pointer. The copy goes
// to main_arena even while the scratch arena is current, since it outlives the parse. Past 64
// distinct values a text is still copied but no longer remembered: the linear search stays short,
// and equal texts may then have different pointers.
const char *pkg_arena_intern_few(std::string_view s)
{
	for (std::string_view have : interned_few)
		if (have == s)
			return have.data();
	char *p = arena_strndup(&main_arena, s.data(), s.size());
	if (!p)
		arena_exhausted(s.size());
	if (interned_few.size() < 64)
		interned_few.push_back(std::string_view(p, s.size()));
	return p;
}

void pkg_arena_release(void)
{
	// The views point into main_arena, so they must go before its blocks do; a later search would
	// otherwise read freed memory.
	interned_few.clear();
	interned_few.shrink_to_fit();
	arena_free(&main_arena);
	arena_free(&scratch_arena);
	cur_arena = &main_arena;
}

size_t pkg_arena_bytes(void)
{
	return main_arena.bytes;
}

void pkg_arena_scratch_begin(void)
{
	cur_arena = &scratch_arena;
}

// Texts handed out since pkg_arena_scratch_begin are invalid after this call.
void pkg_arena_scratch_end(void)
{
	arena_reset(&scratch_arena);
	cur_arena = &main_arena;
}

// --- records ---------------------------------------------------------------

pkg_t *pkg_new(void)
{
	void *mem = pkg_arena_alloc(sizeof(pkg_t));
	auto *pkg = new (mem) pkg_t();
	// An empty version, not null, stands for "none": it sorts like "0", and pkg_write_fields
	// leaves the line out.
	pkg->version = "";
	all_pkgs.push_back(pkg);
	return pkg;
}

static pkg_details *details_new(void)
{
	auto *d = new pkg_details();
	all_details.push_back(d);
	return d;
}

void pkg_release_all(void)
{
	for (pkg_t *p : all_pkgs) {
		// The file list is a separate heap object that the record owns, so it is deleted by hand
		// before the record is destroyed.
		delete p->installed_files;
		p->~pkg_t();
	}
	all_pkgs.clear();
	all_pkgs.shrink_to_fit();
	for (pkg_details *d : all_details)
		delete d;
	all_details.clear();
	all_details.shrink_to_fit();
}

static void parse_pending_relations(pkg_t *pkg);

// Returns the entries of one relation as a window on the record's single array: relation r covers
// rel_start[r] up to, not including, rel_start[r + 1]. With starts 0, 2, 2, 3 relation 0 has
// entries 0 and 1, relation 1 has none and relation 2 has entry 2. A pending record is parsed
// first, which changes it despite the const; Provides is exempt because pkg_parse_stanza has
// stored it already.
std::span<compound_depend> pkg_relation_entries(const pkg_t *pkg, pkg_relation rel)
{
	if (pkg->rel_pending && rel != REL_PROVIDES)
		parse_pending_relations(const_cast<pkg_t *>(pkg));
	if (!pkg->relations)
		return {};
	return std::span<compound_depend>(pkg->relations + pkg->rel_start[rel],
	                                  pkg->rel_start[rel + 1] - pkg->rel_start[rel]);
}

// Failed and half-done states count as installed too, since files of the package may be on the
// system. Only not-installed and config-files give false.
bool pkg_is_installed(const pkg_t *pkg)
{
	return pkg->state_status == SS_INSTALLED || pkg->state_status == SS_UNPACKED ||
	       pkg->state_status == SS_HALF_CONFIGURED || pkg->state_status == SS_HALF_INSTALLED ||
	       pkg->state_status == SS_POST_INST_FAILED || pkg->state_status == SS_REMOVAL_FAILED;
}

// --- relations -------------------------------------------------------------

namespace
{

// One comma-separated entry as a range of scratch_poss. Indexes are used because pointers would
// dangle when the vector grows.
struct parsed_entry {
	uint32_t first;
	uint32_t count;
};

thread_local std::vector<depend> scratch_poss;
thread_local std::vector<parsed_entry> scratch_entries;

inline bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Parses "a (>= 1) | b, c" into scratch_entries/scratch_poss.
bool relation_lookup_only; // scan mode: known names only, nothing created

// Appends to the scratch lists without clearing them, so several relations can be collected one
// after another. "a (>= 1) | b, c" adds the alternatives a, b and c, and the entries {0, 2} and
// {2, 1} when the lists start empty. Malformed text is not reported; what can be read of it is
// kept.
void parse_relation_text(std::string_view text)
{
	const char *p = text.data();
	const char *end = p + text.size();
	while (p < end) {
		parsed_entry e{ static_cast<uint32_t>(scratch_poss.size()), 0 };
		bool entry_done = false;
		while (!entry_done) {
			while (p < end && is_blank(*p))
				p++;
			const char *ns = p;
			while (p < end && !is_blank(*p) && *p != '(' && *p != ',' && *p != '|' &&
			       *p != '[' && *p != '<')
				p++;
			std::string_view name(ns, p - ns);
			// An architecture qualifier ("python3:any") is not part of the name.
			if (auto c = name.find(':'); c != std::string_view::npos)
				name = name.substr(0, c);
			depend d{ nullptr, nullptr, NONE };
			while (p < end && is_blank(*p))
				p++;
			if (p < end && *p == '(') {
				p++;
				while (p < end && is_blank(*p))
					p++;
				const char *os = p;
				while (p < end && (*p == '<' || *p == '>' || *p == '='))
					p++;
				version_constraint c;
				// A missing or unknown operator counts as "=": "a (1.0)" asks for exactly 1.0.
				if (!version_constraint_parse(std::string_view(os, p - os), &c))
					c = EQUAL;
				while (p < end && is_blank(*p))
					p++;
				const char *vs = p;
				// Stopping at "," and "|" as well keeps an unclosed parenthesis from swallowing
				// what follows: "a (>= 1, b" still yields a with its version and then b.
				while (p < end && *p != ')' && *p != ',' && *p != '|')
					p++;
				const char *ve = p;
				while (ve > vs && is_blank(ve[-1]))
					ve--;
				if (p < end && *p == ')')
					p++;
				// Without a version the constraint stays NONE, so "a (>=)" accepts any version of
				// a.
				if (ve > vs) {
					d.constraint = c;
					// Copied because the text being parsed is often a temporary buffer that is
					// gone or reused before the entry is.
					d.version = pkg_arena_strndup(vs, ve - vs);
				}
			}
			// Restrictions ("[amd64]", "<!nocheck>") do not apply to binaries here.
			for (;;) {
				while (p < end && is_blank(*p))
					p++;
				if (p < end && (*p == '[' || *p == '<')) {
					char close = *p == '[' ? ']' : '>';
					// Stopping at a comma limits the damage of a missing close bracket to its own
					// entry.
					while (p < end && *p != close && *p != ',')
						p++;
					if (p < end && *p == close)
						p++;
					continue;
				}
				break;
			}
			if (!name.empty()) {
				d.pkg = relation_lookup_only ? abstract_pkg_fetch_by_name(name)
				                             : ensure_abstract_pkg_by_name(name);
				// In scan mode an unknown name gives null and that alternative is dropped.
				if (d.pkg) {
					scratch_poss.push_back(d);
					e.count++;
				}
			}
			if (p < end && *p == '|') {
				p++;
				continue;
			}
			// Skip anything unexpected up to the end of the entry.
			while (p < end && *p != ',')
				p++;
			if (p < end)
				p++;
			entry_done = true;
		}
		// An entry left with no alternatives, from ", ," or from unknown names alone, is not
		// recorded.
		if (e.count)
			scratch_entries.push_back(e);
	}
}

// Rebuilds all relations of pkg as two arena arrays, one of entries and one of alternatives. Each
// relation is parsed from its text, or, when keep_from is given, copied from that record except
// for the one named by replaced. Everything is collected before pkg is written, and the old arrays
// stay in their arena. keep_from must have no pending relations: resolving them here would enter
// this function again and clear the lists being filled.
void build_relations(pkg_t *pkg, const std::string_view *texts, const pkg_t *keep_from,
                     pkg_relation replaced)
{
	scratch_poss.clear();
	scratch_entries.clear();
	uint16_t starts[REL_COUNT + 1];
	std::vector<compound_depend> kept;
	for (int r = 0; r < REL_COUNT; r++) {
		starts[r] = static_cast<uint16_t>(scratch_entries.size());
		if (keep_from && r != replaced) {
			for (const compound_depend &cd :
			     pkg_relation_entries(keep_from, static_cast<pkg_relation>(r))) {
				parsed_entry e{ static_cast<uint32_t>(scratch_poss.size()),
					        cd.possibility_count };
				for (uint32_t i = 0; i < cd.possibility_count; i++)
					scratch_poss.push_back(cd.possibilities[i]);
				scratch_entries.push_back(e);
			}
		} else if (!texts[r].empty()) {
			parse_relation_text(texts[r]);
		}
		// Starts are stored in 16 bits, so entries past 65535 are dropped to keep the casts exact.
		if (scratch_entries.size() > 0xffff)
			scratch_entries.resize(0xffff);
	}
	starts[REL_COUNT] = static_cast<uint16_t>(scratch_entries.size());
	if (scratch_entries.empty()) {
		pkg->relations = nullptr;
		memset(pkg->rel_start, 0, sizeof(pkg->rel_start));
		return;
	}
	auto *cds = static_cast<compound_depend *>(
	        pkg_arena_alloc(sizeof(compound_depend) * scratch_entries.size()));
	auto *poss = static_cast<depend *>(
	        pkg_arena_alloc(sizeof(depend) * (scratch_poss.size() ? scratch_poss.size() : 1)));
	memcpy(poss, scratch_poss.data(), sizeof(depend) * scratch_poss.size());
	int r = 0;
	for (size_t i = 0; i < scratch_entries.size(); i++) {
		// Finds the relation that entry i belongs to, stepping over empty ones. With starts 0, 2,
		// 2, 3 entry 2 moves r from 0 past relation 1 to 2. r is not reset between entries, as
		// both only rise.
		while (r < REL_COUNT && i >= starts[r + 1])
			r++;
		cds[i].possibilities = poss + scratch_entries[i].first;
		cds[i].possibility_count = scratch_entries[i].count;
		cds[i].type = static_cast<pkg_relation>(r);
	}
	pkg->relations = cds;
	memcpy(pkg->rel_start, starts, sizeof(starts));
}

} // namespace

static void relation_texts(std::string_view stanza, std::string_view *texts);

// Feed records read their relations from the index on first use.
static void parse_pending_relations(pkg_t *pkg)
{
	// Cleared before the read, so a file that can't be read is not tried again; the record then
	// keeps the Provides it had and shows no other relations.
	pkg->rel_pending = 0;
	std::string text;
	if (!pkg->details_file ||
	    !pkg_feed_file_read(pkg->details_file, pkg->details_offset, pkg->details_length, &text))
		return;
	std::string_view texts[REL_COUNT];
	relation_texts(text, texts);
	// REL_COUNT matches no relation and nothing is kept, so all relations, Provides included, are
	// built anew from the stanza.
	build_relations(pkg, texts, nullptr, REL_COUNT);
}

// Calls fn for each entry of the relations whose bit (1 << relation) is set in rel_mask, in order
// of relation number. For a pending record the result is not stored: rel_pending stays set and no
// abstract packages are created, which keeps a pass over a whole feed cheap in memory. Names
// nobody has registered are left out, so fn may see an entry with fewer alternatives or not see it
// at all. What fn is given from such a record is temporary, so fn must copy anything it keeps.
void pkg_relation_scan(const pkg_t *pkg, uint32_t rel_mask,
                       const std::function<void(const compound_depend &)> &fn)
{
	if (!pkg->rel_pending) {
		for (int r = 0; r < REL_COUNT; r++)
			if (rel_mask & (1u << r))
				for (const compound_depend &cd :
				     pkg_relation_entries(pkg, static_cast<pkg_relation>(r)))
					fn(cd);
		return;
	}
	static thread_local std::string text;
	if (!pkg->details_file ||
	    !pkg_feed_file_read(pkg->details_file, pkg->details_offset, pkg->details_length, &text))
		return;
	std::string_view texts[REL_COUNT];
	relation_texts(text, texts);
	// Versions go to the scratch area, which stays until the end; what fn
	// does itself goes to the main arena as always.
	cur_arena = &scratch_arena;
	relation_lookup_only = true;
	scratch_poss.clear();
	scratch_entries.clear();
	std::vector<pkg_relation> types;
	for (int r = 0; r < REL_COUNT; r++) {
		if (!(rel_mask & (1u << r)) || texts[r].empty())
			continue;
		if (r == REL_PROVIDES) {
			// Provides was fully parsed with the record, so it is taken from there. Asking for it
			// does not resolve the pending relations, which would clear the scratch lists in use
			// here.
			for (const compound_depend &cd : pkg_relation_entries(pkg, REL_PROVIDES)) {
				parsed_entry e{ static_cast<uint32_t>(scratch_poss.size()),
					        cd.possibility_count };
				for (uint32_t k = 0; k < cd.possibility_count; k++)
					scratch_poss.push_back(cd.possibilities[k]);
				scratch_entries.push_back(e);
			}
		} else {
			parse_relation_text(texts[r]);
		}
		// Only the entries added in this round get type r, as resize leaves existing elements
		// alone. If types held two and three entries are now collected, just the third is filled
		// in.
		types.resize(scratch_entries.size(), static_cast<pkg_relation>(r));
	}
	// Both switches go back before fn runs, because fn may cause a parse that has to create names
	// and keep its versions.
	relation_lookup_only = false;
	cur_arena = &main_arena;
	// fn may ask for the relations of another pending record, and that parse clears and refills
	// the scratch lists. The loop therefore walks its own copies.
	std::vector<depend> poss(scratch_poss);
	std::vector<parsed_entry> entries(scratch_entries);
	for (size_t i = 0; i < entries.size(); i++) {
		compound_depend cd{ poss.data() + entries[i].first, entries[i].count, types[i] };
		fn(cd);
	}
	arena_reset(&scratch_arena);
}

// Replaces one relation by the parsed text and carries the others over; an empty text removes it.
void pkg_set_relation(pkg_t *pkg, pkg_relation rel, std::string_view text)
{
	// Must come before the copy is taken. A copy with rel_pending set would make build_relations
	// enter itself again through pkg_relation_entries.
	if (pkg->rel_pending)
		parse_pending_relations(pkg);
	std::string_view texts[REL_COUNT];
	texts[rel] = text;
	pkg_t copy = *pkg;
	// The file list belongs to the original record alone.
	copy.installed_files = nullptr;
	build_relations(pkg, texts, &copy, rel);
}

// Appends to out without clearing it, which write_relation uses to join entries. The result has
// the form "a (>= 1) | b".
void pkg_compound_depend_to_str(const compound_depend *cd, std::string *out)
{
	for (uint32_t i = 0; i < cd->possibility_count; i++) {
		const depend &d = cd->possibilities[i];
		if (i)
			out->append(" | ");
		out->append(d.pkg->name);
		if (d.constraint != NONE && d.version) {
			out->append(" (");
			out->append(version_constraint_string(d.constraint));
			out->append(" ");
			out->append(d.version);
			out->append(")");
		}
	}
}

// --- versions --------------------------------------------------------------

namespace
{

// Sort weight of a character outside a number. "~" is below the end of the text (0), then come
// letters by their code, then other signs, shifted by 256 to land above all letters: "a" weighs 97
// and "+" 299. A digit weighs 0 like the end, since it ends the non-digit part.
int order(int c)
{
	if (isdigit(c))
		return 0;
	if (isalpha(c))
		return c;
	if (c == '~')
		return -1;
	if (c)
		return c + 256;
	return 0;
}

// Compares by turns a run of non-digits by weight and a run of digits by value, until one differs.
// In "1.10" against "1.9" the parts "1" and "." are equal; then "1" against "9" sets first_diff to
// -8, but the first side has a digit left and so is greater. "1.0~rc1" is less than "1.0" because
// "~" weighs -1 against 0 for the end.
int verrevcmp(const char *a, const char *ae, const char *b, const char *be)
{
	while (a < ae || b < be) {
		int first_diff = 0;
		while ((a < ae && !isdigit(static_cast<unsigned char>(*a))) ||
		       (b < be && !isdigit(static_cast<unsigned char>(*b)))) {
			int ac = a < ae ? order(static_cast<unsigned char>(*a)) : 0;
			int bc = b < be ? order(static_cast<unsigned char>(*b)) : 0;
			if (ac != bc)
				return ac - bc;
			if (a < ae)
				a++;
			if (b < be)
				b++;
		}
		// Leading zeros carry no value: "1.05" equals "1.5".
		while (a < ae && *a == '0')
			a++;
		while (b < be && *b == '0')
			b++;
		while (a < ae && isdigit(static_cast<unsigned char>(*a)) && b < be &&
		       isdigit(static_cast<unsigned char>(*b))) {
			if (!first_diff)
				first_diff = *a - *b;
			a++;
			b++;
		}
		// Without leading zeros the longer run of digits is the larger number, whatever first_diff
		// says, so length is tested first.
		if (a < ae && isdigit(static_cast<unsigned char>(*a)))
			return 1;
		if (b < be && isdigit(static_cast<unsigned char>(*b)))
			return -1;
		if (first_diff)
			return first_diff;
	}
	return 0;
}

// The parts are pointers into the version text, not copies, so the text must outlive them.
struct split_version {
	unsigned long epoch;
	const char *up, *up_end, *rev, *rev_end;
};

split_version split(const char *v)
{
	split_version s{ 0, v, v, v, v };
	if (!v)
		v = "";
	const char *colon = strchr(v, ':');
	const char *start = v;
	if (colon) {
		// A colon ends an epoch only if digits alone precede it: "1:2.3-4" has epoch 1, while in
		// "a:1" or ":1" the colon stays part of the version and the epoch is 0.
		bool digits = colon > v;
		for (const char *p = v; p < colon; p++)
			if (!isdigit(static_cast<unsigned char>(*p)))
				digits = false;
		if (digits) {
			s.epoch = strtoul(v, nullptr, 10);
			start = colon + 1;
		}
	}
	const char *end = start + strlen(start);
	// The last dash splits off the revision, so "1.2-3-r4" gives "1.2-3" and "r4".
	const char *dash = strrchr(start, '-');
	s.up = start;
	if (dash) {
		s.up_end = dash;
		s.rev = dash + 1;
		s.rev_end = end;
	} else {
		// No dash means an empty revision, which verrevcmp finds equal to "0": "1.0" and "1.0-0"
		// are the same version.
		s.up_end = end;
		s.rev = s.rev_end = end;
	}
	return s;
}

} // namespace

// Returns -1, 0 or 1, with null taken as an empty version. The epoch decides before anything else,
// so "1:0.1" is later than "9.9"; the revision counts only between equal upstream parts.
int version_compare(const char *a, const char *b)
{
	split_version x = split(a ? a : "");
	split_version y = split(b ? b : "");
	if (x.epoch != y.epoch)
		return x.epoch > y.epoch ? 1 : -1;
	int r = verrevcmp(x.up, x.up_end, y.up, y.up_end);
	if (r)
		return r > 0 ? 1 : -1;
	r = verrevcmp(x.rev, x.rev_end, y.rev, y.rev_end);
	return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

int pkg_compare_versions(const pkg_t *a, const pkg_t *b)
{
	return version_compare(a->version, b->version);
}

bool version_constraint_satisfied(const char *have, version_constraint c, const char *want)
{
	if (c == NONE)
		return true;
	int r = version_compare(have, want);
	switch (c) {
	case EARLIER: return r < 0;
	case EARLIER_EQUAL: return r <= 0;
	case EQUAL: return r == 0;
	case LATER_EQUAL: return r >= 0;
	case LATER: return r > 0;
	default: return true;
	}
}

const char *version_constraint_string(version_constraint c)
{
	switch (c) {
	case EARLIER: return "<<";
	case EARLIER_EQUAL: return "<=";
	case EQUAL: return "=";
	case LATER_EQUAL: return ">=";
	case LATER: return ">>";
	default: return "";
	}
}

// The single signs include equality: "a (> 1)" accepts 1 and is written back as "a (>= 1)". An
// unknown operator leaves *c untouched, so the caller has to set a default.
bool version_constraint_parse(std::string_view op, version_constraint *c)
{
	static const struct {
		std::string_view s;
		version_constraint c;
	} ops[] = {
		{ "<<", EARLIER }, { "<=", EARLIER_EQUAL }, { "<", EARLIER_EQUAL }, { "=", EQUAL },
		{ "==", EQUAL },   { ">=", LATER_EQUAL },   { ">", LATER_EQUAL },   { ">>", LATER },
	};
	for (const auto &o : ops)
		if (o.s == op) {
			*c = o.c;
			return true;
		}
	return false;
}

bool pkg_satisfies(const pkg_t *pkg, const depend *d)
{
	// The package's own name settles the matter: if its version fails the constraint, its Provides
	// are not consulted.
	if (pkg->parent == d->pkg)
		return version_constraint_satisfied(pkg->version, d->constraint, d->version);
	for (const compound_depend &cd : pkg_relation_entries(pkg, REL_PROVIDES)) {
		for (uint32_t i = 0; i < cd.possibility_count; i++) {
			const depend &p = cd.possibilities[i];
			if (p.pkg != d->pkg)
				continue;
			if (d->constraint == NONE)
				return true;
			// A versioned requirement is met only by a versioned Provides.
			if (p.version &&
			    version_constraint_satisfied(p.version, d->constraint, d->version))
				return true;
		}
	}
	return false;
}

// --- state words -----------------------------------------------------------

namespace
{

const struct {
	const char *s;
	pkg_state_want v;
} want_words[] = {
	{ "unknown", SW_UNKNOWN },
	{ "install", SW_INSTALL },
	{ "deinstall", SW_DEINSTALL },
	{ "purge", SW_PURGE },
};
const struct {
	const char *s;
	pkg_state_status v;
} status_words[] = {
	{ "not-installed", SS_NOT_INSTALLED },       { "unpacked", SS_UNPACKED },
	{ "half-configured", SS_HALF_CONFIGURED },   { "installed", SS_INSTALLED },
	{ "half-installed", SS_HALF_INSTALLED },     { "config-files", SS_CONFIG_FILES },
	{ "post-inst-failed", SS_POST_INST_FAILED }, { "removal-failed", SS_REMOVAL_FAILED },
};
const struct {
	const char *s;
	uint32_t v;
} flag_words[] = {
	{ "ok", SF_OK },
	{ "reinstreq", SF_REINSTREQ },
	{ "hold", SF_HOLD },
	{ "replace", SF_REPLACE },
	{ "noprune", SF_NOPRUNE },
	{ "prefer", SF_PREFER },
	{ "obsolete", SF_OBSOLETE },
	{ "user", SF_USER },
};

} // namespace

const char *pkg_state_want_to_str(pkg_state_want w)
{
	for (const auto &x : want_words)
		if (x.v == w)
			return x.s;
	return "unknown";
}

const char *pkg_state_status_to_str(pkg_state_status s)
{
	for (const auto &x : status_words)
		if (x.v == s)
			return x.s;
	return "not-installed";
}

// Leaves *flag untouched when the word is unknown.
bool pkg_state_flag_from_str(std::string_view word, uint32_t *flag)
{
	for (const auto &x : flag_words)
		if (word == x.s) {
			*flag = x.v;
			return true;
		}
	return false;
}

void pkg_state_flag_to_str(uint32_t flags, char *buf, size_t len)
{
	std::string s;
	// Flags outside this mask belong to the running command and are not written out.
	flags &= SF_NONVOLATILE_FLAGS;
	// A word of value 0 has no bit to test and is skipped. When no word applies "ok" takes the
	// place, because pkg_parse_status_field refuses a line with fewer than three words.
	for (const auto &x : flag_words)
		if (x.v && (flags & x.v)) {
			if (!s.empty())
				s += ',';
			s += x.s;
		}
	if (s.empty())
		s = "ok";
	snprintf(buf, len, "%s", s.c_str());
}

// Expects exactly three words, want, flags and status, as in "install user,hold installed".
// Results are gathered in locals and stored at the very end, so a refused text leaves the record
// unchanged.
bool pkg_parse_status_field(pkg_t *pkg, std::string_view text)
{
	std::string_view words[3];
	size_t n = 0;
	size_t i = 0;
	while (i < text.size() && n < 4) {
		while (i < text.size() && is_blank(text[i]))
			i++;
		size_t s = i;
		while (i < text.size() && !is_blank(text[i]))
			i++;
		if (i > s) {
			if (n == 3)
				return false;
			words[n++] = text.substr(s, i - s);
		}
	}
	if (n != 3)
		return false;
	pkg_state_want want = SW_UNKNOWN;
	bool ok = false;
	for (const auto &x : want_words)
		if (words[0] == x.s) {
			want = x.v;
			ok = true;
		}
	if (!ok)
		return false;
	uint32_t flags = 0;
	std::string_view f = words[1];
	while (!f.empty()) {
		size_t c = f.find(',');
		std::string_view w = f.substr(0, c);
		uint32_t v;
		// One unknown flag, or an empty one as in "user,,hold", refuses the whole field.
		if (!pkg_state_flag_from_str(w, &v))
			return false;
		flags |= v;
		f = c == std::string_view::npos ? std::string_view() : f.substr(c + 1);
	}
	pkg_state_status st = SS_NOT_INSTALLED;
	ok = false;
	for (const auto &x : status_words)
		if (words[2] == x.s) {
			st = x.v;
			ok = true;
		}
	if (!ok)
		return false;
	pkg->state_want = want;
	// Flags that are not part of the written form survive a new Status line.
	pkg->state_flag = (pkg->state_flag & ~SF_NONVOLATILE_FLAGS) | flags;
	pkg->state_status = st;
	return true;
}

// --- control-file parsing ----------------------------------------------------

namespace
{

enum field_id : uint8_t {
	F_PACKAGE,
	F_VERSION,
	F_ARCHITECTURE,
	F_DEPENDS,
	F_PRE_DEPENDS,
	F_RECOMMENDS,
	F_SUGGESTS,
	F_PROVIDES,
	F_REPLACES,
	F_CONFLICTS,
	F_ESSENTIAL,
	F_SECTION,
	F_MAINTAINER,
	F_SIZE,
	F_INSTALLED_SIZE,
	F_FILENAME,
	F_MD5SUM,
	F_SHA256SUM,
	F_DESCRIPTION,
	F_SOURCE,
	F_STATUS,
	F_CONFFILES,
	F_INSTALLED_TIME,
	F_AUTO_INSTALLED,
	F_ABIVERSION,
	F_PRIORITY,
	F_OTHER,
};

struct field_desc {
	std::string_view name;
	field_id id;
	// Bit in a field mask; a set bit means the field is to be skipped, not read.
	uint32_t mask;
};

// A new name must be shorter than 16 characters, as lookup_field does not search for longer ones.
// A new field also needs its case in pkg_parse_stanza, or in is_detail and fill_detail, else its
// value is dropped.
constexpr field_desc fields[] = {
	{ "Package", F_PACKAGE, PFM_PACKAGE },
	{ "Version", F_VERSION, PFM_VERSION },
	{ "Architecture", F_ARCHITECTURE, PFM_ARCHITECTURE },
	{ "Depends", F_DEPENDS, PFM_DEPENDS },
	{ "Pre-Depends", F_PRE_DEPENDS, PFM_PRE_DEPENDS },
	{ "Recommends", F_RECOMMENDS, PFM_RECOMMENDS },
	{ "Suggests", F_SUGGESTS, PFM_SUGGESTS },
	{ "Provides", F_PROVIDES, PFM_PROVIDES },
	{ "Replaces", F_REPLACES, PFM_REPLACES },
	{ "Conflicts", F_CONFLICTS, PFM_CONFLICTS },
	{ "Essential", F_ESSENTIAL, PFM_ESSENTIAL },
	{ "Section", F_SECTION, PFM_SECTION },
	{ "Maintainer", F_MAINTAINER, PFM_MAINTAINER },
	{ "Size", F_SIZE, PFM_SIZE },
	{ "Installed-Size", F_INSTALLED_SIZE, PFM_INSTALLED_SIZE },
	{ "Filename", F_FILENAME, PFM_FILENAME },
	{ "MD5Sum", F_MD5SUM, PFM_MD5SUM },
	{ "SHA256sum", F_SHA256SUM, PFM_SHA256SUM },
	{ "Description", F_DESCRIPTION, PFM_DESCRIPTION },
	{ "Source", F_SOURCE, PFM_SOURCE },
	{ "Status", F_STATUS, PFM_STATUS },
	{ "Conffiles", F_CONFFILES, PFM_CONFFILES },
	{ "Installed-Time", F_INSTALLED_TIME, PFM_INSTALLED_TIME },
	{ "Auto-Installed", F_AUTO_INSTALLED, PFM_AUTO_INSTALLED },
	{ "ABIVersion", F_ABIVERSION, PFM_ABIVERSION },
	{ "Priority", F_PRIORITY, PFM_PRIORITY },
};

// Stands for all unknown names, so one mask bit drops them together. Its own name is empty; the
// real one comes from the field being read.
const field_desc other_field{ "", F_OTHER, PFM_OTHER };

// Field names are ASCII: case is folded by hand, not by the locale.
inline bool ascii_iequal(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		unsigned char x = static_cast<unsigned char>(a[i]),
		              y = static_cast<unsigned char>(b[i]);
		// Setting bit 0x20 folds letters but also joins unrelated characters, such as carriage
		// return (0x0d) and "-" (0x2d). Unequal bytes therefore match only if the folded value is
		// a letter; the cast turns values below "a" into numbers above 25.
		if (x != y &&
		    ((x | 0x20) != (y | 0x20) || static_cast<unsigned char>((x | 0x20) - 'a') > 25))
			return false;
	}
	return true;
}

// The known fields by name length, so that a name is compared with the
// few of its length only.
struct field_by_length {
	// Names of length n are at order[first[n]] and the count[n] - 1 places after it, as indexes
	// into fields. "Size" is the one name shorter than six characters, so first[4] is 0 and
	// count[4] is 1; the three names of six, MD5Sum, Source and Status, follow with first[6] at 1.
	uint8_t first[16] = {};
	uint8_t count[16] = {};
	uint8_t order[std::size(fields)] = {};
};

// Evaluated at compile time, so a change to fields carries over by itself.
constexpr field_by_length make_field_by_length()
{
	field_by_length t;
	uint8_t n = 0;
	for (size_t len = 0; len < 16; len++) {
		t.first[len] = n;
		for (size_t i = 0; i < std::size(fields); i++)
			if (fields[i].name.size() == len)
				t.order[n++] = static_cast<uint8_t>(i);
		t.count[len] = static_cast<uint8_t>(n - t.first[len]);
	}
	return t;
}

constexpr field_by_length field_lengths = make_field_by_length();
// Indexes and counts are held in uint8_t.
static_assert(std::size(fields) <= 255);

const field_desc &lookup_field(std::string_view name)
{
	if (name.empty() || name.size() >= 16)
		return other_field;
	const uint8_t *idx = field_lengths.order + field_lengths.first[name.size()];
	for (uint8_t k = 0; k < field_lengths.count[name.size()]; k++) {
		const field_desc &f = fields[idx[k]];
		if (ascii_iequal(f.name.data(), name.data(), name.size()))
			return f;
	}
	return other_field;
}

// Tells the fields kept in pkg_details from those in the record itself. pkg_parse_stanza passes
// over the former unless asked for details, and pkg_get_details reads them later.
bool is_detail(field_id id)
{
	switch (id) {
	case F_SECTION:
	case F_MAINTAINER:
	case F_INSTALLED_SIZE:
	case F_FILENAME:
	case F_MD5SUM:
	case F_SHA256SUM:
	case F_DESCRIPTION:
	case F_SOURCE:
	case F_CONFFILES:
	case F_PRIORITY:
	case F_OTHER: return true;
	default: return false;
	}
}

// Reads leading digits and stops at the first other character: "12 kB" gives 12, and an empty or
// non-numeric value gives 0.
unsigned long parse_ulong(std::string_view v)
{
	unsigned long n = 0;
	for (char c : v) {
		if (c < '0' || c > '9')
			break;
		n = n * 10 + (c - '0');
	}
	return n;
}

bool is_yes(std::string_view v)
{
	return v.size() == 3 && strncasecmp(v.data(), "yes", 3) == 0;
}

// Stores one detail field, copying its text into the current arena. A repeated field replaces the
// earlier value, except unknown ones, which are all kept in the order they came.
void fill_detail(pkg_details *d, const field_desc &f, const pkg_field_view &fv)
{
	switch (f.id) {
	case F_SECTION: d->section = pkg_arena_strdup(fv.value); break;
	case F_MAINTAINER: d->maintainer = pkg_arena_strdup(fv.value); break;
	case F_PRIORITY: d->priority = pkg_arena_strdup(fv.value); break;
	case F_INSTALLED_SIZE:
		d->installed_size = parse_ulong(fv.value);
		d->have_installed_size = 1;
		break;
	case F_FILENAME: d->filename = pkg_arena_strdup(fv.value); break;
	case F_MD5SUM: d->md5sum = pkg_arena_strdup(fv.value); break;
	case F_SHA256SUM: d->sha256sum = pkg_arena_strdup(fv.value); break;
	case F_DESCRIPTION: d->description = pkg_arena_strdup(fv.value); break;
	case F_SOURCE: d->source = pkg_arena_strdup(fv.value); break;
	case F_CONFFILES: {
		d->conffiles.clear();
		std::string_view v = fv.value;
		while (!v.empty()) {
			// Takes one line at a time as a path and an optional checksum, separated by blanks.
			// Blank lines are skipped, including the empty rest of the "Conffiles:" line, and
			// words after the second are ignored. A line without a checksum stores null for it.
			size_t nl = v.find('\n');
			std::string_view line = v.substr(0, nl);
			v = nl == std::string_view::npos ? std::string_view() : v.substr(nl + 1);
			size_t s = 0;
			while (s < line.size() && is_blank(line[s]))
				s++;
			size_t e = s;
			while (e < line.size() && !is_blank(line[e]))
				e++;
			if (e == s)
				continue;
			std::string_view path = line.substr(s, e - s);
			while (e < line.size() && is_blank(line[e]))
				e++;
			size_t ce = e;
			while (ce < line.size() && !is_blank(line[ce]))
				ce++;
			std::string_view sum = line.substr(e, ce - e);
			d->conffiles.push_back({ pkg_arena_strdup(path),
			                         sum.empty() ? nullptr : pkg_arena_strdup(sum) });
		}
		break;
	}
	case F_OTHER:
		d->extra.push_back({ pkg_arena_strdup(fv.name), pkg_arena_strdup(fv.value) });
		break;
	default: break;
	}
}

} // namespace

// Fills pkg from one stanza, leaving out fields whose bit is set in mask. Returns false when no
// usable Package field was seen, by which time other members may already be filled. The first
// non-empty Package counts, whereas for other single-valued fields the last one does. Relation
// texts are only noted in the loop and parsed after it, because build_relations lays out all
// relations in one go.
bool pkg_parse_stanza(pkg_t *pkg, std::string_view stanza, uint32_t mask, unsigned parse_flags)
{
	// Within this function the name is a flag and hides the list of details objects declared at
	// the top.
	bool all_details = parse_flags & PKG_PARSE_DETAILS;
	bool parse_relations = parse_flags & PKG_PARSE_RELATIONS;
	std::string_view rel_text[REL_COUNT];
	bool have_name = false;
	pkg_details *d = nullptr;
	pkg_foreach_field(
	        stanza,
	        [&](const pkg_field_view &fv) {
		        const field_desc &f = lookup_field(fv.name);
		        if (f.mask & mask)
			        return true;
		        if (is_detail(f.id)) {
			        if (all_details) {
				        if (!d)
					        d = pkg->details ? pkg->details
					                         : (pkg->details = details_new());
				        fill_detail(d, f, fv);
			        }
			        return true;
		        }
		        switch (f.id) {
		        case F_PACKAGE:
			        if (!have_name && !fv.value.empty()) {
				        pkg->name = pkg_arena_strdup(fv.value);
				        have_name = true;
			        }
			        break;
		        case F_VERSION: pkg->version = pkg_arena_strdup(fv.value); break;
		        case F_ARCHITECTURE:
			        pkg->architecture = pkg_arena_intern_few(fv.value);
			        break;
		        case F_DEPENDS: rel_text[REL_DEPENDS] = fv.value; break;
		        case F_PRE_DEPENDS: rel_text[REL_PRE_DEPENDS] = fv.value; break;
		        case F_RECOMMENDS: rel_text[REL_RECOMMENDS] = fv.value; break;
		        case F_SUGGESTS: rel_text[REL_SUGGESTS] = fv.value; break;
		        case F_PROVIDES: rel_text[REL_PROVIDES] = fv.value; break;
		        case F_REPLACES: rel_text[REL_REPLACES] = fv.value; break;
		        case F_CONFLICTS: rel_text[REL_CONFLICTS] = fv.value; break;
		        case F_ESSENTIAL: pkg->essential = is_yes(fv.value); break;
		        case F_SIZE:
			        pkg->size = parse_ulong(fv.value);
			        pkg->have_size = 1;
			        break;
		        // The result is not looked at: a malformed Status leaves the state the record had
		        // and does not reject the stanza.
		        case F_STATUS: pkg_parse_status_field(pkg, fv.value); break;
		        case F_INSTALLED_TIME:
			        pkg->installed_time = static_cast<long>(parse_ulong(fv.value));
			        break;
		        case F_AUTO_INSTALLED: pkg->auto_installed = is_yes(fv.value); break;
		        case F_ABIVERSION: pkg->abi_version = pkg_arena_strdup(fv.value); break;
		        default: break;
		        }
		        return true;
	        },
	        nullptr);
	if (!have_name)
		return false;
	// Even an empty details object matters here, as its presence keeps pkg_get_details from
	// reading the index.
	if (all_details && !pkg->details)
		pkg->details = details_new();
	// Provides is parsed at once so that pkg_satisfies can judge a record without touching the
	// index. The others set rel_pending if they have text, and can be resolved only once the
	// record's details_file, offset and length are set. This flag wins over PKG_PARSE_RELATIONS.
	if (parse_flags & PKG_PARSE_LAZY_RELATIONS) {
		std::string_view provides_only[REL_COUNT];
		provides_only[REL_PROVIDES] = rel_text[REL_PROVIDES];
		build_relations(pkg, provides_only, nullptr, REL_COUNT);
		for (int r = 0; r < REL_COUNT; r++)
			if (r != REL_PROVIDES && !rel_text[r].empty())
				pkg->rel_pending = 1;
	} else if (parse_relations) {
		build_relations(pkg, rel_text, nullptr, REL_COUNT);
	}
	return true;
}

// Finds the relation texts of a stanza without parsing them. The results are views into the
// stanza, which must stay in place while they are used. Relations with no field keep the empty
// view the caller passed in.
static void relation_texts(std::string_view stanza, std::string_view *texts)
{
	pkg_foreach_field(
	        stanza,
	        [&](const pkg_field_view &fv) {
		        const field_desc &f = lookup_field(fv.name);
		        if (f.mask & conf->field_mask)
			        return true;
		        switch (f.id) {
		        case F_DEPENDS: texts[REL_DEPENDS] = fv.value; break;
		        case F_PRE_DEPENDS: texts[REL_PRE_DEPENDS] = fv.value; break;
		        case F_RECOMMENDS: texts[REL_RECOMMENDS] = fv.value; break;
		        case F_SUGGESTS: texts[REL_SUGGESTS] = fv.value; break;
		        case F_PROVIDES: texts[REL_PROVIDES] = fv.value; break;
		        case F_REPLACES: texts[REL_REPLACES] = fv.value; break;
		        case F_CONFLICTS: texts[REL_CONFLICTS] = fv.value; break;
		        default: break;
		        }
		        return true;
	        },
	        nullptr);
}

// Adds the detail fields of a stanza to d and ignores the rest, so the record's version, state and
// relations stay as they are.
void pkg_parse_details(pkg_t *pkg, pkg_details *d, std::string_view stanza, uint32_t mask)
{
	(void)pkg;
	pkg_foreach_field(
	        stanza,
	        [&](const pkg_field_view &fv) {
		        const field_desc &f = lookup_field(fv.name);
		        if (!(f.mask & mask) && is_detail(f.id))
			        fill_detail(d, f, fv);
		        return true;
	        },
	        nullptr);
}

// Returns the details, reading them from the index on the first call; the result is not null. The
// new object is attached before the read, so if that fails the details stay empty and later calls
// do not try again.
pkg_details *pkg_get_details(pkg_t *pkg)
{
	pkg_details *d = pkg->details;
	if (!d) {
		d = details_new();
		pkg->details = d;
		if (pkg->details_file) {
			std::string text;
			if (pkg_feed_file_read(pkg->details_file, pkg->details_offset,
			                       pkg->details_length, &text))
				pkg_parse_details(pkg, d, text, conf->field_mask);
		}
	}
	if (pkg->feed_twin && !pkg->details_merged) {
		// Set before the call for the twin, so two records that name each other as twins do not
		// recurse without end.
		pkg->details_merged = 1;
		if (!pkg->have_size) {
			pkg->size = pkg->feed_twin->size;
			pkg->have_size = pkg->feed_twin->have_size;
		}
		// An installed package shows what its feed says of it where its
		// status record says nothing.
		pkg_details *t = pkg_get_details(pkg->feed_twin);
		// Only the pointer is taken over; both records share the text. Conffiles and unknown
		// fields are not merged, so those come from the record's own stanza.
		if (!d->description)
			d->description = t->description;
		if (!d->section)
			d->section = t->section;
		if (!d->maintainer)
			d->maintainer = t->maintainer;
		if (!d->priority)
			d->priority = t->priority;
		if (!d->filename)
			d->filename = t->filename;
		if (!d->md5sum)
			d->md5sum = t->md5sum;
		if (!d->sha256sum)
			d->sha256sum = t->sha256sum;
		if (!d->source)
			d->source = t->source;
		if (!d->have_installed_size) {
			d->installed_size = t->installed_size;
			d->have_installed_size = t->have_installed_size;
		}
	}
	return d;
}

// --- writing -------------------------------------------------------------------

namespace
{

// Writes the relation from its parsed form, so the line can differ from the one read: "python3:any
// (> 3)" comes out as "python3 (>= 3)". An empty relation gets no line.
void write_relation(FILE *fp, const pkg_t *pkg, pkg_relation rel, const char *field)
{
	auto entries = pkg_relation_entries(pkg, rel);
	if (entries.empty())
		return;
	std::string s;
	for (size_t i = 0; i < entries.size(); i++) {
		if (i)
			s += ", ";
		pkg_compound_depend_to_str(&entries[i], &s);
	}
	fprintf(fp, "%s: %s\n", field, s.c_str());
}

} // namespace

void pkg_write_fields(FILE *fp, pkg_t *pkg, pkg_format form)
{
	// May read the index and merge in the feed's values, so a written status record can hold
	// fields that its own stanza lacked.
	pkg_details *d = pkg_get_details(pkg);
	// A status record keeps every field the record holds, except those the
	// command's field mask leaves out.
	uint32_t drop = form == PKG_FORMAT_STATUS ? conf->field_mask : 0;
	auto keep = [drop](uint32_t bit) { return !(drop & bit); };
	fprintf(fp, "Package: %s\n", pkg->name);
	if (pkg->version && *pkg->version)
		fprintf(fp, "Version: %s\n", pkg->version);
	write_relation(fp, pkg, REL_DEPENDS, "Depends");
	write_relation(fp, pkg, REL_PRE_DEPENDS, "Pre-Depends");
	write_relation(fp, pkg, REL_RECOMMENDS, "Recommends");
	write_relation(fp, pkg, REL_SUGGESTS, "Suggests");
	write_relation(fp, pkg, REL_PROVIDES, "Provides");
	write_relation(fp, pkg, REL_REPLACES, "Replaces");
	write_relation(fp, pkg, REL_CONFLICTS, "Conflicts");
	// Room to spare: all flag words joined by commas take 54 characters.
	char flags[128];
	pkg_state_flag_to_str(pkg->state_flag, flags, sizeof(flags));
	fprintf(fp, "Status: %s %s %s\n", pkg_state_want_to_str(pkg->state_want), flags,
	        pkg_state_status_to_str(pkg->state_status));
	if (d->section && keep(PFM_SECTION))
		fprintf(fp, "Section: %s\n", d->section);
	if (pkg->essential)
		fprintf(fp, "Essential: yes\n");
	if (pkg->architecture)
		fprintf(fp, "Architecture: %s\n", pkg->architecture);
	if (d->maintainer && keep(PFM_MAINTAINER))
		fprintf(fp, "Maintainer: %s\n", d->maintainer);
	if (d->priority && keep(PFM_PRIORITY))
		fprintf(fp, "Priority: %s\n", d->priority);
	if (d->md5sum && keep(PFM_MD5SUM))
		fprintf(fp, "MD5Sum: %s\n", d->md5sum);
	if (pkg->have_size && keep(PFM_SIZE))
		fprintf(fp, "Size: %lu\n", pkg->size);
	if (d->filename && keep(PFM_FILENAME))
		fprintf(fp, "Filename: %s\n", d->filename);
	// The leading space on each line marks it as a continuation of the field, and fill_detail
	// strips it again on reading. No mask bit is tested here.
	if (!d->conffiles.empty()) {
		fprintf(fp, "Conffiles:\n");
		for (const conffile &cf : d->conffiles)
			fprintf(fp, " %s %s\n", cf.name, cf.value ? cf.value : "");
	}
	if (d->source && keep(PFM_SOURCE))
		fprintf(fp, "Source: %s\n", d->source);
	if (d->description && keep(PFM_DESCRIPTION))
		fprintf(fp, "Description: %s\n", d->description);
	if (d->have_installed_size && keep(PFM_INSTALLED_SIZE))
		fprintf(fp, "Installed-Size: %lu\n", d->installed_size);
	// Zero means that no time is known, so the line is left out.
	if (pkg->installed_time)
		fprintf(fp, "Installed-Time: %ld\n", pkg->installed_time);
	if (pkg->auto_installed)
		fprintf(fp, "Auto-Installed: yes\n");
	if (d->sha256sum && keep(PFM_SHA256SUM))
		fprintf(fp, "SHA256sum: %s\n", d->sha256sum);
	if (pkg->abi_version)
		fprintf(fp, "ABIVersion: %s\n", pkg->abi_version);
	if (keep(PFM_OTHER))
		for (const pkg_extra_field &e : d->extra)
			fprintf(fp, "%s: %s\n", e.name, e.value);
}
