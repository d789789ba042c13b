/*
 * Checks a file on disk against an expected size and digest, and leaves signature checking to an
 * external program. The file digests are streamed through OpenSSL's EVP interface and come back as
 * lowercase hex, or as an empty string when the file can't be opened or read. pkg_verify_file does
 * the cheap size test before it reads the content, and puts the reason for a failure in why.
 */
#include "pkg_verify.h"

#include <hostsys/run.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::string hex_of(const unsigned char *d, unsigned n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	s.reserve(n * 2);
	for (unsigned i = 0; i < n; i++) {
		// High nibble first: byte 0x3f gives "3f".
		s += digits[d[i] >> 4];
		s += digits[d[i] & 15];
	}
	return s;
}

std::string file_digest(const char *path, const EVP_MD *md)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return {};
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	if (!ctx || !EVP_DigestInit_ex(ctx, md, nullptr)) {
		// Freeing a null context is a no-op, so one branch serves both failures.
		EVP_MD_CTX_free(ctx);
		close(fd);
		return {};
	}
	unsigned char buf[65536];
	bool ok = true;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			ok = false;
			break;
		}
		if (n == 0)
			break;
		EVP_DigestUpdate(ctx, buf, (size_t)n);
	}
	close(fd);
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned len = 0;
	// Runs after a read error too; ok then keeps the digest of a partial read from being returned.
	EVP_DigestFinal_ex(ctx, out, &len);
	EVP_MD_CTX_free(ctx);
	return ok ? hex_of(out, len) : std::string();
}

// Ignores the case of A to F, so "AB" matches "ab". Lengths must agree, so the empty digest of an
// unreadable file can't match a non-empty expected one.
bool same_hex(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'F')
			x = (char)(x - 'A' + 'a');
		if (y >= 'A' && y <= 'F')
			y = (char)(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return true;
}

} // namespace

std::string pkg_file_sha256(const char *path)
{
	return file_digest(path, EVP_sha256());
}

std::string pkg_file_md5(const char *path)
{
	return file_digest(path, EVP_md5());
}

std::string pkg_buf_md5(const void *buf, size_t len)
{
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned n = 0;
	EVP_Digest(buf, len, out, &n, EVP_md5(), nullptr);
	return hex_of(out, n);
}

int pkg_verify_file(const char *path, unsigned long long size, const std::string &sha256,
                    const std::string &md5, std::string *why)
{
	struct stat st;
	if (stat(path, &st) < 0) {
		*why = std::string("cannot stat: ") + strerror(errno);
		return -1;
	}
	// A size of 0 skips this test.
	if (size && (unsigned long long)st.st_size != size) {
		*why = "size mismatch: expected " + std::to_string(size) + ", got " +
		       std::to_string((unsigned long long)st.st_size);
		return -1;
	}
	// MD5 is consulted only when no SHA-256 is given.
	if (!sha256.empty()) {
		std::string got = pkg_file_sha256(path);
		if (!same_hex(got, sha256)) {
			*why = "SHA256 mismatch: expected " + sha256 + ", got " + got;
			return -1;
		}
	} else if (!md5.empty()) {
		std::string got = pkg_file_md5(path);
		if (!same_hex(got, md5)) {
			*why = "MD5 mismatch: expected " + md5 + ", got " + got;
			return -1;
		}
	}
	return 0;
}

int pkg_verify_signature(const char *program, const char *file, const char *sigfile)
{
	if (!program || !*program)
		return -1;
	const std::string argv[] = { program, "verify", file, sigfile };
	hostsys_run_opts o;
	o.null_stdin = true;
	o.null_stdout = true;
	int status = 0;
	if (hostsys_run(argv, o, &status) < 0)
		return -1;
	// A program killed by a signal has no exit status and counts as a failure.
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}
