// Configuration store: records, text reader and writer.

#include "uci.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <new>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostsys/fd.h"
#include "hostsys/file.h"

namespace
{

// Indexed directly by error code, so the order must follow the UCI_ERR_ values: 0 is "Success" and
// 7 is "Unknown error".
constexpr const char *uci_errstr[] = {
	"Success",   "Out of memory", "Invalid argument", "Entry not found",
	"I/O error", "Parse error",   "Duplicate entry",  "Unknown error",
};

// Lists are circular and the head is a node too: an empty head points at itself both ways, so
// adding and deleting need no null checks.
void uci_list_init(uci_list *l)
{
	l->next = l->prev = l;
}

void uci_list_add_tail(uci_list *head, uci_list *n)
{
	n->prev = head->prev;
	n->next = head;
	head->prev->next = n;
	head->prev = n;
}

// Leaves the removed node linked to itself, so deleting it again changes no other node.
void uci_list_del(uci_list *n)
{
	n->prev->next = n->next;
	n->next->prev = n->prev;
	n->next = n->prev = n;
}

bool uci_list_empty(const uci_list *l)
{
	return l->next == l;
}

// Records the code and returns it. A null context is allowed: the argument checks pass one on and
// the caller still gets the code.
int set_err(uci_context *ctx, int err)
{
	if (ctx)
		ctx->err = err;
	return err;
}

// Returns a malloc'd, terminated copy for the caller to free, or null when memory runs out. The
// view itself need not be terminated.
char *dup_text(std::string_view s)
{
	char *p = static_cast<char *>(malloc(s.size() + 1));
	if (!p)
		return nullptr;
	memcpy(p, s.data(), s.size());
	p[s.size()] = 0;
	return p;
}

// Sections, options, list elements and their texts live in the arena of
// their package and go with it; a replaced value stays until then.
void *store_alloc(uci_package *p, size_t len)
{
	return arena_alloc(&p->store, len);
}

char *store_text(uci_package *p, std::string_view s)
{
	return arena_strndup(&p->store, s.data(), s.size());
}

using section_names = std::unordered_map<std::string_view, uci_section *>;

// Null until add_section makes the index. Its keys are views of section names in the package's
// arena, so it must not be used once the arena is gone.
section_names *names_of(uci_package *p)
{
	return static_cast<section_names *>(p->named);
}

void free_package(uci_package *p)
{
	uci_list_del(&p->e.list);
	delete names_of(p);
	arena_free(&p->store);
	free(p->e.name);
	free(p->path);
	free(p);
}

uci_package *alloc_package(uci_context *ctx, std::string_view name)
{
	auto *p = static_cast<uci_package *>(calloc(1, sizeof(uci_package)));
	if (!p)
		return nullptr;
	// Self-linked from the start, so that free_package can unlink a package that failed to load
	// before it joined the root list.
	uci_list_init(&p->e.list);
	uci_list_init(&p->sections);
	p->e.type = UCI_TYPE_PACKAGE;
	p->ctx = ctx;
	arena_init(&p->store, ARENA_BLOCK_SIZE, alignof(std::max_align_t));
	p->e.name = dup_text(name);
	if (!p->e.name) {
		free(p);
		return nullptr;
	}
	return p;
}

// Letters and digits of the ASCII range; other bytes are asked of the
// character classes.
constexpr bool ascii_alnum(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Null and empty names fail. Types and package names are checked with dash set, section and option
// names without, so my-zone is a valid type but an invalid name.
bool valid_chars(const char *s, bool dash)
{
	if (!s || !*s)
		return false;
	for (; *s; s++) {
		unsigned char c = static_cast<unsigned char>(*s);
		// isalnum depends on the locale, so it is asked only about bytes from 0x80 up.
		bool alnum = c < 0x80 ? ascii_alnum(c) : isalnum(c) != 0;
		if (!(alnum || c == '_' || (dash && c == '-')))
			return false;
	}
	return true;
}

// Reader for the configuration text.  A statement is one line of words;
// quoted parts may span lines.  Adjacent quoted and unquoted parts join
// into one word.
struct uci_reader {
	const char *p;
	const char *end;
	int line = 1;
	const char *reason = nullptr;
	int reason_line = 0; // line of a fault inside the statement; 0: its first line

	bool nul_at_p()
	{
		reason = "invalid character NUL";
		reason_line = line;
		return false;
	}

	// Reads the words of the next statement into the first COUNT strings
	// of WORDS, which keeps its strings from statement to statement so
	// that their storage is reused.  Returns false on a syntax error
	// (reason set); COUNT is 0 for blank and comment lines.  done becomes
	// true at the end of the text.
	bool next_statement(std::vector<std::string> &words, size_t &count, bool &done,
	                    int &start_line)
	{
		count = 0;
		done = false;
		start_line = line;
		for (;;) {
			while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
				p++;
			if (p >= end) {
				// Text without a final newline still yields its last words, with done false. The
				// next call finds nothing and sets done, so the caller handles the last statement
				// before it stops.
				done = count == 0;
				return true;
			}
			if (*p == '\n') {
				p++;
				line++;
				return true;
			}
			// A '#' starts a comment only where a word would start; inside a word, as in a#b, it
			// is ordinary text. The newline is left for the next round, which ends the statement.
			if (*p == '#') {
				while (p < end && *p != '\n') {
					if (*p == '\0')
						return nul_at_p();
					p++;
				}
				continue;
			}
			// The vector grows but never shrinks, so strings past count are left over from earlier
			// statements. Callers must go by count, not words.size().
			if (count == words.size())
				words.emplace_back();
			// Counted before it is read, so an empty quoted value is still a word: option x ''
			// gives three words, the last one empty.
			std::string &w = words[count++];
			w.clear();
			if (!read_word(w))
				return false;
		}
	}

	static bool plain(char c)
	{
		return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\'' && c != '"' &&
		       c != '\\' && c != '\0';
	}

	// Appends one word to w and stops at the white space after it without consuming it, so that
	// next_statement sees the newline. 'it'\''s' is read as it, an escaped quote and s, which join
	// into it's.
	bool read_word(std::string &w)
	{
		while (p < end) {
			char c = *p;
			if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
				return true;
			// A NUL would cut the text where it stands.
			if (c == '\0')
				return nul_at_p();
			if (c == '\'') {
				// Single quotes know no escapes: a backslash is kept as it stands and the next
				// quote closes the part.
				const char *q = ++p;
				while (p < end && *p != '\'') {
					if (*p == '\0')
						return nul_at_p();
					if (*p == '\n')
						line++;
					p++;
				}
				if (p >= end) {
					reason = "unterminated '";
					return false;
				}
				w.append(q, p - q);
				p++;
			} else if (c == '"') {
				p++;
				for (;;) {
					if (p >= end) {
						reason = "unterminated \"";
						return false;
					}
					if (*p == '"') {
						p++;
						break;
					}
					// A backslash makes the next character literal, so \" gives a quote and \n
					// gives the letter n. Before a newline, both characters are dropped.
					if (*p == '\\') {
						if (p + 1 >= end) {
							reason = "unterminated \"";
							return false;
						}
						p++;
						if (*p == '\0')
							return nul_at_p();
						if (*p == '\n') {
							line++;
							p++;
							continue;
						}
					} else if (*p == '\n') {
						// The newline stays in the value; counting it keeps the line numbers of
						// later statements right.
						line++;
					} else if (*p == '\0') {
						return nul_at_p();
					}
					w.push_back(*p++);
				}
			} else if (c == '\\') {
				p++;
				if (p >= end) {
					reason = "unfinished escape sequence";
					return false;
				}
				if (*p == '\0')
					return nul_at_p();
				if (*p == '\n') {
					line++;
					p++;
					continue;
				}
				w.push_back(*p++);
			} else {
				const char *q = p++;
				while (p < end && plain(*p))
					p++;
				w.append(q, p - q);
			}
		}
		return true;
	}
};

// Searches in the order the options were added. Names stay unique within a section because
// set_option and add_list look here before they create one.
uci_option *find_option(uci_section *s, const char *name)
{
	uci_element *e;
	uci_foreach_element(&s->options, e)
	{
		// Most names differ in their first letter.
		if (e->name[0] == name[0] && !strcmp(e->name, name))
			return uci_to_option(e);
	}
	return nullptr;
}

// Links the option into the section but leaves its type and value unset; the caller must fill in
// both.
int new_option(uci_section *s, const char *name, uci_option **res)
{
	// The option and its name are one block.
	size_t len = strlen(name);
	auto *o = static_cast<uci_option *>(store_alloc(s->package, sizeof(uci_option) + len + 1));
	if (!o)
		return UCI_ERR_MEM;
	o->e.name = reinterpret_cast<char *>(o + 1);
	memcpy(o->e.name, name, len + 1);
	o->e.type = UCI_TYPE_OPTION;
	o->section = s;
	uci_list_add_tail(&s->options, &o->e.list);
	*res = o;
	return UCI_OK;
}

// An element carries its value in the name field, in one block with the element. The option must
// already be a list with an initialised head.
int append_item(uci_option *o, const char *value)
{
	size_t len = strlen(value);
	auto *e = static_cast<uci_element *>(
	        store_alloc(o->section->package, sizeof(uci_element) + len + 1));
	if (!e)
		return UCI_ERR_MEM;
	e->name = reinterpret_cast<char *>(e + 1);
	memcpy(e->name, value, len + 1);
	e->type = UCI_TYPE_ITEM;
	uci_list_add_tail(&o->v.list, &e->list);
	return UCI_OK;
}

// The operations behind uci_add_section, uci_set_option and uci_add_list,
// for arguments already checked.
int add_section(uci_package *pkg, const char *type, const char *name, uci_section **sec)
{
	uci_context *ctx = pkg->ctx;
	if (!pkg->named) {
		pkg->named = new (std::nothrow) section_names;
		if (!pkg->named)
			return set_err(ctx, UCI_ERR_MEM);
	}
	section_names &names = *names_of(pkg);
	if (name) {
		// A second "config" with a known name continues that section.
		auto it = names.find(name);
		if (it != names.end()) {
			// Only the type is replaced; the section keeps its place and options. After "config t
			// s1" and "config u s1", s1 has type u.
			char *t = store_text(pkg, type);
			if (!t)
				return set_err(ctx, UCI_ERR_MEM);
			it->second->type = t;
			if (sec)
				*sec = it->second;
			return set_err(ctx, UCI_OK);
		}
	}
	auto *s = static_cast<uci_section *>(store_alloc(pkg, sizeof(uci_section)));
	if (!s)
		return set_err(ctx, UCI_ERR_MEM);
	uci_list_init(&s->options);
	s->e.type = UCI_TYPE_SECTION;
	s->package = pkg;
	s->anonymous = !name;
	s->type = store_text(pkg, type);
	if (name) {
		s->e.name = store_text(pkg, name);
	} else {
		char gen[24];
		// The counter moves for anonymous sections alone, so the first of them is cfg000001
		// whatever named sections precede it. The mask keeps the number to six hex digits.
		snprintf(gen, sizeof(gen), "cfg%06x", ++pkg->n_section & 0xffffff);
		s->e.name = store_text(pkg, gen);
	}
	if (!s->type || !s->e.name)
		return set_err(ctx, UCI_ERR_MEM);
	// Generated names stay out of the index, so a later section given the name cfg000001 is a new
	// section, not a continuation.
	if (name) {
		try {
			// The key must be the arena's text: the map holds a view, and the caller's name may be
			// a reader string that the next statement overwrites. Linking comes afterwards, so a
			// section that could not be indexed never shows up in the package.
			names.emplace(s->e.name, s);
		} catch (...) {
			return set_err(ctx, UCI_ERR_MEM);
		}
	}
	uci_list_add_tail(&pkg->sections, &s->e.list);
	if (sec)
		*sec = s;
	return set_err(ctx, UCI_OK);
}

int set_option(uci_section *sec, const char *name, const char *value, uci_option **opt)
{
	uci_context *ctx = sec->package->ctx;
	// Stored before the option is touched, so running out of memory here leaves the section as it
	// was.
	char *v = store_text(sec->package, value);
	if (!v)
		return set_err(ctx, UCI_ERR_MEM);
	// A later "option" line replaces the earlier value in place.
	uci_option *o = find_option(sec, name);
	if (!o) {
		int rc = new_option(sec, name, &o);
		if (rc)
			return set_err(ctx, rc);
	}
	// Also turns a list back into a single value: "list x 1" followed by "option x 3" leaves x=3.
	o->type = UCI_TYPE_STRING;
	o->v.string = v;
	if (opt)
		*opt = o;
	return set_err(ctx, UCI_OK);
}

int add_list(uci_section *sec, const char *name, const char *value, uci_option **opt)
{
	uci_context *ctx = sec->package->ctx;
	uci_option *o = find_option(sec, name);
	if (!o) {
		int rc = new_option(sec, name, &o);
		if (rc)
			return set_err(ctx, rc);
		o->type = UCI_TYPE_LIST;
		uci_list_init(&o->v.list);
	} else if (o->type == UCI_TYPE_STRING) {
		// "list" after "option" of the same name: the earlier value
		// becomes the first element.
		char *old = o->v.string;
		// The earlier string is held in old while the list head is set up, and put back if its
		// element cannot be made. "option x 1" and then "list x 2" give [1,2].
		o->type = UCI_TYPE_LIST;
		uci_list_init(&o->v.list);
		int rc = append_item(o, old);
		if (rc) {
			o->type = UCI_TYPE_STRING;
			o->v.string = old;
			return set_err(ctx, rc);
		}
	}
	int rc = append_item(o, value);
	if (rc)
		return set_err(ctx, rc);
	if (opt)
		*opt = o;
	return set_err(ctx, UCI_OK);
}

// Checks names before it calls the operations above, because they do not. Sections go into pkg as
// they are read, so after an error it holds part of the text and the caller must discard it.
int parse_into(uci_context *ctx, uci_package *pkg, const char *text, size_t len, const char *file)
{
	uci_reader r{ text, text + len };
	std::vector<std::string> w;
	size_t n = 0;
	uci_section *cur = nullptr;
	bool done = false;
	int line = 0;

	// line is captured by reference, so the message names the line it holds when fail runs,
	// including one taken from reason_line.
	auto fail = [&](const char *why) {
		ctx->perr.line = line;
		snprintf(ctx->perr.file, sizeof(ctx->perr.file), "%s", file ? file : "");
		snprintf(ctx->perr.reason, sizeof(ctx->perr.reason), "%s", why);
		return set_err(ctx, UCI_ERR_PARSE);
	};

	while (!done) {
		if (!r.next_statement(w, n, done, line)) {
			// Named by the line its statement began on, unless the
			// fault lies on a line of its own.
			if (r.reason_line)
				line = r.reason_line;
			return fail(r.reason);
		}
		if (n == 0)
			continue;
		const std::string_view cmd = w[0];
		// The name is checked but not used: the package keeps the name it is loaded under, and the
		// current section does not change.
		if (cmd == "package") {
			if (n < 2)
				return fail("missing package name");
			if (n > 2)
				return fail("too many arguments");
			if (!uci_validate_type(w[1].c_str()))
				return fail("invalid package name");
		} else if (cmd == "config") {
			if (n < 2)
				return fail("missing section type");
			if (n > 3)
				return fail("too many arguments");
			if (!uci_validate_type(w[1].c_str()))
				return fail("invalid character in section type");
			const char *name = nullptr;
			if (n == 3) {
				if (!uci_validate_name(w[2].c_str()))
					return fail("invalid character in section name");
				name = w[2].c_str();
			}
			// cur receives the option and list lines that follow; for a known name it is the
			// earlier section.
			int rc = add_section(pkg, w[1].c_str(), name, &cur);
			if (rc)
				return set_err(ctx, rc);
		} else if (cmd == "option" || cmd == "list") {
			if (!cur)
				return fail("option or list before the first section");
			if (n < 3)
				return fail("missing argument");
			if (n > 3)
				return fail("too many arguments");
			if (!uci_validate_name(w[1].c_str()))
				return fail("invalid character in option name");
			int rc = cmd == "option"
			                 ? set_option(cur, w[1].c_str(), w[2].c_str(), nullptr)
			                 : add_list(cur, w[1].c_str(), w[2].c_str(), nullptr);
			if (rc)
				return set_err(ctx, rc);
		} else {
			return fail("invalid command");
		}
	}
	return UCI_OK;
}

// Temporaries of a file being written are named "<file>.tmp.<pid>.<six
// letters or digits>", with the writer's process id, so that one left by a
// writer that was killed can be told from one still being written.
constexpr std::string_view temporary_infix = ".tmp.";
constexpr size_t temporary_tag_len = 6;

bool temporary_tag_char(char c)
{
	return c >= 0 && ascii_alnum(static_cast<unsigned char>(c));
}

// The template of PATH's temporaries for hostsys_replace_open.
std::string temporary_template(const char *path)
{
	// For /tmp/out and process 42 this gives /tmp/out.tmp.42.XXXXXX. The form must stay in step
	// with temporary_writer, or leftovers are no longer recognised.
	return std::string(path) + std::string(temporary_infix) + std::to_string(getpid()) + "." +
	       std::string(temporary_tag_len, 'X');
}

// The writer's process id in the name of a temporary of BASE, or 0 when
// the name is not one.
pid_t temporary_writer(std::string_view name, std::string_view base)
{
	// Strips the name from the front. With base fw3.state, fw3.state.tmp.123.aB3dE9 shrinks to
	// 123.aB3dE9, then to .aB3dE9, and the result is 123. The rest must be exactly a dot and the
	// tag.
	if (name.size() < base.size() || name.substr(0, base.size()) != base)
		return 0;
	name.remove_prefix(base.size());
	if (name.substr(0, temporary_infix.size()) != temporary_infix)
		return 0;
	name.remove_prefix(temporary_infix.size());
	if (name.empty() || name[0] == '0')
		return 0; // no leading zeros: not a name this writer makes
	long long pid = 0;
	size_t digits = 0;
	while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
		pid = pid * 10 + (name[digits] - '0');
		// Stopping at the eleventh digit keeps the sum far below the limit of long long; the test
		// after the loop then bounds it for pid_t.
		if (++digits > 10)
			return 0;
	}
	if (digits == 0 || pid <= 0 || pid > 0x7fffffff)
		return 0;
	name.remove_prefix(digits);
	if (name.size() != 1 + temporary_tag_len || name[0] != '.')
		return 0;
	for (char c : name.substr(1))
		if (!temporary_tag_char(c))
			return 0;
	return static_cast<pid_t>(pid);
}

// Removes the temporaries of PATH whose writers no longer run: killed
// writers leave theirs behind.  A temporary of a live process, and of
// this one (another thread may be writing it), is left alone.
void remove_stale_temporaries(const char *path)
{
	std::string_view p = path;
	size_t slash = p.rfind('/');
	// fw3 gives directory . and base fw3, /fw3 gives / and fw3, /tmp/fw3 gives /tmp and fw3. A
	// path that ends in a slash has no base and is skipped.
	std::string dir = slash == std::string_view::npos ? "."
	                  : slash == 0                    ? "/"
	                                                  : std::string(p.substr(0, slash));
	std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
	if (base.empty())
		return;
	// Cleanup is best effort: if the directory cannot be opened, the write goes on and reports its
	// own result.
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	const pid_t self = getpid();
	while (dirent *e = readdir(d)) {
		pid_t writer = temporary_writer(e->d_name, base);
		if (writer == 0 || writer == self)
			continue;
		// Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
		// does, so ESRCH alone lets the removal go on.
		if (kill(writer, 0) == 0 || errno != ESRCH)
			continue;
		struct stat st;
		// Links are not followed, and anything but a regular file is left in place.
		if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(st.st_mode))
			unlinkat(dirfd(d), e->d_name, 0);
	}
	closedir(d);
}

