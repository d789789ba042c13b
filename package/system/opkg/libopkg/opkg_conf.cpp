/*
 * Builds the package manager's run-time state in one global record and takes it apart again.
 * Control runs from opkg_conf_init through opkg_conf_load to opkg_conf_deinit: loading parses the
 * named configuration file, then the globbed ones, takes the lock, makes a temporary directory,
 * sets up the hash tables and turns the pending destinations into real ones. Settings reach the
 * record by way of the options table, whose rows point at its fields. The lock is held from load
 * to deinit, and the clean-up of leftovers from killed runs depends on that. Strings and records
 * are heap memory owned by the global record, so each teardown path frees them and nulls the
 * pointers.
 */
#include "opkg_conf.h"

#include <cerrno>
#include <dirent.h>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <regex.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <hostsys/tree.h>

#include "opkg_update.h"
#include "xfuncs.h"

namespace
{
// Static storage starts zeroed, and the code relies on that: a null string or a zero number in
// this record means "not set yet".
opkg_conf conf_instance;
}

opkg_conf *conf = &conf_instance;

// Each row's type must match the field it points at, because the value is cast to int* or char**
// by type alone. "test" and "noaction" share one field, so giving both reports a duplicate. The
// string rows also drive freeing: a char* field without a row here, such as lists_dir, has to be
// freed by hand.
const opkg_option_t options[] = {
	{ "cache", OPKG_OPT_TYPE_STRING, &conf_instance.cache },
	{ "force_defaults", OPKG_OPT_TYPE_BOOL, &conf_instance.force_defaults },
	{ "force_maintainer", OPKG_OPT_TYPE_BOOL, &conf_instance.force_maintainer },
	{ "force_depends", OPKG_OPT_TYPE_BOOL, &conf_instance.force_depends },
	{ "force_overwrite", OPKG_OPT_TYPE_BOOL, &conf_instance.force_overwrite },
	{ "force_downgrade", OPKG_OPT_TYPE_BOOL, &conf_instance.force_downgrade },
	{ "force_reinstall", OPKG_OPT_TYPE_BOOL, &conf_instance.force_reinstall },
	{ "force_space", OPKG_OPT_TYPE_BOOL, &conf_instance.force_space },
	{ "force_postinstall", OPKG_OPT_TYPE_BOOL, &conf_instance.force_postinstall },
	{ "force_checksum", OPKG_OPT_TYPE_BOOL, &conf_instance.force_checksum },
	{ "check_signature", OPKG_OPT_TYPE_BOOL, &conf_instance.check_signature },
	{ "no_check_certificate", OPKG_OPT_TYPE_BOOL, &conf_instance.no_check_certificate },
	{ "ftp_proxy", OPKG_OPT_TYPE_STRING, &conf_instance.ftp_proxy },
	{ "http_proxy", OPKG_OPT_TYPE_STRING, &conf_instance.http_proxy },
	{ "http_timeout", OPKG_OPT_TYPE_STRING, &conf_instance.http_timeout },
	{ "no_proxy", OPKG_OPT_TYPE_STRING, &conf_instance.no_proxy },
	{ "test", OPKG_OPT_TYPE_BOOL, &conf_instance.noaction },
	{ "noaction", OPKG_OPT_TYPE_BOOL, &conf_instance.noaction },
	{ "download_only", OPKG_OPT_TYPE_BOOL, &conf_instance.download_only },
	{ "nodeps", OPKG_OPT_TYPE_BOOL, &conf_instance.nodeps },
	{ "nocase", OPKG_OPT_TYPE_BOOL, &conf_instance.nocase },
	{ "offline_root", OPKG_OPT_TYPE_STRING, &conf_instance.offline_root },
	{ "overlay_root", OPKG_OPT_TYPE_STRING, &conf_instance.overlay_root },
	{ "proxy_passwd", OPKG_OPT_TYPE_STRING, &conf_instance.proxy_passwd },
	{ "proxy_user", OPKG_OPT_TYPE_STRING, &conf_instance.proxy_user },
	{ "query-all", OPKG_OPT_TYPE_BOOL, &conf_instance.query_all },
	{ "size", OPKG_OPT_TYPE_BOOL, &conf_instance.size },
	{ "strip_abi", OPKG_OPT_TYPE_BOOL, &conf_instance.strip_abi },
	{ "tmp_dir", OPKG_OPT_TYPE_STRING, &conf_instance.tmp_dir },
	{ "verbosity", OPKG_OPT_TYPE_INT, &conf_instance.verbosity },
	{ "verify_program", OPKG_OPT_TYPE_STRING, &conf_instance.verify_program },
	{ nullptr, OPKG_OPT_TYPE_BOOL, nullptr },
};

