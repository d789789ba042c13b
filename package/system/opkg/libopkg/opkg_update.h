// The update command's files in the lists directory.
#pragma once

struct opkg_conf;

// Removes what an interrupted update left in the lists directories of c:
// indexes and signatures on their way in, under temporary names.  Only
// safe while the lock is held.
void opkg_remove_stale_list_temporaries(const opkg_conf *c);
