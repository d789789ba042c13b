#pragma once

// Connects to the bus at SOCKET; the bus operations, or NULL when no bus
// is reachable.
const struct fw3_bus_ops *fw3_ubus_connect(const char *socket);
void fw3_ubus_disconnect(void);
