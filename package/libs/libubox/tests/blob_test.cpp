// Encodings against hand-made byte fixtures, building, and the untrusted
// parsers on malformed input.
#include <gtest/gtest.h>

#include <libubox/blobmsg.h>
#include <libubox/utils.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

// Copies the header, payload and padding, so comparisons also cover the pad bytes. Applied to the
// root it yields the whole message.
bytes dump(const struct blob_attr *attr)
{
	auto *p = (const uint8_t *)attr;
	return bytes(p, p + blob_pad_len(attr));
}

// Owns one zero-initialised buffer per test. Freeing it in TearDown also covers tests that return
// early from a failed ASSERT.
struct buf_fixture : ::testing::Test {
	struct blob_buf b = {};
	void TearDown() override { blob_buf_free(&b); }
};

using BlobBuild = buf_fixture;
using BlobmsgBuild = buf_fixture;

TEST_F(BlobBuild, PlainAttributesByteExact)
{
	// A header is one big-endian word: the id in the top byte and a 24-bit length that counts the
	// header itself, so an empty root with id 1 has length 4.
	ASSERT_EQ(blob_buf_init(&b, 1), 0);
	EXPECT_EQ(dump(b.head), (bytes{ 0x01, 0x00, 0x00, 0x04 }));

	ASSERT_NE(blob_put_u32(&b, 3, 0x01020304), nullptr);
	ASSERT_NE(blob_put_string(&b, 5, "ab"), nullptr);
	// 0x7f is the largest id because the top bit of the header word is the extended flag.
	ASSERT_NE(blob_put_u8(&b, 0x7f, 0x2a), nullptr);
	ASSERT_NE(blob_put_u16(&b, 2, 0xbeef), nullptr);
	ASSERT_NE(blob_put_u64(&b, 4, 0x0102030405060708ull), nullptr);
	ASSERT_NE(blob_put(&b, 6, nullptr, 0), nullptr);

	EXPECT_EQ(dump(b.head),
	          (bytes{
	                  0x01, 0x00, 0x00, 0x34,                         // root, id 1, 52 bytes
	                  0x03, 0x00, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, // u32 big-endian
	                  0x05, 0x00, 0x00, 0x07, 'a',  'b',  0x00, 0x00, // "ab\0" + 1 pad byte
	                  0x7f, 0x00, 0x00, 0x05, 0x2a, 0x00, 0x00, 0x00, // u8, highest id
	                  0x02, 0x00, 0x00, 0x06, 0xbe, 0xef, 0x00, 0x00, // u16
	                  0x04, 0x00, 0x00, 0x0c, 1,    2,    3,    4,    5, 6, 7, 8, // u64
	                  0x06, 0x00, 0x00, 0x04, // empty payload
	          }));

	// The readers agree with the bytes.
	struct blob_attr *pos;
	// Set by the iteration macro to the bytes still left in the parent, and used there to end the
	// walk.
	size_t rem;
	std::vector<unsigned> ids;
	blob_for_each_attr(pos, b.head, rem)
	{
		ids.push_back(blob_id(pos));
		EXPECT_FALSE(blob_is_extended(pos));
	}
	EXPECT_EQ(ids, (std::vector<unsigned>{ 3, 5, 0x7f, 2, 4, 6 }));
	auto *first = (struct blob_attr *)blob_data(b.head);
	EXPECT_EQ(blob_get_u32(first), 0x01020304u);
	// Three lengths describe the same "ab" attribute: 7 raw bytes (4 header, 3 with the NUL), 3 of
	// payload, and 8 once padded to the next multiple of four.
	EXPECT_EQ(blob_raw_len(blob_next(first)), 7u);
	EXPECT_EQ(blob_len(blob_next(first)), 3u);
	EXPECT_EQ(blob_pad_len(blob_next(first)), 8u);
	EXPECT_STREQ(blob_get_string(blob_next(first)), "ab");
}

TEST_F(BlobBuild, NestedAttributesAndRestart)
{
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	// The returned handle has to be passed to blob_nest_end, and nests are closed innermost first
	// so that each parent's length includes its finished child.
	void *outer = blob_nest_start(&b, 2);
	ASSERT_NE(outer, nullptr);
	blob_put_u16(&b, 1, 0x0102);
	void *inner = blob_nest_start(&b, 3);
	ASSERT_NE(inner, nullptr);
	blob_nest_end(&b, inner);
	blob_nest_end(&b, outer);
	blob_put_u8(&b, 9, 1);

	// The lengths add up from inside out: the nest is 4 + 8 + 4 = 16, and the root is 4 + 16 + 8 =
	// 28, or 0x1c.
	EXPECT_EQ(dump(b.head),
	          (bytes{
	                  0x00, 0x00, 0x00, 0x1c, 0x02, 0x00, 0x00, 0x10, // nested, 16 bytes
	                  0x01, 0x00, 0x00, 0x06, 0x01, 0x02, 0x00, 0x00, //   u16
	                  0x03, 0x00, 0x00, 0x04,                         //   empty nested
	                  0x09, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00,
	          }));

	// Restarting keeps the memory and starts from an empty root.
	void *mem = b.buf;
	ASSERT_EQ(blob_buf_init(&b, 5), 0);
	EXPECT_EQ(b.buf, mem);
	EXPECT_EQ(dump(b.head), (bytes{ 0x05, 0x00, 0x00, 0x04 }));
	blob_nest_end(&b, nullptr); // a failed open's close does nothing
	// The head still points at the root in the start of the buffer, so closing a null handle has
	// not moved it.
	EXPECT_EQ(b.head, b.buf);
}

