// Configuration files: what a package declares, whether the user changed
// one, and where the new version's copy goes on an upgrade.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"
#include "pkg_verify.h"

#include <cstring>
#include <sys/stat.h>

namespace opkg_install
{

const conffile *find_conffile(pkg_t *p, const std::string &target)
{
	for (const conffile &c : pkg_get_details(p)->conffiles)
		if (c.name && target == c.name)
			return &c;
	return nullptr;
}

bool conffile_modified(const conffile &c)
{
	std::string disk = disk_path(c.name);
	if (!file_exists(disk))
		return false;
	if (!c.value || !*c.value)
		return true;
	return pkg_file_md5(disk.c_str()) != c.value;
}

// Target paths named by a "conffiles" member.
std::vector<std::string> parse_conffiles(const std::string &text, const std::string &root)
{
	std::vector<std::string> out;
	size_t i = 0;
	while (i < text.size()) {
		size_t j = text.find('\n', i);
		if (j == std::string::npos)
			j = text.size();
		std::string line = text.substr(i, j - i);
		i = j + 1;
		while (!line.empty() &&
		       (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
			line.pop_back();
		size_t k = line.find_first_not_of(" \t/");
		if (k == std::string::npos)
			continue;
		std::string rel;
		if (pkg_member_name(line.c_str() + k, &rel) < 0 || rel.empty())
			continue;
		out.push_back(root + rel);
	}
	return out;
}

void stage_conffiles(pkg_staged *st, const std::vector<std::string> &conffiles,
                     const std::string &troot, pkg_t *old, std::vector<conffile> *recorded)
{
	// One the user changed stays, the new one goes beside it as
	// "<file>-opkg".  The checksum recorded is the package's.
	for (const std::string &cf : conffiles) {
		std::string disk =
		        st->root + (st->root == "/" ? "" : "/") + cf.substr(troot.size());
		pkg_staged::item *item = nullptr;
		for (auto &it : st->items)
			if (it.dest == disk)
				item = &it;
		if (!item)
			continue;
		std::string new_md5 = pkg_file_md5(item->tmp.c_str());
		recorded->push_back({ pkg_arena_strdup(cf), pkg_arena_strdup(new_md5) });
		struct stat sb;
		if (lstat(disk.c_str(), &sb) < 0 || conf->force_maintainer)
			continue;
		std::string disk_md5 = pkg_file_md5(disk.c_str());
		if (disk_md5 == new_md5)
			continue;
		const conffile *old_cf = old ? find_conffile(old, cf) : nullptr;
		if (old_cf && old_cf->value && disk_md5 == old_cf->value)
			continue; // untouched since the old version: replace it
		item->dest = disk + "-opkg";
		opkg_message(
		        OPKG_NOTICE,
		        "Existing conffile %s is different from the conffile in the new package.\n"
		        " The new conffile will be placed at %s-opkg.\n",
		        cf.c_str(), cf.c_str());
	}
}

} // namespace opkg_install
