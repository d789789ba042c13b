/*
 * Prints a tool's usage error and returns its exit status.
 */
#include "hostsys/usage.h"

#include <cstdio>

int hostsys_usage_error(const hostsys_tool &tool, std::string_view what)
{
	// The view need not end in NUL, so its length bounds the print.
	std::fprintf(stderr, "%s: %.*s\n%s", tool.name, static_cast<int>(what.size()), what.data(),
	             tool.usage);
	return 2;
}
