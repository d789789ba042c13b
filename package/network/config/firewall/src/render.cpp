// Text and JSON forms of stored values, for the state file and the dump.

#include "render.h"

#include <arpa/inet.h>
#include <netinet/ether.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fw3 {

namespace {

struct parser_kind {
	fw3_opt_parser parser;
	kind k;
};

const parser_kind parser_kinds[] = {
	{fw3_read_bool, kind::flag},
	{fw3_read_int, kind::integer},
	{fw3_read_text, kind::text},
	{fw3_read_family, kind::family},
	{fw3_read_target, kind::target},
	{fw3_read_reject_code, kind::reject_code},
	{fw3_read_reflection_src, kind::reflection_src},
	{fw3_read_include_type, kind::include_type},
	{fw3_read_storage, kind::storage},
	{fw3_read_match_type, kind::match_type},
	{fw3_read_entry, kind::entry},
	{fw3_read_direction, kind::direction},
	{fw3_read_limit, kind::limit},
	{fw3_read_mark, kind::mark},
	{fw3_read_dscp, kind::dscp},
	{fw3_read_date, kind::date},
	{fw3_read_time, kind::time_of_day},
	{fw3_read_weekdays, kind::weekdays},
	{fw3_read_monthdays, kind::monthdays},
	{fw3_read_ipset_ref, kind::ipset_ref},
	{fw3_read_ct_helper, kind::helper},
	{fw3_read_device, kind::device},
	{fw3_read_address, kind::address},
	{fw3_read_network, kind::address},
	{fw3_read_port, kind::port},
	{fw3_read_protocol, kind::protocol},
	{fw3_read_mac, kind::mac},
	{fw3_read_icmp_type, kind::icmp_type},
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

const char *enum_name(const char *const *names, int first, int count, int v)
{
	if (v < first || v >= first + count)
		return nullptr;
	return names[v - first];
}

int prefix_len(const struct fw3_address *a)
{
	int bytes = a->family == FW3_FAMILY_V6 ? 16 : 4;
	int n = 0;
	bool zero_seen = false;
	for (int i = 0; i < bytes; i++) {
		for (int b = 7; b >= 0; b--) {
			bool one = a->mask.raw[i] & (1 << b);
			if (one && zero_seen)
				return -1;
			if (one)
				n++;
			else
				zero_seen = true;
		}
	}
	return n;
}

std::string addr_str(enum fw3_family f, const union fw3_inaddr *a)
{
	char buf[INET6_ADDRSTRLEN];
	inet_ntop(f == FW3_FAMILY_V6 ? AF_INET6 : AF_INET, a, buf, sizeof(buf));
	return buf;
}

std::string bits_text(uint32_t bits, int lo, int hi)
{
	std::string s = (bits & 1) ? "!" : "";
	for (int i = lo; i <= hi; i++) {
		if (bits & (1u << i)) {
			if (!s.empty() && s != "!")
				s += " ";
			s += std::to_string(i);
		}
	}
	return s;
}

std::string elem_text(kind k, const void *e)
{
	switch (k) {
	case kind::match_type: {
		auto *t = static_cast<const struct fw3_ipset_datatype *>(e);
		const char *n = enum_name(fw3_ipset_type_names, 0, __FW3_IPSET_TYPE_MAX, t->type);
		return std::string(t->dir && !strcmp(t->dir, "dst") ? "dst_" : "src_") + (n ? n : "");
	}
	case kind::entry:
		return static_cast<const struct fw3_ipset_entry *>(e)->value;
	case kind::helper: {
		auto *h = static_cast<const struct fw3_cthelpermatch *>(e);
		return std::string(h->invert ? "!" : "") + h->name;
	}
	case kind::device: {
		auto *d = static_cast<const struct fw3_device *>(e);
		if (d->any)
			return "*";
		std::string s = std::string(d->invert ? "!" : "") + d->name;
		if (d->network[0])
			s += std::string("@") + d->network;
		return s;
	}
	case kind::address:
		return address_text(static_cast<const struct fw3_address *>(e));
	case kind::port: {
		auto *p = static_cast<const struct fw3_port *>(e);
		std::string s = p->invert ? "!" : "";
		if (p->port_min == p->port_max)
			return s + std::to_string(p->port_min);
		return s + std::to_string(p->port_min) + "-" + std::to_string(p->port_max);
	}
	case kind::protocol: {
		auto *p = static_cast<const struct fw3_protocol *>(e);
		std::string s = p->invert ? "!" : "";
		return s + (p->any ? std::string("all") : std::to_string(p->protocol));
	}
	case kind::mac: {
		auto *m = static_cast<const struct fw3_mac *>(e);
		char buf[32];
		ether_ntoa_r(&m->mac, buf);
		return std::string(m->invert ? "!" : "") + buf;
	}
	case kind::icmp_type: {
		auto *t = static_cast<const struct fw3_icmptype *>(e);
		uint8_t type = t->family == FW3_FAMILY_V6 ? t->type6 : t->type;
		uint8_t lo = t->family == FW3_FAMILY_V6 ? t->code6_min : t->code_min;
		uint8_t hi = t->family == FW3_FAMILY_V6 ? t->code6_max : t->code_max;
		if (lo == 0 && hi == 255)
			return std::to_string(type);
		return fmt("%u/%u", type, lo);
	}
	default:
		return "";
	}
}

bool has_value(kind k, const void *e)
{
	switch (k) {
	case kind::helper:
		return static_cast<const struct fw3_cthelpermatch *>(e)->set;
	case kind::device:
		return static_cast<const struct fw3_device *>(e)->set;
	case kind::address:
		return static_cast<const struct fw3_address *>(e)->set;
	case kind::port:
		return static_cast<const struct fw3_port *>(e)->set;
	default:
		return true;
	}
}

bool is_element_kind(kind k)
{
	switch (k) {
	case kind::match_type: case kind::entry: case kind::helper: case kind::device:
	case kind::address: case kind::port: case kind::protocol: case kind::mac:
	case kind::icmp_type:
		return true;
	default:
		return false;
	}
}

void elem_json(json_out &o, kind k, const void *e)
{
	if (k == kind::entry) {
		o.string(static_cast<const struct fw3_ipset_entry *>(e)->value);
		return;
	}
	o.begin_object();
	switch (k) {
	case kind::match_type: {
		auto *t = static_cast<const struct fw3_ipset_datatype *>(e);
		o.member_text("type", enum_name(fw3_ipset_type_names, 0, __FW3_IPSET_TYPE_MAX, t->type));
		o.member_text("dir", t->dir);
		break;
	}
	case kind::helper: {
		auto *h = static_cast<const struct fw3_cthelpermatch *>(e);
		o.member("set", h->set);
		o.member("invert", h->invert);
		o.member_text("name", h->name);
		break;
	}
	case kind::device: {
		auto *d = static_cast<const struct fw3_device *>(e);
		o.member("set", d->set);
		o.member("any", d->any);
		o.member("invert", d->invert);
		o.member_text("name", d->name);
		o.member_text("network", d->network);
		break;
	}
	case kind::address: {
		auto *a = static_cast<const struct fw3_address *>(e);
		o.member("set", a->set);
		o.member("invert", a->invert);
		o.member("resolved", a->resolved);
		o.member_text("family", fw3_family_name(a->family));
		if (a->family != FW3_FAMILY_ANY) {
			o.member_text("address", addr_str(a->family, &a->address).c_str());
			o.member_text(a->range ? "range_end" : "mask", addr_str(a->family, &a->mask).c_str());
			if (!a->range)
				o.member_int("prefix", prefix_len(a));
		}
		break;
	}
	case kind::port: {
		auto *p = static_cast<const struct fw3_port *>(e);
		o.member("set", p->set);
		o.member("invert", p->invert);
		o.member_int("low", p->port_min);
		o.member_int("high", p->port_max);
		break;
	}
	case kind::protocol: {
		auto *p = static_cast<const struct fw3_protocol *>(e);
		o.member("any", p->any);
		o.member("invert", p->invert);
		o.member_int("protocol", p->protocol);
		break;
	}
	case kind::mac: {
		auto *m = static_cast<const struct fw3_mac *>(e);
		char buf[32];
		snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", m->mac.ether_addr_octet[0],
		         m->mac.ether_addr_octet[1], m->mac.ether_addr_octet[2],
		         m->mac.ether_addr_octet[3], m->mac.ether_addr_octet[4],
		         m->mac.ether_addr_octet[5]);
		o.member("set", m->set);
		o.member("invert", m->invert);
		o.member_text("mac", buf);
		break;
	}
	case kind::icmp_type: {
		auto *t = static_cast<const struct fw3_icmptype *>(e);
		o.member_text("family", fw3_family_name(t->family));
		if (t->family != FW3_FAMILY_V6) {
			o.member_int("type", t->type);
			o.member_int("code_min", t->code_min);
			o.member_int("code_max", t->code_max);
		}
		if (t->family != FW3_FAMILY_V4) {
			o.member_int("type6", t->type6);
			o.member_int("code6_min", t->code6_min);
			o.member_int("code6_max", t->code6_max);
		}
		break;
	}
	default:
		break;
	}
	o.end_object();
}

std::string date_text(const struct tm *t)
{
	return fmt("%04d-%02d-%02dT%02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
	           t->tm_hour, t->tm_min, t->tm_sec);
}

bool date_set(const struct tm *t) { return t->tm_mday != 0; }

void bits_json(json_out &o, uint32_t bits, int hi)
{
	o.begin_object();
	o.member("invert", bits & 1);
	o.key("days");
	o.begin_array();
	for (int i = 1; i <= hi; i++)
		if (bits & (1u << i))
			o.integer(i);
	o.end_array();
	o.end_object();
}

} // namespace


