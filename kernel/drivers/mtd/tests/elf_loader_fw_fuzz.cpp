// Any partition content: the first byte picks the erase size, the rest is
// the partition. The read operation copies only from inside the input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "elf_loader_fw.h"

namespace
{
struct fuzz_part {
	const uint8_t *data;
	size_t size;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	fuzz_part part{ data + 1, size - 1 };
	mtd_info mtd{};
	mtd.name = "firmware";
	mtd.size = part.size;
	mtd.erasesize = 1u << (data[0] % 20);
	mtd.priv = &part;
	mtd.read = [](mtd_info *m, uint64_t from, size_t len, size_t *retlen, uint8_t *buf) {
		auto *p = static_cast<fuzz_part *>(m->priv);
		size_t n = from >= p->size
		                   ? 0
		                   : static_cast<size_t>(std::min<uint64_t>(len, p->size - from));
		if (n)
			std::memcpy(buf, p->data + from, n);
		*retlen = n;
		return 0;
	};
	const mtd_partition *parts = nullptr;
	int n = elf_loader_fw_parse(&mtd, &parts, nullptr);
	if (n == 2) {
		if (parts[0].size != parts[1].offset ||
		    parts[1].offset + parts[1].size != part.size)
			__builtin_trap();
		kfree(parts);
	}
	return 0;
}