// --- small records ---------------------------------------------------------

void nv_pair_list_append(nv_pair_list *list, const char *name, const char *value)
{
	auto *nv = static_cast<nv_pair *>(xcalloc(1, sizeof(nv_pair)));
	nv->name = xstrdup(name);
	nv->value = xstrdup(value);
	list->push_back(nv);
}

// Frees the records as well as the strings, then empties the list, so it can be called again on
// the same list without harm.
void nv_pair_list_deinit(nv_pair_list *list)
{
	for (nv_pair *nv : *list) {
		free(nv->name);
		free(nv->value);
		free(nv);
	}
	list->clear();
	list->shrink_to_fit();
}

pkg_src *pkg_src_new(const char *name, const char *url, int gzip)
{
	auto *src = static_cast<pkg_src *>(xcalloc(1, sizeof(pkg_src)));
	src->name = xstrdup(name);
	src->value = xstrdup(url);
	src->gzip = gzip;
	return src;
}

void pkg_src_free(pkg_src *src)
{
	if (!src)
		return;
	free(src->name);
	free(src->value);
	free(src);
}

namespace
{

char *xasprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *xasprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *s = nullptr;
	// The result is allocated by vasprintf and belongs to the caller, who must free it. Failure
	// ends the process, so callers need no null check.
	int r = vasprintf(&s, fmt, ap);
	va_end(ap);
	if (r < 0) {
		opkg_message(OPKG_ERROR, "%s: vasprintf: %s.\n", "xasprintf", strerror(errno));
		print_error_list();
		exit(EXIT_FAILURE);
	}
	return s;
}

// mkdir -p with mode 0755; best effort.
void make_dirs(const char *path)
{
	std::string p(path);
	// Starting at 1 skips the leading slash. For "/usr/lib" the loop stops at i=4 and makes
	// "/usr", then at i=8 and makes "/usr/lib". The result of mkdir is ignored, so parents that
	// already exist do no harm.
	for (size_t i = 1; i <= p.size(); i++) {
		if (i == p.size() || p[i] == '/') {
			std::string part = p.substr(0, i);
			if (!part.empty())
				mkdir(part.c_str(), 0755);
		}
	}
}

void free_option_strings(void)
{
	for (const opkg_option_t *o = options; o->name; o++) {
		if (o->type == OPKG_OPT_TYPE_STRING) {
			char **s = static_cast<char **>(o->value);
			free(*s);
			*s = nullptr;
		}
	}
}

// default_dest points into dest_list and does not own its record, so it is reset here rather than
// freed.
void free_lists(void)
{
	for (pkg_src *s : conf->src_list)
		pkg_src_free(s);
	conf->src_list.clear();
	for (pkg_dest *d : conf->dest_list)
		pkg_dest_free(d);
	conf->dest_list.clear();
	conf->default_dest = nullptr;
	nv_pair_list_deinit(&conf->arch_list);
}

// One word of a configuration line: a double-quoted string (without the
// quotes) or a run of non-blank characters.  Returns false for a quote
// that is not closed.
bool next_word(const char **pp, std::string *out)
{
	// At the end of the line this succeeds with an empty word, so callers tell a missing word by
	// its emptiness; a quoted "" looks the same. A quote counts only at the start of a word: a"b
	// c" gives the two words a"b and c". When a quote is left open, *pp does not move.
	const char *p = *pp;
	while (*p && isspace(static_cast<unsigned char>(*p)))
		p++;
	out->clear();
	if (*p == '"') {
		const char *q = strchr(p + 1, '"');
		if (!q)
			return false;
		out->assign(p + 1, q - p - 1);
		p = q + 1;
	} else {
		const char *q = p;
		while (*q && !isspace(static_cast<unsigned char>(*q)))
			q++;
		out->assign(p, q - p);
		p = q;
	}
	*pp = p;
	return true;
}

// A feed's index is stored under the feed's name in the lists directory.
bool feed_name_is_valid(const std::string &name)
{
	// A slash or a dot name would make the index path point outside the lists directory or at a
	// directory.
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool blank_or_comment(const char *line)
{
	// The pattern is compiled on the first call and kept for the rest of the run. A '#' counts
	// only as the first non-blank character; later in a line it is ordinary text.
	static regex_t comment_re;
	static bool compiled = false;
	if (!compiled) {
		regcomp(&comment_re, "^[[:space:]]*(#.*|[[:space:]]*)$", REG_EXTENDED | REG_NOSUB);
		compiled = true;
	}
	return regexec(&comment_re, line, 0, nullptr, 0) == 0;
}

} // namespace

