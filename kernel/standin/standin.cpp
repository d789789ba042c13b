// Stand-in for the platform kernel: reports on the serial console that it
// was entered, the four argument words it received, and whether the word
// directly behind its image is the device tree magic 0xD00DFEED (the tree
// the image build appends), then returns to the head, which halts.
#include <stdint.h>

extern "C" {
extern const uint8_t standin_head[];      // first byte of the image
extern const uint8_t standin_image_end[]; // first byte behind the image
void standin_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
}

namespace
{

constexpr uintptr_t UART_BASE = 0xb8020000u; // kseg1 view of 0x18020000
constexpr uintptr_t UART_THR = 0x00;
constexpr uintptr_t UART_LSR = 0x14;
constexpr uint32_t UART_LSR_THRE = 0x20;
constexpr uint32_t FDT_MAGIC = 0xD00DFEEDu;

volatile uint32_t *uart_reg(uintptr_t off)
{
	return reinterpret_cast<volatile uint32_t *>(UART_BASE + off);
}

void putc_raw(char c)
{
	while (!(*uart_reg(UART_LSR) & UART_LSR_THRE)) {
	}
	*uart_reg(UART_THR) = static_cast<uint8_t>(c);
}

void puts(const char *s)
{
	for (; *s; ++s) {
		putc_raw(*s);
		if (*s == '\n')
			putc_raw('\r');
	}
}

void puthex(uint32_t v)
{
	char buf[11] = "0x";
	for (int i = 0; i < 8; ++i)
		buf[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
	buf[10] = 0;
	puts(buf);
}

void putdec(uint32_t v)
{
	char buf[11];
	int i = 10;
	buf[i] = 0;
	do {
		buf[--i] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v);
	puts(buf + i);
}

uint32_t be32(const volatile uint8_t *p)
{
	return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
	       static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

void standin_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
	puts("Basilex stand-in kernel: entered at ");
	puthex(reinterpret_cast<uintptr_t>(standin_head));
	puts("\n");
	puts("Basilex stand-in kernel: a0=");
	puthex(a0);
	puts(" a1=");
	puthex(a1);
	puts(" a2=");
	puthex(a2);
	puts(" a3=");
	puthex(a3);
	puts("\n");
	// The word is read as bytes: an image end need not be word-aligned in
	// a broken image, and the kernel must not fault on it.
	const volatile uint8_t *behind = standin_image_end;
	uint32_t magic = be32(behind);
	puts("Basilex stand-in kernel: ");
	if (magic == FDT_MAGIC) {
		puts("device tree found at ");
		puthex(reinterpret_cast<uintptr_t>(behind));
		puts(", ");
		putdec(be32(behind + 4));
		puts(" bytes\n");
	} else {
		puts("no device tree behind the image at ");
		puthex(reinterpret_cast<uintptr_t>(behind));
		puts(" (word ");
		puthex(magic);
		puts(")\n");
	}
	puts("Basilex stand-in kernel: halted\n");
}
