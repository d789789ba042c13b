// The JSON form of a loaded configuration, written record by record: the
// text of each record goes out before the next is built, so that the
// document never sits in memory as a whole.

#include "dump.h"
#include "json_out.h"
#include "render.h"

#include <cerrno>
#include <vector>

namespace fw3
{

namespace
{

// The options a record type prints, with the kind of each.
struct printed_option {
	const struct fw3_optdesc *desc;
	const value_kind *k;
};

std::vector<printed_option> printed_options(const struct fw3_optdesc *opts)
{
	std::vector<printed_option> v;
	for (const struct fw3_optdesc *d : unique_opts(opts))
		v.push_back({ d, kind_of(d->parse) });
	return v;
}

struct writer {
	FILE *out;
	json_out o;
	int err = 0; // errno of the first failed write

	explicit writer(FILE *f) : out(f) {}

	// Hands the text written so far to the stream.
	void flush()
	{
		if (!err && !o.text.empty()) {
			errno = 0;
			if (fwrite(o.text.data(), 1, o.text.size(), out) != o.text.size())
				err = errno ? errno : EIO;
		}
		o.text.clear();
	}

	// The members of RECORD, one per printed option, and the others
	// that EXTRA adds; then out it goes.
	template <typename Extra>
	void record(const void *record, const std::vector<printed_option> &opts, Extra &&extra)
	{
		o.begin_object();
		for (const printed_option &p : opts) {
			const char *field = static_cast<const char *>(record) + p.desc->offset;
			o.key(p.desc->name);
			if (p.desc->elem_size)
				list_json(o, p.k,
				          reinterpret_cast<const struct list_head *>(field));
			else
				value_json(o, p.k, field);
		}
		extra(record);
		o.end_object();
		flush();
	}

	template <typename T, typename Extra>
	void records(const char *name, const struct list_head *head, const struct fw3_optdesc *opts,
	             Extra &&extra)
	{
		const std::vector<printed_option> printed = printed_options(opts);
		o.key(name);
		o.begin_array();
		for (const struct list_head *p = head->next; p != head && !err; p = p->next)
			record(p, printed,
			       [&](const void *r) { extra(static_cast<const T *>(r)); });
		o.end_array();
	}

	template <typename T>
	void records(const char *name, const struct list_head *head, const struct fw3_optdesc *opts)
	{
		records<T>(name, head, opts, [](const T *) {});
	}
};

} // namespace

int dump_json(struct fw3_config_state *st, FILE *out)
{
	writer w(out);
	w.o.begin_object();
	w.o.key("defaults");
	w.record(&st->defaults, printed_options(fw3_default_opts), [](const void *) {});
	w.records<fw3_zone>("zone", &st->zones, fw3_zone_opts);
	w.records<fw3_forward>("forwarding", &st->forwards, fw3_forward_opts);
	w.records<fw3_rule>("rule", &st->rules, fw3_rule_opts);
	w.records<fw3_redirect>("redirect", &st->redirects, fw3_redirect_opts);
	w.records<fw3_snat>("nat", &st->snats, fw3_snat_opts);
	w.records<fw3_ipset>("ipset", &st->ipsets, fw3_ipset_opts);
	// Includes also carry their section's name, which no option fills.
	w.records<fw3_include>("include", &st->includes, fw3_include_opts,
	                       [&](const fw3_include *inc) { w.o.member_text("name", inc->name); });
	w.records<fw3_cthelper>("helper", &st->cthelpers, fw3_cthelper_opts);
	w.o.end_object();
	w.o.text += '\n';
	w.flush();
	if (!w.err) {
		errno = 0;
		if (fflush(out) != 0 || ferror(out))
			w.err = errno ? errno : EIO;
	}
	if (w.err) {
		errno = w.err;
		return -1;
	}
	return 0;
}

} // namespace fw3
