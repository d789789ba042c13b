// Requests: starting, waiting for and aborting them; answers to calls;
// notifications.
#include <cstring>

#include "libubus-internal.h"

int ubus_start_request_fd(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                          int cmd, uint32_t peer, int fd)
{
	memset(req, 0, sizeof(*req));
	req->fd = -1;

	struct blob_attr *m = msg ? msg : ubus_msg_buf.head;
	if (m && blob_pad_len(m) > UBUS_MAX_MSGLEN) {
		ubus_close_fd(fd);
		return -1;
	}

	INIT_LIST_HEAD(&req->list);
	INIT_LIST_HEAD(&req->queued_data);
	req->ctx = ctx;
	req->peer = peer;
	req->seq = ++ctx->request_seq;
	req->fd = fd;
	return ubus_send_message(ctx, req->seq, msg, cmd, peer, fd);
}

int ubus_start_request(struct ubus_context *ctx, struct ubus_request *req, struct blob_attr *msg,
                       int cmd, uint32_t peer)
{
	return ubus_start_request_fd(ctx, req, msg, cmd, peer, -1);
}

// Needs a request that was started: the start leaves req->list empty, which here means "not
// queued", so a second call does not insert the same node twice.
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req)
{
	if (!list_empty(&req->list))
		return;
	list_add(&req->list, &ctx->requests);
}

static void ubus_sync_req_cb(struct ubus_request *req, int ret)
{
	req->status_received = true;
	req->status_code = ret;
	req->ctx->poll_cancelled = true;
}

int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout)
{
	// The caller's callback is set aside while ubus_sync_req_cb records the status, then restored
	// and run once after the wait.
	ubus_complete_handler_t complete_cb = req->complete_cb;
	int64_t end = timeout ? ubus_now_ms() + timeout : 0;
	int status;

	ubus_complete_request_async(ctx, req);
	req->complete_cb = ubus_sync_req_cb;
	ctx->sync_depth++;

	while (!req->status_received) {
		int wait = -1;
		if (timeout) {
			// The remaining time is worked out anew each round: with a timeout of 1000 and 300 ms
			// gone, the next poll gets 700. A timeout of 0 keeps wait at -1 and sets no limit; a
			// negative one times out on the first pass.
			int64_t left = end - ubus_now_ms();
			if (left <= 0) {
				ubus_finish_request(req, UBUS_STATUS_TIMEOUT);
				break;
			}
			wait = (int)left;
		}

		ubus_poll_data(ctx, wait);

		if (ctx->socket.eof) {
			ubus_finish_request(req, UBUS_STATUS_CONNECTION_FAILED);
			ctx->poll_cancelled = true;
			break;
		}
	}

	ctx->sync_depth--;
	// A wait nested inside another one may have handled the outer request's status as well.
	// Cancelling the poll makes the outer loop look at its own status_received again.
	if (ctx->sync_depth)
		ctx->poll_cancelled = true;

	// The status is copied out first, so req is not read again after the caller's callback has
	// run.
	status = req->status_received ? req->status_code : UBUS_STATUS_NO_DATA;
	req->complete_cb = complete_cb;
	if (complete_cb)
		complete_cb(req, status);

	// Messages queued during the wait run once the outermost wait is over. With the socket in
	// uloop this is left to pending_timer.
	if (!ctx->sync_depth && !ctx->socket.registered)
		ubus_run_queued_messages(&ctx->pending_timer);

	return status;
}

// Applies to queued requests; one that was started but not queued is left as it is. Data already
// queued is still delivered, but complete_cb is not called from here.
void ubus_abort_request(struct ubus_context *, struct ubus_request *req)
{
	if (list_empty(&req->list))
		return;
	req->cancelled = true;
	ubus_deliver_queued_data(req);
	list_del_init(&req->list);
}

