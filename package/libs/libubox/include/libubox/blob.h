// Binary attributes ("blobs").
//
// An attribute is a 32-bit big-endian header followed by its payload:
//   bit 31      extended flag (set on blobmsg attributes)
//   bits 30..24 id (0..127)
//   bits 23..0  length in bytes, the 4-byte header included
// The payload is padded with zero bytes to a multiple of 4.  Nested
// attributes are attributes whose payload is a list of attributes.
//
// Attributes are built in a growable `blob_buf`: blob_buf_init() places an
// empty root attribute at the start of the buffer, every put appends to the
// innermost open attribute, blob_nest_start()/blob_nest_end() open and close
// a nested one.  Pointers returned by the put functions stay valid only
// until the next put (the buffer may move when it grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils.h"

#define BLOB_ATTR_EXTENDED 0x80000000u
#define BLOB_ATTR_ID_MASK  0x7f000000u
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffffu
#define BLOB_ATTR_ALIGN    4

// Data types known to blob_check_type() and blob_parse_untrusted().
enum {
	BLOB_ATTR_UNSPEC,
	BLOB_ATTR_NESTED,
	BLOB_ATTR_BINARY,
	BLOB_ATTR_STRING,
	BLOB_ATTR_INT8,
	BLOB_ATTR_INT16,
	BLOB_ATTR_INT32,
	BLOB_ATTR_INT64,
	BLOB_ATTR_DOUBLE,
	BLOB_ATTR_LAST
};

struct blob_attr {
	uint32_t id_len; // big-endian header word
	char data[];
};

struct blob_attr_info;

// Extra check of an attribute during blob_parse_untrusted(); returning
// false drops the attribute.
typedef bool (*blob_attr_validate)(const struct blob_attr_info *, struct blob_attr *);

// One entry of an attribute policy, indexed by attribute id.
struct blob_attr_info {
	unsigned int type;           // BLOB_ATTR_*; BLOB_ATTR_LAST or more: no type check
	unsigned int minlen;         // minimum raw length (header included), 0 = none
	unsigned int maxlen;         // maximum raw length, 0 = none
	blob_attr_validate validate; // NULL = accept
};

struct blob_buf {
	struct blob_attr *head;                         // innermost open attribute
	bool (*grow)(struct blob_buf *buf, int minlen); // make room for minlen more bytes
	int buflen;                                     // bytes allocated at buf
	void *buf; // the buffer; the root attribute starts here
};

// ---- reading ---------------------------------------------------------------

static inline uint32_t blob_hdr_word(const struct blob_attr *attr)
{
	return get_unaligned_be32(&attr->id_len);
}

// Payload address.
static inline void *blob_data(const struct blob_attr *attr)
{
	return (void *)attr->data;
}

// Id (low 7 bits of the first header byte).
static inline unsigned int blob_id(const struct blob_attr *attr)
{
	return (blob_hdr_word(attr) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
	return (blob_hdr_word(attr) & BLOB_ATTR_EXTENDED) != 0;
}

// Length from the header: header plus payload, padding not included.
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
	return blob_hdr_word(attr) & BLOB_ATTR_LEN_MASK;
}

// Payload length (0 for a malformed header whose length is under 4).
static inline size_t blob_len(const struct blob_attr *attr)
{
	size_t raw = blob_raw_len(attr);
	return raw >= sizeof(struct blob_attr) ? raw - sizeof(struct blob_attr) : 0;
}

// Raw length rounded up to a multiple of 4: the space the attribute takes.
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
	return (blob_raw_len(attr) + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

// The attribute that follows `attr` in a list.
static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
	return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
	return blob_len(attr) >= 1 ? *(const uint8_t *)attr->data : 0;
}

static inline bool blob_get_bool(const struct blob_attr *attr)
{
	return blob_get_u8(attr) != 0;
}

static inline uint16_t blob_get_u16(const struct blob_attr *attr)
{
	return blob_len(attr) >= 2 ? get_unaligned_be16(attr->data) : 0;
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
	return blob_len(attr) >= 4 ? get_unaligned_be32(attr->data) : 0;
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
	return blob_len(attr) >= 8 ? get_unaligned_be64(attr->data) : 0;
}

static inline int8_t blob_get_int8(const struct blob_attr *attr)
{
	return (int8_t)blob_get_u8(attr);
}
static inline int16_t blob_get_int16(const struct blob_attr *attr)
{
	return (int16_t)blob_get_u16(attr);
}
static inline int32_t blob_get_int32(const struct blob_attr *attr)
{
	return (int32_t)blob_get_u32(attr);
}
static inline int64_t blob_get_int64(const struct blob_attr *attr)
{
	return (int64_t)blob_get_u64(attr);
}

// The payload as text; only NUL-terminated once checked as a string
// (blob_check_type / a BLOB_ATTR_STRING policy entry).
static inline const char *blob_get_string(const struct blob_attr *attr)
{
	return attr->data;
}

