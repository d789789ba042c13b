/*
 * Holds the in-memory package index and fills it from feed indexes and status files. Text is split
 * into stanzas at empty lines, and each parsed record goes either to a caller's callback or
 * through pkg_hash_insert_pkg into the abstract record of its name, which also lists the packages
 * that provide the name. Lookups start from that abstract record and choose among its packages.
 * The state is file-wide: pkg_hash_init creates it and pkg_hash_deinit tears it down, after which
 * record pointers obtained earlier must not be used.
 */
#include "pkg_hash.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "opkg_conf.h"
#include "pkg_extract.h"
#include "pkg_status.h"
#include "xfuncs.h"

// --- generic index -------------------------------------------------------------

void hash_table_init(hash_table *t, const char *name, size_t n_buckets)
{
	t->name = name;
	// A request for zero buckets becomes one, so a bucket number can always be formed.
	t->n_buckets = n_buckets ? n_buckets : 1;
	t->n_elements = 0;
	t->buckets.assign(t->n_buckets, {});
}

void hash_table_deinit(hash_table *t)
{
	t->buckets.clear();
	t->buckets.shrink_to_fit();
	t->n_elements = 0;
}

void hash_table_print_stats(const hash_table *t)
{
	size_t used = 0, max_chain = 0;
	for (const auto &b : t->buckets) {
		if (!b.empty())
			used++;
		max_chain = std::max(max_chain, b.size());
	}
	printf("hash_table[%s] n_buckets=%zu n_elements=%zu max_conflicts=%zu n_used_buckets=%zu\n",
	       t->name ? t->name : "", t->n_buckets, t->n_elements, max_chain, used);
}

// --- package index ---------------------------------------------------------------

struct pkg_feed_file {
	char *path;
	int fd;           // -1 when the text is held in memory
	std::string text; // decompressed index
};

namespace
{

// Open-addressing index of the abstract records by name.
struct abstract_table {
	std::vector<abstract_pkg *> slots; // power-of-two size
	// The full hash of each slot's name. It settles a mismatch without a string compare, and grow
	// can place records without hashing names again.
	std::vector<uint32_t> hashes;
	size_t count = 0;

	static uint32_t hash_of(std::string_view s)
	{
		// Folds the upper half into the lower, so the 32 bits kept depend on the whole value where
		// the hash is 64 bits wide.
		uint64_t h = std::hash<std::string_view>{}(s);
		return static_cast<uint32_t>(h ^ (h >> 32));
	}

	explicit abstract_table(size_t n) : slots(n), hashes(n) {}

	// Linear probing: returns the slot that holds name, or else the empty slot where it belongs.
	// The loop ends only because the table keeps an empty slot, which ensure_abstract_pkg_by_name
	// sees to by growing early.
	size_t find_slot(std::string_view name, uint32_t h) const
	{
		// The mask works only for a power-of-two size: 1024 slots give mask 1023.
		size_t mask = slots.size() - 1;
		size_t i = h & mask;
		while (slots[i]) {
			if (hashes[i] == h && slots[i]->name_len == name.size() &&
			    memcmp(slots[i]->name, name.data(), name.size()) == 0)
				return i;
			i = (i + 1) & mask;
		}
		return i;
	}

	// Doubles the table and places each record anew, because the wider mask changes where records
	// belong. Slot numbers found before the call are stale afterwards.
	void grow()
	{
		std::vector<abstract_pkg *> old_slots(slots.size() * 2);
		std::vector<uint32_t> old_hashes(hashes.size() * 2);
		// The new, larger vectors are created under the old_ names; after the swaps those names
		// hold the previous contents.
		old_slots.swap(slots);
		old_hashes.swap(hashes);
		size_t mask = slots.size() - 1;
		for (size_t k = 0; k < old_slots.size(); k++) {
			if (!old_slots[k])
				continue;
			size_t i = old_hashes[k] & mask;
			while (slots[i])
				i = (i + 1) & mask;
			slots[i] = old_slots[k];
			hashes[i] = old_hashes[k];
		}
	}
};

abstract_table *abstract_index;
// Keeps the order in which names were first seen, so walks over the index do not depend on
// hashing.
std::vector<abstract_pkg *> *abstract_list;
std::vector<pkg_feed_file *> feed_files;
// Built on the first pkg_arch_priority call, so conf->arch_list must be complete by then; later
// additions are not seen until pkg_hash_deinit drops the map.
std::unordered_map<std::string, int> *arch_prio;

} // namespace