// Writes a value in single quotes; an embedded quote becomes '\''.
void put_quoted(FILE *f, const char *s)
{
	// it's becomes 'it'\''s'. Newlines, backslashes and double quotes go out unchanged, because
	// the reader takes them literally inside single quotes.
	fputc('\'', f);
	for (; *s; s++) {
		if (*s == '\'')
			fputs("'\\''", f);
		else
			fputc(*s, f);
	}
	fputc('\'', f);
}

} // namespace

extern "C" {

bool uci_validate_name(const char *name)
{
	return valid_chars(name, false);
}
bool uci_validate_type(const char *type)
{
	return valid_chars(type, true);
}

const char *uci_strerror(int err)
{
	// Codes outside the table, negative ones included, read as "Unknown error".
	if (err < 0 || err >= UCI_ERR_LAST)
		err = UCI_ERR_UNKNOWN;
	return uci_errstr[err];
}

uci_context *uci_alloc_context(void)
{
	auto *ctx = static_cast<uci_context *>(calloc(1, sizeof(uci_context)));
	if (!ctx)
		return nullptr;
	uci_list_init(&ctx->root);
	ctx->confdir = dup_text(UCI_CONFDIR);
	if (!ctx->confdir) {
		free(ctx);
		return nullptr;
	}
	return ctx;
}

void uci_free_context(uci_context *ctx)
{
	if (!ctx)
		return;
	// free_package unlinks the first package each time, which is what ends the loop. The cast
	// needs the list links to sit at the very start of a package.
	while (!uci_list_empty(&ctx->root))
		free_package(reinterpret_cast<uci_package *>(ctx->root.next));
	free(ctx->confdir);
	free(ctx);
}

int uci_set_confdir(uci_context *ctx, const char *dir)
{
	if (!ctx || !dir || !*dir)
		return set_err(ctx, UCI_ERR_INVAL);
	// Copied before the old text is freed, so a failure keeps the old directory and dir may even
	// be the current confdir.
	char *d = dup_text(dir);
	if (!d)
		return set_err(ctx, UCI_ERR_MEM);
	free(ctx->confdir);
	ctx->confdir = d;
	return set_err(ctx, UCI_OK);
}

uci_package *uci_lookup_package(uci_context *ctx, const char *name)
{
	uci_element *e;
	if (!ctx || !name)
		return nullptr;
	uci_foreach_element(&ctx->root, e)
	{
		if (!strcmp(e->name, name))
			return uci_to_package(e);
	}
	return nullptr;
}

// The context owns the new package. pkg is written only on success, so a refused duplicate leaves
// the caller's pointer alone.
int uci_new_package(uci_context *ctx, const char *name, uci_package **pkg)
{
	if (!ctx || !pkg || !uci_validate_type(name))
		return set_err(ctx, UCI_ERR_INVAL);
	if (uci_lookup_package(ctx, name))
		return set_err(ctx, UCI_ERR_DUPLICATE);
	uci_package *p = alloc_package(ctx, name);
	if (!p)
		return set_err(ctx, UCI_ERR_MEM);
	uci_list_add_tail(&ctx->root, &p->e.list);
	*pkg = p;
	return set_err(ctx, UCI_OK);
}

int uci_load_string(uci_context *ctx, const char *text, size_t len, const char *file,
                    const char *name, uci_package **pkg)
{
	if (!ctx || !pkg || (!text && len) || !uci_validate_type(name))
		return set_err(ctx, UCI_ERR_INVAL);
	if (uci_lookup_package(ctx, name))
		return set_err(ctx, UCI_ERR_DUPLICATE);
	// The package joins the context only after the whole text is read, so a lookup never finds a
	// half-read one.
	uci_package *p = alloc_package(ctx, name);
	if (!p)
		return set_err(ctx, UCI_ERR_MEM);
	int rc = parse_into(ctx, p, text, len, file);
	if (rc) {
		// A file with an error loads nothing.
		free_package(p);
		return set_err(ctx, rc);
	}
	if (file) {
		p->path = dup_text(file);
		if (!p->path) {
			free_package(p);
			return set_err(ctx, UCI_ERR_MEM);
		}
	}
	uci_list_add_tail(&ctx->root, &p->e.list);
	*pkg = p;
	return set_err(ctx, UCI_OK);
}

int uci_load_file(uci_context *ctx, const char *path, const char *name, uci_package **pkg)
{
	if (!ctx || !path || !pkg)
		return set_err(ctx, UCI_ERR_INVAL);
	std::string text;
	hostsys_fd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd || hostsys_read_fd(fd.get(), &text) != 0)
		return set_err(ctx, errno == ENOENT ? UCI_ERR_NOTFOUND : UCI_ERR_IO);
	// The size goes along with the text, so a NUL in the file reaches the reader and is refused
	// there.
	return uci_load_string(ctx, text.data(), text.size(), path, name, pkg);
}

