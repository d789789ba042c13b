// Helpers of the loader's host tests: scratch directories, files and
// running the tools.
#ifndef LOADER_TESTS_TEST_UTIL_H
#define LOADER_TESTS_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
	std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<uint8_t> read_bytes(const std::string &path);
void write_bytes(const std::string &path, const std::vector<uint8_t> &data);
bool file_exists(const std::string &path);
std::vector<std::string> dir_entries(const std::string &dir);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
// Compressible, text-like bytes.
std::vector<uint8_t> text_bytes(size_t n, uint32_t seed);
// Real data: the regular files of /usr/lib/x86_64-linux-gnu in name order,
// concatenated and cut to at most size bytes.
std::vector<uint8_t> real_files(size_t size);

struct run_result {
	int status; // exit status, or -1 if it did not exit normally
	std::string out, err;
};
// Runs args[0] without a shell; stdin from in_file (or /dev/null).
run_result run_program(const std::vector<std::string> &args, const std::string &in_file = "");

// mkbootimage with the given loader objects; extra arguments appended.
run_result mkbootimage(const std::vector<std::string> &args);

#endif
