// Checksums, signature checking through the verify program, and downloads.
#include "feed/feed_helper.h"
#include "libopkg/pkg_fetch.h"
#include "libopkg/pkg_gunzip.h"
#include "libopkg/pkg_verify.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>

using namespace feedtest;

// Takes the digests of the three bytes "abc", the well-known test vectors, and then checks the
// file against sizes and digests that match or differ.
TEST(Verify, Checksums)
{
	temp_dir d;
	write_file(d / "f", "abc");
	const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
	const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
	EXPECT_EQ(sha, pkg_file_sha256((d / "f").c_str()));
	EXPECT_EQ(md5, pkg_file_md5((d / "f").c_str()));
	EXPECT_EQ(md5, pkg_buf_md5("abc", 3));
	struct Case {
		unsigned long long size;
		std::string sha, md5;
		int rc;
	} cases[] = {
		{ 3, sha, "", 0 },
		{ 0, "", md5, 0 },
		{ 0, "", "", 0 },
		{ 3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "", 0 },
		{ 4, sha, "", -1 },
		{ 3, std::string(64, '0'), "", -1 },
		{ 3, "", std::string(32, '0'), -1 },
		{ 3, "short", "", -1 },
	};
	// The file has 3 bytes, yet rows with size 0 pass, so 0 means that the size is not compared.
	// Size 4 fails although the digest is right. Upper case hex is accepted, and a digest of the
	// wrong length is an error instead of being ignored.
	for (auto &c : cases) {
		std::string why;
		EXPECT_EQ(c.rc, pkg_verify_file((d / "f").c_str(), c.size, c.sha, c.md5, &why))
		        << c.size << " " << c.sha << " " << c.md5;
		if (c.rc) {
			EXPECT_FALSE(why.empty());
		}
	}
	std::string why;
	// Size 0 asks for no size comparison, but a file that is not there still fails.
	EXPECT_EQ(-1, pkg_verify_file((d / "missing").c_str(), 0, "", "", &why));
}

TEST(Verify, SignatureThroughOpkgKey)
{
	temp_dir d;
	key_pair k = make_keys(d.path);
	mkdir((d / "o").c_str(), 0755);
	// A second pair whose key directory is never handed to the verify program: other.sig is a
	// well-formed signature over the right file, made with a key that is not offered.
	key_pair other = make_keys(d / "o", "other");
	write_file(d / "Packages", "Package: a\nVersion: 1\n");
	// The checks below mean nothing without a real signature, so a failure to sign ends the test
	// here.
	ASSERT_EQ(0, run({ "signify-openbsd", "-S", "-s", k.sec, "-m", d / "Packages", "-x",
	                   d / "good.sig" }));
	ASSERT_EQ(0, run({ "signify-openbsd", "-S", "-s", other.sec, "-m", d / "Packages", "-x",
	                   d / "other.sig" }));
	write_file(d / "garbage.sig", "untrusted comment: x\nnot base64 at all\n");
	// The key directory reaches the verify program through the environment, so this must come
	// before the first verification.
	setenv("OPKG_KEYS_DIR", k.keys_dir.c_str(), 1);
	std::string prog = opkg_key_script();
	EXPECT_EQ(0, pkg_verify_signature(prog.c_str(), (d / "Packages").c_str(),
	                                  (d / "good.sig").c_str()));
	EXPECT_EQ(-1, pkg_verify_signature(prog.c_str(), (d / "Packages").c_str(),
	                                   (d / "other.sig").c_str()));
	EXPECT_EQ(-1, pkg_verify_signature(prog.c_str(), (d / "Packages").c_str(),
	                                   (d / "garbage.sig").c_str()));
	EXPECT_EQ(-1, pkg_verify_signature(prog.c_str(), (d / "Packages").c_str(),
	                                   (d / "none.sig").c_str()));
	// A verify program that cannot be started must count as a refusal, even with a good signature.
	EXPECT_EQ(-1, pkg_verify_signature((d / "no-such-program").c_str(),
	                                   (d / "Packages").c_str(), (d / "good.sig").c_str()));
	// Changes one digit after signing, so good.sig no longer covers the text. This has to stay
	// last, because the checks above need the signed content.
	write_file(d / "Packages", "Package: a\nVersion: 2\n");
	EXPECT_EQ(-1, pkg_verify_signature(prog.c_str(), (d / "Packages").c_str(),
	                                   (d / "good.sig").c_str()));
	// The environment belongs to the whole process, and later tests would inherit the setting.
	unsetenv("OPKG_KEYS_DIR");
}

