// mtd-split-elf FILE [--erase-size N]
// Runs the "elf-loader-fw" splitter on FILE standing for the partition
// "firmware" and prints one line per partition: <name> 0x<offset> 0x<size>.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "elf_loader_fw.h"
#include "hostsys/errno_name.h"
#include "hostsys/usage.h"
#include "mtd_file.h"

namespace
{

constexpr uint32_t DEFAULT_ERASE_SIZE = 0x10000; // 64 KiB, the board's SPI NOR

const char USAGE[] =
        "usage: mtd-split-elf FILE [--erase-size N]\n"
        "  Splits FILE, standing for the flash partition \"firmware\", into the boot\n"
        "  image and the root file system behind it, and prints one line per\n"
        "  partition: NAME 0xOFFSET 0xSIZE (\"kernel\", then \"rootfs\" or \"ubi\").\n"
        "  --erase-size N  erase-block size in bytes (decimal or 0x-prefixed hex,\n"
        "                  default 0x10000)\n"
        "  -h, --help      this text\n"
        "exit status: 0 split, 1 the file could not be read or split, 2 usage error.\n";

const hostsys_tool TOOL{ "mtd-split-elf", USAGE };

// Accepts 1 to UINT32_MAX and leaves *out alone on failure. Zero has to be refused because the
// search divides by the erase size.
bool parse_size(const char *s, uint32_t *out)
{
	// strtoull itself takes a sign and would negate the value, so a leading one is turned away
	// first.
	if (!*s || *s == '-' || *s == '+')
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(s, &end, 0);
	// *end catches trailing text, as in "12k", where parsing stops at the k; errno catches values
	// too large for 64 bits.
	if (errno || *end || v == 0 || v > UINT32_MAX)
		return false;
	*out = static_cast<uint32_t>(v);
	return true;
}

// Wording for the splitter's errors only; failures to open the file go through strerror in main,
// where EINVAL has another meaning.
const char *explain(int err)
{
	switch (-err) {
	case EIO: return "the partition could not be read";
	case EINVAL: return "the partition does not begin with a 32- or 64-bit ELF header";
	case ENODEV: return "no root file system found before the end of the partition";
	case ENOMEM: return "out of memory";
	default: return std::strerror(-err);
	}
}

} // namespace

int main(int argc, char **argv)
{
	const char *file = nullptr;
	uint32_t erase = DEFAULT_ERASE_SIZE;
	for (int i = 1; i < argc; ++i) {
		std::string_view a = argv[i];
		const char *value = nullptr;
		if (a == "--erase-size") {
			// The separate form consumes the next argument, whatever it looks like, so there must
			// be one.
			if (i + 1 >= argc)
				return hostsys_usage_error(TOOL,
				                           "option --erase-size needs a value");
			value = argv[++i];
		} else if (a.rfind("--erase-size=", 0) == 0) {
			// 13 is the length of "--erase-size=", so value may be an empty string, which
			// parse_size refuses.
			value = argv[i] + 13;
		} else if (a == "-h" || a == "--help") {
			std::fputs(USAGE, stdout);
			return 0;
		} else if (!a.empty() && a[0] == '-' && a != "-") {
			return hostsys_usage_error(TOOL, std::string("unknown option ") + argv[i]);
		} else if (!file) {
			file = argv[i];
			// A file argument has no value, so it must skip the size parsing at the end of the
			// loop.
			continue;
		} else {
			return hostsys_usage_error(TOOL, std::string("more than one FILE given: ") +
			                                         argv[i]);
		}
		if (!parse_size(value, &erase))
			return hostsys_usage_error(TOOL,
			                           std::string("bad erase size ") + value +
			                                   " (a positive 32-bit number of bytes)");
	}
	if (!file)
		return hostsys_usage_error(TOOL, "no FILE given");

	mtd_info mtd{};
	int err = mtd_file_open(&mtd, file, erase);
	if (err) {
		std::fprintf(stderr, "mtd-split-elf: %s: %s\n", file, std::strerror(-err));
		return 1;
	}
	const mtd_partition *parts = nullptr;
	int n = elf_loader_fw_parser.parse(&mtd, &parts, nullptr);
	// The records hold their own offsets and sizes, so the file can be closed before they are
	// printed, and one call serves both outcomes.
	mtd_file_close(&mtd);
	if (n < 0) {
		// n is negative here, and a number without a symbolic name is printed as "error".
		const char *name = hostsys_errno_name(n);
		std::fprintf(stderr, "mtd-split-elf: %s: %s: %s\n", file, name ? name : "error",
		             explain(n));
		return 1;
	}
	for (int i = 0; i < n; ++i)
		std::printf("%s 0x%" PRIx64 " 0x%" PRIx64 "\n", parts[i].name, parts[i].offset,
		            parts[i].size);
	// Reached only after a successful split; the failure paths of parse leave parts null.
	kfree(parts);
	return 0;
}
