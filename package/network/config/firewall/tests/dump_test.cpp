// fw3 dump: the document is the same, byte for byte, as the JSON
// library's pretty print of the whole configuration, and a failed write
// is an error.

#include "json_out.h"

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "hostsys/fd.h"
#include "hostsys/run.h"

namespace
{

// Checks the JSON output on two levels. The Dump tests run the fw3 binary through run_dump on
// fixture directories and look at its exit status, standard error and output file. The JsonOut
// tests drive the json_out writer directly and compare its text with what json-c prints for an
// equal tree, built by hand beside it.
std::string slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

struct run_result {
	int status;
	std::string out, err;
};

// Runs fw3 without a bus on the configuration directory of a fixture;
// standard output goes to OUT.
run_result run_dump(const std::string &fixture, const std::string &helpers, const std::string &out)
{
	const std::string dir = FW3_DUMP_FIXTURES;
	// The time zone is fixed and the system files are replaced by fixtures, so that the output
	// does not depend on the host.
	const std::vector<std::string> env = { "TZ=UTC", "FW3_PROTOCOLS=" + dir + "/protocols",
		                               "FW3_IPT_TARGETS=" + dir + "/targets" };
	const std::vector<std::string> argv = { FW3_BINARY, "-c", dir + "/" + fixture, "-H",
		                                helpers,    "-u", dir + "/no-bus",     "dump" };
	run_result r{ -1, {}, {} };
	// The caller's path may name an existing file or a device. O_TRUNC drops old content, and
	// O_CLOEXEC keeps this extra descriptor out of the child.
	hostsys_fd out_fd(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	EXPECT_TRUE(out_fd) << out;
	hostsys_run_opts o;
	o.env = env;
	o.stdout_fd = out_fd.get();
	o.err = &r.err;
	EXPECT_EQ(hostsys_run(argv, o, &r.status), 0);
	return r;
}

TEST(Dump, SameDocumentAsBefore)
{
	// The expected files hold what the dump printed when it built the
	// whole document as one tree; the fixtures hold every kind of value,
	// set and unset, texts that need escaping and empty lists.
	const std::string dir = FW3_DUMP_FIXTURES;
	struct fixture {
		const char *name;
		std::string helpers;
	} fixtures[] = {
		{ "varied", dir + "/helpers" },
		{ "empty", dir + "/empty/helpers" },
	};
	for (const fixture &f : fixtures) {
		char out[] = "/tmp/fw3dumpoutXXXXXX";
		// mkstemp fills in the name and creates the file. Its descriptor is closed at once,
		// because run_dump opens the file again by name.
		close(mkstemp(out));
		run_result r = run_dump(f.name, f.helpers, out);
		// An exit code exists only if the program ended by itself and not by a signal, so this has
		// to hold before WEXITSTATUS is read.
		ASSERT_TRUE(WIFEXITED(r.status)) << f.name;
		EXPECT_EQ(WEXITSTATUS(r.status), 0) << f.name << ": " << r.err;
		std::string got = slurp(out);
		unlink(out);
		// The comparison is made inside EXPECT_TRUE so that a mismatch prints one short message
		// and not both documents.
		EXPECT_TRUE(got == slurp(dir + "/" + f.name + "/expected.json"))
		        << f.name << ": the dump differs from expected.json";
	}
}

TEST(Dump, FailedWriteIsAnError)
{
	struct stat st;
	// On Linux, writes to /dev/full fail with ENOSPC, whose system text is the reason expected
	// below.
	if (stat("/dev/full", &st) != 0)
		GTEST_SKIP() << "no /dev/full to write to";
	const std::string dir = FW3_DUMP_FIXTURES;
	run_result r = run_dump("varied", dir + "/helpers", "/dev/full");
	ASSERT_TRUE(WIFEXITED(r.status));
	EXPECT_EQ(WEXITSTATUS(r.status), 1);
	EXPECT_NE(r.err.find("Error: Failed to write the dump: No space left on device\n"),
	          std::string::npos)
	        << r.err;
}

// ---- the writer against the JSON library --------------------------------

std::string library_text(json_object *o)
{
	std::string s = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PRETTY |
	                                                          JSON_C_TO_STRING_NOSLASHESCAPE);
	// This function takes over the caller's reference. The text from json-c belongs to the object,
	// so it is copied into the string before the object is released.
	json_object_put(o);
	return s;
}

TEST(JsonOut, EscapesEveryByteAsTheLibrary)
{
	// Byte 0 is left out, as it would end the text. The slash in each text also checks that
	// slashes stay unescaped.
	for (int c = 1; c < 256; c++) {
		const char text[] = { 'a', static_cast<char>(c), '/', 'b', 0 };
		fw3::json_out o;
		o.begin_array();
		o.string(text);
		o.end_array();
		json_object *a = json_object_new_array();
		json_object_array_add(a, json_object_new_string(text));
		EXPECT_EQ(o.text, library_text(a)) << "byte " << c;
	}
}

TEST(JsonOut, LayoutAsTheLibrary)
{
	// Nested, empty and one-element containers, and every scalar.
	fw3::json_out o;
	// Both sides must add the members in the same order, since json-c prints an object in the
	// order of insertion.
	o.begin_object();
	o.key("empty_object");
	o.begin_object();
	o.end_object();
	o.key("empty_array");
	o.begin_array();
	o.end_array();
	o.key("one");
	o.begin_array();
	o.integer(-7);
	o.end_array();
	o.key("nested");
	o.begin_array();
	o.begin_object();
	o.member("t", true);
	o.member_text("n", nullptr);
	o.key("in");
	o.begin_array();
	o.begin_array();
	o.end_array();
	o.null();
	o.string("x");
	o.end_array();
	o.end_object();
	o.begin_object();
	o.end_object();
	o.end_array();
	o.member_int("big", INT64_MIN);
	o.member("f", false);
	o.end_object();

	json_object *root = json_object_new_object();
	json_object_object_add(root, "empty_object", json_object_new_object());
	json_object_object_add(root, "empty_array", json_object_new_array());
	json_object *one = json_object_new_array();
	json_object_array_add(one, json_object_new_int(-7));
	// Adding a child hands its reference to the parent, so the one release of the root in
	// library_text frees the whole tree.
	json_object_object_add(root, "one", one);
	json_object *nested = json_object_new_array();
	json_object *n0 = json_object_new_object();
	json_object_object_add(n0, "t", json_object_new_boolean(true));
	// json-c represents a JSON null by a null pointer, the counterpart of member_text with nullptr
	// and of null() above.
	json_object_object_add(n0, "n", nullptr);
	json_object *in = json_object_new_array();
	json_object_array_add(in, json_object_new_array());
	json_object_array_add(in, nullptr);
	json_object_array_add(in, json_object_new_string("x"));
	json_object_object_add(n0, "in", in);
	json_object_array_add(nested, n0);
	json_object_array_add(nested, json_object_new_object());
	json_object_object_add(root, "nested", nested);
	json_object_object_add(root, "big", json_object_new_int64(INT64_MIN));
	json_object_object_add(root, "f", json_object_new_boolean(false));
	EXPECT_EQ(o.text, library_text(root));
}

} // namespace
