// Driver for the Atheros AR8216 family of Ethernet switch chips (AR8216,
// AR8236, AR8229, AR8316, the AR724X/AR933X built-in switch, AR8327 and
// AR8337), reached over MDIO.
#pragma once

#include <array>

#include "../kernel_services/kernel.h"
#include "../kernel_services/mdio_bus.h"
#include "../kernel_services/netdevice.h"
#include "../kernel_services/of.h"
#include "../kernel_services/workqueue.h"
#include "swconfig.h"

// Ties the shared driver core to the chip variants through register maps, a table of chip
// operations and the state of one switch. The state, ar8xxx_priv, points to a constant
// ar8xxx_chip_desc, and chip-specific work goes through that record's function pointers. Framework
// handlers receive a switch_device and get back to the state with swdev_to_ar8xxx(). PHYs and MDIO
// devices enter through separate probe functions but use the same state type.
#define AR8XXX_CAP_GIGE             BIT(0)
#define AR8XXX_CAP_MIB_COUNTERS     BIT(1)

// Sizes the per-port arrays for the whole family. Eight also covers each value of the 3-bit port
// field that ar8216_header_rx() uses as an index.
#define AR8XXX_NUM_PORTS            8
// Number of table slots, one for each value of a 12-bit VLAN ID.
#define AR8XXX_MAX_VLANS            4096
// One below the 12-bit maximum, because 802.1Q reserves 4095.
#define AR8XXX_VID_MAX              4094
#define AR8XXX_NUM_PHYS             5
#define AR8XXX_DEFAULT_ARL_AGE_TIME 300

#define AR8XXX_PAGE_ADDR            0x18

// Values of chip_ver. The AR8229 and the AR724X/AR933X switch have chip records but no version of
// their own here.
enum {
	AR8XXX_VER_AR8216 = 0x01,
	AR8XXX_VER_AR8236 = 0x03,
	AR8XXX_VER_AR8316 = 0x10,
	AR8XXX_VER_AR8327 = 0x12,
	AR8XXX_VER_AR8337 = 0x13,
};