void pkg_hash_init(void)
{
	// Tearing down first makes a repeated init start empty without leaking the previous index.
	pkg_hash_deinit();
	abstract_index = new abstract_table(1024);
	abstract_list = new std::vector<abstract_pkg *>();
	opkg_state_changed = 0;
}

void pkg_hash_deinit(void)
{
	// Abstract records were built in arena memory by placement new, so delete does not fit. Their
	// destructors run by hand to free the vectors inside, and must do so before pkg_arena_release
	// takes the memory away.
	if (abstract_list)
		for (abstract_pkg *ab : *abstract_list)
			ab->~abstract_pkg();
	delete abstract_index;
	abstract_index = nullptr;
	delete abstract_list;
	abstract_list = nullptr;
	// Feed records point at these files through details_file, so their details cannot be read
	// again after this.
	for (pkg_feed_file *f : feed_files) {
		if (f->fd >= 0)
			close(f->fd);
		free(f->path);
		delete f;
	}
	feed_files.clear();
	delete arch_prio;
	arch_prio = nullptr;
	pkg_release_all();
	pkg_arena_release();
}

void pkg_hash_print_stats(void)
{
	if (!abstract_index)
		return;
	size_t n_pkgs = 0;
	for (abstract_pkg *ab : *abstract_list)
		n_pkgs += ab->pkgs.size();
	printf("hash_table[%s] n_buckets=%zu n_elements=%zu\n", "pkg-hash",
	       abstract_index->slots.size(), abstract_index->count);
	printf("pkg-hash: %zu package records, %zu bytes of package text\n", n_pkgs,
	       pkg_arena_bytes());
}

abstract_pkg *abstract_pkg_fetch_by_name(std::string_view name)
{
	if (!abstract_index)
		return nullptr;
	// An unknown name ends at an empty slot, whose null is the answer; nothing is created.
	size_t i = abstract_index->find_slot(name, abstract_table::hash_of(name));
	return abstract_index->slots[i];
}

abstract_pkg *ensure_abstract_pkg_by_name(std::string_view name)
{
	if (!abstract_index)
		pkg_hash_init();
	uint32_t h = abstract_table::hash_of(name);
	size_t i = abstract_index->find_slot(name, h);
	if (abstract_index->slots[i])
		return abstract_index->slots[i];
	// Grows before the table would pass three quarters full: with 1024 slots the 769th name does
	// it, as 769 * 4 = 3076 exceeds 3072. The slot is then looked up again because grow has moved
	// the records.
	if ((abstract_index->count + 1) * 4 > abstract_index->slots.size() * 3) {
		abstract_index->grow();
		i = abstract_index->find_slot(name, h);
	}
	// The view may point into a read buffer that is soon overwritten, so the record needs its own
	// copy of the name.
	const char *copy = pkg_arena_strndup(name.data(), name.size());
	// Abstract records must outlive scratch use of the arena.
	void *mem = pkg_arena_alloc(sizeof(abstract_pkg));
	auto *ab = new (mem) abstract_pkg();
	ab->name = copy;
	ab->name_len = name.size();
	abstract_index->slots[i] = ab;
	abstract_index->hashes[i] = h;
	abstract_index->count++;
	abstract_list->push_back(ab);
	return ab;
}

const std::vector<abstract_pkg *> &pkg_hash_abstracts(void)
{
	// Lets callers loop over the result before init or after deinit without a null test.
	static const std::vector<abstract_pkg *> empty;
	return abstract_list ? *abstract_list : empty;
}

// Returns 0 for a null or unlisted architecture, which best_of takes as not eligible. When the
// configuration lists an architecture twice, the first entry counts.
int pkg_arch_priority(const char *arch)
{
	if (!arch)
		return 0;
	if (!arch_prio) {
		arch_prio = new std::unordered_map<std::string, int>();
		for (nv_pair *nv : conf->arch_list)
			if (!arch_prio->count(nv->name))
				(*arch_prio)[nv->name] = atoi(nv->value);
	}
	auto it = arch_prio->find(arch);
	return it == arch_prio->end() ? 0 : it->second;
}

