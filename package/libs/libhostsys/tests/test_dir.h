// A scratch directory for one test, removed with what it holds.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include "hostsys/tree.h"

struct test_dir {
	std::string path;
	test_dir()
	{
		const char *t = std::getenv("TMPDIR");
		// An empty TMPDIR counts as unset. mkdtemp replaces the X characters in this very buffer,
		// so afterwards templ holds the name of the created directory.
		std::string templ = std::string(t && *t ? t : "/tmp") + "/hostsys-test.XXXXXX";
		path = mkdtemp(templ.data()) ? templ : "";
	}
	~test_dir() { hostsys_remove_tree(path.c_str()); }
	// Not copyable: two objects with the same path would both remove the directory, the first
	// while the other still uses it.
	test_dir(const test_dir &) = delete;
	test_dir &operator=(const test_dir &) = delete;
	std::string operator/(const std::string &name) const { return path + "/" + name; }

	// The names in the directory, sorted.
	std::vector<std::string> names() const
	{
		std::vector<std::string> v;
		if (DIR *d = opendir(path.c_str())) {
			while (dirent *e = readdir(d))
				if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
					v.push_back(e->d_name);
			closedir(d);
		}
		std::sort(v.begin(), v.end());
		return v;
	}
};
