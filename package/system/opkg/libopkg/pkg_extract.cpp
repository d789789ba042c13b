/*
 * Reads a package through two nested libarchive readers and puts its data members in place in two
 * steps. with_inner finds the control or data archive inside the outer one and hands it to a
 * callback that does the real work. The data calls build on each other: pkg_archive_list_data
 * yields the list, pkg_paths_check judges it, and pkg_archive_stage_data accepts only an archive
 * that still matches it. Staging fills a pkg_staged, which pkg_staged_commit or pkg_staged_abort
 * then empties. resolve_dir serves both check and staging, so both follow links by the same rules.
 */
#include "pkg_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <hostsys/file.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// 16 MiB for one control member, as the body is collected in memory.
constexpr size_t kControlFileMax = 16u << 20;
constexpr int kMaxLinkHops = 40;

archive *open_outer(const pkg_source &src, std::string *why)
{
	archive *a = archive_read_new();
	archive_read_support_format_ar(a);
	archive_read_support_format_tar(a);
	archive_read_support_format_gnutar(a);
	archive_read_support_filter_all(a);
	int r = src.path ? archive_read_open_filename(a, src.path, 65536)
	                 : archive_read_open_memory(a, src.data, src.len);
	// The message belongs to the archive object, so it is copied before the object is freed.
	if (r != ARCHIVE_OK) {
		*why = archive_error_string(a) ? archive_error_string(a) : "cannot open package";
		archive_read_free(a);
		return nullptr;
	}
	return a;
}

// State of the inner reader. The buffer lives here because libarchive goes on using the returned
// block after nested_read has come back.
struct nested_ctx {
	archive *outer;
	char buf[65536];
};

la_ssize_t nested_read(archive *, void *ud, const void **buff)
{
	auto *n = static_cast<nested_ctx *>(ud);
	*buff = n->buf;
	// Reads from the outer member the caller is positioned on. Its end gives 0, which the inner
	// reader takes as end of file, and a negative result passes on as an error.
	return archive_read_data(n->outer, n->buf, sizeof(n->buf));
}

archive *open_inner(nested_ctx *ctx, std::string *why)
{
	archive *a = archive_read_new();
	archive_read_support_format_tar(a);
	archive_read_support_format_gnutar(a);
	archive_read_support_filter_all(a);
	if (archive_read_open(a, ctx, nullptr, nested_read, nullptr) != ARCHIVE_OK) {
		*why = archive_error_string(a) ? archive_error_string(a)
		                               : "cannot open inner archive";
		archive_read_free(a);
		return nullptr;
	}
	return a;
}

bool starts_with(const std::string &s, const char *p)
{
	return s.compare(0, strlen(p), p) == 0;
}

// Calls fn on the inner tar archive named prefix* ("control.tar",
// "data.tar") of the package.  Returns 0, or -1 with *why.
int with_inner(const pkg_source &src, const char *prefix, const std::function<int(archive *)> &fn,
               std::string *why)
{
	archive *outer = open_outer(src, why);
	if (!outer)
		return -1;
	int result = -1;
	bool found = false;
	archive_entry *e;
	int r;
	while ((r = archive_read_next_header(outer, &e)) == ARCHIVE_OK) {
		const char *raw = archive_entry_pathname(e);
		std::string name;
		if (!raw || pkg_member_name(raw, &name) < 0)
			continue;
		// The prefix lets the compression suffix vary: "./data.tar.gz" normalises to "data.tar.gz"
		// and matches "data.tar". Names inside a subdirectory do not count.
		if (!starts_with(name, prefix) || name.find('/') != std::string::npos)
			continue;
		found = true;
		// Has to outlive inner, which pulls its data through it, so it is deleted only after inner
		// is freed.
		nested_ctx *ctx = new nested_ctx{ outer, {} };
		archive *inner = open_inner(ctx, why);
		if (inner) {
			result = fn(inner);
			archive_read_free(inner);
		}
		delete ctx;
		// Only the first matching member is used. Stopping here also keeps outer from moving on
		// while the inner archive depends on it.
		break;
	}
	// Tells a package that could not be read to its end from a readable one that lacks the member.
	if (!found) {
		if (r != ARCHIVE_EOF && r != ARCHIVE_OK)
			*why = archive_error_string(outer) ? archive_error_string(outer)
			                                   : "corrupt package";
		else
			*why = std::string("no ") + prefix + " member in package";
	}
	archive_read_free(outer);
	return result;
}

