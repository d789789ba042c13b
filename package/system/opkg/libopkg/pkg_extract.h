// Reading ".ipk" package files: an ar archive or a compressed tar holding
// "debian-binary", "control.tar.*" and "data.tar.*".  Data members are
// checked before anything is written: a member with an absolute path, a
// ".." component, or a parent path that leads through a symbolic link to a
// place outside the destination root refuses the whole package.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct archive;

// Where a package file comes from: a file name, or bytes in memory.
struct pkg_source {
	const char *path = nullptr;
	const void *data = nullptr;
	size_t len = 0;
};

enum pkg_member_type { PKG_MEMBER_FILE, PKG_MEMBER_DIR, PKG_MEMBER_SYMLINK, PKG_MEMBER_HARDLINK };

struct pkg_member {
	std::string path; // relative to the root, no leading "./" or "/"
	pkg_member_type type = PKG_MEMBER_FILE;
	std::string link; // symlink target, or hard-link target (a member path)
	mode_t mode = 0644;
	long long size = 0;
};

// Reads every regular file of the control archive (control, conffiles,
// maintainer scripts...) into *files, keyed by base name.
int pkg_archive_read_control(const pkg_source &src, std::map<std::string, std::string> *files,
                             std::string *why);

// Lists the members of the data archive; refuses unsafe names and member
// types other than files, directories and links.
int pkg_archive_list_data(const pkg_source &src, std::vector<pkg_member> *members,
                          std::string *why);

// Checks that no member's parent directory and no hard-link target leads
// outside root, taking symbolic links of the package itself and those
// already in root into account.
int pkg_paths_check(const char *root, const std::vector<pkg_member> &members, std::string *why);

// Normalises an archive member name; "" for the archive root; returns -1
// for absolute names and names with a ".." component.
int pkg_member_name(const char *raw, std::string *out);

// Files written for one package before they take their final names.
struct pkg_staged {
	std::string root;
	struct item {
		std::string tmp;  // absolute staging name
		std::string dest; // absolute final name
	};
	std::vector<item> items;
	std::vector<std::string> made_dirs; // created, absolute, in creation order
	std::vector<std::string> committed; // final names already in place
};

// Maps a member path to the relative path it is installed under (a
// configuration file may go to "<file>-opkg"); "" skips the member.
using pkg_member_target_fn = std::function<std::string(const pkg_member &)>;

// Writes the data members into staging files beside their final names in
// root; nothing visible changes until pkg_staged_commit.  The archive must
// still hold exactly the members that were listed and checked before
// (checked).  On failure everything staged is removed again.
int pkg_archive_stage_data(const pkg_source &src, const char *root,
                           const std::vector<pkg_member> &checked,
                           const pkg_member_target_fn &target, pkg_staged *st, std::string *why);
// Stages one more file with the given content under a staging name beside
// dest (an existing directory).  Returns 0 or -1.
int pkg_staged_add_file(pkg_staged *st, const std::string &dest, const std::string &body,
                        mode_t mode, std::string *why);
// Moves every staged file to its final name, in staging order; st->committed
// lists those that reached it.  At the first failure the rest are removed
// and -1 returned.
int pkg_staged_commit(pkg_staged *st, std::string *why);
// Removes every staged file and the directories made for them.
void pkg_staged_abort(pkg_staged *st);

// Test hook for the crash tests: with OPKG_TEST_KILL_AFTER=N in the
// environment (read once), the N-th call ends the process with SIGKILL.
// Called after every file operation of an install, upgrade or removal that
// a crash could separate from the next one.  Does nothing otherwise.
void opkg_kill_point(void);