pkg_dest *pkg_dest_new(const char *name, const char *root_dir, const char *lists_dir)
{
	auto *dest = static_cast<pkg_dest *>(xcalloc(1, sizeof(pkg_dest)));
	dest->name = xstrdup(name);
	// The root gets exactly one slash added when it lacks one, so the paths below can be joined
	// without a separator: "/mnt" becomes "/mnt/" and opkg_dir "/mnt/usr/lib/opkg".
	size_t rl = strlen(root_dir);
	if (rl && root_dir[rl - 1] == '/')
		dest->root_dir = xstrdup(root_dir);
	else
		dest->root_dir = xasprintf("%s/", root_dir);
	dest->opkg_dir = xasprintf("%s%s", dest->root_dir, "usr/lib/opkg");
	// The lists directory is not placed under root_dir. It only gets a leading slash if it has
	// none, so an offline root must already be part of the argument.
	if (lists_dir[0] == '/')
		dest->lists_dir = xstrdup(lists_dir);
	else
		dest->lists_dir = xasprintf("/%s", lists_dir);
	dest->info_dir = xasprintf("%s/info", dest->opkg_dir);
	dest->status_file_name = xasprintf("%s/status", dest->opkg_dir);
	make_dirs(dest->root_dir);
	make_dirs(dest->opkg_dir);
	make_dirs(dest->lists_dir);
	make_dirs(dest->info_dir);
	return dest;
}

void pkg_dest_free(pkg_dest *dest)
{
	if (!dest)
		return;
	free(dest->name);
	free(dest->root_dir);
	free(dest->opkg_dir);
	free(dest->lists_dir);
	free(dest->info_dir);
	free(dest->status_file_name);
	free(dest);
}

int opkg_conf_init(void)
{
	// clear() drops the pointers without freeing the records, so this belongs before anything is
	// loaded.
	conf->src_list.clear();
	conf->dest_list.clear();
	conf->pending_dests.clear();
	conf->arch_list.clear();
	// Descriptor 0 is a valid one, so "no lock" has to be -1; release_lock tests for >= 0.
	conf->lock_fd = -1;
	return 0;
}

// The first value given wins: a later one is reported and dropped, yet still returns 0. Values set
// before loading therefore override the files, and earlier files override later ones. Returns -1
// for an unknown name or a missing argument.
int opkg_conf_set_option(const char *name, const char *value)
{
	bool has_value = value && *value;
	for (const opkg_option_t *o = options; o->name; o++) {
		if (strcmp(o->name, name) != 0)
			continue;
		switch (o->type) {
		case OPKG_OPT_TYPE_BOOL: {
			// A boolean is switched on by its name alone and the value is not looked at, so
			// "option force_space 0" turns it on too.
			int *v = static_cast<int *>(o->value);
			if (*v) {
				opkg_message(OPKG_ERROR,
				             "%s: Duplicate boolean option %s, leaving this option "
				             "on.\n",
				             "opkg_conf_set_option", name);
				return 0;
			}
			// The case-fold word is what the wildcard matcher wants, as
			// -i stores it.
			*v = (v == &conf->nocase) ? FNM_CASEFOLD : 1;
			return 0;
		}
		case OPKG_OPT_TYPE_INT: {
			int *v = static_cast<int *>(o->value);
			if (!has_value) {
				opkg_message(OPKG_ERROR, "%s: Option %s needs an argument\n",
				             "opkg_conf_set_option", name);
				return -1;
			}
			// Zero stands for "not set", so an earlier "verbosity 0" does not block a later
			// "verbosity 2", while an earlier 1 does.
			if (*v) {
				opkg_message(
				        OPKG_ERROR,
				        "%s: Duplicate option %s, using first seen value \"%d\".\n",
				        "opkg_conf_set_option", name, *v);
				return 0;
			}
			*v = atoi(value);
			return 0;
		}
		case OPKG_OPT_TYPE_STRING: {
			char **v = static_cast<char **>(o->value);
			if (!has_value) {
				opkg_message(OPKG_ERROR, "%s: Option %s needs an argument\n",
				             "opkg_conf_set_option", name);
				return -1;
			}
			if (*v) {
				opkg_message(
				        OPKG_ERROR,
				        "%s: Duplicate option %s, using first seen value \"%s\".\n",
				        "opkg_conf_set_option", name, *v);
				return 0;
			}
			*v = xstrdup(value);
			return 0;
		}
		}
	}
	opkg_message(OPKG_ERROR, "%s: Unrecognized option: %s=%s\n", "opkg_conf_set_option", name,
	             value ? value : "");
	return -1;
}