namespace
{

// Compares version text, not version order, so "1.0" and "1.00" are different packages here. A
// missing architecture equals an empty one. The name is left out because the caller compares only
// records of one abstract package.
bool same_pkg(const pkg_t *a, const pkg_t *b)
{
	return strcmp(a->version, b->version) == 0 &&
	       strcmp(a->architecture ? a->architecture : "",
	              b->architecture ? b->architecture : "") == 0;
}

void replace_in(std::vector<pkg_t *> &v, pkg_t *from, pkg_t *to)
{
	for (pkg_t *&p : v)
		if (p == from)
			p = to;
}

} // namespace

// Files pkg under its name, merging it with an equal record already there. Returns pkg when it is
// now listed, or null when an existing record stands for it; a feed record that got null may still
// be in use as that record's feed_twin.
pkg_t *pkg_hash_insert_pkg(pkg_t *pkg)
{
	abstract_pkg *ab = pkg->parent ? pkg->parent : ensure_abstract_pkg_by_name(pkg->name);
	pkg->parent = ab;
	pkg->name = ab->name;
	pkg->arch_priority = pkg_arch_priority(pkg->architecture);

	for (pkg_t *&old : ab->pkgs) {
		if (!same_pkg(old, pkg))
			continue;
		if (pkg->dest && !old->dest) {
			// The installed record stands for the feed's one from now on.
			pkg->feed_twin = old;
			if (!pkg->src)
				pkg->src = old->src;
			// Whatever listed the feed record as a provider now lists the installed one, at the
			// same position.
			for (const compound_depend &cd : pkg_relation_entries(old, REL_PROVIDES))
				for (uint32_t i = 0; i < cd.possibility_count; i++)
					replace_in(cd.possibilities[i].pkg->provided_by, old, pkg);
			// old is a reference into ab->pkgs, so this puts pkg in the feed record's place. It
			// must follow the loop above, which still reads the feed record's provides.
			old = pkg;
			// The installed record may provide names that the feed's does not. The whole list is
			// searched, since the replacement above can have put pkg anywhere in it.
			for (const compound_depend &cd : pkg_relation_entries(pkg, REL_PROVIDES))
				for (uint32_t i = 0; i < cd.possibility_count; i++) {
					auto &pb = cd.possibilities[i].pkg->provided_by;
					if (std::find(pb.begin(), pb.end(), pkg) == pb.end())
						pb.push_back(pkg);
				}
			return pkg;
		}
		// The installed record stays, and the feed only adds what it lacks: the first feed seen
		// gives the twin, and src is filled only when empty.
		if (!pkg->dest && old->dest) {
			if (!old->feed_twin)
				old->feed_twin = pkg;
			if (!old->src)
				old->src = pkg->src;
			return nullptr;
		}
		if (!pkg->dest && !old->dest)
			return nullptr; // the same package from a second feed
		if (pkg->dest == old->dest)
			return nullptr; // listed twice in one status file
	}
	// Reached by a new version or architecture, and also by the same package installed in another
	// dest, which keeps an entry of its own.
	ab->pkgs.push_back(pkg);
	for (const compound_depend &cd : pkg_relation_entries(pkg, REL_PROVIDES))
		for (uint32_t i = 0; i < cd.possibility_count; i++) {
			auto &pb = cd.possibilities[i].pkg->provided_by;
			// A package that lists one provided name twice would append itself twice in a row;
			// looking at the last entry prevents that.
			if (pb.empty() || pb.back() != pkg)
				pb.push_back(pkg);
		}
	return pkg;
}

// Appends to out without clearing it, so a caller can gather several results in one vector.
void pkg_hash_fetch_available(std::vector<pkg_t *> *out)
{
	for (abstract_pkg *ab : pkg_hash_abstracts())
		for (pkg_t *p : ab->pkgs)
			out->push_back(p);
}

void pkg_hash_fetch_all_installed(std::vector<pkg_t *> *out)
{
	for (abstract_pkg *ab : pkg_hash_abstracts())
		for (pkg_t *p : ab->pkgs)
			if (p->dest && pkg_is_installed(p))
				out->push_back(p);
}

pkg_t *pkg_hash_fetch_installed_by_name(std::string_view name)
{
	abstract_pkg *ab = abstract_pkg_fetch_by_name(name);
	if (!ab)
		return nullptr;
	for (pkg_t *p : ab->pkgs)
		if (p->dest && pkg_is_installed(p))
			return p;
	return nullptr;
}

