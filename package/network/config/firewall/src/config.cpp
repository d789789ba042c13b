// Loading, checking, releasing and writing the firewall configuration.

#include "fw3/config.h"
#include "render.h"

#include <libubox/arena.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct fw3_paths fw3_paths = { FW3_CONFDIR, FW3_HELPERS, FW3_STATEFILE, FW3_TARGETS };
const struct fw3_bus_ops *fw3_bus = nullptr;
struct blob_attr *fw3_bus_sections = nullptr;

namespace
{

// Backing store of texts that records refer to but that are not part of
// the configuration store (split tokens, numbers from bus data).
arena kept_text;

// The kept dump points into this reply, so the dump must be dropped before the reply is freed.
struct blob_attr *iface_reply = nullptr; // owner of fw3_iface_dump

} // namespace

[[noreturn]] void fw3_die(const char *format, ...)
{
	fputs("Error: ", stderr);
	va_list ap;
	va_start(ap, format);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
	exit(1);
}

// The memory is zeroed, and the records rely on it: an option that is never read leaves false,
// NULL, FW3_FAMILY_ANY or FW3_TARGET_UNSPEC behind. Plain malloc would break the checks that test
// for these.
void *fw3_alloc_or_die(size_t size)
{
	void *p = calloc(1, size);
	if (!p)
		fw3_die("Out of memory while allocating %zd bytes", static_cast<ssize_t>(size));
	return p;
}

char *fw3_strdup_or_die(const char *text)
{
	char *p = strdup(text);
	if (!p)
		fw3_die("Out of memory while duplicating string '%s'", text);
	return p;
}

const char *fw3_keep_text(const char *text, size_t len, bool negate)
{
	// One byte for the terminator and one more for the "!": "tcp" with NEGATE needs 3 + 1 + 1 = 5
	// bytes and is kept as "!tcp".
	size_t need = len + 1 + (negate ? 1 : 0);
	char *p = arena_alloc_bytes(&kept_text, need);
	if (!p)
		fw3_die("Out of memory while allocating %zd bytes", static_cast<ssize_t>(need));
	char *q = p;
	if (negate)
		*q++ = '!';
	// LEN alone decides how much is copied, so TEXT may be a token inside a longer string and need
	// not end in a zero byte; the terminator is added afterwards.
	memcpy(q, text, len);
	q[len] = 0;
	return p;
}

void fw3_release_kept_text(void)
{
	arena_free(&kept_text);
}

const char *fw3_family_name(enum fw3_family f)
{
	switch (f) {
	case FW3_FAMILY_V4: return "ipv4";
	case FW3_FAMILY_V6: return "ipv6";
	default: return "any";
	}
}

// ---- bus data ----------------------------------------------------------

namespace
{

// Returns the first member that matches in both name and type. One with the right name but another
// type is passed over, so callers can read the value without a type check. The result points into
// TABLE.
struct blob_attr *find_member(struct blob_attr *table, const char *name, int type)
{
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, table, rem)
	{
		if (blobmsg_type(cur) == type && !strcmp(blobmsg_name(cur), name))
			return cur;
	}
	return nullptr;
}

const char *member_string(struct blob_attr *table, const char *name)
{
	struct blob_attr *a = find_member(table, name, BLOBMSG_TYPE_STRING);
	return a ? blobmsg_get_string(a) : nullptr;
}

// Copies each table of the "firewall" array of DATA into B, named after
// the format and given DEVICE when it has none.
void gather_array(struct blob_buf *b, struct blob_attr *data, const char *device, const char *first,
                  const char *second)
{
	struct blob_attr *fw = find_member(data, "firewall", BLOBMSG_TYPE_ARRAY);
	if (!fw)
		return;
	int index = 0;
	struct blob_attr *sec;
	size_t rem;
	blobmsg_for_each_attr(sec, fw, rem)
	{
		// Elements that are skipped below still count, so the number in a generated name is the
		// position in the source array: a rule after one non-table element gets 1, not 0.
		int my_index = index++;
		if (blobmsg_type(sec) != BLOBMSG_TYPE_TABLE)
			continue;
		const char *type = member_string(sec, "type");
		if (!type)
			type = "rule";
		bool is_ipset = !strcmp(type, "ipset");
		const char *own_name = member_string(sec, "name");
		void *t = blobmsg_open_table(b, nullptr);
		// An ipset keeps its own name because other sections refer to it by that name. Other
		// sections get a generated one: a first rule from interface wan with proto dhcp becomes
		// "ubus:wan[dhcp] rule 0".
		if (!is_ipset || !own_name) {
			char name[256];
			if (second)
				snprintf(name, sizeof(name), "ubus:%s[%s] %s %d", first, second,
				         type, my_index);
			else
				snprintf(name, sizeof(name), "ubus:%s %s %d", first, type,
				         my_index);
			blobmsg_add_string(b, "name", name);
		}
		bool has_device = false;
		struct blob_attr *m;
		size_t mrem;
		blobmsg_for_each_attr(m, sec, mrem)
		{
			const char *n = blobmsg_name(m);
			// The generated name has already been written, so the section's own is left out to
			// keep a single "name" member.
			if (!strcmp(n, "name") && !is_ipset)
				continue;
			if (!strcmp(n, "device"))
				has_device = true;
			blobmsg_add_blob(b, m);
		}
		if (device && !has_device)
			blobmsg_add_string(b, "device", device);
		blobmsg_close_table(b, t);
	}
}

} // namespace