// ---- registers shared by the AR8216 family ----
#define AR8216_REG_CTRL                     0x0000
#define AR8216_CTRL_REVISION                0x00ff
// Version and revision share the low half of the control register: 0x1001 reads as version 0x10,
// an AR8316, revision 1.
#define AR8216_CTRL_VERSION                 0xff00
#define AR8216_CTRL_RESET                   BIT(31)
#define AR8229_REG_OPER_MODE0               0x0004
#define AR8229_OPER_MODE0_MAC_GMII_EN       0x40
#define AR8229_OPER_MODE0_PHY_MII_EN        0x400
#define AR8229_REG_OPER_MODE1               0x0008
#define AR8229_REG_OPER_MODE1_PHY4_MII_EN   0x10000000
// Same offset as AR8229_REG_OPER_MODE1 but with other bits, so the chip must be known before this
// register is touched.
#define AR8316_REG_POSTRIP                  0x0008
// Zero, so it cannot be tested with a mask; GMII is the absence of the RGMII bit.
#define AR8316_POSTRIP_MAC0_GMII            0
#define AR8316_POSTRIP_MAC0_RGMII           BIT(24)
#define AR8316_POSTRIP_PHY4_MII             BIT(19)
#define AR8216_REG_FLOOD_MASK               0x002c
#define AR8216_REG_GLOBAL_CTRL              0x0030
#define AR8216_REG_VTU                      0x0040
#define AR8216_VTU_OP                       0x7
#define AR8216_VTU_OP_FLUSH                 0x1
#define AR8216_VTU_OP_LOAD                  0x2
// Sits just above the 3-bit operation. Loading VLAN 5 combines to 5 << 16 | 0x8 | 0x2 = 0x5000a.
#define AR8216_VTU_ACTIVE                   BIT(3)
#define AR8216_VTU_VID_S                    16
#define AR8216_REG_VTU_DATA                 0x0044
#define AR8216_VTUDATA_MEMBER               0x3ff
// Lies above the 10-bit member mask, so both fit in one data word.
#define AR8216_VTUDATA_VALID                BIT(11)
#define AR8216_REG_ATU_FUNC0                0x0050
#define AR8216_ATU_OP_FLUSH                 0x1
#define AR8216_ATU_OP_FLUSH_PORT            0x5
#define AR8216_ATU_OP_GET_NEXT              0x6
#define AR8216_ATU_ACTIVE                   BIT(3)
// Places the port for a per-port flush: port 3 with the active bit gives 0x300 | 0x8 | 0x5 =
// 0x30d.
#define AR8216_ATU_PORT_S                   8
#define AR8216_REG_ATU_FUNC1                0x0054
#define AR8216_REG_ATU_FUNC2                0x0058
#define AR8216_REG_ATU_CTRL                 0x005c
#define AR8216_REG_MIB_FUNC                 0x0080
#define AR8216_MIB_FUNC_S                   24
// The mask is already in position, while the two operations below are plain numbers to be shifted
// by AR8216_MIB_FUNC_S: capture becomes 0x03000000.
#define AR8216_MIB_FUNC                     0x07000000
#define AR8216_MIB_FUNC_FLUSH               0x1
#define AR8216_MIB_FUNC_CAPTURE             0x3
#define AR8216_MIB_BUSY                     BIT(17)
#define AR8216_REG_GLOBAL_CPUPORT           0x0078
// Monitor port, four bits wide. The 0x1f0 that ar7240sw_globals_init() writes sets this field to
// 15, which is no port number.
#define AR8216_GLOBAL_CPUPORT_MIRROR_PORT   0x000000f0
#define AR8216_GLOBAL_CPUPORT_MIRROR_PORT_S 4
#define AR8216_REG_MDIO_CTRL                0x0098
#define AR8216_MDIO_CTRL_DATA_M             0xffff
#define AR8216_MDIO_CTRL_REG_ADDR_S         16
// The 5-bit register number fills bits 16 to 20, so the PHY address starts at 21. Reading register
// 1 of PHY 2 with the master and busy bits gives 0xc8410000.
#define AR8216_MDIO_CTRL_PHY_ADDR_S         21
// A write is the absence of the read bit; the name exists to make the two commands read alike.
#define AR8216_MDIO_CTRL_CMD_WRITE          0
#define AR8216_MDIO_CTRL_CMD_READ           BIT(27)
#define AR8216_MDIO_CTRL_MASTER_EN          BIT(30)
#define AR8216_MDIO_CTRL_BUSY               BIT(31)

// Port blocks start one step up, since the space below 0x100 holds global registers: port 0 is at
// 0x100 and port 5 at 0x600.
#define AR8216_PORT_OFFSET(p)               (0x0100 * ((p) + 1))
#define AR8216_REG_PORT_STATUS(p)           (AR8216_PORT_OFFSET(p) + 0x0000)
#define AR8216_PORT_STATUS_SPEED            0x3
#define AR8216_PORT_STATUS_SPEED_10         0
#define AR8216_PORT_STATUS_SPEED_100        1
#define AR8216_PORT_STATUS_SPEED_1000       2
#define AR8216_PORT_STATUS_TXMAC            BIT(2)
#define AR8216_PORT_STATUS_RXMAC            BIT(3)
#define AR8216_PORT_STATUS_TXFLOW           BIT(4)
#define AR8216_PORT_STATUS_RXFLOW           BIT(5)
#define AR8216_PORT_STATUS_DUPLEX           BIT(6)
#define AR8216_PORT_STATUS_LINK_UP          BIT(8)
#define AR8216_PORT_STATUS_LINK_AUTO        BIT(9)
#define AR8216_REG_PORT_CTRL(p)             (AR8216_PORT_OFFSET(p) + 0x0004)
#define AR8216_PORT_CTRL_STATE              0x7
#define AR8216_PORT_STATE_FORWARD           4
// Takes an AR8216_OUT_ value: stripping gives 0x100 and adding gives 0x200.
#define AR8216_PORT_CTRL_VLAN_MODE_S        8
#define AR8216_PORT_CTRL_HEADER             BIT(11)
#define AR8216_PORT_CTRL_LEARN              BIT(14)
#define AR8216_PORT_CTRL_MIRROR_TX          BIT(16)
#define AR8216_PORT_CTRL_MIRROR_RX          BIT(17)
// Covers state, VLAN mode, header and learning but not bits 16 and 17, so an update under this
// mask leaves mirroring as it was.
#define AR8216_PORT_CTRL_SETUP_MASK         0x6b87
#define AR8216_REG_PORT_VLAN(p)             (AR8216_PORT_OFFSET(p) + 0x0008)
// Three fields: bits 0 to 11, the destination ports from bit 16 and the two mode bits at 30 and
// 31.
#define AR8216_PORT_VLAN_SETUP_MASK         0xc1ff0fff
#define AR8216_PORT_VLAN_DEST_PORTS_S       16
#define AR8216_PORT_VLAN_MODE_S             30
// Same address as AR8216_REG_PORT_VLAN with another layout: here bits 16 to 27 hold the default
// VLAN ID, where the AR8216 has destination ports. VLAN 100 is 0x00640000.
#define AR8236_REG_PORT_VLAN(p)             (AR8216_PORT_OFFSET(p) + 0x0008)
#define AR8236_PORT_VLAN_DEFAULT_ID         0x0fff0000
#define AR8236_PORT_VLAN_DEFAULT_ID_S       16
#define AR8236_REG_PORT_VLAN2(p)            (AR8216_PORT_OFFSET(p) + 0x000c)
#define AR8236_PORT_VLAN2_SETUP_MASK        0xc07f0000

