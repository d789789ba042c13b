// The package database stays true to the disk when a run is killed, the
// file system fills up or the database itself is damaged.
#include "feed/feed_helper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostsys/run.h"
#include "hostsys/tree.h"

using namespace feedtest;

namespace
{

bool contains(const std::string &hay, const std::string &needle)
{
	return hay.find(needle) != std::string::npos;
}

constexpr int kFiles = 200;

// Under the sanitizers every run is several times slower: fewer kill points.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStepScale = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kStepScale = 3;
#else
constexpr int kStepScale = 1;
#endif
#else
constexpr int kStepScale = 1;
#endif

// Content of file i of version v of "big"; version 2 drops files 0-19 and
// adds 200-219.
std::map<std::string, std::string> big_files(int v)
{
	std::map<std::string, std::string> m;
	for (int i = v == 1 ? 0 : 20; i < kFiles + (v == 1 ? 0 : 20); i++)
		m["usr/share/big/f" + std::to_string(i)] =
		        std::to_string(v) + "-" + std::to_string(i);
	return m;
}

std::string feed_json(int big_version)
{
	std::string files;
	for (auto &[path, body] : big_files(big_version))
		files += std::string(files.empty() ? "" : ", ") + "\"" + path + "\": \"" + body +
		         "\"";
	return R"({"packages": [
	  {"Package": "other", "Version": "1", "files": {"usr/bin/other": "o"}},
	  {"Package": "beta", "Version": "1", "files": {"usr/bin/beta": "b"}},
	  {"Package": "big", "Version": ")" +
	       std::to_string(big_version) + R"(.0", "Section": "base",
	   "files": {)" +
	       files + "}}]}";
}

struct status_record {
	std::string version, status;
};

// Package name -> record; fails the test when the file is not a sequence
// of well-formed records.
std::map<std::string, status_record> parse_status(const std::string &text)
{
	std::map<std::string, status_record> out;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find("\n\n", pos);
		std::string stanza =
		        text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
		pos = end == std::string::npos ? text.size() : end + 2;
		if (stanza.empty())
			continue;
		std::string name;
		status_record r;
		size_t l = 0;
		while (l < stanza.size()) {
			size_t e = stanza.find('\n', l);
			std::string line = stanza.substr(
			        l, e == std::string::npos ? std::string::npos : e - l);
			l = e == std::string::npos ? stanza.size() : e + 1;
			if (line.rfind("Package: ", 0) == 0)
				name = line.substr(9);
			else if (line.rfind("Version: ", 0) == 0)
				r.version = line.substr(9);
			else if (line.rfind("Status: ", 0) == 0)
				r.status = line.substr(8);
		}
		EXPECT_FALSE(name.empty()) << stanza;
		EXPECT_FALSE(r.status.empty()) << stanza;
		out[name] = r;
	}
	return out;
}

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Installed and unpacked records claim their files; half-installed ones
// claim none.
bool claims_files(const status_record &r)
{
	return ends_with(r.status, " installed") || ends_with(r.status, " unpacked");
}

struct DbSafety : ::testing::Test {
	temp_dir t;
	std::string root = t / "root";
	std::string feed = t / "feed";
	std::string out;

	void SetUp() override
	{
		mkdir((t / "tmp").c_str(), 0755);
		make_root(root);
		make_feed(feed_json(1), feed);
		write_file(t / "opkg.conf",
		           "src/gz test file://" + feed + "\ndest root /\narch all 1\n");
	}

	static void make_root(const std::string &r) { run({ "mkdir", "-p", r + "/var/lock" }); }

	std::vector<std::string> argv_for(const std::vector<std::string> &args,
	                                  const std::string &r = "")
	{
		std::vector<std::string> argv = { OPKG_BIN, "-f", t / "opkg.conf", "-o",
			                          r.empty() ? root : r };
		argv.insert(argv.end(), args.begin(), args.end());
		return argv;
	}

