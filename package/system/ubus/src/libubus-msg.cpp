// Processing of every message read from the bus socket: answers to the
// connection's requests, calls and subscription news for its objects, and
// monitor copies.
//
// Re-entry rules: a callback may make a synchronous call on the same
// connection.  Then
//  - object-bound messages are queued while a synchronous wait runs,
//  - a request whose data callback runs collects further data in its own
//    queue,
//  - the receive storage is detached while a message read into it is
//    processed, so that every callback (object handlers, request data,
//    descriptor and completion callbacks, lookups, the monitor callback)
//    keeps its data through a nested read,
//  - a step takes what it needs from the message and the parsed-attribute
//    table before it calls out, and reads nothing of them afterwards,
//  - a completion callback is cleared before it is called.
#include <cstdlib>
#include <cstring>

#include "libubus-internal.h"

namespace
{

// Every parse overwrites this one table. The entries point into the parsed message, so an
// attribute taken out of the table stays usable after another parse for as long as the message
// storage does.
struct blob_attr *attrbuf[UBUS_ATTR_MAX];

constexpr struct blob_attr_info ubus_policy[UBUS_ATTR_MAX] = {
	/* UNSPEC */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* STATUS */ { BLOB_ATTR_INT32, 0, 0, nullptr },
	/* OBJPATH */ { BLOB_ATTR_STRING, 0, 0, nullptr },
	/* OBJID */ { BLOB_ATTR_INT32, 0, 0, nullptr },
	/* METHOD */ { BLOB_ATTR_STRING, 0, 0, nullptr },
	/* OBJTYPE */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* SIGNATURE */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* DATA */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* TARGET */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* ACTIVE */ { BLOB_ATTR_INT8, 0, 0, nullptr },
	/* NO_REPLY */ { BLOB_ATTR_INT8, 0, 0, nullptr },
	/* SUBSCRIBERS */ { BLOB_ATTR_NESTED, 0, 0, nullptr },
	/* USER */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
	/* GROUP */ { BLOB_ATTR_UNSPEC, 0, 0, nullptr },
};

typedef void (*ubus_cmd_handler)(struct ubus_context *ctx, struct ubus_msghdr *hdr,
                                 struct ubus_object *obj, struct blob_attr **attrbuf, int fd);

struct ubus_object *find_object(struct ubus_context *ctx, uint32_t id)
{
	struct ubus_object *obj;
	return avl_find_element(&ctx->objects, &id, obj, avl);
}

// ---- request side ---------------------------------------------------------

int find_notify_id(struct ubus_notify_request *n, uint32_t peer)
{
	for (int i = 0; i < (int)ARRAY_SIZE(n->ids); i++) {
		// Only entries still waited for can match, so a peer that has already answered is not
		// counted twice.
		if (!(n->pending_mask & (1u << i)))
			continue;
		if (n->ids[i] == peer)
			return i;
	}
	return -1;
}

void process_notify_status(struct ubus_request *req, int id, int status, struct blob_attr *subs)
{
	struct ubus_notify_request *nreq = container_of(req, struct ubus_notify_request, req);

	nreq->pending_mask &= ~(1u << id);

	if (!id) {
		// The router's own answer: the subscribers to wait for.
		if (subs) {
			struct blob_attr *cur;
			size_t rem;
			int idx = 1;

			blob_for_each_attr(cur, subs, rem)
			{
				if (blob_raw_len(cur) !=
				    sizeof(struct blob_attr) + sizeof(uint32_t))
					continue;
				nreq->pending_mask |= 1u << idx;
				nreq->ids[idx] = blob_get_u32(cur);
				if (++idx > UBUS_MAX_NOTIFY_PEERS)
					break;
			}
		}
	} else if (nreq->status_cb) {
		nreq->status_cb(nreq, id, status);
	}

	if (!nreq->pending_mask)
		ubus_finish_request(req, 0);
}

// `id` is the notification index, -1 for a plain request.
void process_req_status(struct ubus_request *req, int id, struct ubus_received_msg *buf, int fd)
{
	struct blob_attr **tb = ubus_parse_message_attrs(buf->data);
	int status = tb[UBUS_ATTR_STATUS] ? blob_get_int32(tb[UBUS_ATTR_STATUS])
	             : id >= 0            ? 0
	                                  : UBUS_STATUS_INVALID_ARGUMENT;
	// Lies in the message, which stays intact while it is processed.
	struct blob_attr *subs = tb[UBUS_ATTR_SUBSCRIBERS];
	uint32_t peer = buf->hdr.peer;

	if (fd >= 0) {
		if (!req->fd_cb) {
			ubus_close_fd(fd);
		} else {
			req->fd_cb(req, fd);
			// Finished (connection lost) or aborted meanwhile: its
			// end has been dealt with.
			if (list_empty(&req->list))
				return;
		}
	}

	if (id >= 0) {
		process_notify_status(req, id, status, subs);
		return;
	}
	req->peer = peer;
	ubus_finish_request(req, status);
}

void process_req_data(struct ubus_request *req, struct ubus_received_msg *buf)
{
	int type = buf->hdr.type;

	if (req->blocked) {
		size_t len = blob_raw_len(buf->data);
		struct blob_attr *copy;
		auto *qd = (struct ubus_queued_data *)calloc_a(sizeof(struct ubus_queued_data),
		                                               &copy, len);
		if (!qd)
			return;
		qd->type = type;
		memcpy(copy, buf->data, len);
		list_add(&qd->list, &req->queued_data);
		return;
	}

	req->blocked = true;
	ubus_deliver_data(req, type, buf->data);
	ubus_deliver_queued_data(req);
	req->blocked = false;

	if (req->status_received)
		ubus_call_complete(req);
}

void process_req_msg(struct ubus_context *ctx, struct ubus_received_msg *buf, int fd)
{
	int id = -1;
	struct ubus_request *req = ubus_match_request(ctx, buf->hdr.seq, buf->hdr.peer, &id);

	switch (buf->hdr.type) {
	case UBUS_MSG_STATUS:
		if (!req) {
			ubus_close_fd(fd);
			return;
		}
		process_req_status(req, id, buf, fd);
		break;

	case UBUS_MSG_DATA:
		ubus_close_fd(fd);
		if (req && (req->data_cb || req->raw_data_cb))
			process_req_data(req, buf);
		break;
	}
}

// ---- object side ----------------------------------------------------------

void handle_invoke(struct ubus_context *ctx, struct ubus_msghdr *hdr, struct ubus_object *obj,
                   struct blob_attr **tb, int fd)
{
	struct ubus_request_data req = {};
	const char *method_name;
	struct blob_attr *data;
	bool no_reply = false;
	int method;
	int ret;