TEST_F(BlobBuild, GrowingKeepsOpenNestsAndContent)
{
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	// This handle is taken before thousands of puts make the buffer grow and is used after them,
	// so it must remain usable even if the memory moves.
	void *nest = blob_nest_start(&b, 1);
	for (uint32_t i = 0; i < 5000; i++)
		ASSERT_NE(blob_put_u32(&b, 2, i), nullptr);
	blob_nest_end(&b, nest);

	// Looked up only after the last put, since a pointer taken earlier could refer to a buffer
	// that growth has replaced.
	auto *n = (struct blob_attr *)blob_data(b.head);
	// Each u32 takes 8 bytes, so the nest is 4 + 40000 and the root another 4 on top, 40008 in
	// all.
	EXPECT_EQ(blob_raw_len(b.head), 4u + 4u + 5000u * 8u);
	EXPECT_EQ(blob_raw_len(n), 4u + 5000u * 8u);
	uint32_t expect = 0;
	struct blob_attr *pos;
	size_t rem;
	// Comparing against a running counter proves order as well as content; the check after the
	// loop proves that none were lost.
	blob_for_each_attr(pos, n, rem) EXPECT_EQ(blob_get_u32(pos), expect++);
	EXPECT_EQ(expect, 5000u);
}

TEST_F(BlobBuild, LengthLimitRefusedWithoutCorruption)
{
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	// At 8 MiB the first block brings the root to 8388616 bytes. A second, with its header, would
	// make 16777228, just over the 24-bit maximum of 16777215.
	std::vector<uint8_t> big(8u << 20, 0xab);
	ASSERT_NE(blob_put(&b, 1, big.data(), big.size()), nullptr);
	size_t before = blob_raw_len(b.head);
	// A second one would take the root past its 24-bit length.
	EXPECT_EQ(blob_put(&b, 1, big.data(), big.size()), nullptr);
	// Even without a new header the raw bytes would not fit: 8388616 + 8388608 is 16777224.
	EXPECT_EQ(blob_put_raw(&b, big.data(), big.size()), -1);
	EXPECT_EQ(blobmsg_add_field(&b, BLOBMSG_TYPE_STRING, "x", big.data(), (unsigned)big.size()),
	          -1);
	// The refused calls must leave the root length as it was, and the small put that follows shows
	// the buffer still accepts data.
	EXPECT_EQ(blob_raw_len(b.head), before);
	EXPECT_NE(blob_put_u8(&b, 2, 1), nullptr);
}

TEST_F(BlobBuild, PutRawAndAttrCopyMemdupEqual)
{
	ASSERT_EQ(blob_buf_init(&b, 0), 0);
	blob_put_string(&b, 3, "xyz");
	// The duplicate is a separate heap block owned by the test, released with free() at the end.
	struct blob_attr *a = blob_memdup((struct blob_attr *)blob_data(b.head));
	ASSERT_NE(a, nullptr);

	struct blob_buf c = {};
	ASSERT_EQ(blob_buf_init(&c, 0), 0);
	// The raw call appends the bytes exactly as given, so the source must include its header and
	// padding. Appending through blob_put_attr has to produce the same 8 bytes.
	ASSERT_EQ(blob_put_raw(&c, a, blob_pad_len(a)), 0);
	ASSERT_NE(blob_put_attr(&c, a), nullptr);
	EXPECT_EQ(dump(c.head), (bytes{ 0x00, 0x00, 0x00, 0x14, 0x03, 0x00, 0x00, 0x08, 'x', 'y',
	                                'z',  0,    0x03, 0x00, 0x00, 0x08, 'x',  'y',  'z', 0 }));
	auto *c1 = (struct blob_attr *)blob_data(c.head);
	EXPECT_TRUE(blob_attr_equal(a, c1));
	EXPECT_TRUE(blob_attr_equal(c1, blob_next(c1)));
	// The other side is the enclosing root, which differs in header and length from the copied
	// attribute.
	EXPECT_FALSE(blob_attr_equal(a, c.head));
	// Null is a legal argument to both helpers: two nulls are equal, null differs from a real
	// attribute, and duplicating null gives null.
	EXPECT_TRUE(blob_attr_equal(nullptr, nullptr));
	EXPECT_FALSE(blob_attr_equal(a, nullptr));
	EXPECT_EQ(blob_memdup(nullptr), nullptr);
	free(a);
	// This second buffer is local, so the fixture's TearDown does not release it.
	blob_buf_free(&c);
}

TEST_F(BlobmsgBuild, ScalarsByteExact)
{
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	ASSERT_EQ(blobmsg_add_string(&b, "a", "x"), 0);
	ASSERT_EQ(blobmsg_add_u32(&b, "port", 0x11223344), 0);
	ASSERT_EQ(blobmsg_add_u64(&b, "", 0x0102030405060708ull), 0);
	ASSERT_EQ(blobmsg_add_bool(&b, "up", true), 0);
	// 1.5 has an exact binary form, so its eight bytes can be written down as 3f f8 followed by
	// zeros.
	ASSERT_EQ(blobmsg_add_double(&b, "d", 1.5), 0);
	ASSERT_EQ(blobmsg_add_u16(&b, "hello", 0xa1b2), 0);
	ASSERT_EQ(blobmsg_add_u8(&b, nullptr, 0xff), 0);

	// The name area is a 2-byte length, the name and a NUL, rounded up to four: "port" takes 2 + 4
	// + 1 = 7, hence 8. The raw length includes that padding but not the padding after the value,
	// so "a" with "x" is 4 + 4 + 2 = 10 while it occupies 12.
	EXPECT_EQ(dump(b.head),
	          (bytes{
	                  0x02, 0x00, 0x00, 0x6c, // root: a plain table, 108 bytes
	                  0x83, 0x00, 0x00, 0x0a, // extended | string, raw 10
	                  0x00, 0x01, 'a',  0x00, //   name length 1, "a", NUL
	                  'x',  0x00, 0x00, 0x00, //   "x\0" + pad
	                  0x85, 0x00, 0x00, 0x10, // int32
	                  0x00, 0x04, 'p',  'o',  'r',  't',  0x00, 0x00, //   name area padded to 8
	                  0x11, 0x22, 0x33, 0x44, 0x84, 0x00, 0x00, 0x10, // int64, empty name
	                  0x00, 0x00, 0x00, 0x00, 1,    2,    3,    4,    5,
	                  6,    7,    8,    0x87, 0x00, 0x00, 0x0d, // int8 (bool)
	                  0x00, 0x02, 'u',  'p',  0x00, 0x00, 0x00, 0x00, 0x01,
	                  0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x10, // double 1.5
	                  0x00, 0x01, 'd',  0x00, 0x3f, 0xf8, 0,    0,    0,
	                  0,    0,    0,    0x86, 0x00, 0x00, 0x0e, // int16, 5-byte name fills 8
	                  0x00, 0x05, 'h',  'e',  'l',  'l',  'o',  0x00, 0xa1,
	                  0xb2, 0x00, 0x00, 0x87, 0x00, 0x00, 0x09, // int8, NULL name = ""
	                  0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
	          }));
}

