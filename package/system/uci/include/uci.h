// Configuration store: in-memory records of configuration packages, the
// reader of the configuration text format and a writer for whole packages.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <stdbool.h>

#include <libubox/arena.h>

#ifdef __cplusplus
extern "C" {
#endif

// Circular doubly linked list, embedded in its owner's record.
struct uci_list {
	struct uci_list *next;
	struct uci_list *prev;
};

enum uci_type {
	UCI_TYPE_UNSPEC = 0,
	UCI_TYPE_ITEM = 1, // an element of a list option
	UCI_TYPE_PACKAGE = 2,
	UCI_TYPE_SECTION = 3,
	UCI_TYPE_OPTION = 4,
};

enum uci_option_type {
	UCI_TYPE_STRING = 0,
	UCI_TYPE_LIST = 1,
};

enum uci_errno {
	UCI_OK = 0,
	UCI_ERR_MEM = 1,
	UCI_ERR_INVAL = 2,
	UCI_ERR_NOTFOUND = 3,
	UCI_ERR_IO = 4,
	UCI_ERR_PARSE = 5,
	UCI_ERR_DUPLICATE = 6,
	UCI_ERR_UNKNOWN = 7,
	UCI_ERR_LAST = 8,
};

// Common head of packages, sections, options and list elements.  For a
// list element the name is the value text.
struct uci_element {
	struct uci_list list;
	enum uci_type type;
	char *name;
};

struct uci_context;

struct uci_package {
	struct uci_element e;
	struct uci_list sections; // uci_section, file order
	struct uci_context *ctx;
	char *path;             // file the package was read from, or NULL
	unsigned int n_section; // counter for generated anonymous names
	struct arena store;     // the sections, options and texts; freed with the package
	void *named;            // index of the named sections
};

struct uci_section {
	struct uci_element e;
	struct uci_list options; // uci_option, file order
	struct uci_package *package;
	bool anonymous;
	char *type;
};

struct uci_option {
	struct uci_element e;
	struct uci_section *section;
	enum uci_option_type type;
	union {
		struct uci_list list; // uci_element items (UCI_TYPE_LIST)
		char *string;         // UCI_TYPE_STRING
	} v;
};

// Where the last parse error happened.
struct uci_parse_error {
	char file[256];
	int line;
	char reason[96];
};

struct uci_context {
	struct uci_list root; // loaded packages
	char *confdir;
	int err;
	struct uci_parse_error perr;
};

#define UCI_CONFDIR         "/etc/config"

#define uci_to_section(ptr) ((struct uci_section *)(ptr))
#define uci_to_option(ptr)  ((struct uci_option *)(ptr))
#define uci_to_package(ptr) ((struct uci_package *)(ptr))

// Walks a list of elements (sections of a package, options of a section,
// items of a list option).  The element may not be freed inside the walk.
#define uci_foreach_element(head, e)                                                               \
	for ((e) = (struct uci_element *)(head)->next; &(e)->list != (head);                       \
	     (e) = (struct uci_element *)(e)->list.next)

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);
int uci_set_confdir(struct uci_context *ctx, const char *dir);

// Loads the package NAME from the configuration directory.  NAME must be a
// plain package name (letters, digits, '_' and '-').
int uci_load(struct uci_context *ctx, const char *name, struct uci_package **pkg);
// Loads the file PATH as package NAME.
int uci_load_file(struct uci_context *ctx, const char *path, const char *name,
                  struct uci_package **pkg);
// Parses LEN bytes of configuration text as package NAME; FILE names the
// origin in error messages.
int uci_load_string(struct uci_context *ctx, const char *text, size_t len, const char *file,
                    const char *name, struct uci_package **pkg);
int uci_unload(struct uci_context *ctx, struct uci_package *pkg);
struct uci_package *uci_lookup_package(struct uci_context *ctx, const char *name);

// Building a package in memory.
int uci_new_package(struct uci_context *ctx, const char *name, struct uci_package **pkg);
int uci_add_section(struct uci_package *pkg, const char *type, const char *name,
                    struct uci_section **sec);
int uci_set_option(struct uci_section *sec, const char *name, const char *value,
                   struct uci_option **opt);
int uci_add_list(struct uci_section *sec, const char *name, const char *value,
                 struct uci_option **opt);

struct uci_section *uci_lookup_section(struct uci_package *pkg, const char *name);
struct uci_option *uci_lookup_option(struct uci_section *sec, const char *name);
const char *uci_lookup_option_string(struct uci_section *sec, const char *name);

// Writes the package in the configuration text format.
int uci_export(struct uci_context *ctx, FILE *stream, struct uci_package *pkg);
// Writes the package to PATH, replacing it atomically.  A replaced file
// keeps its mode; a new one gets 0666 less the umask.  The text goes to a
// temporary "PATH.tmp.<pid>.XXXXXX" first; temporaries of PATH left by
// writers that no longer run are removed.
int uci_write_file(struct uci_context *ctx, struct uci_package *pkg, const char *path);

// The text of an error code ("Success", "Out of memory", ...).
const char *uci_strerror(int err);
// Prints PREFIX, ": " and the context's last error (with the parse
// position for parse errors) to standard error.
void uci_perror(struct uci_context *ctx, const char *prefix);
// Same text as uci_perror into a newly allocated string.
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *prefix);

bool uci_validate_name(const char *name); // option and section names
bool uci_validate_type(const char *type); // section types, package names

#ifdef __cplusplus
}
#endif
