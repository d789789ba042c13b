// Text and JSON forms of stored values.
#pragma once

#include "fw3/config.h"
#include "json_out.h"

#include <string>
#include <vector>

namespace fw3 {

enum class kind {
	unknown, flag, integer, text, family, target, reject_code, reflection_src,
	include_type, storage, match_type, entry, direction, limit, mark, dscp, date,
	time_of_day, weekdays, monthdays, ipset_ref, helper, device, address, port,
	protocol, mac, icmp_type,
};

kind kind_of(fw3_opt_parser p);

// The text that the parser reads back into the same value; false when a
// single-value field holds nothing (unset).
bool value_text(kind k, const void *field, std::string &out);
// The same for each element of a list field.
std::vector<std::string> list_texts(kind k, const struct list_head *head);

// The JSON form of a single-value field (null when unset) or of a list.
void value_json(json_out &o, kind k, const void *field);
void list_json(json_out &o, kind k, const struct list_head *head);

// The option descriptors of a table, without the second name of a field
// that two options fill.
std::vector<const struct fw3_optdesc *> unique_opts(const struct fw3_optdesc *opts);

std::string address_text(const struct fw3_address *a);

} // namespace fw3
