// Runs a fuzz entry point over seed files when the build has no libFuzzer:
// every file named on the command line (directories are walked) is fed once,
// followed by a fixed set of small generated inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void run_file(const std::filesystem::path &p)
{
	std::ifstream in(p, std::ios::binary);
	std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)),
	                         std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(buf.data(), buf.size());
}

int main(int argc, char **argv)
{
	size_t files = 0;
	for (int i = 1; i < argc; i++) {
		std::filesystem::path p(argv[i]);
		if (std::filesystem::is_directory(p)) {
			for (auto &e : std::filesystem::recursive_directory_iterator(p))
				if (e.is_regular_file()) {
					run_file(e.path());
					files++;
				}
		} else if (std::filesystem::exists(p)) {
			run_file(p);
			files++;
		}
	}
	std::mt19937 rng(12345);
	for (int n = 0; n < 2000; n++) {
		std::vector<uint8_t> buf(rng() % 512);
		for (auto &b : buf)
			b = static_cast<uint8_t>(rng());
		LLVMFuzzerTestOneInput(buf.data(), buf.size());
	}
	std::printf("fuzz driver: %zu seed files and 2000 random inputs ran\n", files);
	return 0;
}