std::string inner_error(archive *a)
{
	const char *s = archive_error_string(a);
	return s ? s : "corrupt archive";
}

std::string dirname_of(const std::string &p)
{
	size_t s = p.rfind('/');
	if (s == std::string::npos)
		return "";
	return p.substr(0, s);
}

bool within(const std::string &root, const std::string &p)
{
	// The root "/" already ends in a slash, so the general test below would look for a second one.
	if (root == "/")
		return !p.empty() && p[0] == '/';
	// The character after the prefix must be a slash; otherwise "/rootfs" would count as inside
	// "/root".
	return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
	                     p[root.size()] == '/');
}

void split_into(const std::string &path, std::deque<std::string> *q, bool front)
{
	std::vector<std::string> parts;
	size_t i = 0;
	while (i <= path.size()) {
		size_t j = path.find('/', i);
		if (j == std::string::npos)
			j = path.size();
		// Empty components are dropped: "a//b/" gives "a" and "b".
		if (j > i)
			parts.push_back(path.substr(i, j - i));
		i = j + 1;
	}
	// Inserted as one block, so a link's components keep their order ahead of what is still to be
	// followed.
	if (front)
		q->insert(q->begin(), parts.begin(), parts.end());
	else
		q->insert(q->end(), parts.begin(), parts.end());
}

// Follows the directory path rel (relative to root) the way the kernel
// would once the package's own links exist, and returns where it ends up.
// Returns false when the path cannot be followed (too many links).
bool resolve_dir(const std::string &root, const std::string &rel,
                 const std::map<std::string, std::string> &links, std::string *out)
{
	// For "/" the current path is kept as an empty string, so that appending "/" and a component
	// never doubles the slash.
	std::string cur = root == "/" ? std::string() : root;
	std::deque<std::string> q;
	split_into(rel, &q, false);
	int hops = 0;
	while (!q.empty()) {
		std::string c = q.front();
		q.pop_front();
		if (c == ".")
			continue;
		if (c == "..") {
			// At the top dirname_of returns "" again, so ".." stays at "/" as it does in the
			// kernel. It may climb above root; callers test the final place with within.
			cur = dirname_of(cur);
			continue;
		}
		std::string next = cur + "/" + c;
		std::string target;
		bool is_link = false;
		if (within(root, next)) {
			std::string r = root == "/" ? next.substr(1) : next.substr(root.size() + 1);
			// The package's links come before the disk. With root /r, rel "lib/x" and a link lib
			// -> usr/lib, the queue becomes usr, lib, x and the result is /r/usr/lib/x.
			auto it = links.find(r);
			if (it != links.end()) {
				target = it->second;
				is_link = true;
			}
		}
		if (!is_link) {
			struct stat st;
			// A component that does not exist yet also lands here and is taken as a plain
			// directory, since parents may still have to be created.
			if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
				char buf[PATH_MAX];
				ssize_t n = readlink(next.c_str(), buf, sizeof(buf) - 1);
				if (n < 0)
					return false;
				target.assign(buf, (size_t)n);
				is_link = true;
			}
		}
		if (!is_link) {
			cur = next;
			continue;
		}
		// Forty links may be followed and the next one fails, which ends loops such as a -> b ->
		// a.
		if (++hops > kMaxLinkHops)
			return false;
		// An absolute target starts again from the real "/", not from root. With root /r, a link
		// to /etc resolves to /etc and so fails the callers' within test.
		if (!target.empty() && target[0] == '/')
			cur.clear();
		split_into(target, &q, true);
	}
	*out = cur.empty() ? "/" : cur;
	return true;
}

std::string canonical_root(const char *root)
{
	// An empty result means failure, with errno left by realpath for the caller's message. The
	// resolved form matters because within compares paths as text.
	char buf[PATH_MAX];
	if (!realpath(root, buf))
		return {};
	return buf;
}

