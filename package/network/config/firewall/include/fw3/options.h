// Firewall generator: section records, option tables and value parsers.
#pragma once

#include <libubox/blobmsg.h>
#include <libubox/list.h>

#include <net/ethernet.h>
#include <netinet/in.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <uci.h>

// One numbering for tables, families and targets; the values are also the
// bit positions of the per-family flag words.
enum fw3_flag {
	// UNSPEC and FILTER share the number 0. In a flag word bit 0 therefore stands for the filter
	// table, while a target of 0 means that none was given.
	FW3_FLAG_UNSPEC = 0,
	FW3_FLAG_FILTER = 0,
	FW3_FLAG_NAT = 1,
	FW3_FLAG_MANGLE = 2,
	FW3_FLAG_RAW = 3,
	FW3_FLAG_IPV4 = 4,
	FW3_FLAG_IPV6 = 5,
	// From here to MASQUERADE the numbers repeat those of enum fw3_target, so a target can be
	// shifted straight into a flag word: REJECT is 7 and gives 1u << 7 = 0x80.
	FW3_FLAG_ACCEPT = 6,
	FW3_FLAG_REJECT = 7,
	FW3_FLAG_DROP = 8,
	FW3_FLAG_NOTRACK = 9,
	FW3_FLAG_HELPER = 10,
	FW3_FLAG_MARK = 11,
	FW3_FLAG_DSCP = 12,
	FW3_FLAG_DNAT = 13,
	FW3_FLAG_SNAT = 14,
	FW3_FLAG_MASQUERADE = 15,
	// These lie above the last fw3_target value, so the policy bits that fw3_set_flags derives
	// from targets cannot reach them.
	FW3_FLAG_SRC_ACCEPT = 16,
	FW3_FLAG_SRC_REJECT = 17,
	FW3_FLAG_SRC_DROP = 18,
	// The flag words have 32 bits, so a new number must stay below 32. This value also sizes
	// fw3_flag_names, which needs an entry for a new flag.
	__FW3_FLAG_MAX = 19,
};

// Names of the flag numbers ("filter" .. "MASQUERADE", "ACCEPT" ..).
extern const char *const fw3_flag_names[__FW3_FLAG_MAX];

// ANY is 0, so a record from zeroed memory covers both families until an option narrows it. Ipsets
// are the exception, since load_ipsets presets them to V4.
enum fw3_family {
	FW3_FAMILY_ANY = 0,
	FW3_FAMILY_V4 = 4,
	FW3_FAMILY_V6 = 5,
};

// The values must stay equal to the FW3_FLAG_ numbers of the same names, because fw3_set_flags
// shifts by them. A zeroed record starts as UNSPEC, which check_defaults and check_zone replace in
// the policies.
enum fw3_target {
	FW3_TARGET_UNSPEC = 0,
	FW3_TARGET_ACCEPT = 6,
	FW3_TARGET_REJECT = 7,
	FW3_TARGET_DROP = 8,
	FW3_TARGET_NOTRACK = 9,
	FW3_TARGET_HELPER = 10,
	FW3_TARGET_MARK = 11,
	FW3_TARGET_DSCP = 12,
	FW3_TARGET_DNAT = 13,
	FW3_TARGET_SNAT = 14,
	FW3_TARGET_MASQUERADE = 15,
};

// TCP_RESET is 0 and so is what a zeroed field reads as. That is why load_defaults sets
// any_reject_code to PORT_UNREACH before the options are read: check_defaults does not accept
// tcp-reset there.
enum fw3_reject_code {
	FW3_REJECT_CODE_TCP_RESET = 0,
	FW3_REJECT_CODE_PORT_UNREACH = 1,
	FW3_REJECT_CODE_ADM_PROHIBITED = 2,
	__FW3_REJECT_CODE_MAX,
};
extern const char *const fw3_reject_code_names[__FW3_REJECT_CODE_MAX];

enum fw3_limit_unit {
	FW3_LIMIT_UNIT_SECOND = 0,
	FW3_LIMIT_UNIT_MINUTE = 1,
	FW3_LIMIT_UNIT_HOUR = 2,
	FW3_LIMIT_UNIT_DAY = 3,
	__FW3_LIMIT_UNIT_MAX,
};
extern const char *const fw3_limit_unit_names[__FW3_LIMIT_UNIT_MAX];

enum fw3_ipset_method {
	FW3_IPSET_METHOD_UNSPEC = 0,
	FW3_IPSET_METHOD_BITMAP = 1,
	FW3_IPSET_METHOD_HASH = 2,
	FW3_IPSET_METHOD_LIST = 3,
	__FW3_IPSET_METHOD_MAX,
};
// "(bug)" for the unset value 0.
extern const char *const fw3_ipset_method_names[__FW3_IPSET_METHOD_MAX];

