// Message bus client library.
//
// A process connects to the bus router over a Unix stream socket
// (UBUS_DEFAULT_SOCKET unless another path is given), publishes objects
// whose methods other clients call, calls methods of other clients'
// objects, subscribes to objects' notifications and sends and receives
// events.  All of it runs on one thread: the library keeps one message
// building buffer and one parsed-attribute table for the whole process.
//
//   struct ubus_context *ctx = ubus_connect(NULL);     // default socket
//   uint32_t id;
//   if (ctx && !ubus_lookup_id(ctx, "network.interface", &id))
//       ubus_invoke(ctx, id, "dump", args.head, dump_cb, NULL, 3000);
//   ubus_free(ctx);
//
// Method handlers, request callbacks and subscriber/event callbacks may
// make synchronous calls on the same connection; calls addressed to the
// connection's own objects that arrive meanwhile wait in a queue until
// the outermost synchronous call has returned.
//
// Functions that talk to the router return a status code (enum
// ubus_msg_status, ubus_strerror() gives its text); the others 0 or -1.
#pragma once

#include <cstdbool>
#include <cstdint>

#include <libubox/avl.h>
#include <libubox/blob.h>
#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/uloop.h>

#include "ubusmsg.h"

#define UBUS_DEFAULT_SOCKET "/var/run/ubus/ubus.sock"

struct ubus_context;
struct ubus_object;
struct ubus_object_type;
struct ubus_request;
struct ubus_request_data;
struct ubus_notify_request;
struct ubus_subscriber;
struct ubus_event_handler;

// What a lookup reports for each object found.
struct ubus_object_data {
	uint32_t id;
	uint32_t type_id;
	const char *path;
	struct blob_attr *signature; // table of method name -> argument table, or NULL
};

typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj,
                                      void *priv);
typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj,
                              struct ubus_request_data *req, const char *method,
                              struct blob_attr *msg);
typedef void (*ubus_state_handler_t)(struct ubus_context *ctx, struct ubus_object *obj);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj,
                                      uint32_t id);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                     const char *type, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_fd_handler_t)(struct ubus_request *req, int fd);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_notify_complete_handler_t)(struct ubus_notify_request *req, int idx, int ret);
typedef void (*ubus_notify_data_handler_t)(struct ubus_notify_request *req, int type,
                                           struct blob_attr *msg);
typedef void (*ubus_connect_handler_t)(struct ubus_context *ctx);
typedef void (*ubus_monitor_handler_t)(struct ubus_context *ctx, uint32_t seq,
                                       struct blob_attr *data);

// One method of an object.  A method without a name takes every call.
struct ubus_method {
	const char *name;
	ubus_handler_t handler;
	unsigned long flags;                 // free for the application
	unsigned long tags;                  // free for the application
	const struct blobmsg_policy *policy; // published as the method's signature
	int n_policy;
};

// The published shape of objects: its methods and their argument types.
// `id` is given by the router when the first object of the type is added.
struct ubus_object_type {
	const char *name;
	uint32_t id;
	const struct ubus_method *methods;
	int n_methods;
};

struct ubus_object {
	struct avl_node avl; // in ubus_context.objects, keyed by &id
	const char *name;    // path on the bus; NULL for an unnamed object
	uint32_t id;         // given by the router; 0 while not published
	void *priv;          // free for the application
	struct ubus_object_type *type;
	ubus_state_handler_t subscribe_cb; // the router reported a change of subscribers
	bool has_subscribers;
	const struct ubus_method *methods;
	int n_methods;
};

// A subscriber: notifications of the objects it subscribed to arrive as
// calls of `cb` with the notification type as method name.
struct ubus_subscriber {
	struct ubus_object obj;
	ubus_handler_t cb;
	ubus_remove_handler_t remove_cb; // a watched object went away
};

// An event handler: events whose id matches a registered pattern arrive
// as calls of `cb`.
struct ubus_event_handler {
	struct ubus_object obj;
	ubus_event_handler_t cb;
};

// One message as read: header in host order and its message attribute.
struct ubus_received_msg {
	struct ubus_msghdr hdr;
	struct blob_attr *data;
};