kind kind_of(fw3_opt_parser p)
{
	for (const auto &pk : parser_kinds)
		if (pk.parser == p)
			return pk.k;
	return kind::unknown;
}

std::string address_text(const struct fw3_address *a)
{
	std::string s = a->invert ? "!" : "";
	if (a->family == FW3_FAMILY_ANY)
		return s;
	s += addr_str(a->family, &a->address);
	if (a->range)
		return s + "-" + addr_str(a->family, &a->mask);
	int n = prefix_len(a);
	if (n < 0)
		return s + "/" + addr_str(a->family, &a->mask);
	if (n == (a->family == FW3_FAMILY_V6 ? 128 : 32))
		return s;
	return s + "/" + std::to_string(n);
}

bool value_text(kind k, const void *f, std::string &out)
{
	if (is_element_kind(k)) {
		if (!has_value(k, f))
			return false;
		out = elem_text(k, f);
		return true;
	}
	switch (k) {
	case kind::flag:
		out = *static_cast<const bool *>(f) ? "1" : "0";
		return true;
	case kind::integer:
		out = std::to_string(*static_cast<const int *>(f));
		return true;
	case kind::text: {
		const char *s = *static_cast<const char *const *>(f);
		if (!s)
			return false;
		out = s;
		return true;
	}
	case kind::family:
		out = fw3_family_name(*static_cast<const enum fw3_family *>(f));
		return true;
	case kind::target: {
		const char *n = enum_name(fw3_flag_names, 0, FW3_FLAG_MASQUERADE + 1,
		                          *static_cast<const int *>(f));
		if (!n || *static_cast<const int *>(f) < FW3_FLAG_ACCEPT)
			return false;
		out = n;
		return true;
	}
	case kind::reject_code:
	case kind::reflection_src:
	case kind::include_type:
	case kind::storage: {
		int v = *static_cast<const int *>(f);
		const char *n = k == kind::reject_code ? enum_name(fw3_reject_code_names, 0, __FW3_REJECT_CODE_MAX, v)
		              : k == kind::reflection_src ? enum_name(fw3_reflection_source_names, 0, __FW3_REFLECTION_MAX, v)
		              : k == kind::include_type ? enum_name(fw3_include_type_names, 0, __FW3_INC_TYPE_MAX, v)
		              : (v ? enum_name(fw3_ipset_method_names, 0, __FW3_IPSET_METHOD_MAX, v) : nullptr);
		if (!n)
			return false;
		out = n;
		return true;
	}
	case kind::direction:
		out = *static_cast<const uint8_t *>(f) ? "out" : "in";
		return true;
	case kind::limit: {
		auto *l = static_cast<const struct fw3_limit *>(f);
		if (!l->rate)
			return false;
		out = fmt("%s%d/%s", l->invert ? "!" : "", l->rate,
		          enum_name(fw3_limit_unit_names, 0, __FW3_LIMIT_UNIT_MAX, l->unit));
		return true;
	}
	case kind::mark: {
		auto *m = static_cast<const struct fw3_mark *>(f);
		if (!m->set)
			return false;
		out = fmt("%s0x%x/0x%x", m->invert ? "!" : "", m->mark, m->mask);
		return true;
	}
	case kind::dscp: {
		auto *d = static_cast<const struct fw3_dscp *>(f);
		if (!d->set)
			return false;
		out = fmt("%s%u", d->invert ? "!" : "", d->dscp);
		return true;
	}
	case kind::date: {
		auto *t = static_cast<const struct tm *>(f);
		if (!date_set(t))
			return false;
		out = date_text(t);
		return true;
	}
	case kind::time_of_day: {
		uint32_t s = *static_cast<const uint32_t *>(f);
		if (!s)
			return false;
		out = fmt("%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
		return true;
	}
	case kind::weekdays: {
		uint8_t b = *static_cast<const uint8_t *>(f);
		if (!b)
			return false;
		out = bits_text(b, 1, 7);
		return true;
	}
	case kind::monthdays: {
		uint32_t b = *static_cast<const uint32_t *>(f);
		if (!b)
			return false;
		out = bits_text(b, 1, 31);
		return true;
	}
	case kind::ipset_ref: {
		auto *m = static_cast<const struct fw3_setmatch *>(f);
		if (!m->set)
			return false;
		out = std::string(m->invert ? "!" : "") + m->name;
		for (const char *d : m->dir)
			out += std::string(" ") + (d ? d : "-");
		return true;
	}
	default:
		return false;
	}
}

std::vector<std::string> list_texts(kind k, const struct list_head *head)
{
	std::vector<std::string> v;
	for (const struct list_head *p = head->next; p != head; p = p->next)
		v.push_back(elem_text(k, p));
	return v;
}

void list_json(json_out &o, kind k, const struct list_head *head)
{
	o.begin_array();
	for (const struct list_head *p = head->next; p != head; p = p->next)
		elem_json(o, k, p);
	o.end_array();
}

void value_json(json_out &o, kind k, const void *f)
{
	if (is_element_kind(k)) {
		if (has_value(k, f))
			elem_json(o, k, f);
		else
			o.null();
		return;
	}
	switch (k) {
	case kind::flag:
		o.boolean(*static_cast<const bool *>(f));
		return;
	case kind::integer:
		o.integer(*static_cast<const int *>(f));
		return;
	case kind::text: {
		const char *s = *static_cast<const char *const *>(f);
		if (s)
			o.string(s);
		else
			o.null();
		return;
	}
	case kind::limit: {
		auto *l = static_cast<const struct fw3_limit *>(f);
		o.begin_object();
		o.member("invert", l->invert);
		o.member_int("rate", l->rate);
		o.member_text("unit", enum_name(fw3_limit_unit_names, 0, __FW3_LIMIT_UNIT_MAX, l->unit));
		o.member_int("burst", l->burst);
		o.end_object();
		return;
	}
	case kind::mark: {
		auto *m = static_cast<const struct fw3_mark *>(f);
		o.begin_object();
		o.member("set", m->set);
		o.member("invert", m->invert);
		o.member_int("mark", m->mark);
		o.member_int("mask", m->mask);
		o.end_object();
		return;
	}
	case kind::dscp: {
		auto *d = static_cast<const struct fw3_dscp *>(f);
		o.begin_object();
		o.member("set", d->set);
		o.member("invert", d->invert);
		o.member_int("dscp", d->dscp);
		o.end_object();
		return;
	}
	case kind::date: {
		auto *t = static_cast<const struct tm *>(f);
		if (date_set(t))
			o.string(date_text(t) + "Z");
		else
			o.null();
		return;
	}
	case kind::time_of_day:
		o.integer(*static_cast<const uint32_t *>(f));
		return;
	case kind::weekdays:
		bits_json(o, *static_cast<const uint8_t *>(f), 7);
		return;
	case kind::monthdays:
		bits_json(o, *static_cast<const uint32_t *>(f), 31);
		return;
	case kind::ipset_ref: {
		auto *m = static_cast<const struct fw3_setmatch *>(f);
		o.begin_object();
		o.member("set", m->set);
		o.member("invert", m->invert);
		o.member_text("name", m->name);
		o.key("dir");
		o.begin_array();
		for (const char *dir : m->dir) {
			if (dir)
				o.string(dir);
			else
				o.null();
		}
		o.end_array();
		o.end_object();
		return;
	}
	default: {
		std::string s;
		if (value_text(k, f, s))
			o.string(s);
		else
			o.null();
		return;
	}
	}
}

std::vector<const struct fw3_optdesc *> unique_opts(const struct fw3_optdesc *opts)
{
	std::vector<const struct fw3_optdesc *> v;
	for (const struct fw3_optdesc *o = opts; o->name; o++) {
		bool alias = false;
		if (!strcmp(o->name, "extra") || !strcmp(o->name, "synflood_protect")) {
			for (const struct fw3_optdesc *q = opts; q->name; q++)
				if (q != o && q->offset == o->offset)
					alias = true;
		}
		if (!alias)
			v.push_back(o);
	}
	return v;
}

} // namespace fw3
