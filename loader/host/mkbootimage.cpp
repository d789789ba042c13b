#include "mkbootimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_image.h"
#include "hostsys/fd.h"
#include "hostsys/file.h"
#include "hostsys/run.h"
#include "hostsys/tree.h"
#include "lzma_stream.h"

namespace
{

std::string errno_text(const std::string &what)
{
	return what + ": " + std::strerror(errno);
}

// Reads the file into out, but no more than limit + 1 bytes: a caller that
// finds more than limit bytes knows that the file is too large without
// reading it all. SIZE_MAX: the whole file.
int read_file(const std::string &path, const char *what, std::vector<uint8_t> &out,
              std::string &err, size_t limit)
{
	hostsys_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	if (!fd) {
		err = errno_text(std::string("cannot open ") + what + " " + path);
		return -1;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
		err = std::string(what) + " " + path + " is not a regular file";
		return -1;
	}
	if (hostsys_read_fd(fd.get(), &out, limit) != 0) {
		err = errno_text(std::string("cannot read ") + what + " " + path);
		return -1;
	}
	return 0;
}

int write_file(const std::string &path, const std::vector<uint8_t> &data, std::string &err)
{
	hostsys_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	if (!fd || hostsys_write_all(fd.get(), data.data(), data.size()) != 0) {
		err = errno_text("cannot write " + path);
		return -1;
	}
	return 0;
}

// A scratch directory that removes itself and what it holds.
struct scratch_dir {
	std::string path;
	~scratch_dir()
	{
		if (!path.empty())
			hostsys_remove_tree(path.c_str());
	}
	std::string file(const char *name) const { return path + "/" + name; }
};

// Runs argv[0] (looked up in PATH) with the arguments as given (no shell);
// 0 on exit status 0.
int run_program(const std::vector<std::string> &args, std::string &err)
{
	hostsys_run_opts o;
	o.search_path = true;
	int status;
	if (hostsys_run(args, o, &status) != 0) {
		err = errno_text("cannot run " + args[0]);
		return -1;
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		err = "linking the loader failed (" + args[0] + ")";
		return -1;
	}
	return 0;
}

} // namespace

