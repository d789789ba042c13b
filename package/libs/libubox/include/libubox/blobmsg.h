// blobmsg: named, typed attributes on top of blob_attr, the JSON-like data
// model of the bus.
//
// A blobmsg attribute has the extended flag set; its id is the type; its
// payload is a 16-bit big-endian name length, the name, a NUL and zero
// bytes up to a multiple of 4, then the value.  Integers are big-endian,
// a double is its big-endian IEEE 754 bit pattern, a string ends with a
// NUL, tables and arrays hold blobmsg attributes (array members have empty
// names).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "blob.h"

enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	__BLOBMSG_TYPE_LAST,
	BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

struct blobmsg_hdr {
	uint16_t namelen; // big-endian
	uint8_t name[];
} __attribute__((packed));

// One (name, type) entry of a parse policy.  BLOBMSG_TYPE_UNSPEC accepts
// any type; a NULL name matches nothing.
struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

// Bytes taken by the name header for a name of `namelen` bytes:
// length field, name, NUL, padded to 4.
static inline size_t blobmsg_hdrlen(unsigned int namelen)
{
	return (sizeof(struct blobmsg_hdr) + namelen + 1 + BLOB_ATTR_ALIGN - 1) &
	       ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

// Size of the name area of `attr`, clamped to its payload (0 for an
// attribute without the extended flag).
static inline size_t blobmsg_hdr_size(const struct blob_attr *attr)
{
	size_t len = blob_len(attr), hl;

	if (!blob_is_extended(attr))
		return 0;
	if (len < sizeof(struct blobmsg_hdr))
		return len;
	hl = blobmsg_hdrlen(get_unaligned_be16(blob_data(attr)));
	return hl > len ? len : hl;
}

static inline unsigned int blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
	return get_unaligned_be16(&hdr->namelen);
}

// The name ("" for an attribute too short to carry one).  NUL-terminated
// once the attribute passed blobmsg_check_attr().
static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	if (!blob_is_extended(attr) || blob_len(attr) < sizeof(struct blobmsg_hdr))
		return "";
	return (const char *)((const struct blobmsg_hdr *)blob_data(attr))->name;
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
	return (int)blob_id(attr);
}

// Start of the value; always within the attribute.
static inline void *blobmsg_data(const struct blob_attr *attr)
{
	return (char *)blob_data(attr) + blobmsg_hdr_size(attr);
}

// Length of the value.
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
	return blob_len(attr) - blobmsg_hdr_size(attr);
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr);
}

// Typed getters; a value shorter than the type reads as 0.  They read only
// the value, so use them on attributes whose type was checked.
static inline uint8_t blobmsg_get_u8(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr) >= 1 ? *(const uint8_t *)blobmsg_data(attr) : 0;
}

static inline bool blobmsg_get_bool(const struct blob_attr *attr)
{
	return blobmsg_get_u8(attr) != 0;
}

static inline uint16_t blobmsg_get_u16(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr) >= 2 ? get_unaligned_be16(blobmsg_data(attr)) : 0;
}

static inline uint32_t blobmsg_get_u32(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr) >= 4 ? get_unaligned_be32(blobmsg_data(attr)) : 0;
}

static inline uint64_t blobmsg_get_u64(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr) >= 8 ? get_unaligned_be64(blobmsg_data(attr)) : 0;
}

static inline double blobmsg_get_double(const struct blob_attr *attr)
{
	uint64_t v = blobmsg_get_u64(attr);
	double d;

	memcpy(&d, &v, sizeof(d));
	return d;
}

// The value as text; NULL for a NULL attribute.
static inline char *blobmsg_get_string(const struct blob_attr *attr)
{
	return attr ? (char *)blobmsg_data(attr) : NULL;
}

// Walk the members of a table or array attribute (bounds-safe, see
// blob_for_each_attr).  `rem` is a size_t.
#define blobmsg_for_each_attr(pos, attr, rem)                                                      \
	for (rem = (attr) ? blobmsg_data_len(attr) : 0,                                            \
	    pos = (struct blob_attr *)((attr) ? blobmsg_data(attr) : NULL);                        \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) >= sizeof(struct blob_attr) &&   \
	     blob_pad_len(pos) <= rem;                                                             \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

// Well-formedness of one attribute of which `len` bytes are readable:
// extended flag, name field inside the payload and NUL-terminated, a
// non-empty name when `name` is true, a known type whose value passes
// blob_check_type().  Members of tables and arrays are not looked at.
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);

static inline bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	return attr && blobmsg_check_attr_len(attr, name, blob_pad_len(attr));
}

// Check every member of a table or array attribute (recursively): members
// of tables need names, every member must be of `type` unless `type` is
// BLOBMSG_TYPE_UNSPEC, and the members must fill the value exactly.
// Returns the number of members, or -1.
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t len);

static inline int blobmsg_check_array(const struct blob_attr *attr, int type)
{
	return attr ? blobmsg_check_array_len(attr, type, blob_pad_len(attr)) : -1;
}

static inline bool blobmsg_check_attr_list(const struct blob_attr *attr, int type)
{
	return blobmsg_check_array(attr, type) >= 0;
}

// Parse the members of a table (`len` bytes of attributes at `data`):
// tb[i] becomes the first well-formed member whose name equals
// policy[i].name and whose type matches policy[i].type, NULL where nothing
// matches.  Malformed members are skipped.  Returns 0, or -1 for missing
// arguments.
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len);

// Positional form for arrays: tb[i] is the i-th member when it is
// well-formed and of policy[i].type.
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len);

// Parse the members of a table attribute.
static inline int blobmsg_parse_attr(const struct blobmsg_policy *policy, int policy_len,
                                     struct blob_attr **tb, struct blob_attr *attr)
{
	if (!attr)
		return blobmsg_parse(policy, policy_len, tb, NULL, 0);
	return blobmsg_parse(policy, policy_len, tb, blobmsg_data(attr),
	                     (unsigned int)blobmsg_data_len(attr));
}

// ---- building --------------------------------------------------------------

// Start a buffer whose root is a table.  Returns 0 or -ENOMEM.
static inline int blobmsg_buf_init(struct blob_buf *buf)
{
	return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

// Append a blobmsg attribute of `type` and `name` (NULL = "") whose value
// is `len` bytes at `data` (not pointing into `buf`).  Returns 0 or -1
// (short of memory, name over 65535 bytes, buffer past its size limit).
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len);

// Append an attribute with `payload_len` zeroed value bytes; *data (when
// given) receives the value's address.  NULL on failure.
struct blob_attr *blobmsg_new(struct blob_buf *buf, int type, const char *name, int payload_len,
                              void **data);

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	if (!string)
		return -1;
	return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string,
	                         (unsigned int)strlen(string) + 1);
}

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_bool(struct blob_buf *buf, const char *name, bool val)
{
	return blobmsg_add_u8(buf, name, val ? 1 : 0);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
	val = cpu_to_be16(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
	val = cpu_to_be32(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
	val = cpu_to_be64(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
	uint64_t v;

	memcpy(&v, &val, sizeof(v));
	v = cpu_to_be64(v);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &v, 8);
}

// Copy a blobmsg attribute (name, type and value) into `buf`.  `attr` must
// not point into `buf`.
static inline int blobmsg_add_blob(struct blob_buf *buf, const struct blob_attr *attr)
{
	if (!attr)
		return -1;
	return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr), blobmsg_data(attr),
	                         (unsigned int)blobmsg_data_len(attr));
}

// Open a nested table/array named `name`; members added until the matching
// close go inside.  Returns the cookie for the close, NULL on failure (the
// close then does nothing).
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, false);
}

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, true);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}
