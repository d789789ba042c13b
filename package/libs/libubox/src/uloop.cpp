#include "libubox/uloop.h"

#include <sys/epoll.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

bool uloop_cancelled;
bool uloop_handle_sigchld = true;

namespace
{

constexpr int max_events = 32;

int poll_fd = -1;
int waker_pipe[2] = { -1, -1 };
struct uloop_fd waker_fd;

LIST_HEAD(timeouts);
LIST_HEAD(processes);

volatile sig_atomic_t do_sigchld;
volatile sig_atomic_t status_signal;
int run_depth;

struct sigaction old_sigint, old_sigterm, old_sigchld;
bool have_sigint, have_sigterm, have_sigchld;

// Events collected by one epoll_wait() and not yet delivered.  Frames nest
// when a callback runs the loop again.
struct event_frame {
	struct epoll_event events[max_events];
	int count;
	int cur;
	struct event_frame *next;
};

struct event_frame *frames;

// Events of a batch that were not delivered because a callback ended the
// loop, oldest first.  An edge-triggered descriptor is not reported again,
// so the next run delivers these before it waits for new ones.
struct epoll_event *backlog;
int backlog_len;
int backlog_cap;

// Puts `n` undelivered events in front of the backlog.  False when there
// is no memory for them.
bool keep_events(const struct epoll_event *ev, int n)
{
	if (n <= 0)
		return true;
	if (backlog_len + n > backlog_cap) {
		int cap = backlog_len + n > 2 * backlog_cap ? backlog_len + n : 2 * backlog_cap;
		auto *p = (struct epoll_event *)realloc(backlog, (size_t)cap * sizeof(*backlog));
		if (!p)
			return false;
		backlog = p;
		backlog_cap = cap;
	}
	memmove(backlog + n, backlog, (size_t)backlog_len * sizeof(*backlog));
	memcpy(backlog, ev, (size_t)n * sizeof(*ev));
	backlog_len += n;
	return true;
}

// Moves up to `max` events from the front of the backlog to `ev`.
int take_events(struct epoll_event *ev, int max)
{
	int n = backlog_len < max ? backlog_len : max;

	memcpy(ev, backlog, (size_t)n * sizeof(*ev));
	backlog_len -= n;
	memmove(backlog, backlog + n, (size_t)backlog_len * sizeof(*backlog));
	return n;
}

void drop_backlog(void)
{
	free(backlog);
	backlog = NULL;
	backlog_len = backlog_cap = 0;
}

void wake(void)
{
	// Runs in signal context, so errno is preserved for the interrupted code. The pipe is
	// non-blocking: when it is full the write fails, but the loop then has bytes waiting anyway.
	if (waker_pipe[1] >= 0) {
		int saved = errno;
		ssize_t r = write(waker_pipe[1], "w", 1);
		(void)r;
		errno = saved;
	}
}

void signal_end(int signo)
{
	uloop_cancelled = true;
	status_signal = signo;
	wake();
}

void signal_child(int)
{
	do_sigchld = 1;
	wake();
}

void waker_cb(struct uloop_fd *fd, unsigned int)
{
	char buf[64];

	// Drain the pipe fully; leftover bytes would keep it readable and make the next epoll_wait()
	// return at once.
	while (read(fd->fd, buf, sizeof(buf)) > 0)
		;
}

// Install `handler` for `signo` when it has the default disposition (or
// always, for `force`), remembering the old one.
void install(int signo, void (*handler)(int), struct sigaction *old, bool *saved, bool force)
{
	// `*saved` becomes true only once the new handler is in place, so restore() does not touch a
	// signal that was left with its existing handler.
	struct sigaction sa = {};

	if (sigaction(signo, NULL, old) < 0)
		return;
	if (!force && old->sa_handler != SIG_DFL)
		return;
	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	if (sigaction(signo, &sa, NULL) == 0)
		*saved = true;
}

void restore(int signo, struct sigaction *old, bool *saved)
{
	if (*saved)
		sigaction(signo, old, NULL);
	*saved = false;
}

struct timeval now_tv(void)
{
	struct timespec ts;
	struct timeval tv;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}

int64_t tv_diff_ms(const struct timeval *a, const struct timeval *b)
{
	// Seconds and microseconds are scaled separately: 5.000200 s minus 4.999900 s gives 1000 +
	// (-999700 / 1000) = 1000 - 999 = 1 ms.
	return (int64_t)(a->tv_sec - b->tv_sec) * 1000 + (a->tv_usec - b->tv_usec) / 1000;
}

bool tv_after(const struct timeval *a, const struct timeval *b)
{
	return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec > b->tv_usec);
}

void run_timeouts(void)
{
	// The clock is read once per pass, so a timer that a callback arms for a later moment waits
	// for the next pass instead of keeping this loop busy.
	struct timeval tv = now_tv();

	while (!list_empty(&timeouts) && !uloop_cancelled) {
		struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);

		if (tv_after(&t->time, &tv))
			break;
		// Unlinked before the callback, which may then re-arm or free the timer; `t` is not
		// touched afterwards.
		uloop_timeout_cancel(t);
		if (t->cb)
			t->cb(t);
	}
}