TEST_F(BlobmsgBuild, NestedTablesAndArraysByteExact)
{
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	// The open call writes the container's header and name; its length is final only after the
	// matching close, which needs this same handle.
	void *t = blobmsg_open_table(&b, "t");
	ASSERT_NE(t, nullptr);
	blobmsg_add_u16(&b, "n", 0x0102);
	blobmsg_close_table(&b, t);
	void *l = blobmsg_open_array(&b, "l");
	// Array members are added with a null name, which is stored as a zero length and still takes a
	// 4-byte name area.
	blobmsg_add_string(&b, nullptr, "s");
	void *inner = blobmsg_open_table(&b, nullptr);
	blobmsg_close_table(&b, inner);
	blobmsg_close_array(&b, l);

	// Table "t" is 4 header + 4 name + 12 for its padded u16 member, 20 in all. Array "l" is 4 + 4
	// + 12 for the string + 8 for the empty table, 28, which brings the root to 52, or 0x34.
	EXPECT_EQ(
	        dump(b.head),
	        (bytes{
	                0x02, 0x00, 0x00, 0x34, 0x82, 0x00, 0x00, 0x14, // table "t", 20 bytes
	                0x00, 0x01, 't',  0x00, 0x86, 0x00, 0x00, 0x0a, 0x00, 0x01, 'n',
	                0x00, 0x01, 0x02, 0x00, 0x00, 0x81, 0x00, 0x00, 0x1c, // array "l", 28 bytes
	                0x00, 0x01, 'l',  0x00, 0x83, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,
	                0x00, 's',  0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x08, 0x00, 0x00,
	                0x00, 0x00, // empty unnamed table
	        }));

	// Reading back.
	std::vector<std::string> names;
	struct blob_attr *pos, *m;
	size_t rem, rem2;
	blobmsg_for_each_attr(pos, b.head, rem)
	{
		names.push_back(blobmsg_name(pos));
		EXPECT_TRUE(blob_is_extended(pos));
		// The true argument asks for a non-empty name, which both top-level members have.
		EXPECT_TRUE(blobmsg_check_attr(pos, true));
	}
	EXPECT_EQ(names, (std::vector<std::string>{ "t", "l" }));
	auto *tbl = (struct blob_attr *)blob_data(b.head);
	EXPECT_EQ(blobmsg_type(tbl), BLOBMSG_TYPE_TABLE);
	// The result is the member count, and BLOBMSG_TYPE_UNSPEC accepts members of any type.
	EXPECT_EQ(blobmsg_check_array(tbl, BLOBMSG_TYPE_UNSPEC), 1);
	blobmsg_for_each_attr(m, tbl, rem2) EXPECT_EQ(blobmsg_get_u16(m), 0x0102);
	auto *arr = blob_next(tbl);
	EXPECT_EQ(blobmsg_check_array(arr, BLOBMSG_TYPE_UNSPEC), 2);
	// The string member matches but the table after it does not, and one mismatch fails the whole
	// array.
	EXPECT_EQ(blobmsg_check_array(arr, BLOBMSG_TYPE_STRING), -1);
	// The value length leaves out both the header and the name area: 28 - 4 - 4 = 20.
	EXPECT_EQ(blobmsg_data_len(arr), 20u);
}

TEST_F(BlobmsgBuild, AddBlobCopiesNestedValue)
{
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	void *t = blobmsg_open_table(&b, "cfg");
	blobmsg_add_string(&b, "name", "lan");
	void *a = blobmsg_open_array(&b, "ports");
	blobmsg_add_u32(&b, nullptr, 1);
	blobmsg_add_u32(&b, nullptr, 2);
	blobmsg_close_array(&b, a);
	blobmsg_close_table(&b, t);

	struct blob_buf c = {};
	ASSERT_EQ(blobmsg_buf_init(&c), 0);
	// The source is the "cfg" attribute inside the root, not the root itself. Its name, type and
	// nested content must all be carried over for the two dumps to be identical.
	ASSERT_EQ(blobmsg_add_blob(&c, (struct blob_attr *)blob_data(b.head)), 0);
	EXPECT_EQ(dump(c.head), dump(b.head));
	// A null attribute or a null string is reported as -1.
	EXPECT_EQ(blobmsg_add_blob(&c, nullptr), -1);
	EXPECT_EQ(blobmsg_add_string(&c, "x", nullptr), -1);
	blob_buf_free(&c);
}

