// The flag sub-command: a state flag or status set on installed packages.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <cstring>

using namespace opkg_install;

// argv[0] is the flag word and the rest are package names. An unknown word or a package that is
// not installed is only reported and the call can still return 0; -1 comes solely from a failed
// write of the status files.
int opkg_flag_cmd(int argc, char **argv)
{
	install_sigint_handler();
	if (argc < 1)
		return 0;
	const char *flag = argv[0];
	struct flag_word {
		const char *word;
		uint32_t flag;
		pkg_state_status status; // SS_NOT_INSTALLED: a state flag word
	};
	static const flag_word words[] = {
		{ "hold", SF_HOLD, SS_NOT_INSTALLED }, { "noprune", SF_NOPRUNE, SS_NOT_INSTALLED },
		{ "user", SF_USER, SS_NOT_INSTALLED }, { "ok", SF_OK, SS_NOT_INSTALLED },
		{ "installed", 0, SS_INSTALLED },      { "unpacked", 0, SS_UNPACKED },
	};
	const flag_word *w = nullptr;
	for (const flag_word &x : words)
		if (!strcmp(x.word, flag))
			w = &x;
	if (!w) {
		opkg_message(OPKG_ERROR,
		             "%s: Unknown flag %s: use hold, noprune, user, ok, installed or "
		             "unpacked.\n",
		             "opkg_flag_cmd", flag);
		return 0;
	}
	for (int i = 1; i < argc; i++) {
		pkg_t *p = opkg_installed_by_name(argv[i]);
		if (!p) {
			opkg_message(OPKG_ERROR, "%s: Package %s is not installed.\n",
			             "opkg_flag_cmd", argv[i]);
			continue;
		}
		{
			// The guard's scope covers the record change together with the mark that it must be
			// written. A flag word replaces the whole flag field instead of adding to it, so
			// "user" on a held package also ends the hold.
			sigint_guard g;
			if (w->status != SS_NOT_INSTALLED)
				p->state_status = w->status;
			else
				p->state_flag = w->flag;
			opkg_state_changed = 1;
		}
		opkg_message(OPKG_NOTICE, "Setting flags for package %s to %s.\n", p->name, flag);
	}
	return write_status_files_if_changed() < 0 ? -1 : 0;
}
