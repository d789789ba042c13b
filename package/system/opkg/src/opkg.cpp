// opkg: the package manager's command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <getopt.h>

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "pkg_hash.h"
#include "xfuncs.h"

#ifndef OPKG_VERSION
#define OPKG_VERSION "unknown"
#endif

namespace
{

// Return values for long options without a one-letter form. args_parse handles these and the
// letters' character codes in one switch, so numbering starts above ASCII: 'v' is 118,
// ARGS_OPT_FORCE_MAINTAINER 129. A new entry needs a row in long_options and a case in args_parse.
enum {
	ARGS_OPT_FORCE_MAINTAINER = 129,
	ARGS_OPT_FORCE_DEPENDS,
	ARGS_OPT_FORCE_OVERWRITE,
	ARGS_OPT_FORCE_DOWNGRADE,
	ARGS_OPT_FORCE_REINSTALL,
	ARGS_OPT_FORCE_REMOVAL_OF_DEPENDENT_PACKAGES,
	ARGS_OPT_FORCE_REMOVAL_OF_ESSENTIAL_PACKAGES,
	ARGS_OPT_FORCE_SPACE,
	ARGS_OPT_FORCE_POSTINSTALL,
	ARGS_OPT_FORCE_REMOVE,
	ARGS_OPT_FORCE_CHECKSUM,
	ARGS_OPT_FORCE_SIGNATURE,
	ARGS_OPT_NO_CHECK_CERTIFICATE,
	ARGS_OPT_NOACTION,
	ARGS_OPT_DOWNLOAD_ONLY,
	ARGS_OPT_NODEPS,
	ARGS_OPT_AUTOREMOVE,
	ARGS_OPT_CACHE,
	ARGS_OPT_ADD_ARCH,
	ARGS_OPT_ADD_DEST,
	ARGS_OPT_SIZE,
	ARGS_OPT_STRIP_ABI,
	ARGS_OPT_VERIFY_PROGRAM,
};

// The flag pointers are null, so getopt returns the last column and stores nothing itself.
// Spellings and synonyms of one option share a value: "--conf" and "--conf-file" both return 'f'.
// The all-zero row at the end stops getopt's search.
const struct option long_options[] = {
	{ "query-all", no_argument, nullptr, 'A' },
	{ "autoremove", no_argument, nullptr, ARGS_OPT_AUTOREMOVE },
	{ "cache", required_argument, nullptr, ARGS_OPT_CACHE },
	{ "conf-file", required_argument, nullptr, 'f' },
	{ "conf", required_argument, nullptr, 'f' },
	{ "dest", required_argument, nullptr, 'd' },
	{ "force-maintainer", no_argument, nullptr, ARGS_OPT_FORCE_MAINTAINER },
	{ "force_maintainer", no_argument, nullptr, ARGS_OPT_FORCE_MAINTAINER },
	{ "force-depends", no_argument, nullptr, ARGS_OPT_FORCE_DEPENDS },
	{ "force_depends", no_argument, nullptr, ARGS_OPT_FORCE_DEPENDS },
	{ "force-overwrite", no_argument, nullptr, ARGS_OPT_FORCE_OVERWRITE },
	{ "force_overwrite", no_argument, nullptr, ARGS_OPT_FORCE_OVERWRITE },
	{ "force_downgrade", no_argument, nullptr, ARGS_OPT_FORCE_DOWNGRADE },
	{ "force-downgrade", no_argument, nullptr, ARGS_OPT_FORCE_DOWNGRADE },
	{ "force-reinstall", no_argument, nullptr, ARGS_OPT_FORCE_REINSTALL },
	{ "force_reinstall", no_argument, nullptr, ARGS_OPT_FORCE_REINSTALL },
	{ "force-space", no_argument, nullptr, ARGS_OPT_FORCE_SPACE },
	{ "force_space", no_argument, nullptr, ARGS_OPT_FORCE_SPACE },
	{ "recursive", no_argument, nullptr, ARGS_OPT_FORCE_REMOVAL_OF_DEPENDENT_PACKAGES },
	{ "force-removal-of-dependent-packages", no_argument, nullptr,
	  ARGS_OPT_FORCE_REMOVAL_OF_DEPENDENT_PACKAGES },
	{ "force_removal_of_dependent_packages", no_argument, nullptr,
	  ARGS_OPT_FORCE_REMOVAL_OF_DEPENDENT_PACKAGES },
	{ "force-removal-of-essential-packages", no_argument, nullptr,
	  ARGS_OPT_FORCE_REMOVAL_OF_ESSENTIAL_PACKAGES },
	{ "force_removal_of_essential_packages", no_argument, nullptr,
	  ARGS_OPT_FORCE_REMOVAL_OF_ESSENTIAL_PACKAGES },
	{ "force-postinstall", no_argument, nullptr, ARGS_OPT_FORCE_POSTINSTALL },
	{ "force_postinstall", no_argument, nullptr, ARGS_OPT_FORCE_POSTINSTALL },
	{ "force-remove", no_argument, nullptr, ARGS_OPT_FORCE_REMOVE },
	{ "force_remove", no_argument, nullptr, ARGS_OPT_FORCE_REMOVE },
	{ "force-checksum", no_argument, nullptr, ARGS_OPT_FORCE_CHECKSUM },
	{ "force_checksum", no_argument, nullptr, ARGS_OPT_FORCE_CHECKSUM },
	{ "force-signature", no_argument, nullptr, ARGS_OPT_FORCE_SIGNATURE },
	{ "force_signature", no_argument, nullptr, ARGS_OPT_FORCE_SIGNATURE },
	{ "no-check-certificate", no_argument, nullptr, ARGS_OPT_NO_CHECK_CERTIFICATE },
	{ "no_check_certificate", no_argument, nullptr, ARGS_OPT_NO_CHECK_CERTIFICATE },
	{ "noaction", no_argument, nullptr, ARGS_OPT_NOACTION },
	{ "test", no_argument, nullptr, ARGS_OPT_NOACTION },
	{ "download-only", no_argument, nullptr, ARGS_OPT_DOWNLOAD_ONLY },
	{ "nodeps", no_argument, nullptr, ARGS_OPT_NODEPS },
	{ "nocase", no_argument, nullptr, 'i' },
	{ "offline", required_argument, nullptr, 'o' },
	{ "offline-root", required_argument, nullptr, 'o' },
	{ "add-arch", required_argument, nullptr, ARGS_OPT_ADD_ARCH },
	{ "add-dest", required_argument, nullptr, ARGS_OPT_ADD_DEST },
	{ "size", no_argument, nullptr, ARGS_OPT_SIZE },
	{ "strip-abi", no_argument, nullptr, ARGS_OPT_STRIP_ABI },
	{ "strip_abi", no_argument, nullptr, ARGS_OPT_STRIP_ABI },
	{ "tmp-dir", required_argument, nullptr, 't' },
	{ "tmp_dir", required_argument, nullptr, 't' },
	{ "lists-dir", required_argument, nullptr, 'l' },
	{ "lists_dir", required_argument, nullptr, 'l' },
	{ "verbosity", optional_argument, nullptr, 'V' },
	{ "verify-program", required_argument, nullptr, ARGS_OPT_VERIFY_PROGRAM },
	{ "verify_program", required_argument, nullptr, ARGS_OPT_VERIFY_PROGRAM },
	{ "version", no_argument, nullptr, 'v' },
	{ nullptr, 0, nullptr, 0 },
};

// Replaces an owned string, so a repeated option keeps its last value. The old string is freed
// before the new one is copied; value must therefore not point into *field, which must itself be
// null or come from malloc.
void set_string(char **field, const char *value)
{
	free(*field);
	*field = xstrdup(value);
}

// "<name>:<value>"; dropped without a message when either part is missing.
void add_pair(nv_pair_list *list, const char *arg)
{
	// Works on a copy because the split overwrites the first colon: "usb:/mnt/usb" becomes "usb"
	// and "/mnt/usb". Later colons stay in the value, so "a:b:c" gives "a" and "b:c".
	char *copy = xstrdup(arg);
	char *colon = strchr(copy, ':');
	if (colon) {
		*colon = '\0';
		// ":1" fails the first test and "y:" the second; "x" has no colon and never gets here.
		if (*copy && colon[1])
			nv_pair_list_append(list, copy, colon + 1);
	}
	// Both halves lie in this buffer and end with it, so nv_pair_list_append must have made its
	// own copies by now.
	free(copy);
}

// Stores the options in conf and returns the index in argv of the first word that is no option, or
// -1 if an option was bad. It must run before opkg_conf_load, so that command-line values are in
// place when the configuration files are read.
int args_parse(int argc, char *argv[])
{
	int parse_err = 0;
	bool conf_given = false;
	for (;;) {
		int option_index = 0;
		// The _only form also takes long names after a single dash, as in "-add-arch". GNU getopt
		// moves options ahead of other words, so "list libfoo --size" works. The "::" wants the
		// argument attached: "-V3" sets level 3, but "-V 3" leaves 3 as a separate word.
		int c = getopt_long_only(argc, argv, "Ad:f:ino:p:l:t:vV::", long_options,
		                         &option_index);
		if (c == -1)
			break;
		switch (c) {
		case 'A': conf->query_all = 1; break;
		case 'd': set_string(&conf->dest_name, optarg); break;
		case 'f':
			set_string(&conf->conf_file, optarg);
			conf_given = true;
			break;
		case 'o':
			set_string(&conf->offline_root, optarg);
			conf_given = true;
			break;
		case 't': set_string(&conf->tmp_dir, optarg); break;
		case 'l': set_string(&conf->lists_dir, optarg); break;
		// Holds the fnmatch flag itself rather than 1, ready for use as fnmatch's flags argument.
		case 'i': conf->nocase = FNM_CASEFOLD; break;
		// Leaves at once: nothing is loaded yet, and an earlier bad option no longer matters,
		// since parse_err is looked at only after the loop.
		case 'v': printf("opkg version %s\n", OPKG_VERSION); exit(0);
		// atoi gives 0 for text that is no number, so "-Vx" is as quiet as "-V0"; a bare -V means
		// 2.
		case 'V': conf->verbosity = optarg ? atoi(optarg) : 2; break;
		case ARGS_OPT_FORCE_MAINTAINER: conf->force_maintainer = 1; break;
		case ARGS_OPT_FORCE_DEPENDS: conf->force_depends = 1; break;
		case ARGS_OPT_FORCE_OVERWRITE: conf->force_overwrite = 1; break;
		case ARGS_OPT_FORCE_DOWNGRADE: conf->force_downgrade = 1; break;
		case ARGS_OPT_FORCE_REINSTALL: conf->force_reinstall = 1; break;
		case ARGS_OPT_FORCE_REMOVAL_OF_DEPENDENT_PACKAGES:
			conf->force_removal_of_dependent_packages = 1;
			break;
		case ARGS_OPT_FORCE_REMOVAL_OF_ESSENTIAL_PACKAGES:
			conf->force_removal_of_essential_packages = 1;
			break;
		case ARGS_OPT_FORCE_SPACE: conf->force_space = 1; break;
		case ARGS_OPT_FORCE_POSTINSTALL: conf->force_postinstall = 1; break;
		case ARGS_OPT_FORCE_REMOVE: conf->force_remove = 1; break;
		case ARGS_OPT_FORCE_CHECKSUM: conf->force_checksum = 1; break;
		case ARGS_OPT_FORCE_SIGNATURE: conf->force_signature = 1; break;
		case ARGS_OPT_NO_CHECK_CERTIFICATE: conf->no_check_certificate = 1; break;
		case ARGS_OPT_NOACTION: conf->noaction = 1; break;
		case ARGS_OPT_DOWNLOAD_ONLY: conf->download_only = 1; break;
		case ARGS_OPT_NODEPS: conf->nodeps = 1; break;
		case ARGS_OPT_AUTOREMOVE: conf->autoremove = 1; break;
		case ARGS_OPT_CACHE: set_string(&conf->cache, optarg); break;
		case ARGS_OPT_ADD_ARCH: add_pair(&conf->arch_list, optarg); break;
		case ARGS_OPT_ADD_DEST: add_pair(&conf->pending_dests, optarg); break;
		case ARGS_OPT_SIZE: conf->size = 1; break;
		case ARGS_OPT_STRIP_ABI: conf->strip_abi = 1; break;
		case ARGS_OPT_VERIFY_PROGRAM: set_string(&conf->verify_program, optarg); break;
		case ':':
		// The loop goes on after a bad option, so getopt reports further ones and a later -v still
		// takes effect.
		case '?': parse_err = -1; break;
		// Reached by -n and -p, which the option string accepts but no case handles: -n prints
		// 110, the code of 'n'. The run continues, and the word after -p has been consumed.
		default: printf("Confusion: getopt_long returned %d\n", c); break;
		}
	}
	// Either -f or -o keeps the default main file out; with -o alone the offline root's own
	// configuration is used.
	if (!conf_given)
		conf->conf_file = xstrdup("/etc/opkg.conf");
	if (parse_err)
		return parse_err;
	return optind;
}

// The tests compare this with a stored copy byte for byte, so a change here, even of a tab, needs
// the same change in their usage.txt.
const char usage_text[] =
        "usage: opkg [options...] sub-command [arguments...]\n"
        "where sub-command is one of:\n"
        "\nPackage Manipulation:\n"
        "\tupdate\t\t\tUpdate list of available packages\n"
        "\tupgrade <pkgs>\t\tUpgrade packages\n"
        "\tinstall <pkgs>\t\tInstall package(s)\n"
        "\tconfigure <pkgs>\tConfigure unpacked package(s)\n"
        "\tremove <pkgs|regexp>\tRemove package(s)\n"
        "\tflag <flag> <pkgs>\tFlag package(s)\n"
        "\t <flag>=hold|noprune|user|ok|installed|unpacked (one per invocation)\n"
        "\nInformational Commands:\n"
        "\tlist\t\t\tList available packages\n"
        "\tlist-installed\t\tList installed packages\n"
        "\tlist-upgradable\t\tList installed and upgradable packages\n"
        "\tlist-changed-conffiles\tList user modified configuration files\n"
        "\tfiles <pkg>\t\tList files belonging to <pkg>\n"
        "\tsearch <file|regexp>\tList package providing <file>\n"
        "\tfind <regexp>\t\tList packages whose name or description matches <regexp>\n"
        "\tinfo [pkg|regexp]\tDisplay all info for <pkg>\n"
        "\tstatus [pkg|regexp]\tDisplay all status for <pkg>\n"
        "\tdownload <pkg>\t\tDownload <pkg> to current directory\n"
        "\tcompare-versions <v1> <op> <v2>\n"
        "\t                    compare versions using <= < > >= = << >>\n"
        "\tprint-architecture\tList installable package architectures\n"
        "\tdepends [-A] [pkgname|pat]+\n"
        "\twhatdepends [-A] [pkgname|pat]+\n"
        "\twhatdependsrec [-A] [pkgname|pat]+\n"
        "\twhatrecommends[-A] [pkgname|pat]+\n"
        "\twhatsuggests[-A] [pkgname|pat]+\n"
        "\twhatprovides [-A] [pkgname|pat]+\n"
        "\twhatconflicts [-A] [pkgname|pat]+\n"
        "\twhatreplaces [-A] [pkgname|pat]+\n"
        "\nOptions:\n"
        "\t-A\t\t\tQuery all packages not just those installed\n"
        "\t-V[<level>]\t\tSet verbosity level to <level>.\n"
        "\t--verbosity[=<level>]\tVerbosity levels:\n"
        "\t\t\t\t\t0 errors only\n"
        "\t\t\t\t\t1 normal messages (default)\n"
        "\t\t\t\t\t2 informative messages\n"
        "\t\t\t\t\t3 debug\n"
        "\t\t\t\t\t4 debug level 2\n"
        "\t-f <conf_file>\t\tUse <conf_file> as the opkg configuration file\n"
        "\t--conf <conf_file>\n"
        "\t--cache <directory>\tUse a package cache\n"
        "\t-d <dest_name>\t\tUse <dest_name> as the the root directory for\n"
        "\t--dest <dest_name>\tpackage installation, removal, upgrading.\n"
        "\t\t\t\t<dest_name> should be a defined dest name from\n"
        "\t\t\t\tthe configuration file, (but can also be a\n"
        "\t\t\t\tdirectory name in a pinch).\n"
        "\t-o <dir>\t\tUse <dir> as the root directory for\n"
        "\t--offline-root <dir>\toffline installation of packages.\n"
        "\t--verify-program <path>\tUse the given program to verify usign signatures\n"
        "\t--add-arch <arch>:<prio>\tRegister architecture with given priority\n"
        "\t--add-dest <name>:<path>\tRegister destination with given path\n"
        "\nForce Options:\n"
        "\t--force-depends\t\tInstall/remove despite failed dependencies\n"
        "\t--force-maintainer\tOverwrite preexisting config files\n"
        "\t--force-reinstall\tReinstall package(s)\n"
        "\t--force-overwrite\tOverwrite files from other package(s)\n"
        "\t--force-downgrade\tAllow opkg to downgrade packages\n"
        "\t--force-space\t\tDisable free space checks\n"
        "\t--force-postinstall\tRun postinstall scripts even in offline mode\n"
        "\t--force-remove\tRemove package even if prerm script fails\n"
        "\t--force-checksum\tDon't fail on checksum mismatches\n"
        "\t--no-check-certificate Don't validate SSL certificates\n"
        "\t--noaction\t\tNo action -- test only\n"
        "\t--download-only\tNo action -- download only\n"
        "\t--nodeps\t\tDo not follow dependencies\n"
        "\t--nocase\t\tPerform case insensitive pattern matching\n"
        "\t--size\t\t\tPrint package size when listing available packages\n"
        "\t--strip-abi\t\tPrint package name without appended ABI version\n"
        "\t--force-removal-of-dependent-packages\n"
        "\t\t\t\tRemove package and all dependencies\n"
        "\t--autoremove\t\tRemove packages that were installed\n"
        "\t\t\t\tautomatically to satisfy dependencies\n"
        "\t-t\t\t\tSpecify tmp-dir.\n"
        "\t--tmp-dir\t\tSpecify tmp-dir.\n"
        "\t-l\t\t\tSpecify lists-dir.\n"
        "\t--lists-dir\t\tSpecify lists-dir.\n"
        "\n"
        " regexp could be something like 'pkgname*' '*file*' or similar\n"
        " e.g. opkg info 'libstd*' or opkg search '*libop*' or opkg remove 'libncur*'\n";

// Prints to standard output and ends with status 1. It does not call opkg_conf_deinit, so a caller
// that has already loaded the configuration must do that first.
[[noreturn]] void usage(void)
{
	fputs(usage_text, stdout);
	fflush(stdout);
	exit(1);
}

bool in_list(const char *name, const char *const *list)
{
	for (; *list; list++)
		if (strcmp(name, *list) == 0)
			return true;
	return false;
}

// main loads neither feeds nor status files for these. Names are compared as typed, so each
// accepted spelling needs its own entry.
const char *const no_lists_cmds[] = {
	"install",
	"print-architecture",
	"print_architecture",
	"print-installation-architecture",
	"print_installation_architecture",
	"compare_versions",
	"compare-versions",
	nullptr,
};

// For these main reads the status files but not the feed indexes; a name in neither table gets
// both. "install" stands in both tables, and no_lists_cmds wins.
const char *const status_only_cmds[] = {
	"flag",
	"configure",
	"install",
	"remove",
	"files",
	"search",
	"list",
	"list_installed",
	"list-installed",
	"list_changed_conffiles",
	"list-changed-conffiles",
	"status",
	"update",
	nullptr,
};

} // namespace

