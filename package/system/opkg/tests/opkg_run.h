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

// Starts opkg with args; returns the pid, with the ends of its output
// pipes in *out_fd and *err_fd.
inline pid_t opkg_start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                        int *out_fd, int *err_fd)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        unsetenv("OFFLINE_ROOT");
        unsetenv("OPKG_CONF_DIR");
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> argv;
        static char prog[] = "opkg";
        argv.push_back(prog);
        for (const std::string &a : args)
            argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        execv(OPKG_BIN, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    *out_fd = out[0];
    *err_fd = err[0];
    return pid;
}

inline opkg_result opkg_finish(pid_t pid, int out_fd, int err_fd)
{
    opkg_result r;
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? r.out : r.err).append(buf, n);
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

inline opkg_result run_opkg(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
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
    void write(const std::string &rel, const std::string &text) const { write_file(path(rel), text); }

    // opkg with this root and its own temporary directory base.
    opkg_result run(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        args.insert(args.begin(), {"-o", dir, "-t", dir + "/tmp"});
        return run_opkg(args, env);
    }
};
