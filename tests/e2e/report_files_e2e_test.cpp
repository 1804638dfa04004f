// The files a run writes besides its console report (XML_OUTPUT_FILE,
// --logfile, TEST_SHARD_STATUS_FILE) on a shared machine: another user's
// symbolic links in a sticky folder such as /tmp are not followed. Each
// case runs in the pretty, JSON and JUnit forms, and checks the status, the
// report read as its form is read, the file written and every other entry
// of the folders involved (modes, owners, link targets, no temporary left).

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_lines.hpp"
#include "junit_validation.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kLogWarning = "warning: `--logfile` is deprecated";
const std::string kErrorPrefix = "error: io error when listing tests: ";

std::string program() { return e2e::fixture_program("fixture_report_files"); }

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A fresh folder without symbolic links on the way, so the paths in error
// lines read as the test wrote them.
fs::path fresh_folder() { return fs::canonical(e2e::temp_dir()); }

// --- the forms and the files ----------------------------------------------

struct Form {
  const char* label;
  std::vector<std::string> args;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"pretty", {}},
      {"json", {"--format", "json", "-Z", "unstable-options"}},
      {"junit", {"--format", "junit", "-Z", "unstable-options"}},
  };
  return all;
}

enum class Written { XmlOutput, Log, ShardStatus };

const char* label_of(Written which) {
  switch (which) {
    case Written::XmlOutput: return "xml_output_file";
    case Written::Log: return "logfile";
    case Written::ShardStatus: return "shard_status_file";
  }
  return "";
}

e2e::RunSpec launch_writing(Written which, const std::string& path, const Form& form,
                            const std::vector<std::string>& filters = {"a_passes"}) {
  e2e::RunSpec launch{.program = program(), .args = {"--test-threads", "1"}, .env = {{"SCENARIO_BOOTSTRAP", "1"}}};
  launch.args.insert(launch.args.end(), form.args.begin(), form.args.end());
  switch (which) {
    case Written::XmlOutput: launch.env["XML_OUTPUT_FILE"] = path; break;
    case Written::Log: launch.args.insert(launch.args.end(), {"--logfile", path}); break;
    case Written::ShardStatus: launch.env["TEST_SHARD_STATUS_FILE"] = path; break;
  }
  launch.args.insert(launch.args.end(), filters.begin(), filters.end());
  return launch;
}

// Standard error of a run that ends with `error`, or of one that passes.
std::string expected_stderr(Written which, const std::optional<std::string>& error) {
  std::string text = which == Written::Log ? kLogWarning : "";
  if (error) text += kErrorPrefix + *error + "\n";
  return text;
}

// The report on standard output, read as its form is read.
void expect_readable_report(const Form& form, const std::string& out) {
  if (std::string(form.label) == "json") e2e::expect_json_lines(out);
  if (std::string(form.label) == "junit" && !out.empty()) {
    const std::string file = e2e::temp_dir() + "/stdout.xml";
    std::ofstream(file, std::ios::binary) << out;
    e2e::expect_valid_junit_file(file);
  }
}

// What the file holds after a run of the one passing `scenario`; `before`
// is what it held.
void expect_written(Written which, const fs::path& file, const std::optional<std::string>& before,
                    const std::string& scenario = "a_passes") {
  const std::optional<std::string> text = read_file(file);
  ASSERT_TRUE(text) << file;
  switch (which) {
    case Written::XmlOutput:
      EXPECT_EQ(text->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite ", 0), 0u) << *text;
      EXPECT_NE(text->find("tests=\"1\""), std::string::npos) << *text;
      EXPECT_NE(text->find("name=\"" + scenario + "\""), std::string::npos) << *text;
      e2e::expect_valid_junit_file(file.string());
      break;
    case Written::Log:
      EXPECT_EQ(*text, "ok " + scenario + "\n");
      break;
    case Written::ShardStatus:
      EXPECT_EQ(*text, before.value_or("")) << "the status file is created or touched, never written";
      break;
  }
}

// --- the state of a folder tree ---------------------------------------------

struct Node {
  char kind = '?';  // 'f' file, 'd' folder, 'l' symbolic link, 'o' anything else
  mode_t mode = 0;  // permission bits, with set-id and sticky bits
  uid_t owner = 0;
  std::string bytes;  // a file's contents, a link's target
  bool operator==(const Node&) const = default;
};

void PrintTo(const Node& n, std::ostream* os) {
  *os << n.kind << " " << std::oct << n.mode << std::dec << " uid " << n.owner << " \"" << n.bytes << "\"";
}

using Tree = std::map<std::string, Node>;

// Every entry under `root` by its path there; links are not followed.
Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    Node node{.mode = static_cast<mode_t>(info.st_mode & 07777), .owner = info.st_uid};
    if (S_ISREG(info.st_mode)) {
      node.kind = 'f';
      node.bytes = read_file(entry.path()).value_or("?");
    } else if (S_ISDIR(info.st_mode)) {
      node.kind = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      node.kind = 'l';
      node.bytes = fs::read_symlink(entry.path()).string();
    } else {
      node.kind = 'o';
    }
    tree[entry.path().lexically_relative(root).string()] = node;
  }
  return tree;
}