// Waits only for the children that were registered, so descriptors of
// other children (popen, system, a caller's own waitpid) are left alone.
void reap_children(void)
{
	do_sigchld = 0;

	for (bool again = true; again;) {
		struct uloop_process *p, *tmp;

		again = false;
		list_for_each_entry_safe(p, tmp, &processes, list)
		{
			int status;
			pid_t pid;

			do {
				pid = waitpid(p->pid, &status, WNOHANG);
			} while (pid < 0 && errno == EINTR);
			if (pid <= 0)
				continue;
			uloop_process_delete(p);
			if (p->cb)
				p->cb(p, status);
			// The callback may have changed the list: scan it again.
			again = true;
			break;
		}
	}
}

// Milliseconds until `t`, rounded up so a timer is not polled for just
// before it is due; 0 when already past.
int64_t ms_until(const struct timeval *t)
{
	struct timeval tv = now_tv();
	// With 1500 us left this gives (1500 + 999) / 1000 = 2 ms; rounding down to 1 would wake the
	// loop too early.
	int64_t us = (int64_t)(t->tv_sec - tv.tv_sec) * 1000000 + (t->tv_usec - tv.tv_usec);
	return us <= 0 ? 0 : (us + 999) / 1000;
}

// Milliseconds to the first timer, -1 when none.
int64_t next_timeout(void)
{
	if (list_empty(&timeouts))
		return -1;
	return ms_until(&list_first_entry(&timeouts, struct uloop_timeout, list)->time);
}

void run_events(int timeout)
{
	struct event_frame frame;

	if (backlog_len)
		frame.count = take_events(frame.events, max_events);
	else
		frame.count = epoll_wait(poll_fd, frame.events, max_events, timeout);
	if (frame.count <= 0)
		return;
	frame.cur = 0;
	frame.next = frames;
	frames = &frame;

	for (; frame.cur < frame.count; frame.cur++) {
		struct epoll_event *ev = &frame.events[frame.cur];
		auto *u = (struct uloop_fd *)ev->data.ptr;
		unsigned int events = 0;

		if (!u)
			continue; // deleted by an earlier callback
		// Only what the watcher still asks for: a callback may have
		// changed its flags since the batch was collected.
		if ((ev->events & EPOLLIN) && (u->flags & ULOOP_READ))
			events |= ULOOP_READ;
		if ((ev->events & EPOLLOUT) && (u->flags & ULOOP_WRITE))
			events |= ULOOP_WRITE;
		if (ev->events & EPOLLERR)
			u->error = true;
		if (ev->events & (EPOLLHUP | EPOLLRDHUP))
			u->eof = true;
		if (!events && !u->error && !u->eof)
			continue;
		if (u->cb)
			u->cb(u, events);
		// The rest of the batch waits for the next run; without memory
		// to keep it, it is delivered now rather than lost.
		if (uloop_cancelled && keep_events(ev + 1, frame.count - frame.cur - 1))
			break;
	}

	frames = frame.next;
}

} // namespace

int uloop_init(void)
{
	// An open poll_fd marks the loop as initialised. It is set before uloop_fd_add() runs below,
	// because that calls this function again and must return here.
	if (poll_fd >= 0)
		return 0;

	poll_fd = epoll_create1(EPOLL_CLOEXEC);
	if (poll_fd < 0)
		return -1;

	if (pipe2(waker_pipe, O_NONBLOCK | O_CLOEXEC) < 0) {
		close(poll_fd);
		poll_fd = -1;
		waker_pipe[0] = waker_pipe[1] = -1;
		return -1;
	}
	waker_fd = {};
	waker_fd.fd = waker_pipe[0];
	waker_fd.cb = waker_cb;
	uloop_fd_add(&waker_fd, ULOOP_READ);

	install(SIGINT, signal_end, &old_sigint, &have_sigint, false);
	install(SIGTERM, signal_end, &old_sigterm, &have_sigterm, false);
	if (uloop_handle_sigchld)
		install(SIGCHLD, signal_child, &old_sigchld, &have_sigchld, true);
	// Children that exited before the handler was in place.
	do_sigchld = 1;
	return 0;
}

void uloop_done(void)
{
	restore(SIGINT, &old_sigint, &have_sigint);
	restore(SIGTERM, &old_sigterm, &have_sigterm);
	restore(SIGCHLD, &old_sigchld, &have_sigchld);

	if (poll_fd >= 0) {
		uloop_fd_delete(&waker_fd);
		close(poll_fd);
		poll_fd = -1;
	}
	for (int &fd : waker_pipe) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	}

	drop_backlog();

	struct uloop_timeout *t, *ttmp;
	list_for_each_entry_safe(t, ttmp, &timeouts, list) uloop_timeout_cancel(t);
	struct uloop_process *p, *ptmp;
	list_for_each_entry_safe(p, ptmp, &processes, list) uloop_process_delete(p);
}

void uloop_end(void)
{
	uloop_cancelled = true;
}