// Sections come out in a fixed order: interfaces first, then for each service its instances before
// its own array. The loaders append in this order, so it decides the order of the records.
struct blob_attr *fw3_gather_bus_sections(struct blob_attr *ifaces, struct blob_attr *services)
{
	struct blob_buf b = {};
	blobmsg_buf_init(&b);
	void *arr = blobmsg_open_array(&b, "sections");

	struct blob_attr *list =
	        ifaces ? find_member(ifaces, "interface", BLOBMSG_TYPE_ARRAY) : nullptr;
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, list, rem)
	{
		if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
			continue;
		struct blob_attr *data = find_member(cur, "data", BLOBMSG_TYPE_TABLE);
		const char *name = member_string(cur, "interface");
		if (!data || !name)
			continue;
		const char *proto = member_string(cur, "proto");
		// A missing proto is passed as an empty text and not as NULL, because NULL selects the
		// name format without brackets: interface lan then gives "ubus:lan[] rule 0".
		gather_array(&b, data, member_string(cur, "l3_device"), name, proto ? proto : "");
	}

	if (services) {
		blobmsg_for_each_attr(cur, services, rem)
		{
			if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
				continue;
			const char *service = blobmsg_name(cur);
			struct blob_attr *inst;
			size_t irem;
			blobmsg_for_each_attr(inst, cur, irem)
			{
				if (blobmsg_type(inst) == BLOBMSG_TYPE_TABLE)
					gather_array(&b, inst, nullptr, service,
					             blobmsg_name(inst));
			}
			gather_array(&b, cur, nullptr, service, nullptr);
		}
	}
	blobmsg_close_array(&b, arr);

	// The array is the first member of the buffer's root table.
	struct blob_attr *root = static_cast<struct blob_attr *>(b.buf);
	// The array lies inside the buffer, so it has to be copied before blob_buf_free releases that
	// memory.
	struct blob_attr *copy = blob_memdup(static_cast<struct blob_attr *>(blob_data(root)));
	blob_buf_free(&b);
	return copy;
}

namespace
{

// Replies come from other processes: every name and value must be
// well-formed before anything reads them.
bool valid_members(struct blob_attr *table, bool named, int depth = 0)
{
	// Interface and service data nest a handful of levels; a reply that
	// nests deeper is refused rather than walked.
	if (depth > 32)
		return false;
	size_t seen = 0;
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, table, rem)
	{
		if (!blobmsg_check_attr_len(cur, named, rem))
			return false;
		int t = blobmsg_type(cur);
		// Members of a table must carry names while elements of an array need not, so the type of
		// the container decides what is demanded one level down.
		if ((t == BLOBMSG_TYPE_TABLE || t == BLOBMSG_TYPE_ARRAY) &&
		    !valid_members(cur, t == BLOBMSG_TYPE_TABLE, depth + 1))
			return false;
		// The loop ends quietly at a member that does not fit in the remaining bytes. Adding up
		// the padded lengths reveals that: with 24 bytes of data and a single good member of 16,
		// seen is 16 and the table is refused.
		seen += blob_pad_len(cur);
	}
	return seen == blobmsg_data_len(table);
}

// Takes over REPLY: it comes back unchanged when well-formed, and is freed and replaced by NULL
// when not. A NULL reply passes through without a warning, since the bus may simply have no such
// object.
struct blob_attr *checked_reply(struct blob_attr *reply, const char *what)
{
	if (reply && !valid_members(reply, true)) {
		warn("Ignoring malformed reply of %s", what);
		free(reply);
		return nullptr;
	}
	return reply;
}

// Leaves its results in iface_reply, the kept interface dump and fw3_bus_sections, all of which
// fw3_release_config clears. Without a bus they stay NULL and the loaders see no bus sections.
void fetch_bus_data(void)
{
	if (!fw3_bus || !fw3_bus->call)
		return;
	iface_reply =
	        checked_reply(fw3_bus->call(fw3_bus->priv, "network.interface", "dump", nullptr),
	                      "network.interface dump");
	// The "interface" array of the reply is the kept dump.
	fw3_set_iface_dump(iface_reply ? find_member(iface_reply, "interface", BLOBMSG_TYPE_ARRAY)
	                               : nullptr);

	struct blob_buf args = {};
	blobmsg_buf_init(&args);
	blobmsg_add_string(&args, "type", "firewall");
	struct blob_attr *services =
	        checked_reply(fw3_bus->call(fw3_bus->priv, "service", "get_data",
	                                    static_cast<struct blob_attr *>(args.buf)),
	                      "service get_data");
	blob_buf_free(&args);

	if (iface_reply || services)
		fw3_bus_sections = fw3_gather_bus_sections(iface_reply, services);
	// The gathered sections are copies, so the service reply can go now. The interface reply has
	// to stay, because the kept dump points into it.
	free(services);
}

// Calls FN(section) for each bus-data section of TYPE.
template <typename Fn> void each_bus_section(const char *type, Fn &&fn)
{
	struct blob_attr *cur;
	size_t rem;
	blobmsg_for_each_attr(cur, fw3_bus_sections, rem)
	{
		if (blobmsg_type(cur) != BLOBMSG_TYPE_TABLE)
			continue;
		const char *t = member_string(cur, "type");
		// gather_array copies a section without adding a type, so a missing one must be read as
		// "rule" here just as it was there.
		if (!strcmp(t ? t : "rule", type))
			fn(cur);
	}
}