// --- symbolic links in shared folders ---------------------------------------

// The second user that owns the links and folders another user would make.
std::optional<std::pair<uid_t, gid_t>> other_user() {
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0) return std::nullopt;
  return std::pair{user->pw_uid, user->pw_gid};
}

struct LinkCase {
  const char* label;
  mode_t folder_mode;             // of the folder that holds the link
  bool folder_of_other_user;      // that folder belongs to the other user
  bool link_of_other_user;        // the link belongs to the other user
  bool target_exists;             // the link leads to an existing file
  bool link_is_a_folder_on_the_way;  // the path goes through a link to a folder
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

const LinkCase kLinkCases[] = {
    {"other_users_link_to_a_file", 01777, false, true, true, false, false},
    {"other_users_dangling_link", 01777, false, true, false, false, false},
    {"other_users_link_to_a_folder_on_the_way", 01777, false, true, true, true, false},
    {"callers_link", 01777, false, false, true, false, true},
    {"callers_dangling_link", 01777, false, false, false, false, true},
    {"folder_owners_link", 01777, true, true, true, false, true},
    {"other_users_link_in_a_folder_without_the_sticky_bit", 0777, false, true, true, false, true},
    {"other_users_link_in_a_sticky_folder_only_its_owner_writes", 01755, false, true, true, false, true},
};

class SharedFolderLinks : public testing::TestWithParam<std::tuple<LinkCase, Written>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand links and folders to a second user";
    user_ = other_user();
    if (!user_) GTEST_SKIP() << "no unprivileged user `nobody` to own the other user's links";
  }

  std::optional<std::pair<uid_t, gid_t>> user_;
};

// The folder layout of a case: `shared/` holds the link, `private/` (the
// caller's, 0700) the file it leads to; returns the path the run is given.
fs::path lay_out(const fs::path& root, const LinkCase& c, std::pair<uid_t, gid_t> user) {
  const fs::path shared = root / "shared";
  const fs::path target_folder = root / "private";
  fs::create_directory(shared);
  fs::create_directory(target_folder);
  EXPECT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
  EXPECT_EQ(::chmod(target_folder.c_str(), 0700), 0);
  if (c.folder_of_other_user) {
    EXPECT_EQ(::chown(shared.c_str(), user.first, user.second), 0);
  }
  if (c.target_exists) write_file(target_folder / "report", "the caller's own file\n", 0600);
  const fs::path link = shared / (c.link_is_a_folder_on_the_way ? "into" : "report");
  fs::create_symlink(c.link_is_a_folder_on_the_way ? target_folder : target_folder / "report", link);
  if (c.link_of_other_user) {
    EXPECT_EQ(::lchown(link.c_str(), user.first, user.second), 0);
  }
  return c.link_is_a_folder_on_the_way ? link / "report" : link;
}

