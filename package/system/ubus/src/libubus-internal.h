// Pieces shared by the library's source files.
#pragma once

#include "libubus.h"

// A message waiting for the end of the outermost synchronous call; the
// copy of its attribute lies right behind the entry.
struct ubus_queued_msg {
	struct list_head list;
	struct ubus_received_msg msg;
};

// A data answer waiting for the request's running data callback; the copy
// of its attribute (raw length) lies right behind the entry.
struct ubus_queued_data {
	struct list_head list;
	int type;
};

static inline struct blob_attr *ubus_queued_data_attr(struct ubus_queued_data *qd)
{
	return (struct blob_attr *)(qd + 1);
}

// The process-wide buffer in which outgoing messages are built.
extern struct blob_buf ubus_msg_buf;

extern const struct ubus_method subscriber_method;
extern const struct ubus_method event_handler_method;

int ubus_start_request_fd(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                          int cmd, uint32_t peer, int fd);
void ubus_call_complete(struct ubus_request *req);
void ubus_deliver_data(struct ubus_request *req, int type, struct blob_attr *msg);
void ubus_deliver_queued_data(struct ubus_request *req);
void ubus_finish_all_requests(struct ubus_context *ctx, int ret);
void ubus_drop_queued_messages(struct ubus_context *ctx);

// Forgets the start of a header kept from the connection's last read.
void ubus_drop_partial_header(struct ubus_context *ctx);

int ubus_socket_connect(const char *path);
int ubus_read_hello(int fd, uint32_t *id);

// Text of a name-like attribute (plain or carrying a blobmsg name
// header); NULL unless it is NUL-terminated within its payload.
const char *ubus_attr_text(const struct blob_attr *attr);

void ubus_close_fd(int fd);
int64_t ubus_now_ms();
