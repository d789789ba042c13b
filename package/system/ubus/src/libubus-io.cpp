// Socket input and output of a bus connection.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "libubus-internal.h"

namespace
{

// The fixed start of a message: 8 bytes of bus header plus the 4-byte attribute header, 12 in all.
// Reading exactly this much first gives the length of the rest without running into the next
// message.
constexpr size_t hdr_len = sizeof(struct ubus_msghdr) + sizeof(struct blob_attr);
constexpr uint32_t storage_step = 65536;
constexpr int shrink_after = 16;
constexpr int hello_timeout_ms = 10000;

// The cmsghdr member gives the byte buffer the alignment the CMSG macros need.
union fd_cmsg {
	struct cmsghdr h;
	char buf[CMSG_SPACE(sizeof(int) * 4)];
};

// Takes the descriptors from a received control message: the first is
// stored in *fd when it is still -1, every other one is closed.
void take_fds(struct msghdr *msg, int *fd)
{
	for (struct cmsghdr *c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		// CMSG_LEN(0) is the control header alone, so the remainder is the descriptor array: three
		// descriptors leave 12 bytes and n is 3.
		size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < n; i++) {
			int f;
			memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
			// A null fd means the caller wants no descriptor. Surplus ones must be closed, as they
			// are already open in this process and would have no owner.
			if (fd && *fd < 0)
				*fd = f;
			else
				close(f);
		}
	}
}

// One recvmsg; returns its result, -1 with errno for errors.
ssize_t recv_some(int sock, void *buf, size_t len, int *fd, bool wait)
{
	struct iovec iov = { buf, len };
	fd_cmsg cmsg;
	struct msghdr msg = {};

	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = cmsg.buf;
	msg.msg_controllen = sizeof(cmsg.buf);

	ssize_t r = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
	if (r >= 0)
		take_fds(&msg, fd);
	return r;
}

// Reads exactly `len` bytes, waiting with poll when nothing is there (for
// ever, or up to `timeout` ms per wait when that is 0 or more).  Returns
// false on end of file, errors and time-outs.
bool recv_all(int sock, char *buf, size_t len, int *fd, int timeout)
{
	while (len) {
		ssize_t r = recv_some(sock, buf, len, fd, false);
		if (r > 0) {
			buf += r;
			len -= (size_t)r;
			continue;
		}
		if (r == 0)
			return false;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			return false;

		// A hang-up or error also ends the wait, and the next recv_some then reports it. After
		// EINTR the wait starts again with the full timeout.
		struct pollfd pfd = { sock, POLLIN | POLLERR | POLLHUP, 0 };
		int p = poll(&pfd, 1, timeout);
		if (p == 0)
			return false;
		if (p < 0 && errno != EINTR)
			return false;
	}
	return true;
}

uint32_t round_storage(size_t len)
{
	// Rounds up to whole steps: 1 becomes 65536, 65537 becomes 131072. A step is a multiple of 4,
	// so the result also covers the padding that blob_pad_len adds to the raw length.
	return (uint32_t)((len + storage_step - 1) / storage_step * storage_step);
}

// Sizes the receive storage for an attribute of `len` raw bytes.
bool alloc_receive_storage(struct ubus_context *ctx, size_t len)
{
	uint32_t need = round_storage(len);
	// While an object handler runs, the storage is detached and data is null. The capacity then
	// describes a block not held here, so it counts as 0 and realloc allocates a new one.
	uint32_t have = ctx->receive_buffer.data ? ctx->receive_capacity : 0;

	if (need > have) {
		void *p = realloc(ctx->receive_buffer.data, need);
		if (!p)
			return false;
		ctx->receive_buffer.data = (struct blob_attr *)p;
		ctx->receive_capacity = need;
	} else if (need < have) {
		// Shrinking waits until the counter passes 16, so a few small messages between large ones
		// do not resize the block. With 131072 held and 65536 needed, the 17th counted message
		// gives half of it back.
		if (++ctx->shrink_counter > shrink_after) {
			ctx->shrink_counter = 0;
			void *p = realloc(ctx->receive_buffer.data, need);
			if (!p)
				return false;
			ctx->receive_buffer.data = (struct blob_attr *)p;
			ctx->receive_capacity = need;
		}
	}
	return true;
}

