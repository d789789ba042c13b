// Connections, lookups, calls, objects, subscriptions, events and
// monitoring.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "libubus-internal.h"

// Implements the client side of a ubus connection: an operation encodes its arguments in
// ubus_msg_buf, starts a request and, unless it is asynchronous, waits in ubus_complete_request.
// Replies arrive in callbacks that find their target through the request's priv pointer or the
// struct around the request. ctx->objects holds the published objects by id, and an id of 0 marks
// an object as unpublished. ubus_reconnect replaces the socket and publishes the objects of that
// tree again. Requests share ubus_msg_buf and rebuild it, so a payload handed to ubus_invoke has
// to live in another buffer.
struct blob_buf ubus_msg_buf;

namespace
{

// Indexed directly by status code, so the order of the strings must follow the status enum.
constexpr const char *status_text[] = {
	"Success",           "Invalid command",   "Invalid argument",
	"Method not found",  "Not found",         "No response",
	"Permission denied", "Request timed out", "Operation not supported",
	"Unknown error",     "Connection failed",
};
// Catches a status added without a text, but not two texts in the wrong order.
static_assert(ARRAY_SIZE(status_text) == __UBUS_STATUS_LAST);

// First size of the receive buffer, 64 KiB; ctx->receive_capacity records the current size.
constexpr uint32_t initial_storage = 65536;

void default_connection_lost(struct ubus_context *ctx)
{
	// Without the check, losing this connection would stop a loop that never served it.
	if (ctx->socket.registered)
		uloop_end();
}

// ---- lookup ---------------------------------------------------------------

struct lookup_request {
	// Embedded so that lookup_cb, which is handed only the ubus_request, can get back to the cb
	// stored beside it.
	struct ubus_request req;
	ubus_lookup_handler_t cb;
};

void lookup_cb(struct ubus_request *ureq, int, struct blob_attr *msg)
{
	auto *req = container_of(ureq, struct lookup_request, req);
	struct blob_attr **tb = ubus_parse_message_attrs(msg);

	if (!tb[UBUS_ATTR_OBJID] || !tb[UBUS_ATTR_OBJPATH])
		return;

	// path and signature point into the received message, so a handler that needs them after it
	// returns must copy them. type_id stays 0 when the reply names no type.
	struct ubus_object_data obj = {};
	obj.id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
	obj.path = blob_get_string(tb[UBUS_ATTR_OBJPATH]);
	if (tb[UBUS_ATTR_OBJTYPE])
		obj.type_id = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);
	obj.signature = tb[UBUS_ATTR_SIGNATURE];
	req->cb(ureq->ctx, &obj, ureq->priv);
}

void lookup_id_cb(struct ubus_context *, struct ubus_object_data *obj, void *priv)
{
	auto *id = (uint32_t *)priv;
	// A path pattern can match several objects; the first id reported wins and later ones are
	// ignored.
	if (!*id)
		*id = obj->id;
}

// ---- objects --------------------------------------------------------------

void add_object_cb(struct ubus_request *req, int, struct blob_attr *msg)
{
	auto *obj = (struct ubus_object *)req->priv;
	struct blob_attr **tb = ubus_parse_message_attrs(msg);

	// An object that already has an id ignores further replies, which is why ubus_add_object
	// clears the id before asking.
	if (!tb[UBUS_ATTR_OBJID] || obj->id)
		return;

	uint32_t id = blob_get_u32(tb[UBUS_ATTR_OBJID]);
	if (!id)
		return;
	// Remembering the type id lets the next object of this type send the number instead of the
	// whole signature.
	if (tb[UBUS_ATTR_OBJTYPE] && obj->type && blob_len(tb[UBUS_ATTR_OBJTYPE]) >= 4)
		obj->type->id = blob_get_u32(tb[UBUS_ATTR_OBJTYPE]);

	obj->id = id;
	// The tree key points into the object itself, so a published object must not be moved or
	// freed.
	obj->avl.key = &obj->id;
	// The tree refuses duplicate ids. Resetting the id then makes ubus_add_object report
	// UBUS_STATUS_NO_DATA.
	if (avl_insert(&req->ctx->objects, &obj->avl) < 0)
		obj->id = 0;
}

void remove_object_cb(struct ubus_request *req, int, struct blob_attr *msg)
{
	auto *obj = (struct ubus_object *)req->priv;
	struct blob_attr **tb = ubus_parse_message_attrs(msg);

	if (!tb[UBUS_ATTR_OBJID] || blob_get_u32(tb[UBUS_ATTR_OBJID]) != obj->id)
		return;
	avl_delete(&req->ctx->objects, &obj->avl);
	// The cleared id is also the confirmation ubus_remove_object looks for.
	obj->id = 0;
	obj->has_subscribers = false;
}

