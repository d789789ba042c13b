/*
 * Runs the event loop for real against timers, pipes, child processes and signals, and checks
 * which callbacks ran, how often and in what order. The helper structs embed a loop watcher, and
 * their static callbacks get back to the enclosing object with container_of, record what happened
 * and may end the loop. A test registers its watchers, runs the loop, then reads the records. Runs
 * without a time limit are paired with a guard timer, while tests that expect silence use a short
 * uloop_run_timeout instead.
 */
#include <gtest/gtest.h>

#include <libubox/uloop.h>

#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Locals of a test body are destroyed before TearDown, so the helpers' destructors cancel their
// timers while the loop is still initialised.
class Uloop : public ::testing::Test
{
      protected:
	void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
	void TearDown() override { uloop_done(); }
};

// A safety net so a broken loop ends the test instead of hanging it.
struct guard_timer {
	struct uloop_timeout t = {};
	bool fired = false;
	static void cb(struct uloop_timeout *t)
	{
		container_of(t, guard_timer, t)->fired = true;
		uloop_end();
	}
	explicit guard_timer(int ms)
	{
		t.cb = cb;
		uloop_timeout_set(&t, ms);
	}
	// The loop refers to t by address, so a guard leaving scope while pending must be taken out
	// first.
	~guard_timer() { uloop_timeout_cancel(&t); }
};

// The log is borrowed and has no null check in the callback: set it before the timer can fire, and
// keep it alive as long as the timer is armed.
struct tagged_timer {
	struct uloop_timeout t = {};
	std::string tag;
	std::vector<std::string> *log = nullptr;
	bool end = false;
	~tagged_timer() { uloop_timeout_cancel(&t); }
	static void cb(struct uloop_timeout *t)
	{
		auto *self = container_of(t, tagged_timer, t);
		self->log->push_back(self->tag);
		if (self->end)
			uloop_end();
	}
};

TEST_F(Uloop, TimersFireInExpiryOrderEqualOnesInAddOrder)
{
	std::vector<std::string> log;
	struct {
		const char *tag;
		int ms;
	} cases[] = { { "c30", 30 }, { "a10", 10 }, { "b20", 20 }, { "a10bis", 10 }, { "z0", 0 } };
	// Created at full size because armed timers are known to the loop by address; growing the
	// vector afterwards would move them.
	std::vector<tagged_timer> timers(ARRAY_SIZE(cases));
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		timers[i].tag = cases[i].tag;
		timers[i].log = &log;
		timers[i].t.cb = tagged_timer::cb;
		// Only the latest timer ends the loop, so the other four have had their turn by then.
		timers[i].end = cases[i].ms == 30;
		ASSERT_EQ(uloop_timeout_set(&timers[i].t, cases[i].ms), 0);
	}
	guard_timer g(5000);
	uloop_run();
	EXPECT_FALSE(g.fired);
	EXPECT_EQ(log, (std::vector<std::string>{ "z0", "a10", "a10bis", "b20", "c30" }));
	for (auto &t : timers)
		EXPECT_FALSE(t.t.pending);
}

TEST_F(Uloop, TimeoutSetRearmsAndCancelAndRemaining)
{
	std::vector<std::string> log;
	tagged_timer t;
	t.tag = "t";
	t.log = &log;
	t.t.cb = tagged_timer::cb;

	EXPECT_EQ(uloop_timeout_remaining(&t.t), -1);
	EXPECT_EQ(uloop_timeout_cancel(&t.t), -1);
	ASSERT_EQ(uloop_timeout_set(&t.t, 100000), 0);
	// The lower bound leaves ten seconds of slack for a slow machine.
	int rem = uloop_timeout_remaining(&t.t);
	EXPECT_GT(rem, 90000);
	EXPECT_LE(rem, 100000);
	EXPECT_EQ(uloop_timeout_add(&t.t), -1) << "adding a pending timer must fail";
	// Setting again replaces the expiry; the timer fires once.
	ASSERT_EQ(uloop_timeout_set(&t.t, 5), 0);
	EXPECT_LE(uloop_timeout_remaining(&t.t), 5);
	// This timer does not end the loop, so the run lasts its full 100 ms and a second firing would
	// show up in the log.
	uloop_run_timeout(100);
	EXPECT_EQ(log, std::vector<std::string>{ "t" });
	EXPECT_FALSE(t.t.pending);

	ASSERT_EQ(uloop_timeout_set(&t.t, 5), 0);
	EXPECT_EQ(uloop_timeout_cancel(&t.t), 0);
	uloop_run_timeout(30);
	EXPECT_EQ(log.size(), 1u);
}

