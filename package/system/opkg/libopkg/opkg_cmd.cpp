#include "opkg_cmd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "opkg_conf.h"
#include "pkg_hash.h"
#include "pkg_verify.h"

namespace
{

int list_wrap(int argc, char **argv)
{
	return opkg_list_cmd(argc, argv, 0);
}
int find_wrap(int argc, char **argv)
{
	return opkg_list_cmd(argc, argv, 1);
}
int info_wrap(int argc, char **argv)
{
	return opkg_info_status_cmd(argc, argv, 0);
}
int status_wrap(int argc, char **argv)
{
	return opkg_info_status_cmd(argc, argv, 1);
}
int whatdepends_wrap(int argc, char **argv)
{
	return opkg_what_depends_conflicts_cmd(WHATDEPENDS, 0, argc, argv);
}
int whatdependsrec_wrap(int argc, char **argv)
{
	return opkg_what_depends_conflicts_cmd(WHATDEPENDS, 1, argc, argv);
}
int whatrecommends_wrap(int argc, char **argv)
{
	return opkg_what_depends_conflicts_cmd(WHATRECOMMENDS, 0, argc, argv);
}
int whatsuggests_wrap(int argc, char **argv)
{
	return opkg_what_depends_conflicts_cmd(WHATSUGGESTS, 0, argc, argv);
}
int whatconflicts_wrap(int argc, char **argv)
{
	return opkg_what_depends_conflicts_cmd(WHATCONFLICTS, 0, argc, argv);
}
int whatprovides_wrap(int argc, char **argv)
{
	return opkg_what_provides_replaces_cmd(WHATPROVIDES, argc, argv);
}
int whatreplaces_wrap(int argc, char **argv)
{
	return opkg_what_provides_replaces_cmd(WHATREPLACES, argc, argv);
}

constexpr uint32_t DS = PFM_DESCRIPTION | PFM_SOURCE;
constexpr uint32_t S = PFM_SOURCE;

} // namespace

const opkg_cmd command_table[] = {
	{ "update", 0, opkg_update_cmd, DS },
	{ "upgrade", 1, opkg_upgrade_cmd, DS },
	{ "list", 0, list_wrap, S },
	{ "list_installed", 0, opkg_list_installed_cmd, S },
	{ "list-installed", 0, opkg_list_installed_cmd, S },
	{ "list_upgradable", 0, opkg_list_upgradable_cmd, S },
	{ "list-upgradable", 0, opkg_list_upgradable_cmd, S },
	{ "list_changed_conffiles", 0, opkg_list_changed_conffiles_cmd, S },
	{ "list-changed-conffiles", 0, opkg_list_changed_conffiles_cmd, S },
	{ "info", 0, info_wrap, 0 },
	{ "flag", 1, opkg_flag_cmd, DS },
	{ "status", 0, status_wrap, DS },
	{ "install", 1, opkg_install_cmd, DS },
	{ "remove", 1, opkg_remove_cmd, DS },
	{ "configure", 0, opkg_configure_cmd, DS },
	{ "files", 1, opkg_files_cmd, DS },
	{ "search", 1, opkg_search_cmd, DS },
	{ "find", 1, find_wrap, S },
	{ "download", 1, opkg_download_cmd, DS },
	{ "compare_versions", 1, opkg_compare_versions_cmd, 0 },
	{ "compare-versions", 1, opkg_compare_versions_cmd, 0 },
	{ "print-architecture", 0, opkg_print_architecture_cmd, DS },
	{ "print_architecture", 0, opkg_print_architecture_cmd, DS },
	{ "print-installation-architecture", 0, opkg_print_architecture_cmd, DS },
	{ "print_installation_architecture", 0, opkg_print_architecture_cmd, DS },
	{ "depends", 1, opkg_depends_cmd, DS },
	{ "whatdepends", 1, whatdepends_wrap, DS },
	{ "whatdependsrec", 1, whatdependsrec_wrap, DS },
	{ "whatrecommends", 1, whatrecommends_wrap, DS },
	{ "whatsuggests", 1, whatsuggests_wrap, DS },
	{ "whatprovides", 1, whatprovides_wrap, DS },
	{ "whatreplaces", 1, whatreplaces_wrap, DS },
	{ "whatconflicts", 1, whatconflicts_wrap, DS },
};
const int command_table_size = sizeof(command_table) / sizeof(command_table[0]);

const opkg_cmd *opkg_cmd_find(const char *name)
{
	for (int i = 0; i < command_table_size; i++)
		if (strcmp(name, command_table[i].name) == 0)
			return &command_table[i];
	return nullptr;
}

