// dialog.*, and what the user chooses there opening path.resolve,
// path.resolve_directory and image.from_path to the page.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/facilities/chosen_paths.hpp"
#include "app/facilities/dialog_facilities.hpp"
#include "headless_app.hpp"
#include "png_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using platform::FileDialog;
using platform::MessageDialog;
using platform::UserFolder;
using testing_support::HeadlessApp;
using testing_support::kShellPage;
using testing_support::TempDir;

// Comparing with the exact text tells "not chosen by the user" apart from other failures, such as
// a file that cannot be read.
const std::string kRefused(not_chosen_text);

// Calls `command`, answers the file dialog it opens with `paths` and
// returns the reply.
platform::HeadlessPlatform::Reply choose(HeadlessApp& app, const std::string& command, const Json& args,
                                         std::vector<std::string> paths) {
  // The call is only started here, because its reply depends on the dialog being answered. Waiting
  // for it at this point would not end.
  auto pending = app.platform.start_call(kShellPage, command, args);
  EXPECT_FALSE(pending.reply().has_value()) << "answered before the user chose";
  // An empty list stands for the user cancelling.
  app.platform.answer_file_dialog(std::move(paths));
  return app.platform.wait(pending);
}

TEST(DialogFacilities, MessageAnswersWhetherTheUserPressedOk) {
  HeadlessApp app;
  for (const bool ok : {true, false}) {
    auto pending = app.platform.start_call(kShellPage, "dialog.message",
                                           {{"message", "删除吗？"}, {"title", "确认"}, {"kind", "warning"},
                                            {"ok_label", "删除"}, {"cancel_label", "保留"}});
    // Gives the command its turn on the main thread, so that there is a dialog to answer on the
    // next line.
    app.platform.drain();
    ASSERT_TRUE(app.platform.answer_page_dialog({.ok = ok}));
    auto reply = app.platform.wait(pending);
    ASSERT_TRUE(reply.ok) << reply.json;
    // Pressing cancel is a successful call whose value is false, not a failed call.
    EXPECT_EQ(reply.value(), ok);
  }
  ASSERT_EQ(app.platform.page_dialogs().size(), 2u);
  const MessageDialog shown = app.platform.page_dialogs().back().message;
  EXPECT_EQ(shown.title, "确认");
  EXPECT_EQ(shown.message, "删除吗？");
  EXPECT_EQ(shown.kind, MessageDialog::Kind::Warning);
  EXPECT_EQ(shown.ok_label, "删除");
  EXPECT_EQ(shown.cancel_label, "保留");

  // "question" is not an accepted kind. The error has to name the argument, and the count staying
  // at 2 shows that the refusal came before a dialog was opened.
  auto bad = app.call("dialog.message", {{"message", "x"}, {"kind", "question"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error().find("kind"), std::string::npos) << bad.error();
  EXPECT_EQ(app.platform.page_dialogs().size(), 2u);
}

// Compares the whole dialog description with what the page sent, so an argument that is lost or
// put in the wrong field shows up.
TEST(DialogFacilities, OpenAndSaveShowWhatThePageAskedFor) {
  HeadlessApp app;
  const Json filters = Json::array({{{"name", "图片"}, {"extensions", {"png", "jpg"}}},
                                    {{"name", "全部"}, {"extensions", {"*"}}}});
  EXPECT_TRUE(choose(app, "dialog.open",
                     {{"title", "选择图片"}, {"multiple", true}, {"default_path", "/tmp/x/"}, {"filters", filters}},
                     {})
                  .ok);
  // `multiple` means nothing when saving: it is accepted without an error, and the description
  // expected below has false in its place.
  EXPECT_TRUE(choose(app, "dialog.save", {{"default_path", "/tmp/a.png"}, {"multiple", true}}, {}).ok);
  const auto shown = app.platform.file_dialogs();
  ASSERT_EQ(shown.size(), 2u);
  // The trailing slash of the default path is passed on as written, and a lone "*" is a valid
  // extension, standing for files of every kind.
  EXPECT_EQ(shown[0], (FileDialog{FileDialog::Kind::Open, "选择图片", true, false, "/tmp/x/",
                                  {{"图片", {"png", "jpg"}}, {"全部", {"*"}}}}));
  EXPECT_EQ(shown[1], (FileDialog{FileDialog::Kind::Save, "", false, false, "/tmp/a.png", {}}));
}

// A page that asks again while a chooser is open is told so; once the user
// answered, it may ask again.
TEST(DialogFacilities, OneFileChooserAtATime) {
  HeadlessApp app;
  auto first = app.platform.start_call(kShellPage, "dialog.open", Json::object());
  // The first chooser has to be on screen before the second call, otherwise there would be nothing
  // to collide with.
  app.platform.drain();
  for (const char* command : {"dialog.open", "dialog.save"}) {
    auto again = app.call(command, Json::object());
    EXPECT_FALSE(again.ok) << command;
    EXPECT_EQ(again.error(), file_dialog_shown_text) << command;
  }
  // The record still holds the first dialog alone, so the two refused calls opened none.
  EXPECT_EQ(app.platform.file_dialogs().size(), 1u);
  // Cancelling also counts as an answer and frees the chooser for the next call.
  app.platform.answer_file_dialog({});
  EXPECT_TRUE(app.platform.wait(first).ok);
  EXPECT_TRUE(choose(app, "dialog.save", Json::object(), {}).ok);
  EXPECT_EQ(app.platform.file_dialogs().size(), 2u);
}

TEST(DialogFacilities, FiltersAFileChooserCouldMisreadAreRefusedBeforeAnyDialog) {
  HeadlessApp app;
  // One defect per row: not a list, no extensions, an empty list of them, a leading dot, a star
  // inside a name, brackets, and a number in place of a string. A star is accepted only when it is
  // the whole extension.
  const std::vector<Json> bad = {
      Json("png"),
      Json::array({{{"name", "x"}}}),
      Json::array({{{"name", "x"}, {"extensions", Json::array()}}}),
      Json::array({{{"name", "x"}, {"extensions", {".png"}}}}),
      Json::array({{{"name", "x"}, {"extensions", {"p*g"}}}}),
      Json::array({{{"name", "x"}, {"extensions", {"[a]"}}}}),
      Json::array({{{"name", "x"}, {"extensions", {1}}}}),
  };
  for (const auto& filters : bad) {
    auto reply = app.call("dialog.open", {{"filters", filters}});
    EXPECT_FALSE(reply.ok) << filters.dump();
    EXPECT_NE(reply.error().find("filters"), std::string::npos) << reply.error();
  }
  // The length is given because a plain literal would end at the NUL: 6 bytes of "/tmp/a", the NUL
  // and "b" make 8.
  auto nul = app.call("dialog.save", {{"default_path", std::string("/tmp/a\0b", 8)}});
  EXPECT_FALSE(nul.ok);
  EXPECT_TRUE(app.platform.file_dialogs().empty());
}

TEST(DialogFacilities, ACancelledDialogAnswersNullAndOpensNothing) {
  TempDir files;
  // Four bytes per pixel, so a 1x1 picture takes 4, and the 3x2 one in the next test takes 24.
  files.write("a.png", testing_support::make_png(1, 1, std::string(4, '\x7f')));
  const std::string path = (files.path() / "a.png").string();
  HeadlessApp app;
  for (const char* command : {"dialog.open", "dialog.save"}) {
    auto reply = choose(app, command, Json::object(), {});
    ASSERT_TRUE(reply.ok) << reply.json;
    // Null lets the page tell a cancelled dialog from a chosen path without treating it as an
    // error.
    EXPECT_TRUE(reply.value().is_null());
  }
  // The file exists and is a valid picture, so the missing choice is the only ground for refusing
  // it.
  auto refused = app.call("image.from_path", {{"path", path}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), kRefused);
}

TEST(DialogFacilities, AChosenFileCanBeReadAndResolvedOthersCannot) {
  TempDir files;
  files.write("a.png", testing_support::make_png(3, 2, std::string(24, '\x40')));
  files.write("b.png", testing_support::make_png(1, 1, std::string(4, '\x40')));
  const std::string a = (files.path() / "a.png").string();
  const std::string b = (files.path() / "b.png").string();
  HeadlessApp app;

  auto chosen = choose(app, "dialog.open", Json::object(), {a});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  // Without `multiple` the answer is a plain string; with it, as in the next test, an array.
  EXPECT_EQ(chosen.value(), a);

  auto image = app.call("image.from_path", {{"path", a}});
  ASSERT_TRUE(image.ok) << image.json;
  EXPECT_EQ(image.value()["width"], 3);
  EXPECT_EQ(image.value()["height"], 2);
  // The parts join to "x/../a.png" below the folder, and "x/.." cancels out, leaving a.png. The
  // permission is checked on this result: neither the folder, which was not chosen, nor "x", which
  // does not exist, stands in the way.
  auto resolved = app.call("path.resolve", {{"paths", {files.path().string(), "x", "../a.png"}}});
  ASSERT_TRUE(resolved.ok) << resolved.json;
  EXPECT_EQ(resolved.value(), a);

  // Its neighbour, and the folder they are in, were not chosen.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"image.from_path", {{"path", b}}},
           {"path.resolve", {{"paths", {b}}}},
           {"path.resolve", {{"paths", {files.path().string()}}}},
           {"path.resolve", {{"paths", {"."}}}},
       }) {
    auto reply = app.call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args.dump();
    EXPECT_EQ(reply.error(), kRefused);
  }

  // The choice outlives the document that asked for it.
  app.platform.finish_load("corvane://localhost/settings.html");
  EXPECT_TRUE(app.call("image.from_path", {{"path", a}}).ok);
}