// Each firing cancels the victim, if there is one, then either re-arms itself or, with no re-arms
// left, ends the loop. Without a victim it never ends the loop.
struct canceller {
	struct uloop_timeout t = {};
	struct uloop_timeout *victim = nullptr;
	int rearm = 0;
	int fired = 0;
	static void cb(struct uloop_timeout *t)
	{
		auto *self = container_of(t, canceller, t);
		self->fired++;
		if (self->victim)
			uloop_timeout_cancel(self->victim);
		if (self->rearm-- > 0)
			uloop_timeout_set(t, 1);
		else if (self->victim)
			uloop_end();
	}
};

TEST_F(Uloop, TimerCancelsAnotherAndRearmsItself)
{
	canceller a, b;
	a.t.cb = b.t.cb = canceller::cb;
	a.victim = &b.t;
	// The callback sees 3, 2 and 1 and re-arms, then sees 0 and ends the loop: four firings. The
	// first comes at about 1 ms, well before b is due at 20 ms.
	a.rearm = 3;
	uloop_timeout_set(&a.t, 1);
	uloop_timeout_set(&b.t, 20);
	guard_timer g(5000);
	uloop_run();
	EXPECT_FALSE(g.fired);
	EXPECT_EQ(a.fired, 4);
	EXPECT_EQ(b.fired, 0);
}

TEST_F(Uloop, RunTimeoutReturnsWithoutWatchers)
{
	EXPECT_EQ(uloop_run_timeout(10), 0);
}

// Records what a descriptor's callback received. By default it ends the loop after one call; a
// victim is unregistered from inside the callback, and may be the watcher itself.
struct pipe_watch {
	struct uloop_fd fd = {};
	int other = -1;
	unsigned int events = 0;
	int calls = 0;
	bool saw_eof = false;
	std::string data;
	pipe_watch *victim = nullptr;
	bool end = true;

	static void cb(struct uloop_fd *u, unsigned int events)
	{
		auto *self = container_of(u, pipe_watch, fd);
		self->calls++;
		self->events |= events;
		if (events & ULOOP_READ) {
			char buf[64];
			ssize_t n;
			// Reads until the pipe is empty. This needs the non-blocking mode that uloop_fd_add
			// sets, or the read after the last byte would hang while a writer is still open.
			while ((n = read(u->fd, buf, sizeof(buf))) > 0)
				self->data.append(buf, (size_t)n);
		}
		// End of file is a lasting condition, so a watcher left registered could be called for it
		// again and again.
		if (u->eof) {
			self->saw_eof = true;
			uloop_fd_delete(u);
		}
		if (self->victim)
			uloop_fd_delete(&self->victim->fd);
		if (self->end)
			uloop_end();
	}
};

struct pipe_pair {
	int fds[2];
	pipe_pair() { EXPECT_EQ(pipe(fds), 0); }
	~pipe_pair()
	{
		// A test that closes an end itself stores -1 in its slot, so the number is not closed
		// twice.
		for (int fd : fds)
			if (fd >= 0)
				close(fd);
	}
};

