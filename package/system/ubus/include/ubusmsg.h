// Wire format of the message bus.
//
// Every message is an 8-byte header followed by one blob attribute (the
// message attribute) whose nested attributes carry the message's fields:
//
//   byte 0     version (always 0)
//   byte 1     type (enum ubus_msg_type)
//   bytes 2-3  sequence number, big-endian
//   bytes 4-7  peer id, big-endian: the object or client the message
//              concerns, as the router names it
//
// The message attribute may be at most UBUS_MAX_MSGLEN bytes long, its own
// header and padding included.
#pragma once

#include <cstdint>

#include <libubox/blob.h>

#define UBUS_MSG_VERSION 0
#define UBUS_MAX_MSGLEN  1048576

// Ids the router reserves for its own objects.
#define UBUS_SYSTEM_OBJECT_EVENT   1
#define UBUS_SYSTEM_OBJECT_MONITOR 3
#define UBUS_SYSTEM_OBJECT_MAX     1024

// The header as it is sent (multi-byte fields big-endian).
struct ubus_msghdr {
	uint8_t version;
	uint8_t type;
	uint16_t seq;
	uint32_t peer;
} __attribute__((packed));

enum ubus_msg_type {
	UBUS_MSG_HELLO,  // router -> client on connect; peer = client id
	UBUS_MSG_STATUS, // final answer to a request
	UBUS_MSG_DATA,   // one data answer to a request
	UBUS_MSG_PING,
	UBUS_MSG_LOOKUP,        // objpath (optional, "prefix*" matches many)
	UBUS_MSG_INVOKE,        // objid, method, data, no_reply, user, group
	UBUS_MSG_ADD_OBJECT,    // objpath, objtype or signature
	UBUS_MSG_REMOVE_OBJECT, // objid
	UBUS_MSG_SUBSCRIBE,     // objid (subscriber), target
	UBUS_MSG_UNSUBSCRIBE,   // objid (subscriber), target
	UBUS_MSG_NOTIFY,        // client -> router: objid, method, data, no_reply
	                        // router -> client: objid, active
	UBUS_MSG_MONITOR,       // router -> monitoring client: a copy of traffic
	__UBUS_MSG_LAST
};

enum ubus_msg_attr {
	UBUS_ATTR_UNSPEC,
	UBUS_ATTR_STATUS,
	UBUS_ATTR_OBJPATH,
	UBUS_ATTR_OBJID,
	UBUS_ATTR_METHOD,
	UBUS_ATTR_OBJTYPE,
	UBUS_ATTR_SIGNATURE,
	UBUS_ATTR_DATA,
	UBUS_ATTR_TARGET,
	UBUS_ATTR_ACTIVE,
	UBUS_ATTR_NO_REPLY,
	UBUS_ATTR_SUBSCRIBERS,
	UBUS_ATTR_USER,
	UBUS_ATTR_GROUP,
	UBUS_ATTR_MAX
};

// Attributes of a monitor message's attribute.
enum ubus_monitor_attr {
	UBUS_MONITOR_CLIENT = 1, // int32: the client the copied message came from or went to
	UBUS_MONITOR_PEER,       // int32: the copied header's peer
	UBUS_MONITOR_SEND,       // int8: 1 = router -> client, 0 = client -> router
	UBUS_MONITOR_SEQ,        // int32: the copied header's sequence number
	UBUS_MONITOR_TYPE,       // int32: the copied header's type
	UBUS_MONITOR_DATA,       // nested: the copied message attribute's payload
	UBUS_MONITOR_MAX
};

enum ubus_msg_status {
	UBUS_STATUS_OK,
	UBUS_STATUS_INVALID_COMMAND,
	UBUS_STATUS_INVALID_ARGUMENT,
	UBUS_STATUS_METHOD_NOT_FOUND,
	UBUS_STATUS_NOT_FOUND,
	UBUS_STATUS_NO_DATA,
	UBUS_STATUS_PERMISSION_DENIED,
	UBUS_STATUS_TIMEOUT,
	UBUS_STATUS_NOT_SUPPORTED,
	UBUS_STATUS_UNKNOWN_ERROR,
	UBUS_STATUS_CONNECTION_FAILED,
	__UBUS_STATUS_LAST
};