// The sections of each package by type, in file order, so that each
// section loader visits only its own sections.  Built once per package
// while a configuration is being loaded.
struct section_index {
	// The inner keys are views of the type texts held by the package, so the index must not
	// outlive the uci context.
	std::unordered_map<struct uci_package *,
	                   std::unordered_map<std::string_view, std::vector<struct uci_section *>>>
	        by_package;
};
section_index *sections_of_load = nullptr;

// Indexes the whole package at the first call for it, and later calls only look up their type. A
// NULL package or a type without sections calls FN not at all, which lets the loaders run on a
// package that was not loaded.
template <typename Fn> void each_section(struct uci_package *p, const char *type, Fn &&fn)
{
	if (!p)
		return;
	auto found = sections_of_load->by_package.find(p);
	if (found == sections_of_load->by_package.end()) {
		auto &types = sections_of_load->by_package[p];
		struct uci_element *e;
		uci_foreach_element(&p->sections, e)
		{
			struct uci_section *s = uci_to_section(e);
			types[s->type].push_back(s);
		}
		// found is still the end iterator from before the insertion, so the package is looked up
		// again.
		found = sections_of_load->by_package.find(p);
	}
	auto it = found->second.find(type);
	if (it == found->second.end())
		return;
	for (struct uci_section *s : it->second)
		fn(s);
}

// ---- checks ------------------------------------------------------------

