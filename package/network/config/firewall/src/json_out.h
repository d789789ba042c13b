// Indented JSON text written as it is built, in the layout of the JSON
// library's pretty printing (two spaces per level, "key":value, no
// escaped slashes), so that a document written bit by bit reads as if
// it had been printed in one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fw3
{

struct json_out {
	std::string text; // written so far and not yet taken by the caller

	void begin_object();
	void end_object();
	void begin_array();
	void end_array();
	// The name of the next member of the innermost object.
	void key(const char *name);

	void null();
	void boolean(bool v);
	void integer(int64_t v);
	void string(const char *s);
	void string(const std::string &s) { string(s.c_str()); }

	// Member shorthands.
	void member(const char *name, bool v)
	{
		key(name);
		boolean(v);
	}
	void member_int(const char *name, int64_t v)
	{
		key(name);
		integer(v);
	}
	// NULL gives null.
	void member_text(const char *name, const char *s)
	{
		key(name);
		if (s)
			string(s);
		else
			null();
	}

      private:
	struct frame {
		bool array;
		bool had; // holds a member or element already
	};
	std::vector<frame> open_;

	void indent(size_t depth);
	void before_value();
	void escaped(const char *s);
};

} // namespace fw3