int member_of_entry(archive_entry *e, pkg_member *m, std::string *why)
{
	const char *raw = archive_entry_pathname(e);
	if (!raw || pkg_member_name(raw, &m->path) < 0) {
		*why = std::string("unsafe path in package: ") + (raw ? raw : "(none)");
		return -1;
	}
	// Keeps the set-id and sticky bits along with the ordinary permissions.
	m->mode = archive_entry_perm(e) & 07777;
	m->size = archive_entry_size(e);
	m->link.clear();
	// Looked at before the file type, because a hard link is marked by this field and not by a
	// type of its own.
	const char *hl = archive_entry_hardlink(e);
	if (hl) {
		m->type = PKG_MEMBER_HARDLINK;
		// Normalised like member names, so that "./bin/a" finds the member recorded as "bin/a".
		if (pkg_member_name(hl, &m->link) < 0 || m->link.empty()) {
			*why = std::string("unsafe hard link in package: ") + m->path + " -> " + hl;
			return -1;
		}
		return 0;
	}
	switch (archive_entry_filetype(e)) {
	case AE_IFREG: m->type = PKG_MEMBER_FILE; break;
	case AE_IFDIR: m->type = PKG_MEMBER_DIR; break;
	case AE_IFLNK: {
		m->type = PKG_MEMBER_SYMLINK;
		const char *t = archive_entry_symlink(e);
		if (!t || !*t) {
			*why = "symbolic link without target in package: " + m->path;
			return -1;
		}
		// Kept as written: a symlink target may be absolute or contain "..", and it is judged when
		// a member's parent path leads through it.
		m->link = t;
		break;
	}
	// Device nodes, FIFOs and the like end up here and refuse the package.
	default: *why = "unsupported member type in package: " + m->path; return -1;
	}
	// Only a directory may stand for the archive root, as "./" does.
	if (m->path.empty() && m->type != PKG_MEMBER_DIR) {
		*why = "package member without a name";
		return -1;
	}
	return 0;
}

// Creates the directory path abs (below root) and its missing parents,
// recording what it created.
int make_dirs(const std::string &root, const std::string &abs, mode_t mode, pkg_staged *st,
              std::string *why)
{
	// Ends the recursion at root, which canonical_root has shown to exist.
	if (abs == root || abs.size() <= root.size())
		return 0;
	struct stat sb;
	// An existing directory keeps its mode and is not recorded, so an abort leaves it alone. stat
	// follows links, so a link to a directory is accepted.
	if (stat(abs.c_str(), &sb) == 0) {
		if (S_ISDIR(sb.st_mode))
			return 0;
		*why = abs + " exists and is not a directory";
		return -1;
	}
	if (make_dirs(root, dirname_of(abs), 0755, st, why) < 0)
		return -1;
	if (mkdir(abs.c_str(), mode | 0700) < 0 && errno != EEXIST) {
		*why = "mkdir " + abs + ": " + strerror(errno);
		return -1;
	}
	// mkdir applies the umask and was given extra owner bits, so the exact mode is set here.
	chmod(abs.c_str(), mode);
	// Parents are recorded before children, which lets pkg_staged_abort remove them in reverse.
	st->made_dirs.push_back(abs);
	return 0;
}

// The staging name of a link for dest: ".opkg-new.<pid>.<n>" beside it.
std::string staging_name(const std::string &dest)
{
	// The counter separates links within one run and the process ID separates runs. Staying in
	// dest's directory keeps the later rename on one file system.
	static unsigned counter;
	std::string dir = dirname_of(dest);
	return dir + "/.opkg-new." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

// Opens the staging file of a regular file for dest: ".opkg-new.XXXXXX"
// beside it, which the next run's clean-up knows.  Not synced: the
// installer syncs the destination once for every file of a step.
int open_staged_file(pkg_staged *st, const std::string &dest, hostsys_replace *r, std::string *why)
{
	std::string tmpl = dirname_of(dest) + "/.opkg-new.XXXXXX";
	// Mode 0600 keeps the content private until close_staged_file sets the final mode.
	if (hostsys_replace_open(r, dest.c_str(), tmpl.c_str(), 0600, HOSTSYS_REPLACE_BATCH) < 0) {
		*why = "create " + dest + ": " + strerror(errno);
		return -1;
	}
	// Recorded as soon as the file exists, so an abort during the writes still finds it.
	st->items.push_back({ r->tmp, dest });
	return 0;
}

// Ends a staging file with its mode (set after the writes, which would
// take set-id bits away again).
int close_staged_file(hostsys_replace *r, mode_t mode, const std::string &dest, std::string *why)
{
	fchmod(r->fd, mode);
	if (hostsys_replace_close(r) < 0) {
		*why = "write " + dest + ": " + strerror(errno);
		return -1;
	}
	opkg_kill_point();
	return 0;
}

} // namespace