TEST_F(BlobmsgBuild, TypedGettersRoundTrip)
{
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	blobmsg_add_string(&b, "s", "text");
	blobmsg_add_u8(&b, "b", 1);
	// This and the next two values have their top bit set, so a sign extension on the way in or
	// out would show up.
	blobmsg_add_u16(&b, "w", 0xfffe);
	blobmsg_add_u32(&b, "i", 0xdeadbeef);
	blobmsg_add_u64(&b, "q", 0xfedcba9876543210ull);
	blobmsg_add_double(&b, "d", -2.25);

	// The position of an entry here is the index of its result in tb, so the checks below depend
	// on this order.
	static const struct blobmsg_policy pol[] = {
		{ "s", BLOBMSG_TYPE_STRING }, { "b", BLOBMSG_TYPE_BOOL },
		{ "w", BLOBMSG_TYPE_INT16 },  { "i", BLOBMSG_TYPE_INT32 },
		{ "q", BLOBMSG_TYPE_INT64 },  { "d", BLOBMSG_TYPE_DOUBLE },
	};
	// Sized from the policy table so that the parser, which fills one slot per entry, stays within
	// the array.
	struct blob_attr *tb[ARRAY_SIZE(pol)];
	ASSERT_EQ(blobmsg_parse(pol, ARRAY_SIZE(pol), tb, blob_data(b.head), blob_len(b.head)), 0);
	for (auto *a : tb)
		ASSERT_NE(a, nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[0]), "text");
	// The value length of a string counts its NUL, so "text" gives 5.
	EXPECT_EQ(blobmsg_data_len(tb[0]), 5u);
	EXPECT_TRUE(blobmsg_get_bool(tb[1]));
	EXPECT_EQ(blobmsg_get_u16(tb[2]), 0xfffe);
	EXPECT_EQ(blobmsg_get_u32(tb[3]), 0xdeadbeefu);
	EXPECT_EQ(blobmsg_get_u64(tb[4]), 0xfedcba9876543210ull);
	// Exact comparison works because -2.25 is representable in binary without rounding.
	EXPECT_EQ(blobmsg_get_double(tb[5]), -2.25);
	EXPECT_EQ(blobmsg_get_string(nullptr), nullptr);
	// A getter never reads past a value shorter than its type.
	EXPECT_EQ(blobmsg_get_u64(tb[1]), 0u);
}

// ---- untrusted input --------------------------------------------------------

// Builds raw attribute bytes by hand, including malformed ones.
struct raw {
	// The bytes built so far. attr() appends and returns the same object, so calls can be chained.
	bytes v;
	// Attribute with `payload`; `len` overrides the header length, `pad`
	// appends that many bytes of padding (default: up to 4).
	raw &attr(unsigned id, const bytes &payload, int len = -1, int pad = -1, bool ext = false)
	{
		// The override changes only what the header claims, not what is written: attr(2,
		// str("ab"), 64) announces 64 bytes but stores 4 of header, 3 of payload and 1 of padding.
		uint32_t l = len >= 0 ? (uint32_t)len : (uint32_t)(4 + payload.size());
		uint32_t w = (ext ? BLOB_ATTR_EXTENDED : 0) | (id << 24) | l;
		// Each push keeps the low eight bits of the shifted word, so the header comes out
		// big-endian on every host.
		v.push_back(w >> 24);
		v.push_back(w >> 16);
		v.push_back(w >> 8);
		v.push_back(w);
		v.insert(v.end(), payload.begin(), payload.end());
		// A 3-byte payload gets (4 - 3) % 4 = 1 pad byte; the outer modulo turns 4 into 0 for a
		// payload that is already aligned.
		size_t p = pad >= 0 ? (size_t)pad : (4 - payload.size() % 4) % 4;
		v.insert(v.end(), p, 0);
		return *this;
	}
	// Wrap everything so far in a parent attribute; `len` overrides.
	bytes wrap(unsigned id = 0, int len = -1) const
	{
		// A fresh builder leaves this one unchanged. No padding is added, so the parent ends
		// exactly where the members do.
		raw r;
		r.attr(id, v, len, 0);
		return r.v;
	}
};

bytes u32(uint32_t x)
{
	return { uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x) };
}
bytes str(const char *s)
{
	// The + 1 includes the terminating NUL, which the string type check requires.
	return bytes(s, s + strlen(s) + 1);
}

// Valid ids are 0 to 2; P_MAXID is the number of slots, so id 3 is the first one out of range.
enum { P_NONE, P_I32, P_STR, P_MAXID };

// A validate callback returns true to accept the attribute and false to drop it.
bool reject_magic(const struct blob_attr_info *, struct blob_attr *attr)
{
	return blob_get_u32(attr) != 0xbad;
}

// One parser input with its expected outcome. The return value counts filled slots, not accepted
// attributes, so two valid attributes with the same id give 1.
struct UntrustedCase {
	const char *name;
	bytes input;
	int avail; // bytes given to the parser (-1 = all)
	bool with_policy;
	int expect_ret;
	// index in the list of nested attributes stored per slot, -1 = none,
	// -2 = table must be left untouched
	int slot[P_MAXID];
};

// Policy: id 1 int32 with a validate callback, id 2 string with a length
// range of 5..8 bytes raw, id 0 no type check.
const struct blob_attr_info test_policy[P_MAXID] = {
	{ BLOB_ATTR_LAST, 0, 0, nullptr },
	{ BLOB_ATTR_INT32, 0, 0, reject_magic },
	{ BLOB_ATTR_STRING, 6, 8, nullptr },
};

// Offset of the n-th nested attribute of a well-formed prefix.
const uint8_t *nth_attr(const uint8_t *outer, int n)
{
	// Skips the parent's 4-byte header, then steps by padded length. An entry claiming 2 raw bytes
	// still advances by 4, so attributes the parser skips count towards the index.
	const uint8_t *p = outer + 4;
	while (n-- > 0)
		p += blob_pad_len((const struct blob_attr *)p);
	return p;
}

void PrintTo(const UntrustedCase &c, std::ostream *os)
{
	*os << c.name;
}

class BlobParseUntrusted : public ::testing::TestWithParam<UntrustedCase>
{
};