enum { AR8216_OUT_KEEP = 0, AR8216_OUT_STRIP_VLAN = 1, AR8216_OUT_ADD_VLAN = 2 };
// Two-bit values for the ingress mode; AR8216_IN_SECURE shifted by AR8216_PORT_VLAN_MODE_S gives
// 0xc0000000.
enum { AR8216_IN_PORT_ONLY = 0, AR8216_IN_SECURE = 3 };

// ---- AR8327 / AR8337 registers ----
#define AR8327_REG_MIB_FUNC                    0x0034
#define AR8327_MIB_BUSY                        BIT(17)
#define AR8327_REG_MAX_FRAME_SIZE              0x0078
#define AR8327_REG_PORT_STATUS(p)              (0x007c + (p)*4)
#define AR8327_REG_PORT_HEADER(p)              (0x009c + (p)*4)
#define AR8327_REG_EEE_CTRL                    0x0100
// One bit per PHY, two apart: PHY 0 uses bit 4 and PHY 4 uses bit 12. A set bit disables EEE, the
// reverse of the eee_enabled flags.
#define AR8327_EEE_CTRL_DISABLE_PHY(i)         BIT(4 + (i)*2)
#define AR8327_REG_ATU_DATA0                   0x0600
#define AR8327_REG_ATU_DATA1                   0x0604
#define AR8327_REG_ATU_DATA2                   0x0608
#define AR8327_REG_ATU_FUNC                    0x060c
#define AR8327_ATU_FUNC_OP_FLUSH               0x1
#define AR8327_ATU_FUNC_OP_FLUSH_PORT          0x5
#define AR8327_ATU_FUNC_OP_GET_NEXT            0x6
// Busy is bit 31 on this chip and bit 3 on the AR8216, which is why ar8xxx_arl_flush_wait() takes
// the bit as an argument.
#define AR8327_ATU_FUNC_BUSY                   BIT(31)
#define AR8327_REG_VTU_FUNC0                   0x0610
#define AR8327_REG_VTU_FUNC1                   0x0614
#define AR8327_VTU_FUNC1_OP_FLUSH              0x1
#define AR8327_VTU_FUNC1_OP_LOAD               0x2
#define AR8327_VTU_FUNC1_VID_S                 16
#define AR8327_VTU_FUNC1_BUSY                  BIT(31)
#define AR8327_REG_ARL_CTRL                    0x0618
#define AR8327_REG_FWD_CTRL0                   0x0620
#define AR8327_REG_FWD_CTRL1                   0x0624
// The two VLAN registers of a port are interleaved, hence the step of 8: port 1 has them at 0x428
// and 0x42c.
#define AR8327_REG_PORT_VLAN0(p)               (0x0420 + (p)*8)
#define AR8327_REG_PORT_VLAN1(p)               (0x0424 + (p)*8)
// Steps by 12 bytes: port 2 is at 0x678.
#define AR8327_REG_PORT_LOOKUP(p)              (0x0660 + (p)*12)
#define AR8327_PORT_LOOKUP_IN_MODE_SECURE      0x300
// Two settings in one value: state 4 at bit 16 for forwarding and bit 20 for learning.
#define AR8327_PORT_LOOKUP_STATE_FORWARD_LEARN 0x140000
#define AR8327_PORT_LOOKUP_ING_MIRROR_EN       BIT(25)
#define AR8327_REG_PORT_HOL_CTRL1(p)           (0x0974 + (p)*8)
// Egress mirroring is enabled in this register and ingress mirroring in the lookup register, while
// the AR8216 keeps both bits in its port control register.
#define AR8327_PORT_HOL_CTRL1_EG_MIRROR_EN     BIT(16)