pkg_t *pkg_hash_fetch_installed_by_name_dest(std::string_view name, pkg_dest *dest)
{
	abstract_pkg *ab = abstract_pkg_fetch_by_name(name);
	if (!ab)
		return nullptr;
	for (pkg_t *p : ab->pkgs)
		if (p->dest == dest && pkg_is_installed(p))
			return p;
	return nullptr;
}

namespace
{

// Architecture priority decides first and version only between equals: version 1.0 at priority 10
// beats 2.0 at priority 5. Records at priority 0 or below are passed over, a full tie keeps the
// earlier record, and null means none was eligible.
pkg_t *best_of(const std::vector<pkg_t *> &v)
{
	pkg_t *best = nullptr;
	for (pkg_t *p : v) {
		if (p->arch_priority <= 0)
			continue;
		if (!best || p->arch_priority > best->arch_priority ||
		    (p->arch_priority == best->arch_priority && pkg_compare_versions(p, best) > 0))
			best = p;
	}
	return best;
}

} // namespace

pkg_t *pkg_hash_fetch_best_installation_candidate_by_name(std::string_view name)
{
	abstract_pkg *ab = abstract_pkg_fetch_by_name(name);
	if (!ab)
		return nullptr;
	// A package of that very name wins over a provider, whatever their priorities. Providers are
	// tried only when no record of the name has an eligible architecture.
	if (pkg_t *p = best_of(ab->pkgs))
		return p;
	return best_of(ab->provided_by);
}

// --- reading ---------------------------------------------------------------------

