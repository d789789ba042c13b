// Running a program as a child process and waiting for it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hostsys/fd.h"

// What the child gets.  By default it inherits this process's standard
// streams, environment and directory.
struct hostsys_run_opts {
	const char *program = nullptr; // the file run; nullptr: argv[0]
	bool search_path = false;      // a program without '/' is looked up in PATH
	// Written to the child's standard input, which is then closed; the
	// child may stop reading early.  None: stdin as null_stdin says.
	std::optional<std::string_view> input;
	std::string *out = nullptr; // collects standard output (replacing what it held)
	std::string *err = nullptr; // collects standard error
	bool err_to_out = false;    // standard error goes where standard output goes
	// A descriptor of this process that the child gets as its stream (a
	// file opened by the caller), in place of an inherited one.
	int stdin_fd = -1;
	int stdout_fd = -1;
	int stderr_fd = -1;
	bool null_stdin = false; // /dev/null in place of an inherited stream
	bool null_stdout = false;
	bool null_stderr = false;
	const char *dir = nullptr; // the child's working directory
	// Environment changes: "NAME=value" sets NAME, a bare "NAME" removes it.
	std::span<const std::string> env;
	bool new_process_group = false; // the child leads a process group of its own
	struct rusage *usage = nullptr; // gets the child's resource use once it ended
};

// Runs argv (argv[0] is the program's name for itself) without a shell
// and waits for it; *status gets its wait status (WIFEXITED and the like).
// 0 once the child ran, or -1 with errno when it could not be started (a
// program that is not there: ENOENT) or its output could not be
// collected.
int hostsys_run(std::span<const std::string> argv, const hostsys_run_opts &opts, int *status);

// A child that hostsys_start started and nobody has waited for yet.
struct hostsys_child {
	pid_t pid = -1;
	// This process's ends of the pipes that the options asked for: the
	// child's input (opts.input), its output (opts.out), its errors
	// (opts.err).
	hostsys_fd in, out, err;
};

// hostsys_run in two halves, for a caller that does something while the
// child runs (signals it, starts another): hostsys_start returns once the
// child is started (-1 with errno when it could not be), hostsys_finish
// feeds its input, collects its output and waits for it, with the same
// options.  A caller may instead wait for c->pid itself.
int hostsys_start(std::span<const std::string> argv, const hostsys_run_opts &opts,
                  hostsys_child *c);
int hostsys_finish(hostsys_child *c, const hostsys_run_opts &opts, int *status);

// Runs command through "/bin/sh -c", for a caller that wants shell
// syntax; args become $0, $1, ... of the command.
int hostsys_run_shell(std::string_view command, std::span<const std::string> args,
                      const hostsys_run_opts &opts, int *status);

// The exit code a shell would report for a wait status: the exit status,
// or 128 plus the number of the signal that ended the child.
int hostsys_exit_code(int status);
