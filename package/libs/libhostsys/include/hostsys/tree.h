// Removing a directory tree.
#pragma once

// Removes path and, when it is a directory, everything below it.  Symbolic
// links are removed, never followed: what a link points to stays.  A path
// that does not exist (nor can: one through a file) counts as removed.
// Goes on past entries it cannot remove; 0, or -1 with errno of the first failure.
int hostsys_remove_tree(const char *path);
