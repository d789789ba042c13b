// Fuzzes swsim's script handling: the first byte picks the chip, the rest is
// a script run line by line against a freshly probed simulated switch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "swsim_script.h"

static const char *const fuzz_chips[] = { "ar8216", "ar8236", "ar8229", "ar8316",
	                                  "ar7240", "ar8327", "ar8337" };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 4096)
		return 0;
	swsim_options opts;
	opts.chip = fuzz_chips[data[0] % 7];
	opts.trace = data[0] & 0x80;
	std::string_view script(reinterpret_cast<const char *>(data + 1), size - 1);

	swsim_ctx ctx;
	std::string out;
	if (swsim_setup(&ctx, opts, &out))
		return 0;
	int lines = 0;
	while (!script.empty() && lines++ < 64) {
		size_t nl = script.find('\n');
		std::string_view line = script.substr(0, nl);
		out.clear();
		swsim_run_line(&ctx, line, &out);
		if (nl == std::string_view::npos)
			break;
		script.remove_prefix(nl + 1);
	}
	swsim_teardown(&ctx);
	kernel_log_clear();
	return 0;
}