TEST_P(BlobParseUntrusted, Case)
{
	const UntrustedCase &c = GetParam();
	// Exactly sized heap copy: reading past it trips AddressSanitizer.
	size_t avail = c.avail >= 0 ? (size_t)c.avail : c.input.size();
	std::vector<uint8_t> heap(c.input.begin(),
	                          c.input.begin() + std::min(avail, c.input.size()));
	// The parser is given a real null pointer when there are no bytes.
	auto *attr = heap.empty() ? nullptr : (struct blob_attr *)heap.data();

	// A recognisable address, used only for comparison, that separates a slot the parser never
	// wrote from one it set to null.
	struct blob_attr *sentinel = (struct blob_attr *)&heap;
	struct blob_attr *tb[P_MAXID] = { sentinel, sentinel, sentinel };
	// The length passed is the one the case states, which can be smaller than what the parent's
	// header claims.
	int ret = blob_parse_untrusted(attr, avail, tb, c.with_policy ? test_policy : nullptr,
	                               P_MAXID);
	EXPECT_EQ(ret, c.expect_ret);
	for (int i = 0; i < P_MAXID; i++) {
		if (c.slot[i] == -2)
			EXPECT_EQ(tb[i], sentinel) << "slot " << i;
		else if (c.slot[i] == -1)
			EXPECT_EQ(tb[i], nullptr) << "slot " << i;
		else
			EXPECT_EQ((const uint8_t *)tb[i], nth_attr(heap.data(), c.slot[i]))
			        << "slot " << i;
	}
}

// The cases separate three outcomes. An unusable parent leaves the table untouched, a bad
// attribute is skipped, and a length that cannot be followed ends the walk while keeping earlier
// results. Raw lengths 1 to 3 round up to 4 and can be stepped over; 0 gives no step at all. The
// string limits include the header: "a" with its NUL is 4 + 2 = 6, the minimum, "abc" is 8, the
// maximum, and "abcde" at 10 is refused.
const UntrustedCase untrusted_cases[] = {
	{ "null_attribute", {}, 0, true, 0, { -2, -2, -2 } },
	{ "available_under_4", raw().attr(1, u32(5)).wrap(), 3, true, 0, { -2, -2, -2 } },
	{ "raw_length_past_available",
	  raw().attr(1, u32(5)).wrap(0, 12 + 4),
	  -1,
	  true,
	  0,
	  { -2, -2, -2 } },
	{ "valid_two",
	  raw().attr(1, u32(5)).attr(2, str("abc")).wrap(),
	  -1,
	  true,
	  2,
	  { -1, 0, 1 } },
	{ "empty_parent", raw().wrap(), -1, true, 0, { -1, -1, -1 } },
	{ "id_out_of_range_skipped",
	  raw().attr(3, u32(1)).attr(127, u32(1)).attr(1, u32(7)).wrap(),
	  -1,
	  true,
	  1,
	  { -1, 2, -1 } },
	{ "raw_under_4_skipped_walk_goes_on",
	  raw().attr(1, {}, 2, 0).attr(1, u32(7)).wrap(),
	  -1,
	  true,
	  1,
	  { -1, 1, -1 } },
	{ "raw_under_4_skipped_without_policy",
	  raw().attr(2, {}, 3, 0).attr(1, u32(7)).wrap(),
	  -1,
	  false,
	  1,
	  { -1, 1, -1 } },
	{ "raw_under_4_skipped_without_type_check",
	  raw().attr(0, {}, 1, 0).wrap(),
	  -1,
	  true,
	  0,
	  { -1, -1, -1 } },
	{ "padded_length_zero_ends_walk",
	  raw().attr(1, {}, 0, 4).attr(1, u32(7)).wrap(),
	  -1,
	  true,
	  0,
	  { -1, -1, -1 } },
	{ "padded_length_past_parent_ends_walk",
	  raw().attr(1, u32(7)).attr(2, str("ab"), 64).wrap(),
	  -1,
	  true,
	  1,
	  { -1, 0, -1 } },
	{ "nested_past_buffer_with_parent_short",
	  raw().attr(1, u32(7)).attr(2, str("ab")).wrap(0, 12),
	  -1,
	  true,
	  1,
	  { -1, 0, -1 } },
	{ "int32_wrong_length",
	  raw().attr(1, { 1, 2 }).attr(1, { 1, 2, 3, 4, 5 }).wrap(),
	  -1,
	  true,
	  0,
	  { -1, -1, -1 } },
	{ "unterminated_string",
	  raw().attr(2, { 'a', 'b', 'c' }).wrap(),
	  -1,
	  true,
	  0,
	  { -1, -1, -1 } },
	{ "string_under_min_length", raw().attr(2, str("")).wrap(), -1, true, 0, { -1, -1, -1 } },
	{ "string_at_min_and_max",
	  raw().attr(2, str("a")).attr(2, str("abc")).wrap(),
	  -1,
	  true,
	  1,
	  { -1, -1, 1 } },
	{ "string_over_max_length",
	  raw().attr(2, str("abcde")).wrap(),
	  -1,
	  true,
	  0,
	  { -1, -1, -1 } },
	{ "validate_rejects", raw().attr(1, u32(0xbad)).wrap(), -1, true, 0, { -1, -1, -1 } },
	{ "last_valid_occurrence_wins",
	  raw().attr(1, u32(1)).attr(1, u32(2)).attr(1, { 9 }).wrap(),
	  -1,
	  true,
	  1,
	  { -1, 1, -1 } },
	{ "no_type_check_for_type_last",
	  raw().attr(0, { 1, 2, 3 }).wrap(),
	  -1,
	  true,
	  1,
	  { 0, -1, -1 } },
	{ "without_policy_anything_goes",
	  raw().attr(1, { 1 }).attr(2, { 'x' }).wrap(),
	  -1,
	  false,
	  2,
	  { -1, 0, 1 } },
	{ "trailing_bytes_under_4_ignored",
	  [] {
	          // Two stray bytes after an 8-byte attribute make a payload of 10 and a parent length
	          // of 14. They cannot hold a header, so the walk ends without losing the attribute
	          // before them.
	          bytes v = raw().attr(1, u32(3)).v;
	          v.push_back(0x01);
	          v.push_back(0x00);
	          raw r;
	          r.attr(0, v, -1, 0);
	          return r.v;
	  }(),
	  -1,
	  true,
	  1,
	  { -1, 0, -1 } },
};