	req.reply_fd = -1;
	req.caller_fd = fd;

	// Answers sent before a handler runs go back to the caller named in
	// the header, for the object named in the message.
	req.peer = hdr->peer;
	req.seq = hdr->seq;
	req.object = blob_get_u32(tb[UBUS_ATTR_OBJID]);

	if (!obj) {
		ret = UBUS_STATUS_NOT_FOUND;
		goto send;
	}
	if (!tb[UBUS_ATTR_METHOD]) {
		ret = UBUS_STATUS_INVALID_ARGUMENT;
		goto send;
	}

	if (tb[UBUS_ATTR_NO_REPLY])
		no_reply = blob_get_int8(tb[UBUS_ATTR_NO_REPLY]) != 0;

	req.object = obj->id;

	if (tb[UBUS_ATTR_USER] && tb[UBUS_ATTR_GROUP]) {
		const char *user = ubus_attr_text(tb[UBUS_ATTR_USER]);
		const char *group = ubus_attr_text(tb[UBUS_ATTR_GROUP]);
		if (user && group) {
			req.acl_user = user;
			req.acl_group = group;
			req.acl_object = obj->name;
		}
	}

	method_name = blob_get_string(tb[UBUS_ATTR_METHOD]);
	for (method = 0; method < obj->n_methods; method++) {
		const char *name = obj->methods[method].name;
		if (!name || !strcmp(method_name, name))
			break;
	}
	if (method >= obj->n_methods) {
		ret = UBUS_STATUS_METHOD_NOT_FOUND;
		goto send;
	}

	data = tb[UBUS_ATTR_DATA];
	if (!data) {
		ret = UBUS_STATUS_INVALID_ARGUMENT;
		goto send;
	}

	ret = obj->methods[method].handler(ctx, obj, &req, method_name, data);
	ubus_close_fd(req.caller_fd);
	req.caller_fd = -1;
	if (req.deferred)
		return;
	if (no_reply) {
		ubus_close_fd(req.reply_fd);
		return;
	}

send:
	ubus_close_fd(req.caller_fd);
	ubus_complete_deferred_request(ctx, &req, ret);
}

void handle_unsubscribe(struct ubus_context *ctx, struct ubus_msghdr *, struct ubus_object *obj,
                        struct blob_attr **tb, int fd)
{
	struct blob_attr *target = tb[UBUS_ATTR_TARGET];

