/*
 * Wraps the C allocators so that callers need no null check: a failed call goes to out_of_memory,
 * which reports the error and exits. The two string copiers hand a null source back as null.
 */
#include "xfuncs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opkg_message.h"

namespace
{

[[noreturn]] void out_of_memory(const char *what)
{
	// The message goes out straight away as well: the process ends before
	// the collected errors would be printed.
	opkg_message(OPKG_ERROR, "%s: %s.\n", what, strerror(errno ? errno : ENOMEM));
	print_error_list();
	exit(EXIT_FAILURE);
}

} // namespace

void *xmalloc(size_t size)
{
	// malloc(0) may return null; asking for one byte makes null mean failure only.
	void *p = malloc(size ? size : 1);
	if (!p)
		out_of_memory("xmalloc: malloc");
	return p;
}

void *xcalloc(size_t nmemb, size_t size)
{
	void *p = calloc(nmemb ? nmemb : 1, size ? size : 1);
	if (!p)
		out_of_memory("xcalloc: calloc");
	return p;
}

void *xrealloc(void *ptr, size_t size)
{
	// With size 0, realloc may free ptr and return null.
	void *p = realloc(ptr, size ? size : 1);
	if (!p)
		out_of_memory("xrealloc: realloc");
	return p;
}

char *xstrdup(const char *s)
{
	if (!s)
		return nullptr;
	char *p = strdup(s);
	if (!p)
		out_of_memory("xstrdup: strdup");
	return p;
}

char *xstrndup(const char *s, size_t n)
{
	if (!s)
		return nullptr;
	char *p = strndup(s, n);
	if (!p)
		out_of_memory("xstrndup: strndup");
	return p;
}
