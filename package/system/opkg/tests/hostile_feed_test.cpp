// update and install against a feed server that misbehaves: truncated or
// bombed compressed indexes, bodies that never end, servers that stall or
// trickle, and an interrupt while a signature is on its way.  The server
// is the test's own, on 127.0.0.1; every run of opkg has a watchdog.
#include "feed/feed_helper.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostsys/fd.h"
#include "hostsys/run.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

using namespace feedtest;

namespace
{

using clock_type = std::chrono::steady_clock;

// An HTTP/1.0 server on 127.0.0.1 whose answer to each path is a function
// of the test.  One connection at a time; every handler gives up by itself
// after a bounded time, when the client goes away, or when the server stops.
struct scripted_server {
	struct conn {
		scripted_server *srv;
		int fd;
		bool send(const std::string &data)
		{
			size_t off = 0;
			while (off < data.size()) {
				if (srv->stop_)
					return false;
				pollfd p{ fd, POLLOUT, 0 };
				if (poll(&p, 1, 100) <= 0)
					continue;
				ssize_t n = ::send(fd, data.data() + off, data.size() - off,
				                   MSG_NOSIGNAL);
				if (n <= 0)
					return false;
				off += (size_t)n;
				srv->sent += n;
			}
			return true;
		}
		bool head(long long length = -1)
		{
			std::string h = "HTTP/1.0 200 OK\r\nConnection: close\r\n";
			if (length >= 0)
				h += "Content-Length: " + std::to_string(length) + "\r\n";
			return send(h + "\r\n");
		}
		// Waits until the client closes, the server stops or secs pass.
		void hold(int secs)
		{
			auto end = clock_type::now() + std::chrono::seconds(secs);
			char buf[256];
			while (!srv->stop_ && clock_type::now() < end) {
				pollfd p{ fd, POLLIN, 0 };
				if (poll(&p, 1, 100) > 0 && recv(fd, buf, sizeof(buf), 0) <= 0)
					return;
			}
		}
		bool pause(int ms)
		{
			auto end = clock_type::now() + std::chrono::milliseconds(ms);
			while (!srv->stop_ && clock_type::now() < end)
				usleep(10000);
			return !srv->stop_;
		}
	};
	using handler = std::function<void(conn &)>;

	scripted_server()
	{
		fd_ = listen_loopback(&port_, "scripted server");
		thread_ = std::thread([this] { loop(); });
	}
	~scripted_server()
	{
		stop_ = true;
		shutdown(fd_, SHUT_RDWR);
		thread_.join();
		close(fd_);
	}
	std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
	void on(const std::string &path, handler h)
	{
		std::lock_guard<std::mutex> g(mu_);
		routes_[path] = std::move(h);
	}
	void serve(const std::string &path, std::string body)
	{
		on(path, [body](conn &c) {
			if (c.head((long long)body.size()))
				c.send(body);
		});
	}
	int hits(const std::string &path)
	{
		std::lock_guard<std::mutex> g(mu_);
		return hits_[path];
	}

	std::atomic<long long> sent{ 0 };

      private:
	void loop()
	{
		while (!stop_) {
			int c = accept_within(fd_, 100);
			if (c < 0)
				continue;
			std::string path = read_get_path(c);
			handler h;
			{
				std::lock_guard<std::mutex> g(mu_);
				hits_[path]++;
				auto it = routes_.find(path);
				if (it != routes_.end())
					h = it->second;
			}
			conn cn{ this, c };
			if (h)
				h(cn);
			else
				cn.send("HTTP/1.0 404 Not Found\r\nContent-Length: "
				        "0\r\nConnection: close\r\n\r\n");
			close(c);
		}
	}

	int fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{ false };
	std::mutex mu_;
	std::map<std::string, handler> routes_;
	std::map<std::string, int> hits_;
	std::thread thread_;
};

std::string index_of(int n, const std::string &prefix = "p")
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "Package: " + prefix + std::to_string(i) + "\nVersion: 1.0-" +
		     std::to_string(i) + "\nArchitecture: all\nFilename: " + prefix +
		     std::to_string(i) + "_all.ipk\nSize: 1234\nDescription: package number " +
		     std::to_string(i) + "\n\n";
	return s;
}

