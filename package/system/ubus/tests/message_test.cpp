// Message-level behaviour of the client's message processor: exact
// messages from a scripted peer on a socketpair, and the answers the
// client sends back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "test_util.h"

using namespace ubus_test;

namespace
{

// Builds a message attribute.
struct msg_builder {
	// Value-initialised so that blob_buf_init starts from an empty buffer. The builder owns the
	// heap memory behind it and frees it in its destructor, so builders are handed around by
	// reference: a copy would share the same memory and free it a second time.
	struct blob_buf b = {};
	msg_builder() { blob_buf_init(&b, 0); }
	~msg_builder() { blob_buf_free(&b); }
	// Returns the builder itself, as the other setters do, so that calls chain. Attributes land in
	// the message in call order, which matters to the row that sends the same id three times.
	msg_builder &u32(int id, uint32_t v)
	{
		blob_put_u32(&b, id, v);
		return *this;
	}
	msg_builder &u8(int id, uint8_t v)
	{
		blob_put_u8(&b, id, v);
		return *this;
	}
	msg_builder &str(int id, const char *s)
	{
		blob_put_string(&b, id, s);
		return *this;
	}
	// Writes exactly `len` bytes with no check against what the id normally holds. That makes
	// malformed attributes possible: raw(UBUS_ATTR_METHOD, "run", 3) has no terminating NUL, and a
	// 2-byte UBUS_ATTR_OBJID is too short for an id.
	msg_builder &raw(int id, const void *p, size_t len)
	{
		blob_put(&b, id, p, len);
		return *this;
	}
	// A data attribute holding a table with one string member.
	msg_builder &data(const char *name = nullptr, const char *value = nullptr)
	{
		void *n = blob_nest_start(&b, UBUS_ATTR_DATA);
		// Without a name the table stays empty, but the data attribute is still present, which is
		// different from leaving out data() altogether. When a name is given, `value` has to be a
		// real string too.
		if (name)
			blobmsg_add_string(&b, name, value);
		blob_nest_end(&b, n);
		return *this;
	}
	// Points into the builder's own buffer, so it is good until the next attribute is added, which
	// may move the buffer, or until the builder goes out of scope.
	struct blob_attr *head() { return b.head; }
};

// Key under which the fixture's object is put into the context; 0x999 is used elsewhere for an id
// that nobody published.
constexpr uint32_t obj_id = 0x101;
// Peer id that invoke() writes into the header. The status answers are expected to be addressed
// back to it.
constexpr uint32_t caller = 0x2001;

// What the last handler run saw. The strings are copies, because the request and message pointers
// given to a handler are not kept past the call here.
struct call_record {
	int calls = 0;
	std::string method;
	std::string text;
	// -2 means that no handler ran, which keeps it apart from -1, a handler that ran without a
	// descriptor.
	int caller_fd = -2;
	std::string acl_user, acl_group, acl_object;
};

// ---- fixture: a context with one published object --------------------------

class Processor : public ::testing::Test
{
      protected:
	// Taken while the fixture object is constructed, before SetUp creates the peer, so the sockets
	// of the peer and the context are not part of the baseline.
	int fds_before = count_open_fds();
	scripted_peer *peer = nullptr;
	struct ubus_context *ctx = nullptr;

	// Method handlers are plain function pointers with no place for a fixture pointer, so whatever
	// they share with the test has to be static. It outlives a single test and is therefore reset
	// in SetUp.
	static inline call_record rec;
	static inline int next_status;
	static inline std::function<void(struct ubus_context *, struct ubus_request_data *)>
	        in_handler;

	// Shared body of the published methods: it records the call, then runs the test's optional
	// hook, then returns the status the test chose. A hook that takes the descriptor therefore
	// does so after rec.caller_fd was recorded.
	static int handler(struct ubus_context *c, struct ubus_object *,
	                   struct ubus_request_data *req, const char *method, struct blob_attr *msg)
	{
		rec.calls++;
		rec.method = method;
		rec.caller_fd = req->caller_fd;
		// The ACL strings may be null, and a std::string must not be assigned from a null pointer;
		// an empty string stands for "not given".
		rec.acl_user = req->acl_user ? req->acl_user : "";
		rec.acl_group = req->acl_group ? req->acl_group : "";
		rec.acl_object = req->acl_object ? req->acl_object : "";
		struct blob_attr *cur;
		size_t rem;
		// Of several string members the last one stays in rec.text; with none, the old text is
		// left, so tests that look at it clear rec first.
		blob_for_each_attr(cur, msg, rem) if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING)
		        rec.text = blobmsg_get_string(cur);
		if (in_handler)
			in_handler(c, req);
		return next_status;
	}

	static inline const struct ubus_method methods[] = {
		UBUS_METHOD_NOARG("run", handler),
		UBUS_METHOD_NOARG("other", handler),
	};
	struct ubus_object obj = {};

	void SetUp() override
	{
		rec = {};
		next_status = 0;
		in_handler = nullptr;
		// Created here and deleted in TearDown, not held as a plain member, so that its
		// descriptors are gone before the leak count is taken.
		peer = new scripted_peer;
		ctx = &peer->ctx;
		publish(&obj, obj_id, "test.obj", methods, ARRAY_SIZE(methods));
	}

	void TearDown() override
	{
		in_handler = nullptr;
		delete peer;
		EXPECT_EQ(count_open_fds(), fds_before) << "descriptor leak";
	}

	// Puts an object into the context as if the router had accepted it.
	void publish(struct ubus_object *o, uint32_t id, const char *name,
	             const struct ubus_method *m, int n)
	{
		o->name = name;
		o->id = id;
		o->methods = m;
		o->n_methods = n;
		// The tree keeps a pointer to the key, not a copy, so the id has to be set before the
		// insert and must not change while the object is in the tree. A key that is already
		// present makes avl_insert fail and the assertion stops the helper.
		o->avl.key = &o->id;
		ASSERT_EQ(avl_insert(&ctx->objects, &o->avl), 0);
	}

	// Writes one message to the client and lets it read what is there.
	void deliver(int type, uint16_t seq, uint32_t peer_id, struct blob_attr *msg, int fd = -1)
	{
		// The message is written completely before the client reads, on the same thread, so this
		// suits messages that fit the socket buffer. `fd` is given away: callers do not close it
		// afterwards, and their end-of-file checks need every copy of it to be gone.
		peer->send_msg(type, seq, peer_id, msg, fd);
		ubus_handle_event(ctx);
	}

	void invoke(msg_builder &m, uint16_t seq = 7, int fd = -1)
	{
		deliver(UBUS_MSG_INVOKE, seq, caller, m.head(), fd);
	}

	// Reads the client's status answer; false when none came.
	bool answer(scripted_peer::message &m) { return peer->recv(m, 200); }
};