INSTANTIATE_TEST_SUITE_P(Cases, BlobParseUntrusted, ::testing::ValuesIn(untrusted_cases),
                         [](const ::testing::TestParamInfo<UntrustedCase> &i) {
	                         // Test names may hold only letters, digits and underscores, which the
	                         // case names have to respect.
	                         return std::string(i.param.name);
                         });

TEST(BlobCheckType, Table)
{
	// Integers need their exact size, while a double accepts 8 bytes or more. A string needs only
	// a NUL as its last byte, so one in the middle is fine but an empty payload fails.
	struct {
		// Signed, so that the table can include -1 and prove that types outside the range are
		// refused on both ends.
		int type;
		bytes data;
		bool ok;
	} cases[] = {
		{ BLOB_ATTR_UNSPEC, {}, true },
		{ BLOB_ATTR_NESTED, {}, true },
		{ BLOB_ATTR_BINARY, { 1, 2, 3 }, true },
		{ BLOB_ATTR_STRING, {}, false },
		{ BLOB_ATTR_STRING, { 0 }, true },
		{ BLOB_ATTR_STRING, { 'a', 'b' }, false },
		{ BLOB_ATTR_STRING, { 'a', 0, 'b', 0 }, true },
		{ BLOB_ATTR_INT8, { 1 }, true },
		{ BLOB_ATTR_INT8, { 1, 2 }, false },
		{ BLOB_ATTR_INT8, {}, false },
		{ BLOB_ATTR_INT16, { 1, 2 }, true },
		{ BLOB_ATTR_INT16, { 1 }, false },
		{ BLOB_ATTR_INT32, { 1, 2, 3, 4 }, true },
		{ BLOB_ATTR_INT32, { 1, 2, 3, 4, 5, 6, 7, 8 }, false },
		{ BLOB_ATTR_INT64, { 1, 2, 3, 4, 5, 6, 7, 8 }, true },
		{ BLOB_ATTR_INT64, { 1, 2, 3, 4 }, false },
		{ BLOB_ATTR_DOUBLE, { 1, 2, 3, 4, 5, 6, 7, 8 }, true },
		{ BLOB_ATTR_DOUBLE, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, true },
		{ BLOB_ATTR_DOUBLE, { 1, 2, 3, 4 }, false },
		{ BLOB_ATTR_LAST, {}, false },
		{ 100, { 1 }, false },
		{ -1, { 1 }, false },
	};
	for (auto &c : cases) {
		std::vector<uint8_t> heap(c.data); // exact size for ASan
		EXPECT_EQ(blob_check_type(heap.data(), (unsigned)heap.size(), c.type), c.ok)
		        << "type " << c.type << " len " << heap.size();
	}
}

// ---- blobmsg_parse -------------------------------------------------------------

bytes name_field(const std::string &n, int namelen = -1, bool nul = true)
{
	// An explicit length lets the field misstate its size. With "interfaceX", length 9 and no NUL,
	// the byte after the ninth character is X instead of a terminator.
	uint16_t l = namelen >= 0 ? (uint16_t)namelen : (uint16_t)n.size();
	bytes v{ uint8_t(l >> 8), uint8_t(l) };
	v.insert(v.end(), n.begin(), n.end());
	if (nul)
		v.push_back(0);
	// Rounds the whole field to four so that the value starts aligned: "any" is 2 + 3 + 1 = 6 and
	// grows to 8, while "interface" is already 12.
	while (v.size() % 4)
		v.push_back(0);
	return v;
}

