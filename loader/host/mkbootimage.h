// The image build: kernel + device tree -> LZMA-alone stream -> loader
// linked anew with the stream -> boot image.
#ifndef LOADER_HOST_MKBOOTIMAGE_H
#define LOADER_HOST_MKBOOTIMAGE_H

#include <string>
#include <vector>

struct mkbootimage_options {
	std::string kernel;
	std::string dtb;
	std::string output;
	std::string stream;               // a ready stream instead of kernel + dtb
	std::string ld;                   // the cross linker
	std::vector<std::string> objects; // loader objects, startup's first
	std::string linker_script;
	std::string linked_elf; // optional: keep the linked loader here
	int level = 7;          // encoder effort
};

// Builds the boot image. Returns 0, or -1 with err set; on failure no
// output file is left behind (an existing one is not touched).
int mkbootimage_build(const mkbootimage_options &opt, std::string &err);

#endif
