// Bus access when the firewall is built without the bus client library:
// there is never a bus, and the loader goes on without bus data.

#include "fw3/config.h"
#include "bus_ubus.h"

const struct fw3_bus_ops *fw3_ubus_connect(const char *)
{
	return nullptr;
}
void fw3_ubus_disconnect(void) {}