// A warning about a section from the configuration or the bus.
void section_warn(struct uci_section *s, const char *label, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
// S is NULL for a bus section, and LABEL must then name it. The text is formatted first and passed
// on through "%s", so a percent sign in a configured name is not taken for a format. Messages are
// cut at 511 characters.
void section_warn(struct uci_section *s, const char *label, const char *format, ...)
{
	char msg[512];
	va_list ap;
	va_start(ap, format);
	vsnprintf(msg, sizeof(msg), format, ap);
	va_end(ap);
	if (s)
		fw3_warn_config(&s->e, "%s", msg);
	else
		warn("%s %s", label, msg);
}

// Narrower than the set of targets: NOTRACK, for example, is a target but cannot serve as a
// policy.
bool valid_policy(int t)
{
	return t == FW3_TARGET_ACCEPT || t == FW3_TARGET_REJECT || t == FW3_TARGET_DROP;
}

// Name indexes of the records that other sections refer to, valid while
// one configuration is being loaded.  The first record of a name wins.
struct name_index {
	// The keys are views of the records' own name texts. The loaders therefore enter a record only
	// after its checks, when it will no longer be released during the load.
	std::unordered_map<std::string_view, struct fw3_zone *> zones;
	std::unordered_map<std::string_view, struct fw3_ipset *> ipsets;
	std::unordered_map<std::string_view, struct fw3_cthelper *> helpers;
};
name_index *index_of_load = nullptr;

// NAME must not be NULL, since it is turned into a string_view for the lookup; the loaders test
// the name of a record first. An unknown name gives nullptr.
template <typename Map> typename Map::mapped_type find_in(Map &m, const char *name)
{
	auto it = m.find(name);
	return it == m.end() ? nullptr : it->second;
}

// The answer comes from the index and not from the state argument, so this works only while
// fw3_load_config has index_of_load set.
struct fw3_zone *find_zone(struct fw3_config_state *, const char *name)
{
	return find_in(index_of_load->zones, name);
}

struct fw3_ipset *find_ipset(struct fw3_config_state *, const char *name)
{
	return find_in(index_of_load->ipsets, name);
}

struct fw3_cthelper *find_helper(struct fw3_config_state *, const char *name)
{
	return find_in(index_of_load->helpers, name);
}

// Compares whole lines once the line end is cut off, so a longer target name that merely starts
// with TARGET does not match. A file that cannot be opened counts as the target being unavailable.
bool target_available(const char *target)
{
	FILE *f = fopen(fw3_paths.targets, "re");
	if (!f)
		return false;
	char line[128];
	bool found = false;
	while (!found && fgets(line, sizeof(line), f)) {
		line[strcspn(line, "\r\n")] = 0;
		found = !strcmp(line, target);
	}
	fclose(f);
	return found;
}

// S is NULL when the configuration has no defaults section; the same corrections are then made
// without a warning. It must run before the zones are loaded, because check_zone copies these
// policies into zones that lack one.
void check_defaults(struct fw3_config_state *st, struct uci_section *s)
{
	struct fw3_defaults *d = &st->defaults;
	struct {
		enum fw3_target *t;
		const char *name;
	} pol[] = {
		{ &d->input, "input" },
		{ &d->output, "output" },
		{ &d->forward, "forward" },
	};
	for (auto &p : pol) {
		if (*p.t == FW3_TARGET_UNSPEC) {
			if (s)
				fw3_warn_config(&s->e,
				                "has no %s policy specified, defaulting to DROP",
				                p.name);
			*p.t = FW3_TARGET_DROP;
		} else if (!valid_policy(*p.t)) {
			if (s)
				fw3_warn_config(&s->e, "has invalid %s policy, defaulting to DROP",
				                p.name);
			*p.t = FW3_TARGET_DROP;
		}
	}
	// A TCP reset can answer nothing but TCP, so it cannot serve as the answer to other protocols.
	if (d->any_reject_code == FW3_REJECT_CODE_TCP_RESET) {
		if (s)
			fw3_warn_config(&s->e, "tcp-reset not valid for any_reject_code, "
			                       "defaulting to port-unreach");
		d->any_reject_code = FW3_REJECT_CODE_PORT_UNREACH;
	}
	// Only a section that asks for offloading hears that it is missing.
	if (d->flow_offloading && !target_available("FLOWOFFLOAD")) {
		if (s)
			fw3_warn_config(&s->e,
			                "requires unavailable target extension %s, disabling",
			                "FLOWOFFLOAD");
		d->flow_offloading = false;
	}
}

// Resolves the helper references of a zone; an unknown one is warned
// about and dropped, the zone stays.
void resolve_helpers(struct fw3_config_state *st, struct list_head *head, struct uci_section *s)
{
	struct fw3_cthelpermatch *m, *n;
	// The safe form of the loop is needed because an unresolved entry is freed inside it.
	list_for_each_entry_safe(m, n, head, list)
	{
		m->ptr = find_helper(st, m->name);
		if (!m->ptr) {
			fw3_warn_config(&s->e, "refers to not existing helper '%s'", m->name);
			list_del(&m->list);
			free(m);
		}
	}
}

// A helper that was not asked for counts as resolved. False tells the caller to release the whole
// record, whereas resolve_helpers drops only the reference and keeps the zone.
bool resolve_helper(struct fw3_config_state *st, struct fw3_cthelpermatch *m, struct uci_section *s,
                    const char *label)
{
	if (!m->set)
		return true;
	m->ptr = find_helper(st, m->name);
	if (!m->ptr) {
		section_warn(s, label, "refers to not existing helper '%s'", m->name);
		return false;
	}
	return true;
}

// The ipsets must already be loaded and indexed, including those from the bus, or a valid
// reference would be reported as unknown and its section dropped.
bool resolve_ipset(struct fw3_config_state *st, struct fw3_setmatch *m, struct uci_section *s,
                   const char *label)
{
	if (!m->set)
		return true;
	m->ptr = find_ipset(st, m->name);
	if (!m->ptr) {
		section_warn(s, label, "refers to unknown ipset '%s'", m->name);
		return false;
	}
	return true;
}

// For an unset device or "any" there is no zone to find, and OUT keeps the NULL of the zeroed
// record. Only a name that matches no zone is a failure.
bool resolve_zone(struct fw3_config_state *st, struct fw3_device *d, struct fw3_zone **out,
                  struct uci_section *s, const char *label)
{
	if (!d->set || d->any)
		return true;
	*out = find_zone(st, d->name);
	if (!*out) {
		section_warn(s, label, "refers to not existing zone '%s'", d->name);
		return false;
	}
	return true;
}

// The policies in st->defaults have been checked by now, so falling back on them yields a valid
// policy: a zone without a forward policy under a default of REJECT ends up with REJECT.
void check_zone(struct fw3_config_state *st, struct fw3_zone *z, struct uci_section *s)
{
	struct {
		enum fw3_target *t;
		enum fw3_target def;
		const char *name;
	} pol[] = {
		{ &z->input, st->defaults.input, "input" },
		{ &z->output, st->defaults.output, "output" },
		{ &z->forward, st->defaults.forward, "forward" },
	};
	for (auto &p : pol) {
		if (*p.t == FW3_TARGET_UNSPEC) {
			fw3_warn_config(&s->e, "has no %s policy specified, using default", p.name);
			*p.t = p.def;
		} else if (!valid_policy(*p.t)) {
			fw3_warn_config(&s->e, "has invalid %s policy, using default", p.name);
			*p.t = p.def;
		}
	}
	if (!z->extra_dest)
		z->extra_dest = z->extra_src;
	// The defaults can only switch a zone's setting off, never on: a zone that says no itself
	// stays off even when the defaults say yes.
	if (!st->defaults.custom_chains)
		z->custom_chains = false;
	if (!st->defaults.auto_helper)
		z->auto_helper = false;
}

// ---- section loaders ---------------------------------------------------

template <typename T> T *new_record()
{
	// Works for types with a member named list. That link is made to point to itself, while the
	// lists inside the record still have to be set up by init_lists.
	T *r = static_cast<T *>(fw3_alloc_or_die(sizeof(T)));
	INIT_LIST_HEAD(&r->list);
	return r;
}

// A zeroed list_head is not an empty list, which has to point to itself; appending to it or
// walking it would follow NULL. This must therefore run before the record is filled or released.
void init_lists(void *record, const struct fw3_optdesc *opts)
{
	for (const struct fw3_optdesc *o = opts; o->name; o++)
		if (o->elem_size)
			INIT_LIST_HEAD(reinterpret_cast<struct list_head *>(
			        static_cast<char *>(record) + o->offset));
}

const char *blob_label(struct blob_attr *sec, const char *fallback)
{
	const char *n = member_string(sec, "name");
	return n ? n : fallback;
}

// The values are set before the options are read, so an option that is absent keeps them and one
// that is present replaces them.
void load_defaults(struct fw3_config_state *st, struct uci_package *p)
{
	struct fw3_defaults *d = &st->defaults;
	d->tcp_reject_code = FW3_REJECT_CODE_TCP_RESET;
	d->any_reject_code = FW3_REJECT_CODE_PORT_UNREACH;
	d->synflood_rate.rate = 25;
	d->synflood_rate.unit = FW3_LIMIT_UNIT_SECOND;
	d->synflood_rate.burst = 50;
	d->tcp_syncookies = true;
	d->tcp_window_scaling = true;
	d->custom_chains = true;
	d->auto_helper = true;

	struct uci_section *first = nullptr;
	each_section(p, "defaults", [&](struct uci_section *s) {
		// The first section wins and later ones are not read at all, so their options are not
		// merged into it.
		if (first) {
			fw3_warn_config(&s->e, "ignoring duplicate section");
			return;
		}
		first = s;
		if (!fw3_fill_from_uci(d, fw3_default_opts, s))
			fw3_warn_config(&s->e, "has invalid options");
	});
	// Called even when no defaults section was found: the policies are then still unspecified and
	// have to become DROP.
	check_defaults(st, first);
}

// Runs for the helper definitions and then for the firewall package. When both define a name,
// lookups find the one from the first run, although both records stay on the list.
void load_helpers(struct fw3_config_state *st, struct uci_package *p)
{
	each_section(p, "helper", [&](struct uci_section *s) {
		auto *h = new_record<fw3_cthelper>();
		init_lists(h, fw3_cthelper_opts);
		h->enabled = true;
		list_add_tail(&h->list, &st->cthelpers);
		if (!fw3_fill_from_uci(h, fw3_cthelper_opts, s))
			fw3_warn_config(&s->e, "has invalid options");
		if (!h->name) {
			fw3_warn_config(&s->e, "must have a name assigned");
			// The record was linked before its options were read, so it must leave the list before
			// its memory goes.
			list_del(&h->list);
			fw3_release_record(h, fw3_cthelper_opts);
			return;
		}
		index_of_load->helpers.emplace(h->name, h);
	});
}

void load_ipsets(struct fw3_config_state *st, struct uci_package *p, bool bus)
{
	auto check = [&](struct fw3_ipset *set, struct uci_section *s, const char *label) {
		if (!set->name || !*set->name) {
			section_warn(s, label, "must have a name assigned");
			fw3_release_ipset(set);
			return;
		}
		index_of_load->ipsets.emplace(set->name, set);
	};
	// A new ipset with its defaults, already on the list.
	auto fresh = [&] {
		auto *set = new_record<fw3_ipset>();
		init_lists(set, fw3_ipset_opts);
		set->enabled = true;
		// Set before the options are read; without it an ipset that gives no family would be left
		// at FW3_FAMILY_ANY.
		set->family = FW3_FAMILY_V4;
		list_add_tail(&set->list, &st->ipsets);
		return set;
	};
	each_section(p, "ipset", [&](struct uci_section *s) {
		auto *set = fresh();
		if (!fw3_fill_from_uci(set, fw3_ipset_opts, s))
			fw3_warn_config(&s->e, "has invalid options");
		check(set, s, nullptr);
	});
	if (!bus)
		return;
	each_bus_section("ipset", [&](struct blob_attr *sec) {
		auto *set = fresh();
		const char *label = blob_label(sec, "ubus ipset");
		// Stricter than for the configuration file: a bus ipset with invalid options is dropped,
		// while one from the file is kept with a warning. The warning comes before the release
		// because it still uses the name.
		if (!fw3_fill_from_blob(set, fw3_ipset_opts, sec, label)) {
			warn("ubus ipset (%s) skipped due to invalid options",
			     set->name ? set->name : "?");
			fw3_release_ipset(set);
			return;
		}
		check(set, nullptr, label);
	});
}

// A zone is linked and indexed only after its checks, so a rejected one can be released without
// being unlinked. Since the index holds the earlier zones, looking up the name finds duplicates,
// and the first zone of a name stays.
void load_zones(struct fw3_config_state *st, struct uci_package *p)
{
	each_section(p, "zone", [&](struct uci_section *s) {
		auto *z = new_record<fw3_zone>();
		init_lists(z, fw3_zone_opts);
		z->enabled = true;
		z->custom_chains = true;
		z->auto_helper = true;
		z->log_limit.rate = 10;
		z->log_limit.unit = FW3_LIMIT_UNIT_SECOND;
		if (!fw3_fill_from_uci(z, fw3_zone_opts, s))
			fw3_warn_config(&s->e, "has invalid options");
		if (!z->name || !*z->name) {
			fw3_warn_config(&s->e, "has no name - ignoring");
			fw3_release_record(z, fw3_zone_opts);
			return;
		}
		if (find_zone(st, z->name)) {
			fw3_warn_config(&s->e, "has duplicated zone name '%s' - ignoring", z->name);
			fw3_release_record(z, fw3_zone_opts);
			return;
		}
		check_zone(st, z, s);
		resolve_helpers(st, &z->helper, s);
		list_add_tail(&z->list, &st->zones);
		index_of_load->zones.emplace(z->name, z);
	});
}

// The common shape of the loaders of forwardings, rules, redirects, NAT
// rules and includes.
template <typename T, typename Init, typename Check>
void load_type(struct uci_package *p, bool bus, const char *type, const struct fw3_optdesc *opts,
               struct list_head *list, const char *ubus_label, bool keep_invalid,
               void (*release)(T *), Init &&init, Check &&check)
{
	// The record is linked before it is filled, so RELEASE has to cope with a linked record in
	// each of the failures below.
	each_section(p, type, [&](struct uci_section *s) {
		T *r = new_record<T>();
		init_lists(r, opts);
		r->enabled = true;
		// Runs before the options are read, so what it presets can still be overridden by the
		// section.
		init(r, s);
		list_add_tail(&r->list, list);
		if (!fw3_fill_from_uci(r, opts, s)) {
			// True for forwardings and includes, which stay with a warning, and false for rules,
			// redirects and NAT rules. Dropping these avoids a record that lacks a condition it
			// was meant to have.
			if (!keep_invalid) {
				fw3_warn_config(&s->e, "skipped due to invalid options");
				release(r);
				return;
			}
			fw3_warn_config(&s->e, "has invalid options");
		}
		if (!check(r, s, nullptr))
			release(r);
	});
	if (!bus)
		return;
	each_bus_section(type, [&](struct blob_attr *sec) {
		T *r = new_record<T>();
		init_lists(r, opts);
		r->enabled = true;
		// There is no uci section for bus data, so INIT must accept NULL.
		init(r, nullptr);
		list_add_tail(&r->list, list);
		const char *label = blob_label(sec, ubus_label);
		// keep_invalid is not consulted here: a bus section with invalid options is dropped
		// whatever its type.
		if (!fw3_fill_from_blob(r, opts, sec, label)) {
			warn("%s (%s) skipped due to invalid options", ubus_label,
			     r->name ? r->name : "?");
			release(r);
			return;
		}
		if (!check(r, nullptr, label))
			release(r);
	});
}

// Has to come after the helpers, ipsets and zones, because the checks resolve names through the
// indexes those loaders fill. The checks are joined with &&, so a section is reported for its
// first unknown reference and then released.
void load_rest(struct fw3_config_state *st, struct uci_package *p, bool bus)
{
	auto none = [](auto *, struct uci_section *) {};

	load_type<fw3_forward>(
	        p, bus, "forwarding", fw3_forward_opts, &st->forwards, "ubus forward", true,
	        fw3_release_forwarding, none,
	        [&](struct fw3_forward *f, struct uci_section *s, const char *label) {
		        return resolve_zone(st, &f->src, &f->_src, s, label) &&
		               resolve_zone(st, &f->dest, &f->_dest, s, label);
	        });

	load_type<fw3_rule>(p, bus, "rule", fw3_rule_opts, &st->rules, "ubus rule", false,
	                    fw3_release_rule, none,
	                    [&](struct fw3_rule *r, struct uci_section *s, const char *label) {
		                    return resolve_zone(st, &r->src, &r->_src, s, label) &&
		                           resolve_zone(st, &r->dest, &r->_dest, s, label) &&
		                           resolve_ipset(st, &r->ipset, s, label) &&
		                           resolve_helper(st, &r->helper, s, label) &&
		                           resolve_helper(st, &r->set_helper, s, label);
	                    });

	load_type<fw3_redirect>(
	        p, bus, "redirect", fw3_redirect_opts, &st->redirects, "ubus redirect", false,
	        fw3_release_redirect,
	        [](struct fw3_redirect *r, struct uci_section *) { r->reflection = true; },
	        [&](struct fw3_redirect *r, struct uci_section *s, const char *label) {
		        return resolve_zone(st, &r->src, &r->_src, s, label) &&
		               resolve_zone(st, &r->dest, &r->_dest, s, label) &&
		               resolve_ipset(st, &r->ipset, s, label) &&
		               resolve_helper(st, &r->helper, s, label);
	        });

	load_type<fw3_snat>(p, bus, "nat", fw3_snat_opts, &st->snats, "ubus nat", false,
	                    fw3_release_nat, none,
	                    [&](struct fw3_snat *r, struct uci_section *s, const char *label) {
		                    return resolve_zone(st, &r->src, &r->_src, s, label) &&
		                           resolve_ipset(st, &r->ipset, s, label);
	                    });

	load_type<fw3_include>(
	        p, bus, "include", fw3_include_opts, &st->includes, "ubus include", true,
	        fw3_release_include,
	        [](struct fw3_include *inc, struct uci_section *s) {
		        // Only a file section has an element name to borrow. A bus section carries its
		        // name as an ordinary member instead, which gather_array has written.
		        if (s)
			        inc->name = s->e.name;
	        },
	        [&](struct fw3_include *inc, struct uci_section *s, const char *label) {
		        if (!inc->path) {
			        section_warn(s, label, "must specify a path");
			        return false;
		        }
		        return true;
	        });
}

// Returns NULL only for a package that is not REQUIRED, after a warning. A required one that
// cannot be loaded ends the program, so callers need no check for it.
struct uci_package *load_package(struct fw3_config_state *st, const char *path, const char *name,
                                 bool required)
{
	struct uci_package *p = nullptr;
	// Cleared so that a value left by an earlier call is not reported as the reason of this
	// failure. It is saved right after the load for the same reason, before other calls can change
	// it.
	errno = 0;
	int rc = uci_load_file(st->uci, path, name, &p);
	if (rc == UCI_OK)
		return p;
	// A file that could not be read is reported with the system's reason
	// (no such file or directory, permission, ...).
	int e = errno;
	char *msg = nullptr;
	if ((rc == UCI_ERR_NOTFOUND || rc == UCI_ERR_IO) && e != 0) {
		std::string m = std::string(path) + ": " + strerror(e);
		msg = strdup(m.c_str());
	} else {
		uci_get_errorstr(st->uci, &msg, path);
	}
	if (required) {
		std::string m = msg ? msg : path;
		free(msg);
		// ST is only partly loaded here. That works because fw3_load_config sets up the lists and
		// the context before it loads the first package.
		fw3_release_config(st);
		fw3_die("Failed to load %s", m.c_str());
	}
	warn("Failed to load %s", msg ? msg : path);
	free(msg);
	return nullptr;
}

} // namespace

