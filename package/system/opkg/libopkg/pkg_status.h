// The status database: writing the status files and the packages' file
// lists.
#pragma once

#include <string>
#include <vector>

#include "pkg.h"

// Set by whoever changes the package state; write_status_files_if_changed
// looks at it.
extern int opkg_state_changed;
// Returns 0, or -1 when a status file or a file list could not be written
// (the files on disk then keep their last complete version).
int write_status_files_if_changed(void);
// Writes every destination's status file now, whatever opkg_state_changed
// says (nothing with noaction).  Returns 0 or -1.
int pkg_write_status_files(void);
// Writes the status file of one destination (atomically: new file, then
// rename).  Returns 0 or -1.
int pkg_write_status_file(pkg_dest *dest);
// Writes "<info_dir>/<name>.list" from pkg->installed_files (atomically).
int pkg_write_filelist(pkg_t *pkg);
// Writes a file list with the given paths to path, through a temporary
// beside it and a rename.  Returns 0 or -1 (with a collected error).
int pkg_write_path_list(const std::string &path, const std::vector<const char *> &files);
