// Synchronous calls per second, client -> router -> object owner and back,
// with a 100-byte argument table; beside it a raw relay that carries the
// same bytes over the same three parties without parsing anything.
//
// Both routers run as threads of this process, both object owners as
// child processes.  Report: calls/s of BM_BusCall against BM_RawRelay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libubus.h>

#include "test_router.h"
#include "test_util.h"

namespace
{

using ubus_test::owner_process;
using ubus_test::router;
using ubus_test::temp_dir;

// The 100-byte argument table.
void build_args(struct blob_buf *b)
{
	blob_buf_init(b, 0);
	blobmsg_add_string(b, "name", "lan");
	blobmsg_add_u32(b, "metric", 10);
	std::string pad(100 - blob_len(b->head) - 16, 'x');
	blobmsg_add_string(b, "pad", pad.c_str());
}

int echo(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
         struct blob_attr *)
{
	return 0;
}

const struct ubus_method methods[] = { UBUS_METHOD_NOARG("echo", echo) };
struct ubus_object_type type = UBUS_OBJECT_TYPE("bench", methods);
struct ubus_object obj;

void publish(struct ubus_context *ctx)
{
	obj.name = "bench.echo";
	obj.type = &type;
	obj.methods = methods;
	obj.n_methods = ARRAY_SIZE(methods);
	if (ubus_add_object(ctx, &obj))
		_exit(4);
}

// ---- raw relay ---------------------------------------------------------------

bool write_all(int fd, const char *p, size_t n)
{
	while (n) {
		ssize_t w = write(fd, p, n);
		if (w <= 0)
			return false;
		p += w;
		n -= (size_t)w;
	}
	return true;
}

bool read_all(int fd, char *p, size_t n)
{
	while (n) {
		ssize_t r = read(fd, p, n);
		if (r <= 0)
			return false;
		p += r;
		n -= (size_t)r;
	}
	return true;
}

// Copies whatever arrives on one side to the other, both ways.
void relay(int a, int b, int stop)
{
	std::vector<char> buf(65536);
	struct pollfd p[3] = { { a, POLLIN, 0 }, { b, POLLIN, 0 }, { stop, POLLIN, 0 } };
	for (;;) {
		if (poll(p, 3, -1) < 0)
			return;
		if (p[2].revents)
			return;
		for (int i = 0; i < 2; i++) {
			if (!p[i].revents)
				continue;
			ssize_t r = read(p[i].fd, buf.data(), buf.size());
			if (r <= 0 || !write_all(p[1 - i].fd, buf.data(), (size_t)r))
				return;
		}
	}
}

// Client, router thread and owner child of the bus.
struct bus_setup {
	temp_dir dir;
	router r;
	std::unique_ptr<owner_process> owner;
	struct ubus_context *ctx = nullptr;
	uint32_t id = 0;
	struct blob_buf args = {};

	bool start()
	{
		if (r.start(dir.file("ubus.sock")))
			return false;
		owner = std::make_unique<owner_process>(r.path(), publish);
		ctx = ubus_connect(r.path().c_str());
		build_args(&args);
		return ctx && !ubus_lookup_id(ctx, "bench.echo", &id);
	}
	bool call() { return ubus_invoke(ctx, id, "echo", args.head, NULL, NULL, 5000) == 0; }
	~bus_setup()
	{
		blob_buf_free(&args);
		ubus_free(ctx);
		owner.reset();
		r.stop();
	}
};

// Client, relay thread and owner child carrying the same bytes unparsed.
struct raw_setup {
	std::vector<char> call_bytes, answer_bytes, in;
	int cs[2] = { -1, -1 }, os[2] = { -1, -1 }, stop[2] = { -1, -1 };
	pid_t pid = -1;
	std::thread t;

