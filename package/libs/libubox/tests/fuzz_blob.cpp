// Arbitrary bytes into the untrusted parsers, then every result is walked
// and read as a caller would.
#include <libubox/blobmsg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Called for the BLOB_ATTR_BINARY row of the table below, on top of its 8 and 64 length limits: a
// 10-byte payload is accepted, a 9-byte one refused.
bool validate_even(const struct blob_attr_info *, struct blob_attr *attr)
{
	return (blob_len(attr) & 1) == 0;
}

// A row's position is the attribute id it applies to. The id tests in the fuzz entry point depend
// on that: id 1 is read as a string and id 3 walked as nested, so moving rows means changing those
// numbers too.
const struct blob_attr_info policy[] = {
	{ BLOB_ATTR_UNSPEC, 0, 0, nullptr },        { BLOB_ATTR_STRING, 0, 0, nullptr },
	{ BLOB_ATTR_INT32, 0, 0, nullptr },         { BLOB_ATTR_NESTED, 0, 0, nullptr },
	{ BLOB_ATTR_INT8, 0, 0, nullptr },          { BLOB_ATTR_INT64, 0, 0, nullptr },
	{ BLOB_ATTR_BINARY, 8, 64, validate_even }, { BLOB_ATTR_DOUBLE, 0, 0, nullptr },
	{ BLOB_ATTR_INT16, 0, 0, nullptr },         { BLOB_ATTR_LAST, 0, 0, nullptr },
};
constexpr int n_policy = sizeof(policy) / sizeof(policy[0]);

// The two UNSPEC rows must stay at positions 7 and 8, because the array parse at the end takes its
// two-entry policy from msg_policy + 7.
const struct blobmsg_policy msg_policy[] = {
	{ "interface", BLOBMSG_TYPE_STRING },   { "ipv4-address", BLOBMSG_TYPE_ARRAY },
	{ "ipv6-address", BLOBMSG_TYPE_ARRAY }, { "ipv6-prefix-assignment", BLOBMSG_TYPE_ARRAY },
	{ "data", BLOBMSG_TYPE_TABLE },         { "up", BLOBMSG_TYPE_BOOL },
	{ "metric", BLOBMSG_TYPE_INT32 },       { "", BLOBMSG_TYPE_UNSPEC },
	{ "x", BLOBMSG_TYPE_UNSPEC },
};
constexpr int n_msg = sizeof(msg_policy) / sizeof(msg_policy[0]);

// Values read are summed here and stored in the volatile at the end, so the compiler cannot drop
// the reads as unused.
uint64_t sink;
volatile uint64_t sink_out;

// Reads every value of a checked blobmsg attribute, recursing into tables
// and arrays.
void consume_msg(const struct blob_attr *attr, int depth)
{
	sink += strlen(blobmsg_name(attr));
	switch (blobmsg_type(attr)) {
	case BLOBMSG_TYPE_STRING: sink += strlen(blobmsg_get_string(attr)); break;
	case BLOBMSG_TYPE_INT8: sink += blobmsg_get_u8(attr); break;
	case BLOBMSG_TYPE_INT16: sink += blobmsg_get_u16(attr); break;
	case BLOBMSG_TYPE_INT32: sink += blobmsg_get_u32(attr); break;
	case BLOBMSG_TYPE_INT64: sink += blobmsg_get_u64(attr); break;
	case BLOBMSG_TYPE_DOUBLE: sink += (uint64_t)(blobmsg_get_double(attr) != 0.0); break;
	case BLOBMSG_TYPE_TABLE:
	case BLOBMSG_TYPE_ARRAY: {
		// Bounds the recursion on hostile nesting: containers at depths 0 to 64 are walked, one at
		// depth 65 is not opened.
		if (depth > 64)
			break;
		struct blob_attr *pos;
		size_t rem;
		blobmsg_for_each_attr(pos, attr, rem)
		{
			// Children need their own check before name and value are read. One that fails
			// contributes only its length and id.
			if (blobmsg_check_attr_len(pos, false, rem))
				consume_msg(pos, depth + 1);
			else
				sink += blobmsg_data_len(pos) + blob_id(pos);
		}
		break;
	}
	default: break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Exactly sized, aligned (malloc) copy: any read past it is caught by ASan.
	auto *buf = (uint8_t *)malloc(size ? size : 1);
	if (!buf)
		return 0;
	if (size)
		memcpy(buf, data, size);

	// blob attributes under a policy and without one.
	struct blob_attr *tb[n_policy];
	auto *attr = size ? (struct blob_attr *)buf : nullptr;
	blob_parse_untrusted(attr, size, tb, policy, n_policy);
	// The size test comes first because blob_raw_len reads the 4-byte header. Results are used
	// only if the outer attribute's claimed length fits the buffer.
	if (attr && size >= 4 && blob_raw_len(attr) <= size) {
		for (auto *a : tb) {
			if (!a)
				continue;
			sink += blob_get_u8(a) + blob_get_u16(a) + blob_get_u32(a) +
			        blob_get_u64(a);
			if (blob_id(a) == 1)
				sink += strlen(blob_get_string(a));
			if (blob_id(a) == 3) {
				struct blob_attr *pos;
				size_t rem;
				blob_for_each_attr(pos, a, rem) sink += blob_raw_len(pos);
			}
		}
	}
	struct blob_attr *all[128];
	blob_parse_untrusted(attr, size, all, nullptr, 128);

	// The bytes as the members of a table.
	struct blob_attr *mt[n_msg];
	blobmsg_parse(msg_policy, n_msg, mt, size ? buf : nullptr, (unsigned)size);
	struct blob_buf copy = {};
	blobmsg_buf_init(&copy);
	for (int i = 0; i < n_msg; i++) {
		if (!mt[i])
			continue;
		consume_msg(mt[i], 0);
		blobmsg_check_array(mt[i], BLOBMSG_TYPE_UNSPEC);
		blobmsg_add_blob(&copy, mt[i]);
	}
	// A copy of checked members parses to the same values.
	struct blob_attr *mt2[n_msg];
	blobmsg_parse(msg_policy, n_msg, mt2, blob_data(copy.head), (unsigned)blob_len(copy.head));
	for (int i = 0; i < n_msg; i++) {
		// A member must be present in both parses or in neither.
		if ((mt[i] == nullptr) != (mt2[i] == nullptr))
			abort();
		// Lengths are compared before memcmp, so it runs only when both sides hold that many
		// bytes.
		if (mt[i] && mt2[i] &&
		    (blobmsg_data_len(mt[i]) != blobmsg_data_len(mt2[i]) ||
		     memcmp(blobmsg_data(mt[i]), blobmsg_data(mt2[i]), blobmsg_data_len(mt[i]))))
			abort();
	}
	// Entries of mt2 point into this buffer, so it is released only after the comparison.
	blob_buf_free(&copy);

	// And as an array.
	struct blob_attr *at[4];
	blobmsg_parse_array(msg_policy + 7, 2, at, size ? buf : nullptr, (unsigned)size);

	free(buf);
	sink_out = sink;
	return 0;
}
