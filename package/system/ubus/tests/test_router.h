// A bus router for tests: listens on a Unix socket in a background thread
// and speaks the bus protocol as the client library expects it:
//  - hello with the client's id on connect,
//  - lookup (exact path, "prefix*" or all), add/remove object,
//  - invoke routed to the owning client, its data and status answers
//    routed back to the caller with the object's id as peer (descriptors
//    are passed along both ways),
//  - subscribe/unsubscribe with notify (active) messages to the watched
//    object's owner, notify fan-out to subscribers with the subscriber
//    list in the router's answer, unsubscribe messages when a watched
//    object goes away,
//  - events through object 1 ("send" {id, data}, "register" {object,
//    pattern}; a pattern is an exact id or a prefix ending in '*'),
//  - monitor copies of all traffic through object 3 ("add", "remove").
// It also hosts objects of its own whose methods are C++ callbacks run in
// the router thread, for tests that need a peer serving canned data.
//
// Usage:
//   ubus_test::router r;
//   r.add_object("network.interface", {
//       {"dump", [](struct blob_attr *args, struct blob_buf *reply) {
//            blobmsg_add_string(reply, "interface", "lan");
//            return 0;                      // the status of the call
//       }}});
//   ASSERT_EQ(r.start("/tmp/x/ubus.sock"), 0); // socket path (unlinked first)
//   struct ubus_context *ctx = ubus_connect(r.path().c_str());
//   ...
//   r.stop();                                  // the destructor stops too
//
// `args` is the call's data attribute (its payload holds the argument
// table's members; NULL never); `reply` is an initialised buffer whose
// members, when there are any, go back as one data answer before the
// status.  Objects may be added before or after start().  The router uses
// no event loop and none of the client library's process-wide state, so
// it can run beside clients in the same process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <libubox/blobmsg.h>

namespace ubus_test
{

using method_handler = std::function<int(struct blob_attr *args, struct blob_buf *reply)>;

class router
{
      public:
	router();
	~router();
	router(const router &) = delete;
	router &operator=(const router &) = delete;

	// Listen on `path` and serve it from a background thread.  0 or -1.
	int start(const std::string &path);
	// Disconnect every client, stop the thread, remove the socket file.
	void stop();

	const std::string &path() const;

	// Publish an object served by the router itself; returns its id.
	uint32_t add_object(const std::string &path, std::map<std::string, method_handler> methods);

	// Number of connected clients.
	size_t client_count();

	struct impl;

      private:
	std::unique_ptr<impl> d;
};

// Pieces shared by the router and the tests' scripted peer.
//
// One message as bytes: header (big-endian) and the message attribute.
std::vector<char> encode_message(int type, uint16_t seq, uint32_t peer, struct blob_attr *msg);
//
// One sendmsg of `len` bytes (MSG_NOSIGNAL | flags), passing `fd` along
// when it is 0 or more.  Returns sendmsg's result.
ssize_t send_with_fd(int sock, const void *buf, size_t len, int fd, int flags);
// One recvmsg (MSG_CMSG_CLOEXEC | flags).  The first descriptor that comes
// along is stored in *keep_fd when that is -1, every other one is closed.
// Returns recvmsg's result.
ssize_t recv_with_fds(int sock, void *buf, size_t len, int *keep_fd, int flags);

} // namespace ubus_test