// A choice of several files opens each of them, and a chosen folder opens what lies below it at
// any depth, but not its parent.
TEST(DialogFacilities, SeveralFilesOrAFolder) {
  TempDir files;
  fs::create_directories(files.path() / "photos" / "2024");
  files.write("photos/2024/c.png", testing_support::make_png(2, 2, std::string(16, '\x10')));
  HeadlessApp app;

  // These files do not exist. Choosing and resolving work on the path text, so neither needs them
  // on disk.
  auto several = choose(app, "dialog.open", {{"multiple", true}}, {"/nowhere/a.png", "/nowhere/b.png"});
  ASSERT_TRUE(several.ok) << several.json;
  EXPECT_EQ(several.value(), Json::array({"/nowhere/a.png", "/nowhere/b.png"}));
  EXPECT_EQ(app.call("path.resolve", {{"paths", {"/nowhere/b.png"}}}).value(), "/nowhere/b.png");

  const std::string photos = (files.path() / "photos").string();
  auto folder = choose(app, "dialog.open", {{"directory", true}}, {photos});
  ASSERT_TRUE(folder.ok) << folder.json;
  EXPECT_EQ(folder.value(), photos);
  // Two levels below the chosen folder, so the choice is not limited to its direct children.
  auto inside = app.call("image.from_path", {{"path", photos + "/2024/c.png"}});
  ASSERT_TRUE(inside.ok) << inside.json;
  EXPECT_EQ(inside.value()["width"], 2);
  // "2024/.." leads back to the chosen folder itself, which is allowed. The next line goes one
  // step higher with ".." and is refused, so a check of the first part alone would not be enough.
  EXPECT_EQ(app.call("path.resolve", {{"paths", {photos, "2024", ".."}}}).value(), photos);
  EXPECT_EQ(app.call("path.resolve", {{"paths", {photos, ".."}}}).error(), kRefused);
}

