// Child processes are started with posix_spawn (no copy of a large parent
// is made).  The parent feeds the child's input and drains its output in
// one poll loop, so that a child that writes much before it reads all of
// its input cannot deadlock with us.
#include "hostsys/fd.h"
#include "hostsys/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace
{

// The environment of the child: this one with the changes applied.
std::vector<std::string> child_environment(std::span<const std::string> changes)
{
	std::vector<std::string> env;
	for (char **e = environ; e && *e; e++)
		env.emplace_back(*e);
	for (const std::string &c : changes) {
		size_t eq = c.find('=');
		std::string_view name = std::string_view(c).substr(0, eq);
		std::erase_if(env, [&](const std::string &v) {
			return v.size() > name.size() && v.compare(0, name.size(), name) == 0 &&
			       v[name.size()] == '=';
		});
		if (eq != std::string::npos)
			env.push_back(c);
	}
	return env;
}

std::vector<char *> c_strings(std::span<const std::string> v)
{
	std::vector<char *> p;
	p.reserve(v.size() + 1);
	for (const std::string &s : v)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}

struct spawn_setup {
	posix_spawn_file_actions_t fa;
	posix_spawnattr_t attr;
	spawn_setup()
	{
		posix_spawn_file_actions_init(&fa);
		posix_spawnattr_init(&attr);
	}
	~spawn_setup()
	{
		posix_spawn_file_actions_destroy(&fa);
		posix_spawnattr_destroy(&attr);
	}
};

// Feeds input to in_fd and collects out_fd into *out and err_fd into
// *err until both end; 0 or -1 with errno.  Every descriptor given is closed on return.
int exchange(hostsys_fd in_fd, std::string_view input, hostsys_fd out_fd, std::string *out,
             hostsys_fd err_fd, std::string *err)
{
	// A child that exits before reading all of its input makes the write
	// fail with EPIPE; the signal that comes with it is held back here and
	// taken away again, so that it does not end this process.
	sigset_t pipe_only, old_mask;
	sigemptyset(&pipe_only);
	sigaddset(&pipe_only, SIGPIPE);
	sigset_t pending;
	sigpending(&pending);
	const bool pipe_was_pending = sigismember(&pending, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);

	size_t sent = 0;
	int rc = 0, saved = 0;
	char buf[1 << 16];
	while (in_fd || out_fd || err_fd) {
		pollfd fds[3] = { { in_fd.get(), POLLOUT, 0 },
			          { out_fd.get(), POLLIN, 0 },
			          { err_fd.get(), POLLIN, 0 } };
		if (poll(fds, 3, -1) < 0) {
			if (errno == EINTR)
				continue;
			rc = -1;
			saved = errno;
			break;
		}
		if (fds[0].revents) {
			ssize_t n = sent < input.size() ? write(in_fd.get(), input.data() + sent,
			                                        input.size() - sent)
			                                : 0;
			if (n > 0)
				sent += static_cast<size_t>(n);
			else if (n < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			// All written, or the child stopped reading.
			if (n <= 0 || sent == input.size())
				in_fd.reset();
		}
		for (int i = 1; i < 3; i++) {
			if (!fds[i].revents)
				continue;
			hostsys_fd &fd = i == 1 ? out_fd : err_fd;
			std::string *to = i == 1 ? out : err; // none: read and dropped
			ssize_t n = read(fd.get(), buf, sizeof buf);
			if (n > 0 && to)
				to->append(buf, static_cast<size_t>(n));
			else if (n == 0 || (errno != EINTR && errno != EAGAIN))
				fd.reset();
		}
	}
	in_fd.reset();
	out_fd.reset();
	err_fd.reset();
	if (!pipe_was_pending) {
		sigpending(&pending);
		if (sigismember(&pending, SIGPIPE)) {
			timespec zero{ 0, 0 };
			sigtimedwait(&pipe_only, nullptr, &zero);
		}
	}
	pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
	errno = saved;
	return rc;
}

} // namespace

int hostsys_start(std::span<const std::string> argv, const hostsys_run_opts &o, hostsys_child *c)
{
	*c = hostsys_child{};
	if (argv.empty()) {
		errno = EINVAL;
		return -1;
	}
	spawn_setup s;
	hostsys_fd in_r, out_w, err_w;
	auto make_pipe = [](hostsys_fd *r, hostsys_fd *w) {
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0)
			return -1;
		r->reset(p[0]);
		w->reset(p[1]);
		return 0;
	};
	if (o.input) {
		if (make_pipe(&in_r, &c->in) != 0)
			return -1;
		fcntl(c->in.get(), F_SETFL, O_NONBLOCK);
		posix_spawn_file_actions_adddup2(&s.fa, in_r.get(), 0);
	} else if (o.stdin_fd >= 0) {
		posix_spawn_file_actions_adddup2(&s.fa, o.stdin_fd, 0);
	} else if (o.null_stdin) {
		posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
	}
	if (o.out) {
		if (make_pipe(&c->out, &out_w) != 0)
			return -1;
		posix_spawn_file_actions_adddup2(&s.fa, out_w.get(), 1);
	} else if (o.stdout_fd >= 0) {
		posix_spawn_file_actions_adddup2(&s.fa, o.stdout_fd, 1);
	} else if (o.null_stdout) {
		posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
	}
	if (o.err_to_out) {
		posix_spawn_file_actions_adddup2(&s.fa, 1, 2);
	} else if (o.err) {
		if (make_pipe(&c->err, &err_w) != 0)
			return -1;
		posix_spawn_file_actions_adddup2(&s.fa, err_w.get(), 2);
	} else if (o.stderr_fd >= 0) {
		posix_spawn_file_actions_adddup2(&s.fa, o.stderr_fd, 2);
	} else if (o.null_stderr) {
		posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
	}
	if (o.dir)
		posix_spawn_file_actions_addchdir_np(&s.fa, o.dir);

	// The child starts with no signal blocked and the usual ones at their
	// default action, whatever this process set up for itself.
	sigset_t none, defaults;
	sigemptyset(&none);
	sigemptyset(&defaults);
	for (int sig : { SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD })
		sigaddset(&defaults, sig);
	posix_spawnattr_setsigmask(&s.attr, &none);
	posix_spawnattr_setsigdefault(&s.attr, &defaults);
	short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
	if (o.new_process_group) {
		flags |= POSIX_SPAWN_SETPGROUP;
		posix_spawnattr_setpgroup(&s.attr, 0);
	}
	posix_spawnattr_setflags(&s.attr, flags);

	std::vector<char *> args = c_strings(argv);
	std::vector<std::string> env_strings;
	std::vector<char *> env;
	char **envp = environ;
	if (!o.env.empty()) {
		env_strings = child_environment(o.env);
		env = c_strings(env_strings);
		envp = env.data();
	}
	const char *program = o.program ? o.program : argv[0].c_str();
	int e = o.search_path ? posix_spawnp(&c->pid, program, &s.fa, &s.attr, args.data(), envp)
	                      : posix_spawn(&c->pid, program, &s.fa, &s.attr, args.data(), envp);
	if (e != 0) {
		*c = hostsys_child{};
		errno = e;
		return -1;
	}
	// The child's ends (in_r, out_w, err_w) close here: they are the
	// child's now.
	return 0;
}