int opkg_conf_parse_file(const char *filename, opkg_conf *c)
{
	opkg_message(OPKG_INFO, "%s: Loading conf file %s.\n", "opkg_conf_parse_file", filename);
	FILE *fp = fopen(filename, "r");
	if (!fp) {
		opkg_message(OPKG_ERROR, "%s: Failed to open %s: %s.\n", "opkg_conf_parse_file",
		             filename, strerror(errno));
		return -1;
	}
	// A directory opens but reads as nothing: it is no configuration.
	struct stat st;
	if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
		opkg_message(OPKG_ERROR, "%s: Failed to open %s: %s.\n", "opkg_conf_parse_file",
		             filename, strerror(EISDIR));
		fclose(fp);
		return -1;
	}

	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	int line_num = 0;
	std::string type, name, value, fourth;
	while ((len = getline(&line, &cap, fp)) >= 0) {
		line_num++;
		// Both characters are stripped in a loop, so files with CR LF line ends parse the same;
		// len is kept equal to the text length for the next test.
		while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
			line[--len] = '\0';
		// The lengths differ only when the line holds a NUL byte. The string functions below would
		// see just the part before it, so the whole line is refused.
		if (strlen(line) != static_cast<size_t>(len)) {
			opkg_message(OPKG_ERROR, "%s: %s:%d: Ignoring invalid line: `%s'\n",
			             "opkg_conf_parse_file", filename, line_num, line);
			continue;
		}
		if (blank_or_comment(line))
			continue;

		const char *p = line;
		// Words that are not there come back empty, and each branch below checks the ones it
		// needs. An unclosed quote stops the chain and rejects the line.
		bool ok = next_word(&p, &type) && next_word(&p, &name) && next_word(&p, &value) &&
		          next_word(&p, &fourth);
		if (!ok || type.empty()) {
			opkg_message(OPKG_ERROR, "%s: %s:%d: Ignoring invalid line: `%s'\n",
			             "opkg_conf_parse_file", filename, line_num, line);
			continue;
		}
		while (*p && isspace(static_cast<unsigned char>(*p)))
			p++;
		if (*p && type.compare(0, 4, "dist") != 0) {
			opkg_message(
			        OPKG_ERROR,
			        "%s: %s:%d: Ignoring config line with trailing garbage: `%s'\n",
			        "opkg_conf_parse_file", filename, line_num, line);
			continue;
		}

		// A rejected option is reported by the setter but does not fail the file, as its result is
		// not checked. Options are stored in the global conf, whereas the other branches store
		// into c.
		if (type == "option" && !name.empty()) {
			opkg_conf_set_option(name.c_str(), value.c_str());
		} else if ((type == "src" || type == "src/gz") && feed_name_is_valid(name) &&
		           !value.empty()) {
			// The first feed of a name is kept. Two feeds with one name would share a single index
			// file in the lists directory.
			bool dup = false;
			for (pkg_src *s : c->src_list)
				if (strcmp(s->name, name.c_str()) == 0)
					dup = true;
			if (dup)
				opkg_message(OPKG_ERROR,
				             "%s: Duplicate src declaration (%s %s). Skipping.\n",
				             "opkg_conf_parse_file", name.c_str(), value.c_str());
			else
				c->src_list.push_back(
				        pkg_src_new(name.c_str(), value.c_str(), type == "src/gz"));
		} else if (type == "dest" && !name.empty() && !value.empty()) {
			// Destinations are only noted here, because offline_root and lists_dir may still be
			// set by a later line or file. resolve_pkg_dest_list makes the real records once all
			// files are read.
			nv_pair_list_append(&c->pending_dests, name.c_str(), value.c_str());
		} else if (type == "lists_dir" && !name.empty() && !value.empty()) {
			// Unlike an option, the last lists_dir line wins. The path is the third word; the
			// second must be present but is not used.
			free(c->lists_dir);
			c->lists_dir = xstrdup(value.c_str());
		} else if (type == "arch" && !name.empty()) {
			opkg_message(OPKG_INFO, "%s: Supported arch %s priority (%s)\n",
			             "opkg_conf_parse_file", name.c_str(), value.c_str());
			if (value.empty()) {
				opkg_message(
				        OPKG_NOTICE,
				        "No priority given for architecture %s,defaulting to 10\n",
				        name.c_str());
				value = "10";
			}
			nv_pair_list_append(&c->arch_list, name.c_str(), value.c_str());
		} else {
			opkg_message(OPKG_ERROR, "%s: %s:%d: Ignoring invalid line: `%s'\n",
			             "opkg_conf_parse_file", filename, line_num, line);
		}
	}
	free(line);
	// getline returns -1 both at the end of the file and on a read error, so ferror has to tell
	// them apart.
	if (ferror(fp)) {
		opkg_message(OPKG_ERROR, "%s: Failed to read %s: %s.\n", "opkg_conf_parse_file",
		             filename, strerror(errno));
		fclose(fp);
		return -1;
	}
	if (fclose(fp) != 0) {
		opkg_message(OPKG_ERROR, "%s: Couldn't close %s: %s.\n", "opkg_conf_parse_file",
		             filename, strerror(errno));
		return -1;
	}
	return 0;
}

