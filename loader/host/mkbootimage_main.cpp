// mkbootimage: builds the boot image from a kernel and a device tree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hostsys/usage.h"
#include "mkbootimage.h"

namespace
{

const char USAGE[] =
        "usage: mkbootimage --kernel KERNEL --dtb DTB -o IMAGE\n"
        "  Builds the boot image: KERNEL followed by DTB, compressed into one\n"
        "  LZMA stream and linked with the kernel loader.\n"
        "options for builds and tests:\n"
        "  --loader-objects A:B:...  loader objects to link (startup's first)\n"
        "  --linker-script FILE      the loader's linker script\n"
        "  --ld PROGRAM              the cross linker\n"
        "  --linked-elf FILE         also keep the linked loader (with symbols)\n"
        "  --level N                 encoder effort 0..9 (default 7)\n"
        "  --stream FILE             link FILE as the stream, as it is, instead of\n"
        "                            compressing --kernel and --dtb\n"
        "  -h, --help                this text\n"
        "environment: MKBOOTIMAGE_LOADER_OBJECTS, MKBOOTIMAGE_LINKER_SCRIPT,\n"
        "  MKBOOTIMAGE_LD set the same defaults.\n"
        "exit status: 0 image written, 1 the image could not be built, 2 usage error.\n";

const hostsys_tool TOOL{ "mkbootimage", USAGE };

std::vector<std::string> split_path_list(std::string_view s)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at <= s.size()) {
		size_t colon = s.find(':', at);
		if (colon == std::string_view::npos)
			colon = s.size();
		if (colon > at)
			out.emplace_back(s.substr(at, colon - at));
		at = colon + 1;
	}
	return out;
}

const char *env_or(const char *name, const char *fallback)
{
	const char *v = std::getenv(name);
	return v && *v ? v : fallback;
}

} // namespace

int main(int argc, char **argv)
{
	mkbootimage_options opt;
	opt.ld = env_or("MKBOOTIMAGE_LD", MKBOOTIMAGE_DEFAULT_LD);
	opt.objects =
	        split_path_list(env_or("MKBOOTIMAGE_LOADER_OBJECTS", MKBOOTIMAGE_DEFAULT_OBJECTS));
	opt.linker_script = env_or("MKBOOTIMAGE_LINKER_SCRIPT", MKBOOTIMAGE_DEFAULT_SCRIPT);

	for (int i = 1; i < argc; ++i) {
		std::string_view a = argv[i];
		if (a == "-h" || a == "--help") {
			std::fputs(USAGE, stdout);
			return 0;
		}
		static constexpr std::string_view known[] = {
			"--kernel",        "--dtb", "-o",           "--output", "--loader-objects",
			"--linker-script", "--ld",  "--linked-elf", "--level",  "--stream"
		};
		if (std::find(std::begin(known), std::end(known), a) == std::end(known))
			return hostsys_usage_error(TOOL, (a.size() > 1 && a[0] == '-'
			                                          ? "unknown option "
			                                          : "unexpected argument ") +
			                                         std::string(a));
		if (i + 1 >= argc)
			return hostsys_usage_error(TOOL,
			                           "option " + std::string(a) + " needs a value");
		const char *v = argv[++i];
		if (a == "--kernel")
			opt.kernel = v;
		else if (a == "--dtb")
			opt.dtb = v;
		else if (a == "-o" || a == "--output")
			opt.output = v;
		else if (a == "--loader-objects")
			opt.objects = split_path_list(v);
		else if (a == "--linker-script")
			opt.linker_script = v;
		else if (a == "--ld")
			opt.ld = v;
		else if (a == "--stream")
			opt.stream = v;
		else if (a == "--linked-elf")
			opt.linked_elf = v;
		else if (a == "--level") {
			char *end;
			long n = std::strtol(v, &end, 10);
			if (*v == '\0' || *end != '\0' || n < 0 || n > 9)
				return hostsys_usage_error(TOOL,
				                           std::string("bad value for --level: ") +
				                                   v + " (0..9)");
			opt.level = static_cast<int>(n);
		}
	}
	std::string missing;
	auto need = [&](bool given, const char *what) {
		if (!given)
			missing += missing.empty() ? what : std::string(", ") + what;
	};
	if (opt.stream.empty()) {
		need(!opt.kernel.empty(), "--kernel");
		need(!opt.dtb.empty(), "--dtb");
	}
	need(!opt.output.empty(), "-o");
	if (!missing.empty())
		return hostsys_usage_error(TOOL, "missing " + missing);
	std::string err;
	if (mkbootimage_build(opt, err) != 0) {
		std::fprintf(stderr, "mkbootimage: %s\n", err.c_str());
		return 1;
	}
	return 0;
}