bytes cat(bytes a, const bytes &b)
{
	// The first argument is a copy, so shared constants can be passed in without being altered.
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Expectations name members by position in the input, which lets a case tell the first "interface"
// from the second.
struct MsgCase {
	const char *name;
	bytes members; // the table payload
	int expect[3]; // index of the member stored for each policy entry, -1 none
};

// Slots are matched by name and type together; the "any" entry accepts every known type.
const struct blobmsg_policy msg_policy[3] = {
	{ "interface", BLOBMSG_TYPE_STRING },
	{ "ipv4-address", BLOBMSG_TYPE_ARRAY },
	{ "any", BLOBMSG_TYPE_UNSPEC },
};

void PrintTo(const MsgCase &c, std::ostream *os)
{
	*os << c.name;
}

class BlobmsgParse : public ::testing::TestWithParam<MsgCase>
{
};

TEST_P(BlobmsgParse, Case)
{
	const MsgCase &c = GetParam();
	// A copy of exactly the payload size, so that a read past the last member leaves the
	// allocation.
	std::vector<uint8_t> heap(c.members);
	struct blob_attr *tb[3];
	ASSERT_EQ(blobmsg_parse(msg_policy, 3, tb, heap.empty() ? nullptr : heap.data(),
	                        (unsigned)heap.size()),
	          0);

	// Recomputes where each member starts, including those the parser is expected to skip, so that
	// the expected indexes can be turned into addresses.
	std::vector<const uint8_t *> members;
	size_t off = 0;
	while (off + 4 <= heap.size()) {
		members.push_back(heap.data() + off);
		size_t pl = blob_pad_len((const struct blob_attr *)(heap.data() + off));
		// A length of zero would never advance the offset and the loop would not end. The member
		// is already recorded, so its index still counts.
		if (pl < 4)
			break;
		off += pl;
	}
	for (int i = 0; i < 3; i++) {
		if (c.expect[i] < 0)
			EXPECT_EQ(tb[i], nullptr) << "policy " << i;
		else
			EXPECT_EQ((const uint8_t *)tb[i], members.at(c.expect[i]))
			        << "policy " << i;
	}
}

// These constants must stay above msg_cases, which copies them: objects in one source file are
// initialised from top to bottom. Each passes true for the extended flag, without which a member
// is ignored.
const bytes ifname =
        raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interface"), str("lan")), -1, -1, true).v;
const bytes ifname2 =
        raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interface"), str("wan")), -1, -1, true).v;
// An array with no elements; its payload is the name area alone, 2 + 12 + 1 rounded up to 16.
const bytes addrs = raw().attr(BLOBMSG_TYPE_ARRAY, name_field("ipv4-address"), -1, -1, true).v;
const bytes any_int =
        raw().attr(BLOBMSG_TYPE_INT32, cat(name_field("any"), u32(1)), -1, -1, true).v;

// The first match wins here, unlike blob_parse_untrusted, where the last one does. A malformed
// member is normally skipped and a later good one fills the slot; a length of zero or one past the
// end stops the walk. The name "any", NUL, "x" has length 5, so it must not match even though a
// plain C string comparison would stop at the NUL.
const MsgCase msg_cases[] = {
	{ "all_found", cat(cat(ifname, addrs), any_int), { 0, 1, 2 } },
	{ "empty", {}, { -1, -1, -1 } },
	{ "first_occurrence_wins", cat(ifname, ifname2), { 0, -1, -1 } },
	{ "type_must_match",
	  cat(raw().attr(BLOBMSG_TYPE_TABLE, name_field("ipv4-address"), -1, -1, true).v,
	      raw().attr(BLOBMSG_TYPE_INT32, cat(name_field("interface"), u32(1)), -1, -1, true).v),
	  { -1, -1, -1 } },
	{ "name_prefix_or_longer_does_not_match",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("inter"), str("x")), -1, -1, true).v,
	      raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interfaces"), str("x")), -1, -1, true)
	              .v),
	  { -1, -1, -1 } },
	{ "embedded_nul_in_name_does_not_match",
	  raw().attr(BLOBMSG_TYPE_STRING, cat(name_field(std::string("any\0x", 5)), str("x")), -1,
	             -1, true)
	          .v,
	  { -1, -1, -1 } },
	{ "not_extended_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interface"), str("x"))).v, ifname2),
	  { 1, -1, -1 } },
	{ "unterminated_name_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interfaceX", 9, false), str("x")), -1,
	                 -1, true)
	              .v,
	      ifname2),
	  { 1, -1, -1 } },
	{ "name_length_past_attribute_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, name_field("interface", 200), -1, -1, true).v,
	      ifname2),
	  { 1, -1, -1 } },
	{ "payload_too_short_for_name_length",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, { 0 }, -1, -1, true).v, ifname),
	  { 1, -1, -1 } },
	{ "unterminated_string_value_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, cat(name_field("interface"), { 'l', 'a', 'n', 'x' }),
	                 -1, -1, true)
	              .v,
	      ifname2),
	  { 1, -1, -1 } },
	{ "bad_int_length_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_INT32, cat(name_field("any"), { 1, 2 }), -1, -1, true).v,
	      any_int),
	  { -1, -1, 1 } },
	{ "unknown_type_skipped",
	  cat(raw().attr(9, cat(name_field("any"), { 1 }), -1, -1, true).v, any_int),
	  { -1, -1, 1 } },
	{ "member_past_end_stops_walk",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, name_field("x"), 200, -1, true).v, ifname),
	  { -1, -1, -1 } },
	{ "zero_length_member_stops_walk",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, {}, 0, 0, true).v, ifname),
	  { -1, -1, -1 } },
	{ "raw_under_4_member_skipped",
	  cat(raw().attr(BLOBMSG_TYPE_STRING, {}, 3, 0, true).v, ifname),
	  { 1, -1, -1 } },
	{ "truncated_last_member",
	  [] {
	          // Both members take 20 bytes. Dropping two leaves the second claiming 20 with only
	          // 18 present, so it is discarded and the first remains.
	          bytes v = cat(ifname, addrs);
	          v.pop_back();
	          v.pop_back();
	          return v;
	  }(),
	  { 0, -1, -1 } },
};

INSTANTIATE_TEST_SUITE_P(Cases, BlobmsgParse, ::testing::ValuesIn(msg_cases),
                         [](const ::testing::TestParamInfo<MsgCase> &i) {
	                         return std::string(i.param.name);
                         });

TEST(BlobmsgParseArgs, NullPolicyNamesAndArguments)
{
	// Filled with non-null values so that the parser's clearing of the slots can be observed.
	struct blob_attr *tb[2] = { (struct blob_attr *)1, (struct blob_attr *)1 };
	// An entry without a name matches no member, so its slot ends up null, and the entry after it
	// still works.
	static const struct blobmsg_policy pol[2] = { { nullptr, BLOBMSG_TYPE_UNSPEC },
		                                      { "interface", BLOBMSG_TYPE_STRING } };
	std::vector<uint8_t> heap(ifname);
	EXPECT_EQ(blobmsg_parse(pol, 2, tb, heap.data(), (unsigned)heap.size()), 0);
	EXPECT_EQ(tb[0], nullptr);
	EXPECT_EQ((uint8_t *)tb[1], heap.data());
	// A missing result table or policy is an error, while null data of length 0 counts as an empty
	// message: it returns 0 and clears the slots.
	EXPECT_EQ(blobmsg_parse(pol, 2, nullptr, heap.data(), (unsigned)heap.size()), -1);
	EXPECT_EQ(blobmsg_parse(nullptr, 2, tb, heap.data(), (unsigned)heap.size()), -1);
	EXPECT_EQ(blobmsg_parse(pol, 2, tb, nullptr, 0), 0);
	EXPECT_EQ(tb[1], nullptr);
}

