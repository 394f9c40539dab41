/*
 * Checks how a result row hands its cells to typed targets. Rows are built in memory from text,
 * number and NULL cells, so no server is needed; scan then takes one pointer per column, in column
 * order, and reports a failed conversion with the column's index and name. Conversions are strict:
 * a cell must fit its target whole, and NULL is refused by a plain target. A row can also carry an
 * error from its construction, which scan returns instead of values.
 */
#include "pkg/database/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using database::Row;
using Kind = Row::Cell::Kind;

Row::Cell text(std::string t) { return Row::Cell{Kind::kText, std::move(t), 0}; }
Row::Cell number(double d) { return Row::Cell{Kind::kDouble, "", d}; }
// A default-constructed cell is NULL.
Row::Cell null() { return Row::Cell{}; }

// The default name serves tests that don't look at the error text; the others pass a name because
// it appears in the message.
Row oneColumn(Row::Cell cell, std::string name = "c") {
  Row row;
  row.setColumns({std::move(name)}, {std::move(cell)});
  return row;
}

TEST(DatabaseRowScan, ReadsTextsIntegersAndDoubles) {
  Row row;
  row.setColumns({"a", "b", "c", "d", "e"},
                 {text("Budi"), text("100"), number(99.5), text("-6.2"), null()});
  std::string a;
  std::int64_t b = 0;
  double c = 0, d = 0;
  // Starts with a value, so the check below shows that scan cleared it and did not merely leave it
  // alone.
  std::optional<std::string> e = "stale";
  ASSERT_TRUE(row.scan(&a, &b, &c, &d, &e).ok());
  EXPECT_EQ(a, "Budi");
  EXPECT_EQ(b, 100);
  EXPECT_EQ(c, 99.5);
  EXPECT_EQ(d, -6.2);
  EXPECT_FALSE(e.has_value());
}

TEST(DatabaseRowScan, IntegerTargets) {
  struct IntCase {
    Row::Cell cell;
    std::int64_t want;
    const char* error;  // nullptr: success
  };
  // Text must be a decimal integer from end to end, so even 100.00 and a leading blank are
  // refused. A double passes only if it is whole and in range: 100 does, 99.5 and 1e30 don't.
  // 9223372036854775808 is one above INT64_MAX and gets the separate out-of-range message.
  const IntCase cases[] = {
      {text("0"), 0, nullptr},
      {text("-42"), -42, nullptr},
      {text("9223372036854775807"), INT64_MAX, nullptr},
      {number(100), 100, nullptr},
      {number(-3), -3, nullptr},
      {null(), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert NULL to int64"},
      {text("1.5"), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert \"1.5\" to int64"},
      {text("100.00"), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert \"100.00\" to int64"},
      {text(""), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert \"\" to int64"},
      {text(" 7"), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert \" 7\" to int64"},
      {text("9223372036854775808"), 0,
       "sql: column 0 (M_CompanyMaxDistance): value \"9223372036854775808\" is out of range for int64"},
      {number(99.5), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert 99.5 to int64"},
      {number(1e30), 0, "sql: column 0 (M_CompanyMaxDistance): cannot convert 1e+30 to int64"},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.cell.kind == Kind::kText ? c.cell.text : std::to_string(c.cell.number));
    Row row = oneColumn(c.cell, "M_CompanyMaxDistance");
    std::int64_t value = 0;
    errors::Error err = row.scan(&value);
    // In failing rows the wanted value of 0 is not compared.
    if (c.error) {
      EXPECT_EQ(err.message(), c.error);
    } else {
      ASSERT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(value, c.want);
    }
  }
}

TEST(DatabaseRowScan, NullReachesOnlyOptionalTargets) {
  Row row = oneColumn(null(), "M_StaffName");
  std::string s;
  double d = 0;
  // All three start with a value; a scan that returned ok without clearing them would fail the
  // last check.
  std::optional<std::string> os = "x";
  std::optional<std::int64_t> oi = 1;
  std::optional<double> od = 1;
  EXPECT_EQ(row.scan(&s).message(), "sql: column 0 (M_StaffName): cannot convert NULL to string");
  EXPECT_EQ(row.scan(&d).message(), "sql: column 0 (M_StaffName): cannot convert NULL to double");
  ASSERT_TRUE(row.scan(&os).ok());
  ASSERT_TRUE(row.scan(&oi).ok());
  ASSERT_TRUE(row.scan(&od).ok());
  EXPECT_FALSE(os || oi || od);
}

// 42 comes out without a decimal point, and 0.1 without the long digits of its inexact binary
// value.
TEST(DatabaseRowScan, DoublesAsTextUseTheShortestForm) {
  const std::pair<double, const char*> cases[] = {{42, "42"}, {150.25, "150.25"}, {0.1, "0.1"}, {-0.5, "-0.5"}};
  for (auto [value, want] : cases) {
    std::string s;
    ASSERT_TRUE(oneColumn(number(value)).scan(&s).ok());
    EXPECT_EQ(s, want);
  }
}

TEST(DatabaseRowScan, TextThatIsNotANumberFailsADoubleTarget) {
  double d = 0;
  EXPECT_EQ(oneColumn(text("range"), "distance_status").scan(&d).message(),
            "sql: column 0 (distance_status): cannot convert \"range\" to double");
  // Exponent form is accepted for a double: 1e3 reads as 1000.
  ASSERT_TRUE(oneColumn(text("1e3")).scan(&d).ok());
  EXPECT_EQ(d, 1000);
}

// Too few targets is an error and not a partial read, so a query that gains a column needs its
// scan calls changed as well.
TEST(DatabaseRowScan, TargetCountMustMatchColumns) {
  Row row;
  row.setColumns({"a", "b"}, {text("1"), text("2")});
  std::string a;
  EXPECT_EQ(row.scan(&a).message(), "sql: the row has 2 columns, scan was given 1 targets");
}

// The stored error wins over the count check: this row has no columns and scan gets one target,
// yet the message is the stored one. Scanning does not use the error up, as err still returns it.
TEST(DatabaseRowScan, DeferredErrorComesFirst) {
  Row row(errors::Error(std::string(database::kErrNoRows)));
  std::string a;
  EXPECT_EQ(row.scan(&a).message(), "sql: no rows in result set");
  EXPECT_EQ(row.err().message(), "sql: no rows in result set");
}

}  // namespace
