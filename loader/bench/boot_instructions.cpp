// bench_boot_instructions [PAYLOAD_MB]
// Emulated instruction counts for one payload (default 15 MB of files from
// /usr/lib plus the board's device tree): the whole boot of the real boot
// image (start-up, decoding, cache pass, hand-over) beside the LZMA SDK's
// decoder alone on the same stream in the same emulator.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "be.h"
#include "hostsys/usage.h"
#include "test_util.h"

namespace
{

uint32_t segment_len(const std::vector<uint8_t> &f)
{
	return be_get32(&f[0x34 + 16]); // p_filesz
}

bool stats(const std::string &img, unsigned long long out[4], int expect_status)
{
	auto r = run_program({ BENCH_BOOTSIM, img, "--stats" });
	std::smatch m;
	std::regex re("instructions: start-up ([0-9]+), loader ([0-9]+), kernel ([0-9]+), total "
	              "([0-9]+)");
	if (r.status != expect_status || !std::regex_search(r.err, m, re)) {
		std::fprintf(stderr, "bench_boot_instructions: bootsim %s: status %d\n%s",
		             img.c_str(), r.status, r.err.c_str());
		return false;
	}
	for (int i = 0; i < 4; ++i)
		out[i] = std::stoull(m[i + 1]);
	return true;
}

const char USAGE[] = "usage: bench_boot_instructions [PAYLOAD_MB]\n"
                     "  Boots a boot image of PAYLOAD_MB (1..23, default 15) megabytes of files\n"
                     "  from /usr/lib plus the board's device tree on the emulated board and\n"
                     "  prints the emulated instructions of the whole boot beside those of the\n"
                     "  LZMA SDK's decoder alone on the same stream.\n"
                     "exit status: 0 measured, 1 a step failed, 2 usage error.\n";

const hostsys_tool TOOL{ "bench_boot_instructions", USAGE };

// A step's tool failed: its own messages already name it.
int step_failed(const char *step, const run_result &r)
{
	std::fprintf(stderr, "bench_boot_instructions: %s failed (status %d)\n%s", step, r.status,
	             r.err.c_str());
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	size_t mb = 15;
	bool have_mb = false;
	for (int i = 1; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "-h" || a == "--help") {
			std::fputs(USAGE, stdout);
			return 0;
		}
		if (a.size() > 1 && a[0] == '-')
			return hostsys_usage_error(TOOL, "unknown option " + a);
		if (have_mb)
			return hostsys_usage_error(TOOL, "more than one payload size given: " + a);
		char *end;
		unsigned long v = std::strtoul(argv[i], &end, 10);
		// The payload, and the loader image, may each be at most 24,772,608 bytes.
		if (a.empty() || *end != '\0' || a[0] < '0' || a[0] > '9' || v < 1 || v > 23)
			return hostsys_usage_error(TOOL,
			                           "bad payload size " + a + " (megabytes, 1..23)");
		mb = v;
		have_mb = true;
	}
	temp_dir dir;
	auto kernel = real_files(mb << 20);
	write_bytes(dir.file("kernel"), kernel);
	std::printf("payload: %zu bytes of files from /usr/lib + device tree\n", kernel.size());

	auto r = run_program({ BENCH_MKBOOTIMAGE, "--kernel", dir.file("kernel"), "--dtb",
	                       BENCH_DTB, "-o", dir.file("boot.img") });
	if (r.status != 0)
		return step_failed("mkbootimage", r);
	// The same stream, linked with the bare decoder instead of the loader.
	auto img = read_bytes(dir.file("boot.img"));
	uint32_t len = segment_len(img);
	// The loader's code and constant data come before the stream; their
	// length is found from an image of a known 32-byte stream.
	std::vector<uint8_t> probe(32, 0);
	write_bytes(dir.file("probe"), probe);
	r = run_program(
	        { BENCH_MKBOOTIMAGE, "--stream", dir.file("probe"), "-o", dir.file("probe.img") });
	if (r.status != 0)
		return step_failed("mkbootimage --stream", r);
	uint32_t code_len = segment_len(read_bytes(dir.file("probe.img"))) - 32;
	std::vector<uint8_t> stream(img.begin() + 0x1000 + code_len, img.begin() + 0x1000 + len);
	write_bytes(dir.file("stream"), stream);
	r = run_program({ BENCH_MKBOOTIMAGE, "--stream", dir.file("stream"), "--loader-objects",
	                  BENCH_BARE_OBJECTS, "-o", dir.file("bare.img") });
	if (r.status != 0)
		return step_failed("mkbootimage (bare decoder)", r);

	unsigned long long boot[4], bare[4];
	if (!stats(dir.file("boot.img"), boot, 0) || !stats(dir.file("bare.img"), bare, 5))
		return 1;
	std::printf("stream: %zu bytes\n", stream.size());
	std::printf("whole boot:        start-up %llu + loader %llu = %llu instructions\n", boot[0],
	            boot[1], boot[0] + boot[1]);
	std::printf("SDK decoder alone: %llu instructions (its own start-up not counted)\n",
	            bare[1]);
	double ratio = static_cast<double>(boot[0] + boot[1]) / static_cast<double>(bare[1]);
	std::printf("ratio: %.4f (goal: at most 1.05)\n", ratio);
	return ratio <= 1.05 ? 0 : 3;
}
