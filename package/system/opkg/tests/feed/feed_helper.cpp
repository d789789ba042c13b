/*
 * Gives tests throwaway directories, feeds built by a Python script, and loopback servers to fetch
 * files from. Commands that must finish go through run, which collects their output, while the
 * HTTPS server is a child process that lives until its destructor stops it. The plain HTTP server
 * is a thread in the test process that chains listen_loopback, accept_within and read_get_path,
 * one connection at a time. Failures while making directories, feeds, keys or listening sockets
 * throw std::runtime_error, but a failed HTTPS start leaves the port at 0, which callers see
 * through ok().
 */
#include "feed_helper.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "hostsys/run.h"
#include "hostsys/tree.h"

#ifndef OPKG_SOURCE_DIR
#error "OPKG_SOURCE_DIR must name the source directory of the package manager"
#endif

namespace feedtest
{

namespace
{

// Appends paths relative to base, a directory before its contents: with rel "usr", the entry "bin"
// is stored as "usr/bin" and then walked. A directory that cannot be opened adds nothing.
void walk(const std::string &base, const std::string &rel, std::vector<std::string> *out)
{
	std::string dir = rel.empty() ? base : base + "/" + rel;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
		out->push_back(r);
		struct stat st;
		// lstat keeps a link to a directory from being entered, so the walk stays inside base and
		// cannot loop.
		if (lstat((base + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			walk(base, r, out);
	}
	closedir(d);
}

} // namespace

temp_dir::temp_dir()
{
	const char *t = getenv("TMPDIR");
	std::string tmpl = std::string(t && *t ? t : "/tmp") + "/opkgtest-XXXXXX";
	// mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
	// terminating zero.
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	char real[4096];
	// Links in the TMPDIR path are resolved here, so path is the real location; if that fails the
	// unresolved name is kept.
	path = realpath(buf.data(), real) ? real : buf.data();
}

temp_dir::~temp_dir()
{
	hostsys_remove_tree(path.c_str());
}

void write_file(const std::string &path, const std::string &body)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << body;
	if (!f)
		throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
	// A file that cannot be opened reads as "", the same as an empty one; use exists to tell them
	// apart.
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

bool exists(const std::string &path)
{
	struct stat st;
	// lstat does not follow links, so a dangling link counts as existing.
	return lstat(path.c_str(), &st) == 0;
}

bool is_symlink(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> tree(const std::string &dir)
{
	std::vector<std::string> out;
	walk(dir, "", &out);
	// readdir returns entries in no fixed order; sorting lets two listings be compared directly.
	std::sort(out.begin(), out.end());
	return out;
}

int run(const std::vector<std::string> &argv, std::string *out, const std::vector<std::string> &env)
{
	std::string text;
	hostsys_run_opts o;
	o.search_path = true;
	o.out = &text;
	o.err_to_out = true;
	o.env = env;
	int status;
	// On this path *out is left untouched, since the text is copied only after the program has
	// run.
	if (hostsys_run(argv, o, &status) != 0)
		return 127; // as a shell reports a program it cannot run
	if (out)
		*out = text;
	return hostsys_exit_code(status);
}

std::string source_dir()
{
	return OPKG_SOURCE_DIR;
}
std::string mkfeed_script()
{
	return MKFEED_SCRIPT;
}
std::string opkg_key_script()
{
	return source_dir() + "/opkg-key";
}

void make_feed(const std::string &description_json, const std::string &outdir,
               const std::string &seckey)
{
	// The description sits beside outdir, as in top/feed.json for top/feed, so the parent of
	// outdir must already exist. It is deleted only after a successful run.
	std::string description = outdir + ".json";
	write_file(description, description_json);
	std::vector<std::string> argv = { "python3", mkfeed_script(), description, outdir };
	if (!seckey.empty()) {
		argv.push_back("--sign");
		argv.push_back(seckey);
	}
	std::string out;
	if (run(argv, &out) != 0)
		throw std::runtime_error("mkfeed failed: " + out);
	unlink(description.c_str());
}

key_pair make_keys(const std::string &dir, const std::string &name)
{
	// The -n option creates the key without a passphrase, so signify does not prompt for one.
	key_pair k{ dir + "/" + name + ".pub", dir + "/" + name + ".sec", dir + "/keys" };
	std::string out;
	if (run({ "signify-openbsd", "-G", "-n", "-c", "test key " + name, "-p", k.pub, "-s",
	          k.sec },
	        &out) != 0)
		throw std::runtime_error("signify -G failed: " + out);
	// The result is ignored, so a second key made in the same dir with another name joins the
	// existing keys directory.
	mkdir(k.keys_dir.c_str(), 0755);
	write_file(k.keys_dir + "/" + name + ".pub", read_file(k.pub));
	return k;
}

int listen_loopback(int *port, const char *who)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
	a.sin_port = 0;
	if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof(a)) < 0 || listen(fd, 16) < 0) {
		if (fd >= 0)
			close(fd);
		throw std::runtime_error(std::string(who) + ": cannot listen");
	}
	socklen_t len = sizeof(a);
	getsockname(fd, (sockaddr *)&a, &len);
	*port = ntohs(a.sin_port);
	return fd;
}

int accept_within(int fd, int ms)
{
	pollfd p{ fd, POLLIN, 0 };
	// A timeout and a poll error both give -1, so a caller that keeps waiting simply calls again.
	if (poll(&p, 1, ms) <= 0)
		return -1;
	return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string read_get_path(int c)
{
	std::string req;
	char buf[2048];
	// The head may arrive in pieces, so reading goes on until the blank line. The size is tested
	// before each read, so the last one can pass the limit by up to 2047 bytes.
	while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
		pollfd q{ c, POLLIN, 0 };
		if (poll(&q, 1, 2000) <= 0)
			break;
		ssize_t n = read(c, buf, sizeof(buf));
		if (n <= 0)
			break;
		req.append(buf, (size_t)n);
	}
	if (req.compare(0, 4, "GET ") != 0)
		return "";
	// For "GET /Packages.gz HTTP/1.0" the second space is at 16, giving 12 characters from
	// position 4. Without a second space the count is huge and substr stops at the end of the
	// text.
	return req.substr(4, req.find(' ', 4) - 4);
}

std::string gzip_member(const std::string &data, int level)
{
	z_stream z{};
	// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own.
	deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
	// deflateBound is asked after deflateInit2 so that it allows for the gzip wrapper; with that
	// much room a single Z_FINISH call completes the stream.
	std::string out(deflateBound(&z, data.size()), '\0');
	z.next_in = (Bytef *)data.data();
	z.avail_in = (uInt)data.size();
	z.next_out = (Bytef *)out.data();
	z.avail_out = (uInt)out.size();
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

http_server::http_server(std::string root) : root_(std::move(root))
{
	fd_ = listen_loopback(&port_, "http server");
	// The thread starts last because loop uses fd_, and url needs port_. Clients can connect at
	// once, as the socket is already listening.
	thread_ = std::thread([this] { loop(); });
}

http_server::~http_server()
{
	// The flag is set first, then shutdown disturbs the wait in loop. The descriptor is closed
	// after the join, so the thread cannot poll a number that has been reused.
	stop_ = true;
	shutdown(fd_, SHUT_RDWR);
	thread_.join();
	close(fd_);
}

std::string http_server::url() const
{
	return "http://127.0.0.1:" + std::to_string(port_);
}

void http_server::loop()
{
	while (!stop_) {
		// The wait is short so that stop_ is looked at again at least every 100 ms while no client
		// comes.
		int c = accept_within(fd_, 100);
		if (c < 0)
			continue;
		std::string path = read_get_path(c);
		// Counts accepted connections, including those answered with 404 or that sent no GET line.
		requests++;
		std::string body, status = "200 OK";
		if (path.empty() || path.find("..") != std::string::npos || !exists(root_ + path))
			status = "404 Not Found";
		else
			body = read_file(root_ + path);
		std::string head = "HTTP/1.0 " + status +
		                   "\r\nContent-Length: " + std::to_string(body.size()) +
		                   "\r\nConnection: close\r\n\r\n";
		std::string all = head + body;
		size_t off = 0;
		while (off < all.size()) {
			// write may take just part of the data, so off tracks how much has gone out.
			ssize_t n = write(c, all.data() + off, all.size() - off);
			if (n <= 0)
				break;
			off += (size_t)n;
		}
		close(c);
	}
}

namespace
{

bool make_self_signed(const std::string &cert, const std::string &key)
{
	EVP_PKEY *k = EVP_EC_gen("P-256");
	X509 *x = X509_new();
	if (!k || !x)
		return false;
	ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
	// Validity starts a minute in the past and ends an hour ahead, so the certificate is already
	// valid when first used.
	X509_gmtime_adj(X509_getm_notBefore(x), -60);
	X509_gmtime_adj(X509_getm_notAfter(x), 3600);
	X509_set_pubkey(x, k);
	X509_NAME *n = X509_get_subject_name(x);
	X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char *)"127.0.0.1", -1,
	                           -1, 0);
	// Issuer and subject are the same name and the signature uses the certificate's own key, which
	// makes it self-signed.
	X509_set_issuer_name(x, n);
	bool ok = X509_sign(x, k, EVP_sha256()) > 0;
	FILE *f = fopen(cert.c_str(), "w");
	ok = ok && f && PEM_write_X509(f, x);
	if (f)
		fclose(f);
	f = fopen(key.c_str(), "w");
	ok = ok && f && PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
	if (f)
		fclose(f);
	X509_free(x);
	EVP_PKEY_free(k);
	return ok;
}

// The port is printed after the socket is listening and wrapped for TLS. The flush matters because
// Python buffers output to a pipe, and the parent would otherwise wait for a line that stays in
// the buffer.
const char kHttpsServer[] = R"PY(
import http.server, os, ssl, sys
root, cert, key = sys.argv[1:4]
os.chdir(root)
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass
httpd = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
)PY";

} // namespace

https_server::https_server(const std::string &root, const std::string &dir)
{
	std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
	if (!make_self_signed(cert, key))
		return;
	// The server prints its port, then serves until it is stopped; its
	// output pipe is read for that one line (the collected text is unused).
	std::string first_line_only;
	hostsys_run_opts o;
	o.search_path = true;
	o.out = &first_line_only;
	hostsys_child child;
	if (hostsys_start(
	            std::vector<std::string>{ "python3", "-c", kHttpsServer, root, cert, key }, o,
	            &child) != 0)
		return;
	// Stored before the port is read, so the destructor stops the child even when no port arrives.
	pid_ = child.pid;
	std::string line;
	char c;
	// Stops at the newline, since the server keeps running and end of file would not come. If the
	// child exits early, line stays empty, atoi gives 0 and ok() is false.
	while (read(child.out.get(), &c, 1) == 1 && c != '\n')
		line += c;
	port_ = atoi(line.c_str());
}

https_server::~https_server()
{
	// pid_ is -1 when nothing was started, and kill with -1 would signal every process the user
	// may signal. waitpid then collects the child so that no zombie remains.
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
	}
}

std::string https_server::url() const
{
	return "https://127.0.0.1:" + std::to_string(port_);
}

} // namespace feedtest