int hostsys_finish(hostsys_child *c, const hostsys_run_opts &o, int *status)
{
	if (c->pid <= 0 || !status) {
		errno = EINVAL;
		return -1;
	}
	if (o.out)
		o.out->clear();
	if (o.err && !o.err_to_out && o.err != o.out)
		o.err->clear();
	int rc = exchange(std::move(c->in), o.input.value_or(std::string_view()), std::move(c->out),
	                  o.out, std::move(c->err), o.err);
	int saved = errno;
	struct rusage ignored;
	while (wait4(c->pid, status, 0, o.usage ? o.usage : &ignored) < 0) {
		if (errno != EINTR) {
			c->pid = -1;
			return -1;
		}
	}
	c->pid = -1;
	errno = saved;
	return rc;
}

int hostsys_run(std::span<const std::string> argv, const hostsys_run_opts &o, int *status)
{
	if (!status) {
		errno = EINVAL;
		return -1;
	}
	hostsys_child c;
	if (hostsys_start(argv, o, &c) != 0)
		return -1;
	return hostsys_finish(&c, o, status);
}

int hostsys_run_shell(std::string_view command, std::span<const std::string> args,
                      const hostsys_run_opts &opts, int *status)
{
	std::vector<std::string> argv = { "sh", "-c", std::string(command) };
	if (args.empty())
		argv.push_back("sh");
	argv.insert(argv.end(), args.begin(), args.end());
	hostsys_run_opts o = opts;
	o.program = "/bin/sh";
	o.search_path = false;
	return hostsys_run(argv, o, status);
}

int hostsys_exit_code(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return -1;
}