enum fw3_ipset_type {
	FW3_IPSET_TYPE_UNSPEC = 0,
	FW3_IPSET_TYPE_IP = 1,
	FW3_IPSET_TYPE_PORT = 2,
	FW3_IPSET_TYPE_MAC = 3,
	FW3_IPSET_TYPE_NET = 4,
	FW3_IPSET_TYPE_SET = 5,
	__FW3_IPSET_TYPE_MAX,
};
extern const char *const fw3_ipset_type_names[__FW3_IPSET_TYPE_MAX];

// SCRIPT is 0, so an include that gives no type keeps it from its zeroed record.
enum fw3_include_type {
	FW3_INC_TYPE_SCRIPT = 0,
	FW3_INC_TYPE_RESTORE = 1,
	__FW3_INC_TYPE_MAX,
};
extern const char *const fw3_include_type_names[__FW3_INC_TYPE_MAX];

enum fw3_reflection_source {
	FW3_REFLECTION_INTERNAL = 0,
	FW3_REFLECTION_EXTERNAL = 1,
	__FW3_REFLECTION_MAX,
};
extern const char *const fw3_reflection_source_names[__FW3_REFLECTION_MAX];

// ---- value kinds -------------------------------------------------------

struct fw3_device {
	struct list_head list;
	bool set;
	// When this is true, resolve_zone succeeds without a lookup and leaves the zone pointer NULL.
	// Code that follows _src or _dest must expect that.
	bool any;
	bool invert;
	// The meaning depends on the owner: in src and dest of a record it is a zone name, in a zone's
	// network list the name given to fw3_resolve_network. The array holds at most 31 characters
	// and the terminator.
	char name[32];
	char network[32];
};

// Three views of the same 16 bytes, of which v4 covers the first four. The union does not record
// which view applies, so a family has to travel with it, as it does in fw3_address.
union fw3_inaddr {
	struct in_addr v4;
	struct in6_addr v6;
	uint8_t raw[16];
};

struct fw3_address {
	struct list_head list;
	bool set;
	bool range;
	bool invert;
	bool resolved;
	enum fw3_family family;
	union fw3_inaddr address;
	union fw3_inaddr mask; // or the range's last address when range is set
};

struct fw3_mac {
	struct list_head list;
	bool set;
	bool invert;
	struct ether_addr mac;
};

struct fw3_protocol {
	struct list_head list;
	bool any;
	bool invert;
	uint32_t protocol;
};

struct fw3_port {
	struct list_head list;
	bool set;
	bool invert;
	uint16_t port_min;
	uint16_t port_max;
};

// Fields for both families sit side by side, type and code_min to code_max for one and the fields
// with a 6 for the other, so a single entry can describe a match in either.
struct fw3_icmptype {
	struct list_head list;
	enum fw3_family family;
	uint8_t type;
	uint8_t code_min;
	uint8_t code_max;
	uint8_t type6;
	uint8_t code6_min;
	uint8_t code6_max;
};

struct fw3_limit {
	bool invert;
	// Counted per unit: load_defaults sets 25 with FW3_LIMIT_UNIT_SECOND and a burst of 50, which
	// is 25 per second, and load_zones presets zone logging to 10 per second.
	int rate;
	int burst;
	enum fw3_limit_unit unit;
};

struct fw3_mark {
	bool set;
	bool invert;
	uint32_t mark;
	uint32_t mask;
};

struct fw3_dscp {
	bool set;
	bool invert;
	uint8_t dscp;
};

// Declared early because the match records below point to these types before they are defined.
struct fw3_ipset;
struct fw3_cthelper;

// A reference by name. The parser's result is only a name until resolve_ipset looks it up and sets
// ptr; when set is false there is nothing to resolve and ptr stays NULL.
struct fw3_setmatch {
	bool set;
	bool invert;
	char name[32];
	// Pointers and not copies, so the texts must live as long as the record does; fw3_keep_text
	// provides such storage.
	const char *dir[3];
	// Borrowed: the ipset belongs to the configuration's ipsets list and must not be released
	// through this pointer.
	struct fw3_ipset *ptr;
};

// Used in two ways: linked through list in a zone's helper list, and embedded in rules and
// redirects, where set tells whether a helper was named at all.
struct fw3_cthelpermatch {
	struct list_head list;
	bool set;
	bool invert;
	char name[32];
	struct fw3_cthelper *ptr;
};