struct ubus_context {
	struct list_head requests;          // outstanding ubus_request records
	struct avl_tree objects;            // published ubus_object records by id
	struct list_head pending;           // ubus_queued_msg entries, oldest first
	struct uloop_fd socket;             // the bus socket
	struct uloop_timeout pending_timer; // runs the queue from the event loop
	uint32_t local_id;                  // client id given by the router
	uint16_t request_seq;               // sequence number of the last started request
	bool poll_cancelled;                // ends the read handler's loop
	int sync_depth;                     // synchronous waits in progress
	ubus_connect_handler_t connection_lost;
	ubus_monitor_handler_t monitor_cb;
	struct ubus_received_msg receive_buffer;
	uint32_t receive_capacity; // bytes of receive_buffer.data
	int shrink_counter;        // reads that needed less storage in a row
	// The first bytes of a message header that came without the rest; the
	// next read completes it.  `partial_fd` is the descriptor that came
	// with them (-1 none), meaningful while `partial_len` is non-zero.
	alignas(4) char partial_header[sizeof(struct ubus_msghdr) + sizeof(struct blob_attr)];
	uint8_t partial_len;
	int partial_fd;
};

// An outstanding call (or lookup, add, remove, subscribe ...).
struct ubus_request {
	struct list_head list;        // in ubus_context.requests while outstanding
	struct list_head queued_data; // data that arrived while a callback ran
	int status_code;
	bool status_received;
	bool blocked; // its data callbacks are running
	bool cancelled;
	bool notify;   // this is a ubus_notify_request
	uint32_t peer; // the object called; the answering peer after the status
	uint16_t seq;
	ubus_data_handler_t raw_data_cb; // (req, type, whole message attribute)
	ubus_data_handler_t data_cb;     // (req, type, the reply table's attribute)
	ubus_fd_handler_t fd_cb;         // a descriptor came with the status
	ubus_complete_handler_t complete_cb;
	int fd; // descriptor sent with the call
	struct ubus_context *ctx;
	void *priv;
};

#define UBUS_MAX_NOTIFY_PEERS 16

// An outstanding notification: the router's answer lists the subscribers,
// then each subscriber's status arrives; entry 0 of `ids` is the
// notifying object, entries 1.. the subscribers waited for.
struct ubus_notify_request {
	struct ubus_request req;
	ubus_notify_complete_handler_t status_cb;   // (nreq, subscriber index, status)
	ubus_notify_complete_handler_t complete_cb; // (nreq, 0, 0) when every answer is in
	ubus_notify_data_handler_t data_cb;
	uint32_t pending_mask;
	uint32_t ids[UBUS_MAX_NOTIFY_PEERS + 1];
};

// What a method handler gets about one call.  To answer later, copy it
// with ubus_defer_request() and finish the copy with
// ubus_complete_deferred_request().
struct ubus_request_data {
	uint32_t object;
	uint32_t peer;
	uint16_t seq;
	const char *acl_user;
	const char *acl_group;
	const char *acl_object;
	bool deferred;
	int reply_fd;  // sent with the status answer (-1 = none)
	int caller_fd; // came with the call (-1 = none); closed after the handler
};

// ---- connections ----------------------------------------------------------

// Connect to the router at `path` (NULL = UBUS_DEFAULT_SOCKET).  Returns a
// new context, or NULL.  Release it with ubus_free().
struct ubus_context *ubus_connect(const char *path);

// Initialise `ctx` and connect it.  Returns 0, or -1 when the connection
// failed; call ubus_shutdown() afterwards in either case.
int ubus_connect_ctx(struct ubus_context *ctx, const char *path);

// Close the connection and open it again (to `path`, NULL = default).  The
// objects published on the old connection are published again (with new
// ids); subscriptions and event registrations have to be made again.
// Returns a status code.
int ubus_reconnect(struct ubus_context *ctx, const char *path);

// Close the connection and release what the context holds.
void ubus_shutdown(struct ubus_context *ctx);

// ubus_shutdown() and free a context from ubus_connect().
void ubus_free(struct ubus_context *ctx);

// Let the event loop drive the connection.
void ubus_add_uloop(struct ubus_context *ctx);

// For connections not driven by the event loop: process whatever is
// waiting on the socket (ubus_handle_event), or first wait up to `timeout`
// ms (-1 = for ever) for something to arrive (ubus_poll_data).
void ubus_handle_event(struct ubus_context *ctx);
void ubus_poll_data(struct ubus_context *ctx, int timeout);

const char *ubus_strerror(int error);

// ---- looking up -----------------------------------------------------------

// Calls `cb` for every object whose path matches `path` (exact, or a
// prefix ending in '*'; NULL = every object).
int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);

// ---- objects --------------------------------------------------------------

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);

int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj);
static inline int ubus_unregister_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj)
{
	return ubus_remove_object(ctx, &obj->obj);
}
int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);
int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);

// ---- calls ----------------------------------------------------------------

