// Reads arbitrary text as a configuration package, writes it out again and
// checks that the written form reads back to the same package.
#include "uci.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string dump(uci_context *ctx, uci_package *p)
{
	char *buf = nullptr;
	size_t len = 0;
	FILE *f = open_memstream(&buf, &len);
	uci_export(ctx, f, p);
	fclose(f);
	std::string s(buf, len);
	free(buf);
	return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uci_context *ctx = uci_alloc_context();
	if (!ctx)
		return 0;
	uci_package *p = nullptr;
	if (uci_load_string(ctx, reinterpret_cast<const char *>(data), size, "fuzz", "a", &p) ==
	    0) {
		std::string once = dump(ctx, p);
		uci_package *q = nullptr;
		if (uci_load_string(ctx, once.data(), once.size(), "again", "b", &q) != 0)
			abort();
		// Generated names of anonymous sections are not written, so
		// compare the written forms.
		if (dump(ctx, q) != once)
			abort();
	} else {
		char *msg = nullptr;
		uci_get_errorstr(ctx, &msg, "x");
		free(msg);
	}
	uci_free_context(ctx);
	return 0;
}