// Walk the attributes nested in `attr` (may be NULL).  `rem` is a size_t
// holding the bytes left.  The walk goes on while at least 4 bytes remain
// and the next attribute's padded length is at least 4 and fits in what
// remains, so it never leaves the parent's payload.
#define blob_for_each_attr(pos, attr, rem)                                                         \
	for (rem = (attr) ? blob_len(attr) : 0,                                                    \
	    pos = (struct blob_attr *)((attr) ? blob_data(attr) : NULL);                           \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) >= sizeof(struct blob_attr) &&   \
	     blob_pad_len(pos) <= rem;                                                             \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

// The same over `attr_len` bytes of attributes starting at `attr`.
#define blob_for_each_attr_len(pos, attr, attr_len, rem)                                           \
	for (rem = (attr) ? (size_t)(attr_len) : 0, pos = (struct blob_attr *)(attr);              \
	     rem >= sizeof(struct blob_attr) && blob_pad_len(pos) >= sizeof(struct blob_attr) &&   \
	     blob_pad_len(pos) <= rem;                                                             \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

// Payload check for a data type: false for a type of BLOB_ATTR_LAST or
// more; int8/16/32/64 need exactly 1/2/4/8 bytes; string needs at least 1
// byte and a NUL last byte; double at least 8; unspec, nested, binary any.
bool blob_check_type(const void *ptr, unsigned int len, int type);

// Parse the attributes nested in `attr`, of which `attr_len` bytes (header
// included) are readable, into data[0..max-1] by id.
// Returns 0 and leaves `data` alone when attr is NULL, attr_len < 4 or the
// attribute's raw length exceeds attr_len.  Otherwise clears data[0..max-1]
// and stores each valid nested attribute in the slot of its id (the last
// valid occurrence wins).  A nested attribute is dropped when its id is
// `max` or more, its raw length is under 4, or, with a policy (`info` may be
// NULL), it fails its entry's type check (types below BLOB_ATTR_LAST),
// minimum or maximum raw length, or validate callback.
// Returns the number of distinct ids stored.
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max);

// blob_parse_untrusted() trusting the attribute's own length.
int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max);

// True when both are NULL, or both have the same header and payload.
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);

// malloc()ed copy of the attribute (padded length); NULL when short of
// memory or attr is NULL.
struct blob_attr *blob_memdup(const struct blob_attr *attr);

// ---- building --------------------------------------------------------------

// Start (or restart, keeping the memory) a buffer whose root attribute has
// `id`.  A zeroed blob_buf gets the default realloc-based grow callback.
// Returns 0, or -ENOMEM.
int blob_buf_init(struct blob_buf *buf, int id);

// Release the buffer's memory; the record may be initialised again.
void blob_buf_free(struct blob_buf *buf);

// Make room for `minlen` more bytes; false when memory is short.
bool blob_buf_grow(struct blob_buf *buf, int minlen);

// Append an attribute with `payload` bytes of (zeroed) payload to the
// innermost open attribute.  NULL when memory is short or the buffer would
// pass the 24-bit length limit.
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);

// Append an attribute whose payload is a copy of `len` bytes at `ptr`.
// `ptr` must not point into the buffer itself.
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, size_t len);

// Append `len` bytes of already-encoded attributes (zero-padded to 4).
// Returns 0, or -1 when memory is short.
int blob_put_raw(struct blob_buf *buf, const void *ptr, size_t len);

// Open a nested attribute; everything put until blob_nest_end() goes
// inside it.  Returns the cookie for blob_nest_end(), NULL on failure
// (blob_nest_end() then does nothing).
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);

// Set an attribute's header length (the id and the extended flag are kept).
void blob_set_raw_len(struct blob_attr *attr, unsigned int len);

// Zero the padding after the attribute's raw length.
void blob_fill_pad(struct blob_attr *attr);

static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str)
{
	return blob_put(buf, id, str, strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val)
{
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val)
{
	val = cpu_to_be16(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val)
{
	val = cpu_to_be32(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val)
{
	val = cpu_to_be64(val);
	return blob_put(buf, id, &val, sizeof(val));
}

#define blob_put_int8(buf, id, val)  blob_put_u8(buf, id, (uint8_t)(val))
#define blob_put_int16(buf, id, val) blob_put_u16(buf, id, (uint16_t)(val))
#define blob_put_int32(buf, id, val) blob_put_u32(buf, id, (uint32_t)(val))
#define blob_put_int64(buf, id, val) blob_put_u64(buf, id, (uint64_t)(val))

// Copy a whole attribute (header, id and flags included) into the buffer.
static inline struct blob_attr *blob_put_attr(struct blob_buf *buf, const struct blob_attr *attr)
{
	size_t len;
	struct blob_attr *a;

	if (!attr)
		return NULL;
	len = blob_raw_len(attr);
	if (len < sizeof(struct blob_attr))
		return NULL;
	a = blob_new(buf, 0, (int)(len - sizeof(struct blob_attr)));
	if (!a)
		return NULL;
	memcpy(a, attr, len);
	return a;
}