// Call `method` of object `obj` with the blobmsg table `msg` (NULL = no
// arguments) and wait up to `timeout` ms (0 = for ever).  `cb` gets each
// reply table.  ubus_invoke_fd() sends descriptor `fd` along (the library
// closes it).
int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout);
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                   struct blob_attr *msg, ubus_data_handler_t cb, void *priv, int timeout, int fd);

// Start a call; set the request's callbacks, then ubus_complete_request()
// or ubus_complete_request_async().
int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method,
                      struct blob_attr *msg, struct ubus_request *req);
int ubus_invoke_async_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
                         struct blob_attr *msg, struct ubus_request *req, int fd);

// Wait for the request's status (0 ms = for ever); returns it.
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);
// Leave the request to the event loop: its complete_cb runs when it ends.
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);
// Forget an outstanding request; none of its callbacks runs afterwards.
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);

// ---- answering calls ------------------------------------------------------

// Send one reply table to the caller; returns 0 or UBUS_STATUS_NO_DATA.
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

// Answer later: copies `req` to `new_req` and marks `req` deferred.  The
// descriptor that came with the call stays with `req` (take it first with
// ubus_request_get_caller_fd() to keep it).
void ubus_defer_request(struct ubus_context *ctx, struct ubus_request_data *req,
                        struct ubus_request_data *new_req);
void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret);

// Send a descriptor with the status answer (the library closes it).
void ubus_request_set_fd(struct ubus_context *ctx, struct ubus_request_data *req, int fd);
// Take the descriptor that came with the call (the caller then owns it).
int ubus_request_get_caller_fd(struct ubus_request_data *req);

// ---- notifications and events ---------------------------------------------

// Tell the subscribers of `obj`; waits up to `timeout` ms for their
// answers (0 = for ever, negative = wants no answers).
int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                struct blob_attr *msg, int timeout);
// Start a notification; its status_cb, complete_cb and data_cb are the
// caller's to set; complete it like any request.
int ubus_notify_async(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                      struct blob_attr *msg, struct ubus_notify_request *req);

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);
// Receive events whose id matches `pattern` (exact, or a prefix ending in '*').
int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
                                const char *pattern);
static inline int ubus_unregister_event_handler(struct ubus_context *ctx,
                                                struct ubus_event_handler *ev)
{
	return ubus_remove_object(ctx, &ev->obj);
}

// Ask the router for copies of all bus traffic ("add") or stop ("remove");
// they reach ctx->monitor_cb.
int __ubus_monitor(struct ubus_context *ctx, const char *type);
static inline int ubus_monitor_start(struct ubus_context *ctx)
{
	return __ubus_monitor(ctx, "add");
}
static inline int ubus_monitor_stop(struct ubus_context *ctx)
{
	return __ubus_monitor(ctx, "remove");
}

// ---- lower layer (used by the library itself and by tests) ----------------

void ubus_socket_read_handler(struct uloop_fd *u, unsigned int events);
// `hdr` is a header as sent, followed by the first 4 bytes of its attribute.
bool ubus_validate_hdr(const struct ubus_msghdr *hdr);
int ubus_send_message(struct ubus_context *ctx, uint32_t seq, struct blob_attr *msg, int cmd,
                      uint32_t peer, int fd);
int ubus_start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                       int cmd, uint32_t peer);
void ubus_handle_message(struct ubus_context *ctx, struct ubus_received_msg *buf, int fd);
void ubus_run_queued_messages(struct uloop_timeout *timeout);
struct blob_attr **ubus_parse_message_attrs(struct blob_attr *msg);
struct ubus_request *ubus_match_request(struct ubus_context *ctx, uint16_t seq, uint32_t peer,
                                        int *id);
void ubus_finish_request(struct ubus_request *req, int ret);

#define UBUS_OBJECT_TYPE(_name, _methods)                                                          \
	{                                                                                          \
		.name = _name, .id = 0, .methods = _methods, .n_methods = ARRAY_SIZE(_methods)     \
	}

#define UBUS_METHOD(_name, _handler, _policy)                                                      \
	{                                                                                          \
		.name = _name, .handler = _handler, .flags = 0, .tags = 0, .policy = _policy,      \
		.n_policy = ARRAY_SIZE(_policy)                                                    \
	}

#define UBUS_METHOD_NOARG(_name, _handler)                                                         \
	{                                                                                          \
		.name = _name, .handler = _handler, .flags = 0, .tags = 0, .policy = NULL,         \
		.n_policy = 0                                                                      \
	}