bool is_published(struct ubus_context *ctx, struct ubus_object *obj)
{
	struct ubus_object *found;

	// A nonzero id alone proves nothing: it may be stale, or belong to another object in the tree.
	// Only finding this very pointer under the id counts.
	if (!obj->id)
		return false;
	found = avl_find_element(&ctx->objects, &obj->id, found, avl);
	return found == obj;
}

void put_signature(struct blob_buf *b, const struct ubus_object_type *type)
{
	// Builds one table per method, mapping argument names to blobmsg types. A method "echo" whose
	// policy is "text" as a string becomes "echo": { "text": BLOBMSG_TYPE_STRING }.
	void *sig = blob_nest_start(b, UBUS_ATTR_SIGNATURE);

	for (int i = 0; i < type->n_methods; i++) {
		const struct ubus_method *m = &type->methods[i];
		// A method without a name has no key to be listed under, so it is left out of the
		// signature.
		if (!m->name)
			continue;
		void *tbl = blobmsg_open_table(b, m->name);
		for (int j = 0; j < m->n_policy; j++)
			if (m->policy[j].name)
				blobmsg_add_u32(b, m->policy[j].name, m->policy[j].type);
		blobmsg_close_table(b, tbl);
	}
	blob_nest_end(b, sig);
}

// The status for a request that could not be started: the connection is
// gone, or the message was refused.
int start_failed(struct ubus_context *ctx)
{
	if (ctx->socket.eof || ctx->socket.fd < 0)
		return UBUS_STATUS_CONNECTION_FAILED;
	return UBUS_STATUS_INVALID_ARGUMENT;
}

int simple_request(struct ubus_context *ctx, int cmd, uint32_t objid, uint32_t target)
{
	struct ubus_request req;

	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, objid);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_TARGET, target);
	if (ubus_start_request(ctx, &req, ubus_msg_buf.head, cmd, 0) < 0)
		return start_failed(ctx);
	return ubus_complete_request(ctx, &req, 0);
}

} // namespace

const char *ubus_strerror(int error)
{
	// With 11 texts the valid codes are 0 to 10; -1 and 11 both give "Unknown error".
	if (error < 0 || error >= (int)ARRAY_SIZE(status_text))
		return "Unknown error";
	return status_text[error];
}

// ---- connections ----------------------------------------------------------

int ubus_connect_ctx(struct ubus_context *ctx, const char *path)
{
	// On failure the receive buffer may stay allocated, so the owner of the context still has to
	// call ubus_shutdown, as ubus_connect does.
	memset(ctx, 0, sizeof(*ctx));
	// The 0 left by memset is a valid descriptor, which ubus_reconnect would close.
	ctx->socket.fd = -1;
	ctx->partial_fd = -1;
	ctx->socket.cb = ubus_socket_read_handler;
	ctx->connection_lost = default_connection_lost;
	ctx->pending_timer.cb = ubus_run_queued_messages;
	INIT_LIST_HEAD(&ctx->pending_timer.list);

	ctx->receive_buffer.data = (struct blob_attr *)calloc(1, initial_storage);
	if (!ctx->receive_buffer.data)
		return -1;
	ctx->receive_capacity = initial_storage;

	// The lists and the tree must be set up before ubus_reconnect, which empties the queue and
	// looks for objects to publish.
	INIT_LIST_HEAD(&ctx->requests);
	INIT_LIST_HEAD(&ctx->pending);
	avl_init(&ctx->objects, avl_u32cmp, false, NULL);

	return ubus_reconnect(ctx, path) ? -1 : 0;
}

struct ubus_context *ubus_connect(const char *path)
{
	auto *ctx = (struct ubus_context *)calloc(1, sizeof(struct ubus_context));

	if (!ctx)
		return NULL;
	if (ubus_connect_ctx(ctx, path)) {
		ubus_shutdown(ctx);
		free(ctx);
		return NULL;
	}
	return ctx;
}