	bool start()
	{
		// The bytes of one call and of its answer, as the bus carries them.
		struct blob_buf args = {}, call = {}, answer = {};
		build_args(&args);
		blob_buf_init(&call, 0);
		blob_put_int32(&call, UBUS_ATTR_OBJID, 0x1234);
		blob_put_string(&call, UBUS_ATTR_METHOD, "echo");
		blob_put(&call, UBUS_ATTR_DATA, blob_data(args.head), blob_len(args.head));
		blob_buf_init(&answer, 0);
		blob_put_int32(&answer, UBUS_ATTR_STATUS, 0);
		blob_put_int32(&answer, UBUS_ATTR_OBJID, 0x1234);
		call_bytes = ubus_test::encode_message(UBUS_MSG_INVOKE, 1, 0x1234, call.head);
		answer_bytes = ubus_test::encode_message(UBUS_MSG_STATUS, 1, 0x1234, answer.head);
		in.resize(answer_bytes.size());
		blob_buf_free(&args);
		blob_buf_free(&call);
		blob_buf_free(&answer);

		if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cs) ||
		    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, os) || pipe(stop))
			return false;
		pid = fork();
		if (pid == 0) {
			// The owner: reads one call, writes one answer.
			std::vector<char> buf(call_bytes.size());
			while (read_all(os[1], buf.data(), buf.size()) &&
			       write_all(os[1], answer_bytes.data(), answer_bytes.size())) {
			}
			_exit(0);
		}
		close(os[1]);
		os[1] = -1;
		t = std::thread(relay, cs[1], os[0], stop[0]);
		return true;
	}
	bool call()
	{
		return write_all(cs[0], call_bytes.data(), call_bytes.size()) &&
		       read_all(cs[0], in.data(), in.size());
	}
	~raw_setup()
	{
		if (t.joinable()) {
			if (write(stop[1], "x", 1) != 1) {
			}
			t.join();
		}
		for (int fd : { cs[0], cs[1], os[0], os[1], stop[0], stop[1] })
			if (fd >= 0)
				close(fd);
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
};

template <class Setup> void run_alone(benchmark::State &state)
{
	Setup s;
	if (!s.start()) {
		state.SkipWithError("set-up failed");
		return;
	}
	for (auto _ : state) {
		if (!s.call()) {
			state.SkipWithError("call failed");
			break;
		}
	}
	state.counters["calls/s"] =
	        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_RawRelay(benchmark::State &state)
{
	run_alone<raw_setup>(state);
}

void BM_BusCall(benchmark::State &state)
{
	run_alone<bus_setup>(state);
}

// Both in alternation, so that both see the same machine load; `ratio` is
// the bus's call rate divided by the raw relay's.
void BM_BusAgainstRaw(benchmark::State &state)
{
	bus_setup bus;
	raw_setup raw;
	if (!bus.start() || !raw.start()) {
		state.SkipWithError("set-up failed");
		return;
	}
	using clock = std::chrono::steady_clock;
	clock::duration bus_time{}, raw_time{};
	for (auto _ : state) {
		auto t0 = clock::now();
		bool ok = raw.call();
		auto t1 = clock::now();
		ok = ok && bus.call();
		auto t2 = clock::now();
		if (!ok) {
			state.SkipWithError("call failed");
			break;
		}
		raw_time += t1 - t0;
		bus_time += t2 - t1;
	}
	double n = (double)state.iterations();
	double bus_s = std::chrono::duration<double>(bus_time).count();
	double raw_s = std::chrono::duration<double>(raw_time).count();
	if (bus_s > 0 && raw_s > 0) {
		state.counters["bus_calls/s"] = n / bus_s;
		state.counters["raw_calls/s"] = n / raw_s;
		state.counters["ratio"] = raw_s / bus_s;
	}
	state.counters["call_bytes"] = (double)raw.call_bytes.size();
}

BENCHMARK(BM_RawRelay)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BusCall)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BusAgainstRaw)->UseRealTime()->MinTime(4.0);

} // namespace

BENCHMARK_MAIN();
