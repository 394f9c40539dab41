// The field index of object tables: every name is found at its position, other names are
// not, also when names share their hash slot.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime/object_writer.h"

namespace {

namespace rt = graph::runtime;

TEST(FieldIndex, FindsEveryNameAtItsPositionAndNothingElse) {
  // Names of one length sharing first, middle and last letters collide in the table.
  std::vector<std::string> owned = {"staff_id", "sxxxxxxd", "syyyyyyd", "name", "nbme", "x", "y", "__typename"};
  for (int i = 0; i < 60; ++i) owned.push_back("field" + std::to_string(i));
  std::vector<std::string_view> names(owned.begin(), owned.end());
  const rt::FieldIndex index(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(index.find(names[i]), static_cast<int>(i));
  }
  for (std::string_view other : {"", "staff", "staff_ie", "szzzzzzd", "nam", "field60", "z", "__type"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(index.find(other), -1);
  }
}

TEST(FieldIndex, AnEmptyIndexFindsNothing) {
  EXPECT_EQ(rt::FieldIndex().find("name"), -1);
  EXPECT_EQ(rt::FieldIndex(std::vector<std::string_view>{}).find("name"), -1);
}

}  // namespace
