// Arena: alignment, pieces larger than a block, growth over many blocks,
// reset and free as a whole, and a failing block source.

#include "libubox/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{

// A block source that counts what it hands out and gets back, and can be
// told to fail.
struct block_counter {
	std::set<void *> live;
	size_t gets = 0;
	bool fail = false;
};
block_counter counter;

void *counted_alloc(size_t size)
{
	if (counter.fail)
		return nullptr;
	void *p = malloc(size);
	if (p) {
		counter.live.insert(p);
		counter.gets++;
	}
	return p;
}

void counted_free(void *p)
{
	EXPECT_EQ(counter.live.erase(p), 1u) << "a block given back twice or never handed out";
	free(p);
}

class ArenaTest : public ::testing::Test
{
      protected:
	arena a;

	void SetUp() override
	{
		counter = block_counter{};
		arena_init(&a, 4096, 8);
		a.block_alloc = counted_alloc;
		a.block_free = counted_free;
	}
	void TearDown() override
	{
		arena_free(&a);
		EXPECT_TRUE(counter.live.empty());
	}
};

bool aligned(const void *p, size_t align)
{
	return reinterpret_cast<uintptr_t>(p) % align == 0;
}

bool all_zero(const void *p, size_t n)
{
	const auto *c = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; i++)
		if (c[i])
			return false;
	return true;
}

struct piece {
	unsigned char *p;
	size_t size;
	unsigned char fill;
};

// Every piece still holds its own fill: no two pieces overlap.
void expect_intact(const std::vector<piece> &pieces)
{
	for (const piece &x : pieces)
		for (size_t i = 0; i < x.size; i++)
			ASSERT_EQ(x.p[i], x.fill)
			        << "piece of " << x.size << " bytes overwritten at " << i;
}

} // namespace

// Pieces of many sizes and alignments, mixed with unaligned texts that leave
// the fill level odd: each is aligned, zero-filled and apart from the others.
TEST_F(ArenaTest, PiecesAreAlignedZeroedAndApart)
{
	struct {
		size_t size, align;
	} cases[] = {
		{ 1, 1 },    { 3, 2 },    { 7, 4 },      { 13, 8 }, { 24, 16 }, { 5, 32 },
		{ 100, 64 }, { 1, 4096 }, { 2000, 128 }, { 0, 8 },  { 9, 8 },
	};
	std::vector<piece> pieces;
	unsigned char fill = 1;
	for (int round = 0; round < 20; round++) {
		for (auto c : cases) {
			char *t = arena_alloc_bytes(&a, 3);
			ASSERT_NE(t, nullptr);
			memset(t, fill, 3);
			pieces.push_back({ reinterpret_cast<unsigned char *>(t), 3, fill++ });

			auto *p = static_cast<unsigned char *>(
			        arena_alloc_aligned(&a, c.size, c.align));
			ASSERT_NE(p, nullptr);
			EXPECT_TRUE(aligned(p, c.align))
			        << c.size << " bytes at alignment " << c.align;
			EXPECT_TRUE(all_zero(p, c.size));
			memset(p, fill, c.size);
			pieces.push_back({ p, c.size, fill++ });
		}
	}
	for (int i = 0; i < 50; i++) {
		void *p = arena_alloc(&a, 1 + i % 5);
		EXPECT_TRUE(aligned(p, 8));
	}
	expect_intact(pieces);
}

// A piece beyond a quarter of a block that does not fit the block being
// filled gets a block of its own, and the block being filled goes on after
// it.
TEST_F(ArenaTest, LargePieceGetsItsOwnBlock)
{
	for (size_t big : { size_t(1025), size_t(4096), size_t(4097), size_t(100000) }) {
		SCOPED_TRACE(big);
		arena_free(&a);
		counter.gets = 0;
		char *filler = nullptr;
		for (int i = 0; i < 4; i++)
			filler = static_cast<char *>(arena_alloc(&a, 800));
		size_t bytes_before = a.bytes;
		auto *p = static_cast<unsigned char *>(arena_alloc(&a, big));
		ASSERT_NE(p, nullptr);
		EXPECT_TRUE(all_zero(p, big));
		memset(p, 0xAB, big);
		EXPECT_EQ(a.bytes, bytes_before + ((big + 7) & ~size_t(7)));
		auto *next = static_cast<char *>(arena_alloc(&a, 16));
		EXPECT_EQ(next, filler + 800) << "the current block was left behind";
		EXPECT_EQ(counter.gets, 2u);
		expect_intact({ { p, big, 0xAB } });
	}
	// The first piece of an empty arena may be a large one too.
	arena_free(&a);
	void *p = arena_alloc(&a, 10000);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(arena_alloc(&a, 8), nullptr);
	EXPECT_EQ(a.bytes, 10000u + 4096u);
}

