/*
 * Tests how dialog arguments arriving as JSON are decoded and how faults in them are worded. The
 * dialog_pick command only validates: once its arguments pass, it answers with a fixed error that
 * no picker is available. The framework dialogs are tested as plain functions, one for file
 * options, one for messages and one that shapes the reply from the chosen paths.
 */
#include "cmd_dialog/cmd_dialog.hpp"

#include <gtest/gtest.h>

#include "body_call.hpp"

namespace zelk_shell::services_test {
namespace {

namespace d = cmd_dialog;
using zelk::Json;

TEST(DialogPick, ChecksItsArgumentThenAnswersThatThereIsNoPicker) {
  BodyHarness h;
  struct Case {
    Json body;
    std::string error;
  };
  const std::string fixed(d::kPickUnavailable);
  // Getting the fixed text proves the arguments were accepted. They may come as an object, where
  // unknown keys are ignored, or as an array read by position, which may stop early but not exceed
  // four elements. A null is fine for title but not for multiple.
  const Case cases[] = {
      {Json{{"args", Json::object()}}, fixed},
      {Json{{"args", {{"title", nullptr}, {"defaultPath", "/tmp"}, {"other", 1}}}}, fixed},
      {Json{{"args", Json::array({true, false, "t"})}}, fixed},
      {Json{{"args", {{"multiple", nullptr}}}},
       "invalid args `args` for command `dialog_pick`: invalid type: null, expected a boolean"},
      {Json{{"args", Json::array({true, false, "t", "/p", 5})}},
       "invalid args `args` for command `dialog_pick`: invalid length 5, expected struct PickArgs with 4 elements"},
      {Json{{"args", "x"}}, "invalid args `args` for command `dialog_pick`: invalid type: string \"x\", expected struct PickArgs"},
      {Json::object(), "invalid args `args` for command `dialog_pick`: command dialog_pick missing required key args"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.error(h.call(&dispatch::bodies::dialog_pick, "dialog_pick", c.body)), c.error) << c.body.dump();
}

TEST(FrameworkDialogs, FileDialogOptionsDecodeOrNameTheirFault) {
  auto open = d::read_file_dialog("open", Json{{"options",
                                                {{"title", "Pick"},
                                                 {"multiple", true},
                                                 {"directory", nullptr},
                                                 {"defaultPath", "/home"},
                                                 {"filters", Json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}}})}}}});
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_TRUE(open->multiple);
  // A null directory reads as false, the same as leaving it out.
  EXPECT_FALSE(open->directory);
  EXPECT_EQ(open->title, "Pick");
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  // A save dialog picks one file whatever the page says.
  auto save = d::read_file_dialog("save", Json{{"options", {{"multiple", true}, {"directory", true}}}});
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->multiple);
  EXPECT_FALSE(save->directory);

  struct Bad {
    Json args;
    std::string error;
  };
  // Faults deep inside the options, even in a filter, are still reported against the options
  // argument.
  const std::string pre = "invalid args `options` for command `plugin:dialog|open`: ";
  // In turn: the key absent, a number in place of the object, a string in place of a boolean, a
  // wildcard in place of an extension, and a filter without its name.
  const Bad bad[] = {
      {Json::object(), pre + "command plugin:dialog|open missing required key options"},
      {Json{{"options", 3}}, pre + "invalid type: integer `3`, expected struct DialogOptions"},
      {Json{{"options", {{"multiple", "yes"}}}}, pre + "invalid type: string \"yes\", expected a boolean"},
      {Json{{"options", {{"filters", Json::array({{{"name", "x"}, {"extensions", {"*"}}}})}}}}, pre + "not a file extension: *"},
      {Json{{"options", {{"filters", Json::array({{{"extensions", {"a"}}}})}}}}, pre + "a filter needs a `name` string"},
  };
  for (const Bad& b : bad) EXPECT_EQ(d::read_file_dialog("open", b.args).error().message, b.error) << b.args.dump();
}

TEST(FrameworkDialogs, MessagesAndReplies) {
  auto m = d::read_message_dialog(Json{{"message", "Saved"}, {"kind", "warning"}, {"title", nullptr}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, d::MessageDialog::Kind::warning);
  // An explicit null title is the same as no title.
  EXPECT_FALSE(m->title);
  // Here the message names the single field at fault, since the fields of a message dialog sit at
  // the top level of its arguments.
  EXPECT_EQ(d::read_message_dialog(Json{{"message", "x"}, {"kind", "fatal"}}).error().message,
            "invalid args `kind` for command `plugin:dialog|message`: unknown variant `fatal`, expected one of `info`, "
            "`warning`, `error`");
  EXPECT_EQ(d::read_message_dialog(Json{{"title", "t"}}).error().message,
            "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
            "key message");
  d::FileDialog one, many;
  many.multiple = true;
  // Choosing nothing gives null in both modes, not an empty array when multiple is set.
  EXPECT_EQ(d::file_reply(one, {}), nullptr);
  EXPECT_EQ(d::file_reply(many, {}), nullptr);
  // The multiple flag decides the shape of the reply: a bare string without it, an array in the
  // order chosen with it.
  EXPECT_EQ(d::file_reply(one, {"/a"}), "/a");
  EXPECT_EQ(d::file_reply(many, {"/a", "/b"}), Json::array({"/a", "/b"}));
}

}  // namespace
}  // namespace zelk_shell::services_test