// Every row of the object side's failure handling, and what is answered.
TEST_F(Processor, InvokeAnswers)
{
	// One invoke message and its expected outcome. `status` is compared only when `answered` is
	// set, and `handler_calls` shows whether the failure came before or after the handler was
	// reached.
	struct row {
		const char *name;
		std::function<void(msg_builder &)> build;
		int handler_status;
		bool answered;
		int status;
		int handler_calls;
	};
	const row rows[] = {
		{ "no objid: ignored",
		  [](msg_builder &m) { m.str(UBUS_ATTR_METHOD, "run").data(); }, 0, false, 0, 0 },
		{ "objid of the wrong size: absent",
		  [](msg_builder &m) {
		          // Two bytes where an id takes four. The attribute then counts as missing, so the
		          // outcome equals the row above: neither a call nor an answer.
		          m.raw(UBUS_ATTR_OBJID, "\0\1", 2).str(UBUS_ATTR_METHOD, "run").data();
		  },
		  0, false, 0, 0 },
		{ "unknown object: 4",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, 0x999).str(UBUS_ATTR_METHOD, "run").data();
		  },
		  0, true, UBUS_STATUS_NOT_FOUND, 0 },
		{ "no method: 2", [](msg_builder &m) { m.u32(UBUS_ATTR_OBJID, obj_id).data(); }, 0,
		  true, UBUS_STATUS_INVALID_ARGUMENT, 0 },
		{ "unterminated method: absent, 2",
		  [](msg_builder &m) {
		          // Length 3 leaves out the NUL of "run". The name is not accepted as a string,
		          // which gives the same answer as a message with no method.
		          m.u32(UBUS_ATTR_OBJID, obj_id).raw(UBUS_ATTR_METHOD, "run", 3).data();
		  },
		  0, true, UBUS_STATUS_INVALID_ARGUMENT, 0 },
		{ "missing method: 3",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "nope").data();
		  },
		  0, true, UBUS_STATUS_METHOD_NOT_FOUND, 0 },
		{ "no data: 2",
		  [](msg_builder &m) {
		          // No data() here, so the attribute itself is missing. The other rows add an
		          // empty table, which is enough for the call to go through.
		          m.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run");
		  },
		  0, true, UBUS_STATUS_INVALID_ARGUMENT, 0 },
		{ "handler status goes out unchanged",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
		  },
		  UBUS_STATUS_PERMISSION_DENIED, true, UBUS_STATUS_PERMISSION_DENIED, 1 },
		{ "no_reply with a missing method is still answered 3",
		  [](msg_builder &m) {
		          // The flag silences the answer only once a handler has run, as the next row
		          // shows with the method that does exist; a lookup failure is reported
		          // regardless.
		          m.u32(UBUS_ATTR_OBJID, obj_id)
		                  .str(UBUS_ATTR_METHOD, "nope")
		                  .data()
		                  .u8(UBUS_ATTR_NO_REPLY, 1);
		  },
		  0, true, UBUS_STATUS_METHOD_NOT_FOUND, 0 },
		{ "no_reply after the handler ran: not answered",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, obj_id)
		                  .str(UBUS_ATTR_METHOD, "run")
		                  .data()
		                  .u8(UBUS_ATTR_NO_REPLY, 1);
		  },
		  UBUS_STATUS_PERMISSION_DENIED, false, 0, 1 },
		{ "no_reply 0 is answered",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, obj_id)
		                  .str(UBUS_ATTR_METHOD, "run")
		                  .data()
		                  .u8(UBUS_ATTR_NO_REPLY, 0);
		  },
		  0, true, 0, 1 },
		{ "no_reply of the wrong size: absent",
		  [](msg_builder &m) {
		          // Two bytes instead of one: the flag is treated as not sent, so the call is
		          // answered although both bytes are non-zero.
		          m.u32(UBUS_ATTR_OBJID, obj_id)
		                  .str(UBUS_ATTR_METHOD, "run")
		                  .data()
		                  .raw(UBUS_ATTR_NO_REPLY, "\1\1", 2);
		  },
		  0, true, 0, 1 },
		{ "attribute ids of 14 and above are dropped",
		  [](msg_builder &m) {
		          m.u32(UBUS_ATTR_OBJID, obj_id)
		                  .str(UBUS_ATTR_METHOD, "run")
		                  .data()
		                  .u8(UBUS_ATTR_MAX, 1);
		  },
		  0, true, 0, 1 },
		{ "last valid occurrence of an id wins",
		  [](msg_builder &m) {
		          // Three ids in a row: 0x999, 0x101 and a single byte. The last has the wrong
		          // size and does not displace 0x101, so the handler runs. Had the first one
		          // counted, the answer would be UBUS_STATUS_NOT_FOUND with no handler call.
		          m.u32(UBUS_ATTR_OBJID, 0x999)
		                  .u32(UBUS_ATTR_OBJID, obj_id)
		                  .raw(UBUS_ATTR_OBJID, "x", 1)
		                  .str(UBUS_ATTR_METHOD, "run")
		                  .data();
		  },
		  0, true, 0, 1 },
	};

	// Incremented before each use, so the first row is sent as 101. A different number per row
	// means that an answer left over from an earlier row fails the sequence check instead of
	// passing for the current one.
	uint16_t seq = 100;
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		rec = {};
		next_status = r.handler_status;
		msg_builder m;
		r.build(m);
		invoke(m, ++seq);
		EXPECT_EQ(rec.calls, r.handler_calls);
		scripted_peer::message a;
		if (!r.answered) {
			// An unanswered row has to leave the socket silent, and there is then no message to
			// inspect.
			EXPECT_TRUE(peer->quiet());
			continue;
		}
		ASSERT_TRUE(answer(a));
		EXPECT_EQ(a.hdr.type, UBUS_MSG_STATUS);
		EXPECT_EQ(a.hdr.seq, seq);
		EXPECT_EQ(a.hdr.peer, caller);
		// Asserted rather than expected, because the next line dereferences the attribute.
		ASSERT_NE(a.get(UBUS_ATTR_STATUS), nullptr);
		EXPECT_EQ(blob_get_int32(a.get(UBUS_ATTR_STATUS)), r.status);
		ASSERT_NE(a.get(UBUS_ATTR_OBJID), nullptr);
		// Answered rows address either obj_id or 0x999, so the echoed id is only checked for being
		// present and not zero.
		EXPECT_NE(blob_get_u32(a.get(UBUS_ATTR_OBJID)), 0u);
		EXPECT_EQ(a.fd, -1);
	}
}

// A first method entry with a null name takes the call even though a later entry matches "run"
// exactly. That rec.calls stays 0 shows that the later entry is not tried as well.
TEST_F(Processor, CatchAllFirstMethodTakesEveryName)
{
	// Static because the handler below must be a lambda without captures to convert to a function
	// pointer. It is set to 0 separately, since the initialisation of a static happens once per
	// process, not once per run of the test.
	static int catch_all_calls;
	catch_all_calls = 0;
	static const struct ubus_method m[] = {
		{ nullptr,
		  [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		     const char *method, struct blob_attr *) {
		          catch_all_calls++;
		          EXPECT_STREQ(method, "run");
		          return 0;
		  },
		  0, 0, nullptr, 0 },
		UBUS_METHOD_NOARG("run", handler),
	};
	struct ubus_object o = {};
	publish(&o, 0x202, "test.catch", m, ARRAY_SIZE(m));

	msg_builder b;
	b.u32(UBUS_ATTR_OBJID, 0x202).str(UBUS_ATTR_METHOD, "run").data();
	invoke(b);
	EXPECT_EQ(catch_all_calls, 1);
	EXPECT_EQ(rec.calls, 0);
	scripted_peer::message a;
	ASSERT_TRUE(answer(a));
	EXPECT_EQ(blob_get_int32(a.get(UBUS_ATTR_STATUS)), 0);
}

TEST_F(Processor, AclFieldsOnlyWithUserAndGroup)
{
	// How the user attribute is encoded: as an ordinary string, as text behind a name header, or
	// as text without its NUL.
	enum form { plain, named, unterminated };
	struct {
		const char *user;
		const char *group;
		form user_form;
		std::string want_user, want_object;
	} cases[] = {
		{ "root", "wheel", plain, "root", "test.obj" },
		{ "root", nullptr, plain, "", "" },
		{ nullptr, "wheel", plain, "", "" },
		{ "admin", "wheel", named, "admin", "test.obj" }, // text behind a name header
		{ "root", "wheel", unterminated, "", "" },
	};
	// The ACL fields are expected only when both user and group arrive as valid strings. "root"
	// without a group gives empty fields, and so does an unterminated "root" beside a valid group.
	for (auto &c : cases) {
		rec = {};
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
		if (c.user && c.user_form == plain)
			b.str(UBUS_ATTR_USER, c.user);
		if (c.user && c.user_form == unterminated)
			b.raw(UBUS_ATTR_USER, c.user, strlen(c.user));
		if (c.user && c.user_form == named) {
			// An extended attribute: name length, name "u", NUL, padding, text.
			std::vector<char> payload = { 0, 1, 'u', 0 };
			// The header {0, 1, 'u', 0} is four bytes: a big-endian name length of 1, the name and
			// its NUL. It needs no further padding, so the text begins at offset 4. The `+ 1`
			// copies the NUL too; for "admin" the payload is 4 + 6 = 10 bytes.
			payload.insert(payload.end(), c.user, c.user + strlen(c.user) + 1);
			struct blob_attr *a =
			        blob_put(&b.b, UBUS_ATTR_USER, payload.data(), payload.size());
			// The flag is added after blob_put has written the attribute word. That word is
			// big-endian in memory, so it is converted, changed and converted back; setting the
			// bit directly would hit the wrong byte on a little-endian machine.
			uint32_t w = be32toh(a->id_len) | BLOB_ATTR_EXTENDED;
			a->id_len = htobe32(w);
		}
		if (c.group)
			b.str(UBUS_ATTR_GROUP, c.group);
		invoke(b);
		EXPECT_EQ(rec.acl_user, c.want_user);
		EXPECT_EQ(rec.acl_object, c.want_object);
		scripted_peer::message a;
		// Reading the answer also empties the socket, so the next row does not pick up this one.
		ASSERT_TRUE(answer(a));
	}
}

