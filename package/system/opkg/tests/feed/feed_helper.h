// Test fixtures for the package manager: temporary directories, feeds built
// by scripts/mkfeed, signing keys and a small HTTP server on 127.0.0.1.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace feedtest
{

// mkdtemp under TMPDIR (or /tmp), removed recursively on destruction.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
	std::string operator/(const std::string &rel) const { return path + "/" + rel; }
};

void write_file(const std::string &path, const std::string &body);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
bool is_symlink(const std::string &path);
// Recursively lists every path under dir (relative, sorted).
std::vector<std::string> tree(const std::string &dir);
// Runs argv (no shell), returns the exit status; output into *out if given.
int run(const std::vector<std::string> &argv, std::string *out = nullptr,
        const std::vector<std::string> &env = {});

// Builds the feed described by description_json (see scripts/mkfeed) into outdir,
// signed with seckey when given.
void make_feed(const std::string &description_json, const std::string &outdir,
               const std::string &seckey = "");

// A signify key pair in dir: dir/key.pub, dir/key.sec; the public key also
// copied into dir/keys/ for the verify program.
struct key_pair {
	std::string pub, sec, keys_dir;
};
key_pair make_keys(const std::string &dir, const std::string &name = "key");

// A TCP socket listening on 127.0.0.1 at an ephemeral port, whose number
// goes into *port; throws std::runtime_error "WHO: cannot listen" on failure.
int listen_loopback(int *port, const char *who);
// Waits at most ms for a connection on the listening socket fd; the
// connection's descriptor, or -1 when none came.
int accept_within(int fd, int ms);
// Reads a request head from the connection c (at most 64 KiB, each read
// waiting at most 2 s) and returns the path of its GET line, "" without one.
std::string read_get_path(int c);
// A gzip member holding data, compressed at the zlib level given.
std::string gzip_member(const std::string &data, int level = 9);

// Serves the files under root over HTTP/1.0 on 127.0.0.1 (an ephemeral
// port) from a thread; GET only.
struct http_server {
	explicit http_server(std::string root);
	~http_server();
	std::string url() const; // "http://127.0.0.1:<port>"
	std::atomic<int> requests{ 0 };

      private:
	void loop();
	std::string root_;
	int fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{ false };
	std::thread thread_;
};

// A self-signed certificate for 127.0.0.1 in dir (cert.pem, key.pem), and
// an HTTPS server (python3's ssl module) serving root with it.
struct https_server {
	https_server(const std::string &root, const std::string &dir);
	~https_server();
	std::string url() const; // "https://127.0.0.1:<port>"
	bool ok() const { return port_ > 0; }

      private:
	int pid_ = -1;
	int port_ = 0;
};

// Paths in the source tree.
std::string source_dir(); // package/system/opkg
std::string mkfeed_script();
std::string opkg_key_script();

} // namespace feedtest