// Smaller than AR8XXX_NUM_PORTS, so arrays of this size must not be indexed up to the family
// maximum.
#define AR8327_NUM_PORTS                       7

struct ar8xxx_priv;

// One MIB counter: 32-bit (1) or 64-bit (2) wide, at an offset in a port's block.
struct ar8xxx_mib_desc {
	unsigned int size;
	unsigned int offset;
	const char *name;
};

// The 39 counters of the AR8236, which the AR8229, AR8316, AR724X/AR933X,
// AR8327 and AR8337 count too (ar8236.cpp).
extern const std::array<struct ar8xxx_mib_desc, 39> ar8236_mibs;

// The constant description of one chip variant.
struct ar8xxx_chip_desc {
	u32 caps;
	bool start_at_probe;
	bool low_half_first;
	// A port's counter block starts at base plus port times stride: for port 2 of the AR8216 that
	// is 0x19000 + 2 * 0xa0 = 0x19140.
	u32 mib_port_base;
	u32 mib_port_stride;
	u32 arl_ctrl_reg;

	// Returns 0 or an error. The AR8216 and AR724X versions return early once hw_initialised is
	// set, so calling them twice is harmless.
	int (*hw_init)(struct ar8xxx_priv *priv);
	// Optional: the AR8216 and AR724X records leave it null, so test it before the call.
	void (*cleanup)(struct ar8xxx_priv *priv);

	const char *name;
	int vlans;
	int ports;
	const struct switch_dev_ops *switch_ops;

	void (*globals_init)(struct ar8xxx_priv *priv);
	void (*port_init)(struct ar8xxx_priv *priv, int port);
	void (*port_setup)(struct ar8xxx_priv *priv, int port, u32 members);
	u32 (*port_status_read)(struct ar8xxx_priv *priv, int port);
	u32 (*port_eee_status_read)(struct ar8xxx_priv *priv, int port);
	int (*arl_flush)(struct ar8xxx_priv *priv);
	int (*arl_flush_port)(struct ar8xxx_priv *priv, int port);
	void (*vlan_table_flush)(struct ar8xxx_priv *priv);
	void (*vlan_table_load)(struct ar8xxx_priv *priv, u32 vid, u32 members);
	void (*phy_fixup)(struct ar8xxx_priv *priv, int phy);
	void (*mirror_apply)(struct ar8xxx_priv *priv);
	// Steps through the address table: 0 and an entry, or -ENOENT at the end.
	int (*arl_entry_get)(struct ar8xxx_priv *priv, bool first, u8 mac[6], u32 *portmap);
	int (*apply_config)(struct switch_device *dev);
	void (*rgmii_setup)(struct ar8xxx_priv *priv, struct phy_device *phy);
	// Optional together with phy_write: null on the AR8216, while the AR724X record uses the
	// AR8229's routines.
	int (*phy_read)(struct ar8xxx_priv *priv, int phy, int reg);
	int (*phy_write)(struct ar8xxx_priv *priv, int phy, int reg, u16 val);