struct fw3_ipset_datatype {
	struct list_head list;
	enum fw3_ipset_type type;
	const char *dir;
};

struct fw3_ipset_entry {
	struct list_head list;
	const char *value;
};

// ---- records -----------------------------------------------------------

struct fw3_defaults {
	// The three policies hold a valid ACCEPT, REJECT or DROP once check_defaults has run, and
	// check_zone then uses them as the fallback for zones.
	enum fw3_target input;
	enum fw3_target output;
	enum fw3_target forward;
	bool drop_invalid;
	enum fw3_reject_code tcp_reject_code;
	enum fw3_reject_code any_reject_code;
	bool syn_flood;
	struct fw3_limit synflood_rate;
	bool tcp_syncookies;
	int tcp_ecn;
	bool tcp_window_scaling;
	bool accept_redirects;
	bool accept_source_route;
	// When this or auto_helper is false, check_zone switches the same setting off in the zones,
	// whatever a zone says itself.
	bool custom_chains;
	bool auto_helper;
	bool flow_offloading;
	bool flow_offloading_hw;
	// Makes fw3_set_flags leave flags_v6 at 0, here and in the zones.
	bool disable_ipv6;
	uint32_t flags_v4; // __flags_v4
	uint32_t flags_v6; // __flags_v6
};

struct fw3_zone {
	struct list_head list;
	bool enabled;
	// Key of the zone index during loading, which holds a view of this text. The text must not be
	// changed or freed while the index is in use.
	const char *name;
	enum fw3_family family;
	enum fw3_target input;
	enum fw3_target output;
	enum fw3_target forward;
	struct list_head network; // fw3_device
	struct list_head device;  // fw3_device
	struct list_head subnet;  // fw3_address
	const char *extra_src;
	// Takes over the pointer of extra_src when the option is absent. Both members can then refer
	// to one text, so freeing the two separately would free it twice.
	const char *extra_dest;
	bool masq;
	bool masq_allow_invalid;
	struct list_head masq_src;  // fw3_address
	struct list_head masq_dest; // fw3_address
	bool mtu_fix;
	// After loading it holds only resolved entries, since resolve_helpers unlinks and frees those
	// whose helper does not exist.
	struct list_head helper; // fw3_cthelpermatch
	int log;
	struct fw3_limit log_limit;
	bool custom_chains;
	bool auto_helper;
	uint32_t flags_v4;
	uint32_t flags_v6;
	// fw3_write_state does not read this list; it writes the __addrs option from subnet and from
	// the current addresses of the networks.
	struct list_head addrs; // fw3_address, "__addrs"
};

struct fw3_forward {
	struct list_head list;
	bool enabled;
	const char *name;
	enum fw3_family family;
	// Set by resolve_zone from src, and NULL when src is unset or any. It borrows a zone from the
	// configuration's list, as the same members of the records below do.
	struct fw3_zone *_src;
	struct fw3_zone *_dest;
	struct fw3_device src;
	struct fw3_device dest;
};

struct fw3_rule {
	struct list_head list;
	bool enabled;
	const char *name;
	enum fw3_family family;
	struct fw3_zone *_src;
	struct fw3_zone *_dest;
	const char *device;
	uint8_t direction; // 0 in, 1 out
	struct fw3_device src;
	struct fw3_device dest;
	struct fw3_setmatch ipset;
	struct fw3_cthelpermatch helper;
	struct list_head proto;     // fw3_protocol
	struct list_head src_ip;    // fw3_address
	struct list_head src_mac;   // fw3_mac
	struct list_head src_port;  // fw3_port
	struct list_head dest_ip;   // fw3_address
	struct list_head dest_port; // fw3_port
	struct list_head icmp_type; // fw3_icmptype
	struct fw3_limit limit;
	bool utc_time;
	struct tm start_date;
	struct tm stop_date;
	uint32_t start_time;
	uint32_t stop_time;
	uint32_t monthdays;
	uint8_t weekdays;
	struct fw3_mark mark;
	struct fw3_dscp dscp;
	enum fw3_target target;
	struct fw3_mark set_mark;
	struct fw3_mark set_xmark;
	struct fw3_dscp set_dscp;
	// Looked up like helper; an unknown name in either makes the loader drop the whole rule.
	struct fw3_cthelpermatch set_helper;
	const char *extra;
};