TEST_F(Processor, DeferredAnswerWaitsForCompletion)
{
	// Has to outlive the handler: the request given to the handler ends with the call, and the
	// deferred answer is sent later from this copy.
	static struct ubus_request_data saved;
	in_handler = [](struct ubus_context *c, struct ubus_request_data *req) {
		ubus_defer_request(c, req, &saved);
	};
	msg_builder b;
	b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
	invoke(b, 42);
	EXPECT_EQ(rec.calls, 1);
	// The handler returned 0, yet no status goes out, because deferring moved the duty to answer
	// to ubus_complete_deferred_request.
	EXPECT_TRUE(peer->quiet());

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// Attached to the saved copy, so it travels with the late status. The test closes just the
	// received copy and p[1]; p[0] has to be closed by the sending side, or the descriptor count
	// in TearDown is off.
	saved.reply_fd = p[0];
	ubus_complete_deferred_request(ctx, &saved, UBUS_STATUS_TIMEOUT);
	scripted_peer::message a;
	ASSERT_TRUE(answer(a));
	EXPECT_EQ(a.hdr.seq, 42);
	EXPECT_EQ(a.hdr.peer, caller);
	EXPECT_EQ(blob_get_int32(a.get(UBUS_ATTR_STATUS)), UBUS_STATUS_TIMEOUT);
	EXPECT_EQ(blob_get_u32(a.get(UBUS_ATTR_OBJID)), obj_id);
	ASSERT_GE(a.fd, 0);
	close(a.fd);
	close(p[1]);
}

// Runs the same call twice, with a hook that takes the passed write end and with no hook. The pipe
// tells whether any copy of that end is still open.
TEST_F(Processor, CallerDescriptorClosedUnlessTaken)
{
	for (bool take : { false, true }) {
		static int taken;
		taken = -1;
		// The empty std::function gives both branches a common type and also makes `if
		// (in_handler)` false in the handler, so the descriptor stays with the request.
		in_handler = take ? [](struct ubus_context *,
		                       struct ubus_request_data
		                               *req) { taken = ubus_request_get_caller_fd(req); }
		                  : std::function<void(struct ubus_context *,
		                                       struct ubus_request_data *)>();
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
		invoke(b, 5, p[1]);
		EXPECT_GE(rec.caller_fd, 0);
		char c;
		// A taken descriptor must still be usable after the handler returned: the byte written to
		// it is what the read below finds, giving 1. Untaken, all copies are closed and the read
		// gives 0.
		if (take) {
			ASSERT_GE(taken, 0);
			EXPECT_EQ(write(taken, "x", 1), 1);
			close(taken);
		}
		// With every write end closed the pipe reads end of file.
		EXPECT_EQ(read(p[0], &c, 1), take ? 1 : 0);
		close(p[0]);
		scripted_peer::message a;
		ASSERT_TRUE(answer(a));
	}
}

TEST_F(Processor, ReplyDescriptorGoesWithTheStatus)
{
	in_handler = [](struct ubus_context *c, struct ubus_request_data *req) {
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		// The byte is put into the pipe before its write end is closed, and it stays readable
		// afterwards. Receiving 'r' with the answer proves that the very same pipe was passed on.
		EXPECT_EQ(write(p[1], "r", 1), 1);
		close(p[1]);
		// Hands p[0] over to the request, so the handler does not close it.
		ubus_request_set_fd(c, req, p[0]);
	};
	msg_builder b;
	b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
	invoke(b);
	scripted_peer::message a;
	ASSERT_TRUE(answer(a));
	ASSERT_GE(a.fd, 0);
	char c = 0;
	EXPECT_EQ(read(a.fd, &c, 1), 1);
	EXPECT_EQ(c, 'r');
	close(a.fd);
}

// The handler's message survives a nested read that needs the receive
// storage.
TEST_F(Processor, ReceiveStorageIsDetachedWhileAHandlerRuns)
{
	static std::string after;
	static struct blob_attr *storage_in_handler;
	in_handler = [](struct ubus_context *c, struct ubus_request_data *) {
		storage_in_handler = c->receive_buffer.data;
	};
	msg_builder b;
	b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data("text", "first");
	// Remembered to check that the same memory comes back after the call, not merely some other
	// buffer.
	struct blob_attr *before = ctx->receive_buffer.data;
	invoke(b);
	// While a handler runs, the context holds no receive storage, since the handler's message
	// still lives in it. A nested read must find its own storage instead of overwriting that
	// message.
	EXPECT_EQ(storage_in_handler, nullptr);
	EXPECT_EQ(ctx->receive_buffer.data, before) << "storage given back";
	scripted_peer::message a;
	ASSERT_TRUE(answer(a));

	// Now a nested read inside the handler: the peer has already written
	// a second message; the handler reads it and then looks at its own.
	static struct blob_attr *own_msg;
	static const struct ubus_method nest_methods[] = {
		{ "nest",
		  [](struct ubus_context *c, struct ubus_object *, struct ubus_request_data *,
		     const char *, struct blob_attr *msg) {
		          own_msg = msg;
		          ubus_handle_event(c); // reads the waiting "second" call
		          struct blob_attr *cur;
		          size_t rem;
		          // Parsed only after the nested read is done; if that read had reused the
		          // storage, the text would no longer be "outer".
		          blob_for_each_attr(cur, own_msg, rem) after = blobmsg_get_string(cur);
		          return 0;
		  },
		  0, 0, nullptr, 0 },
		UBUS_METHOD_NOARG("run", handler),
	};
	struct ubus_object o = {};
	publish(&o, 0x303, "test.nest", nest_methods, ARRAY_SIZE(nest_methods));

	msg_builder first, second;
	first.u32(UBUS_ATTR_OBJID, 0x303).str(UBUS_ATTR_METHOD, "nest").data("text", "outer");
	second.u32(UBUS_ATTR_OBJID, 0x303).str(UBUS_ATTR_METHOD, "run").data("text", "inner");
	// Both calls are in the socket before the client starts to read, so the nested
	// ubus_handle_event has the second one waiting for it.
	peer->send_msg(UBUS_MSG_INVOKE, 1, caller, first.head());
	peer->send_msg(UBUS_MSG_INVOKE, 2, caller, second.head());
	rec = {};
	// The hook from the first half is dropped and rec cleared, so "inner" can only come from the
	// call read inside the nest handler.
	in_handler = nullptr;
	ubus_handle_event(ctx);
	EXPECT_EQ(rec.text, "inner");
	EXPECT_EQ(after, "outer");
	// Two receive buffers existed for a while; after both handlers the context must own one again.
	EXPECT_NE(ctx->receive_buffer.data, nullptr);
	for (int i = 0; i < 2; i++)
		ASSERT_TRUE(answer(a));
}

// ---- subscribers and subscription news -------------------------------------

TEST_F(Processor, UnsubscribeReachesOnlySubscribers)
{
	static std::vector<uint32_t> removed;
	removed.clear();
	struct ubus_subscriber s = {};
	s.remove_cb = [](struct ubus_context *, struct ubus_subscriber *, uint32_t id) {
		removed.push_back(id);
	};
	// What ubus_register_subscriber installs, without the router round trip.
	s.obj.methods = nullptr;
	s.obj.n_methods = 0;
	{
		// Publish through the library: the peer answers the add request.
		msg_builder d, st;
		d.u32(UBUS_ATTR_OBJID, 0x404);
		st.u32(UBUS_ATTR_STATUS, 0);
		// The next request takes request_seq + 1, so its answers can be written in advance and the
		// synchronous registration needs no second thread. The cast keeps the 16-bit wrap: after
		// 65535 comes 0.
		uint16_t seq = (uint16_t)(ctx->request_seq + 1);
		peer->send_msg(UBUS_MSG_DATA, seq, 0, d.head());
		peer->send_msg(UBUS_MSG_STATUS, seq, 0, st.head());
		ASSERT_EQ(ubus_register_subscriber(ctx, &s), 0);
		EXPECT_EQ(s.obj.id, 0x404u);
		scripted_peer::message add;
		// Takes the add request out of the socket; otherwise the quiet checks below would see it
		// and fail.
		ASSERT_TRUE(peer->recv(add));
		EXPECT_EQ(add.hdr.type, UBUS_MSG_ADD_OBJECT);
	}

	struct {
		uint32_t objid;
		bool with_target;
		size_t target_len;
		bool called;
	} cases[] = {
		{ 0x404, true, 4, true },  { 0x404, false, 4, false },
		{ 0x404, true, 2, false }, { obj_id, true, 4, false }, // not a subscriber
		{ 0x999, true, 4, false },                             // no such object
	};
	// The target bytes 00 00 12 34 are a big-endian id, so a full attribute reports 0x1234 to
	// remove_cb. With a length of 2 it is the wrong size and nothing is called. Each row passes a
	// descriptor, which has to be closed whether the callback ran or not.
	for (auto &c : cases) {
		removed.clear();
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, c.objid);
		if (c.with_target)
			b.raw(UBUS_ATTR_TARGET, "\0\0\x12\x34", c.target_len);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		deliver(UBUS_MSG_UNSUBSCRIBE, 0, c.objid, b.head(), p[1]);
		EXPECT_EQ(removed.size(), c.called ? 1u : 0u);
		if (c.called) {
			EXPECT_EQ(removed[0], 0x1234u);
		}
		char ch;
		EXPECT_EQ(read(p[0], &ch, 1), 0) << "descriptor closed";
		close(p[0]);
		EXPECT_TRUE(peer->quiet(5)) << "no answer";
	}
}

