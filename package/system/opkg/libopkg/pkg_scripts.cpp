// Maintainer scripts: running a package's preinst, postinst, prerm and
// postrm, and keeping a copy of one that must outlive the package's info
// files.
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <hostsys/file.h>
#include <hostsys/run.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace opkg_install
{

// Runs script (a file on this machine) through /bin/sh with its arguments,
// with PKG_ROOT (and OFFLINE_ROOT for an offline root) in the environment.
// A missing script counts as success.
int run_script_file(const char *pkg_name, const pkg_dest *dest, const std::string &script,
                    const char *what, const std::vector<std::string> &args)
{
	if (!file_exists(script) || conf->noaction)
		return 0;
	opkg_message(OPKG_INFO, "%s: Running script %s.\n", "pkg_run_script", script.c_str());
	fflush(stdout);
	std::vector<std::string> argv{ "sh", script };
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<std::string> env{ std::string("PKG_ROOT=") + (dest ? dest->root_dir : "/") };
	if (conf->offline_root)
		env.push_back(std::string("OFFLINE_ROOT=") + conf->offline_root);
	hostsys_run_opts o;
	o.program = "/bin/sh";
	o.env = env;
	int status = 0;
	if (hostsys_run(argv, o, &status) < 0) {
		opkg_message(OPKG_ERROR, "%s: Couldn't run %s: %s.\n", "pkg_run_script",
		             script.c_str(), strerror(errno));
		return -1;
	}
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
		return 0;
	int code = hostsys_exit_code(status);
	opkg_message(OPKG_ERROR, "%s: package \"%s\" %s script returned status %d.\n",
	             "pkg_run_script", pkg_name, what, code);
	return -1;
}

int run_installed_script(const pkg_t *p, const char *what, const std::vector<std::string> &args)
{
	if (!p->dest)
		return 0;
	return run_script_file(p->name, p->dest, info_file(p, what), what, args);
}

// A copy of an installed script in the run's temporary directory, for
// scripts that run after the package's info files are gone.
std::string keep_script_copy(const pkg_t *p, const char *what)
{
	if (!p->dest)
		return {};
	std::string src = info_file(p, what);
	std::string body;
	if (!file_exists(src) || hostsys_read_file(src.c_str(), &body) < 0)
		return {};
	std::string copy = std::string(conf->tmp_dir) + "/" + p->name + "." + what + ".saved";
	// No sync: the run's end removes it.
	if (hostsys_replace_file(copy.c_str(), body, 0700, HOSTSYS_REPLACE_BATCH) < 0)
		return {};
	return copy;
}

} // namespace opkg_install
