// swsim command parsing and execution.
#include "swsim_script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char swsim_usage[] =
        "usage: swsim --chip NAME [--phy4-mii] [--mib-poll-interval MS] [--phy-mode MODE]\n"
        "             [--initvals REG=VAL,...] [--trace] [SCRIPT]\n"
        "  Probes the switch driver on a simulated chip, runs its start sequence,\n"
        "  then runs the script (SCRIPT, or standard input when SCRIPT is absent or -).\n"
        "  --chip NAME        ar8216 ar8236 ar8229 ar8316 ar7240 ar8327 ar8337\n"
        "                     (ar8216, ar8316, ar8337 are found through the PHY path,\n"
        "                     the others through their device-tree compatibles)\n"
        "  --phy4-mii         set qca,phy4-mii-enable: port 4's PHY faces the host\n"
        "                     (device-tree chips only)\n"
        "  --mib-poll-interval MS  set qca,mib-poll-interval: MIB counters are\n"
        "                     read every MS milliseconds (0 turns polling off)\n"
        "  --phy-mode MODE    the CPU port's interface: mii gmii rmii rgmii rgmii-id\n"
        "                     sgmii (default gmii); ar8229 takes gmii or mii, ar8316\n"
        "                     gmii, mii, rgmii or rgmii-id; ar8337 with rgmii-id sets\n"
        "                     the PHY's clock delays; the others ignore it\n"
        "  --initvals REG=VAL,...  set qca,ar8327-initvals: register values that\n"
        "                     ar8327 and ar8337 write at start (REG a multiple of 4\n"
        "                     up to 0x3fffc)\n"
        "  --trace            print every register access: R|W|M 0xREG 0xVALUE\n"
        "  -h, --help         this text\n"
        "  script lines:\n"
        "    set ATTR [VALUE] | get ATTR\n"
        "    port N set|get ATTR [VALUE]\n"
        "    vlan N set|get ATTR [VALUE]\n"
        "    frame tx|rx HEX\n"
        "    regs\n"
        "exit status: 0 every line succeeded, 1 the probe failed, the script could\n"
        "  not be read or a line failed, 2 usage error.\n";

