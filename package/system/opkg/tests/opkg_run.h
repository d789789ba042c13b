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

// opkg started with args (and env on top of this environment, without
// OFFLINE_ROOT and OPKG_CONF_DIR), running until finish(): for tests of
// runs that overlap.
class opkg_running {
public:
    explicit opkg_running(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        argv_.insert(argv_.end(), args.begin(), args.end());
        vars_.insert(vars_.end(), env.begin(), env.end());
        opts_.program = OPKG_BIN;
        opts_.null_stdin = true;
        opts_.out = &result_.out;
        opts_.err = &result_.err;
        opts_.env = vars_;
        hostsys_start(argv_, opts_, &child_);   // not started: finish() gives status -1
    }
    opkg_running(const opkg_running &) = delete;
    opkg_running &operator=(const opkg_running &) = delete;
    ~opkg_running() { finish(); }

    // Its output and exit status, once it has ended.
    opkg_result finish()
    {
        int st;
        if (child_.pid > 0 && hostsys_finish(&child_, opts_, &st) == 0)
            result_.status = hostsys_exit_code(st);
        return result_;
    }

private:
    std::vector<std::string> argv_ = {"opkg"};
    std::vector<std::string> vars_ = {"OFFLINE_ROOT", "OPKG_CONF_DIR"};
    opkg_result result_;
    hostsys_run_opts opts_;
    hostsys_child child_;
};

inline opkg_result run_opkg(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    return opkg_running(args, env).finish();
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
    void write(const std::string &rel, const std::string &text) const { write_file(path(rel), text); }

    // opkg with this root and its own temporary directory base.
    opkg_result run(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        args.insert(args.begin(), {"-o", dir, "-t", dir + "/tmp"});
        return run_opkg(args, env);
    }
};