int ubus_reconnect(struct ubus_context *ctx, const char *path)
{
	// Read before uloop_fd_delete clears it, so that the new socket can be put back in the loop.
	bool registered = ctx->socket.registered;
	uint32_t id;

	if (!path)
		path = UBUS_DEFAULT_SOCKET;

	// The loop has to let go of the descriptor while it is still open, because a closed one can't
	// be removed from the kernel's poll set.
	if (registered)
		uloop_fd_delete(&ctx->socket);
	if (ctx->socket.fd >= 0) {
		close(ctx->socket.fd);
		ctx->socket.fd = -1;
	}
	// Queued messages, a half-read header and the timer belong to the old stream and must not mix
	// with data from the new one.
	ubus_drop_queued_messages(ctx);
	ubus_drop_partial_header(ctx);
	uloop_timeout_cancel(&ctx->pending_timer);

	int fd = ubus_socket_connect(path);
	if (fd < 0)
		return UBUS_STATUS_CONNECTION_FAILED;
	// The context takes over fd only after the hello has been read. Until then a failure leaves
	// the socket at -1 and the objects in the tree, ready for a later attempt.
	if (ubus_read_hello(fd, &id) < 0) {
		close(fd);
		return UBUS_STATUS_CONNECTION_FAILED;
	}

	ctx->socket.fd = fd;
	ctx->socket.eof = false;
	ctx->socket.error = false;
	ctx->local_id = id;
	if (registered)
		ubus_add_uloop(ctx);

	// Publish again what the old connection had published.
	if (!avl_is_empty(&ctx->objects)) {
		struct ubus_object *obj, *tmp;
		struct list_head again;

		// All ids are cleared before the first object is added again. For two objects sharing a
		// type, the first then sends the signature and gets a new type id, and the second can send
		// just that id.
		INIT_LIST_HEAD(&again);
		avl_remove_all_elements(&ctx->objects, obj, avl, tmp)
		{
			obj->id = 0;
			obj->has_subscribers = false;
			if (obj->type)
				obj->type->id = 0;
			// Once the node is out of the tree its list link is free to chain the object into the
			// temporary list.
			list_add_tail(&obj->avl.list, &again);
		}
		while (!list_empty(&again)) {
			obj = container_of(again.next, struct ubus_object, avl.list);
			list_del_init(&obj->avl.list);
			ubus_add_object(ctx, obj);
		}
	}
	return 0;
}

void ubus_shutdown(struct ubus_context *ctx)
{
	blob_buf_free(&ubus_msg_buf);
	if (ctx->socket.registered)
		uloop_fd_delete(&ctx->socket);
	if (ctx->socket.fd >= 0) {
		close(ctx->socket.fd);
		ctx->socket.fd = -1;
	}
	uloop_timeout_cancel(&ctx->pending_timer);
	ubus_drop_partial_header(ctx);
	// If allocating the receive buffer failed, the queue head was never initialised and its next
	// pointer is still null.
	if (ctx->pending.next)
		ubus_drop_queued_messages(ctx);
	free(ctx->receive_buffer.data);
	// Clearing the pointer makes a repeated shutdown free NULL, which does nothing.
	ctx->receive_buffer.data = NULL;
	ctx->receive_capacity = 0;
}

void ubus_free(struct ubus_context *ctx)
{
	if (!ctx)
		return;
	ubus_shutdown(ctx);
	free(ctx);
}

void ubus_add_uloop(struct ubus_context *ctx)
{
	// ULOOP_BLOCKING keeps uloop from switching the socket to non-blocking mode.
	uloop_fd_add(&ctx->socket, ULOOP_BLOCKING | ULOOP_READ);
}

// ---- looking up -----------------------------------------------------------

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv)
{
	struct lookup_request lookup;

	blob_buf_init(&ubus_msg_buf, 0);
	if (path)
		blob_put_string(&ubus_msg_buf, UBUS_ATTR_OBJPATH, path);
	if (ubus_start_request(ctx, &lookup.req, ubus_msg_buf.head, UBUS_MSG_LOOKUP, 0) < 0)
		return start_failed(ctx);

	// The request lives on this stack frame, which is sound because ubus_complete_request waits
	// for the answer. The callbacks must be in place before that wait begins.
	lookup.req.raw_data_cb = lookup_cb;
	lookup.req.priv = priv;
	lookup.cb = cb;
	return ubus_complete_request(ctx, &lookup.req, 0);
}

int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id)
{
	if (!path || !id)
		return UBUS_STATUS_INVALID_ARGUMENT;

	*id = 0;
	int ret = ubus_lookup(ctx, path, lookup_id_cb, id);
	// A lookup that succeeds without reporting any object leaves the id at 0.
	if (!ret && !*id)
		return UBUS_STATUS_NOT_FOUND;
	return ret;
}

// ---- objects --------------------------------------------------------------

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	struct ubus_request req;
	int ret;

	if (is_published(ctx, obj))
		return UBUS_STATUS_INVALID_ARGUMENT;
	obj->id = 0;

	blob_buf_init(&ubus_msg_buf, 0);
	if (obj->name)
		blob_put_string(&ubus_msg_buf, UBUS_ATTR_OBJPATH, obj->name);
	if (obj->type) {
		// A type the router already knows goes out as its id; an unknown one is described by its
		// signature.
		if (obj->type->id)
			blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJTYPE, obj->type->id);
		else
			put_signature(&ubus_msg_buf, obj->type);
	}

	if (ubus_start_request(ctx, &req, ubus_msg_buf.head, UBUS_MSG_ADD_OBJECT, 0) < 0)
		return start_failed(ctx);
	req.raw_data_cb = add_object_cb;
	req.priv = obj;

	ret = ubus_complete_request(ctx, &req, 0);
	if (ret)
		return ret;
	// The status was success, but no usable id arrived or it clashed with one in the tree.
	if (!obj->id)
		return UBUS_STATUS_NO_DATA;
	return 0;
}