	const struct ar8xxx_mib_desc *mib_counters;
	// Must equal the length of mib_counters, 37 on the AR8216 and 39 for the table shared by the
	// others, as a bare pointer carries no size.
	u32 mib_count;
	u32 mib_func_reg;
	// Positions in mib_counters, not register offsets: 14 and 29 on the AR8216, 15 and 31 on the
	// AR724X. They must follow a change in the table's order.
	int mib_rx_bytes_index;
	int mib_tx_bytes_index;
};

// Chip data of the AR8327 and AR8337.
struct ar8327_data {
	u32 port0_status;
	u32 port6_status;
	void *leds;
	unsigned int num_leds;
	// Indexed by PHY, five entries, unlike igmp_snooping below, which is indexed by port and has
	// seven.
	bool eee_enabled[AR8XXX_NUM_PHYS];
	bool igmp_snooping[AR8327_NUM_PORTS];
	bool igmp_v3;
};

// Per-switch state. The framework's device comes first, so the framework's
// device pointer is this record's pointer.
struct ar8xxx_priv {
	struct switch_device dev;
	struct mii_bus *mii_bus;    // reaches the switch registers
	struct mii_bus *sw_mii_bus; // internal PHYs ("ar8xxx-mdio"), if any
	struct phy_device *phy;     // the CPU-port PHY, on the PHY-driver path
	device_node *of_node;

	struct mutex reg_mutex;
	struct mutex mib_lock;

	u8 chip_ver;
	u8 chip_rev;
	// Points to one of the constant records declared below; it is shared by switches of the same
	// type and must not be freed.
	const struct ar8xxx_chip_desc *chip;
	// Untyped because its layout depends on the chip; check the version before casting, for
	// example to ar8327_data.
	void *chip_data;
	// Set as the last step of a successful hw_init, so a failed bring-up can be repeated.
	bool hw_initialised;
	// Set by ar7240sw_hw_init() between the chip reset and the PHY set-up.
	bool phy4_mii;
	bool initialising;
	int use_count; // PHYs of the chip bound to this state

	struct delayed_work mib_work;
	unsigned int mib_poll_interval; // ms, 0 disables polling
	int mib_type;
	u64 *mib_stats;                // ports x mib_count totals since the last reset
	// Null while no hooks are installed; ar8216_detach_hooks() relies on this to find the device
	// and to know whether there is work to do.
	struct net_device *hooked_dev; // device carrying the AR8216 header hooks

	// Configuration block: contiguous, zeroed as one by reset.
	bool vlan_enabled;
	// Maps a table slot to a VLAN ID, so slot and ID may differ. Fields in this block must be
	// plain data for which zero is a valid start, as they are cleared bytewise.
	u16 vlan_id[AR8XXX_MAX_VLANS];
	u8 vlan_members[AR8XXX_MAX_VLANS];
	// One bit per port: 0x05 means ports 0 and 2 are tagged. Eight bits are just enough for
	// AR8XXX_NUM_PORTS.
	u8 tagged_ports;
	// Slot in vlan_id for untagged traffic of the port, not the VLAN ID itself; look it up as
	// vlan_id[pvid[port]].
	u16 pvid[AR8XXX_NUM_PORTS];
	int arl_age_time;
	bool mirror_rx;
	bool mirror_tx;
	int mirror_source_port;
	int mirror_monitor_port;
	u8 vlan_prio[AR8XXX_NUM_PORTS];

	// A fixed 4096 bytes inside the state, so text built here must be bounded by the buffer size.
	char arl_buf[4096];
	char mib_buf[4096];
};

static inline struct ar8xxx_priv *swdev_to_ar8xxx(struct switch_device *dev)
{
	// Valid just for a device embedded in an ar8xxx_priv; any other switch_device would yield a
	// pointer to unrelated memory.
	return container_of(dev, struct ar8xxx_priv, dev);
}

