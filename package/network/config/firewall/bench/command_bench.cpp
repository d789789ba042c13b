// fw3 check and fw3 dump as runs of the real program over configurations
// of 1,000, 10,000 and 100,000 rules: wall time and peak memory (the
// child's ru_maxrss) of each, best of N runs, and the size of the dump.
// The dump goes to /dev/null for the timed runs, so that only the
// program's own work is measured.
//
//   build/bench/fw3_command_bench [--runs N]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostsys/fd.h"
#include "hostsys/run.h"
#include "hostsys/tree.h"

namespace
{

struct child_result {
	int status;
	double seconds;
	long max_rss_kib;
};

child_result run_measured(const std::vector<std::string> &argv, const char *out)
{
	auto t0 = std::chrono::steady_clock::now();
	hostsys_fd fd(open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
	struct rusage ru {
	};
	hostsys_run_opts o;
	o.stdout_fd = fd.get();
	o.null_stderr = true;
	o.usage = &ru;
	int st = 0;
	if (!fd || hostsys_run(argv, o, &st) != 0)
		return { -1, 0, 0 };
	auto t1 = std::chrono::steady_clock::now();
	return { WIFEXITED(st) ? WEXITSTATUS(st) : -1,
		 std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss };
}

// RULES rules over eight zones, each rule with a list of ports, an
// address, an ICMP type, a limit and weekdays.
std::string generate(int rules)
{
	std::string t;
	t.reserve(static_cast<size_t>(rules) * 220);
	t += "config defaults\n\toption input ACCEPT\n\toption output ACCEPT\n\toption forward "
	     "REJECT\n";
	for (int z = 0; z < 8; z++)
		t += "\nconfig zone\n\toption name 'z" + std::to_string(z) +
		     "'\n\tlist network 'net" + std::to_string(z) +
		     "'\n\toption input ACCEPT\n\toption output ACCEPT\n"
		     "\toption forward REJECT\n\toption subnet '10." +
		     std::to_string(z) + ".0.0/16'\n";
	for (int i = 0; i < rules; i++) {
		std::string n = std::to_string(i);
		t += "\nconfig rule\n\toption name 'rule" + n + "'\n\toption src z" +
		     std::to_string(i % 8) + "\n\toption proto 'tcp'\n\toption dest_port '" +
		     std::to_string(i % 65000 + 1) + " 8000-8100'\n\toption src_ip '10.0." +
		     std::to_string(i % 250) +
		     ".0/24'\n\tlist icmp_type echo-request\n\toption limit '10/second'\n"
		     "\toption weekdays 'mon tue'\n\toption target ACCEPT\n";
	}
	return t;
}

long file_size(const std::string &p)
{
	struct stat st;
	return stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char **argv)
{
	int runs = 3;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
			runs = atoi(argv[++i]);
		} else {
			fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
			return 2;
		}
	}
	if (runs < 1)
		runs = 1;

	char tmpl[] = "/tmp/fw3cmdbenchXXXXXX";
	if (!mkdtemp(tmpl)) {
		perror("mkdtemp");
		return 1;
	}
	const std::string dir = tmpl;
	std::ofstream(dir + "/helpers") << "config helper\n\toption name ftp\n\toption module m\n";

	printf("%-8s %-6s %10s %12s %14s\n", "rules", "cmd", "seconds", "peak_MiB", "output_bytes");
	int rc = 0;
	for (int rules : { 1000, 10000, 100000 }) {
		std::string d = dir + "/" + std::to_string(rules);
		mkdir(d.c_str(), 0700);
		std::ofstream(d + "/firewall") << generate(rules);
		for (const char *cmd : { "check", "dump" }) {
			std::vector<std::string> args = {
				FW3_BINARY,      "-c", d, "-H", dir + "/helpers", "-u",
				dir + "/no-bus", cmd
			};
			double best_s = 0;
			long best_rss = 0;
			for (int r = 0; r < runs; r++) {
				child_result res = run_measured(args, "/dev/null");
				if (res.status != 0) {
					fprintf(stderr, "fw3 %s exited with %d\n", cmd, res.status);
					rc = 1;
				}
				if (r == 0 || res.seconds < best_s)
					best_s = res.seconds;
				if (r == 0 || res.max_rss_kib < best_rss)
					best_rss = res.max_rss_kib;
			}
			// One more run into a file, for the size of what it writes.
			std::string out = d + "/out";
			run_measured(args, out.c_str());
			printf("%-8d %-6s %10.3f %12.1f %14ld\n", rules, cmd, best_s,
			       best_rss / 1024.0, file_size(out));
			unlink(out.c_str());
			fflush(stdout);
		}
	}
	if (hostsys_remove_tree(dir.c_str()) != 0)
		rc = 1;
	return rc;
}