namespace
{

// The plain-file read buffer starts at 1 MiB and doubles up to four times, reaching the 16 MiB
// limit for a single stanza.
constexpr size_t READ_CHUNK = 1 << 20;
constexpr size_t MAX_STANZA = 16 << 20;

struct load_ctx {
	const char *origin;
	pkg_src *src;
	pkg_dest *dest;
	uint32_t state_flags;
	pkg_load_cb cb;
	void *cb_ctx;
	pkg_feed_file *feed; // where details can be read again; none for status files
	unsigned skipped;
	// Becomes -1 once a callback returns non-zero and stays so; the remaining stanzas are still
	// delivered.
	int cb_result;
	// The first damage that makes the whole file unreadable: a NUL byte,
	// or in a status file an entry that cannot be taken as it stands.
	uint64_t bad_offset = UINT64_MAX;
	const char *bad_reason = nullptr;
};

void mark_bad(load_ctx *lc, uint64_t offset, const char *reason)
{
	if (lc->bad_offset == UINT64_MAX) {
		lc->bad_offset = offset;
		lc->bad_reason = reason;
	}
}

// A status record is the only copy of what is installed: one that cannot
// be taken whole must stop the run rather than vanish from the next
// rewrite.
bool status_stanza_ok(std::string_view stanza, const char **why)
{
	// Each Status value is parsed into a throwaway record just for the verdict. A stanza with no
	// Status field passes.
	bool ok = true;
	pkg_foreach_field(
	        stanza,
	        [&](const pkg_field_view &fv) {
		        if (fv.name.size() == 6 && strncasecmp(fv.name.data(), "Status", 6) == 0) {
			        pkg_t probe;
			        if (!pkg_parse_status_field(&probe, fv.value)) {
				        *why = "malformed Status field";
				        ok = false;
				        return false;
			        }
		        }
		        return true;
	        },
	        nullptr);
	return ok;
}

// Line number (from 1) of a byte offset of a file or of text in memory.
unsigned line_of(const char *path, const std::string *text, uint64_t offset)
{
	unsigned line = 1;
	if (text) {
		size_t end = std::min<uint64_t>(offset, text->size());
		return line +
		       static_cast<unsigned>(std::count(text->begin(), text->begin() + end, '\n'));
	}
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	char buf[65536];
	uint64_t pos = 0;
	while (pos < offset) {
		ssize_t r = read(fd, buf, std::min<uint64_t>(sizeof(buf), offset - pos));
		if (r <= 0)
			break;
		line += static_cast<unsigned>(std::count(buf, buf + r, '\n'));
		pos += r;
	}
	close(fd);
	return line;
}

// Turns one stanza into a record. With a callback the record is temporary; otherwise it is
// inserted into the index, with its place in the text noted when a feed is kept. A stanza that
// cannot be parsed is counted as skipped for a feed, but marks a status file as bad.
void take_stanza(load_ctx *lc, std::string_view stanza, uint64_t offset)
{
	// Leading empty lines belong to no stanza.
	size_t lead = 0;
	while (lead < stanza.size() && (stanza[lead] == '\n' || stanza[lead] == '\r'))
		lead++;
	stanza.remove_prefix(lead);
	// Moves along with the text, so details_offset and reported line numbers point at the first
	// field.
	offset += lead;
	if (stanza.empty())
		return;
	if (lc->dest) {
		const char *why = nullptr;
		if (!status_stanza_ok(stanza, &why)) {
			mark_bad(lc, offset, why);
			return;
		}
	}

	if (lc->cb) {
		// Both objects live on this stack frame, so a callback must copy whatever it wants to
		// keep.
		pkg_details details;
		pkg_t tmp;
		tmp.version = "";
		tmp.details = &details;
		pkg_arena_scratch_begin();
		// A record handed to a callback lives for the call only: of its
		// details it carries the description, the one a listing shows.
		constexpr uint32_t other_details = PFM_SECTION | PFM_MAINTAINER |
		                                   PFM_INSTALLED_SIZE | PFM_FILENAME | PFM_MD5SUM |
		                                   PFM_SHA256SUM | PFM_SOURCE | PFM_CONFFILES |
		                                   PFM_PRIORITY | PFM_OTHER;
		if (pkg_parse_stanza(&tmp, stanza, conf->field_mask | other_details,
		                     PKG_PARSE_DETAILS)) {
			tmp.src = lc->src;
			tmp.dest = lc->dest;
			tmp.state_flag |= lc->state_flags;
			tmp.arch_priority = pkg_arch_priority(tmp.architecture);
			if (lc->cb(&tmp, lc->cb_ctx))
				lc->cb_result = -1;
		} else if (lc->dest) {
			mark_bad(lc, offset, "entry without a Package field");
		} else {
			lc->skipped++;
		}
		pkg_arena_scratch_end();
		return;
	}

	// A feed record can postpone its relations because its text stays readable by offset. Without
	// a kept feed there is no second chance, so relations and details are taken now.
	pkg_t *pkg = pkg_new();
	unsigned flags =
	        lc->feed ? PKG_PARSE_LAZY_RELATIONS : (PKG_PARSE_RELATIONS | PKG_PARSE_DETAILS);
	if (!pkg_parse_stanza(pkg, stanza, conf->field_mask, flags)) {
		if (lc->dest)
			mark_bad(lc, offset, "entry without a Package field");
		else
			lc->skipped++;
		return;
	}
	pkg->src = lc->src;
	pkg->dest = lc->dest;
	pkg->state_flag |= lc->state_flags;
	// For a gzip feed these positions count decompressed bytes, matching the text held in memory.
	if (lc->feed) {
		pkg->details_file = lc->feed;
		pkg->details_offset = offset;
		pkg->details_length = static_cast<uint32_t>(stanza.size());
	}
	if (lc->dest && pkg->state_status == SS_NOT_INSTALLED && pkg->state_want == SW_UNKNOWN &&
	    !(pkg->state_flag & SF_NONVOLATILE_FLAGS))
		return; // nothing worth keeping about it
	pkg_hash_insert_pkg(pkg);
}

// Splits text into stanzas at empty lines; returns how much was consumed.
// With at_end the last stanza needs no empty line after it.
size_t split_stanzas(load_ctx *lc, const char *buf, size_t len, uint64_t base, bool at_end)
{
	// base is the offset of buf[0] in the whole text. When the last stanza is unfinished, the
	// result is where it begins, so the caller can keep the rest from there and call again with
	// more data behind it.
	size_t pos = 0;
	while (pos < len) {
		// Skip empty lines.
		while (pos < len && (buf[pos] == '\n' ||
		                     (buf[pos] == '\r' && pos + 1 < len && buf[pos + 1] == '\n')))
			pos++;
		if (pos >= len)
			break;
		size_t search = pos;
		size_t stanza_end = SIZE_MAX;
		size_t next = 0;
		while (search < len) {
			const char *nl =
			        static_cast<const char *>(memchr(buf + search, '\n', len - search));
			if (!nl)
				break;
			// The stanza ends before the first newline of the pair. In "A: 1\n\nB" i is 4, so the
			// stanza is the first 4 bytes and next is 6. A carriage return between the two
			// newlines is accepted as well.
			size_t i = nl - buf;
			size_t j = i + 1;
			if (j < len && buf[j] == '\r')
				j++;
			if (j < len && buf[j] == '\n') {
				stanza_end = i;
				next = j + 1;
				break;
			}
			// The buffer stops right after a newline, and the byte that decides whether an empty
			// line follows comes with the next read.
			if (j >= len)
				break; // cannot tell yet
			search = i + 1;
		}
		if (stanza_end == SIZE_MAX) {
			if (!at_end)
				return pos;
			stanza_end = len;
			next = len;
		}
		take_stanza(lc, std::string_view(buf + pos, stanza_end - pos), base + pos);
		pos = next;
	}
	return pos;
}

int read_gzip(const char *path, std::string *out)
{
	gzFile gz = gzopen(path, "rb");
	if (!gz)
		return -1;
	gzbuffer(gz, 256 * 1024);
	char buf[64 * 1024];
	int n;
	while ((n = gzread(gz, buf, sizeof(buf))) > 0)
		out->append(buf, n);
	// A return of 0 from gzread does not prove a whole file: a cut stream may show only in
	// gzerror. The message must be used before gzclose, which frees it.
	int err = 0;
	const char *msg = gzerror(gz, &err);
	bool bad = n < 0 || (err != Z_OK && err != Z_STREAM_END);
	if (bad)
		opkg_message(OPKG_ERROR, "%s: %s: %s.\n", "pkg_hash_add_from_file", path,
		             msg ? msg : "gzip error");
	gzclose(gz);
	return bad ? -1 : 0;
}

} // namespace