	int opkg(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
	{
		std::vector<std::string> e = { "TMPDIR=" + t / "tmp" };
		e.insert(e.end(), env.begin(), env.end());
		return run(argv_for(args), &out, e);
	}

	std::string status() { return read_file(root + "/usr/lib/opkg/status"); }

	// Every record that claims its files has each of them, with the content
	// of the recorded version.
	void check_claims()
	{
		auto recs = parse_status(status());
		for (auto &[name, r] : recs) {
			if (!claims_files(r))
				continue;
			std::string list = read_file(root + "/usr/lib/opkg/info/" + name + ".list");
			EXPECT_FALSE(list.empty()) << name << " claims files but has no list";
			size_t p = 0;
			while (p < list.size()) {
				size_t e = list.find('\n', p);
				std::string path = list.substr(p, e - p);
				p = e + 1;
				struct stat st;
				ASSERT_EQ(0, lstat((root + path).c_str(), &st))
				        << name << " " << r.status << ": " << path;
				if (name == "big" && S_ISREG(st.st_mode)) {
					int v = r.version == "2.0" ? 2 : 1;
					EXPECT_EQ(big_files(v)[path.substr(1)],
					          read_file(root + path))
					        << name << " " << r.version << " " << r.status
					        << ": " << path;
				}
			}
		}
	}

	// Temporaries any run may leave: none after a run that ended.
	std::vector<std::string> temporaries()
	{
		std::vector<std::string> found;
		for (const std::string &p : tree(root)) {
			std::string base = p.substr(p.rfind('/') + 1);
			if (base.rfind(".opkg-new.", 0) == 0 ||
			    (base.rfind("status.", 0) == 0 && base.size() == 13) ||
			    contains(base, ".list.") || base == ".unfinished")
				found.push_back(p);
		}
		return found;
	}

	// The files of big under the root, with their content.
	std::map<std::string, std::string> big_on_disk()
	{
		std::map<std::string, std::string> m;
		for (const std::string &p : tree(root + "/usr/share/big")) {
			struct stat st;
			std::string full = root + "/usr/share/big/" + p;
			if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
				m["usr/share/big/" + p] = read_file(full);
		}
		return m;
	}
};

// Kills a command after every step-th file operation (through the
// OPKG_TEST_KILL_AFTER hook) and checks what the disk and the status say
// then and after one following run.
TEST_F(DbSafety, KilledRunsLeaveATrueDatabase)
{
	struct Case {
		const char *name;
		int start_version; // big installed before (0: not)
		int feed_version;  // feed offered to the command
		std::vector<std::string> command;
		std::vector<std::string> recovery;
		int end_version; // big afterwards (0: not installed)
		int step;        // file operations between kill points
	} cases[] = {
		{ "install", 0, 1, { "install", "big" }, { "install", "big" }, 1, 31 },
		{ "remove", 1, 1, { "remove", "big" }, { "install", "big" }, 1, 17 },
		{ "remove, removed again", 1, 1, { "remove", "big" }, { "remove", "big" }, 0, 23 },
		{ "upgrade", 1, 2, { "upgrade", "big" }, { "upgrade", "big" }, 2, 37 },
	};
	std::string base = t / "base";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The starting state, copied for every kill point.
		hostsys_remove_tree(base.c_str());
		hostsys_remove_tree(root.c_str());
		make_root(root);
		make_feed(feed_json(1), feed);
		ASSERT_EQ(0, opkg({ "update" })) << out;
		ASSERT_EQ(0, opkg({ "install", "other" })) << out;
		if (c.start_version) {
			ASSERT_EQ(0, opkg({ "install", "big" })) << out;
		}
		if (c.feed_version != 1) {
			hostsys_remove_tree(feed.c_str());
			make_feed(feed_json(c.feed_version), feed);
			ASSERT_EQ(0, opkg({ "update" })) << out;
		}
		ASSERT_EQ(0, run({ "cp", "-a", root, base }));

		int kills = 0;
		bool finished = false;
		for (int n = 1; !finished && n < 5000; n += c.step * kStepScale) {
			SCOPED_TRACE("kill after " + std::to_string(n));
			hostsys_remove_tree(root.c_str());
			ASSERT_EQ(0, run({ "cp", "-a", base, root }));
			const std::vector<std::string> env = {
				"OPKG_TEST_KILL_AFTER=" + std::to_string(n), "TMPDIR=" + t / "tmp"
			};
			hostsys_run_opts o;
			o.null_stdout = true;
			o.null_stderr = true;
			o.env = env;
			int st = 0;
			ASSERT_EQ(0, hostsys_run(argv_for(c.command), o, &st));
			if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) {
				kills++;
			} else {
				ASSERT_TRUE(WIFEXITED(st));
				ASSERT_EQ(0, WEXITSTATUS(st));
				finished = true;
			}
			check_claims();
			auto recs = parse_status(status());
			EXPECT_TRUE(recs.count("other") && claims_files(recs["other"])) << status();

			ASSERT_EQ(0, opkg(c.recovery)) << out;
			recs = parse_status(status());
			EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
			EXPECT_TRUE(claims_files(recs["other"]));
			if (c.end_version) {
				ASSERT_TRUE(recs.count("big")) << status();
				EXPECT_EQ(std::to_string(c.end_version) + ".0",
				          recs["big"].version);
				EXPECT_EQ("install ok installed", recs["big"].status);
				EXPECT_EQ(big_files(c.end_version), big_on_disk());
			} else {
				EXPECT_FALSE(recs.count("big")) << status();
				EXPECT_TRUE(big_on_disk().empty());
			}
			check_claims();
		}
		EXPECT_TRUE(finished);
		EXPECT_GE(kills * kStepScale, 8);
		printf("[ %s: %d kill points ]\n", c.name, kills);
	}
}

