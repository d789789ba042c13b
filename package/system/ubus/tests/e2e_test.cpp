// End-to-end behaviour of the client library through the test router:
// calls, replies, deferred answers, descriptor passing, notifications,
// events, monitoring, nested synchronous calls and connection loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_router.h"
#include "test_util.h"

using namespace ubus_test;

namespace
{

// ---- the object a child process publishes --------------------------------

struct ubus_context *owner_ctx;
struct uloop_timeout defer_timer;
// Room for a single deferred call: the next defer or hang overwrites it.
struct ubus_request_data deferred_req;

int echo(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
         const char *, struct blob_attr *msg)
{
	// Copies the arguments one by one into a new buffer, so the reply carries the same members as
	// the call. The large message test relies on this to compare whole texts.
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	struct blob_attr *cur;
	size_t rem;
	blob_for_each_attr(cur, msg, rem) blobmsg_add_blob(&b, cur);
	ubus_send_reply(ctx, req, b.head);
	blob_buf_free(&b);
	return 0;
}

int fail(struct ubus_context *, struct ubus_object *, struct ubus_request_data *, const char *,
         struct blob_attr *)
{
	return UBUS_STATUS_PERMISSION_DENIED;
}

void deferred_done(struct uloop_timeout *)
{
	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "late", "yes");
	// The data must go out before the request is completed, because the final status ends the
	// caller's wait. The caller thus sees both a reply and a nonzero status.
	ubus_send_reply(owner_ctx, &deferred_req, b.head);
	blob_buf_free(&b);
	ubus_complete_deferred_request(owner_ctx, &deferred_req, UBUS_STATUS_NOT_SUPPORTED);
}

int defer(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
          const char *, struct blob_attr *)
{
	// Once the request is deferred, the 0 returned below is not the caller's status; deferred_done
	// supplies that about 5 ms later from the child's event loop.
	ubus_defer_request(ctx, req, &deferred_req);
	defer_timer.cb = deferred_done;
	uloop_timeout_set(&defer_timer, 5);
	return 0;
}

int hang(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
         const char *, struct blob_attr *)
{
	// Nothing completes this request, so the caller waits until its timeout or the loss of the
	// connection.
	ubus_defer_request(ctx, req, &deferred_req);
	return 0;
}

int fd_in(struct ubus_context *, struct ubus_object *, struct ubus_request_data *req, const char *,
          struct blob_attr *)
{
	// Taking the descriptor makes this handler responsible for closing it.
	int fd = ubus_request_get_caller_fd(req);
	if (fd < 0)
		return UBUS_STATUS_INVALID_ARGUMENT;
	bool ok = write(fd, "ping", 4) == 4;
	close(fd);
	return ok ? 0 : UBUS_STATUS_UNKNOWN_ERROR;
}

int fd_out(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
           const char *, struct blob_attr *)
{
	int p[2];
	if (pipe(p) < 0)
		return UBUS_STATUS_UNKNOWN_ERROR;
	// Four bytes fit in the pipe's buffer, so the write doesn't block and the data can still be
	// read after the write end is closed.
	if (write(p[1], "pong", 4) != 4)
		return UBUS_STATUS_UNKNOWN_ERROR;
	close(p[1]);
	// The read end is handed to the request and is not closed here.
	ubus_request_set_fd(ctx, req, p[0]);
	return 0;
}

void copy_reply(struct ubus_request *req, int, struct blob_attr *msg)
{
	// The caller passes an initialised buffer as priv; members of several replies would pile up in
	// it.
	auto *b = (struct blob_buf *)req->priv;
	struct blob_attr *cur;
	size_t rem;
	blob_for_each_attr(cur, msg, rem) blobmsg_add_blob(b, cur);
}

// Calls the router's own object on the same connection while handling a call.
int nested(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
           const char *, struct blob_attr *)
{
	uint32_t id;
	struct blob_buf b = {};
	int ret = ubus_lookup_id(ctx, "test.hosted", &id);
	if (ret)
		return ret;
	// copy_reply fills this buffer while ubus_invoke waits, so it has to be initialised before the
	// call. The early return above leaves nothing to free.
	blob_buf_init(&b, 0);
	ret = ubus_invoke(ctx, id, "get", NULL, copy_reply, &b, 1000);
	// Answers the outer request, which stays open while the inner lookup and call run on the same
	// connection.
	if (!ret)
		ubus_send_reply(ctx, req, b.head);
	blob_buf_free(&b);
	return ret;
}