TEST_F(Uloop, ReadReadinessDeliversDataThenEof)
{
	pipe_pair p;
	pipe_watch w;
	w.fd.fd = p.fds[0];
	w.fd.cb = pipe_watch::cb;
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
	EXPECT_TRUE(w.fd.registered);
	EXPECT_TRUE(fcntl(p.fds[0], F_GETFL) & O_NONBLOCK);

	ASSERT_EQ(write(p.fds[1], "hello", 5), 5);
	guard_timer g(5000);
	uloop_run();
	EXPECT_EQ(w.data, "hello");
	EXPECT_TRUE(w.events & ULOOP_READ);
	EXPECT_FALSE(w.saw_eof);

	close(p.fds[1]);
	p.fds[1] = -1;
	uloop_run();
	EXPECT_FALSE(g.fired);
	EXPECT_TRUE(w.saw_eof);
	EXPECT_TRUE(w.fd.eof);
	EXPECT_FALSE(w.fd.registered);
	// The callback already removed the watcher at end of file, so there is nothing left to delete.
	EXPECT_EQ(uloop_fd_delete(&w.fd), -1);
}

TEST_F(Uloop, WriteReadinessAndFlagChanges)
{
	pipe_pair p;
	pipe_watch w;
	w.fd.fd = p.fds[1];
	w.fd.cb = pipe_watch::cb;
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_WRITE | ULOOP_BLOCKING), 0);
	EXPECT_FALSE(fcntl(p.fds[1], F_GETFL) & O_NONBLOCK);
	guard_timer g(5000);
	uloop_run();
	// An empty pipe has room, so its write end is ready at once.
	EXPECT_EQ(w.events, (unsigned)ULOOP_WRITE);
	EXPECT_EQ(w.fd.flags, ULOOP_WRITE | ULOOP_BLOCKING);

	// Switching to read only: an empty pipe's write end never becomes
	// readable, so nothing is delivered.
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
	w.calls = 0;
	uloop_run_timeout(20);
	EXPECT_EQ(w.calls, 0);

	// No event flags: the watcher is removed.
	ASSERT_EQ(uloop_fd_add(&w.fd, 0), 0);
	EXPECT_FALSE(w.fd.registered);
}

TEST_F(Uloop, DeletedWatcherGetsNoCollectedEvents)
{
	// Both pipes are readable when the loop waits, so one epoll batch holds
	// both; whichever runs first deletes the other.
	pipe_pair p1, p2;
	pipe_watch a, b;
	a.fd.fd = p1.fds[0];
	b.fd.fd = p2.fds[0];
	a.fd.cb = b.fd.cb = pipe_watch::cb;
	a.victim = &b;
	b.victim = &a;
	// The loop has to carry on after the first callback; ending it there would hide a wrong
	// delivery to the deleted watcher.
	a.end = b.end = false;
	ASSERT_EQ(uloop_fd_add(&a.fd, ULOOP_READ), 0);
	ASSERT_EQ(uloop_fd_add(&b.fd, ULOOP_READ), 0);
	ASSERT_EQ(write(p1.fds[1], "x", 1), 1);
	ASSERT_EQ(write(p2.fds[1], "y", 1), 1);
	uloop_run_timeout(30);
	EXPECT_EQ(a.calls + b.calls, 1);
	EXPECT_NE(a.fd.registered, b.fd.registered);
}