// A negative `timeout` sets no deadline. Returns -1 when initialisation fails, the number of the
// signal that ended the loop, or 0 otherwise.
int uloop_run_timeout(int timeout)
{
	if (uloop_init() < 0)
		return -1;

	struct timeval end = now_tv();
	if (timeout >= 0) {
		end.tv_sec += timeout / 1000;
		end.tv_usec += (timeout % 1000) * 1000;
		if (end.tv_usec >= 1000000) {
			end.tv_sec++;
			end.tv_usec -= 1000000;
		}
	}

	run_depth++;
	uloop_cancelled = false;
	status_signal = 0;

	while (!uloop_cancelled) {
		run_timeouts();
		if (uloop_cancelled)
			break;
		if (do_sigchld && uloop_handle_sigchld)
			reap_children();
		if (uloop_cancelled)
			break;

		// -1 means no timer and lets the wait block without limit; a deadline replaces it, or caps
		// a timer that is due later.
		int64_t wait = next_timeout();
		if (timeout >= 0) {
			int64_t left = ms_until(&end);
			if (!left)
				break;
			if (wait < 0 || wait > left)
				wait = left;
		}
		if (wait > INT32_MAX)
			wait = INT32_MAX;
		run_events((int)wait);
	}

	// The signal number is kept across levels, so outer loops end as well and return it.
	int ret = status_signal;
	run_depth--;
	// An inner loop that was ended by its caller leaves the outer one running.
	if (run_depth > 0 && !status_signal)
		uloop_cancelled = false;
	return ret;
}

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
	if (!(flags & ULOOP_EVENT_MASK))
		return sock->registered ? uloop_fd_delete(sock) : 0;
	if (uloop_init() < 0)
		return -1;

	if (!(flags & ULOOP_BLOCKING)) {
		int fl = fcntl(sock->fd, F_GETFL);
		if (fl < 0 || fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK) < 0)
			return -1;
	}

	struct epoll_event ev = {};
	if (flags & ULOOP_READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & ULOOP_WRITE)
		ev.events |= EPOLLOUT;
	if (flags & ULOOP_EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = sock;

	// Re-adding a registered descriptor changes its event mask and keeps its `eof` and `error`
	// state.
	int op = sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
	if (epoll_ctl(poll_fd, op, sock->fd, &ev) < 0)
		return -1;

	if (!sock->registered) {
		sock->registered = true;
		sock->eof = false;
		sock->error = false;
	}
	sock->flags = (uint8_t)flags;
	return 0;
}

int uloop_fd_delete(struct uloop_fd *sock)
{
	// Drop events already collected for it, in every running loop level.
	for (struct event_frame *f = frames; f; f = f->next)
		for (int i = f->cur + 1; i < f->count; i++)
			if (f->events[i].data.ptr == sock)
				f->events[i].data.ptr = NULL;
	for (int i = 0; i < backlog_len; i++)
		if (backlog[i].data.ptr == sock)
			backlog[i].data.ptr = NULL;

	if (!sock->registered)
		return -1;
	if (poll_fd >= 0)
		epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, NULL);
	sock->registered = false;
	sock->flags = 0;
	return 0;
}

int uloop_timeout_add(struct uloop_timeout *timeout)
{
	if (timeout->pending)
		return -1;

	// Keep the list ordered by expiry; equal expiries fire in the order
	// they were added.
	struct list_head *h = &timeouts;
	struct uloop_timeout *t;
	list_for_each_entry(t, &timeouts, list)
	{
		if (tv_after(&t->time, &timeout->time)) {
			h = &t->list;
			break;
		}
	}
	list_add_tail(&timeout->list, h);
	timeout->pending = true;
	return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
	struct timeval *time = &timeout->time;

	// Unlink before changing the time: the list is ordered by it, and uloop_timeout_add() refuses
	// a pending timer.
	if (timeout->pending)
		uloop_timeout_cancel(timeout);

	if (msecs < 0)
		msecs = 0;
	*time = now_tv();
	time->tv_sec += msecs / 1000;
	time->tv_usec += (msecs % 1000) * 1000;
	if (time->tv_usec >= 1000000) {
		time->tv_sec++;
		time->tv_usec -= 1000000;
	}
	return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;
	list_del(&timeout->list);
	timeout->pending = false;
	return 0;
}

int64_t uloop_timeout_remaining64(struct uloop_timeout *timeout)
{
	// -1 tells an idle timer from an overdue one, which gives 0.
	if (!timeout->pending)
		return -1;
	struct timeval tv = now_tv();
	int64_t d = tv_diff_ms(&timeout->time, &tv);
	return d < 0 ? 0 : d;
}

int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
	int64_t d = uloop_timeout_remaining64(timeout);
	return d > INT32_MAX ? INT32_MAX : (int)d;
}

// `p->pid` has to be set by the caller, as the reaper passes it to waitpid().
int uloop_process_add(struct uloop_process *p)
{
	if (p->pending)
		return -1;
	list_add_tail(&p->list, &processes);
	p->pending = true;
	// The child may have exited already; look on the next pass.
	do_sigchld = 1;
	return 0;
}

int uloop_process_delete(struct uloop_process *p)
{
	if (!p->pending)
		return -1;
	list_del(&p->list);
	p->pending = false;
	return 0;
}