extern const struct ar8xxx_chip_desc ar8216_chip;
extern const struct ar8xxx_chip_desc ar8236_chip;
extern const struct ar8xxx_chip_desc ar8229_chip;
extern const struct ar8xxx_chip_desc ar8316_chip;
extern const struct ar8xxx_chip_desc ar7240sw_chip;
extern const struct ar8xxx_chip_desc ar8327_chip;
extern const struct ar8xxx_chip_desc ar8337_chip;

// ---- register access ----
u32 ar8xxx_reg_read(struct ar8xxx_priv *priv, int reg);
void ar8xxx_reg_write(struct ar8xxx_priv *priv, int reg, u32 val);
// Changes the bits under mask and keeps the rest, so val should carry the new field already
// shifted into place.
u32 ar8xxx_reg_rmw(struct ar8xxx_priv *priv, int reg, u32 mask, u32 val);
static inline void ar8xxx_reg_set(struct ar8xxx_priv *priv, int reg, u32 val)
{
	// An empty mask clears nothing, so the bits of val are added to those already set. Clearing a
	// bit needs ar8xxx_reg_rmw() with that bit in the mask.
	ar8xxx_reg_rmw(priv, reg, 0, val);
}
u32 ar8xxx_mii_read32(struct ar8xxx_priv *priv, int phy_id, int regnum);
void ar8xxx_mii_write32(struct ar8xxx_priv *priv, int phy_id, int regnum, u32 val);
int ar8xxx_wait_bit(struct ar8xxx_priv *priv, int reg, u32 mask, u32 val);
int ar8xxx_wait_clear(struct ar8xxx_priv *priv, int reg, u32 mask, int polls);

// ---- sequences ----
int ar8xxx_start(struct ar8xxx_priv *priv);
int ar8xxx_reset_switch(struct switch_device *dev);
int ar8xxx_apply(struct switch_device *dev);
void ar8xxx_mib_start(struct ar8xxx_priv *priv);
void ar8xxx_mib_stop(struct ar8xxx_priv *priv);
void ar8xxx_phy_init(struct ar8xxx_priv *priv);
// Returns 0 or an error, which the hw_init routines pass on before they touch PHYs or mark the
// hardware as ready.
int ar8xxx_sw_reset_chip(struct ar8xxx_priv *priv);
int ar8xxx_mib_capture(struct ar8xxx_priv *priv);
// The MIB poll: collects the counters and, while polling is on, schedules
// itself again.
void ar8xxx_mib_work_func(struct work_struct *work);

// ---- probes ----
// PHY-driver path: PHY id 0x004d0000 under mask 0xffff0000.
#define AR8XXX_PHY_ID      0x004d0000u
// Ignores the lower half of the id: 0x004dd033 masked gives 0x004d0000 and matches in
// phy_driver_matches().
#define AR8XXX_PHY_ID_MASK 0xffff0000u
// One chip can appear as several PHYs, so this may run more than once for the same switch;
// use_count tracks how many are bound.
int ar8xxx_phy_probe(struct phy_device *phydev);
int ar8xxx_phy_config_init(struct phy_device *phydev);
void ar8xxx_phy_detach(struct phy_device *phydev);
void ar8xxx_phy_remove(struct phy_device *phydev);
extern const struct phy_driver ar8xxx_phy_driver;
// MDIO-device path (driver "ar8xxx-switch").
extern const struct mdio_driver ar8xxx_mdio_driver;
int ar8xxx_mdio_probe(struct mdio_device *mdiodev);
void ar8xxx_mdio_remove(struct mdio_device *mdiodev);

// ---- handlers shared by both attribute sets ----
int ar8xxx_sw_set_vlan(struct switch_device *dev, const struct switch_attribute *attr,
                       struct switch_value *val);
int ar8xxx_sw_get_vlan(struct switch_device *dev, const struct switch_attribute *attr,
                       struct switch_value *val);
int ar8xxx_sw_set_vid(struct switch_device *dev, const struct switch_attribute *attr,
                      struct switch_value *val);
int ar8xxx_sw_get_vid(struct switch_device *dev, const struct switch_attribute *attr,
                      struct switch_value *val);
