// Single-threaded event loop over epoll: file descriptors, timers and
// child processes.  Each watcher record is embedded in its owner's record
// and carries the owner's callback.  Any watcher (the running one or any
// other) may be added or removed from inside a callback; events already
// collected for a descriptor that was removed are not delivered.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>

#include "list.h"

struct uloop_fd;
struct uloop_timeout;
struct uloop_process;

// `events` is a mask of ULOOP_READ / ULOOP_WRITE.
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);
// `ret` is the wait status of the child (as from waitpid).
typedef void (*uloop_process_handler)(struct uloop_process *c, int ret);

#define ULOOP_READ         (1 << 0)
#define ULOOP_WRITE        (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
#define ULOOP_BLOCKING     (1 << 3) // leave the descriptor blocking
#define ULOOP_EVENT_MASK   (ULOOP_READ | ULOOP_WRITE)

struct uloop_fd {
	uloop_fd_handler cb;
	int fd;
	bool eof;        // peer hung up / end of input seen
	bool error;      // error condition reported on the descriptor
	bool registered; // currently watched
	uint8_t flags;   // ULOOP_* flags it was added with
};

struct uloop_timeout {
	struct list_head list;
	bool pending; // armed
	uloop_timeout_handler cb;
	struct timeval time; // expiry (monotonic clock)
};

struct uloop_process {
	struct list_head list;
	bool pending; // being waited for
	uloop_process_handler cb;
	pid_t pid;
};

// Set when the loop was asked to end (uloop_end, SIGINT, SIGTERM).
extern bool uloop_cancelled;
// Reap children on SIGCHLD (default true); set before uloop_init().
extern bool uloop_handle_sigchld;

// Create the loop (idempotent).  Returns 0 or -1.
int uloop_init(void);

// Run until uloop_end() or SIGINT/SIGTERM, or until `timeout` ms have
// passed (negative: no limit).  Clears uloop_cancelled on entry and
// returns 0, or the number of the signal that ended the loop.
int uloop_run_timeout(int timeout);

static inline int uloop_run(void)
{
	return uloop_run_timeout(-1);
}

// Make the running loop return after the current callback.  Events it had
// already collected for other watchers are delivered first in the next run
// (to the watchers that are still registered for them).
void uloop_end(void);

// Close the loop, drop all watchers and restore the signal handlers.
void uloop_done(void);

// Watch `sock->fd` for `flags` (ULOOP_READ/WRITE, optionally
// ULOOP_EDGE_TRIGGER, ULOOP_BLOCKING).  Adding a registered watcher changes
// its flags; flags without READ or WRITE remove it.  The descriptor is made
// non-blocking unless ULOOP_BLOCKING is given.  Clears eof/error when newly
// registered.  Returns 0 or -1.
int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);

// Stop watching; pending events for it are dropped.  Returns 0, or -1 when
// it was not registered.
int uloop_fd_delete(struct uloop_fd *sock);

// Arm a timer whose `time` is already set.  Returns 0, or -1 when it is
// already pending.
int uloop_timeout_add(struct uloop_timeout *timeout);

// Cancel the timer if armed, set its expiry to now + msecs and arm it.
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);

// Disarm.  Returns 0, or -1 when it was not pending.
int uloop_timeout_cancel(struct uloop_timeout *timeout);

// Milliseconds until expiry (0 when already due), -1 when not pending.
int uloop_timeout_remaining(struct uloop_timeout *timeout);
int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout);

// Wait for child `p->pid`; its callback runs from the loop once it exited
// (the loop reaps it).  Children that were never added, or were deleted,
// are not waited for by the loop.
// Returns 0, or -1 when already pending.
int uloop_process_add(struct uloop_process *p);

// Stop waiting for the child.  Returns 0, or -1 when not pending.
int uloop_process_delete(struct uloop_process *p);