int uci_load(uci_context *ctx, const char *name, uci_package **pkg)
{
	// Only plain names: a name can never reach outside the directory.
	if (!ctx || !pkg || !uci_validate_type(name))
		return set_err(ctx, UCI_ERR_INVAL);
	std::string path = std::string(ctx->confdir) + "/" + name;
	return uci_load_file(ctx, path.c_str(), name, pkg);
}

// Pointers to the package's sections, options and values are invalid afterwards; its name can then
// be loaded again.
int uci_unload(uci_context *ctx, uci_package *pkg)
{
	if (!ctx || !pkg)
		return set_err(ctx, UCI_ERR_INVAL);
	free_package(pkg);
	return set_err(ctx, UCI_OK);
}

uci_section *uci_lookup_section(uci_package *pkg, const char *name)
{
	uci_element *e;
	if (!pkg || !name)
		return nullptr;
	// The index comes first, so a given name wins over an equal generated one: after "config a"
	// and "config b 'cfg000001'", cfg000001 finds the second section.
	if (section_names *names = names_of(pkg)) {
		auto it = names->find(name);
		if (it != names->end())
			return it->second;
	}
	// Anonymous sections by their generated names.
	uci_foreach_element(&pkg->sections, e)
	{
		if (!strcmp(e->name, name))
			return uci_to_section(e);
	}
	return nullptr;
}

