// Host stand-in for the kernel services the switch driver uses: error
// numbers, the kernel log with levels, delays on a virtual clock, yielding,
// local interrupt disabling, mutexes and the administrator capability.
//
// Delays never block: they advance a virtual clock that the simulated
// hardware and the delayed-work queue follow, so sequences with long
// sleeps run instantly and deterministically on the host.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;

#define BIT(n) (1u << (n))

// Kernel error numbers: the host C library defines the same values as the
// Linux ABI, so its macros serve as the kernel's.
static_assert(EPERM == 1 && ENOENT == 2 && ENOMEM == 12 && ENODEV == 19 && EINVAL == 22 &&
                      EOPNOTSUPP == 95 && ETIMEDOUT == 110,
              "kernel error numbers");

#define container_of(ptr, type, member)                                                            \
	reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member))

// ---- kernel log ----
enum {
	LOGLEVEL_EMERG = 0,
	LOGLEVEL_ALERT = 1,
	LOGLEVEL_CRIT = 2,
	LOGLEVEL_ERR = 3,
	LOGLEVEL_WARNING = 4,
	LOGLEVEL_NOTICE = 5,
	LOGLEVEL_INFO = 6,
	LOGLEVEL_DEBUG = 7,
};

struct kernel_log_line {
	int level;
	std::string text;
};

void kernel_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define pr_err(...)   kernel_log(LOGLEVEL_ERR, __VA_ARGS__)
#define pr_warn(...)  kernel_log(LOGLEVEL_WARNING, __VA_ARGS__)
#define pr_info(...)  kernel_log(LOGLEVEL_INFO, __VA_ARGS__)
#define pr_debug(...) kernel_log(LOGLEVEL_DEBUG, __VA_ARGS__)

// Every line logged since the last kernel_log_clear(), in order.
const std::vector<kernel_log_line> &kernel_log_lines();
void kernel_log_clear();
// When set, each line is also written to the stream as "<level>text\n".
void kernel_log_echo(FILE *f);

// ---- virtual clock, delays, yielding ----
u64 kernel_clock_ns();
void udelay(unsigned long us); // busy wait
void usleep_range(unsigned long min_us, unsigned long max_us);
void msleep(unsigned int ms);
void cond_resched(); // yield the processor
unsigned long kernel_yield_count();

// Called whenever the virtual clock moves (hardware models hook in here).
using kernel_clock_hook = void (*)(void *arg, u64 now_ns);
void kernel_clock_set_hook(kernel_clock_hook hook, void *arg);

// ---- local interrupts ----
using irqflags_t = unsigned long;
irqflags_t local_irq_save_flags();
void local_irq_restore_flags(irqflags_t flags);
#define local_irq_save(flags)    ((flags) = local_irq_save_flags())
#define local_irq_restore(flags) local_irq_restore_flags(flags)
bool irqs_disabled();

// ---- mutexes ----
struct mutex {
	std::mutex m;
	bool held = false;
};
inline void mutex_init(struct mutex *) {}
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
inline bool mutex_is_locked(const struct mutex *lock)
{
	return lock->held;
}

// ---- capabilities ----
enum { CAP_NET_ADMIN = 12 };
bool capable(int cap);
// The host has no credentials: tests and tools decide what the caller holds.
void kernel_set_net_admin(bool granted);
