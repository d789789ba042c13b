// Host stand-in for delayed work on the system work queue. Work becomes due
// on the virtual clock; workqueue_run_due() runs what is due.
#pragma once

#include "kernel.h"

struct work_struct;
using work_func_t = void (*)(struct work_struct *work);

struct work_struct {
	work_func_t func = nullptr;
};

struct delayed_work {
	struct work_struct work;
	bool pending = false;
	u64 due_ns = 0;
};

struct workqueue_struct;
extern struct workqueue_struct *system_wq;

#define HZ 1000
inline unsigned long msecs_to_jiffies(unsigned int ms)
{
	return ms * (HZ / 1000);
}

void INIT_DELAYED_WORK(struct delayed_work *dw, work_func_t func);
// true when queued, false when it was already pending.
bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dw, unsigned long delay);
bool schedule_delayed_work(struct delayed_work *dw, unsigned long delay);
// Removes the work from the queue; true when it was pending.
bool cancel_delayed_work_sync(struct delayed_work *dw);
bool delayed_work_pending(const struct delayed_work *dw);
// Runs every work item due at the current virtual time; returns how many ran.
int workqueue_run_due();

#define to_delayed_work(w) container_of(w, struct delayed_work, work)
