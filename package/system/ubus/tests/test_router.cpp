// The tests' bus router (see test_router.h).
#include "test_router.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <ubusmsg.h>

namespace ubus_test
{

// The header goes out in network byte order, while the rest of the router keeps seq and peer in
// host order. The blob follows with its own length field and its padding, since read_client()
// finds the end of a message from blob_pad_len(). A blob of raw length 9 takes 12 bytes, so with
// the 8-byte header the message is 20 bytes long.
std::vector<char> encode_message(int type, uint16_t seq, uint32_t peer, struct blob_attr *msg)
{
	struct ubus_msghdr h = { UBUS_MSG_VERSION, (uint8_t)type, htobe16(seq), htobe32(peer) };
	size_t len = blob_pad_len(msg);
	std::vector<char> out(sizeof(h) + len);
	memcpy(out.data(), &h, sizeof(h));
	memcpy(out.data() + sizeof(h), msg, len);
	return out;
}

// Any negative fd means plain data with no control message. The kernel makes its own reference to
// a passed descriptor, so the caller still owns fd afterwards and has to close it. A short count
// is possible on a non-blocking socket.
ssize_t send_with_fd(int sock, const void *buf, size_t len, int fd, int flags)
{
	struct iovec iov = { const_cast<void *>(buf), len };
	struct msghdr m = {};
	// The union gives the byte buffer the alignment that a cmsghdr needs.
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int))];
	} cm;
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	if (fd >= 0) {
		memset(&cm, 0, sizeof(cm));
		m.msg_control = cm.buf;
		m.msg_controllen = sizeof(cm.buf);
		struct cmsghdr *h = CMSG_FIRSTHDR(&m);
		h->cmsg_level = SOL_SOCKET;
		h->cmsg_type = SCM_RIGHTS;
		h->cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(h), &fd, sizeof(int));
	}
	// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would
	// end the whole test process.
	return sendmsg(sock, &m, MSG_NOSIGNAL | flags);
}

// Keeps at most one descriptor. The first one received goes into *keep_fd if that is still
// negative, and the others are closed so that they don't leak. With *keep_fd at -1 and three
// descriptors arriving, one is stored and two are closed; with a null keep_fd all three are
// closed. The result is that of recvmsg(): 0 at end of stream, negative on error.
ssize_t recv_with_fds(int sock, void *buf, size_t len, int *keep_fd, int flags)
{
	struct iovec iov = { buf, len };
	struct msghdr m = {};
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int) * 4)];
	} cm;
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = cm.buf;
	m.msg_controllen = sizeof(cm.buf);
	ssize_t r = recvmsg(sock, &m, MSG_CMSG_CLOEXEC | flags);
	if (r < 0)
		return r;
	for (struct cmsghdr *h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
		if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS)
			continue;
		// cmsg_len counts the control header too, so that is taken off first: two descriptors
		// leave 8 bytes, which gives n = 2.
		size_t n = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < n; i++) {
			int f;
			memcpy(&f, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
			if (keep_fd && *keep_fd < 0)
				*keep_fd = f;
			else
				close(f);
		}
	}
	return r;
}

