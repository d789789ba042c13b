// The package manager's single output routine and its list of collected
// errors.
#pragma once

#include <cstdarg>

enum message_level {
	OPKG_ERROR = 0,  // collected, printed at the end under "Collected errors:"
	OPKG_NOTICE = 1, // normal messages
	OPKG_INFO = 2,   // informative messages
	OPKG_DEBUG = 3,
	OPKG_DEBUG2 = 4,
};

// Hook that receives every message that passes the verbosity test instead
// of it being printed or collected.
typedef void (*opkg_message_hook_fn)(int level, const char *fmt, va_list ap);

void opkg_message(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes "Collected errors:" and every collected message, in order, to
// standard error when there is at least one.
void print_error_list(void);
void free_error_list(void);

// Number of collected messages (used by tests and callers that want to know
// whether an operation reported anything).
int opkg_error_count(void);