const struct blobmsg_policy echo_policy[] = { { "text", BLOBMSG_TYPE_STRING } };

// There is no "missing" entry, which the case expecting UBUS_STATUS_METHOD_NOT_FOUND depends on.
const struct ubus_method owner_methods[] = {
	UBUS_METHOD("echo", echo, echo_policy), UBUS_METHOD_NOARG("fail", fail),
	UBUS_METHOD_NOARG("defer", defer),      UBUS_METHOD_NOARG("hang", hang),
	UBUS_METHOD_NOARG("fd_in", fd_in),      UBUS_METHOD_NOARG("fd_out", fd_out),
	UBUS_METHOD_NOARG("nested", nested),
};

// Its id starts at 0, so the first ubus_add_object sends the full signature that the lookup test
// inspects.
struct ubus_object_type owner_type = UBUS_OBJECT_TYPE("test.owner", owner_methods);
struct ubus_object owner_obj;

void publish_owner(struct ubus_context *ctx)
{
	owner_ctx = ctx;
	owner_obj.name = "test.owner";
	owner_obj.type = &owner_type;
	owner_obj.methods = owner_methods;
	owner_obj.n_methods = ARRAY_SIZE(owner_methods);
	// _exit skips the exit handlers and buffered output the child inherited from the test program.
	// The code 4 differs from the 5 used by subscribe_to_notifier.
	if (ubus_add_object(ctx, &owner_obj))
		_exit(4);
}

// ---- fixture -------------------------------------------------------------

class E2E : public ::testing::Test
{
      protected:
	// Declared before the router so that it is destroyed after it, keeping the socket's directory
	// in place until the router is gone.
	temp_dir dir;
	router r;
	int fds_before = 0;
	struct ubus_context *ctx = nullptr;

	void SetUp() override
	{
		// Counted before the router and the client open anything, so TearDown can expect exactly
		// the same number.
		fds_before = count_open_fds();
		r.add_object("test.hosted",
		             {
		                     { "get",
		                       [](struct blob_attr *, struct blob_buf *reply) {
			                       blobmsg_add_string(reply, "from", "router");
			                       return 0;
		                       } },
		             });
		ASSERT_EQ(r.start(dir.file("ubus.sock")), 0);
		ctx = ubus_connect(r.path().c_str());
		ASSERT_NE(ctx, nullptr);
	}

	void TearDown() override
	{
		// Accepts the null pointer left by a test that freed its own context. Both ends must be
		// closed before the descriptors are counted.
		ubus_free(ctx);
		r.stop();
		EXPECT_EQ(count_open_fds(), fds_before) << "descriptor leak";
	}

	uint32_t lookup(const char *path)
	{
		// A failed lookup is recorded without stopping the test, and the caller gets 0. Tests that
		// can't go on with 0 must check for it.
		uint32_t id = 0;
		EXPECT_EQ(ubus_lookup_id(ctx, path, &id), 0) << path;
		return id;
	}
};

std::string string_member(struct blob_attr *table_payload_attr, const char *name)
{
	struct blob_attr *cur;
	size_t rem;
	// A member with the right name but another type is passed over. The result is empty both for a
	// missing member and for an empty string.
	blob_for_each_attr(cur, table_payload_attr,
	                   rem) if (!strcmp(blobmsg_name(cur), name) &&
	                            blobmsg_type(cur) ==
	                                    BLOBMSG_TYPE_STRING) return blobmsg_get_string(cur);
	return "";
}

struct reply_log {
	// One entry per reply, so the size also tells how many replies came.
	std::vector<std::string> texts;
};

void log_text(struct ubus_request *req, int, struct blob_attr *msg)
{
	auto *log = (reply_log *)req->priv;
	// Tries the member names used by echo, defer and the router's own object in turn. A reply with
	// none of them is still logged, as an empty string, so the count stays right.
	std::string t = string_member(msg, "text");
	if (t.empty())
		t = string_member(msg, "late");
	if (t.empty())
		t = string_member(msg, "from");
	log->texts.push_back(t);
}

