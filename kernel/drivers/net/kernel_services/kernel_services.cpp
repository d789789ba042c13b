// Host implementations of the kernel services the switch driver uses.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "kernel.h"
#include "mdio_bus.h"
#include "netdevice.h"
#include "of.h"
#include "skbuff.h"
#include "workqueue.h"

// ---- kernel log ----
static std::vector<kernel_log_line> g_log;
// Null until kernel_log_echo() sets it, which keeps the echo off by default; passing nullptr turns
// it off again.
static FILE *g_log_echo;
// On reaching 8192 lines the oldest 4096 go in one erase, so the cost of shifting the vector is
// paid once per 4096 lines and not on each call.
static constexpr size_t kernel_log_capacity = 8192;

// Formats into a fixed stack buffer, so a message is cut at 511 characters plus the terminator.
// The level is stored beside the text, not in it.
void kernel_log(int level, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	// Like the kernel's ring buffer, the oldest lines make room.
	if (g_log.size() >= kernel_log_capacity)
		g_log.erase(g_log.begin(), g_log.begin() + long(kernel_log_capacity / 2));
	g_log.push_back({ level, buf });
	if (g_log_echo)
		fprintf(g_log_echo, "<%d>%s\n", level, buf);
}

// Hands out the live log, not a copy: the next kernel_log() or kernel_log_clear() can invalidate
// iterators and references into it.
const std::vector<kernel_log_line> &kernel_log_lines()
{
	return g_log;
}
void kernel_log_clear()
{
	g_log.clear();
}
void kernel_log_echo(FILE *f)
{
	g_log_echo = f;
}

// ---- virtual clock ----
static u64 g_now_ns;
static unsigned long g_yields;
static kernel_clock_hook g_clock_hook;
static void *g_clock_arg;

// Time moves before the hook runs, so the hook sees the new time. One delay is one step: msleep(5)
// calls the hook once, with the clock 5,000,000 ns further on.
static void clock_advance(u64 ns)
{
	g_now_ns += ns;
	if (g_clock_hook)
		g_clock_hook(g_clock_arg, g_now_ns);
}

u64 kernel_clock_ns()
{
	return g_now_ns;
}
void udelay(unsigned long us)
{
	clock_advance(u64(us) * 1000);
}
// Needs max_us >= min_us, since the difference is unsigned. For 1000 and 2000 the clock moves by
// 1500 us.
void usleep_range(unsigned long min_us, unsigned long max_us)
{
	// A sleep of at least min_us; the host takes the midpoint.
	clock_advance(u64(min_us + (max_us - min_us) / 2) * 1000);
}
void msleep(unsigned int ms)
{
	clock_advance(u64(ms) * 1000000);
}
// Counts the yield but leaves the clock alone, so a loop that waits for time to pass must also
// call one of the delay functions.
void cond_resched()
{
	g_yields++;
}
unsigned long kernel_yield_count()
{
	return g_yields;
}

void kernel_clock_set_hook(kernel_clock_hook hook, void *arg)
{
	g_clock_hook = hook;
	g_clock_arg = arg;
}

// ---- local interrupts ----
static thread_local bool g_irq_off;

// Returns the former state so that sections can nest: an inner save returns 1, and restoring that
// 1 leaves interrupts off until the outer restore.
irqflags_t local_irq_save_flags()
{
	irqflags_t was = g_irq_off ? 1 : 0;
	g_irq_off = true;
	return was;
}
void local_irq_restore_flags(irqflags_t flags)
{
	g_irq_off = flags != 0;
}
bool irqs_disabled()
{
	return g_irq_off;
}

// ---- mutexes ----
void mutex_lock(struct mutex *lock)
{
	lock->m.lock();
	// Set after the lock is taken and cleared before it is released, so the flag is written by the
	// owner alone.
	lock->held = true;
}
void mutex_unlock(struct mutex *lock)
{
	lock->held = false;
	lock->m.unlock();
}

// ---- capabilities ----
static bool g_net_admin = true;
// CAP_NET_ADMIN is the one capability that can be granted here; other values are refused whatever
// the switch says.
bool capable(int cap)
{
	return cap == CAP_NET_ADMIN && g_net_admin;
}
void kernel_set_net_admin(bool granted)
{
	g_net_admin = granted;
}

// ---- device tree ----
static property *find_prop(device_node *np, const std::string &name)
{
	for (auto &p : np->props)
		if (p.name == name)
			return &p;
	// A missing property is appended empty, so setting a name twice replaces its value and makes
	// no duplicate. The append may move the vector, which invalidates property pointers handed out
	// earlier.
	np->props.push_back({ name, {}, {}, false });
	return &np->props.back();
}