// Reads one message into the receive buffer.  Returns 1 when one is
// there, 0 when nothing (or only part of a header) is waiting or the
// message was refused, -1 on end of file or a read error (the eof flag is
// then set).  The header is read without waiting: a part of it is kept in
// the context with its descriptor, so that a peer that stops inside a
// header holds neither a synchronous call past its time-out nor the event
// loop.  The attribute's body is waited for until it is complete.
int read_one(struct ubus_context *ctx, int *fd)
{
	int sock = ctx->socket.fd;
	char *hdrbuf = ctx->partial_header;
	size_t have = ctx->partial_len;

	if (have)
		*fd = ctx->partial_fd;
	ctx->partial_len = 0;

	while (have < hdr_len) {
		ssize_t r = recv_some(sock, hdrbuf + have, hdr_len - have, fd, false);
		if (r > 0) {
			have += (size_t)r;
			continue;
		}
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			ctx->partial_len = (uint8_t)have;
			ctx->partial_fd = have ? *fd : -1;
			if (have)
				*fd = -1;
			return 0;
		}
		ctx->socket.eof = true;
		return -1;
	}

	auto *hdr = (struct ubus_msghdr *)hdrbuf;
	if (!ubus_validate_hdr(hdr))
		return 0;

	auto *first = (struct blob_attr *)(hdrbuf + sizeof(struct ubus_msghdr));
	size_t len = blob_pad_len(first);
	if (!alloc_receive_storage(ctx, blob_raw_len(first)))
		return 0;

	struct ubus_received_msg *buf = &ctx->receive_buffer;
	buf->hdr.version = hdr->version;
	buf->hdr.type = hdr->type;
	buf->hdr.seq = be16_to_cpu(hdr->seq);
	buf->hdr.peer = be32_to_cpu(hdr->peer);
	memcpy(buf->data, first, sizeof(*first));

	if (len > sizeof(*first) &&
	    !recv_all(sock, (char *)buf->data + sizeof(*first), len - sizeof(*first), fd, -1)) {
		ctx->socket.eof = true;
		return -1;
	}
	return 1;
}

} // namespace

void ubus_drop_partial_header(struct ubus_context *ctx)
{
	if (ctx->partial_len)
		ubus_close_fd(ctx->partial_fd);
	ctx->partial_len = 0;
	ctx->partial_fd = -1;
}

void ubus_close_fd(int fd)
{
	if (fd >= 0)
		close(fd);
}

bool ubus_validate_hdr(const struct ubus_msghdr *hdr)
{
	const auto *attr = (const struct blob_attr *)(hdr + 1);

	if (hdr->version != UBUS_MSG_VERSION)
		return false;
	// The length includes the attribute's own 4-byte header. read_one and ubus_read_hello subtract
	// that header and rely on this check to keep the result from wrapping below zero.
	if (blob_raw_len(attr) < sizeof(*attr))
		return false;
	if (blob_pad_len(attr) > UBUS_MAX_MSGLEN)
		return false;
	return true;
}

void ubus_socket_read_handler(struct uloop_fd *u, unsigned int)
{
	struct ubus_context *ctx = container_of(u, struct ubus_context, socket);

	for (;;) {
		int fd = -1;
		int r = read_one(ctx, &fd);
		if (r <= 0) {
			// A descriptor may have arrived before the read failed. After a successful read it
			// belongs to ubus_handle_message instead.
			ubus_close_fd(fd);
			break;
		}
		ubus_handle_message(ctx, &ctx->receive_buffer, fd);
		if (uloop_cancelled || ctx->poll_cancelled)
			break;
	}

	// Checked however the loop ended, since a failed send inside a callback sets eof as well.
	// Outstanding requests are failed before connection_lost is told.
	if (u->eof) {
		ubus_finish_all_requests(ctx, UBUS_STATUS_CONNECTION_FAILED);
		if (ctx->connection_lost)
			ctx->connection_lost(ctx);
	}
}

void ubus_poll_data(struct ubus_context *ctx, int timeout)
{
	struct pollfd pfd = { ctx->socket.fd, POLLIN | POLLERR | POLLHUP, 0 };

	ctx->poll_cancelled = false;
	if (ctx->socket.fd < 0) {
		// Never connected, or the connection was closed: nothing will come.
		ctx->socket.eof = true;
		return;
	}
	if (poll(&pfd, 1, timeout) < 0 && errno != EINTR)
		return;
	// Also reached after a time-out or a signal: the read does not block and finds nothing, but an
	// eof set earlier is still acted on.
	ubus_socket_read_handler(&ctx->socket, ULOOP_READ);
}

void ubus_handle_event(struct ubus_context *ctx)
{
	ubus_socket_read_handler(&ctx->socket, ULOOP_READ);
}