TEST_P(SharedFolderLinks, AreFollowedOnlyWhereTheKernelRuleAllows) {
  const auto& [c, which] = GetParam();
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.label);
    const fs::path root = fresh_folder();
    const fs::path path = lay_out(root, c, *user_);
    const fs::path target = root / "private" / "report";
    const Tree before = tree_of(root);
    const std::optional<std::string> previous = read_file(target);

    const auto r = e2e::run(launch_writing(which, path.string(), form));
    expect_readable_report(form, r.out);
    Tree after = tree_of(root);
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, expected_stderr(which, std::nullopt));
      expect_written(which, target, previous);
      if (c.target_exists) {
        EXPECT_EQ(after.at("private/report").mode, before.at("private/report").mode);
      }
      // Everything else as it was: the link itself, the folders, no
      // temporary left beside the file.
      after.erase("private/report");
      Tree expected = before;
      expected.erase("private/report");
      EXPECT_EQ(after, expected);
    } else {
      const std::string link = (root / "shared" / (c.link_is_a_folder_on_the_way ? "into" : "report")).string();
      const std::string which_link = link == path.string()
                                         ? "`" + link + "` is a symbolic link"
                                         : "`" + path.string() + "` leads through `" + link + "`, a symbolic link";
      EXPECT_EQ(r.status, 101);
      EXPECT_EQ(r.out, "") << "nothing is reported before the files are open";
      EXPECT_EQ(r.err, expected_stderr(which, "PermissionDenied: " + which_link +
                                                  " that another user owns in a world-writable sticky folder; "
                                                  "it is not followed"));
      EXPECT_EQ(after, before) << "nothing written, created or left behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedFolderLinks,
                         testing::Combine(testing::ValuesIn(kLinkCases),
                                          testing::Values(Written::XmlOutput, Written::Log, Written::ShardStatus)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "__" +
                                  label_of(std::get<1>(info.param));
                         });

// --- the previous document's mode -------------------------------------------

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

