// The connection's socket layer: header checks, receive storage sizing,
// partial reads, descriptor passing on send, end of file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <endian.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_util.h"

using namespace ubus_test;

namespace
{

// Builds the 12 bytes that open a message: the 8-byte message header, whose sequence number and
// peer stay zero, then the attribute's id-and-length word at offset 8 in big-endian order. Nothing
// checks attr_word here, so a test can ask for lengths the library has to refuse.
std::vector<char> header(uint8_t version, uint8_t type, uint32_t attr_word)
{
	std::vector<char> h(12);
	h[0] = (char)version;
	h[1] = (char)type;
	uint32_t be = htobe32(attr_word);
	memcpy(h.data() + 8, &be, 4);
	return h;
}

TEST(ValidateHdr, VersionAndLengthLimits)
{
	struct {
		uint8_t version;
		uint32_t word;
		bool ok;
	} cases[] = {
		{ 0, 4, true },
		{ 0, 3, false }, // raw length under 4
		{ 0, 0, false },
		{ 1, 4, false },              // version
		{ 0, 1048576, true },         // exactly the limit
		{ 0, 1048573, true },         // pads to 1048576
		{ 0, 1048577, false },        // pads past the limit
		{ 0, 0x80000000u | 8, true }, // extended flag and id do not count
		{ 0, 0x7f000000u | 1048580, false },
	};
	for (auto &c : cases) {
		auto h = header(c.version, UBUS_MSG_PING, c.word);
		EXPECT_EQ(ubus_validate_hdr((const struct ubus_msghdr *)h.data()), c.ok)
		        << "version " << (int)c.version << " word " << std::hex << c.word;
	}
}

class Io : public ::testing::Test
{
      protected:
	// Counted before the next member creates the peer with its sockets. Member initialisers run in
	// declaration order, so moving this line down would spoil the comparison in TearDown.
	int fds_before = count_open_fds();
	scripted_peer *peer = new scripted_peer;
	struct ubus_context *ctx = &peer->ctx;
	static inline std::vector<size_t> seen;

	void SetUp() override
	{
		seen.clear();
		ctx->monitor_cb = [](struct ubus_context *, uint32_t, struct blob_attr *msg) {
			seen.push_back(blob_raw_len(msg));
		};
	}
	void TearDown() override
	{
		delete peer;
		EXPECT_EQ(count_open_fds(), fds_before) << "descriptor leak";
	}

	// A monitor message whose attribute has `raw` bytes.
	void send_sized(size_t raw)
	{
		// raw includes the 4-byte attribute header, so it must be at least 4. That header already
		// ends the 12 bytes from header(), hence the copy from offset 4: raw 65537 gives a
		// 65540-byte body and 65548 bytes on the wire.
		std::vector<char> body((raw + 3) & ~3u, 0);
		uint32_t be = htobe32((uint32_t)raw);
		memcpy(body.data(), &be, 4);
		auto h = header(0, UBUS_MSG_MONITOR, (uint32_t)raw);
		h.insert(h.end(), body.begin() + 4, body.end());
		// Large messages do not fit the socket buffer: write them from a
		// thread while the client reads.
		std::thread w([&] { peer->send_bytes(h); });
		// Waits up to two seconds for the first bytes, since the writer thread may not have run
		// yet when the client starts to read.
		struct pollfd p = { ctx->socket.fd, POLLIN, 0 };
		poll(&p, 1, 2000);
		ubus_handle_event(ctx);
		w.join();
	}
};

TEST_F(Io, ReceiveStorageGrowsAndShrinksAfterSeventeenSmallerNeeds)
{
	EXPECT_EQ(ctx->receive_capacity, 65536u);
	struct step {
		size_t raw;
		uint32_t capacity;
		int counter;
	};
	std::vector<step> steps = {
		{ 100, 65536, 0 },
		{ 65536, 65536, 0 },  // exactly one unit
		{ 65537, 131072, 0 }, // rounded up
		{ 300000, 327680, 0 },
	};
	for (int i = 1; i <= 16; i++)
		steps.push_back({ 64, 327680, i });
	steps.push_back({ 64, 65536, 0 }); // the 17th smaller need shrinks
	steps.push_back({ 64, 65536, 0 }); // same size: no count
	for (int i = 1; i <= 3; i++)
		steps.push_back({ 64, 65536, 0 });
	steps.push_back({ 200000, 262144, 0 });
	for (int i = 1; i <= 16; i++)
		steps.push_back({ 70000, 262144, i });
	steps.push_back({ 70000, 131072, 0 });

	for (size_t i = 0; i < steps.size(); i++) {
		send_sized(steps[i].raw);
		ASSERT_EQ(seen.size(), i + 1);
		EXPECT_EQ(seen.back(), steps[i].raw);
		EXPECT_EQ(ctx->receive_capacity, steps[i].capacity) << "step " << i;
		EXPECT_EQ(ctx->shrink_counter, steps[i].counter) << "step " << i;
	}
}

TEST_F(Io, OversizedHeaderIsRefused)
{
	auto h = header(0, UBUS_MSG_MONITOR, 1048577);
	peer->send_bytes(h);
	ubus_handle_event(ctx);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(ctx->receive_capacity, 65536u);
	EXPECT_FALSE(ctx->socket.eof);
}

TEST_F(Io, LargestMessageIsAccepted)
{
	send_sized(1048576);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(ctx->receive_capacity, 1048576u);
}

// The header is not waited for: a read that finds only part of it keeps
// what came and returns; the attribute's body is then waited for.
TEST_F(Io, PartialHeaderIsKeptBodyIsWaitedFor)
{
	std::vector<char> whole = header(0, UBUS_MSG_MONITOR, 4 + 5000);
	whole.resize(12 + 5000, 'x');
	std::vector<char> first(whole.begin(), whole.begin() + 6);
	std::vector<char> second(whole.begin() + 6, whole.begin() + 2000);
	std::vector<char> rest(whole.begin() + 2000, whole.end());
	peer->send_bytes(first);
	std::thread t([&] {
		usleep(20000);
		peer->send_bytes(second);
		usleep(10000);
		peer->send_bytes(rest);
	});
	ubus_handle_event(ctx);
	EXPECT_TRUE(seen.empty());
	EXPECT_FALSE(ctx->socket.eof);

	struct pollfd p = { ctx->socket.fd, POLLIN, 0 };
	poll(&p, 1, 2000);
	ubus_handle_event(ctx);
	t.join();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0], 5004u);
}

