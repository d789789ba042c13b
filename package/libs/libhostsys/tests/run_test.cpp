/*
 * Runs real child processes through hostsys_run, hostsys_run_shell and the
 * hostsys_start/hostsys_finish pair and checks what comes back. Many tests go through a local
 * helper that captures both streams; the others fill in hostsys_run_opts themselves to control
 * descriptors, lookup or timing. Return code and wait status are kept apart: 0 says that the child
 * was started and waited for, however it ended, and hostsys_exit_code turns the status into a
 * shell-style number. The children are ordinary tools such as sh, cat and wc, so these must be in
 * PATH.
 */
#include "hostsys/run.h"
#include "hostsys/fd.h"
#include "hostsys/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <signal.h>

#include "test_dir.h"

namespace
{

// Both numbers start at -1, so a call that never wrote them cannot pass for a run that ended with
// 0.
struct result {
	int rc = -1;
	int status = -1;
	std::string out, err;
};

// Takes the options by value: the pointers to the local result set here never reach the caller's
// copy, which can be used again.
result run(std::vector<std::string> argv, hostsys_run_opts o = {})
{
	result r;
	o.out = &r.out;
	if (!o.err_to_out)
		o.err = &r.err;
	o.search_path = true;
	r.rc = hostsys_run(argv, o, &r.status);
	return r;
}

} // namespace

TEST(HostsysRun, CollectsOutputErrorsAndStatus)
{
	result r = run({ "sh", "-c", "printf out; printf err >&2; exit 3" });
	ASSERT_EQ(r.rc, 0);
	EXPECT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(hostsys_exit_code(r.status), 3);
	EXPECT_EQ(r.out, "out");
	EXPECT_EQ(r.err, "err");

	// $$ is the shell's own pid, so sh kills itself; signal 9 is reported as 128 + 9 = 137.
	r = run({ "sh", "-c", "kill -9 $$" });
	ASSERT_EQ(r.rc, 0);
	EXPECT_TRUE(WIFSIGNALED(r.status));
	EXPECT_EQ(hostsys_exit_code(r.status), 128 + SIGKILL);

	hostsys_run_opts o;
	o.err_to_out = true;
	// Sharing one destination keeps the order of the writes; two separate pipes could not show
	// that b came between a and c.
	r = run({ "sh", "-c", "echo a; echo b >&2; echo c" }, o);
	EXPECT_EQ(r.out, "a\nb\nc\n");
}

TEST(HostsysRun, ArgumentsReachTheProgramAsTheyAreWithoutAShell)
{
	const std::vector<std::string> args = { "$(echo no)", "a b", "; exit 9", "*", "'\"", "" };
	// printf repeats its format for each argument left, so every argument gets its own brackets
	// and the empty one shows as [].
	std::vector<std::string> argv = { "printf", "[%s]" };
	argv.insert(argv.end(), args.begin(), args.end());
	result r = run(argv);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(hostsys_exit_code(r.status), 0);
	EXPECT_EQ(r.out, "[$(echo no)][a b][; exit 9][*]['\"][]");

	// With a shell when asked; the arguments are still no shell text.
	hostsys_run_opts o;
	std::string out;
	o.out = &out;
	int status;
	ASSERT_EQ(hostsys_run_shell("printf '[%s]' \"$0\" \"$1\"; exit 4",
	                            std::vector<std::string>{ "$(echo no)", "x;y" }, o, &status),
	          0);
	EXPECT_EQ(hostsys_exit_code(status), 4);
	EXPECT_EQ(out, "[$(echo no)][x;y]");
}

TEST(HostsysRun, InputIsFedWhileOutputIsDrained)
{
	// More than a pipe holds in each direction: feeding and draining one
	// after the other would deadlock.
	std::string big;
	// 3u << 20 is 3145728 bytes. The running numbers make a lost or swapped chunk show up as a
	// difference.
	for (int i = 0; big.size() < 3u << 20; i++)
		big += std::to_string(i) + "\n";
	hostsys_run_opts o;
	o.input = big;
	result r = run({ "cat" }, o);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(hostsys_exit_code(r.status), 0);
	// Compared as a bool so that a failure prints two sizes instead of megabytes of text.
	EXPECT_TRUE(r.out == big) << r.out.size() << " bytes of " << big.size();

	// A child that reads nothing and exits: this process goes on.
	o.input = big;
	r = run({ "true" }, o);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(hostsys_exit_code(r.status), 0);

	// Empty input: the child sees the end at once.
	o.input = std::string_view();
	r = run({ "wc", "-c" }, o);
	EXPECT_EQ(r.out, "0\n");

	// No input and null_stdin: /dev/null.
	hostsys_run_opts n;
	// A fresh options object, because o still has its input set.
	n.null_stdin = true;
	r = run({ "wc", "-c" }, n);
	EXPECT_EQ(r.out, "0\n");
}

