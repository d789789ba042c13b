// Whole files: reading one, and replacing one so that a reader (or the
// next boot after a power cut) finds either the old content or the new,
// never a mix.
//
// All functions return 0, or -1 with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Writes all n bytes (retrying after EINTR and short writes).
int hostsys_write_all(int fd, const void *data, size_t n);

// Reads fd to its end into *out (replacing what it held), but no more
// than limit + 1 bytes: a caller that finds more than limit bytes knows
// the file is too large without reading all of it.  SIZE_MAX: no limit.
int hostsys_read_fd(int fd, std::string *out, size_t limit = SIZE_MAX);
int hostsys_read_fd(int fd, std::vector<uint8_t> *out, size_t limit = SIZE_MAX);

// Reads the file at path as hostsys_read_fd does.  A path that is not a
// regular file fails with EISDIR (a directory) or EINVAL (anything else).
int hostsys_read_file(const char *path, std::string *out, size_t limit = SIZE_MAX);
int hostsys_read_file(const char *path, std::vector<uint8_t> *out, size_t limit = SIZE_MAX);

// --- replacing a file ----------------------------------------------------
//
// A replacement writes a temporary in the target's directory and renames
// it over the target.  The temporary is named by the caller's template:
// a path in the same directory whose trailing "XXXXXX" (when present)
// becomes six letters or digits that make the name unique; a template
// without them is used as it stands (a fixed name that the caller alone
// writes; a file left there is overwritten).  A caller that cleans up
// temporaries of killed runs chooses a template that its clean-up knows.
// nullptr: "<path>.XXXXXX".
//
// Every failure removes the temporary; the target is then untouched.
//
//   hostsys_replace r;
//   if (hostsys_replace_open(&r, path, nullptr, 0644, 0) < 0) ...
//   hostsys_replace_write(&r, ...) (or write to r.fd, or to the stream
//   of hostsys_replace_stream) ... on an error: hostsys_replace_abort(&r)
//   if (hostsys_replace_commit(&r) < 0) ...

// Flags of hostsys_replace_open.
enum : unsigned {
	// A target that exists keeps its permission bits (mode applies to a
	// new one only).
	HOSTSYS_REPLACE_KEEP_MODE = 1u << 0,
	// The caller syncs: neither the temporary nor the directory is synced
	// here.  A caller that replaces many files closes all of them
	// (hostsys_replace_close), syncs them at once (hostsys_sync_fs), then
	// installs them (hostsys_replace_install) and syncs the directories.
	HOSTSYS_REPLACE_BATCH = 1u << 1,
};

// The mode argument that leaves a new file to the process's umask (as
// open with 0666 would).
constexpr mode_t HOSTSYS_MODE_UMASK = static_cast<mode_t>(-1);

struct hostsys_replace {
	std::string path; // the target
	std::string tmp;  // the temporary; empty once it is gone
	int fd = -1;      // open on the temporary until closed
	FILE *stream = nullptr;
	unsigned flags = 0;
};

// Creates the temporary for a new content of path, with mode (or the
// target's mode, see HOSTSYS_REPLACE_KEEP_MODE).
int hostsys_replace_open(hostsys_replace *r, const char *path, const char *tmp_template,
                         mode_t mode, unsigned flags);

int hostsys_replace_write(hostsys_replace *r, const void *data, size_t n);

// A stdio stream on the temporary (made once, owned by r): for writers
// that print.  Its errors are found at close.
FILE *hostsys_replace_stream(hostsys_replace *r);

// Ends the writing: flushes, syncs the temporary (unless batched) and
// closes it.  The temporary stays, for hostsys_replace_install.
int hostsys_replace_close(hostsys_replace *r);

// Renames the closed temporary over the target, then syncs the directory
// (unless batched).  A failed rename removes the temporary.  When only
// the directory sync fails the new content is in place and the result is
// still -1.
int hostsys_replace_install(hostsys_replace *r);

// hostsys_replace_close, then hostsys_replace_install.
int hostsys_replace_commit(hostsys_replace *r);

// Gives the replacement up: closes and removes the temporary.  Harmless
// on a record that holds nothing (already committed or aborted).
void hostsys_replace_abort(hostsys_replace *r);

// The whole replacement of path by body in one call.
int hostsys_replace_file(const char *path, std::string_view body, mode_t mode, unsigned flags = 0,
                         const char *tmp_template = nullptr);

// Syncs the directory dir (its entries: names made, renamed or removed).
int hostsys_sync_dir(const char *dir);

// Syncs the whole file system that holds path (one call for many files).
int hostsys_sync_fs(const char *path);

// The directory part of path: "." for a bare name, "/" for "/name".
std::string hostsys_dir_of(std::string_view path);