TEST(Fetch, FileAndHttpUrls)
{
	temp_dir d;
	mkdir((d / "srv").c_str(), 0755);
	write_file(d / "srv/a.txt", std::string(100000, 'a'));
	http_server srv(d / "srv");
	pkg_fetch_opts o;
	// The first four rows pair a present and a missing file over both transports. The last two
	// fail before any file is looked up: a port where no server is expected, and a scheme that is
	// not supported.
	struct Case {
		std::string url;
		int rc;
	} cases[] = {
		{ "file://" + d / "srv/a.txt", 0 },    { srv.url() + "/a.txt", 0 },
		{ "file://" + d / "srv/missing", -1 }, { srv.url() + "/missing", -1 },
		{ "http://127.0.0.1:1/a.txt", -1 },    { "gopher://127.0.0.1/a.txt", -1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.url);
		// Filled anew for each row, so the size tells the outcomes apart: 8 bytes when the old
		// file was kept, 100000 when it was replaced.
		write_file(d / "out", "previous");
		std::string why;
		EXPECT_EQ(c.rc, pkg_fetch_url(c.url.c_str(), (d / "out").c_str(), o, &why));
		if (c.rc == 0) {
			EXPECT_EQ(100000u, read_file(d / "out").size());
		} else {
			EXPECT_FALSE(why.empty());
			EXPECT_EQ("previous", read_file(d / "out")); // untouched on failure
		}
		// Checked after success and failure alike: no partial file may stay beside the target.
		EXPECT_FALSE(exists(d / "out.part"));
	}
}

// The bound is inclusive: a body of 100000 bytes fails with max_bytes 99999 and passes with
// 100000, for file and HTTP URLs alike.
TEST(Fetch, BodyPastTheBoundFails)
{
	temp_dir d;
	mkdir((d / "srv").c_str(), 0755);
	write_file(d / "srv/a.txt", std::string(100000, 'a'));
	http_server srv(d / "srv");
	for (std::string url : { "file://" + d / "srv/a.txt", srv.url() + "/a.txt" }) {
		SCOPED_TRACE(url);
		pkg_fetch_opts o;
		o.max_bytes = 99999;
		o.limit_name = "the size given";
		write_file(d / "out", "previous");
		std::string why;
		EXPECT_EQ(-1, pkg_fetch_url(url.c_str(), (d / "out").c_str(), o, &why));
		// limit_name ends up in the message, so the user can see which limit was hit.
		EXPECT_EQ("larger than 99999 bytes, the size given", why);
		EXPECT_EQ("previous", read_file(d / "out"));
		EXPECT_FALSE(exists(d / "out.part"));
		o.max_bytes = 100000;
		EXPECT_EQ(0, pkg_fetch_url(url.c_str(), (d / "out").c_str(), o, &why)) << why;
	}
}

namespace
{

// Collects what is written to it. The callback only receives a pointer to sink and casts it back
// to the whole object, which works only while sink is the first member.
struct string_sink {
	pkg_fetch_sink sink;
	std::string data;
	static int write(pkg_fetch_sink *s, const char *p, size_t n, std::string *)
	{
		reinterpret_cast<string_sink *>(s)->data.append(p, n);
		return 0;
	}
};

} // namespace