// One configuration can be alive at a time: the bus data, the kept texts and the two indexes are
// shared by the whole program, and releasing one configuration frees them. Release the old one
// before loading the next.
struct fw3_config_state *fw3_load_config(bool use_statefile)
{
	auto *st =
	        static_cast<struct fw3_config_state *>(fw3_alloc_or_die(sizeof(fw3_config_state)));
	INIT_LIST_HEAD(&st->zones);
	INIT_LIST_HEAD(&st->rules);
	INIT_LIST_HEAD(&st->redirects);
	INIT_LIST_HEAD(&st->snats);
	INIT_LIST_HEAD(&st->forwards);
	INIT_LIST_HEAD(&st->ipsets);
	INIT_LIST_HEAD(&st->includes);
	INIT_LIST_HEAD(&st->cthelpers);
	init_lists(&st->defaults, fw3_default_opts);
	st->statefile = use_statefile;
	st->uci = uci_alloc_context();
	if (!st->uci)
		fw3_die("Out of memory while allocating %zd bytes",
		        static_cast<ssize_t>(sizeof(uci_context)));
	uci_set_confdir(st->uci, fw3_paths.confdir);

	struct uci_package *helpers = load_package(st, fw3_paths.helpers, "fw3_ct_helpers", false);
	struct uci_package *fw = nullptr;
	struct uci_package *state = nullptr;
	if (use_statefile) {
		state = load_package(st, fw3_paths.statefile, "fw3_state", true);
	} else {
		std::string path = std::string(fw3_paths.confdir) + "/firewall";
		fw = load_package(st, path.c_str(), "firewall", true);
		// Asked only after the firewall package has been read, since a failure there ends the
		// program. With a state file the bus is not asked and no bus sections are added.
		fetch_bus_data();
	}
	struct uci_package *main_pkg = use_statefile ? state : fw;

