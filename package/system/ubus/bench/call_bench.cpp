// Synchronous calls per second, client -> router -> object owner and back,
// with a 100-byte argument table; beside it a raw relay that carries the
// same bytes over the same three parties without parsing anything.
//
// Both routers run as threads of this process, both object owners as
// child processes.  Report: calls/s of BM_BusCall against BM_RawRelay.
#include <benchmark/benchmark.h>

#include <csignal>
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

namespace {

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

void BM_BusCall(benchmark::State &state)
{
	temp_dir dir;
	router r;
	if (r.start(dir.file("ubus.sock"))) {
		state.SkipWithError("router");
		return;
	}
	owner_process owner(r.path(), publish);
	struct ubus_context *ctx = ubus_connect(r.path().c_str());
	uint32_t id = 0;
	if (!ctx || ubus_lookup_id(ctx, "bench.echo", &id)) {
		state.SkipWithError("connect");
		return;
	}
	struct blob_buf args = {};
	build_args(&args);
	state.counters["arg_bytes"] = (double)blob_len(args.head);

	for (auto _ : state) {
		if (ubus_invoke(ctx, id, "echo", args.head, NULL, NULL, 5000)) {
			state.SkipWithError("call failed");
			break;
		}
	}
	state.counters["calls/s"] = benchmark::Counter((double)state.iterations(),
						       benchmark::Counter::kIsRate);
	blob_buf_free(&args);
	ubus_free(ctx);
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

void BM_RawRelay(benchmark::State &state)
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
	std::vector<char> call_bytes = ubus_test::encode_message(UBUS_MSG_INVOKE, 1, 0x1234, call.head);
	std::vector<char> answer_bytes = ubus_test::encode_message(UBUS_MSG_STATUS, 1, 0x1234, answer.head);

	int cs[2], os[2], stop[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, cs) || socketpair(AF_UNIX, SOCK_STREAM, 0, os) ||
	    pipe(stop)) {
		state.SkipWithError("sockets");
		return;
	}
	pid_t pid = fork();
	if (pid == 0) {
		// The owner: reads one call, writes one answer.
		close(cs[0]);
		close(cs[1]);
		close(os[0]);
		std::vector<char> in(call_bytes.size());
		while (read_all(os[1], in.data(), in.size()) &&
		       write_all(os[1], answer_bytes.data(), answer_bytes.size())) {
		}
		_exit(0);
	}
	close(os[1]);
	std::thread t(relay, cs[1], os[0], stop[0]);

	std::vector<char> in(answer_bytes.size());
	for (auto _ : state) {
		if (!write_all(cs[0], call_bytes.data(), call_bytes.size()) ||
		    !read_all(cs[0], in.data(), in.size())) {
			state.SkipWithError("relay");
			break;
		}
	}
	state.counters["calls/s"] = benchmark::Counter((double)state.iterations(),
						       benchmark::Counter::kIsRate);
	state.counters["call_bytes"] = (double)call_bytes.size();

	if (write(stop[1], "x", 1) != 1) {
	}
	t.join();
	close(cs[0]);
	close(cs[1]);
	close(os[0]);
	close(stop[0]);
	close(stop[1]);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	blob_buf_free(&args);
	blob_buf_free(&call);
	blob_buf_free(&answer);
}

BENCHMARK(BM_RawRelay)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BusCall)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