TEST_F(Processor, NotifyTracksSubscriberPresence)
{
	static int cb_calls;
	cb_calls = 0;
	obj.subscribe_cb = [](struct ubus_context *, struct ubus_object *) { cb_calls++; };

	struct {
		bool with_active;
		uint8_t active;
		bool want_flag;
		int want_calls;
	} cases[] = {
		{ true, 1, true, 1 },
		{ true, 1, true, 1 },  // called again although nothing changed
		{ false, 0, true, 0 }, // no active attribute: ignored
		{ true, 0, false, 1 },
		{ true, 7, true, 1 },
	};
	// The rows build on each other, because has_subscribers is not reset between them: the third
	// row, without an active attribute, expects the flag the second one left. An active value of 7
	// counts the same as 1.
	for (auto &c : cases) {
		cb_calls = 0;
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, obj_id);
		if (c.with_active)
			b.u8(UBUS_ATTR_ACTIVE, c.active);
		deliver(UBUS_MSG_NOTIFY, 0, obj_id, b.head());
		EXPECT_EQ(obj.has_subscribers, c.want_flag);
		EXPECT_EQ(cb_calls, c.want_calls);
	}
	EXPECT_TRUE(peer->quiet(5));
}

// Object-bound news without an object: nothing is called, nothing answered.
TEST_F(Processor, SubscriptionNewsWithoutObjectIsIgnored)
{
	static int calls;
	calls = 0;
	obj.subscribe_cb = [](struct ubus_context *, struct ubus_object *) { calls++; };
	// Starts as true so that an active value of 0 applied to this object by mistake would be
	// visible.
	obj.has_subscribers = true;
	struct {
		int type;
		bool with_objid;
		uint32_t objid;
	} cases[] = {
		{ UBUS_MSG_NOTIFY, false, 0 },
		{ UBUS_MSG_NOTIFY, true, 0x999 },
		{ UBUS_MSG_UNSUBSCRIBE, false, 0 },
		{ UBUS_MSG_UNSUBSCRIBE, true, 0x999 },
	};
	for (auto &c : cases) {
		msg_builder b;
		if (c.with_objid)
			b.u32(UBUS_ATTR_OBJID, c.objid);
		// Active flag and target are both valid, and the header's peer is the id of the published
		// object. What makes the message ignorable is thus the object id attribute alone, absent
		// or unknown.
		b.u8(UBUS_ATTR_ACTIVE, 0).u32(UBUS_ATTR_TARGET, obj_id);
		deliver(c.type, 0, obj_id, b.head());
	}
	EXPECT_EQ(calls, 0);
	EXPECT_TRUE(obj.has_subscribers);
	EXPECT_TRUE(peer->quiet(5));
}

TEST_F(Processor, SubscriberAndEventHandlerMethodsCatchEverything)
{
	static std::string got;
	struct ubus_subscriber s = {};
	s.cb = [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	          const char *method, struct blob_attr *) -> int {
		got = method;
		return UBUS_STATUS_NOT_SUPPORTED;
	};
	struct ubus_event_handler ev = {};
	ev.cb = [](struct ubus_context *, struct ubus_event_handler *, const char *type,
	           struct blob_attr *) { got = type; };

	// Round 0 registers the subscriber as 0x500, round 1 the event handler as 0x501. The answers
	// are queued before each registration call.
	for (int round = 0; round < 2; round++) {
		msg_builder d, st;
		d.u32(UBUS_ATTR_OBJID, 0x500 + round);
		st.u32(UBUS_ATTR_STATUS, 0);
		uint16_t seq = (uint16_t)(ctx->request_seq + 1);
		peer->send_msg(UBUS_MSG_DATA, seq, 0, d.head());
		peer->send_msg(UBUS_MSG_STATUS, seq, 0, st.head());
		if (round == 0) {
			ASSERT_EQ(ubus_register_subscriber(ctx, &s), 0);
		} else {
			// registration: add_object, then the "register" call on object 1
			msg_builder reg;
			reg.u32(UBUS_ATTR_STATUS, 0).u32(UBUS_ATTR_OBJID, UBUS_SYSTEM_OBJECT_EVENT);
			// Registering an event handler makes two requests, so the answer for the second one
			// carries the next sequence number and comes from the event object instead of peer 0.
			peer->send_msg(UBUS_MSG_STATUS, (uint16_t)(seq + 1),
			               UBUS_SYSTEM_OBJECT_EVENT, reg.head());
			ASSERT_EQ(ubus_register_event_handler(ctx, &ev, "net.*"), 0);
		}
		scripted_peer::message m;
		// Discards the registration requests, so that answer() later finds the status of the
		// invoke first.
		while (peer->recv(m, 20)) {
		}
	}

	struct {
		uint32_t objid;
		const char *method;
		int status;
	} cases[] = {
		{ 0x500, "interface.update", UBUS_STATUS_NOT_SUPPORTED },
		{ 0x501, "net.up", 0 },
	};
	// The two kinds differ in the status: the subscriber's cb returns one, which goes out as it
	// is, while an event callback returns nothing and the call is answered 0.
	for (auto &c : cases) {
		got.clear();
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, c.objid).str(UBUS_ATTR_METHOD, c.method).data();
		invoke(b);
		EXPECT_EQ(got, c.method);
		scripted_peer::message a;
		ASSERT_TRUE(answer(a));
		EXPECT_EQ(blob_get_int32(a.get(UBUS_ATTR_STATUS)), c.status);
	}

	// A subscriber without cb answers 0.
	s.cb = nullptr;
	msg_builder b;
	b.u32(UBUS_ATTR_OBJID, 0x500).str(UBUS_ATTR_METHOD, "x").data();
	invoke(b);
	scripted_peer::message a;
	ASSERT_TRUE(answer(a));
	EXPECT_EQ(blob_get_int32(a.get(UBUS_ATTR_STATUS)), 0);
}

TEST_F(Processor, EventHandlerNeedsNameAndTypeTogether)
{
	struct ubus_object_type t = { "x", 0, nullptr, 0 };
	struct ubus_event_handler ev = {};
	ev.obj.name = "named";
	EXPECT_EQ(ubus_register_event_handler(ctx, &ev, "*"), UBUS_STATUS_INVALID_ARGUMENT);
	ev.obj.name = nullptr;
	ev.obj.type = &t;
	EXPECT_EQ(ubus_register_event_handler(ctx, &ev, "*"), UBUS_STATUS_INVALID_ARGUMENT);
	// Having only a name or only a type is rejected before anything is sent to the router.
	EXPECT_TRUE(peer->quiet(5));
}

// ---- ignored messages --------------------------------------------------------

TEST_F(Processor, IgnoredTypesAndMonitor)
{
	static int monitor_calls;
	static uint32_t monitor_seq;
	monitor_calls = 0;

	for (int type : std::initializer_list<int>{
	             UBUS_MSG_HELLO, UBUS_MSG_PING, UBUS_MSG_LOOKUP, UBUS_MSG_ADD_OBJECT,
	             UBUS_MSG_REMOVE_OBJECT, UBUS_MSG_SUBSCRIBE, UBUS_MSG_MONITOR, 12, 200 }) {
		msg_builder b;
		// A message that would run the handler if it came as an invoke; the type in the header is
		// all that keeps it from doing so.
		b.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		deliver(type, 9, obj_id, b.head(), p[1]);
		char c;
		// Ignoring a message includes closing the descriptor that came with it.
		EXPECT_EQ(read(p[0], &c, 1), 0) << "type " << type;
		close(p[0]);
	}
	EXPECT_EQ(rec.calls, 0);
	EXPECT_TRUE(peer->quiet(5));

	// Set only now: the loop above delivered a monitor message without a callback, which is
	// ignored like the other types.
	ctx->monitor_cb = [](struct ubus_context *, uint32_t seq, struct blob_attr *) {
		monitor_calls++;
		monitor_seq = seq;
	};
	msg_builder b;
	b.u32(UBUS_MONITOR_CLIENT, 5);
	deliver(UBUS_MSG_MONITOR, 77, 0, b.head());
	EXPECT_EQ(monitor_calls, 1);
	EXPECT_EQ(monitor_seq, 77u);
}

// ---- request side --------------------------------------------------------------