// "./usr//bin/x" becomes "usr/bin/x" and "./" becomes "". A ".." is refused even where the path
// would stay inside, as in "a/../b", and *out is then left untouched.
int pkg_member_name(const char *raw, std::string *out)
{
	std::string s(raw);
	if (!s.empty() && s[0] == '/')
		return -1;
	std::string norm;
	size_t i = 0;
	while (i <= s.size()) {
		size_t j = s.find('/', i);
		if (j == std::string::npos)
			j = s.size();
		std::string c = s.substr(i, j - i);
		i = j + 1;
		if (c.empty() || c == ".")
			continue;
		if (c == "..")
			return -1;
		if (!norm.empty())
			norm += '/';
		norm += c;
	}
	*out = norm;
	return 0;
}

int pkg_archive_read_control(const pkg_source &src, std::map<std::string, std::string> *files,
                             std::string *why)
{
	return with_inner(
	        src, "control.tar",
	        [&](archive *a) {
		        archive_entry *e;
		        int r;
		        while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
			        if (archive_entry_filetype(e) != AE_IFREG)
				        continue;
			        std::string name;
			        const char *raw = archive_entry_pathname(e);
			        // Only top-level names are kept, so "./control" is stored as "control". A name
			        // that occurs twice keeps the later body.
			        if (!raw || pkg_member_name(raw, &name) < 0 || name.empty() ||
			            name.find('/') != std::string::npos)
				        continue;
			        std::string body;
			        char buf[16384];
			        la_ssize_t n;
			        while ((n = archive_read_data(a, buf, sizeof(buf))) > 0) {
				        // Tested before appending, so the body never grows past the limit.
				        if (body.size() + (size_t)n > kControlFileMax) {
					        *why = "control member too large: " + name;
					        return -1;
				        }
				        body.append(buf, (size_t)n);
			        }
			        if (n < 0) {
				        *why = inner_error(a);
				        return -1;
			        }
			        (*files)[name] = std::move(body);
		        }
		        // A damaged or cut-off archive fails even when the control file was already read.
		        // *files may then be partly filled.
		        if (r != ARCHIVE_EOF) {
			        *why = inner_error(a);
			        return -1;
		        }
		        if (!files->count("control")) {
			        *why = "package has no control file";
			        return -1;
		        }
		        return 0;
	        },
	        why);
}

int pkg_archive_list_data(const pkg_source &src, std::vector<pkg_member> *members, std::string *why)
{
	return with_inner(
	        src, "data.tar",
	        [&](archive *a) {
		        archive_entry *e;
		        int r;
		        while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
			        pkg_member m;
			        if (member_of_entry(e, &m, why) < 0)
				        return -1;
			        // The archive root itself is not a member. pkg_archive_stage_data skips it
			        // too, which keeps the two sequences aligned.
			        if (m.path.empty())
				        continue;
			        members->push_back(std::move(m));
			        archive_read_data_skip(a);
		        }
		        if (r != ARCHIVE_EOF) {
			        *why = inner_error(a);
			        return -1;
		        }
		        return 0;
	        },
	        why);
}

int pkg_paths_check(const char *root_arg, const std::vector<pkg_member> &members, std::string *why)
{
	std::string root = canonical_root(root_arg);
	if (root.empty()) {
		*why = std::string(root_arg) + ": " + strerror(errno);
		return -1;
	}
	// Replays the archive in order: links holds the symlinks met so far, and seen holds the paths
	// a hard link may name.
	std::map<std::string, std::string> links;
	std::set<std::string> seen;
	for (const pkg_member &m : members) {
		std::string where;
		std::string parent = dirname_of(m.path);
		// If a -> /etc comes first, the member a/passwd has the parent /etc and is refused. The
		// link alone is not.
		if (!resolve_dir(root, parent, links, &where) || !within(root, where + "/x")) {
			*why = "package member leads outside the root: " + m.path;
			return -1;
		}
		if (m.type == PKG_MEMBER_HARDLINK && !seen.count(m.link)) {
			*why = "hard link to a file outside the package: " + m.path + " -> " +
			       m.link;
			return -1;
		}
		seen.insert(m.path);
		// A later member of the same name takes the link's place, so the path then no longer leads
		// through it.
		if (m.type == PKG_MEMBER_SYMLINK)
			links[m.path] = m.link;
		else
			links.erase(m.path);
	}
	return 0;
}