void of_node_set_u32s(device_node *np, const std::string &name, std::vector<u32> cells)
{
	property *p = find_prop(np, name);
	p->cells = std::move(cells);
	// is_string tells the readers which of the two value fields counts; a string set earlier stays
	// in str but is no longer readable through of_property_read_string().
	p->is_string = false;
}
void of_node_set_string(device_node *np, const std::string &name, const std::string &value)
{
	property *p = find_prop(np, name);
	p->str = value;
	p->is_string = true;
}
// Presence is the whole value of a flag. On a property that already exists this changes nothing.
void of_node_set_flag(device_node *np, const std::string &name)
{
	find_prop(np, name);
}

const property *of_find_property(const device_node *np, const char *name)
{
	// A null node reads as one without properties, which lets the readers below accept the result
	// of a failed child lookup.
	if (!np)
		return nullptr;
	for (auto &p : np->props)
		if (p.name == name)
			return &p;
	return nullptr;
}

// Tests presence, not value: a property holding the single cell 0 still yields true.
bool of_property_read_bool(const device_node *np, const char *name)
{
	return of_find_property(np, name) != nullptr;
}

int of_property_read_u32(const device_node *np, const char *name, u32 *out)
{
	const property *p = of_find_property(np, name);
	// On failure *out is left untouched, so a default stored there beforehand survives.
	if (!p || p->is_string || p->cells.empty())
		return -EINVAL;
	*out = p->cells[0];
	return 0;
}

// The returned pointer refers to the string inside the node and goes stale when the property is
// changed or the node is freed.
int of_property_read_string(const device_node *np, const char *name, const char **out)
{
	const property *p = of_find_property(np, name);
	if (!p || !p->is_string)
		return -EINVAL;
	*out = p->str.c_str();
	return 0;
}

bool of_device_is_compatible(const device_node *np, const char *compat)
{
	if (!np)
		return false;
	return std::find(np->compatible.begin(), np->compatible.end(), compat) !=
	       np->compatible.end();
}

device_node *of_get_child_by_name(const device_node *np, const char *name)
{
	if (!np)
		return nullptr;
	for (auto *c : np->children)
		if (c->name == name)
			return c;
	return nullptr;
}

phy_interface_t phy_mode_from_name(const char *name)
{
	static const struct {
		const char *name;
		phy_interface_t mode;
	} modes[] = {
		{ "mii", PHY_INTERFACE_MODE_MII },           { "gmii", PHY_INTERFACE_MODE_GMII },
		{ "rmii", PHY_INTERFACE_MODE_RMII },         { "rgmii", PHY_INTERFACE_MODE_RGMII },
		{ "rgmii-id", PHY_INTERFACE_MODE_RGMII_ID }, { "sgmii", PHY_INTERFACE_MODE_SGMII },
	};
	for (auto &m : modes)
		if (!strcmp(m.name, name))
			return m.mode;
	return PHY_INTERFACE_MODE_NA;
}

phy_interface_t of_get_phy_mode(const device_node *np)
{
	const char *s;
	// Non-zero means missing or not a string, in which case s was not set and must not be read.
	if (of_property_read_string(np, "phy-mode", &s))
		return PHY_INTERFACE_MODE_NA;
	return phy_mode_from_name(s);
}

// ---- MDIO bus ----
int mdiobus_read(struct mii_bus *bus, int addr, int regnum)
{
	// The raw callback expects mdio_lock to be held. A caller that needs several transfers kept
	// together takes the lock itself and uses bus->read and bus->write directly.
	mutex_lock(&bus->mdio_lock);
	int ret = bus->read(bus, addr, regnum);
	mutex_unlock(&bus->mdio_lock);
	return ret;
}

int mdiobus_write(struct mii_bus *bus, int addr, int regnum, u16 val)
{
	mutex_lock(&bus->mdio_lock);
	int ret = bus->write(bus, addr, regnum, val);
	mutex_unlock(&bus->mdio_lock);
	return ret;
}

bool mdio_driver_matches(const struct mdio_driver *drv, const struct mdio_device *mdiodev)
{
	// A driver with no list at all matches nothing, just like one with an empty list.
	for (const char *const *c = drv->compatibles; c && *c; c++)
		if (of_device_is_compatible(mdiodev->of_node, *c))
			return true;
	return false;
}

// ---- socket buffers ----
static unsigned g_skb_fail;
// Raised in alloc_skb_frame() and lowered in kfree_skb(); pskb_expand_head() swaps storage within
// one buffer and leaves it as it is.
static long g_skb_live;

// Uses up one planned failure per attempt, whether from alloc_skb_frame() or pskb_expand_head().
// After skb_fail_next_allocs(2) two attempts fail and the third succeeds.
static bool skb_alloc_allowed()
{
	if (g_skb_fail) {
		g_skb_fail--;
		return false;
	}
	return true;
}