int opkg_cmd_exec(const opkg_cmd *cmd, int argc, char **argv)
{
	return cmd->handler(argc, argv);
}

bool opkg_pattern_match(const char *pattern, const char *name)
{
	return fnmatch(pattern, name, conf->nocase) == 0;
}

namespace
{

bool has_wildcard(const char *p)
{
	return strpbrk(p, "*?[\\") != nullptr;
}

bool by_name(const pkg_t *a, const pkg_t *b)
{
	int r = strcmp(a->name, b->name);
	return r ? r < 0 : pkg_compare_versions(a, b) < 0;
}

// Records whose name matches pattern (all without one), from the installed
// ones or all known, sorted by name.
void matching_pkgs(const char *pattern, bool installed_only, std::vector<pkg_t *> *out)
{
	auto keep = [&](pkg_t *p) { return !installed_only || (p->dest && pkg_is_installed(p)); };
	if (pattern && !has_wildcard(pattern) && !conf->nocase) {
		if (abstract_pkg *ab = abstract_pkg_fetch_by_name(pattern))
			for (pkg_t *p : ab->pkgs)
				if (keep(p))
					out->push_back(p);
	} else {
		for (abstract_pkg *ab : pkg_hash_abstracts()) {
			if (ab->pkgs.empty() || (pattern && !opkg_pattern_match(pattern, ab->name)))
				continue;
			for (pkg_t *p : ab->pkgs)
				if (keep(p))
					out->push_back(p);
		}
	}
	std::stable_sort(out->begin(), out->end(), by_name);
}

std::string_view first_line(const char *s)
{
	if (!s)
		return {};
	std::string_view v(s);
	return v.substr(0, v.find('\n'));
}

std::string_view shown_name(const char *name, const char *abi)
{
	std::string_view n(name);
	if (conf->strip_abi && abi && *abi) {
		std::string_view a(abi);
		if (n.size() > a.size() && n.substr(n.size() - a.size()) == a)
			n.remove_suffix(a.size());
	}
	return n;
}

void print_list_line(std::string_view name, std::string_view version, unsigned long size,
                     std::string_view desc)
{
	printf("%.*s - %.*s", static_cast<int>(name.size()), name.data(),
	       static_cast<int>(version.size()), version.data());
	if (conf->size)
		printf(" - %lu", size);
	if (!desc.empty())
		printf(" - %.*s", static_cast<int>(desc.size()), desc.data());
	printf("\n");
}

// --- list ----------------------------------------------------------------------

// One line of the listing: its name, version and description texts stand
// one after the other in the context's text blocks.
struct list_entry {
	const char *text;
	uint32_t name_len, ver_len, desc_len;
	unsigned long size;

	std::string_view name() const { return { text, name_len }; }
	std::string_view version() const { return { text + name_len, ver_len }; }
	std::string_view description() const { return { text + name_len + ver_len, desc_len }; }
};

struct list_ctx {
	const char *pattern;
	int use_desc;
	bool status_pass;
	size_t n_feed; // entries of the feed pass, sorted before the status pass
	// The texts, in blocks that never move: a growing listing is not copied.
	std::vector<std::unique_ptr<char[]>> blocks;
	size_t block_used = 0, block_size = 0;
	std::vector<list_entry> entries;

	char *room(size_t n)
	{
		if (block_used + n > block_size) {
			block_size = std::max<size_t>(n, 256 * 1024);
			blocks.push_back(std::make_unique<char[]>(block_size));
			block_used = 0;
		}
		char *p = blocks.back().get() + block_used;
		block_used += n;
		return p;
	}
};

int list_cb(pkg_t *pkg, void *vctx)
{
	auto *ctx = static_cast<list_ctx *>(vctx);
	const char *desc = pkg->details ? pkg->details->description : nullptr;
	if (ctx->pattern && !opkg_pattern_match(ctx->pattern, pkg->name) &&
	    !(ctx->use_desc && desc && opkg_pattern_match(ctx->pattern, desc)))
		return 0;
	if (ctx->status_pass) {
		if (!pkg_is_installed(pkg))
			return 0;
		std::string_view n(pkg->name);
		auto first = ctx->entries.begin();
		auto last = first + ctx->n_feed;
		auto it = std::lower_bound(
		        first, last, n,
		        [&](const list_entry &e, std::string_view k) { return e.name() < k; });
		if (it != last && it->name() == n)
			return 0;
	}
	std::string_view name = shown_name(pkg->name, pkg->abi_version);
	std::string_view ver(pkg->version ? pkg->version : "");
	std::string_view d = first_line(desc);
	list_entry e;
	e.name_len = static_cast<uint32_t>(name.size());
	e.ver_len = static_cast<uint32_t>(ver.size());
	e.desc_len = static_cast<uint32_t>(d.size());
	char *t = ctx->room(name.size() + ver.size() + d.size());
	e.text = t;
	// A text can be empty with no storage behind it.
	if (!name.empty())
		memcpy(t, name.data(), name.size());
	if (!ver.empty())
		memcpy(t + name.size(), ver.data(), ver.size());
	if (!d.empty())
		memcpy(t + name.size() + ver.size(), d.data(), d.size());
	e.size = pkg->size;
	ctx->entries.push_back(e);
	return 0;
}

} // namespace