pkg_fetch_opts opkg_conf_fetch_opts(void)
{
	pkg_fetch_opts o;
	o.no_check_certificate = conf->no_check_certificate != 0;
	o.http_proxy = conf->http_proxy;
	o.ftp_proxy = conf->ftp_proxy;
	o.no_proxy = conf->no_proxy;
	o.proxy_user = conf->proxy_user;
	o.proxy_passwd = conf->proxy_passwd;
	o.http_timeout = conf->http_timeout;
	return o;
}

int glob_errfunc(const char *epath, int eerrno)
{
	// A configuration directory that does not exist is normal and stays quiet. Returning 0 tells
	// glob to carry on past the directory it could not read.
	if (eerrno != ENOENT)
		opkg_message(OPKG_ERROR, "%s: glob failed for %s: %s\n", "glob_errfunc", epath,
		             strerror(eerrno));
	return 0;
}

int resolve_pkg_dest_list(void)
{
	// With offline root "/r", a destination "/opt" gets the root "/r/opt". The first destination
	// becomes the default until one matching dest_name replaces it. Only such a match sets
	// dest_restricted, which must be 0 on entry for the check after the loop to work.
	for (nv_pair *nv : conf->pending_dests) {
		char *root = conf->offline_root ? xasprintf("%s%s", conf->offline_root, nv->value)
		                                : xstrdup(nv->value);
		pkg_dest *dest = pkg_dest_new(nv->name, root, conf->lists_dir);
		free(root);
		conf->dest_list.push_back(dest);
		if (!conf->default_dest)
			conf->default_dest = dest;
		if (conf->dest_name && strcmp(dest->name, conf->dest_name) == 0) {
			conf->default_dest = dest;
			conf->dest_restricted = 1;
		}
	}
	if (conf->dest_name && !conf->dest_restricted) {
		opkg_message(OPKG_ERROR, "%s: Unknown dest name: `%s'.\n", "resolve_pkg_dest_list",
		             conf->dest_name);
		return -1;
	}
	return 0;
}

namespace
{

// Takes the lock without waiting.  A lock file that was deleted and made
// again by another run between our open and our lock is not the lock any
// more, so the lock is taken on the file the path names now.
int take_lock(void)
{
	for (int attempt = 0; attempt < 8; attempt++) {
		// O_CLOEXEC matters because a flock lock lives as long as any descriptor of the same open
		// file: a program started by this run would otherwise inherit it and could hold the lock
		// after the run ends.
		int fd = open(conf->lock_file, O_RDWR | O_CREAT | O_CLOEXEC, 0640);
		if (fd < 0) {
			opkg_message(OPKG_ERROR, "%s: Could not create lock file %s: %s.\n",
			             "opkg_conf_load", conf->lock_file, strerror(errno));
			return -1;
		}
		// LOCK_NB makes a second run fail at once with a message instead of hanging behind the
		// first.
		if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
			opkg_message(OPKG_ERROR, "%s: Could not lock %s: %s.\n", "opkg_conf_load",
			             conf->lock_file, strerror(errno));
			if (close(fd) < 0)
				opkg_message(
				        OPKG_ERROR, "%s: Couldn't close descriptor %d (%s): %s.\n",
				        "opkg_conf_load", fd, conf->lock_file, strerror(errno));
			return -1;
		}
		// Device and inode together identify a file. If they differ, or the path is gone, the lock
		// sits on a file that a newcomer opening the path would never see.
		struct stat held, named;
		if (fstat(fd, &held) == 0 && stat(conf->lock_file, &named) == 0 &&
		    held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
			conf->lock_fd = fd;
			return 0;
		}
		// Closing gives up the useless lock before the next try. After eight such rounds the
		// attempt is reported as EAGAIN.
		close(fd);
	}
	opkg_message(OPKG_ERROR, "%s: Could not lock %s: %s.\n", "opkg_conf_load", conf->lock_file,
	             strerror(EAGAIN));
	return -1;
}