TEST_F(E2E, ConnectGetsAnIdAndMissingSocketFails)
{
	EXPECT_NE(ctx->local_id, 0u);
	EXPECT_EQ(ubus_connect(dir.file("missing.sock").c_str()), nullptr);
	// 200 characters don't fit in the path field of a Unix socket address, which holds 108 bytes
	// on Linux, so connecting must fail rather than use a shortened path.
	std::string long_path(200, 'x');
	EXPECT_EQ(ubus_connect(long_path.c_str()), nullptr);
}

TEST_F(E2E, CallsThroughTheRouter)
{
	owner_process owner(r.path(), publish_owner);
	uint32_t id = lookup("test.owner");
	ASSERT_NE(id, 0u);

	// Status and data are checked apart: defer delivers "yes" and still ends with an error, while
	// fail and missing deliver no data at all.
	struct {
		const char *method;
		int status;
		std::vector<std::string> replies;
	} cases[] = {
		{ "echo", 0, { "hello" } },
		{ "fail", UBUS_STATUS_PERMISSION_DENIED, {} },
		{ "defer", UBUS_STATUS_NOT_SUPPORTED, { "yes" } },
		{ "nested", 0, { "router" } },
		{ "missing", UBUS_STATUS_METHOD_NOT_FOUND, {} },
	};
	for (auto &c : cases) {
		struct blob_buf b = {};
		blob_buf_init(&b, 0);
		blobmsg_add_string(&b, "text", "hello");
		// A fresh log for each case keeps replies from being counted twice.
		reply_log log;
		EXPECT_EQ(ubus_invoke(ctx, id, c.method, b.head, log_text, &log, 2000), c.status)
		        << c.method;
		EXPECT_EQ(log.texts, c.replies) << c.method;
		blob_buf_free(&b);
	}

	// No object has this id, so the error has to come from the router and not from a handler.
	EXPECT_EQ(ubus_invoke(ctx, 0x7fff0000, "echo", NULL, NULL, NULL, 2000),
	          UBUS_STATUS_NOT_FOUND);
}

// Messages far larger than the socket buffers, both ways, in a row.
TEST_F(E2E, LargeMessagesCrossTheRouter)
{
	owner_process owner(r.path(), publish_owner);
	uint32_t id = lookup("test.owner");

	// 70000 already exceeds the initial 65536 byte receive buffer, so the buffer has to grow. The
	// 10 at the end checks that a short message still works after the long ones.
	for (size_t len : { (size_t)70000, (size_t)500000, (size_t)900000, (size_t)10 }) {
		std::string text(len, 'q');
		// One different character in the middle, at index 35000 for the first length, reveals
		// content that was shifted or repeated even if the length is right.
		text[len / 2] = 'm';
		struct blob_buf b = {};
		blob_buf_init(&b, 0);
		blobmsg_add_string(&b, "text", text.c_str());
		reply_log log;
		EXPECT_EQ(ubus_invoke(ctx, id, "echo", b.head, log_text, &log, 5000), 0) << len;
		ASSERT_EQ(log.texts.size(), 1u) << len;
		// Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
		EXPECT_TRUE(log.texts[0] == text) << len;
		blob_buf_free(&b);
	}
	// The limit is 16 times the initial 65536 bytes and leaves room for the 900000 character
	// reply.
	EXPECT_LE(ctx->receive_capacity, 1048576u);
}

TEST_F(E2E, LookupReportsPathsTypesAndSignatures)
{
	owner_process owner(r.path(), publish_owner);

	struct found {
		std::vector<std::string> paths;
		bool echo_signed = false;
	} f;
	// Runs once per matching object. It copies the path because the string belongs to the message
	// being handled.
	auto cb = [](struct ubus_context *, struct ubus_object_data *o, void *priv) {
		auto *f = (found *)priv;
		f->paths.push_back(o->path);
		if (!strcmp(o->path, "test.owner") && o->signature) {
			struct blob_attr *cur;
			size_t rem;
			blob_for_each_attr(cur, o->signature,
			                   rem) if (!strcmp(blobmsg_name(cur), "echo"))
			        f->echo_signed = o->type_id != 0;
		}
	};
	EXPECT_EQ(ubus_lookup(ctx, "test.*", cb, &f), 0);
	// The comparison includes the order in which the router reports the two objects.
	EXPECT_EQ(f.paths, (std::vector<std::string>{ "test.hosted", "test.owner" }));
	EXPECT_TRUE(f.echo_signed);

	uint32_t id;
	EXPECT_EQ(ubus_lookup_id(ctx, "no.such.object", &id), UBUS_STATUS_NOT_FOUND);
}