struct ModeCase {
  const char* label;
  std::optional<mode_t> previous;  // none: no previous file
  bool replaced;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

class PreviousDocument : public testing::TestWithParam<ModeCase> {};

// A replaced document keeps the previous file's permissions; a read-only
// one is left as it was, with one error line, even for root.
TEST_P(PreviousDocument, KeepsItsModeOrIsNotReplacedWhenReadOnly) {
  const ModeCase& c = GetParam();
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.label);
    const fs::path root = fresh_folder();
    const fs::path xml = root / "report.xml";
    if (c.previous) write_file(xml, "the previous run\n", *c.previous);
    const Tree before = tree_of(root);
    const auto r = e2e::run(launch_writing(Written::XmlOutput, xml.string(), form));
    expect_readable_report(form, r.out);
    const Tree after = tree_of(root);
    if (c.replaced) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      expect_written(Written::XmlOutput, xml, std::nullopt);
      ASSERT_EQ(after.size(), 1u) << "no temporary left";
      EXPECT_EQ(after.at("report.xml").mode, c.previous.value_or(0644 & ~current_umask()));
    } else {
      EXPECT_EQ(r.status, 101);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kErrorPrefix + "PermissionDenied: `" + xml.string() + "` is read-only; it is not replaced\n");
      EXPECT_EQ(after, before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviousDocument,
                         testing::Values(ModeCase{"none", std::nullopt, true}, ModeCase{"private", 0600, true},
                                         ModeCase{"group_readable", 0640, true},
                                         ModeCase{"group_writable", 0664, true},
                                         ModeCase{"executable", 0755, true},
                                         ModeCase{"read_only", 0444, false},
                                         ModeCase{"owner_reads_only", 0400, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A caller who may not write the previous file (another user's 0644 file in
// the caller's own folder, where a rename would replace it) leaves it as it
// was: the run goes as an unprivileged user.
TEST(PreviousDocumentOfAnotherUser, IsNotReplaced) {
  const auto user = other_user();
  const auto setpriv = e2e::find_program("setpriv");
  if (::geteuid() != 0 || !user || !setpriv) GTEST_SKIP() << "needs root, the user `nobody` and setpriv";
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.label);
    const fs::path root = fresh_folder();
    // The other user must be able to reach the test's folders: a private
    // temporary folder above them (TMPDIR of mode 0700) keeps it out.
    for (fs::path up = root.parent_path().parent_path(); up != up.parent_path(); up = up.parent_path()) {
      struct stat st {};
      if (::stat(up.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
        GTEST_SKIP() << "`" << up.string() << "` is not searchable by other users, so `nobody` cannot reach the test's folder";
    }
    // The test's folders are the caller's to reach, and this one to write in.
    ASSERT_EQ(::chmod(root.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chown(root.c_str(), user->first, user->second), 0);
    const fs::path xml = root / "report.xml";
    write_file(xml, "root's own document\n", 0644);
    const Tree before = tree_of(root);
    e2e::RunSpec launch = launch_writing(Written::XmlOutput, xml.string(), form);
    launch.args.insert(launch.args.begin(), {"--reuid=" + std::to_string(user->first),
                                         "--regid=" + std::to_string(user->second), "--clear-groups", launch.program});
    launch.program = *setpriv;
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kErrorPrefix + "PermissionDenied: `" + xml.string() + "` is read-only; it is not replaced\n");
    EXPECT_EQ(tree_of(root), before);
  }
}

// --- the temporary document -------------------------------------------------

// Another user who creates every name a run could once have chosen
// (".NAME.PID-N.tmp") before it starts: a shell plants them for its own
// process id, then becomes the program.
TEST(TemporaryDocument, NamesPlantedForTheRunsProcessIdChangeNothing) {
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.label);
    const fs::path root = fresh_folder();
    const fs::path xml = root / "report.xml";
    write_file(xml, "the previous run\n", 0644);
    e2e::RunSpec launch = launch_writing(Written::XmlOutput, xml.string(), form);
    launch.args.insert(launch.args.begin(), {"-c",
                                         "i=0; while [ $i -lt 100 ]; do : > \"$FOLDER/.report.xml.$$-$i.tmp\"; "
                                         "i=$((i+1)); done; exec \"$0\" \"$@\"",
                                         launch.program});
    launch.program = "/bin/sh";
    launch.env["FOLDER"] = root.string();
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_readable_report(form, r.out);
    expect_written(Written::XmlOutput, xml, std::nullopt);
    Tree after = tree_of(root);
    EXPECT_EQ(after.size(), 101u) << "the planted names and the document, nothing else";
    for (const auto& [name, node] : after) {
      if (name == "report.xml") continue;
      EXPECT_TRUE(name.starts_with(".report.xml.")) << name;
      EXPECT_EQ(node.bytes, "") << name;
    }
  }
}

// A name within the system's limit that would pass it once framed as a
// hidden temporary name: the document is still written, and nothing else.
TEST(TemporaryDocument, ANameNearTheLimitIsStillWritten) {
  for (const std::size_t length : {249u, 255u}) {
    for (const bool previous : {false, true}) {
      for (const Form& form : forms()) {
        SCOPED_TRACE(testing::Message() << length << (previous ? " replacing" : " new") << " " << form.label);
        const fs::path root = fresh_folder();
        const fs::path xml = root / (std::string(length - 4, 'r') + ".xml");
        if (previous) write_file(xml, "the previous run\n", 0644);
        const auto r = e2e::run(launch_writing(Written::XmlOutput, xml.string(), form));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_readable_report(form, r.out);
        expect_written(Written::XmlOutput, xml, std::nullopt);
        EXPECT_EQ(tree_of(root).size(), 1u) << "no temporary left";
      }
    }
  }
}

// --- relative paths -----------------------------------------------------------

class RelativePaths : public testing::TestWithParam<Written> {};

// Given relative to the folder the run starts in, the file is written there
// even though a scenario moves the process elsewhere, and nothing is left in
// either folder.
TEST_P(RelativePaths, MeanTheFolderTheRunStartedIn) {
  const Written which = GetParam();
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.label);
    const fs::path start = fresh_folder();
    const fs::path elsewhere = fresh_folder();
    fs::create_directory(start / "out");
    e2e::RunSpec launch = launch_writing(which, "out/report", form, {"c_changes_folder"});
    launch.cwd = start.string();
    launch.env["CHANGE_FOLDER_TO"] = elsewhere.string();
    const auto r = e2e::run(launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expected_stderr(which, std::nullopt));
    expect_readable_report(form, r.out);
    expect_written(which, start / "out" / "report", std::nullopt, "c_changes_folder");
    EXPECT_EQ(tree_of(start).size(), 2u) << "the folder and the file, no temporary";
    EXPECT_TRUE(tree_of(elsewhere).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RelativePaths,
                         testing::Values(Written::XmlOutput, Written::Log, Written::ShardStatus),
                         [](const auto& info) { return std::string(label_of(info.param)); });

}  // namespace