namespace
{

// The first read of a message stops here: the bus header plus the blob header, whose length field
// tells how much is still to come.
constexpr size_t hdr_len = sizeof(struct ubus_msghdr) + sizeof(struct blob_attr);

// Indexed by attribute id, so the order of the entries matters: an entry out of place would check
// an attribute against the wrong type. Handlers see an absent attribute as a null tb[] slot and
// test for that before reading it.
constexpr struct blob_attr_info policy[UBUS_ATTR_MAX] = {
	{ BLOB_ATTR_UNSPEC, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
	{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
	{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_INT32, 0, 0, nullptr },
	{ BLOB_ATTR_NESTED, 0, 0, nullptr }, { BLOB_ATTR_NESTED, 0, 0, nullptr },
	{ BLOB_ATTR_INT32, 0, 0, nullptr },  { BLOB_ATTR_INT8, 0, 0, nullptr },
	{ BLOB_ATTR_INT8, 0, 0, nullptr },   { BLOB_ATTR_NESTED, 0, 0, nullptr },
	{ BLOB_ATTR_STRING, 0, 0, nullptr }, { BLOB_ATTR_STRING, 0, 0, nullptr },
};

// One encoded message waiting to be written. off counts the bytes already sent. The chunk owns fd
// until the first successful send, after which it is -1.
struct out_chunk {
	std::vector<char> bytes;
	size_t off = 0;
	int fd = -1;
};

struct client {
	uint32_t id = 0;
	int fd = -1;
	bool monitor = false;
	// input state of the message being read
	alignas(4) char hdr[hdr_len];
	size_t hdr_got = 0;
	// Holds the whole blob including its 4-byte header, which is copied over from hdr; body_got
	// therefore starts at 4 and not at 0.
	std::vector<char> body;
	size_t body_got = 0;
	// A descriptor that came with any part of the current message, held until the message is
	// complete and then handed to dispatch().
	int in_fd = -1;
	std::deque<out_chunk> out;
};

struct object {
	uint32_t id = 0;
	std::string path;
	uint32_t type = 0;
	uint32_t owner = 0; // client id; 0 = served by the router
	std::map<std::string, method_handler> methods;
	// subscribers and watching mirror each other: if A is in B's subscribers, B is in A's
	// watching. Code that changes one side must change the other, or remove_object() will miss
	// links.
	std::set<uint32_t> subscribers; // subscriber object ids
	std::set<uint32_t> watching;    // ids this object subscribed to
};

struct event_reg {
	uint32_t object;
	std::string pattern;
};

// Only a star at the very end is a wildcard: "net.*" matches "net.lan", and "*" alone compares
// zero characters and so matches everything. Anywhere else a star is an ordinary character, and an
// empty pattern matches only an empty id.
bool pattern_match(const std::string &pattern, const char *id)
{
	if (!pattern.empty() && pattern.back() == '*')
		return strncmp(id, pattern.c_str(), pattern.size() - 1) == 0;
	return pattern == id;
}

} // namespace

// The router's state and its event loop. While the thread runs, it handles messages with mu held,
// and the public calls that touch clients or objects take the same lock. A message travels from
// read_client() through dispatch() to a handler, and replies or forwarded messages leave through
// send(), which queues them on the receiving client.
struct router::impl {
	std::string path;
	int listen_fd = -1;
	int wake_fd = -1;
	std::thread thread;
	std::mutex mu;
	bool stopping = false;

	uint32_t next_id = UBUS_SYSTEM_OBJECT_MAX + 1;
	std::map<uint32_t, std::unique_ptr<client>> clients;
	std::map<uint32_t, object> objects;
	std::map<uint32_t, std::vector<char>> types; // type id -> signature copy
	std::vector<event_reg> events;
	// Scratch buffer for outgoing messages. Each blob_buf_init() discards what was in it, so a
	// message has to be sent before the next one is built.
	struct blob_buf b = {};
	// Kept apart from b because the monitor copy is built while b often still holds the message
	// about to be sent.
	struct blob_buf mb = {};

	~impl()
	{
		blob_buf_free(&b);
		blob_buf_free(&mb);
	}

	// Clients, objects and types draw from one number space, so an id is never in use for two of
	// them at once. 0 is skipped because it stands for "no owner" and "no type", and the system
	// object ids are skipped too, also after the counter wraps around.
	uint32_t new_id()
	{
		while (next_id == 0 || clients.count(next_id) || objects.count(next_id) ||
		       types.count(next_id) || next_id <= UBUS_SYSTEM_OBJECT_MAX)
			next_id++;
		return next_id++;
	}

	// ---- output --------------------------------------------------------

	void flush(client &c)
	{
		// Writes strictly in queue order until the queue is empty or the socket is full. If 60 of
		// 100 bytes are taken, off becomes 60 and the next round sends the other 40 from there.
		while (!c.out.empty()) {
			out_chunk &o = c.out.front();
			ssize_t w = send_with_fd(c.fd, o.bytes.data() + o.off,
			                         o.bytes.size() - o.off, o.fd, MSG_DONTWAIT);
			if (w < 0) {
				if (errno == EINTR)
					continue;
				return; // EAGAIN: wait for POLLOUT; errors: the read side drops it
			}
			// The descriptor travelled with the first bytes. Clearing it keeps the remainder of a
			// partly written chunk from passing it a second time.
			if (o.fd >= 0) {
				close(o.fd);
				o.fd = -1;
			}
			o.off += (size_t)w;
			if (o.off == o.bytes.size())
				c.out.pop_front();
		}
	}

	// Sends every monitoring client a description of one message. send is true for a message from
	// the router to client_id and false for one received from it. The scan for a monitor comes
	// first so that nothing is built when no one listens.
	void copy_to_monitors(uint32_t client_id, bool send, const struct ubus_msghdr &h,
	                      struct blob_attr *msg)
	{
		if (h.type == UBUS_MSG_MONITOR)
			return;
		bool any = false;
		for (auto &[id, c] : clients)
			any |= c->monitor;
		if (!any)
			return;

		blob_buf_init(&mb, 0);
		blob_put_int32(&mb, UBUS_MONITOR_CLIENT, client_id);
		blob_put_int32(&mb, UBUS_MONITOR_PEER, h.peer);
		blob_put_int8(&mb, UBUS_MONITOR_SEND, send);
		blob_put_int32(&mb, UBUS_MONITOR_SEQ, h.seq);
		blob_put_int32(&mb, UBUS_MONITOR_TYPE, h.type);
		blob_put(&mb, UBUS_MONITOR_DATA, blob_data(msg), blob_len(msg));
		for (auto &[id, c] : clients)
			if (c->monitor)
				raw_send(*c, UBUS_MSG_MONITOR, h.seq, client_id, mb.head, -1);
	}

	// Takes ownership of fd. The message is copied into the chunk, so the caller may reuse its
	// blob buffer on return. What can't be written at once stays queued, and run() then polls the
	// client for POLLOUT.
	void raw_send(client &c, int type, uint16_t seq, uint32_t peer, struct blob_attr *msg,
	              int fd)
	{
		out_chunk o;
		o.bytes = encode_message(type, seq, peer, msg);
		o.fd = fd;
		c.out.push_back(std::move(o));
		flush(c);
	}

	// The normal way out: monitors get their copy first, then the message is queued. fd passes to
	// the queue as in raw_send().
	void send(client &c, int type, uint16_t seq, uint32_t peer, struct blob_attr *msg,
	          int fd = -1)
	{
		struct ubus_msghdr h = { UBUS_MSG_VERSION, (uint8_t)type, seq, peer };
		copy_to_monitors(c.id, true, h, msg);
		raw_send(c, type, seq, peer, msg, fd);
	}

	// Rebuilds b, so whatever a handler had in it must already be sent. An objid of 0 leaves the
	// attribute out.
	void send_status(client &c, uint16_t seq, uint32_t peer, int status, uint32_t objid = 0)
	{
		blob_buf_init(&b, 0);
		blob_put_int32(&b, UBUS_ATTR_STATUS, status);
		if (objid)
			blob_put_int32(&b, UBUS_ATTR_OBJID, objid);
		send(c, UBUS_MSG_STATUS, seq, peer, b.head);
	}

	// Null for an unknown object, for one the router serves itself (owner 0), and for one whose
	// client has already been taken out of clients.
	client *owner_of(uint32_t objid)
	{
		auto o = objects.find(objid);
		if (o == objects.end() || !o->second.owner)
			return nullptr;
		auto c = clients.find(o->second.owner);
		return c == clients.end() ? nullptr : c->second.get();
	}

	// Tells the owner whether its object has any subscribers now. Callers use it when the set
	// becomes empty or stops being empty, not for each subscriber.
	void notify_active(object &target)
	{
		client *owner = owner_of(target.id);
		if (!owner)
			return;
		blob_buf_init(&b, 0);
		blob_put_int32(&b, UBUS_ATTR_OBJID, target.id);
		blob_put_int8(&b, UBUS_ATTR_ACTIVE, !target.subscribers.empty());
		send(*owner, UBUS_MSG_NOTIFY, 0, target.id, b.head);
	}

	// ---- objects -------------------------------------------------------

	void put_object(struct blob_buf *buf, const object &o)
	{
		if (!o.path.empty())
			blob_put_string(buf, UBUS_ATTR_OBJPATH, o.path.c_str());
		blob_put_int32(buf, UBUS_ATTR_OBJID, o.id);
		if (o.type) {
			blob_put_int32(buf, UBUS_ATTR_OBJTYPE, o.type);
			auto t = types.find(o.type);
			// The stored signature is a complete attribute with its own header, so it is appended
			// raw and not wrapped again.
			if (t != types.end() && !t->second.empty())
				blob_put_raw(buf, t->second.data(), t->second.size());
		}
	}

	// Unlinks the object from both directions before erasing it: its subscribers are told that
	// their target is gone, and the targets it watched lose a subscriber, with a notice to the
	// owner if that was the last one. Its event registrations go as well. An unknown id is
	// ignored.
	void remove_object(uint32_t id)
	{
		auto it = objects.find(id);
		if (it == objects.end())
			return;
		object &o = it->second;

		for (uint32_t s : o.subscribers) {
			auto so = objects.find(s);
			if (so == objects.end())
				continue;
			so->second.watching.erase(id);
			if (client *c = owner_of(s)) {
				blob_buf_init(&b, 0);
				blob_put_int32(&b, UBUS_ATTR_OBJID, s);
				blob_put_int32(&b, UBUS_ATTR_TARGET, id);
				send(*c, UBUS_MSG_UNSUBSCRIBE, 0, s, b.head);
			}
		}
		for (uint32_t t : o.watching) {
			auto to = objects.find(t);
			if (to == objects.end())
				continue;
			to->second.subscribers.erase(id);
			if (to->second.subscribers.empty())
				notify_active(to->second);
		}
		std::erase_if(events, [id](const event_reg &e) { return e.object == id; });
		objects.erase(it);
	}

	void drop_client(uint32_t id)
	{
		auto it = clients.find(id);
		if (it == clients.end())
			return;
		// The ids are gathered first because remove_object() erases from the map being walked.
		std::vector<uint32_t> owned;
		for (auto &[oid, o] : objects)
			if (o.owner == id)
				owned.push_back(oid);
		// The client leaves the map before its objects are removed, so that owner_of() no longer
		// finds it and no notices are queued for a closing connection. The local pointer keeps it
		// alive until its descriptors are closed.
		std::unique_ptr<client> c = std::move(it->second);
		clients.erase(it);
		for (uint32_t oid : owned)
			remove_object(oid);
		for (auto &o : c->out)
			if (o.fd >= 0)
				close(o.fd);
		if (c->in_fd >= 0)
			close(c->in_fd);
		close(c->fd);
	}

	// ---- dispatch ------------------------------------------------------

	void handle_lookup(client &c, const struct ubus_msghdr &h, struct blob_attr **tb)
	{
		const char *path =
		        tb[UBUS_ATTR_OBJPATH] ? blob_get_string(tb[UBUS_ATTR_OBJPATH]) : nullptr;
		bool found = false;

		// One DATA message per match, then a single status that ends the lookup. Without a path
		// every named object matches; objects without a path are left out. If two objects fit
		// "net.*", the client gets two DATA messages and then OK.
		for (auto &[id, o] : objects) {
			if (o.path.empty())
				continue;
			if (path && !pattern_match(path, o.path.c_str()))
				continue;
			blob_buf_init(&b, 0);
			put_object(&b, o);
			send(c, UBUS_MSG_DATA, h.seq, h.peer, b.head);
			found = true;
		}
		send_status(c, h.seq, h.peer, found ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
	}

	void handle_add(client &c, const struct ubus_msghdr &h, struct blob_attr **tb)
	{
		object o;
		if (tb[UBUS_ATTR_OBJPATH]) {
			o.path = blob_get_string(tb[UBUS_ATTR_OBJPATH]);
			for (auto &[id, other] : objects)
				if (other.path == o.path) {
					send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
					return;
				}
		}
		// A client either names a type that is already known or sends a signature, which gets a
		// new type id. With neither, the type stays 0. The reply carries the type id, so that
		// later objects can refer to it.
		if (tb[UBUS_ATTR_OBJTYPE]) {
			o.type = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);
			if (!types.count(o.type)) {
				send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
				return;
			}
		} else if (tb[UBUS_ATTR_SIGNATURE]) {
			struct blob_attr *sig = tb[UBUS_ATTR_SIGNATURE];
			o.type = new_id();
			types[o.type].assign((char *)sig, (char *)sig + blob_pad_len(sig));
		}
		o.id = new_id();
		o.owner = c.id;
		// Saved because o is moved from on the next line.
		uint32_t id = o.id;
		objects[id] = std::move(o);

		blob_buf_init(&b, 0);
		blob_put_int32(&b, UBUS_ATTR_OBJID, id);
		if (objects[id].type)
			blob_put_int32(&b, UBUS_ATTR_OBJTYPE, objects[id].type);
		send(c, UBUS_MSG_DATA, h.seq, h.peer, b.head);
		send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
	}

	void handle_remove(client &c, const struct ubus_msghdr &h, struct blob_attr **tb)
	{
		if (!tb[UBUS_ATTR_OBJID]) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
			return;
		}
		uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
		auto it = objects.find(id);
		if (it == objects.end()) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
			return;
		}
		if (it->second.owner != c.id) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_PERMISSION_DENIED);
			return;
		}
		// Read before the removal, which invalidates the iterator and the object behind it.
		uint32_t type = it->second.type;
		remove_object(id);
		blob_buf_init(&b, 0);
		blob_put_int32(&b, UBUS_ATTR_OBJID, id);
		if (type)
			blob_put_int32(&b, UBUS_ATTR_OBJTYPE, type);
		send(c, UBUS_MSG_DATA, h.seq, h.peer, b.head);
		send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
	}

	void handle_subscribe(client &c, const struct ubus_msghdr &h, struct blob_attr **tb,
	                      bool add)
	{
		if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_TARGET]) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
			return;
		}
		uint32_t sid = blob_get_u32(tb[UBUS_ATTR_OBJID]);
		uint32_t tid = blob_get_u32(tb[UBUS_ATTR_TARGET]);
		auto s = objects.find(sid);
		auto t = objects.find(tid);
		// Only the subscriber has to belong to the caller; the target may be any object, including
		// one served by the router.
		if (s == objects.end() || t == objects.end() || s->second.owner != c.id) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
			return;
		}
		bool was_empty = t->second.subscribers.empty();
		if (add) {
			t->second.subscribers.insert(sid);
			s->second.watching.insert(tid);
		} else {
			t->second.subscribers.erase(sid);
			s->second.watching.erase(tid);
		}
		// The target's owner hears only of a change between none and some. Going from 0 to 1
		// subscriber or from 1 to 0 sends a notice; going from 1 to 2, or repeating a
		// subscription, does not.
		if (was_empty != t->second.subscribers.empty())
			notify_active(t->second);
		send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
	}

	void handle_notify(client &c, const struct ubus_msghdr &h, struct blob_attr *msg,
	                   struct blob_attr **tb)
	{
		if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_METHOD])
			return;
		uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
		auto it = objects.find(id);
		if (it == objects.end() || it->second.owner != c.id)
			return;
		bool no_reply = tb[UBUS_ATTR_NO_REPLY] && blob_get_u8(tb[UBUS_ATTR_NO_REPLY]);
		std::vector<uint32_t> subs(it->second.subscribers.begin(),
		                           it->second.subscribers.end());

		// The sender gets the list of subscribers before any invoke goes out, so it knows whose
		// answers to wait for.
		if (!no_reply) {
			blob_buf_init(&b, 0);
			blob_put_int32(&b, UBUS_ATTR_STATUS, 0);
			blob_put_int32(&b, UBUS_ATTR_OBJID, id);
			void *n = blob_nest_start(&b, UBUS_ATTR_SUBSCRIBERS);
			for (uint32_t s : subs)
				blob_put_int32(&b, UBUS_ATTR_OBJID, s);
			blob_nest_end(&b, n);
			send(c, UBUS_MSG_STATUS, h.seq, id, b.head);
		}

		std::vector<char> data;
		if (tb[UBUS_ATTR_DATA])
			data.assign((char *)tb[UBUS_ATTR_DATA],
			            (char *)tb[UBUS_ATTR_DATA] + blob_pad_len(tb[UBUS_ATTR_DATA]));
		std::string method = blob_get_string(tb[UBUS_ATTR_METHOD]);
		(void)msg;
		for (uint32_t s : subs) {
			client *owner = owner_of(s);
			if (!owner)
				continue;
			blob_buf_init(&b, 0);
			blob_put_int32(&b, UBUS_ATTR_OBJID, s);
			blob_put_string(&b, UBUS_ATTR_METHOD, method.c_str());
			if (!data.empty())
				blob_put_raw(&b, data.data(), data.size());
			else
				blob_put(&b, UBUS_ATTR_DATA, nullptr, 0);
			if (no_reply)
				blob_put_int8(&b, UBUS_ATTR_NO_REPLY, 1);
			// The sender's seq and client id go along, so that handle_answer() can route each
			// subscriber's answer back to the notification it belongs to.
			send(*owner, UBUS_MSG_INVOKE, h.seq, c.id, b.head);
		}
	}

	// Serves the event system object: "register" ties a pattern to an object of the caller, and
	// "send" invokes the objects whose patterns match, using the event id as the method name.
	void handle_event_object(client &c, const struct ubus_msghdr &h, const char *method,
	                         struct blob_attr *data)
	{
		enum { EV_ID, EV_DATA, EV_OBJECT, EV_PATTERN, __EV_MAX };
		static const struct blobmsg_policy p[__EV_MAX] = {
			{ "id", BLOBMSG_TYPE_STRING },
			{ "data", BLOBMSG_TYPE_TABLE },
			{ "object", BLOBMSG_TYPE_INT32 },
			{ "pattern", BLOBMSG_TYPE_STRING },
		};
		struct blob_attr *tb[__EV_MAX];

		blobmsg_parse(p, __EV_MAX, tb, blob_data(data), (unsigned int)blob_len(data));

		if (!strcmp(method, "register")) {
			if (!tb[EV_OBJECT] || !tb[EV_PATTERN]) {
				send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
				return;
			}
			uint32_t id = blobmsg_get_u32(tb[EV_OBJECT]);
			auto it = objects.find(id);
			if (it == objects.end() || it->second.owner != c.id) {
				send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
				return;
			}
			events.push_back({ id, blobmsg_get_string(tb[EV_PATTERN]) });
			send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
			return;
		}
		if (strcmp(method, "send") != 0) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_METHOD_NOT_FOUND);
			return;
		}
		if (!tb[EV_ID]) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
			return;
		}
		std::string ev = blobmsg_get_string(tb[EV_ID]);
		std::vector<char> payload;
		if (tb[EV_DATA])
			payload.assign((char *)blobmsg_data(tb[EV_DATA]),
			               (char *)blobmsg_data(tb[EV_DATA]) +
			                       blobmsg_data_len(tb[EV_DATA]));
		std::set<uint32_t> sent;
		auto regs = events;
		for (auto &r : regs) {
			// An object gets an event once even if several of its patterns match: registered for
			// both "a*" and "ab", it sees "ab" a single time. The insert runs only after a match,
			// so a pattern that fails doesn't block a later one.
			if (!pattern_match(r.pattern, ev.c_str()) || !sent.insert(r.object).second)
				continue;
			client *owner = owner_of(r.object);
			if (!owner)
				continue;
			blob_buf_init(&b, 0);
			blob_put_int32(&b, UBUS_ATTR_OBJID, r.object);
			blob_put_string(&b, UBUS_ATTR_METHOD, ev.c_str());
			blob_put(&b, UBUS_ATTR_DATA, payload.data(), payload.size());
			blob_put_int8(&b, UBUS_ATTR_NO_REPLY, 1);
			send(*owner, UBUS_MSG_INVOKE, 0, c.id, b.head);
		}
		send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
	}

	// fd is a reference because ownership may move: forwarding sets it to -1, and on every other
	// path dispatch() closes it.
	void handle_invoke(client &c, const struct ubus_msghdr &h, struct blob_attr *msg,
	                   struct blob_attr **tb, int &fd)
	{
		if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_METHOD]) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_INVALID_ARGUMENT);
			return;
		}
		uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
		const char *method = blob_get_string(tb[UBUS_ATTR_METHOD]);
		// A bare header with no content stands in for missing arguments, so the code below always
		// has a valid blob.
		struct blob_attr empty = { 0 };
		blob_set_raw_len(&empty, sizeof(empty));
		struct blob_attr *data = tb[UBUS_ATTR_DATA] ? tb[UBUS_ATTR_DATA] : &empty;

		if (id == UBUS_SYSTEM_OBJECT_EVENT) {
			handle_event_object(c, h, method, data);
			return;
		}
		if (id == UBUS_SYSTEM_OBJECT_MONITOR) {
			// The flag changes before the status goes out, so a new monitor also gets a copy of
			// the OK that answers its own "add".
			if (!strcmp(method, "add"))
				c.monitor = true;
			else if (!strcmp(method, "remove"))
				c.monitor = false;
			else {
				send_status(c, h.seq, h.peer, UBUS_STATUS_METHOD_NOT_FOUND);
				return;
			}
			send_status(c, h.seq, h.peer, UBUS_STATUS_OK);
			return;
		}

		auto it = objects.find(id);
		if (it == objects.end()) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
			return;
		}
		object &o = it->second;
		if (!o.owner) {
			auto m = o.methods.find(method);
			if (m == o.methods.end()) {
				send_status(c, h.seq, h.peer, UBUS_STATUS_METHOD_NOT_FOUND, id);
				return;
			}
			struct blob_buf reply = {};
			blob_buf_init(&reply, 0);
			std::vector<char> args((char *)data, (char *)data + blob_pad_len(data));
			// The handler runs on the router thread with mu held, so it must not call add_object()
			// or client_count() on this router, which would lock mu again. It works on a copy of
			// the arguments and fills its own reply buffer, not b.
			int status = m->second((struct blob_attr *)args.data(), &reply);
			if (blob_len(reply.head)) {
				blob_buf_init(&b, 0);
				blob_put_int32(&b, UBUS_ATTR_OBJID, id);
				blob_put(&b, UBUS_ATTR_DATA, blob_data(reply.head),
				         blob_len(reply.head));
				send(c, UBUS_MSG_DATA, h.seq, id, b.head);
			}
			blob_buf_free(&reply);
			send_status(c, h.seq, id, status, id);
			return;
		}

		client *owner = owner_of(id);
		if (!owner) {
			send_status(c, h.seq, h.peer, UBUS_STATUS_NOT_FOUND);
			return;
		}
		// The message is passed on unchanged, but peer now names the caller. If client 1030
		// invokes object 1031 with seq 5, the owner sees seq 5 and peer 1030, and sends its answer
		// to that peer.
		send(*owner, UBUS_MSG_INVOKE, h.seq, c.id, msg, fd);
		fd = -1;
	}

	// A status or data answer from an object's owner, for the client named
	// in the header.
	void handle_answer(client &c, const struct ubus_msghdr &h, struct blob_attr *msg,
	                   struct blob_attr **tb, int &fd)
	{
		// Answers that name no object, an object the sender doesn't own, or a client that has gone
		// are dropped silently. For the others peer is changed to the object id, so the caller
		// sees which object replied.
		if (!tb[UBUS_ATTR_OBJID])
			return;
		uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
		auto o = objects.find(id);
		if (o == objects.end() || o->second.owner != c.id)
			return;
		auto to = clients.find(h.peer);
		if (to == clients.end())
			return;
		send(*to->second, h.type, h.seq, id, msg, fd);
		fd = -1;
	}

	void dispatch(client &c, const struct ubus_msghdr &h, struct blob_attr *msg, int fd)
	{
		struct blob_attr *tb[UBUS_ATTR_MAX];

		// Copied before handling, so that a monitor sees a request ahead of the replies it causes.
		copy_to_monitors(c.id, false, h, msg);
		blob_parse_untrusted(msg, blob_pad_len(msg), tb, policy, UBUS_ATTR_MAX);

		switch (h.type) {
		case UBUS_MSG_LOOKUP: handle_lookup(c, h, tb); break;
		case UBUS_MSG_ADD_OBJECT: handle_add(c, h, tb); break;
		case UBUS_MSG_REMOVE_OBJECT: handle_remove(c, h, tb); break;
		case UBUS_MSG_SUBSCRIBE: handle_subscribe(c, h, tb, true); break;
		case UBUS_MSG_UNSUBSCRIBE: handle_subscribe(c, h, tb, false); break;
		case UBUS_MSG_NOTIFY: handle_notify(c, h, msg, tb); break;
		case UBUS_MSG_INVOKE: handle_invoke(c, h, msg, tb, fd); break;
		case UBUS_MSG_STATUS:
		case UBUS_MSG_DATA: handle_answer(c, h, msg, tb, fd); break;
		default: break;
		}
		// Closes a descriptor that no handler passed on.
		if (fd >= 0)
			close(fd);
	}

	// ---- input ---------------------------------------------------------

	ssize_t recv_some(client &c, char *buf, size_t len)
	{
		return recv_with_fds(c.fd, buf, len, &c.in_fd, MSG_DONTWAIT);
	}

	// Reads what is there; false when the client is to be dropped.
	bool read_client(client &c)
	{
		// Handles messages until the socket has no more data. Each read asks only for the rest of
		// the current header or body, so it never runs into the next message. A partial message
		// stays in the client and is continued on a later call.
		for (;;) {
			bool in_hdr = c.hdr_got < hdr_len;
			char *dst = in_hdr ? c.hdr + c.hdr_got : c.body.data() + c.body_got;
			size_t want = in_hdr ? hdr_len - c.hdr_got : c.body.size() - c.body_got;

			if (want) {
				ssize_t r = recv_some(c, dst, want);
				if (r == 0)
					return false;
				if (r < 0) {
					if (errno == EINTR)
						continue;
					return errno == EAGAIN || errno == EWOULDBLOCK;
				}
				if (!in_hdr) {
					c.body_got += (size_t)r;
				} else {
					c.hdr_got += (size_t)r;
					if (c.hdr_got < hdr_len)
						continue;
					auto *h = (struct ubus_msghdr *)c.hdr;
					auto *a = (struct blob_attr *)(c.hdr + sizeof(*h));
					// A length below 4 wouldn't even cover the blob header, and the upper limit
					// bounds the allocation that follows.
					if (h->version != 0 || blob_raw_len(a) < 4 ||
					    blob_pad_len(a) > UBUS_MAX_MSGLEN)
						return false;
					// For a raw length of 20 the body gets 20 bytes, of which 4 are already here
					// and 16 are still to be read. With a length of 4 the message is complete at
					// once.
					c.body.resize(blob_pad_len(a));
					memcpy(c.body.data(), a, sizeof(*a));
					c.body_got = sizeof(*a);
				}
			}
			if (c.hdr_got < hdr_len || c.body_got < c.body.size())
				continue;

			auto *raw = (struct ubus_msghdr *)c.hdr;
			struct ubus_msghdr h = { raw->version, raw->type, be16toh(raw->seq),
				                 be32toh(raw->peer) };
			// The message is moved out and the input state reset before the dispatch, so the
			// client is ready for its next message while the handler still has a stable buffer.
			std::vector<char> body = std::move(c.body);
			int fd = c.in_fd;
			c.in_fd = -1;
			c.hdr_got = 0;
			c.body_got = 0;
			c.body.clear();
			uint32_t id = c.id;
			dispatch(c, h, (struct blob_attr *)body.data(), fd);
			// c is a reference into the map, so it is used again only if its id is still there.
			if (!clients.count(id))
				return true;
		}
	}

	void accept_client()
	{
		int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			return;
		auto c = std::make_unique<client>();
		c->fd = fd;
		c->id = new_id();
		// Moving the unique_ptr doesn't move the client, so this reference stays valid. The HELLO
		// tells the client its id in the peer field.
		client &ref = *c;
		clients[c->id] = std::move(c);
		blob_buf_init(&b, 0);
		send(ref, UBUS_MSG_HELLO, 0, ref.id, b.head);
	}

	void run()
	{
		for (;;) {
			// Slot 0 is the wake descriptor, slot 1 the listening socket, and slot i + 2 belongs
			// to ids[i]. The lock is released during poll(), so that other threads can get in
			// while the router is idle.
			std::vector<struct pollfd> pfds;
			std::vector<uint32_t> ids;
			{
				std::lock_guard<std::mutex> l(mu);
				if (stopping)
					break;
				pfds.push_back({ wake_fd, POLLIN, 0 });
				pfds.push_back({ listen_fd, POLLIN, 0 });
				for (auto &[id, c] : clients) {
					short ev = POLLIN;
					// Asked for only while output is waiting; a writable socket would otherwise
					// make poll() return at once, over and over.
					if (!c->out.empty())
						ev |= POLLOUT;
					pfds.push_back({ c->fd, ev, 0 });
					ids.push_back(id);
				}
			}
			if (poll(pfds.data(), pfds.size(), -1) < 0 && errno != EINTR)
				break;

			std::lock_guard<std::mutex> l(mu);
			if (pfds[0].revents) {
				uint64_t v;
				if (read(wake_fd, &v, sizeof(v)) < 0) {
				}
			}
			if (stopping)
				break;
			if (pfds[1].revents & POLLIN)
				accept_client();
			for (size_t i = 0; i < ids.size(); i++) {
				// Looked up again by id, since the client may have gone since the list was made.
				// One accepted in this pass isn't in the list and is polled from the next pass on.
				auto it = clients.find(ids[i]);
				if (it == clients.end() || !pfds[i + 2].revents)
					continue;
				client &c = *it->second;
				if (pfds[i + 2].revents & POLLOUT)
					flush(c);
				// A hangup or error also leads to a read, which takes what is still buffered and
				// then reports the end, so that the client gets dropped.
				if (pfds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
					if (!read_client(c))
						drop_client(ids[i]);
				}
			}
		}
	}
};