void release_lock(const char *who)
{
	// Both parts are guarded and then reset, so calling this without a lock, or twice, does
	// nothing. A null lock_file means there is no file of ours to unlink, which opkg_conf_load
	// uses when another run holds the lock.
	if (conf->lock_fd >= 0) {
		if (flock(conf->lock_fd, LOCK_UN) < 0)
			opkg_message(OPKG_ERROR, "%s: Couldn't unlock %s: %s.\n", who,
			             conf->lock_file, strerror(errno));
		if (close(conf->lock_fd) < 0)
			opkg_message(OPKG_ERROR, "%s: Couldn't close descriptor %d (%s): %s.\n",
			             who, conf->lock_fd, conf->lock_file, strerror(errno));
		conf->lock_fd = -1;
	}
	if (conf->lock_file) {
		if (unlink(conf->lock_file) < 0)
			opkg_message(OPKG_ERROR, "%s: Couldn't unlink %s: %s.\n", who,
			             conf->lock_file, strerror(errno));
		free(conf->lock_file);
		conf->lock_file = nullptr;
	}
}

// Destinations this run marked as being changed (see
// opkg_dest_mark_unfinished).
std::vector<pkg_dest *> unfinished_marks;

std::string unfinished_marker(const pkg_dest *dest)
{
	return std::string(dest->opkg_dir) + "/.unfinished";
}

