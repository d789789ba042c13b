/*
 * Gives host tests scratch directories, whole-file reads and writes, repeatable input data and a
 * way to run programs with their output captured. A temp_dir owns its directory from construction
 * to destruction, so paths taken from it are valid only while it lives. The data generators keep
 * no state between calls: the same size and seed give the same bytes. Tool runs go through
 * run_program, which turns failures into a status of -1 instead of throwing.
 */
#include "test_util.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "hostsys/fd.h"
#include "hostsys/run.h"
#include "hostsys/tree.h"

temp_dir::temp_dir()
{
	const char *t = std::getenv("TMPDIR");
	std::string templ = std::string(t && *t ? t : "/tmp") + "/loader-test.XXXXXX";
	std::vector<char> buf(templ.begin(), templ.end());
	// mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
	buf.push_back('\0');
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp failed");
	path = buf.data();
}

temp_dir::~temp_dir()
{
	hostsys_remove_tree(path.c_str());
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
	// A file of known size in one read (images of 24 MB are read byte by
	// byte far too slowly in sanitizer builds); others to their end.
	std::ifstream in(path, std::ios::binary | std::ios::ate);
	std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
	if (size > 0 && in.seekg(0)) {
		std::vector<uint8_t> v(static_cast<size_t>(size));
		in.read(reinterpret_cast<char *>(v.data()), size);
		// A file that shrank after its size was taken yields only the bytes really read.
		v.resize(static_cast<size_t>(in.gcount()));
		return v;
	}
	// Reached for size 0 or an unseekable stream; the failed state must be cleared before seeking.
	// A file that could not be opened ends as an empty vector.
	in.clear();
	in.seekg(0);
	return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(data.data()),
	          static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string &path)
{
	return std::filesystem::exists(path);
}

std::vector<std::string> dir_entries(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(dir))
		names.push_back(e.path().filename().string());
	return names;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
	std::vector<uint8_t> v(n);
	// Seed 0 starts at x = 1, because a zero state would stay zero through the shifts below.
	uint32_t x = seed * 2654435761u + 1;
	for (auto &b : v) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		b = static_cast<uint8_t>(x >> 24);
	}
	return v;
}

std::vector<uint8_t> text_bytes(size_t n, uint32_t seed)
{
	static const char *words[] = { "kernel ", "loader ",   "board ",      "stream ",
		                       "flash ",  "console\n", "0x80060000 ", "payload " };
	std::vector<uint8_t> v;
	auto r = random_bytes(n, seed);
	// With n = 0 the loop never starts, so i % n cannot divide by zero. The last word is cut: for
	// n = 10, "kernel " leaves room for three bytes.
	for (size_t i = 0; v.size() < n; ++i)
		for (const char *w = words[r[i % n] % 8]; *w && v.size() < n; ++w)
			v.push_back(static_cast<uint8_t>(*w));
	return v;
}

std::vector<uint8_t> real_files(size_t size)
{
	std::vector<std::filesystem::path> paths;
	std::error_code ec;
	for (auto it = std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu", ec);
	     !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
		std::error_code e2;
		if (it->is_regular_file(e2) && !it->is_symlink(e2))
			paths.push_back(it->path());
	}
	// Directory order is unspecified; sorting makes the concatenation repeatable.
	std::sort(paths.begin(), paths.end());
	std::vector<uint8_t> out;
	for (const auto &p : paths) {
		std::ifstream f(p, std::ios::binary);
		out.insert(out.end(), std::istreambuf_iterator<char>(f),
		           std::istreambuf_iterator<char>());
		if (out.size() >= size)
			break;
	}
	// Only ever shortens: too little data gives a shorter result, not zero padding.
	out.resize(std::min(out.size(), size));
	return out;
}

run_result run_program(const std::vector<std::string> &args, const std::string &in_file)
{
	run_result r{ -1, {}, {} };
	// Keeps the input descriptor open until the run is over, then closes it on return.
	hostsys_fd in;
	hostsys_run_opts o;
	o.search_path = true;
	o.out = &r.out;
	o.err = &r.err;
	if (in_file.empty()) {
		o.null_stdin = true;
	} else {
		in.reset(open(in_file.c_str(), O_RDONLY | O_CLOEXEC));
		if (!in)
			return r;
		o.stdin_fd = in.get();
	}
	int st;
	// Exit code 3 gives status 3; death by a signal leaves -1.
	if (hostsys_run(args, o, &st) == 0 && WIFEXITED(st))
		r.status = WEXITSTATUS(st);
	return r;
}

run_result mkbootimage(const std::vector<std::string> &args)
{
	std::vector<std::string> a = { TEST_MKBOOTIMAGE };
	a.insert(a.end(), args.begin(), args.end());
	return run_program(a);
}