// Ends every outstanding request of a connection that went away.
void ubus_finish_all_requests(struct ubus_context *ctx, int ret)
{
	struct list_head lost;

	INIT_LIST_HEAD(&lost);
	// The list is moved aside first, so requests that callbacks queue meanwhile land on
	// ctx->requests and are not ended by this loop.
	list_splice_init(&ctx->requests, &lost);
	while (!list_empty(&lost)) {
		struct ubus_request *req = list_first_entry(&lost, struct ubus_request, list);
		ubus_finish_request(req, ret);
	}
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req,
                                    int ret)
{
	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_STATUS, ret);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, req->object);
	ubus_send_message(ctx, req->seq, ubus_msg_buf.head, UBUS_MSG_STATUS, req->peer,
	                  req->reply_fd);
	req->reply_fd = -1;
}

int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg)
{
	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, req->object);
	blob_put(&ubus_msg_buf, UBUS_ATTR_DATA, msg ? blob_data(msg) : NULL,
	         msg ? blob_len(msg) : 0);
	if (ubus_send_message(ctx, req->seq, ubus_msg_buf.head, UBUS_MSG_DATA, req->peer, -1) < 0)
		return UBUS_STATUS_NO_DATA;
	return 0;
}

void ubus_defer_request(struct ubus_context *, struct ubus_request_data *req,
                        struct ubus_request_data *new_req)
{
	memcpy(new_req, req, sizeof(*req));
	// The caller's descriptor is closed when the handler returns; the copy
	// must not keep its number.
	new_req->caller_fd = -1;
	req->reply_fd = -1;
	req->deferred = true;
}

void ubus_request_set_fd(struct ubus_context *, struct ubus_request_data *req, int fd)
{
	// A descriptor set earlier is closed when replaced; setting the same number again must not
	// close it.
	if (req->reply_fd >= 0 && req->reply_fd != fd)
		ubus_close_fd(req->reply_fd);
	req->reply_fd = fd;
}

// Hands ownership to the caller, who must close it. A second call returns -1.
int ubus_request_get_caller_fd(struct ubus_request_data *req)
{
	int fd = req->caller_fd;
	req->caller_fd = -1;
	return fd;
}

static void ubus_notify_complete_cb(struct ubus_request *req, int)
{
	struct ubus_notify_request *nreq = container_of(req, struct ubus_notify_request, req);

	if (nreq->complete_cb)
		nreq->complete_cb(nreq, 0, 0);
}

static void ubus_notify_data_cb(struct ubus_request *req, int type, struct blob_attr *msg)
{
	struct ubus_notify_request *nreq = container_of(req, struct ubus_notify_request, req);

	if (nreq->data_cb)
		nreq->data_cb(nreq, type, msg);
}

static int __ubus_notify_async(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                               struct blob_attr *msg, struct ubus_notify_request *req, bool reply)
{
	blob_buf_init(&ubus_msg_buf, 0);
	blob_put_int32(&ubus_msg_buf, UBUS_ATTR_OBJID, obj->id);
	blob_put_string(&ubus_msg_buf, UBUS_ATTR_METHOD, type ? type : "");
	blob_put(&ubus_msg_buf, UBUS_ATTR_DATA, msg ? blob_data(msg) : NULL,
	         msg ? blob_len(msg) : 0);
	if (!reply)
		blob_put_int8(&ubus_msg_buf, UBUS_ATTR_NO_REPLY, true);

	if (ubus_start_request(ctx, &req->req, ubus_msg_buf.head, UBUS_MSG_NOTIFY, obj->id) < 0)
		return UBUS_STATUS_INVALID_ARGUMENT;

	req->req.notify = true;
	req->pending_mask = 1;
	req->ids[0] = obj->id;
	req->req.complete_cb = ubus_notify_complete_cb;
	req->req.data_cb = ubus_notify_data_cb;
	return 0;
}

int ubus_notify_async(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                      struct blob_attr *msg, struct ubus_notify_request *req)
{
	return __ubus_notify_async(ctx, obj, type, msg, req, true);
}

int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type,
                struct blob_attr *msg, int timeout)
{
	struct ubus_notify_request req;
	int ret;

	memset(&req, 0, sizeof(req));
	ret = __ubus_notify_async(ctx, obj, type, msg, &req, timeout >= 0);
	if (ret)
		return ret;

	if (timeout < 0) {
		ubus_abort_request(ctx, &req.req);
		return 0;
	}
	return ubus_complete_request(ctx, &req.req, timeout);
}
