// Bus access through the bus client library.

#include "fw3/config.h"
#include "bus_ubus.h"

#include <libubus.h>

#include <cstdlib>

namespace
{

struct ubus_bus {
	struct ubus_context *ctx;
};

void copy_reply(struct ubus_request *req, int, struct blob_attr *msg)
{
	auto **out = static_cast<struct blob_attr **>(req->priv);
	// The message belongs to the library, so it is copied to outlive the callback. The first
	// message wins; a later one must not overwrite the pointer and leak the copy.
	if (msg && !*out)
		*out = blob_memdup(msg);
}

struct blob_attr *ubus_bus_call(void *priv, const char *object, const char *method,
                                struct blob_attr *args)
{
	auto *bus = static_cast<ubus_bus *>(priv);
	if (!bus->ctx)
		return nullptr;
	uint32_t id;
	if (ubus_lookup_id(bus->ctx, object, &id))
		return nullptr;
	struct blob_attr *reply = nullptr;
	if (ubus_invoke(bus->ctx, id, method, args, copy_reply, &reply, 3000)) {
		// A reply may have been copied before the call failed or ran out its 3000 ms, so it is
		// dropped here.
		free(reply);
		return nullptr;
	}
	return reply;
}

ubus_bus the_bus;
const struct fw3_bus_ops ubus_ops = { ubus_bus_call, &the_bus };

} // namespace

const struct fw3_bus_ops *fw3_ubus_connect(const char *socket)
{
	the_bus.ctx = ubus_connect(socket);
	return the_bus.ctx ? &ubus_ops : nullptr;
}

void fw3_ubus_disconnect(void)
{
	if (the_bus.ctx)
		ubus_free(the_bus.ctx);
	// Cleared so that a second disconnect does nothing and ubus_bus_call returns NULL.
	the_bus.ctx = nullptr;
}