// Edge-triggered watchers are told about readiness once: events that one
// epoll batch collected and that a callback ending the loop kept from being
// delivered reach their watchers first in the next run, unless the watcher
// was removed (or, for a changed flag set, no longer asks for the event).
TEST_F(Uloop, EndingTheLoopKeepsTheRestOfTheBatch)
{
	enum class between { nothing, delete_other, other_write_only };
	struct {
		const char *name;
		between step;
		bool second_run_delivers;
	} cases[] = {
		{ "kept for the next run", between::nothing, true },
		{ "removed in between: dropped", between::delete_other, false },
		{ "no longer watched for reading: dropped", between::other_write_only, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		pipe_pair p1, p2;
		pipe_watch a, b;
		a.fd.fd = p1.fds[0];
		b.fd.fd = p2.fds[0];
		a.fd.cb = b.fd.cb = pipe_watch::cb;
		// With edge triggering the kernel does not report the same unread byte again, so an event
		// lost between the two runs would never reach its watcher.
		ASSERT_EQ(uloop_fd_add(&a.fd, ULOOP_READ | ULOOP_EDGE_TRIGGER), 0);
		ASSERT_EQ(uloop_fd_add(&b.fd, ULOOP_READ | ULOOP_EDGE_TRIGGER), 0);
		ASSERT_EQ(write(p1.fds[1], "x", 1), 1);
		ASSERT_EQ(write(p2.fds[1], "y", 1), 1);

		// Whichever watcher runs first ends the loop.
		uloop_run_timeout(1000);
		ASSERT_EQ(a.calls + b.calls, 1);
		// The batch order is not assumed: rest is whichever watcher has not been called yet.
		pipe_watch &rest = a.calls ? b : a;
		if (c.step == between::delete_other) {
			uloop_fd_delete(&rest.fd);
		} else if (c.step == between::other_write_only) {
			// The read end of a pipe never becomes writable, so any call after this could only
			// come from the old read event.
			ASSERT_EQ(uloop_fd_add(&rest.fd, ULOOP_WRITE | ULOOP_EDGE_TRIGGER), 0);
		}

		// A delivery ends the loop early, so 500 ms is just an upper limit. The cases expecting
		// none wait out the full 20 ms.
		uloop_run_timeout(c.second_run_delivers ? 500 : 20);
		EXPECT_EQ(rest.calls, c.second_run_delivers ? 1 : 0);
		EXPECT_EQ(rest.data,
		          c.second_run_delivers ? std::string(&rest == &a ? "x" : "y") : "");
		EXPECT_EQ(a.calls + b.calls, c.second_run_delivers ? 2 : 1);
		// Both watchers go out of scope with this iteration, so the loop must let go of them
		// first.
		uloop_fd_delete(&a.fd);
		uloop_fd_delete(&b.fd);
	}
}

TEST_F(Uloop, WatcherDeletesItselfInsideCallback)
{
	pipe_pair p;
	pipe_watch w;
	w.fd.fd = p.fds[0];
	w.fd.cb = pipe_watch::cb;
	w.victim = &w;
	w.end = false;
	ASSERT_EQ(uloop_fd_add(&w.fd, ULOOP_READ), 0);
	ASSERT_EQ(write(p.fds[1], "x", 1), 1);
	uloop_run_timeout(20);
	EXPECT_EQ(w.calls, 1);
	EXPECT_FALSE(w.fd.registered);
	// More data is not delivered any more.
	ASSERT_EQ(write(p.fds[1], "y", 1), 1);
	uloop_run_timeout(20);
	EXPECT_EQ(w.calls, 1);
}

struct child_watch {
	struct uloop_process p = {};
	int status = -1;
	int calls = 0;
	// The value passed in is a raw wait status, which the test decodes with WIFEXITED and
	// WEXITSTATUS.
	static void cb(struct uloop_process *p, int ret)
	{
		auto *self = container_of(p, child_watch, p);
		self->status = ret;
		self->calls++;
		uloop_end();
	}
};

TEST_F(Uloop, ChildExitIsReaped)
{
	// Covers children that exit after being registered as well as one that has already exited by
	// then, whose end must still be noticed.
	struct {
		int code;
		bool exit_before_add;
	} cases[] = { { 7, false }, { 0, true }, { 3, false } };
	for (auto &c : cases) {
		int sync[2];
		ASSERT_EQ(pipe(sync), 0);
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			char ch;
			// The child must drop its own copy of the write end. Otherwise the parent's close
			// would not produce end of file and the read below would block forever.
			close(sync[1]);
			if (!c.exit_before_add)
				(void)!read(sync[0], &ch, 1);
			// Skips the exit handlers and stdio buffers the child inherited from the test program.
			_exit(c.code);
		}
		close(sync[0]);
		// Gives the child time to exit before it is registered.
		if (c.exit_before_add)
			usleep(20000);
		child_watch w;
		w.p.pid = pid;
		w.p.cb = child_watch::cb;
		ASSERT_EQ(uloop_process_add(&w.p), 0);
		EXPECT_EQ(uloop_process_add(&w.p), -1);
		close(sync[1]); // lets the child exit
		guard_timer g(5000);
		uloop_run();
		EXPECT_FALSE(g.fired) << c.code;
		EXPECT_EQ(w.calls, 1);
		ASSERT_TRUE(WIFEXITED(w.status));
		EXPECT_EQ(WEXITSTATUS(w.status), c.code);
		EXPECT_FALSE(w.p.pending);
		EXPECT_EQ(uloop_process_delete(&w.p), -1);
	}
}

