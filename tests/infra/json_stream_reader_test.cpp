// How the stream reader walks the elements of a record in its positional
// form: the question whether another element follows the record's members
// moves the cursor, so it is not asked of a walk that may not move.
#include "infra/json_stream_reader.hpp"

#include <gtest/gtest.h>

namespace zolvar::infra::json::stream {
namespace {

// Whether extra() may be asked of a const walk.
template <class Items>
constexpr bool extra_asked_of_const = requires(const Items& items) {
  items.extra();
};

TEST(JsonStreamReader, TheTrailingElementQuestionMovesTheCursorAndIsNotConst) {
  EXPECT_FALSE(extra_asked_of_const<CursorWalker::Items>)
      << "CursorWalker::Items::extra() is const, yet it moves the cursor";
  // The tree's walk only looks at its node.
  EXPECT_TRUE(extra_asked_of_const<detail::TreeWalker::Items>);

  Cursor cursor("[1, 22]");
  auto items = CursorWalker::items(cursor);
  ASSERT_TRUE(items.next());
  items.current().skip();
  const std::size_t before = cursor.offset();
  EXPECT_EQ(items.extra(), std::optional<std::size_t>(5)) << "where the element after the members starts, from 1";
  EXPECT_GT(cursor.offset(), before) << "the cursor stands at that element";

  Cursor last("[1]");
  auto only = CursorWalker::items(last);
  ASSERT_TRUE(only.next());
  only.current().skip();
  EXPECT_EQ(only.extra(), std::nullopt);
  EXPECT_EQ(last.offset(), 3u) << "past the closing bracket";
}

}  // namespace
}  // namespace zolvar::infra::json::stream
