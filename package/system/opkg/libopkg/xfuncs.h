// Allocation routines that never return on failure: when memory runs out
// they report the error and end the process with status 1.
#pragma once

#include <cstddef>

void *xmalloc(size_t size);
void *xcalloc(size_t nmemb, size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *s);            // none for none
char *xstrndup(const char *s, size_t n); // none for none
