// Package-file reading over arbitrary bytes: control members, data member
// listing and the path check against a root (the check only reads).
#include "libopkg/pkg_extract.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::string root = "/usr";
	pkg_source src{ nullptr, data, size };
	std::map<std::string, std::string> ctl;
	std::string why;
	pkg_archive_read_control(src, &ctl, &why);
	std::vector<pkg_member> members;
	if (pkg_archive_list_data(src, &members, &why) == 0)
		pkg_paths_check(root.c_str(), members, &why);
	return 0;
}