	// Both indexes live on the stack of this call and are reached through pointers, which are
	// cleared before the function returns so that they do not dangle.
	name_index index;
	index_of_load = &index;
	section_index sections;
	sections_of_load = &sections;
	load_defaults(st, main_pkg);
	load_helpers(st, helpers);
	// fw is NULL when a state file is used, and the call then does nothing.
	load_helpers(st, fw);
	load_ipsets(st, main_pkg, !use_statefile);
	load_zones(st, main_pkg);
	if (!use_statefile)
		load_rest(st, fw, true);
	index_of_load = nullptr;
	sections_of_load = nullptr;
	return st;
}

// The order matters: records refer to texts of the uci context and to kept text, so the records go
// first and the stores behind them afterwards. NULL is accepted.
void fw3_release_config(struct fw3_config_state *st)
{
	if (!st)
		return;
	struct fw3_zone *z, *zn;
	list_for_each_entry_safe(z, zn, &st->zones, list)
	{
		list_del(&z->list);
		fw3_release_record(z, fw3_zone_opts);
	}
// Unlike the zones above, these records are not unlinked here; FN is given a linked record. The
// loop fetches the next one beforehand, since FN frees the current.
#define RELEASE_ALL(type, head, fn)                                                                \
	do {                                                                                       \
		struct type *r, *n;                                                                \
		list_for_each_entry_safe(r, n, head, list) fn(r);                                  \
	} while (0)
	RELEASE_ALL(fw3_rule, &st->rules, fw3_release_rule);
	RELEASE_ALL(fw3_redirect, &st->redirects, fw3_release_redirect);
	RELEASE_ALL(fw3_snat, &st->snats, fw3_release_nat);
	RELEASE_ALL(fw3_forward, &st->forwards, fw3_release_forwarding);
	RELEASE_ALL(fw3_ipset, &st->ipsets, fw3_release_ipset);
	RELEASE_ALL(fw3_include, &st->includes, fw3_release_include);
	struct fw3_cthelper *h, *hn;
	list_for_each_entry_safe(h, hn, &st->cthelpers, list)
	{
		list_del(&h->list);
		fw3_release_record(h, fw3_cthelper_opts);
	}
#undef RELEASE_ALL
	uci_free_context(st->uci);
	free(st);
	free(fw3_bus_sections);
	fw3_bus_sections = nullptr;
	// Drops the dump and the index built from it while the reply they point into still exists.
	fw3_set_iface_dump(nullptr);
	free(iface_reply);
	iface_reply = nullptr;
	fw3_release_kept_text();
}