bool starts_with(const char *s, const char *prefix)
{
	return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool ends_with(const std::string &s, const char *suffix)
{
	size_t n = strlen(suffix);
	return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Calls fn with the name of every entry of dir.
template <typename Fn> void for_each_entry(const std::string &dir, Fn fn)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	// All names are gathered and the directory closed before fn runs, so fn may delete entries
	// without disturbing readdir. A directory that cannot be opened counts as empty.
	std::vector<std::string> names;
	while (dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	closedir(d);
	for (const std::string &n : names)
		fn(n);
}

// Removes the staging files ".opkg-new.*" in dir.
void remove_staging_files(const std::string &dir)
{
	for_each_entry(dir, [&](const std::string &n) {
		if (starts_with(n.c_str(), ".opkg-new."))
			unlink((dir + "/" + n).c_str());
	});
}

// Adds the directory (on this machine) of every path of a file list.
void add_list_dirs(const std::string &list, std::set<std::string> *dirs)
{
	FILE *fp = fopen(list.c_str(), "r");
	if (!fp)
		return;
	// Listed paths start with a slash, so trailing slashes of the offline root are cut to join
	// cleanly. With root "/r/" the line "/usr/bin/foo" followed by a tab and more text adds
	// "/r/usr/bin" and "/r/usr/bin/foo". The second is no directory when foo is a plain file, and
	// scanning it then finds nothing. The set drops the many repeats.
	std::string off = conf->offline_root ? conf->offline_root : "";
	while (!off.empty() && off.back() == '/')
		off.pop_back();
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	while ((len = getline(&line, &cap, fp)) >= 0) {
		std::string path(line, static_cast<size_t>(len));
		while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
			path.pop_back();
		size_t tab = path.find('\t');
		if (tab != std::string::npos)
			path.resize(tab);
		size_t slash = path.rfind('/');
		if (slash == std::string::npos)
			continue;
		// A slash at position 0, as in "/init", means the file lies in the root itself, where
		// substr would give an empty string.
		dirs->insert(off + (slash ? path.substr(0, slash) : std::string("/")));
		// A member that is itself a directory holds staging files too.
		dirs->insert(off + path);
	}
	free(line);
	fclose(fp);
}

void clean_dest(pkg_dest *dest)
{
	std::string opkg_dir = dest->opkg_dir;
	// "status.XXXXXX": status files of a run that did not reach the rename.
	for_each_entry(opkg_dir, [&](const std::string &n) {
		// 13 is the 7 characters of "status." plus the 6 random ones, so the real "status" file is
		// not touched. This step needs no marker and runs for each destination.
		if (n.size() == 13 && starts_with(n.c_str(), "status."))
			unlink((opkg_dir + "/" + n).c_str());
	});
	// Without the marker no run was stopped in the middle here, which spares reading every file
	// list on an ordinary start.
	std::string marker = unfinished_marker(dest);
	if (access(marker.c_str(), F_OK) != 0)
		return;
	// A run stopped while changing packages here: its staging files lie
	// beside the files named by the recorded lists or by the list it was
	// about to install ("<name>.list.new").
	std::string info = dest->info_dir;
	std::set<std::string> dirs;
	std::vector<std::string> plans;
	for_each_entry(info, [&](const std::string &n) {
		std::string path = info + "/" + n;
		// The order of the tests matters: "foo.list.new" also contains ".list.", so it must be
		// recognised as a plan before the last branch, which deletes whatever reaches it.
		if (ends_with(n, ".list")) {
			add_list_dirs(path, &dirs);
		} else if (ends_with(n, ".list.new")) {
			add_list_dirs(path, &dirs);
			plans.push_back(path);
		} else if (n.find(".list.") != std::string::npos) {
			unlink(path.c_str()); // "<name>.list.XXXXXX", "<name>.list.new.XXXXXX"
		}
	});
	// The plans are deleted only after the staging files they lead to, and the marker last of all.
	// If this clean-up is itself killed, the next run still finds the marker and whichever plans
	// are needed to finish.
	remove_staging_files(info);
	for (const std::string &d : dirs)
		remove_staging_files(d);
	for (const std::string &p : plans)
		unlink(p.c_str());
	unlink(marker.c_str());
}

} // namespace

void opkg_dest_mark_unfinished(pkg_dest *dest)
{
	// One marker per destination is enough for a run, so later calls return early.
	for (pkg_dest *d : unfinished_marks)
		if (d == dest)
			return;
	int fd = open(unfinished_marker(dest).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd >= 0)
		close(fd);
	// The destination is noted even if the marker could not be created; tear-down then just fails
	// quietly to unlink it.
	unfinished_marks.push_back(dest);
}

void opkg_clean_stale_temporaries(void)
{
	if (conf->noaction)
		return;
	for (pkg_dest *dest : conf->dest_list)
		clean_dest(dest);
	opkg_remove_stale_list_temporaries(conf);
}

int opkg_conf_load(void)
{
	conf->dest_restricted = 0;
	conf->default_dest = nullptr;

	// An offline root already set beats the environment. The environment in turn beats an "option
	// offline_root" line, since it is stored before any file is parsed and the first value wins.
	if (!conf->offline_root) {
		const char *env = getenv("OFFLINE_ROOT");
		if (env)
			conf->offline_root = xstrdup(env);
	}

	// These record how far loading got, so that the error path undoes only what was done. They are
	// declared before the first goto because C++ forbids jumping over an initialisation into its
	// scope; the braces around later steps serve the same rule.
	bool hashes = false;
	bool tmp_made = false;

	if (conf->conf_file) {
		struct stat st;
		if (stat(conf->conf_file, &st) != 0) {
			opkg_message(OPKG_ERROR, "%s: Couldn't stat %s: %s.\n", "opkg_conf_load",
			             conf->conf_file, strerror(errno));
			goto err;
		}
		if (opkg_conf_parse_file(conf->conf_file, conf))
			goto err;
	}

	{
		char *pattern;
		// The named file has been parsed by now, so an offline root set there already decides
		// which directory is searched. OPKG_CONF_DIR is consulted only without an offline root.
		if (conf->offline_root) {
			pattern = xasprintf("%s/etc/opkg/*.conf", conf->offline_root);
		} else {
			const char *dir = getenv("OPKG_CONF_DIR");
			pattern = xasprintf("%s/*.conf", dir ? dir : "/etc/opkg");
		}
		glob_t globbuf;
		memset(&globbuf, 0, sizeof(globbuf));
		int r = glob(pattern, 0, glob_errfunc, &globbuf);
		free(pattern);
		// Finding no files is fine, and the defaults below then apply. Matches come sorted by
		// name, so for a repeated option the file that sorts first wins.
		if (r != 0 && r != GLOB_NOMATCH) {
			globfree(&globbuf);
			goto err;
		}
		bool failed = false;
		for (size_t i = 0; r == 0 && i < globbuf.gl_pathc && !failed; i++) {
			const char *path = globbuf.gl_pathv[i];
			// The named file was parsed above, and a second pass would report its options and
			// feeds as duplicates. The comparison is by text, so another spelling of the same path
			// is not recognised.
			if (conf->conf_file && strcmp(conf->conf_file, path) == 0)
				continue;
			if (opkg_conf_parse_file(path, conf) < 0)
				failed = true;
		}
		globfree(&globbuf);
		if (failed)
			goto err;
	}

	// The lock path depends on the offline root, so the files must be parsed first. Runs on
	// different offline roots use different lock files and do not block each other.
	if (conf->offline_root)
		conf->lock_file = xasprintf("%s/%s", conf->offline_root, "/var/lock/opkg.lock");
	else
		conf->lock_file = xstrdup("/var/lock/opkg.lock");
	if (take_lock() < 0) {
		// The file belongs to whoever holds the lock: leave it in place.
		free(conf->lock_file);
		conf->lock_file = nullptr;
		goto err;
	}

	{
		// The base is the tmp_dir setting, then TMPDIR, then "/tmp". It may point at conf->tmp_dir
		// itself, so that string is freed only after the template is built. From then on tmp_dir
		// names this run's own directory, which opkg_conf_deinit deletes with all its contents.
		const char *base = conf->tmp_dir;
		if (!base)
			base = getenv("TMPDIR");
		if (!base)
			base = "/tmp";
		char *tmpl = xasprintf("%s/%s", base, "opkg-XXXXXX");
		if (!mkdtemp(tmpl)) {
			opkg_message(OPKG_ERROR, "%s: Creating temp dir %s failed: %s.\n",
			             "opkg_conf_load", tmpl, strerror(errno));
			free(tmpl);
			goto err;
		}
		free(conf->tmp_dir);
		conf->tmp_dir = tmpl;
		tmp_made = true;
	}

	hash_table_init(&conf->pkg_hash, "pkg-hash", 1024);
	hash_table_init(&conf->file_hash, "file-hash", 1024);
	hash_table_init(&conf->obs_file_hash, "obs-file-hash", 64);
	pkg_hash_init();
	hashes = true;

	if (!conf->lists_dir)
		conf->lists_dir = xstrdup("/usr/lib/opkg/lists");
	if (!conf->verify_program)
		conf->verify_program = xstrdup("/usr/sbin/opkg-key");
	// This must come before resolve_pkg_dest_list, which hands lists_dir to each destination as it
	// stands.
	if (conf->offline_root) {
		char *d = xasprintf("%s/%s", conf->offline_root, conf->lists_dir);
		free(conf->lists_dir);
		conf->lists_dir = d;
	}

	// The defaults apply only when no arch line was read at all; a single one replaces all three,
	// "all" and "noarch" included.
	if (conf->arch_list.empty()) {
		nv_pair_list_append(&conf->arch_list, "all", "1");
		nv_pair_list_append(&conf->arch_list, "noarch", "1");
		nv_pair_list_append(&conf->arch_list, "mips_24kc", "10");
	}
	if (conf->pending_dests.empty())
		nv_pair_list_append(&conf->pending_dests, "root", "/");

	if (resolve_pkg_dest_list())
		goto err;

	nv_pair_list_deinit(&conf->pending_dests);
	// Holding the lock proves that no other run is writing any temporary.
	opkg_clean_stale_temporaries();
	return 0;

err:
	// Reached with anything from nothing to nearly everything set up. The temporary directory must
	// go before free_option_strings, which frees its name. rmdir is used, not a tree removal, so a
	// directory with contents would be reported and kept.
	if (hashes) {
		pkg_hash_deinit();
		hash_table_deinit(&conf->pkg_hash);
		hash_table_deinit(&conf->file_hash);
		hash_table_deinit(&conf->obs_file_hash);
	}
	if (tmp_made && rmdir(conf->tmp_dir) != 0)
		opkg_message(OPKG_ERROR, "%s: Couldn't remove dir %s: %s.\n", "opkg_conf_load",
		             conf->tmp_dir, strerror(errno));
	release_lock("opkg_conf_load");
	free_lists();
	free_option_strings();
	nv_pair_list_deinit(&conf->pending_dests);
	free(conf->dest_name);
	conf->dest_name = nullptr;
	free(conf->conf_file);
	conf->conf_file = nullptr;
	free(conf->lists_dir);
	conf->lists_dir = nullptr;
	return -1;
}

void opkg_conf_deinit(void)
{
	// The temporary directory and the markers are removed first, because their paths come from
	// strings and destination records freed just below.
	if (conf->tmp_dir && hostsys_remove_tree(conf->tmp_dir) != 0)
		opkg_message(OPKG_ERROR, "%s: Couldn't remove dir %s: %s.\n", "opkg_conf_deinit",
		             conf->tmp_dir, strerror(errno));
	// The run ends: what it changed is either done or undone.
	for (pkg_dest *d : unfinished_marks)
		unlink(unfinished_marker(d).c_str());
	unfinished_marks.clear();

	free(conf->lists_dir);
	conf->lists_dir = nullptr;
	free(conf->dest_name);
	conf->dest_name = nullptr;
	free(conf->conf_file);
	conf->conf_file = nullptr;

	free_lists();
	free_option_strings();
	nv_pair_list_deinit(&conf->pending_dests);

	// The statistics have to be printed before the tables are torn down. verbosity is still valid
	// here, as freeing the option strings leaves the numbers alone.
	if (conf->verbosity >= OPKG_DEBUG) {
		pkg_hash_print_stats();
		hash_table_print_stats(&conf->file_hash);
		hash_table_print_stats(&conf->obs_file_hash);
	}

	pkg_hash_deinit();
	hash_table_deinit(&conf->pkg_hash);
	hash_table_deinit(&conf->file_hash);
	hash_table_deinit(&conf->obs_file_hash);

	// The lock goes last, so no other run starts its clean-up while this one is still removing its
	// markers and temporary files.
	release_lock("opkg_conf_deinit");
}

// The returned string belongs to the configuration and is gone after opkg_conf_deinit. The
// destination's own directory is used only when dest_name picked one.
const char *opkg_conf_lists_dir(void)
{
	if (conf->dest_restricted && conf->default_dest)
		return conf->default_dest->lists_dir;
	return conf->lists_dir;
}
