// Helpers shared by the bus tests: temporary directories, descriptor
// counting, a scripted peer on a socketpair and child processes that own
// bus objects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <libubus.h>

#include "test_router.h" // encode_message and the socket helpers

namespace ubus_test
{

// A directory from mkdtemp, removed with its contents at the end.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	std::string file(const std::string &name) const { return path + "/" + name; }
};

// Number of descriptors open in this process.
int count_open_fds();

// The other end of a context's socket: the test writes exact bytes and
// reads what the client sent.
struct scripted_peer {
	struct ubus_context ctx;
	int fd = -1; // the peer's end

	scripted_peer(); // ctx is initialised and attached to a socketpair
	~scripted_peer();

	// Writes bytes (with a descriptor when fd >= 0, which is then closed).
	void send_bytes(const std::vector<char> &bytes, int pass_fd = -1);
	void send_msg(int type, uint16_t seq, uint32_t peer, struct blob_attr *msg,
	              int pass_fd = -1);

	struct message {
		struct ubus_msghdr hdr; // host order
		std::vector<char> attr;
		int fd = -1;
		struct blob_attr *data() { return (struct blob_attr *)attr.data(); }
		// Attribute `id` of the message attribute, NULL when absent.
		struct blob_attr *get(int id);
	};
	// Reads one message the client sent; false when none arrives within
	// `timeout_ms`.
	bool recv(message &m, int timeout_ms = 1000);
	// True when the client sent nothing within `timeout_ms`.
	bool quiet(int timeout_ms = 20);
};

// A child process with its own connection to the router at `path`: runs
// `setup` (which publishes objects), tells the parent it is ready, then
// runs the event loop until it is killed.  The child's callbacks may use
// the global ctx passed to setup.
struct owner_process {
	pid_t pid = -1;
	owner_process(const std::string &path, std::function<void(struct ubus_context *)> setup);
	~owner_process();
	// Waits for the child's exit status.
	int wait();
};

} // namespace ubus_test
