// Loading and checking firewall configurations of 1,000, 10,000 and
// 100,000 sections, beside the configuration reader alone on the same
// files; and the state command (load, then write the state file) over
// 1,000 and 10,000 zones that each name a network of the interface dump.  Counters: ns_per_section (time per section), heap_bytes (heap
// held by the loaded configuration) and heap_per_section.  The size 1 is
// a configuration of one defaults section: its time is the fixed cost of
// one read or load, apart from the sections.
//
// Both sides get the same setup: each run starts from a trimmed heap and
// warms up before it is timed, so that neither pays for pages that the
// run before it left behind or for the first touch of its own pages.
//
//   build/bench/fw3_load_bench
//   build/bench/fw3_load_bench --benchmark_filter=Load/100000

#include "fw3/config.h"
#include "hostsys/tree.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace
{

std::string dir;

// A configuration of SECTIONS sections in the mix of a large router:
// mostly rules, with redirects, NAT rules, ipsets, forwardings, includes
// and a handful of zones.
std::string generate(int sections)
{
	std::string t;
	t.reserve(static_cast<size_t>(sections) * 160);
	t += "config defaults\n\toption input ACCEPT\n\toption output ACCEPT\n\toption forward "
	     "REJECT\n";
	const int zones = sections > 8 ? 8 : sections - 1;
	for (int z = 0; z < zones; z++) {
		t += "\nconfig zone\n\toption name 'z" + std::to_string(z) +
		     "'\n\tlist network 'net" + std::to_string(z) +
		     "'\n\toption input ACCEPT\n\toption output ACCEPT\n"
		     "\toption forward REJECT\n\toption subnet '10." +
		     std::to_string(z) + ".0.0/16'\n";
	}
	int ipsets = 0;
	for (int i = zones + 1; i < sections; i++) {
		std::string n = std::to_string(i);
		std::string zs = std::to_string(i % zones), zd = std::to_string((i + 1) % zones);
		switch (i % 20) {
		case 0:
			t += "\nconfig forwarding\n\toption src z" + zs + "\n\toption dest z" + zd +
			     "\n";
			break;
		case 1:
		case 2:
			t += "\nconfig ipset\n\toption name 'set" + std::to_string(ipsets++) +
			     "'\n\tlist match 'src_net'\n\tlist entry '10.1." +
			     std::to_string(i % 250) + ".0/24'\n\toption storage hash\n";
			break;
		case 3:
		case 4:
		case 5:
			t += "\nconfig redirect\n\toption name 'fwd" + n + "'\n\toption src z" +
			     zs + "\n\toption dest z" + zd +
			     "\n\toption proto 'tcp udp'\n\toption src_dport '" +
			     std::to_string(1024 + i % 60000) + "'\n\toption dest_ip '192.168.1." +
			     std::to_string(i % 250 + 1) + "'\n\toption target DNAT\n";
			break;
		case 6:
			t += "\nconfig nat\n\toption src z" + zs +
			     "\n\toption src_ip '10.2.0.0/16'\n"
			     "\toption snat_ip '203.0.113.1'\n\toption target SNAT\n\toption proto "
			     "all\n";
			break;
		case 7:
			t += "\nconfig include\n\toption path '/etc/fw/" + n +
			     ".sh'\n\toption reload 1\n";
			break;
		default: {
			t += "\nconfig rule\n\toption name 'rule" + n + "'\n\toption src z" + zs +
			     "\n\toption proto 'tcp'\n\toption dest_port '" +
			     std::to_string(i % 65000 + 1) + " 8000-8100'\n\toption src_ip '10.0." +
			     std::to_string(i % 250) +
			     ".0/24'\n\tlist icmp_type echo-request\n\toption limit '10/second'\n"
			     "\toption weekdays 'mon tue'\n\toption target ACCEPT\n";
			if (ipsets && i % 5 == 0)
				t += "\toption ipset 'set" + std::to_string(i % ipsets) + " src'\n";
			break;
		}
		}
	}
	return t;
}

// The configuration directory NAME under the bench's temporary directory,
// written on first use: "firewall" made by make_firewall(n), and "helpers".
std::string written_config_dir(const std::string &name, std::string (*make_firewall)(int), int n)
{
	static std::map<std::string, std::string> made;
	auto it = made.find(name);
	if (it != made.end())
		return it->second;
	if (dir.empty()) {
		char tmpl[] = "/tmp/fw3benchXXXXXX";
		dir = mkdtemp(tmpl);
	}
	std::string d = dir + "/" + name;
	if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
		abort();
	std::ofstream(d + "/firewall") << make_firewall(n);
	std::ofstream(d + "/helpers") << "config helper\n\toption name ftp\n\toption module m\n";
	made[name] = d;
	return d;
}

// Writes the configuration of N sections once per size.
std::string config_dir(int n)
{
	return written_config_dir(std::to_string(n), generate, n);
}

size_t heap_in_use()
{
	struct mallinfo2 mi = mallinfo2();
	return mi.uordblks + mi.hblkhd;
}

void set_counters(benchmark::State &state, int n, size_t held)
{
	// Shown as 1 / (sections per nanosecond): nanoseconds per section.
	state.counters["ns_per_section"] = benchmark::Counter(
	        static_cast<double>(n) / 1e9,
	        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	state.counters["heap_bytes"] = static_cast<double>(held);
	state.counters["heap_per_section"] = static_cast<double>(held) / n;
}

void BM_Reader(benchmark::State &state)
{
	int n = static_cast<int>(state.range(0));
	std::string d = config_dir(n);
	std::string path = d + "/firewall";
	auto once = [&] {
		uci_context *ctx = uci_alloc_context();
		uci_package *p = nullptr;
		if (uci_load_file(ctx, path.c_str(), "firewall", &p) != 0)
			state.SkipWithError("reader failed");
		return ctx;
	};
	for (auto _ : state)
		uci_free_context(once());
	// The heap held by a loaded package, measured outside the timing.
	size_t before = heap_in_use();
	uci_context *ctx = once();
	size_t held = heap_in_use() - before;
	uci_free_context(ctx);
	set_counters(state, n, held);
}

void BM_Load(benchmark::State &state)
{
	int n = static_cast<int>(state.range(0));
	std::string d = config_dir(n);
	std::string helpers = d + "/helpers";
	fw3_paths.confdir = d.c_str();
	fw3_paths.helpers = helpers.c_str();
	fw3_paths.targets = "/nonexistent";
	fw3_bus = nullptr;
	for (auto _ : state)
		fw3_release_config(fw3_load_config(false));
	size_t before = heap_in_use();
	struct fw3_config_state *st = fw3_load_config(false);
	size_t held = heap_in_use() - before;
	fw3_release_config(st);
	set_counters(state, n, held);
}

// A bus whose interface dump holds N interfaces net0..net(N-1), each with
// an IPv4 address and an IPv6 prefix; nothing else answers.
struct iface_bus {
	int n = 0;
	fw3_bus_ops ops = { call, this };

	static blob_attr *call(void *priv, const char *obj, const char *method, blob_attr *)
	{
		auto *self = static_cast<iface_bus *>(priv);
		if (strcmp(obj, "network.interface") || strcmp(method, "dump"))
			return nullptr;
		blob_buf b = {};
		blobmsg_buf_init(&b);
		void *arr = blobmsg_open_array(&b, "interface");
		for (int i = 0; i < self->n; i++) {
			char name[32], addr[32], pfx[48];
			snprintf(name, sizeof(name), "net%d", i);
			snprintf(addr, sizeof(addr), "10.%d.%d.1", i / 256 % 256, i % 256);
			snprintf(pfx, sizeof(pfx), "fd00:%x::", i);
			void *t = blobmsg_open_table(&b, nullptr);
			blobmsg_add_string(&b, "interface", name);
			blobmsg_add_string(&b, "proto", "static");
			void *a = blobmsg_open_array(&b, "ipv4-address");
			void *e = blobmsg_open_table(&b, nullptr);
			blobmsg_add_string(&b, "address", addr);
			blobmsg_add_u32(&b, "mask", 24);
			blobmsg_close_table(&b, e);
			blobmsg_close_array(&b, a);
			a = blobmsg_open_array(&b, "ipv6-prefix-assignment");
			e = blobmsg_open_table(&b, nullptr);
			blobmsg_add_string(&b, "address", pfx);
			blobmsg_add_u32(&b, "mask", 64);
			blobmsg_close_table(&b, e);
			blobmsg_close_array(&b, a);
			blobmsg_close_table(&b, t);
		}
		blobmsg_close_array(&b, arr);
		blob_attr *copy = blob_memdup(static_cast<blob_attr *>(b.buf));
		blob_buf_free(&b);
		return copy;
	}
};

// N zones, zone I naming the network netI.
std::string zones_config(int n)
{
	std::string t = "config defaults\n\toption input ACCEPT\n\toption output ACCEPT\n"
	                "\toption forward REJECT\n";
	for (int i = 0; i < n; i++)
		t += "\nconfig zone\n\toption name 'z" + std::to_string(i) +
		     "'\n\tlist network 'net" + std::to_string(i) +
		     "'\n\toption input ACCEPT\n\toption output ACCEPT\n"
		     "\toption forward REJECT\n";
	return t;
}

std::string zones_config_dir(int n)
{
	return written_config_dir("zones" + std::to_string(n), zones_config, n);
}

// What `fw3 state` does: load with bus data, then write the state file.
void BM_State(benchmark::State &state)
{
	int n = static_cast<int>(state.range(0));
	std::string d = zones_config_dir(n);
	std::string helpers = d + "/helpers";
	std::string statefile = d + "/state";
	fw3_paths.confdir = d.c_str();
	fw3_paths.helpers = helpers.c_str();
	fw3_paths.targets = "/nonexistent";
	iface_bus bus;
	bus.n = n;
	fw3_bus = &bus.ops;
	for (auto _ : state) {
		struct fw3_config_state *st = fw3_load_config(false);
		fw3_set_flags(st);
		if (fw3_write_state(st, statefile.c_str()))
			state.SkipWithError("state file not written");
		fw3_release_config(st);
	}
	fw3_bus = nullptr;
	state.counters["ns_per_zone"] = benchmark::Counter(
	        static_cast<double>(n) / 1e9,
	        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Hands the memory of the run before back, so that every run starts alike.
void fresh_heap(const benchmark::State &)
{
	malloc_trim(0);
}

BENCHMARK(BM_Reader)
        ->Arg(1)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Setup(fresh_heap)
        ->MinWarmUpTime(0.3);
BENCHMARK(BM_Load)
        ->Arg(1)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Setup(fresh_heap)
        ->MinWarmUpTime(0.3);
BENCHMARK(BM_State)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->Setup(fresh_heap)
        ->MinWarmUpTime(0.3);

} // namespace

int main(int argc, char **argv)
{
	// Keep freed memory in the process: otherwise every iteration of the
	// large sizes pays the kernel for fresh pages while the small ones
	// reuse warm ones, and the sizes are no longer compared alike.
	// FW3_BENCH_SYSTEM_MALLOC=1 measures with the allocator's defaults.
	if (!getenv("FW3_BENCH_SYSTEM_MALLOC")) {
		mallopt(M_TRIM_THRESHOLD, INT_MAX);
		mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest the allocator takes
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	if (!dir.empty()) {
		if (hostsys_remove_tree(dir.c_str()) != 0)
			return 1;
	}
	return 0;
}