router::router() : d(std::make_unique<impl>()) {}

router::~router()
{
	stop();
}

// Returns -1 if already running, if the path is too long, or if the socket can't be set up. The
// socket is listening before the thread starts, so clients may connect as soon as this returns 0.
int router::start(const std::string &path)
{
	struct sockaddr_un sun = {};

	// The size must stay below that of sun_path to leave room for the terminating zero that
	// strcpy() writes.
	if (d->thread.joinable() || path.size() >= sizeof(sun.sun_path))
		return -1;
	d->path = path;
	// bind() fails if a file is already there, such as a socket left by an earlier run.
	unlink(path.c_str());

	sun.sun_family = AF_UNIX;
	strcpy(sun.sun_path, path.c_str());
	d->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (d->listen_fd < 0)
		return -1;
	if (bind(d->listen_fd, (struct sockaddr *)&sun, sizeof(sun)) < 0 ||
	    listen(d->listen_fd, 64) < 0) {
		close(d->listen_fd);
		d->listen_fd = -1;
		return -1;
	}
	d->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	d->stopping = false;
	d->thread = std::thread([this] { d->run(); });
	return 0;
}

// Does nothing when the router isn't running, so calling it before the destructor does is fine.
// Objects from add_object() have no owning client and so stay in place for another start().
void router::stop()
{
	if (!d->thread.joinable())
		return;
	{
		std::lock_guard<std::mutex> l(d->mu);
		d->stopping = true;
	}
	uint64_t one = 1;
	// The thread waits in poll() without a timeout, so setting the flag alone might never be
	// noticed. The join comes after mu is released, because the thread needs the lock to see the
	// flag.
	if (write(d->wake_fd, &one, sizeof(one)) < 0) {
	}
	d->thread.join();

	std::vector<uint32_t> ids;
	for (auto &[id, c] : d->clients)
		ids.push_back(id);
	for (uint32_t id : ids)
		d->drop_client(id);
	close(d->listen_fd);
	close(d->wake_fd);
	d->listen_fd = d->wake_fd = -1;
	unlink(d->path.c_str());
}

const std::string &router::path() const
{
	return d->path;
}

// May be called before start() or while the router runs. owner stays 0, which makes
// handle_invoke() call the given methods directly.
uint32_t router::add_object(const std::string &path, std::map<std::string, method_handler> methods)
{
	std::lock_guard<std::mutex> l(d->mu);
	object o;
	o.id = d->new_id();
	o.path = path;
	o.methods = std::move(methods);
	uint32_t id = o.id;
	d->objects[id] = std::move(o);
	return id;
}

// Counts clients the router thread has accepted and not yet dropped, so the number can lag a
// little behind a connect or a close on the other side.
size_t router::client_count()
{
	std::lock_guard<std::mutex> l(d->mu);
	return d->clients.size();
}

} // namespace ubus_test