int mkbootimage_build(const mkbootimage_options &opt, std::string &err)
{
	if (opt.output.empty() || (opt.stream.empty() && (opt.kernel.empty() || opt.dtb.empty()))) {
		err = "--kernel, --dtb (or --stream) and -o are required";
		return -1;
	}
	if (opt.objects.empty() || opt.linker_script.empty() || opt.ld.empty()) {
		err = "no loader objects, linker script or linker configured";
		return -1;
	}

	std::vector<uint8_t> stream;
	if (!opt.stream.empty()) {
		// A stream made elsewhere goes in as it is (tests of the loader's
		// handling of odd streams).
		if (read_file(opt.stream, "stream", stream, err, BOOT_IMAGE_MAX_LOADER) != 0)
			return -1;
		if (stream.empty()) {
			err = "stream " + opt.stream + " is empty";
			return -1;
		}
	} else {
		// 1. Payload: the kernel image followed directly by the device tree.
		std::vector<uint8_t> payload, dtb;
		if (read_file(opt.kernel, "kernel", payload, err, BOOT_IMAGE_MAX_PAYLOAD) != 0 ||
		    read_file(opt.dtb, "device tree", dtb, err, BOOT_IMAGE_MAX_PAYLOAD) != 0)
			return -1;
		if (payload.empty()) {
			err = "kernel " + opt.kernel + " is empty";
			return -1;
		}
		if (dtb.empty()) {
			err = "device tree " + opt.dtb + " is empty";
			return -1;
		}
		uint64_t payload_len = uint64_t{ payload.size() } + dtb.size();
		if (payload_len > BOOT_IMAGE_MAX_PAYLOAD) {
			err = "payload (kernel and device tree) is " + std::to_string(payload_len) +
			      " bytes or more; at most " + std::to_string(BOOT_IMAGE_MAX_PAYLOAD) +
			      " bytes fit below the loader's link address";
			return -1;
		}
		payload.insert(payload.end(), dtb.begin(), dtb.end());

		// 2. One LZMA-alone stream.
		lzma_stream_options lopt;
		lopt.level = opt.level;
		if (lzma_stream_encode(payload, lopt, stream, err) != 0)
			return -1;
	}
	if (stream.size() > BOOT_IMAGE_MAX_LOADER) {
		err = "stream is " + std::to_string(stream.size()) +
		      " bytes or more; the loader image may be at most " +
		      std::to_string(BOOT_IMAGE_MAX_LOADER) + " bytes";
		return -1;
	}

	// 3. Link the loader anew with the stream.
	scratch_dir work;
	const char *tmp = std::getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/mkbootimage.XXXXXX";
	std::vector<char> tbuf(templ.begin(), templ.end());
	tbuf.push_back('\0');
	if (mkdtemp(tbuf.data()) == nullptr) {
		err = errno_text("cannot create a scratch directory in " + hostsys_dir_of(templ));
		return -1;
	}
	work.path = tbuf.data();
	const std::string stream_file = work.file("lzma_stream.bin");
	const std::string linked = work.file("loader.elf");
	if (write_file(stream_file, stream, err) != 0)
		return -1;
	std::vector<std::string> args = { opt.ld,      "-EB", "-static",
		                          "-nostdlib", "-T",  opt.linker_script,
		                          "-o",        linked };
	args.insert(args.end(), opt.objects.begin(), opt.objects.end());
	args.insert(args.end(), { "-b", "binary", stream_file });
	if (run_program(args, err) != 0)
		return -1;

	// 4. The loader image: the linked bytes from the link base to the
	// stream's last byte.
	std::vector<uint8_t> elf_bytes;
	elf32_file elf;
	// The linked file is larger than the image it holds (its headers,
	// symbols and section table come on top): no limit applies to it.
	if (read_file(linked, "linked loader", elf_bytes, err, SIZE_MAX) != 0)
		return -1;
	if (elf32_parse(std::move(elf_bytes), elf, err) != 0) {
		err = "linked loader: " + err;
		return -1;
	}
	const elf32_section *text = elf.section(".text");
	auto startup = elf.symbol("startup");
	auto stream_start = elf.symbol("loader_stream_start");
	auto image_end = elf.symbol("loader_image_end");
	if (!text || text->type != 1 || !startup || !stream_start || !image_end) {
		err = "linked loader lacks .text, startup, loader_stream_start or loader_image_end";
		return -1;
	}
	if (text->addr != LOADER_LINK_BASE || *startup != LOADER_LINK_BASE) {
		err = "linked loader does not start with startup at 0x81800000";
		return -1;
	}
	uint32_t image_len = *image_end - LOADER_LINK_BASE;
	if (*image_end < LOADER_LINK_BASE || *stream_start < LOADER_LINK_BASE ||
	    *stream_start > *image_end || image_len != text->size || *stream_start % 4 != 0 ||
	    *image_end - *stream_start != stream.size() ||
	    !std::equal(stream.begin(), stream.end(),
	                elf.bytes.begin() + text->offset + (*stream_start - LOADER_LINK_BASE))) {
		err = "linked loader does not end with the stream at a 4-byte boundary";
		return -1;
	}
	if (image_len > BOOT_IMAGE_MAX_LOADER) {
		err = "loader image is " + std::to_string(image_len) + " bytes; at most " +
		      std::to_string(BOOT_IMAGE_MAX_LOADER) + " bytes fit below the link address";
		return -1;
	}
	if (!opt.linked_elf.empty() && write_file(opt.linked_elf, elf.bytes, err) != 0)
		return -1;

	// 5. The container, written beside the output and renamed into place.
	std::vector<uint8_t> image = boot_image_container(
	        std::span<const uint8_t>(elf.bytes.data() + text->offset, image_len));
	hostsys_replace out;
	if (hostsys_replace_open(&out, opt.output.c_str(), nullptr, 0644, 0) != 0) {
		err = errno_text("cannot create a file in " + hostsys_dir_of(opt.output));
		return -1;
	}
	if (hostsys_replace_write(&out, image.data(), image.size()) != 0) {
		hostsys_replace_abort(&out);
		err = errno_text("cannot write " + opt.output);
		return -1;
	}
	if (hostsys_replace_commit(&out) != 0) {
		err = errno_text("cannot write " + opt.output);
		return -1;
	}
	return 0;
}
