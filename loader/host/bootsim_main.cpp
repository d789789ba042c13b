// bootsim: the emulated board, standing in for the boot monitor.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bootsim_board.h"
#include "hostsys/usage.h"

namespace
{

const char USAGE[] =
        "usage: bootsim IMAGE [--a0 N --a1 N --a2 N --a3 N] [--load-address ADDR]\n"
        "               [--dump-output FILE] [--run-kernel] [--stats] [--max-instructions N]\n"
        "  Boots IMAGE on the emulated board: the segment is loaded at ADDR\n"
        "  (default 0x80060000) and started with a0..a3 (default 0); UART output\n"
        "  goes to standard output. Stops when the kernel is entered.\n"
        "  --a0 .. --a3 N        the boot monitor's argument registers (32-bit,\n"
        "                        decimal or 0x hex)\n"
        "  --load-address ADDR   where the segment is loaded (kseg0 or kseg1)\n"
        "  --dump-output FILE    write the decompressed payload at kernel entry\n"
        "  --run-kernel          go on running the kernel until it halts\n"
        "  --stats               instruction counts of start-up, loader and kernel\n"
        "  --max-instructions N  stop after about N instructions\n"
        "  -h, --help            this text\n"
        "exit status: 0 kernel entered (with --run-kernel: entered and halted),\n"
        "  1 bad image or file, 2 usage error, 3 processor fault, 4 instruction\n"
        "  limit, 5 halted before the kernel.\n";

const hostsys_tool TOOL{ "bootsim", USAGE };

bool parse_u32(const char *s, uint32_t &out)
{
	errno = 0;
	char *end;
	if (*s == '-' || *s == '\0')
		return false;
	unsigned long long v = std::strtoull(s, &end, 0);
	if (errno != 0 || *end != '\0' || v > 0xffffffffull)
		return false;
	out = static_cast<uint32_t>(v);
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	bootsim_config cfg;
	std::string image_path, dump_path;
	bool stats = false;

	for (int i = 1; i < argc; ++i) {
		std::string_view a = argv[i];
		if (a == "-h" || a == "--help") {
			std::fputs(USAGE, stdout);
			return 0;
		}
		if (a == "--run-kernel") {
			cfg.run_kernel = true;
			continue;
		}
		if (a == "--stats") {
			stats = true;
			continue;
		}
		if (a == "--a0" || a == "--a1" || a == "--a2" || a == "--a3" ||
		    a == "--load-address" || a == "--dump-output" || a == "--max-instructions") {
			if (i + 1 >= argc)
				return hostsys_usage_error(TOOL, std::string("option ") + argv[i] +
				                                         " needs a value");
			const char *v = argv[++i];
			if (a == "--dump-output") {
				dump_path = v;
				continue;
			}
			uint32_t n;
			if (a == "--max-instructions") {
				char *end;
				errno = 0;
				unsigned long long m = std::strtoull(v, &end, 0);
				if (*v == '-' || *v == '\0' || *end != '\0' || errno != 0)
					return hostsys_usage_error(TOOL,
					                           std::string("bad number for ") +
					                                   argv[i - 1] + ": " + v);
				cfg.max_instructions = m;
				continue;
			}
			if (!parse_u32(v, n))
				return hostsys_usage_error(TOOL,
				                           std::string("bad 32-bit value for ") +
				                                   argv[i - 1] + ": " + v);
			if (a == "--load-address")
				cfg.load_address = n;
			else
				cfg.args[a[3] - '0'] = n;
			continue;
		}
		if (a.size() > 1 && a[0] == '-')
			return hostsys_usage_error(TOOL, std::string("unknown option ") + argv[i]);
		if (!image_path.empty())
			return hostsys_usage_error(
			        TOOL, std::string("more than one image given: ") + argv[i]);
		image_path = argv[i];
	}
	if (image_path.empty())
		return hostsys_usage_error(TOOL, "no IMAGE given");

	std::ifstream in(image_path, std::ios::binary);
	if (!in) {
		std::fprintf(stderr, "bootsim: cannot open %s: %s\n", image_path.c_str(),
		             std::strerror(errno));
		return 1;
	}
	std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
	                          std::istreambuf_iterator<char>());
	if (in.bad()) {
		std::fprintf(stderr, "bootsim: cannot read %s\n", image_path.c_str());
		return 1;
	}

	bootsim_board board(cfg);
	if (!board.ok()) {
		std::fprintf(stderr, "bootsim: %s\n", board.error().c_str());
		return 1;
	}
	bootsim_image img;
	if (board.load_elf(file, img) != 0) {
		std::fprintf(stderr, "bootsim: %s: %s\n", image_path.c_str(),
		             board.error().c_str());
		return 1;
	}
	bootsim_stop why = board.run(img.entry);

	if (stats) {
		std::fprintf(stderr,
		             "bootsim: instructions: start-up %llu, loader %llu, kernel %llu, "
		             "total %llu\n",
		             static_cast<unsigned long long>(board.instructions(BOOTSIM_STARTUP) +
		                                             board.instructions(BOOTSIM_MONITOR)),
		             static_cast<unsigned long long>(board.instructions(BOOTSIM_LOADER)),
		             static_cast<unsigned long long>(board.instructions(BOOTSIM_KERNEL)),
		             static_cast<unsigned long long>(board.total_instructions()));
	}
	int rc = 1;
	if (board.kernel_entered())
		rc = why == BOOTSIM_STOP_FAULT ? 3 : why == BOOTSIM_STOP_LIMIT ? 4 : 0;
	else
		rc = why == BOOTSIM_STOP_HALTED ? 5 : why == BOOTSIM_STOP_LIMIT ? 4 : 3;

	if (!dump_path.empty()) {
		if (!board.kernel_entered()) {
			std::fprintf(stderr, "bootsim: kernel not entered; %s not written\n",
			             dump_path.c_str());
		} else {
			const auto &out = board.output_at_entry();
			std::ofstream d(dump_path, std::ios::binary | std::ios::trunc);
			d.write(reinterpret_cast<const char *>(out.data()),
			        static_cast<std::streamsize>(out.size()));
			d.close();
			if (!d) {
				std::fprintf(stderr, "bootsim: cannot write %s\n",
				             dump_path.c_str());
				return 1;
			}
		}
	}
	return rc;
}
