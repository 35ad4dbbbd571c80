/*
 * Checks the store for option values and its chain of scopes. A lookup that finds nothing in an
 * Option goes on to its parent, while copying, merging and local removal deal with the object's
 * own values. The fixture links an empty child to a parent with one value, so a result tells which
 * scope it came from.
 */
#include "options/Option.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

class OptionTest : public testing::Test {
protected:
  OptionTest()
  {
    parent->put(PREF_DIR, "/parent");
    child.setParent(parent);
  }

  std::shared_ptr<Option> parent = std::make_shared<Option>();
  Option child;
};

TEST(Prefs, AreFoundByTheirExactNames)
{
  // The ids run from 0 without gaps, and each name leads back to its id.
  for (size_t id = 0; id < option::countOption(); ++id) {
    EXPECT_EQ(option::k2p(option::i2p(id)->name)->id, id);
  }
  for (const char* name : {"Dir", "--dir", "di", "zzz"}) {
    // Id 0 also answers for unknown names. Case, dashes and shortened names are not forgiven here.
    EXPECT_EQ(option::k2p(name)->id, 0U) << name;
  }
}

TEST_F(OptionTest, TheNearestScopeAnswersEvenWithTheEmptyText)
{
  EXPECT_EQ(child.get(PREF_DIR), "/parent");
  EXPECT_TRUE(child.emptyLocal());
  EXPECT_FALSE(child.defined(PREF_OUT));

  child.put(PREF_DIR, "");
  // An empty text is still a value and hides the parent's.
  EXPECT_TRUE(child.blank(PREF_DIR));
  EXPECT_TRUE(child.definedLocal(PREF_DIR));

  child.removeLocal(PREF_DIR);
  EXPECT_EQ(child.get(PREF_DIR), "/parent");
  // Unlike removeLocal, this also deletes the value from the parent.
  child.remove(PREF_DIR);
  EXPECT_FALSE(parent->defined(PREF_DIR));
}

TEST_F(OptionTest, ACopyHasItsOwnValuesAndTheSameParent)
{
  child.put(PREF_OUT, "before");
  const Option constructed = child;
  Option assigned;
  // The assignment has to drop this value, not merge with it.
  assigned.put(PREF_SPLIT, "9");
  assigned = child;

  child.put(PREF_OUT, "after");
  // The parent is shared and not copied, so the change shows through both copies.
  parent->put(PREF_DIR, "/changed");

  for (const Option* copy : {&constructed, &std::as_const(assigned)}) {
    EXPECT_EQ(copy->get(PREF_OUT), "before");
    EXPECT_EQ(copy->get(PREF_DIR), "/changed");
    EXPECT_FALSE(copy->defined(PREF_SPLIT));
  }
}

TEST_F(OptionTest, MergeTakesNothingInherited)
{
  child.put(PREF_SPLIT, "5");
  Option target;
  target.put(PREF_OUT, "kept");
  target.merge(child);

  EXPECT_EQ(target.get(PREF_SPLIT), "5");
  EXPECT_EQ(target.get(PREF_OUT), "kept");
  EXPECT_FALSE(target.defined(PREF_DIR));
}

TEST_F(OptionTest, AReferenceToAValueSurvivesSettingAllOthers)
{
  child.put(PREF_VERSION, "first");
  const std::string& value = child.get(PREF_VERSION);
  // The referenced text is also the source of each put. If the store moved its values while
  // growing, the reference would dangle and later options would get garbage.
  for (size_t id = PREF_VERSION->id + 1; id < option::countOption(); ++id) {
    child.put(option::i2p(id), value);
  }
  EXPECT_EQ(&child.get(PREF_VERSION), &value);
  EXPECT_EQ(child.get(PREF_METALINK_BASE_URI), "first");
}

// Reading stops at the first character that does not fit, so " -12.5x" gives -12 as an integer,
// and text without a number gives 0. Values beyond 32 bits stop at the limit: cutting off the
// upper bits would turn 4296015872 into 1048576 and -4294967296 into 0.
TEST_F(OptionTest, NumbersAreReadLenientlyAndSaturate)
{
  const struct {
    std::string_view text;
    int32_t asInt;
    int64_t asLLInt;
    double asDouble;
  } cases[] = {
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {" -12.5x", -12, -12, -12.5},
      {"2147483648", INT32_MAX, 2147483648, 2147483648},
      {"4296015872", INT32_MAX, 4296015872, 4296015872},
      {"-4294967296", INT32_MIN, -4294967296, -4294967296},
  };
  for (const auto& c : cases) {
    child.put(PREF_SPLIT, c.text);
    EXPECT_EQ(child.getAsInt(PREF_SPLIT), c.asInt) << c.text;
    EXPECT_EQ(child.getAsLLInt(PREF_SPLIT), c.asLLInt) << c.text;
    // An exact comparison is fine, as a double holds all these numbers without rounding.
    EXPECT_EQ(child.getAsDouble(PREF_SPLIT), c.asDouble) << c.text;
  }
}

} // namespace
} // namespace korvo