struct fw3_redirect {
	struct list_head list;
	bool enabled;
	const char *name;
	enum fw3_family family;
	struct fw3_zone *_src;
	struct fw3_zone *_dest;
	struct fw3_device src;
	struct fw3_device dest;
	struct fw3_setmatch ipset;
	struct fw3_cthelpermatch helper;
	struct list_head proto; // fw3_protocol
	// Embedded by value, so a redirect holds one source address where a rule keeps a list.
	struct fw3_address src_ip;
	struct list_head src_mac; // fw3_mac
	struct fw3_port src_port;
	struct fw3_address src_dip;
	struct fw3_port src_dport;
	struct fw3_address dest_ip;
	struct fw3_port dest_port;
	struct fw3_limit limit;
	bool utc_time;
	struct tm start_date;
	struct tm stop_date;
	uint32_t start_time;
	uint32_t stop_time;
	uint32_t monthdays;
	uint8_t weekdays;
	struct fw3_mark mark;
	enum fw3_target target;
	const char *extra;
	// Turned on by load_rest before the options are read, so a redirect without this option has it
	// on.
	bool reflection;
	enum fw3_reflection_source reflection_src;
	struct list_head reflection_zone; // fw3_device
};

struct fw3_snat {
	struct list_head list;
	bool enabled;
	const char *name;
	enum fw3_family family;
	struct fw3_zone *_src;
	// A NAT rule refers to a source zone only, so its check resolves src and ipset and nothing
	// else.
	struct fw3_device src;
	struct fw3_setmatch ipset;
	const char *device;
	struct list_head proto; // fw3_protocol
	struct fw3_address src_ip;
	struct fw3_port src_port;
	struct fw3_address dest_ip;
	struct fw3_port dest_port;
	struct fw3_address snat_ip;
	struct fw3_port snat_port;
	struct fw3_limit limit;
	bool utc_time;
	struct tm start_date;
	struct tm stop_date;
	uint32_t start_time;
	uint32_t stop_time;
	uint32_t monthdays;
	uint8_t weekdays;
	struct fw3_mark mark;
	bool connlimit_ports;
	enum fw3_target target;
	const char *extra;
};

struct fw3_ipset {
	struct list_head list;
	bool enabled;
	bool reload_set;
	bool counters;
	bool comment;
	const char *name;
	enum fw3_family family;
	enum fw3_ipset_method storage;
	struct list_head match; // fw3_ipset_datatype
	struct fw3_address iprange;
	struct fw3_port portrange;
	int netmask;
	int maxelem;
	int hashsize;
	int timeout;
	const char *external;
	struct list_head entry; // fw3_ipset_entry
	const char *loadfile;
};

struct fw3_include {
	struct list_head list;
	bool enabled;
	// For a section of the configuration file this starts as the section's own name, whose text
	// belongs to the uci context and is valid until that is freed.
	const char *name;
	enum fw3_family family;
	const char *path;
	enum fw3_include_type type;
	bool reload;
};

struct fw3_cthelper {
	struct list_head list;
	bool enabled;
	const char *name;
	const char *module;
	const char *description;
	enum fw3_family family;
	struct list_head proto; // fw3_protocol
	struct fw3_port port;
};

// ---- option tables -----------------------------------------------------

typedef bool (*fw3_opt_parser)(void *field, const char *val, bool is_list);

// Describes one option of a record. A table ends with an entry whose name is NULL, which is where
// init_lists stops; a table without it would be read past its end.
struct fw3_optdesc {
	const char *name;
	// Also identifies the kind of value: write_options hands it to fw3::kind_of to turn the field
	// back into text, so reading and writing share one table.
	fw3_opt_parser parse;
	uintptr_t offset;
	uintptr_t elem_size; // list marker: 0 one value; non-zero (the record's size) a list
};

// The parser is given by its suffix: FW3_OPT("masq", bool, zone, masq) becomes { "masq",
// fw3_read_bool, offsetof(struct fw3_zone, masq), 0 }.
#define FW3_OPT(name, parser, structure, member)                                                   \
	{                                                                                          \
		name, fw3_read_##parser, offsetof(struct fw3_##structure, member), 0               \
	}
