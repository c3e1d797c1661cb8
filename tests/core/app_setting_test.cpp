// The app_settings row helpers: absent keys, text and non-text values, and
// replacement of a stored value.
#include "core/app_setting.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zolvar::core {
namespace {

TEST(AppSetting, ReadsWhatIsStoredUnderItsKeyOnly) {
  testing::TempDir dir;
  auto db = Database::open(dir / "zolvar.db");
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->with_conn([](Connection& conn) -> Status {
    // A key with no row reads as not present and with no value.
    auto absent = ZTRY(read_app_setting(conn, "k"));
    EXPECT_FALSE(absent.present);
    EXPECT_FALSE(absent.value);

    ZTRY(write_app_setting(conn, "k", "\"one\""));
    // The second write replaces the first, which the row count below confirms.
    ZTRY(write_app_setting(conn, "k", "\"two\""));
    ZTRY(write_app_setting(conn, "other", "3"));
    auto stored = ZTRY(read_app_setting(conn, "k"));
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.value, "\"two\"");

    // X'7B7D' stores the value as a blob, not text, so the read below finds the row present yet
    // gives no value.
    ZTRY(conn.execute("INSERT INTO app_settings (key, value_json) VALUES ('blob', X'7B7D')"));
    auto blob = ZTRY(read_app_setting(conn, "blob"));
    EXPECT_TRUE(blob.present);
    EXPECT_FALSE(blob.value);
    return {};
  }));
  auto rows = (*db)->with_conn([](Connection& conn) -> Result<int64_t> {
    // Exactly one row for 'k' with updated_at set shows the rewrite replaced the row rather than
    // adding another.
    auto stmt = ZTRY(conn.prepare("SELECT count(*) FROM app_settings WHERE key = 'k' AND updated_at IS NOT NULL"));
    ZTRY(stmt.step());
    // value_or(-1) turns a null count into a value the check rejects.
    return stmt.integer(0).value_or(-1);
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1);
}

}  // namespace
}  // namespace zolvar::core