TEST(HostsysRun, StreamsFromDescriptorsOfTheCaller)
{
	test_dir d;
	const std::string in = d / "in", out = d / "out";
	FILE *f = fopen(in.c_str(), "w");
	fputs("from a file\n", f);
	// Closing flushes the buffered line, so the descriptor opened next can read it.
	fclose(f);
	hostsys_fd in_fd(open(in.c_str(), O_RDONLY | O_CLOEXEC));
	hostsys_fd out_fd(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	hostsys_run_opts o;
	o.stdin_fd = in_fd.get();
	o.stdout_fd = out_fd.get();
	o.err_to_out = true;
	o.search_path = true;
	int status;
	ASSERT_EQ(hostsys_run(std::vector<std::string>{ "sh", "-c", "cat; echo err >&2" }, o,
	                      &status),
	          0);
	EXPECT_EQ(hostsys_exit_code(status), 0);
	std::string got;
	ASSERT_EQ(hostsys_read_file(out.c_str(), &got), 0);
	EXPECT_EQ(got, "from a file\nerr\n");
}

TEST(HostsysRun, EnvironmentAndDirectory)
{
	setenv("HOSTSYS_TEST_GONE", "here", 1);
	setenv("HOSTSYS_TEST_CHANGED", "before", 1);
	test_dir d;
	// A name without = removes the variable, NAME=value sets it; the three entries cover removing,
	// changing and adding.
	const std::vector<std::string> env = { "HOSTSYS_TEST_GONE", "HOSTSYS_TEST_CHANGED=after",
		                               "HOSTSYS_TEST_NEW=new" };
	hostsys_run_opts o;
	o.env = env;
	o.dir = d.path.c_str();
	result r = run({ "sh", "-c",
	                 "echo \"${HOSTSYS_TEST_GONE-unset} $HOSTSYS_TEST_CHANGED "
	                 "$HOSTSYS_TEST_NEW\"; pwd -P" },
	               o);
	char real[4096];
	// The scratch directory may lie behind a symbolic link, and pwd -P prints the resolved path.
	ASSERT_NE(realpath(d.path.c_str(), real), nullptr);
	EXPECT_EQ(r.out, std::string("unset after new\n") + real + "\n");
	// This process's own environment is unchanged.
	EXPECT_STREQ(getenv("HOSTSYS_TEST_GONE"), "here");
	EXPECT_STREQ(getenv("HOSTSYS_TEST_CHANGED"), "before");
	unsetenv("HOSTSYS_TEST_GONE");
	unsetenv("HOSTSYS_TEST_CHANGED");
}

TEST(HostsysRun, ProgramGivenApartFromItsName)
{
	hostsys_run_opts o;
	o.program = "/bin/sh";
	std::string out;
	o.out = &out;
	int status;
	ASSERT_EQ(hostsys_run(std::vector<std::string>{ "named", "-c", "echo $0" }, o, &status), 0);
	EXPECT_EQ(out, "named\n");
}

TEST(HostsysRun, ProgramThatCannotBeStarted)
{
	int status = 12345;
	hostsys_run_opts o;
	// Cleared so that the ENOENT below can only come from this call.
	errno = 0;
	EXPECT_EQ(hostsys_run(std::vector<std::string>{ "/nonexistent/program" }, o, &status), -1);
	EXPECT_EQ(errno, ENOENT);
	o.search_path = true;
	EXPECT_EQ(hostsys_run(std::vector<std::string>{ "hostsys-no-such-program" }, o, &status),
	          -1);
	EXPECT_EQ(errno, ENOENT);
	// Not looked up in PATH unless asked.
	o.search_path = false;
	EXPECT_EQ(hostsys_run(std::vector<std::string>{ "true" }, o, &status), -1);
	EXPECT_EQ(hostsys_run(std::vector<std::string>{}, o, &status), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST(HostsysRun, ChildStartsWithDefaultSignals)
{
	// Ignored and blocked here; the child still dies of the signal.
	void (*old)(int) = signal(SIGPIPE, SIG_IGN);
	sigset_t block, old_mask;
	sigemptyset(&block);
	sigaddset(&block, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &block, &old_mask);
	result r = run({ "sh", "-c", "kill -PIPE $$; kill -TERM $$; exit 0" });
	// Put back before the first ASSERT: a failed one returns from the test at once and would leave
	// later tests with the changed signals.
	pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
	signal(SIGPIPE, old);
	ASSERT_EQ(r.rc, 0);
	EXPECT_TRUE(WIFSIGNALED(r.status));
}

TEST(HostsysRun, StartedChildRunsWhileTheCallerActs)
{
	// The child waits for a signal; only a caller that gets control back
	// while it runs can send one.
	hostsys_run_opts o;
	std::string out;
	o.out = &out;
	o.search_path = true;
	o.new_process_group = true;
	rusage usage{};
	o.usage = &usage;
	hostsys_child c;
	// The trap is set before "ready" is printed, so a signal sent after reading that line cannot
	// meet the default action. The sleeps are short because the shell runs a trap only once its
	// foreground command has ended.
	ASSERT_EQ(
	        hostsys_start(std::vector<std::string>{ "sh", "-c",
	                                                "trap 'echo got; exit 5' USR1; echo ready; "
	                                                "while :; do sleep 0.01; done" },
	                      o, &c),
	        0);
	ASSERT_GT(c.pid, 0);
	EXPECT_EQ(getpgid(c.pid), c.pid);
	// Its first line, straight from the pipe.
	std::string line;
	char ch;
	// One byte at a time, so nothing behind the newline is taken from the pipe; the rest is left
	// for hostsys_finish to collect.
	while (read(c.out.get(), &ch, 1) == 1 && ch != '\n')
		line += ch;
	EXPECT_EQ(line, "ready");
	kill(c.pid, SIGUSR1);
	int status;
	ASSERT_EQ(hostsys_finish(&c, o, &status), 0);
	EXPECT_EQ(hostsys_exit_code(status), 5);
	EXPECT_EQ(out, "got\n");
	EXPECT_EQ(c.pid, -1);
	EXPECT_GT(usage.ru_maxrss, 0);
}
