// The skill-pack commands as the page calls them: through the dispatcher,
// with the arguments as the page sends them and the answers byte for byte.
#include "commands/extensions/handlers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::extensions {
namespace {

// Runs skill-pack commands the way the page does: the command name and JSON arguments go through
// dispatch_command using only the extensions command table.
class SkillCommands : public ::testing::Test {
 protected:
  // The one answer of a command (asynchronous ones are joined first).
  std::pair<bool, std::string> call(std::string_view name, const Json& args) {
    std::optional<dispatch::Answer> got;
    // dispatch_command reports whether the call went through. The answer comes through the
    // callback, possibly from a task, so join_tasks must run before got is read.
    EXPECT_TRUE(dispatch::dispatch_command(
        ctx, name, args, [&](dispatch::Answer a) { got = std::move(a); }, extensions_commands()));
    app.join_tasks();
    if (!got) {
      ADD_FAILURE() << name << " was not answered";
      return {false, ""};
    }
    // The answer is compared as its dumped text, which is what the page receives.
    return {got->ok, got->value.dump()};
  }

  static Json install_args(const std::string& id) {
    return Json{{"id", id},
                {"name", "Name " + id},
                {"version", "1.0"},
                {"skillType", "language"},
                {"keywords", R"(["k"])"},
                {"systemPrompt", "p"},
                {"rules", "r"},
                {"description", "d"}};
  }

  testing::TempDir dir;
  // Members are initialised in declaration order: state needs dir, and ctx needs both app and
  // state.
  std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
  testing::FakeAppHandle app;
  commands::CommandContext ctx = app.context(state, false);
};

TEST_F(SkillCommands, InstallListAndUninstall) {
  // A successful install or uninstall answers JSON null.
  const auto null = std::make_pair(true, std::string("null"));
  EXPECT_EQ(call("get_installed_skill_ids", Json::object()), std::make_pair(true, std::string("[]")));
  // downloadUrl absent, null or empty: nothing is downloaded.
  Json with_null = install_args("b");
  with_null["downloadUrl"] = nullptr;
  Json with_empty = install_args("c");
  with_empty["downloadUrl"] = "";
  for (const Json& args : {install_args("a"), with_null, with_empty}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("install_skill_pack", args), null);
  }
  // With no address, only the row is recorded; no folder is created for the pack.
  EXPECT_FALSE(std::filesystem::exists(state->paths.skills_dir / "a"));
  // The ids come back in install order.
  EXPECT_EQ(call("get_installed_skill_ids", Json::object()), std::make_pair(true, std::string(R"(["a","b","c"])")));
  EXPECT_EQ(call("uninstall_skill_pack", Json{{"id", "b"}}), null);
  // Uninstalling an id that was never installed still answers null rather than an error.
  EXPECT_EQ(call("uninstall_skill_pack", Json{{"id", "never"}}), null);
  EXPECT_EQ(call("get_installed_skill_ids", Json::object()), std::make_pair(true, std::string(R"(["a","c"])")));
}

TEST_F(SkillCommands, UnsafeIdOrAddressIsRejectedWithAnErrorObject) {
  Json bad_scheme = install_args("ok");
  bad_scheme["downloadUrl"] = "file:///etc/passwd";
  // An id of ".." or "a/b", or a file: address, is refused with ok false and an error object.
  for (const Json& args : {install_args(".."), install_args("a/b"), bad_scheme}) {
    SCOPED_TRACE(args.dump());
    const auto [ok, value] = call("install_skill_pack", args);
    EXPECT_FALSE(ok);
    const Json error = Json::parse(value);
    EXPECT_TRUE(error.contains("code") && error.contains("message")) << value;
  }
  // None of the refused installs left a row behind.
  EXPECT_EQ(call("get_installed_skill_ids", Json::object()), std::make_pair(true, std::string("[]")));
}

TEST_F(SkillCommands, UninstallBeforeTheTableExistsAnswersTheDatabaseError) {
  // On a fresh state the table has not been created yet, so uninstall answers the DATABASE_ERROR
  // code instead of null.
  const auto [ok, value] = call("uninstall_skill_pack", Json{{"id", "x"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(Json::parse(value)["code"], "DATABASE_ERROR");
}

}  // namespace
}  // namespace zolvar::commands::extensions
