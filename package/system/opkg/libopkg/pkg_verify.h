// Checksums of downloaded package files and detached signatures of feed
// indexes.
#pragma once

#include <string>

// Lower-case hex digest of a whole file; empty string when it cannot be read.
std::string pkg_file_sha256(const char *path);
std::string pkg_file_md5(const char *path);
// Hex digest of a memory buffer (used for conffile checksums as well).
std::string pkg_buf_md5(const void *buf, size_t len);

// Checks a package file against what its feed index says about it.  Empty
// or zero expectations are not checked.  Returns 0 when everything that was
// given matches, else -1 with the reason in *why.
int pkg_verify_file(const char *path, unsigned long long size, const std::string &sha256,
                    const std::string &md5, std::string *why);

// Runs "<program> verify <file> <sigfile>" (no shell involved) and returns
// 0 when the program exits with status 0, else -1.
int pkg_verify_signature(const char *program, const char *file, const char *sigfile);