// Filling many blocks: every piece keeps its content, the arena holds only
// whole standard blocks, and a long text that does not fit moves on to a
// new block.
TEST_F(ArenaTest, GrowsOverManyBlocks)
{
	std::vector<piece> pieces;
	for (int i = 0; i < 3000; i++) {
		size_t size = 1 + (i * 37) % 200;
		auto *p = static_cast<unsigned char *>(arena_alloc(&a, size));
		ASSERT_NE(p, nullptr);
		memset(p, i & 0xFF, size);
		pieces.push_back({ p, size, static_cast<unsigned char>(i & 0xFF) });
	}
	expect_intact(pieces);
	EXPECT_GT(counter.gets, 50u);
	EXPECT_EQ(a.bytes, counter.gets * 4096);

	std::vector<std::string> texts;
	std::vector<const char *> copies;
	for (int i = 0; i < 500; i++) {
		texts.push_back(std::string(i % 300, char('a' + i % 26)) + std::to_string(i));
		copies.push_back(arena_strndup(&a, texts.back().data(), texts.back().size()));
		ASSERT_NE(copies.back(), nullptr);
	}
	for (size_t i = 0; i < texts.size(); i++)
		EXPECT_EQ(texts[i], copies[i]);
	expect_intact(pieces);
}

TEST_F(ArenaTest, TextsArePackedAndTerminated)
{
	ASSERT_NE(arena_alloc(&a, 8), nullptr);
	char *x = arena_strndup(&a, "abcdef", 3);
	char *y = arena_strndup(&a, "", 0);
	char *z = arena_strndup(&a, "z", 1);
	ASSERT_TRUE(x && y && z);
	EXPECT_STREQ(x, "abc");
	EXPECT_STREQ(y, "");
	EXPECT_STREQ(z, "z");
	EXPECT_EQ(y, x + 4);
	EXPECT_EQ(z, y + 1);
}

// Reset keeps one standard block for reuse and gives back the others; free
// gives back every block; both leave an arena that works again.
TEST_F(ArenaTest, ResetKeepsOneBlockAndFreeGivesAllBack)
{
	for (int i = 0; i < 100; i++)
		memset(arena_alloc(&a, 500), 0xEE, 500);
	memset(arena_alloc(&a, 20000), 0xEE, 20000);
	ASSERT_GT(counter.live.size(), 10u);

	arena_reset(&a);
	EXPECT_EQ(counter.live.size(), 1u);
	EXPECT_EQ(a.bytes, 4096u);
	size_t gets = counter.gets;
	for (int i = 0; i < 4; i++) {
		auto *p = static_cast<unsigned char *>(arena_alloc(&a, 1000));
		ASSERT_NE(p, nullptr);
		EXPECT_TRUE(all_zero(p, 1000))
		        << "a piece of a reused block must come back cleared";
	}
	EXPECT_EQ(counter.gets, gets) << "the kept block was not reused";
	EXPECT_EQ(*counter.live.begin(), static_cast<void *>(a.head));

	arena_free(&a);
	EXPECT_TRUE(counter.live.empty());
	EXPECT_EQ(a.bytes, 0u);
	EXPECT_EQ(a.head, nullptr);
	EXPECT_NE(arena_alloc(&a, 8), nullptr);

	// Only a large piece's block: nothing standard to keep.
	arena_free(&a);
	arena_alloc(&a, 50000);
	arena_reset(&a);
	EXPECT_TRUE(counter.live.empty());
	EXPECT_EQ(a.bytes, 0u);
	arena_reset(&a);
}