// Only whole gzip streams pass, however the bytes arrive.
TEST(Gunzip, WholeStreamsOnly)
{
	// About 134 kB of text, well below the 1 << 20 used as the roomy bound, so only the two rows
	// built from text.size() come near their limit.
	std::string text;
	for (int i = 0; i < 5000; i++)
		text += "Package: p" + std::to_string(i) + "\nVersion: 1\n\n";
	std::string one = gzip_member(text);
	// A gzip member ends in an 8-byte trailer with checksum and length. Dropping just those bytes
	// leaves all the compressed data in place and must still fail. Members may follow each other
	// and their output is joined, but anything else after a member is an error, zero bytes
	// included.
	struct Case {
		const char *name;
		std::string in;
		unsigned long long max_out;
		bool ok;
		std::string out;
	} cases[] = {
		{ "one member", one, 1 << 20, true, text },
		{ "two members", one + gzip_member("tail\n"), 1 << 20, true, text + "tail\n" },
		{ "empty member", gzip_member(""), 1 << 20, true, "" },
		{ "output exactly at the bound", one, text.size(), true, text },
		{ "output past the bound", one, text.size() - 1, false, "" },
		{ "cut in the middle", one.substr(0, one.size() / 2), 1 << 20, false, "" },
		{ "trailer missing", one.substr(0, one.size() - 8), 1 << 20, false, "" },
		{ "second member cut", one + gzip_member("tail\n").substr(0, 12), 1 << 20, false,
		  "" },
		{ "garbage after a member", one + "garbage", 1 << 20, false, "" },
		{ "zero padding after a member", one + std::string(16, '\0'), 1 << 20, false, "" },
		{ "not gzip", "Package: a\n", 1 << 20, false, "" },
		{ "nothing", "", 1 << 20, false, "" },
	};
	for (auto &c : cases) {
		// Pieces of one byte put a boundary at every position, in headers and trailers too; size()
		// + 1 hands over the whole input in one call.
		for (size_t chunk : { (size_t)1, (size_t)7, (size_t)65536, c.in.size() + 1 }) {
			SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
			string_sink out{ { string_sink::write }, {} };
			pkg_gunzip g;
			ASSERT_EQ(0, pkg_gunzip_init(&g, &out.sink, c.max_out));
			std::string why;
			int rc = 0;
			// Stops at the first error. The last piece is cut to what is left: 10 bytes in pieces
			// of 7 go as 7 and 3.
			for (size_t off = 0; rc == 0 && off < c.in.size(); off += chunk)
				rc = g.sink.write(&g.sink, c.in.data() + off,
				                  std::min(chunk, c.in.size() - off), &why);
			// A cut stream can pass every write, as more bytes might follow; only finish knows
			// that the input is over. Input without bytes skips the loop and is judged here alone.
			if (rc == 0)
				rc = pkg_gunzip_finish(&g, &why);
			pkg_gunzip_free(&g);
			EXPECT_EQ(c.ok ? 0 : -1, rc) << why;
			// A plain comparison keeps a mismatch from printing both long texts. Output is not
			// compared for failing rows, since some bytes may have reached the sink before the
			// error.
			if (c.ok)
				EXPECT_TRUE(out.data == c.out) << out.data.size() << " bytes out";
			else
				EXPECT_FALSE(why.empty());
		}
	}
}

TEST(Fetch, HttpsChecksCertificatesUnlessTold)
{
	temp_dir d;
	mkdir((d / "srv").c_str(), 0755);
	write_file(d / "srv/a.txt", "secret");
	https_server srv(d / "srv", d.path);
	// Without a running server the fetch below would fail as expected, but for the wrong reason.
	ASSERT_TRUE(srv.ok());
	pkg_fetch_opts o;
	std::string why;
	EXPECT_EQ(-1, pkg_fetch_url((srv.url() + "/a.txt").c_str(), (d / "out").c_str(), o, &why));
	EXPECT_FALSE(why.empty());
	EXPECT_FALSE(exists(d / "out"));
	// Nothing else changes between the two fetches, so the success shows that the certificate was
	// what stopped the first.
	o.no_check_certificate = true;
	ASSERT_EQ(0, pkg_fetch_url((srv.url() + "/a.txt").c_str(), (d / "out").c_str(), o, &why))
	        << why;
	EXPECT_EQ("secret", read_file(d / "out"));
}

TEST(Fetch, UrlHelpers)
{
	EXPECT_TRUE(pkg_fetch_is_url("http://x/y"));
	EXPECT_TRUE(pkg_fetch_is_url("file:///x"));
	EXPECT_FALSE(pkg_fetch_is_url("./x.ipk"));
	EXPECT_FALSE(pkg_fetch_is_url("busybox"));
	// The query is not part of the name. A URL ending in a slash or in ".." yields no name, so
	// callers must be ready for an empty result.
	EXPECT_EQ("a.ipk", pkg_fetch_basename("http://h/p/a.ipk?x=1"));
	EXPECT_EQ("", pkg_fetch_basename("http://h/p/"));
	EXPECT_EQ("", pkg_fetch_basename("http://h/.."));
}
