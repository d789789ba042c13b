// Reads arbitrary text as a firewall configuration and fills every section
// into the record of each table, then releases everything.

#include "fw3/config.h"
#include "fuzz_quiet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fcntl.h>

namespace
{

struct table {
	const fw3_optdesc *opts;
	size_t size;
};

// The fill writes at offsets from opts into memory of this size, so each table must stand beside
// its own record.
const table tables[] = {
	{ fw3_default_opts, sizeof(fw3_defaults) },  { fw3_zone_opts, sizeof(fw3_zone) },
	{ fw3_forward_opts, sizeof(fw3_forward) },   { fw3_rule_opts, sizeof(fw3_rule) },
	{ fw3_redirect_opts, sizeof(fw3_redirect) }, { fw3_snat_opts, sizeof(fw3_snat) },
	{ fw3_ipset_opts, sizeof(fw3_ipset) },       { fw3_include_opts, sizeof(fw3_include) },
	{ fw3_cthelper_opts, sizeof(fw3_cthelper) },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A static initialiser runs once per process. Repeating the call for each input would leave
	// another duplicated descriptor open each time.
	static bool quiet = (fuzz_quiet_warnings(), true);
	(void)quiet;

	uci_context *ctx = uci_alloc_context();
	if (!ctx)
		return 0;
	uci_package *p = nullptr;
	// The input has no terminating NUL, so its size is passed along. Text that does not parse
	// skips the filling but still reaches the cleanup below.
	if (uci_load_string(ctx, reinterpret_cast<const char *>(data), size, "fuzz", "firewall",
	                    &p) == 0) {
		uci_element *e;
		uci_foreach_element(&p->sections, e)
		{
			for (const table &t : tables) {
				void *r = calloc(1, t.size + sizeof(list_head));
				for (const fw3_optdesc *o = t.opts; o->name; o++)
					if (o->elem_size)
						INIT_LIST_HEAD(reinterpret_cast<list_head *>(
						        static_cast<char *>(r) + o->offset));
				fw3_fill_from_uci(r, t.opts, uci_to_section(e));
				fw3_release_record(r, t.opts);
			}
		}
	}
	uci_free_context(ctx);
	// Done for each input, or kept text would pile up over a long run.
	fw3_release_kept_text();
	return 0;
}
