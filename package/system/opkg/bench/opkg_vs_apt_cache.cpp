// Side-by-side run of opkg's queries and apt-cache's on the same Debian
// package index: wall time and peak memory (from wait4) of each command.
//
//   opkg_vs_apt_cache [--runs N] [--index Packages.lz4]
//
// The index becomes the only feed of a temporary offline root; apt-cache
// reads the machine's own lists, which hold the same index.  apt-cache runs
// both ways: with its binary cache file (built once before timing, into the
// scratch tree) and without one (it parses the lists on every run).  The
// three commands of a query take turns in every round, so a change of the
// machine's load touches all of them alike.
#include <fcntl.h>
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <hostsys/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <initializer_list>
#include <vector>

#include <hostsys/fd.h>
#include <hostsys/file.h>
#include <hostsys/run.h>

namespace
{

struct sample {
	double wall_ms;
	long maxrss_kb;
};

sample run_once(const std::vector<std::string> &args)
{
	timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	hostsys_run_opts o;
	o.search_path = true;
	o.null_stdin = o.null_stdout = o.null_stderr = true;
	rusage ru{};
	o.usage = &ru;
	int status = 0;
	if (hostsys_run(args, o, &status) != 0) {
		fprintf(stderr, "%s: cannot run: %s\n", args[0].c_str(), strerror(errno));
		exit(1);
	}
	clock_gettime(CLOCK_MONOTONIC, &t1);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
		exit(1);
	}
	return { (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6, ru.ru_maxrss };
}

sample median(std::vector<sample> v)
{
	std::sort(v.begin(), v.end(),
	          [](const sample &a, const sample &b) { return a.wall_ms < b.wall_ms; });
	sample m = v[v.size() / 2];
	std::vector<long> rss;
	for (const sample &s : v)
		rss.push_back(s.maxrss_kb);
	std::sort(rss.begin(), rss.end());
	m.maxrss_kb = rss[rss.size() / 2];
	return m;
}

std::string join(const std::vector<std::string> &v, size_t from)
{
	std::string s;
	for (size_t i = from; i < v.size(); i++)
		s += (s.empty() ? "" : " ") + v[i];
	return s;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 5;
	std::string index;
	static const char usage[] =
	        "usage: opkg_vs_apt_cache [--runs N] [--index Packages.lz4]\n"
	        "  Times opkg queries beside apt-cache on the machine's Debian index (wall\n"
	        "  time and peak memory), N runs each (default 5). The index defaults to\n"
	        "  /var/lib/apt/lists/*bookworm_main_binary-amd64_Packages.lz4.\n"
	        "exit status: 0 measured, 1 a step failed, 2 usage error.\n";
	auto usage_error = [&](const std::string &what) {
		fprintf(stderr, "opkg_vs_apt_cache: %s\n%s", what.c_str(), usage);
		return 2;
	};
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "-h" || a == "--help") {
			fputs(usage, stdout);
			return 0;
		}
		if (a != "--runs" && a != "--index")
			return usage_error(a[0] == '-' ? "unknown option " + a
			                               : "unexpected argument " + a);
		if (i + 1 >= argc)
			return usage_error("option " + a + " needs a value");
		const char *v = argv[++i];
		if (a == "--index") {
			index = v;
			continue;
		}
		char *end;
		long n = strtol(v, &end, 10);
		if (!*v || *end || n < 1 || n > 1000)
			return usage_error(std::string("bad value for --runs: ") + v +
			                   " (1..1000)");
		runs = static_cast<int>(n);
	}
	if (index.empty()) {
		glob_t g;
		if (glob("/var/lib/apt/lists/*bookworm_main_binary-amd64_Packages.lz4", 0, nullptr,
		         &g) == 0 &&
		    g.gl_pathc)
			index = g.gl_pathv[0];
		globfree(&g);
	}
	if (index.empty()) {
		fprintf(stderr, "no Debian package index found (run apt-get update)\n");
		return 1;
	}

	char tmpl[] = "/tmp/opkg-bench-XXXXXX";
	std::string root = mkdtemp(tmpl);
	std::error_code ec;
	std::filesystem::create_directories(root + "/var/lock", ec);
	std::filesystem::create_directories(root + "/etc/opkg", ec);
	std::filesystem::create_directories(root + "/usr/lib/opkg/lists", ec);
	const std::string list = root + "/usr/lib/opkg/lists/debian";
	hostsys_fd out(open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	hostsys_run_opts o;
	o.search_path = true;
	o.stdout_fd = out.get();
	int status = -1;
	if (ec ||
	    hostsys_replace_file((root + "/etc/opkg/feeds.conf").c_str(),
	                         "src debian http://deb.debian.org/debian\n", 0644) != 0 ||
	    !out || hostsys_run(std::vector<std::string>{ "lz4", "-dc", index }, o, &status) != 0 ||
	    hostsys_exit_code(status) != 0) {
		fprintf(stderr, "could not prepare the feed\n");
		return 1;
	}
	out.reset();
	struct stat st;
	stat((root + "/usr/lib/opkg/lists/debian").c_str(), &st);
	printf("index: %s (%lld bytes uncompressed), %d runs each, medians\n\n", index.c_str(),
	       static_cast<long long>(st.st_size), runs);

	const std::string opkg = OPKG_BIN;
	const std::string pkgcache = root + "/pkgcache.bin",
	                  srcpkgcache = root + "/srcpkgcache.bin";
	const std::vector<std::string> cached = { "apt-cache", "-o",
		                                  "Dir::Cache::pkgcache=" + pkgcache, "-o",
		                                  "Dir::Cache::srcpkgcache=" + srcpkgcache };
	const std::vector<std::string> uncached = { "apt-cache", "-o",
		                                    "Dir::Cache::pkgcache=", "-o",
		                                    "Dir::Cache::srcpkgcache=" };
	{
		std::vector<std::string> gen = cached;
		gen.push_back("gencaches");
		run_once(gen);
		struct stat cs;
		if (stat(pkgcache.c_str(), &cs) != 0) {
			fprintf(stderr, "apt-cache made no cache file %s\n", pkgcache.c_str());
			return 1;
		}
		printf("apt-cache cache file: %lld bytes, built once before timing\n\n",
		       static_cast<long long>(cs.st_size));
	}
	auto with = [](std::vector<std::string> base, std::initializer_list<const char *> words) {
		for (const char *w : words)
			base.push_back(w);
		return base;
	};
	const std::vector<std::string> ours = { opkg, "-o", root };

	struct query {
		std::vector<std::string> ours;
		std::initializer_list<const char *> theirs;
		double time_goal; // opkg time over apt-cache's with its cache file
	} queries[] = {
		{ with(ours, { "info", "bash" }), { "show", "bash" }, 3.0 },
		{ with(ours, { "-A", "depends", "bash" }), { "depends", "bash" }, 1.0 },
		{ with(ours, { "-A", "whatdepends", "libc6" }), { "rdepends", "libc6" }, 1.0 },
		{ with(ours, { "list" }), { "pkgnames" }, 1.0 },
		{ with(ours, { "find", "*bash*" }), { "search", "bash" }, 1.0 },
	};
	const double memory_goal = 0.5; // opkg peak memory over apt-cache's with its cache file

	printf("%-22s %8s %8s | %-14s %8s %8s | %8s %8s | %6s %6s | %6s %6s | %s\n", "opkg", "ms",
	       "peak KB", "apt-cache", "ms", "peak KB", "ms", "peak KB", "time", "memory", "time",
	       "memory", "goal");
	printf("%-22s %17s | %-14s %17s | %17s | %13s | %13s |\n", "", "", "", "(with cache file)",
	       "(no cache file)", "(vs cached)", "(vs no cache)");
	bool all_met = true;
	for (const query &q : queries) {
		std::vector<std::string> c = with(cached, q.theirs), u = with(uncached, q.theirs);
		std::vector<sample> a, b, n;
		run_once(q.ours); // warm the page cache for all three
		run_once(c);
		run_once(u);
		for (int i = 0; i < runs; i++) {
			a.push_back(run_once(q.ours));
			b.push_back(run_once(c));
			n.push_back(run_once(u));
		}
		sample ma = median(a), mb = median(b), mn = median(n);
		double tr = ma.wall_ms / mb.wall_ms,
		       mr = static_cast<double>(ma.maxrss_kb) / mb.maxrss_kb;
		double tu = ma.wall_ms / mn.wall_ms,
		       mu = static_cast<double>(ma.maxrss_kb) / mn.maxrss_kb;
		bool met = tr <= q.time_goal && mr <= memory_goal;
		all_met = all_met && met;
		printf("%-22s %8.1f %8ld | %-14s %8.1f %8ld | %8.1f %8ld | %5.2fx %5.2fx | %5.2fx "
		       "%5.2fx | %s\n",
		       join(q.ours, 3).c_str(), ma.wall_ms, ma.maxrss_kb, join(c, 5).c_str(),
		       mb.wall_ms, mb.maxrss_kb, mn.wall_ms, mn.maxrss_kb, tr, mr, tu, mu,
		       met ? "met" : "MISSED");
	}
	double load[3] = { 0, 0, 0 };
	getloadavg(load, 3);
	printf("\ngoals against apt-cache with its cache file: time <= 1.0x (info <= 3.0x), peak "
	       "memory <= %.1fx: %s\n",
	       memory_goal, all_met ? "met" : "not met");
	printf("load average during the run: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
	hostsys_remove_tree(root.c_str());
	return 0;
}
