// Installing many small packages into an offline root, and "opkg update"
// of a large feed, each as a run of the real opkg program.  Reports
// packages per second, and the peak memory of the update next to the
// uncompressed size of the index it fetched.  The install is measured next
// to dpkg installing the same packages built as .deb files (when dpkg and
// dpkg-deb are there): dpkg_packages_per_s and opkg_over_dpkg.
//
//   install_bench [--benchmark_filter=...]
//   OPKG_BENCH_INDEX=<Packages file> install_bench   (else the machine's
//   Debian index under /var/lib/apt/lists is used when present)
#include "feed/feed_helper.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostsys/run.h"
#include "hostsys/tree.h"

using namespace feedtest;

namespace
{

// Times the opkg program as a child process in two benchmarks, one installing 200 generated
// packages and one updating from a large index. Both go through run_measured(), which yields exit
// status, wall time and peak memory for a command. The install benchmark builds its feed from
// feed_description() and, when dpkg is usable, the same packages through make_debs(), so the two
// generators must stay in step. A failed opkg run ends its benchmark with an error, while a failed
// dpkg run only drops the comparison.
struct child_result {
	int status;
	double seconds;
	long max_rss_kib;
};

child_result run_measured(const std::vector<std::string> &argv)
{
	auto t0 = std::chrono::steady_clock::now();
	struct rusage ru {
	};
	hostsys_run_opts o;
	o.null_stdout = true;
	o.usage = &ru;
	int st = 0;
	// A command that could not be run reports -1, the same status as one ended by a signal, so
	// callers need only test for nonzero.
	if (hostsys_run(argv, o, &st) != 0)
		return { -1, 0, 0 };
	auto t1 = std::chrono::steady_clock::now();
	return { WIFEXITED(st) ? WEXITSTATUS(st) : -1,
		 std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss };
}

constexpr int kPackages = 200;

// p000 .. p199; each depends on the two before it, so every package but the
// first two pulls in dependencies.
std::string feed_description()
{
	std::string s = "{\"packages\": [";
	for (int i = 0; i < kPackages; i++) {
		char name[16];
		snprintf(name, sizeof(name), "p%03d", i);
		std::string deps;
		for (int d = 1; d <= 2; d++) {
			// p000 gets no dependencies and p001 only p000; from p002 on there are two, such as
			// "p001, p000".
			if (i - d < 0)
				continue;
			char dn[16];
			snprintf(dn, sizeof(dn), "p%03d", i - d);
			deps += std::string(deps.empty() ? "" : ", ") + dn;
		}
		if (i)
			s += ",";
		s += std::string("{\"Package\": \"") + name + "\", \"Version\": \"1.0-1\"";
		if (!deps.empty())
			s += ", \"Depends\": \"" + deps + "\"";
		// The doubled backslash leaves \n as an escape inside the JSON text, since a raw line
		// break is not allowed in a JSON string.
		s += std::string(", \"files\": {\"usr/share/") + name + "/data\": \"" +
		     std::string(200, 'x') + "\", \"usr/bin/" + name +
		     "\": \"#!/bin/sh\\n\", \"etc/" + name +
		     ".conf\": \"a=1\\n\"}, \"conffiles\": [\"etc/" + name + ".conf\"]}";
	}
	return s + "]}";
}

// The packages of feed_description() as .deb files in dir; false when
// dpkg-deb cannot build them.
bool make_debs(const std::string &dir)
{
	for (int i = 0; i < kPackages; i++) {
		char name[16];
		snprintf(name, sizeof(name), "p%03d", i);
		std::string d = dir + "/" + name;
		std::string deps;
		for (int k = 1; k <= 2; k++) {
			if (i - k < 0)
				continue;
			char dn[16];
			snprintf(dn, sizeof(dn), "p%03d", i - k);
			deps += std::string(deps.empty() ? "" : ", ") + dn;
		}
		// Names, dependencies and file contents repeat feed_description(); a change to only one of
		// them would make the opkg and dpkg rates incomparable.
		run({ "mkdir", "-p", d + "/DEBIAN", d + "/usr/share/" + name, d + "/usr/bin",
		      d + "/etc" });
		write_file(d + "/DEBIAN/control",
		           std::string("Package: ") + name +
		                   "\nVersion: 1.0-1\nArchitecture: all\n"
		                   "Maintainer: bench <bench@localhost>\nDescription: bench\n" +
		                   (deps.empty() ? "" : "Depends: " + deps + "\n"));
		write_file(d + "/DEBIAN/conffiles", std::string("/etc/") + name + ".conf\n");
		write_file(d + "/usr/share/" + name + "/data", std::string(200, 'x'));
		write_file(d + "/usr/bin/" + name, "#!/bin/sh\n");
		chmod((d + "/usr/bin/" + name).c_str(), 0755);
		write_file(d + "/etc/" + name + ".conf", "a=1\n");
		// --root-owner-group records root as owner of the files without the build running as root.
		// The result lands beside the tree, as p000.deb next to p000, where the install loop looks
		// for it.
		if (run({ "dpkg-deb", "--root-owner-group", "-Zgzip", "--build", d, d + ".deb" }) !=
		    0)
			return false;
	}
	return true;
}

void BM_Install200(benchmark::State &state)
{
	temp_dir t;
	make_feed(feed_description(), t / "feed");
	// The .deb files are built only if dpkg is executable, and a failed build turns the comparison
	// off before the first iteration.
	bool with_dpkg = access("/usr/bin/dpkg", X_OK) == 0 && make_debs(t / "debs");
	double dpkg_total = 0;
	write_file(t / "opkg.conf",
	           "src/gz bench file://" + t / "feed" + "\ndest root /\narch all 1\n");
	double total = 0;
	for (auto _ : state) {
		// Clearing the root and fetching the index stay outside the benchmark's own timing; only
		// the install is meant to count.
		state.PauseTiming();
		std::string root = t / "root";
		// Each iteration needs an empty root, or later ones would find the packages already
		// installed.
		hostsys_remove_tree(root.c_str());
		run({ "mkdir", "-p", root + "/var/lock" });
		auto up = run_measured({ OPKG_BIN, "-f", t / "opkg.conf", "-o", root, "update" });
		if (up.status != 0) {
			state.SkipWithError("update failed");
			return;
		}
		state.ResumeTiming();
		std::vector<std::string> argv = { OPKG_BIN, "-f", t / "opkg.conf",
			                          "-o",     root, "install" };
		// Names go from p199 down to p000, so a package is named ahead of those it depends on and
		// opkg has to work out the order itself.
		for (int i = kPackages - 1; i >= 0; i--) {
			char name[16];
			snprintf(name, sizeof(name), "p%03d", i);
			argv.push_back(name);
		}
		auto r = run_measured(argv);
		if (r.status != 0) {
			state.SkipWithError("install failed");
			return;
		}
		// The rates use the child's own wall time, summed over iterations, and not the benchmark's
		// timer.
		total += r.seconds;
		state.counters["peak_rss_MiB"] = r.max_rss_kib / 1024.0;
		if (with_dpkg) {
			// dpkg runs within the same iteration but with the timer paused, so its time does not
			// inflate the reported opkg time.
			state.PauseTiming();
			std::string droot = t / "droot";
			hostsys_remove_tree(droot.c_str());
			run({ "mkdir", "-p", droot + "/var/lib/dpkg/updates",
			      droot + "/var/lib/dpkg/info" });
			// An empty status file gives dpkg a database with no packages installed.
			write_file(droot + "/var/lib/dpkg/status", "");
			std::vector<std::string> dargv = { "/usr/bin/dpkg",
				                           "--root=" + droot,
				                           "--admindir=" + droot + "/var/lib/dpkg",
				                           "--force-not-root",
				                           "--force-script-chrootless",
				                           "-i" };
			// Ascending order puts the dependencies of each package before it, the reverse of the
			// opkg command line.
			for (int i = 0; i < kPackages; i++) {
				char name[32];
				snprintf(name, sizeof(name), "p%03d.deb", i);
				dargv.push_back(t / "debs/" + name);
			}
			auto d = run_measured(dargv);
			// One failure disables dpkg for the remaining iterations and also suppresses its
			// counters, so the time added below no longer matters.
			if (d.status != 0)
				with_dpkg = false;
			dpkg_total += d.seconds;
			state.ResumeTiming();
		}
	}
	// Three iterations install 600 packages; if they took 6 seconds in total, the rate is 100 per
	// second.
	double rate = kPackages * state.iterations() / total;
	state.counters["packages_per_s"] = rate;
	if (with_dpkg && dpkg_total > 0) {
		double drate = kPackages * state.iterations() / dpkg_total;
		state.counters["dpkg_packages_per_s"] = drate;
		// Above 1 means opkg installed more packages per second than dpkg.
		state.counters["opkg_over_dpkg"] = rate / drate;
	}
}
// The work happens in child processes, so real time is reported; CPU time of the benchmark process
// would miss it.
BENCHMARK(BM_Install200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string debian_index()
{
	// The environment variable wins over the search, and its path is not checked here; an
	// unreadable file shows up later when the feed is prepared.
	if (const char *e = getenv("OPKG_BENCH_INDEX"))
		return e;
	glob_t g;
	std::string found;
	// When several lists match, the first in glob's sorted order is taken.
	if (glob("/var/lib/apt/lists/*bookworm_main_binary-*_Packages.lz4", 0, nullptr, &g) == 0 &&
	    g.gl_pathc)
		found = g.gl_pathv[0];
	globfree(&g);
	return found;
}

void BM_UpdateLargeFeed(benchmark::State &state)
{
	std::string index = debian_index();
	if (index.empty()) {
		state.SkipWithError("no large index on this machine");
		return;
	}
	temp_dir t;
	std::string feed = t / "feed";
	mkdir(feed.c_str(), 0755);
	std::string plain = feed + "/Packages";
	// The length test comes first because size() - 4 would wrap around for a shorter path.
	std::string cat = index.size() > 4 && index.substr(index.size() - 4) == ".lz4"
	                          ? "lz4 -dc '" + index + "'"
	                          : "cat '" + index + "'";
	// The uncompressed copy is kept to measure its size, while the .gz is what a src/gz feed
	// serves. gzip -n leaves out name and timestamp.
	if (run({ "sh", "-c",
	          cat + " > '" + plain + "' && gzip -6nc '" + plain + "' > '" + feed +
	                  "/Packages.gz'" }) != 0) {
		state.SkipWithError("cannot prepare the feed");
		return;
	}
	struct stat st;
	stat(plain.c_str(), &st);
	// Bytes to MiB: 52428800 / 1048576 is 50.
	double index_mib = st.st_size / 1048576.0;
	write_file(t / "opkg.conf", "src/gz debian file://" + feed + "\ndest root /\n");
	std::string root = t / "root";
	run({ "mkdir", "-p", root + "/var/lock" });
	// All iterations share one root, so after the first the update runs over lists that are
	// already there.
	for (auto _ : state) {
		auto r = run_measured({ OPKG_BIN, "-f", t / "opkg.conf", "-o", root, "update" });
		if (r.status != 0) {
			state.SkipWithError("update failed");
			return;
		}
		state.counters["peak_rss_MiB"] = r.max_rss_kib / 1024.0;
		state.counters["index_MiB"] = index_mib;
		// Peak memory relative to the uncompressed index: 100 MiB against a 50 MiB index gives 2.
		// As the counters are overwritten each time, the last iteration's values are reported.
		state.counters["rss_per_index"] = (r.max_rss_kib / 1024.0) / index_mib;
	}
}
BENCHMARK(BM_UpdateLargeFeed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