	if (obj && target && blob_len(target) >= sizeof(uint32_t) &&
	    obj->methods == &subscriber_method) {
		struct ubus_subscriber *s = container_of(obj, struct ubus_subscriber, obj);
		uint32_t id = blob_get_u32(target);
		if (s->remove_cb)
			s->remove_cb(ctx, s, id);
	}
	ubus_close_fd(fd);
}

void handle_subscriber_change(struct ubus_context *ctx, struct ubus_msghdr *,
                              struct ubus_object *obj, struct blob_attr **tb, int fd)
{
	if (obj && tb[UBUS_ATTR_ACTIVE]) {
		obj->has_subscribers = blob_get_u8(tb[UBUS_ATTR_ACTIVE]) != 0;
		if (obj->subscribe_cb)
			obj->subscribe_cb(ctx, obj);
	}
	ubus_close_fd(fd);
}

void process_obj_msg(struct ubus_context *ctx, struct ubus_received_msg *buf, int fd)
{
	struct blob_attr **tb = ubus_parse_message_attrs(buf->data);
	ubus_cmd_handler cb;

	if (!tb[UBUS_ATTR_OBJID]) {
		ubus_close_fd(fd);
		return;
	}

	struct ubus_object *obj = find_object(ctx, blob_get_u32(tb[UBUS_ATTR_OBJID]));

	switch (buf->hdr.type) {
	case UBUS_MSG_INVOKE: cb = handle_invoke; break;
	case UBUS_MSG_UNSUBSCRIBE: cb = handle_unsubscribe; break;
	case UBUS_MSG_NOTIFY: cb = handle_subscriber_change; break;
	default: ubus_close_fd(fd); return;
	}

	cb(ctx, &buf->hdr, obj, tb, fd);
}

void queue_message(struct ubus_context *ctx, struct ubus_received_msg *buf)
{
	size_t len = blob_raw_len(buf->data);
	struct blob_attr *copy;
	auto *q = (struct ubus_queued_msg *)calloc_a(sizeof(struct ubus_queued_msg), &copy, len);

	if (!q)
		return;

	q->msg.hdr = buf->hdr;
	q->msg.data = copy;
	memcpy(copy, buf->data, len);
	list_add_tail(&q->list, &ctx->pending);

	// The timer gets the queue run from the event loop, so it is armed only when the loop drives
	// this socket.
	if (ctx->socket.registered)
		uloop_timeout_set(&ctx->pending_timer, 1);
}

int ubus_subscriber_method_handler(struct ubus_context *ctx, struct ubus_object *obj,
                                   struct ubus_request_data *req, const char *method,
                                   struct blob_attr *msg)
{
	struct ubus_subscriber *s = container_of(obj, struct ubus_subscriber, obj);

	if (s->cb)
		return s->cb(ctx, obj, req, method, msg);
	return 0;
}

int ubus_event_method_handler(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *, const char *method, struct blob_attr *msg)
{
	struct ubus_event_handler *ev = container_of(obj, struct ubus_event_handler, obj);

	if (ev->cb)
		ev->cb(ctx, ev, method, msg);
	return 0;
}

} // namespace

const struct ubus_method subscriber_method = { nullptr, ubus_subscriber_method_handler,
	                                       0,       0,
	                                       nullptr, 0 };

const struct ubus_method event_handler_method = { nullptr, ubus_event_method_handler, 0, 0, nullptr,
	                                          0 };

struct blob_attr **ubus_parse_message_attrs(struct blob_attr *msg)
{
	// Cleared so that attributes missing from this message read as null instead of keeping
	// pointers from the previous one. A null msg gives an empty table.
	memset(attrbuf, 0, sizeof(attrbuf));
	if (msg)
		blob_parse_untrusted(msg, blob_raw_len(msg), attrbuf, ubus_policy, UBUS_ATTR_MAX);
	return attrbuf;
}

const char *ubus_attr_text(const struct blob_attr *attr)
{
	const char *p = (const char *)blob_data(attr);
	size_t len = blob_len(attr);

	if (blob_is_extended(attr)) {
		size_t hl = blobmsg_hdr_size(attr);
		p += hl;
		len -= hl;
	}
	if (!len || p[len - 1] != '\0')
		return nullptr;
	return p;
}

struct ubus_request *ubus_match_request(struct ubus_context *ctx, uint16_t seq, uint32_t peer,
                                        int *id)
{
	struct ubus_request *req;

	list_for_each_entry(req, &ctx->requests, list)
	{
		if (seq != req->seq)
			continue;

		if (req->notify) {
			struct ubus_notify_request *nreq =
			        container_of(req, struct ubus_notify_request, req);
			if (!nreq->pending_mask)
				continue;
			*id = find_notify_id(nreq, peer);
			if (*id < 0)
				continue;
		} else if (peer != req->peer) {
			continue;
		}
		return req;
	}
	return nullptr;
}