// ---- flags and state file ----------------------------------------------

void fw3_set_flags(struct fw3_config_state *st)
{
	struct fw3_defaults *d = &st->defaults;
	// Bits 0, 2 and 3, together 0xd. With ACCEPT, ACCEPT and REJECT as policies (0x40 and 0x80),
	// the defaults get 0xdf for IPv4, which includes the nat table, and 0xed for IPv6, which does
	// not.
	uint32_t base = (1u << FW3_FLAG_FILTER) | (1u << FW3_FLAG_MANGLE) | (1u << FW3_FLAG_RAW);
	// Policies that agree share one bit. UNSPEC is left out by the lower bound, since shifting by
	// 0 would set the bit of the filter table.
	auto policy_bits = [](enum fw3_target a, enum fw3_target b, enum fw3_target c) {
		uint32_t f = 0;
		for (enum fw3_target t : { a, b, c })
			if (t >= FW3_TARGET_ACCEPT && t <= FW3_TARGET_MASQUERADE)
				f |= 1u << t;
		return f;
	};
	d->flags_v4 = base | (1u << FW3_FLAG_NAT) | (1u << FW3_FLAG_IPV4) |
	              policy_bits(d->input, d->output, d->forward);
	d->flags_v6 = d->disable_ipv6 ? 0
	                              : base | (1u << FW3_FLAG_IPV6) |
	                                        policy_bits(d->input, d->output, d->forward);

	struct fw3_zone *z;
	list_for_each_entry(z, &st->zones, list)
	{
		uint32_t pol = policy_bits(z->input, z->output, z->forward);
		// Computed afresh, so calling this again, as fw3_write_state does, gives the same result.
		// A masquerading zone of any family with ACCEPT, ACCEPT and REJECT gets 0x80d2 for IPv4
		// and 0xe0 for IPv6: masquerading adds its bits to IPv4 alone.
		z->flags_v4 = z->flags_v6 = 0;
		if (z->family != FW3_FAMILY_V6) {
			z->flags_v4 = (1u << FW3_FLAG_IPV4) | pol;
			if (z->masq)
				z->flags_v4 |= (1u << FW3_FLAG_NAT) | (1u << FW3_FLAG_MASQUERADE);
		}
		if (z->family != FW3_FAMILY_V4 && !d->disable_ipv6)
			z->flags_v6 = (1u << FW3_FLAG_IPV6) | pol;
	}
}

