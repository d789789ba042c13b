#include "hostsys/file.h"
#include "hostsys/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "test_dir.h"

namespace
{

std::string content(const std::string &path)
{
	std::string s;
	EXPECT_EQ(hostsys_read_file(path.c_str(), &s), 0) << path;
	return s;
}

mode_t mode_of(const std::string &path)
{
	struct stat st {
	};
	EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
	return st.st_mode & 07777;
}

// Writes past this many bytes fail with EFBIG while it lives: a disk that
// fills up in the middle of a write.
struct file_size_limit {
	rlimit old{};
	void (*old_handler)(int);
	explicit file_size_limit(rlim_t bytes)
	{
		old_handler = signal(SIGXFSZ, SIG_IGN);
		getrlimit(RLIMIT_FSIZE, &old);
		rlimit lim = old;
		lim.rlim_cur = bytes;
		setrlimit(RLIMIT_FSIZE, &lim);
	}
	~file_size_limit()
	{
		setrlimit(RLIMIT_FSIZE, &old);
		signal(SIGXFSZ, old_handler);
	}
};

} // namespace

TEST(HostsysReadFile, ReadsWholeFileOrUpToOneByteOverTheLimit)
{
	test_dir d;
	std::string body(200000, 'x');
	body[123456] = '\0';
	ASSERT_EQ(hostsys_replace_file((d / "f").c_str(), body, 0644), 0);
	std::string s = "old";
	ASSERT_EQ(hostsys_read_file((d / "f").c_str(), &s), 0);
	EXPECT_EQ(s, body);

	std::vector<uint8_t> v;
	ASSERT_EQ(hostsys_read_file((d / "f").c_str(), &v, 1000), 0);
	EXPECT_EQ(v.size(), 1001u);
	ASSERT_EQ(hostsys_read_file((d / "f").c_str(), &v, body.size()), 0);
	EXPECT_EQ(v.size(), body.size());
}