struct request_log {
	std::vector<std::string> events;
};

// Adds an outgoing request to the fixture. start() sends it and consumes the invoke on the peer's
// side, status() and data() play the remote answers, and the callbacks append to the log, so a
// test compares the whole order of events at once.
class Requests : public Processor
{
      protected:
	struct ubus_request req;
	request_log log;

	// Receives the complete message, so it looks for the data attribute among the others and logs
	// whether there was one. The data callback gets the table alone.
	static void raw_cb(struct ubus_request *r, int, struct blob_attr *msg)
	{
		auto *l = (request_log *)r->priv;
		struct blob_attr *cur;
		size_t rem;
		std::string s = "raw";
		blob_for_each_attr(cur, msg, rem) if (blob_id(cur) == UBUS_ATTR_DATA) s =
		        "raw+data";
		l->events.push_back(s);
	}
	static void data_cb(struct ubus_request *r, int, struct blob_attr *msg)
	{
		auto *l = (request_log *)r->priv;
		std::string s = "data";
		struct blob_attr *cur;
		size_t rem;
		blob_for_each_attr(cur, msg, rem) s += std::string(":") + blobmsg_get_string(cur);
		l->events.push_back(s);
	}
	static void complete_cb(struct ubus_request *r, int ret)
	{
		((request_log *)r->priv)->events.push_back("complete:" + std::to_string(ret));
	}

	// Starts a call to `obj` and leaves it outstanding.
	void start(uint32_t to = 0x77)
	{
		ASSERT_EQ(ubus_invoke_async(ctx, to, "m", NULL, &req), 0);
		// Private data and callbacks are set after ubus_invoke_async, which prepares the request
		// structure. No answer can be missed in between, because nothing is read from the socket
		// until the test asks for it.
		req.priv = &log;
		req.complete_cb = complete_cb;
		ubus_complete_request_async(ctx, &req);
		scripted_peer::message m;
		ASSERT_TRUE(peer->recv(m));
		EXPECT_EQ(m.hdr.type, UBUS_MSG_INVOKE);
		EXPECT_EQ(m.hdr.seq, req.seq);
	}

	void status(int st, uint16_t seq, uint32_t from, int fd = -1)
	{
		msg_builder b;
		// A negative value leaves the status attribute out of the message; it is not sent as a
		// number.
		if (st >= 0)
			b.u32(UBUS_ATTR_STATUS, (uint32_t)st);
		b.u32(UBUS_ATTR_OBJID, from);
		deliver(UBUS_MSG_STATUS, seq, from, b.head(), fd);
	}

	void data(const char *text, uint16_t seq, uint32_t from, bool with_data = true)
	{
		msg_builder b;
		b.u32(UBUS_ATTR_OBJID, from);
		if (with_data)
			b.data("t", text);
		deliver(UBUS_MSG_DATA, seq, from, b.head());
	}
};

TEST_F(Requests, StatusMatchingAndMissingStatus)
{
	struct {
		const char *name;
		int status; // -1: no status attribute
		// Added to the request's sequence number, so 1 makes the answer belong to a request that
		// does not exist.
		int seq_delta;
		uint32_t from;
		std::vector<std::string> want;
	} cases[] = {
		{ "match", 3, 0, 0x77, { "complete:3" } },
		{ "no status attribute: 2", -1, 0, 0x77, { "complete:2" } },
		{ "other sequence number: ignored", 0, 1, 0x77, {} },
		{ "other peer: ignored", 0, 0, 0x78, {} },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.events.clear();
		start();
		status(c.status, (uint16_t)(req.seq + c.seq_delta), c.from);
		EXPECT_EQ(log.events, c.want);
		// A finished request is unlinked and its list head points to itself again, whereas an
		// ignored status leaves it in the context's list. The expected events tell which of the
		// two applies.
		EXPECT_EQ(list_empty(&req.list), !c.want.empty());
		// Takes a request that is still outstanding out of the context before the next row starts
		// the same structure again.
		ubus_abort_request(ctx, &req);
	}
}

TEST_F(Requests, StatusDescriptorToFdCbOrClosed)
{
	for (bool with_cb : { true, false }) {
		static int got;
		got = -1;
		start();
		if (with_cb)
			req.fd_cb = [](struct ubus_request *, int fd) { got = fd; };
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		// With fd_cb the descriptor belongs to the callback, which is why the test closes `got`.
		// Without it the client closes the descriptor itself, and the read on p[0] sees end of
		// file either way.
		status(0, req.seq, 0x77, p[1]);
		if (with_cb) {
			ASSERT_GE(got, 0);
			close(got);
		}
		char c;
		EXPECT_EQ(read(p[0], &c, 1), 0);
		close(p[0]);
	}
	// A status with a descriptor that matches nothing: closed as well.
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	status(0, 999, 0x77, p[1]);
	char c;
	EXPECT_EQ(read(p[0], &c, 1), 0);
	close(p[0]);
}

// A descriptor callback that aborts its own request: the request is not
// finished or completed afterwards.
TEST_F(Requests, RequestAbortedByItsDescriptorCallbackIsNotCompleted)
{
	start();
	// fd_cb runs before the status is applied to the request. After the abort the client must not
	// touch it as if it were still active, or the log would show "complete:3".
	req.fd_cb = [](struct ubus_request *r, int fd) {
		close(fd);
		ubus_abort_request(r->ctx, r);
	};
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	status(3, req.seq, 0x77, p[1]);
	EXPECT_TRUE(log.events.empty());
	EXPECT_FALSE(req.status_received);
	EXPECT_TRUE(req.cancelled);
	close(p[0]);
}

TEST_F(Requests, DataDelivery)
{
	// Without callbacks: ignored.
	start();
	req.complete_cb = nullptr;
	data("a", req.seq, 0x77);
	EXPECT_TRUE(log.events.empty());
	ubus_abort_request(ctx, &req);

	start();
	req.raw_data_cb = raw_cb;
	req.data_cb = data_cb;
	// Four messages, traced: "a" reaches both callbacks; the message without a data attribute
	// reaches only the raw one; "b" has a foreign sequence number and is dropped; the status
	// completes the request.
	data("a", req.seq, 0x77);
	data("none", req.seq, 0x77, false);
	data("b", (uint16_t)(req.seq + 1), 0x77);
	status(0, req.seq, 0x77);
	EXPECT_EQ(log.events,
	          (std::vector<std::string>{ "raw+data", "data:a", "raw", "complete:0" }));
}

// A status and two more data messages arrive while the data callback runs:
// the data reach the callbacks afterwards, the later one first, and the
// completion runs once, after them.
TEST_F(Requests, MessagesArrivingWhileTheDataCallbackRuns)
{
	static bool nested_done;
	nested_done = false;
	start();
	req.data_cb = [](struct ubus_request *r, int type, struct blob_attr *msg) {
		data_cb(r, type, msg);
		// The callback runs again for each queued data message; the flag limits the nested read to
		// the first run.
		if (!nested_done) {
			nested_done = true;
			ubus_handle_event(r->ctx);
		}
	};
	msg_builder d1, d2, d3, st;
	d1.u32(UBUS_ATTR_OBJID, 0x77).data("t", "1");
	d2.u32(UBUS_ATTR_OBJID, 0x77).data("t", "2");
	d3.u32(UBUS_ATTR_OBJID, 0x77).data("t", "3");
	st.u32(UBUS_ATTR_STATUS, 0);
	// Everything is written before the client reads: the callback's
	// nested read takes the rest while the first data message is delivered.
	peer->send_msg(UBUS_MSG_DATA, req.seq, 0x77, d1.head());
	peer->send_msg(UBUS_MSG_DATA, req.seq, 0x77, d2.head());
	peer->send_msg(UBUS_MSG_DATA, req.seq, 0x77, d3.head());
	peer->send_msg(UBUS_MSG_STATUS, req.seq, 0x77, st.head());
	ubus_handle_event(ctx);
	ASSERT_EQ(log.events.size(), 4u);
	EXPECT_EQ(log.events[0], "data:1");
	EXPECT_EQ(log.events[1], "data:3");
	EXPECT_EQ(log.events[2], "data:2");
	EXPECT_EQ(log.events[3], "complete:0");
	// The mark set while a data callback runs must be cleared again once the queue is delivered.
	EXPECT_FALSE(req.blocked);
}

