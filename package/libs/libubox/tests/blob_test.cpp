#include <gtest/gtest.h>

#include <libubox/blobmsg.h>
#include <libubox/list.h>
#include <libubox/avl.h>
#include <libubox/uloop.h>

TEST(Smoke, Builds)
{
	struct blob_buf b = {};
	ASSERT_EQ(blobmsg_buf_init(&b), 0);
	blobmsg_add_string(&b, "a", "x");
	EXPECT_EQ(blob_raw_len(b.head), 4u + 12u);
	blob_buf_free(&b);
}
