// fw3: loads and checks the firewall configuration, prints it as JSON or
// writes the state file.

#include "fw3/config.h"
#include "bus_ubus.h"
#include "dump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void usage(const char *prog)
{
	fprintf(stderr,
	        "Usage: %s [-c CONFDIR] [-H HELPERS] [-s STATEFILE] [-u BUS_SOCKET] [-S] check|dump|state\n"
	        "  -c CONFDIR    configuration directory (default %s)\n"
	        "  -H HELPERS    conntrack helper definitions (default %s)\n"
	        "  -s STATEFILE  state file (default %s)\n"
	        "  -u SOCKET     bus socket (default %s)\n"
	        "  -S            load zones, defaults and ipsets from the state file\n"
	        "  check         load and check, print the warnings\n"
	        "  dump          also print every loaded record as JSON\n"
	        "  state         write the state file\n",
	        prog, FW3_CONFDIR, FW3_HELPERS, FW3_STATEFILE, "/var/run/ubus/ubus.sock");
}

} // namespace

int main(int argc, char **argv)
{
	const char *socket = "/var/run/ubus/ubus.sock";
	bool use_state = false;
	int c;
	while ((c = getopt(argc, argv, "c:H:s:u:Sh")) != -1) {
		switch (c) {
		case 'c': fw3_paths.confdir = optarg; break;
		case 'H': fw3_paths.helpers = optarg; break;
		case 's': fw3_paths.statefile = optarg; break;
		case 'u': socket = optarg; break;
		case 'S': use_state = true; break;
		case 'h': usage(argv[0]); return 0;
		default: usage(argv[0]); return 1;
		}
	}
	if (optind + 1 != argc) {
		usage(argv[0]);
		return 1;
	}
	std::string cmd = argv[optind];
	if (cmd != "check" && cmd != "dump" && cmd != "state") {
		usage(argv[0]);
		return 1;
	}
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
		if (fw3_write_state(st, fw3_paths.statefile)) {
			fprintf(stderr, "Error: Failed to write state file %s\n", fw3_paths.statefile);
			rc = 1;
		}
	}
	fw3_release_config(st);
	fw3_ubus_disconnect();
	return rc;
}