TEST_F(Requests, AbortFromInsideTheDataCallback)
{
	start();
	req.data_cb = [](struct ubus_request *r, int type, struct blob_attr *msg) {
		data_cb(r, type, msg);
		ubus_handle_event(r->ctx); // queues the second data message
		ubus_abort_request(r->ctx, r);
	};
	msg_builder d1, d2, st;
	d1.u32(UBUS_ATTR_OBJID, 0x77).data("t", "1");
	d2.u32(UBUS_ATTR_OBJID, 0x77).data("t", "2");
	st.u32(UBUS_ATTR_STATUS, 0);
	peer->send_msg(UBUS_MSG_DATA, req.seq, 0x77, d1.head());
	peer->send_msg(UBUS_MSG_DATA, req.seq, 0x77, d2.head());
	ubus_handle_event(ctx);
	// Arrives after the abort and finds no request, so no completion is logged. The second data
	// message was already queued by then, and the abort has to drop it: "data:2" never appears.
	status(0, req.seq, 0x77);
	EXPECT_EQ(log.events, (std::vector<std::string>{ "data:1" }));
	EXPECT_TRUE(req.cancelled);
	EXPECT_TRUE(list_empty(&req.queued_data));
}

// ---- notification requests -----------------------------------------------------

class Notify : public Requests
{
      protected:
	// A notification has its ordinary request embedded as `req`, which is what the generic request
	// functions are given.
	struct ubus_notify_request nreq;
	// Pairs of subscriber slot and status, in the order of the callbacks.
	static inline std::vector<std::pair<int, int>> statuses;
	static inline int completions;

	void start_notify()
	{
		statuses.clear();
		completions = 0;
		memset(&nreq, 0, sizeof(nreq));
		ASSERT_EQ(ubus_notify_async(ctx, &obj, "ev", NULL, &nreq), 0);
		nreq.status_cb = [](struct ubus_notify_request *, int idx, int ret) {
			statuses.push_back({ idx, ret });
		};
		// Checked in every test that starts a notification this way: completion reports slot 0 and
		// status 0, whatever the subscribers or the router answered.
		nreq.complete_cb = [](struct ubus_notify_request *, int idx, int ret) {
			EXPECT_EQ(idx, 0);
			EXPECT_EQ(ret, 0);
			completions++;
		};
		ubus_complete_request_async(ctx, &nreq.req);
		scripted_peer::message m;
		ASSERT_TRUE(peer->recv(m));
		EXPECT_EQ(m.hdr.type, UBUS_MSG_NOTIFY);
		EXPECT_EQ(m.hdr.peer, obj_id);
		EXPECT_STREQ(blob_get_string(m.get(UBUS_ATTR_METHOD)), "ev");
		// Without this flag the router knows that subscriber answers are wanted.
		EXPECT_EQ(m.get(UBUS_ATTR_NO_REPLY), nullptr);
	}

	// The router's answer: subscriber entries as (payload bytes, id).
	void router_answer(const std::vector<std::pair<size_t, uint32_t>> *subs, int st = 0)
	{
		msg_builder b;
		b.u32(UBUS_ATTR_STATUS, (uint32_t)st).u32(UBUS_ATTR_OBJID, obj_id);
		// A null `subs` leaves the list attribute out, while an empty vector still writes an empty
		// list; the two are separate cases for the client.
		if (subs) {
			void *n = blob_nest_start(&b.b, UBUS_ATTR_SUBSCRIBERS);
			for (auto &[len, id] : *subs) {
				uint32_t be = htobe32(id);
				// Eight zeroed bytes with the big-endian id in front, so entry lengths up to 8 can
				// be tried: 2 cuts the id short, and 8 follows it with zeros.
				char buf[8] = {};
				memcpy(buf, &be, 4);
				blob_put(&b.b, UBUS_ATTR_OBJID, buf, len);
			}
			blob_nest_end(&b.b, n);
		}
		deliver(UBUS_MSG_STATUS, nreq.req.seq, obj_id, b.head());
	}

	// Subscribers answer with the notification's own sequence number and differ just by peer id,
	// which is how the client finds the slot.
	void subscriber_answer(uint32_t id, int st) { status(st, nreq.req.seq, id); }
};

TEST_F(Notify, NoSubscribersOrErrorWithoutListFinishesAtOnce)
{
	std::vector<std::pair<size_t, uint32_t>> none;
	// First an empty list with status 0, then no list with a permission error. Both finish at once
	// and both leave the status code at 0.
	for (auto *list : { &none, (decltype(&none))nullptr }) {
		start_notify();
		router_answer(list, list ? 0 : UBUS_STATUS_PERMISSION_DENIED);
		EXPECT_EQ(completions, 1);
		EXPECT_EQ(nreq.pending_mask, 0u);
		EXPECT_EQ(nreq.req.status_code, 0);
		EXPECT_TRUE(list_empty(&nreq.req.list));
	}
}

TEST_F(Notify, WaitsForAtMostSixteenSubscribers)
{
	start_notify();
	std::vector<std::pair<size_t, uint32_t>> subs;
	for (uint32_t i = 0; i < 20; i++)
		subs.push_back({ 4, 0x1000 + i });
	router_answer(&subs);
	// Slots are numbered from 1, so bit 0 stays clear and bits 1 to 16 are set: 0x20000 - 2 =
	// 0x1fffe. The last 4 of the 20 subscribers get no slot.
	EXPECT_EQ(nreq.pending_mask, 0x1fffeu);
	for (int i = 1; i <= 16; i++)
		EXPECT_EQ(nreq.ids[i], 0x1000u + i - 1);

	// Answers of subscribers beyond 16 match nothing.
	for (uint32_t i = 16; i < 20; i++)
		subscriber_answer(0x1000 + i, 1);
	EXPECT_TRUE(statuses.empty());

	// Completion is checked to be still outstanding before each answer, so only the sixteenth can
	// trigger it. Subscriber 0x1003 sends no status attribute, which is reported as 0 for slot 4.
	for (uint32_t i = 0; i < 16; i++) {
		EXPECT_EQ(completions, 0);
		subscriber_answer(0x1000 + i, i == 3 ? -1 : (int)i);
	}
	ASSERT_EQ(statuses.size(), 16u);
	EXPECT_EQ(statuses[0], std::make_pair(1, 0));
	EXPECT_EQ(statuses[3], std::make_pair(4, 0)) << "no status attribute: 0";
	EXPECT_EQ(statuses[15], std::make_pair(16, 15));
	EXPECT_EQ(completions, 1);

	// A second answer from the same subscriber matches nothing.
	subscriber_answer(0x1000, 0);
	EXPECT_EQ(statuses.size(), 16u);
}

TEST_F(Notify, WrongSizedEntriesTakeNoSlot)
{
	start_notify();
	std::vector<std::pair<size_t, uint32_t>> subs = {
		{ 4, 0xa }, { 2, 0xb }, { 8, 0xc }, { 0, 0xd }, { 4, 0xe },
	};
	router_answer(&subs);
	// Only the two 4-byte entries count, and they get consecutive slots: 0xa is slot 1 and 0xe
	// slot 2, so the mask is 2 + 4 = 6.
	EXPECT_EQ(nreq.pending_mask, 0x6u);
	EXPECT_EQ(nreq.ids[1], 0xau);
	EXPECT_EQ(nreq.ids[2], 0xeu);
	// Answers may come in any order; they are reported as they arrive, and the one that clears the
	// last pending bit completes the notification.
	subscriber_answer(0xe, 5);
	subscriber_answer(0xa, 6);
	EXPECT_EQ(statuses, (std::vector<std::pair<int, int>>{ { 2, 5 }, { 1, 6 } }));
	EXPECT_EQ(completions, 1);
}

TEST_F(Notify, NoReplyNotificationSendsFlagAndWaitsForNothing)
{
	// The negative time-out selects a notification without answers: the flag is sent, the call
	// returns at once, and no request stays in the context's list.
	EXPECT_EQ(ubus_notify(ctx, &obj, "quiet", NULL, -1), 0);
	scripted_peer::message m;
	ASSERT_TRUE(peer->recv(m));
	EXPECT_EQ(m.hdr.type, UBUS_MSG_NOTIFY);
	ASSERT_NE(m.get(UBUS_ATTR_NO_REPLY), nullptr);
	EXPECT_EQ(blob_get_u8(m.get(UBUS_ATTR_NO_REPLY)), 1);
	EXPECT_TRUE(list_empty(&ctx->requests));
}

// ---- callbacks that make a nested call -----------------------------------------
//
// A request's callback makes a synchronous call on the same connection, and
// the nested call's answers (a data message of `size` bytes of text, then
// status 5, from 0x200) are read while the callback runs.  What the
// callback was handed, and what its processing step still needs afterwards,
// come through intact, whether the nested answer fits the receive storage
// or makes it grow.

constexpr uint32_t nested_peer = 0x200;
// The receive storage starts at 65536 bytes. A 16-byte text fits, while 100000 bytes plus headers
// round up to 131072, so the first such answer in a test replaces the storage in the middle of a
// callback.
constexpr size_t nested_sizes[] = { 16, 100000 };