uci_option *uci_lookup_option(uci_section *sec, const char *name)
{
	if (!sec || !name)
		return nullptr;
	return find_option(sec, name);
}

const char *uci_lookup_option_string(uci_section *sec, const char *name)
{
	uci_option *o = uci_lookup_option(sec, name);
	// A list gives null too, so null does not prove that the option is missing.
	if (!o || o->type != UCI_TYPE_STRING)
		return nullptr;
	return o->v.string;
}

int uci_export(uci_context *ctx, FILE *f, uci_package *pkg)
{
	if (!ctx || !f || !pkg)
		return set_err(ctx, UCI_ERR_INVAL);
	uci_element *se, *oe, *ie;
	uci_foreach_element(&pkg->sections, se)
	{
		uci_section *s = uci_to_section(se);
		// Types and option names need no quotes, since the characters they may hold include no
		// blank, quote or '#'. A generated name is not written, so the section reads back as
		// anonymous.
		fprintf(f, "\nconfig %s", s->type);
		if (!s->anonymous) {
			fputc(' ', f);
			put_quoted(f, s->e.name);
		}
		fputc('\n', f);
		uci_foreach_element(&s->options, oe)
		{
			uci_option *o = uci_to_option(oe);
			if (o->type == UCI_TYPE_STRING) {
				fprintf(f, "\toption %s ", o->e.name);
				put_quoted(f, o->v.string);
				fputc('\n', f);
			} else {
				uci_foreach_element(&o->v.list, ie)
				{
					fprintf(f, "\tlist %s ", o->e.name);
					put_quoted(f, ie->name);
					fputc('\n', f);
				}
			}
		}
	}
	fputc('\n', f);
	// Covers the errors the stream has met so far; text still in its buffer can fail later, when
	// it is flushed.
	return set_err(ctx, ferror(f) ? UCI_ERR_IO : UCI_OK);
}

