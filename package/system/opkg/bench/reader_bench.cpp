// The index reader alone: how fast the machine's Debian package index is
// read into the package records, in MB of index text per second, and how
// much the records keep per byte of index.
//
//   opkg_reader_bench [--runs N] [--index Packages.lz4]
//
// The index is decompressed once into a scratch file; every run reads it
// into a fresh package index with the field mask of the query commands that
// leave out descriptions (depends, whatdepends) and with none (info).
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <hostsys/fd.h>
#include <hostsys/run.h>
#include <hostsys/tree.h>

#include "opkg_conf.h"
#include "opkg_message.h"
#include "pkg.h"
#include "pkg_hash.h"

namespace
{

double now_ms()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 7;
	std::string index;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if ((a == "--runs" || a == "--index") && i + 1 < argc) {
			const char *v = argv[++i];
			if (a == "--index") {
				index = v;
			} else {
				runs = atoi(v);
				if (runs < 1 || runs > 1000) {
					fprintf(stderr,
					        "opkg_reader_bench: bad value for --runs: %s "
					        "(1..1000)\n",
					        v);
					return 2;
				}
			}
			continue;
		}
		static const char usage[] =
		        "usage: opkg_reader_bench [--runs N] [--index Packages.lz4]\n"
		        "exit status: 0 measured, 1 a step failed, 2 usage error.\n";
		if (a == "-h" || a == "--help") {
			fputs(usage, stdout);
			return 0;
		}
		fprintf(stderr, "opkg_reader_bench: %s %s\n%s",
		        a[0] == '-' ? "unknown option" : "unexpected argument", a.c_str(), usage);
		return 2;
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
	char tmpl[] = "/tmp/opkg-reader-bench-XXXXXX";
	if (!mkdtemp(tmpl)) {
		perror("mkdtemp");
		return 1;
	}
	const std::string root = tmpl, text = root + "/Packages";
	{
		hostsys_fd out(open(text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
		hostsys_run_opts o;
		o.search_path = true;
		o.stdout_fd = out.get();
		int status = -1;
		if (!out ||
		    hostsys_run(std::vector<std::string>{ "lz4", "-dc", index }, o, &status) != 0 ||
		    hostsys_exit_code(status) != 0) {
			fprintf(stderr, "could not decompress %s\n", index.c_str());
			hostsys_remove_tree(root.c_str());
			return 1;
		}
	}
	struct stat st;
	stat(text.c_str(), &st);
	const double mb = st.st_size / 1e6;
	printf("index: %s (%.1f MB uncompressed), %d runs each, medians\n", index.c_str(), mb,
	       runs);

	opkg_conf_init();
	conf->verbosity = 1;
	nv_pair_list_append(&conf->arch_list, "all", "1");
	nv_pair_list_append(&conf->arch_list, "amd64", "10");
	pkg_src src{};
	src.name = const_cast<char *>("debian");

	struct mode {
		const char *what;
		uint32_t mask;
	} modes[] = {
		{ "without Description and Source (depends)", PFM_DESCRIPTION | PFM_SOURCE },
		{ "without Source (list, find)", PFM_SOURCE },
		{ "every field (info)", 0 },
	};
	int rc = 0;
	for (const mode &m : modes) {
		conf->field_mask = m.mask;
		std::vector<double> ms;
		size_t kept = 0;
		for (int i = 0; i < runs + 1; i++) {
			pkg_hash_init();
			double t0 = now_ms();
			if (pkg_hash_add_from_file(text.c_str(), &src, nullptr, SF_NEED_DETAIL,
			                           nullptr, nullptr) != 0) {
				fprintf(stderr, "reading %s failed\n", text.c_str());
				rc = 1;
				break;
			}
			double t1 = now_ms();
			kept = pkg_arena_bytes();
			if (i > 0) // the first run warms the page cache
				ms.push_back(t1 - t0);
		}
		if (rc)
			break;
		std::sort(ms.begin(), ms.end());
		double med = ms[ms.size() / 2];
		printf("%-42s %8.1f ms %8.0f MB/s  arena %6.1f MB (%.2f bytes per index byte)\n",
		       m.what, med, mb / (med / 1e3), kept / 1e6,
		       static_cast<double>(kept) / st.st_size);
	}
	pkg_hash_deinit();
	double load[3] = { 0, 0, 0 };
	getloadavg(load, 3);
	printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
	hostsys_remove_tree(root.c_str());
	return rc;
}
