// Candidates and dependencies: which record an install takes, the plan of
// an install with its dependencies first, and the relations between
// packages (replaces, conflicts).
#include "pkg_install_private.h"

#include "opkg_cmd.h"
#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"
#include "pkg_status.h"

#include <cstdint>

namespace opkg_install
{

namespace
{

// Best installable record that satisfies one possibility; records of the
// name come before providers.
pkg_t *best_for(const depend *d)
{
	abstract_pkg *ab = d->pkg;
	if (!ab)
		return nullptr;
	pkg_t *best = nullptr;
	for (pkg_t *p : ab->pkgs)
		if (pkg_is_candidate(p) && pkg_satisfies(p, d) && better_candidate(p, best))
			best = p;
	// A record of the name itself wins even over a provider with a higher architecture priority or
	// version.
	if (best)
		return best;
	for (pkg_t *p : ab->provided_by)
		if (pkg_is_candidate(p) && pkg_satisfies(p, d) && better_candidate(p, best))
			best = p;
	return best;
}

std::string depend_text(const compound_depend &cd)
{
	std::string s;
	pkg_compound_depend_to_str(&cd, &s);
	return s;
}

bool relation_hits(pkg_t *p, pkg_relation rel, pkg_t *other)
{
	for (compound_depend &cd : pkg_relation_entries(p, rel))
		for (uint32_t i = 0; i < cd.possibility_count; i++)
			if (pkg_satisfies(other, &cd.possibilities[i]))
				return true;
	return false;
}

} // namespace

bool pkg_is_candidate(const pkg_t *p)
{
	// A record read from a package file counts even when its architecture has priority 0.
	return p->arch_priority > 0 || local_files.count(const_cast<pkg_t *>(p));
}

bool better_candidate(const pkg_t *a, const pkg_t *b)
{
	if (!b)
		return true;
	// Architecture outranks version: priority 10 at version 1.0 beats priority 5 at version 2.0.
	// On a full tie the answer is false, so best_for keeps the record it met first.
	if (a->arch_priority != b->arch_priority)
		return a->arch_priority > b->arch_priority;
	return pkg_compare_versions(a, b) > 0;
}

// Installed record satisfying a possibility (none of those in going), or none.
pkg_t *installed_for(const depend *d, const std::set<pkg_t *> &going)
{
	abstract_pkg *ab = d->pkg;
	if (!ab)
		return nullptr;
	for (auto *list : { &ab->pkgs, &ab->provided_by })
		for (pkg_t *p : *list)
			if (p->dest && pkg_is_installed(p) &&
			    p->state_status != SS_HALF_INSTALLED && !going.count(p) &&
			    pkg_satisfies(p, d))
				return p; // a half-installed one is redone, not relied on
	return nullptr;
}

bool replaces(pkg_t *p, pkg_t *other)
{
	return relation_hits(p, REL_REPLACES, other);
}

bool conflicts_with(pkg_t *p, pkg_t *other)
{
	return relation_hits(p, REL_CONFLICTS, other);
}

bool planner::in_plan_satisfies(const depend *d)
{
	for (auto &it : order)
		if (pkg_satisfies(it.pkg, d))
			return true;
	// Packages still being visited count too, so a dependency cycle is satisfied instead of being
	// reported as an error.
	for (pkg_t *p : visiting)
		if (pkg_satisfies(p, d))
			return true;
	return false;
}

void planner::add(pkg_t *p, bool autoinst)
{
	if (planned.count(p) || visiting.count(p))
		return;
	visiting.insert(p);
	if (!conf->nodeps) {
		for (pkg_relation rel : { REL_PRE_DEPENDS, REL_DEPENDS }) {
			for (compound_depend &cd : pkg_relation_entries(p, rel)) {
				bool ok = false;
				// The alternatives are first held against what is installed or planned: for "a |
				// b" with b installed, a is not pulled in.
				for (uint32_t i = 0; i < cd.possibility_count && !ok; i++) {
					const depend *d = &cd.possibilities[i];
					if (installed_for(d, replaced) || in_plan_satisfies(d))
						ok = true;
				}
				for (uint32_t i = 0; i < cd.possibility_count && !ok; i++) {
					pkg_t *c = best_for(&cd.possibilities[i]);
					if (!c)
						continue;
					pkg_t *inst = opkg_installed_by_name(c->name);
					// With 2.0 installed and 1.0 as the candidate, this alternative is passed over
					// unless downgrades are forced, and the next one is tried.
					if (inst && inst != c &&
					    pkg_compare_versions(inst, c) > 0 &&
					    !conf->force_downgrade)
						continue;
					// Marked before the recursion, so that deeper dependencies no longer rely on
					// the outgoing record.
					if (inst && inst != c)
						replaced.insert(inst);
					add(c, true);
					ok = true;
				}
				// An unmet dependency is only recorded. Planning goes on, so one pass can collect
				// several errors, and p still enters order.
				if (!ok)
					errors.push_back(depend_text(cd));
			}
		}
	}
	// p follows its dependencies: if a needs b and b needs c, order becomes c, b, a.
	visiting.erase(p);
	planned.insert(p);
	order.push_back({ p, autoinst });
}

} // namespace opkg_install
