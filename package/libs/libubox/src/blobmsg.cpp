/*
 * Adds a name and a message type to blob attributes, and checks and looks up such attributes in
 * given data. blobmsg_new() writes the name in front of the value inside one blob attribute and
 * sets the extended flag, which blobmsg_check_attr_len() later demands. Both parsers run that
 * check on an attribute before they use its name or type. They store pointers into the caller's
 * data, which must outlive the result table. Nested values are opened here but closed with
 * blob_nest_end().
 */
#include "libubox/blobmsg.h"

#include <cstring>

namespace
{

// blob data type that carries each blobmsg type's value.
constexpr int blob_type_of[__BLOBMSG_TYPE_LAST] = {
	BLOB_ATTR_UNSPEC, // unspec
	BLOB_ATTR_NESTED, // array
	BLOB_ATTR_NESTED, // table
	BLOB_ATTR_STRING, // string
	BLOB_ATTR_INT64,  // int64
	BLOB_ATTR_INT32,  // int32
	BLOB_ATTR_INT16,  // int16
	BLOB_ATTR_INT8,   // int8 / bool
	BLOB_ATTR_DOUBLE, // double
};

constexpr size_t hdr_len = sizeof(struct blob_attr);

bool name_matches(const struct blob_attr *attr, const char *name, size_t name_len)
{
	auto *hdr = (const struct blobmsg_hdr *)blob_data(attr);
	return blobmsg_namelen(hdr) == name_len && memcmp(hdr->name, name, name_len) == 0;
}

bool type_matches(const struct blobmsg_policy *p, const struct blob_attr *attr)
{
	return p->type == BLOBMSG_TYPE_UNSPEC || (int)p->type == blobmsg_type(attr);
}

} // namespace

// The checks are ordered so that each one covers the bytes the next reads: header, total length,
// name length, name with its NUL, then value. len is the space left for attr, and name demands a
// non-empty name.
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
	if (!attr || len < hdr_len)
		return false;

	size_t raw = blob_raw_len(attr);
	if (raw < hdr_len || raw > len)
		return false;
	if (!blob_is_extended(attr))
		return false;

	size_t payload = blob_len(attr);
	if (payload < sizeof(struct blobmsg_hdr))
		return false;

	auto *hdr = (const struct blobmsg_hdr *)blob_data(attr);
	unsigned int namelen = blobmsg_namelen(hdr);
	if (blobmsg_hdrlen(namelen) > payload)
		return false;
	if (name && namelen == 0)
		return false;
	if (hdr->name[namelen] != '\0')
		return false;

	int type = blobmsg_type(attr);
	if (type > BLOBMSG_TYPE_LAST)
		return false;

	return blob_check_type(blobmsg_data(attr), (unsigned int)blobmsg_data_len(attr),
	                       blob_type_of[type]);
}

// Returns the number of direct members, or -1 at the first bad one. type applies only to direct
// members; deeper levels accept any known type. A table with one int32 and one array of three
// strings gives 2.
int blobmsg_check_array_len(const struct blob_attr *attr, int type, size_t len)
{
	if (!blobmsg_check_attr_len(attr, false, len))
		return -1;

	int own = blobmsg_type(attr);
	if (own != BLOBMSG_TYPE_ARRAY && own != BLOBMSG_TYPE_TABLE)
		return -1;
	bool names = own == BLOBMSG_TYPE_TABLE;

	struct blob_attr *pos;
	size_t rem;
	int count = 0;
	size_t data_len = blobmsg_data_len(attr);

	blobmsg_for_each_attr(pos, attr, rem)
	{
		if (!blobmsg_check_attr_len(pos, names, rem))
			return -1;
		if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(pos) != type)
			return -1;
		int t = blobmsg_type(pos);
		if ((t == BLOBMSG_TYPE_ARRAY || t == BLOBMSG_TYPE_TABLE) &&
		    blobmsg_check_array_len(pos, BLOBMSG_TYPE_UNSPEC, rem) < 0)
			return -1;
		count++;
	}
	(void)data_len;
	// The members must fill the value exactly.
	if (rem != 0)
		return -1;
	return count;
}

