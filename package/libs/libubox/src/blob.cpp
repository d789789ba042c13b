/*
 * Builds, checks and compares binary attributes, each a big-endian header word followed by a
 * padded payload. blob_buf_init() must come first, since the put and nest calls refuse a buffer
 * without a head. New attributes go at the end of buf->head, the innermost open attribute, and
 * lengthen it. blob_nest_start() makes a new attribute the head, and blob_nest_end() goes back to
 * its parent. Growing can move the storage, so positions are kept as offsets and attribute
 * pointers returned earlier may go stale.
 */
#include "libubox/blob.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr size_t hdr_len = sizeof(struct blob_attr);

constexpr size_t align4(size_t len)
{
	return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

// minlen is the number of bytes missing, not the new size. Doubling keeps reallocations rare: 256
// bytes with 10 missing needs 266 and becomes 512.
bool default_grow(struct blob_buf *buf, int minlen)
{
	if (minlen <= 0)
		return true;

	size_t need = (size_t)buf->buflen + (size_t)minlen;
	size_t newlen = buf->buflen > 0 ? (size_t)buf->buflen : 256;
	while (newlen < need)
		newlen *= 2;
	// The root attribute can never pass the 24-bit length limit, so the
	// buffer never needs to be much larger than that.
	if (newlen > (size_t)BLOB_ATTR_LEN_MASK + 256)
		newlen = need;
	if (newlen > (size_t)INT32_MAX)
		return false;

	void *n = realloc(buf->buf, newlen);
	if (!n)
		return false;
	buf->buf = n;
	buf->buflen = (int)newlen;
	return true;
}

size_t attr_offset(const struct blob_buf *buf, const struct blob_attr *attr)
{
	return (size_t)((const char *)attr - (const char *)buf->buf);
}

struct blob_attr *offset_attr(const struct blob_buf *buf, size_t offset)
{
	return (struct blob_attr *)((char *)buf->buf + offset);
}

void set_hdr(struct blob_attr *attr, uint32_t word)
{
	put_unaligned_be32(&attr->id_len, word);
}

// Offset of the first free byte: the end of the innermost open attribute.
size_t buf_end(const struct blob_buf *buf)
{
	return attr_offset(buf, buf->head) + blob_pad_len(buf->head);
}

// Room for `len` more bytes at the end; keeps buf->head valid.
bool buf_reserve(struct blob_buf *buf, size_t len)
{
	size_t end = buf_end(buf);

	// Everything lives inside the root attribute, whose length is 24 bits.
	if (len > BLOB_ATTR_LEN_MASK || end + len > BLOB_ATTR_LEN_MASK)
		return false;
	if (end + len <= (size_t)buf->buflen)
		return true;

	// The grow callback may move the storage and leave buf->head pointing into the old block, so
	// the head is carried over as an offset.
	size_t head_off = attr_offset(buf, buf->head);
	if (!buf->grow || !buf->grow(buf, (int)(end + len - (size_t)buf->buflen)))
		return false;
	if (end + len > (size_t)buf->buflen)
		return false;
	buf->head = offset_attr(buf, head_off);
	return true;
}

void head_add(struct blob_buf *buf, size_t padded)
{
	blob_set_raw_len(buf->head, (unsigned int)(blob_pad_len(buf->head) + padded));
}

} // namespace

// Integers must have exactly their size, while the other types only need a minimum. The minimum of
// 1 for a string also keeps len - 1 from wrapping in the terminator test.
bool blob_check_type(const void *ptr, unsigned int len, int type)
{
	static const unsigned int min_len[BLOB_ATTR_LAST] = {
		0, // unspec
		0, // nested
		0, // binary
		1, // string
		1, // int8
		2, // int16
		4, // int32
		8, // int64
		8, // double
	};

	if (type < 0 || type >= BLOB_ATTR_LAST)
		return false;

	switch (type) {
	case BLOB_ATTR_INT8:
	case BLOB_ATTR_INT16:
	case BLOB_ATTR_INT32:
	case BLOB_ATTR_INT64: return len == min_len[type];
	default: break;
	}

	if (len < min_len[type])
		return false;
	if (type == BLOB_ATTR_STRING && ((const char *)ptr)[len - 1] != '\0')
		return false;
	return true;
}

// Fills data[id] with pointers into attr and returns how many distinct ids were found. Attributes
// that fail a check are skipped, not reported. When an id repeats, the last acceptable one wins
// and is counted once.
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max)
{
	struct blob_attr *pos;
	size_t rem;
	int found = 0;

	if (!attr || attr_len < hdr_len)
		return 0;
	if (blob_raw_len(attr) > attr_len)
		return 0;
	if (max > 0)
		memset(data, 0, sizeof(*data) * (size_t)max);

	blob_for_each_attr(pos, attr, rem)
	{
		unsigned int id = blob_id(pos);
		size_t raw = blob_raw_len(pos);

		if (max <= 0 || id >= (unsigned int)max)
			continue;
		if (raw > rem || raw < hdr_len)
			continue;

		if (info) {
			const struct blob_attr_info *e = &info[id];

			if (e->type < BLOB_ATTR_LAST &&
			    !blob_check_type(blob_data(pos), (unsigned int)blob_len(pos),
			                     (int)e->type))
				continue;
			// Both limits include the header, as raw does; 0 means no limit.
			if (e->minlen && e->minlen > raw)
				continue;
			if (e->maxlen && e->maxlen < raw)
				continue;
			if (e->validate && !e->validate(e, pos))
				continue;
		}

		if (!data[id])
			found++;
		data[id] = pos;
	}

	return found;
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max)
{
	if (!attr)
		return 0;
	// The bound comes from attr's own header, so the caller must really hold that many bytes.
	return blob_parse_untrusted(attr, blob_pad_len(attr), data, info, max);
}

bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2)
{
	if (!a1 && !a2)
		return true;
	if (!a1 || !a2)
		return false;
	if (blob_pad_len(a1) != blob_pad_len(a2) || blob_hdr_word(a1) != blob_hdr_word(a2))
		return false;
	return memcmp(a1, a2, blob_raw_len(a1)) == 0;
}

// The caller owns the copy and releases it with free(). Only the raw length is copied and calloc()
// clears the rest: with an alignment of 4, raw length 9 gives 12 bytes, the last three zero.
struct blob_attr *blob_memdup(const struct blob_attr *attr)
{
	if (!attr)
		return NULL;

	size_t size = blob_pad_len(attr);
	if (size < hdr_len)
		size = hdr_len;
	auto *ret = (struct blob_attr *)calloc(1, size);
	if (!ret)
		return NULL;
	size_t raw = blob_raw_len(attr);
	memcpy(ret, attr, raw < hdr_len ? hdr_len : raw);
	return ret;
}

void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
	uint32_t word = blob_hdr_word(attr) & ~BLOB_ATTR_LEN_MASK;
	set_hdr(attr, word | (len & BLOB_ATTR_LEN_MASK));
}

void blob_fill_pad(struct blob_attr *attr)
{
	size_t raw = blob_raw_len(attr), pad = blob_pad_len(attr);
	if (pad > raw)
		memset((char *)attr + raw, 0, pad - raw);
}

bool blob_buf_grow(struct blob_buf *buf, int minlen)
{
	if (!buf->grow)
		buf->grow = default_grow;
	size_t head_off = buf->head ? attr_offset(buf, buf->head) : 0;
	bool had_head = buf->head != NULL;
	if (!buf->grow(buf, minlen))
		return false;
	if (had_head)
		buf->head = offset_attr(buf, head_off);
	return true;
}

int blob_buf_init(struct blob_buf *buf, int id)
{
	if (!buf->grow)
		buf->grow = default_grow;

	// Without a head the put calls refuse the buffer, so it stays closed if the grow below fails.
	buf->head = NULL;
	if (!buf->buf || buf->buflen < (int)hdr_len) {
		if (!buf->grow(buf, (int)hdr_len - (buf->buf ? buf->buflen : 0)) ||
		    buf->buflen < (int)hdr_len)
			return -ENOMEM;
	}

	buf->head = (struct blob_attr *)buf->buf;
	set_hdr(buf->head, ((uint32_t)(id & 0x7f) << BLOB_ATTR_ID_SHIFT) | (uint32_t)hdr_len);
	return 0;
}

void blob_buf_free(struct blob_buf *buf)
{
	free(buf->buf);
	buf->buf = NULL;
	buf->head = NULL;
	buf->buflen = 0;
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
	if (!buf->head || payload < 0)
		return NULL;

	size_t raw = hdr_len + (size_t)payload;
	size_t padded = align4(raw);
	if (!buf_reserve(buf, padded))
		return NULL;

	// Computed after the reserve, which may move the storage, and before head_add(), which shifts
	// the end. With a 4-byte header, a payload of 5 stores length 9 but lengthens the parent by
	// 12.
	struct blob_attr *attr = offset_attr(buf, buf_end(buf));
	set_hdr(attr, ((uint32_t)(id & 0x7f) << BLOB_ATTR_ID_SHIFT) | (uint32_t)raw);
	memset(attr->data, 0, padded - hdr_len);
	head_add(buf, padded);
	return attr;
}

// ptr must not point into buf itself, since blob_new() may move the storage before the copy.
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, size_t len)
{
	if (len > BLOB_ATTR_LEN_MASK)
		return NULL;
	struct blob_attr *attr = blob_new(buf, id, (int)len);
	if (!attr)
		return NULL;
	if (len)
		memcpy(attr->data, ptr, len);
	return attr;
}

int blob_put_raw(struct blob_buf *buf, const void *ptr, size_t len)
{
	if (!buf->head)
		return -1;
	if (!len)
		return 0;
	if (len > BLOB_ATTR_LEN_MASK)
		return -1;

	size_t padded = align4(len);
	if (!buf_reserve(buf, padded))
		return -1;

	char *dest = (char *)buf->buf + buf_end(buf);
	memcpy(dest, ptr, len);
	memset(dest + len, 0, padded - len);
	head_add(buf, padded);
	return 0;
}

void *blob_nest_start(struct blob_buf *buf, int id)
{
	if (!buf->head)
		return NULL;

	size_t parent = attr_offset(buf, buf->head);
	struct blob_attr *attr = blob_new(buf, id, 0);
	if (!attr)
		return NULL;
	buf->head = attr;
	// Offsets, not pointers: the buffer may move while the nest is open.
	return (void *)(uintptr_t)(parent + 1);
}

void blob_nest_end(struct blob_buf *buf, void *cookie)
{
	if (!cookie || !buf->head)
		return;

	// Undoes the + 1 that keeps a parent at offset 0 from looking like a NULL cookie.
	size_t parent_off = (size_t)(uintptr_t)cookie - 1;
	size_t end = buf_end(buf);
	if (parent_off >= attr_offset(buf, buf->head))
		return;

	struct blob_attr *parent = offset_attr(buf, parent_off);
	// Attributes added inside the nest lengthened only the nest, so the parent is measured again.
	// With the parent at 0, the nest at 4 and an 8-byte child, end is 16 and the parent's length
	// goes from 8 to 16. Close nests innermost first, as only this one parent is updated.
	blob_set_raw_len(parent, (unsigned int)(end - parent_off));
	buf->head = parent;
}