void ubus_call_complete(struct ubus_request *req)
{
	ubus_complete_handler_t cb = req->complete_cb;

	if (!cb)
		return;
	// Cleared first, so that a nested finish cannot run it twice. req is not read after the call,
	// so the callback may release it.
	req->complete_cb = nullptr;
	cb(req, req->status_code);
}

void ubus_finish_request(struct ubus_request *req, int ret)
{
	// list_del_init leaves the entry pointing at itself, so the list_empty test also holds when a
	// request is finished again.
	if (!list_empty(&req->list))
		list_del_init(&req->list);
	req->status_received = true;
	req->status_code = ret;
	if (!req->blocked)
		ubus_call_complete(req);
}

void ubus_deliver_data(struct ubus_request *req, int type, struct blob_attr *msg)
{
	if (req->raw_data_cb)
		req->raw_data_cb(req, type, msg);
	if (!req->data_cb)
		return;

	// Parsed only now, because raw_data_cb may have caused another parse that replaced the table.
	struct blob_attr *data = ubus_parse_message_attrs(msg)[UBUS_ATTR_DATA];
	if (data)
		req->data_cb(req, type, data);
}

void ubus_deliver_queued_data(struct ubus_request *req)
{
	// The list is tested anew each time, so data queued by a callback in this loop is delivered
	// too. After a cancel the remaining entries are only freed.
	while (!list_empty(&req->queued_data)) {
		auto *qd = list_first_entry(&req->queued_data, struct ubus_queued_data, list);
		list_del(&qd->list);
		if (!req->cancelled)
			ubus_deliver_data(req, qd->type, ubus_queued_data_attr(qd));
		free(qd);
	}
}

void ubus_run_queued_messages(struct uloop_timeout *timeout)
{
	struct ubus_context *ctx = container_of(timeout, struct ubus_context, pending_timer);

	while (!list_empty(&ctx->pending)) {
		// Tested before each entry: during a synchronous wait ubus_handle_message would only queue
		// the message again, and the loop would not end.
		if (ctx->sync_depth)
			break;
		auto *q = list_first_entry(&ctx->pending, struct ubus_queued_msg, list);
		// Unlinked before handling, so that a nested run or drop of the queue cannot reach it. It
		// is freed only afterwards, as the handler reads the message from it.
		list_del(&q->list);
		ubus_handle_message(ctx, &q->msg, -1);
		free(q);
	}
}

void ubus_drop_queued_messages(struct ubus_context *ctx)
{
	while (!list_empty(&ctx->pending)) {
		auto *q = list_first_entry(&ctx->pending, struct ubus_queued_msg, list);
		list_del(&q->list);
		// The entry and its attribute copy are one allocation, so a single free releases both.
		free(q);
	}
}

static void dispatch_message(struct ubus_context *ctx, struct ubus_received_msg *buf, int fd)
{
	switch (buf->hdr.type) {
	case UBUS_MSG_STATUS:
	case UBUS_MSG_DATA: process_req_msg(ctx, buf, fd); return;

	case UBUS_MSG_INVOKE:
	case UBUS_MSG_UNSUBSCRIBE:
	case UBUS_MSG_NOTIFY:
		if (ctx->sync_depth) {
			// The queued call runs later without the descriptor.
			ubus_close_fd(fd);
			queue_message(ctx, buf);
			return;
		}
		process_obj_msg(ctx, buf, fd);
		return;

	case UBUS_MSG_MONITOR:
		ubus_close_fd(fd);
		if (ctx->monitor_cb)
			ctx->monitor_cb(ctx, buf->hdr.seq, buf->data);
		return;

	default:
		// Hello, ping, lookup, add/remove object, subscribe and
		// unknown types are not for a client.
		ubus_close_fd(fd);
		return;
	}
}

void ubus_handle_message(struct ubus_context *ctx, struct ubus_received_msg *buf, int fd)
{
	if (buf != &ctx->receive_buffer) {
		// A queue entry: it lives until the message has been processed.
		dispatch_message(ctx, buf, fd);
		return;
	}

	// A callback's synchronous call reads its answers into the receive
	// buffer: the message is processed from a copy of its header, and its
	// storage is detached so that a nested read gets storage of its own.
	struct ubus_received_msg msg = *buf;
	buf->data = nullptr;

	dispatch_message(ctx, &msg, fd);

	if (buf->data)
		free(msg.data);
	else
		buf->data = msg.data;
}