namespace
{

// The compatible field also picks the probe route: swsim_setup goes through the PHY driver when it
// is null and through the MDIO driver otherwise.
struct chip_entry {
	const char *name;
	u16 chip_id;            // what register 0 holds
	const char *compatible; // device-tree path; nullptr: found by version
};

// ar8229 and ar7240 both hold 0x0000 in register 0, so their compatible strings are what tells
// them apart here.
constexpr chip_entry chips[] = {
	{ "ar8216", 0x0101, nullptr },        { "ar8236", 0x0301, "qca,ar8236" },
	{ "ar8229", 0x0000, "qca,ar8229" },   { "ar8316", 0x1001, nullptr },
	{ "ar7240", 0x0000, "qca,ar7240sw" }, { "ar8327", 0x1202, "qca,ar8327" },
	{ "ar8337", 0x1302, nullptr },
};

const chip_entry *find_chip(std::string_view name)
{
	for (auto &c : chips)
		if (name == c.name)
			return &c;
	return nullptr;
}

std::string_view trim(std::string_view s)
{
	// The cast matters because isspace has undefined behaviour for negative values, which a plain
	// char can hold for non-ASCII input.
	while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
		s.remove_prefix(1);
	while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
		s.remove_suffix(1);
	return s;
}

// Splits off the next whitespace-separated word.
std::string_view next_word(std::string_view *s)
{
	*s = trim(*s);
	size_t n = 0;
	while (n < s->size() && !isspace(static_cast<unsigned char>((*s)[n])))
		n++;
	// At the end of the text n is 0 and the word is empty, which callers use as the end marker.
	std::string_view w = s->substr(0, n);
	s->remove_prefix(n);
	return w;
}

int hexval(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = char(tolower(static_cast<unsigned char>(c)));
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Pairs hex digits into bytes, with hi holding the first digit of an unfinished pair or -1. Spaces
// may separate bytes but not split one: "0a ff" gives two bytes, "0 aff" is rejected.
int parse_hex_frame(std::string_view text, std::vector<u8> *out)
{
	out->clear();
	int hi = -1;
	for (char c : text) {
		if (isspace(static_cast<unsigned char>(c))) {
			if (hi >= 0)
				return -EINVAL; // a byte split by a space
			continue;
		}
		int v = hexval(c);
		if (v < 0)
			return -EINVAL;
		if (hi < 0) {
			hi = v;
		} else {
			// For "a5", hi is 10 and v is 5, so 10 << 4 | 5 gives 0xa5.
			out->push_back(u8(hi << 4 | v));
			hi = -1;
		}
	}
	// A digit left over means an odd count; a frame without bytes is refused as well.
	if (hi >= 0 || out->empty())
		return -EINVAL;
	return 0;
}

} // namespace

int swsim_parse_int(std::string_view text, long long min, long long max, long long *out)
{
	text = trim(text);
	// Empty text has to be refused here, because strtoll would return 0 for it with end at the
	// terminator, which looks like a valid zero.
	if (text.empty() || text.size() > 32)
		return -EINVAL;
	// A string_view need not end in a NUL, and strtoll needs one, hence the copy.
	std::string s(text);
	char *end;
	// strtoll sets errno on overflow but does not clear it on success, so an older error would
	// otherwise be taken for an overflow.
	errno = 0;
	long long v = strtoll(s.c_str(), &end, 0);
	// A non-NUL at end means trailing characters, as in "12x". The bounds are inclusive, and out
	// is left untouched on failure.
	if (errno || *end || v < min || v > max)
		return -EINVAL;
	*out = v;
	return 0;
}

// "0t 1 2" becomes {0, 4}, {1, 0}, {2, 0}. Empty text succeeds with an empty list. After an error,
// out may still hold the entries read before the bad one.
int swsim_parse_ports(std::string_view text, std::vector<switch_port> *out)
{
	out->clear();
	for (;;) {
		std::string_view w = next_word(&text);
		if (w.empty())
			break;
		u32 flags = 0;
		if (w.back() == 't') {
			flags = SWITCH_PORT_FLAG_TAGGED;
			w.remove_suffix(1);
		}
		// The word was a lone "t", with no port number in front of it.
		if (w.empty())
			return -EINVAL;
		// Keeps out signs and the 0x prefix that swsim_parse_int accepts. A leading zero still
		// means octal there, so "010" is port 8 and "08" fails.
		for (char c : w)
			if (!isdigit(static_cast<unsigned char>(c)))
				return -EINVAL;
		long long id;
		if (swsim_parse_int(w, 0, 0xffffffffll, &id))
			return -EINVAL;
		out->push_back({ u32(id), flags });
	}
	return 0;
}

// Starts from a fresh swsim_cmd, so nothing carries over from the previous line. Blank lines and #
// comments return 0 with kind left at SWSIM_NONE, and callers must check for that before using
// other fields.
int swsim_parse_line(std::string_view line, swsim_cmd *cmd)
{
	*cmd = swsim_cmd{};
	std::string_view rest = trim(line);
	if (rest.empty() || rest.front() == '#')
		return 0;

	std::string_view w = next_word(&rest);
	if (w == "regs") {
		if (!trim(rest).empty())
			return -EINVAL;
		cmd->kind = SWSIM_REGS;
		return 0;
	}
	if (w == "frame") {
		std::string_view dir = next_word(&rest);
		if (dir == "tx")
			cmd->kind = SWSIM_FRAME_TX;
		else if (dir == "rx")
			cmd->kind = SWSIM_FRAME_RX;
		else
			return -EINVAL;
		// An empty or malformed HEX part fails here, after kind has been set, so cmd means nothing
		// unless the return value is 0.
		return parse_hex_frame(trim(rest), &cmd->frame);
	}

	cmd->kind = SWSIM_ATTR;
	if (w == "port" || w == "vlan") {
		cmd->scope = w == "port" ? SWITCH_SCOPE_PORT : SWITCH_SCOPE_VLAN;
		long long n;
		// A missing number arrives as an empty word, which swsim_parse_int rejects.
		if (swsim_parse_int(next_word(&rest), 0, 0xffffffffll, &n))
			return -EINVAL;
		cmd->index = u32(n);
		// Moves on to the verb; without a port or vlan prefix, w already holds it.
		w = next_word(&rest);
	}
	if (w == "set")
		cmd->set = true;
	else if (w != "get")
		return -EINVAL;

	std::string_view attr = next_word(&rest);
	if (attr.empty())
		return -EINVAL;
	cmd->attr = std::string(attr);

	std::string_view value = trim(rest);
	if (!cmd->set) {
		if (!value.empty())
			return -EINVAL;
		return 0;
	}
	// Strips one pair of outer quotes, so "a b" in quotes yields a b. The size test stops a single
	// quote character from counting as both ends; it falls to the next branch and is rejected.
	if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
		value = value.substr(1, value.size() - 2);
	else if (!value.empty() && (value.front() == '"' || value.back() == '"'))
		return -EINVAL;
	// A quoted empty string leaves value empty while the raw text is still two characters long, so
	// it counts as a given value. A bare "set ATTR" leaves have_value false.
	if (!value.empty() || trim(rest).size() >= 2) {
		cmd->have_value = true;
		cmd->value = std::string(value);
	}
	return 0;
}

int swsim_parse_initvals(std::string_view text, std::vector<std::pair<u32, u32>> *out)
{
	out->clear();
	while (!text.empty()) {
		size_t comma = text.find(',');
		// With no comma left, comma is npos and substr takes the whole remainder as the last item.
		std::string_view item = text.substr(0, comma);
		size_t eq = item.find('=');
		if (eq == std::string_view::npos)
			return -EINVAL;
		long long reg, val;
		// The register must be a multiple of 4, so 0x7c passes and 0x7e is refused. Spaces around
		// either number are tolerated because swsim_parse_int trims them.
		if (swsim_parse_int(item.substr(0, eq), 0, 0x3fffc, &reg) ||
		    swsim_parse_int(item.substr(eq + 1), 0, 0xffffffffll, &val) || (reg & 3))
			return -EINVAL;
		out->push_back({ u32(reg), u32(val) });
		if (comma == std::string_view::npos)
			break;
		text.remove_prefix(comma + 1);
		// Text that ends in a comma is an error, although wholly empty text is accepted as an
		// empty list.
		if (text.empty())
			return -EINVAL;
	}
	return 0;
}

// Returns -1 for help as well as for errors; for help err is empty, so each new failure path has
// to set a message.
int swsim_parse_args(int argc, char **argv, swsim_options *opts, std::string *script,
                     std::string *err)
{
	script->clear();
	// Takes i by reference and steps it past the value, so the loop does not read that value as an
	// option. A value that starts with a dash is therefore accepted.
	auto need = [&](int &i, const char *opt) -> const char * {
		if (i + 1 >= argc) {
			*err = std::string("option ") + opt + " needs a value";
			return nullptr;
		}
		return argv[++i];
	};
	for (int i = 1; i < argc; i++) {
		std::string_view a = argv[i];
		if (a == "--chip") {
			const char *v = need(i, "--chip");
			if (!v)
				return -1;
			opts->chip = v;
		} else if (a == "--phy4-mii") {
			opts->phy4_mii = true;
		} else if (a == "--mib-poll-interval") {
			const char *v = need(i, "--mib-poll-interval");
			long long ms;
			if (!v)
				return -1;
			if (swsim_parse_int(v, 0, 0x7fffffff, &ms)) {
				*err = std::string("bad --mib-poll-interval: ") + v;
				return -1;
			}
			opts->have_mib_poll_interval = true;
			opts->mib_poll_interval = u32(ms);
		} else if (a == "--phy-mode") {
			const char *v = need(i, "--phy-mode");
			if (!v)
				return -1;
			// Checked now but stored as a name, since swsim_setup needs the text for the device
			// tree and the enum for the PHY.
			if (phy_mode_from_name(v) == PHY_INTERFACE_MODE_NA) {
				*err = std::string("unknown phy mode ") + v +
				       " (mii gmii rmii rgmii rgmii-id sgmii)";
				return -1;
			}
			opts->phy_mode = v;
		} else if (a == "--initvals") {
			const char *v = need(i, "--initvals");
			if (!v)
				return -1;
			if (swsim_parse_initvals(v, &opts->initvals)) {
				*err = std::string("bad --initvals: ") + v;
				return -1;
			}
		} else if (a == "--trace") {
			opts->trace = true;
		} else if (a == "-h" || a == "--help") {
			*err = "";
			return -1;
		} else if (!a.empty() && a[0] == '-' && a != "-") {
			*err = "unknown option " + std::string(a);
			return -1;
		} else if (script->empty()) {
			*script = std::string(a);
		} else {
			*err = "more than one script given: " + std::string(a);
			return -1;
		}
	}
	// Chip checks wait until all arguments are read, so --phy4-mii may come before --chip.
	if (opts->chip.empty()) {
		*err = "missing --chip";
		return -1;
	}
	const chip_entry *c = find_chip(opts->chip);
	if (!c) {
		*err = "unknown chip " + opts->chip;
		return -1;
	}
	// swsim_setup sets this flag only on the device-tree route, so on the PHY route it would be
	// silently ignored.
	if (opts->phy4_mii && !c->compatible) {
		*err = "--phy4-mii needs a chip probed through the device tree (ar7240, ar8229, "
		       "ar8236, ar8327)";
		return -1;
	}
	return 0;
}

// ---- execution ----

static void flush_trace(swsim_ctx *ctx, std::string *out)
{
	if (ctx->opts.trace)
		for (auto &a : ctx->sim.trace) {
			*out += ar8xxx_sim_format(a);
			*out += '\n';
		}
	// Cleared even when tracing is off, so the logs do not grow over a long script and each flush
	// covers just the accesses since the last one.
	ctx->sim.trace.clear();
	ctx->sim.mdio_log.clear();
}

// Describes the hardware first, then matches and probes the driver. The PHY and MDIO devices get
// pointers into ctx, so ctx must stay at the same address until teardown.
int swsim_setup(swsim_ctx *ctx, const swsim_options &opts, std::string *out)
{
	const chip_entry *c = find_chip(opts.chip);
	if (!c)
		return -EINVAL;
	ctx->opts = opts;
	ar8xxx_sim_init(&ctx->sim, c->chip_id, "mdio-bus.0");
	// Reset before children are added, so setting up the same ctx again does not collect a second
	// child.
	ctx->node = device_node{};
	ctx->node.name = "switch0";
	ctx->mdio_child = device_node{};
	ctx->mdio_child.name = "mdio-bus";
	ctx->node.children.push_back(&ctx->mdio_child);
	if (opts.have_mib_poll_interval)
		of_node_set_u32s(&ctx->node, "qca,mib-poll-interval", { opts.mib_poll_interval });
	// Flattens the pairs into alternating register and value cells: 0x7c=0x7e,0x94=0x4e becomes
	// four cells, 0x7c, 0x7e, 0x94, 0x4e.
	if (!opts.initvals.empty()) {
		std::vector<u32> cells;
		for (auto &p : opts.initvals) {
			cells.push_back(p.first);
			cells.push_back(p.second);
		}
		of_node_set_u32s(&ctx->node, "qca,ar8327-initvals", cells);
	}
	ctx->netdev = net_device{};
	ctx->netdev.name = "eth0";
	ctx->phy_path = c->compatible == nullptr;

	int ret;
	if (ctx->phy_path) {
		ctx->phydev = phy_device{};
		ctx->phydev.bus = &ctx->sim.bus;
		ctx->phydev.mdio_addr = 0;
		ctx->phydev.phy_id = AR8XXX_PHY_ID;
		ctx->phydev.interface = phy_mode_from_name(opts.phy_mode.c_str());
		ctx->phydev.attached_dev = &ctx->netdev;
		ctx->phydev.of_node = &ctx->node;
		const phy_driver *drv = &ar8xxx_phy_driver;
		// Probe is called only after a match; a mismatch ends in -ENODEV with nothing to remove.
		ret = phy_driver_matches(drv, &ctx->phydev) ? drv->probe(&ctx->phydev) : -ENODEV;
		if (!ret) {
			// Set before config_init, so that if config_init fails the teardown below still calls
			// the driver's remove.
			ctx->probed = true;
			ret = drv->config_init(&ctx->phydev);
		}
		// swdev points at the dev member inside the driver's private data, so it must not be used
		// once the driver has been removed.
		if (ctx->phydev.priv)
			ctx->swdev = &static_cast<ar8xxx_priv *>(ctx->phydev.priv)->dev;
	} else {
		ctx->node.compatible = { c->compatible };
		of_node_set_string(&ctx->node, "phy-mode", opts.phy_mode);
		if (opts.phy4_mii)
			of_node_set_flag(&ctx->node, "qca,phy4-mii-enable");
		ctx->mdiodev = mdio_device{};
		ctx->mdiodev.bus = &ctx->sim.bus;
		ctx->mdiodev.addr = 0x1f;
		ctx->mdiodev.of_node = &ctx->node;
		const mdio_driver *drv = &ar8xxx_mdio_driver;
		// This route has no separate config_init call; a successful probe is enough for the switch
		// to be used.
		ret = mdio_driver_matches(drv, &ctx->mdiodev) ? drv->probe(&ctx->mdiodev) : -ENODEV;
		if (!ret) {
			ctx->probed = true;
			ctx->swdev = &static_cast<ar8xxx_priv *>(ctx->mdiodev.driver_data)->dev;
		}
	}
	// Flushed before the failure teardown, so out shows the accesses of the probe and not those of
	// the removal.
	flush_trace(ctx, out);
	if (ret)
		swsim_teardown(ctx);
	return ret;
}

void swsim_teardown(swsim_ctx *ctx)
{
	// Makes a second call harmless, and lets swsim_setup call this after a probe that never
	// succeeded.
	if (!ctx->probed)
		return;
	if (ctx->phy_path)
		ar8xxx_phy_driver.remove(&ctx->phydev);
	else
		ar8xxx_mdio_driver.remove(&ctx->mdiodev);
	ctx->probed = false;
	// From here on swsim_run_line answers commands with -ENODEV instead of following a stale
	// pointer.
	ctx->swdev = nullptr;
}

static std::string format_ports(const std::vector<switch_port> &ports)
{
	std::string s;
	for (auto &p : ports) {
		if (!s.empty())
			s += ' ';
		s += std::to_string(p.id);
		if (p.flags & SWITCH_PORT_FLAG_TAGGED)
			s += 't';
	}
	return s;
}

static std::string format_link(const switch_port_link &l)
{
	if (!l.link)
		return "link:down";
	// A full-duplex gigabit link with all flags set reads "link:up speed:1000 full-duplex txflow
	// rxflow auto".
	std::string s = "link:up speed:" + std::to_string(l.speed) + " " +
	                (l.duplex ? "full" : "half") + "-duplex";
	if (l.tx_flow)
		s += " txflow";
	if (l.rx_flow)
		s += " rxflow";
	if (l.aneg)
		s += " auto";
	return s;
}

static std::string hex(const u8 *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		// High digit first: 0xa5 gives index 10, then 5, so "a5".
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

// Resolves the name to an id through the scope's attribute list, converts the text by the
// attribute's declared type, then dispatches. Conversion errors return before the driver is
// reached.
static int run_attr(swsim_ctx *ctx, const swsim_cmd &cmd, std::string *out)
{
	std::vector<swconfig_attr_info> attrs;
	int ret = swconfig_list_attrs(ctx->swdev, cmd.scope, &attrs);
	if (ret)
		return ret;
	const swconfig_attr_info *info = nullptr;
	for (auto &a : attrs)
		if (a.name == cmd.attr) {
			// The first match wins, and the list puts the driver's attributes first, so a driver
			// attribute hides a framework one of the same name.
			info = &a;
			break;
		}
	if (!info)
		return -ENOENT;

	swconfig_msg msg;
	msg.cmd = cmd.set ? SWCONFIG_CMD_SET : SWCONFIG_CMD_GET;
	msg.scope = cmd.scope;
	msg.port_vlan = cmd.index;
	msg.attr_id = info->id;
	if (cmd.set) {
		switch (info->type) {
		case SWITCH_TYPE_INT: {
			long long v;
			// The range is that of a signed 32-bit int, so -1 is accepted but 0xffffffff is not.
			if (!cmd.have_value ||
			    swsim_parse_int(cmd.value, -0x80000000ll, 0x7fffffffll, &v))
				return -EINVAL;
			msg.i = int(v);
			break;
		}
		// Without a value this sends an empty string, unlike the integer case, which insists on
		// one.
		case SWITCH_TYPE_STRING: msg.s = cmd.value; break;
		case SWITCH_TYPE_PORTS:
			// A missing value parses as an empty member list and is dispatched as such.
			if (swsim_parse_ports(cmd.value, &msg.ports))
				return -EINVAL;
			break;
		// For the remaining types, such as SWITCH_TYPE_NOVAL, any value on the line is ignored.
		default: break;
		}
	}
	swconfig_reply reply;
	ret = swconfig_dispatch(ctx->swdev, &msg, &reply);
	if (ret || cmd.set)
		return ret;
	// The format follows the type in the reply, not the one in the listing.
	switch (reply.type) {
	case SWITCH_TYPE_INT: *out += std::to_string(reply.i) + "\n"; break;
	case SWITCH_TYPE_STRING:
		*out += reply.s;
		// Strings that already end in a newline, such as multi-line tables, do not get a second
		// one.
		if (reply.s.empty() || reply.s.back() != '\n')
			*out += '\n';
		break;
	case SWITCH_TYPE_PORTS: *out += format_ports(reply.ports) + "\n"; break;
	case SWITCH_TYPE_LINK: *out += format_link(reply.link) + "\n"; break;
	default: break;
	}
	return 0;
}

static int run_frame(swsim_ctx *ctx, const swsim_cmd &cmd, std::string *out)
{
	sk_buff *skb = alloc_skb_frame(cmd.frame.data(), cmd.frame.size(), 0);
	if (!skb)
		return -ENOMEM;
	if (cmd.kind == SWSIM_FRAME_RX) {
		eth_type_trans(skb, &ctx->netdev);
	} else {
		// The result replaces skb because the call may hand back a different buffer. Null means
		// there is no frame left to print or free, and the drop is reported as output, not as an
		// error.
		skb = dev_xmit_prepare(skb, &ctx->netdev);
		if (!skb) {
			*out += "dropped\n";
			return 0;
		}
	}
	*out += hex(skb->data(), skb->len) + "\n";
	kfree_skb(skb);
	return 0;
}

// Lines that fail to parse, and blank ones, return early without running due work or flushing the
// trace.
int swsim_run_line(swsim_ctx *ctx, std::string_view line, std::string *out)
{
	swsim_cmd cmd;
	int ret = swsim_parse_line(line, &cmd);
	if (ret)
		return ret;
	if (cmd.kind == SWSIM_NONE)
		return 0;
	if (!ctx->swdev)
		return -ENODEV;

	std::string result;
	switch (cmd.kind) {
	case SWSIM_ATTR: ret = run_attr(ctx, cmd, &result); break;
	case SWSIM_FRAME_TX:
	case SWSIM_FRAME_RX: ret = run_frame(ctx, cmd, &result); break;
	case SWSIM_REGS:
		// Prints non-zero registers only. The index counts 32-bit words, so regs[0x1f] is shown at
		// address 0x0007c.
		for (u32 i = 0; i < ctx->sim.regs.size(); i++)
			if (ctx->sim.regs[i]) {
				char buf[32];
				snprintf(buf, sizeof(buf), "0x%05x 0x%08x\n", unsigned(i * 4),
				         unsigned(ctx->sim.regs[i]));
				result += buf;
			}
		break;
	}
	// Delayed work that fell due while the command ran (MIB polling).
	workqueue_run_due();
	// Comes after the delayed work so that its register accesses appear under this line, and also
	// runs when the command failed, leaving ret to be returned afterwards.
	flush_trace(ctx, out);
	*out += result;
	return ret;
}