int opkg_list_cmd(int argc, char **argv, int use_desc)
{
	list_ctx ctx;
	ctx.pattern = argc > 0 ? argv[0] : nullptr;
	ctx.use_desc = use_desc;
	ctx.status_pass = false;
	ctx.n_feed = 0;
	auto order = [](const list_entry &a, const list_entry &b) { return a.name() < b.name(); };

	pkg_hash_load_feeds(SF_NEED_DETAIL, list_cb, &ctx);
	std::stable_sort(ctx.entries.begin(), ctx.entries.end(), order);
	ctx.n_feed = ctx.entries.size();
	ctx.status_pass = true;
	pkg_hash_load_status_files(list_cb, &ctx);
	std::stable_sort(ctx.entries.begin(), ctx.entries.end(), order);

	for (const list_entry &e : ctx.entries)
		print_list_line(e.name(), e.version(), e.size, e.description());
	return 0;
}

int opkg_list_installed_cmd(int argc, char **argv)
{
	std::vector<pkg_t *> pkgs;
	matching_pkgs(argc > 0 ? argv[0] : nullptr, true, &pkgs);
	for (pkg_t *p : pkgs)
		print_list_line(shown_name(p->name, p->abi_version), p->version, p->size,
		                first_line(pkg_get_details(p)->description));
	return 0;
}

int opkg_list_upgradable_cmd(int, char **)
{
	std::vector<pkg_t *> pkgs;
	matching_pkgs(nullptr, true, &pkgs);
	for (pkg_t *p : pkgs) {
		if (conf->dest_restricted && p->dest != conf->default_dest)
			continue;
		pkg_t *best = pkg_hash_fetch_best_installation_candidate_by_name(p->name);
		if (best && best->parent == p->parent && pkg_compare_versions(best, p) > 0) {
			std::string n(shown_name(p->name, p->abi_version));
			printf("%s - %s - %s\n", n.c_str(), p->version, best->version);
		}
	}
	return 0;
}

namespace
{

// Hex digest of a file with the algorithm that a recorded sum of this
// length uses (32 digits md5, 64 sha256); empty when it cannot be read.
std::string file_digest(const std::string &path, size_t hex_len)
{
	return hex_len == 64 ? pkg_file_sha256(path.c_str()) : pkg_file_md5(path.c_str());
}

// Paths in file lists and conffile records are as seen on the target
// system; with an offline root they lie below it here.
std::string installed_path(const pkg_t *, const char *path)
{
	std::string p = conf->offline_root ? conf->offline_root : "";
	return p + path;
}

bool conffile_modified(const pkg_t *pkg, const conffile &cf)
{
	if (!cf.value)
		return false;
	std::string have = file_digest(installed_path(pkg, cf.name), strlen(cf.value));
	return strcasecmp(have.c_str(), cf.value) != 0;
}

} // namespace

int opkg_list_changed_conffiles_cmd(int argc, char **argv)
{
	std::vector<pkg_t *> pkgs;
	matching_pkgs(argc > 0 ? argv[0] : nullptr, true, &pkgs);
	for (pkg_t *p : pkgs)
		for (const conffile &cf : pkg_get_details(p)->conffiles)
			if (cf.value && conffile_modified(p, cf))
				printf("%s\n", cf.name);
	return 0;
}

int opkg_info_status_cmd(int argc, char **argv, int installed_only)
{
	std::vector<pkg_t *> pkgs;
	matching_pkgs(argc > 0 ? argv[0] : nullptr, installed_only != 0, &pkgs);
	for (pkg_t *p : pkgs) {
		pkg_write_fields(stdout, p, PKG_FORMAT_INFO);
		printf("\n");
		if (conf->verbosity >= OPKG_INFO)
			for (const conffile &cf : pkg_get_details(p)->conffiles)
				opkg_message(OPKG_INFO, "%s: conffile=%s md5sum=%s modified=%d.\n",
				             "opkg_info_status_cmd", cf.name,
				             cf.value ? cf.value : "",
				             conffile_modified(p, cf) ? 1 : 0);
	}
	return 0;
}

