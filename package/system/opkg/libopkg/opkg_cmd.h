// Sub-commands of the package manager: the command table and the handlers.
#pragma once

#include "opkg_cmd_install.h"

#include <cstdint>

struct pkg_t;

typedef int (*opkg_cmd_handler)(int argc, char **argv);

// One sub-command: its name as typed, whether at least one word must follow
// it, its handler, and the control fields not kept when lists are read.
struct opkg_cmd {
	const char *name;
	int min_args; // 1 when at least one word must follow
	opkg_cmd_handler handler;
	uint32_t field_mask;
};

// Every sub-command, searched by count (no terminating row).
extern const opkg_cmd command_table[];
extern const int command_table_size;

const opkg_cmd *opkg_cmd_find(const char *name);
int opkg_cmd_exec(const opkg_cmd *cmd, int argc, char **argv);

// Query handlers.
int opkg_list_cmd(int argc, char **argv, int use_desc);
int opkg_list_installed_cmd(int argc, char **argv);
int opkg_list_upgradable_cmd(int argc, char **argv);
int opkg_list_changed_conffiles_cmd(int argc, char **argv);
int opkg_info_status_cmd(int argc, char **argv, int installed_only);
int opkg_files_cmd(int argc, char **argv);
int opkg_search_cmd(int argc, char **argv);
int opkg_compare_versions_cmd(int argc, char **argv);
int opkg_print_architecture_cmd(int argc, char **argv);
int opkg_depends_cmd(int argc, char **argv);

enum what_field_type {
	WHATDEPENDS,
	WHATCONFLICTS,
	WHATRECOMMENDS,
	WHATSUGGESTS,
	WHATPROVIDES,
	WHATREPLACES
};
int opkg_what_depends_conflicts_cmd(what_field_type what_field_type, int recursive, int argc,
                                    char **argv);
int opkg_what_provides_replaces_cmd(what_field_type what_field_type, int argc, char **argv);

// Whether name matches a shell wildcard pattern under conf->nocase.
bool opkg_pattern_match(const char *pattern, const char *name);
// The installed record of name: in the default destination only when the
// command is restricted to one (-d), else in any.  None when not installed.
pkg_t *opkg_installed_by_name(const char *name);
