// Fetching: package files and URLs named on the command line, and the
// package files of an install or a download, brought to this machine and
// checked against their feed's checksums.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"
#include "pkg_fetch.h"
#include "pkg_verify.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace opkg_install
{

namespace
{

// The record whose feed fields (file name, checksums, feed) apply.
pkg_t *feed_view(pkg_t *p)
{
	return p->feed_twin ? p->feed_twin : p;
}

// Reads the control member of a package file into a new record.
pkg_t *pkg_from_file(const std::string &path)
{
	pkg_source src{ path.c_str() };
	std::map<std::string, std::string> ctl;
	std::string why;
	if (pkg_archive_read_control(src, &ctl, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: %s.\n",
		             "pkg_init_from_file", path.c_str(), why.c_str());
		return nullptr;
	}
	pkg_t *p = pkg_new();
	if (!pkg_parse_stanza(p, ctl["control"], 0, PKG_PARSE_DETAILS | PKG_PARSE_RELATIONS) ||
	    !p->name || !*p->name) {
		opkg_message(OPKG_ERROR, "%s: Malformed package file %s: no Package field.\n",
		             "pkg_init_from_file", path.c_str());
		return nullptr;
	}
	if (!safe_pkg_name(p->name)) {
		opkg_message(OPKG_ERROR, "%s: Package file %s has an unusable package name.\n",
		             "pkg_init_from_file", path.c_str());
		return nullptr;
	}
	if (!p->version)
		p->version = pkg_arena_strdup("");
	p->arch_priority = pkg_arch_priority(p->architecture);
	pkg_t *in = pkg_hash_insert_pkg(p);
	if (in)
		p = in;
	local_files[p] = path;
	return p;
}

bool looks_like_file(const char *word)
{
	size_t n = strlen(word);
	if (n > 4 && strcmp(word + n - 4, ".ipk") == 0)
		return true;
	return strchr(word, '/') != nullptr && file_exists(word);
}

} // namespace

// Prepares each word: a URL is fetched into the run's temporary directory,
// a package file is read; the word is replaced by the package name.
int prepare_sources(int argc, char **argv)
{
	for (int i = 0; i < argc; i++) {
		std::string word = argv[i];
		std::string file;
		if (pkg_fetch_is_url(word.c_str())) {
			std::string base = pkg_fetch_basename(word);
			if (base.empty())
				base = "download.ipk";
			file = std::string(conf->tmp_dir) + "/" + base;
			std::string why;
			pkg_fetch_opts o = opkg_conf_fetch_opts();
			o.scratch = true;
			if (pkg_fetch_url(word.c_str(), file.c_str(), o, &why) < 0) {
				opkg_message(OPKG_ERROR, "%s: Failed to download %s: %s.\n",
				             "opkg_prepare_url_for_install", word.c_str(),
				             why.c_str());
				return -1;
			}
		} else if (looks_like_file(word.c_str())) {
			if (!file_exists(word)) {
				opkg_message(OPKG_ERROR, "%s: %s: %s.\n",
				             "opkg_prepare_url_for_install", word.c_str(),
				             strerror(ENOENT));
				return -1;
			}
			file = word;
		} else {
			continue;
		}
		pkg_t *p = pkg_from_file(file);
		if (!p)
			return -1;
		explicit_pkgs.push_back(p);
		argv[i] = const_cast<char *>(p->name);
	}
	return 0;
}

std::string download_dir()
{
	if (conf->cache) {
		mkdir(conf->cache, 0755);
		return conf->cache;
	}
	// A download that is all the run does must outlive it, as with
	// download: into the current directory.
	if (conf->download_only)
		return ".";
	return conf->tmp_dir;
}

// Brings the package file of p to this machine into dir; returns its path
// or "".  A file that fails its checksums is deleted.
std::string obtain_package_file(pkg_t *p, const std::string &dir)
{
	auto lf = local_files.find(p);
	if (lf != local_files.end())
		return lf->second;
	pkg_t *fv = feed_view(p);
	pkg_details *d = pkg_get_details(fv);
	if (!d->filename || !fv->src) {
		opkg_message(OPKG_ERROR, "%s: Package %s has no known file to download.\n",
		             "opkg_download_pkg", p->name);
		return {};
	}
	std::string base = pkg_fetch_basename(d->filename);
	if (base.empty()) {
		opkg_message(OPKG_ERROR, "%s: Package %s has a bad file name %s.\n",
		             "opkg_download_pkg", p->name, d->filename);
		return {};
	}
	std::string dest = dir == "." ? base : dir + "/" + base;
	std::string sha = d->sha256sum ? d->sha256sum : "";
	std::string md5 = d->md5sum ? d->md5sum : "";
	unsigned long long size = fv->have_size ? fv->size : 0;
	std::string why;
	if (conf->cache && dir == conf->cache && file_exists(dest) &&
	    pkg_verify_file(dest.c_str(), size, sha, md5, &why) == 0)
		return dest;
	std::string url = std::string(fv->src->value) + "/" + d->filename;
	opkg_message(OPKG_NOTICE, "Downloading %s.\n", url.c_str());
	pkg_fetch_opts o = opkg_conf_fetch_opts();
	// Only a download that outlives the run (cache, download-only) is synced.
	o.scratch = dir == conf->tmp_dir;
	if (size) {
		o.max_bytes = size;
		o.limit_name = "the size its feed index gives";
	}
	if (pkg_fetch_url(url.c_str(), dest.c_str(), o, &why) < 0) {
		opkg_message(OPKG_ERROR, "%s: Failed to download %s: %s.\n", "opkg_download_pkg",
		             url.c_str(), why.c_str());
		return {};
	}
	if (pkg_verify_file(dest.c_str(), size, sha, md5, &why) < 0) {
		if (conf->force_checksum) {
			opkg_message(OPKG_NOTICE, "Ignoring checksum mismatch of %s: %s.\n",
			             dest.c_str(), why.c_str());
		} else {
			opkg_message(OPKG_ERROR, "%s: Package %s: %s; deleted %s.\n",
			             "opkg_verify_pkg", p->name, why.c_str(), dest.c_str());
			unlink(dest.c_str());
			return {};
		}
	}
	return dest;
}

} // namespace opkg_install

using namespace opkg_install;

int opkg_download_cmd(int argc, char **argv)
{
	int err = 0;
	for (int i = 0; i < argc; i++) {
		pkg_t *p = pkg_hash_fetch_best_installation_candidate_by_name(argv[i]);
		if (!p) {
			opkg_message(OPKG_ERROR, "%s: Cannot find package %s.\n",
			             "opkg_download_cmd", argv[i]);
			continue;
		}
		std::string f = obtain_package_file(p, ".");
		if (f.empty()) {
			opkg_message(OPKG_ERROR, "%s: Failed to download %s.\n",
			             "opkg_download_cmd", p->name);
			err = -1;
			continue;
		}
		opkg_message(OPKG_NOTICE, "Downloaded %s as %s.\n", p->name, f.c_str());
	}
	return err;
}