int pkg_archive_stage_data(const pkg_source &src, const char *root_arg,
                           const std::vector<pkg_member> &checked,
                           const pkg_member_target_fn &target, pkg_staged *st, std::string *why)
{
	std::string root = canonical_root(root_arg);
	if (root.empty()) {
		*why = std::string(root_arg) + ": " + strerror(errno);
		return -1;
	}
	st->root = root;
	std::map<std::string, std::string> staged_by_member; // member path -> tmp
	std::map<std::string, std::string> links;            // the package's own symlinks
	size_t index = 0;
	int rc = with_inner(
	        src, "data.tar",
	        [&](archive *a) {
		        archive_entry *e;
		        int r;
		        while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
			        pkg_member m;
			        if (member_of_entry(e, &m, why) < 0)
				        return -1;
			        if (m.path.empty())
				        continue;
			        // Compared by position, so order matters as well as content. Members that
			        // target skips later are still counted here.
			        if (index >= checked.size() || checked[index].path != m.path ||
			            checked[index].type != m.type ||
			            checked[index].link != m.link) {
				        *why = "package changed while it was being installed";
				        return -1;
			        }
			        index++;
			        std::string rel = target(m);
			        if (rel.empty()) {
				        archive_read_data_skip(a);
				        continue;
			        }
			        // The package's own links are not in place yet: resolve the
			        // parent through them so that members land where they will be
			        // found once the links exist.
			        std::string where;
			        if (!resolve_dir(root, dirname_of(rel), links, &where) ||
			            !within(root, where + "/x")) {
				        *why = "package member leads outside the root: " + m.path;
				        return -1;
			        }
			        // Only the parent is resolved; the last component stays as named, so an
			        // existing link at dest is replaced and not followed.
			        size_t slash = rel.rfind('/');
			        std::string leaf =
			                slash == std::string::npos ? rel : rel.substr(slash + 1);
			        std::string dest = (where == "/" ? "" : where) + "/" + leaf;
			        if (m.type == PKG_MEMBER_SYMLINK)
				        links[rel] = m.link;
			        else
				        links.erase(rel);
			        if (m.type == PKG_MEMBER_DIR) {
				        struct stat sb;
				        // Where the package has a directory var and root has a link var to another
				        // directory, the link stays.
				        if (lstat(dest.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode) &&
				            stat(dest.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
					        continue; // a link to a directory stands in for it
				        // Directories are made during staging, not at commit, and are recorded so
				        // that an abort can remove them.
				        if (make_dirs(root, dest, m.mode, st, why) < 0)
					        return -1;
				        continue;
			        }
			        if (make_dirs(root, dirname_of(dest), 0755, st, why) < 0)
				        return -1;
			        struct stat sb;
			        // A rename cannot put a file over a directory, so this fails now, before
			        // commit has moved anything.
			        if (lstat(dest.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
				        *why = dest + " exists and is a directory";
				        return -1;
			        }
			        std::string tmp;
			        if (m.type == PKG_MEMBER_SYMLINK) {
				        tmp = staging_name(dest);
				        if (symlink(m.link.c_str(), tmp.c_str()) < 0) {
					        *why = "symlink " + dest + ": " + strerror(errno);
					        return -1;
				        }
				        opkg_kill_point();
			        } else if (m.type == PKG_MEMBER_HARDLINK) {
				        // The target's final name does not hold the new file yet, so the link is
				        // made to its staging file. Both names share one inode and thus its mode.
				        // A target that was skipped is not found here.
				        auto it = staged_by_member.find(m.link);
				        if (it == staged_by_member.end()) {
					        *why = "hard link to a file outside the package: " +
					               m.path;
					        return -1;
				        }
				        tmp = staging_name(dest);
				        if (link(it->second.c_str(), tmp.c_str()) < 0) {
					        *why = "link " + dest + ": " + strerror(errno);
					        return -1;
				        }
				        opkg_kill_point();
			        } else {
				        hostsys_replace r;
				        if (open_staged_file(st, dest, &r, why) < 0)
					        return -1;
				        tmp = r.tmp;
				        char buf[65536];
				        la_ssize_t n;
				        while ((n = archive_read_data(a, buf, sizeof(buf))) > 0) {
					        if (hostsys_replace_write(&r, buf, (size_t)n) < 0) {
						        *why = "write " + dest + ": " +
						               strerror(errno);
						        hostsys_replace_abort(&r);
						        return -1;
					        }
				        }
				        if (n < 0) {
					        *why = inner_error(a);
					        hostsys_replace_abort(&r);
					        return -1;
				        }
				        if (close_staged_file(&r, m.mode, dest, why) < 0)
					        return -1;
				        staged_by_member[m.path] = tmp;
				        // open_staged_file has already added the item, so the shared push below
				        // must not run for regular files.
				        continue;
			        }
			        st->items.push_back({ tmp, dest });
			        staged_by_member[m.path] = tmp;
		        }
		        if (r != ARCHIVE_EOF) {
			        *why = inner_error(a);
			        return -1;
		        }
		        // Catches an archive that now ends before the checked list does.
		        if (index != checked.size()) {
			        *why = "package changed while it was being installed";
			        return -1;
		        }
		        return 0;
	        },
	        why);
	// The single clean-up point for failures inside the callback as well as in opening the
	// archives.
	if (rc < 0)
		pkg_staged_abort(st);
	return rc;
}

int pkg_staged_commit(pkg_staged *st, std::string *why)
{
	int rc = 0;
	for (auto &it : st->items) {
		// After a failure the remaining staging files are deleted. Files already renamed stay, and
		// st->committed tells the caller which ones.
		if (rc != 0) {
			unlink(it.tmp.c_str());
			continue;
		}
		// Files and links alike take their final names; the one sync of
		// the step comes after the whole batch.
		hostsys_replace r;
		// The descriptor was closed during staging, so the handle is rebuilt from the two names.
		r.path = it.dest;
		r.tmp = it.tmp;
		r.flags = HOSTSYS_REPLACE_BATCH;
		if (hostsys_replace_install(&r) == 0) {
			st->committed.push_back(it.dest);
			opkg_kill_point();
			continue;
		}
		*why = "rename " + it.dest + ": " + strerror(errno);
		rc = -1;
	}
	// With both lists empty, a later pkg_staged_abort does nothing, so created directories stay
	// even after a failed commit.
	st->items.clear();
	st->made_dirs.clear();
	return rc;
}

// dest is used as given, without resolving links or creating parents. A failure does not abort the
// batch: items staged earlier remain in st for the caller to deal with.
int pkg_staged_add_file(pkg_staged *st, const std::string &dest, const std::string &body,
                        mode_t mode, std::string *why)
{
	hostsys_replace r;
	if (open_staged_file(st, dest, &r, why) < 0)
		return -1;
	if (hostsys_replace_write(&r, body.data(), body.size()) < 0) {
		*why = "write " + dest + ": " + strerror(errno);
		hostsys_replace_abort(&r);
		return -1;
	}
	return close_staged_file(&r, mode, dest, why);
}

void pkg_staged_abort(pkg_staged *st)
{
	// Files go first, since rmdir removes only empty directories. A directory that has gained
	// other content therefore survives.
	for (auto &it : st->items)
		unlink(it.tmp.c_str());
	for (auto d = st->made_dirs.rbegin(); d != st->made_dirs.rend(); ++d)
		rmdir(d->c_str());
	st->items.clear();
	st->made_dirs.clear();
}

void opkg_kill_point(void)
{
	// Set up on the first call. With 3, the calls leave 2, 1 and 0, and the third one kills;
	// unset, empty or 0 never does.
	static long remaining = [] {
		const char *e = getenv("OPKG_TEST_KILL_AFTER");
		return e && *e ? atol(e) : 0L;
	}();
	if (remaining > 0 && --remaining == 0)
		raise(SIGKILL);
}