bool pkg_feed_file_read(pkg_feed_file *f, uint64_t off, uint32_t len, std::string *out)
{
	// A negative descriptor means the index is held decompressed in memory, so the range is copied
	// from there.
	if (f->fd < 0) {
		if (off + len > f->text.size())
			return false;
		out->assign(f->text, off, len);
		return true;
	}
	out->resize(len);
	size_t got = 0;
	while (got < len) {
		// pread may return fewer bytes than asked, hence the loop. An early end of file or an
		// error gives false, with only the bytes read so far left in out.
		ssize_t r =
		        pread(f->fd, out->data() + got, len - got, static_cast<off_t>(off + got));
		if (r <= 0) {
			if (r < 0 && errno == EINTR)
				continue;
			out->resize(got);
			return false;
		}
		got += r;
	}
	return true;
}

namespace
{

// Reports the damage that fails a file; returns -1 when there was any.
int report_bad(const load_ctx &lc, const char *path, const std::string *text)
{
	if (lc.bad_offset == UINT64_MAX)
		return 0;
	opkg_message(OPKG_ERROR, "%s: Failed to read %s: line %u: %s.\n", "pkg_hash_add_from_file",
	             path, line_of(path, text, lc.bad_offset), lc.bad_reason);
	return -1;
}

} // namespace

int pkg_hash_add_from_buffer(std::string_view text, const char *origin, pkg_src *src,
                             pkg_dest *dest, uint32_t state_flags, pkg_load_cb cb, void *ctx)
{
	// The null feed makes take_stanza parse relations and details at once, since the caller's text
	// may be gone later.
	load_ctx lc{ origin, src, dest, state_flags, cb, ctx, nullptr, 0, 0 };
	// The whole text is searched before any stanza is taken, so damaged text adds no records.
	if (const void *nul = text.empty() ? nullptr : memchr(text.data(), 0, text.size())) {
		std::string copy(text);
		mark_bad(&lc, static_cast<const char *>(nul) - text.data(), "NUL byte in the text");
		return report_bad(lc, origin, &copy);
	}
	split_stanzas(&lc, text.data(), text.size(), 0, true);
	if (lc.skipped)
		opkg_message(OPKG_ERROR, "%s: %s: skipped %u entries without a Package field.\n",
		             "pkg_hash_add_from_file", origin, lc.skipped);
	if (report_bad(lc, origin, nullptr) < 0)
		return -1;
	return lc.cb_result;
}