pkg_t *opkg_installed_by_name(const char *name)
{
	if (conf->dest_restricted)
		return pkg_hash_fetch_installed_by_name_dest(name, conf->default_dest);
	return pkg_hash_fetch_installed_by_name(name);
}

int opkg_files_cmd(int argc, char **argv)
{
	if (argc < 1)
		return -1;
	pkg_t *pkg = opkg_installed_by_name(argv[0]);
	if (!pkg) {
		opkg_message(OPKG_ERROR, "%s: Package %s not installed.\n", "opkg_files_cmd",
		             argv[0]);
		return 0;
	}
	printf("Package %s (%s) is installed on %s and has the following files:\n", pkg->name,
	       pkg->version, pkg->dest->name);
	for (const char *f : *pkg_get_installed_files(pkg))
		printf("%s\n", f);
	return 0;
}

int opkg_search_cmd(int argc, char **argv)
{
	if (argc < 1)
		return -1;
	std::vector<pkg_t *> pkgs;
	matching_pkgs(nullptr, true, &pkgs);
	for (pkg_t *p : pkgs)
		for (const char *f : *pkg_get_installed_files(p))
			if (opkg_pattern_match(argv[0], f))
				print_list_line(shown_name(p->name, p->abi_version), p->version,
				                p->size,
				                first_line(pkg_get_details(p)->description));
	return 0;
}

int opkg_compare_versions_cmd(int argc, char **argv)
{
	if (argc != 3) {
		opkg_message(
		        OPKG_ERROR,
		        "%s: opkg compare_versions <v1> <op> <v2>\n<op> is one of <= >= << >> =\n",
		        "opkg_compare_versions_cmd");
		return -1;
	}
	int r = version_compare(argv[0], argv[2]);
	const char *op = argv[1];
	bool holds;
	if (!strcmp(op, "<=") || !strcmp(op, "<"))
		holds = r <= 0;
	else if (!strcmp(op, ">=") || !strcmp(op, ">"))
		holds = r >= 0;
	else if (!strcmp(op, "<<"))
		holds = r < 0;
	else if (!strcmp(op, ">>"))
		holds = r > 0;
	else if (!strcmp(op, "="))
		holds = r == 0;
	else {
		opkg_message(OPKG_ERROR, "%s: Unknown operator: %s.\n", "opkg_compare_versions_cmd",
		             op);
		holds = false;
	}
	return holds ? 0 : 1;
}

int opkg_print_architecture_cmd(int, char **)
{
	for (nv_pair *nv : conf->arch_list)
		printf("arch %s %s\n", nv->name, nv->value);
	return 0;
}

int opkg_depends_cmd(int argc, char **argv)
{
	std::string s;
	for (int i = 0; i < argc; i++) {
		std::vector<pkg_t *> pkgs;
		matching_pkgs(argv[i], !conf->query_all, &pkgs);
		for (pkg_t *p : pkgs) {
			opkg_message(OPKG_NOTICE, "%s depends on:\n", p->name);
			for (const compound_depend &cd : pkg_relation_entries(p, REL_DEPENDS)) {
				s.clear();
				pkg_compound_depend_to_str(&cd, &s);
				opkg_message(OPKG_NOTICE, "\t%s\n", s.c_str());
			}
		}
	}
	return 0;
}

namespace
{

void query_set(std::vector<pkg_t *> *out)
{
	if (conf->query_all)
		pkg_hash_fetch_available(out);
	else
		pkg_hash_fetch_all_installed(out);
}

bool possibility_satisfiable(const depend *d)
{
	for (pkg_t *p : d->pkg->pkgs)
		if (pkg_satisfies(p, d))
			return true;
	for (pkg_t *p : d->pkg->provided_by)
		if (pkg_satisfies(p, d))
			return true;
	return false;
}

void mark_with_provides(pkg_t *p, std::vector<abstract_pkg *> *marked)
{
	if (!(p->parent->state_flag & SF_MARKED)) {
		p->parent->state_flag |= SF_MARKED;
		marked->push_back(p->parent);
	}
	for (const compound_depend &cd : pkg_relation_entries(p, REL_PROVIDES))
		for (uint32_t i = 0; i < cd.possibility_count; i++) {
			abstract_pkg *ab = cd.possibilities[i].pkg;
			if (!(ab->state_flag & SF_MARKED)) {
				ab->state_flag |= SF_MARKED;
				marked->push_back(ab);
			}
		}
}

} // namespace

