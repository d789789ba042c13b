// Firewall generator: the loaded configuration, its loader and checks.
#pragma once

#include "fw3/options.h"

#include <libubox/blob.h>

#include <stddef.h>

struct fw3_config_state {
	struct uci_context *uci;
	struct fw3_defaults defaults;
	struct list_head zones;
	struct list_head rules;
	struct list_head redirects;
	struct list_head snats;
	struct list_head forwards;
	struct list_head ipsets;
	struct list_head includes;
	struct list_head cthelpers;
	bool disable_ipsets;
	bool statefile;
};

// Access to the message bus.  call() sends METHOD to OBJECT with the
// blobmsg table ARGS (may be NULL) and returns a malloc'd copy of the
// reply table, or NULL when the bus or the object cannot be reached, the
// call fails or no reply comes.
struct fw3_bus_ops {
	struct blob_attr *(*call)(void *priv, const char *object, const char *method,
	                          struct blob_attr *args);
	void *priv;
};

// Where the loader reads from.  Defaults: /etc/config, the helper
// definitions /usr/share/fw3/helpers.conf, the state file
// /var/run/fw3.state, /proc/net/ip_tables_targets and the bus through
// fw3_bus (no bus when NULL).
struct fw3_paths {
	const char *confdir;
	const char *helpers;
	const char *statefile;
	const char *targets;
};

extern struct fw3_paths fw3_paths;
extern const struct fw3_bus_ops *fw3_bus;

#define FW3_CONFDIR   "/etc/config"
#define FW3_HELPERS   "/usr/share/fw3/helpers.conf"
#define FW3_STATEFILE "/var/run/fw3.state"
#define FW3_TARGETS   "/proc/net/ip_tables_targets"

// Loads the firewall package, the helper definitions and the bus data, or
// with USE_STATEFILE the state file instead of the firewall package.
// Never returns NULL: when the firewall package (or the state file) cannot
// be read, it prints "Error: Failed to load ..." and ends the program with
// exit status 1; missing helper definitions are only warned about.
struct fw3_config_state *fw3_load_config(bool use_statefile);
void fw3_release_config(struct fw3_config_state *state);

// The bus-data sections gathered from interface and service data: a
// malloc'd blobmsg array of tables, empty when there are none (NULL only
// when memory runs out).  The loader keeps it in fw3_bus_sections (NULL
// without bus data) until the configuration is released.
struct blob_attr *fw3_gather_bus_sections(struct blob_attr *iface_reply,
                                          struct blob_attr *service_reply);
extern struct blob_attr *fw3_bus_sections;

// Writes the state file of the loaded configuration.  0 or -1.
int fw3_write_state(struct fw3_config_state *state, const char *path);

// Fills the per-family flag words of the defaults and zones.
void fw3_set_flags(struct fw3_config_state *state);

void *fw3_alloc_or_die(size_t size);
char *fw3_strdup_or_die(const char *text);
[[noreturn]] void fw3_die(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Keeps a copy of LEN bytes of TEXT (with "!" in front when NEGATE) for
// as long as the configuration lives; records may refer to it.
const char *fw3_keep_text(const char *text, size_t len, bool negate);
void fw3_release_kept_text(void);

const char *fw3_family_name(enum fw3_family f);