// Runs `fn` in a thread and gives its result, or nullopt when it has not
// returned within 5 s; then the peer's end is shut down so that a blocked
// reader sees end of file and the thread can be joined.
std::optional<int> within_five_seconds(scripted_peer *peer, std::function<int()> fn)
{
	std::packaged_task<int()> task(std::move(fn));
	auto result = task.get_future();
	std::thread t(std::move(task));
	bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
	if (!returned)
		shutdown(peer->fd, SHUT_RDWR);
	t.join();
	if (!returned)
		return std::nullopt;
	return result.get();
}

// A peer that stops after 6 bytes of a header: a synchronous call ends with
// its time-out status; when the rest comes, the message is processed whole,
// with the descriptor that came with its first bytes.
TEST_F(Io, StalledHeaderDoesNotHoldACallPastItsTimeOut)
{
	static int got_fd, status;
	got_fd = status = -1;
	struct ubus_request req;
	ASSERT_EQ(ubus_invoke_async(ctx, 0x77, "m", NULL, &req), 0);
	req.fd_cb = [](struct ubus_request *, int fd) { got_fd = fd; };
	req.complete_cb = [](struct ubus_request *, int ret) { status = ret; };
	ubus_complete_request_async(ctx, &req);

	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	blob_put_u32(&b, UBUS_ATTR_STATUS, UBUS_STATUS_METHOD_NOT_FOUND);
	blob_put_u32(&b, UBUS_ATTR_OBJID, 0x77);
	std::vector<char> whole = encode_message(UBUS_MSG_STATUS, req.seq, 0x77, b.head);
	blob_buf_free(&b);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	peer->send_bytes(std::vector<char>(whole.begin(), whole.begin() + 6), p[1]);

	auto ret = within_five_seconds(
	        peer, [&] { return ubus_invoke(ctx, 0x78, "other", NULL, NULL, NULL, 300); });
	ASSERT_TRUE(ret.has_value()) << "call still blocked 5 s later";
	EXPECT_EQ(*ret, UBUS_STATUS_TIMEOUT);
	EXPECT_EQ(status, -1);

	peer->send_bytes(std::vector<char>(whole.begin() + 6, whole.end()));
	ubus_handle_event(ctx);
	EXPECT_EQ(status, UBUS_STATUS_METHOD_NOT_FOUND);
	ASSERT_GE(got_fd, 0);
	close(got_fd);
	char c;
	EXPECT_EQ(read(p[0], &c, 1), 0) << "the passed descriptor was the pipe's write end";
	close(p[0]);
}

// Driven by the event loop, a stalled header does not hold the loop.
TEST_F(Io, StalledHeaderDoesNotHoldTheEventLoop)
{
	ASSERT_EQ(uloop_init(), 0);
	ubus_add_uloop(ctx);
	std::vector<char> whole = header(0, UBUS_MSG_MONITOR, 4 + 8);
	whole.resize(12 + 8, 'x');
	peer->send_bytes(std::vector<char>(whole.begin(), whole.begin() + 6));
	auto ret = within_five_seconds(peer, [] { return uloop_run_timeout(100); });
	ASSERT_TRUE(ret.has_value()) << "event loop still blocked 5 s later";
	EXPECT_TRUE(seen.empty());

	peer->send_bytes(std::vector<char>(whole.begin() + 6, whole.end()));
	uloop_run_timeout(100);
	EXPECT_EQ(seen, std::vector<size_t>{ 12 });
	uloop_fd_delete(&ctx->socket);
	uloop_done();
}