int pkg_hash_add_from_file(const char *file_name, pkg_src *src, pkg_dest *dest,
                           uint32_t state_flags, pkg_load_cb cb, void *ctx)
{
	int fd = open(file_name, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		opkg_message(OPKG_ERROR, "%s: Failed to open %s: %s.\n", "pkg_hash_add_from_file",
		             file_name, strerror(errno));
		return -1;
	}
	unsigned char magic[2] = { 0, 0 };
	// pread leaves the file position at 0, so the plain path below still reads from the first
	// byte. The content decides about gzip, not the file name.
	ssize_t m = pread(fd, magic, 2, 0);
	bool gz = m == 2 && magic[0] == 0x1f && magic[1] == 0x8b;

	auto *feed = new pkg_feed_file{ xstrdup(file_name), -1, {} };
	load_ctx lc{ file_name, src, dest, state_flags, cb, ctx, nullptr, 0, 0 };
	// Status files are read whole into the records; feed records read
	// their details again from the index when asked.
	bool keep_feed = !dest && !cb;
	int result = 0;

	if (gz) {
		// read_gzip opens the path itself. feed->fd stays -1, which marks the text as held in
		// memory.
		close(fd);
		if (read_gzip(file_name, &feed->text) < 0) {
			free(feed->path);
			delete feed;
			return -1;
		}
		if (keep_feed)
			lc.feed = feed;
		if (const void *nul = memchr(feed->text.data(), 0, feed->text.size()))
			mark_bad(&lc, static_cast<const char *>(nul) - feed->text.data(),
			         "NUL byte in the text");
		else
			split_stanzas(&lc, feed->text.data(), feed->text.size(), 0, true);
		if (report_bad(lc, file_name, &feed->text) < 0)
			result = -1;
	} else {
		if (keep_feed) {
			// The feed takes over the descriptor here, which is why the close after the loop is
			// only for files that are not kept.
			feed->fd = fd;
			lc.feed = feed;
		}
		// The unfinished stanza from the previous round sits at the front of the buffer and new
		// data is read behind it. The buffer grows only when it is full of data not yet consumed.
		size_t cap = READ_CHUNK;
		char *buf = static_cast<char *>(xmalloc(cap));
		size_t fill = 0;
		uint64_t base = 0; // file offset of buf[0]
		bool eof = false;
		bool skipping = false; // inside an overlong stanza
		while (!eof) {
			if (fill == cap) {
				if (cap >= MAX_STANZA) {
					// A stanza this long is no package; drop it up to the
					// next empty line.
					if (!skipping)
						opkg_message(OPKG_ERROR,
						             "%s: %s: entry at offset %llu is too "
						             "long, skipped.\n",
						             "pkg_hash_add_from_file", file_name,
						             static_cast<unsigned long long>(base));
					skipping = true;
					// The last byte stays because an empty line may straddle two reads: if it is a
					// newline and the next read starts with one, the pair is still found.
					size_t keep = 1;
					memmove(buf, buf + fill - keep, keep);
					base += fill - keep;
					fill = keep;
				} else {
					cap *= 2;
					buf = static_cast<char *>(xrealloc(buf, cap));
				}
			}
			ssize_t r = read(fd, buf + fill, cap - fill);
			if (r < 0) {
				// An interrupted read has stored nothing, so the same read is simply tried again.
				if (errno == EINTR)
					continue;
				opkg_message(OPKG_ERROR, "%s: Failed to read %s: %s.\n",
				             "pkg_hash_add_from_file", file_name, strerror(errno));
				result = -1;
				break;
			}
			// The round still runs to its end, and eof reaches split_stanzas as at_end, so a last
			// stanza without an empty line after it is taken.
			if (r == 0)
				eof = true;
			// Text files hold no NUL bytes: one means the file is damaged,
			// and nothing of it is taken.
			if (const void *nul = memchr(buf + fill, 0, r)) {
				mark_bad(&lc, base + (static_cast<const char *>(nul) - buf),
				         "NUL byte in the text");
				break;
			}
			fill += r;
			size_t start = 0;
			// Data is discarded until the empty line that ends the overlong entry; start then
			// points just past it, where normal splitting resumes.
			if (skipping) {
				const char *e =
				        static_cast<const char *>(memmem(buf, fill, "\n\n", 2));
				if (!e) {
					if (eof)
						fill = 0;
					continue;
				}
				skipping = false;
				start = e - buf + 2;
			}
			size_t used = start + split_stanzas(&lc, buf + start, fill - start,
			                                    base + start, eof);
			// Moves the unconsumed tail to the front and keeps base equal to the offset of buf[0]:
			// with 1000 bytes filled and 900 used, 100 remain and base rises by 900.
			if (used > 0) {
				memmove(buf, buf + used, fill - used);
				base += used;
				fill -= used;
			}
		}
		free(buf);
		if (!keep_feed)
			close(fd);
		if (report_bad(lc, file_name, nullptr) < 0)
			result = -1;
	}

	if (lc.skipped)
		opkg_message(OPKG_ERROR, "%s: %s: skipped %u entries without a Package field.\n",
		             "pkg_hash_add_from_file", file_name, lc.skipped);
	// A kept feed must live as long as the records that point at it, so feed_files holds it until
	// pkg_hash_deinit.
	if (keep_feed && result == 0) {
		feed_files.push_back(feed);
	} else {
		if (feed->fd >= 0)
			close(feed->fd);
		free(feed->path);
		delete feed;
	}
	if (lc.cb_result)
		result = -1;
	return result;
}

