// The loaders print warnings by the thousand on fuzz input: standard
// error goes to /dev/null, while the sanitizers keep reporting on the
// original standard error.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

inline void fuzz_quiet_warnings()
{
	int saved = dup(2);
	if (saved >= 0 && __sanitizer_set_report_fd)
		__sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved)));
	int fd = open("/dev/null", O_WRONLY);
	if (fd >= 0) {
		dup2(fd, 2);
		close(fd);
	}
}