int uci_write_file(uci_context *ctx, uci_package *pkg, const char *path)
{
	if (!ctx || !pkg || !path || !*path)
		return set_err(ctx, UCI_ERR_INVAL);
	remove_stale_temporaries(path);
	// A new file follows the umask; a file that is replaced keeps its mode.
	hostsys_replace r;
	if (hostsys_replace_open(&r, path, temporary_template(path).c_str(), HOSTSYS_MODE_UMASK,
	                         HOSTSYS_REPLACE_KEEP_MODE) != 0)
		return set_err(ctx, UCI_ERR_IO);
	FILE *f = hostsys_replace_stream(&r);
	if (!f) {
		hostsys_replace_abort(&r);
		return set_err(ctx, UCI_ERR_IO);
	}
	// From the open onwards, each failure aborts the replacement instead of committing it.
	if (uci_export(ctx, f, pkg) != UCI_OK) {
		hostsys_replace_abort(&r);
		return set_err(ctx, UCI_ERR_IO);
	}
	return set_err(ctx, hostsys_replace_commit(&r) == 0 ? UCI_OK : UCI_ERR_IO);
}

// Gives *dest a malloc'd message for the caller to free, or null without a context or memory. A
// parse error may read "load: Parse error (missing argument) at /etc/config/t:2".
void uci_get_errorstr(uci_context *ctx, char **dest, const char *prefix)
{
	if (!dest)
		return;
	*dest = nullptr;
	if (!ctx)
		return;
	std::string s;
	if (prefix && *prefix)
		s = std::string(prefix) + ": ";
	s += uci_strerror(ctx->err);
	// perr is filled by parse errors alone and otherwise keeps old contents, so it is read only
	// while the last code is UCI_ERR_PARSE.
	if (ctx->err == UCI_ERR_PARSE) {
		char buf[400];
		snprintf(buf, sizeof(buf), " (%s) at %s:%d", ctx->perr.reason,
		         ctx->perr.file[0] ? ctx->perr.file : "-", ctx->perr.line);
		s += buf;
	}
	*dest = dup_text(s);
}