int pkg_hash_load_feeds(uint32_t state_flags, pkg_load_cb cb, void *ctx)
{
	opkg_message(OPKG_INFO, "%s: \n", "pkg_hash_load_feeds");
	const char *lists = opkg_conf_lists_dir();
	// The order matters: when two feeds carry the same package, pkg_hash_insert_pkg keeps the
	// record from the earlier one. A source with no list file is passed over.
	for (pkg_src *src : conf->src_list) {
		std::string path = std::string(lists) + "/" + src->name;
		if (access(path.c_str(), F_OK) != 0 && errno == ENOENT)
			continue;
		if (pkg_hash_add_from_file(path.c_str(), src, nullptr, state_flags, cb, ctx) < 0)
			return -1;
	}
	return 0;
}

int pkg_hash_load_status_files(pkg_load_cb cb, void *ctx)
{
	opkg_message(OPKG_INFO, "%s: \n", "pkg_hash_load_status_files");
	for (pkg_dest *dest : conf->dest_list) {
		// Only a file that is not there is no status; one that cannot be
		// reached fails the load.
		if (access(dest->status_file_name, F_OK) != 0 && errno == ENOENT)
			continue;
		// Passing dest turns on the strict handling in take_stanza, where a malformed entry fails
		// the load instead of being skipped.
		if (pkg_hash_add_from_file(dest->status_file_name, nullptr, dest, SF_NEED_DETAIL,
		                           cb, ctx) < 0)
			return -1;
	}
	return 0;
}

int pkg_hash_load_package_details(void)
{
	if (pkg_hash_load_feeds(0, nullptr, nullptr) < 0)
		return -1;
	for (;;) {
		int need = 0;
		std::vector<pkg_t *> all;
		pkg_hash_fetch_available(&all);
		for (pkg_t *p : all)
			if (!p->details && !p->details_file && !p->dest)
				need++;
		if (!need)
			break;
		opkg_message(OPKG_DEBUG,
		             "%s: Found %d packages requiring details, reloading feeds\n",
		             "pkg_hash_load_package_details", need);
		// Records that cannot say where their details are get them from
		// their feed's text: read the feeds once more and give them theirs.
		for (pkg_t *p : all)
			if (!p->details && !p->details_file && !p->dest)
				pkg_get_details(p);
	}
	return 0;
}

// --- file lists ----------------------------------------------------------------

std::vector<const char *> *pkg_get_installed_files(pkg_t *pkg)
{
	// The list is read once and then kept on the record. It is attached before anything can fail,
	// so a package without a dest or a readable list file gets an empty vector, never null.
	if (pkg->installed_files)
		return pkg->installed_files;
	pkg->installed_files = new std::vector<const char *>();
	if (!pkg->dest)
		return pkg->installed_files;
	std::string path = std::string(pkg->dest->info_dir) + "/" + pkg->name + ".list";
	FILE *fp = fopen(path.c_str(), "r");
	if (!fp)
		return pkg->installed_files;
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	while ((len = getline(&line, &cap, fp)) >= 0) {
		while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
			len--;
		// A line may carry more after a tab (the target of a link).
		const char *tab = static_cast<const char *>(memchr(line, '\t', len));
		// Only the part before a tab is the path: "/bin/a\tb" gives "/bin/a". Lines left empty are
		// dropped.
		size_t n = tab ? static_cast<size_t>(tab - line) : static_cast<size_t>(len);
		if (n)
			pkg->installed_files->push_back(pkg_arena_strndup(line, n));
	}
	free(line);
	fclose(fp);
	return pkg->installed_files;
}