// The member must be a struct list_head, because init_lists initialises one at the offset of an
// entry with a non-zero elem_size.
#define FW3_LIST(name, parser, structure, member)                                                  \
	{                                                                                          \
		name, fw3_read_##parser, offsetof(struct fw3_##structure, member),                 \
		        sizeof(struct fw3_##structure)                                             \
	}

extern const struct fw3_optdesc fw3_default_opts[];
extern const struct fw3_optdesc fw3_zone_opts[];
extern const struct fw3_optdesc fw3_forward_opts[];
extern const struct fw3_optdesc fw3_rule_opts[];
extern const struct fw3_optdesc fw3_redirect_opts[];
extern const struct fw3_optdesc fw3_snat_opts[];
extern const struct fw3_optdesc fw3_ipset_opts[];
extern const struct fw3_optdesc fw3_include_opts[];
extern const struct fw3_optdesc fw3_cthelper_opts[];

// ---- parsers -----------------------------------------------------------

bool fw3_read_bool(void *ptr, const char *val, bool is_list);
bool fw3_read_int(void *ptr, const char *val, bool is_list);
bool fw3_read_text(void *ptr, const char *val, bool is_list);
bool fw3_read_family(void *ptr, const char *val, bool is_list);
bool fw3_read_target(void *ptr, const char *val, bool is_list);
bool fw3_read_reject_code(void *ptr, const char *val, bool is_list);
bool fw3_read_reflection_src(void *ptr, const char *val, bool is_list);
bool fw3_read_include_type(void *ptr, const char *val, bool is_list);
bool fw3_read_storage(void *ptr, const char *val, bool is_list);
bool fw3_read_match_type(void *ptr, const char *val, bool is_list);
bool fw3_read_entry(void *ptr, const char *val, bool is_list);
bool fw3_read_direction(void *ptr, const char *val, bool is_list);
bool fw3_read_limit(void *ptr, const char *val, bool is_list);
bool fw3_read_mark(void *ptr, const char *val, bool is_list);
bool fw3_read_dscp(void *ptr, const char *val, bool is_list);
bool fw3_read_date(void *ptr, const char *val, bool is_list);
bool fw3_read_time(void *ptr, const char *val, bool is_list);
bool fw3_read_weekdays(void *ptr, const char *val, bool is_list);
bool fw3_read_monthdays(void *ptr, const char *val, bool is_list);
bool fw3_read_ipset_ref(void *ptr, const char *val, bool is_list);
bool fw3_read_ct_helper(void *ptr, const char *val, bool is_list);
bool fw3_read_device(void *ptr, const char *val, bool is_list);
bool fw3_read_address(void *ptr, const char *val, bool is_list);
bool fw3_read_network(void *ptr, const char *val, bool is_list);
bool fw3_read_port(void *ptr, const char *val, bool is_list);
bool fw3_read_protocol(void *ptr, const char *val, bool is_list);
bool fw3_read_mac(void *ptr, const char *val, bool is_list);
bool fw3_read_icmp_type(void *ptr, const char *val, bool is_list);

bool fw3_lookup_name(int *res, const char *val, const char *const *names, int min, int max);
bool fw3_store_value(void *field, const void *elem, size_t size, bool is_list);
bool fw3_prefix_mask(enum fw3_family family, int prefix, union fw3_inaddr *mask);
// The entries put on LIST belong to the caller, which unlinks and frees them one by one, as
// fw3_write_state does.
int fw3_resolve_network(struct list_head *list, const char *name);
int fw3_add_iface_addrs(struct list_head *list, enum fw3_family family, struct blob_attr *addrs);

// The kept reply of network.interface "dump": its "interface" array, or
// NULL when there is no bus data.
extern struct blob_attr *fw3_iface_dump;
// Keeps DUMP (or none) as fw3_iface_dump.  Lookups by interface name are
// answered from an index of the dump built at the first of them; setting
// the dump drops the index of the one before.
void fw3_set_iface_dump(struct blob_attr *dump);

// Path of the protocol database; "/etc/protocols" unless FW3_PROTOCOLS
// names another file.
const char *fw3_protocols_path(void);

// ---- fill and release --------------------------------------------------

bool fw3_fill_from_uci(void *record, const struct fw3_optdesc *opts, struct uci_section *section);
bool fw3_fill_from_blob(void *record, const struct fw3_optdesc *opts, struct blob_attr *data,
                        const char *label);
// Does not expect a linked record: the loaders either unlink it first or have not linked it yet.
void fw3_release_record(void *record, const struct fw3_optdesc *opts);

// These releasers, unlike fw3_release_record, are called on records that are still on their list,
// with no list_del by the caller.
void fw3_release_include(struct fw3_include *include);
void fw3_release_ipset(struct fw3_ipset *ipset);
void fw3_release_nat(struct fw3_snat *snat);
void fw3_release_redirect(struct fw3_redirect *redirect);
void fw3_release_rule(struct fw3_rule *rule);
void fw3_release_forwarding(struct fw3_forward *forward);

// Warnings on a section (struct uci_section) or option (struct uci_option).
void fw3_warn_config(struct uci_element *e, const char *format, ...)
        __attribute__((format(printf, 2, 3)));
void fw3_print_section_id(struct uci_section *section, bool with_name);
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
