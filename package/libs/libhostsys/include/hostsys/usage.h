// The usage error of a host tool: one line naming what is wrong, then the
// usage, on standard error, and exit status 2.
#pragma once

#include <string_view>

// A tool as its usage errors name it.
struct hostsys_tool {
	const char *name;  // "mkbootimage"
	const char *usage; // the usage text, ending in a newline
};

// Prints "NAME: WHAT" and a newline, then the usage, to standard error;
// returns 2, the exit status of a usage error.
int hostsys_usage_error(const hostsys_tool &tool, std::string_view what);
