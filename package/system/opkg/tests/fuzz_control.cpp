// Control-file text (feed indexes, status files) into the package index,
// then everything that reads the records back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "opkg_conf.h"
#include "pkg_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static FILE *sink = fopen("/dev/null", "w");
	// The initializer runs on the first call only, so conf is set up once and kept for every later
	// input.
	static bool init = [] {
		opkg_conf_init();
		conf->verbosity = 0;
		return true;
	}();
	(void)init;

	std::string_view text(reinterpret_cast<const char *>(data), size);
	// The first byte picks status or feed reading.
	bool status = size && (data[0] & 1);
	static pkg_dest dest{};
	// The architecture list is emptied at the end of each run, so it has to be filled again before
	// any text is parsed.
	nv_pair_list_append(&conf->arch_list, "all", "1");
	pkg_hash_init();
	pkg_hash_add_from_buffer(text, "fuzz", nullptr, status ? &dest : nullptr,
	                         status ? int(SF_NEED_DETAIL) : 0, nullptr, nullptr);
	std::vector<pkg_t *> all;
	pkg_hash_fetch_available(&all);
	std::string s;
	pkg_t *prev = nullptr;
	for (pkg_t *p : all) {
		pkg_write_fields(sink, p, status ? PKG_FORMAT_STATUS : PKG_FORMAT_INFO);
		for (int r = 0; r < REL_COUNT; r++)
			for (const compound_depend &cd :
			     pkg_relation_entries(p, static_cast<pkg_relation>(r))) {
				s.clear();
				pkg_compound_depend_to_str(&cd, &s);
				for (uint32_t i = 0; i < cd.possibility_count; i++)
					pkg_satisfies(p, &cd.possibilities[i]);
			}
		// Each record is compared with the one before it in the fetched list, so three records
		// give two comparisons.
		if (prev)
			pkg_compare_versions(prev, p);
		prev = p;
	}
	// An empty input is fine here: substr accepts position 0 on an empty view and returns an empty
	// name.
	pkg_hash_fetch_best_installation_candidate_by_name(text.substr(0, 8));
	pkg_hash_deinit();
	nv_pair_list_deinit(&conf->arch_list);
	free_error_list();
	return 0;
}