// The stages run in a fixed order: defaults, options, command lookup, configuration, package
// lists, argument check, command, clean-up. Failures up to the lookup go straight to usage; once
// opkg_conf_load has succeeded, each way out of main first passes through opkg_conf_deinit.
int main(int argc, char *argv[])
{
	opkg_conf_init();
	// Set before args_parse so that -V can override it.
	conf->verbosity = 1;

	int opts = args_parse(argc, argv);
	// A bad option (-1) and a missing sub-command (argc) end the same way; getopt has already
	// named the bad option.
	if (opts == argc || opts < 0) {
		fprintf(stderr, "opkg must have one sub-command argument\n");
		usage();
	}

	const char *cmd_name = argv[opts++];
	bool no_lists = in_list(cmd_name, no_lists_cmds);
	bool status_only = !no_lists && in_list(cmd_name, status_only_cmds);

	const opkg_cmd *cmd = opkg_cmd_find(cmd_name);
	if (!cmd) {
		fprintf(stderr, "%s: unknown sub-command %s\n", argv[0], cmd_name);
		usage();
	}
	conf->field_mask = cmd->field_mask;

	// This path does not call opkg_conf_deinit, so opkg_conf_load has to undo its own partial
	// work, the lock included. The status is -1 cut to a byte, 255.
	if (opkg_conf_load()) {
		print_error_list();
		free_error_list();
		return -1 & 0xff;
	}

	if (!no_lists) {
		// Feeds go in before the status files. When the feeds fail, || skips the status files and
		// the run ends before the command starts.
		if ((!status_only && pkg_hash_load_feeds(SF_NEED_DETAIL, nullptr, nullptr)) ||
		    pkg_hash_load_status_files(nullptr, nullptr)) {
			opkg_conf_deinit();
			print_error_list();
			free_error_list();
			return -1 & 0xff;
		}
	}

	// Checked only after loading, with the lock taken: while another run holds the lock, "opkg
	// install" without a package reports that with 255 instead of printing the usage text with 1.
	if (cmd->min_args && opts == argc) {
		fprintf(stderr, "%s: the ``%s'' command requires at least one argument\n", argv[0],
		        cmd_name);
		// Leave no temporary directory or lock file behind.
		opkg_conf_deinit();
		usage();
	}

	int r = opkg_cmd_exec(cmd, argc - opts, argv + opts);

	// Comes before the printing so that errors collected during clean-up are shown too.
	opkg_conf_deinit();
	print_error_list();
	free_error_list();
	return r & 0xff;
}
