// Feeds arbitrary messages to the message processor of a context that has
// published objects (a plain one, a subscriber, an event handler) and
// outstanding requests (plain calls and a notification).
//
// Input: one flag byte (bit 0: object-bound messages arrive while a
// synchronous call waits, so they are queued and run afterwards), then
// messages of [type][seq][peer index][length, 2 bytes big-endian][payload];
// the payload becomes the nested attributes of the message attribute.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <libubus.h>

namespace
{

constexpr uint32_t peers[] = { 0, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0xffffffffu };

struct ubus_context ctx;
struct ubus_object plain;
struct ubus_subscriber sub;
struct ubus_event_handler ev;
struct ubus_request reqs[3];
struct ubus_notify_request nreq;
struct ubus_request_data deferred;
size_t sink;

void touch(struct blob_attr *attr)
{
	// Reads everything the callbacks are handed.
	struct blob_attr *cur;
	size_t rem;
	if (!attr)
		return;
	blob_for_each_attr(cur, attr, rem)
	{
		sink += blob_id(cur) + blob_len(cur);
		if (blobmsg_check_attr(cur, false))
			sink += strlen(blobmsg_name(cur));
	}
}

int handler(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
            const char *method, struct blob_attr *msg)
{
	sink += strlen(method);
	touch(msg);
	if (req->acl_user)
		sink += strlen(req->acl_user) + strlen(req->acl_group);
	if (req->acl_object) // unnamed objects have none
		sink += strlen(req->acl_object);
	switch (method[0]) {
	case 'd': ubus_defer_request(c, req, &deferred); return 0;
	case 'f': {
		int fd = ubus_request_get_caller_fd(req);
		if (fd >= 0)
			sink += (size_t)fd;
		return 0;
	}
	case 'r': ubus_send_reply(c, req, msg); return 0;
	default: return (int)strlen(method) % 11;
	}
}

const struct ubus_method methods[] = {
	UBUS_METHOD_NOARG("run", handler),
	UBUS_METHOD_NOARG("defer", handler),
	{ nullptr, handler, 0, 0, nullptr, 0 },
};

void data_cb(struct ubus_request *req, int, struct blob_attr *msg)
{
	touch(msg);
	if (req == &reqs[2])
		ubus_abort_request(req->ctx, req);
}

void raw_cb(struct ubus_request *, int, struct blob_attr *msg)
{
	touch(msg);
}

void complete_cb(struct ubus_request *, int ret)
{
	sink += (size_t)ret;
}

void add(struct ubus_object *o, uint32_t id)
{
	o->id = id;
	o->avl.key = &o->id;
	avl_insert(&ctx.objects, &o->avl);
}

void setup()
{
	static bool done;
	if (done)
		return;
	done = true;
	// No socket: answers the processor sends are dropped.
	ubus_connect_ctx(&ctx, "/nonexistent-ubus-fuzz/ubus.sock");

	plain.name = "fuzz.plain";
	plain.methods = methods;
	plain.n_methods = ARRAY_SIZE(methods);
	plain.subscribe_cb = [](struct ubus_context *, struct ubus_object *o) {
		sink += o->has_subscribers;
	};
	add(&plain, 0x10);

	sub.obj.methods = &methods[2]; // replaced below by the subscriber method
	sub.cb = handler;
	sub.remove_cb = [](struct ubus_context *, struct ubus_subscriber *, uint32_t id) {
		sink += id;
	};
	ev.cb = [](struct ubus_context *, struct ubus_event_handler *, const char *type,
	           struct blob_attr *msg) {
		sink += strlen(type);
		touch(msg);
	};
	ctx.monitor_cb = [](struct ubus_context *, uint32_t, struct blob_attr *msg) { touch(msg); };
}

// What ubus_register_subscriber / ubus_register_event_handler install,
// taken from a registration on a dead connection.
void install_catch_alls()
{
	static bool done;
	if (done)
		return;
	done = true;
	ubus_register_subscriber(&ctx, &sub);
	ubus_register_event_handler(&ctx, &ev, "*");
	add(&sub.obj, 0x11);
	add(&ev.obj, 0x12);
}

void start_requests()
{
	for (int i = 0; i < 3; i++) {
		struct ubus_request *r = &reqs[i];
		memset(r, 0, sizeof(*r));
		INIT_LIST_HEAD(&r->list);
		INIT_LIST_HEAD(&r->queued_data);
		r->fd = -1;
		r->ctx = &ctx;
		r->seq = (uint16_t)(i + 1);
		r->peer = peers[4 + i];
		r->data_cb = data_cb;
		r->raw_data_cb = i == 1 ? raw_cb : nullptr;
		r->complete_cb = complete_cb;
		ubus_complete_request_async(&ctx, r);
	}
	memset(&nreq, 0, sizeof(nreq));
	INIT_LIST_HEAD(&nreq.req.list);
	INIT_LIST_HEAD(&nreq.req.queued_data);
	nreq.req.fd = -1;
	nreq.req.ctx = &ctx;
	nreq.req.seq = 4;
	nreq.req.notify = true;
	nreq.req.peer = 0x10;
	nreq.pending_mask = 1;
	nreq.ids[0] = 0x10;
	nreq.status_cb = [](struct ubus_notify_request *, int idx, int ret) {
		sink += (size_t)idx + (size_t)ret;
	};
	nreq.complete_cb = [](struct ubus_notify_request *, int, int) { sink++; };
	nreq.data_cb = [](struct ubus_notify_request *, int, struct blob_attr *msg) { touch(msg); };
	nreq.req.complete_cb = complete_cb;
	ubus_complete_request_async(&ctx, &nreq.req);
}

void end_requests()
{
	for (auto &r : reqs)
		ubus_abort_request(&ctx, &r);
	ubus_abort_request(&ctx, &nreq.req);
	ctx.sync_depth = 0;
	ubus_run_queued_messages(&ctx.pending_timer);
	for (auto &r : reqs)
		ubus_abort_request(&ctx, &r);
	ubus_abort_request(&ctx, &nreq.req);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	setup();
	install_catch_alls();
	if (!size)
		return 0;

	bool queue = data[0] & 1;
	data++;
	size--;

	start_requests();
	while (size >= 5) {
		uint8_t type = data[0];
		uint16_t seq = data[1] % 8;
		uint32_t peer = peers[data[2] % ARRAY_SIZE(peers)];
		size_t len = ((size_t)data[3] << 8) | data[4];
		data += 5;
		size -= 5;
		if (len > size)
			len = size;
		if (len > 65000)
			len = 65000;

		// The read handler delivers a message attribute whose raw length
		// fits the storage; everything inside it is arbitrary.
		struct blob_attr *attr = ctx.receive_buffer.data;
		if (!attr)
			break;
		memset(attr, 0, 4);
		blob_set_raw_len(attr, (unsigned int)(len + sizeof(struct blob_attr)));
		memcpy(blob_data(attr), data, len);
		memset((char *)blob_data(attr) + len, 0, blob_pad_len(attr) - blob_raw_len(attr));
		data += len;
		size -= len;

		ctx.receive_buffer.hdr.version = 0;
		ctx.receive_buffer.hdr.type = type;
		ctx.receive_buffer.hdr.seq = seq;
		ctx.receive_buffer.hdr.peer = peer;
		ctx.sync_depth = queue ? 1 : 0;
		ubus_handle_message(&ctx, &ctx.receive_buffer, -1);
	}
	end_requests();
	return 0;
}