TEST(DialogFacilities, ResolveDirectoryAnswersOnlyForWhatWasChosen) {
  TempDir home;
  fs::create_directories(home.path() / "Pictures" / "trip");
  HeadlessApp app;
  // Points the user folders into a temporary directory, so the results do not depend on the
  // machine's real ones.
  app.platform.set_user_folder(UserFolder::Pictures, (home.path() / "Pictures").string());
  app.platform.set_user_folder(UserFolder::Home, home.path().string());

  // Knowing a folder's name gives no right to learn where it is. The second row reaches the
  // Pictures folder by way of home and is refused like the first.
  for (const Json& args : {Json{{"directory", "pictures"}}, Json{{"directory", "home"}, {"path", "Pictures"}},
                           Json{{"directory", "app_config"}}, Json{{"directory", "app_log"}}}) {
    auto reply = app.call("path.resolve_directory", args);
    EXPECT_FALSE(reply.ok) << args.dump();
    EXPECT_EQ(reply.error(), kRefused) << args.dump();
  }

  const std::string trip = (home.path() / "Pictures" / "trip").string();
  ASSERT_TRUE(choose(app, "dialog.open", {{"directory", true}}, {trip}).ok);
  // "day1" does not exist, and the slash at the end is dropped from the answer.
  auto inside = app.call("path.resolve_directory", {{"directory", "pictures"}, {"path", "trip/day1/"}});
  ASSERT_TRUE(inside.ok) << inside.json;
  EXPECT_EQ(inside.value(), trip + "/day1");
  // Choosing "trip" opens what is below it, not the Pictures folder above it.
  EXPECT_EQ(app.call("path.resolve_directory", {{"directory", "pictures"}}).error(), kRefused);

  // No music folder was set for this test, so the error names the folder. A word that is no folder
  // name at all, like "secrets" below, is reported as a bad `directory` argument instead.
  auto unnamed = app.call("path.resolve_directory", {{"directory", "music"}});
  EXPECT_FALSE(unnamed.ok);
  EXPECT_NE(unnamed.error().find("music"), std::string::npos) << unnamed.error();
  auto unknown = app.call("path.resolve_directory", {{"directory", "secrets"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.error().find("directory"), std::string::npos) << unknown.error();
}

// These commands only compute on text and reveal nothing of the disk, so they need no chosen path.
// A foreign page is refused all the same.
TEST(PathFacilities, TextHelpersAnswerWithoutAnyChoice) {
  HeadlessApp app;
  // The double slash collapses and "b/.." cancels out, while the slash at the end is kept.
  EXPECT_EQ(app.call("path.normalize", {{"path", "/a//b/../c/"}}).value(), "/a/c/");
  // "a/../b/c" becomes "b/c": the parts are joined first and simplified afterwards.
  EXPECT_EQ(app.call("path.join", {{"paths", {"a", "../b", "c"}}}).value(), "b/c");
  EXPECT_EQ(app.call("path.dirname", {{"path", "/a/b.txt"}}).value(), "/a");
  EXPECT_EQ(app.call("path.extname", {{"path", "/a/b.txt"}}).value(), ".txt");
  EXPECT_EQ(app.call("path.basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}).value(), "b");
  EXPECT_EQ(app.call("path.is_absolute", {{"path", "a/b"}}).value(), false);
  EXPECT_FALSE(app.call("path.join", {{"paths", {"a", 1}}}).ok);
  EXPECT_FALSE(app.call("path.normalize", {{"path", std::string("a\0b", 3)}}).ok);
  auto foreign = app.call("path.normalize", {{"path", "a"}}, testing_support::kForeignPage);
  EXPECT_FALSE(foreign.ok);
}

// FIFOs in a chosen folder: opening one for reading would wait for a writer
// and hold a worker for ever. More of them than there are workers, read at
// once, are refused and leave the workers to the next call.
TEST(DialogFacilities, FifosInAChosenFolderHoldNoWorker) {
  // A worker stuck in an open cannot be interrupted from here, so after 120 seconds SIGALRM ends
  // the process instead of letting the run hang. Declared first, the guard is destroyed last, so
  // the alarm also covers the teardown of `app`; alarm(0) then cancels it.
  struct Guard {
    Guard() { ::alarm(120); }
    ~Guard() { ::alarm(0); }
  } guard;
  TempDir files;
  fs::create_directories(files.path() / "photos");
  HeadlessApp app;
  const std::string photos = (files.path() / "photos").string();
  ASSERT_TRUE(choose(app, "dialog.open", {{"directory", true}}, {photos}).ok);
  std::vector<platform::HeadlessPlatform::PendingCall> reads;
  // All six reads are started before one is waited for, so they compete for the workers. Mode 0600
  // lets this user open the pipes, which rules out missing permission as the reason for the
  // refusal.
  for (int i = 0; i < 6; ++i) {
    const std::string pipe = photos + "/pipe-" + std::to_string(i) + ".png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    reads.push_back(app.platform.start_call(kShellPage, "image.from_path", {{"path", pipe}}));
  }
  for (const auto& read : reads) {
    const auto reply = app.platform.wait(read);
    ASSERT_FALSE(reply.ok);
    // The text has to mention the named pipe: the path lies in a chosen folder, so a "not chosen"
    // refusal would be the wrong reason.
    EXPECT_NE(reply.error().find("命名管道"), std::string::npos) << reply.error();
  }
  EXPECT_TRUE(app.call("path.normalize", {{"path", "/a/./b"}}).ok);
}

}  // namespace
}  // namespace corvane
