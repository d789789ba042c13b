// Register access and apply cost on the simulated chip. Besides host time,
// each benchmark reports the bus work per operation: MDIO transfers, page
// selections and switch register accesses, and the virtual bus time spent in
// the 5 us page-select waits.
#include <benchmark/benchmark.h>

#include <string>

#include "swsim_script.h"

namespace
{

struct bench_switch {
	swsim_ctx ctx;
	ar8xxx_priv *priv = nullptr;
	explicit bench_switch(const char *chip)
	{
		swsim_options o;
		o.chip = chip;
		std::string out;
		if (swsim_setup(&ctx, o, &out) == 0)
			priv = swdev_to_ar8xxx(ctx.swdev);
	}
	~bench_switch() { swsim_teardown(&ctx); }
	void clear() { ar8xxx_sim_clear_trace(&ctx.sim); }
};

void report(benchmark::State &state, bench_switch &sw, u64 ns0)
{
	double n = double(state.iterations());
	state.counters["mdio_per_op"] = double(sw.ctx.sim.mdio_log.size()) / n;
	state.counters["pages_per_op"] = double(sw.ctx.sim.page_selects) / n;
	state.counters["regs_per_op"] = double(sw.ctx.sim.trace.size()) / n;
	state.counters["bus_us_per_op"] = double(kernel_clock_ns() - ns0) / 1000.0 / n;
}

void BM_reg_read(benchmark::State &state)
{
	bench_switch sw("ar8216");
	sw.clear();
	u64 t0 = kernel_clock_ns();
	for (auto _ : state)
		benchmark::DoNotOptimize(ar8xxx_reg_read(sw.priv, 0x104));
	report(state, sw, t0);
}
BENCHMARK(BM_reg_read);

void BM_reg_write(benchmark::State &state)
{
	bench_switch sw("ar8327");
	sw.clear();
	u64 t0 = kernel_clock_ns();
	u32 v = 0;
	for (auto _ : state)
		ar8xxx_reg_write(sw.priv, 0x660, v++);
	report(state, sw, t0);
}
BENCHMARK(BM_reg_write);

void BM_reg_rmw(benchmark::State &state)
{
	bench_switch sw("ar8216");
	sw.clear();
	u64 t0 = kernel_clock_ns();
	for (auto _ : state)
		benchmark::DoNotOptimize(ar8xxx_reg_rmw(sw.priv, 0x104, 0x6b87, 0x4004));
	report(state, sw, t0);
}
BENCHMARK(BM_reg_rmw);

// Apply on a 4,096-entry chip with N non-empty VLANs: the walk is in
// memory; hardware table operations follow only the used entries.
void BM_apply_ar8327(benchmark::State &state)
{
	bench_switch sw("ar8327");
	sw.priv->vlan_enabled = true;
	for (int i = 0; i < state.range(0); i++) {
		int idx = 1 + i * 4095 / int(state.range(0) ? state.range(0) : 1);
		sw.priv->vlan_members[idx] = u8(0x41 | (1u << (1 + i % 5)));
	}
	sw.clear();
	u64 t0 = kernel_clock_ns();
	for (auto _ : state)
		benchmark::DoNotOptimize(sw.ctx.swdev->ops->apply_config(sw.ctx.swdev));
	report(state, sw, t0);
}
BENCHMARK(BM_apply_ar8327)->Arg(0)->Arg(1)->Arg(16)->Arg(128);

void BM_apply_ar8216(benchmark::State &state)
{
	bench_switch sw("ar8216");
	sw.priv->vlan_enabled = true;
	sw.priv->vlan_members[1] = 0x07;
	sw.priv->vlan_members[2] = 0x09;
	sw.priv->tagged_ports = 1;
	sw.clear();
	u64 t0 = kernel_clock_ns();
	for (auto _ : state)
		benchmark::DoNotOptimize(sw.ctx.swdev->ops->apply_config(sw.ctx.swdev));
	report(state, sw, t0);
}
BENCHMARK(BM_apply_ar8216);

} // namespace

BENCHMARK_MAIN();