int ar8xxx_sw_set_pvid(struct switch_device *dev, int port, int vlan);
int ar8xxx_sw_get_pvid(struct switch_device *dev, int port, int *vlan);
int ar8xxx_sw_get_ports(struct switch_device *dev, struct switch_value *val);
int ar8xxx_sw_set_ports(struct switch_device *dev, struct switch_value *val);
int ar8xxx_sw_set_reset_mibs(struct switch_device *dev, const struct switch_attribute *attr,
                             struct switch_value *val);
int ar8xxx_sw_set_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *attr,
                                    struct switch_value *val);
int ar8xxx_sw_get_mib_poll_interval(struct switch_device *dev, const struct switch_attribute *attr,
                                    struct switch_value *val);
int ar8xxx_sw_set_mib_type(struct switch_device *dev, const struct switch_attribute *attr,
                           struct switch_value *val);
int ar8xxx_sw_get_mib_type(struct switch_device *dev, const struct switch_attribute *attr,
                           struct switch_value *val);
int ar8xxx_sw_set_mirror_rx_enable(struct switch_device *dev, const struct switch_attribute *attr,
                                   struct switch_value *val);
int ar8xxx_sw_get_mirror_rx_enable(struct switch_device *dev, const struct switch_attribute *attr,
                                   struct switch_value *val);
int ar8xxx_sw_set_mirror_tx_enable(struct switch_device *dev, const struct switch_attribute *attr,
                                   struct switch_value *val);
int ar8xxx_sw_get_mirror_tx_enable(struct switch_device *dev, const struct switch_attribute *attr,
                                   struct switch_value *val);
int ar8xxx_sw_set_mirror_monitor_port(struct switch_device *dev,
                                      const struct switch_attribute *attr,
                                      struct switch_value *val);
int ar8xxx_sw_get_mirror_monitor_port(struct switch_device *dev,
                                      const struct switch_attribute *attr,
                                      struct switch_value *val);
int ar8xxx_sw_set_mirror_source_port(struct switch_device *dev, const struct switch_attribute *attr,
                                     struct switch_value *val);
int ar8xxx_sw_get_mirror_source_port(struct switch_device *dev, const struct switch_attribute *attr,
                                     struct switch_value *val);
int ar8xxx_sw_get_arl_table(struct switch_device *dev, const struct switch_attribute *attr,
                            struct switch_value *val);
int ar8xxx_sw_set_flush_arl_table(struct switch_device *dev, const struct switch_attribute *attr,
                                  struct switch_value *val);
int ar8xxx_sw_set_flush_port_arl_table(struct switch_device *dev,
                                       const struct switch_attribute *attr,
                                       struct switch_value *val);
int ar8xxx_sw_set_port_reset_mib(struct switch_device *dev, const struct switch_attribute *attr,
                                 struct switch_value *val);
int ar8xxx_sw_get_port_mib(struct switch_device *dev, const struct switch_attribute *attr,
                           struct switch_value *val);
int ar8xxx_sw_get_port_link(struct switch_device *dev, int port, struct switch_port_link *link);
int ar8xxx_sw_get_port_stats(struct switch_device *dev, int port, struct switch_port_stats *stats);

// Waits for an address-table busy bit to clear, then writes the operation;
// the time-out error when it stays set.
int ar8xxx_arl_flush_wait(struct ar8xxx_priv *priv, int reg, u32 busy, u32 op);

// ---- the AR8216 CPU-port header ----
struct sk_buff *ar8216_header_tx(struct net_device *dev, struct sk_buff *skb);
// Edits the frame in place and cannot report failure; frames it does not handle pass through as
// they are.
void ar8216_header_rx(struct net_device *dev, struct sk_buff *skb);
// Installs the hooks on the CPU port's network device, and removes them.
void ar8216_attach_hooks(struct ar8xxx_priv *priv, struct net_device *dev);
// Must run before priv is freed, because the network device still points to it through phy_ptr and
// the hooks read it for each frame.
void ar8216_detach_hooks(struct ar8xxx_priv *priv);

// The record for a chip version, or nullptr.
const struct ar8xxx_chip_desc *ar8xxx_chip_by_version(u8 ver);