TEST(HostsysReadFile, FailsWithErrnoForWhatIsNoRegularFile)
{
	test_dir d;
	mkdir((d / "dir").c_str(), 0755);
	mkfifo((d / "fifo").c_str(), 0644);
	const struct {
		const char *name;
		int err;
	} cases[] = { { "missing", ENOENT }, { "dir", EISDIR } };
	for (const auto &c : cases) {
		std::string s;
		errno = 0;
		EXPECT_EQ(hostsys_read_file((d / c.name).c_str(), &s), -1) << c.name;
		EXPECT_EQ(errno, c.err) << c.name;
	}
	// A fifo is refused, not read (which would wait for a writer).
	hostsys_fd keep_open(open((d / "fifo").c_str(), O_RDWR | O_NONBLOCK));
	std::string s;
	EXPECT_EQ(hostsys_read_file((d / "fifo").c_str(), &s), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST(HostsysReplaceFile, ModeIsTheOneAskedTheOldOneOrTheUmasks)
{
	test_dir d;
	mode_t old_umask = umask(022);
	const std::string f = d / "f";
	// A new file: the mode asked, exactly (the umask does not narrow it).
	ASSERT_EQ(hostsys_replace_file(f.c_str(), "1", 0664), 0);
	EXPECT_EQ(mode_of(f), 0664u);
	// Replaced with KEEP_MODE: the old mode stays.
	ASSERT_EQ(chmod(f.c_str(), 0600), 0);
	ASSERT_EQ(hostsys_replace_file(f.c_str(), "2", 0644, HOSTSYS_REPLACE_KEEP_MODE), 0);
	EXPECT_EQ(mode_of(f), 0600u);
	EXPECT_EQ(content(f), "2");
	// Without it the mode asked.
	ASSERT_EQ(hostsys_replace_file(f.c_str(), "3", 0644), 0);
	EXPECT_EQ(mode_of(f), 0644u);
	// A new file by the umask.
	const std::string g = d / "g";
	ASSERT_EQ(
	        hostsys_replace_file(g.c_str(), "x", HOSTSYS_MODE_UMASK, HOSTSYS_REPLACE_KEEP_MODE),
	        0);
	EXPECT_EQ(mode_of(g), 0644u);
	umask(old_umask);
	EXPECT_EQ(d.names(), (std::vector<std::string>{ "f", "g" }));
}

TEST(HostsysReplaceFile, TemporaryIsNamedByTheTemplateBesideTheTarget)
{
	test_dir d;
	const std::string f = d / "conf";
	const std::string templ = f + ".tmp.42.XXXXXX";
	hostsys_replace r;
	ASSERT_EQ(hostsys_replace_open(&r, f.c_str(), templ.c_str(), 0644, 0), 0);
	EXPECT_TRUE(std::regex_match(r.tmp, std::regex(".*/conf\\.tmp\\.42\\.[A-Za-z0-9]{6}")))
	        << r.tmp;
	hostsys_replace r2;
	ASSERT_EQ(hostsys_replace_open(&r2, f.c_str(), templ.c_str(), 0644, 0), 0);
	EXPECT_NE(r.tmp, r2.tmp);
	hostsys_replace_abort(&r2);
	// A fixed name is used as it stands; what a killed run left there is
	// overwritten.
	const std::string fixed = d / ".new-conf";
	ASSERT_EQ(hostsys_replace_file(fixed.c_str(), "left over", 0644), 0);
	hostsys_replace r3;
	ASSERT_EQ(hostsys_replace_open(&r3, (d / "other").c_str(), fixed.c_str(), 0644, 0), 0);
	EXPECT_EQ(r3.tmp, fixed);
	ASSERT_EQ(hostsys_replace_write(&r3, "ab", 2), 0);
	ASSERT_EQ(hostsys_replace_commit(&r3), 0);
	EXPECT_EQ(content(d / "other"), "ab");
	// Nothing is left but the targets once the first replacement is done.
	ASSERT_EQ(hostsys_replace_write(&r, "new", 3), 0);
	ASSERT_EQ(hostsys_replace_commit(&r), 0);
	EXPECT_TRUE(r.tmp.empty());
	EXPECT_EQ(d.names(), (std::vector<std::string>{ "conf", "other" }));
	EXPECT_EQ(content(f), "new");
}

TEST(HostsysReplaceFile, EveryFailureLeavesTheTargetAndNoTemporary)
{
	test_dir d;
	const std::string f = d / "f";
	ASSERT_EQ(hostsys_replace_file(f.c_str(), "old content", 0644), 0);
	const std::string big(1 << 20, 'n');
	{
		// The disk fills up half way through a plain write...
		file_size_limit lim(4096);
		errno = 0;
		EXPECT_EQ(hostsys_replace_file(f.c_str(), big, 0644), -1);
		EXPECT_EQ(errno, EFBIG);
		// ... and through a stream, where the error shows at close.
		hostsys_replace r;
		ASSERT_EQ(hostsys_replace_open(&r, f.c_str(), nullptr, 0644, 0), 0);
		FILE *s = hostsys_replace_stream(&r);
		ASSERT_NE(s, nullptr);
		fputs(big.c_str(), s);
		EXPECT_EQ(hostsys_replace_commit(&r), -1);
		EXPECT_EQ(errno, EFBIG);
		EXPECT_TRUE(r.tmp.empty());
	}
	// The rename fails (a directory holds the target's name).
	mkdir((d / "dir").c_str(), 0755);
	mkdir((d / "dir/x").c_str(), 0755);
	EXPECT_EQ(hostsys_replace_file((d / "dir").c_str(), "x", 0644), -1);
	// The temporary cannot be made (the directory is not there).
	EXPECT_EQ(hostsys_replace_file((d / "none/f").c_str(), "x", 0644), -1);
	EXPECT_EQ(errno, ENOENT);
	// Given up by the caller.
	hostsys_replace r;
	ASSERT_EQ(hostsys_replace_open(&r, f.c_str(), nullptr, 0644, 0), 0);
	ASSERT_EQ(hostsys_replace_write(&r, "abandoned", 9), 0);
	hostsys_replace_abort(&r);
	hostsys_replace_abort(&r);

	EXPECT_EQ(content(f), "old content");
	EXPECT_EQ(d.names(), (std::vector<std::string>{ "dir", "f" }));
}

TEST(HostsysReplaceFile, BatchedReplacementsAreInstalledAfterOneSync)
{
	test_dir d;
	std::vector<hostsys_replace> rs(5);
	for (size_t i = 0; i < rs.size(); i++) {
		std::string target = d / ("f" + std::to_string(i));
		std::string templ = d / (".new-f" + std::to_string(i) + ".XXXXXX");
		ASSERT_EQ(hostsys_replace_open(&rs[i], target.c_str(), templ.c_str(), 0600,
		                               HOSTSYS_REPLACE_BATCH),
		          0);
		ASSERT_EQ(hostsys_replace_write(&rs[i], target.data(), target.size()), 0);
		ASSERT_EQ(hostsys_replace_close(&rs[i]), 0);
	}
	// Closed but not installed: only the temporaries are there (what a
	// run killed now leaves for its clean-up).
	for (const std::string &n : d.names())
		EXPECT_EQ(n.rfind(".new-f", 0), 0u) << n;
	ASSERT_EQ(hostsys_sync_fs(d.path.c_str()), 0);
	for (auto &r : rs)
		ASSERT_EQ(hostsys_replace_install(&r), 0);
	ASSERT_EQ(hostsys_sync_dir(d.path.c_str()), 0);
	EXPECT_EQ(d.names(), (std::vector<std::string>{ "f0", "f1", "f2", "f3", "f4" }));
	EXPECT_EQ(content(d / "f3"), d / "f3");
	EXPECT_EQ(mode_of(d / "f3"), 0600u);
}

TEST(HostsysFd, ClosesWhatItHoldsOnce)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	{
		hostsys_fd r(fds[0]);
		hostsys_fd w(fds[1]);
		hostsys_fd moved(std::move(w));
		EXPECT_FALSE(w);
		EXPECT_EQ(moved.get(), fds[1]);
		EXPECT_EQ(moved.close(), 0);
		EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
		EXPECT_EQ(moved.close(), 0);
		int kept = r.release();
		EXPECT_EQ(kept, fds[0]);
	}
	// Released: still open after its owner went.
	EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
	{
		hostsys_fd r(fds[0]);
	}
	EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
}
