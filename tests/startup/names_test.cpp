// How a file name becomes a model id and a display name.
#include <gtest/gtest.h>

#include "startup/setup_app.hpp"

namespace zolvar::startup {
namespace {

TEST(ModelFileNames, ExtensionIsExactlyLowerCaseGguf) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.gguf", true},          {"Llama-3.1_8B-instruct.Q4_K_M.gguf", true},
      {"x.gguf.gguf", true},     {".gguf.gguf", true},
      {"Model.GGUF", false},     {"m.Gguf", false},
      {".gguf", false},          {"gguf", false},
      {"a.gguf.partial", false}, {"a.", false},
      {"a.ggufx", false},        {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(has_gguf_extension(name), expected) << name;
}

TEST(ModelFileNames, IdDropsEveryTrailingGguf) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Llama-3.1_8B-instruct.Q4_K_M.gguf", "Llama-3.1_8B-instruct.Q4_K_M"},
      {"x.gguf.gguf", "x"},
      {".gguf.gguf", ""},
      {"a.gguf.b.gguf", "a.gguf.b"},
      {"my--model_.gguf", "my--model_"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(model_id_from_file_name(name), id) << name;
}

TEST(ModelFileNames, DisplayName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Llama-3.1_8B-instruct.Q4_K_M", "Llama 3.1 8B Instruct.Q4 K M"},
      {"my--model_", "My Model"},
      {"", ""},
      {"-_ -\t_", ""},
      {"  leading and   trailing  ", "Leading And Trailing"},
      {"iPhone mIXED", "IPhone MIXED"},  // nothing is lowered
      {"\xC3\x9F"
       "ig",
       "SSig"},                                    // sharp s becomes two letters
      {"\xC3\xA9lan vital", "\xC3\x89lan Vital"},  // é -> É
      {"a\xC2\xA0"
       "b",
       "A B"},  // no-break space is white space
      {"a\xE2\x80\xA8"
       "b\xC2\x85"
       "c",
       "A B C"},               // line separator, next line
      {"7b-chat", "7b Chat"},  // digits have no upper case
      {"\xEF\xBF\xBD"
       "x",
       "\xEF\xBF\xBD"
       "x"},  // replacement character kept
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(display_name_from_id(id), name) << id;
}

}  // namespace
}  // namespace zolvar::startup