// Bytes that a directory's files take on disk, and its entry names.
long long disk_use(const std::string &dir)
{
	long long total = 0;
	for (const std::string &rel : tree(dir)) {
		struct stat st;
		if (lstat((dir + "/" + rel).c_str(), &st) == 0)
			total += (long long)st.st_blocks * 512;
	}
	return total;
}

struct bounded_run {
	int status = -1; // exit status, 128 + signal, or -1 when the watchdog struck
	double seconds = 0;
	std::string out;
};

// Runs argv in dir with output to a file; kills it after limit seconds.  When
// interrupt is given, it is polled and SIGINT sent once it returns true.
bounded_run run_bounded(const std::vector<std::string> &argv, const std::string &dir,
                        const std::string &outfile, int limit,
                        const std::function<bool()> &interrupt = {})
{
	bounded_run r;
	auto start = clock_type::now();
	hostsys_fd out(open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	hostsys_run_opts o;
	o.stdout_fd = out.get();
	o.err_to_out = true;
	o.dir = dir.c_str();
	hostsys_child c;
	if (!out || hostsys_start(argv, o, &c) != 0)
		return r;
	out.reset();
	const pid_t pid = c.pid;
	bool interrupted = false;
	int st = 0;
	for (;;) {
		pid_t w = waitpid(pid, &st, WNOHANG);
		if (w == pid)
			break;
		if (clock_type::now() - start > std::chrono::seconds(limit)) {
			kill(pid, SIGKILL);
			waitpid(pid, &st, 0);
			r.out = read_file(outfile);
			r.seconds =
			        std::chrono::duration<double>(clock_type::now() - start).count();
			return r;
		}
		if (interrupt && !interrupted && interrupt()) {
			kill(pid, SIGINT);
			interrupted = true;
		}
		usleep(10000);
	}
	r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
	r.status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
	r.out = read_file(outfile);
	return r;
}

bool contains(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

// Compares a file with what it should hold without printing either.
::testing::AssertionResult holds(const std::string &path, const std::string &want)
{
	if (!exists(path))
		return ::testing::AssertionFailure() << path << " is missing";
	std::string have = read_file(path);
	if (have != want)
		return ::testing::AssertionFailure()
		       << path << " holds " << have.size() << " bytes, not the " << want.size()
		       << " expected";
	return ::testing::AssertionSuccess();
}

constexpr int kWatchdog = 20; // seconds; no run here should come near it

struct HostileFeed : ::testing::Test {
	temp_dir t;
	std::string root = t / "root";
	std::string lists = root + "/usr/lib/opkg/lists";
	scripted_server srv;

	void SetUp() override { run({ "mkdir", "-p", root + "/var/lock", t / "tmp", t / "cwd" }); }

	void conf(bool gz, const std::string &extra = "")
	{
		write_file(t / "opkg.conf", std::string(gz ? "src/gz" : "src") + " test " +
		                                    srv.url() +
		                                    "\ndest root /\narch all 1\noption tmp_dir " +
		                                    t.path + "/tmp\n" + extra);
	}

	bounded_run opkg(std::vector<std::string> args, const std::function<bool()> &interrupt = {})
	{
		std::vector<std::string> argv = { OPKG_BIN, "-f", t / "opkg.conf", "-o", root };
		argv.insert(argv.end(), args.begin(), args.end());
		return run_bounded(argv, t / "cwd", t / "out.txt", kWatchdog, interrupt);
	}

	// Stores a good index of the feed through a normal update.
	std::string good_update()
	{
		std::string index = index_of(20, "good");
		srv.serve("/Packages.gz", gzip_member(index));
		srv.serve("/Packages", index);
		bounded_run r = opkg({ "update" });
		EXPECT_EQ(0, r.status) << r.out;
		EXPECT_TRUE(holds(lists + "/test", index));
		return index;
	}
};

} // namespace

// Each of these is a failed download of the feed's index: counted, the
// stored index stays byte for byte, nothing else is left in the lists
// directory or the temporary directory, and the run ends well inside the
// watchdog (the stalled ones within http_timeout and a little).
TEST_F(HostileFeed, BadIndexDownloadsFailAndKeepTheStoredIndex)
{
	std::string big = index_of(300);
	std::string gz = gzip_member(big);
	std::string bad_crc = gz;
	bad_crc[bad_crc.size() - 6] ^= 0x55;
	std::string zeros = gzip_member(std::string(16 << 20, '\0'));
	std::string bomb;
	for (int i = 0; i < 10; i++)
		bomb += zeros; // 160 MiB once decompressed, about 160 KB here

	struct Case {
		const char *name;
		bool gz;
		scripted_server::handler h;
	} cases[] = {
		{ "truncated after 400 bytes", true,
		  [&](scripted_server::conn &c) { c.head(400) && c.send(gz.substr(0, 400)); } },
		{ "trailer missing", true,
		  [&](scripted_server::conn &c) {
		          c.head((long long)gz.size() - 8) && c.send(gz.substr(0, gz.size() - 8));
		  } },
		{ "truncated, no length given", true,
		  [&](scripted_server::conn &c) { c.head() && c.send(gz.substr(0, 400)); } },
		{ "plain index cut short of its length", false,
		  [&](scripted_server::conn &c) {
		          c.head((long long)big.size()) && c.send(big.substr(0, 1000));
		  } },
		{ "bad checksum", true,
		  [&](scripted_server::conn &c) { c.head() && c.send(bad_crc); } },
		{ "a good member, then garbage", true,
		  [&](scripted_server::conn &c) {
		          c.head() && c.send(gz + "this is no gzip member");
		  } },
		{ "bomb of zero members", true,
		  [&](scripted_server::conn &c) { c.head() && c.send(bomb); } },
		{ "endless plain index", false,
		  [&](scripted_server::conn &c) {
		          std::string chunk = index_of(2000, "e");
		          if (!c.head())
			          return;
		          for (int i = 0; i < 20000 && c.send(chunk); i++) {
		          }
		  } },
		{ "endless compressed index that barely compresses", true,
		  [&](scripted_server::conn &c) {
		          // Stored deflate blocks of the same pseudo-random bytes: the
		          // body grows as fast as the index it holds.
		          z_stream z{};
		          deflateInit2(&z, 0, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
		          std::string in(1 << 16, '\0'), out(1 << 17, '\0');
		          uint32_t x = 2463534242u;
		          for (char &ch : in) {
			          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
			          ch = (char)x;
		          }
		          if (!c.head())
			          return;
		          for (int i = 0; i < 40000; i++) {
			          z.next_in = (Bytef *)in.data();
			          z.avail_in = (uInt)in.size();
			          z.next_out = (Bytef *)out.data();
			          z.avail_out = (uInt)out.size();
			          deflate(&z, Z_NO_FLUSH);
			          if (!c.send(out.substr(0, out.size() - z.avail_out)))
				          break;
		          }
		          deflateEnd(&z);
		  } },
		{ "server that never answers", true,
		  [&](scripted_server::conn &c) { c.hold(60); } },
		{ "server that trickles a byte a second", true,
		  [&](scripted_server::conn &c) {
		          if (!c.head())
			          return;
		          for (size_t i = 0; i < gz.size() && i < 60; i++)
			          if (!c.send(gz.substr(i, 1)) || !c.pause(1000))
				          return;
		  } },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		conf(c.gz, "option http_timeout 2\n");
		std::string good = good_update();
		long long before = disk_use(lists);
		std::string path = c.gz ? "/Packages.gz" : "/Packages";
		srv.on(path, c.h);
		srv.sent = 0;
		bounded_run r = opkg({ "update" });
		std::cout << "[ case ] " << c.name << ": status " << r.status << " after "
		          << r.seconds << " s, " << srv.sent / 1024 << " KiB sent\n";
		EXPECT_EQ(1, r.status) << r.out;
		EXPECT_TRUE(contains(r.out, "*** Failed to download the package list from " +
		                                    srv.url() + path + "\n\n"))
		        << r.out;
		EXPECT_FALSE(contains(r.out, "Updated list")) << r.out;
		EXPECT_TRUE(holds(lists + "/test", good));
		EXPECT_EQ(std::vector<std::string>{ "test" }, tree(lists));
		EXPECT_LE(disk_use(lists), before);
		EXPECT_EQ(std::vector<std::string>{}, tree(t / "tmp"));
		// The lock went with the run.
		EXPECT_FALSE(exists(root + "/var/lock/opkg.lock"));
	}
}

// A gzip stream of several members (as concatenated .gz files are) is a
// good index.
TEST_F(HostileFeed, MultiMemberIndexIsGood)
{
	conf(true);
	std::string a = index_of(5, "a"), b = index_of(7, "b");
	srv.serve("/Packages.gz", gzip_member(a) + gzip_member(b, 1));
	bounded_run r = opkg({ "update" });
	EXPECT_EQ(0, r.status) << r.out;
	EXPECT_TRUE(holds(lists + "/test", a + b));
	EXPECT_EQ(std::vector<std::string>{ "test" }, tree(lists));
}

// With check_signature an index becomes the feed's only once verified: an
// interrupt while the signature hangs leaves the previous index, and the
// next run that holds the lock clears what the interrupted one left.
TEST_F(HostileFeed, InterruptDuringSignatureKeepsThePreviousIndex)
{
	conf(true, "option check_signature 1\noption http_timeout 30\n");
	std::string previous = index_of(3, "old");
	run({ "mkdir", "-p", lists });
	write_file(lists + "/test", previous);
	srv.serve("/Packages.gz", gzip_member(index_of(4, "evil")));
	srv.on("/Packages.sig", [](scripted_server::conn &c) { c.hold(60); });
	bounded_run r = opkg({ "update" }, [&] { return srv.hits("/Packages.sig") > 0; });
	EXPECT_EQ(130, r.status) << r.out;
	EXPECT_TRUE(holds(lists + "/test", previous));
	for (const std::string &f : tree(lists))
		EXPECT_TRUE(f == "test" || f[0] == '.') << f; // only temporaries beside it

	r = opkg({ "list" });
	EXPECT_EQ(0, r.status) << r.out;
	EXPECT_TRUE(contains(r.out, "old0 - 1.0-0")) << r.out;
	EXPECT_FALSE(contains(r.out, "evil")) << r.out;
	EXPECT_EQ(std::vector<std::string>{ "test" }, tree(lists));
	EXPECT_LE(disk_use(lists), 8192);
}

// A package download stops as soon as it passes the size its index entry
// gives, or, for one without a size, a fixed bound; nothing is installed
// and nothing is left in the temporary directory.
TEST_F(HostileFeed, PackageDownloadsAreBounded)
{
	std::string feed = t / "feed";
	make_feed(
	        R"({"packages": [{"Package": "p", "Version": "1", "files": {"usr/bin/p": "x"}}]})",
	        feed);
	std::string ipk;
	for (const std::string &f : tree(feed))
		if (f.size() > 4 && f.compare(f.size() - 4, 4, ".ipk") == 0)
			ipk = f;
	ASSERT_FALSE(ipk.empty());
	conf(true);
	srv.serve("/Packages.gz", read_file(feed + "/Packages.gz"));
	ASSERT_EQ(0, opkg({ "update" }).status);
	auto endless = [](scripted_server::conn &c) {
		std::string chunk(1 << 16, 'x');
		if (!c.head())
			return;
		for (int i = 0; i < 40000 && c.send(chunk); i++) {
		}
	};
	auto fifty_mb = [](scripted_server::conn &c) {
		std::string chunk(1 << 16, 'x');
		if (!c.head(50 << 20))
			return;
		for (int i = 0; i < 800 && c.send(chunk); i++) {
		}
	};
	struct Case {
		const char *name;
		std::vector<std::string> args;
		scripted_server::handler h;
		long long max_sent;
	} cases[] = {
		{ "endless body for an indexed package", { "install", "p" }, endless, 16 << 20 },
		{ "50 MB body for an indexed package", { "install", "p" }, fifty_mb, 16 << 20 },
		{ "endless body for a package url",
		  { "install", srv.url() + "/" + ipk },
		  endless,
		  300 << 20 },
		{ "endless body for download", { "download", "p" }, endless, 16 << 20 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		srv.on("/" + ipk, c.h);
		srv.sent = 0;
		bounded_run r = opkg(c.args);
		std::cout << "[ case ] " << c.name << ": status " << r.status << " after "
		          << r.seconds << " s, " << srv.sent / 1024 << " KiB sent\n";
		EXPECT_EQ(255, r.status) << r.out;
		EXPECT_TRUE(contains(r.out, "Failed to download")) << r.out;
		EXPECT_LE(srv.sent.load(), c.max_sent);
		EXPECT_FALSE(exists(root + "/usr/bin/p"));
		EXPECT_EQ(std::vector<std::string>{}, tree(t / "tmp"));
		EXPECT_EQ(std::vector<std::string>{}, tree(t / "cwd"));
	}
}