TEST_F(Io, EndOfFileFinishesRequestsAndReportsTheLoss)
{
	static int lost;
	lost = 0;
	ctx->connection_lost = [](struct ubus_context *) { lost++; };
	struct ubus_request req;
	ASSERT_EQ(ubus_invoke_async(ctx, 0x10, "m", NULL, &req), 0);
	static int status;
	status = -1;
	req.complete_cb = [](struct ubus_request *, int ret) { status = ret; };
	ubus_complete_request_async(ctx, &req);

	close(peer->fd);
	peer->fd = -1;
	ubus_handle_event(ctx);
	EXPECT_TRUE(ctx->socket.eof);
	EXPECT_EQ(lost, 1);
	EXPECT_EQ(status, UBUS_STATUS_CONNECTION_FAILED);

	// Sending on the dead connection fails; the descriptor is closed all the same.
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(ubus_send_message(ctx, 1, NULL, UBUS_MSG_PING, 0, p[1]), -1);
	close(p[0]);
	// A synchronous call on it ends with 10.
	EXPECT_EQ(ubus_invoke(ctx, 0x10, "m", NULL, NULL, NULL, 0), UBUS_STATUS_CONNECTION_FAILED);
}

TEST_F(Io, SendPassesTheDescriptorOnceAndClosesIt)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	std::vector<char> big(300000, 'z');
	blob_put(&b, UBUS_ATTR_DATA, big.data(), big.size());

	// 300000 bytes may exceed what the socket buffer holds, so the peer reads in a thread while
	// the send is still under way.
	std::thread reader([&] {
		scripted_peer::message m;
		ASSERT_TRUE(peer->recv(m, 2000));
		EXPECT_EQ(m.hdr.type, UBUS_MSG_DATA);
		EXPECT_EQ(m.hdr.seq, 9);
		EXPECT_EQ(m.hdr.peer, 0xabcdu);
		EXPECT_EQ(m.attr.size(), blob_pad_len(b.head));
		ASSERT_GE(m.fd, 0);
		close(m.fd);
	});
	EXPECT_EQ(ubus_send_message(ctx, 9, b.head, UBUS_MSG_DATA, 0xabcd, p[1]), 0);
	reader.join();
	char c;
	// End of file needs both write ends gone: the reader closed the copy it received, and the
	// library has to have closed p[1].
	EXPECT_EQ(read(p[0], &c, 1), 0) << "sent descriptor closed by the library";
	close(p[0]);
	blob_buf_free(&b);
}

TEST_F(Io, OversizedRequestIsRefused)
{
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	// The payload alone is as long as the limit, so the attribute headers push the message over
	// it. The refusal comes before a sequence number is used up or a byte is sent.
	std::vector<char> big(UBUS_MAX_MSGLEN, 'z');
	blob_put(&b, UBUS_ATTR_DATA, big.data(), big.size());
	struct ubus_request req;
	uint16_t seq = ctx->request_seq;
	EXPECT_EQ(ubus_start_request(ctx, &req, b.head, UBUS_MSG_INVOKE, 1), -1);
	EXPECT_EQ(ctx->request_seq, seq);
	EXPECT_TRUE(peer->quiet(5));
	blob_buf_free(&b);

	EXPECT_EQ(ubus_strerror(UBUS_STATUS_OK), std::string("Success"));
	EXPECT_EQ(ubus_strerror(UBUS_STATUS_CONNECTION_FAILED), std::string("Connection failed"));
	EXPECT_EQ(ubus_strerror(UBUS_STATUS_NO_DATA), std::string("No response"));
	EXPECT_EQ(ubus_strerror(99), std::string("Unknown error"));
	EXPECT_EQ(ubus_strerror(-1), std::string("Unknown error"));
}

TEST(NoConnection, CallsFailAtOnce)
{
	int fds_before = count_open_fds();
	struct ubus_context ctx;
	EXPECT_EQ(ubus_connect_ctx(&ctx, "/nonexistent-ubus-test-dir/ubus.sock"), -1);
	// A failed connect still has to leave the context in a defined state, because the calls below
	// and ubus_shutdown work on it.
	EXPECT_EQ(ctx.socket.fd, -1);
	uint32_t id;
	EXPECT_EQ(ubus_lookup_id(&ctx, "x", &id), UBUS_STATUS_CONNECTION_FAILED);
	EXPECT_EQ(ubus_invoke(&ctx, 5, "m", NULL, NULL, NULL, 0), UBUS_STATUS_CONNECTION_FAILED);

	// A request that could not be sent and is waited for all the same.
	struct ubus_request req;
	EXPECT_EQ(ubus_start_request(&ctx, &req, NULL, UBUS_MSG_PING, 0), -1);
	EXPECT_EQ(ubus_complete_request(&ctx, &req, 0), UBUS_STATUS_CONNECTION_FAILED);
	ubus_shutdown(&ctx);
	ubus_shutdown(&ctx); // twice is harmless
	EXPECT_EQ(count_open_fds(), fds_before);
}

} // namespace
