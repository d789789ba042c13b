// Runs the opkg program for tests: a temporary offline root and a helper
// that starts the program and collects its output and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <hostsys/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <hostsys/run.h>

struct opkg_result {
	int status = -1;
	std::string out;
	std::string err;
};

inline std::string read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

inline bool file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

inline void mkdirs(const std::string &path)
{
	for (size_t i = 1; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0755);
}

inline void write_file(const std::string &path, const std::string &text)
{
	mkdirs(path.substr(0, path.rfind('/')));
	std::ofstream f(path, std::ios::binary);
	f << text;
}

// Starts opkg with args (and env on top of this environment, without
// OFFLINE_ROOT and OPKG_CONF_DIR) and leaves it running; returns the pid
// (-1 when it could not be started), with the ends of its output pipes in
// *out_fd and *err_fd.
inline pid_t opkg_start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                        int *out_fd, int *err_fd)
{
	std::vector<std::string> argv = { "opkg" };
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<std::string> vars = { "OFFLINE_ROOT", "OPKG_CONF_DIR" };
	vars.insert(vars.end(), env.begin(), env.end());
	std::string out, err; // only ask for the pipes: opkg_finish collects
	hostsys_run_opts o;
	o.program = OPKG_BIN;
	o.null_stdin = true;
	o.out = &out;
	o.err = &err;
	o.env = vars;
	hostsys_child c;
	hostsys_start(argv, o, &c);
	*out_fd = c.out.release();
	*err_fd = c.err.release();
	return c.pid;
}

// Collects the output of a run that opkg_start started and waits for it.
inline opkg_result opkg_finish(pid_t pid, int out_fd, int err_fd)
{
	opkg_result r;
	hostsys_child c;
	c.pid = pid;
	c.out.reset(out_fd);
	c.err.reset(err_fd);
	hostsys_run_opts o;
	o.out = &r.out;
	o.err = &r.err;
	int st;
	if (hostsys_finish(&c, o, &st) == 0)
		r.status = hostsys_exit_code(st);
	return r;
}

inline opkg_result run_opkg(const std::vector<std::string> &args,
                            const std::vector<std::string> &env = {})
{
	int o, e;
	pid_t pid = opkg_start(args, env, &o, &e);
	return opkg_finish(pid, o, e);
}

// A temporary offline root with the directories opkg needs.
struct test_root {
	std::string dir;

	test_root()
	{
		char tmpl[] = "/tmp/opkg-test-XXXXXX";
		dir = mkdtemp(tmpl);
		mkdirs(dir + "/var/lock");
		mkdirs(dir + "/etc/opkg");
		mkdirs(dir + "/tmp");
	}
	~test_root() { hostsys_remove_tree(dir.c_str()); }
	test_root(const test_root &) = delete;
	test_root &operator=(const test_root &) = delete;

	std::string path(const std::string &rel) const { return dir + "/" + rel; }
	void write(const std::string &rel, const std::string &text) const
	{
		write_file(path(rel), text);
	}

	// opkg with this root and its own temporary directory base.
	opkg_result run(std::vector<std::string> args, std::vector<std::string> env = {}) const
	{
		args.insert(args.begin(), { "-o", dir, "-t", dir + "/tmp" });
		return run_opkg(args, env);
	}
};
