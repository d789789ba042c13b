// Private to the driver: what the chip files of the AR8216 register layout
// (ar8216.cpp, ar8236.cpp, ar8229.cpp, ar8316.cpp, ar7240.cpp) share. The
// slots common to all five are in ar8216_family.cpp; a slot that two chips
// share is in the file of the chip it is named after.
#pragma once

#include <array>
#include <cstddef>

#include "ar8216.h"

// ---- ports (ar8216_family.cpp) ----
// The VLAN modes of a port in the AR8216 layout (egress, ingress) and its
// default VLAN id, from the driver's VLAN settings.
struct ar8216_port_mode {
	u32 egress, ingress, pvid;
};
struct ar8216_port_mode ar8216_port_mode_of(struct ar8xxx_priv *priv, int port);
// Port set-up of the AR8216 layout; header sets the CPU-port header bit.
void ar8216_port_setup_common(struct ar8xxx_priv *priv, int port, u32 members, bool header);
void ar8216_port_init(struct ar8xxx_priv *priv, int port);
void ar8229_port_init(struct ar8xxx_priv *priv, int port);
u32 ar8216_port_status_read(struct ar8xxx_priv *priv, int port);

// ---- VLAN table, address table, mirroring (ar8216_family.cpp) ----
void ar8216_vtu_flush(struct ar8xxx_priv *priv);
void ar8216_vtu_load_vlan(struct ar8xxx_priv *priv, u32 vid, u32 members);
int ar8216_atu_flush(struct ar8xxx_priv *priv);
int ar8216_atu_flush_port(struct ar8xxx_priv *priv, int port);
void ar8216_mirror_apply(struct ar8xxx_priv *priv);
int ar8216_atu_entry_get(struct ar8xxx_priv *priv, bool first, u8 mac[6], u32 *portmap);

// The AR8216 attribute set, the same for all five (ar8216_family.cpp).
extern const struct switch_dev_ops ar8216_sw_ops;

// ---- slots two chips share ----
void ar8216_port_setup(struct ar8xxx_priv *priv, int port, u32 members);   // AR8216, AR8316
int ar8216_hw_init(struct ar8xxx_priv *priv);                              // AR8216, AR8236
void ar8236_port_setup(struct ar8xxx_priv *priv, int port, u32 members);   // AR8236, AR8229
int ar8229_phy_write(struct ar8xxx_priv *priv, int phy, int reg, u16 val); // AR8229, AR724X
int ar8229_phy_read(struct ar8xxx_priv *priv, int phy, int reg);           // AR8229, AR724X

// The slots of every record of the family that no chip of it changes.
#define AR8216_FAMILY_SLOTS                                                                        \
	.port_status_read = ar8216_port_status_read, .port_eee_status_read = nullptr,              \
	.arl_flush = ar8216_atu_flush, .arl_flush_port = ar8216_atu_flush_port,                    \
	.vlan_table_flush = ar8216_vtu_flush, .vlan_table_load = ar8216_vtu_load_vlan,             \
	.phy_fixup = nullptr, .mirror_apply = ar8216_mirror_apply,                                 \
	.arl_entry_get = ar8216_atu_entry_get, .apply_config = ar8xxx_apply,                       \
	.rgmii_setup = nullptr

// ---- MIB counter tables ----
struct mib_name {
	unsigned size;
	const char *name;
};

// A chip's counter descriptors from its counters' widths and names, each
// counter right behind the one before.
template <size_t N> constexpr std::array<ar8xxx_mib_desc, N> mib_table(const mib_name (&names)[N])
{
	std::array<ar8xxx_mib_desc, N> t{};
	unsigned ofs = 0;
	for (size_t i = 0; i < N; i++) {
		t[i] = { names[i].size, ofs, names[i].name };
		ofs += names[i].size * 4;
	}
	return t;
}
