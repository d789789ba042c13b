// Decompresses a gzip stream as it arrives, into another sink, and tells
// whether the stream was whole.
#pragma once

#include <string>
#include <zlib.h>

#include "pkg_fetch.h"

// A sink that inflates what it is given and passes the result on to out.
// The stream is one gzip member or several in a row (as concatenated .gz
// files are); anything else, a bad checksum, or more than max_out bytes of
// output is refused at once.
struct pkg_gunzip {
	pkg_fetch_sink sink; // feed the compressed stream here
	pkg_fetch_sink *out; // receives the decompressed bytes
	unsigned long long max_out;
	unsigned long long total_out;
	z_stream z;
	bool in_member;   // inside a member whose end has not come yet
	bool seen_member; // at least one member ended
	bool failed;
};

// Returns 0, or -1 when zlib cannot be set up.
int pkg_gunzip_init(pkg_gunzip *g, pkg_fetch_sink *out, unsigned long long max_out);
// After the last byte: 0 when the stream ended exactly at the end of a
// member, else -1 with the reason (a cut stream, one missing its trailer,
// or no stream at all).
int pkg_gunzip_finish(pkg_gunzip *g, std::string *why);
void pkg_gunzip_free(pkg_gunzip *g);
