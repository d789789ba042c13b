#include "test_util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostsys/tree.h"

namespace ubus_test
{

temp_dir::temp_dir()
{
	char tmpl[] = "/tmp/ubus-test-XXXXXX";
	char *p = mkdtemp(tmpl);
	// On failure path stays empty, which keeps the destructor from removing anything.
	if (p)
		path = p;
}

temp_dir::~temp_dir()
{
	if (!path.empty())
		hostsys_remove_tree(path.c_str());
}

int count_open_fds()
{
	int n = 0;
	DIR *d = opendir("/proc/self/fd");
	if (!d)
		return -1;
	while (struct dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			n++;
	closedir(d);
	return n - 1; // the directory's own descriptor
}

scripted_peer::scripted_peer()
{
	int sv[2];
	ubus_connect_ctx(&ctx, "/nonexistent-ubus-test-dir/ubus.sock");
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0)
		abort();
	// Only the client's end is non-blocking; the peer's writes may block.
	fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
	ctx.socket.fd = sv[0];
	ctx.local_id = 0x1234;
	fd = sv[1];
}

scripted_peer::~scripted_peer()
{
	ubus_shutdown(&ctx);
	if (fd >= 0)
		close(fd);
}

void scripted_peer::send_bytes(const std::vector<char> &bytes, int pass_fd)
{
	size_t done = 0;
	int fd_to_pass = pass_fd; // goes along with the first write only
	while (done < bytes.size()) {
		ssize_t w =
		        send_with_fd(fd, bytes.data() + done, bytes.size() - done, fd_to_pass, 0);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			abort();
		}
		done += (size_t)w;
		fd_to_pass = -1;
	}
	if (pass_fd >= 0)
		close(pass_fd);
}

void scripted_peer::send_msg(int type, uint16_t seq, uint32_t peer, struct blob_attr *msg,
                             int pass_fd)
{
	send_bytes(encode_message(type, seq, peer, msg), pass_fd);
}

static bool read_exact(int fd, char *buf, size_t len, int *pass_fd, int timeout_ms)
{
	// The timeout applies to each wait for more bytes, not to the whole read.
	while (len) {
		struct pollfd p = { fd, POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return false;
		ssize_t r = recv_with_fds(fd, buf, len, pass_fd, 0);
		if (r <= 0)
			return false;
		buf += r;
		len -= (size_t)r;
	}
	return true;
}

bool scripted_peer::recv(message &m, int timeout_ms)
{
	alignas(4) char hdr[12];
	m.fd = -1;
	if (!read_exact(fd, hdr, sizeof(hdr), &m.fd, timeout_ms))
		return false;
	struct ubus_msghdr raw;
	memcpy(&raw, hdr, sizeof(raw));
	m.hdr.version = raw.version;
	m.hdr.type = raw.type;
	m.hdr.seq = be16toh(raw.seq);
	m.hdr.peer = be32toh(raw.peer);
	auto *a = (struct blob_attr *)(hdr + 8);
	size_t len = blob_pad_len(a);
	// The first 12 bytes hold the header and the attribute's head; the head moves into attr and
	// the remaining len - 4 bytes follow it.
	m.attr.assign(hdr + 8, hdr + 12);
	m.attr.resize(len);
	return read_exact(fd, m.attr.data() + 4, len - 4, &m.fd, timeout_ms);
}

struct blob_attr *scripted_peer::message::get(int id)
{
	struct blob_attr *cur;
	size_t rem;
	struct blob_attr *found = nullptr;
	blob_for_each_attr(cur, data(), rem) if ((int)blob_id(cur) == id) found = cur;
	return found;
}

bool scripted_peer::quiet(int timeout_ms)
{
	struct pollfd p = { fd, POLLIN, 0 };
	return poll(&p, 1, timeout_ms) == 0;
}

owner_process::owner_process(const std::string &path,
                             std::function<void(struct ubus_context *)> setup)
{
	int p[2];
	if (pipe(p) < 0)
		abort();
	pid = fork();
	if (pid == 0) {
		close(p[0]);
		uloop_init();
		struct ubus_context *ctx = ubus_connect(path.c_str());
		if (!ctx)
			_exit(2);
		ubus_add_uloop(ctx);
		setup(ctx);
		char c = 1;
		if (write(p[1], &c, 1) != 1)
			_exit(3);
		close(p[1]);
		uloop_run();
		ubus_free(ctx);
		uloop_done();
		_exit(0);
	}
	close(p[1]);
	char c;
	if (read(p[0], &c, 1) != 1) {
		close(p[0]);
		return;
	}
	close(p[0]);
}

int owner_process::wait()
{
	int status = -1;
	if (pid > 0) {
		waitpid(pid, &status, 0);
		// A second wait then returns -1, and the destructor does not signal a reaped pid.
		pid = -1;
	}
	return status;
}

owner_process::~owner_process()
{
	if (pid > 0) {
		kill(pid, SIGKILL);
		wait();
	}
}

} // namespace ubus_test
