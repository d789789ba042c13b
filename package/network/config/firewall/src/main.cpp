// fw3: loads and checks the firewall configuration, prints it as JSON or
// writes the state file.

#include "fw3/config.h"
#include "bus_ubus.h"
#include "dump.h"
#include "hostsys/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <getopt.h>
#include <unistd.h>

namespace
{

// Runs one command over the firewall configuration. Options fill the global fw3_paths, then the
// bus is connected unless -S is given, and only then is the configuration loaded, since loading
// depends on both. The command next dumps the records or writes the state file; check adds
// nothing, as loading itself prints the warnings. A failed command still goes through release and
// disconnect before its exit status is returned.
#define FW3_BUS_SOCKET "/var/run/ubus/ubus.sock"

const char USAGE[] = "usage: fw3 [-c CONFDIR] [-H HELPERS] [-s STATEFILE] [-u BUS_SOCKET] [-S] "
                     "check|dump|state\n"
                     "  -c CONFDIR     configuration directory (default " FW3_CONFDIR ")\n"
                     "  -H HELPERS     conntrack helper definitions (default " FW3_HELPERS ")\n"
                     "  -s STATEFILE   state file (default " FW3_STATEFILE ")\n"
                     "  -u BUS_SOCKET  bus socket (default " FW3_BUS_SOCKET ")\n"
                     "  -S             load zones, defaults and ipsets from the state file\n"
                     "  -h, --help     this text\n"
                     "  check          load and check, print the warnings\n"
                     "  dump           also print every loaded record as JSON\n"
                     "  state          write the state file\n"
                     "exit status: 0 loaded (warnings go to standard error), 1 a fatal error\n"
                     "  (\"Error: ...\"), 2 usage error.\n";

const hostsys_tool TOOL{ "fw3", USAGE };

} // namespace

int main(int argc, char **argv)
{
	const char *socket = FW3_BUS_SOCKET;
	bool use_state = false;
	static const struct option long_options[] = {
		{ "help", no_argument, nullptr, 'h' },
		{ nullptr, 0, nullptr, 0 },
	};
	// Silences getopt's own messages. The leading ":" in the option string also makes a missing
	// value come back as ":" instead of "?", so the two errors get different texts.
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, ":c:H:s:u:Sh", long_options, nullptr)) != -1) {
		switch (c) {
		// optarg points into argv, which lasts until the program ends, so the paths keep the
		// pointer without a copy.
		case 'c': fw3_paths.confdir = optarg; break;
		case 'H': fw3_paths.helpers = optarg; break;
		case 's': fw3_paths.statefile = optarg; break;
		case 'u': socket = optarg; break;
		case 'S': use_state = true; break;
		case 'h': fputs(USAGE, stdout); return 0;
		case ':':
			return hostsys_usage_error(TOOL,
			                           std::string("option ") +
			                                   (optopt ? std::string("-") + char(optopt)
			                                           : argv[optind - 1]) +
			                                   " needs a value");
		// optopt holds the letter of a bad short option. It is 0 for an unknown long option, and
		// then the argument just scanned is quoted whole.
		default:
			return hostsys_usage_error(
			        TOOL, "unknown option " + (optopt ? std::string("-") + char(optopt)
			                                          : std::string(argv[optind - 1])));
		}
	}
	if (optind == argc)
		return hostsys_usage_error(TOOL, "no command given (check, dump or state)");
	std::string cmd = argv[optind];
	if (cmd != "check" && cmd != "dump" && cmd != "state")
		return hostsys_usage_error(TOOL,
		                           "unknown command " + cmd + " (check, dump or state)");
	if (optind + 1 != argc)
		return hostsys_usage_error(TOOL,
		                           std::string("unexpected argument ") + argv[optind + 1]);
	// An empty variable counts as unset and leaves the default path.
	if (const char *t = getenv("FW3_IPT_TARGETS"); t && *t)
		fw3_paths.targets = t;

	// Without a bus the configuration is loaded without bus data.
	if (!use_state)
		fw3_bus = fw3_ubus_connect(socket);

	struct fw3_config_state *st = fw3_load_config(use_state);
	int rc = 0;
	if (!use_state)
		fw3_set_flags(st);
	if (cmd == "dump") {
		if (fw3::dump_json(st, stdout)) {
			fprintf(stderr, "Error: Failed to write the dump: %s\n", strerror(errno));
			rc = 1;
		}
	} else if (cmd == "state") {
		// Cleared first, so that a failure that sets no errno is reported without a reason rather
		// than with a stale one.
		errno = 0;
		if (fw3_write_state(st, fw3_paths.statefile)) {
			// Saved at once, because fprintf may change errno.
			int e = errno;
			if (e)
				fprintf(stderr, "Error: Failed to write state file %s: %s\n",
				        fw3_paths.statefile, strerror(e));
			else
				fprintf(stderr, "Error: Failed to write state file %s\n",
				        fw3_paths.statefile);
			rc = 1;
		}
	}
	fw3_release_config(st);
	fw3_ubus_disconnect();
	return rc;
}