TEST_F(E2E, DescriptorsPassBothWays)
{
	owner_process owner(r.path(), publish_owner);
	uint32_t id = lookup("test.owner");

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// The write end now belongs to the call, so only p[0] is closed below; closing p[1] here as
	// well could hit a descriptor reused by something else.
	EXPECT_EQ(ubus_invoke_fd(ctx, id, "fd_in", NULL, NULL, NULL, 2000, p[1]), 0);
	// Zeroed and longer than the four bytes read, so the text is terminated for EXPECT_STREQ.
	char buf[8] = {};
	EXPECT_EQ(read(p[0], buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "ping");
	close(p[0]);

	struct ubus_request req;
	ASSERT_EQ(ubus_invoke_async(ctx, id, "fd_out", NULL, &req), 0);
	// A lambda without captures is needed to convert to the C callback type, so the result goes
	// through a static. It is reset by hand because a static keeps its value when the test is
	// repeated.
	static int got_fd;
	got_fd = -1;
	// Must be installed before ubus_complete_request, which is where the reply and its descriptor
	// are handled.
	req.fd_cb = [](struct ubus_request *, int fd) { got_fd = fd; };
	EXPECT_EQ(ubus_complete_request(ctx, &req, 2000), 0);
	ASSERT_GE(got_fd, 0);
	memset(buf, 0, sizeof(buf));
	EXPECT_EQ(read(got_fd, buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "pong");
	// The received descriptor belongs to the test; leaving it open would trip the count in
	// TearDown.
	close(got_fd);
}

TEST_F(E2E, ConnectionLossFinishesRequests)
{
	owner_process owner(r.path(), publish_owner);
	uint32_t id = lookup("test.owner");

	static int lost;
	lost = 0;
	// Replaces the default handler with one that only counts.
	ctx->connection_lost = [](struct ubus_context *) { lost++; };

	// An asynchronous request is outstanding while a synchronous one waits
	// for an answer that never comes.
	struct ubus_request async_req;
	static int async_status;
	async_status = -1;
	ASSERT_EQ(ubus_invoke_async(ctx, id, "hang", NULL, &async_req), 0);
	// Set before the request is handed over for asynchronous completion, so that its end can't be
	// missed.
	async_req.complete_cb = [](struct ubus_request *, int ret) { async_status = ret; };
	ubus_complete_request_async(ctx, &async_req);

	// The router goes away while both wait.
	std::thread killer([&] {
		// 200 ms give the synchronous call below time to be sent and to start waiting.
		usleep(200000);
		r.stop();
	});
	// The 5000 ms timeout lies far beyond the stop at 200 ms, so a connection loss that went
	// unnoticed would show up as a different status.
	EXPECT_EQ(ubus_invoke(ctx, id, "hang", NULL, NULL, NULL, 5000),
	          UBUS_STATUS_CONNECTION_FAILED);
	// Joined before the checks, so TearDown never stops the router while the thread is still doing
	// so.
	killer.join();
	EXPECT_EQ(async_status, UBUS_STATUS_CONNECTION_FAILED);
	EXPECT_GE(lost, 1);
	// Both requests live on this stack frame, so none may remain linked in the context when the
	// test returns.
	EXPECT_TRUE(list_empty(&ctx->requests));
}

// ---- notifications ---------------------------------------------------------

struct ubus_subscriber child_sub;
// Set by the test just before it starts a child, which keeps the value it had at that moment. That
// is how two children running the same code answer differently.
int child_status;

void subscribe_to_notifier(struct ubus_context *ctx)
{
	uint32_t id;
	child_sub.cb = [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	                  const char *method, struct blob_attr *msg) -> int {
		// Answer with the status we were told, only for the expected call.
		struct blob_attr *cur;
		size_t rem;
		bool have = false;
		// Set if any member is called "n", whatever its position.
		blob_for_each_attr(cur, msg, rem) have |= !strcmp(blobmsg_name(cur), "n");
		// The wrong method or a missing "n" gives a different status, so getting the expected
		// codes back also proves that name and payload arrived.
		return strcmp(method, "ev") == 0 && have ? child_status
		                                         : UBUS_STATUS_INVALID_COMMAND;
	};
	// The order matters: registering gives child_sub the id that ubus_subscribe sends, and the
	// lookup supplies the target. The first failure ends the child.
	if (ubus_register_subscriber(ctx, &child_sub) ||
	    ubus_lookup_id(ctx, "test.notifier", &id) || ubus_subscribe(ctx, &child_sub, id))
		_exit(5);
}

TEST_F(E2E, NotificationsReachSubscribersAndTheirStatusesComeBack)
{
	// Static because the context's object tree still points to it after the test body returns,
	// until TearDown frees the context.
	static struct ubus_object notifier;
	static int presence_calls;
	presence_calls = 0;
	notifier = {};
	notifier.name = "test.notifier";
	notifier.subscribe_cb = [](struct ubus_context *, struct ubus_object *) {
		presence_calls++;
	};
	ASSERT_EQ(ubus_add_object(ctx, &notifier), 0);

	// Without subscribers the notification finishes at once.
	EXPECT_EQ(ubus_notify(ctx, &notifier, "ev", NULL, 1000), 0);

	std::optional<owner_process> a, b;
	// Two distinct codes, so the answers can be told apart in the list of statuses.
	child_status = 6;
	a.emplace(r.path(), subscribe_to_notifier);
	child_status = 8;
	b.emplace(r.path(), subscribe_to_notifier);

	// The router reports the first subscriber.
	for (int i = 0; i < 50 && !notifier.has_subscribers; i++)
		ubus_poll_data(ctx, 20);
	// The polling above gives up after 50 rounds of 20 ms, about one second, so a missing report
	// fails here and doesn't hang the test.
	EXPECT_TRUE(notifier.has_subscribers);
	// Two subscribers but one call: the callback reports the change from none to some, not each
	// arrival.
	EXPECT_EQ(presence_calls, 1);

	static std::vector<int> statuses;
	static int completed;
	statuses.clear();
	completed = 0;
	struct ubus_notify_request nreq;
	memset(&nreq, 0, sizeof(nreq));
	struct blob_buf msg = {};
	blob_buf_init(&msg, 0);
	blobmsg_add_u32(&msg, "n", 1);
	ASSERT_EQ(ubus_notify_async(ctx, &notifier, "ev", msg.head, &nreq), 0);
	nreq.status_cb = [](struct ubus_notify_request *, int idx, int ret) {
		EXPECT_GE(idx, 1);
		statuses.push_back(ret);
	};
	nreq.complete_cb = [](struct ubus_notify_request *, int, int) { completed++; };
	// Waits on the request embedded in the notification, until both subscribers have answered or
	// 2000 ms have passed.
	EXPECT_EQ(ubus_complete_request(ctx, &nreq.req, 2000), 0);
	// The subscribers are separate processes and may answer in either order.
	std::sort(statuses.begin(), statuses.end());
	EXPECT_EQ(statuses, (std::vector<int>{ 6, 8 }));
	EXPECT_EQ(completed, 1);

	// Without answers wanted nothing is waited for.
	EXPECT_EQ(ubus_notify(ctx, &notifier, "ev", msg.head, -1), 0);
	blob_buf_free(&msg);

	// Both subscribers go away: the router reports no subscribers.
	a.reset();
	b.reset();
	for (int i = 0; i < 50 && notifier.has_subscribers; i++)
		ubus_poll_data(ctx, 20);
	EXPECT_FALSE(notifier.has_subscribers);
	// The second call comes when the last subscriber is gone; the first departure alone causes
	// none.
	EXPECT_EQ(presence_calls, 2);
}

// ---- subscriptions within one connection -----------------------------------

TEST_F(E2E, SubscriptionNewsArriveAfterTheCallsThatCausedThem)
{
	// The callbacks can't capture, so what they share is static and is reset at the start of each
	// run.
	static struct ubus_object watched;
	static struct ubus_subscriber sub;
	static std::vector<std::string> log;
	log.clear();
	watched = {};
	sub = {};
	watched.name = "test.watched";
	watched.subscribe_cb = [](struct ubus_context *, struct ubus_object *o) {
		log.push_back(o->has_subscribers ? "active" : "inactive");
	};
	static uint32_t removed_id;
	removed_id = 0;
	sub.remove_cb = [](struct ubus_context *, struct ubus_subscriber *, uint32_t id) {
		log.push_back("removed");
		removed_id = id;
	};
	ASSERT_EQ(ubus_add_object(ctx, &watched), 0);
	ASSERT_EQ(ubus_register_subscriber(ctx, &sub), 0);

	// The router's notify for the watched object arrives during the
	// synchronous subscribe and runs when it is over.
	EXPECT_EQ(ubus_subscribe(ctx, &sub, watched.id), 0);
	EXPECT_EQ(log, (std::vector<std::string>{ "active" }));
	// Dropping the only subscriber turns the object inactive again, in the same order: first the
	// call, then the news.
	EXPECT_EQ(ubus_unsubscribe(ctx, &sub, watched.id), 0);
	EXPECT_EQ(log, (std::vector<std::string>{ "active", "inactive" }));

	EXPECT_EQ(ubus_subscribe(ctx, &sub, watched.id), 0);
	// Saved because ubus_remove_object sets watched.id to 0, while remove_cb reports the id the
	// object had.
	uint32_t old_id = watched.id;
	EXPECT_EQ(ubus_remove_object(ctx, &watched), 0);
	EXPECT_EQ(watched.id, 0u);
	// Removing the watched object tells the subscriber "removed" but doesn't add another
	// "inactive" for the object itself.
	EXPECT_EQ(log, (std::vector<std::string>{ "active", "inactive", "active", "removed" }));
	EXPECT_EQ(removed_id, old_id);

	EXPECT_EQ(ubus_subscribe(ctx, &sub, 0x7ffffff0), UBUS_STATUS_NOT_FOUND);
	// The object is no longer in the context's tree, so this is refused locally without asking the
	// router.
	EXPECT_EQ(ubus_remove_object(ctx, &watched), UBUS_STATUS_INVALID_ARGUMENT);
	EXPECT_EQ(ubus_unregister_subscriber(ctx, &sub), 0);
}

// ---- events ----------------------------------------------------------------

struct event_log {
	// The two vectors run in parallel: entry i of both describes the same event.
	std::vector<std::string> ids;
	std::vector<std::string> values;
};
event_log events_seen;

void on_event(struct ubus_context *, struct ubus_event_handler *, const char *type,
              struct blob_attr *msg)
{
	events_seen.ids.push_back(type);
	events_seen.values.push_back(string_member(msg, "v"));
}

TEST_F(E2E, EventsByPatternWithAndWithoutTheEventLoop)
{
	events_seen = {};
	// A local object, so it has to be unregistered before the test returns, while the context
	// still points to it.
	struct ubus_event_handler ev = {};
	ev.cb = on_event;
	ASSERT_EQ(ubus_register_event_handler(ctx, &ev, "test.*"), 0);

	struct blob_buf b = {};
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "v", "1");
	// Not driven by the event loop: the handler runs at the end of the
	// synchronous send.
	EXPECT_EQ(ubus_send_event(ctx, "test.one", b.head), 0);
	// Doesn't match "test.*", so only the first event may show up in the log.
	EXPECT_EQ(ubus_send_event(ctx, "other.two", b.head), 0);
	EXPECT_EQ(events_seen.ids, (std::vector<std::string>{ "test.one" }));
	EXPECT_EQ(events_seen.values, (std::vector<std::string>{ "1" }));

	// Driven by the event loop: it runs from the loop 1 ms later.
	ASSERT_EQ(uloop_init(), 0);
	// From here on the handler is left to the loop, which is why the log is still empty right
	// after the next send.
	ubus_add_uloop(ctx);
	events_seen = {};
	EXPECT_EQ(ubus_send_event(ctx, "test.three", b.head), 0);
	EXPECT_TRUE(events_seen.ids.empty());
	// 50 ms leave ample room for the 1 ms delay before the handler runs.
	uloop_run_timeout(50);
	EXPECT_EQ(events_seen.ids, (std::vector<std::string>{ "test.three" }));
	blob_buf_free(&b);

	EXPECT_EQ(ubus_unregister_event_handler(ctx, &ev), 0);
	// Freed here and not in TearDown because the shutdown takes the socket out of the loop, which
	// must happen before uloop_done.
	ubus_free(ctx);
	// Keeps TearDown from freeing the context a second time.
	ctx = nullptr;
	uloop_done();
}

// ---- monitoring --------------------------------------------------------------

TEST_F(E2E, MonitorSeesTheTrafficOfACall)
{
	struct copy {
		uint32_t seq;
		int type;
		bool send;
	};
	static std::vector<copy> copies;
	copies.clear();
	ctx->monitor_cb = [](struct ubus_context *, uint32_t seq, struct blob_attr *msg) {
		struct blob_attr *cur;
		size_t rem;
		// A type of -1 marks a copy without a type attribute, so it can't be mistaken for a real
		// message.
		copy c = { seq, -1, false };
		blob_for_each_attr(cur, msg, rem)
		{
			if (blob_id(cur) == UBUS_MONITOR_TYPE)
				c.type = (int)blob_get_u32(cur);
			if (blob_id(cur) == UBUS_MONITOR_SEND)
				c.send = blob_get_u8(cur);
		}
		copies.push_back(c);
	};
	ASSERT_EQ(ubus_monitor_start(ctx), 0);
	uint32_t id = lookup("test.hosted");
	struct ubus_request req;
	ASSERT_EQ(ubus_invoke_async(ctx, id, "get", NULL, &req), 0);
	// Kept so that the copies of this call can be picked out from those of the lookup and the
	// monitor calls.
	uint16_t seq = req.seq;
	EXPECT_EQ(ubus_complete_request(ctx, &req, 1000), 0);
	ASSERT_EQ(ubus_monitor_stop(ctx), 0);

	bool saw_invoke = false, saw_status = false;
	for (auto &c : copies) {
		if (c.seq != seq)
			continue;
		// The direction is seen from the router: the invoke reaches it, so send is false, while
		// the status leaves it, so send is true.
		saw_invoke |= c.type == UBUS_MSG_INVOKE && !c.send;
		saw_status |= c.type == UBUS_MSG_STATUS && c.send;
	}
	EXPECT_TRUE(saw_invoke);
	EXPECT_TRUE(saw_status);

	// Monitoring has stopped by now, so the traffic of one more lookup must not add a copy.
	size_t n = copies.size();
	lookup("test.hosted");
	EXPECT_EQ(copies.size(), n) << "no copies after remove";
}

// ---- reconnecting ------------------------------------------------------------

TEST_F(E2E, ReconnectPublishesObjectsAgain)
{
	struct ubus_object o = {};
	o.name = "test.survivor";
	ASSERT_EQ(ubus_add_object(ctx, &o), 0);

	r.stop();
	// Reading from the closed socket is how the client notices the loss and sets eof.
	ubus_poll_data(ctx, 100);
	EXPECT_TRUE(ctx->socket.eof);
	// With no router listening the attempt fails before any object is touched, so the object is
	// still there for the next one.
	EXPECT_EQ(ubus_reconnect(ctx, r.path().c_str()), UBUS_STATUS_CONNECTION_FAILED);

	ASSERT_EQ(r.start(r.path()), 0);
	ASSERT_EQ(ubus_reconnect(ctx, r.path().c_str()), 0);
	EXPECT_FALSE(ctx->socket.eof);
	EXPECT_NE(o.id, 0u);
	// Compares the id stored in the object with the one the restarted router reports, so a stale
	// id from the first connection would not do.
	EXPECT_EQ(lookup("test.survivor"), o.id);
	// The object is local, so it must leave the context's tree before the test returns.
	EXPECT_EQ(ubus_remove_object(ctx, &o), 0);
}
} // namespace