// A failing block source and sizes that cannot be held give NULL and leave
// the arena as it was; the sizes never wrap round into small requests.
TEST_F(ArenaTest, FailuresGiveNullAndChangeNothing)
{
	char *before = arena_strndup(&a, "kept", 4);
	ASSERT_NE(before, nullptr);
	size_t bytes = a.bytes, gets = counter.gets;
	for (size_t size : { SIZE_MAX, SIZE_MAX - 7, SIZE_MAX - sizeof(arena_block) }) {
		SCOPED_TRACE(size);
		EXPECT_EQ(arena_alloc(&a, size), nullptr);
		EXPECT_EQ(arena_alloc_aligned(&a, size, 64), nullptr);
		EXPECT_EQ(arena_alloc_bytes(&a, size), nullptr);
	}
	EXPECT_EQ(arena_strndup(&a, "x", SIZE_MAX), nullptr);
	EXPECT_EQ(a.bytes, bytes);

	counter.fail = true;
	EXPECT_NE(arena_alloc(&a, 1000), nullptr) << "room in the current block needs no new one";
	int fitted = 0;
	while (fitted < 10 && arena_alloc(&a, 1000))
		fitted++;
	EXPECT_EQ(fitted, 3) << "pieces beyond the current block must fail";
	EXPECT_EQ(arena_alloc(&a, 5000), nullptr);
	EXPECT_EQ(arena_strndup(&a, std::string(4000, 'x').c_str(), 4000), nullptr);
	EXPECT_EQ(a.bytes, bytes);
	EXPECT_EQ(counter.gets, gets);
	EXPECT_STREQ(before, "kept");
	counter.fail = false;
	EXPECT_NE(arena_alloc(&a, 4000), nullptr);
}

// An arena with no settings of its own uses malloc and free.
TEST(ArenaDefaults, MallocBackedArenaWorks)
{
	arena a;
	EXPECT_EQ(a.bytes, 0u);
	void *p = arena_alloc(&a, 40);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(aligned(p, alignof(std::max_align_t)));
	EXPECT_EQ(a.bytes, ARENA_BLOCK_SIZE);
	EXPECT_NE(arena_alloc(&a, ARENA_BLOCK_SIZE * 2), nullptr);
	arena_reset(&a);
	EXPECT_EQ(a.bytes, ARENA_BLOCK_SIZE);
	arena_free(&a);
	EXPECT_EQ(a.bytes, 0u);
}

// A block size that is no multiple of the alignment still keeps every piece
// aligned and inside its block; an alignment the arena cannot give makes
// every piece fail instead of coming back misaligned.
TEST(ArenaSettings, OddBlockSizeAndUnusableAlignment)
{
	arena odd;
	arena_init(&odd, 1001, 16);
	std::vector<piece> pieces;
	for (int i = 0; i < 400; i++) {
		size_t size = (i * 53) % 260;
		unsigned char *p =
		        i % 3 ? static_cast<unsigned char *>(arena_alloc(&odd, size))
		              : reinterpret_cast<unsigned char *>(arena_alloc_bytes(&odd, size));
		ASSERT_NE(p, nullptr);
		if (i % 3) {
			EXPECT_TRUE(aligned(p, 16)) << i;
		}
		memset(p, i & 0xFF, size);
		pieces.push_back({ p, size, static_cast<unsigned char>(i & 0xFF) });
		for (const arena_block *b = odd.head; b; b = b->next)
			ASSERT_LE(b->used, b->size);
	}
	expect_intact(pieces);
	arena_free(&odd);

	for (size_t align : { size_t(0), size_t(3), size_t(24), alignof(std::max_align_t) * 2 }) {
		SCOPED_TRACE(align);
		arena bad;
		arena_init(&bad, 4096, align);
		EXPECT_EQ(arena_alloc(&bad, 8), nullptr);
		EXPECT_EQ(arena_strndup(&bad, "x", 1), nullptr);
		EXPECT_EQ(bad.bytes, 0u);
	}
}