namespace
{

// Writes every option of the table that holds something; skips the
// generated options, which the caller writes itself.
void write_options(struct uci_section *s, const void *record, const struct fw3_optdesc *opts)
{
	for (const struct fw3_optdesc *o : fw3::unique_opts(opts)) {
		if (!strncmp(o->name, "__", 2))
			continue;
		const fw3::value_kind *k = fw3::kind_of(o->parse);
		const char *field = static_cast<const char *>(record) + o->offset;
		if (o->elem_size) {
			for (const std::string &t :
			     fw3::list_texts(k, reinterpret_cast<const struct list_head *>(field)))
				uci_add_list(s, o->name, t.c_str(), nullptr);
		} else {
			std::string t;
			// A false result means there is nothing to write, and the option is then left out of
			// the section instead of being written empty.
			if (fw3::value_text(k, field, t))
				uci_set_option(s, o->name, t.c_str(), nullptr);
		}
	}
}

void write_flags(struct uci_section *s, uint32_t v4, uint32_t v6)
{
	// Large enough for any value: "0x", eight hexadecimal digits and the terminator take 11 bytes.
	char buf[16];
	snprintf(buf, sizeof(buf), "0x%x", v4);
	uci_set_option(s, "__flags_v4", buf, nullptr);
	snprintf(buf, sizeof(buf), "0x%x", v6);
	uci_set_option(s, "__flags_v6", buf, nullptr);
}

} // namespace

// Builds the state in a uci context of its own, so the loaded configuration's packages stay as
// they are. It must run before fw3_release_config, because resolving the networks needs the kept
// interface dump.
int fw3_write_state(struct fw3_config_state *st, const char *path)
{
	fw3_set_flags(st);
	struct uci_context *ctx = uci_alloc_context();
	if (!ctx)
		return -1;
	struct uci_package *p = nullptr;
	struct uci_section *s = nullptr;
	if (uci_new_package(ctx, "fw3_state", &p) || uci_add_section(p, "defaults", nullptr, &s)) {
		uci_free_context(ctx);
		return -1;
	}
	write_options(s, &st->defaults, fw3_default_opts);
	write_flags(s, st->defaults.flags_v4, st->defaults.flags_v6);

	struct fw3_zone *z;
	list_for_each_entry(z, &st->zones, list)
	{
		if (uci_add_section(p, "zone", nullptr, &s))
			continue;
		write_options(s, z, fw3_zone_opts);
		write_flags(s, z->flags_v4, z->flags_v6);
		// The addresses the zone covers now: its subnets and the current
		// addresses of its networks.
		struct fw3_address *a;
		list_for_each_entry(a, &z->subnet, list) if (a->set)
		        uci_add_list(s, "__addrs", fw3::address_text(a).c_str(), nullptr);
		struct fw3_device *dev;
		list_for_each_entry(dev, &z->network, list)
		{
			// A fresh list for each network. Its entries belong to this function, so each is freed
			// as soon as its text has been added.
			struct list_head addrs;
			INIT_LIST_HEAD(&addrs);
			fw3_resolve_network(&addrs, dev->name);
			struct fw3_address *n;
			list_for_each_entry_safe(a, n, &addrs, list)
			{
				uci_add_list(s, "__addrs", fw3::address_text(a).c_str(), nullptr);
				list_del(&a->list);
				free(a);
			}
		}
	}

	// With the defaults and zones this completes what a load from the state file reads back;
	// helpers come from their own definitions, and rules and the other records are not loaded in
	// that case.
	struct fw3_ipset *set;
	list_for_each_entry(set, &st->ipsets, list)
	{
		if (uci_add_section(p, "ipset", nullptr, &s))
			continue;
		write_options(s, set, fw3_ipset_opts);
	}

	int rc = uci_write_file(ctx, p, path) == UCI_OK ? 0 : -1;
	uci_free_context(ctx);
	return rc;
}
