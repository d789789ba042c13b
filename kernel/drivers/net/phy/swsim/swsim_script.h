// swsim: a simulated switch chip driven through the driver and the switch
// configuration framework by a script of commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ar8216.h"
#include "ar8xxx_sim.h"

struct swsim_options {
	std::string chip;
	bool phy4_mii = false;
	bool have_mib_poll_interval = false;
	u32 mib_poll_interval = 0;
	std::string phy_mode = "gmii";
	std::vector<std::pair<u32, u32>> initvals;
	bool trace = false;
};

// Parses the command line into opts; on failure returns -1 with a message.
int swsim_parse_args(int argc, char **argv, swsim_options *opts, std::string *script,
                     std::string *err);
// "0x7c=0x7e,0x94=0x4e" into pairs; -EINVAL on bad syntax.
int swsim_parse_initvals(std::string_view text, std::vector<std::pair<u32, u32>> *out);
extern const char swsim_usage[];

// One parsed script line.
enum swsim_cmd_kind {
	SWSIM_NONE, // blank or comment
	SWSIM_ATTR, // [port N|vlan N] set|get ATTR [VALUE]
	SWSIM_FRAME_TX,
	SWSIM_FRAME_RX,
	SWSIM_REGS,
};

struct swsim_cmd {
	int kind = SWSIM_NONE;
	int scope = SWITCH_SCOPE_GLOBAL;
	u32 index = 0;
	bool set = false;
	std::string attr;
	bool have_value = false;
	std::string value;
	std::vector<u8> frame;
};

// 0 or -EINVAL for a line that is not a command.
int swsim_parse_line(std::string_view line, swsim_cmd *cmd);
// "0t 1 2" into a member list; -EINVAL on a bad entry.
int swsim_parse_ports(std::string_view text, std::vector<switch_port> *out);
// Whole-string integer (decimal, 0x hex, 0 octal, sign allowed); -EINVAL otherwise.
int swsim_parse_int(std::string_view text, long long min, long long max, long long *out);

// A probed switch on a simulated chip.
struct swsim_ctx {
	swsim_options opts;
	ar8xxx_sim sim;
	device_node node;
	device_node mdio_child;
	net_device netdev;
	phy_device phydev{};
	mdio_device mdiodev{};
	bool phy_path = false;
	bool probed = false;
	switch_device *swdev = nullptr;
};

// Builds the simulated chip and probes it; 0 or a negative error. The
// output collects the trace of the probe when tracing.
int swsim_setup(swsim_ctx *ctx, const swsim_options &opts, std::string *out);
// Runs one script line, appending its output (trace lines first); 0 or the
// negative error the command failed with (the caller prints it).
int swsim_run_line(swsim_ctx *ctx, std::string_view line, std::string *out);
void swsim_teardown(swsim_ctx *ctx);
