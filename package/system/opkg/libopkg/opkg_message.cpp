/*
 * Filters messages by the configured verbosity, then gives each to the hook if one is set, queues
 * it if it is an error, or prints it to standard output at once. Queued errors wait in a linked
 * list until print_error_list shows them, which leaves the list as it is; free_error_list empties
 * it and resets the count.
 */
#include "opkg_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opkg_conf.h"
#include "xfuncs.h"

namespace
{

struct errlist {
	char *errmsg;
	errlist *next;
};

errlist *error_list_head;
errlist *error_list_tail;
int error_count;

void push_error(const char *msg)
{
	auto *e = static_cast<errlist *>(xcalloc(1, sizeof(errlist)));
	e->errmsg = xstrdup(msg);
	if (error_list_tail)
		error_list_tail->next = e;
	else
		error_list_head = e;
	error_list_tail = e;
	error_count++;
}

} // namespace

void opkg_message(int level, const char *fmt, ...)
{
	// Both sides are compared as unsigned, so a verbosity of -1 becomes the largest value and lets
	// all levels through.
	if (static_cast<unsigned>(conf->verbosity) < static_cast<unsigned>(level))
		return;

	va_list ap;
	va_start(ap, fmt);
	if (conf->message_hook) {
		conf->message_hook(level, fmt, ap);
		va_end(ap);
		return;
	}

	if (level == OPKG_ERROR) {
		char msg[4096];
		int r = vsnprintf(msg, sizeof(msg), fmt, ap);
		va_end(ap);
		if (r < 0) {
			fprintf(stderr,
			        "%s: encountered an output or encoding error during vsnprintf.\n",
			        "opkg_message");
			exit(EXIT_FAILURE);
		}
		if (static_cast<size_t>(r) >= sizeof(msg))
			fprintf(stderr, "%s: Message truncated.\n", "opkg_message");
		// push_error copies the text, so msg may go out of scope.
		push_error(msg);
		return;
	}

	int r = vprintf(fmt, ap);
	va_end(ap);
	if (r < 0) {
		fprintf(stderr, "%s: encountered an output or encoding error during vprintf.\n",
		        "opkg_message");
		exit(EXIT_FAILURE);
	}
}

void print_error_list(void)
{
	if (!error_list_head)
		return;
	fflush(stdout);
	fprintf(stderr, "Collected errors:\n");
	for (errlist *e = error_list_head; e; e = e->next)
		fprintf(stderr, " * %s", e->errmsg);
}

void free_error_list(void)
{
	errlist *e = error_list_head;
	while (e) {
		errlist *next = e->next;
		free(e->errmsg);
		free(e);
		e = next;
	}
	error_list_head = error_list_tail = nullptr;
	error_count = 0;
}

int opkg_error_count(void)
{
	return error_count;
}