TEST_F(Uloop, DeletedProcessGetsNoCallback)
{
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0)
		_exit(1);
	child_watch w;
	w.p.pid = pid;
	w.p.cb = child_watch::cb;
	ASSERT_EQ(uloop_process_add(&w.p), 0);
	ASSERT_EQ(uloop_process_delete(&w.p), 0);
	uloop_run_timeout(50);
	EXPECT_EQ(w.calls, 0);
	// The loop does not reap it behind its owner's back.
	int status;
	// Getting the pid back shows the child was still waiting to be reaped.
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(WEXITSTATUS(status), 1);
}

struct nester {
	struct uloop_timeout t = {};
	struct uloop_timeout *after = nullptr;
	// Starts at -1 so that a 0 proves the inner run returned.
	int inner_ret = -1;
	std::vector<std::string> inner_log;
	static void cb(struct uloop_timeout *t)
	{
		// A callback running the loop again; the inner loop's end must not
		// end the outer one, which then fires `after`.
		auto *self = container_of(t, nester, t);
		tagged_timer inner;
		inner.tag = "inner";
		inner.log = &self->inner_log;
		inner.end = true;
		inner.t.cb = tagged_timer::cb;
		uloop_timeout_set(&inner.t, 1);
		self->inner_ret = uloop_run();
		// Armed only after the inner run is over, so the outer loop alone can fire it.
		uloop_timeout_set(self->after, 1);
	}
};

TEST_F(Uloop, NestedRunEndsOnlyItself)
{
	std::vector<std::string> log;
	tagged_timer later;
	later.tag = "later";
	later.log = &log;
	later.end = true;
	later.t.cb = tagged_timer::cb;
	nester n;
	n.t.cb = nester::cb;
	n.after = &later.t;
	uloop_timeout_set(&n.t, 1);
	guard_timer g(5000);
	EXPECT_EQ(uloop_run(), 0);
	EXPECT_EQ(n.inner_ret, 0);
	EXPECT_EQ(n.inner_log, std::vector<std::string>{ "inner" });
	EXPECT_EQ(log, std::vector<std::string>{ "later" });
	EXPECT_FALSE(g.fired);
}

// Sends the process a signal from inside a timer callback, that is, while the loop is running.
struct raiser {
	struct uloop_timeout t = {};
	int signo;
	static void cb(struct uloop_timeout *t) { raise(container_of(t, raiser, t)->signo); }
};

TEST_F(Uloop, TermAndIntEndTheLoop)
{
	// The second pass also checks that a loop ended by SIGTERM can be run again: SIGINT is raised
	// only if the new timer fires.
	for (int signo : { SIGTERM, SIGINT }) {
		raiser r;
		r.signo = signo;
		r.t.cb = raiser::cb;
		uloop_timeout_set(&r.t, 1);
		guard_timer g(5000);
		EXPECT_EQ(uloop_run(), signo);
		EXPECT_TRUE(uloop_cancelled);
		EXPECT_FALSE(g.fired);
	}
}

} // namespace