TEST(BlobmsgParseArray, Positional)
{
	struct blob_buf b = {};
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	void *a = blobmsg_open_array(&b, "a");
	blobmsg_add_string(&b, nullptr, "eth0");
	blobmsg_add_u32(&b, nullptr, 5);
	blobmsg_add_u8(&b, nullptr, 1);
	blobmsg_close_array(&b, a);

	// Entry i describes member i, with no names involved. A mismatch empties only its own slot and
	// does not shift later members, so position 2 still gets the int8.
	static const struct blobmsg_policy pol[4] = {
		{ nullptr, BLOBMSG_TYPE_STRING },
		{ nullptr, BLOBMSG_TYPE_STRING }, // wrong type: position 1 is an int32
		{ nullptr, BLOBMSG_TYPE_UNSPEC },
		{ nullptr, BLOBMSG_TYPE_INT32 }, // past the members
	};
	struct blob_attr *tb[4];
	auto *arr = (struct blob_attr *)blob_data(b.head);
	// The data and length passed are the array's value, without its header and name area. A
	// mismatched or absent member does not turn the result into an error.
	ASSERT_EQ(
	        blobmsg_parse_array(pol, 4, tb, blobmsg_data(arr), (unsigned)blobmsg_data_len(arr)),
	        0);
	ASSERT_NE(tb[0], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[0]), "eth0");
	EXPECT_EQ(tb[1], nullptr);
	ASSERT_NE(tb[2], nullptr);
	EXPECT_EQ(blobmsg_get_u8(tb[2]), 1);
	EXPECT_EQ(tb[3], nullptr);
	blob_buf_free(&b);
}

TEST(BlobmsgCheckArray, Table)
{
	const bytes member =
	        raw().attr(BLOBMSG_TYPE_INT32, cat(name_field("m"), u32(1)), -1, -1, true).v;
	const bytes unnamed =
	        raw().attr(BLOBMSG_TYPE_INT32, cat(name_field(""), u32(1)), -1, -1, true).v;
	// A table whose only member has no name. Placed inside an array it shows that the check
	// descends into nested containers.
	const bytes badnested =
	        raw().attr(BLOBMSG_TYPE_TABLE, cat(name_field("x"), unnamed), -1, -1, true).v;
	// The trailing_garbage bytes 1, 2, 3, 4 read as a header with a length of 0x020304, far past
	// the end, so the count is refused instead of stopping at the one good member.
	struct {
		const char *name;
		int type;      // own type
		bytes payload; // after the name field
		int want_type;
		int expect;
	} cases[] = {
		{ "table_of_two", BLOBMSG_TYPE_TABLE, cat(member, member), BLOBMSG_TYPE_UNSPEC, 2 },
		{ "table_member_type", BLOBMSG_TYPE_TABLE, cat(member, member), BLOBMSG_TYPE_INT32,
		  2 },
		{ "table_wrong_member_type", BLOBMSG_TYPE_TABLE, member, BLOBMSG_TYPE_STRING, -1 },
		{ "table_needs_names", BLOBMSG_TYPE_TABLE, unnamed, BLOBMSG_TYPE_UNSPEC, -1 },
		{ "array_without_names", BLOBMSG_TYPE_ARRAY, cat(unnamed, unnamed),
		  BLOBMSG_TYPE_INT32, 2 },
		{ "empty_array", BLOBMSG_TYPE_ARRAY, {}, BLOBMSG_TYPE_UNSPEC, 0 },
		{ "trailing_garbage", BLOBMSG_TYPE_ARRAY, cat(unnamed, { 1, 2, 3, 4 }),
		  BLOBMSG_TYPE_UNSPEC, -1 },
		{ "bad_nested_member", BLOBMSG_TYPE_ARRAY, badnested, BLOBMSG_TYPE_UNSPEC, -1 },
		{ "not_a_container", BLOBMSG_TYPE_INT32, u32(1), BLOBMSG_TYPE_UNSPEC, -1 },
	};
	for (auto &c : cases) {
		// Every payload is wrapped in a container named "c", so a failure comes from the members
		// and not from the outer name.
		std::vector<uint8_t> heap =
		        raw().attr(c.type, cat(name_field("c"), c.payload), -1, -1, true).v;
		EXPECT_EQ(blobmsg_check_array((struct blob_attr *)heap.data(), c.want_type),
		          c.expect)
		        << c.name;
	}
}

TEST(CallocA, JointAllocationRoundsBlocksToFour)
{
	struct rec {
		uint8_t x;
	} * r;
	char *name, *path;
	uint64_t *big;
	// Each extra block is a pointer address followed by a size. Sizes 1, 3 and 5 round up to 4, 4
	// and 8, which puts the blocks at offsets 0, 4, 8 and 16.
	r = (struct rec *)calloc_a(sizeof(*r), &name, 3, &path, 5, &big, sizeof(uint64_t));
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(name - (char *)r, 4);
	EXPECT_EQ(path - name, 4);
	EXPECT_EQ((char *)big - path, 8);
	// All blocks start zeroed, including those reached through the extra pointers.
	EXPECT_EQ(r->x, 0);
	EXPECT_EQ(std::string(name, 3), std::string(3, '\0'));
	EXPECT_EQ(*big, 0u);
	memset(big, 0xff, sizeof(*big)); // the last block is fully usable
	// One free releases everything, because name, path and big point into the same allocation and
	// must not be freed on their own.
	free(r);

	// With no extra blocks the call must still return a usable allocation.
	void *only = calloc_a(10);
	ASSERT_NE(only, nullptr);
	free(only);

	char *huge = (char *)1;
	// Adding 16 to SIZE_MAX - 1 would wrap around to 14, so the call must fail, and it must leave
	// the caller's pointer as it was.
	EXPECT_EQ(calloc_a(16, &huge, SIZE_MAX - 1), nullptr);
	EXPECT_EQ(huge, (char *)1);
}

} // namespace