// A test first collects the peer's messages in `bytes`, then starts the writer and lets the client
// read. finish_writing() must come before the next round, since it joins the thread and empties
// both the byte list and the socket.
class Nested : public Notify
{
      protected:
	std::vector<char> bytes; // what the peer writes, in order
	std::thread writer;
	static inline int nested_status;

	void TearDown() override
	{
		// A failed assertion can leave a test while the writer still runs. The thread uses the
		// peer, which the base TearDown deletes, and destroying a joinable std::thread ends the
		// program, so it is joined first.
		finish_writing();
		Notify::TearDown();
	}

	void add(int type, uint16_t seq, uint32_t from, msg_builder &m)
	{
		auto b = encode_message(type, seq, from, m.head());
		bytes.insert(bytes.end(), b.begin(), b.end());
	}
	void add_status(uint16_t seq, uint32_t from, int st)
	{
		msg_builder b;
		b.u32(UBUS_ATTR_STATUS, (uint32_t)st).u32(UBUS_ATTR_OBJID, from);
		add(UBUS_MSG_STATUS, seq, from, b);
	}
	void add_nested_answers(uint16_t seq, size_t size)
	{
		std::string text(size, 'n');
		msg_builder d;
		d.u32(UBUS_ATTR_OBJID, nested_peer).data("t", text.c_str());
		add(UBUS_MSG_DATA, seq, nested_peer, d);
		// Status 5 instead of 0 makes the nested result distinct from that of the outer request,
		// so a mix-up between the two shows.
		add_status(seq, nested_peer, UBUS_STATUS_NO_DATA);
	}
	// Large answers do not fit the socket buffer: the bytes are written
	// from a thread while the client reads.  `pass_fd` goes along with the
	// first message.
	void start_writing(int pass_fd = -1)
	{
		// The thread reads `bytes` without a lock, so nothing may be added until finish_writing()
		// has joined it.
		writer = std::thread([this, pass_fd] { peer->send_bytes(bytes, pass_fd); });
	}
	void finish_writing()
	{
		if (writer.joinable())
			writer.join();
		bytes.clear();
		scripted_peer::message m; // what the client sent meanwhile
		// Empties the socket of the requests the client sent during this round.
		while (peer->recv(m, 5)) {
		}
	}
	// Reads what is there once the first message has arrived.
	void read_once()
	{
		struct pollfd p = { ctx->socket.fd, POLLIN, 0 };
		// The writer may not have started yet, so wait for its first bytes; reading too early
		// would find nothing.
		ASSERT_EQ(poll(&p, 1, 2000), 1);
		ubus_handle_event(ctx);
	}

	static void nested_call(struct ubus_context *c)
	{
		nested_status = ubus_invoke(c, nested_peer, "nested", NULL, NULL, NULL, 2000);
	}
	static std::string table_text(struct blob_attr *tbl)
	{
		std::string s;
		struct blob_attr *cur;
		size_t rem;
		blob_for_each_attr(cur, tbl, rem) if (blobmsg_type(cur) == BLOBMSG_TYPE_STRING) s +=
		        blobmsg_get_string(cur);
		return s;
	}
};

// The lookup callback's path, the data callback's table, the data callback
// after a raw data callback that made the nested call, and the request as
// the completion callback sees it.
TEST_F(Nested, CallbackDataSurvivesANestedCall)
{
	enum class kind { lookup, data, raw_then_data, complete };
	static const char *const names[] = { "lookup", "data", "raw then data", "complete" };
	static std::string seen;
	for (kind k : { kind::lookup, kind::data, kind::raw_then_data, kind::complete }) {
		for (size_t size : nested_sizes) {
			SCOPED_TRACE(std::string(names[(int)k]) + ", nested answer of " +
			             std::to_string(size));
			seen = "not called";
			nested_status = -1;
			// Sequence numbers are predicted because the answers are prepared before the requests
			// exist. The outer request takes the next number and the nested call, made while it is
			// being handled, the one after.
			uint16_t outer = (uint16_t)(ctx->request_seq + 1);
			uint16_t inner = (uint16_t)(outer + 1);
			msg_builder d;
			struct ubus_request r;

			switch (k) {
			case kind::lookup: {
				d.u32(UBUS_ATTR_OBJID, 0x501)
				        .str(UBUS_ATTR_OBJPATH, "network.lan")
				        .u32(UBUS_ATTR_OBJTYPE, 9);
				add(UBUS_MSG_DATA, outer, 0, d);
				add_nested_answers(inner, size);
				// Queued behind the nested answers, so the outer lookup is still waiting when the
				// nested call returns and must then go on to finish correctly.
				add_status(outer, 0, 0);
				start_writing();
				EXPECT_EQ(ubus_lookup(
				                  ctx, "network.lan",
				                  [](struct ubus_context *c,
				                     struct ubus_object_data *o, void *) {
					                  nested_call(c);
					                  // The path is read only after the nested call, when storage
					                  // that had been reused or released would show.
					                  seen = std::string(o->path) + " " +
					                         std::to_string(o->id);
				                  },
				                  nullptr),
				          0);
				EXPECT_EQ(seen, "network.lan " + std::to_string(0x501));
				break;
			}
			case kind::data:
				d.u32(UBUS_ATTR_OBJID, 0x500).data("t", "outer");
				add(UBUS_MSG_DATA, outer, 0x500, d);
				add_nested_answers(inner, size);
				add_status(outer, 0x500, 0);
				start_writing();
				EXPECT_EQ(ubus_invoke(
				                  ctx, 0x500, "m", NULL,
				                  [](struct ubus_request *req, int,
				                     struct blob_attr *msg) {
					                  nested_call(req->ctx);
					                  seen = table_text(msg);
				                  },
				                  nullptr, 2000),
				          0);
				EXPECT_EQ(seen, "outer");
				break;
			case kind::raw_then_data:
				ASSERT_EQ(ubus_invoke_async(ctx, 0x500, "m", NULL, &r), 0);
				// The raw callback does nothing but the nested call. The table given to data_cb
				// afterwards comes from the same message, so it has to be valid after the storage
				// was used in between.
				r.raw_data_cb = [](struct ubus_request *req, int,
				                   struct blob_attr *) { nested_call(req->ctx); };
				r.data_cb = [](struct ubus_request *, int, struct blob_attr *msg) {
					seen = table_text(msg);
				};
				d.u32(UBUS_ATTR_OBJID, 0x500).data("t", "outer");
				add(UBUS_MSG_DATA, outer, 0x500, d);
				add_nested_answers(inner, size);
				add_status(outer, 0x500, 0);
				start_writing();
				EXPECT_EQ(ubus_complete_request(ctx, &r, 2000), 0);
				EXPECT_EQ(seen, "outer");
				break;
			case kind::complete:
				ASSERT_EQ(ubus_invoke_async(ctx, 0x500, "m", NULL, &r), 0);
				r.complete_cb = [](struct ubus_request *req, int ret) {
					nested_call(req->ctx);
					seen = std::to_string(ret) + " " +
					       std::to_string(req->status_code) + " " +
					       std::to_string(req->peer);
				};
				ubus_complete_request_async(ctx, &r);
				// Here the outer status comes first: the nested call is made from the completion
				// callback, so its answers are read after that status.
				add_status(outer, 0x500, 0);
				add_nested_answers(inner, size);
				start_writing();
				read_once();
				// Result, status code and peer of the outer request, "0 0 1280". The nested call's
				// 5 and 0x200 (512) must not have replaced them.
				EXPECT_EQ(seen, "0 0 " + std::to_string(0x500));
				break;
			}
			EXPECT_EQ(nested_status, UBUS_STATUS_NO_DATA);
			EXPECT_TRUE(list_empty(&ctx->requests));
			finish_writing();
		}
	}
}

