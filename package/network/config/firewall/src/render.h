// The value kinds of the option tables, one row each, and the text and
// JSON forms of stored values built from them (for the state file and the
// dump).
#pragma once

#include "fw3/config.h"
#include "json_out.h"

#include <span>
#include <string>
#include <vector>

namespace fw3
{

// One kind of value: the parser that reads it and what the generator
// writes of a stored one.  Every parser of an option table has its row in
// value_kinds(); a new kind is added there.
struct value_kind {
	const char *name;
	fw3_opt_parser parse;
	// 0: a plain kind, which the parser writes into its field; otherwise
	// the size of the element that it builds (fw3_store_value).
	size_t element_size = 0;
	// Whether a single-value field holds a value (nullptr: always).  An
	// unset field has no text; in JSON it is null when unset_is_null,
	// otherwise written as it stands.
	bool (*is_set)(const void *value) = nullptr;
	bool unset_is_null = false;
	// The text that the parser reads back into the same value.
	void (*text)(const void *value, std::string &out) = nullptr;
	// The JSON form of a value; nullptr: its text as a string.
	void (*json)(json_out &o, const void *value) = nullptr;
};

std::span<const value_kind> value_kinds();

// The row of a parser, or nullptr.
const value_kind *kind_of(fw3_opt_parser p);

// The text of a single-value field; false when it holds nothing (unset).
bool value_text(const value_kind *k, const void *field, std::string &out);
// The text of each element of a list field.
std::vector<std::string> list_texts(const value_kind *k, const struct list_head *head);

// The JSON form of a single-value field or of a list.
void value_json(json_out &o, const value_kind *k, const void *field);
void list_json(json_out &o, const value_kind *k, const struct list_head *head);

// The option descriptors of a table, without the second name of a field
// that two options fill.
std::vector<const struct fw3_optdesc *> unique_opts(const struct fw3_optdesc *opts);

std::string address_text(const struct fw3_address *a);

} // namespace fw3
