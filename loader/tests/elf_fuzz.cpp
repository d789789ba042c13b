// Boot images and linked loaders from outside: the ELF readers of bootsim
// and mkbootimage must reject anything malformed without reading outside
// the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "boot_image.h"
#include "bootsim_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> bytes(data, data + size);
	elf32_file f;
	std::string err;
	if (elf32_parse(bytes, f, err) == 0) {
		for (const auto &s : f.sections)
			(void)f.symbol(s.name);
	}

	static std::unique_ptr<bootsim_board> board = [] {
		bootsim_config cfg;
		cfg.log = nullptr;
		cfg.ram_size = 4u << 20;
		cfg.uart_out = [](uint8_t) {};
		return std::make_unique<bootsim_board>(cfg);
	}();
	if (board->ok()) {
		bootsim_image img;
		(void)board->load_elf(std::span<const uint8_t>(data, size), img);
	}
	return 0;
}