int opkg_what_depends_conflicts_cmd(what_field_type type, int recursive, int argc, char **argv)
{
	const char *rel_str;
	uint32_t rels;
	switch (type) {
	case WHATCONFLICTS:
		rel_str = "conflicts with";
		rels = 1u << REL_CONFLICTS;
		break;
	case WHATRECOMMENDS:
		rel_str = "recommends";
		rels = 1u << REL_RECOMMENDS;
		break;
	case WHATSUGGESTS:
		rel_str = "suggests";
		rels = 1u << REL_SUGGESTS;
		break;
	default:
		// Pre-Depends are dependencies too, only stronger.
		rel_str = "depends on";
		rels = (1u << REL_DEPENDS) | (1u << REL_PRE_DEPENDS);
		break;
	}

	std::vector<pkg_t *> pkgs;
	query_set(&pkgs);
	std::stable_sort(pkgs.begin(), pkgs.end(), by_name);
	std::vector<abstract_pkg *> marked;

	opkg_message(OPKG_NOTICE, "Root set:\n");
	for (int i = 0; i < argc; i++) {
		for (pkg_t *p : pkgs) {
			if (!opkg_pattern_match(argv[i], p->name))
				continue;
			bool was = p->parent->state_flag & SF_MARKED;
			mark_with_provides(p, &marked);
			if (!was)
				opkg_message(OPKG_NOTICE, "  %s\n", p->name);
		}
	}

	opkg_message(OPKG_NOTICE, "What %s root set\n", rel_str);
	std::string line;
	std::vector<pkg_t *> newly;
	bool changed;
	do {
		changed = false;
		newly.clear();
		for (pkg_t *p : pkgs) {
			if (p->parent->state_flag & SF_MARKED)
				continue;
			bool hit = false;
			{
				pkg_relation_scan(p, rels, [&](const compound_depend &cd) {
					for (uint32_t k = 0; k < cd.possibility_count; k++) {
						const depend *d = &cd.possibilities[k];
						if (!(d->pkg->state_flag & SF_MARKED))
							continue;
						line.clear();
						line += '\t';
						line += p->name;
						line += ' ';
						line += p->version;
						line += '\t';
						line += rel_str;
						line += ' ';
						line += d->pkg->name;
						if (d->constraint != NONE && d->version) {
							line += " (";
							line += version_constraint_string(
							        d->constraint);
							line += d->version;
							line += ')';
						}
						if (!possibility_satisfiable(d))
							line += " unsatisfiable";
						opkg_message(OPKG_NOTICE, "%s\n", line.c_str());
						hit = true;
						break;
					}
				});
			}
			if (hit)
				newly.push_back(p);
		}
		for (pkg_t *p : newly)
			mark_with_provides(p, &marked);
		changed = !newly.empty();
	} while (recursive && changed);

	for (abstract_pkg *ab : marked)
		ab->state_flag &= ~SF_MARKED;
	return 0;
}

int opkg_what_provides_replaces_cmd(what_field_type type, int argc, char **argv)
{
	if (argc < 1)
		return 0;
	pkg_relation rel = type == WHATREPLACES ? REL_REPLACES : REL_PROVIDES;
	const char *rel_str = type == WHATREPLACES ? "replaces" : "provides";
	std::vector<pkg_t *> pkgs;
	query_set(&pkgs);
	std::stable_sort(pkgs.begin(), pkgs.end(), by_name);
	for (int i = 0; i < argc; i++) {
		const char *target = argv[i];
		opkg_message(OPKG_NOTICE, "What %s %s\n", rel_str, target);
		for (pkg_t *p : pkgs) {
			// Names here need not be known packages: every entry counts.
			for (const compound_depend &cd : pkg_relation_entries(p, rel)) {
				for (uint32_t k = 0; k < cd.possibility_count; k++) {
					const char *name = cd.possibilities[k].pkg->name;
					if (!opkg_pattern_match(target, name))
						continue;
					opkg_message(OPKG_NOTICE, "    %s", p->name);
					bool differs = conf->nocase ? strcasecmp(target, name) != 0
					                            : strcmp(target, name) != 0;
					if (differs)
						opkg_message(OPKG_NOTICE, "\t%s %s\n", rel_str,
						             name);
					opkg_message(OPKG_NOTICE, "\n");
				}
			}
		}
	}
	return 0;
}
