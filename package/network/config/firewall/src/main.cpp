// fw3: loads and checks the firewall configuration, prints it as JSON or
// writes the state file.

#include "fw3/config.h"
#include "bus_ubus.h"
#include "render.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <getopt.h>
#include <unistd.h>

namespace {

const char BUS_SOCKET[] = "/var/run/ubus/ubus.sock";

void usage(FILE *to)
{
	fprintf(to,
	        "usage: fw3 [-c CONFDIR] [-H HELPERS] [-s STATEFILE] [-u BUS_SOCKET] [-S] check|dump|state\n"
	        "  -c CONFDIR     configuration directory (default %s)\n"
	        "  -H HELPERS     conntrack helper definitions (default %s)\n"
	        "  -s STATEFILE   state file (default %s)\n"
	        "  -u BUS_SOCKET  bus socket (default %s)\n"
	        "  -S             load zones, defaults and ipsets from the state file\n"
	        "  -h, --help     this text\n"
	        "  check          load and check, print the warnings\n"
	        "  dump           also print every loaded record as JSON\n"
	        "  state          write the state file\n"
	        "exit status: 0 loaded (warnings go to standard error), 1 a fatal error\n"
	        "  (\"Error: ...\"), 2 usage error.\n",
	        FW3_CONFDIR, FW3_HELPERS, FW3_STATEFILE, BUS_SOCKET);
}

// A usage error: one line saying what is wrong, then the usage.
int usage_error(const std::string &what)
{
	fprintf(stderr, "fw3: %s\n", what.c_str());
	usage(stderr);
	return 2;
}

json_object *record_json(const void *record, const struct fw3_optdesc *opts)
{
	json_object *o = json_object_new_object();
	for (const struct fw3_optdesc *d : fw3::unique_opts(opts)) {
		fw3::kind k = fw3::kind_of(d->parse);
		const char *field = static_cast<const char *>(record) + d->offset;
		json_object *v = d->elem_size
			? fw3::list_json(k, reinterpret_cast<const struct list_head *>(field))
			: fw3::value_json(k, field);
		json_object_object_add(o, d->name, v);
	}
	return o;
}

template <typename T>
json_object *list_of(const struct list_head *head, const struct fw3_optdesc *opts,
                     void (*extra)(json_object *, const T *) = nullptr)
{
	json_object *a = json_object_new_array();
	for (const struct list_head *p = head->next; p != head; p = p->next) {
		const T *r = reinterpret_cast<const T *>(p);
		json_object *o = record_json(r, opts);
		if (extra)
			extra(o, r);
		json_object_array_add(a, o);
	}
	return a;
}

void dump(struct fw3_config_state *st)
{
	json_object *root = json_object_new_object();
	json_object_object_add(root, "defaults", record_json(&st->defaults, fw3_default_opts));
	json_object_object_add(root, "zone", list_of<fw3_zone>(&st->zones, fw3_zone_opts));
	json_object_object_add(root, "forwarding", list_of<fw3_forward>(&st->forwards, fw3_forward_opts));
	json_object_object_add(root, "rule", list_of<fw3_rule>(&st->rules, fw3_rule_opts));
	json_object_object_add(root, "redirect", list_of<fw3_redirect>(&st->redirects, fw3_redirect_opts));
	json_object_object_add(root, "nat", list_of<fw3_snat>(&st->snats, fw3_snat_opts));
	json_object_object_add(root, "ipset", list_of<fw3_ipset>(&st->ipsets, fw3_ipset_opts));
	json_object_object_add(root, "include", list_of<fw3_include>(&st->includes, fw3_include_opts,
		+[](json_object *o, const fw3_include *inc) {
			json_object_object_add(o, "name", inc->name ? json_object_new_string(inc->name) : nullptr);
		}));
	json_object_object_add(root, "helper", list_of<fw3_cthelper>(&st->cthelpers, fw3_cthelper_opts));
	fputs(json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE),
	      stdout);
	fputc('\n', stdout);
	json_object_put(root);
}

} // namespace

int main(int argc, char **argv)
{
	const char *socket = BUS_SOCKET;
	bool use_state = false;
	static const struct option long_options[] = {
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, ":c:H:s:u:Sh", long_options, nullptr)) != -1) {
		switch (c) {
		case 'c': fw3_paths.confdir = optarg; break;
		case 'H': fw3_paths.helpers = optarg; break;
		case 's': fw3_paths.statefile = optarg; break;
		case 'u': socket = optarg; break;
		case 'S': use_state = true; break;
		case 'h': usage(stdout); return 0;
		case ':':
			return usage_error(std::string("option ") +
			                   (optopt ? std::string("-") + char(optopt) : argv[optind - 1]) +
			                   " needs a value");
		default:
			return usage_error("unknown option " +
			                   (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1])));
		}
	}
	if (optind == argc)
		return usage_error("no command given (check, dump or state)");
	std::string cmd = argv[optind];
	if (cmd != "check" && cmd != "dump" && cmd != "state")
		return usage_error("unknown command " + cmd + " (check, dump or state)");
	if (optind + 1 != argc)
		return usage_error(std::string("unexpected argument ") + argv[optind + 1]);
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
		dump(st);
	} else if (cmd == "state") {
		errno = 0;
		if (fw3_write_state(st, fw3_paths.statefile)) {
			int e = errno;
			if (e)
				fprintf(stderr, "Error: Failed to write state file %s: %s\n", fw3_paths.statefile,
				        strerror(e));
			else
				fprintf(stderr, "Error: Failed to write state file %s\n", fw3_paths.statefile);
			rc = 1;
		}
	}
	fw3_release_config(st);
	fw3_ubus_disconnect();
	return rc;
}