void skb_fail_next_allocs(unsigned n)
{
	g_skb_fail = n;
}
long skb_live_count()
{
	return g_skb_live;
}

sk_buff *alloc_skb_frame(const u8 *frame, size_t len, size_t headroom)
{
	if (!skb_alloc_allowed())
		return nullptr;
	auto *skb = new sk_buff;
	skb->buf.assign(headroom + len, 0);
	// The guard allows a null frame with length 0.
	if (len)
		memcpy(skb->buf.data() + headroom, frame, len);
	skb->data_off = headroom;
	skb->len = len;
	g_skb_live++;
	return skb;
}

void kfree_skb(sk_buff *skb)
{
	if (!skb)
		return;
	g_skb_live--;
	delete skb;
}

size_t skb_headroom(const sk_buff *skb)
{
	return skb->data_off;
}

// Moves the start back without clearing anything, so the exposed bytes hold old data until the
// caller writes them.
u8 *skb_push(sk_buff *skb, size_t n)
{
	// A push past the head is a kernel bug; the caller checks head-room.
	if (n > skb->data_off)
		return nullptr;
	skb->data_off -= n;
	skb->len += n;
	return skb->data();
}

u8 *skb_pull(sk_buff *skb, size_t n)
{
	if (n > skb->len)
		return nullptr;
	skb->data_off += n;
	skb->len -= n;
	return skb->data();
}

int pskb_expand_head(sk_buff *skb, size_t nhead, size_t ntail, gfp_t)
{
	if (!skb_alloc_allowed())
		return -ENOMEM;
	std::vector<u8> nb(skb->buf.size() + nhead + ntail, 0);
	std::copy(skb->buf.begin(), skb->buf.end(), nb.begin() + nhead);
	skb->buf.swap(nb);
	// The old contents moved up by nhead, so the offset must follow: with data_off 0 and nhead 2
	// the frame now starts at 2. Pointers taken from data() before the call are stale.
	skb->data_off += nhead;
	return 0;
}

// ---- network device paths ----
u16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	// The hook must run first, as it may strip a header and so shift the type field.
	if (dev->eth_mangle_rx)
		dev->eth_mangle_rx(dev, skb);
	// Measured after the hook: 14 bytes are two 6-byte addresses and the 2-byte type.
	if (skb->len < 14)
		return 0;
	// The type is big-endian on the wire: bytes 0x81, 0x00 give 0x8100.
	return u16(skb->data()[12] << 8 | skb->data()[13]);
}

// Continue with the returned pointer, as the hook may have freed the buffer passed in.
struct sk_buff *dev_xmit_prepare(struct sk_buff *skb, struct net_device *dev)
{
	if (dev->eth_mangle_tx)
		return dev->eth_mangle_tx(dev, skb);
	return skb;
}

// ---- delayed work ----
struct workqueue_struct {
	// Borrowed pointers: cancel a work before the record that contains it is freed.
	std::vector<delayed_work *> items;
};
static workqueue_struct g_system_wq;
struct workqueue_struct *system_wq = &g_system_wq;

// For work that is not queued: it clears pending without taking the item off a queue.
void INIT_DELAYED_WORK(struct delayed_work *dw, work_func_t func)
{
	dw->work.func = func;
	dw->pending = false;
	dw->due_ns = 0;
}

bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dw, unsigned long delay)
{
	if (dw->pending)
		return false;
	dw->pending = true;
	// One jiffy is 1,000,000 ns at HZ 1000, so a delay of 2000 is due 2 s from now.
	dw->due_ns = kernel_clock_ns() + u64(delay) * (1000000000ull / HZ);
	wq->items.push_back(dw);
	return true;
}

bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay)
{
	return queue_delayed_work(system_wq, dw, delay);
}

bool cancel_delayed_work_sync(struct delayed_work *dw)
{
	auto &v = system_wq->items;
	bool was = dw->pending;
	v.erase(std::remove(v.begin(), v.end(), dw), v.end());
	dw->pending = false;
	return was;
}

bool delayed_work_pending(const struct delayed_work *dw)
{
	return dw->pending;
}

int workqueue_run_due()
{
	// Only what is due now runs; work that queues itself again waits for
	// its next turn.
	u64 now = kernel_clock_ns();
	// A separate list, because callbacks may queue work and so grow the vector that would
	// otherwise be iterated.
	std::vector<delayed_work *> due;
	auto &v = system_wq->items;
	for (auto *dw : v)
		if (dw->due_ns <= now)
			due.push_back(dw);
	for (auto *dw : due) {
		v.erase(std::remove(v.begin(), v.end(), dw), v.end());
		// Cleared before the callbacks run; otherwise queue_delayed_work() would refuse a work
		// that queues itself again.
		dw->pending = false;
	}
	for (auto *dw : due)
		dw->work.func(&dw->work);
	return int(due.size());
}
