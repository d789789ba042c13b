// The owner of a file descriptor: closes it when the owner goes.
#pragma once

#include <unistd.h>

#include <utility>

struct hostsys_fd {
	int fd = -1;

	hostsys_fd() = default;
	explicit hostsys_fd(int f) : fd(f) {}
	hostsys_fd(const hostsys_fd &) = delete;
	hostsys_fd &operator=(const hostsys_fd &) = delete;
	hostsys_fd(hostsys_fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
	hostsys_fd &operator=(hostsys_fd &&o) noexcept
	{
		if (this != &o)
			reset(std::exchange(o.fd, -1));
		return *this;
	}
	~hostsys_fd() { reset(); }

	int get() const { return fd; }
	explicit operator bool() const { return fd >= 0; }

	// Hands the descriptor over; the owner holds none afterwards.
	int release() { return std::exchange(fd, -1); }

	// Closes the descriptor held (an error of close is lost) and holds f.
	void reset(int f = -1)
	{
		if (fd >= 0)
			::close(fd);
		fd = f;
	}

	// Closes the descriptor held: 0, or -1 with errno when close fails (a
	// write that the kernel could not finish shows up here).
	int close()
	{
		int f = std::exchange(fd, -1);
		return f < 0 || ::close(f) == 0 ? 0 : -1;
	}
};
