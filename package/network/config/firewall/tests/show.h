// Compact descriptions of stored values for the tests.
#pragma once

#include "fw3/config.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

namespace fwtest
{

// Turns stored firewall values into short strings that tests can compare as text. Each helper
// reads a single struct without changing it, and most put "!" in front when the value is inverted.
// join() walks an intrusive list and applies one of these helpers, passed in as a callable, to
// each element.
inline std::string addr(const fw3_address *a)
{
	char b1[INET6_ADDRSTRLEN] = "", b2[INET6_ADDRSTRLEN] = "";
	int af = a->family == FW3_FAMILY_V6 ? AF_INET6 : AF_INET;
	// With no family there is nothing to format, so both buffers stay empty and the text becomes
	// "any /".
	if (a->family != FW3_FAMILY_ANY) {
		inet_ntop(af, &a->address, b1, sizeof(b1));
		inet_ntop(af, &a->mask, b2, sizeof(b2));
	}
	std::string s = a->invert ? "!" : "";
	s += a->family == FW3_FAMILY_V6 ? "v6 " : a->family == FW3_FAMILY_V4 ? "v4 " : "any ";
	s += b1;
	s += a->range ? "-" : "/";
	s += b2;
	if (a->set)
		s += " set";
	if (a->resolved)
		s += " resolved";
	return s;
}

inline std::string dev(const fw3_device *d)
{
	std::string s = d->invert ? "!" : "";
	if (d->any)
		s += "any ";
	s += d->name;
	if (d->network[0])
		s += std::string("@") + d->network;
	if (!d->set)
		s += " unset";
	return s;
}

inline std::string port(const fw3_port *p)
{
	// Both bounds are always printed, so a single port 22 reads "22-22".
	return (p->invert ? "!" : "") + std::to_string(p->port_min) + "-" +
	       std::to_string(p->port_max) + (p->set ? "" : " unset");
}

inline std::string proto(const fw3_protocol *p)
{
	return (p->invert ? "!" : "") + (p->any ? std::string("any") : std::to_string(p->protocol));
}

inline std::string mac(const fw3_mac *m)
{
	char b[40];
	const uint8_t *o = m->mac.ether_addr_octet;
	snprintf(b, sizeof(b), "%s%02x:%02x:%02x:%02x:%02x:%02x", m->invert ? "!" : "", o[0], o[1],
	         o[2], o[3], o[4], o[5]);
	return b;
}

inline std::string icmp(const fw3_icmptype *t)
{
	char b[64];
	// The v4 and v6 triples both appear whatever the family, which lets a test see values in the
	// half that does not apply.
	snprintf(b, sizeof(b), "%s %u/%u-%u %u/%u-%u",
	         t->family == FW3_FAMILY_V6   ? "v6"
	         : t->family == FW3_FAMILY_V4 ? "v4"
	                                      : "any",
	         t->type, t->code_min, t->code_max, t->type6, t->code6_min, t->code6_max);
	return b;
}

inline std::string helper(const fw3_cthelpermatch *h)
{
	return (h->invert ? "!" : "") + std::string(h->name) + (h->set ? "" : " unset");
}

inline std::string datatype(const fw3_ipset_datatype *t)
{
	// A null dir prints as "-".
	return std::to_string(t->type) + " " + (t->dir ? t->dir : "-");
}

inline std::string entry(const fw3_ipset_entry *e)
{
	return e->value;
}

// Joins the descriptions of every element of a list with " | ".
template <typename T, typename F> std::string join(const list_head *head, F show)
{
	std::string s;
	// The list is circular and head carries no data, so getting back to head ends the walk; an
	// empty list gives an empty string.
	for (const list_head *p = head->next; p != head; p = p->next) {
		if (!s.empty())
			s += " | ";
		// The cast is valid only while the list_head is the first member of T.
		s += show(reinterpret_cast<const T *>(p));
	}
	return s;
}

} // namespace fwtest
