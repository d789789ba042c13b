// Indented JSON text.

#include "json_out.h"

#include <charconv>
#include <cstring>

namespace fw3
{

// Builds JSON text by appending to one string, while a stack of open containers decides commas,
// line breaks and depth. Values and opening brackets go through before_value, which acts only
// inside an array; in an object the caller must call key first. Closing pops the stack before
// indenting, so the bracket lines up with the line that opened its container.
void json_out::indent(size_t depth)
{
	static const char spaces[] = "                                ";
	for (size_t n = 2 * depth; n;) {
		size_t k = n < sizeof(spaces) - 1 ? n : sizeof(spaces) - 1;
		text.append(spaces, k);
		n -= k;
	}
}

void json_out::before_value()
{
	// A member's value follows its key; only array elements need a
	// separator and their own line.
	if (open_.empty() || !open_.back().array)
		return;
	frame &f = open_.back();
	if (f.had)
		text += ",\n";
	f.had = true;
	indent(open_.size());
}

void json_out::key(const char *name)
{
	frame &f = open_.back();
	text += f.had ? ",\n" : "\n";
	f.had = true;
	indent(open_.size());
	text += '"';
	escaped(name);
	text += "\":";
}

void json_out::begin_object()
{
	before_value();
	text += '{';
	open_.push_back({ false, false });
}

void json_out::end_object()
{
	// An empty object too closes on a line of its own.
	open_.pop_back();
	text += '\n';
	indent(open_.size());
	text += '}';
}

void json_out::begin_array()
{
	before_value();
	text += "[\n";
	open_.push_back({ true, false });
}

void json_out::end_array()
{
	// Read before the pop discards it. An empty array already has its line break from begin_array,
	// so a second one would leave a blank line.
	bool had = open_.back().had;
	open_.pop_back();
	if (had)
		text += '\n';
	indent(open_.size());
	text += ']';
}

void json_out::null()
{
	before_value();
	text += "null";
}

void json_out::boolean(bool v)
{
	before_value();
	text += v ? "true" : "false";
}

void json_out::integer(int64_t v)
{
	before_value();
	// The longest int64_t takes 20 characters with its sign, so the conversion always fits.
	char buf[24];
	auto r = std::to_chars(buf, buf + sizeof(buf), v);
	text.append(buf, r.ptr);
}

void json_out::string(const char *s)
{
	before_value();
	text += '"';
	escaped(s);
	text += '"';
}

void json_out::escaped(const char *s)
{
	static const char hex[] = "0123456789abcdef";
	const char *run = s;
	for (; *s; s++) {
		unsigned char c = static_cast<unsigned char>(*s);
		// Bytes from 0x80 up, as in UTF-8, pass unchanged; as signed char they would compare below
		// 0x20.
		if (c >= 0x20 && c != '"' && c != '\\')
			continue;
		text.append(run, s);
		switch (c) {
		case '\b': text += "\\b"; break;
		case '\n': text += "\\n"; break;
		case '\r': text += "\\r"; break;
		case '\t': text += "\\t"; break;
		case '\f': text += "\\f"; break;
		case '"': text += "\\\""; break;
		case '\\': text += "\\\\"; break;
		default:
			text += "\\u00";
			text += hex[c >> 4];
			text += hex[c & 15];
			break;
		}
		run = s + 1;
	}
	text.append(run, s);
}

} // namespace fw3