void uci_perror(uci_context *ctx, const char *prefix)
{
	char *s = nullptr;
	uci_get_errorstr(ctx, &s, prefix);
	if (s) {
		fprintf(stderr, "%s\n", s);
		free(s);
	}
}

// A null name makes an anonymous section; sec may be null when the caller does not need the
// result.
int uci_add_section(uci_package *pkg, const char *type, const char *name, uci_section **sec)
{
	uci_context *ctx = pkg ? pkg->ctx : nullptr;
	if (!pkg || !uci_validate_type(type) || (name && !uci_validate_name(name)))
		return set_err(ctx, UCI_ERR_INVAL);
	return add_section(pkg, type, name, sec);
}

int uci_set_option(uci_section *sec, const char *name, const char *value, uci_option **opt)
{
	// A null section leads to no context, so the return value alone carries that error.
	uci_context *ctx = sec ? sec->package->ctx : nullptr;
	if (!sec || !value || !uci_validate_name(name))
		return set_err(ctx, UCI_ERR_INVAL);
	return set_option(sec, name, value, opt);
}

// Equal values are kept: adding lan twice gives two elements.
int uci_add_list(uci_section *sec, const char *name, const char *value, uci_option **opt)
{
	uci_context *ctx = sec ? sec->package->ctx : nullptr;
	if (!sec || !value || !uci_validate_name(name))
		return set_err(ctx, UCI_ERR_INVAL);
	return add_list(sec, name, value, opt);
}

} // extern "C"