// Runs opkg in a child with a file size limit (bytes; 0: none) and as the
// given user (0: root).
int run_limited(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                rlim_t fsize, uid_t uid, gid_t gid, std::string *out)
{
	std::string log = argv[4] + ".log";
	pid_t pid = fork();
	if (pid == 0) {
		int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
		dup2(fd, 1);
		dup2(fd, 2);
		for (const std::string &e : env)
			putenv(strdup(e.c_str()));
		if (fsize) {
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit rl = { fsize, fsize };
			setrlimit(RLIMIT_FSIZE, &rl);
		}
		if (uid && (setgid(gid) < 0 || setuid(uid) < 0))
			_exit(126);
		std::vector<char *> a;
		for (const std::string &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execv(a[0], a.data());
		_exit(127);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	*out = read_file(log);
	unlink(log.c_str());
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A full file system: the install fails before anything changes, and the
// status file stays what it was byte for byte.
TEST_F(DbSafety, FullFileSystemFailsTheInstall)
{
	ASSERT_EQ(0, opkg({ "update" })) << out;
	ASSERT_EQ(0, opkg({ "install", "other" })) << out;
	struct Case {
		const char *name;
		bool tmpfs;   // a small tmpfs filled up
		rlim_t fsize; // else a file size limit (1: just above the status file)
		const char *pkg;
		const char *file; // one of its files
		const char *message;
	} cases[] = {
		{ "tmpfs filled up", true, 0, "big", "usr/share/big/f0",
		  "No space left on device" },
		{ "file size limit below the file list", false, 3500, "big", "usr/share/big/f0",
		  "pkg_write_filelist: Failed to write" },
		{ "file size limit below the status file", false, 1, "beta", "usr/bin/beta",
		  "Couldn't write status file" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::string r = t / "small";
		hostsys_remove_tree(r.c_str());
		mkdir(r.c_str(), 0755);
		if (c.tmpfs) {
			if (mount("tmpfs", r.c_str(), "tmpfs", 0, "size=2m") != 0) {
				printf("[ skipped: cannot mount a tmpfs: %s ]\n", strerror(errno));
				continue;
			}
		}
		run({ "cp", "-a", root + "/.", r });
		std::string before = read_file(r + "/usr/lib/opkg/status");
		rlim_t fsize = c.fsize == 1 ? before.size() + 40 : c.fsize;
		if (c.tmpfs) {
			// Fill it, leaving a few blocks: enough for a little, never
			// for big's 200 files.
			run({ "sh", "-c",
			      "dd if=/dev/zero of=" + r +
			              "/fill bs=4k 2>/dev/null; "
			              "dd if=/dev/zero of=" +
			              r + "/fill bs=4k count=$(( $(stat -c %s " + r +
			              "/fill) / 4096 - 8 )) 2>/dev/null" });
		}
		// The status case installs from the package file itself: no
		// download that the limit would stop first.
		std::string word = c.fsize == 1 ? feed + "/" + c.pkg + "_1_all.ipk" : c.pkg;
		int rc = run_limited(argv_for({ "install", word }, r), { "TMPDIR=" + t / "tmp" },
		                     fsize, 0, 0, &out);
		EXPECT_EQ(255, rc) << out;
		EXPECT_TRUE(contains(out, c.message)) << out;
		EXPECT_EQ(before, read_file(r + "/usr/lib/opkg/status"));
		EXPECT_FALSE(exists(r + "/" + c.file));
		EXPECT_FALSE(exists(r + "/usr/lib/opkg/info/" + c.pkg + ".list"));
		for (const std::string &p : tree(r))
			EXPECT_FALSE(contains(p, ".opkg-new.") || contains(p, "status.") ||
			             contains(p, ".list."))
			        << p;
		if (c.tmpfs)
			umount(r.c_str());
	}
}

// A status file that cannot be read whole stops every command that loads
// it before anything changes.
TEST_F(DbSafety, DamagedDatabaseStopsTheRun)
{
	ASSERT_EQ(0, opkg({ "update" })) << out;
	ASSERT_EQ(0, opkg({ "install", "other" })) << out;
	std::string status_path = root + "/usr/lib/opkg/status";
	std::string good = status();
	std::string lists = root + "/usr/lib/opkg/lists/test";
	std::string good_index = read_file(lists);
	struct passwd *nobody = getpwnam("nobody");
	struct Case {
		const char *name;
		std::string status; // written as the status file ("" keeps it)
		bool status_dir;    // the status path is a directory
		std::string index;  // written as the feed index ("" keeps it)
		bool unreadable;    // mode 000, run as nobody
		const char *message;
	} cases[] = {
		{ "NUL byte in a status record",
		  "Package: other\nVer\\0sion: 1\nStatus: install ok installed\n\n", false, "",
		  false, "status: line 2: NUL byte in the text." },
		{ "record without a name", good + "Version: 1\nStatus: install ok installed\n\n",
		  false, "", false, "entry without a Package field." },
		{ "malformed Status field", good + "Package: x\nStatus: rubbish\n\n", false, "",
		  false, "malformed Status field." },
		{ "status path is a directory", "", true, "", false, "Failed to read" },
		{ "NUL byte in the feed index", "", false,
		  "Package: beta\nVersion: 1\n\nPackage: q\\0\n", false,
		  "lists/test: line 4: NUL byte in the text." },
		{ "unreadable status file", "", false, "", true, "Permission denied" },
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (std::string *s : { &c.status, &c.index })
			if (s->find("\\0") != std::string::npos)
				s->replace(s->find("\\0"), 2, std::string(1, '\0'));
		write_file(status_path, good);
		write_file(lists, good_index);
		if (!c.status.empty())
			write_file(status_path, c.status);
		if (c.status_dir) {
			unlink(status_path.c_str());
			mkdir(status_path.c_str(), 0755);
		}
		if (!c.index.empty())
			write_file(lists, c.index);
		std::string before = c.status_dir ? "" : read_file(status_path);
		int rc;
		if (c.unreadable) {
			if (!nobody) {
				printf("[ skipped: no user nobody ]\n");
				continue;
			}
			run({ "chmod", "-R", "a+rX", t.path });
			run({ "chown", "-R", std::to_string(nobody->pw_uid), root, t / "tmp" });
			chmod(status_path.c_str(), 0);
			rc = run_limited(argv_for({ "install", "beta" }), { "TMPDIR=" + t / "tmp" },
			                 0, nobody->pw_uid, nobody->pw_gid, &out);
			if (rc == 126) {
				printf("[ skipped: cannot become nobody ]\n");
				continue;
			}
			chmod(status_path.c_str(), 0644);
		} else {
			rc = opkg({ "install", "beta" });
		}
		EXPECT_EQ(255, rc) << out;
		EXPECT_TRUE(contains(out, c.message)) << out;
		EXPECT_FALSE(exists(root + "/usr/bin/beta"));
		if (c.status_dir) {
			rmdir(status_path.c_str());
			continue;
		}
		EXPECT_EQ(before, read_file(status_path));
		// The queries stop as well.
		if (c.index.empty() && !c.unreadable) {
			EXPECT_EQ(255, opkg({ "list-installed" })) << out;
		}
	}
}

// A rewrite keeps every field of the record; a download-only install keeps
// the package file in the current directory.
TEST_F(DbSafety, RewritesKeepFieldsAndDownloadsStay)
{
	ASSERT_EQ(0, opkg({ "update" })) << out;
	ASSERT_EQ(0, opkg({ "install", "big" })) << out;
	ASSERT_EQ(0, opkg({ "status", "big" })) << out;
	EXPECT_TRUE(contains(out, "Section: base\n")) << out;
	ASSERT_EQ(0, opkg({ "flag", "hold", "big" })) << out;
	ASSERT_EQ(0, opkg({ "status", "big" })) << out;
	EXPECT_TRUE(contains(out, "Section: base\n")) << out;
	EXPECT_TRUE(contains(out, "Status: install hold installed\n")) << out;

	std::string cwd = t / "cwd";
	mkdir(cwd.c_str(), 0755);
	char old[4096];
	ASSERT_TRUE(getcwd(old, sizeof(old)));
	ASSERT_EQ(0, chdir(cwd.c_str()));
	int rc = opkg({ "--download-only", "install", "beta" });
	ASSERT_EQ(0, chdir(old));
	EXPECT_EQ(0, rc) << out;
	EXPECT_TRUE(contains(out, "Downloaded beta as beta_1_all.ipk.")) << out;
	EXPECT_TRUE(exists(cwd + "/beta_1_all.ipk"));
	EXPECT_FALSE(exists(root + "/usr/bin/beta"));
}

// A package whose recorded files went missing is installed again.
TEST_F(DbSafety, MissingFilesAreReinstalled)
{
	ASSERT_EQ(0, opkg({ "update" })) << out;
	ASSERT_EQ(0, opkg({ "install", "big" })) << out;
	unlink((root + "/usr/share/big/f7").c_str());
	ASSERT_EQ(0, opkg({ "install", "big" })) << out;
	EXPECT_TRUE(contains(out, "has files missing")) << out;
	EXPECT_EQ(big_files(1), big_on_disk());
}

} // namespace
