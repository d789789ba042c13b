#include "mkbootimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_image.h"
#include "lzma_stream.h"

extern char **environ;

namespace {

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
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno_text(std::string("cannot open ") + what + " " + path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = std::string(what) + " " + path + " is not a regular file";
        close(fd);
        return -1;
    }
    out.clear();
    const size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    if (st.st_size > 0)
        out.reserve(std::min(static_cast<size_t>(st.st_size), want));
    uint8_t buf[1 << 16];
    while (out.size() < want) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno_text(std::string("cannot read ") + what + " " + path);
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return 0;
}

int write_all(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int write_file(const std::string &path, const std::vector<uint8_t> &data, std::string &err)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write_all(fd, data.data(), data.size()) != 0) {
        err = errno_text("cannot write " + path);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

// A scratch directory that removes itself and what it holds.
struct scratch_dir {
    std::string path;
    std::vector<std::string> files;
    ~scratch_dir()
    {
        for (const auto &f : files)
            unlink(f.c_str());
        if (!path.empty())
            rmdir(path.c_str());
    }
    std::string file(const char *name)
    {
        files.push_back(path + "/" + name);
        return files.back();
    }
};

// Runs argv[0] with the arguments as given (no shell); 0 on exit status 0.
int run_program(const std::vector<std::string> &args, std::string &err)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        err = "cannot run " + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            err = errno_text("waiting for " + args[0]);
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        err = "linking the loader failed (" + args[0] + ")";
        return -1;
    }
    return 0;
}

std::string dir_of(const std::string &path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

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
        uint64_t payload_len = uint64_t{payload.size()} + dtb.size();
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
        err = errno_text("cannot create a scratch directory in " + dir_of(templ));
        return -1;
    }
    work.path = tbuf.data();
    const std::string stream_file = work.file("lzma_stream.bin");
    const std::string linked = work.file("loader.elf");
    if (write_file(stream_file, stream, err) != 0)
        return -1;
    std::vector<std::string> args = {opt.ld, "-EB", "-static", "-nostdlib", "-T",
                                     opt.linker_script, "-o", linked};
    args.insert(args.end(), opt.objects.begin(), opt.objects.end());
    args.insert(args.end(), {"-b", "binary", stream_file});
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
    if (*image_end < LOADER_LINK_BASE || *stream_start < LOADER_LINK_BASE || *stream_start > *image_end ||
        image_len != text->size || *stream_start % 4 != 0 ||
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
    std::string out_tmp = opt.output + ".XXXXXX";
    std::vector<char> obuf(out_tmp.begin(), out_tmp.end());
    obuf.push_back('\0');
    int fd = mkstemp(obuf.data());
    if (fd < 0) {
        err = errno_text("cannot create a file in " + dir_of(opt.output));
        return -1;
    }
    out_tmp = obuf.data();
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, image.data(), image.size()) == 0 &&
              fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(out_tmp.c_str(), opt.output.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(out_tmp.c_str());
        errno = saved;
        err = errno_text("cannot write " + opt.output);
        return -1;
    }
    return 0;
}