int ubus_send_message(struct ubus_context *ctx, uint32_t seq, struct blob_attr *msg, int cmd,
                      uint32_t peer, int fd)
{
	struct ubus_msghdr hdr;
	struct iovec iov[2];
	fd_cmsg cmsg;
	int ret = 0;

	if (!msg) {
		if (!ubus_msg_buf.head)
			blob_buf_init(&ubus_msg_buf, 0);
		msg = ubus_msg_buf.head;
	}
	if (!msg || ctx->socket.fd < 0) {
		ubus_close_fd(fd);
		return -1;
	}

	hdr.version = UBUS_MSG_VERSION;
	hdr.type = (uint8_t)cmd;
	hdr.seq = cpu_to_be16((uint16_t)seq);
	hdr.peer = cpu_to_be32(peer);

	iov[0].iov_base = &hdr;
	iov[0].iov_len = sizeof(hdr);
	iov[1].iov_base = msg;
	iov[1].iov_len = blob_pad_len(msg);

	struct iovec *cur = iov;
	int n = 2;
	bool fd_sent = fd < 0;

	while (n > 0) {
		struct msghdr m = {};
		m.msg_iov = cur;
		m.msg_iovlen = (size_t)n;
		if (!fd_sent) {
			memset(&cmsg, 0, sizeof(cmsg));
			m.msg_control = cmsg.buf;
			m.msg_controllen = CMSG_SPACE(sizeof(int));
			struct cmsghdr *c = CMSG_FIRSTHDR(&m);
			c->cmsg_level = SOL_SOCKET;
			c->cmsg_type = SCM_RIGHTS;
			c->cmsg_len = CMSG_LEN(sizeof(int));
			memcpy(CMSG_DATA(c), &fd, sizeof(int));
		}

		ssize_t w = sendmsg(ctx->socket.fd, &m, MSG_NOSIGNAL);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN || errno == EWOULDBLOCK) {
				struct pollfd pfd = { ctx->socket.fd, POLLOUT, 0 };
				poll(&pfd, 1, -1);
				continue;
			}
			ctx->socket.eof = true;
			ret = -1;
			break;
		}
		fd_sent = true;

		size_t done = (size_t)w;
		while (n > 0 && done >= cur->iov_len) {
			done -= cur->iov_len;
			cur++;
			n--;
		}
		if (n > 0) {
			cur->iov_base = (char *)cur->iov_base + done;
			cur->iov_len -= done;
		}
	}

	ubus_close_fd(fd);
	return ret;
}

int ubus_socket_connect(const char *path)
{
	struct sockaddr_un sun = {};

	sun.sun_family = AF_UNIX;
	// sun_path must hold the terminating NUL too, so a path as long as the field is refused.
	if (!path || strlen(path) >= sizeof(sun.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	strcpy(sun.sun_path, path);

	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (connect(fd, (struct sockaddr *)&sun, sizeof(sun)) < 0) {
		close(fd);
		return -1;
	}
	// Set only after connect, which may therefore block until it is done.
	int fl = fcntl(fd, F_GETFL);
	fcntl(fd, F_SETFL, fl | O_NONBLOCK);
	return fd;
}

// The router greets every new client with a hello message whose peer is
// the client's id.
int ubus_read_hello(int fd, uint32_t *id)
{
	alignas(4) char hdrbuf[hdr_len];
	int64_t end = ubus_now_ms() + hello_timeout_ms;

	// Time left until the common deadline: if the header took 3 s, each wait for the payload may
	// last 7000 ms. It is clamped at 0, as a negative value would make poll wait for ever.
	auto left = [&] { return (int)std::max<int64_t>(0, end - ubus_now_ms()); };

	if (!recv_all(fd, hdrbuf, sizeof(hdrbuf), nullptr, left()))
		return -1;

	auto *hdr = (struct ubus_msghdr *)hdrbuf;
	if (!ubus_validate_hdr(hdr) || hdr->type != UBUS_MSG_HELLO)
		return -1;

	auto *first = (struct blob_attr *)(hdrbuf + sizeof(struct ubus_msghdr));
	// The payload is read only to be discarded, so that the next read starts at a message header.
	size_t rest = blob_pad_len(first) - sizeof(*first);
	if (rest) {
		char *tmp = (char *)malloc(rest);
		if (!tmp)
			return -1;
		bool ok = recv_all(fd, tmp, rest, nullptr, left());
		free(tmp);
		if (!ok)
			return -1;
	}
	*id = be32_to_cpu(hdr->peer);
	return 0;
}

int64_t ubus_now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