int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	struct ubus_request req;
	int ret;

	if (!is_published(ctx, obj))
		return UBUS_STATUS_INVALID_ARGUMENT;

	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, obj->id);
	if (ubus_start_request(ctx, &req, ubus_msg_buf.head, UBUS_MSG_REMOVE_OBJECT, 0) < 0)
		return start_failed(ctx);
	req.raw_data_cb = remove_object_cb;
	req.priv = obj;

	ret = ubus_complete_request(ctx, &req, 0);
	if (ret)
		return ret;
	// Success without a matching id in the reply: the object stays in the tree and counts as
	// published.
	if (obj->id)
		return UBUS_STATUS_NO_DATA;
	return 0;
}

int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *s)
{
	// This table only serves incoming calls. The signature sent to the router comes from obj.type,
	// not from here.
	s->obj.methods = &subscriber_method;
	s->obj.n_methods = 1;
	return ubus_add_object(ctx, &s->obj);
}

int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id)
{
	// The subscriber must be registered first, since its own id is 0 until then.
	return simple_request(ctx, UBUS_MSG_SUBSCRIBE, obj->obj.id, id);
}

int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id)
{
	return simple_request(ctx, UBUS_MSG_UNSUBSCRIBE, obj->obj.id, id);
}

// ---- calls ----------------------------------------------------------------

int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd)
{
	if (!method) {
		// The descriptor is handed over with the call, so it is closed even when the call is
		// refused here.
		ubus_close_fd(fd);
		return UBUS_STATUS_INVALID_ARGUMENT;
	}

	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, obj);
	blob_put_string(&ubus_msg_buf, UBUS_ATTR_METHOD, method);
	// Only the content of msg is copied, without its outer header; a null msg gives an empty data
	// attribute.
	blob_put(&ubus_msg_buf, UBUS_ATTR_DATA, msg ? blob_data(msg) : NULL,
	         msg ? blob_len(msg) : 0);

	if (ubus_start_request_fd(ctx, req, ubus_msg_buf.head, UBUS_MSG_INVOKE, obj, fd) < 0)
		return start_failed(ctx);
	return 0;
}

int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                      struct blob_attr *msg, struct ubus_request *req)
{
	return ubus_invoke_async_fd(ctx, obj, method, msg, req, -1);
}

int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd)
{
	struct ubus_request req;
	int ret = ubus_invoke_async_fd(ctx, obj, method, msg, &req, fd);

	if (ret)
		return ret;
	// Set between sending and waiting; if sending failed, cb never runs.
	req.data_cb = cb;
	req.priv = priv;
	return ubus_complete_request(ctx, &req, timeout);
}

int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout)
{
	return ubus_invoke_fd(ctx, obj, method, msg, cb, priv, timeout, -1);
}

// ---- events and monitoring ------------------------------------------------

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data)
{
	// A buffer of its own, because ubus_invoke rebuilds ubus_msg_buf while it still reads this
	// payload.
	struct blob_buf b = {};
	int ret = UBUS_STATUS_INVALID_ARGUMENT;

	if (!id)
		return ret;
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "id", id);
	blobmsg_add_field(&b, BLOBMSG_TYPE_TABLE, "data", data ? blob_data(data) : NULL,
	                  data ? (unsigned int)blob_len(data) : 0);
	ret = ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "send", b.head, NULL, NULL, 0);
	blob_buf_free(&b);
	return ret;
}

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern)
{
	struct ubus_object *obj = &ev->obj;
	struct blob_buf b = {};
	int ret;

	// Only the first call publishes the object. Later calls reuse its id and just add another
	// pattern.
	if (!obj->id) {
		obj->methods = &event_handler_method;
		obj->n_methods = 1;
		// Name and type must come together or not at all: a name without a type gives 1 ^ 0 and is
		// refused.
		if (!!obj->name ^ !!obj->type)
			return UBUS_STATUS_INVALID_ARGUMENT;
		ret = ubus_add_object(ctx, obj);
		if (ret)
			return ret;
	}

	blob_buf_init(&b, 0);
	blobmsg_add_u32(&b, "object", obj->id);
	if (pattern)
		blobmsg_add_string(&b, "pattern", pattern);
	ret = ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_EVENT, "register", b.head, NULL, NULL, 0);
	blob_buf_free(&b);
	return ret;
}

int __ubus_monitor(struct ubus_context *ctx, const char *type)
{
	// type is the name of the method called on the monitor object; the wait is limited to 1000 ms.
	return ubus_invoke(ctx, UBUS_SYSTEM_OBJECT_MONITOR, type, NULL, NULL, NULL, 1000);
}