// Matches by name and type, where blobmsg_parse_array() goes by position. Bad, unknown or absent
// fields are no error: their slots stay NULL and the result is still 0.
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len)
{
	if (policy_len < 0 || (policy_len > 0 && (!policy || !tb)))
		return -1;
	if (policy_len > 0)
		memset(tb, 0, sizeof(*tb) * (size_t)policy_len);
	if (!data || !len || !policy_len)
		return 0;

	struct blob_attr *pos;
	size_t rem;
	blob_for_each_attr_len(pos, data, len, rem)
	{
		if (!blobmsg_check_attr_len(pos, false, rem))
			continue;

		// The first match keeps a slot, so later duplicates are ignored. The scan goes on after a
		// match: if one entry asks for "a" of any type and another for "a" as int32, a single
		// int32 attribute fills both.
		for (int i = 0; i < policy_len; i++) {
			if (tb[i] || !policy[i].name)
				continue;
			if (!type_matches(&policy[i], pos))
				continue;
			if (!name_matches(pos, policy[i].name, strlen(policy[i].name)))
				continue;
			tb[i] = pos;
		}
	}
	return 0;
}

int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                        void *data, unsigned int len)
{
	if (policy_len < 0 || (policy_len > 0 && (!policy || !tb)))
		return -1;
	if (policy_len > 0)
		memset(tb, 0, sizeof(*tb) * (size_t)policy_len);
	if (!data || !len)
		return 0;

	struct blob_attr *pos;
	size_t rem;
	int i = 0;
	blob_for_each_attr_len(pos, data, len, rem)
	{
		if (i >= policy_len)
			break;
		if (blobmsg_check_attr_len(pos, false, rem) && type_matches(&policy[i], pos))
			tb[i] = pos;
		// Rejected elements count too, which keeps positions in step with the policy: if element 0
		// has the wrong type, tb[0] stays NULL and element 1 is still tested against policy[1].
		i++;
	}
	return 0;
}

struct blob_attr *blobmsg_new(struct blob_buf *buf, int type, const char *name, int payload_len,
                              void **data)
{
	if (!name)
		name = "";
	if (payload_len < 0)
		return NULL;

	size_t namelen = strlen(name);
	if (namelen > 0xffff)
		return NULL;

	size_t hl = blobmsg_hdrlen((unsigned int)namelen);
	// Checked as size_t, before the sum is narrowed to int for blob_new().
	if (hl + (size_t)payload_len > BLOB_ATTR_LEN_MASK)
		return NULL;

	struct blob_attr *attr = blob_new(buf, type, (int)(hl + (size_t)payload_len));
	if (!attr)
		return NULL;

	put_unaligned_be32(&attr->id_len, blob_hdr_word(attr) | BLOB_ATTR_EXTENDED);
	auto *hdr = (struct blobmsg_hdr *)blob_data(attr);
	put_unaligned_be16(&hdr->namelen, (uint16_t)namelen);
	memcpy(hdr->name, name, namelen);
	// blob_new() zeroed the payload: the NUL and padding are in place.

	if (data)
		*data = (char *)blob_data(attr) + hl;
	return attr;
}

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len)
{
	if (len > BLOB_ATTR_LEN_MASK || (len && !data))
		return -1;

	void *dest;
	struct blob_attr *attr = blobmsg_new(buf, type, name, (int)len, &dest);
	if (!attr)
		return -1;
	if (len)
		memcpy(dest, data, len);
	return 0;
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
	if (!buf->head)
		return NULL;

	// Taken before blobmsg_new(), which may move the storage; the offset still holds afterwards.
	size_t parent = (size_t)((char *)buf->head - (char *)buf->buf);
	struct blob_attr *attr =
	        blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, NULL);
	if (!attr)
		return NULL;
	buf->head = attr;
	// Same cookie encoding as blob_nest_start(), closed by blob_nest_end().
	return (void *)(uintptr_t)(parent + 1);
}