// A descriptor callback that makes a nested call: the request, or the
// notification's subscriber, still finishes with its own status and peer.
TEST_F(Nested, StatusIsTakenBeforeTheDescriptorCallback)
{
	static int descriptors;
	for (bool notification : { false, true }) {
		for (size_t size : nested_sizes) {
			SCOPED_TRACE(std::string(notification ? "notification" : "call") +
			             ", nested answer of " + std::to_string(size));
			descriptors = 0;
			nested_status = -1;
			ubus_fd_handler_t fd_cb = [](struct ubus_request *req, int fd) {
				descriptors++;
				close(fd);
				nested_call(req->ctx);
			};
			int p[2];
			ASSERT_EQ(pipe(p), 0);
			if (!notification) {
				struct ubus_request r;
				ASSERT_EQ(ubus_invoke_async(ctx, 0x500, "m", NULL, &r), 0);
				r.fd_cb = fd_cb;
				add_status(r.seq, 0x500, 0);
				// The outer request already holds request_seq, so the nested call made from fd_cb
				// gets the next number.
				add_nested_answers((uint16_t)(ctx->request_seq + 1), size);
				start_writing(p[1]);
				EXPECT_EQ(ubus_complete_request(ctx, &r, 2000), 0);
				EXPECT_EQ(r.peer, 0x500u);
			} else {
				start_notify();
				std::vector<std::pair<size_t, uint32_t>> subs = { { 4, 0x300 } };
				// Leaves one subscriber, 0x300 in slot 1, pending. Its status with the descriptor
				// then runs fd_cb, and slot and status must still be known after the nested call:
				// { 1, 4 }.
				router_answer(&subs);
				nreq.req.fd_cb = fd_cb;
				add_status(nreq.req.seq, 0x300, 4);
				add_nested_answers((uint16_t)(ctx->request_seq + 1), size);
				start_writing(p[1]);
				read_once();
				EXPECT_EQ(statuses, (std::vector<std::pair<int, int>>{ { 1, 4 } }));
				EXPECT_EQ(completions, 1);
			}
			EXPECT_EQ(descriptors, 1);
			EXPECT_EQ(nested_status, UBUS_STATUS_NO_DATA);
			finish_writing();
			close(p[0]);
		}
	}
}

// ---- the queue while a synchronous call waits ----------------------------------

class Queue : public Requests
{
      protected:
	static inline std::vector<std::string> order;

	// Writes an invoke for the local object (with a descriptor) and the
	// status for the next request, then makes the synchronous call.
	int call_with_invoke_waiting()
	{
		order.clear();
		in_handler = [](struct ubus_context *c, struct ubus_request_data *) {
			// Records the depth at the moment the handler runs; 0 shows that it was held back
			// until the synchronous wait had ended.
			order.push_back("handler sync_depth=" + std::to_string(c->sync_depth));
		};
		msg_builder inv, st;
		inv.u32(UBUS_ATTR_OBJID, obj_id).str(UBUS_ATTR_METHOD, "run").data();
		uint16_t seq = (uint16_t)(ctx->request_seq + 1);
		st.u32(UBUS_ATTR_STATUS, 0);
		int p[2];
		if (pipe(p) < 0)
			return -1;
		// Placed ahead of the status, so the synchronous call reads the invoke while it is still
		// waiting for its own answer.
		peer->send_msg(UBUS_MSG_INVOKE, 3, caller, inv.head(), p[1]);
		peer->send_msg(UBUS_MSG_STATUS, seq, 0x77, st.head());
		// No test reads from this pipe; it just supplies a descriptor to pass along.
		close(p[0]);

		struct ubus_request r;
		if (ubus_invoke_async(ctx, 0x77, "m", NULL, &r))
			return -1;
		r.complete_cb = [](struct ubus_request *, int) { order.push_back("complete"); };
		int ret = ubus_complete_request(ctx, &r, 1000);
		// Added after the wait, so the order tells whether a queued handler ran inside
		// ubus_complete_request or later.
		order.push_back("returned");
		return ret;
	}
};

TEST_F(Queue, InvokeDuringSyncCallRunsAtTheEndWithoutEventLoop)
{
	EXPECT_EQ(call_with_invoke_waiting(), 0);
	EXPECT_EQ(order,
	          (std::vector<std::string>{ "complete", "handler sync_depth=0", "returned" }));
	// A queued invoke does not keep its descriptor: the handler sees -1, and the count in TearDown
	// shows that it was closed.
	EXPECT_EQ(rec.caller_fd, -1);
	EXPECT_TRUE(list_empty(&ctx->pending));
}

TEST_F(Queue, InvokeDuringSyncCallRunsFromTheTimerWithEventLoop)
{
	ASSERT_EQ(uloop_init(), 0);
	ubus_add_uloop(ctx);
	EXPECT_EQ(call_with_invoke_waiting(), 0);
	// With the event loop the call returns without running the handler; the invoke stays in the
	// list and the armed timer delivers it on the next loop run.
	EXPECT_EQ(order, (std::vector<std::string>{ "complete", "returned" }));
	EXPECT_FALSE(list_empty(&ctx->pending));
	EXPECT_TRUE(ctx->pending_timer.pending);

	uloop_run_timeout(100);
	EXPECT_EQ(order.back(), "handler sync_depth=0");
	EXPECT_EQ(rec.caller_fd, -1);
	EXPECT_TRUE(list_empty(&ctx->pending));
	ubus_shutdown(ctx);
	uloop_done();
}

// A queued call whose handler makes a synchronous call of its own, during
// which a further call arrives: driven by the event loop, the further call
// is taken by the same queue run after the handler; without the event loop
// the inner wait's own end runs it.
TEST_F(Queue, CallsQueuedByANestedWaitRunAfterwards)
{
	struct {
		bool event_loop;
		std::vector<std::string> want;
	} cases[] = {
		{ true, { "complete", "returned", "A start", "A after call", "B" } },
		{ false, { "complete", "A start", "B", "A after call", "returned" } },
	};
	// Static so that the capture-free handlers below can write to the peer.
	static scripted_peer *the_peer;
	the_peer = peer;
	static const struct ubus_method m[] = {
		{ "A",
		  [](struct ubus_context *c, struct ubus_object *, struct ubus_request_data *,
		     const char *, struct blob_attr *) -> int {
		          order.push_back("A start");
		          msg_builder inv, st;
		          inv.u32(UBUS_ATTR_OBJID, 0x606).str(UBUS_ATTR_METHOD, "B").data();
		          st.u32(UBUS_ATTR_STATUS, 0);
		          the_peer->send_msg(UBUS_MSG_INVOKE, 4, caller, inv.head());
		          // request_seq + 1 is the number the inner call takes two lines further on. The
		          // call for B is written before this status, so the inner wait reads B first and
		          // has to queue it.
		          the_peer->send_msg(UBUS_MSG_STATUS, (uint16_t)(c->request_seq + 1), 0x78,
		                             st.head());
		          EXPECT_EQ(ubus_invoke(c, 0x78, "inner", NULL, NULL, NULL, 1000), 0);
		          order.push_back("A after call");
		          return 0;
		  },
		  0, 0, nullptr, 0 },
		{ "B",
		  [](struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		     const char *, struct blob_attr *) -> int {
		          order.push_back("B");
		          return 0;
		  },
		  0, 0, nullptr, 0 },
	};
	struct ubus_object o = {};
	publish(&o, 0x606, "test.queue", m, ARRAY_SIZE(m));

	for (auto &c : cases) {
		SCOPED_TRACE(c.event_loop ? "event loop" : "no event loop");
		if (c.event_loop) {
			ASSERT_EQ(uloop_init(), 0);
			ubus_add_uloop(ctx);
		}
		order.clear();
		msg_builder inv, st;
		inv.u32(UBUS_ATTR_OBJID, 0x606).str(UBUS_ATTR_METHOD, "A").data();
		st.u32(UBUS_ATTR_STATUS, 0);
		peer->send_msg(UBUS_MSG_INVOKE, 3, caller, inv.head());
		peer->send_msg(UBUS_MSG_STATUS, (uint16_t)(ctx->request_seq + 1), 0x77, st.head());
		struct ubus_request r;
		ASSERT_EQ(ubus_invoke_async(ctx, 0x77, "m", NULL, &r), 0);
		r.complete_cb = [](struct ubus_request *, int) { order.push_back("complete"); };
		EXPECT_EQ(ubus_complete_request(ctx, &r, 1000), 0);
		order.push_back("returned");
		if (c.event_loop) {
			uloop_run_timeout(50);
			// Takes the socket out of the loop while the loop still exists; the second case then
			// uses the same context without an event loop.
			uloop_fd_delete(&ctx->socket);
			uloop_done();
		}
		EXPECT_EQ(order, c.want);
		EXPECT_TRUE(list_empty(&ctx->pending));

		// Drain the answers (A, B, the calls).
		scripted_peer::message a;
		while (peer->recv(a, 20)) {
		}
	}
}

TEST_F(Queue, TimeOutAndNoStatusResults)
{
	struct ubus_request r;
	ASSERT_EQ(ubus_invoke_async(ctx, 0x77, "m", NULL, &r), 0);
	// Nobody answers, so the wait ends after 20 ms. The request is a local variable, so it must be
	// out of the context's list by then, and the depth has to be back at 0 or later invokes would
	// stay queued.
	EXPECT_EQ(ubus_complete_request(ctx, &r, 20), UBUS_STATUS_TIMEOUT);
	EXPECT_TRUE(list_empty(&ctx->requests));
	EXPECT_EQ(ctx->sync_depth, 0);
}

} // namespace
