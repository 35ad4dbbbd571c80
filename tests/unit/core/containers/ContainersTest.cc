/*
 * Checks that a list with an index by key keeps both in agreement, and that a range computes its
 * length without overflow. Each letter serves as its own key, so the list's content can be
 * compared as a string.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/containers/IndexedList.h"
#include "core/containers/Range.h"

namespace korvo {
namespace {

using Letters = IndexedList<char, char>;

void insertLetters(Letters& list, size_t position, std::string_view letters)
{
  list.insertRange(position, letters, [](char letter) { return letter; });
}

std::string contentOf(const Letters& list)
{
  return {list.begin(), list.end()};
}

TEST(IndexedList, KeepsOrderAndIndexInStep)
{
  Letters list;
  insertLetters(list, 0, "ae");
  // The 'a' is already present and is skipped, so b, c and d land between a and e.
  insertLetters(list, 1, "bacd");
  // The list has five entries, so position 6 lies past the end and nothing is inserted.
  EXPECT_EQ(list.insert(6, 'x', 'x'), list.end());
  list.push_front('e', '?');
  EXPECT_EQ(contentOf(list), "abcde");

  EXPECT_EQ(list.pop_front(), 'a');
  EXPECT_TRUE(list.remove('d'));
  EXPECT_FALSE(list.remove('d'));
  list.erase(list.begin());
  list.push_back('a', 'a');
  EXPECT_EQ(contentOf(list), "cea");
  EXPECT_EQ(list.get('e'), 'e');
  EXPECT_EQ(list.get('b'), '\0');
}

TEST(IndexedList, MovesAnEntryAtMostToEitherEnd)
{
  // 'b' starts at index 1 of 0 to 4. Offset -1 from the end gives 4 - 1 = 3, hence "acdbe". The
  // extreme offsets must be clamped without overflowing when the current index is added.
  const struct {
    int64_t offset;
    OffsetMode mode;
    std::string expected;
  } cases[] = {
      {3, OFFSET_MODE_SET, "acdbe"},         {-4, OFFSET_MODE_SET, "bacde"},
      {0, OFFSET_MODE_CUR, "abcde"},         {1, OFFSET_MODE_CUR, "acbde"},
      {INT64_MAX, OFFSET_MODE_CUR, "acdeb"}, {INT64_MIN, OFFSET_MODE_CUR, "bacde"},
      {-1, OFFSET_MODE_END, "acdbe"},        {INT64_MAX, OFFSET_MODE_END, "acdeb"},
  };
  for (const auto& c : cases) {
    Letters list;
    insertLetters(list, 0, "abcde");
    EXPECT_EQ(list.move('b', c.offset, c.mode), static_cast<int64_t>(c.expected.find('b')));
    EXPECT_EQ(contentOf(list), c.expected);
    EXPECT_EQ(list.move('x', c.offset, c.mode), -1);
    // Removing by key after the move shows that the index still leads to the right entry.
    list.remove('b');
    EXPECT_EQ(contentOf(list), "acde");
  }
}

TEST(Range, TheLengthIsNeverNegativeAndSaturates)
{
  EXPECT_EQ((Range{0, 0, 1}.getContentLength()), 1);
  EXPECT_EQ((Range{10, 5, 20}.getContentLength()), 0);
  // Both ends count, so 0 to INT64_MAX would be one more than the type can hold.
  EXPECT_EQ((Range{0, INT64_MAX, 0}.getContentLength()), INT64_MAX);
  EXPECT_EQ((Range{INT64_MIN, 1, 0}.getContentLength()), INT64_MAX);
}

} // namespace
} // namespace korvo
